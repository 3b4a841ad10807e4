#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "generation/generator.h"
#include "scripted_source.h"
#include "temp_folder.h"

static number_range range_of(int32_t start, int32_t end)
{
    return number_range{start, end, 1};
}

TEST(MapIntoRange, Cases)
{
    const struct {
        int32_t start, end;
        uint32_t raw;
        int32_t expected;
    } cases[] = {
        {0, 9, 15625, 5},
        {5, 9, 15625, 5},
        {-5, 5, 15625, 0},
        {0, 1999999, 999999, 999999},  // wider than the raw values: only their first million
        {7, 7, 15625, 7},
        {-1, -1, 0, -1},
        // Reversed bounds: the range between them (15625 mod 6 = 1).
        {10, 5, 15625, 6},
        {5, 4, 3, 5},  // one below the start: the two numbers 4 and 5
        {INT32_MAX, INT32_MIN, 5, INT32_MIN + 5},
        // The full 32-bit range has 2^32 numbers, not a size of 0.
        {INT32_MIN, INT32_MAX, 999999, INT32_MIN + 999999},
        {INT32_MAX - 2, INT32_MAX, 999999, INT32_MAX - 2},
        {0, 0x7fffffff, UINT32_MAX, INT32_MAX},
    };
    for (const auto &c : cases) {
        const number_range range = range_of(c.start, c.end);
        EXPECT_EQ(map_into_range(&range, c.raw), c.expected) << c.start << ".." << c.end << " raw " << c.raw;
    }
}

TEST(MapIntoRange, EveryNumberLiesBetweenTheBounds)
{
    const int32_t bounds[][2] = {{10, 5}, {-3, -9}, {INT32_MAX, INT32_MAX - 4}, {1, -1}, {INT32_MIN, INT32_MIN + 2}};
    for (const auto &b : bounds) {
        const number_range range = range_of(b[0], b[1]);
        const int32_t low = b[0] < b[1] ? b[0] : b[1];
        const int32_t high = b[0] < b[1] ? b[1] : b[0];
        for (uint32_t raw = 0; raw < 2000; ++raw) {
            const int32_t value = map_into_range(&range, raw * 499u);
            ASSERT_GE(value, low);
            ASSERT_LE(value, high);
        }
    }
}

TEST(MapToRange, UsesTheProgramWideRange)
{
    set_range(0, 9);
    EXPECT_EQ(map_to_range(15625), 5);
    set_range(-5, 5);
    EXPECT_EQ(map_to_range(15625), 0);
}

