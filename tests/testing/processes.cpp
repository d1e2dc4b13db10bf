#include "testing/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace quillmarsh::test {

namespace {

template <typename Number>
bool parseNumber(std::string_view& text, Number& value) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() ||
        (end != text.data() + text.size() && *end != ' ' && *end != '\n')) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

}  // namespace

std::optional<ProcessEntry> parseStat(std::string_view stat) {
    // "pid (name) state ppid pgrp ...": the name is whatever stands between the first '(' and
    // the last ')'.
    const std::size_t open = stat.find(" (");
    const std::size_t close = stat.rfind(") ");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    ProcessEntry entry;
    std::string_view pid = stat.substr(0, open);
    if (!parseNumber(pid, entry.pid) || !pid.empty()) {
        return std::nullopt;
    }
    entry.name = std::string(stat.substr(open + 2, close - open - 2));
    std::string_view rest = stat.substr(close + 2);
    if (rest.size() < 2 || rest[1] != ' ') {
        return std::nullopt;
    }
    entry.state = rest[0];
    rest.remove_prefix(1);
    if (!parseNumber(rest, entry.parent) || !parseNumber(rest, entry.group)) {
        return std::nullopt;
    }
    return entry;
}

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

std::vector<ProcessEntry> livingProcesses() {
    std::vector<ProcessEntry> living;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return living;
    }
    while (const dirent* item = ::readdir(proc)) {
        std::string_view name = item->d_name;
        pid_t pid = 0;
        if (!parseNumber(name, pid) || !name.empty()) {
            continue;
        }
        const std::optional<ProcessEntry> entry = parseStat(procFile(pid, "stat"));
        if (entry && !entry->ended()) {
            living.push_back(*entry);
        }
    }
    ::closedir(proc);
    return living;
}

std::optional<pid_t> forkedChild(pid_t parent) {
    const std::vector<ProcessEntry> living = livingProcesses();
    const auto self = std::find_if(living.begin(), living.end(),
                                   [&](const ProcessEntry& p) { return p.pid == parent; });
    if (self == living.end()) return std::nullopt;
    for (const ProcessEntry& p : living) {
        if (p.parent == parent && p.name == self->name) return p.pid;
    }
    return std::nullopt;
}

std::string commandLine(pid_t pid) {
    std::string command = procFile(pid, "cmdline");
    if (!command.empty() && command.back() == '\0') {
        command.pop_back();
    }
    std::replace(command.begin(), command.end(), '\0', ' ');
    return command;
}

}  // namespace quillmarsh::test
