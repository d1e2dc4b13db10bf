#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/console.h"
#include "ui/batch.h"

namespace quillmarsh::ui::testing {

// A heartbeat clock the test steps by hand. Shared with daemon threads that
// outlive the test, so it is held by shared_ptr and never destroyed under them.
class ManualClock {
public:
    std::function<void(double)> sleeper() {
        auto self = state_;
        return [self](double seconds) {
            std::unique_lock lock(self->mutex);
            self->requested.push_back(seconds);
            self->changed.notify_all();
            const std::size_t ticket = self->requested.size();
            self->changed.wait(lock, [&] { return self->released >= ticket; });
        };
    }

    // Lets every sleeping heartbeat wake once more.
    void tick() {
        std::lock_guard lock(state_->mutex);
        state_->released = state_->requested.size();
        state_->changed.notify_all();
    }

    // Waits until `count` sleeps have been asked for; returns their lengths.
    std::vector<double> awaitSleeps(std::size_t count) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return state_->requested.size() >= count; });
        return state_->requested;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<double> requested;
        std::size_t released = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What the completion box showed, seen from inside its own event loop.
struct BoxSeen {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString detailedText;
    int buttons = 0;  // with the details section, its "Show Details..." as well
    QMessageBox::StandardButtons standardButtons;
    bool ownedByWindow = false;
    std::vector<std::string> linesWhenShown;
};

// Waits for the modal box, notes what it shows, then presses its OK button. The watcher
// goes once it has; delete it through the pointer if no box may come.
inline QPointer<QTimer> dismissBoxWhenShown(BoxSeen& seen, QWidget* window,
                                            const support::ScopedCapture& output,
                                            std::function<void()> whenShown = {}) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [=, &seen, &output] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        timer->stop();
        timer->deleteLater();
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.detailedText = box->detailedText();
        seen.buttons = static_cast<int>(box->buttons().size());
        seen.standardButtons = box->standardButtons();
        seen.ownedByWindow = box->parentWidget() == window;
        seen.linesWhenShown = output.lines();
        if (whenShown) whenShown();
        box->button(QMessageBox::Ok)->click();
    });
    timer->start();
    return timer;
}

// Jobs that hold their batch until the test lets them go, or until a bound passes so that
// a broken test cannot hang. Shared with the pool's workers, hence the shared state.
class HeldJobs {
public:
    std::function<void(const std::string&)> job() {
        auto self = state_;
        return [self](const std::string&) {
            std::unique_lock lock(self->mutex);
            ++self->started;
            ++self->waiting;
            self->changed.notify_all();
            self->changed.wait_for(lock, std::chrono::seconds(20), [&] { return self->released; });
            --self->waiting;
        };
    }

    int started() const {
        std::lock_guard lock(state_->mutex);
        return state_->started;
    }

    // True while a job waits to be let go.
    bool holding() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiting > 0;
    }

    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int waiting = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Once `jobs` held jobs have started, calls `step` on the main thread every 10 ms until it
// returns true, then lets the jobs go. It runs only if the waiting main thread still
// handles events; the step can tell by held.holding(). Gives up after 15 s.
inline void duringBatch(HeldJobs& held, int jobs, std::function<bool()> step) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    QObject::connect(timer, &QTimer::timeout, [=, &held] {
        const bool late = std::chrono::steady_clock::now() > bound;
        if (held.started() < jobs && !late) return;
        if (!late && !step()) return;
        timer->stop();
        timer->deleteLater();
        held.release();
    });
    timer->start();
}

// Polls until `done` holds or a few seconds have passed.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace quillmarsh::ui::testing
