// Why a request gave -1. The dialogue shows one failure text for all of
// them; the cause is kept beside the result so that it can be told apart
// where that matters (the tests).
#pragma once

enum failure_cause {
    cause_none,
    cause_range_unset,
    cause_counter_unusable,        // no counter frequency, or the counter could not be read
    cause_history_absent,          // no history file (the tool never creates one)
    cause_history_not_regular,     // a folder, FIFO, socket or device in its place
    cause_history_untrusted_link,  // reached through a symbolic link of another user
    cause_history_unreadable,      // may not be opened, or a read failed
    cause_history_still_locked,    // another holder kept its lock (or lease) past the wait
    cause_history_lock_failed,     // the lock could not be taken for another reason
    cause_history_replaced,        // the name kept leading to another file than the one opened
    cause_history_unwritable,      // opened for reading only
    cause_history_write_failed,    // the rewrite failed; the old content was put back
    cause_no_value_possible,       // a one-number range whose number is in the ring
    cause_attempts_exhausted,      // no acceptable number within the attempt limit
};
