// The history file's faults and locking that only POSIX systems can stage here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "generation/generator.h"
#include "scripted_clock.h"
#include "temp_folder.h"

// Runs body in a child process and returns its exit code, or 128 + the
// signal that ended it.
static int in_child(const std::function<int()> &body)
{
    const pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Root writes through permission bits, so a test of them runs body as an
// ordinary user would run the program.
static const uid_t ordinary_user = 65534;
static const uid_t other_user = 65533;

static int as_user(uid_t user, const std::function<int()> &body)
{
    return in_child([user, &body] {
        if (user != 0 && geteuid() == 0 && (setgid(65534) != 0 || setuid(user) != 0)) {
            return 90;
        }
        return body();
    });
}

static int as_ordinary_user(const std::function<int()> &body)
{
    return as_user(ordinary_user, body);
}

// Starts a child that runs prepare, tells this process it is ready, then
// runs finish and exits with its result (1 where prepare failed). Returns
// once the child is ready.
static pid_t start_ready_child(const std::function<bool()> &prepare, const std::function<int()> &finish)
{
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (!prepare() || write(ready[1], "x", 1) != 1) {
            _exit(1);
        }
        _exit(finish());
    }
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    return child;
}

static double seconds_since(std::chrono::steady_clock::time_point began)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

class HistoryFaults : public TempFolderTest
{
  protected:
    // A request for 0..9 with scripted raw values; the clock is the
    // platform's where another process is waited for.
    static int generate_0_to_9(failure_cause *cause = nullptr, const generation_sources *sources = &scripted_sources)
    {
        const number_range range = {0, 9, 1};
        int32_t number = 0;
        failure_cause ignored = cause_none;
        return generate_number_in(&range, sources, &number, cause != nullptr ? cause : &ignored);
    }

    // A child that locks the history file as another copy of the tool would,
    // writes holder_ring while it holds the lock and lets go after hold_ms.
    // Returns once the lock is taken.
    static pid_t start_lock_holder(const char *holder_ring, int hold_ms)
    {
        return start_ready_child(
            [holder_ring] {
                const int fd = open(history_file_name, O_RDWR);
                return fd >= 0 && flock(fd, LOCK_EX) == 0 && ftruncate(fd, 0) == 0 &&
                       write(fd, holder_ring, std::strlen(holder_ring)) >= 0;
            },
            [hold_ms] {
                usleep(static_cast<useconds_t>(hold_ms) * 1000);
                return 0;
            });
    }
};

