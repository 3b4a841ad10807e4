// The keys and the discard after the ending key, over the fake console and
// the scripted clock: what a key means, what is thrown away after the key
// that ends, how long that takes, and what is left for the program that
// runs next (a shell, cmd). The same on every platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keyboard.h"
#include "fake_console.h"
#include "scripted_clock.h"

class Keys : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fake_console_reset(true);
        input_begin();
        keys_begin();
    }

    void TearDown() override
    {
        keys_end();
    }

    // Ends a case of a table, and starts the next afresh.
    void next_case()
    {
        TearDown();
        SetUp();
    }
};

TEST_F(Keys, EnterAndCtrlJGiveAnotherNumberAndAnyOtherKeyEnds)
{
    const struct {
        const char *name;
        std::string typed;
        std::vector<int> keys;
    } cases[] = {
        {"Enter, a carriage return", "\r\r", {key_enter, key_enter}},
        {"Ctrl+J, a line feed", "\n", {key_enter}},
        {"Space", " ", {' '}},
        {"a letter", "y", {'y'}},
        {"Escape", "\x1b", {0x1b}},
        {"Ctrl+C", "\x03", {0x03}},
        {"Ctrl+Z", "\x1a", {0x1a}},
        {"an arrow: its first code", "\x1b[A", {0x1b}},
        {"a key of Windows' two codes: its first", "\xe0H", {0xe0}},
    };
    for (const auto &c : cases) {
        fake_console_arrive(0, c.typed);
        std::vector<int> keys;
        for (size_t key = 0; key < c.keys.size(); ++key) {
            keys.push_back(read_key());
        }
        EXPECT_EQ(keys, c.keys) << c.name;
        // The rest of a key's codes goes with the key.
        EXPECT_EQ(fake_console_left(), "") << c.name;
        next_case();
    }
}

// After the ending key, whatever else comes within a tenth of a second of
// the input before it is thrown away, for at most a second; then the
// terminal's queue is flushed and the program ends. What comes later is the
// next program's.
TEST_F(Keys, TheRestOfAPasteIsThrownAwayAndTheNextProgramGetsOnlyWhatComesLater)
{
    const struct {
        const char *name;
        std::vector<std::pair<int64_t, std::string>> pieces;  // each arrives at its moment, in ms
        std::string left;
        int64_t ends_by_ms;
    } cases[] = {
        {"a paste, whole",
         {{0, "q"
              "echo LEAKED\r"}},
         "",
         100},
        {"a paste in pieces 30 ms apart", {{0, "q"}, {30, "echo"}, {60, " LEA"}, {90, "KED"}, {120, "\r"}}, "", 220},
        {"within a tenth of a second of the last", {{0, "q"}, {99, "x"}, {198, "y"}}, "", 298},
        {"past a tenth of a second", {{0, "q"}, {101, "echo LEAKED\r"}}, "echo LEAKED\r", 101},
    };
    for (const auto &c : cases) {
        for (const auto &piece : c.pieces) {
            fake_console_arrive(piece.first, piece.second);
        }
        EXPECT_EQ(read_key(), 'q') << c.name;
        EXPECT_EQ(fake_console_left(), c.left) << c.name;
        EXPECT_LE(scripted_clock_ms(), c.ends_by_ms) << c.name;
        EXPECT_EQ(fake_console.calls.back(), "flush") << c.name;
        next_case();
    }
}

TEST_F(Keys, TheDiscardStopsAfterOneSecondOfInputThatKeepsComing)
{
    // A byte every 50 ms for four seconds after the ending key.
    fake_console_arrive(0, "q");
    fake_console_arrive_spread(50, 50, std::string(80, 'x'));
    EXPECT_EQ(read_key(), 'q');
    EXPECT_LE(scripted_clock_ms(), 1000);
    EXPECT_GE(scripted_clock_ms(), 950);
    // What came within the second is gone; the rest is the next program's.
    const std::string left = fake_console_left();
    EXPECT_EQ(left.size(), static_cast<size_t>((4000 - scripted_clock_ms()) / 50)) << scripted_clock_ms();
}

TEST_F(Keys, AnEnterThrowsNothingAway)
{
    fake_console_arrive(0, "\r");
    fake_console_arrive(10, "q");
    EXPECT_EQ(read_key(), key_enter);
    EXPECT_EQ(fake_console_left(), "q");
    EXPECT_EQ(scripted_clock_ms(), 0);
}

// The wait after the failure report: a line in the terminal's line mode, as
// at the prompts; then what else is waiting, and what follows within a
// tenth of a second, is thrown away.
TEST_F(Keys, TheFailuresWaitTakesALineAndThrowsTheRestAway)
{
    const struct {
        const char *name;
        std::vector<std::pair<int64_t, std::string>> pieces;
        std::string left;
    } cases[] = {
        {"Enter", {{500, "\r"}}, ""},
        {"a paste", {{500, "\recho LEAKED\r"}}, ""},
        {"a paste in pieces", {{500, "\r"}, {530, "echo "}, {560, "LEAKED\r"}}, ""},
        {"typed later", {{500, "\r"}, {700, "ls\r"}}, "ls\r"},
    };
    for (const auto &c : cases) {
        for (const auto &piece : c.pieces) {
            fake_console_arrive(piece.first, piece.second);
        }
        wait_for_enter();
        EXPECT_FALSE(fake_console.key_mode) << c.name;
        EXPECT_EQ(fake_console_left(), c.left) << c.name;
        EXPECT_EQ(fake_console.calls.back(), "flush") << c.name;
        next_case();
    }
}

// Not a terminal (a pipe, a file): one character answers, a line end is
// Enter, and nothing is thrown away.
TEST(KeysFromAStream, OneCharacterAndNothingThrownAway)
{
    fake_console_reset(false);
    input_begin();
    keys_begin();
    fake_console_arrive(0, "\r\nq\nrest");
    EXPECT_EQ(read_key(), key_enter);
    EXPECT_EQ(read_key(), 'q');
    EXPECT_EQ(fake_console_left(), "\nrest");
    wait_for_enter();
    EXPECT_EQ(fake_console_left(), "rest");
    keys_end();
    EXPECT_TRUE(fake_console.calls.empty());
}
