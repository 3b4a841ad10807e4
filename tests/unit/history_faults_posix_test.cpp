// Faults of the file system that only POSIX systems can stage here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "generation/generator.h"
#include "scripted_source.h"
#include "temp_folder.h"

// Root writes through permission bits, so a test of them runs body in a
// child process that has given up root, as an ordinary user would run the
// program; returns the child's exit code.
template <typename Body>
static int as_ordinary_user(Body body)
{
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(90);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HistoryFaults : public TempFolderTest {
protected:
    static int generate_0_to_9()
    {
        const number_range range = {0, 9, 1};
        int32_t number = 0;
        return generate_number_in(&range, scripted_raw_value, &number);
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

TEST_F(HistoryFaults, FullDiskIsAFailure)
{
    std::filesystem::create_symlink("/dev/full", history_file_name);
    script_raw_values({5});
    EXPECT_EQ(generate_0_to_9(), -1);
    EXPECT_EQ(scripted_calls(), 1u);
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

TEST_F(HistoryFaults, SaveKeepsPermissionsAndLeavesNoTemporaryFile)
{
    write_history_text("1 2 3 4");
    ASSERT_EQ(chmod(history_file_name, 0640), 0);
    const int32_t ring[3] = {7, 8, 9};
    ASSERT_EQ(save_history(ring, 3), 1);
    struct stat status;
    ASSERT_EQ(stat(history_file_name, &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    size_t entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename(), history_file_name);
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(HistoryFaults, ASaveRemovedFileIsNotCreatedAgain)
{
    const int32_t ring[3] = {7, 8, 9};
    EXPECT_EQ(save_history(ring, 3), -1);
    EXPECT_EQ(history_text(), "<absent>");
}

// A reader at any moment of a save sees a whole file, old or new.
TEST_F(HistoryFaults, ReadersNeverSeeAPartialFile)
{
    write_history_text("-2147483648 -2147483648 -2147483648 2");
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int32_t wide[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
        const int32_t narrow[3] = {1, 2, 3};
        for (int round = 0; round < 1000; ++round) {
            save_history(round % 2 ? narrow : wide, round % 2 ? 4 : 2);
        }
        _exit(0);
    }
    int partial = 0;
    int status = 0;
    while (waitpid(writer, &status, WNOHANG) == 0) {
        const std::string text = history_text();
        int32_t values[3];
        int32_t index;
        if (text != "1 2 3 4" && text != "-2147483648 -2147483648 -2147483648 2") {
            ++partial;
            ADD_FAILURE() << "read " << text;
        }
        EXPECT_EQ(parse_history(text.data(), text.size(), values, &index), 4);
        if (partial > 3) {
            break;
        }
    }
    waitpid(writer, &status, 0);
    EXPECT_EQ(partial, 0);
}
