/*
 * Starts a program with its standard input and output on two pipes and lets a test talk to it. The
 * constructor keeps the parent's ends, and the readers block until the child writes or closes its
 * output. A child that reads its input to the end needs closeInput() before readAll(), or each
 * side waits for the other. wait() reaps the child; without it the destructor kills it.
 */
#pragma once

// A child process for tests: started with posix_spawn, its standard input and
// output on pipes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace quillmarsh::testing {

class Subprocess {
public:
    explicit Subprocess(std::vector<std::string> argv) {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps these four descriptors out of the child; the copies dup2 makes on 0
        // and 1 lack the flag and survive the exec.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<char*> args;
        for (std::string& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
        // posix_spawn returns its error instead of setting errno. The parent's ends are closed by
        // hand, since no destructor runs after a throwing constructor.
        if (spawned != 0) {
            closeInput();
            ::close(output_);
            throw std::system_error(spawned, std::generic_category(), "posix_spawn " + argv[0]);
        }
    }

    ~Subprocess() {
        closeInput();
        if (output_ >= 0) {
            ::close(output_);
        }
        // After wait() this is -1, and kill with -1 would signal every process the caller may
        // reach.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Reads one line of the child's output, without its "\n"; false at its end.
    bool readLine(std::string& line) {
        line.clear();
        char c = 0;
        while (true) {
            // One byte at a time, so nothing past the line end leaves the pipe and a later read
            // finds the rest.
            const ssize_t n = ::read(output_, &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A last line without "\n" still counts: "ab\ncd" gives ab, then cd, then false.
                return !line.empty();
            }
            if (c == '\n') {
                return true;
            }
            line.push_back(c);
        }
    }

    // Everything the child writes until it closes its output.
    std::string readAll() {
        std::string all;
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return all;
            }
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void closeInput() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
    }

    // The raw wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

}  // namespace quillmarsh::testing
