// Standard input from a file, as under a redirection or a pipe, for tests
// that read through the program's own stream reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/keyboard.h"
#include "temp_folder.h"

class StandardInputTest : public TempFolderTest
{
  protected:
    // Standard input holds exactly these bytes, then ends.
    static void give_input(const std::string &bytes)
    {
        std::FILE *file = std::fopen("input.bin", "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        // Binary, as the program reads it: no runtime changes line ends.
        ASSERT_NE(std::freopen("input.bin", "rb", stdin), nullptr);
        input_begin();
    }

    // What the stream reader still gives, up to the end of input.
    static std::string rest_of_input()
    {
        std::string rest;
        for (int ch; (ch = read_input_char()) != -1;) {
            rest.push_back(static_cast<char>(ch));
        }
        return rest;
    }

    void TearDown() override
    {
#ifdef _WIN32
        std::freopen("NUL", "rb", stdin);
#else
        std::freopen("/dev/null", "rb", stdin);
#endif
        TempFolderTest::TearDown();
    }
};
