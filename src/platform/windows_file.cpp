// Files on Windows: one handle per use, first opened to look at the file
// alone, then reopened from that handle for reading and writing; locked with
// LockFileEx on one byte far beyond any content, so that reads and writes of
// the content through other handles, this process's own included, are never
// blocked.
#include "platform/locked_file.h"

#include <aclapi.h>
#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>

// The record keeps the handle as an integer, which an fd is on POSIX systems.
static HANDLE handle_of(const locked_file *file)
{
    return reinterpret_cast<HANDLE>(file->handle);  // NOLINT(performance-no-int-to-ptr)
}

static OVERLAPPED position_of(int64_t offset)
{
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
    position.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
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
        if (length >= MAX_PATH || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, MAX_PATH) == 0) {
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

// Who owns the link: the user, SYSTEM or the Administrators (whom Windows
// makes the owner of what an elevated user creates), or anyone else, which
// an owner that cannot be read counts as.
static link_owner owner_of(HANDLE link)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return owner_other;
    }
    link_owner found = owner_other;
    if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) {
        found = owner_administrator;
    } else {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            // The user's record, with room for the SID it points into.
            alignas(TOKEN_USER) char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
            DWORD size = 0;
            if (GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
                EqualSid(owner, reinterpret_cast<TOKEN_USER *>(user)->User.Sid)) {
                found = owner_this_user;
            }
            CloseHandle(token);
        }
    }
    LocalFree(descriptor);
    return found;
}

// Rights to look at a file, its attributes and its owner, without reading
// or writing it. Backup semantics let a folder be looked at too.
static const DWORD look_rights = FILE_READ_ATTRIBUTES | READ_CONTROL;
static const DWORD look_flags = FILE_FLAG_BACKUP_SEMANTICS;

enum look_result { look_regular, look_not_regular, look_untrusted_link, look_failed };

// Opens what the name leads to for looking at it: the name itself, not
// following a link there, and, where it is a symbolic link or junction that
// trusted() accepts, what the link leads to. Another kind of reparse point
// (a cloud file, say) is opened as Windows opens it. What cannot be told is
// not followed. Returns look_regular with the handle in *looked, and in
// *direct whether the name was no reparse point, or why not with *error.
static look_result look_at_name(const wchar_t *name, link_trust trusted, HANDLE *looked, bool *direct, DWORD *error)
{
    HANDLE handle = CreateFileW(name, look_rights, share_all, nullptr, OPEN_EXISTING,
                                look_flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return look_failed;
    }
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        *error = GetLastError();
        CloseHandle(handle);
        return look_failed;
    }
    *direct = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    const bool is_link =
        !*direct && (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
    if (!*direct) {
        const bool followed = !is_link || trusted(owner_of(handle));
        CloseHandle(handle);
        if (!followed) {
            return look_untrusted_link;
        }
        handle = CreateFileW(name, look_rights, share_all, nullptr, OPEN_EXISTING, look_flags, nullptr);
        if (handle == INVALID_HANDLE_VALUE ||
            !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
            *error = GetLastError();
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
            }
            return look_failed;
        }
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return look_not_regular;
    }
    *looked = handle;
    return look_regular;
}

// The identity's queries. GetFileInformationByHandle gives the volume's
// serial number with the file's index, but under Wine the serial number
// (there as from FileIdInfo and GetVolumeInformationByHandleW) takes a round
// trip through the wineserver to the mount manager, several times what a
// look at the file costs; the volume's device name (GetFinalPathNameByHandleW)
// takes four wineserver requests, the handle's name (NtQueryObject) one.
// FileInternalInformation gives the same index alone, and FileStandardInfo
// the size and links, as cheaply as FileAttributeTagInfo: they ask the file
// itself, which Wine has at hand once a handle's first query fetched it. So
// the serial number is asked once per working folder (see volume_of_look),
// and the check at the name reads the folder's entry where it can (see
// still_at_name): under Wine each new handle costs wineserver requests.

