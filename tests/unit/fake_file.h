// A fake file layer, linked in place of the platform's: the history file and
// its name in memory, results of each call that a test can script, a record
// of the calls, and what a power cut could leave of the file at any moment.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/locked_file.h"

struct fake_file_object {
    std::string content;
    file_identity identity;
    uint64_t links;
    bool regular;
    // The power cut's view: the content as last made durable, and the
    // writes and cuts made since, in order.
    std::string durable;
    struct change {
        bool is_cut;
        int64_t offset;  // for a write
        std::string bytes;
        int64_t length;  // for a cut
    };
    std::vector<change> pending;
};

struct fake_file_state {
    std::vector<fake_file_object> objects;
    int at_name;      // the object the name leads to, -1 for none
    int open_object;  // the object of the open handle, -1 for none
    size_t position;  // the open handle's read position

    // Links on the way to the file, by their owners: each is put to the
    // caller's rule, at every open and look.
    std::vector<link_owner> link_owners;

    // Results to give instead of the real ones, one per call, front first.
    std::deque<file_open_result> opens;  // file_opened: open what the name leads to
    std::deque<lock_result> locks;       // the lock on the whole file
    std::deque<lock_result> byte_locks;  // the lock on one byte
    std::deque<name_look_result> looks;  // name_found: the identity the name leads to
    std::deque<long> writes;             // -1 fails; otherwise at most this many bytes
    std::deque<int> cuts;                // -1 fails
    std::deque<int> syncs;               // -1 fails

    // Called with each call's name ("open", "lock", "unlock", "status",
    // "look", "read", "write", "cut", "sync", "close") before it acts.
    std::function<void(const std::string &call)> before;
    // Each call, as "open rw", "lock whole", "lock byte", "write 0 47",
    // "cut 7" and so on; a shared lock says so ("lock byte shared").
    std::vector<std::string> calls;
    // The offset of each byte lock asked for.
    std::vector<int64_t> byte_lock_offsets;
    // The name's content after each change of it.
    std::vector<std::string> states;
};

extern fake_file_state fake_files;

// Empties the fake: no file at the name, nothing scripted or recorded.
void fake_reset();

// Puts a new regular file with text at the name (a new identity, durable).
void fake_put(const std::string &text);

// What the name holds now, or "<absent>".
std::string fake_text();

// Every content that a power cut could leave at the name since the file was
// last made durable: any of the pending writes may have reached the disk or
// not, and the length is the one after some prefix of the changes (a length
// that outruns the data shows NUL bytes).
std::vector<std::string> fake_power_cut_contents();
