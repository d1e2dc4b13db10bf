#pragma once

// The process table as Linux's /proc tells it: the supervisor, the driver's process group
// check and the tests read it through here alone.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::support {

// One process as /proc/<pid>/stat tells it.
struct ProcessStat {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = '?';  // R, S, D, Z (ended, not yet reaped), X, ...
    std::string name;  // the command name, at most 15 bytes

    bool ended() const { return state == 'Z' || state == 'X'; }
};

// Parses one stat line; nothing when it is cut short. The name may hold blanks and ')'.
std::optional<ProcessStat> parseProcStat(std::string_view stat);

// The process as it is now; nothing once it has ended and been reaped.
std::optional<ProcessStat> readProcStat(pid_t pid);

// Every process on the machine that has not ended. One that ends while the table is read is
// left out; reading never fails because of it.
std::vector<ProcessStat> livingProcesses();

}  // namespace quillmarsh::support
