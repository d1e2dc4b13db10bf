/*
 * Runs a body on a std::thread under a name, reports failures that escape it and settles who frees
 * the object. start() passes the object to bootstrap(), which records it as the thread's current
 * one, calls run() and, for a daemon, deletes it. setDaemon() must come before start(), where the
 * mark decides between detaching and keeping the handle that join() and the destructor wait on.
 */
#include "support/thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "support/console.h"

namespace quillmarsh::support {

namespace {

std::string nextDefaultName() {
    static std::atomic<std::uint64_t> count{0};
    // fetch_add returns the old value, hence the + 1. Relaxed order is enough, as the numbers only
    // have to differ.
    return "Thread-" + std::to_string(count.fetch_add(1, std::memory_order_relaxed) + 1);
}

thread_local const Thread* t_current = nullptr;

void reportEscapedFailure(const std::string& name, std::string_view what) noexcept {
    try {
        printErrorLine("Exception in thread " + name + ": " + std::string(what));
    } catch (...) {
        // Nowhere left to say it; the thread still ends quietly.
    }
}

}  // namespace

Thread::Thread() : name_(nextDefaultName()) {}

Thread::Thread(std::string name) : name_(std::move(name)) {}

Thread::Thread(std::function<void()> body) : name_(nextDefaultName()), body_(std::move(body)) {}

Thread::Thread(std::string name, std::function<void()> body)
    : name_(std::move(name)), body_(std::move(body)) {}

Thread::~Thread() {
    // Not joinable for a daemon, a thread never started or one already joined.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Thread::setDaemon(bool daemon) {
    if (started_) {
        throw std::logic_error("cannot set the daemon mark of " + name_ + " after it started");
    }
    daemon_ = daemon;
}

void Thread::start() {
    if (started_) {
        throw std::logic_error(name_ + " can only be started once");
    }
    // Set before the launch, since a daemon may have deleted this object soon after it.
    started_ = true;
    if (daemon_) {
        // The new thread may finish and delete *this before the constructor of
        // the local returns, so no member is touched after it.
        std::thread(&Thread::bootstrap, this).detach();
    } else {
        thread_ = std::thread(&Thread::bootstrap, this);
    }
}

void Thread::join() {
    if (daemon_) {
        throw std::logic_error(name_ + " is a daemon and cannot be joined");
    }
    if (!started_) {
        throw std::logic_error(name_ + " cannot be joined before it is started");
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Thread::isCurrent() const {
    return t_current == this;
}

void Thread::run() {
    if (body_) {
        body_();
    }
}

void Thread::bootstrap(Thread* self) {
    t_current = self;
    try {
        self->run();
    } catch (const std::exception& failure) {
        reportEscapedFailure(self->name_, failure.what());
    } catch (...) {
        reportEscapedFailure(self->name_, "unknown failure");
    }
    t_current = nullptr;
    // A non-daemon's object stays with its owner, whose join waits until this function has
    // returned.
    if (self->daemon_) {
        delete self;
    }
}

const std::string& currentThreadName() {
    static const std::string kNone;
    return t_current != nullptr ? t_current->name() : kNone;
}

}  // namespace quillmarsh::support
