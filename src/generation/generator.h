// The generator: the user's range, the mapping of raw values into it, and
// the request that draws a number absent from the history ring.
#pragma once

#include <cstddef>
#include <cstdint>

#include "generation/failure_cause.h"
#include "generation/history_text.h"
#include "generation/timing_source.h"
#include "platform/clock.h"

struct number_range {
    int32_t range_start;   // lower bound as typed
    int32_t range_end;     // upper bound as typed
    int16_t range_is_set;  // 1 once set_range has run
};

// The last guard of a request that finds no acceptable number (a source that
// keeps returning one value): it gives up after this many attempts. A
// legitimate request needs a few; even a range of two numbers rarely needs
// a hundred.
constexpr int max_attempts_per_request = 1000;

// First and last scale multiplier of one request.
constexpr uint32_t first_scale_multiplier = 100;
constexpr uint32_t last_scale_multiplier = 100000000;

// Supplies one raw value per attempt, 0..999,999, timed by the counter
// given. Returns 1, or -1 when it could not (the counter could not be read).
using raw_value_source = int (*)(const loop_counter *counter, uint32_t scale_multiplier, uint32_t *raw);

// The clock a request times its attempts and waits by, and the source that
// turns its readings into raw values (the timing source; a script in tests).
// The source gets the clock's counter with the clock's own frequency.
struct generation_sources {
    const clock_source *clock;
    raw_value_source next_raw_value;
};

// Stores the bounds in the program-wide range.
void set_range(int32_t start, int32_t end);

// Maps a raw value into the program-wide range.
int32_t map_to_range(uint32_t raw);

// The value a raw value gives in the range between the two bounds,
// whichever order they were typed in: the smaller bound plus raw modulo the
// range's size.
int32_t value_in_range(const number_range *range, uint32_t raw);

// Brings an index read from the file below -1, whose slots would be
// negative, to the one in 3..5 that selects the same slots.
int32_t usable_history_index(int32_t index);

// The index of the next attempt: one more, 6 wrapping to 3. An index already
// above 6 keeps growing; only one that would pass INT32_MAX is brought to the
// one in 3..5 that selects the same slot.
int32_t next_history_index(int32_t index);

// The multiplier of the attempt with the given number (0 for the first):
// 100, 1,000, ... up to 100,000,000, which every later attempt keeps.
uint32_t scale_multiplier_of(size_t attempt);

enum decision_kind {
    decision_accepted,    // an attempt's value was absent from the ring
    decision_needs_more,  // every attempt given repeated a ring value
    decision_no_value,    // no attempt can ever succeed: a one-number range whose number is in the ring
};

struct attempt_decision {
    decision_kind kind;
    int32_t number;                 // the accepted value
    int32_t values[history_slots];  // the ring and index to save with it
    int32_t index;
};

// The attempt loop over raw values already measured, in order, from a ring
// and index as read from the file: each attempt raises the index (6 wraps to
// 3), maps its raw value, and stores the value in slot index mod 3, also when
// it repeats a ring value; the first value that repeats none is accepted.
attempt_decision decide_attempts(const number_range *range, const int32_t values[history_slots], int32_t index,
                                 const uint32_t *raw_values, size_t count);

// One request: measures raw values from the timing source without holding
// the history file, then, holding its lock, decides against the ring in the
// file and rewrites it. Returns 1 with the number stored in *number, or -1
// with the cause in *cause.
int generate_number(int32_t *number, failure_cause *cause);

// generate_number with a given range, raw-value source and clock.
int generate_number_in(const number_range *range, const generation_sources *sources, int32_t *number,
                       failure_cause *cause);