// The serial number of the volume the file is on.
static bool serial_of(HANDLE handle, uint64_t *volume)
{
    DWORD serial = 0;
    if (!GetVolumeInformationByHandleW(handle, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
        return false;
    }
    *volume = serial;
    return true;
}

// One of ntdll's functions, found at run time, so that the program imports
// no DLL beyond those it does (ntdll is in every process).
template <typename Function>
static Function ntdll_function(const char *name)
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    // Through the generic function type, as a function's address is cast.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// The file's index on its volume, the one GetFileInformationByHandle gives.
static bool index_of(HANDLE handle, uint64_t *index)
{
    static const auto query = ntdll_function<decltype(&NtQueryInformationFile)>("NtQueryInformationFile");
    struct {
        LARGE_INTEGER index_number;
    } internal = {};
    IO_STATUS_BLOCK status = {};
    if (query == nullptr || query(handle, &status, &internal, sizeof internal, FileInternalInformation) < 0) {
        return false;
    }
    *index = static_cast<uint64_t>(internal.index_number.QuadPart);
    return true;
}

// A name without a folder part, one in the working folder, and no pattern
// (which a folder's listing would take it for).
static bool in_working_folder(const wchar_t *name)
{
    return std::wcspbrk(name, L"\\/:*?<>\"") == nullptr;
}

// The working folder, the process's current directory: its path, a handle
// that lists it, and its volume's serial number.
struct working_folder {
    wchar_t path[MAX_PATH];
    HANDLE listing;
    uint64_t volume;
};

static working_folder known_folder = {{L'\0'}, INVALID_HANDLE_VALUE, 0};

// The working folder stays the same folder while it is the current
// directory: Windows holds it open, so that it is neither renamed nor
// removed, and opens names without a folder part from it. So it is opened
// and its volume asked once, and again only when the current directory has
// another path. Returns nullptr where it cannot be had (a folder that may
// not be listed, say), which is known for that path too.
static const working_folder *current_folder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, path);
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    if (std::wcscmp(path, known_folder.path) != 0) {
        if (known_folder.listing != INVALID_HANDLE_VALUE) {
            CloseHandle(known_folder.listing);
        }
        std::memcpy(known_folder.path, path, (length + 1) * sizeof path[0]);
        known_folder.listing = CreateFileW(L".", FILE_LIST_DIRECTORY, share_all, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (known_folder.listing != INVALID_HANDLE_VALUE && !serial_of(known_folder.listing, &known_folder.volume)) {
            CloseHandle(known_folder.listing);
            known_folder.listing = INVALID_HANDLE_VALUE;
        }
    }
    return known_folder.listing != INVALID_HANDLE_VALUE ? &known_folder : nullptr;
}

// The volume of the file looked at. A file found in the working folder, the
// name no reparse point, is on the working folder's volume: only a reparse
// point leads off a volume. A link at the name, or a name with a folder
// part, may lead to another volume, whose number is asked each time.
// *in_folder tells whether the file was found in the working folder so.
static bool volume_of_look(const wchar_t *name, HANDLE looked, bool direct, uint64_t *volume, bool *in_folder)
{
    const working_folder *folder = direct && in_working_folder(name) ? current_folder() : nullptr;
    *in_folder = folder != nullptr;
    if (folder == nullptr) {
        return serial_of(looked, volume);
    }
    *volume = folder->volume;
    return true;
}

// The file last opened: its handle and volume, found when it was looked at,
// and, where it was found in the working folder under a name that is no
// reparse point, its index. Another open file's volume is asked.
static struct {
    HANDLE handle;
    uint64_t volume;
    bool in_folder;
    uint64_t index;
} last_opened = {INVALID_HANDLE_VALUE, 0, false, 0};

using query_directory_file = NTSTATUS(NTAPI *)(HANDLE folder, HANDLE event, PIO_APC_ROUTINE routine, void *context,
                                               IO_STATUS_BLOCK *status, void *entries, ULONG size,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN one, UNICODE_STRING *name,
                                               BOOLEAN restart);

