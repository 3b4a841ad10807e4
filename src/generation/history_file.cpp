#include "generation/history_file.h"

#include <cstring>

#include "shared/deadline.h"

const char history_file_name[] = "rand_val_info.txt";

// The links followed on the way to the file: the user's own and the
// system's administrators'. Another user's link, in a folder shared with
// others, could aim the rewrite at any file of the user's.
static bool link_is_trusted(link_owner owner)
{
    return owner == owner_this_user || owner == owner_administrator;
}

static file_open_result open_while_busy(history_file *history, file_access access, deadline *limit)
{
    file_open_result opened;
    while ((opened = locked_file_open(history_file_name, access, link_is_trusted, &history->file)) == file_busy &&
           pause_before_next_try(limit)) {
    }
    history->writable = access == access_read_write;
    return opened;
}

// Opens the file, waiting while it is busy (a lease); one that may not be
// written is opened for reading, and its rewrite then fails.
static int open_waiting(history_file *history, deadline *limit, failure_cause *cause)
{
    file_open_result opened = open_while_busy(history, access_read_write, limit);
    if (opened == file_access_denied) {
        opened = open_while_busy(history, access_read_only, limit);
    }
    switch (opened) {
    case file_opened:
        return 1;
    case file_absent:
        *cause = cause_history_absent;
        break;
    case file_not_regular:
        *cause = cause_history_not_regular;
        break;
    case file_through_untrusted_link:
        *cause = cause_history_untrusted_link;
        break;
    case file_busy:
        *cause = cause_history_still_locked;
        break;
    default:
        *cause = cause_history_unreadable;
        break;
    }
    return -1;
}

// The tool's lock, tried once: flock on the whole file, which other
// programs take with flock(1), and the record lock on the byte at
// history_lock_offset, which copies of the Windows build take, so that
// copies of either build exclude each other. A file open for reading only
// takes the record lock shared: it is never written, and a writer's lock
// still keeps it out. Either lock is enough where the other is missing.
static lock_result try_tool_lock(history_file *history)
{
    const lock_result whole = locked_file_try_lock_whole(&history->file, lock_exclusive);
    if (whole == lock_busy || whole == lock_failed) {
        return whole;
    }
    const lock_result record = locked_file_try_lock_byte(&history->file, history_lock_offset,
                                                         history->writable ? lock_exclusive : lock_shared);
    if (record == lock_busy || record == lock_failed) {
        if (whole == lock_taken) {
            locked_file_unlock_whole(&history->file);
        }
        return record;
    }
    return whole == lock_taken || record == lock_taken ? lock_taken : lock_unsupported;
}

// Takes the lock, waiting while another holder has it. Where the file
// system has no locks, the file is used unlocked rather than not at all.
static int lock_waiting(history_file *history, deadline *limit, failure_cause *cause)
{
    lock_result locked;
    while ((locked = try_tool_lock(history)) == lock_busy && pause_before_next_try(limit)) {
    }
    switch (locked) {
    case lock_taken:
    case lock_unsupported:
        return 1;
    case lock_busy:
        *cause = cause_history_still_locked;
        return -1;
    default:
        *cause = cause_history_lock_failed;
        return -1;
    }
}

static bool same_file(const file_identity &a, const file_identity &b)
{
    return a.volume == b.volume && a.file == b.file;
}

enum hold_check { hold_kept, hold_lost, hold_failed };

// Whether the locked file is still the history file: a regular file that
// has not been removed and that the name leads to now. Another program may
// have renamed a new file over the name, or swapped a link, while this one
// waited for the lock.
static hold_check check_hold(history_file *history, failure_cause *cause)
{
    file_status status;
    if (locked_file_status(&history->file, &status) != 1) {
        *cause = cause_history_unreadable;
        return hold_failed;
    }
    if (!status.regular) {
        *cause = cause_history_not_regular;
        return hold_failed;
    }
    history->size = status.size;
    if (status.links == 0) {
        return hold_lost;
    }
    file_identity at_name;
    switch (identity_at_name(history_file_name, link_is_trusted, &at_name)) {
    case name_found:
        return same_file(status.identity, at_name) ? hold_kept : hold_lost;
    case name_through_untrusted_link:
        *cause = cause_history_untrusted_link;
        return hold_failed;
    case name_not_regular:
        *cause = cause_history_not_regular;
        return hold_failed;
    case name_absent:
        return hold_lost;
    default:
        *cause = cause_history_unreadable;
        return hold_failed;
    }
}

