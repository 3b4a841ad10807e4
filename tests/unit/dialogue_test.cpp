#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/dialogue.h"
#include "console/keyboard.h"
#include "console/texts.h"

// Standard input for read_bound: a string, then the end of input.
static std::string bound_input;
static size_t bound_position;

static int read_scripted_char()
{
    return bound_position < bound_input.size() ? static_cast<unsigned char>(bound_input[bound_position++]) : -1;
}

TEST(ReadBound, TakesANumberAndOneMoreCharacter)
{
    const struct {
        std::string input;
        int result;
        int32_t bound;
        std::string left;  // what the next read would see
    } cases[] = {
        {"10\n", bound_read_ok, 10, ""},
        {"1 10\n", bound_read_ok, 1, "10\n"},
        {"\n\n  \t-42\n", bound_read_ok, -42, ""},
        {"+7x\n", bound_read_ok, 7, "\n"},
        {"10 abc\n", bound_read_ok, 10, "abc\n"},
        {"5", bound_read_ok, 5, ""},
        {"2147483647\n", bound_read_ok, INT32_MAX, ""},
        {"-2147483648\n", bound_read_ok, INT32_MIN, ""},
        {"000000000000000000003\n", bound_read_ok, 3, ""},
        // Not a number: the line is dropped, the next one stays.
        {"abc\n9\n", bound_not_a_number, -99, "9\n"},
        {"-\n9\n", bound_not_a_number, -99, "9\n"},
        {"- 5\n9\n", bound_not_a_number, -99, "9\n"},
        {"4294967296\n9\n", bound_not_a_number, -99, "9\n"},
        {"2147483648\n", bound_not_a_number, -99, ""},
        {"-2147483649\n", bound_not_a_number, -99, ""},
        {std::string(1000000, '9') + "\n1\n", bound_not_a_number, -99, "1\n"},
        {std::string("\0\x01\xff\n2\n", 6), bound_not_a_number, -99, "2\n"},
        // The end of input.
        {"", bound_end_of_input, -99, ""},
        {" \n \n", bound_end_of_input, -99, ""},
        {"-", bound_end_of_input, -99, ""},
        {"abc", bound_end_of_input, -99, ""},
        {"99999999999", bound_end_of_input, -99, ""},
    };
    for (const auto &c : cases) {
        bound_input = c.input;
        bound_position = 0;
        int32_t bound = -99;
        EXPECT_EQ(read_bound(read_scripted_char, &bound), c.result) << c.input.substr(0, 40);
        EXPECT_EQ(bound, c.bound) << c.input.substr(0, 40);
        EXPECT_EQ(bound_input.substr(bound_position), c.left) << c.input.substr(0, 40);
    }
}

// A scripted console and generator: what was typed, which keys follow, what
// the generator answers, and everything the dialogue did in order.
static std::vector<int> scripted_keys;
static size_t key_position;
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

static int read_recorded_char()
{
    const int ch = read_scripted_char();
    transcript += "<getchar>";
    return ch;
}

