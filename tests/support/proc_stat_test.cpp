// The process table as /proc tells it, which the supervisor and the tests count on.
#include "support/proc_stat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "testing/eventually.h"
#include "testing/subprocess.h"

namespace quillmarsh::support {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::Subprocess;

TEST(ParseStat, ReadsTheFieldsAfterTheLastParenthesis) {
    struct Case {
        const char* stat;
        std::optional<ProcessStat> entry;
    };
    const Case kCases[] = {
        {"1234 (bash) S 1 1234 1234 0 -1 4194560\n", ProcessStat{1234, 1, 1234, 'S', "bash"}},
        {"77 (a) (b) R 5 6 7\n", ProcessStat{77, 5, 6, 'R', "a) (b"}},  // a name may hold ") ("
        {"9 (two words) Z 3 9 9\n", ProcessStat{9, 3, 9, 'Z', "two words"}},
        {"9 () S 3 9\n", ProcessStat{9, 3, 9, 'S', ""}},
        {"", std::nullopt},                 // the process ended before it was read
        {"9 (cut", std::nullopt},           // cut inside the name
        {"9 (cut) S", std::nullopt},        // cut after the state
        {"9 (cut) S 3", std::nullopt},      // cut before the group
        {"x9 (name) S 3 9", std::nullopt},  // not a process number
        {"9 (name) S 3x 9", std::nullopt},  // not a parent number
    };
    for (const Case& c : kCases) {
        const std::optional<ProcessStat> entry = parseProcStat(c.stat);
        ASSERT_EQ(entry.has_value(), c.entry.has_value()) << c.stat;
        if (!entry) continue;
        EXPECT_EQ(entry->pid, c.entry->pid) << c.stat;
        EXPECT_EQ(entry->parent, c.entry->parent) << c.stat;
        EXPECT_EQ(entry->group, c.entry->group) << c.stat;
        EXPECT_EQ(entry->state, c.entry->state) << c.stat;
        EXPECT_EQ(entry->name, c.entry->name) << c.stat;
    }
}

bool listed(pid_t pid) {
    const std::vector<ProcessStat> living = livingProcesses();
    return std::any_of(living.begin(), living.end(),
                       [&](const ProcessStat& p) { return p.pid == pid; });
}

TEST(LivingProcesses, ListsThisProcessButNotAnEndedChild) {
    const std::vector<ProcessStat> living = livingProcesses();
    const auto self = std::find_if(living.begin(), living.end(),
                                   [](const ProcessStat& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, living.end());
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->group, ::getpgrp());

    Subprocess child({"true"});
    // Ended, not yet reaped: still in /proc, as a zombie.
    ASSERT_TRUE(eventually(
        [&] {
            const std::optional<ProcessStat> entry = readProcStat(child.pid());
            return entry && entry->ended();
        },
        60s));
    EXPECT_FALSE(listed(child.pid()));
    child.wait();
    EXPECT_EQ(readProcStat(child.pid()), std::nullopt);  // reaped: nothing left to read
}

}  // namespace
}  // namespace quillmarsh::support
