// What the platform layer promises, checked the same way on every platform:
// the counter, the locked file, and standard input read as a stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/locked_file.h"
#include "standard_input.h"
#include "temp_folder.h"

// Calls the platform's own clock, file and console functions, with no fake in between, and checks
// the answers that the code above them builds on. The clock must not run backwards and must cover
// a pause. The file tests work in a temporary folder and compare what a handle reports with what
// the name, or a second handle, shows. The stream test reads standard input one layer below the
// keyboard reader, where line ends are still raw bytes.
TEST(ClockContract, ReadsGoForwardAndAPauseTakesItsTime)
{
    const int64_t frequency = platform_clock.frequency();
    ASSERT_GT(frequency, 0);
    int64_t first = 0;
    ASSERT_EQ(platform_clock.read(&first), 1);
    int64_t previous = first;
    for (int reading = 0; reading < 10000; ++reading) {
        int64_t now = 0;
        ASSERT_EQ(platform_clock.read(&now), 1);
        ASSERT_GE(now, previous);
        previous = now;
    }
    // previous holds the last reading of the loop, so the ticks compared below are those of the
    // pause and not of the 10000 reads. With 1000 ticks a second, frequency / 25 would be 40
    // ticks, or 40 ms.
    platform_clock.pause_ms(50);
    int64_t after = 0;
    ASSERT_EQ(platform_clock.read(&after), 1);
    // At least 40 ms of ticks (timers may round), and not a whole second.
    EXPECT_GE(after - previous, frequency / 25);
    EXPECT_LT(after - previous, frequency);
}

static bool follow_every_link(link_owner)
{
    return true;
}

class LockedFileContract : public TempFolderTest
{
  protected:
    static locked_file opened(const char *name, file_access access = access_read_write)
    {
        locked_file file = {-1, -1};
        EXPECT_EQ(locked_file_open(name, access, follow_every_link, &file), file_opened) << name;
        return file;
    }

