#include "ui/termination_stop.h"

#include <QCoreApplication>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace quillmarsh::ui {

namespace {

enum class Phase { idle, running, named };

std::mutex mutex;
std::condition_variable phaseChanged;
Phase phase = Phase::idle;           // under mutex
std::atomic<bool> stopAsked{false};  // set under mutex, read by the main thread's waits
std::function<void()> endJobsHere;   // the main thread's alone

void setPhase(Phase next) {
    const std::lock_guard lock(mutex);
    phase = next;
    phaseChanged.notify_all();
}

}  // namespace

void stopBatchForTermination(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex);
    if (phase != Phase::running) return;
    stopAsked = true;
    // Any posted event ends the main thread's wait for more.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [] {}, Qt::QueuedConnection);
    }
    phaseChanged.wait_for(lock, bound, [] { return phase != Phase::running; });
}

void stopBatchOnMainThread() {
    {
        const std::lock_guard lock(mutex);
        if (phase != Phase::running) return;
        stopAsked = true;
    }
    // A copy, so that the batch may let go of its own meanwhile.
    if (const std::function<void()> endJobs = endJobsHere) endJobs();
}

TerminationWatch::TerminationWatch() {
    const std::lock_guard lock(mutex);
    stopAsked = false;
    phase = Phase::running;
}

TerminationWatch::~TerminationWatch() {
    endJobsHere = nullptr;
    setPhase(Phase::idle);
}

bool TerminationWatch::requested() const {
    return stopAsked.load();
}

void TerminationWatch::stopHereWith(std::function<void()> endJobs) {
    endJobsHere = std::move(endJobs);
}

bool TerminationWatch::linksNamed() {
    const std::lock_guard lock(mutex);
    phase = Phase::named;
    phaseChanged.notify_all();
    return stopAsked.load();
}

}  // namespace quillmarsh::ui
