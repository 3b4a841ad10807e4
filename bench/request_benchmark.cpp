// How long a number takes: the busy loop beside other forms and placements
// of it, one timed raw value, one whole request, and what a request costs
// beyond its loop, beside the least that its file work could cost. Its
// output is Google Benchmark's alone, so that --benchmark_format=json gives
// JSON.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "generation/generator.h"
#include "generation/history_file.h"
#include "generation/timing_source.h"
#include "loop_forms.h"
#include "platform/clock.h"

static void BM_spin_delay(benchmark::State &state)
{
    for (auto _ : state) {
        spin_delay();
    }
}
BENCHMARK(BM_spin_delay)->Unit(benchmark::kMillisecond);

// The other forms of the loop, and the program's instructions in two places.
static void BM_loop_form(benchmark::State &state, void (*loop)())
{
    for (auto _ : state) {
        loop();
    }
}
BENCHMARK_CAPTURE(BM_loop_form, test_then_increment, spin_form_test_then_increment)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_loop_form, do_while_increment, spin_form_do_while_increment)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_loop_form, not_equal, spin_form_not_equal)->Unit(benchmark::kMillisecond);
#ifdef SPIN_PLACED_COPIES
BENCHMARK_CAPTURE(BM_loop_form, body_at_0, spin_copy_body_at_0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_loop_form, body_at_56, spin_copy_body_at_56)->Unit(benchmark::kMillisecond);
#endif

// All of them by turns: each iteration runs every loop once, one after
// another, starting with the next one each time, so that a change of the
// machine's speed, which comes every few seconds here, falls on all of them
// alike. The counters are each loop's median time in milliseconds (_ms) and
// the median over the rounds of its time over spin_delay()'s in the same
// round (_ratio).
static double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

static void BM_loop_forms_by_turns(benchmark::State &state)
{
    const struct {
        const char *name;
        void (*loop)();
    } loops[] = {
        {"spin_delay", spin_delay},
        {"test_then_increment", spin_form_test_then_increment},
        {"do_while_increment", spin_form_do_while_increment},
        {"not_equal", spin_form_not_equal},
#ifdef SPIN_PLACED_COPIES
        {"body_at_0", spin_copy_body_at_0},
        {"body_at_56", spin_copy_body_at_56},
#endif
    };
    constexpr size_t count = sizeof loops / sizeof loops[0];
    std::vector<double> times[count];
    std::vector<double> ratios[count];
    size_t first = 0;
    for (auto _ : state) {
        double round[count];
        for (size_t turn = 0; turn < count; ++turn) {
            const size_t which = (first + turn) % count;
            const auto began = std::chrono::steady_clock::now();
            loops[which].loop();
            round[which] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        }
        first = (first + 1) % count;
        for (size_t which = 0; which < count; ++which) {
            times[which].push_back(round[which]);
            ratios[which].push_back(round[which] / round[0]);
        }
    }
    for (size_t which = 0; which < count; ++which) {
        state.counters[std::string(loops[which].name) + "_ms"] = median_of(times[which]);
        state.counters[std::string(loops[which].name) + "_ratio"] = median_of(ratios[which]);
    }
}
BENCHMARK(BM_loop_forms_by_turns)->Unit(benchmark::kMillisecond);

static void BM_timed_raw_value(benchmark::State &state)
{
    const loop_counter counter = loop_counter_of(&platform_clock);
    for (auto _ : state) {
        uint32_t raw = 0;
        benchmark::DoNotOptimize(timed_raw_value(&counter, 100, &raw));
        benchmark::DoNotOptimize(raw);
    }
}
BENCHMARK(BM_timed_raw_value)->Unit(benchmark::kMillisecond);

static long attempts_made;

static int counted_raw_value(const loop_counter *counter, uint32_t scale_multiplier, uint32_t *raw)
{
    ++attempts_made;
    return timed_raw_value(counter, scale_multiplier, raw);
}