    static std::string read_all(const locked_file *file)
    {
        std::string text;
        // With three bytes at a time, a text of ten needs at least four reads, so each must go on
        // where the one before it stopped.
        char chunk[3];
        long got;
        while ((got = locked_file_read(file, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<size_t>(got));
        }
        // The loop stops on a negative result too, so this tells the end of the file from a failed
        // read.
        EXPECT_EQ(got, 0);
        return text;
    }
};

static int64_t size_of(const locked_file *file)
{
    file_status status = {};
    EXPECT_EQ(locked_file_status(file, &status), 1);
    return status.size;
}

TEST_F(LockedFileContract, OpenNeverCreatesAndAFolderIsNoFile)
{
    locked_file file = {-1, -1};
    EXPECT_EQ(locked_file_open("absent.txt", access_read_write, follow_every_link, &file), file_absent);
    EXPECT_EQ(locked_file_open("absent.txt", access_read_only, follow_every_link, &file), file_absent);
    EXPECT_FALSE(std::filesystem::exists("absent.txt"));
    std::filesystem::create_directory("folder");
    EXPECT_EQ(locked_file_open("folder", access_read_write, follow_every_link, &file), file_not_regular);
    file_identity identity = {};
    EXPECT_EQ(identity_at_name("folder", follow_every_link, &identity), name_not_regular);
}

TEST_F(LockedFileContract, ReadStatusWriteSyncAndCut)
{
    write_history_text("0123456789");
    locked_file file = opened(history_file_name);
    file_status status = {};
    ASSERT_EQ(locked_file_status(&file, &status), 1);
    EXPECT_EQ(status.size, 10);
    EXPECT_EQ(status.links, 1u);
    EXPECT_TRUE(status.regular);
    EXPECT_EQ(read_all(&file), "0123456789");
    EXPECT_EQ(locked_file_write_at(&file, 0, "ab", 2), 2);
    EXPECT_EQ(locked_file_write_at(&file, 8, "xyz", 3), 3);
    EXPECT_EQ(locked_file_sync(&file), 1);
    EXPECT_EQ(size_of(&file), 11);
    EXPECT_EQ(history_text(), "ab234567xyz");
    EXPECT_EQ(locked_file_set_length(&file, 4), 1);
    EXPECT_EQ(history_text(), "ab23");
    EXPECT_EQ(locked_file_set_length(&file, 6), 1);
    EXPECT_EQ(history_text(), std::string("ab23\0\0", 6));
    locked_file_close(&file);
}

TEST_F(LockedFileContract, AFileOpenedForReadingIsNotWritten)
{
    write_history_text("1 2 3 4");
    locked_file file = opened(history_file_name, access_read_only);
    EXPECT_EQ(read_all(&file), "1 2 3 4");
    EXPECT_EQ(locked_file_write_at(&file, 0, "9", 1), -1);
    EXPECT_EQ(locked_file_set_length(&file, 0), -1);
    locked_file_close(&file);
    EXPECT_EQ(history_text(), "1 2 3 4");
}

// The byte far beyond the content that the tool locks.
static const int64_t far_byte = int64_t{1} << 62;

TEST_F(LockedFileContract, AByteLockIsExclusiveOrSharedBetweenHandlesAndGoesWithTheClose)
{
    write_history_text("1 2 3 4");
    locked_file first = opened(history_file_name);
    locked_file second = opened(history_file_name);
    locked_file reader = opened(history_file_name, access_read_only);
    EXPECT_EQ(locked_file_try_lock_byte(&first, far_byte, lock_exclusive), lock_taken);
    EXPECT_EQ(locked_file_try_lock_byte(&second, far_byte, lock_exclusive), lock_busy);
    EXPECT_EQ(locked_file_try_lock_byte(&reader, far_byte, lock_shared), lock_busy);
    // Another byte is another lock, and the lock keeps no one from the content.
    EXPECT_EQ(locked_file_try_lock_byte(&second, far_byte + 1, lock_exclusive), lock_taken);
    EXPECT_EQ(read_all(&second), "1 2 3 4");
    locked_file_close(&first);
    locked_file_close(&second);
    // Shared locks go together; an exclusive one waits for them all.
    second = opened(history_file_name, access_read_only);
    first = opened(history_file_name);
    EXPECT_EQ(locked_file_try_lock_byte(&reader, far_byte, lock_shared), lock_taken);
    EXPECT_EQ(locked_file_try_lock_byte(&second, far_byte, lock_shared), lock_taken);
    EXPECT_EQ(locked_file_try_lock_byte(&first, far_byte, lock_exclusive), lock_busy);
    locked_file_close(&reader);
    locked_file_close(&second);
    EXPECT_EQ(locked_file_try_lock_byte(&first, far_byte, lock_exclusive), lock_taken);
    locked_file_close(&first);
}

// Where the system has a lock on the whole file apart from the byte locks,
// it excludes other handles and goes with the close; elsewhere there is none.
TEST_F(LockedFileContract, AWholeFileLockExcludesOtherHandlesWhereThereIsOne)
{
    write_history_text("1 2 3 4");
    locked_file first = opened(history_file_name);
    locked_file second = opened(history_file_name);
    const lock_result taken = locked_file_try_lock_whole(&first, lock_exclusive);
    if (taken == lock_unsupported) {
        EXPECT_EQ(locked_file_try_lock_whole(&second, lock_shared), lock_unsupported);
    } else {
        EXPECT_EQ(taken, lock_taken);
        EXPECT_EQ(locked_file_try_lock_whole(&second, lock_shared), lock_busy);
        // Apart from the byte's lock.
        EXPECT_EQ(locked_file_try_lock_byte(&second, far_byte, lock_exclusive), lock_taken);
        locked_file_unlock_whole(&first);
        EXPECT_EQ(locked_file_try_lock_whole(&second, lock_shared), lock_taken);
        EXPECT_EQ(locked_file_try_lock_whole(&first, lock_shared), lock_taken);
        EXPECT_EQ(locked_file_try_lock_whole(&first, lock_exclusive), lock_busy);
    }
    locked_file_close(&first);
    locked_file_close(&second);
}

static file_identity identity_of(const locked_file *file)
{
    file_status status = {};
    EXPECT_EQ(locked_file_status(file, &status), 1);
    return status.identity;
}

static bool same_file(const file_identity &a, const file_identity &b)
{
    return a.volume == b.volume && a.file == b.file;
}

TEST_F(LockedFileContract, IdentityFollowsTheFileNotTheName)
{
    write_history_text("1 2 3 4");
    locked_file first = opened(history_file_name);
    locked_file second = opened(history_file_name);
    const file_identity of_first = identity_of(&first);
    const file_identity of_second = identity_of(&second);
    file_identity at_name = {};
    ASSERT_EQ(identity_at_name(history_file_name, follow_every_link, &at_name), name_found);
    EXPECT_TRUE(same_file(of_first, of_second));
    EXPECT_TRUE(same_file(of_first, at_name));
    locked_file_close(&second);

    // The open file renamed aside and another renamed to its name (Windows
    // renames no file over one that is open): the open one is no longer at it.
    {
        std::FILE *next = std::fopen("next.txt", "wb");
        ASSERT_NE(next, nullptr);
        std::fputs("5 6 7 8", next);
        std::fclose(next);
    }
    ASSERT_EQ(std::rename(history_file_name, "old.txt"), 0);
    ASSERT_EQ(std::rename("next.txt", history_file_name), 0);
    ASSERT_EQ(identity_at_name(history_file_name, follow_every_link, &at_name), name_found);
    EXPECT_FALSE(same_file(of_first, at_name));
    EXPECT_EQ(read_all(&first), "1 2 3 4");
    locked_file_close(&first);
    EXPECT_EQ(identity_at_name("absent.txt", follow_every_link, &at_name), name_absent);
}

// The file's identity does not depend on how its name is written: with a
// folder part or without one (whose volume Windows' layer knows beforehand).
TEST_F(LockedFileContract, OneFileHasOneIdentityByEitherFormOfItsName)
{
    write_history_text("1 2 3 4");
    const std::string with_folder = std::string("./") + history_file_name;
    locked_file by_path = opened(with_folder.c_str());
    locked_file by_name = opened(history_file_name);
    const file_identity of_path = identity_of(&by_path);
    const file_identity of_name = identity_of(&by_name);
    file_identity at_path = {};
    file_identity at_name = {};
    ASSERT_EQ(identity_at_name(with_folder.c_str(), follow_every_link, &at_path), name_found);
    ASSERT_EQ(identity_at_name(history_file_name, follow_every_link, &at_name), name_found);
    for (const file_identity &other : {of_name, at_path, at_name}) {
        EXPECT_TRUE(same_file(other, of_path));
    }
    locked_file_close(&by_path);
    locked_file_close(&by_name);
}

// While the file is open (a request's check), the name still tells what it
// leads to now: the file, another one renamed over it, nothing, a folder.
TEST_F(LockedFileContract, WhileTheFileIsOpenTheNameTellsWhatItLeadsToNow)
{
    write_history_text("1 2 3 4");
    locked_file file = opened(history_file_name);
    const file_identity of_file = identity_of(&file);
    file_identity at_name = {};
    ASSERT_EQ(identity_at_name(history_file_name, follow_every_link, &at_name), name_found);
    EXPECT_TRUE(same_file(at_name, of_file));
    EXPECT_EQ(identity_at_name("absent.txt", follow_every_link, &at_name), name_absent);
    std::filesystem::create_directory("folder");
    EXPECT_EQ(identity_at_name("folder", follow_every_link, &at_name), name_not_regular);

    ASSERT_EQ(std::rename(history_file_name, "old.txt"), 0);
    EXPECT_EQ(identity_at_name(history_file_name, follow_every_link, &at_name), name_absent);
    write_history_text("5 6 7 8");
    ASSERT_EQ(identity_at_name(history_file_name, follow_every_link, &at_name), name_found);
    EXPECT_FALSE(same_file(at_name, of_file));
    locked_file_close(&file);
}

// Standard input from a file, as under a redirection or a pipe: the bytes
// as they came, carriage returns and all, then the end.
class StreamContract : public StandardInputTest
{
};

TEST_F(StreamContract, BytesInOrderThenTheEnd)
{
    give_input("a 7\t\xff\r\n\r\r\n\n");
    std::string got;
    // An int, so that the byte \xff arrives as 255 and is not taken for the -1 that marks the end.
    int ch;
    while ((ch = console_read_char()) != -1) {
        got.push_back(static_cast<char>(ch));
    }
    // CR LF stays two bytes here; turning it into one line feed is the work of read_input_char, a
    // layer above.
    EXPECT_EQ(got, "a 7\t\xff\r\n\r\r\n\n");
    EXPECT_EQ(console_read_char(), -1);
    // Input that comes from a file has no key mode to begin, so the call answers -1.
    EXPECT_EQ(console_key_mode_begin(), -1);
}
