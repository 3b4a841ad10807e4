// The history file's waits, checks and rewrite, over the fake file layer and
// the scripted clock: the same on every platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_file.h"
#include "generation/history_file.h"
#include "scripted_clock.h"

// Runs whole requests through open_history, load_history, save_history and close_history over a
// fake file, then checks the text left, the cause given, the calls logged or the milliseconds
// paused. save_request and load_ring keep the order the calls need: open, load, then perhaps save,
// and close. Trouble comes in through fake_files, either as a queue of results for a step or as a
// hook that runs before it. The one history object below, the fake and the clock are shared by all
// the tests, so the fixture resets the last two before each test.
static history_file history;

// The ring a reader of "%d %d %d %d" finds in a text (its first 64 KiB, as
// the tool reads it), as one string.
static std::string ring_read_from(const std::string &text)
{
    int32_t values[3];
    int32_t index;
    const size_t length = text.size() < 65536 ? text.size() : 65536;
    parse_history(text.data(), length, values, &index);
    return std::to_string(values[0]) + " " + std::to_string(values[1]) + " " + std::to_string(values[2]) + " " +
           std::to_string(index);
}

// The file layer's calls so far, those whose text holds part (all of them
// by default), joined with commas.
static std::string calls_joined(const std::string &part = "")
{
    std::string joined;
    for (const std::string &call : fake_files.calls) {
        if (call.find(part) != std::string::npos) {
            joined += (joined.empty() ? "" : ", ") + call;
        }
    }
    return joined;
}

// One request's file work: open and lock, load, save the ring given, close.
static int save_request(const int32_t ring[3], int32_t index, failure_cause *cause)
{
    int32_t values[3];
    int32_t old_index;
    // A failed open returns without a close, since open_history leaves no file open then; the last
    // test here checks that.
    if (open_history(&history, &scripted_clock, cause) != 1) {
        return -1;
    }
    // The load has to come before the save, which covers the bytes that the load found. The ring
    // it gives back is not used here.
    int result = load_history(&history, values, &old_index, cause);
    if (result == 1) {
        result = save_history(&history, ring, index, cause);
    }
    // Reached after a failed load or save too. The close takes no cause, so the one set by the
    // failing step stands.
    close_history(&history);
    return result;
}

class HistoryFile : public ::testing::Test
{
  protected:
    // Runs once for each test, not for each case, so the tests that loop over cases call
    // fake_reset again: results one case left in a queue would otherwise go to the next.
    void SetUp() override
    {
        fake_reset();
        script_raw_values({});
    }
};

struct rewrite_case {
    const char *name;
    std::string before;
    int32_t ring[3];
    int32_t index;
    // Compared byte for byte, padding included: 17 bytes of new text over an old 22 must end in
    // five spaces.
    std::string after;
    // A read is logged with the bytes asked for, a write with its offset and then its length, a
    // cut with the new length. So "write 7 2" puts two bytes at offset 7.
    std::string calls;
};

static std::vector<rewrite_case> rewrite_cases()
{
    const std::string far = std::string(3 * 65536, ' ') + "5 6 7 8";
    return {
        {"same length",
         "0 0 0 2",
         {5, 0, 0},
         3,
         "5 0 0 3",
         "open rw, lock whole, lock byte, status, look, read 8, write 0 7, close"},
        {"shorter: padded to the old length, never cut",
         "100000 200000 300000 5",
         {7, 200000, 300000},
         6,
         "7 200000 300000 6     ",
         "open rw, lock whole, lock byte, status, look, read 23, write 0 22, close"},
        {"longer: spaces after the old ring, durable before the text",
         "1 2 3 4",
         {123, 2, 3},
         5,
         "123 2 3 5",
         "open rw, lock whole, lock byte, status, look, read 8, write 7 2, sync, write 0 9, close"},
        {"empty",
         "",
         {9, 2, 3},
         4,
         "9 2 3 4",
         "open rw, lock whole, lock byte, status, look, read 1, write 0 7, sync, write 0 7, close"},
        {"longer than a sector: its first sector durable, then the cut",
         std::string(1000, '\n') + "5 6 7 8",
         {1, 2, 3},
         4,
         "1 2 3 4",
         "open rw, lock whole, lock byte, status, look, read 1008, write 0 512, sync, cut 7, close"},
        {"numbers beyond the first sector",
         "55555 " + std::string(600, ' ') + "6 7 8",
         {1, 2, 3},
         4,
         "1 2 3 4",
         "open rw, lock whole, lock byte, status, look, read 612, write 0 512, sync, cut 7, close"},
        {"beyond the read limit",
         far,
         {1, 2, 3},
         4,
         "1 2 3 4",
         "open rw, lock whole, lock byte, status, look, read 65536, write 0 512, sync, cut 7, close"},
    };
}