static const generation_sources timed_sources = {&platform_clock, counted_raw_value};

// Works in a new folder under TMPDIR that holds a fresh history file, its
// name ending in the process ID, so that copies of the benchmark run side by
// side; returns the folder to go back to.
static std::filesystem::path enter_history_folder(const char *name)
{
    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    const fs::path folder = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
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
static int instant_raw_value(const loop_counter *, uint32_t, uint32_t *raw)
{
    next_fresh_value = (next_fresh_value + 1) % 1000000;
    *raw = next_fresh_value;
    return 1;
}

static const generation_sources instant_sources = {&platform_clock, instant_raw_value};

// A request's own work with the busy loop taken out: the history file's
// look-up, locks, checks, read, decision and rewrite.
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

// A request's file work in the fewest system calls, beside the request's
// own work: open the file, take flock, read it, write a text of the same
// length over it, close it; with the checks, also the record lock beside
// flock, the file's status after the lock, and the look at the name that
// checks it still leads to the file, each as cheap as it can be had.
static bool checks_pass(int fd)
{
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(1) << 62;
    range.l_len = 1;
    struct statx file;
    struct statx at_name;
    const unsigned int fields = STATX_TYPE | STATX_INO | STATX_NLINK | STATX_SIZE;
    return fcntl(fd, F_OFD_SETLK, &range) == 0 && statx(fd, "", AT_EMPTY_PATH, fields, &file) == 0 &&
           statx(AT_FDCWD, history_file_name, AT_SYMLINK_NOFOLLOW, fields, &at_name) == 0 &&
           file.stx_ino == at_name.stx_ino && file.stx_dev_major == at_name.stx_dev_major &&
           file.stx_dev_minor == at_name.stx_dev_minor;
}

static void BM_request_floor(benchmark::State &state, bool checked)
{
    const std::filesystem::path previous = enter_history_folder("rand_val_bench_floor");
    char text[history_text_max + 1];
    int failures = 0;
    for (auto _ : state) {
        const int fd = open(history_file_name, O_RDWR | O_CLOEXEC);
        const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && (!checked || checks_pass(fd));
        const ssize_t got = held ? read(fd, text, sizeof text) : -1;
        if (got > 0) {
            // Another last digit of the index each time.
            text[got - 1] = text[got - 1] == '2' ? '3' : '2';
            failures += pwrite(fd, text, static_cast<size_t>(got), 0) != got;
        } else {
            ++failures;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    leave_history_folder(previous);
    if (failures > 0) {
        state.SkipWithError("a rewrite failed");
    }
}
BENCHMARK_CAPTURE(BM_request_floor, bare, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_request_floor, checked, true)->Unit(benchmark::kMicrosecond);

// One rewrite of the history file by the program's code (open and lock,
// read, write the next ring, close), and the same with an fdatasync before
// the close: the rewrite syncs only when the file grows or is longer than a
// sector, never in the steady state that this one is.
static void BM_history_rewrite(benchmark::State &state, bool synced)
{
    const std::filesystem::path previous = enter_history_folder("rand_val_bench_rewrite");
    static history_file history;
    int failures = 0;
    for (auto _ : state) {
        failure_cause cause = cause_none;
        int32_t values[history_slots];
        int32_t index = 0;
        if (open_history(&history, &platform_clock, &cause) != 1) {
            ++failures;
            continue;
        }
        if (load_history(&history, values, &index, &cause) == 1) {
            index = next_history_index(usable_history_index(index));
            values[index % history_slots] = index;
            failures += save_history(&history, values, index, &cause) != 1;
            failures += synced && locked_file_sync(&history.file) != 1;
        } else {
            ++failures;
        }
        close_history(&history);
    }
    leave_history_folder(previous);
    if (failures > 0) {
        state.SkipWithError("a rewrite failed");
    }
}
BENCHMARK_CAPTURE(BM_history_rewrite, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_history_rewrite, fdatasync, true)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
