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

int generate_number_in(const number_range *range, raw_value_source next_raw_value, int32_t *number)
{
    uint32_t scale_multiplier = first_scale_multiplier;
    int32_t history_index = default_history_index;
    int32_t history_values[history_slots] = {0, 0, 0};

    if (range->range_is_set == 0) {
        return -1;
    }
    const int64_t counter_frequency = read_counter_frequency();
    if (load_history(history_values, &history_index) != 1) {
        return -1;
    }
    history_index = usable_history_index(history_index);

    const int64_t attempts_began = read_counter();
    const int64_t budget_ticks = counter_frequency / 1000 * attempt_budget_ms;
    for (int attempt = 0; attempt < max_attempts_per_request; ++attempt) {
        ++history_index;
        const uint32_t raw = next_raw_value(counter_frequency, scale_multiplier);
        if (scale_multiplier < last_scale_multiplier) {
            scale_multiplier *= 10;
        }
        const int32_t value = map_into_range(range, raw);
        // Only 6 wraps; an index already above 6 keeps growing.
        if (history_index == 6) {
            history_index = 3;
        }
        const bool repeated =
            value == history_values[0] || value == history_values[1] || value == history_values[2];
        // Every attempt's value enters the ring, a rejected one too.
        history_values[history_index % history_slots] = value;
        if (!repeated) {
            if (save_history(history_values, history_index) != 1) {
                return -1;
            }
            *number = value;
            return 1;
        }
        if (read_counter() - attempts_began >= budget_ticks) {
            break;
        }
    }
    return -1;
}
