/*
 * Locates the window's executable from the program's own folder and replaces the current process
 * with it. An empty path stands for an unknown folder: windowProgramPath returns it, and
 * execWindowProgram answers it with an error line and a failure status.
 */
#include "app/window_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/console.h"
#include "support/program_folder.h"

namespace quillmarsh::app {

std::filesystem::path windowProgramPath() {
    const std::filesystem::path folder = support::programFolder();
    if (folder.empty()) return {};
    // From /opt/q/bin this gives /opt/q/libexec/quillmarsh/quillmarsh-window.
    return (folder.parent_path() / "libexec" / "quillmarsh" / kWindowProgramName)
        .lexically_normal();
}

int execWindowProgram(const std::filesystem::path& program) {
    if (program.empty()) {
        support::printErrorLine(
            "quillmarsh: cannot start the window: the program's own folder "
            "is unknown");
        return EXIT_FAILURE;
    }
    const std::string path = program.string();
    // The window reads no arguments; its name is all it gets.
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    // On success execv does not return, so reaching the next line already means failure.
    execv(path.c_str(), argv);
    support::printErrorLine("quillmarsh: cannot start the window " + path + ": " +
                            std::strerror(errno));
    return EXIT_FAILURE;
}

}  // namespace quillmarsh::app