static int read_scripted_key()
{
    transcript += "<key>";
    return key_position < scripted_keys.size() ? scripted_keys[key_position++] : -1;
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

static const dialogue_io scripted_io = {record_text, read_recorded_char, read_scripted_key, record_range,
                                        scripted_generate};

struct dialogue_case {
    const char *name;
    std::string typed;
    std::vector<int> keys;
    std::vector<int> results;
    std::vector<int32_t> numbers;
    std::string expected;
    int status = dialogue_ended;
};

static std::string run_scripted(const dialogue_case &c, int fail_write = -1, int status = -1)
{
    if (status == -1) {
        status = c.status;
    }
    failing_write = fail_write;
    writes = 0;
    write_ends.clear();
    bound_input = c.typed;
    bound_position = 0;
    scripted_keys = c.keys;
    key_position = 0;
    scripted_results = c.results;
    scripted_numbers = c.numbers;
    generate_calls = 0;
    transcript.clear();
    EXPECT_EQ(run_dialogue_with(&scripted_io), status) << c.name << ", failing write " << fail_write;
    return transcript;
}

static std::string reads(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "<getchar>";
    }
    return text;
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
         "1\n10\n",
         {key_enter, key_enter, 'n'},
         {1, 1, 1},
         {4, 9, 2},
         q + start + reads(2) + end + reads(3) + "<range 1 10>" + "<generate>\n\n4\n\n" + again + "<key>" +
             "<generate>\n\n9\n\n" + again + "<key>" + "<generate>\n\n2\n\n" + again + "<key>"},
        {"both bounds on one line",
         "1 10\n",
         {'x'},
         {1},
         {3},
         q + start + reads(2) + end + reads(3) + "<range 1 10><generate>\n\n3\n\n" + again + "<key>"},
        {"empty lines are skipped without a new prompt",
         "\n\n5\n\n-5\n",
         {-1},
         {1},
         {0},
         q + start + reads(4) + end + reads(4) + "<range 5 -5><generate>\n\n0\n\n" + again + "<key>"},
        {"not a number asks again",
         "abc\n4294967296\n2\nx 1\n7\n",
         {27},
         {1},
         {5},
         q + start + reads(4) + start + reads(11) + start + reads(2) + end + reads(4) + end + reads(2) +
             "<range 2 7><generate>\n\n5\n\n" + again + "<key>"},
        {"a generated -1 is a number",
         "-1\n1\n",
         {'q'},
         {1},
         {-1},
         q + start + reads(3) + end + reads(2) + "<range -1 1><generate>\n\n-1\n\n" + again + "<key>"},
        {"failure waits for one character",
         "0\n9\n\n",
         {},
         {-1},
         {},
         q + start + reads(2) + end + reads(2) + "<range 0 9><generate>" + failed + reads(1),
         dialogue_generation_failed},
        {"failure after a number",
         "0\n9 abc\n",
         {key_enter},
         {1, -1},
         {3, 0},
         q + start + reads(2) + end + reads(2) + "<range 0 9><generate>\n\n3\n\n" + again + "<key>" + "<generate>" +
             failed + reads(1),
         dialogue_generation_failed},
        {"failure, then the end of input",
         "0\n9\n",
         {},
         {-1},
         {},
         q + start + reads(2) + end + reads(2) + "<range 0 9><generate>" + failed + reads(1),
         dialogue_generation_failed},
        {"end of input at the start prompt", "  \n", {}, {}, {}, q + start + reads(4) + "\n"},
        {"end of input at the end prompt", "3\nxyz", {}, {}, {}, q + start + reads(2) + end + reads(4) + "\n"},
    };
}

// Exit statuses: 0 when the user ends the dialogue, 1 after a failed
// generation (whether the wait for a character is answered by new input, by
// what was left on the line, or by the end of input).
TEST(Dialogue, Paths)
{
    for (const auto &c : path_cases()) {
        EXPECT_EQ(run_scripted(c), c.expected) << c.name;
    }
}

TEST(Dialogue, AFailedWriteEndsAtOnceWithStatusOne)
{
    // Each write of each path fails in turn: nothing is read, drawn or
    // written after it.
    for (const auto &c : path_cases()) {
        run_scripted(c);
        const std::vector<size_t> ends = write_ends;
        for (size_t failing = 0; failing < ends.size(); ++failing) {
            const std::string expected = c.expected.substr(0, ends[failing]) + "<failed>";
            EXPECT_EQ(run_scripted(c, static_cast<int>(failing), dialogue_output_failed), expected)
                << c.name << ", failing write " << failing;
        }
    }
}

TEST(Dialogue, EveryOtherKeyEndsAtOnce)
{
    // Space, Y, Escape, Ctrl+C, the lead codes of keys without a character, a line feed code.
    for (int key : std::vector<int>{' ', 'Y', 27, 3, 0, 224, 10, -1}) {
        const dialogue_case c = {"key", "0\n9\n", {key, key_enter}, {1, 1}, {6, 7}, ""};
        const std::string transcript = run_scripted(c);
        const std::string tail = std::string("\n\n6\n\n") + repeat_question_text + "<key>";
        ASSERT_GE(transcript.size(), tail.size());
        EXPECT_EQ(transcript.substr(transcript.size() - tail.size()), tail) << key;
        EXPECT_EQ(generate_calls, 1u) << key;
    }
}
