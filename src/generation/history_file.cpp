#include "generation/history_file.h"

#include <cstdio>
#include <cstring>

#include "generation/decimal_field.h"

const char history_file_name[] = "rand_val_info.txt";

int parse_history(const char *text, size_t length, int32_t values[history_slots], int32_t *index)
{
    int32_t fields[4] = {0, 0, 0, default_history_index};
    int fields_read = 0;
    size_t position = 0;
    // Editors on Windows start UTF-8 files with a byte order mark.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        position = 3;
    }
    decimal_field field;
    decimal_field_begin(&field);
    while (fields_read < 4) {
        const int ch = position < length ? static_cast<unsigned char>(text[position]) : -1;
        const decimal_step step = decimal_field_feed(&field, ch, &fields[fields_read]);
        if (step == decimal_failed) {
            break;
        }
        if (step == decimal_done) {
            ++fields_read;
            // The character after a number may already begin the next one
            // ("1-2"): it is fed again to a new field.
            decimal_field_begin(&field);
            continue;
        }
        ++position;
    }
    for (int slot = 0; slot < history_slots; ++slot) {
        values[slot] = fields[slot];
    }
    *index = fields[3];
    return fields_read;
}

size_t format_history(const int32_t values[history_slots], int32_t index, char *buffer, size_t size)
{
    const int length = std::snprintf(buffer, size, "%d %d %d %d", static_cast<int>(values[0]),
                                     static_cast<int>(values[1]), static_cast<int>(values[2]), static_cast<int>(index));
    return length <= 0 || static_cast<size_t>(length) >= size ? 0 : static_cast<size_t>(length);
}

size_t format_history_image(const int32_t values[history_slots], int32_t index, int64_t old_size, char *buffer,
                            size_t size, size_t *text_length)
{
    const size_t length = format_history(values, index, buffer, size);
    *text_length = length;
    if (length == 0) {
        return 0;
    }
    size_t covered =
        old_size > static_cast<int64_t>(history_read_limit) ? history_read_limit : static_cast<size_t>(old_size);
    if (covered > size) {
        covered = size;
    }
    if (covered <= length) {
        return length;
    }
    std::memset(buffer + length, ' ', covered - length);
    return covered;
}

static file_open_result open_while_busy(history_file *history, file_access access, const deadline *limit)
{
    file_open_result opened;
    while ((opened = locked_file_open(history_file_name, access, &history->file)) == file_busy &&
           pause_before_next_try(limit)) {
    }
    history->writable = access == access_read_write;
    return opened;
}

// Opens the file, waiting while it is busy (a lease); one that may not be
// written is opened for reading, and its rewrite then fails.
static int open_waiting(history_file *history, const deadline *limit, failure_cause *cause)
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
    case file_busy:
        *cause = cause_history_still_locked;
        break;
    default:
        *cause = cause_history_unreadable;
        break;
    }
    return -1;
}

// Takes the lock, waiting while another holder has it. Where the file
// system has no locks, the file is used unlocked rather than not at all.
static int lock_waiting(const history_file *history, const deadline *limit, failure_cause *cause)
{
    lock_result locked;
    while ((locked = locked_file_try_lock(&history->file)) == lock_busy && pause_before_next_try(limit)) {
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

static int cause_of_look(name_look_result look, failure_cause *cause)
{
    switch (look) {
    case name_found:
        return 1;
    case name_absent:
        *cause = cause_history_absent;
        return -1;
    case name_through_foreign_link:
        *cause = cause_history_foreign_link;
        return -1;
    default:
        *cause = cause_history_unreadable;
        return -1;
    }
}

static bool same_file(const file_identity &a, const file_identity &b)
{
    return a.volume == b.volume && a.file == b.file;
}

int open_history(history_file *history, const wait_clock *clock, failure_cause *cause)
{
    deadline limit;
    deadline_start(&limit, clock, history_lock_wait_ms);
    for (int opening = 0; opening < history_reopen_limit; ++opening) {
        // A link of another user is refused before anything is opened through it.
        file_identity at_name;
        if (cause_of_look(identity_at_name(history_file_name, &at_name), cause) != 1 ||
            open_waiting(history, &limit, cause) != 1) {
            return -1;
        }
        if (lock_waiting(history, &limit, cause) != 1) {
            locked_file_close(&history->file);
            return -1;
        }
        // Another program may have renamed a new file over the name, or
        // swapped a link, while this one waited: the lock must be on the
        // file that the name leads to now.
        file_identity opened;
        const name_look_result look = identity_at_name(history_file_name, &at_name);
        if (locked_file_identity(&history->file, &opened) != 1) {
            locked_file_close(&history->file);
            *cause = cause_history_unreadable;
            return -1;
        }
        if (look == name_found && same_file(opened, at_name)) {
            return 1;
        }
        locked_file_close(&history->file);
        if (look == name_through_foreign_link) {
            *cause = cause_history_foreign_link;
            return -1;
        }
    }
    *cause = cause_history_replaced;
    return -1;
}

int load_history(history_file *history, int32_t values[history_slots], int32_t *index, failure_cause *cause)
{
    const int64_t size = locked_file_size(&history->file);
    if (size < 0) {
        *cause = cause_history_unreadable;
        return -1;
    }
    size_t kept = 0;
    while (kept < sizeof history->kept) {
        const long got = locked_file_read(&history->file, history->kept + kept, sizeof history->kept - kept);
        if (got < 0) {
            *cause = cause_history_unreadable;
            return -1;
        }
        if (got == 0) {
            break;
        }
        kept += static_cast<size_t>(got);
    }
    history->old_size = size;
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

// The rewrite's steps, each leaving a file that reads as one ring alone: a
// file that grows gets spaces after the old ring first (a reader may see the
// new length before the new bytes), then the new text goes over it all, and
// a longer old file is cut last.
static int write_image(const history_file *history, size_t image_length, size_t text_length)
{
    const int64_t old_size = history->old_size;
    if (static_cast<int64_t>(image_length) > old_size) {
        char spaces[history_text_max];
        const size_t growth = image_length - static_cast<size_t>(old_size);
        std::memset(spaces, ' ', sizeof spaces);
        if (growth > sizeof spaces || write_whole(history, old_size, spaces, growth) != 1) {
            return -1;
        }
    }
    if (write_whole(history, 0, history->image, image_length) != 1) {
        return -1;
    }
    return old_size <= static_cast<int64_t>(text_length) ||
                   locked_file_cut(&history->file, static_cast<int64_t>(text_length)) == 1
               ? 1
               : -1;
}

int save_history(history_file *history, const int32_t values[history_slots], int32_t index, failure_cause *cause)
{
    if (!history->writable) {
        *cause = cause_history_unwritable;
        return -1;
    }
    size_t text_length = 0;
    const size_t image_length =
        format_history_image(values, index, history->old_size, history->image, sizeof history->image, &text_length);
    if (image_length == 0) {
        *cause = cause_history_write_failed;
        return -1;
    }
    if (write_image(history, image_length, text_length) == 1) {
        return 1;
    }
    // Put the old bytes and length back, so that the file still holds the
    // ring it held (should this fail too, there is nothing more to do).
    write_whole(history, 0, history->kept, history->kept_length);
    locked_file_cut(&history->file, history->old_size);
    *cause = cause_history_write_failed;
    return -1;
}

void close_history(history_file *history)
{
    locked_file_close(&history->file);
}