// Whether the name, one in the working folder, leads to the file last opened,
// told without opening anything: the folder's entry for the name holds that
// file's index on its volume, and the file, which the entry then is, is no
// reparse point now (a listing may show an entry's attributes late). The
// entry's name is compared, as a listing may keep the first name it was
// asked. Where any of this fails, the name is looked at instead.
static bool still_at_name(const wchar_t *name)
{
    static const auto query_directory = ntdll_function<query_directory_file>("NtQueryDirectoryFile");
    const working_folder *folder = last_opened.in_folder ? current_folder() : nullptr;
    if (query_directory == nullptr || folder == nullptr || folder->volume != last_opened.volume) {
        return false;
    }
    UNICODE_STRING mask;
    mask.Buffer = const_cast<wchar_t *>(name);
    mask.Length = static_cast<USHORT>(std::wcslen(name) * sizeof name[0]);
    mask.MaximumLength = mask.Length;
    // The entry, with room for a name of any length.
    alignas(FILE_ID_BOTH_DIR_INFO) char found[sizeof(FILE_ID_BOTH_DIR_INFO) + MAX_PATH * sizeof(wchar_t)];
    const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(found);
    IO_STATUS_BLOCK status = {};
    FILE_ATTRIBUTE_TAG_INFO tag;
    return query_directory(folder->listing, nullptr, nullptr, nullptr, &status, found, sizeof found,
                           FileIdBothDirectoryInformation, TRUE, &mask, TRUE) >= 0 &&
           CompareStringOrdinal(entry->FileName, static_cast<int>(entry->FileNameLength / sizeof name[0]), name, -1,
                                TRUE) == CSTR_EQUAL &&
           static_cast<uint64_t>(entry->FileId.QuadPart) == last_opened.index &&
           GetFileInformationByHandleEx(last_opened.handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

file_open_result locked_file_open(const char *name, file_access access, link_trust trusted, locked_file *file)
{
    const wchar_t *wide_name = wide_name_of(name);
    if (wide_name == nullptr) {
        return file_open_failed;
    }
    HANDLE looked = INVALID_HANDLE_VALUE;
    bool direct = false;
    DWORD error = 0;
    switch (look_at_name(wide_name, trusted, &looked, &direct, &error)) {
    case look_regular:
        break;
    case look_not_regular:
        return file_not_regular;
    case look_untrusted_link:
        return file_through_untrusted_link;
    default:
        return open_error(error);
    }
    uint64_t volume = 0;
    uint64_t index = 0;
    bool in_folder = false;
    const bool volume_known = volume_of_look(wide_name, looked, direct, &volume, &in_folder);
    // The file looked at, reopened from its handle: on Windows nothing
    // swapped in at the name meanwhile is opened (Wine opens the handle's
    // path again). It is never created.
    const DWORD rights = access == access_read_write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const HANDLE handle = ReOpenFile(looked, rights, share_all, 0);
    error = GetLastError();
    CloseHandle(looked);
    if (handle == INVALID_HANDLE_VALUE) {
        return open_error(error);
    }
    in_folder = in_folder && index_of(handle, &index);
    if (volume_known) {
        last_opened.handle = handle;
        last_opened.volume = volume;
        last_opened.in_folder = in_folder;
        last_opened.index = index;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    file->locked_byte = -1;
    return file_opened;
}

lock_result locked_file_try_lock_whole(const locked_file *, lock_mode)
{
    // Windows' whole-file locks keep others from the content itself.
    return lock_unsupported;
}

void locked_file_unlock_whole(const locked_file *)
{
}

lock_result locked_file_try_lock_byte(locked_file *file, int64_t offset, lock_mode mode)
{
    OVERLAPPED position = position_of(offset);
    const DWORD flags = (mode == lock_exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(handle_of(file), flags, 0, 1, 0, &position)) {
        file->locked_byte = offset;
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

int locked_file_status(const locked_file *file, file_status *status)
{
    const HANDLE handle = handle_of(file);
    FILE_STANDARD_INFO standard;
    uint64_t volume = last_opened.volume;
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        !index_of(handle, &status->identity.file) || (handle != last_opened.handle && !serial_of(handle, &volume))) {
        return -1;
    }
    status->identity.volume = volume;
    status->size = standard.EndOfFile.QuadPart;
    status->links = standard.NumberOfLinks;
    status->regular = !standard.Directory;
    return 1;
}

name_look_result identity_at_name(const char *name, link_trust trusted, file_identity *identity)
{
    const wchar_t *wide_name = wide_name_of(name);
    if (wide_name == nullptr) {
        return name_look_failed;
    }
    if (in_working_folder(wide_name) && still_at_name(wide_name)) {
        *identity = file_identity{last_opened.volume, last_opened.index};
        return name_found;
    }
    HANDLE looked = INVALID_HANDLE_VALUE;
    bool direct = false;
    DWORD error = 0;
    switch (look_at_name(wide_name, trusted, &looked, &direct, &error)) {
    case look_regular:
        break;
    case look_untrusted_link:
        return name_through_untrusted_link;
    case look_not_regular:
        return name_not_regular;
    default:
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? name_absent : name_look_failed;
    }
    bool in_folder = false;
    const bool known =
        volume_of_look(wide_name, looked, direct, &identity->volume, &in_folder) && index_of(looked, &identity->file);
    CloseHandle(looked);
    return known ? name_found : name_look_failed;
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
    // record, which under Wine would cost a round trip to the wineserver for
    // the write's completion.
    LARGE_INTEGER position;
    position.QuadPart = offset;
    DWORD written = 0;
    if (!SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN) ||
        !WriteFile(handle_of(file), bytes, static_cast<DWORD>(length), &written, nullptr)) {
        return -1;
    }
    return static_cast<long>(written);
}

int locked_file_set_length(const locked_file *file, int64_t length)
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
    // Windows lets go of a lock left at the close only when it gets round to
    // it: the next request could find it still held.
    if (file->locked_byte >= 0) {
        OVERLAPPED position = position_of(file->locked_byte);
        UnlockFileEx(handle_of(file), 0, 1, 0, &position);
        file->locked_byte = -1;
    }
    if (handle_of(file) == last_opened.handle) {
        last_opened.handle = INVALID_HANDLE_VALUE;
        last_opened.in_folder = false;
    }
    CloseHandle(handle_of(file));
    file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}
