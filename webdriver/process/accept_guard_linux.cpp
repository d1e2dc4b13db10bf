/*
 * Builds the guard's path, tests it, and puts it into the value a child starts with; afterwards
 * the child's memory map shows whether the loader took it. Failures come back as an empty path, a
 * message or false, left to the caller to act on.
 */
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "support/program_folder.h"
#include "webdriver/process/accept_guard.h"

namespace quillmarsh::webdriver {

std::filesystem::path acceptGuardLibrary() {
    const std::filesystem::path folder = support::programFolder();
    // An unknown folder stays empty instead of becoming a bare relative file name, so
    // acceptGuardProblem() can report it.
    return folder.empty() ? folder : folder / "quillmarsh-guard.so";
}

std::string acceptGuardProblem(const std::filesystem::path& library) {
    if (library.empty()) return "the program's own folder cannot be told, where its guard is";
    const std::string text = library.string();
    if (text.find_first_of(" :") != std::string::npos) {
        // The loader would split the path and load nothing: the child would run open to all.
        return "the path of its guard, " + text +
               ", holds a space or a colon, which the system's loader cannot take; install "
               "the program in a folder whose path has neither";
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(library, error) || access(text.c_str(), R_OK) != 0) {
        return "its guard, " + text + ", which keeps other users of this computer out of it, " +
               "is missing";
    }
    return {};
}

std::string preloadWith(const std::filesystem::path& library, const char* current) {
    std::string value = library.string();
    // An empty inherited value adds no colon: "/q/g.so" stays as it is, while with "x.so" it
    // becomes "/q/g.so:x.so".
    if (current != nullptr && *current != '\0') {
        value += ':';
        value += current;
    }
    return value;
}

bool mapsLibrary(long pid, const std::filesystem::path& library) {
    std::error_code ignored;
    // The map lists resolved paths, so a symbolic link in the library's path must be resolved
    // before comparing.
    const std::string wanted = std::filesystem::weakly_canonical(library, ignored).string();
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // The space before the path rules out a longer one with the same ending: "/a/g.so" does
        // not match "/b/a/g.so".
        if (line.size() > wanted.size() && line.ends_with(wanted) &&
            line[line.size() - wanted.size() - 1] == ' ') {
            return true;
        }
    }
    return false;
}

}  // namespace quillmarsh::webdriver
