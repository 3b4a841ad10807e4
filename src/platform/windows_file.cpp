// Files on Windows: one handle per use, locked with LockFileEx on one byte
// far beyond any content, so that reads and writes of the content through
// other handles, this process's own included, are never blocked.
#include "platform/locked_file.h"

#include <windows.h>

// Where the lock lies: the byte at offset 2^62.
static const DWORD lock_offset_low = 0;
static const DWORD lock_offset_high = 0x40000000;

// The record keeps the handle as an integer, which an fd is on POSIX systems.
static HANDLE handle_of(const locked_file *file)
{
    return reinterpret_cast<HANDLE>(file->handle);  // NOLINT(performance-no-int-to-ptr)
}

static OVERLAPPED at_offset(int64_t offset)
{
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
    position.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return position;
}

static OVERLAPPED lock_position()
{
    OVERLAPPED position = {};
    position.Offset = lock_offset_low;
    position.OffsetHigh = lock_offset_high;
    return position;
}

static bool wide_name_of(const char *name, wchar_t *wide, int size)
{
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, size) != 0;
}

// Other programs may read, write, rename and delete the file meanwhile.
static const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

static file_open_result open_error(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return file_absent;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return file_access_denied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return file_busy;
    default:
        return file_open_failed;
    }
}

file_open_result locked_file_open(const char *name, file_access access, locked_file *file)
{
    wchar_t wide_name[MAX_PATH];
    if (!wide_name_of(name, wide_name, MAX_PATH)) {
        return file_open_failed;
    }
    const DWORD rights = access == access_read_write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // OPEN_EXISTING: the file is never created.
    const HANDLE handle =
        CreateFileW(wide_name, rights, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder cannot be opened as a file at all.
        const DWORD attributes = GetFileAttributesW(wide_name);
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return file_not_regular;
        }
        return open_error(error);
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return file_not_regular;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    return file_opened;
}

lock_result locked_file_try_lock(const locked_file *file)
{
    OVERLAPPED position = lock_position();
    if (LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
        return lock_taken;
    }
    switch (GetLastError()) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
        return lock_busy;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return lock_unsupported;
    default:
        return lock_failed;
    }
}

static file_identity identity_of(const BY_HANDLE_FILE_INFORMATION &information)
{
    return file_identity{information.dwVolumeSerialNumber,
                         (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

int locked_file_status(const locked_file *file, file_status *status)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle_of(file), &information)) {
        return -1;
    }
    status->identity = identity_of(information);
    status->size =
        static_cast<int64_t>((static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    status->links = information.nNumberOfLinks;
    status->regular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return 1;
}

name_look_result identity_at_name(const char *name, file_identity *identity)
{
    wchar_t wide_name[MAX_PATH];
    if (!wide_name_of(name, wide_name, MAX_PATH)) {
        return name_look_failed;
    }
    // No access rights: only the file's attributes are looked at. Backup
    // semantics let a folder be looked at too.
    const HANDLE handle =
        CreateFileW(wide_name, 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? name_absent : name_look_failed;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!known) {
        return name_look_failed;
    }
    *identity = identity_of(information);
    return name_found;
}

long locked_file_read(const locked_file *file, char *buffer, size_t size)
{
    DWORD got = 0;
    if (!ReadFile(handle_of(file), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        return -1;
    }
    return static_cast<long>(got);
}

long locked_file_write_at(const locked_file *file, int64_t offset, const char *bytes, size_t length)
{
    OVERLAPPED position = at_offset(offset);
    DWORD written = 0;
    if (!WriteFile(handle_of(file), bytes, static_cast<DWORD>(length), &written, &position)) {
        return -1;
    }
    return static_cast<long>(written);
}

int locked_file_cut(const locked_file *file, int64_t length)
{
    LARGE_INTEGER end;
    end.QuadPart = length;
    return SetFilePointerEx(handle_of(file), end, nullptr, FILE_BEGIN) && SetEndOfFile(handle_of(file)) ? 1 : -1;
}

int locked_file_sync(const locked_file *file)
{
    return FlushFileBuffers(handle_of(file)) ? 1 : -1;
}

void locked_file_close(locked_file *file)
{
    OVERLAPPED position = lock_position();
    UnlockFileEx(handle_of(file), 0, 1, 0, &position);
    CloseHandle(handle_of(file));
    file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}
