// A raw-value source that plays back a script and records what it was asked,
// in place of the timing source, and a clock that only moves when told to,
// so that no test waits through real time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "generation/deadline.h"
#include "generation/generator.h"

struct scripted_source_state {
    std::vector<uint32_t> raw_values;  // played in order; the last one repeats
    std::vector<uint32_t> multipliers_seen;
    int64_t ticks_per_call;               // how far each call moves the scripted clock
    std::function<void(size_t)> on_call;  // run at each call with its number, if set
};

inline scripted_source_state scripted_source;

// The scripted clock: 1,000 ticks per second, moved by pauses and calls.
struct scripted_clock_state {
    int64_t now;
    int64_t frequency;
    bool readable;
    int64_t paused_ms;
};

inline scripted_clock_state scripted_clock_time = {0, 1000, true, 0};

inline int read_scripted_counter(int64_t *ticks)
{
    if (!scripted_clock_time.readable) {
        return -1;
    }
    *ticks = scripted_clock_time.now;
    return 1;
}

inline int64_t scripted_frequency()
{
    return scripted_clock_time.frequency;
}

inline void scripted_pause(int milliseconds)
{
    scripted_clock_time.now += milliseconds * scripted_clock_time.frequency / 1000;
    scripted_clock_time.paused_ms += milliseconds;
}

inline const wait_clock scripted_clock = {read_scripted_counter, scripted_frequency, scripted_pause};

inline void script_raw_values(std::vector<uint32_t> raw_values)
{
    scripted_source.raw_values = std::move(raw_values);
    scripted_source.multipliers_seen.clear();
    scripted_source.ticks_per_call = 0;
    scripted_source.on_call = nullptr;
    scripted_clock_time = {0, 1000, true, 0};
}

inline int scripted_raw_value(int64_t, uint32_t scale_multiplier, uint32_t *raw)
{
    const size_t call = scripted_source.multipliers_seen.size();
    scripted_source.multipliers_seen.push_back(scale_multiplier);
    scripted_clock_time.now += scripted_source.ticks_per_call;
    if (scripted_source.on_call) {
        scripted_source.on_call(call);
    }
    const auto &values = scripted_source.raw_values;
    *raw = values[call < values.size() ? call : values.size() - 1];
    return 1;
}

inline size_t scripted_calls()
{
    return scripted_source.multipliers_seen.size();
}

// The scripted source with the scripted clock, or with the platform's clock
// where a test waits for another process.
inline const generation_sources scripted_sources = {scripted_raw_value, &scripted_clock};
inline const generation_sources scripted_sources_real_clock = {scripted_raw_value, &platform_clock};
