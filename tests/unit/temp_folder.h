// A fresh empty folder that the test works in, as the program works in the
// folder that holds its history file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "generation/history_file.h"

class TempFolderTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        previous_ = fs::current_path();
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("rand_val_") + info->test_suite_name() + "_" + info->name();
        for (char &ch : name) {
            if (ch == '/') {
                ch = '_';
            }
        }
        // A new folder per run, so that test runs of several build trees never share one.
        std::random_device random;
        do {
            folder_ = fs::temp_directory_path() / (name + "_" + std::to_string(random()));
        } while (!fs::create_directory(folder_));
        fs::current_path(folder_);
    }

    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static void write_history_text(const std::string &text)
    {
        std::FILE *file = std::fopen(history_file_name, "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    // The file's bytes, or "<absent>".
    static std::string history_text()
    {
        std::FILE *file = std::fopen(history_file_name, "rb");
        if (file == nullptr) {
            return "<absent>";
        }
        std::string text;
        for (int ch; (ch = std::fgetc(file)) != EOF;) {
            text.push_back(static_cast<char>(ch));
        }
        std::fclose(file);
        return text;
    }

    std::filesystem::path previous_;
    std::filesystem::path folder_;
};
