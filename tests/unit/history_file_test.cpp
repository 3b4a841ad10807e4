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

// Every whitespace-separated number of a text.
static size_t count_numbers(const std::string &text)
{
    size_t numbers = 0;
    bool in_word = false;
    for (const char ch : text) {
        const bool space = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
        numbers += !space && !in_word;
        in_word = !space;
    }
    return numbers;
}

TEST(FormatHistoryImage, ReadsAsTheNewRingAloneBeforeAndAfterTheCut)
{
    const int32_t ring[3] = {1, 2, 3};
    // Old contents whose tail could run on into the new text's last number,
    // or show numbers of their own beside it.
    const std::string olds[] = {
        "",
        "0 0 0 2",
        "111 1 111 4",
        "10 20 30 4",
        "9 9 9 99999",
        "-2147483648 -2147483648 -2147483648 -2147483648",
        std::string(5000, ' ') + "5 6 7 8\n",
        "1 2 3 4777777777",
        "\xEF\xBB\xBF"
        "7 8 9 9",
    };
    for (const std::string &old : olds) {
        static char buffer[history_read_limit];
        size_t text_length = 0;
        const size_t written =
            format_history_image(ring, 4, static_cast<int64_t>(old.size()), buffer, sizeof buffer, &text_length);
        EXPECT_EQ(std::string(buffer, text_length), "1 2 3 4") << old;
        EXPECT_EQ(written, std::max(text_length, old.size())) << old;
        // The file between the write and the cut: the new bytes over the old ones.
        std::string between = old;
        between.replace(0, std::min(written, between.size()), buffer, written);
        EXPECT_EQ(count_numbers(between), 4u) << old;
        int32_t values[3];
        int32_t index;
        EXPECT_EQ(parse_history(between.data(), between.size(), values, &index), 4) << old;
        EXPECT_EQ(values[0], 1) << old;
        EXPECT_EQ(values[2], 3) << old;
        EXPECT_EQ(index, 4) << between;
    }
}

TEST(FormatHistoryImage, PadsNoFurtherThanTheReadLimit)
{
    const int32_t ring[3] = {1, 2, 3};
    static char buffer[history_read_limit];
    size_t text_length = 0;
    EXPECT_EQ(format_history_image(ring, 4, int64_t{1} << 40, buffer, sizeof buffer, &text_length), history_read_limit);
    EXPECT_EQ(buffer[history_read_limit - 1], ' ');
    // A text that cannot be formatted gives nothing to write.
    char small[4];
    EXPECT_EQ(format_history_image(ring, 4, 100, small, sizeof small, &text_length), 0u);
}

class HistoryFile : public TempFolderTest
{
  public:
  protected:
    static int save_ring(const int32_t values[3], int32_t index)
    {
        failure_cause cause = cause_none;
        int32_t old_values[3];
        int32_t old_index;
        if (open_history(&history, &platform_clock, &cause) != 1 ||
            load_history(&history, old_values, &old_index, &cause) != 1) {
            return -1;
        }
        const int saved = save_history(&history, values, index, &cause);
        close_history(&history);
        return saved;
    }

    static int load_ring(int32_t values[3], int32_t *index)
    {
        failure_cause cause = cause_none;
        if (open_history(&history, &platform_clock, &cause) != 1) {
            return -1;
        }
        const int loaded = load_history(&history, values, index, &cause);
        close_history(&history);
        return loaded;
    }

    static history_file history;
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

history_file HistoryFile::history;

TEST_F(HistoryFile, TheReadStopsAtItsLimit)
{
    const struct {
        std::string text;
        int32_t first, index;
    } cases[] = {
        {std::string(20000, ' ') + "8\n\n\n" + std::string(10000, '\t') + "9 10 11" + std::string(100000, 'x'), 8, 11},
        // The ring ends right at the limit; beyond it is the end of the file.
        {std::string(history_read_limit - 7, ' ') + "1 2 3 4" + "567", 1, 4},
        {std::string(history_read_limit - 6, ' ') + "1 2 3 4", 1, 2},
        {std::string(history_read_limit, ' ') + "1 2 3 4", 0, 2},
    };
    for (const auto &c : cases) {
        write_history_text(c.text);
        int32_t values[3] = {-1, -1, -1};
        int32_t index = 0;
        ASSERT_EQ(load_ring(values, &index), 1);
        EXPECT_EQ(values[0], c.first) << c.text.size();
        EXPECT_EQ(index, c.index) << c.text.size();
    }
}

TEST_F(HistoryFile, AFileLongerThanTheLimitIsCutToTheNewRing)
{
    write_history_text(std::string(3 * history_read_limit, ' ') + "5 6 7 8");
    const int32_t ring[3] = {1, 2, 3};
    ASSERT_EQ(save_ring(ring, 4), 1);
    EXPECT_EQ(history_text(), "1 2 3 4");
}

TEST_F(HistoryFile, CausesOfAFileThatCannotBeOpened)
{
    failure_cause cause = cause_none;
    EXPECT_EQ(open_history(&history, &platform_clock, &cause), -1);
    EXPECT_EQ(cause, cause_history_absent);
    EXPECT_EQ(history_text(), "<absent>");
    std::filesystem::create_directory(history_file_name);
    cause = cause_none;
    EXPECT_EQ(open_history(&history, &platform_clock, &cause), -1);
    EXPECT_EQ(cause, cause_history_not_regular);
    EXPECT_TRUE(std::filesystem::is_directory(history_file_name));
}