TEST_F(HistoryFile, TheRewriteIsInPlaceAndSyncsOnlyWhereTheLengthChanges)
{
    for (const rewrite_case &c : rewrite_cases()) {
        fake_reset();
        fake_put(c.before);
        failure_cause cause = cause_none;
        EXPECT_EQ(save_request(c.ring, c.index, &cause), 1) << c.name;
        EXPECT_EQ(fake_text(), c.after) << c.name;
        // The first two cases expect no sync, because the length of the file stays the same there.
        EXPECT_EQ(calls_joined(), c.calls) << c.name;
    }
}

// Any of the writes since the last sync may have reached the disk or not,
// and the length be the one before or after each change: whatever a power
// cut keeps, the file reads as the old ring or the new one. Every moment of
// the rewrite reads so too, for a reader that takes the lock shared.
TEST_F(HistoryFile, APowerCutAtAnyMomentLeavesTheOldRingOrTheNew)
{
    for (const rewrite_case &c : rewrite_cases()) {
        fake_reset();
        fake_put(c.before);
        // Both rings go through the parser, as a reader would get them, so padding makes no
        // difference to the comparison.
        const std::string old_ring = ring_read_from(c.before);
        const std::string new_ring = ring_read_from(c.after);
        std::vector<std::string> seen;
        // What a power cut keeps, taken before each step of the rewrite and at its end.
        fake_files.before = [&seen](const std::string &call) {
            // The hook runs before its step, so at "sync" the last writes may still be lost, and
            // at "close" the rewrite is complete. Were the longer text written before its spaces
            // were durable, a power cut could keep 7 of its 9 bytes: "123 2 3" reads as 123 2 3 2,
            // which is neither ring.
            if (call == "write" || call == "cut" || call == "sync" || call == "close") {
                for (const std::string &content : fake_power_cut_contents()) {
                    seen.push_back(content);
                }
            }
        };
        failure_cause cause = cause_none;
        ASSERT_EQ(save_request(c.ring, c.index, &cause), 1) << c.name;
        // If the hook never ran, the loop below would pass with nothing checked.
        ASSERT_FALSE(seen.empty());
        for (const std::string &content : seen) {
            const std::string ring = ring_read_from(content);
            EXPECT_TRUE(ring == old_ring || ring == new_ring) << c.name << ": " << ring;
        }
        // The other half of the claim: what a reader meets while the rewrite is under way, with no
        // power cut.
        for (const std::string &state : fake_files.states) {
            const std::string ring = ring_read_from(state);
            EXPECT_TRUE(ring == old_ring || ring == new_ring) << c.name << ": " << ring;
        }
    }
}

TEST_F(HistoryFile, AFailedStepPutsTheOldBytesAndLengthBack)
{
    const std::string wide = "-2147483648 -2147483648 -2147483648 9";
    const std::string far = std::string(2 * 65536, ' ') + "5 6 7 8";
    const struct {
        const char *name;
        std::string before;
        std::vector<long> writes;
        std::vector<int> syncs;
        std::vector<int> cuts;
    } cases[] = {
        {"the write fails", wide, {-1}, {}, {}},
        {"the write stops short, then fails", wide, {5, -1}, {}, {}},
        {"the spaces fail", "1 2 3 9", {-1}, {}, {}},
        {"the sync after the spaces fails", "1 2 3 9", {}, {-1}, {}},
        {"the text after the spaces fails", "1 2 3 9", {100, 3, -1}, {}, {}},
        {"the sync before the cut fails", far, {}, {-1}, {}},
        {"the cut fails", far, {}, {}, {-1}},
    };
    // A ring longer than "1 2 3 9" and shorter than the widest one.
    const int32_t ring[3] = {-2000000000, 2, 3};
    for (const auto &c : cases) {
        fake_reset();
        fake_put(c.before);
        fake_files.writes.assign(c.writes.begin(), c.writes.end());
        fake_files.syncs.assign(c.syncs.begin(), c.syncs.end());
        fake_files.cuts.assign(c.cuts.begin(), c.cuts.end());
        failure_cause cause = cause_none;
        EXPECT_EQ(save_request(ring, 10, &cause), -1) << c.name;
        EXPECT_EQ(cause, cause_history_write_failed) << c.name;
        EXPECT_TRUE(fake_text() == c.before) << c.name << ": " << fake_text().substr(0, 60);
    }
}

