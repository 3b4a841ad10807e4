// The dialogue's paths, with standard input a file read through the
// program's own stream reader, and the console output and the generator
// scripted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/dialogue.h"
#include "console/texts.h"
#include "standard_input.h"

// What the generator answers, and everything the dialogue did in order.
static std::vector<int> scripted_results;  // 1 for a number, -1 for a failure
static std::vector<int32_t> scripted_numbers;
static size_t generate_calls;
static std::string transcript;
static int failing_write;  // the number of the write that fails (0 for the first), or -1
static int writes;
static std::vector<size_t> write_ends;  // where each write's text ends in the transcript

static int record_text(const char *sjis_text)
{
    transcript += sjis_text;
    write_ends.push_back(transcript.size());
    if (writes++ == failing_write) {
        transcript += "<failed>";
        return -1;
    }
    return 1;
}

static void record_range(int32_t start, int32_t end)
{
    transcript += "<range " + std::to_string(start) + " " + std::to_string(end) + ">";
}

static int scripted_generate(int32_t *number, failure_cause *cause)
{
    const size_t call = generate_calls++;
    transcript += "<generate>";
    if (call >= scripted_results.size() || scripted_results[call] != 1) {
        *cause = cause_history_absent;
        return -1;
    }
    *number = scripted_numbers[call];
    return 1;
}

static const dialogue_io scripted_io = {record_text, record_range, scripted_generate};

struct dialogue_case {
    const char *name;
    std::string typed;
    std::vector<int> results;
    std::vector<int32_t> numbers;
    std::string expected;
    std::string left;  // what standard input still holds at the end
    int status = 0;
};

class Dialogue : public StandardInputTest
{
  protected:
    static std::string run_scripted(const dialogue_case &c, int fail_write = -1, int status = -1)
    {
        if (status == -1) {
            status = c.status;
        }
        failing_write = fail_write;
        writes = 0;
        write_ends.clear();
        give_input(c.typed);
        scripted_results = c.results;
        scripted_numbers = c.numbers;
        generate_calls = 0;
        transcript.clear();
        EXPECT_EQ(run_dialogue_with(&scripted_io), status) << c.name << ", failing write " << fail_write;
        return transcript;
    }

    static std::vector<dialogue_case> path_cases()
    {
        const std::string q = range_question_text;
        const std::string start = start_prompt_text;
        const std::string end = end_prompt_text;
        const std::string again = repeat_question_text;
        const std::string failed = std::string(failure_text) + continue_text;
        return {
            {"two numbers, then another key",
             "1\n10\n\n\nn\n",
             {1, 1, 1},
             {4, 9, 2},
             q + start + end + "<range 1 10>" + "<generate>\n\n4\n\n" + again + "<generate>\n\n9\n\n" + again +
                 "<generate>\n\n2\n\n" + again,
             "\n"},
            {"both bounds on one line, CR LF",
             "1 10\r\nx",
             {1},
             {3},
             q + start + end + "<range 1 10><generate>\n\n3\n\n" + again,
             ""},
            {"empty lines are skipped without a new prompt",
             "\n\r\n5\r\r-5\n",
             {1},
             {0},
             q + start + end + "<range 5 -5><generate>\n\n0\n\n" + again,
             ""},
            {"not a number asks again, whatever ends its line",
             "abc\r\n4294967296\r2\nx 1\n7\nq",
             {1},
             {5},
             q + start + start + start + end + end + "<range 2 7><generate>\n\n5\n\n" + again,
             ""},
            {"a generated -1 is a number",
             "-1\n1\n",
             {1},
             {-1},
             q + start + end + "<range -1 1><generate>\n\n-1\n\n" + again,
             ""},
            {"failure waits for one character",
             "0\n9\n\nrest\n",
             {-1},
             {},
             q + start + end + "<range 0 9><generate>" + failed,
             "rest\n",
             1},
            {"failure after a number",
             "0\n9\n\nabc\n",
             {1, -1},
             {3, 0},
             q + start + end + "<range 0 9><generate>\n\n3\n\n" + again + "<generate>" + failed,
             "bc\n",
             1},
            {"failure answered by what was left on the end bound's line",
             "0\n9 abc\n",
             {-1},
             {},
             q + start + end + "<range 0 9><generate>" + failed,
             "bc\n",
             1},
            {"failure, then the end of input",
             "0\n9\n",
             {-1},
             {},
             q + start + end + "<range 0 9><generate>" + failed,
             "",
             1},
            {"end of input at the start prompt", "  \n\r", {}, {}, q + start + "\n", ""},
            {"end of input at the end prompt", "3\nxyz", {}, {}, q + start + end + "\n", ""},
        };
    }
};

// Exit statuses: 0 when the user ends the dialogue, 1 after a failed
// generation (whether the wait for a character is answered by new input, by
// what was left on the line, or by the end of input).
TEST_F(Dialogue, Paths)
{
    for (const auto &c : path_cases()) {
        EXPECT_EQ(run_scripted(c), c.expected) << c.name;
        EXPECT_EQ(rest_of_input(), c.left) << c.name;
    }
}

TEST_F(Dialogue, AFailedWriteEndsAtOnceWithStatusOne)
{
    // Each write of each path fails in turn: nothing is read, drawn or
    // written after it.
    for (const auto &c : path_cases()) {
        run_scripted(c);
        const std::vector<size_t> ends = write_ends;
        for (size_t failing = 0; failing < ends.size(); ++failing) {
            const std::string expected = c.expected.substr(0, ends[failing]) + "<failed>";
            EXPECT_EQ(run_scripted(c, static_cast<int>(failing), 1), expected)
                << c.name << ", failing write " << failing;
        }
    }
}

TEST_F(Dialogue, EveryOtherKeyEndsAtOnce)
{
    // Space, Y, Escape, Ctrl+C, the lead codes of keys without a character.
    const std::string keys[] = {" ", "Y", "\x1b", "\x03", std::string(1, '\0'), "\xe0"};
    for (const std::string &key : keys) {
        const dialogue_case c = {"key", "0\n9\n" + key + "\n", {1, 1}, {6, 7}, "", ""};
        const std::string transcript = run_scripted(c);
        const std::string tail = std::string("\n\n6\n\n") + repeat_question_text;
        ASSERT_GE(transcript.size(), tail.size());
        EXPECT_EQ(transcript.substr(transcript.size() - tail.size()), tail) << key;
        EXPECT_EQ(generate_calls, 1u) << key;
        EXPECT_EQ(rest_of_input(), "\n") << key;
    }
}
