// The generator: the user's range, the mapping of raw values into it, and
// the request that draws a number absent from the history ring.
#pragma once

#include <cstdint>

#include "generation/history_file.h"

struct number_range {
    int32_t range_start;   // lower bound as typed
    int32_t range_end;     // upper bound as typed
    int16_t range_is_set;  // 1 once set_range has run
};

// A request with no acceptable number (a one-number range whose number is in
// the ring, or a source that keeps returning one value) has to end: it gives
// up once its attempts have taken 1.5 seconds, or after this many attempts
// of a source that takes no time. A legitimate request needs a few attempts;
// even a range of two numbers rarely needs forty.
constexpr int max_attempts_per_request = 1000;

// The time budget of one request, its wait for the history file's lock
// included, in thousandths of a second.
constexpr int64_t attempt_budget_ms = 1500;

// First and last scale multiplier of one request.
constexpr uint32_t first_scale_multiplier = 100;
constexpr uint32_t last_scale_multiplier = 100000000;

// Supplies one raw value per attempt, 0..999,999.
using raw_value_source = uint32_t (*)(int64_t counter_frequency, uint32_t scale_multiplier);

// Stores the bounds in the program-wide range.
void set_range(int32_t start, int32_t end);

// Maps a raw value into the program-wide range.
int32_t map_to_range(uint32_t raw);

// Maps a raw value into the range between the two bounds, whichever order
// they were typed in: the smaller bound plus raw modulo the range's size.
int32_t map_into_range(const number_range *range, uint32_t raw);

// Brings an index read from the file into the span where incrementing it can
// neither make a ring slot negative nor overflow within one request: an index
// outside -1..INT32_MAX - max_attempts_per_request is replaced by the one in
// 3..5 that selects the same slots.
int32_t usable_history_index(int32_t index);

// True once the attempts of a request that began elapsed_ticks ago have used
// up its time budget, for a counter of any frequency.
bool attempt_budget_spent(int64_t elapsed_ticks, int64_t counter_frequency);

// One request: locks and reads the history file, draws numbers from the
// timing source until one is absent from the history ring, then rewrites the
// ring. Returns 1 with the number stored in *number, or -1 for failure (range
// not set, history file absent, locked, not readable or not writable, no
// acceptable number within the time budget).
int generate_number(int32_t *number);

// generate_number with a given range and raw-value source.
int generate_number_in(const number_range *range, raw_value_source next_raw_value, int32_t *number);
