/*
 * Turns the program's arguments into one command and carries it out: the dialogue, a run of draws,
 * the help, the version or a refusal. run_command_line() parses first and acts afterwards, so a
 * wrong argument is found before any number is drawn. Parser, help and refusal texts share one
 * constant table of options, and the result of the action becomes the exit status. A command
 * borrows its texts from argv, which must stay alive until a refusal has been written.
 */
#include "console/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "console/dialogue.h"
#include "console/draws.h"
#include "platform/console.h"
#include "shared/decimal_field.h"

#ifndef RAND_VAL_VERSION
// Must be a string literal, since the version output joins it to its neighbours at compile time.
#define RAND_VAL_VERSION "unknown"
#endif

// What an option does, apart from how it is spelled: the parser and the usage text choose by role,
// so a new name for an option needs only a table entry.
enum option_role { role_count, role_help, role_version, role_end_of_options };

// One row of the option table. The first name must not be empty, because the usage line prints it
// without a check.
struct option_entry {
    option_role role;
    // Its names in the order the help lists them ("-n", "--count"), the
    // platform's own last; "" for none. The first is the one in the usage.
    const char *names[3];
    const char *value_name;  // nullptr for an option that takes no value
    const char *help;
};

// Every option, in the order the help shows them: the parser and the help
// both read them from here and nowhere else.
static const option_entry options[] = {
    {role_count, {"-n", "--count", ""}, "COUNT", "write COUNT numbers, one a line (one without it)"},
    {role_help, {"-h", "--help", console_help_switch}, nullptr, "show this text and exit"},
    {role_version, {"--version", "", ""}, nullptr, "show the version and exit"},
    {role_end_of_options, {"--", "", ""}, nullptr, "end of the options: START and END follow"},
};

static bool is_short_name(const char *name)
{
    // The tests stop at the first that fails, so a name of one character is not read past its end.
    // "-n" passes; "-" and "--" do not.
    return name[0] == '-' && name[1] != '-' && name[1] != '\0' && name[2] == '\0';
}

static bool is_long_name(const char *name)
{
    // "--" alone is not a long name, so "--=5" is not taken for it with a joined value.
    return name[0] == '-' && name[1] == '-' && name[2] != '\0';
}

// The option the argument names, or nullptr. A value may be joined to the
// name, "-n5" or "--count=5"; *value is then set, also for a long name that
// takes none, so that the caller can refuse it.
static const option_entry *find_option(const char *argument, const char **value)
{
    for (const option_entry &entry : options) {
        for (const char *name : entry.names) {
            const size_t length = std::strlen(name);
            // An empty name is a prefix of every argument and would match them all, so it is left
            // out first.
            if (length == 0 || std::strncmp(argument, name, length) != 0) {
                continue;
            }
            const char *rest = argument + length;
            // A whole name matches whether or not the option takes a value; a null value tells the
            // caller that none was joined.
            if (*rest == '\0') {
                *value = nullptr;
                return &entry;
            }
            // "--counter" also begins with "--count", but what is left is "er" and not "=", so the
            // search goes on and finds nothing.
            if (is_long_name(name) && *rest == '=') {
                *value = rest + 1;
                return &entry;
            }
            // "-n5" gives the value "5", and "-n=5" gives "=5", since only long names drop the
            // equals sign. "-hx" does not match here, because help takes no value.
            if (is_short_name(name) && entry.value_name != nullptr) {
                *value = rest;
                return &entry;
            }
        }
    }
    return nullptr;
}

// Before "--", an argument that begins with '-' is an option, but for '-'
// alone and a negative number, which are bounds.
static bool names_an_option(const char *argument)
{
    // "-5" and "-" go on to be read as bounds, while "-x" and "--5" count as options.
    return argument[0] == '-' && argument[1] != '\0' && (argument[1] < '0' || argument[1] > '9');
}

