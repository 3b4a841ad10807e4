// The command line's side on Windows: the arguments from the UTF-16 command
// line as UTF-8, whatever the ANSI code page, and the messages from the
// Japanese catalog built into the program, where the user's interface
// language is Japanese.
#include "platform/console.h"
#include "platform/windows_catalog.h"

#include <windows.h>

#include <cstring>

// The C runtime's own parse of the UTF-16 command line, the one it gives a
// wmain, with the same rules as the argv it gives main.
struct crt_startup_info {
    int new_mode;  // cppcheck-suppress unusedStructMember ; the C runtime reads it
};
// The C runtime's own name, which the program does not choose.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***environment,
                                                            int expand_wildcards, crt_startup_info *startup);

// Room for the UTF-8 of the longest command line (32,767 UTF-16 units, each
// at most three bytes) and a NUL for each of its arguments.
static char argument_text[3 * 32768 + 16384];
static const char *argument_list[16385];

int console_arguments(int argc, char **argv, const char *const **arguments)
{
    *arguments = argv;
    int count = 0;
    wchar_t **wide = nullptr;
    wchar_t **environment = nullptr;
    crt_startup_info startup = {0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &startup) < 0 || wide == nullptr || count < 1 ||
        count >= static_cast<int>(sizeof argument_list / sizeof argument_list[0])) {
        return argc;
    }
    size_t used = 0;
    for (int at = 0; at < count; ++at) {
        const int length = WideCharToMultiByte(CP_UTF8, 0, wide[at], -1, argument_text + used,
                                               static_cast<int>(sizeof argument_text - used), nullptr, nullptr);
        if (length <= 0) {
            return argc;
        }
        argument_list[at] = argument_text + used;
        used += static_cast<size_t>(length);
    }
    argument_list[count] = nullptr;
    *arguments = argument_list;
    return count;
}

// A 32-bit number of the catalog, which msgfmt writes in this machine's order.
static uint32_t catalog_word(size_t offset)
{
    uint32_t word = 0;
    std::memcpy(&word, japanese_catalog + offset, sizeof word);
    return word;
}

// The catalog's translation of message, or nullptr: a binary search of its
// sorted original strings, as a .mo file lays them out.
static const char *catalog_lookup(const char *message)
{
    if (japanese_catalog_size < 28 || catalog_word(0) != 0x950412deu) {
        return nullptr;
    }
    const uint32_t count = catalog_word(8);
    const uint32_t originals = catalog_word(12);
    const uint32_t translations = catalog_word(16);
    uint32_t low = 0;
    uint32_t high = count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const char *original =
            reinterpret_cast<const char *>(japanese_catalog) + catalog_word(originals + 8 * middle + 4);
        const int order = std::strcmp(message, original);
        if (order == 0) {
            return reinterpret_cast<const char *>(japanese_catalog) + catalog_word(translations + 8 * middle + 4);
        }
        if (order < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return nullptr;
}

const char *console_translate(const char *message)
{
    static const bool japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
    const char *translated = japanese && message[0] != '\0' ? catalog_lookup(message) : nullptr;
    return translated != nullptr && translated[0] != '\0' ? translated : message;
}

size_t console_decode_character(const char *text, size_t length, uint32_t *code)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    if (length == 0 || bytes[0] == 0) {
        return 0;
    }
    if (bytes[0] < 0x80) {
        *code = bytes[0];
        return 1;
    }
    // The lead byte tells the length, and the smallest code point that
    // length may carry (no overlong forms).
    size_t size = 0;
    uint32_t value = 0;
    uint32_t smallest = 0;
    if ((bytes[0] & 0xe0) == 0xc0) {
        size = 2, value = bytes[0] & 0x1fu, smallest = 0x80;
    } else if ((bytes[0] & 0xf0) == 0xe0) {
        size = 3, value = bytes[0] & 0x0fu, smallest = 0x800;
    } else if ((bytes[0] & 0xf8) == 0xf0) {
        size = 4, value = bytes[0] & 0x07u, smallest = 0x10000;
    } else {
        return 0;
    }
    if (length < size) {
        return 0;
    }
    for (size_t at = 1; at < size; ++at) {
        if ((bytes[at] & 0xc0) != 0x80) {
            return 0;
        }
        value = value << 6 | (bytes[at] & 0x3fu);
    }
    if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return 0;
    }
    *code = value;
    return size;
}
