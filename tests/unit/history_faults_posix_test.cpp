// Faults of the file system that only POSIX systems can stage here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "generation/generator.h"
#include "scripted_source.h"
#include "temp_folder.h"

class HistoryFaults : public TempFolderTest {
protected:
    static int generate_0_to_9()
    {
        const number_range range = {0, 9, 1};
        int32_t number = 0;
        return generate_number_in(&range, scripted_raw_value, &number);
    }
};

// Root writes through permission bits, so the request runs in a child that
// has given up root, as an ordinary user would run the program.
TEST_F(HistoryFaults, ReadOnlyFileFailsAtTheSaveAndKeepsItsContent)
{
    write_history_text("1 2 3 4");
    ASSERT_EQ(chmod(history_file_name, 0444), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(90);
        }
        script_raw_values({5});
        const int result = generate_0_to_9();
        // Attempts are made; only the save fails.
        _exit(result == -1 && scripted_calls() == 1 ? 0 : 91);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
