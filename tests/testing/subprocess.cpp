/*
 * Starts a child with its standard streams wired as asked and keeps the parent's pipe ends for
 * talking to it. Reads collect in buffer_, from which readLine and readAll take their share, so
 * bytes read past one line wait for the next call. The wait status is stored in status_ when the
 * child is reaped, and the methods that signal or wait look there first, because a reaped pid may
 * already belong to another process.
 */
#include "testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace quillmarsh::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A timeout is kept apart from the end so that the bounded readAll can tell a silent child from a
// closed output.
enum class Filled { data, end, timedOut };

// Sets fd to -1, so a second call does nothing instead of closing a number that was since given to
// another file.
void closeQuietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// An entry without '=' counts as a name in full, since substr with npos takes everything.
std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// The parent's environment with the given entries in place of those of the same names.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& entries) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = nameOf(*entry);
        bool replaced = false;
        for (const std::string& own : entries) {
            replaced = replaced || nameOf(own) == name;
        }
        // With "HOME=/elsewhere" among the entries, the inherited HOME is left out, so the child
        // does not get two values for one name.
        if (!replaced) {
            merged.emplace_back(*entry);
        }
    }
    merged.insert(merged.end(), entries.begin(), entries.end());
    return merged;
}

// Owns the list of steps the child carries out before its program starts. It cannot be copied,
// since the destructor frees what the list holds.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

    // Points the child's fd where redirect says; a pipe end is given by the caller.
    void redirect(int fd, const Redirect& redirect, int pipeEnd) {
        const int writing = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        switch (redirect.to) {
            case Redirect::To::pipe:
                // The copy made by dup2 stays open across exec, while the pipe's own descriptors
                // are close-on-exec and vanish from the child.
                posix_spawn_file_actions_adddup2(&actions_, pipeEnd, fd);
                break;
            case Redirect::To::null:
                posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", writing, 0);
                break;
            case Redirect::To::file:
                posix_spawn_file_actions_addopen(&actions_, fd, redirect.file.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
                break;
            // Without a step, the child simply inherits the parent's stream.
            case Redirect::To::parent:
                break;
        }
    }

private:
    posix_spawn_file_actions_t actions_;
};

// Closes whichever ends were not taken. That matters for the child's ends: a write end left open
// in the parent would keep the child's output from ever reaching its end.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() {
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
    }
    ~Pipe() {
        closeQuietly(ends[0]);
        closeQuietly(ends[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // Passes ownership of one end to the caller; the -1 left behind keeps the destructor from
    // closing it.
    int take(int which) {
        const int fd = ends[which];
        ends[which] = -1;
        return fd;
    }
};

// One read of what the child wrote, once it wrote something; waits no longer than until.
Filled fillOnce(int fd, std::string& buffer, std::optional<Clock::time_point> until) {
    if (fd < 0) {
        return Filled::end;
    }
    while (true) {
        int timeout = -1;
        if (until) {
            // Worked out anew on each pass, so interrupting signals do not stretch the wait. It is
            // rounded up because 0.4 ms cut to 0 would count as timed out too early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
            if (left.count() <= 0) {
                return Filled::timedOut;
            }
            timeout = static_cast<int>(left.count());
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return Filled::timedOut;
        }
        char chunk[4096];
        // poll also returns when the writer has hung up; the read then gives what is left in the
        // pipe, or 0 at its end.
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return Filled::end;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        return Filled::data;
    }
}

}  // namespace

Subprocess::Subprocess(std::vector<std::string> argv, const SubprocessOptions& options) {
    if (argv.empty()) {
        throw std::invalid_argument("a subprocess needs a program");
    }
    program_ = argv[0];
    Pipe toChild;
    Pipe fromChild;
    FileActions actions;
    actions.redirect(STDIN_FILENO, options.input, toChild.ends[0]);
    actions.redirect(STDOUT_FILENO, options.output, fromChild.ends[1]);
    actions.redirect(STDERR_FILENO, options.error, -1);
    // The steps run in the order they were added, so a relative redirect file opened above is
    // resolved from the parent's directory, not from this one.
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDirectory.c_str());
    }

    // envp and args only point into environment and argv, so these strings must stay unchanged
    // until the spawn call returns. Both pointer arrays end with a null pointer, which is how exec
    // finds their length.
    std::vector<std::string> environment = mergedEnvironment(options.environment);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);

    // The error comes back as the return value, not through errno.
    const int failed =
        ::posix_spawnp(&pid_, args[0], actions.get(), nullptr, args.data(), envp.data());
    if (failed != 0) {
        pid_ = -1;
        throw std::system_error(failed, std::generic_category(), "cannot start " + program_);
    }
    // A stream that is not a pipe leaves its member at -1: write then throws EPIPE, and reads
    // report the end at once. The child's ends close in the parent when the Pipe objects go out of
    // scope.
    if (options.input.to == Redirect::To::pipe) {
        input_ = toChild.take(1);
    }
    if (options.output.to == Redirect::To::pipe) {
        output_ = fromChild.take(0);
    }
}

