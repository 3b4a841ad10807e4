#include "console/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "console/dialogue.h"
#include "console/draws.h"
#include "platform/console.h"
#include "shared/decimal_field.h"

// Marks a message for the catalogs, kept to be translated where it is shown
// (xgettext takes N_ and console_translate).
#define N_(text) text

#ifndef RAND_VAL_VERSION
// Must be a string literal, since the version output joins it to its neighbours at compile time.
#define RAND_VAL_VERSION "unknown"
#endif

// What an option does, apart from how it is spelled: the parser and the usage text choose by role,
// so a new name for an option needs only a table entry.
enum option_role { role_count, role_help, role_version, role_end_of_options };

struct option_entry {
    option_role role;
    // Its names in the order the help lists them ("-n", "--count"), the
    // platform's own last; "" for none. The first is the one in the usage.
    const char *names[3];
    const char *value_name;  // nullptr for an option that takes no value; translated where shown
    const char *help;        // translated where shown
};

// The names the help and the messages give the bounds and the count, as
// placeholders the user replaces.
// TRANSLATORS: the name of the first bound in the usage and the messages.
static const char start_name[] = N_("START");
// TRANSLATORS: the name of the second bound in the usage and the messages.
static const char end_name[] = N_("END");
// TRANSLATORS: the name of the count in the usage and the messages.
static const char count_name[] = N_("COUNT");

