#include "generation/generator.h"

#include "generation/timing_source.h"
#include "platform/platform.h"

static number_range program_range = {0, 0, 0};

void set_range(int32_t start, int32_t end)
{
    program_range.range_start = start;
    program_range.range_end = end;
    program_range.range_is_set = 1;
}

int32_t map_to_range(uint32_t raw)
{
    return map_into_range(&program_range, raw);
}

int32_t map_into_range(const number_range *range, uint32_t raw)
{
    const int64_t low = range->range_start < range->range_end ? range->range_start : range->range_end;
    const int64_t high = range->range_start < range->range_end ? range->range_end : range->range_start;
    // In 64 bits the full 32-bit range has the size 2^32 instead of wrapping to 0.
    const uint64_t size = static_cast<uint64_t>(high - low) + 1;
    return static_cast<int32_t>(low + static_cast<int64_t>(raw % size));
}

static int32_t floor_remainder(int32_t value, int32_t divisor)
{
    const int32_t remainder = value % divisor;
    return remainder < 0 ? remainder + divisor : remainder;
}

int32_t usable_history_index(int32_t index)
{
    if (index >= -1 && index <= INT32_MAX - max_attempts_per_request) {
        return index;
    }
    return 3 + floor_remainder(index, history_slots);
}

int generate_number(int32_t *number)
{
    return generate_number_in(&program_range, timed_raw_value, number);
}

bool attempt_budget_spent(int64_t elapsed_ticks, int64_t counter_frequency)
{
    // In floating point: exact for any counter below 2^52 ticks per second,
    // and free of overflow and truncation for every other.
    return static_cast<double>(elapsed_ticks) >=
           static_cast<double>(counter_frequency) * (static_cast<double>(attempt_budget_ms) / 1000.0);
}

// The attempt loop on a loaded ring: returns 1 with the accepted number and
// the ring and index to save, or -1 when the budget ran out.
static int draw_number(const number_range *range, raw_value_source next_raw_value, int64_t counter_frequency,
                       int64_t request_began, int32_t history_values[history_slots], int32_t *history_index,
                       int32_t *number)
{
    uint32_t scale_multiplier = first_scale_multiplier;
    for (int attempt = 0; attempt < max_attempts_per_request; ++attempt) {
        ++*history_index;
        const uint32_t raw = next_raw_value(counter_frequency, scale_multiplier);
        if (scale_multiplier < last_scale_multiplier) {
            scale_multiplier *= 10;
        }
        const int32_t value = map_into_range(range, raw);
        // Only 6 wraps; an index already above 6 keeps growing.
        if (*history_index == 6) {
            *history_index = 3;
        }
        const bool repeated = value == history_values[0] || value == history_values[1] || value == history_values[2];
        // Every attempt's value enters the ring, a rejected one too.
        history_values[*history_index % history_slots] = value;
        if (!repeated) {
            *number = value;
            return 1;
        }
        if (attempt_budget_spent(read_counter() - request_began, counter_frequency)) {
            break;
        }
    }
    return -1;
}

int generate_number_in(const number_range *range, raw_value_source next_raw_value, int32_t *number)
{
    int32_t history_index = default_history_index;
    int32_t history_values[history_slots] = {0, 0, 0};

    if (range->range_is_set == 0) {
        return -1;
    }
    const int64_t counter_frequency = read_counter_frequency();
    const int64_t request_began = read_counter();
    // The lock is held from before the read until after the rewrite, so that
    // no other copy's ring is lost in between; waiting for it counts toward
    // the request's budget.
    locked_file file;
    if (open_history(&file, attempt_budget_ms) != 1) {
        return -1;
    }
    int32_t accepted = 0;
    int result = load_history(&file, history_values, &history_index);
    if (result == 1) {
        history_index = usable_history_index(history_index);
        result = draw_number(range, next_raw_value, counter_frequency, request_began, history_values, &history_index,
                             &accepted);
    }
    if (result == 1) {
        result = save_history(&file, history_values, history_index);
    }
    close_history(&file);
    if (result == 1) {
        *number = accepted;
    }
    return result;
}
