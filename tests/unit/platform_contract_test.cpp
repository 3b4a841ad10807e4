// What the platform layer promises, checked the same way on every platform:
// the counter, the locked file, and standard input read as a stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "console/keyboard.h"
#include "platform/console.h"
#include "platform/counter.h"
#include "platform/locked_file.h"
#include "temp_folder.h"

TEST(CounterContract, ReadsGoForwardAndAPauseTakesItsTime)
{
    const int64_t frequency = read_counter_frequency();
    ASSERT_GT(frequency, 0);
    int64_t first = 0;
    ASSERT_EQ(read_counter(&first), 1);
    int64_t previous = first;
    for (int reading = 0; reading < 10000; ++reading) {
        int64_t now = 0;
        ASSERT_EQ(read_counter(&now), 1);
        ASSERT_GE(now, previous);
        previous = now;
    }
    pause_ms(50);
    int64_t after = 0;
    ASSERT_EQ(read_counter(&after), 1);
    // At least 40 ms of ticks (timers may round), and not a whole second.
    EXPECT_GE(after - previous, frequency / 25);
    EXPECT_LT(after - previous, frequency);
}

class LockedFileContract : public TempFolderTest
{
  protected:
    static locked_file opened(const char *name, file_access access = access_read_write)
    {
        locked_file file = {-1};
        EXPECT_EQ(locked_file_open(name, access, &file), file_opened) << name;
        return file;
    }