TEST(UsableHistoryIndex, KeepsTheUsableSpanAndFoldsTheRest)
{
    const struct {
        int32_t read, used;
    } cases[] = {
        {-1, -1},
        {0, 0},
        {2, 2},
        {5, 5},
        {6, 6},
        {9, 9},
        {INT32_MAX - max_attempts_per_request, INT32_MAX - max_attempts_per_request},
        // Same slot order as the index would give if its remainder were never negative.
        {-2, 4},
        {-3, 3},
        {-4, 5},
        {INT32_MIN, 4},
        {INT32_MAX, 4},
        {INT32_MAX - max_attempts_per_request + 1, 4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(usable_history_index(c.read), c.used) << c.read;
    }
}

TEST(AttemptBudget, OneAndAHalfSecondsAtAnyFrequency)
{
    const struct {
        int64_t elapsed, frequency;
        bool spent;
    } cases[] = {
        {1499999999, 1000000000, false},
        {1500000000, 1000000000, true},
        // Below 1,000 ticks per second the budget must not shrink to nothing.
        {1498, 999, false},
        {1499, 999, true},
        {1, 1, false},
        {2, 1, true},
        {INT64_MAX / 2, INT64_MAX, false},  // no overflow
        {INT64_MAX, INT64_MAX / 2, true},
        {0, 0, true},  // a counter that does not run gives no time
    };
    for (const auto &c : cases) {
        EXPECT_EQ(attempt_budget_spent(c.elapsed, c.frequency), c.spent) << c.elapsed << " at " << c.frequency;
    }
}

class GenerateNumber : public TempFolderTest
{
  protected:
    int generate(int32_t start, int32_t end, int32_t *number)
    {
        const number_range range = range_of(start, end);
        return generate_number_in(&range, scripted_raw_value, number);
    }
};

TEST_F(GenerateNumber, WorkedExampleAttemptByAttempt)
{
    write_history_text("5 7 9 4");
    script_raw_values({17, 27, 3});  // map to 7, 7, 3 in 0..9
    int32_t number = -100;
    ASSERT_EQ(generate(0, 9, &number), 1);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(scripted_source.multipliers_seen, (std::vector<uint32_t>{100, 1000, 10000}));
    EXPECT_EQ(history_text(), "7 3 7 4");
}

TEST_F(GenerateNumber, FirstAttemptAcceptedMakesOneSpinAndAdvancesTheIndex)
{
    const struct {
        const char *before;
        const char *after;
    } cases[] = {
        {"1 2 3 2", "5 2 3 3"},  {"1 2 3 5", "5 2 3 3"},  // 6 wraps to 3
        {"1 2 3 9", "1 5 3 10"},                          // above 6 it keeps growing; slot 10 % 3 = 1
        {"1 2 3", "5 2 3 3"},                             // no fourth number: index 2
        {"", "5 0 0 3"},         {"1 2 3 -1", "5 2 3 0"},
    };
    for (const auto &c : cases) {
        write_history_text(c.before);
        script_raw_values({5});
        int32_t number = -100;
        ASSERT_EQ(generate(0, 9, &number), 1) << c.before;
        EXPECT_EQ(number, 5);
        EXPECT_EQ(scripted_calls(), 1u);
        EXPECT_EQ(scripted_source.multipliers_seen[0], 100u);
        EXPECT_EQ(history_text(), c.after) << c.before;
    }
}

TEST_F(GenerateNumber, MultiplierScheduleAndAnIndexThatNeverWraps)
{
    // Ten repeats of 1, then 2: the index 9 grows by one per attempt.
    write_history_text("1 1 1 9");
    std::vector<uint32_t> raw(10, 1);
    raw.push_back(2);
    script_raw_values(raw);
    int32_t number = 0;
    ASSERT_EQ(generate(0, 9, &number), 1);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(scripted_source.multipliers_seen,
              (std::vector<uint32_t>{100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 100000000, 100000000,
                                     100000000, 100000000}));
    // Index 20, slot 20 % 3 = 2.
    EXPECT_EQ(history_text(), "1 1 2 20");
}

TEST_F(GenerateNumber, RejectedValuesReplaceRingEntries)
{
    // Ring 4 5 6, index 2: 5 repeats and lands in slot 0, so 4 has left the
    // ring and is accepted next, in slot 1.
    write_history_text("4 5 6 2");
    script_raw_values({5, 4});
    int32_t number = 0;
    ASSERT_EQ(generate(0, 9, &number), 1);
    EXPECT_EQ(number, 4);
    EXPECT_EQ(history_text(), "5 4 6 4");
}

TEST_F(GenerateNumber, AGeneratedMinusOneIsANumber)
{
    write_history_text("0 0 0 2");
    script_raw_values({0});
    int32_t number = 0;
    ASSERT_EQ(generate(-1, 1, &number), 1);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(history_text(), "-1 0 0 3");
}

TEST_F(GenerateNumber, RangeNotSetTouchesNothing)
{
    write_history_text("1 2 3 4");
    const number_range unset = {0, 9, 0};
    script_raw_values({5});
    int32_t number = 77;
    EXPECT_EQ(generate_number_in(&unset, scripted_raw_value, &number), -1);
    EXPECT_EQ(number, 77);
    EXPECT_EQ(scripted_calls(), 0u);
    EXPECT_EQ(history_text(), "1 2 3 4");
}

TEST_F(GenerateNumber, NoHistoryFileFailsAndCreatesNone)
{
    script_raw_values({5});
    int32_t number = 0;
    EXPECT_EQ(generate(0, 9, &number), -1);
    EXPECT_EQ(generate(0, 9, &number), -1);
    EXPECT_EQ(scripted_calls(), 0u);
    EXPECT_EQ(history_text(), "<absent>");
}

TEST_F(GenerateNumber, NoAcceptableNumberEndsAfterTheAttemptLimit)
{
    const struct {
        const char *history;
        int32_t start, end;
    } cases[] = {
        {"7 0 0 2", 7, 7},  // one number, already in the ring
        {"3 3 3 4", 0, 9},  // a source that keeps giving one value
        {"1 2 3 9", 3, 3},  // a growing index stays in bounds all the way
    };
    for (const auto &c : cases) {
        write_history_text(c.history);
        script_raw_values({3});
        int32_t number = 0;
        EXPECT_EQ(generate(c.start, c.end, &number), -1) << c.history;
        EXPECT_EQ(scripted_calls(), static_cast<size_t>(max_attempts_per_request));
        EXPECT_EQ(history_text(), c.history);
    }
}

// A source as slow as the real spin: the time budget ends the request.
static uint32_t slow_repeating_raw_value(int64_t, uint32_t)
{
    ++scripted_source.multipliers_seen.emplace_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 7;
}

TEST_F(GenerateNumber, NoAcceptableNumberEndsWithinTheTimeBudget)
{
    write_history_text("7 7 7 2");
    script_raw_values({});
    const number_range range = range_of(0, 9);
    int32_t number = 0;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(generate_number_in(&range, slow_repeating_raw_value, &number), -1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(seconds, attempt_budget_ms / 1000.0);
    EXPECT_LT(seconds, attempt_budget_ms / 1000.0 + 0.5);
    EXPECT_LT(scripted_calls(), static_cast<size_t>(max_attempts_per_request));
    EXPECT_EQ(history_text(), "7 7 7 2");
}

TEST_F(GenerateNumber, OneNumberRangeGivesItsNumberOnceThenFails)
{
    write_history_text("0 0 0 2");
    script_raw_values({123});
    int32_t number = 0;
    ASSERT_EQ(generate(42, 42, &number), 1);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(generate(42, 42, &number), -1);
    EXPECT_EQ(history_text(), "42 0 0 3");
}

TEST_F(GenerateNumber, IndexesThatCouldLeaveTheRingAreFolded)
{
    const struct {
        const char *history;
        const char *after;
    } cases[] = {
        {"1 2 3 -2", "1 2 9 5"},  // -2 is used as 4
        {"1 2 3 -4", "9 2 3 3"},  // -4 as 5, then 6 wraps to 3
        {"1 2 3 -2147483648", "1 2 9 5"},
        {"1 2 3 2147483647", "1 2 9 5"},
        {"1 2 3 2147483583", "1 9 3 4"},           // within the attempt limit of INT32_MAX
        {"1 2 3 2147482647", "1 9 3 2147482648"},  // INT32_MAX - 1000: still usable as read
    };
    for (const auto &c : cases) {
        write_history_text(c.history);
        script_raw_values({9});
        int32_t number = 0;
        ASSERT_EQ(generate(0, 9, &number), 1) << c.history;
        EXPECT_EQ(history_text(), c.after) << c.history;
    }
}

TEST_F(GenerateNumber, RealTimingSourceThroughTheProgramWideRange)
{
    write_history_text("-2147483648 -2147483648 -2147483648 2");
    set_range(10, 5);
    int32_t number = 0;
    ASSERT_EQ(generate_number(&number), 1);
    EXPECT_GE(number, 5);
    EXPECT_LE(number, 10);
    EXPECT_EQ(history_text(), std::to_string(number) + " -2147483648 -2147483648 3");
}
