#include "generation/generator.h"

#include "generation/history_file.h"
#include "generation/timing_source.h"

static number_range program_range = {0, 0, 0};

void set_range(int32_t start, int32_t end)
{
    program_range.range_start = start;
    program_range.range_end = end;
    program_range.range_is_set = 1;
}

int32_t map_to_range(uint32_t raw)
{
    return value_in_range(&program_range, raw);
}

static int64_t low_bound(const number_range *range)
{
    return range->range_start < range->range_end ? range->range_start : range->range_end;
}

// In 64 bits the full 32-bit range has the size 2^32 instead of wrapping to 0.
static uint64_t range_size(const number_range *range)
{
    const int64_t high = range->range_start < range->range_end ? range->range_end : range->range_start;
    return static_cast<uint64_t>(high - low_bound(range)) + 1;
}

int32_t value_in_range(const number_range *range, uint32_t raw)
{
    return static_cast<int32_t>(low_bound(range) + static_cast<int64_t>(raw % range_size(range)));
}

static int32_t floor_remainder(int32_t value, int32_t divisor)
{
    const int32_t remainder = value % divisor;
    return remainder < 0 ? remainder + divisor : remainder;
}

int32_t usable_history_index(int32_t index)
{
    return index >= -1 ? index : 3 + floor_remainder(index, history_slots);
}

int32_t next_history_index(int32_t index)
{
    if (index == INT32_MAX) {
        // 2^31 would select slot 2^31 mod 3 = 2, as 5 does.
        return 5;
    }
    // Only 6 wraps; an index already above 6 keeps growing.
    return index + 1 == 6 ? 3 : index + 1;
}

uint32_t scale_multiplier_of(size_t attempt)
{
    uint32_t multiplier = first_scale_multiplier;
    for (size_t step = 0; step < attempt && multiplier < last_scale_multiplier; ++step) {
        multiplier *= 10;
    }
    return multiplier;
}

static bool in_ring(const int32_t values[history_slots], int32_t value)
{
    return value == values[0] || value == values[1] || value == values[2];
}

attempt_decision decide_attempts(const number_range *range, const int32_t values[history_slots], int32_t index,
                                 const uint32_t *raw_values, size_t count)
{
    attempt_decision decision = {decision_needs_more, 0, {values[0], values[1], values[2]}, index};
    // Every attempt of a one-number range gives that number, and storing it
    // keeps it in the ring: once it is there, none can succeed.
    if (range_size(range) == 1 && in_ring(values, static_cast<int32_t>(low_bound(range)))) {
        decision.kind = decision_no_value;
        return decision;
    }
    for (size_t attempt = 0; attempt < count; ++attempt) {
        decision.index = next_history_index(decision.index);
        const int32_t value = value_in_range(range, raw_values[attempt]);
        const bool repeated = in_ring(decision.values, value);
        // Every attempt's value enters the ring, a rejected one too.
        decision.values[decision.index % history_slots] = value;
        if (!repeated) {
            decision.kind = decision_accepted;
            decision.number = value;
            return decision;
        }
    }
    return decision;
}

int generate_number(int32_t *number, failure_cause *cause)
{
    static const generation_sources platform_sources = {&platform_clock, timed_raw_value};
    return generate_number_in(&program_range, &platform_sources, number, cause);
}

// The raw values of one request, measured so far without the lock.
struct measured_values {
    uint32_t raw[max_attempts_per_request];
    size_t count;
};

// The open history file of the request under way. Its buffers are large, so
// the one record lives here rather than on the stack.
static history_file request_file;

// A ring and index as read from the file.
struct ring_read {
    int32_t values[history_slots];
    int32_t index;
};

enum round_result { round_failed = -1, round_needs_more = 0, round_accepted = 1 };

// Takes the lock, reads the ring now in the file into *ring and decides over
// the raw values measured so far; an accepted number is saved before the
// lock goes.
static round_result decide_under_lock(const number_range *range, const clock_source *clock,
                                      const measured_values *measured, ring_read *ring, int32_t *number,
                                      failure_cause *cause)
{
    if (open_history(&request_file, clock, cause) != 1) {
        return round_failed;
    }
    round_result result = round_failed;
    if (load_history(&request_file, ring->values, &ring->index, cause) == 1) {
        ring->index = usable_history_index(ring->index);
        const attempt_decision decision =
            decide_attempts(range, ring->values, ring->index, measured->raw, measured->count);
        if (decision.kind == decision_accepted) {
            if (save_history(&request_file, decision.values, decision.index, cause) == 1) {
                *number = decision.number;
                result = round_accepted;
            }
        } else if (decision.kind == decision_no_value) {
            *cause = cause_no_value_possible;
        } else {
            result = round_needs_more;
        }
    }
    close_history(&request_file);
    return result;
}

static int measure_one(const generation_sources *sources, const loop_counter *counter, measured_values *measured)
{
    uint32_t raw = 0;
    if (sources->next_raw_value(counter, scale_multiplier_of(measured->count), &raw) != 1) {
        return -1;
    }
    measured->raw[measured->count++] = raw;
    return 1;
}

int generate_number_in(const number_range *range, const generation_sources *sources, int32_t *number,
                       failure_cause *cause)
{
    if (range->range_is_set == 0) {
        *cause = cause_range_unset;
        return -1;
    }
    // The frequency, read once for the request, goes with its clock.
    const loop_counter counter = loop_counter_of(sources->clock);
    if (counter.counter_frequency <= 0) {
        *cause = cause_counter_unusable;
        return -1;
    }
    measured_values measured;
    measured.count = 0;
    // Before any ring is read, one value is measured: most requests need no
    // other. A one-number range needs none to know that it has no value.
    bool ring_read_once = false;
    ring_read last_read = {{0, 0, 0}, default_history_index};
    for (;;) {
        // Without the lock: the spins that the ring read last still needs.
        if (!ring_read_once) {
            if (range_size(range) != 1 && measure_one(sources, &counter, &measured) != 1) {
                *cause = cause_counter_unusable;
                return -1;
            }
        } else {
            while (measured.count < static_cast<size_t>(max_attempts_per_request) &&
                   decide_attempts(range, last_read.values, last_read.index, measured.raw, measured.count).kind ==
                       decision_needs_more) {
                if (measure_one(sources, &counter, &measured) != 1) {
                    *cause = cause_counter_unusable;
                    return -1;
                }
            }
        }
        const round_result result = decide_under_lock(range, sources->clock, &measured, &last_read, number, cause);
        if (result != round_needs_more) {
            return result == round_accepted ? 1 : -1;
        }
        ring_read_once = true;
        if (measured.count >= static_cast<size_t>(max_attempts_per_request)) {
            *cause = cause_attempts_exhausted;
            return -1;
        }
    }
}
