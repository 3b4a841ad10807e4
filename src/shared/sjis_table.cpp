/*
 * Converts zero-terminated text from Shift_JIS to UTF-8 with a small built-in table instead of a
 * system converter. The conversion walks the input once: ASCII bytes pass through unchanged, while
 * other bytes are taken in pairs and looked up by binary search. The first character that is cut
 * short, absent from the table or too long for the remaining space ends the call with -1, and the
 * output then keeps what was copied before it. The output gets no terminating zero, so a caller
 * has to use the returned length.
 */
#include "shared/sjis_table.h"

#include <algorithm>
#include <cstring>

namespace
{

struct sjis_character {
    unsigned short sjis;  // lead byte, then trail byte
    const char *utf8;
};

// Sorted by their Shift_JIS code.
const sjis_character characters[] = {
    {0x8142, "\xe3\x80\x82"},  // 。
    {0x8148, "\xef\xbc\x9f"},  // ？
    {0x8163, "\xe2\x80\xa6"},  // …
    {0x8179, "\xe3\x80\x90"},  // 【
    {0x817a, "\xe3\x80\x91"},  // 】
    {0x82a2, "\xe3\x81\x84"},  // い
    {0x82a4, "\xe3\x81\x86"},  // う
    {0x82a9, "\xe3\x81\x8b"},  // か
    {0x82ad, "\xe3\x81\x8f"},  // く
    {0x82af, "\xe3\x81\x91"},  // け
    {0x82b1, "\xe3\x81\x93"},  // こ
    {0x82b3, "\xe3\x81\x95"},  // さ
    {0x82b5, "\xe3\x81\x97"},  // し
    {0x82b7, "\xe3\x81\x99"},  // す
    {0x82bd, "\xe3\x81\x9f"},  // た
    {0x82be, "\xe3\x81\xa0"},  // だ
    {0x82c4, "\xe3\x81\xa6"},  // て
    {0x82c5, "\xe3\x81\xa7"},  // で
    {0x82c7, "\xe3\x81\xa9"},  // ど
    {0x82c8, "\xe3\x81\xaa"},  // な
    {0x82c9, "\xe3\x81\xab"},  // に
    {0x82cc, "\xe3\x81\xae"},  // の
    {0x82cd, "\xe3\x81\xaf"},  // は
    {0x82dc, "\xe3\x81\xbe"},  // ま
    {0x82e0, "\xe3\x82\x82"},  // も
    {0x82e7, "\xe3\x82\x89"},  // ら
    {0x82e9, "\xe3\x82\x8b"},  // る
    {0x82f0, "\xe3\x82\x92"},  // を
    {0x82f1, "\xe3\x82\x93"},  // ん
    {0x88c8, "\xe4\xbb\xa5"},  // 以
    {0x88cd, "\xe5\x9b\xb2"},  // 囲
    {0x88ea, "\xe4\xb8\x80"},  // 一
    {0x88f6, "\xe5\x9b\xa0"},  // 因
    {0x899f, "\xe6\x8a\xbc"},  // 押
    {0x8cb4, "\xe5\x8e\x9f"},  // 原
    {0x8eb8, "\xe5\xa4\xb1"},  // 失
    {0x8f88, "\xe5\x87\xa6"},  // 処
    {0x8fe3, "\xe4\xb8\x8a"},  // 上
    {0x9094, "\xe6\x95\xb0"},  // 数
    {0x90ac, "\xe6\x88\x90"},  // 成
    {0x90b6, "\xe7\x94\x9f"},  // 生
    {0x91b1, "\xe7\xb6\x9a"},  // 続
    {0x9378, "\xe5\xba\xa6"},  // 度
    {0x9473, "\xe6\x95\x97"},  // 敗
    {0x94cd, "\xe7\xaf\x84"},  // 範
    {0x9790, "\xe4\xb9\xb1"},  // 乱
    {0x979d, "\xe7\x90\x86"},  // 理
};

// Halves the range from low up to but not including high, so rows must stay in ascending order
// without repeats. Returns null for a code without a row.
const char *utf8_of(unsigned short sjis)
{
    size_t low = 0;
    size_t high = sizeof characters / sizeof characters[0];
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (characters[middle].sjis == sjis) {
            return characters[middle].utf8;
        }
        if (characters[middle].sjis < sjis) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return nullptr;
}

}  // namespace

long sjis_text_to_utf8(const char *text, char *output, size_t size)
{
    size_t used = 0;
    // Read as unsigned, because bytes from 0x80 up would be negative in a signed char and pass the
    // ASCII test.
    for (const unsigned char *next = reinterpret_cast<const unsigned char *>(text); *next != '\0';) {
        const char *utf8 = nullptr;
        // The second element stays zero so that strlen below measures a single character.
        char single[2] = {0, 0};
        if (*next < 0x80) {
            single[0] = static_cast<char>(*next);
            utf8 = single;
            next += 1;
        } else {
            // A lead byte right before the terminator has no trail byte; without this check the
            // step of two would jump over the terminator.
            if (next[1] == '\0') {
                return -1;
            }
            // The bytes 0x82 0xa2 become 0x82a2, the form of the table's keys.
            utf8 = utf8_of(static_cast<unsigned short>(next[0] << 8 | next[1]));
            next += 2;
        }
        if (utf8 == nullptr) {
            return -1;
        }
        const size_t length = std::strlen(utf8);
        // Tested before copying, so nothing is written past size; a text that fills the output
        // exactly still fits.
        if (used + length > size) {
            return -1;
        }
        std::copy(utf8, utf8 + length, output + used);
        used += length;
    }
    return static_cast<long>(used);
}