// A whole argument as one decimal field, the bound reader's: no white space
// around it, a sign allowed, signed 32-bit.
static bool read_whole_number(const char *text, int32_t *number)
{
    // The field skips white space before a number, as at the dialogue's
    // prompts; an argument has none.
    if (std::isspace(static_cast<unsigned char>(text[0])) != 0) {
        return false;
    }
    decimal_field field;
    decimal_field_begin(&field);
    for (const char *next = text;; ++next) {
        // The end of the text is fed as -1. The cast keeps bytes above 0x7F positive, so that none
        // of them looks like that end.
        const int ch = *next == '\0' ? -1 : static_cast<unsigned char>(*next);
        const decimal_step step = decimal_field_feed(&field, ch, number);
        if (ch == -1) {
            // Only the step that was fed the end can accept the number, so the whole argument has
            // to belong to it.
            return step == decimal_done;
        }
        // The field has finished or failed with characters still left, so the argument is not one
        // number.
        if (step != decimal_more) {
            return false;
        }
    }
}

// Builds the result for every refusal. The option is given only when two arguments clash and the
// message has to name both.
static command refused(command_refusal refusal, const char *argument, const char *option = nullptr)
{
    return command{command_refused, 0, 0, 0, refusal, argument, option};
}

// Goes through the arguments once from left to right and returns at the first one that is wrong,
// so only one mistake is reported. Options may stand before, between or after the bounds.
command parse_command_line(int argc, const char *const *argv)
{
    // The count begins at 1, so START and END alone ask for one number. The kind remains the
    // dialogue's only when there are no arguments.
    command parsed = {command_dialogue, 0, 0, 1, refused_nothing, nullptr, nullptr};
    if (argc <= 1) {
        return parsed;
    }
    const char *start_argument = nullptr;
    int bounds = 0;
    bool options_ended = false;
    for (int at = 1; at < argc; ++at) {
        const char *argument = argv[at];
        const char *value = nullptr;
        // After "--" nothing is looked up, so each later argument is read as a bound, whatever it
        // begins with.
        const option_entry *option = options_ended ? nullptr : find_option(argument, &value);
        if (option == nullptr) {
            // This comes before the number is read, so that "-x" is reported as an unknown option
            // and not as a bad START.
            if (!options_ended && names_an_option(argument)) {
                return refused(refused_unknown_option, argument);
            }
            if (bounds == 2) {
                return refused(refused_extra_operand, argument);
            }
            int32_t bound = 0;
            if (!read_whole_number(argument, &bound)) {
                return refused(bounds == 0 ? refused_bad_start : refused_bad_end, argument);
            }
            if (bounds++ == 0) {
                parsed.start = bound;
                // Kept as typed for the message that END is missing.
                start_argument = argument;
            } else {
                parsed.end = bound;
            }
            continue;
        }
        // "--help=" is refused as well, since its joined value is empty but not null.
        if (value != nullptr && option->value_name == nullptr) {
            return refused(refused_unexpected_value, argument);
        }
        switch (option->role) {
        case role_help:
        case role_version:
            if (argc > 2) {
                // The message names one other argument: the next one if the option came first,
                // otherwise the first. For "1 --help 5" that is "1".
                return refused(refused_not_alone, argv[at == 1 ? 2 : 1], argument);
            }
            parsed.kind = option->role == role_help ? command_help : command_version;
            return parsed;
        case role_end_of_options:
            options_ended = true;
            break;
        case role_count:
            // Only a missing value takes the next argument; "--count=" has an empty one and is
            // judged by that.
            if (value == nullptr) {
                if (at + 1 == argc) {
                    return refused(refused_missing_value, argument);
                }
                // The next argument is used up whatever it looks like, so "-n --help" is a bad
                // count and not a call for help.
                value = argv[++at];
            }
            // Zero is a valid count. When the option is repeated, the last count holds.
            if (!read_whole_number(value, &parsed.count) || parsed.count < 0) {
                return refused(refused_bad_count, value);
            }
            break;
        }
    }
    // Reached when there were only options, as in "-n 3", or nothing but "--".
    if (bounds == 0) {
        return refused(refused_missing_bounds, nullptr);
    }
    if (bounds == 1) {
        return refused(refused_missing_end, start_argument);
    }
    parsed.kind = command_draws;
    return parsed;
}