Subprocess::~Subprocess() {
    closeQuietly(input_);
    closeQuietly(output_);
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child, which would otherwise stay behind as a zombie.
        wait();
    }
}

// Folds the end and a timeout into one false; a caller that must tell them apart uses fillOnce
// itself.
bool Subprocess::fill(std::optional<Clock::time_point> until) {
    return fillOnce(output_, buffer_, until) == Filled::data;
}

// Looks in the buffer before reading, so a line that arrived with an earlier one needs no new
// read. For the output "a\nb" three calls give "a", then "b" without its line end, then false.
bool Subprocess::readLine(std::string& line) {
    line.clear();
    std::size_t end = std::string::npos;
    while ((end = buffer_.find('\n')) == std::string::npos) {
        if (!fill(std::nullopt)) {
            line.swap(buffer_);
            buffer_.clear();
            return !line.empty();
        }
    }
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return true;
}

bool Subprocess::readLine(std::string& line, std::chrono::milliseconds bound) {
    line.clear();
    // The deadline is fixed once, so a child that trickles out single bytes cannot extend it.
    const auto until = Clock::now() + bound;
    std::size_t end = std::string::npos;
    while ((end = buffer_.find('\n')) == std::string::npos) {
        if (!fill(until)) {
            // An unfinished line stays in buffer_ for a later call, both on a timeout and at the
            // end of the output.
            return false;
        }
    }
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return true;
}

std::string Subprocess::readAll() {
    while (fill(std::nullopt)) {
    }
    std::string all;
    all.swap(buffer_);
    return all;
}

std::optional<std::string> Subprocess::readAll(std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    Filled filled = Filled::data;
    while ((filled = fillOnce(output_, buffer_, until)) == Filled::data) {
    }
    if (filled == Filled::timedOut) {
        // What has arrived so far stays in buffer_, so a later read still gets it.
        return std::nullopt;
    }
    std::string all;
    all.swap(buffer_);
    return all;
}

void Subprocess::write(std::string_view text) {
    if (input_ < 0) {
        throw std::system_error(EPIPE, std::generic_category(), program_ + " has no input left");
    }
    // A child that stopped reading answers EPIPE here rather than killing the test.
    sigset_t pipeOnly;
    sigset_t before;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // Only this thread's mask changes, which is enough because the SIGPIPE of a failed write goes
    // to the thread that wrote.
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
    int failure = 0;
    while (!text.empty()) {
        const ssize_t sent = ::write(input_, text.data(), text.size());
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0) {
            failure = errno;
            break;
        }
        // A write may take only part of the text, and the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    if (failure == EPIPE) {
        // Takes the pending SIGPIPE away before the old mask returns, or it would be delivered at
        // that moment. The zero timeout keeps this from blocking when none is pending, as when the
        // signal is ignored.
        const timespec now{};
        sigtimedwait(&pipeOnly, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (failure != 0) {
        throw std::system_error(failure, std::generic_category(), "writing to " + program_);
    }
}

// Lets a child that reads to the end of its input finish.
void Subprocess::closeInput() {
    closeQuietly(input_);
}

void Subprocess::signal(int number) {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, number);
    }
}

// The first call reaps the child and later ones repeat the stored status, since the kernel gives
// it out once.
int Subprocess::wait() {
    if (!status_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    return *status_;
}

// Checks every 10 ms, and at least once even with a bound of zero.
std::optional<int> Subprocess::waitFor(std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (running()) {
        if (Clock::now() >= until) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
    return status_;
}

// More than a query: a child found to have ended is reaped here and its status kept for wait.
bool Subprocess::running() {
    if (status_) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

int Subprocess::stop(std::chrono::milliseconds grace) {
    signal(SIGTERM);
    if (const auto status = waitFor(grace)) {
        return *status;
    }
    // A child that ends just before this is still unreaped, so its pid cannot have passed to
    // another process, and wait returns the status it ended with.
    signal(SIGKILL);
    return wait();
}

std::optional<int> exitCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return std::nullopt;
}

}  // namespace quillmarsh::test