int open_history(history_file *history, const clock_source *clock, failure_cause *cause)
{
    deadline limit;
    deadline_start(&limit, clock, history_lock_wait_ms);
    for (int opening = 0; opening < history_reopen_limit; ++opening) {
        if (open_waiting(history, &limit, cause) != 1) {
            return -1;
        }
        if (lock_waiting(history, &limit, cause) != 1) {
            locked_file_close(&history->file);
            return -1;
        }
        const hold_check hold = check_hold(history, cause);
        if (hold == hold_kept) {
            return 1;
        }
        locked_file_close(&history->file);
        if (hold == hold_failed) {
            return -1;
        }
    }
    *cause = cause_history_replaced;
    return -1;
}

int load_history(history_file *history, int32_t values[history_slots], int32_t *index, failure_cause *cause)
{
    // One read for the size seen and a byte more: a read that comes back
    // short has met the end, and no second read is needed to learn it. A
    // file that grew meanwhile is read on, up to the limit.
    const size_t limit = sizeof history->kept;
    const size_t expected =
        history->size < static_cast<int64_t>(limit) ? static_cast<size_t>(history->size) + 1 : limit;
    size_t kept = 0;
    while (kept < limit) {
        const size_t asked = kept < expected ? expected - kept : limit - kept;
        const long got = locked_file_read(&history->file, history->kept + kept, asked);
        if (got < 0) {
            *cause = cause_history_unreadable;
            return -1;
        }
        kept += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < asked) {
            break;
        }
    }
    history->kept_length = kept;
    parse_history(history->kept, kept, values, index);
    return 1;
}

// Writes all the bytes at offset, short writes continued.
static int write_whole(const history_file *history, int64_t offset, const char *bytes, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const long written =
            locked_file_write_at(&history->file, offset + static_cast<int64_t>(done), bytes + done, length - done);
        if (written <= 0) {
            return -1;
        }
        done += static_cast<size_t>(written);
    }
    return 1;
}

// The file's length as far as this request knows it: a program that takes
// no lock may have made it longer between the size and the read.
static int64_t known_length(const history_file *history)
{
    const int64_t read = static_cast<int64_t>(history->kept_length);
    return history->size > read ? history->size : read;
}

// The rewrite's steps, each leaving a file that reads as one ring alone,
// also after a power cut at any moment: the old ring until the text is
// written, the new one from then on.
static int write_image(const history_file *history, size_t image_length, size_t text_length)
{
    const int64_t length = known_length(history);
    if (static_cast<int64_t>(image_length) > length) {
        // Spaces after the old ring first, durable before any of the new
        // text: until then a power cut leaves the old ring, with spaces or
        // NUL bytes after it, never new bytes cut short by the old length.
        char spaces[history_text_max];
        const size_t growth = image_length - static_cast<size_t>(length);
        std::memset(spaces, ' ', sizeof spaces);
        if (growth > sizeof spaces || write_whole(history, length, spaces, growth) != 1 ||
            locked_file_sync(&history->file) != 1) {
            return -1;
        }
    }
    // Over bytes that already exist, within the first sector: the old bytes
    // or the new ones, never a length of its own.
    if (write_whole(history, 0, history->image, image_length) != 1) {
        return -1;
    }
    if (length <= static_cast<int64_t>(history_sector_size)) {
        return 1;
    }
    // A longer file (another program's): the first sector, which now reads
    // as the new ring whatever follows it, is made durable before the cut,
    // so that the cut can never keep old bytes in place of new ones.
    return locked_file_sync(&history->file) == 1 &&
                   locked_file_set_length(&history->file, static_cast<int64_t>(text_length)) == 1
               ? 1
               : -1;
}

int save_history(history_file *history, const int32_t values[history_slots], int32_t index, failure_cause *cause)
{
    if (!history->writable) {
        *cause = cause_history_unwritable;
        return -1;
    }
    // The new text with spaces over the old bytes, no further than the
    // first sector: a file longer than that is cut to the text.
    const int64_t length = known_length(history);
    const size_t covered =
        length < static_cast<int64_t>(history_sector_size) ? static_cast<size_t>(length) : history_sector_size;
    size_t text_length = 0;
    const size_t image_length =
        format_history_image(values, index, covered, history->image, sizeof history->image, &text_length);
    if (image_length == 0) {
        *cause = cause_history_write_failed;
        return -1;
    }
    if (write_image(history, image_length, text_length) == 1) {
        return 1;
    }
    // Put the old bytes and length back, so that the file still holds the
    // ring it held. This holds for one fault; should the undo fail too, the
    // file may keep part of the new bytes.
    write_whole(history, 0, history->kept, history->kept_length < image_length ? history->kept_length : image_length);
    locked_file_set_length(&history->file, length);
    *cause = cause_history_write_failed;
    return -1;
}

void close_history(history_file *history)
{
    locked_file_close(&history->file);
}
