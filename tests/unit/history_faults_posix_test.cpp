// The history file's faults and locking that only POSIX systems can stage here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "generation/generator.h"
#include "scripted_source.h"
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
static int as_ordinary_user(const std::function<int()> &body)
{
    return in_child([&body] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return 90;
        }
        return body();
    });
}

static double seconds_since(std::chrono::steady_clock::time_point began)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

class HistoryFaults : public TempFolderTest
{
  protected:
    static int generate_0_to_9()
    {
        const number_range range = {0, 9, 1};
        int32_t number = 0;
        return generate_number_in(&range, scripted_raw_value, &number);
    }

    // A child that locks the history file as another copy of the tool would,
    // writes holder_ring while it holds the lock and lets go after hold_ms.
    // Returns once the lock is taken.
    pid_t start_lock_holder(const char *holder_ring, int hold_ms)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(history_file_name, O_RDWR);
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || ftruncate(fd, 0) != 0 ||
                write(fd, holder_ring, std::strlen(holder_ring)) < 0 || write(ready[1], "x", 1) != 1) {
                _exit(1);
            }
            usleep(static_cast<useconds_t>(hold_ms) * 1000);
            _exit(0);
        }
        char byte;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        close(ready[1]);
        return child;
    }
};

TEST_F(HistoryFaults, ReadOnlyFileFailsAtTheSaveAndKeepsItsContent)
{
    write_history_text("1 2 3 4");
    ASSERT_EQ(chmod(history_file_name, 0444), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    const int code = as_ordinary_user([] {
        script_raw_values({5});
        // Attempts are made; only the save fails.
        return generate_0_to_9() == -1 && scripted_calls() == 1 ? 0 : 1;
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
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(generate_0_to_9(), -1) << c.name;
        EXPECT_LT(seconds_since(began), 1.0) << c.name;
        EXPECT_EQ(scripted_calls(), 0u) << c.name;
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
    EXPECT_EQ(history_text(), "5 -2147483648 -2147483648 3");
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
    locked_file file;
    ASSERT_EQ(open_history(&file, 0), 1);
    std::filesystem::remove(history_file_name);
    const int32_t ring[3] = {7, 8, 9};
    save_history(&file, ring, 3);
    close_history(&file);
    EXPECT_EQ(history_text(), "<absent>");
}

TEST_F(HistoryFaults, TheFileSizeLimitFailsTheRequestWithoutASignalOrAPartialWrite)
{
    // 0 as under "ulimit -f 0"; 20 bytes: more than the old text, less than the new one.
    for (const rlim_t limit : {rlim_t{0}, rlim_t{20}}) {
        write_history_text("1 -2000000000 3 4");
        const int code = in_child([limit] {
            const rlimit file_size = {limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
                return 90;
            }
            script_raw_values({999999});  // -2146483648
            const number_range wide = {-2147483647, 0, 1};
            int32_t number = 0;
            return generate_number_in(&wide, scripted_raw_value, &number) == -1 ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << "limit " << limit;
        EXPECT_EQ(history_text(), "1 -2000000000 3 4") << "limit " << limit;
    }
}

TEST_F(HistoryFaults, ALockHolderDelaysTheRequestWhichGoesOnFromItsRing)
{
    write_history_text("0 0 0 2");
    const pid_t holder = start_lock_holder("1 2 3 9", 300);
    script_raw_values({5});
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(generate_0_to_9(), 1);
    EXPECT_GE(seconds_since(began), 0.25);
    // Read after the holder let go: its ring, index 9 raised to 10, slot 1.
    EXPECT_EQ(history_text(), "1 5 3 10");
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
}

TEST_F(HistoryFaults, ALockHeldPastTheBudgetFailsTheRequest)
{
    write_history_text("0 0 0 2");
    const pid_t holder = start_lock_holder("1 2 3 4", 4000);
    script_raw_values({5});
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(generate_0_to_9(), -1);
    const double waited = seconds_since(began);
    EXPECT_GE(waited, attempt_budget_ms / 1000.0 - 0.05);
    EXPECT_LT(waited, attempt_budget_ms / 1000.0 + 1.0);
    EXPECT_EQ(scripted_calls(), 0u);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(history_text(), "1 2 3 4");
}

// A reader that takes the lock shared, as other tools may, sees a whole ring
// at every moment of a save, old or new.
TEST_F(HistoryFaults, LockingReadersNeverSeeAPartialFile)
{
    const std::string wide_text = "-2147483648 -2147483648 -2147483648 2";
    write_history_text(wide_text);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int32_t wide[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
        const int32_t narrow[3] = {1, 2, 3};
        for (int round = 0; round < 2000; ++round) {
            locked_file file;
            if (open_history(&file, 1000) == 1) {
                save_history(&file, round % 2 ? narrow : wide, round % 2 ? 4 : 2);
                close_history(&file);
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
        char buffer[64];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        close(fd);
        const std::string text(buffer, got > 0 ? static_cast<size_t>(got) : 0);
        ++reads;
        if (text != "1 2 3 4" && text != wide_text) {
            ++partial;
            ADD_FAILURE() << "read " << text;
        }
    }
    waitpid(writer, &status, 0);
    EXPECT_EQ(partial, 0);
    EXPECT_GT(reads, 100);
}
