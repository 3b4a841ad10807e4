// A request's own work beside its floor, timed by the Windows program's own
// code (under Wine, as the measuring tool runs it), in the working folder,
// which holds a history file: by turns, one request whose raw value takes no
// time (the history file's look-up, locks, checks, read, decision and
// rewrite) and the same file work in the five calls it cannot do without
// (CreateFileW, LockFileEx, ReadFile, SetFilePointerEx with WriteFile,
// CloseHandle). Prints each one's times in microseconds as JSON.
//
//     rand_val_request_timing.exe ROUNDS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "generation/generator.h"
#include "generation/history_file.h"
#include "platform/clock.h"

static uint32_t next_fresh_value;

// A source that takes no time and never repeats a value.
static int instant_raw_value(const clock_source *, int64_t, uint32_t, uint32_t *raw)
{
    next_fresh_value = (next_fresh_value + 1) % 1000000;
    *raw = next_fresh_value;
    return 1;
}

static bool request()
{
    static const generation_sources instant_sources = {&platform_clock, instant_raw_value};
    const number_range range = {0, 999999, 1};
    int32_t number = 0;
    failure_cause cause = cause_none;
    return generate_number_in(&range, &instant_sources, &number, &cause) == 1;
}

// The floor: the same file opened, locked on the tool's byte, read, written
// over with as many bytes (another last digit each time) and closed.
static bool floor_calls()
{
    wchar_t name[MAX_PATH];
    if (MultiByteToWideChar(CP_UTF8, 0, history_file_name, -1, name, MAX_PATH) == 0) {
        return false;
    }
    const HANDLE file =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    OVERLAPPED position = {};
    position.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(history_lock_offset) >> 32);
    position.Offset = static_cast<DWORD>(static_cast<uint64_t>(history_lock_offset) & 0xffffffffu);
    char text[history_text_max + 1];
    DWORD got = 0;
    DWORD written = 0;
    LARGE_INTEGER start = {};
    bool done = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position) &&
                ReadFile(file, text, sizeof text, &got, nullptr) && got > 0;
    if (done) {
        text[got - 1] = text[got - 1] == '2' ? '3' : '2';
        done = SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && WriteFile(file, text, got, &written, nullptr) &&
               written == got;
    }
    return CloseHandle(file) && done;
}

static double microseconds_since(const LARGE_INTEGER &began, int64_t frequency)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - began.QuadPart) * 1e6 / static_cast<double>(frequency);
}

static void print_times(const char *name, const std::vector<double> &times, bool last)
{
    std::printf("\"%s\": [", name);
    for (size_t i = 0; i < times.size(); ++i) {
        std::printf("%s%.2f", i == 0 ? "" : ", ", times[i]);
    }
    std::printf("]%s\n", last ? "" : ",");
}

int main(int argc, char **argv)
{
    const long rounds = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: rand_val_request_timing.exe ROUNDS (in a folder with a history file)\n");
        return 2;
    }
    const int64_t frequency = platform_clock.frequency();
    std::vector<double> requests;
    std::vector<double> floors;
    // A few rounds first, so that the file and Wine's caches are warm.
    const long warm = 20;
    for (long round = 0; round < warm + rounds; ++round) {
        double request_us = 0;
        double floor_us = 0;
        // Which goes first changes each round, so that neither always follows the other.
        for (int turn = 0; turn < 2; ++turn) {
            const bool request_turn = (turn == 0) == (round % 2 == 0);
            LARGE_INTEGER began;
            QueryPerformanceCounter(&began);
            if (!(request_turn ? request() : floor_calls())) {
                std::fprintf(stderr, "%s failed in round %ld\n", request_turn ? "a request" : "the floor", round);
                return 1;
            }
            (request_turn ? request_us : floor_us) = microseconds_since(began, frequency);
        }
        if (round >= warm) {
            requests.push_back(request_us);
            floors.push_back(floor_us);
        }
    }
    std::printf("{\n");
    print_times("request_us", requests, false);
    print_times("floor_us", floors, true);
    std::printf("}\n");
    return 0;
}
