// Fuzzes the history file's reader: any bytes give at most four fields, what
// was read always writes back as a well-formed file, also when written over
// the old bytes before the file is cut, and where sscanf's "%d %d %d %d" is
// defined it reads the same (after a byte order mark, which sscanf does not
// know).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "generation/history_text.h"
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

    // The file after the rewrite's write, before any cut: the new text,
    // padded with spaces over the first bytes, up to a sector, of these bytes
    // as the old content. It reads as the new ring, and a reader that takes
    // every word of a file within a sector finds its four numbers alone. The
    // ring is the one read, turned around, so that the new text differs from
    // the old one.
    static char image[history_sector_size];
    const int32_t turned[3] = {values[2], values[0], values[1]};
    const int32_t turned_index = static_cast<int32_t>(static_cast<uint32_t>(index) + 1u);
    size_t text_length = 0;
    const size_t written =
        format_history_image(turned, turned_index, size < history_sector_size ? size : history_sector_size, image,
                             sizeof image, &text_length);
    std::string between(reinterpret_cast<const char *>(data), size);
    between.replace(0, written < size ? written : size, image, written);
    if (parse_history(between.data(), between.size(), again, &again_index) != 4 ||
        std::memcmp(again, turned, sizeof again) != 0 || again_index != turned_index) {
        __builtin_trap();
    }
    if (size <= history_sector_size) {
        size_t words = 0;
        bool in_word = false;
        for (const char ch : between) {
            const bool space = ch == ' ' || (ch >= '\t' && ch <= '\r');
            words += !space && !in_word;
            in_word = !space;
        }
        if (words != 4) {
            __builtin_trap();
        }
    }

    // sscanf overflows on numbers of ten digits and more; elsewhere it is the
    // reference, on the text as bytes: after a UTF-8 mark, or a UTF-16 text
    // after its mark with each unit beyond ASCII as 0x80.
    std::string line;
    const bool little = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
    const bool big = !little && size >= 2 && data[0] == 0xFE && data[1] == 0xFF;
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        line.assign(reinterpret_cast<const char *>(data) + 3, size - 3);
    } else if (little || big) {
        for (size_t at = 2; at + 1 < size; at += 2) {
            const unsigned unit = little ? data[at] | data[at + 1] << 8 : data[at] << 8 | data[at + 1];
            line.push_back(static_cast<char>(unit < 0x80 ? unit : 0x80));
        }
    } else {
        line.assign(reinterpret_cast<const char *>(data), size);
    }
    if (!has_long_digit_run(reinterpret_cast<const uint8_t *>(line.data()), line.size())) {
        // Ends at a NUL, as ours stops there.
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