TEST_F(HistoryFile, AnotherWritersLongerTextIsCoveredWhole)
{
    // A program that takes no lock writes a longer ring between the size and
    // the read: the rewrite covers what was read, not only the size seen.
    fake_put("1 2 3 4");
    fake_files.before = [](const std::string &call) {
        // The hook gets the bare name of the step, "read", while the log entry also has the size,
        // as in "read 8". The size taken before was 7 bytes, and the file now holds 13.
        if (call == "read") {
            fake_files.objects[0].content = "100 200 300 4";
        }
    };
    const int32_t ring[3] = {5, 2, 3};
    failure_cause cause = cause_none;
    ASSERT_EQ(save_request(ring, 5, &cause), 1);
    // 7 bytes of text and 6 spaces cover the 13. Covering only the 7 bytes first seen would leave
    // " 300 4" standing after the new ring.
    EXPECT_EQ(fake_text(), "5 2 3 5      ");
}

// Opens and loads the fake's file; returns the ring read and, in *reads,
// the reads it took.
static std::string load_ring(std::string *reads)
{
    failure_cause cause = cause_none;
    int32_t values[3] = {};
    int32_t index = 0;
    EXPECT_EQ(open_history(&history, &scripted_clock, &cause), 1);
    EXPECT_EQ(load_history(&history, values, &index, &cause), 1);
    close_history(&history);
    *reads = calls_joined("read");
    return std::to_string(values[0]) + " " + std::to_string(values[1]) + " " + std::to_string(values[2]) + " " +
           std::to_string(index);
}

TEST_F(HistoryFile, OneReadForAFileOfTheSizeSeenAndNoMoreThanTheLimit)
{
    const struct {
        std::string text;
        std::string grown;  // what it holds once its size is taken, if it grows then
        std::string reads;
        std::string ring;
    } cases[] = {
        {"7 3 7 4", "", "read 8", "7 3 7 4"},
        {std::string(20000, ' ') + "8\n\n\n" + std::string(10000, '\t') + "9 10 11" + std::string(100000, 'x'), "",
         "read 65536", "8 9 10 11"},
        // The ring ends right at the limit; beyond it is the end of the file.
        {std::string(65536 - 7, ' ') + "1 2 3 4" + "567", "", "read 65536", "1 2 3 4"},
        {std::string(65536 - 6, ' ') + "1 2 3 4", "", "read 65536", "1 2 3 2"},
        {std::string(65536, ' ') + "1 2 3 4", "", "read 65536", "0 0 0 2"},
        // A file that grew after its size was taken is read on.
        {"1 2", "1 2 3 4", "read 4, read 65532", "1 2 3 4"},
    };
    for (const auto &c : cases) {
        fake_reset();
        fake_put(c.text);
        const std::string grown = c.grown;
        fake_files.before = [grown](const std::string &call) {
            if (call == "read" && !grown.empty()) {
                fake_files.objects[0].content = grown;
            }
        };
        std::string reads;
        EXPECT_EQ(load_ring(&reads), c.ring) << c.text.size();
        EXPECT_EQ(reads, c.reads) << c.text.size();
    }
}

TEST_F(HistoryFile, WaitsForTheLockAndForALeaseByTheClock)
{
    const struct {
        const char *name;
        std::vector<lock_result> locks;
        std::vector<file_open_result> opens;
        bool frozen;
        int result;
        failure_cause cause;
        int64_t paused_ms;
    } cases[] = {
        {"the lock comes after 300 tries", std::vector<lock_result>(300, lock_busy), {}, false, 1, cause_none, 300},
        {"a lease lets go after 200 tries",
         {},
         std::vector<file_open_result>(200, file_busy),
         false,
         1,
         cause_none,
         200},
        {"a lease, then a lock", std::vector<lock_result>(700, lock_busy),
         std::vector<file_open_result>(700, file_busy), false, 1, cause_none, 1400},
        {"a lock held past the wait",
         std::vector<lock_result>(5000, lock_busy),
         {},
         false,
         -1,
         cause_history_still_locked,
         1500},
        {"a lease held past the wait",
         {},
         std::vector<file_open_result>(5000, file_busy),
         false,
         -1,
         cause_history_still_locked,
         1500},
        // A counter that stopped cannot hold the wait longer: it ends by its pauses.
        {"a lock held, the counter stopped",
         std::vector<lock_result>(5000, lock_busy),
         {},
         true,
         -1,
         cause_history_still_locked,
         1500},
        {"no locks on the file system", {lock_unsupported}, {}, false, 1, cause_none, 0},
        {"the lock fails", {lock_failed}, {}, false, -1, cause_history_lock_failed, 0},
    };
    for (const auto &c : cases) {
        fake_reset();
        fake_put("1 2 3 9");
        script_raw_values({});
        scripted_time.frozen = c.frozen;
        fake_files.locks.assign(c.locks.begin(), c.locks.end());
        fake_files.opens.assign(c.opens.begin(), c.opens.end());
        failure_cause cause = cause_none;
        const int32_t ring[3] = {1, 5, 3};
        EXPECT_EQ(save_request(ring, 10, &cause), c.result) << c.name;
        EXPECT_EQ(cause, c.cause) << c.name;
        EXPECT_EQ(scripted_time.paused_ms, c.paused_ms) << c.name;
        EXPECT_EQ(fake_text(), c.result == 1 ? "1 5 3 10" : "1 2 3 9") << c.name;
    }
}

