// The history file on Windows: one handle per request, locked with LockFileEx
// on one byte far beyond any content, so that reads and writes of the content
// through other handles, this process's own included, are never blocked.
#include "platform/platform.h"

#include <windows.h>

// Where the lock lies: the byte at offset 2^62.
static const DWORD lock_offset_low = 0;
static const DWORD lock_offset_high = 0x40000000;

// The record keeps the handle as an integer, which an fd is on POSIX systems.
static HANDLE handle_of(const locked_file *file)
{
    return reinterpret_cast<HANDLE>(file->handle);  // NOLINT(performance-no-int-to-ptr)
}

static OVERLAPPED lock_position()
{
    OVERLAPPED position = {};
    position.Offset = lock_offset_low;
    position.OffsetHigh = lock_offset_high;
    return position;
}

// Tries the lock every millisecond until the deadline: a blocking LockFileEx
// cannot be given one.
static int lock_exclusively(HANDLE handle, int64_t wait_ms)
{
    const int64_t deadline = read_counter() + (wait_ms > 0 ? wait_ms : 0) * read_counter_frequency() / 1000;
    for (;;) {
        OVERLAPPED position = lock_position();
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
            return 1;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            // A file system without locks: the file is used unlocked.
            return 1;
        }
        if (read_counter() >= deadline) {
            return -1;
        }
        Sleep(1);
    }
}

static HANDLE open_existing(const wchar_t *name, DWORD access)
{
    // OPEN_EXISTING: the file is never created. Other programs may read,
    // write, rename and delete it meanwhile.
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int locked_file_open(const char *name, int64_t wait_ms, locked_file *file)
{
    wchar_t wide_name[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide_name, MAX_PATH) == 0) {
        return -1;
    }
    bool writable = true;
    HANDLE handle = open_existing(wide_name, GENERIC_READ | GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        // A read-only file is read, and its rewrite fails.
        writable = false;
        handle = open_existing(wide_name, GENERIC_READ);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK || lock_exclusively(handle, wait_ms) != 1) {
        CloseHandle(handle);
        return -1;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    file->writable = writable;
    return 1;
}

long locked_file_read(const locked_file *file, char *buffer, size_t size)
{
    DWORD got = 0;
    if (!ReadFile(handle_of(file), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        return -1;
    }
    return static_cast<long>(got);
}

int64_t locked_file_size(const locked_file *file)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(handle_of(file), &size) ? size.QuadPart : -1;
}

int locked_file_write_at_start(const locked_file *file, const char *bytes, size_t length)
{
    if (!file->writable) {
        return -1;
    }
    size_t done = 0;
    while (done < length) {
        OVERLAPPED position = {};
        position.Offset = static_cast<DWORD>(done);
        DWORD written = 0;
        if (!WriteFile(handle_of(file), bytes + done, static_cast<DWORD>(length - done), &written, &position) ||
            written == 0) {
            return -1;
        }
        done += written;
    }
    return 1;
}

int locked_file_cut(const locked_file *file, int64_t length)
{
    LARGE_INTEGER end;
    end.QuadPart = length;
    return file->writable && SetFilePointerEx(handle_of(file), end, nullptr, FILE_BEGIN) &&
                   SetEndOfFile(handle_of(file))
               ? 1
               : -1;
}

void locked_file_close(locked_file *file)
{
    OVERLAPPED position = lock_position();
    UnlockFileEx(handle_of(file), 0, 1, 0, &position);
    CloseHandle(handle_of(file));
    file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}