TEST_F(HistoryFaults, ReadOnlyFileFailsAtTheSaveAndKeepsItsContent)
{
    write_history_text("1 2 3 4");
    ASSERT_EQ(chmod(history_file_name, 0444), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    const int code = as_ordinary_user([] {
        script_raw_values({5});
        failure_cause cause = cause_none;
        // Attempts are made; only the save fails.
        return generate_0_to_9(&cause) == -1 && cause == cause_history_unwritable && scripted_calls() == 1 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(history_text(), "1 2 3 4");
}

TEST_F(HistoryFaults, OnlyARegularFileIsAHistoryFile)
{
    const struct {
        const char *name;
        std::function<void()> make;
    } cases[] = {
        {"link to /dev/full", [] { std::filesystem::create_symlink("/dev/full", history_file_name); }},
        {"link to /dev/null", [] { std::filesystem::create_symlink("/dev/null", history_file_name); }},
        {"FIFO", [] { ASSERT_EQ(mkfifo(history_file_name, 0666), 0); }},
        {"folder", [] { std::filesystem::create_directory(history_file_name); }},
        {"socket",
         [] {
             sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             std::strcpy(address.sun_path, history_file_name);
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
             close(fd);
         }},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(history_file_name);
        c.make();
        const auto kind = std::filesystem::symlink_status(history_file_name).type();
        script_raw_values({5});
        failure_cause cause = cause_none;
        EXPECT_EQ(generate_0_to_9(&cause), -1) << c.name;
        EXPECT_EQ(cause, cause_history_not_regular) << c.name;
        EXPECT_EQ(scripted_time.paused_ms, 0) << c.name;
        EXPECT_EQ(std::filesystem::symlink_status(history_file_name).type(), kind) << c.name;
    }
}

TEST_F(HistoryFaults, ALinkIsWrittenThroughNotReplaced)
{
    std::filesystem::create_directory("elsewhere");
    write_history_text("1 2 3 4");
    std::filesystem::rename(history_file_name, "elsewhere/ring.txt");
    std::filesystem::create_symlink("elsewhere/ring.txt", history_file_name);
    script_raw_values({5});
    ASSERT_EQ(generate_0_to_9(), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(history_file_name));
    EXPECT_EQ(history_text(), "1 2 5 5");
}

TEST_F(HistoryFaults, AWritableFileInAReadOnlyFolderIsWrittenInPlace)
{
    write_history_text("1 2 3 4");
    ASSERT_EQ(chmod(history_file_name, 0666), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
    const int code = as_ordinary_user([] {
        script_raw_values({5});
        return generate_0_to_9() == 1 ? 0 : 1;
    });
    chmod(folder_.c_str(), 0755);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(history_text(), "1 2 5 5");
}

TEST_F(HistoryFaults, TheSaveKeepsTheFileItselfAndLeavesNothingBeside)
{
    write_history_text("-2147483648 -2147483648 -2147483648 2");
    ASSERT_EQ(chmod(history_file_name, 0640), 0);
    ASSERT_EQ(link(history_file_name, "second_name"), 0);
    struct stat before;
    ASSERT_EQ(stat(history_file_name, &before), 0);
    script_raw_values({5});
    ASSERT_EQ(generate_0_to_9(), 1);
    struct stat after;
    ASSERT_EQ(stat(history_file_name, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(history_text(), "5 -2147483648 -2147483648 3          ");
    size_t entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder_)) {
        EXPECT_TRUE(entry.path().filename() == history_file_name || entry.path().filename() == "second_name")
            << entry.path();
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

TEST_F(HistoryFaults, AFileRemovedDuringARequestIsNotCreatedAgain)
{
    write_history_text("1 2 3 4");
    static history_file history;
    failure_cause cause = cause_none;
    int32_t values[3];
    int32_t index;
    ASSERT_EQ(open_history(&history, &platform_clock, &cause), 1);
    ASSERT_EQ(load_history(&history, values, &index, &cause), 1);
    std::filesystem::remove(history_file_name);
    const int32_t ring[3] = {7, 8, 9};
    save_history(&history, ring, 3, &cause);
    close_history(&history);
    EXPECT_EQ(history_text(), "<absent>");
}

TEST_F(HistoryFaults, ALockHolderDelaysTheRequestWhichGoesOnFromItsRing)
{
    write_history_text("0 0 0 2");
    const pid_t holder = start_lock_holder("1 2 3 9", 500);
    script_raw_values({5});
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(generate_0_to_9(nullptr, &scripted_sources_real_clock), 1);
    EXPECT_GE(seconds_since(began), 0.45);
    // Read after the holder let go: its ring, index 9 raised to 10, slot 1.
    EXPECT_EQ(history_text(), "1 5 3 10");
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
}

TEST_F(HistoryFaults, ALockHeldPastTheWaitFailsTheRequest)
{
    write_history_text("0 0 0 2");
    const pid_t holder = start_lock_holder("1 2 3 4", 3000);
    script_raw_values({5});
    failure_cause cause = cause_none;
    EXPECT_EQ(generate_0_to_9(&cause), -1);
    EXPECT_EQ(cause, cause_history_still_locked);
    // The scripted clock: the request paused through the whole wait of 1.5
    // seconds and no longer.
    EXPECT_GE(scripted_time.paused_ms, 1500);
    EXPECT_LE(scripted_time.paused_ms, 1501);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(history_text(), "1 2 3 4");
}

TEST_F(HistoryFaults, AFileRenamedOverTheNameWhileTheRequestWaitsIsTheOneUsed)
{
    // As an editor or an atomic save would: the new ring goes into a file of
    // its own, which is renamed over the name while the old one is locked.
    write_history_text("0 0 0 2");
    const pid_t holder = start_ready_child(
        [] {
            const int fd = open(history_file_name, O_RDWR);
            const int next = open("next.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            return fd >= 0 && next >= 0 && flock(fd, LOCK_EX) == 0 && write(next, "1 2 3 9", 7) == 7 &&
                   close(next) == 0;
        },
        [] {
            usleep(300000);
            return rename("next.txt", history_file_name) == 0 ? 0 : 1;
        });
    script_raw_values({5});
    EXPECT_EQ(generate_0_to_9(nullptr, &scripted_sources_real_clock), 1);
    EXPECT_EQ(history_text(), "1 5 3 10");
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
}

static volatile sig_atomic_t lease_broken = 0;

static void note_lease_break(int)
{
    lease_broken = 1;
}

TEST_F(HistoryFaults, ALeaseIsWaitedForUntilItsHolderLetsGo)
{
    // A read lease, as Samba and NFS servers take them: an open for writing
    // breaks it, and its holder gets a moment to let go.
    write_history_text("1 2 3 9");
    int fd = -1;
    const pid_t holder = start_ready_child(
        [&fd] {
            struct sigaction action = {};
            action.sa_handler = note_lease_break;
            sigaction(SIGIO, &action, nullptr);
            fd = open(history_file_name, O_RDONLY);
            return fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        },
        [&fd] {
            while (!lease_broken) {
                pause();
            }
            usleep(300000);
            return fcntl(fd, F_SETLEASE, F_UNLCK) == 0 ? 0 : 1;
        });
    script_raw_values({5});
    const auto began = std::chrono::steady_clock::now();
    failure_cause cause = cause_none;
    EXPECT_EQ(generate_0_to_9(&cause, &scripted_sources_real_clock), 1) << cause;
    EXPECT_GE(seconds_since(began), 0.25);
    EXPECT_EQ(history_text(), "1 5 3 10");
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
}

TEST_F(HistoryFaults, ALeaseHeldPastTheWaitFailsTheRequestWithoutHangingInTheOpen)
{
    // A holder that does not let go when its lease is broken: each open
    // fails at once and is tried again, until the wait's 1.5 s are over; no
    // open waits for the holder, who lets go after 3 s.
    write_history_text("1 2 3 9");
    int fd = -1;
    const pid_t holder = start_ready_child(
        [&fd] {
            struct sigaction action = {};
            action.sa_handler = note_lease_break;
            sigaction(SIGIO, &action, nullptr);
            fd = open(history_file_name, O_RDONLY);
            return fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        },
        [] {
            // The break's signal cuts a sleep short.
            const auto began = std::chrono::steady_clock::now();
            while (seconds_since(began) < 3.0) {
                usleep(10000);
            }
            return 0;
        });
    script_raw_values({5});
    const auto began = std::chrono::steady_clock::now();
    failure_cause cause = cause_none;
    EXPECT_EQ(generate_0_to_9(&cause), -1);
    EXPECT_EQ(cause, cause_history_still_locked);
    EXPECT_GE(scripted_time.paused_ms, 1500);
    EXPECT_LE(scripted_time.paused_ms, 1501);
    EXPECT_LT(seconds_since(began), 2.0);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(history_text(), "1 2 3 9");
}

TEST_F(HistoryFaults, OnlyLinksOfTheUserOrOfRootAreFollowed)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make links of other users and run as them";
    }
    // A folder shared with other users, and a file of the user's beside the
    // history file that a link of another user could aim the rewrite at.
    ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
    const struct {
        const char *name;
        std::vector<uid_t> link_owners;  // the chain from the name to notes.txt
        uid_t user;
        bool followed;
    } cases[] = {
        {"the user's own link", {0}, 0, true},
        {"the user's own link, not root", {ordinary_user}, ordinary_user, true},
        {"root's link", {0}, ordinary_user, true},
        {"another user's link", {other_user}, 0, false},
        {"another user's link, not root", {other_user}, ordinary_user, false},
        {"the user's link to another user's link", {0, other_user}, 0, false},
        {"another user's link to the user's link", {other_user, 0}, 0, false},
    };
    for (const auto &c : cases) {
        for (const auto &entry : std::filesystem::directory_iterator(folder_)) {
            std::filesystem::remove(entry.path());
        }
        write_history_text("1 2 3 9");
        std::filesystem::rename(history_file_name, "notes.txt");
        ASSERT_EQ(chown("notes.txt", c.user, 65534), 0);
        // Each link, from the last to the first, is made by its owner.
        for (size_t link = c.link_owners.size(); link-- > 0;) {
            const std::string name = link == 0 ? history_file_name : "link" + std::to_string(link);
            const std::string target =
                link + 1 == c.link_owners.size() ? "notes.txt" : "link" + std::to_string(link + 1);
            ASSERT_EQ(as_user(c.link_owners[link], [&] { return symlink(target.c_str(), name.c_str()) == 0 ? 0 : 1; }),
                      0)
                << c.name;
        }
        const int code = as_user(c.user, [] {
            script_raw_values({5});
            failure_cause cause = cause_none;
            const int result = generate_0_to_9(&cause);
            if (result == 1) {
                return 0;
            }
            return cause == cause_history_untrusted_link ? 10 : 20 + cause;
        });
        EXPECT_EQ(code, c.followed ? 0 : 10) << c.name;
        std::ifstream notes("notes.txt");
        const std::string content((std::istreambuf_iterator<char>(notes)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, c.followed ? "1 5 3 10" : "1 2 3 9") << c.name;
    }
}

// A reader that takes the lock shared, as other programs that read the file
// must, sees one whole ring, old or new, however many reads it takes: it
// reads a few bytes at a time here, and a rewrite between two of its reads
// would mix two rings.
TEST_F(HistoryFaults, AReaderThatTakesTheLockSharedSeesOneRing)
{
    const std::string wide_text = "-2147483648 -2147483648 -2147483648 2";
    write_history_text(wide_text);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        static history_file history;
        const int32_t wide[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
        const int32_t narrow[3] = {1, 2, 3};
        for (int round = 0; round < 4000; ++round) {
            failure_cause cause = cause_none;
            int32_t values[3];
            int32_t index;
            if (open_history(&history, &platform_clock, &cause) == 1) {
                if (load_history(&history, values, &index, &cause) == 1) {
                    save_history(&history, round % 2 ? narrow : wide, round % 2 ? 4 : 2, &cause);
                }
                close_history(&history);
            }
        }
        _exit(0);
    }
    int partial = 0;
    int reads = 0;
    int status = 0;
    while (waitpid(writer, &status, WNOHANG) == 0 && partial <= 3) {
        const int fd = open(history_file_name, O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_SH), 0);
        std::string text;
        char buffer[3];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
        ++reads;
        // The narrow ring follows the wide one padded to its length.
        std::istringstream words(text);
        std::vector<std::string> numbers{std::istream_iterator<std::string>(words),
                                         std::istream_iterator<std::string>()};
        const bool whole = text.size() == wide_text.size() &&
                           (numbers == std::vector<std::string>{"1", "2", "3", "4"} ||
                            numbers == std::vector<std::string>{"-2147483648", "-2147483648", "-2147483648", "2"});
        if (!whole) {
            ++partial;
            ADD_FAILURE() << "read " << text;
        }
    }
    waitpid(writer, &status, 0);
    EXPECT_EQ(partial, 0);
    EXPECT_GT(reads, 100);
}
