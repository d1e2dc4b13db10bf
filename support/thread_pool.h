#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/thread.h"

namespace quillmarsh::support {

// How a job ended: failed is false when it returned, else description holds
// what() of the failure ("unknown failure" for something not a std::exception).
struct JobOutcome {
    bool failed = false;
    std::string description;
};

// A fixed number of worker threads fed from one first-in, first-out queue.
// Besides its workers the pool runs three threads of its own, made after the
// workers: a keeper that waits for the workers to end, a feeder that hands the
// queue to them and a collector that records the outcomes. All of them carry
// default names, so a pool of 6 takes nine numbers of the count, workers
// first. submit() and close() may be called from any thread; join() and
// outcomes() by the owner.
class ThreadPool {
public:
    // Throws std::invalid_argument for zero workers.
    explicit ThreadPool(std::size_t workers);
    // Closes and waits if the owner did not. Ends the process, saying why, when it
    // cannot wait: on one of the pool's own threads, which would wait for itself, its
    // threads would go on running on a destroyed pool.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a job. Throws std::logic_error after close(), std::invalid_argument
    // for an empty function.
    void submit(std::function<void()> job);

    // Takes no more jobs; those queued still run. Calling it again is harmless.
    void close();

    // Returns once every job has ended and every thread of the pool has
    // finished. Throws std::logic_error before close() and on the pool's own
    // threads (a job), where it would wait forever.
    void join();

    // One outcome per submitted job, in submission order. Throws
    // std::logic_error before join() has returned.
    std::vector<JobOutcome> outcomes() const;

private:
    struct Task {
        std::size_t index;
        std::function<void()> job;
    };
    struct Finished {
        std::size_t index;
        JobOutcome outcome;
    };

    void workerLoop();
    void keeperLoop();
    void feederLoop();
    void collectorLoop();
    void abandonStart(std::size_t workersStarted);
    bool onOwnThread() const;

    mutable std::mutex mutex_;
    std::condition_variable submitted_;    // feeder waits: queue or close
    std::condition_variable handedOut_;    // workers wait: a task or a stop
    std::condition_variable finishedOne_;  // collector waits: an outcome or a stop
    std::deque<Task> queue_;
    std::deque<std::optional<Task>> forWorkers_;        // nullopt: stop
    std::deque<std::optional<Finished>> forCollector_;  // nullopt: stop
    std::vector<JobOutcome> outcomes_;
    bool closed_ = false;
    bool joined_ = false;

    std::vector<std::unique_ptr<Thread>> workers_;
    std::unique_ptr<Thread> keeper_;
    std::unique_ptr<Thread> feeder_;
    std::unique_ptr<Thread> collector_;
};

}  // namespace quillmarsh::support
