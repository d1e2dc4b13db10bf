#pragma once

#include <functional>
#include <string>
#include <thread>

namespace quillmarsh::support {

// A thread with a name, a daemon mark and a body: run() overridden, or a function given.
//
// A thread made without a name of its own is called "Thread-N", N being the
// next number of one process-wide count that starts at 1.
//
// A non-daemon thread is joined by its owner (join() or the destructor). A
// derived class whose run() uses its own members must join() in its own
// destructor, since the base destructor runs after those members are gone.
//
// A daemon thread never keeps the program alive: when main returns, the
// process ends with it. Once started, a daemon owns its object: create it with
// new, call start(), and drop the pointer. The object deletes itself when
// run() returns; nobody else may delete or touch it after start().
class Thread {
public:
    Thread();
    explicit Thread(std::string name);
    // Runs body in place of run(). Since the base holds it, the base destructor may join.
    explicit Thread(std::function<void()> body);
    Thread(std::string name, std::function<void()> body);
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    const std::string& name() const { return name_; }

    // Only before start(); throws std::logic_error afterwards.
    void setDaemon(bool daemon);
    bool isDaemon() const { return daemon_; }

    // Runs run() on a new thread. A second call throws std::logic_error.
    void start();
    // Whether start() was called; never to be asked of a daemon after it, as it owns itself.
    bool started() const { return started_; }
    // Whether the caller is running on this thread.
    bool isCurrent() const;

    // Waits for run() to end; a no-op once joined. Throws std::logic_error for
    // a daemon or a thread that was never started.
    void join();

protected:
    // The body; by default the function given, if any. A failure escaping it
    // is printed on the error output and ends the thread only.
    virtual void run();

private:
    static void bootstrap(Thread* self);

    std::string name_;
    std::function<void()> body_;
    bool daemon_ = false;
    bool started_ = false;
    std::thread thread_;  // empty for daemons, which are detached at once
};

// The name of the Thread running the caller; empty on threads made otherwise.
const std::string& currentThreadName();

}  // namespace quillmarsh::support
