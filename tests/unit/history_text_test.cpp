#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "generation/history_text.h"

TEST(ParseHistory, Forms)
{
    const struct {
        std::string text;
        int fields;
        int32_t values[3];
        int32_t index;
    } cases[] = {
        {"7 3 7 4", 4, {7, 3, 7}, 4},
        {"7 3 7 4\n", 4, {7, 3, 7}, 4},
        {"7 3 7 4\r\n", 4, {7, 3, 7}, 4},
        {"7\n3\n7\n4\n", 4, {7, 3, 7}, 4},
        {"   7 \t  3\v\f 7\r\r   4   ", 4, {7, 3, 7}, 4},
        {"+7 -3 007 -0", 4, {7, -3, 7}, 0},
        {"1-2+3-4", 4, {1, -2, 3}, -4},        // a sign may follow a number directly
        {"7 3 7 4 99 junk", 4, {7, 3, 7}, 4},  // after the fourth number nothing is read
        {"-2147483648 2147483647 0 9", 4, {INT32_MIN, INT32_MAX, 0}, 9},
        // Reading stops at the first field that fails; the rest keep 0 0 0 and index 2.
        {"", 0, {0, 0, 0}, 2},
        {"\n", 0, {0, 0, 0}, 2},
        {"abc", 0, {0, 0, 0}, 2},
        {"5", 1, {5, 0, 0}, 2},
        {"5 6", 2, {5, 6, 0}, 2},
        {"5 6 7", 3, {5, 6, 7}, 2},
        {"5 6 7 x", 3, {5, 6, 7}, 2},
        {"5 - 7 8", 1, {5, 0, 0}, 2},
        {"5 6x 7 8", 2, {5, 6, 0}, 2},
        {"5 2147483648 7 8", 1, {5, 0, 0}, 2},  // beyond 32 bits
        {"5 -2147483649 7 8", 1, {5, 0, 0}, 2},
        {"5 99999999999999999999999 7 8", 1, {5, 0, 0}, 2},
        {std::string("5\0 6 7 8", 8), 1, {5, 0, 0}, 2},
        {"\xff\xfe"
         "5 6 7 8",
         0,
         {0, 0, 0},
         2},
        // A UTF-8 byte order mark at the start is read past; anywhere else, or
        // cut short, it is not a number.
        {"\xEF\xBB\xBF"
         "5 6 7 8",
         4,
         {5, 6, 7},
         8},
        {"\xEF\xBB\xBF", 0, {0, 0, 0}, 2},
        {"\xEF\xBB"
         "5 6 7 8",
         0,
         {0, 0, 0},
         2},
        {" \xEF\xBB\xBF"
         "5 6 7 8",
         0,
         {0, 0, 0},
         2},
        // UTF-16 with its byte order mark, as Notepad saves "Unicode", in either order.
        {std::string("\xFF\xFE"
                     "7\0 \0"
                     "3\0\r\0\n\0"
                     "7\0 \0"
                     "4\0",
                     18),
         4,
         {7, 3, 7},
         4},
        {std::string("\xFE\xFF"
                     "\0"
                     "-\0"
                     "2\0 \0"
                     "3\0 \0"
                     "4\0 \0"
                     "5",
                     18),
         4,
         {-2, 3, 4},
         5},
        // A character beyond ASCII, or an odd byte at the end, ends the reading.
        {std::string("\xFF\xFE"
                     "1\0 \0"
                     "\x42\x30"
                     "2\0",
                     10),
         1,
         {1, 0, 0},
         2},
        {std::string("\xFF\xFE"
                     "1\0 \0"
                     "2\0 \0"
                     "3",
                     11),
         2,
         {1, 2, 0},
         2},
        // Without its mark, UTF-16 is no number.
        {std::string("7\0 \0"
                     "3\0",
                     6),
         1,
         {7, 0, 0},
         2},
    };
    for (const auto &c : cases) {
        int32_t values[3] = {111, 222, 333};
        int32_t index = 444;
        EXPECT_EQ(parse_history(c.text.data(), c.text.size(), values, &index), c.fields) << c.text;
        EXPECT_EQ(values[0], c.values[0]) << c.text;
        EXPECT_EQ(values[1], c.values[1]) << c.text;
        EXPECT_EQ(values[2], c.values[2]) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
    }
}

TEST(FormatHistory, SingleSpacesNoLineEnding)
{
    // The longest text: 47 characters.
    char buffer[47 + 1];
    const int32_t ring[3] = {7, 3, 7};
    EXPECT_EQ(format_history(ring, 4, buffer, sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "7 3 7 4");

    const int32_t widest[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    EXPECT_EQ(format_history(widest, INT32_MIN, buffer, sizeof buffer), 47u);
    EXPECT_STREQ(buffer, "-2147483648 -2147483648 -2147483648 -2147483648");

    // What is written reads back the same.
    int32_t values[3];
    int32_t index;
    EXPECT_EQ(parse_history(buffer, 47, values, &index), 4);
    EXPECT_EQ(values[1], INT32_MIN);
    EXPECT_EQ(index, INT32_MIN);
}

TEST(FormatHistoryImage, TheTextThenSpacesOverTheCoveredBytes)
{
    const int32_t ring[3] = {1, 2, 3};
    const struct {
        size_t covered;
        size_t written;
    } cases[] = {{0, 7}, {5, 7}, {7, 7}, {8, 8}, {47, 47}, {65536, 65536}};
    for (const auto &c : cases) {
        static char buffer[65536];
        size_t text_length = 0;
        const size_t written = format_history_image(ring, 4, c.covered, buffer, sizeof buffer, &text_length);
        EXPECT_EQ(written, c.written) << c.covered;
        EXPECT_EQ(text_length, 7u) << c.covered;
        EXPECT_EQ(std::string(buffer, written), "1 2 3 4" + std::string(written - 7, ' ')) << c.covered;
    }
    // No more than the buffer, and nothing at all for a text that cannot be formatted.
    static char buffer[65536];
    size_t text_length = 0;
    EXPECT_EQ(format_history_image(ring, 4, 100, buffer, 50, &text_length), 50u);
    char small[4];
    EXPECT_EQ(format_history_image(ring, 4, 100, small, sizeof small, &text_length), 0u);
}
