// A raw-value source that plays back a script and records what it was asked,
// in place of the timing source.
#pragma once

#include <cstdint>
#include <vector>

struct scripted_source_state {
    std::vector<uint32_t> raw_values;  // played in order; the last one repeats
    std::vector<uint32_t> multipliers_seen;
};

inline scripted_source_state scripted_source;

inline void script_raw_values(std::vector<uint32_t> raw_values)
{
    scripted_source.raw_values = std::move(raw_values);
    scripted_source.multipliers_seen.clear();
}

inline uint32_t scripted_raw_value(int64_t, uint32_t scale_multiplier)
{
    const size_t call = scripted_source.multipliers_seen.size();
    scripted_source.multipliers_seen.push_back(scale_multiplier);
    const auto &values = scripted_source.raw_values;
    return values[call < values.size() ? call : values.size() - 1];
}

inline size_t scripted_calls()
{
    return scripted_source.multipliers_seen.size();
}
