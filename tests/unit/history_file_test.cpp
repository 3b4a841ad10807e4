#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "generation/history_file.h"
#include "temp_folder.h"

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
        {"1-2+3-4", 4, {1, -2, 3}, -4},           // a sign may follow a number directly
        {"7 3 7 4 99 junk", 4, {7, 3, 7}, 4},     // after the fourth number nothing is read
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
        {"5 2147483648 7 8", 1, {5, 0, 0}, 2},          // beyond 32 bits
        {"5 -2147483649 7 8", 1, {5, 0, 0}, 2},
        {"5 99999999999999999999999 7 8", 1, {5, 0, 0}, 2},
        {std::string("5\0 6 7 8", 8), 1, {5, 0, 0}, 2},
        {"\xff\xfe" "5 6 7 8", 0, {0, 0, 0}, 2},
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
    char buffer[history_text_max + 1];
    const int32_t ring[3] = {7, 3, 7};
    EXPECT_EQ(format_history(ring, 4, buffer, sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "7 3 7 4");

    const int32_t widest[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    EXPECT_EQ(format_history(widest, INT32_MIN, buffer, sizeof buffer), history_text_max);
    EXPECT_STREQ(buffer, "-2147483648 -2147483648 -2147483648 -2147483648");

    // What is written reads back the same.
    int32_t values[3];
    int32_t index;
    EXPECT_EQ(parse_history(buffer, history_text_max, values, &index), 4);
    EXPECT_EQ(values[1], INT32_MIN);
    EXPECT_EQ(index, INT32_MIN);
}

class HistoryFile : public TempFolderTest {};

TEST_F(HistoryFile, SaveThenLoad)
{
    write_history_text("0 0 0 2");
    const int32_t ring[3] = {-5, 0, 2147483647};
    ASSERT_EQ(save_history(ring, 5), 1);
    EXPECT_EQ(history_text(), "-5 0 2147483647 5");
    int32_t values[3] = {};
    int32_t index = 0;
    ASSERT_EQ(load_history(values, &index), 1);
    EXPECT_EQ(values[0], -5);
    EXPECT_EQ(values[2], 2147483647);
    EXPECT_EQ(index, 5);
}

TEST_F(HistoryFile, SaveReplacesLongerContent)
{
    write_history_text(std::string(5000, ' ') + "1 2 3 4\n");
    const int32_t ring[3] = {1, 2, 3};
    ASSERT_EQ(save_history(ring, 4), 1);
    EXPECT_EQ(history_text(), "1 2 3 4");
}

TEST_F(HistoryFile, LoadOfAVeryLongFileReadsItsNumbers)
{
    write_history_text(std::string(200000, ' ') + "8\n\n\n" + std::string(100000, '\t') + "9 10 11" +
                       std::string(100000, 'x'));
    int32_t values[3] = {};
    int32_t index = 0;
    ASSERT_EQ(load_history(values, &index), 1);
    EXPECT_EQ(values[0], 8);
    EXPECT_EQ(values[2], 10);
    EXPECT_EQ(index, 11);
}

TEST_F(HistoryFile, LoadFailuresFillInNothing)
{
    int32_t values[3] = {111, 222, 333};
    int32_t index = 444;
    EXPECT_EQ(load_history(values, &index), -1);  // absent
    std::filesystem::create_directory(history_file_name);
    EXPECT_EQ(load_history(values, &index), -1);  // a folder in its place
    EXPECT_EQ(values[0], 111);
    EXPECT_EQ(values[2], 333);
    EXPECT_EQ(index, 444);
}

TEST_F(HistoryFile, SaveIntoAFolderFails)
{
    std::filesystem::create_directory(history_file_name);
    const int32_t ring[3] = {1, 2, 3};
    EXPECT_EQ(save_history(ring, 4), -1);
    EXPECT_TRUE(std::filesystem::is_directory(history_file_name));
}
