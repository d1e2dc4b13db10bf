#pragma once

// What the daemon helper (daemon_exit_helper.cpp) prints before its process ends under a
// daemon thread, checked on each platform with its own line ending.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "testing/files.h"

namespace quillmarsh::test {

// "main done" once, and otherwise only the daemon's whole lines: "tick" from the sleeper,
// "line N" counting from 0 from the printer, which gets to at least 200 of them.
inline void expectDaemonOutput(const std::string& output, const std::string& mode,
                               const std::string& lineEnd) {
    ASSERT_TRUE(output.ends_with(lineEnd))
        << output.substr(output.size() > 80 ? output.size() - 80 : 0);
    const std::regex daemonLine(mode == "sleeper" ? "tick" : "line (\\d+)");
    long expectedNumber = 0;
    int mainDone = 0;
    for (const std::string& line : splitLines(output, lineEnd)) {
        std::smatch match;
        if (line == "main done") {
            ++mainDone;
        } else if (std::regex_match(line, match, daemonLine)) {
            if (match.size() > 1) {
                EXPECT_EQ(std::stol(match[1].str()), expectedNumber);
                ++expectedNumber;
            }
        } else {
            ADD_FAILURE() << "torn or stray line: " << line;
        }
    }
    EXPECT_EQ(mainDone, 1);
    if (mode == "sleeper") {
        EXPECT_EQ(output, "tick" + lineEnd + "main done" + lineEnd);
    } else {
        EXPECT_GE(expectedNumber, 200);
    }
}

}  // namespace quillmarsh::test
