#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/proc_stat.h"

namespace quillmarsh::test {

using ProcessEntry = support::ProcessStat;
using support::livingProcesses;

// The living child of parent whose command name is name (cut, as the kernel cuts it, to 15
// bytes). A subreaper's other children (a browser's helper that forked twice) have their own
// names, and may have the lower pid once pids wrap.
std::optional<pid_t> childNamed(pid_t parent, std::string_view name);

// The process table by pid, for walking lines of parents.
using ProcessTable = std::map<pid_t, ProcessEntry>;
ProcessTable livingProcessTable();

// The child of ancestor that pid stands below (pid itself when it is that child); nothing
// when pid is not below ancestor in table.
std::optional<pid_t> childOnTheWay(const ProcessTable& table, pid_t ancestor, pid_t pid);

// /proc/<pid>/<name> (environ, cmdline, ...), or empty once the process has ended.
std::string procFile(pid_t pid, std::string_view name);

// The command line with blanks between its arguments.
std::string commandLine(pid_t pid);

}  // namespace quillmarsh::test