TEST_F(HistoryFile, AFileThatMayNotBeWrittenIsReadAndItsSaveFails)
{
    fake_put("1 2 3 4");
    fake_files.opens = {file_access_denied};
    const int32_t ring[3] = {5, 2, 3};
    failure_cause cause = cause_none;
    EXPECT_EQ(save_request(ring, 5, &cause), -1);
    EXPECT_EQ(cause, cause_history_unwritable);
    EXPECT_EQ(calls_joined(), "open rw, open r, lock whole, lock byte shared, status, look, read 8, close");
    EXPECT_EQ(fake_text(), "1 2 3 4");
}

TEST_F(HistoryFile, TheLockedFileMustStillBeTheOneAtTheName)
{
    const struct {
        const char *name;
        int replaced;  // times a new file is renamed over the name between the lock and the look
        bool removed;  // the locked file is removed after the lock
        std::vector<name_look_result> looks;
        int result;
        failure_cause cause;
        int opens;
        // A new file at the name then gets the removed one's number, as a
        // file system that numbers files by their names gives it.
        bool number_reused = false;
    } cases[] = {
        {"the same file", 0, false, {}, 1, cause_none, 1},
        {"renamed over once", 1, false, {}, 1, cause_none, 2},
        {"renamed over seven times", 7, false, {}, 1, cause_none, 8},
        {"renamed over every time", 100, false, {}, -1, cause_history_replaced, 8},
        {"the name now through another user's link",
         0,
         false,
         {name_through_untrusted_link},
         -1,
         cause_history_untrusted_link,
         1},
        {"removed, the name then absent", 0, true, {}, -1, cause_history_absent, 2},
        {"removed, and a new file at the name with its number", 0, true, {}, 1, cause_none, 2, true},
    };
    for (const auto &c : cases) {
        fake_reset();
        fake_put("1 2 3 9");
        fake_files.looks.assign(c.looks.begin(), c.looks.end());
        int replaced = 0;
        bool removed = false;
        fake_files.before = [&c, &replaced, &removed](const std::string &call) {
            if (call == "status" && replaced < c.replaced) {
                ++replaced;
                fake_put("1 2 3 9");
            }
            if (call == "status" && c.removed && !removed) {
                removed = true;
                fake_file_object &locked = fake_files.objects[static_cast<size_t>(fake_files.open_object)];
                locked.links = 0;
                const file_identity number = locked.identity;
                fake_files.at_name = -1;
                if (c.number_reused) {
                    fake_put("1 2 3 9");
                    fake_files.objects.back().identity = number;
                }
            }
        };
        const int32_t ring[3] = {1, 5, 3};
        failure_cause cause = cause_none;
        EXPECT_EQ(save_request(ring, 10, &cause), c.result) << c.name;
        EXPECT_EQ(cause, c.cause) << c.name;
        int opens = 0;
        for (const std::string &call : fake_files.calls) {
            opens += call.rfind("open", 0) == 0;
        }
        EXPECT_EQ(opens, c.opens) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(fake_text(), "1 5 3 10") << c.name;
        }
    }
}

TEST_F(HistoryFile, CausesOfAFileThatCannotBeUsed)
{
    const struct {
        const char *name;
        std::vector<file_open_result> opens;
        bool regular;
        failure_cause cause;
    } cases[] = {
        {"absent", {file_absent}, true, cause_history_absent},
        {"a folder", {file_not_regular}, true, cause_history_not_regular},
        {"a FIFO or device at the name, which the file layer does not open", {}, false, cause_history_not_regular},
        {"through another user's link", {file_through_untrusted_link}, true, cause_history_untrusted_link},
        {"denied both ways", {file_access_denied, file_access_denied}, true, cause_history_unreadable},
        {"an error", {file_open_failed}, true, cause_history_unreadable},
    };
    for (const auto &c : cases) {
        fake_reset();
        fake_put("1 2 3 4");
        fake_files.objects[0].regular = c.regular;
        fake_files.opens.assign(c.opens.begin(), c.opens.end());
        failure_cause cause = cause_none;
        EXPECT_EQ(open_history(&history, &scripted_clock, &cause), -1) << c.name;
        EXPECT_EQ(cause, c.cause) << c.name;
        EXPECT_EQ(scripted_time.paused_ms, 0) << c.name;
        EXPECT_EQ(fake_files.open_object, -1) << c.name << ": left open";
    }
}

