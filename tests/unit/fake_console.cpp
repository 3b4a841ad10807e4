/*
 * Stands in for the console with one global record: tests queue bytes with arrival times, and the
 * reading functions take them from the front of that queue. Instead of waiting, a read moves the
 * scripted clock forward to the byte's arrival, so timing tests run at once. Written text gathers
 * in two strings, while mode changes, drops and flushes are noted in order. fake_console_reset has
 * to come first, because in the zeroed global every write fails.
 */
#include "fake_console.h"

#include "platform/console.h"
#include "scripted_clock.h"

fake_console_state fake_console;

void fake_console_reset(bool terminal)
{
    fake_console = fake_console_state{};
    fake_console.terminal = terminal;
    fake_console.writes_before_failure = -1;
    fake_console.shows_up_to = 0x10ffff;
    fake_console.text_form = text_form_shift_jis;
    fake_console.converts_to_locale = true;
    fake_console.converts_to_utf8 = true;
    reset_scripted_clock();
}

void fake_console_arrive(int64_t at_ms, const std::string &bytes)
{
    // Bytes are appended without sorting, so a caller must queue them in order of arrival: a later
    // byte at the front holds back those behind it.
    for (const char byte : bytes) {
        fake_console.input.push_back({at_ms, byte});
    }
}

void fake_console_arrive_spread(int64_t first_ms, int64_t step_ms, const std::string &bytes)
{
    for (size_t at = 0; at < bytes.size(); ++at) {
        fake_console.input.push_back({first_ms + static_cast<int64_t>(at) * step_ms, bytes[at]});
    }
}

std::string fake_console_left()
{
    std::string left;
    for (const auto &arrival : fake_console.input) {
        left.push_back(arrival.byte);
    }
    return left;
}

static void move_clock_to(int64_t at_ms)
{
    // The clock does not go back for a byte that arrived earlier. At a frequency of 1000, one tick
    // is one millisecond.
    if (at_ms > scripted_clock_ms()) {
        scripted_time.now = at_ms * scripted_time.frequency / 1000;
    }
}

// Waits for the next byte and takes it; -1 at the end of input.
static int take_next()
{
    if (fake_console.input.empty()) {
        return -1;
    }
    move_clock_to(fake_console.input.front().at_ms);
    const char byte = fake_console.input.front().byte;
    fake_console.input.pop_front();
    // Byte 0xff becomes 255 here and so stays distinct from the -1 for the end of input.
    return static_cast<unsigned char>(byte);
}

// Takes the bytes that have arrived by now, at most limit of them; returns
// how many.
static size_t take_arrived(size_t limit)
{
    size_t taken = 0;
    while (taken < limit && !fake_console.input.empty() && fake_console.input.front().at_ms <= scripted_clock_ms()) {
        fake_console.input.pop_front();
        ++taken;
    }
    return taken;
}

static int write_to(std::string *stream, const char *sjis_text)
{
    // A count of 2 lets two writes through; it then stays at 0, so later writes fail too and add
    // no text.
    if (fake_console.writes_before_failure == 0) {
        return -1;
    }
    if (fake_console.writes_before_failure > 0) {
        --fake_console.writes_before_failure;
    }
    *stream += sjis_text;
    return 1;
}

void console_prepare()
{
}

text_form console_text_form()
{
    return static_cast<text_form>(fake_console.text_form);
}

long console_convert_text(const char *sjis_text, bool to_utf8, char *output, size_t size)
{
    if (!(to_utf8 ? fake_console.converts_to_utf8 : fake_console.converts_to_locale)) {
        return -1;
    }
    const std::string converted = std::string(to_utf8 ? "<utf-8>" : "<locale>") + sjis_text;
    // No closing NUL is added, so an exact fit works: "abc" to UTF-8 becomes 10 bytes and needs a
    // size of 10.
    if (converted.size() > size) {
        return -1;
    }
    converted.copy(output, converted.size());
    return static_cast<long>(converted.size());
}

int console_write_text(console_stream stream, const char *text)
{
    return write_to(stream == console_output ? &fake_console.output : &fake_console.errors, text);
}

const char console_help_switch[] = "/?";

int console_arguments(int argc, char **argv, const char *const **arguments)
{
    *arguments = argv;
    return argc;
}

const char *console_translate(const char *message)
{
    const auto found = fake_console.translations.find(message);
    return found == fake_console.translations.end() ? message : found->second.c_str();
}

size_t console_decode_character(const char *text, size_t length, uint32_t *code)
{
    // UTF-8, by its lead byte and continuation bytes.
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const size_t size = bytes[0] < 0x80 ? 1 : bytes[0] >= 0xf0 ? 4 : bytes[0] >= 0xe0 ? 3 : bytes[0] >= 0xc0 ? 2 : 0;
    if (length == 0 || bytes[0] == 0 || size == 0 || size > length) {
        return 0;
    }
    // The mask drops the length bits of the lead byte: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xe9.
    uint32_t value = size == 1 ? bytes[0] : bytes[0] & (0x7fu >> size);
    for (size_t at = 1; at < size; ++at) {
        if ((bytes[at] & 0xc0) != 0x80) {
            return 0;
        }
        value = value << 6 | (bytes[at] & 0x3fu);
    }
    *code = value;
    return size;
}

bool console_can_show(console_stream, uint32_t code)
{
    return code <= fake_console.shows_up_to;
}

int console_write_message(console_stream stream, const char *text)
{
    return write_to(stream == console_output ? &fake_console.output : &fake_console.errors, text);
}

void console_read_begin()
{
}

int console_read_char()
{
    return take_next();
}

int console_key_mode_begin()
{
    if (!fake_console.terminal) {
        return -1;
    }
    fake_console.key_mode = true;
    fake_console.calls.push_back("key mode on");
    return 1;
}

int console_read_key_code()
{
    return take_next();
}

int console_input_arrives_within(int milliseconds)
{
    if (fake_console.input.empty()) {
        return -1;
    }
    // Looks at the next byte without taking it. From 100 with a wait of 50, a byte due at 150
    // gives 1 and one due at 151 gives 0; the clock stands at 150 in both cases.
    const int64_t at = fake_console.input.front().at_ms;
    if (at > scripted_clock_ms() + milliseconds) {
        move_clock_to(scripted_clock_ms() + milliseconds);
        return 0;
    }
    move_clock_to(at);
    return 1;
}

int console_drop_waiting_input()
{
    fake_console.calls.push_back("drop");
    // As a read of a terminal's queue takes up to a buffer's worth.
    take_arrived(256);
    // Bytes still to come count as more input. With 300 already arrived, 44 stay and the result is
    // 1.
    return fake_console.input.empty() ? -1 : 1;
}

void console_flush_input()
{
    fake_console.calls.push_back("flush");
    take_arrived(SIZE_MAX);
}

void console_key_mode_end()
{
    // Ending a mode that is not on leaves no record.
    if (fake_console.key_mode) {
        fake_console.calls.push_back("key mode off");
    }
    fake_console.key_mode = false;
}
