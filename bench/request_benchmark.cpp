// How long a number takes: one busy loop, one timed raw value, and one whole
// request, and what a request costs beyond the loop it has to run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "generation/generator.h"
#include "generation/history_file.h"
#include "generation/timing_source.h"
#include "platform/clock.h"

static void BM_spin_delay(benchmark::State &state)
{
    for (auto _ : state) {
        spin_delay();
    }
}
BENCHMARK(BM_spin_delay)->Unit(benchmark::kMillisecond);

static void BM_timed_raw_value(benchmark::State &state)
{
    const int64_t frequency = platform_clock.frequency();
    for (auto _ : state) {
        uint32_t raw = 0;
        benchmark::DoNotOptimize(timed_raw_value(&platform_clock, frequency, 100, &raw));
        benchmark::DoNotOptimize(raw);
    }
}
BENCHMARK(BM_timed_raw_value)->Unit(benchmark::kMillisecond);

static long attempts_made;

static int counted_raw_value(const clock_source *clock, int64_t counter_frequency, uint32_t scale_multiplier,
                             uint32_t *raw)
{
    ++attempts_made;
    return timed_raw_value(clock, counter_frequency, scale_multiplier, raw);
}

static const generation_sources timed_sources = {&platform_clock, counted_raw_value};

// Works in a new folder under TMPDIR that holds a fresh history file;
// returns the folder to go back to.
static std::filesystem::path enter_history_folder(const char *name)
{
    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    const fs::path folder = fs::temp_directory_path() / name;
    fs::create_directories(folder);
    fs::current_path(folder);
    std::FILE *file = std::fopen(history_file_name, "w");
    std::fputs("-2147483648 -2147483648 -2147483648 2", file);
    std::fclose(file);
    return previous;
}

static void leave_history_folder(const std::filesystem::path &previous)
{
    const std::filesystem::path folder = std::filesystem::current_path();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

// A whole request on a history file in a folder of its own (under TMPDIR);
// the range is wide, so that only durations equal to the microsecond repeat.
static void BM_generate_number(benchmark::State &state)
{
    const std::filesystem::path previous = enter_history_folder("rand_val_bench");
    const number_range range = {0, 999999, 1};
    int failures = 0;
    attempts_made = 0;
    for (auto _ : state) {
        int32_t number = 0;
        failure_cause cause = cause_none;
        failures += generate_number_in(&range, &timed_sources, &number, &cause) != 1;
        benchmark::DoNotOptimize(number);
    }
    state.counters["attempts"] = static_cast<double>(attempts_made) / static_cast<double>(state.iterations());
    leave_history_folder(previous);
    if (failures > 0) {
        state.SkipWithError("a request failed");
    }
}
BENCHMARK(BM_generate_number)->Unit(benchmark::kMillisecond);

static uint32_t next_fresh_value;

// A source that takes no time and never repeats a value.
static int instant_raw_value(const clock_source *, int64_t, uint32_t, uint32_t *raw)
{
    next_fresh_value = (next_fresh_value + 1) % 1000000;
    *raw = next_fresh_value;
    return 1;
}

static const generation_sources instant_sources = {&platform_clock, instant_raw_value};

// A request's own work with the busy loop taken out: the lock, the read and
// the rewrite of the history file.
static void BM_request_without_loop(benchmark::State &state)
{
    const std::filesystem::path previous = enter_history_folder("rand_val_bench_file");
    const number_range range = {0, 999999, 1};
    int failures = 0;
    for (auto _ : state) {
        int32_t number = 0;
        failure_cause cause = cause_none;
        failures += generate_number_in(&range, &instant_sources, &number, &cause) != 1;
        benchmark::DoNotOptimize(number);
    }
    leave_history_folder(previous);
    if (failures > 0) {
        state.SkipWithError("a request failed");
    }
}
BENCHMARK(BM_request_without_loop)->Unit(benchmark::kMicrosecond);

// The ratio of a whole request to one busy loop, measured in alternation so
// that a change of clock speed during the run affects both sides alike.
static void print_request_to_loop_ratio(int pairs)
{
    const std::filesystem::path previous = enter_history_folder("rand_val_bench_ratio");
    const number_range range = {0, 999999, 1};
    const int64_t frequency = platform_clock.frequency();
    int64_t loop_ticks = 0;
    int64_t request_ticks = 0;
    attempts_made = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        int64_t t0 = 0;
        int64_t t1 = 0;
        int64_t t2 = 0;
        platform_clock.read(&t0);
        spin_delay();
        platform_clock.read(&t1);
        int32_t number = 0;
        failure_cause cause = cause_none;
        generate_number_in(&range, &timed_sources, &number, &cause);
        platform_clock.read(&t2);
        loop_ticks += t1 - t0;
        request_ticks += t2 - t1;
    }
    leave_history_folder(previous);
    const double attempts = static_cast<double>(attempts_made) / pairs;
    const double ratio = static_cast<double>(request_ticks) / static_cast<double>(loop_ticks);
    std::printf("\n%d requests alternating with %d busy loops (history file under %s):\n", pairs, pairs,
                std::filesystem::temp_directory_path().string().c_str());
    std::printf("  one busy loop %.3f ms, one whole request %.3f ms, %.4f attempts per request\n",
                loop_ticks * 1e3 / frequency / pairs, request_ticks * 1e3 / frequency / pairs, attempts);
    std::printf("  whole request / one busy loop: %.4f\n", ratio);
    // A repeat costs a whole loop more; per loop run, what is left is the
    // request's own work, mostly the history file's read and rewrite.
    std::printf("  whole request / its busy loops: %.4f\n", ratio / attempts);
}

int main(int argc, char **argv)
{
    // A run of chosen benchmarks (--benchmark_filter) is left to them alone.
    bool filtered = false;
    for (int arg = 1; arg < argc; ++arg) {
        filtered = filtered || std::strncmp(argv[arg], "--benchmark_filter", 18) == 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!filtered) {
        print_request_to_loop_ratio(400);
    }
    benchmark::Shutdown();
    return 0;
}