// An option's names as the help lists them, "-n, --count COUNT", cut to
// the size given; returns its length.
static size_t option_label(const option_entry *option, char *label, size_t size)
{
    size_t used = 0;
    label[0] = '\0';
    const auto append = [&](const char *before, const char *text) {
        const int length = std::snprintf(label + used, size - used, "%s%s", before, text);
        // snprintf returns the length the whole text would have had, even when it was cut.
        // Limiting used to size - 1 leaves room for the terminating NUL and keeps size - used from
        // wrapping round.
        used = length < 0 ? used : std::min(size - 1, used + static_cast<size_t>(length));
    };
    for (const char *name : option->names) {
        if (name[0] != '\0') {
            // Nothing written yet means that this is the first name, which takes no comma before
            // it.
            append(used == 0 ? "" : ", ", name);
        }
    }
    if (option->value_name != nullptr) {
        append(" ", option->value_name);
    }
    return used;
}

static const char description_text[] = "\n"
                                       "Hands out random integers, each from the timing of a busy loop and never\n"
                                       "one of the three values in the history ring, kept in rand_val_info.txt in\n"
                                       "the working directory; that file must exist before the first number (the\n"
                                       "tool never creates it).\n"
                                       "\n"
                                       "Without an argument, a dialogue with Japanese texts asks for the range:\n"
                                       "Enter gives another number, any other key ends. With START and END (signed\n"
                                       "32-bit, in either order) it writes one number of the range they bound, both\n"
                                       "included, or COUNT numbers, one a line, and ends; a number that cannot be\n"
                                       "generated writes the dialogue's failure text on standard error.\n"
                                       "\n";

// These numbers describe what run_command_line() returns, so the two must change together.
static const char status_text[] = "\n"
                                  "Exit status: 0 when the numbers are written or you end the dialogue, 1 when\n"
                                  "a number could not be generated or a text could not be written, 2 for a\n"
                                  "wrong argument.\n"
                                  "More: man rand_val (on Windows, README.txt beside rand_val.exe).\n";

// Writes the whole help text from the option table and the two fixed texts, and returns 1, or -1
// if the stream reports an error.
int write_usage(std::FILE *stream)
{
    // The forms: the draws with each option that takes a value, then each
    // option that goes alone under every name.
    std::fputs("Usage: rand_val\n       rand_val", stream);
    for (const option_entry &option : options) {
        if (option.value_name != nullptr) {
            std::fprintf(stream, " [%s %s]", option.names[0], option.value_name);
        } else if (option.role == role_end_of_options) {
            std::fprintf(stream, " [%s]", option.names[0]);
        }
    }
    std::fputs(" START END\n       rand_val", stream);
    // Only the first name follows a plain blank. The bar then carries over from one option to the
    // next, so all the names form one list of choices.
    const char *separator = " ";
    for (const option_entry &option : options) {
        if (option.role == role_help || option.role == role_version) {
            for (const char *name : option.names) {
                if (name[0] != '\0') {
                    std::fprintf(stream, "%s%s", separator, name);
                    separator = " | ";
                }
            }
        }
    }
    std::fputs("\n", stream);
    std::fputs(description_text, stream);
    char label[64];
    int column = 0;
    // A first pass finds the longest label, so that the second can pad each one to that width and
    // the explanations line up.
    for (const option_entry &option : options) {
        const int length = static_cast<int>(option_label(&option, label, sizeof label));
        column = length > column ? length : column;
    }
    for (const option_entry &option : options) {
        option_label(&option, label, sizeof label);
        std::fprintf(stream, "  %-*s  %s\n", column, label, option.help);
    }
    std::fputs(status_text, stream);
    // The writes above go unchecked because the stream remembers an error. The flush comes first,
    // so that a failure of text still in the buffer shows here too.
    return std::fflush(stream) == 0 && std::ferror(stream) == 0 ? 1 : -1;
}

