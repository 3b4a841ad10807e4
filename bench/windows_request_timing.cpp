// A request's own work beside its floor, timed by the Windows program's own
// code (under Wine, as the measuring tool runs it), in the working folder,
// which holds a history file: by turns, one request whose raw value takes no
// time (the history file's look-up, locks, checks, read, decision and
// rewrite) and the same file work in the five calls it cannot do without
// (CreateFileW, LockFileEx, ReadFile, SetFilePointerEx with WriteFile,
// CloseHandle). Or, by turns, the queries that a check of the file's
// identity could make, each on a new handle to the file that a first query
// has already been made on, and that first query. Prints each one's times in
// microseconds as JSON.
//
//     rand_val_request_timing.exe request ROUNDS
//     rand_val_request_timing.exe queries ROUNDS
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "generation/generator.h"
#include "generation/history_file.h"
#include "platform/clock.h"

static uint32_t next_fresh_value;

static int next_fresh(uint32_t *raw)
{
    next_fresh_value = (next_fresh_value + 1) % 1000000;
    *raw = next_fresh_value;
    return 1;
}

// A source that takes no time and never repeats a value, for the raw-value
// source of this tree (a counter and the multiplier) and for that of the
// earlier commits the measuring tool builds this program with (a clock, its
// frequency and the multiplier): the pointer's type picks the one it takes.
template <typename Counter, typename Multiplier>
static int instant_raw_value(Counter, Multiplier, uint32_t *raw)
{
    return next_fresh(raw);
}

template <typename Clock, typename Frequency, typename Multiplier>
static int instant_raw_value(Clock, Frequency, Multiplier, uint32_t *raw)
{
    return next_fresh(raw);
}

// The byte the tool locks, 2^62, as the earlier commits do not all name it.
static const uint64_t tool_lock_byte = uint64_t{1} << 62;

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
    position.OffsetHigh = static_cast<DWORD>(tool_lock_byte >> 32);
    position.Offset = static_cast<DWORD>(tool_lock_byte & 0xffffffffu);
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

// A few rounds first, so that the file and Wine's caches are warm.
static const long warm_rounds = 20;

static int time_requests(long rounds, int64_t frequency)
{
    std::vector<double> requests;
    std::vector<double> floors;
    for (long round = 0; round < warm_rounds + rounds; ++round) {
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
        if (round >= warm_rounds) {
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

// ntdll's functions, as the program finds them.
template <typename Function>
static Function from_ntdll(const char *name)
{
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

struct query {
    const char *name;
    bool (*ask)(HANDLE handle);
};

static bool ask_information(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(handle, &information) != 0;
}

static bool ask_id_info(HANDLE handle)
{
    FILE_ID_INFO id;
    return GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0;
}

static bool ask_volume_serial(HANDLE handle)
{
    DWORD serial = 0;
    return GetVolumeInformationByHandleW(handle, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) != 0;
}

static bool ask_device_name(HANDLE handle)
{
    wchar_t path[MAX_PATH + 64];
    const DWORD length = GetFinalPathNameByHandleW(handle, path, MAX_PATH + 64, VOLUME_NAME_NT);
    return length > 0 && length < MAX_PATH + 64;
}

static bool ask_object_name(HANDLE handle)
{
    static const auto query_object = from_ntdll<decltype(&NtQueryObject)>("NtQueryObject");
    alignas(8) char name[2048];
    ULONG length = 0;
    return query_object(handle, ObjectNameInformation, name, sizeof name, &length) >= 0;
}

static bool ask_internal(HANDLE handle)
{
    static const auto query_file = from_ntdll<decltype(&NtQueryInformationFile)>("NtQueryInformationFile");
    LARGE_INTEGER index;
    IO_STATUS_BLOCK status;
    return query_file(handle, &status, &index, sizeof index, FileInternalInformation) >= 0;
}

static bool ask_standard(HANDLE handle)
{
    FILE_STANDARD_INFO standard;
    return GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) != 0;
}

static bool ask_tag(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) != 0;
}

static bool ask_type(HANDLE handle)
{
    return GetFileType(handle) == FILE_TYPE_DISK;
}

static const query queries[] = {
    {"GetFileInformationByHandle", ask_information},
    {"GetFileInformationByHandleEx(FileIdInfo)", ask_id_info},
    {"GetVolumeInformationByHandleW", ask_volume_serial},
    {"GetFinalPathNameByHandleW(VOLUME_NAME_NT)", ask_device_name},
    {"NtQueryObject(ObjectNameInformation)", ask_object_name},
    {"NtQueryInformationFile(FileInternalInformation)", ask_internal},
    {"GetFileInformationByHandleEx(FileStandardInfo)", ask_standard},
    {"GetFileInformationByHandleEx(FileAttributeTagInfo)", ask_tag},
    {"GetFileType", ask_type},
};

// The handle that the program's look at the name opens.
static HANDLE new_look()
{
    wchar_t name[MAX_PATH];
    if (MultiByteToWideChar(CP_UTF8, 0, history_file_name, -1, name, MAX_PATH) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, FILE_READ_ATTRIBUTES | READ_CONTROL,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

static int time_queries(long rounds, int64_t frequency)
{
    constexpr size_t count = sizeof queries / sizeof queries[0];
    std::vector<double> times[count];
    std::vector<double> first_times;
    for (long round = 0; round < warm_rounds + rounds; ++round) {
        for (size_t turn = 0; turn < count; ++turn) {
            const size_t which = (static_cast<size_t>(round) + turn) % count;
            const HANDLE look = new_look();
            LARGE_INTEGER began;
            QueryPerformanceCounter(&began);
            const bool first = look != INVALID_HANDLE_VALUE && ask_tag(look);
            const double first_us = microseconds_since(began, frequency);
            QueryPerformanceCounter(&began);
            const bool asked = first && queries[which].ask(look);
            const double asked_us = microseconds_since(began, frequency);
            if (look != INVALID_HANDLE_VALUE) {
                CloseHandle(look);
            }
            if (!asked) {
                std::fprintf(stderr, "%s failed in round %ld\n", queries[which].name, round);
                return 1;
            }
            if (round >= warm_rounds) {
                times[which].push_back(asked_us);
                first_times.push_back(first_us);
            }
        }
    }
    std::printf("{\n");
    for (size_t which = 0; which < count; ++which) {
        print_times(queries[which].name, times[which], false);
    }
    print_times("first query on a new handle", first_times, true);
    std::printf("}\n");
    return 0;
}

int main(int argc, char **argv)
{
    const long rounds = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    const bool requests = argc == 3 && std::strcmp(argv[1], "request") == 0;
    if (rounds <= 0 || (!requests && std::strcmp(argv[1], "queries") != 0)) {
        std::fprintf(stderr, "usage: rand_val_request_timing.exe request|queries ROUNDS (in a folder with a history "
                             "file)\n");
        return 2;
    }
    const int64_t frequency = platform_clock.frequency();
    return requests ? time_requests(rounds, frequency) : time_queries(rounds, frequency);
}
