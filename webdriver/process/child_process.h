#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::webdriver {

// A program we started, with everything it starts in turn kept in a group of
// its own: a process group on POSIX, a Job object on Windows. Its stdin is the
// null device; its stdout and stderr go to a temporary file that is gone once
// closed. One source per platform implements it, chosen by the build.
//
// Not for use from two threads at once, except output(), which any thread may
// call at any time.
// A variable of a child's environment, in place of the one it would inherit.
struct EnvironmentEntry {
    std::string name;
    std::string value;
};

class ChildProcess {
public:
    // Starts `path` with `args`, never through a shell, in this process's environment with
    // `environment` over it; on Linux with the accept guard preloaded, which is beside the
    // program (process/accept_guard.h). Throws Error of kind Launch (Unguarded when the guard
    // cannot be had).
    static std::unique_ptr<ChildProcess> start(
        const std::string& path, const std::vector<std::string>& args,
        const std::vector<EnvironmentEntry>& environment = {});
    // Ends the whole group, as killGroup() does, if that has not been done.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Its process id; on POSIX also the id of its group.
    long id() const;
    // The tail of what it has written, at most the last 64 KiB.
    std::string output() const;
    // Whether it has ended; `how` then says how ("exit status 3"). Collects
    // its exit status on POSIX, hence not const.
    bool exited(std::string* how = nullptr);
    // Whether any process of its group other than itself still runs.
    bool othersInGroup();
    // Whether no process of its group runs any more, itself included.
    bool groupEnded();
    // Asks every process of the group to end (SIGTERM). Windows has no such
    // request for processes without a window, so there it ends them at once.
    void terminateGroup();
    // Ends what is left of the group at once and waits for the child itself.
    void killGroup();
    // Lets go of the output file; output() is empty from then on.
    void closeOutput();
    // Whether it runs without the library that keeps other users of this computer from
    // connecting to its ports (on Linux, preloaded into every child; Windows has none to
    // load). Asked once it is ready: until then it may not have loaded it yet.
    bool guardMissing();

private:
    struct Platform;
    explicit ChildProcess(std::unique_ptr<Platform> platform);
    std::unique_ptr<Platform> platform_;
};

// Whether `name` holds a directory part ('/', on Windows also '\\' or a
// drive), so that it is a path rather than a name to look up on PATH.
bool namesPath(std::string_view name);

// The path of `name` as found on PATH (on Windows, beside the running
// program first), or `name` itself when it is a path; empty when there is no
// such executable file.
std::string findExecutable(std::string_view name);

// Where findExecutable looks for a name, as a message says it: "on PATH".
extern const char* const kExecutableSearched;

// The name a program's file has on this platform: "geckodriver", on Windows "geckodriver.exe".
std::string executableName(std::string name);

}  // namespace quillmarsh::webdriver
