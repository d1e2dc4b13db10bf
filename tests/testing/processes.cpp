/*
 * Answers questions about running processes from two sources: the files under /proc, read whole by
 * procFile, and the list from livingProcesses, searched directly by name or indexed by pid to
 * follow parents upwards. Each answer is a snapshot, and a process may end right after it.
 */
#include "testing/processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillmarsh::test {

std::string procFile(pid_t pid, std::string_view name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char chunk[4096];
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // ESRCH: the process ended under us; what was read is no longer its.
            text.clear();
            break;
        }
        if (got == 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::optional<pid_t> childNamed(pid_t parent, std::string_view name) {
    // "quillmarsh-test-child" is looked up as "quillmarsh-test", its first 15 bytes.
    name = name.substr(0, 15);
    for (const ProcessEntry& p : livingProcesses()) {
        if (p.parent == parent && p.name == name) return p.pid;
    }
    return std::nullopt;
}

ProcessTable livingProcessTable() {
    ProcessTable table;
    for (ProcessEntry& p : livingProcesses()) table.emplace(p.pid, std::move(p));
    return table;
}

std::optional<pid_t> childOnTheWay(const ProcessTable& table, pid_t ancestor, pid_t pid) {
    // A line longer than the table is a loop of reused pids, and no answer.
    for (std::size_t hops = 0; hops <= table.size(); ++hops) {
        const auto entry = table.find(pid);
        if (entry == table.end()) return std::nullopt;
        // The parent is compared before it is looked up, so the ancestor itself needs no entry in
        // the table.
        if (entry->second.parent == ancestor) return pid;
        pid = entry->second.parent;
    }
    return std::nullopt;
}

std::string commandLine(pid_t pid) {
    std::string command = procFile(pid, "cmdline");
    // The kernel ends each argument with a NUL, so "sleep\0" "30\0" loses its last one here and
    // becomes "sleep 30" without a trailing blank.
    if (!command.empty() && command.back() == '\0') {
        command.pop_back();
    }
    std::replace(command.begin(), command.end(), '\0', ' ');
    return command;
}

}  // namespace quillmarsh::test
