/*
 * Jobs block on a shared condition variable while a timer on the event loop watches their count,
 * runs the test's step and releases them.
 */
#include "testing/held_jobs.h"

#include <QObject>
#include <QTimer>
#include <chrono>

namespace quillmarsh::test {

std::function<void(const std::string& tweet)> HeldJobs::job() {
    // The job holds its own reference, so the state outlives a HeldJobs destroyed while jobs still
    // wait.
    auto self = state_;
    return [self](const std::string&) {
        std::unique_lock lock(self->mutex);
        ++self->started;
        ++self->waiting;
        self->changed.notify_all();
        // Longer than the 60 s after which duringBatch gives up, so its release normally comes
        // first.
        self->changed.wait_for(lock, std::chrono::seconds(90), [&] { return self->released; });
        --self->waiting;
    };
}

int HeldJobs::started() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

bool HeldJobs::holding() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting > 0;
}

void HeldJobs::release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
}

void duringBatch(HeldJobs& held, int jobs, std::function<bool()> step) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // held is captured by reference and must outlive the timer.
    QObject::connect(timer, &QTimer::timeout, [timer, bound, jobs, &held, step = std::move(step)] {
        const bool late = std::chrono::steady_clock::now() > bound;
        if (held.started() < jobs && !late) return;
        // When late, step is skipped and the jobs are released regardless.
        if (!late && !step()) return;
        timer->stop();
        // Deletion is deferred because this runs inside the timer's own signal.
        timer->deleteLater();
        held.release();
    });
    timer->start();
}

}  // namespace quillmarsh::test