// Every option, in the order the help shows them: the parser and the help
// both read them from here and nowhere else.
static const option_entry options[] = {
    {role_count, {"-n", "--count", ""}, count_name, N_("write COUNT numbers, one a line (one without it)")},
    {role_help, {"-h", "--help", console_help_switch}, nullptr, N_("show this text and exit")},
    {role_version, {"--version", "", ""}, nullptr, N_("show the version and exit")},
    {role_end_of_options, {"--", "", ""}, nullptr, N_("end of the options: START and END follow")},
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

// A message on its way to a stream: kept in one piece where it fits, so
// that it goes out in one write, and written in pieces of whole characters
// where it does not.
struct message {
    size_t length;
    console_stream stream;
    bool failed;
    char text[4096];
};

static void message_begin(message *out, console_stream stream)
{
    out->stream = stream;
    out->length = 0;
    out->failed = false;
}

static void message_flush(message *out)
{
    out->text[out->length] = '\0';
    if (out->length > 0 && console_write_message(out->stream, out->text) != 1) {
        out->failed = true;
    }
    out->length = 0;
}

// Adds bytes that form whole characters (or escapes), at most a few dozen.
static void message_add(message *out, const char *bytes, size_t length)
{
    if (out->length + length >= sizeof out->text) {
        message_flush(out);
    }
    std::memcpy(out->text + out->length, bytes, length);
    out->length += length;
}

// Adds length bytes of a text whose characters need no escaping, the
// messages' own, a character at a time.
static void message_add_run(message *out, const char *text, size_t length)
{
    while (length > 0) {
        uint32_t code = 0;
        size_t size = console_decode_character(text, length, &code);
        if (size == 0) {
            size = 1;
        }
        message_add(out, text, size);
        text += size;
        length -= size;
    }
}

static void message_add_text(message *out, const char *text)
{
    message_add_run(out, text, std::strlen(text));
}

// Returns 1 once the whole message is written, -1 otherwise.
static int message_end(message *out)
{
    message_flush(out);
    return out->failed ? -1 : 1;
}

// Characters that would drive a terminal or turn the text around it: the
// C0 and C1 controls and DEL, the line and paragraph separators, and the
// marks and embeddings that reorder text for right-to-left scripts.
static bool is_control(uint32_t code)
{
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x061c || code == 0x200e || code == 0x200f ||
           (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

static void add_escaped(message *out, const char *bytes, size_t length)
{
    for (size_t at = 0; at < length; ++at) {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(bytes[at])));
        message_add(out, escape, 4);
    }
}

// Adds an argument as the user typed it: each character the stream can
// show as it is; a control, a character the stream cannot show and a byte
// that begins no character as \xHH for each of its bytes.
static void add_shown(message *out, const char *argument)
{
    size_t left = std::strlen(argument);
    const char *next = argument;
    while (left > 0) {
        uint32_t code = 0;
        const size_t length = console_decode_character(next, left, &code);
        if (length == 0) {
            add_escaped(out, next, 1);
            ++next;
            --left;
            continue;
        }
        if (is_control(code) || !console_can_show(out->stream, code)) {
            add_escaped(out, next, length);
        } else {
            message_add(out, next, length);
        }
        next += length;
        left -= length;
    }
}

// Adds a translated format with each "%s" (or "%N$s", for translations
// that change the order) replaced by the next (or the Nth) of the texts
// given, each shown as add_shown shows it; "%%" is a percent sign.
static void add_formatted(message *out, const char *format, const char *const texts[], int count)
{
    int next_text = 0;
    const char *at = format;
    while (*at != '\0') {
        const char *percent = std::strchr(at, '%');
        message_add_run(out, at, percent == nullptr ? std::strlen(at) : static_cast<size_t>(percent - at));
        if (percent == nullptr) {
            return;
        }
        int which = 0;
        at = percent + 1;
        if (*at == '%') {
            message_add(out, "%", 1);
            ++at;
            continue;
        }
        if (*at >= '1' && *at <= '9' && at[1] == '$') {
            which = *at - '1';
            at += 2;
        } else {
            which = next_text++;
        }
        if (*at == 's') {
            ++at;
        }
        if (which >= 0 && which < count && texts[which] != nullptr) {
            add_shown(out, texts[which]);
        }
    }
}

// An option's names as the help lists them ("-n, --count COUNT").
static void add_option_label(message *out, const option_entry *option)
{
    bool first = true;
    for (const char *name : option->names) {
        if (name[0] != '\0') {
            message_add_text(out, first ? "" : ", ");
            message_add_text(out, name);
            first = false;
        }
    }
    if (option->value_name != nullptr) {
        message_add_text(out, " ");
        message_add_text(out, console_translate(option->value_name));
    }
}

// The option's label, as a text of its own in label->text.
static void option_label(const option_entry *option, message *label)
{
    message_begin(label, console_output);
    add_option_label(label, option);
    label->text[label->length] = '\0';
}

// Columns a text takes on a terminal: two for each character of the East
// Asian scripts and the full-width forms, one for the others.
static size_t columns_of(const char *text)
{
    size_t columns = 0;
    size_t left = std::strlen(text);
    while (left > 0) {
        uint32_t code = 0;
        size_t length = console_decode_character(text, left, &code);
        if (length == 0) {
            length = 1;
            code = 0;
        }
        const bool wide = (code >= 0x1100 && code <= 0x115f) || (code >= 0x2e80 && code <= 0xa4cf) ||
                          (code >= 0xac00 && code <= 0xd7a3) || (code >= 0xf900 && code <= 0xfaff) ||
                          (code >= 0xfe30 && code <= 0xfe4f) || (code >= 0xff00 && code <= 0xff60) ||
                          (code >= 0xffe0 && code <= 0xffe6) || code >= 0x20000;
        columns += wide ? 2 : 1;
        text += length;
        left -= length;
    }
    return columns;
}

// The usage's three forms: the dialogue, the draws with each option that
// takes a value, and each option that goes alone under every name.
static void usage_forms(char draws[128], char alone[128])
{
    std::snprintf(draws, 128, "rand_val");
    for (const option_entry &option : options) {
        const size_t used = std::strlen(draws);
        if (option.value_name != nullptr) {
            std::snprintf(draws + used, 128 - used, " [%s %s]", option.names[0], console_translate(option.value_name));
        } else if (option.role == role_end_of_options) {
            std::snprintf(draws + used, 128 - used, " [%s]", option.names[0]);
        }
    }
    const size_t used = std::strlen(draws);
    std::snprintf(draws + used, 128 - used, " %s %s", console_translate(start_name), console_translate(end_name));
    std::snprintf(alone, 128, "rand_val");
    const char *separator = " ";
    for (const option_entry &option : options) {
        if (option.role == role_help || option.role == role_version) {
            for (const char *name : option.names) {
                if (name[0] != '\0') {
                    const size_t at = std::strlen(alone);
                    std::snprintf(alone + at, 128 - at, "%s%s", separator, name);
                    separator = " | ";
                }
            }
        }
    }
}

// TRANSLATORS: the usage's three forms follow "Usage:"; the lines after the
// first are indented to stand under the first form.
static const char usage_text[] = N_("Usage: %s\n"
                                    "       %s\n"
                                    "       %s\n");

static const char description_text[] =
    N_("\n"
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
       "\n");

static const char status_text[] = N_("\n"
                                     "Exit status: 0 when the numbers are written or you end the dialogue, 1 when\n"
                                     "a number could not be generated or a text could not be written, 2 for a\n"
                                     "wrong argument.\n"
                                     "More: man rand_val (on Windows, README.txt beside rand_val.exe).\n");

int write_usage()
{
    message out;
    message_begin(&out, console_output);
    char draws[128];
    char alone[128];
    usage_forms(draws, alone);
    const char *const forms[] = {"rand_val", draws, alone};
    add_formatted(&out, console_translate(usage_text), forms, 3);
    message_add_text(&out, console_translate(description_text));
    constexpr size_t option_count = sizeof options / sizeof options[0];
    message labels[option_count];
    size_t column = 0;
    for (size_t at = 0; at < option_count; ++at) {
        option_label(&options[at], &labels[at]);
        const size_t width = columns_of(labels[at].text);
        column = width > column ? width : column;
    }
    for (size_t at = 0; at < option_count; ++at) {
        message_add_text(&out, "  ");
        message_add_text(&out, labels[at].text);
        for (size_t width = columns_of(labels[at].text); width < column + 2; ++width) {
            message_add_text(&out, " ");
        }
        message_add_text(&out, console_translate(options[at].help));
        message_add_text(&out, "\n");
    }
    message_add_text(&out, console_translate(status_text));
    return message_end(&out);
}

// What a refusal names beside its words.
enum refusal_text { text_none, text_argument, text_option, text_start_name, text_end_name, text_count_name };

// What each refusal says, and the texts it names, in the order of its
// format's "%N$s".
struct refusal_entry {
    const char *format;
    command_refusal refusal;
    refusal_text texts[3];
};

static const refusal_entry refusals[] = {
    // TRANSLATORS: %s is the option as typed.
    {N_("unknown option '%s'"), refused_unknown_option, {text_argument, text_none, text_none}},
    // TRANSLATORS: %1$s is the option as typed, %2$s the name of its value (COUNT).
    {N_("option '%1$s' needs a %2$s after it"), refused_missing_value, {text_argument, text_count_name, text_none}},
    // TRANSLATORS: %s is the option with its value, as typed.
    {N_("'%s': that option takes no value"), refused_unexpected_value, {text_argument, text_none, text_none}},
    // TRANSLATORS: %1$s is the option that goes alone, %2$s the other argument.
    {N_("'%1$s' goes alone, not with '%2$s'"), refused_not_alone, {text_option, text_argument, text_none}},
    // TRANSLATORS: %1$s is the name of the count (COUNT), %2$s the count as typed.
    {N_("%1$s '%2$s' is not a whole number from 0 to 2147483647"),
     refused_bad_count,
     {text_count_name, text_argument, text_none}},
    // TRANSLATORS: %1$s is the name of the bound (START or END), %2$s the bound as typed.
    {N_("%1$s '%2$s' is not a whole number from -2147483648 to 2147483647"),
     refused_bad_start,
     {text_start_name, text_argument, text_none}},
    {N_("%1$s '%2$s' is not a whole number from -2147483648 to 2147483647"),
     refused_bad_end,
     {text_end_name, text_argument, text_none}},
    // TRANSLATORS: %1$s and %2$s are the names of the bounds (START, END).
    {N_("%1$s and %2$s are missing"), refused_missing_bounds, {text_start_name, text_end_name, text_none}},
    // TRANSLATORS: %1$s and %2$s are the names START and END, %3$s the lower bound as typed.
    {N_("%2$s is missing after %1$s '%3$s'"), refused_missing_end, {text_start_name, text_end_name, text_argument}},
    // TRANSLATORS: %1$s is the argument as typed, %2$s and %3$s the names START and END.
    {N_("'%1$s' is one argument too many after %2$s and %3$s"),
     refused_extra_operand,
     {text_argument, text_start_name, text_end_name}},
};

// TRANSLATORS: after every message about a wrong argument.
static const char refusal_hint[] = N_(" (rand_val --help tells what it takes)");

static const char *text_of(refusal_text text, const command *refused)
{
    switch (text) {
    case text_argument:
        return refused->argument;
    case text_option:
        return refused->option;
    case text_start_name:
        return console_translate(start_name);
    case text_end_name:
        return console_translate(end_name);
    case text_count_name:
        return console_translate(count_name);
    default:
        return nullptr;
    }
}

void write_refusal(const command *refused)
{
    message out;
    message_begin(&out, console_error);
    message_add_text(&out, "rand_val: ");
    for (const refusal_entry &entry : refusals) {
        if (entry.refusal == refused->refusal) {
            const char *const texts[3] = {text_of(entry.texts[0], refused), text_of(entry.texts[1], refused),
                                          text_of(entry.texts[2], refused)};
            add_formatted(&out, console_translate(entry.format), texts, 3);
        }
    }
    message_add_text(&out, console_translate(refusal_hint));
    message_add_text(&out, "\n");
    message_end(&out);
}

// TRANSLATORS: the version's line; %s is the version number.
static const char version_text[] = N_("rand_val %s\n");

static int write_version()
{
    message out;
    message_begin(&out, console_output);
    const char *const version[] = {RAND_VAL_VERSION};
    add_formatted(&out, console_translate(version_text), version, 1);
    return message_end(&out);
}

// As coreutils say it; the status tells the rest.
static int write_error()
{
    message out;
    message_begin(&out, console_error);
    message_add_text(&out, "rand_val: ");
    message_add_text(&out, console_translate("write error"));
    message_add_text(&out, "\n");
    message_end(&out);
    return status_failure;
}

int run_command_line(int argc, const char *const *argv)
{
    const command asked = parse_command_line(argc, argv);
    switch (asked.kind) {
    case command_help:
        return write_usage() == 1 ? status_success : write_error();
    case command_version:
        return write_version() == 1 ? status_success : write_error();
    case command_refused:
        write_refusal(&asked);
        return status_bad_argument;
    case command_draws:
        switch (draw_numbers(asked.start, asked.end, asked.count)) {
        case draws_done:
            return status_success;
        case draws_generation_failed:
            return status_failure;
        default:
            return write_error();
        }
    default:
        return run_dialogue();
    }
}
