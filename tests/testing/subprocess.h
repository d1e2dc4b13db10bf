#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::test {

// Where one of a child's standard streams goes.
struct Redirect {
    enum class To { pipe, null, parent, file };
    To to = To::pipe;
    std::filesystem::path file;  // To::file: created, or emptied when it exists

    static Redirect pipe() { return {To::pipe, {}}; }
    static Redirect null() { return {To::null, {}}; }
    static Redirect parent() { return {To::parent, {}}; }
    static Redirect toFile(std::filesystem::path path) { return {To::file, std::move(path)}; }
};

struct SubprocessOptions {
    // "NAME=value" entries over the parent's environment.
    std::vector<std::string> environment;
    // Empty: the parent's.
    std::filesystem::path workingDirectory;
    Redirect input = Redirect::pipe();
    Redirect output = Redirect::pipe();
    Redirect error = Redirect::parent();
};

// A child process of a test, started with posix_spawn; a program named without a '/' is looked
// up on PATH. Whatever way the test ends, the child does not outlive the object: the destructor
// kills and reaps one still running.
class Subprocess {
public:
    // Throws std::system_error naming the program when it cannot be started.
    explicit Subprocess(std::vector<std::string> argv, const SubprocessOptions& options = {});
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }

    // One line of the child's output without its "\n"; false at the end of the output with
    // nothing read, or once bound has passed.
    bool readLine(std::string& line);
    bool readLine(std::string& line, std::chrono::milliseconds bound);
    // Everything until the child closes its output; nothing when bound passes first.
    std::string readAll();
    std::optional<std::string> readAll(std::chrono::milliseconds bound);

    // Throws std::system_error when the child no longer reads.
    void write(std::string_view text);
    void closeInput();

    void signal(int number);
    // The raw wait status; waits as long as it takes.
    int wait();
    // The raw wait status, or nothing while the child still runs once bound has passed.
    std::optional<int> waitFor(std::chrono::milliseconds bound);
    bool running();
    // SIGTERM, then SIGKILL when the child has not ended within grace; the raw wait status.
    int stop(std::chrono::milliseconds grace);

private:
    // Appends what the child wrote to buffer_; false at its end, or when bound passes.
    bool fill(std::optional<std::chrono::steady_clock::time_point> until);

    pid_t pid_ = -1;
    std::optional<int> status_;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
    std::string program_;
};

// The exit status of a raw wait status, or nothing when the child did not exit normally.
std::optional<int> exitCode(int status);

}  // namespace quillmarsh::test
