// The program's exit statuses, for every way it ends.
#pragma once

enum exit_status {
    // The user ended the dialogue (a key other than Enter, the end of
    // input), or the numbers, the help or the version were written.
    status_success = 0,
    // A number was not generated, or a text not written (standard output
    // closed, a full disk, a broken pipe): a caller must not take a failure
    // for success, nor numbers for shown.
    status_failure = 1,
    // The command line was refused.
    status_bad_argument = 2,
};
