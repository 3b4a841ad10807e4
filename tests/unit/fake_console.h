// A fake console, linked in place of the platform's: standard input as
// bytes that arrive at given moments of the scripted clock and then end, a
// terminal or not, what was written, and what is left for the program that
// runs next.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct fake_console_state {
    struct arrival {
        int64_t at_ms;  // on the scripted clock
        char byte;
    };
    bool terminal;                   // whether key mode can begin
    bool key_mode;                   // in key mode now
    std::deque<arrival> input;       // still to be read, in order; after the last byte the input ends
    std::string output;              // each text written to standard output, as given
    std::string errors;              // and to standard error
    int writes_before_failure;       // -1: every write works
    std::vector<std::string> calls;  // "key mode on", "key mode off", "drop", "flush"
    // The messages' side: arguments and messages are UTF-8 here; the
    // translations a catalog would give; the largest code point the streams
    // show (0x7f: ASCII alone).
    std::map<std::string, std::string> translations;
    uint32_t shows_up_to;
    // The dialogue's texts' side: the form the console takes, and whether
    // the system's converters into the locale's set and into UTF-8 work
    // (each marks what it converted: "<locale>" or "<utf-8>" before it).
    int text_form;
    bool converts_to_locale;
    bool converts_to_utf8;
};

extern fake_console_state fake_console;

// No input, a terminal where asked, nothing written; the scripted clock at 0.
void fake_console_reset(bool terminal);

// Bytes that arrive at at_ms on the scripted clock (after what is there).
void fake_console_arrive(int64_t at_ms, const std::string &bytes);

// Bytes that arrive one at a time, every step_ms from first_ms on.
void fake_console_arrive_spread(int64_t first_ms, int64_t step_ms, const std::string &bytes);

// What standard input still holds: what the program that runs next would get.
std::string fake_console_left();
