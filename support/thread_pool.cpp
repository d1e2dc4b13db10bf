/*
 * Runs submitted jobs on a fixed set of workers and records how each ended. A job goes from queue_
 * through the feeder to forWorkers_, and its outcome from a worker through forCollector_ to the
 * collector, which writes it into outcomes_. One mutex guards the queues, the outcomes and both
 * flags. Shutdown follows the same path: close() lets the feeder drain the queue and send stops,
 * the keeper joins the workers and then stops the collector. The owner calls close(), join() and
 * outcomes() in that order.
 */
#include "support/thread_pool.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/console.h"

namespace quillmarsh::support {

namespace {

// Turns whatever a job throws into an outcome, so the worker survives and goes on to its next
// task.
JobOutcome runJob(const std::function<void()>& job) {
    try {
        job();
        return {};
    } catch (const std::exception& failure) {
        return {true, failure.what()};
    } catch (...) {
        return {true, "unknown failure"};
    }
}

}  // namespace

ThreadPool::ThreadPool(std::size_t workers) {
    if (workers == 0) {
        throw std::invalid_argument("a thread pool needs at least one worker");
    }
    // Made in this order so that the names follow it.
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.push_back(std::make_unique<Thread>([this] { workerLoop(); }));
    }
    keeper_ = std::make_unique<Thread>([this] { keeperLoop(); });
    feeder_ = std::make_unique<Thread>([this] { feederLoop(); });
    collector_ = std::make_unique<Thread>([this] { collectorLoop(); });

    // Threads start only once all the Thread objects exist, because the feeder and the keeper read
    // workers_ without the lock.
    std::size_t workersStarted = 0;
    try {
        for (auto& worker : workers_) {
            worker->start();
            ++workersStarted;
        }
        for (auto* own : {&keeper_, &feeder_, &collector_}) {
            (*own)->start();
        }
    } catch (...) {
        abandonStart(workersStarted);
        throw;
    }
}

// A thread could not be started: stop those that were, so that their
// destructors do not wait forever.
void ThreadPool::abandonStart(std::size_t workersStarted) {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Each worker takes one stop and returns, so with 2 of 4 started two stops are enough.
        for (std::size_t i = 0; i < workersStarted; ++i) {
            forWorkers_.emplace_back(std::nullopt);
        }
        forCollector_.emplace_back(std::nullopt);
    }
    submitted_.notify_all();
    handedOut_.notify_all();
    finishedOne_.notify_all();
    // Each destructor joins its thread if it was started; a started keeper
    // has joined the workers by then.
    keeper_.reset();
    feeder_.reset();
    collector_.reset();
    workers_.clear();
}

ThreadPool::~ThreadPool() {
    try {
        close();
        join();
        return;
    } catch (const std::exception& failure) {
        printErrorLine(std::string("cannot destroy a thread pool: ") + failure.what());
    } catch (...) {
        printErrorLine("cannot destroy a thread pool: unknown failure");
    }
    // Its threads still run on this object; going on would leave them in freed memory. The
    // reason gets its bounded time to go out, as at any exit.
    flushConsole(kConsoleExitFlush);
    std::abort();
}

void ThreadPool::submit(std::function<void()> job) {
    if (!job) {
        throw std::invalid_argument("cannot submit an empty job");
    }
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            throw std::logic_error("cannot submit a job to a closed thread pool");
        }
        // The index is the size before the new slot is added: the first job gets 0, the third 2.
        // Both steps share one lock, so concurrent calls cannot mix up slots.
        queue_.push_back({outcomes_.size(), std::move(job)});
        outcomes_.emplace_back();
    }
    submitted_.notify_one();
}

void ThreadPool::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // The feeder alone waits on this condition, so waking one thread is enough.
    submitted_.notify_one();
}

// Needs no lock: the pointers stay as they are from the end of construction until destruction.
bool ThreadPool::onOwnThread() const {
    for (const auto& worker : workers_) {
        if (worker->isCurrent()) return true;
    }
    return keeper_->isCurrent() || feeder_->isCurrent() || collector_->isCurrent();
}

void ThreadPool::join() {
    // Checked first, because a job waiting here would wait for its own worker to end.
    if (onOwnThread()) {
        throw std::logic_error("a thread pool cannot be waited for by one of its own jobs");
    }
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            throw std::logic_error("cannot wait for a thread pool that is still open");
        }
        if (joined_) {
            return;
        }
    }
    // The workers are not joined here, since the keeper has done that by the time it ends. joined_
    // is set only after the collector has finished, when nothing writes outcomes_ any more.
    keeper_->join();
    feeder_->join();
    collector_->join();
    std::lock_guard lock(mutex_);
    joined_ = true;
}

std::vector<JobOutcome> ThreadPool::outcomes() const {
    std::lock_guard lock(mutex_);
    if (!joined_) {
        throw std::logic_error("the outcomes of a thread pool are known only after the wait");
    }
    return outcomes_;
}

void ThreadPool::workerLoop() {
    while (true) {
        std::optional<Task> task;
        {
            std::unique_lock lock(mutex_);
            handedOut_.wait(lock, [this] { return !forWorkers_.empty(); });
            task = std::move(forWorkers_.front());
            forWorkers_.pop_front();
        }
        // Stops from the feeder stand behind every task in the queue, so no job is skipped by
        // them.
        if (!task) {
            return;
        }
        // Runs without the lock, so jobs overlap and may call submit() themselves.
        JobOutcome outcome = runJob(task->job);
        task->job = nullptr;  // whatever the job holds goes before its outcome is in
        {
            std::lock_guard lock(mutex_);
            forCollector_.emplace_back(Finished{task->index, std::move(outcome)});
        }
        finishedOne_.notify_one();
    }
}

void ThreadPool::feederLoop() {
    while (true) {
        std::unique_lock lock(mutex_);
        submitted_.wait(lock, [this] { return !queue_.empty() || closed_; });
        // The queue is tested, not closed_: after close() with three jobs left, the feeder still
        // hands out all three before it sends the stops.
        if (queue_.empty()) {
            // Closed and drained: one stop for every worker.
            for (std::size_t i = 0; i < workers_.size(); ++i) {
                forWorkers_.emplace_back(std::nullopt);
            }
            lock.unlock();
            handedOut_.notify_all();
            return;
        }
        forWorkers_.emplace_back(std::move(queue_.front()));
        queue_.pop_front();
        lock.unlock();
        handedOut_.notify_one();
    }
}

void ThreadPool::keeperLoop() {
    for (auto& worker : workers_) {
        worker->join();
    }
    {
        std::lock_guard lock(mutex_);
        // Every worker has ended by now, so this stop lands behind the last outcome.
        forCollector_.emplace_back(std::nullopt);
    }
    finishedOne_.notify_one();
}

void ThreadPool::collectorLoop() {
    while (true) {
        std::unique_lock lock(mutex_);
        finishedOne_.wait(lock, [this] { return !forCollector_.empty(); });
        std::optional<Finished> finished = std::move(forCollector_.front());
        forCollector_.pop_front();
        if (!finished) {
            return;
        }
        // Jobs may end in any order; the index puts each outcome in its submission slot. The lock
        // is still held, as submit() may be growing the vector.
        outcomes_[finished->index] = std::move(finished->outcome);
    }
}

}  // namespace quillmarsh::support
