// The command line: what each list of arguments asks for, the line that a
// refused one writes and how it shows the arguments, the help against the
// parser, over the fake console; and the draws over a scripted generator and
// output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "console/draws.h"
#include "console/texts.h"
#include "fake_console.h"

// Builds the argument vector as main receives it: the program's name first and a null pointer
// last. The vector ends with this call, but the strings belong to the caller, so they must outlive
// any use of the command's argument pointer.
static command parse(const std::vector<const char *> &arguments)
{
    std::vector<const char *> argv = {"rand_val"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(nullptr);
    // The count leaves out the closing null pointer: two arguments make four elements and a count
    // of 3.
    return parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
}

// Names a failing case in a test's message. The brackets keep empty and blank arguments visible:
// an empty one followed by 6 shows as "rand_val [] [6]".
static std::string shown(const std::vector<const char *> &arguments)
{
    std::string line = "rand_val";
    for (const char *argument : arguments) {
        line += std::string(" [") + argument + "]";
    }
    return line;
}

// The line write_refusal writes for the arguments, on the fake console.
static std::string refusal_line(const command &parsed)
{
    // The result is all the error text collected so far, so callers start from a reset console or
    // clear the errors first.
    write_refusal(&parsed);
    return fake_console.errors;
}

// Runs each list through the parser and compares the kind, then the numbers where draws were asked
// for. The bounds are expected in the order typed: 6 and 1 stay 6 and 1.
TEST(CommandLine, WhatEachArgumentListAsksFor)
{
    const struct {
        std::vector<const char *> arguments;
        command_kind kind;
        // Compared only in the rows for draws; the zeros in the other rows are fillers.
        int32_t start, end, count;
    } cases[] = {
        {{}, command_dialogue, 0, 0, 0},
        {{"--help"}, command_help, 0, 0, 0},
        {{"-h"}, command_help, 0, 0, 0},
        {{"--version"}, command_version, 0, 0, 0},
        // The bounds as given, in either order; one number without a count.
        {{"1", "6"}, command_draws, 1, 6, 1},
        {{"6", "1"}, command_draws, 6, 1, 1},
        {{"-2147483648", "2147483647"}, command_draws, INT32_MIN, INT32_MAX, 1},
        {{"+7", "007"}, command_draws, 7, 7, 1},
        {{"-0", "0"}, command_draws, 0, 0, 1},
        // A negative number is a bound, before "--" as after it.
        {{"-5", "-1"}, command_draws, -5, -1, 1},
        {{"--", "-5", "5"}, command_draws, -5, 5, 1},
        {{"-5", "--", "5"}, command_draws, -5, 5, 1},
        // The count in each of its forms, before or after the bounds; the last one counts.
        {{"-n", "3", "1", "6"}, command_draws, 1, 6, 3},
        {{"-n3", "1", "6"}, command_draws, 1, 6, 3},
        {{"--count", "3", "1", "6"}, command_draws, 1, 6, 3},
        {{"--count=3", "1", "6"}, command_draws, 1, 6, 3},
        {{"1", "6", "-n", "3"}, command_draws, 1, 6, 3},
        {{"1", "-n", "2147483647", "6"}, command_draws, 1, 6, INT32_MAX},
        {{"-n", "3", "--count", "0", "1", "6"}, command_draws, 1, 6, 0},
    };
    for (const auto &c : cases) {
        const command parsed = parse(c.arguments);
        EXPECT_EQ(parsed.kind, c.kind) << shown(c.arguments);
        // A wrong kind has already been reported above, and its numbers would only add noise.
        if (c.kind == command_draws && parsed.kind == command_draws) {
            EXPECT_EQ(parsed.start, c.start) << shown(c.arguments);
            EXPECT_EQ(parsed.end, c.end) << shown(c.arguments);
            EXPECT_EQ(parsed.count, c.count) << shown(c.arguments);
        }
    }
}

// The platform's own help switch (the fake console's is Windows' "/?") is
// a name of --help.
TEST(CommandLine, ThePlatformsHelpSwitchAsksForTheHelp)
{
    EXPECT_EQ(parse({"/?"}).kind, command_help);
    // Company is refused just as it is for --help, so the switch follows the same rule and not
    // merely the same result when alone.
    const command beside = parse({"/?", "1"});
    EXPECT_EQ(beside.refusal, refused_not_alone);
}

// Checks each refusal twice: the reason and argument that the parser returns, then the line
// written from them. Every line must begin with the program's name, end with the hint and hold no
// line break or other ASCII control before its end, whatever the argument contains.
TEST(CommandLine, ARefusalSaysWhatIsWrongInOneLine)
{
    fake_console_reset(false);
    const struct {
        std::vector<const char *> arguments;
        command_refusal refusal;
        const char *argument;  // the one at fault
        std::string says;      // a part of the line written
    } cases[] = {
        {{"-x"}, refused_unknown_option, "-x", "unknown option '-x'"},
        {{"--HELP"}, refused_unknown_option, "--HELP", "unknown option '--HELP'"},
        {{"--cou", "3", "1", "6"}, refused_unknown_option, "--cou", "unknown option '--cou'"},
        {{"-hx"}, refused_unknown_option, "-hx", "'-hx'"},
        {{"1", "6", "-+1"}, refused_unknown_option, "-+1", "'-+1'"},
        {{"-n"}, refused_missing_value, "-n", "'-n' needs a COUNT"},
        {{"1", "6", "--count"}, refused_missing_value, "--count", "'--count' needs a COUNT"},
        {{"--help=yes"}, refused_unexpected_value, "--help=yes", "'--help=yes': that option takes no value"},
        {{"--version="}, refused_unexpected_value, "--version=", "takes no value"},
        {{"--help", "--version"}, refused_not_alone, "--version", "'--help' goes alone, not with '--version'"},
        {{"--version", "--help"}, refused_not_alone, "--help", "'--version' goes alone, not with '--help'"},
        {{"--help", "extra"}, refused_not_alone, "extra", "not with 'extra'"},
        {{"1", "6", "-h"}, refused_not_alone, "1", "'-h' goes alone, not with '1'"},
        {{"-n", "x", "1", "6"}, refused_bad_count, "x", "COUNT 'x' is not a whole number from 0 to 2147483647"},
        {{"-n", "-1", "1", "6"}, refused_bad_count, "-1", "COUNT '-1'"},
        {{"-n", "2147483648", "1", "6"}, refused_bad_count, "2147483648", "COUNT '2147483648'"},
        {{"--count=", "1", "6"}, refused_bad_count, "", "COUNT ''"},
        {{"-n", " 3", "1", "6"}, refused_bad_count, " 3", "COUNT ' 3'"},
        {{"-n", "--", "1", "6"}, refused_bad_count, "--", "COUNT '--'"},
        {{"foo", "6"}, refused_bad_start, "foo", "START 'foo' is not a whole number from -2147483648 to 2147483647"},
        {{"1", "six"}, refused_bad_end, "six", "END 'six' is not a whole number"},
        {{"", "6"}, refused_bad_start, "", "START ''"},
        {{"-", "6"}, refused_bad_start, "-", "START '-'"},
        {{"+", "6"}, refused_bad_start, "+", "START '+'"},
        {{" 1", "6"}, refused_bad_start, " 1", "START ' 1'"},
        {{"1", "6 "}, refused_bad_end, "6 ", "END '6 '"},
        {{"1", "6\n"}, refused_bad_end, "6\n", "END '6\\x0a'"},
        {{"1.5", "6"}, refused_bad_start, "1.5", "START '1.5'"},
        {{"0x10", "6"}, refused_bad_start, "0x10", "START '0x10'"},
        {{"1", "2147483648"}, refused_bad_end, "2147483648", "END '2147483648'"},
        {{"-2147483649", "1"}, refused_bad_start, "-2147483649", "START '-2147483649'"},
        {{"--", "--help"}, refused_bad_start, "--help", "START '--help'"},
        {{"-n", "5", "--", "-1", "--"}, refused_bad_end, "--", "END '--'"},
        {{"-n", "3"}, refused_missing_bounds, nullptr, "START and END are missing"},
        {{"--"}, refused_missing_bounds, nullptr, "START and END are missing"},
        {{"5"}, refused_missing_end, "5", "END is missing after START '5'"},
        {{"1", "6", "9"}, refused_extra_operand, "9", "'9' is one argument too many after START and END"},
        {{"--", "1", "6", "-n"}, refused_extra_operand, "-n", "'-n' is one argument too many"},
        // Controls, and bytes that begin no character, are shown escaped;
        // characters go as they are.
        {{"\x1b[2J\x9b\x80\x9f\x7f\xa0\xe3\x81\x82", "6"},
         refused_bad_start,
         "\x1b[2J\x9b\x80\x9f\x7f\xa0\xe3\x81\x82",
         "START '\\x1b[2J\\x9b\\x80\\x9f\\x7f\\xa0\xe3\x81\x82'"},
    };
    for (const auto &c : cases) {
        const command parsed = parse(c.arguments);
        // Stops the test here, since the reason and the argument are checked only for a refused
        // command.
        ASSERT_EQ(parsed.kind, command_refused) << shown(c.arguments);
        EXPECT_EQ(parsed.refusal, c.refusal) << shown(c.arguments);
        // Null belongs to the rows where both bounds are missing, as with "-n 3" or a lone "--":
        // there is no argument to blame.
        if (c.argument == nullptr) {
            EXPECT_EQ(parsed.argument, nullptr) << shown(c.arguments);
        } else {
            ASSERT_NE(parsed.argument, nullptr) << shown(c.arguments);
            EXPECT_STREQ(parsed.argument, c.argument) << shown(c.arguments);
        }
        // Each row needs its own line; text left from the row before would break the check of the
        // beginning.
        fake_console.errors.clear();
        const std::string line = refusal_line(parsed);
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the line begins with the name.
        EXPECT_EQ(line.rfind("rand_val: ", 0), 0u) << line;
        const std::string hint = " (rand_val --help tells what it takes)\n";
        // Guards the subtraction below: for a line shorter than the hint the unsigned difference
        // would wrap to a huge position and substr would throw.
        ASSERT_GE(line.size(), hint.size()) << line;
        EXPECT_EQ(line.substr(line.size() - hint.size()), hint) << line;
        // Leaves out the last byte, which is the line feed that the hint ends with. A line feed
        // anywhere earlier is below 0x20 and fails, which is what proves there is one line. Bytes
        // from 0x80 up pass, because characters outside ASCII may appear as they are.
        for (size_t at = 0; at + 1 < line.size(); ++at) {
            const unsigned char byte = static_cast<unsigned char>(line[at]);
            EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << line << ", byte " << at;
        }
    }
}

// An argument shows as typed where the output can show it; a control, a
// character the output cannot show and a byte that begins no character
// show as \xHH, each of their bytes, never half a character.
TEST(CommandLine, ArgumentsShowAsTypedOrEscapedWhole)
{
    const struct {
        const char *name;
        // Some literals are split because a hex escape takes in every hex digit that follows:
        // "\x81b" would be read as one escape, not as the byte 0x81 and the letter b.
        const char *argument;
        // The highest code point the fake output can show: 0x7f leaves ASCII alone, 0x10ffff is
        // the end of Unicode.
        uint32_t shows_up_to;
        std::string shown;
    } cases[] = {
        {"hiragana", "\xe3\x81\x82", 0x10ffff, "\xe3\x81\x82"},
        {"a full-width digit", "\xef\xbc\x96", 0x10ffff, "\xef\xbc\x96"},
        {"hiragana where the output has ASCII alone", "\xe3\x81\x82", 0x7f, "\\xe3\\x81\\x82"},
        {"a full-width digit there", "1\xef\xbc\x96", 0x7f, "1\\xef\\xbc\\x96"},
        {"a character cut short", "\xe3\x81", 0x10ffff, "\\xe3\\x81"},
        {"a lone continuation byte",
         "a\x81"
         "b",
         0x10ffff,
         "a\\x81"
         "b"},
        {"a C1 control", "\xc2\x85", 0x10ffff, "\\xc2\\x85"},
        {"a right-to-left override",
         "ab\xe2\x80\xae"
         "cd",
         0x10ffff,
         "ab\\xe2\\x80\\xae"
         "cd"},
        {"a line separator", "\xe2\x80\xa8", 0x10ffff, "\\xe2\\x80\\xa8"},
        {"an Arabic letter mark", "\xd8\x9c", 0x10ffff, "\\xd8\\x9c"},
        {"left-to-right and right-to-left marks", "\xe2\x80\x8e\xe2\x80\x8f", 0x10ffff,
         "\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},
        {"a right-to-left isolate and its end", "\xe2\x81\xa7x\xe2\x81\xa9", 0x10ffff,
         "\\xe2\\x81\\xa7x\\xe2\\x81\\xa9"},
        {"tab, escape, DEL", "\t\x1b\x7f", 0x10ffff, "\\x09\\x1b\\x7f"},
        {"a backslash as it is", "a\\b", 0x10ffff, "a\\b"},
    };
    for (const auto &c : cases) {
        fake_console_reset(false);
        fake_console.shows_up_to = c.shows_up_to;
        // The argument stands as START because a refused bound is quoted in the message; 6 is a
        // valid END, so START is the one at fault.
        const std::string line = refusal_line(parse({c.argument, "6"}));
        // The quotes and the words around the text fix both of its ends, so a missing or
        // additional byte fails the search.
        EXPECT_NE(line.find("START '" + c.shown + "' is not"), std::string::npos) << c.name << ": " << line;
    }
}

// A translation may put the texts a message names in another order, and
// the names of the bounds and the count are translated too.
TEST(CommandLine, ATranslationOrdersTheTextsItNames)
{
    fake_console_reset(false);
    // The first key is the message with numbered places: 1 is the name START, 2 the name END and 3
    // the argument. The translation uses them in the order 1, 3, 2, which works only if the places
    // are filled by number.
    fake_console.translations = {
        {"%2$s is missing after %1$s '%3$s'", "[%1$s <%3$s> %2$s]"},
        {"START", "S"},
        {"END", "E"},
        {" (rand_val --help tells what it takes)", "!"},
    };
    // With START as S, END as E and the argument 5, the message becomes "[S <5> E]" and the hint
    // "!". The program's name and the line feed are not translated.
    EXPECT_EQ(refusal_line(parse({"5"})), "rand_val: [S <5> E]!\n");
}

// The option lines of the help: from two spaces to the next two, the
// names and the value's name.
static std::vector<std::string> option_labels(const std::string &usage)
{
    std::vector<std::string> labels;
    size_t at = 0;
    // The line feed in the pattern ties a match to the start of a line, so gaps inside a line are
    // not taken for labels.
    while ((at = usage.find("\n  ", at)) != std::string::npos) {
        at += 3;
        // A line "  -n, --count COUNT  text" gives "-n, --count COUNT". A line indented by four or
        // more spaces finds its gap at once and gives an empty label, which the caller must
        // accept.
        const size_t end = usage.find("  ", at);
        // Without a gap, end is npos and the length is very large; substr then cuts it to what is
        // left of the text.
        labels.push_back(usage.substr(at, end - at));
    }
    return labels;
}

// Compares help and parser in both directions: each name in the help is given to the parser, and
// each name in a fixed list must appear in the help. A new option therefore needs a line in the
// help and an entry in that list.
TEST(CommandLine, TheHelpListsWhatTheParserTakes)
{
    fake_console_reset(false);
    EXPECT_EQ(write_usage(), 1);
    const std::string usage = fake_console.output;
    ASSERT_EQ(usage.rfind("Usage: rand_val\n", 0), 0u) << usage;
    // Every name the help lists is taken, with a value where it shows one.
    std::vector<std::string> listed;
    for (const std::string &label : option_labels(usage)) {
        // "-n, --count COUNT": names with a comma after all but the last, then the value's name.
        std::vector<std::string> words;
        // Splits at single spaces. For the last word the end of the label stands in for the space,
        // so the next start lies past the end and the loop stops: "-n, --count COUNT" gives "-n,",
        // "--count" and "COUNT".
        for (size_t at = 0, space; at < label.size(); at = space + 1) {
            space = label.find(' ', at);
            space = space == std::string::npos ? label.size() : space;
            words.push_back(label.substr(at, space - at));
        }
        std::string value;
        // Option names begin with a dash or a slash, so a capital letter marks the value's name.
        // An empty label has no words, hence the first test.
        if (!words.empty() && words.back()[0] >= 'A' && words.back()[0] <= 'Z') {
            value = words.back();
            words.pop_back();
        }
        // A copy, so that removing the comma leaves the list of words unchanged; it also keeps the
        // characters alive while the command is checked.
        for (std::string name : words) {
            if (name.back() == ',') {
                name.pop_back();
            }
            listed.push_back(name);
            command parsed;
            if (!value.empty()) {
                // The value is 4 because a command without a count gets 1; only an option that
                // really took its value gives 4.
                parsed = parse({name.c_str(), "4", "1", "6"});
                EXPECT_EQ(parsed.count, 4) << name;
            } else if (name == "--") {
                // Alone, "--" is refused for its missing bounds, so it is tried with two. The
                // negative one must still be read as a bound after it.
                parsed = parse({name.c_str(), "-1", "6"});
            } else {
                // The remaining names ask for the help or the version, which are refused in
                // company, so they go alone.
                parsed = parse({name.c_str()});
            }
            EXPECT_NE(parsed.kind, command_refused) << label;
        }
    }
    // Every name the parser takes is listed.
    const std::vector<std::string> taken = {"-n", "--count", "-h", "--help", "/?", "--version", "--"};
    // Together with the search below, equal sizes rule out a name that is listed twice or is not
    // in the fixed list.
    EXPECT_EQ(listed.size(), taken.size()) << usage;
    for (const std::string &name : taken) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name << " in\n" << usage;
    }
    for (size_t line = 0, next; line < usage.size(); line = next + 1) {
        next = usage.find('\n', line);
        // Has to stop the test: going on from npos would wrap the next start to 0 and repeat the
        // loop without end.
        ASSERT_NE(next, std::string::npos) << "the last line has no line break";
        EXPECT_LE(next - line, 79u) << usage.substr(line, next - line);
    }
    // With ASCII alone, the byte counts checked above are also character counts.
    for (const char ch : usage) {
        EXPECT_LT(static_cast<unsigned char>(ch), 0x80u);
    }
}

TEST(CommandLine, AHelpThatCannotBeWrittenIsAFailure)
{
    fake_console_reset(false);
    // Zero lets no write succeed, so the very first one fails.
    fake_console.writes_before_failure = 0;
    EXPECT_EQ(write_usage(), -1);
}

// The draws over a scripted generator and output: every call in order.
static std::string draws_transcript;
static std::vector<int> generated;  // per request: a number, or no_number for a failure
// Requests made so far, and so the index of the next answer in the script.
static size_t requests;
static int failing_output_write;  // the standard output write that fails (0 for the first), or -1
// Counts standard output only; messages to the error output do not move the point of failure.
static int output_writes;
static int error_write_result;
// Not INT32_MIN itself, because the row with the widest numbers needs that as a real result.
static const int no_number = INT32_MIN + 1;

// Records the text before deciding the result, so a write that fails still appears in the
// transcript.
static int record_output(const char *text)
{
    draws_transcript += std::string("<out ") + text + ">";
    // Compares the count before raising it: 1 fails the second write, and -1 matches none.
    return output_writes++ == failing_output_write ? -1 : 1;
}

static int record_error(const char *text)
{
    draws_transcript += std::string("<err ") + text + ">";
    return error_write_result;
}

static void record_range(int32_t start, int32_t end)
{
    draws_transcript += "<range " + std::to_string(start) + " " + std::to_string(end) + ">";
}

// A request past the end of the script fails like a scripted failure, so one request too many
// shows in the transcript instead of reading outside the vector.
static int scripted_request(int32_t *number, failure_cause *cause)
{
    draws_transcript += "<request>";
    const size_t request = requests++;
    if (request >= generated.size() || generated[request] == no_number) {
        *cause = cause_no_value_possible;
        return -1;
    }
    *number = generated[request];
    return 1;
}

// Compares the whole transcript, which fixes the order of calls as well as their number: the range
// once, then each request followed by its write. In the last row the second write fails, so the
// transcript ends at 4 and the scripted 5 is never requested.
TEST(Draws, EachNumberIsARequestWrittenBeforeTheNextOne)
{
    // These callbacks take no context pointer, so the script and the transcript live in the static
    // variables above.
    static const draws_io scripted = {record_output, record_error, record_range, scripted_request};
    const std::string failed = std::string("<err ") + failure_text + ">";
    const struct {
        const char *name;
        // Passed on as they stand: the first row expects "<range 6 1>", not the bounds in
        // ascending order.
        int32_t start, end, count;
        std::vector<int> numbers;
        int failing_write;
        // What each error write returns; -1 must leave the result at draws_generation_failed.
        int error_result;
        draws_result result;
        std::string transcript;
    } cases[] = {
        {"three numbers",
         6,
         1,
         3,
         {4, 2, 5},
         -1,
         1,
         draws_done,
         "<range 6 1><request><out 4\n><request><out 2\n><request><out 5\n>"},
        {"the widest numbers",
         INT32_MIN,
         INT32_MAX,
         2,
         {INT32_MIN, INT32_MAX},
         -1,
         1,
         draws_done,
         "<range -2147483648 2147483647><request><out -2147483648\n><request><out 2147483647\n>"},
        {"none asked for", 1, 6, 0, {}, -1, 1, draws_done, "<range 1 6>"},
        {"a failure keeps the numbers before it and ends the draws",
         7,
         7,
         3,
         {7, no_number, 7},
         -1,
         1,
         draws_generation_failed,
         "<range 7 7><request><out 7\n><request>" + failed},
        {"a failure whose text cannot be written either",
         7,
         7,
         1,
         {no_number},
         -1,
         -1,
         draws_generation_failed,
         "<range 7 7><request>" + failed},
        {"a number that cannot be written ends the draws",
         0,
         9,
         3,
         {3, 4, 5},
         1,
         1,
         draws_output_failed,
         "<range 0 9><request><out 3\n><request><out 4\n>"},
    };
    for (const auto &c : cases) {
        // The static variables outlive a row, so all of them are set again before each run.
        draws_transcript.clear();
        generated = c.numbers;
        requests = 0;
        failing_output_write = c.failing_write;
        output_writes = 0;
        error_write_result = c.error_result;
        EXPECT_EQ(draw_numbers_with(&scripted, c.start, c.end, c.count), c.result) << c.name;
        EXPECT_EQ(draws_transcript, c.transcript) << c.name;
    }
}