// The argument as the user typed it, with the C0 and C1 control bytes and
// DEL shown as \xHH, so that echoing it cannot drive the terminal.
static void write_shown(std::FILE *stream, const char *argument)
{
    std::fputc('\'', stream);
    for (const char *next = argument; *next != '\0'; ++next) {
        const unsigned char byte = static_cast<unsigned char>(*next);
        // An escape byte comes out as the four characters \x1b.
        if (byte < 0x20 || (byte >= 0x7f && byte <= 0x9f)) {
            std::fprintf(stream, "\\x%02x", byte);
        } else {
            std::fputc(byte, stream);
        }
    }
    std::fputc('\'', stream);
}

// Writes one line for the refusal. The argument is null when both bounds are missing, so that case
// must not show it.
void write_refusal(std::FILE *stream, const command *refused)
{
    const char *argument = refused->argument;
    std::fputs("rand_val: ", stream);
    switch (refused->refusal) {
    case refused_unknown_option:
        std::fputs("unknown option ", stream);
        write_shown(stream, argument);
        break;
    case refused_missing_value: {
        const char *value = nullptr;
        // Looks the option up again to learn what its value is called, so "-n" at the end gives
        // "option '-n' needs a COUNT after it".
        const option_entry *option = find_option(argument, &value);
        std::fputs("option ", stream);
        write_shown(stream, argument);
        std::fprintf(stream, " needs a %s after it", option != nullptr ? option->value_name : "value");
        break;
    }
    case refused_unexpected_value:
        write_shown(stream, argument);
        std::fputs(": that option takes no value", stream);
        break;
    case refused_not_alone:
        // Here the option is the one that must stand alone, and the argument is the other one
        // found beside it.
        write_shown(stream, refused->option);
        std::fputs(" goes alone, not with ", stream);
        write_shown(stream, argument);
        break;
    case refused_bad_count:
        std::fputs("COUNT ", stream);
        write_shown(stream, argument);
        std::fputs(" is not a whole number from 0 to 2147483647", stream);
        break;
    case refused_bad_start:
    case refused_bad_end:
        std::fputs(refused->refusal == refused_bad_start ? "START " : "END ", stream);
        write_shown(stream, argument);
        std::fputs(" is not a whole number from -2147483648 to 2147483647", stream);
        break;
    case refused_missing_bounds:
        std::fputs("START and END are missing", stream);
        break;
    case refused_missing_end:
        std::fputs("END is missing after START ", stream);
        write_shown(stream, argument);
        break;
    case refused_extra_operand:
        write_shown(stream, argument);
        std::fputs(" is one argument too many after START and END", stream);
        break;
    case refused_nothing:
        break;
    }
    std::fputs(" (rand_val --help tells what it takes)\n", stream);
    std::fflush(stream);
}

// As coreutils say it; the status tells the rest.
static int write_error()
{
    // Standard output is what failed, so the message goes to standard error.
    std::fputs("rand_val: write error\n", stderr);
    return status_failure;
}

int run_command_line(int argc, const char *const *argv)
{
    const command asked = parse_command_line(argc, argv);
    switch (asked.kind) {
    case command_help:
        return write_usage(stdout) == 1 ? status_success : write_error();
    case command_version:
        // The flush belongs to the test, because a short text may wait in the buffer and fail only
        // when it is written out.
        return std::fputs("rand_val " RAND_VAL_VERSION "\n", stdout) >= 0 && std::fflush(stdout) == 0 ? status_success
                                                                                                      : write_error();
    case command_refused:
        write_refusal(stderr, &asked);
        return status_bad_argument;
    case command_draws:
        // The bounds are passed on in the order typed, which may be the higher one first.
        switch (draw_numbers(asked.start, asked.end, asked.count)) {
        case draws_done:
            return status_success;
        case draws_generation_failed:
            return status_failure;
        // Any outcome other than success or a failed generation is reported as a write error.
        default:
            return write_error();
        }
    // With no arguments the parser leaves the kind at the dialogue, whose own result becomes the
    // exit status.
    default:
        return run_dialogue();
    }
}
