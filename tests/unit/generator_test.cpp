/*
 * Tests number generation from its parts up to the whole request. The first tests check pure
 * functions: mapping a raw value into a range, stepping the history index, scaling the spin and
 * replaying attempts over given values. The GenerateNumber tests then run full requests against
 * the in-memory history file, with a scripted clock and scripted raw values, and compare the
 * number, the count of spins and the exact text left in the file. The last test measures real
 * timing, so it checks bounds instead of a fixed number.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_file.h"
#include "generation/generator.h"
#include "scripted_clock.h"

static number_range range_of(int32_t start, int32_t end)
{
    // The 1 marks the range as set; a range with 0 there is refused with cause_range_unset.
    return number_range{start, end, 1};
}

TEST(MapIntoRange, Cases)
{
    // The expected number is the lower bound plus the raw value modulo the count of numbers. In
    // -5..5 there are 11 numbers and 15625 mod 11 = 5, so the result is 0; in 5..9 there are five,
    // the remainder is 0 and the result is 5.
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
        EXPECT_EQ(value_in_range(&range, c.raw), c.expected) << c.start << ".." << c.end << " raw " << c.raw;
    }
}

TEST(MapIntoRange, EveryNumberLiesBetweenTheBounds)
{
    const int32_t bounds[][2] = {{10, 5}, {-3, -9}, {INT32_MAX, INT32_MAX - 4}, {1, -1}, {INT32_MIN, INT32_MIN + 2}};
    for (const auto &b : bounds) {
        const number_range range = range_of(b[0], b[1]);
        const int32_t low = b[0] < b[1] ? b[0] : b[1];
        const int32_t high = b[0] < b[1] ? b[1] : b[0];
        // Steps of 499 reach each remainder for these small ranges, since 499 is prime and larger
        // than their sizes.
        for (uint32_t raw = 0; raw < 2000; ++raw) {
            const int32_t value = value_in_range(&range, raw * 499u);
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

TEST(HistoryIndex, FoldedOnlyWhereItsSlotWouldBeNegativeOrItWouldOverflow)
{
    // The columns are the index as read, the index used in its place, and the one after it, whose
    // remainder by 3 picks the slot to write. -1 can stay because its successor is 0. -4 would
    // lead to -3, which belongs to slot 0; it is used as 5, whose successor wraps to 3, also slot
    // 0.
    const struct {
        int32_t read, used, next;
    } cases[] = {
        {-1, -1, 0},
        {0, 0, 1},
        {2, 2, 3},
        {5, 5, 3},  // only 6 wraps
        {6, 6, 7},
        {9, 9, 10},
        {INT32_MAX - 1, INT32_MAX - 1, INT32_MAX},
        // Same slot order as the index would give if its remainder were never negative.
        {-2, 4, 5},
        {-3, 3, 4},
        {-4, 5, 3},
        {INT32_MIN, 4, 5},
        // 2^31 would take slot 2, as 5 does.
        {INT32_MAX, INT32_MAX, 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(usable_history_index(c.read), c.used) << c.read;
        EXPECT_EQ(next_history_index(c.used), c.next) << c.read;
    }
}

TEST(ScaleMultiplier, GrowsTenfoldUpToItsLast)
{
    // Attempts count from 0, so the cap of 100000000 is reached at the seventh. Attempt 999 is the
    // last that a request makes.
    const uint32_t expected[] = {100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 100000000};
    for (size_t attempt = 0; attempt < 8; ++attempt) {
        EXPECT_EQ(scale_multiplier_of(attempt), expected[attempt]) << attempt;
    }
    EXPECT_EQ(scale_multiplier_of(999), 100000000u);
}

TEST(DecideAttempts, ReplaysTheAttemptLoopOverMeasuredValues)
{
    // Each attempt steps the index, compares its value with the ring and stores it in slot index %
    // 3 even when it is refused. In the worked example, 7 goes to slot 2 at index 5 and is
    // refused, 7 goes to slot 0 as index 6 wraps to 3 and is refused, and 3 goes to slot 1 at
    // index 4 and is accepted, which leaves 7 3 7.
    const struct {
        const char *name;
        int32_t start, end;
        int32_t ring[3];
        int32_t index;
        std::vector<uint32_t> raw;
        decision_kind kind;
        int32_t number;
        int32_t ring_after[3];
        int32_t index_after;
    } cases[] = {
        // 5 7 9 with index 4 in 0..9; the attempts map to 7, 7, 3.
        {"worked example", 0, 9, {5, 7, 9}, 4, {17, 27, 3}, decision_accepted, 3, {7, 3, 7}, 4},
        {"worked example, one value short", 0, 9, {5, 7, 9}, 4, {17, 27}, decision_needs_more, 0, {7, 7, 7}, 3},
        {"no values yet", 0, 9, {5, 7, 9}, 4, {}, decision_needs_more, 0, {5, 7, 9}, 4},
        {"first attempt", 0, 9, {1, 2, 3}, 2, {5}, decision_accepted, 5, {5, 2, 3}, 3},
        {"index above 6 keeps growing", 0, 9, {1, 2, 3}, 9, {5}, decision_accepted, 5, {1, 5, 3}, 10},
        {"a rejected value replaces an older one", 0, 9, {4, 5, 6}, 2, {5, 4}, decision_accepted, 4, {5, 4, 6}, 4},
        // One number in the ring: none can ever succeed, known before any value.
        {"one number in the ring", 7, 7, {7, 0, 0}, 2, {}, decision_no_value, 0, {7, 0, 0}, 2},
        {"one number in the ring, values given", 7, 7, {0, 0, 7}, 2, {1, 2}, decision_no_value, 0, {0, 0, 7}, 2},
        {"one number not in the ring", 7, 7, {1, 2, 3}, 2, {12345}, decision_accepted, 7, {7, 2, 3}, 3},
        {"one number not in the ring, no value yet", 7, 7, {1, 2, 3}, 2, {}, decision_needs_more, 0, {1, 2, 3}, 2},
        {"the full 32-bit range",
         INT32_MIN,
         INT32_MAX,
         {0, 0, 0},
         2,
         {5},
         decision_accepted,
         INT32_MIN + 5,
         {INT32_MIN + 5, 0, 0},
         3},
    };
    for (const auto &c : cases) {
        const number_range range = range_of(c.start, c.end);
        const attempt_decision decision = decide_attempts(&range, c.ring, c.index, c.raw.data(), c.raw.size());
        EXPECT_EQ(decision.kind, c.kind) << c.name;
        // The number, ring and index are compared for accepted decisions; for the other kinds the
        // row checks the kind alone.
        if (c.kind == decision_accepted) {
            EXPECT_EQ(decision.number, c.number) << c.name;
            EXPECT_EQ(decision.values[0], c.ring_after[0]) << c.name;
            EXPECT_EQ(decision.values[1], c.ring_after[1]) << c.name;
            EXPECT_EQ(decision.values[2], c.ring_after[2]) << c.name;
            EXPECT_EQ(decision.index, c.index_after) << c.name;
        }
    }
}

// Empties the fake file layer before each test, so a test starts without a history file. Raw
// values are not scripted here: a test does that before it asks for a number.
class GenerateNumber : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fake_reset();
    }

    // Static so that a lambda without captures can call it from inside a spin.
    static void write_history_text(const std::string &text)
    {
        fake_put(text);
    }

    static std::string history_text()
    {
        return fake_text();
    }

    static int generate(int32_t start, int32_t end, int32_t *number, failure_cause *cause = nullptr)
    {
        const number_range range = range_of(start, end);
        failure_cause ignored = cause_none;
        return generate_number_in(&range, &scripted_sources, number, cause != nullptr ? cause : &ignored);
    }
};

TEST_F(GenerateNumber, WorkedExampleAttemptByAttempt)
{
    write_history_text("5 7 9 4");
    script_raw_values({17, 27, 3});  // map to 7, 7, 3 in 0..9
    // Lies outside the range, so a number that was not written would show.
    int32_t number = -100;
    ASSERT_EQ(generate(0, 9, &number), 1);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(scripted_source.multipliers_seen, (std::vector<uint32_t>{100, 1000, 10000}));
    EXPECT_EQ(history_text(), "7 3 7 4");
}

TEST_F(GenerateNumber, FirstAttemptAcceptedMakesOneSpinAndAdvancesTheIndex)
{
    // A new text shorter than the old one is padded with spaces to the old length, and a longer
    // one makes the file grow. "1 2 3 -1" has 8 characters and its successor 7, hence one space;
    // the case with a byte order mark has 10 bytes against 8, hence two.
    const struct {
        const char *before;
        const char *after;
    } cases[] = {
        {"1 2 3 2", "5 2 3 3"},
        {"1 2 3 5", "5 2 3 3"},   // 6 wraps to 3
        {"1 2 3 9", "1 5 3 10"},  // above 6 it keeps growing; slot 10 % 3 = 1
        {"1 2 3", "5 2 3 3"},     // no fourth number: index 2
        {"", "5 0 0 3"},
        {"1 2 3 -1", "5 2 3 0 "},  // the file keeps its length
        {"\xEF\xBB\xBF"
         "1 2 3 9",
         "1 5 3 10  "},  // a byte order mark is read past and not written back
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
    // Eleven attempts take the index from 9 to 20. The ten repeats overwrite 1 with 1, so the ring
    // changes only with the final 2.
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

TEST_F(GenerateNumber, AGeneratedMinusOneIsANumber)
{
    write_history_text("0 0 0 2");
    script_raw_values({0});
    int32_t number = 0;
    // The result tells success from failure; the number cannot, since -1 is valid in this range.
    ASSERT_EQ(generate(-1, 1, &number), 1);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(history_text(), "-1 0 0 3");
}

TEST_F(GenerateNumber, FailuresGiveTheirCauseAndTouchNothing)
{
    // The last column shows where a request stops. An unset range, a bad frequency or a range
    // without a possible number costs no spin, while an absent file costs one because the first
    // spin comes before the file is read.
    const struct {
        const char *name;
        const char *history;  // nullptr: no file
        int32_t start, end;
        int16_t is_set;
        int64_t frequency;
        bool counter_readable;
        failure_cause cause;
        size_t spins;
    } cases[] = {
        {"range not set", "1 2 3 4", 0, 9, 0, 1000, true, cause_range_unset, 0},
        {"no history file", nullptr, 0, 9, 1, 1000, true, cause_history_absent, 1},
        {"a counter without frequency", "1 2 3 4", 0, 9, 1, 0, true, cause_counter_unusable, 0},
        {"a negative frequency", "1 2 3 4", 0, 9, 1, -5, true, cause_counter_unusable, 0},
        // One number already in the ring: refused at once, without a spin.
        {"one number in the ring", "7 0 0 2", 7, 7, 1, 1000, true, cause_no_value_possible, 0},
        {"one number, index that never wraps", "1 2 3 9", 3, 3, 1, 1000, true, cause_no_value_possible, 0},
        // A source that keeps giving one value: it gives up after 1,000 attempts.
        {"one value from the source", "3 3 3 4", 0, 9, 1, 1000, true, cause_attempts_exhausted, 1000},
    };
    for (const auto &c : cases) {
        // SetUp runs once for the whole test, so each case has to clear the file of the one
        // before.
        fake_reset();
        if (c.history != nullptr) {
            write_history_text(c.history);
        }
        // The source goes on giving its last value when the script runs out, so this single 3
        // serves all 1,000 attempts of the last case.
        script_raw_values({3});
        scripted_time.frequency = c.frequency;
        const number_range range = {c.start, c.end, c.is_set};
        int32_t number = 77;
        failure_cause cause = cause_none;
        EXPECT_EQ(generate_number_in(&range, &scripted_sources, &number, &cause), -1) << c.name;
        EXPECT_EQ(cause, c.cause) << c.name;
        EXPECT_EQ(number, 77) << c.name;
        EXPECT_EQ(scripted_calls(), c.spins) << c.name;
        EXPECT_EQ(history_text(), c.history != nullptr ? c.history : "<absent>") << c.name;
    }
}

static int failing_raw_value(const loop_counter *, uint32_t, uint32_t *)
{
    // Adds an entry for the call, holding 1 instead of the multiplier, and leaves the raw value
    // unwritten.
    ++scripted_source.multipliers_seen.emplace_back();
    return -1;
}

TEST_F(GenerateNumber, ACounterThatCannotBeReadFailsTheRequest)
{
    write_history_text("1 2 3 4");
    script_raw_values({});
    // The clock itself works, so the failure comes from the reading of a raw value.
    const generation_sources failing = {&scripted_clock, failing_raw_value};
    const number_range range = range_of(0, 9);
    int32_t number = 0;
    failure_cause cause = cause_none;
    EXPECT_EQ(generate_number_in(&range, &failing, &number, &cause), -1);
    EXPECT_EQ(cause, cause_counter_unusable);
    EXPECT_EQ(history_text(), "1 2 3 4");
}

TEST_F(GenerateNumber, ASlowMachineStillGetsItsNumber)
{
    // Loops of half a second each: no time limit cuts the attempts short.
    // 0..1 with both numbers in the ring: six repeats fill the ring with 1,
    // then 0 is accepted at the seventh attempt.
    write_history_text("0 1 0 2");
    // The first three values rewrite what their slots already hold. The next three put 1 into
    // slots 0, 1 and 2, which removes the last 0, so the seventh value is new and lands in slot 0
    // at index 3.
    script_raw_values({0, 1, 0, 1, 1, 1, 0});
    scripted_source.ticks_per_call = 500;
    int32_t number = -100;
    ASSERT_EQ(generate(0, 1, &number), 1);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(scripted_calls(), 7u);
    EXPECT_EQ(scripted_time.now, 3500);
    EXPECT_EQ(history_text(), "0 1 1 3");
}

TEST_F(GenerateNumber, OneNumberRangeGivesItsNumberOnceThenFails)
{
    write_history_text("0 0 0 2");
    // With one number in the range, any raw value maps to it. The first request stores 42 in the
    // ring, so the second is refused before it spins: the count stays at 1 and the file keeps its
    // text.
    script_raw_values({123});
    int32_t number = 0;
    ASSERT_EQ(generate(42, 42, &number), 1);
    EXPECT_EQ(number, 42);
    failure_cause cause = cause_none;
    EXPECT_EQ(generate(42, 42, &number, &cause), -1);
    EXPECT_EQ(cause, cause_no_value_possible);
    EXPECT_EQ(scripted_calls(), 1u);
    EXPECT_EQ(history_text(), "42 0 0 3");
}

TEST_F(GenerateNumber, ARingChangedWhileTheRequestSpinsIsDecidedAgainstAnew)
{
    // The first spin is made before any ring is read. While the request
    // spins, another copy writes 5 into the ring: the value measured for 5
    // is then refused, and the request goes on from that ring.
    write_history_text("1 2 3 9");
    script_raw_values({5, 6});
    // Changes the file during the first spin alone. Against the old ring 1 2 3, the value 5 would
    // have been accepted at once.
    scripted_source.on_call = [](size_t call) {
        if (call == 0) {
            write_history_text("5 5 5 12");
        }
    };
    int32_t number = 0;
    ASSERT_EQ(generate(0, 9, &number), 1);
    EXPECT_EQ(number, 6);
    // From 5 5 5 12: attempt 1 stores 5 in slot 13 % 3 = 1, attempt 2 stores 6 in slot 14 % 3 = 2.
    EXPECT_EQ(history_text(), "5 5 6 14");
}

TEST_F(GenerateNumber, IndexesThatCouldLeaveTheRingAreFolded)
{
    // The slot follows from the folded index: -2 is used as 4, so the next is 5 and 9 goes to slot
    // 2. 2147483646 can still be raised by one, to 2147483647, which is slot 1.
    const struct {
        const char *history;
        const char *after;
    } cases[] = {
        {"1 2 3 -2", "1 2 9 5 "},  // -2 is used as 4
        {"1 2 3 -4", "9 2 3 3 "},  // -4 as 5, then 6 wraps to 3
        {"1 2 3 -2147483648", "1 2 9 5          "},
        // Raised as read while that is defined, folded only where it would pass INT32_MAX.
        {"1 2 3 2147483583", "1 9 3 2147483584"},
        {"1 2 3 2147483646", "1 9 3 2147483647"},
        {"1 2 3 2147483647", "1 2 9 5         "},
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
    // These ring values lie outside 5..10, so whatever the real timing gives is accepted at the
    // first attempt and stored in slot 0 with index 3. That makes the rest of the text
    // predictable.
    write_history_text("-2147483648 -2147483648 -2147483648 2");
    set_range(10, 5);
    int32_t number = 0;
    failure_cause cause = cause_none;
    ASSERT_EQ(generate_number(&number, &cause), 1);
    EXPECT_GE(number, 5);
    EXPECT_LE(number, 10);
    const std::string text = std::to_string(number) + " -2147483648 -2147483648 3";
    // The old text has 37 characters, and the shorter new one is padded to that length.
    EXPECT_EQ(history_text(), text + std::string(37 - text.size(), ' '));
}