// The tool's lock is flock on the whole file together with a record lock on
// the byte at 2^62, the one copies of the Windows build take; either one
// alone is enough where the other is missing, and a file open for reading
// only takes the byte shared.
TEST_F(HistoryFile, TheLockIsFlockAndTheFarByteTogetherOrWhicheverThereIs)
{
    const struct {
        const char *name;
        std::vector<lock_result> whole;
        std::vector<lock_result> byte;
        bool writable;
        int result;
        failure_cause cause;
        std::string lock_calls;
    } cases[] = {
        {"both taken", {}, {}, true, 1, cause_none, "lock whole, lock byte"},
        {"no flock (Windows)", {lock_unsupported}, {}, true, 1, cause_none, "lock whole, lock byte"},
        {"no record locks", {}, {lock_unsupported}, true, 1, cause_none, "lock whole, lock byte"},
        {"no locks at all: used unlocked",
         {lock_unsupported},
         {lock_unsupported},
         true,
         1,
         cause_none,
         "lock whole, lock byte"},
        {"the byte held by a Windows copy: flock let go, then both again",
         {},
         {lock_busy},
         true,
         1,
         cause_none,
         "lock whole, lock byte, unlock whole, lock whole, lock byte"},
        {"flock held: the byte is not tried",
         {lock_busy},
         {},
         true,
         1,
         cause_none,
         "lock whole, lock whole, lock byte"},
        {"the byte fails: flock let go",
         {},
         {lock_failed},
         true,
         -1,
         cause_history_lock_failed,
         "lock whole, lock byte, unlock whole"},
        {"flock fails", {lock_failed}, {}, true, -1, cause_history_lock_failed, "lock whole"},
        {"read only: the byte shared", {}, {}, false, -1, cause_history_unwritable, "lock whole, lock byte shared"},
    };
    for (const auto &c : cases) {
        fake_reset();
        fake_put("1 2 3 9");
        fake_files.locks.assign(c.whole.begin(), c.whole.end());
        fake_files.byte_locks.assign(c.byte.begin(), c.byte.end());
        if (!c.writable) {
            fake_files.opens = {file_access_denied};
        }
        failure_cause cause = cause_none;
        const int32_t ring[3] = {1, 5, 3};
        EXPECT_EQ(save_request(ring, 10, &cause), c.result) << c.name;
        EXPECT_EQ(cause, c.cause) << c.name;
        EXPECT_EQ(calls_joined("lock"), c.lock_calls) << c.name;
        for (const int64_t offset : fake_files.byte_lock_offsets) {
            EXPECT_EQ(offset, 4611686018427387904) << c.name;
        }
        EXPECT_EQ(fake_text(), c.result == 1 ? "1 5 3 10" : "1 2 3 9") << c.name;
    }
}

// Links are followed when the user or the system's administrators own them
// (root; SYSTEM or the Administrators), never another user's, however far
// along the way it is.
TEST_F(HistoryFile, OnlyTheUsersAndTheAdministratorsLinksAreFollowed)
{
    const struct {
        const char *name;
        std::vector<link_owner> owners;
        bool followed;
    } cases[] = {
        {"no link", {}, true},
        {"the user's", {owner_this_user}, true},
        {"the administrators'", {owner_administrator}, true},
        {"another user's", {owner_other}, false},
        {"the user's, then another user's", {owner_this_user, owner_other}, false},
        {"another user's, then the administrators'", {owner_other, owner_administrator}, false},
    };
    for (const auto &c : cases) {
        fake_reset();
        fake_put("1 2 3 9");
        fake_files.link_owners = c.owners;
        failure_cause cause = cause_none;
        const int32_t ring[3] = {1, 5, 3};
        EXPECT_EQ(save_request(ring, 10, &cause), c.followed ? 1 : -1) << c.name;
        EXPECT_EQ(cause, c.followed ? cause_none : cause_history_untrusted_link) << c.name;
        EXPECT_EQ(fake_text(), c.followed ? "1 5 3 10" : "1 2 3 9") << c.name;
    }
}
