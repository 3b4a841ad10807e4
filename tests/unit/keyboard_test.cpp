// What the dialogue reads, through the program's own stream reader over a
// standard input that is a file, as under a pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keyboard.h"
#include "standard_input.h"

// Puts bytes on standard input with give_input and checks what the console readers make of them:
// single characters, a number, a key, or the wait for Enter. The readers share one stream, so a
// character taken too many is lost to the next one. For that reason the tests of read_bound and
// wait_for_enter also compare what rest_of_input still finds afterwards.
class StreamInput : public StandardInputTest
{
};

TEST_F(StreamInput, EveryKindOfLineEndIsOneLineFeed)
{
    const struct {
        std::string input;
        std::string read;
    } cases[] = {
        {"a\nb\n", "a\nb\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r", "a\nb\n"},
        {"\r\r\n", "\n\n"},  // CR, then CR LF
        {"\n\r", "\n\n"},    // LF, then CR
        {"\r\n\n", "\n\n"},  // CR LF, then LF
        {"\r", "\n"},        // a CR at the end of input
        {"x\ty\v\f", "x\ty\v\f"},
        {std::string("\0\xff\x1b", 3), std::string("\0\xff\x1b", 3)},
        // Ctrl+Z ends the input for good, on every platform.
        {"x\x1a\n5\n6\n", "x"},
        {"\r\x1a\n", "\n"},
    };
    for (const auto &c : cases) {
        give_input(c.input);
        EXPECT_EQ(rest_of_input(), c.read) << c.input;
        EXPECT_EQ(read_input_char(), -1) << c.input;
    }
}

TEST_F(StreamInput, ABoundIsANumberAndOneMoreCharacter)
{
    const struct {
        std::string input;
        int result;
        int32_t bound;
        std::string left;  // what the stream reader gives next
    } cases[] = {
        {"10\n", bound_read_ok, 10, ""},
        {"10\r\n", bound_read_ok, 10, ""},
        {"10\r", bound_read_ok, 10, ""},
        {"1 10\n", bound_read_ok, 1, "10\n"},
        {"1 10\r\n", bound_read_ok, 1, "10\n"},
        {"\n\r\n\r  \t-42\n", bound_read_ok, -42, ""},
        {"+7x\n", bound_read_ok, 7, "\n"},
        {"10 abc\r\n", bound_read_ok, 10, "abc\n"},
        {"5", bound_read_ok, 5, ""},
        {"3.5\n", bound_read_ok, 3, "5\n"},
        {"2147483647\n", bound_read_ok, INT32_MAX, ""},
        {"-2147483648\n", bound_read_ok, INT32_MIN, ""},
        {"000000000000000000003\n", bound_read_ok, 3, ""},
        // Not a number: its line is dropped, whatever ends it, and the next one stays.
        {"abc\n9\n", bound_not_a_number, -99, "9\n"},
        {"abc\r\n1\r\n10\r\n", bound_not_a_number, -99, "1\n10\n"},
        {"abc\r1\r10\r", bound_not_a_number, -99, "1\n10\n"},
        {"xyz\r\n10\r\n", bound_not_a_number, -99, "10\n"},
        {"4294967296\r\n1 10\r\n", bound_not_a_number, -99, "1 10\n"},
        {"-\n9\n", bound_not_a_number, -99, "9\n"},
        {"- 5\n9\n", bound_not_a_number, -99, "9\n"},
        {"2147483648\n", bound_not_a_number, -99, ""},
        {"-2147483649\n", bound_not_a_number, -99, ""},
        {std::string(1000000, '9') + "\r\n1\n", bound_not_a_number, -99, "1\n"},
        {std::string("\0\x01\xff\n2\n", 6), bound_not_a_number, -99, "2\n"},
        // The end of input.
        {"", bound_end_of_input, -99, ""},
        {" \n \r\n \r", bound_end_of_input, -99, ""},
        {"-", bound_end_of_input, -99, ""},
        {"abc", bound_end_of_input, -99, ""},
        {"99999999999", bound_end_of_input, -99, ""},
        // Ctrl+Z ends the input: nothing after it is read.
        {"1\x1a"
         "6\n",
         bound_read_ok, 1, ""},
        {"\x1a"
         "5\n6\n",
         bound_end_of_input, -99, ""},
        {"abc\x1a\n5\n", bound_end_of_input, -99, ""},
    };
    for (const auto &c : cases) {
        give_input(c.input);
        int32_t bound = -99;
        const std::string shown = c.input.substr(0, 40);
        EXPECT_EQ(read_bound(&bound), c.result) << shown;
        EXPECT_EQ(bound, c.bound) << shown;
        EXPECT_EQ(rest_of_input(), c.left) << shown;
    }
}

TEST_F(StreamInput, KeysFromAStreamWithEveryKindOfLineEnd)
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
        {"CR then CR LF", "\r\r\n", {key_enter, key_enter, -1}},
        {"another key", "\r\nq\r\n", {key_enter, 'q', key_enter, -1}},
    };
    for (const auto &c : cases) {
        give_input(c.input);
        std::vector<int> keys;
        // Reads just as many keys as are expected, the closing -1 among them, so the loop ends
        // even if the input gives more keys than it should.
        for (size_t key = 0; key < c.keys.size(); ++key) {
            keys.push_back(read_key());
        }
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

TEST_F(StreamInput, TheFailureWaitTakesOneCharacterAndLeavesTheRest)
{
    give_input("\r\nq\n");
    // CR LF together is the one character taken. Were the CR taken alone, a line feed would be
    // left in front of "q\n".
    wait_for_enter();
    EXPECT_EQ(rest_of_input(), "q\n");
}
