// Files on Windows: one handle per use, locked with LockFileEx on one byte
// far beyond any content, so that reads and writes of the content through
// other handles, this process's own included, are never blocked.
#include "platform/locked_file.h"

#include <aclapi.h>
#include <windows.h>

#include <cstring>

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

// The name as Windows takes it. Each request looks its one name up twice,
// to open it and to check it: the conversion is made once and kept.
static const wchar_t *wide_name_of(const char *name)
{
    static char converted[MAX_PATH];
    static wchar_t wide[MAX_PATH];
    if (std::strcmp(name, converted) != 0) {
        const size_t length = std::strlen(name);
        if (length >= MAX_PATH || MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, MAX_PATH) == 0) {
            converted[0] = '\0';
            wide[0] = L'\0';
            return nullptr;
        }
        std::memcpy(converted, name, length + 1);
    }
    return wide;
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

// Whether a symbolic link's or junction's owner is this user, SYSTEM or the
// Administrators (whom Windows makes the owner of what an elevated user
// creates): the only links that are followed. A link whose owner cannot be
// read counts as another user's.
static bool owned_by_user_or_system(HANDLE link)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool trusted = IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
    HANDLE token = nullptr;
    if (!trusted && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        // The user's record, with room for the SID it points into.
        alignas(TOKEN_USER) char found[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        DWORD size = 0;
        trusted = GetTokenInformation(token, TokenUser, found, sizeof found, &size) &&
                  EqualSid(owner, reinterpret_cast<TOKEN_USER *>(found)->User.Sid);
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return trusted;
}

enum link_check { link_none, link_followed, link_foreign, link_check_failed };

// What stands at the name, opened without following a link: the file itself
// (returned in *opened with the rights asked for), or a reparse point,
// closed again: a symbolic link or junction to be followed only when its
// owner may be trusted, or another kind (a cloud file, say) to be opened as
// Windows opens it. With information, its identity and size come from the
// same query as its attributes, and the reparse tag is asked for only where
// the attributes show a reparse point.
static link_check open_without_following(const wchar_t *name, DWORD rights, DWORD flags,
                                         BY_HANDLE_FILE_INFORMATION *information, HANDLE *opened, DWORD *error)
{
    const HANDLE handle = CreateFileW(name, rights | READ_CONTROL, share_all, nullptr, OPEN_EXISTING,
                                      flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return link_check_failed;
    }
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    bool known = false;
    if (information != nullptr) {
        known = GetFileInformationByHandle(handle, information) != 0;
        tag.FileAttributes = known ? information->dwFileAttributes : 0;
        known = known && ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
                          GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag));
    } else {
        known = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) != 0;
    }
    // What cannot be told is not opened: a link it could be stays unfollowed.
    if (!known) {
        *error = GetLastError();
        CloseHandle(handle);
        return link_check_failed;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        *opened = handle;
        return link_none;
    }
    const bool is_link = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
    const bool followed = !is_link || owned_by_user_or_system(handle);
    CloseHandle(handle);
    return followed ? link_followed : link_foreign;
}

// Opens name: the file itself, or, through a link at the name that this
// user, SYSTEM or the Administrators own, what the link leads to; with
// information, the file's identity and size too. Returns
// INVALID_HANDLE_VALUE with *error or *foreign set otherwise.
static HANDLE open_checked(const wchar_t *name, DWORD rights, DWORD flags, BY_HANDLE_FILE_INFORMATION *information,
                           DWORD *error, bool *foreign)
{
    *foreign = false;
    HANDLE handle = INVALID_HANDLE_VALUE;
    switch (open_without_following(name, rights, flags, information, &handle, error)) {
    case link_none:
        return handle;
    case link_foreign:
        *foreign = true;
        return INVALID_HANDLE_VALUE;
    case link_followed:
        break;
    default:
        return INVALID_HANDLE_VALUE;
    }
    handle = CreateFileW(name, rights, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
    } else if (information != nullptr && !GetFileInformationByHandle(handle, information)) {
        *error = GetLastError();
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    return handle;
}

file_open_result locked_file_open(const char *name, file_access access, locked_file *file)
{
    const wchar_t *wide_name = wide_name_of(name);
    if (wide_name == nullptr) {
        return file_open_failed;
    }
    const DWORD rights = access == access_read_write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // OPEN_EXISTING: the file is never created.
    DWORD error = 0;
    bool foreign = false;
    const HANDLE handle = open_checked(wide_name, rights, FILE_ATTRIBUTE_NORMAL, nullptr, &error, &foreign);
    if (foreign) {
        return file_through_foreign_link;
    }
    if (handle == INVALID_HANDLE_VALUE) {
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
    const wchar_t *wide_name = wide_name_of(name);
    if (wide_name == nullptr) {
        return name_look_failed;
    }
    // No rights but to read the owner: only the file's attributes are looked
    // at. Backup semantics let a folder be looked at too.
    BY_HANDLE_FILE_INFORMATION information;
    DWORD error = 0;
    bool foreign = false;
    const HANDLE handle = open_checked(wide_name, 0, FILE_FLAG_BACKUP_SEMANTICS, &information, &error, &foreign);
    if (foreign) {
        return name_through_foreign_link;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? name_absent : name_look_failed;
    }
    CloseHandle(handle);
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
    // The file pointer set first, then one write without an OVERLAPPED
    // record: under Wine, a write with one costs a round trip to the
    // wineserver for its completion, 64 microseconds here, where the seek
    // and the write took 4 together.
    LARGE_INTEGER position;
    position.QuadPart = offset;
    DWORD written = 0;
    if (!SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN) ||
        !WriteFile(handle_of(file), bytes, static_cast<DWORD>(length), &written, nullptr)) {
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
