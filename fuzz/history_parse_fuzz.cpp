// Fuzzes the history file's reader: any bytes give at most four fields, what
// was read always writes back as a well-formed file, also when written over
// the old bytes before the file is cut, and where sscanf's "%d %d %d %d" is
// defined it reads the same.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "generation/history_file.h"
#include "sscanf_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int32_t values[3];
    int32_t index;
    const int fields = parse_history(reinterpret_cast<const char *>(data), size, values, &index);
    if (fields < 0 || fields > 4) {
        __builtin_trap();
    }

    char text[history_text_max + 1];
    const size_t length = format_history(values, index, text, sizeof text);
    int32_t again[3];
    int32_t again_index;
    if (length == 0 || length > history_text_max || parse_history(text, length, again, &again_index) != 4 ||
        std::memcmp(again, values, sizeof again) != 0 || again_index != index) {
        __builtin_trap();
    }

    // The file between the rewrite's write and its cut: the new text over these
    // bytes as the old content. The ring is the one read, turned around, so
    // that the new text differs from the old one.
    const int32_t turned[3] = {values[2], values[0], values[1]};
    const int32_t turned_index = static_cast<int32_t>(static_cast<uint32_t>(index) + 1u);
    size_t text_length = 0;
    const size_t written =
        format_history_overwrite(turned, turned_index, static_cast<int64_t>(size), text, sizeof text, &text_length);
    std::string between(reinterpret_cast<const char *>(data), size);
    between.replace(0, written < size ? written : size, text, written);
    if (parse_history(between.data(), between.size(), again, &again_index) != 4 ||
        std::memcmp(again, turned, sizeof again) != 0 || again_index != turned_index) {
        __builtin_trap();
    }

    // sscanf overflows on numbers of ten digits and more; elsewhere it is the reference.
    if (!has_long_digit_run(data, size)) {
        const std::string line(reinterpret_cast<const char *>(data), size);  // ends at a NUL, as ours stops there
        int expected[4] = {0, 0, 0, default_history_index};
        int matched = std::sscanf(line.c_str(), "%d %d %d %d", &expected[0], &expected[1], &expected[2], &expected[3]);
        if (matched == EOF) {
            matched = 0;
        }
        if (matched != fields || expected[0] != values[0] || expected[1] != values[1] || expected[2] != values[2] ||
            expected[3] != index) {
            __builtin_trap();
        }
    }
    return 0;
}