    static std::string read_all(const locked_file *file)
    {
        std::string text;
        char chunk[3];
        long got;
        while ((got = locked_file_read(file, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<size_t>(got));
        }
        EXPECT_EQ(got, 0);
        return text;
    }
};

TEST_F(LockedFileContract, OpenNeverCreatesAndKeepsOnlyRegularFiles)
{
    locked_file file = {-1};
    EXPECT_EQ(locked_file_open("absent.txt", access_read_write, &file), file_absent);
    EXPECT_EQ(locked_file_open("absent.txt", access_read_only, &file), file_absent);
    EXPECT_FALSE(std::filesystem::exists("absent.txt"));
    std::filesystem::create_directory("folder");
    EXPECT_EQ(locked_file_open("folder", access_read_write, &file), file_not_regular);
    EXPECT_EQ(locked_file_open("folder", access_read_only, &file), file_not_regular);
}

TEST_F(LockedFileContract, ReadSizeWriteAndCut)
{
    write_history_text("0123456789");
    locked_file file = opened(history_file_name);
    EXPECT_EQ(locked_file_size(&file), 10);
    EXPECT_EQ(read_all(&file), "0123456789");
    EXPECT_EQ(locked_file_write_at(&file, 0, "ab", 2), 2);
    EXPECT_EQ(locked_file_write_at(&file, 8, "xyz", 3), 3);
    EXPECT_EQ(locked_file_size(&file), 11);
    EXPECT_EQ(history_text(), "ab234567xyz");
    EXPECT_EQ(locked_file_cut(&file, 4), 1);
    EXPECT_EQ(history_text(), "ab23");
    EXPECT_EQ(locked_file_cut(&file, 6), 1);
    EXPECT_EQ(history_text(), std::string("ab23\0\0", 6));
    locked_file_close(&file);
}

TEST_F(LockedFileContract, AFileOpenedForReadingIsNotWritten)
{
    write_history_text("1 2 3 4");
    locked_file file = opened(history_file_name, access_read_only);
    EXPECT_EQ(read_all(&file), "1 2 3 4");
    EXPECT_EQ(locked_file_write_at(&file, 0, "9", 1), -1);
    EXPECT_EQ(locked_file_cut(&file, 0), -1);
    locked_file_close(&file);
    EXPECT_EQ(history_text(), "1 2 3 4");
}

TEST_F(LockedFileContract, TheLockIsExclusiveBetweenHandlesAndGoesWithTheClose)
{
    write_history_text("1 2 3 4");
    locked_file first = opened(history_file_name);
    locked_file second = opened(history_file_name);
    EXPECT_EQ(locked_file_try_lock(&first), lock_taken);
    EXPECT_EQ(locked_file_try_lock(&second), lock_busy);
    // The lock keeps no one from the content.
    EXPECT_EQ(read_all(&second), "1 2 3 4");
    locked_file_close(&first);
    EXPECT_EQ(locked_file_try_lock(&second), lock_taken);
    locked_file_close(&second);
}

TEST_F(LockedFileContract, IdentityFollowsTheFileNotTheName)
{
    write_history_text("1 2 3 4");
    locked_file first = opened(history_file_name);
    locked_file second = opened(history_file_name);
    file_identity of_first = {};
    file_identity of_second = {};
    file_identity at_name = {};
    ASSERT_EQ(locked_file_identity(&first, &of_first), 1);
    ASSERT_EQ(locked_file_identity(&second, &of_second), 1);
    ASSERT_EQ(identity_at_name(history_file_name, &at_name), name_found);
    EXPECT_TRUE(of_first.volume == of_second.volume && of_first.file == of_second.file);
    EXPECT_TRUE(of_first.volume == at_name.volume && of_first.file == at_name.file);
    locked_file_close(&second);

    // The open file renamed aside and another renamed to its name (Windows
    // renames no file over one that is open): the open one is no longer at it.
    {
        std::FILE *next = std::fopen("next.txt", "wb");
        ASSERT_NE(next, nullptr);
        std::fputs("5 6 7 8", next);
        std::fclose(next);
    }
    ASSERT_EQ(std::rename(history_file_name, "old.txt"), 0);
    ASSERT_EQ(std::rename("next.txt", history_file_name), 0);
    ASSERT_EQ(identity_at_name(history_file_name, &at_name), name_found);
    EXPECT_FALSE(of_first.volume == at_name.volume && of_first.file == at_name.file);
    EXPECT_EQ(read_all(&first), "1 2 3 4");
    locked_file_close(&first);
    EXPECT_EQ(identity_at_name("absent.txt", &at_name), name_absent);
}

// Standard input from a file, as under a redirection or a pipe.
class StreamContract : public TempFolderTest
{
  protected:
    static void give_input(const std::string &bytes)
    {
        std::FILE *file = std::fopen("input.txt", "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        ASSERT_NE(std::freopen("input.txt", "r", stdin), nullptr);
    }

    void TearDown() override
    {
#ifdef _WIN32
        std::freopen("NUL", "r", stdin);
#else
        std::freopen("/dev/null", "r", stdin);
#endif
        TempFolderTest::TearDown();
    }
};

TEST_F(StreamContract, CharactersInOrderThenTheEnd)
{
    give_input("a 7\t\xff\n");
    std::string got;
    int ch;
    while ((ch = console_read_char()) != -1) {
        got.push_back(static_cast<char>(ch));
    }
    EXPECT_EQ(got, "a 7\t\xff\n");
    EXPECT_EQ(console_read_char(), -1);
    EXPECT_EQ(console_key_mode_begin(), -1);
}

TEST_F(StreamContract, KeysFromAStreamWithEveryKindOfLineEnd)
{
    const struct {
        const char *name;
        std::string input;
        std::vector<int> keys;
    } cases[] = {
        {"CR LF is one Enter", "\r\n\r\n\r\n", {key_enter, key_enter, key_enter, -1}},
        {"lone LF", "\n\n", {key_enter, key_enter, -1}},
        {"lone CR", "\r", {key_enter, -1}},
        {"LF then CR", "\n\r", {key_enter, key_enter, -1}},
        {"another key", "\r\nq\r\n", {key_enter, 'q', key_enter, -1}},
    };
    for (const auto &c : cases) {
        give_input(c.input);
        std::vector<int> keys;
        for (size_t key = 0; key < c.keys.size(); ++key) {
            keys.push_back(read_key());
        }
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}
