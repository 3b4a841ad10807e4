// A clock that only moves when told to, and a raw-value source that plays
// back a script, in place of the platform's counter and the timing source,
// so that no test waits through real time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "generation/generator.h"
#include "platform/clock.h"

// The scripted clock: 1,000 ticks per second, moved by pauses (unless it is
// frozen) and by each raw value the scripted source gives.
struct scripted_clock_state {
    int64_t now;
    int64_t frequency;
    bool readable;
    bool frozen;  // pauses do not move it, as a counter that stopped
    int64_t paused_ms;
    int64_t reads;
};

inline scripted_clock_state scripted_time = {0, 1000, true, false, 0, 0};

// The clock at 0, 1,000 ticks a second, readable and running.
inline void reset_scripted_clock()
{
    scripted_time = scripted_clock_state{0, 1000, true, false, 0, 0};
}

// The clock's time in milliseconds.
inline int64_t scripted_clock_ms()
{
    return scripted_time.now * 1000 / scripted_time.frequency;
}

inline int read_scripted_counter(int64_t *ticks)
{
    ++scripted_time.reads;
    if (!scripted_time.readable) {
        return -1;
    }
    *ticks = scripted_time.now;
    return 1;
}

inline int64_t scripted_frequency()
{
    return scripted_time.frequency;
}

inline void scripted_pause(int milliseconds)
{
    if (!scripted_time.frozen) {
        scripted_time.now += milliseconds * scripted_time.frequency / 1000;
    }
    scripted_time.paused_ms += milliseconds;
}

inline const clock_source scripted_clock = {read_scripted_counter, scripted_frequency, scripted_pause};

struct scripted_source_state {
    std::vector<uint32_t> raw_values;  // played in order; the last one repeats
    std::vector<uint32_t> multipliers_seen;
    int64_t ticks_per_call;               // how far each call moves the clock it is given
    std::function<void(size_t)> on_call;  // run at each call with its number, if set
};

inline scripted_source_state scripted_source;

// Resets the clock and the source, which then plays raw_values.
inline void script_raw_values(std::vector<uint32_t> raw_values)
{
    scripted_source.raw_values = std::move(raw_values);
    scripted_source.multipliers_seen.clear();
    scripted_source.ticks_per_call = 0;
    scripted_source.on_call = nullptr;
    reset_scripted_clock();
}

inline int scripted_raw_value(const loop_counter *counter, uint32_t scale_multiplier, uint32_t *raw)
{
    const size_t call = scripted_source.multipliers_seen.size();
    scripted_source.multipliers_seen.push_back(scale_multiplier);
    if (counter->clock == &scripted_clock) {
        scripted_time.now += scripted_source.ticks_per_call;
    }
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

// The scripted source with the scripted clock, and with the platform's
// clock where a test waits for another process.
inline const generation_sources scripted_sources = {&scripted_clock, scripted_raw_value};
inline const generation_sources scripted_sources_real_clock = {&platform_clock, scripted_raw_value};
