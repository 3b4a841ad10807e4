// The program's attempt loop against the table of cases that the measuring
// tool's fair source is pinned to (bench/attempt_cases.txt), so that the two
// cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "generation/generator.h"

#ifndef RAND_VAL_ATTEMPT_CASES
#error "RAND_VAL_ATTEMPT_CASES names the table of attempt cases"
#endif

// Runs decide_attempts on the rows of the table and compares the number, the ring, the index and
// the attempts used. Blank lines and lines starting with # are skipped, but still counted so that
// messages give the table's own line numbers.
TEST(AttemptTable, TheProgramsLoopGivesEveryCase)
{
    std::ifstream table(RAND_VAL_ATTEMPT_CASES);
    ASSERT_TRUE(table) << RAND_VAL_ATTEMPT_CASES;
    int cases = 0;
    int line_number = 0;
    for (std::string line; std::getline(table, line);) {
        ++line_number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        int64_t start = 0;
        int64_t end = 0;
        int32_t ring[3];
        int32_t index = 0;
        size_t count = 0;
        // A row holds the range, the three ring values, the index and the count of draws, then
        // that many draws, then the expected results.
        fields >> start >> end >> ring[0] >> ring[1] >> ring[2] >> index >> count;
        const number_range range = {static_cast<int32_t>(start), static_cast<int32_t>(end), 1};
        // The range may be written with its larger end first, so the offset is taken from the
        // smaller one. For 10 to 1, a draw of 4 becomes the raw value 3. The 64-bit subtraction
        // holds even the widest 32-bit range.
        const int64_t low = start < end ? start : end;
        // A draw is a value of the range: the raw value that maps to it.
        std::vector<uint32_t> raw(count);
        for (uint32_t &value : raw) {
            int64_t draw = 0;
            fields >> draw;
            value = static_cast<uint32_t>(draw - low);
        }
        int32_t number = 0;
        int32_t after[3];
        int32_t index_after = 0;
        size_t attempts = 0;
        fields >> number >> after[0] >> after[1] >> after[2] >> index_after >> attempts;
        // A stream that has failed stays failed, so this one check covers the fields from the
        // first to the last.
        ASSERT_FALSE(fields.fail()) << "line " << line_number;
        std::string rest;
        ASSERT_FALSE(fields >> rest) << "line " << line_number << ": more fields than its count";

        const int32_t start_index = usable_history_index(index);
        const attempt_decision decision = decide_attempts(&range, ring, start_index, raw.data(), raw.size());
        ASSERT_EQ(decision.kind, decision_accepted) << "line " << line_number;
        EXPECT_EQ(decision.number, number) << "line " << line_number;
        EXPECT_EQ(decision.values[0], after[0]) << "line " << line_number;
        EXPECT_EQ(decision.values[1], after[1]) << "line " << line_number;
        EXPECT_EQ(decision.values[2], after[2]) << "line " << line_number;
        EXPECT_EQ(decision.index, index_after) << "line " << line_number;
        // The attempts taken: one draw fewer is not enough.
        ASSERT_GE(attempts, 1u) << "line " << line_number;
        // A row with 3 attempts must be accepted on its first 3 draws and ask for more on 2, even
        // if it lists further draws.
        EXPECT_EQ(decide_attempts(&range, ring, start_index, raw.data(), attempts).kind, decision_accepted)
            << "line " << line_number;
        EXPECT_EQ(decide_attempts(&range, ring, start_index, raw.data(), attempts - 1).kind, decision_needs_more)
            << "line " << line_number;
        ++cases;
    }
    // A table with nothing but comments would otherwise pass without testing anything.
    EXPECT_GT(cases, 0);
}
