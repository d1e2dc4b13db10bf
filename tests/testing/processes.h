#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::test {

// One process as /proc/<pid>/stat tells it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = '?';  // R, S, D, Z (ended, not yet reaped), X, ...
    std::string name;  // the command name, at most 15 characters

    bool ended() const { return state == 'Z' || state == 'X'; }
};

// Parses one stat line; nothing when it is cut short. The name may hold blanks and ')'.
std::optional<ProcessEntry> parseStat(std::string_view stat);

// Every process on the machine that has not ended. One that ends while the table is read is
// left out; reading never fails because of it.
std::vector<ProcessEntry> livingProcesses();

// The living child of parent that bears its name: a fork without exec. A subreaper's other
// children (a browser's helper that forked twice) have their own names, and may have the lower
// pid once pids wrap.
std::optional<pid_t> forkedChild(pid_t parent);

// /proc/<pid>/<name> (environ, cmdline, ...), or empty once the process has ended.
std::string procFile(pid_t pid, std::string_view name);

// The command line with blanks between its arguments.
std::string commandLine(pid_t pid);

}  // namespace quillmarsh::test
