#include <gtest/gtest.h>

#include <algorithm>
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

TEST(FormatHistoryOverwrite, ReadsAsTheNewRingBeforeAndAfterTheCut)
{
    const int32_t ring[3] = {1, 2, 3};
    // Old contents whose tail could run on into the new text's last number.
    const std::string olds[] = {
        "",
        "0 0 0 2",
        "10 20 30 4",
        "9 9 9 99999",
        "-2147483648 -2147483648 -2147483648 -2147483648",
        std::string(5000, ' ') + "5 6 7 8\n",
        "1 2 3 4777777777",
    };
    for (const std::string &old : olds) {
        char buffer[history_text_max + 1];
        size_t text_length = 0;
        const size_t written =
            format_history_overwrite(ring, 4, static_cast<int64_t>(old.size()), buffer, sizeof buffer, &text_length);
        EXPECT_EQ(std::string(buffer, text_length), "1 2 3 4") << old;
        // The file between the write and the cut: the new bytes over the old ones.
        std::string between = old;
        between.replace(0, std::min(written, between.size()), buffer, written);
        int32_t values[3];
        int32_t index;
        EXPECT_EQ(parse_history(between.data(), between.size(), values, &index), 4) << old;
        EXPECT_EQ(values[0], 1) << old;
        EXPECT_EQ(values[2], 3) << old;
        EXPECT_EQ(index, 4) << between;
    }
}

TEST(FormatHistoryOverwrite, TheWidestTextStillGetsItsSpace)
{
    const int32_t widest[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    char buffer[history_text_max + 1];
    size_t text_length = 0;
    EXPECT_EQ(format_history_overwrite(widest, INT32_MIN, 100, buffer, sizeof buffer, &text_length),
              history_text_max + 1);
    EXPECT_EQ(text_length, history_text_max);
    EXPECT_EQ(buffer[history_text_max], ' ');
    // Nothing to run on into: no space.
    EXPECT_EQ(format_history_overwrite(widest, INT32_MIN, history_text_max, buffer, sizeof buffer, &text_length),
              history_text_max);
}

class HistoryFile : public TempFolderTest
{
  protected:
    static int save_ring(const int32_t values[3], int32_t index)
    {
        locked_file file;
        if (open_history(&file, 0) != 1) {
            return -1;
        }
        const int saved = save_history(&file, values, index);
        close_history(&file);
        return saved;
    }

    static int load_ring(int32_t values[3], int32_t *index)
    {
        locked_file file;
        if (open_history(&file, 0) != 1) {
            return -1;
        }
        const int loaded = load_history(&file, values, index);
        close_history(&file);
        return loaded;
    }
};

TEST_F(HistoryFile, SaveThenLoad)
{
    write_history_text("0 0 0 2");
    const int32_t ring[3] = {-5, 0, 2147483647};
    ASSERT_EQ(save_ring(ring, 5), 1);
    EXPECT_EQ(history_text(), "-5 0 2147483647 5");
    int32_t values[3] = {};
    int32_t index = 0;
    ASSERT_EQ(load_ring(values, &index), 1);
    EXPECT_EQ(values[0], -5);
    EXPECT_EQ(values[2], 2147483647);
    EXPECT_EQ(index, 5);
}

TEST_F(HistoryFile, SaveShrinksAndGrowsTheFileToTheText)
{
    const struct {
        std::string before;
        int32_t first;
        const char *after;
    } cases[] = {
        {std::string(5000, ' ') + "1 2 3 4\n", 1, "1 2 3 4"},
        {"0 0 0 2", -2147483647, "-2147483647 2 3 4"},
        {"", 9, "9 2 3 4"},
        {"7 2 3 4", 8, "8 2 3 4"},
    };
    for (const auto &c : cases) {
        write_history_text(c.before);
        const int32_t ring[3] = {c.first, 2, 3};
        ASSERT_EQ(save_ring(ring, 4), 1);
        EXPECT_EQ(history_text(), c.after);
    }
}

TEST_F(HistoryFile, LoadOfAVeryLongFileReadsItsNumbers)
{
    write_history_text(std::string(200000, ' ') + "8\n\n\n" + std::string(100000, '\t') + "9 10 11" +
                       std::string(100000, 'x'));
    int32_t values[3] = {};
    int32_t index = 0;
    ASSERT_EQ(load_ring(values, &index), 1);
    EXPECT_EQ(values[0], 8);
    EXPECT_EQ(values[2], 10);
    EXPECT_EQ(index, 11);
}

TEST_F(HistoryFile, NoFileOrAFolderInItsPlaceCannotBeOpened)
{
    locked_file file;
    EXPECT_EQ(open_history(&file, 0), -1);  // absent
    EXPECT_EQ(history_text(), "<absent>");
    std::filesystem::create_directory(history_file_name);
    EXPECT_EQ(open_history(&file, 0), -1);
    EXPECT_TRUE(std::filesystem::is_directory(history_file_name));
}
