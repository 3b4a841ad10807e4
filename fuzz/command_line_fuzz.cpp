// Fuzzes the command line: arguments from the input (split at NUL bytes)
// in a locale the first byte chooses, UTF-8, Shift_JIS or EUC-JP. Every
// list is parsed; a refused one writes its line, which must be valid in the
// locale's encoding, and must show the argument at fault with every one of
// its bytes accounted for: written as it is, or as \xHH; no control byte
// goes as it is.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "message_console.h"

static const char *const locales[] = {"C.UTF-8", "ja_JP.SJIS", "ja_JP.EUC-JP"};

// Whether text decodes whole in the locale's encoding.
static bool valid_in_locale(const std::string &text)
{
    std::mbstate_t state = {};
    for (size_t at = 0; at < text.size();) {
        wchar_t wide = 0;
        const size_t used = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            return false;
        }
        at += used;
    }
    return true;
}

// Whether shown is the argument with each byte as it is or as \xHH.
static bool accounts_for(const std::string &argument, const std::string &shown)
{
    // reachable[j]: shown's first j bytes account for the argument's first i.
    std::vector<bool> reachable(shown.size() + 1, false);
    reachable[0] = true;
    for (const char byte : argument) {
        std::vector<bool> next(shown.size() + 1, false);
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(byte)));
        for (size_t j = 0; j < shown.size(); ++j) {
            if (!reachable[j]) {
                continue;
            }
            if (shown[j] == byte) {
                next[j + 1] = true;
            }
            if (shown.compare(j, 4, escape) == 0) {
                next[j + 4] = true;
            }
        }
        reachable = next;
    }
    return reachable[shown.size()];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const char *locale = locales[data[0] % 3];
    if (std::setlocale(LC_ALL, locale) == nullptr) {
        return 0;
    }
    std::vector<std::string> words(1);
    for (size_t at = 1; at < size; ++at) {
        if (data[at] == 0) {
            words.emplace_back();
        } else {
            words.back().push_back(static_cast<char>(data[at]));
        }
    }
    std::vector<const char *> argv = {"rand_val"};
    for (const std::string &word : words) {
        argv.push_back(word.c_str());
    }
    argv.push_back(nullptr);
    const command parsed = parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
    if (parsed.kind != command_refused) {
        return 0;
    }
    message_errors.clear();
    write_refusal(&parsed);
    const std::string &line = message_errors;
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1 || !valid_in_locale(line)) {
        __builtin_trap();
    }
    // Each text the refusal names, between the markers; the argument at
    // fault must be one of them.
    bool found = parsed.argument == nullptr;
    for (size_t start = line.find('\x01'); start != std::string::npos; start = line.find('\x01', start + 1)) {
        const size_t end = line.find('\x02', start);
        if (end == std::string::npos) {
            __builtin_trap();
        }
        const std::string shown = line.substr(start + 1, end - start - 1);
        if (!valid_in_locale(shown)) {
            __builtin_trap();
        }
        // No control goes as it is.
        for (const char byte : shown) {
            if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) {
                __builtin_trap();
            }
        }
        found = found || accounts_for(parsed.argument, shown);
    }
    if (!found) {
        __builtin_trap();
    }
    return 0;
}
