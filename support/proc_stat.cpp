/*
 * Reads process entries from /proc and parses the leading fields of their stat lines.
 * livingProcesses() walks the numeric directory names, readProcStat() fetches the line of each,
 * and parseProcStat() takes it apart. An entry that cannot be read or parsed becomes an empty
 * optional, which the walk skips.
 */
#include "support/proc_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace quillmarsh::support {

namespace {

// Takes a number off the front of text, blanks before it included, and leaves the rest for the
// next call. The number must end at a blank, a newline or the end of text, so "12ab" is refused
// although from_chars would stop after 12.
template <typename Number>
bool parseNumber(std::string_view& text, Number& value) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() ||
        (end != text.data() + text.size() && *end != ' ' && *end != '\n')) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

}  // namespace

std::optional<ProcessStat> parseProcStat(std::string_view stat) {
    // "pid (name) state ppid pgrp ...": the name is whatever stands between the first '(' and
    // the last ')'.
    const std::size_t open = stat.find(" (");
    // Searching from the end keeps a ") " inside the name: "7 (a) b) S 1 7" gives the name "a) b"
    // and leaves "S 1 7".
    const std::size_t close = stat.rfind(") ");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    ProcessStat entry;
    std::string_view pid = stat.substr(0, open);
    if (!parseNumber(pid, entry.pid) || !pid.empty()) return std::nullopt;
    entry.name = std::string(stat.substr(open + 2, close - open - 2));
    std::string_view rest = stat.substr(close + 2);
    if (rest.size() < 2 || rest[1] != ' ') return std::nullopt;
    entry.state = rest[0];
    rest.remove_prefix(1);
    if (!parseNumber(rest, entry.parent) || !parseNumber(rest, entry.group)) return std::nullopt;
    return entry;
}

std::optional<ProcessStat> readProcStat(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;  // ended meanwhile
    // The line fits: a name of 15 bytes and some fifty numbers.
    char buffer[1024];
    ssize_t got = 0;
    do {
        got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    return parseProcStat(std::string_view(buffer, static_cast<std::size_t>(got)));
}

std::vector<ProcessStat> livingProcesses() {
    std::vector<ProcessStat> living;
    DIR* proc = ::opendir("/proc");
    // A /proc that cannot be opened gives an empty list, just as if nothing were running.
    if (proc == nullptr) return living;
    while (const dirent* item = ::readdir(proc)) {
        std::string_view name = item->d_name;
        pid_t pid = 0;
        // Names such as "self" are no process; a name counts only when the number uses all of it.
        if (!parseNumber(name, pid) || !name.empty()) continue;
        if (std::optional<ProcessStat> entry = readProcStat(pid); entry && !entry->ended()) {
            living.push_back(std::move(*entry));
        }
    }
    ::closedir(proc);
    return living;
}

}  // namespace quillmarsh::support
