#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/command_line.h"

TEST(CommandLine, WhatEachArgumentListAsksFor)
{
    const struct {
        std::vector<const char *> arguments;
        command_kind kind;
        const char *refused;
    } cases[] = {
        {{}, command_dialogue, nullptr},
        {{"--help"}, command_help, nullptr},
        {{"-h"}, command_help, nullptr},
        {{"--version"}, command_version, nullptr},
        {{"foo"}, command_refused, "foo"},
        {{"-"}, command_refused, "-"},
        {{""}, command_refused, ""},
        {{"--HELP"}, command_refused, "--HELP"},
        {{"--help", "--version"}, command_refused, "--version"},
        {{"--version", "x"}, command_refused, "x"},
        {{"1", "6"}, command_refused, "1"},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv = {"rand_val"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        argv.push_back(nullptr);
        const command parsed = parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(parsed.kind, c.kind) << shown;
        if (c.refused != nullptr) {
            ASSERT_NE(parsed.refused_argument, nullptr) << shown;
            EXPECT_STREQ(parsed.refused_argument, c.refused) << shown;
        }
    }
}
