#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>

#include "ui/blocked_close.h"

namespace quillmarsh::ui {

// How long a close request made while the jobs run waits for them to end by themselves;
// then, or at a second request, the batch is stopped.
inline constexpr std::chrono::milliseconds kCloseGrace{30'000};

// Why a batch is stopped before its jobs have ended.
enum class StopReason {
    closedOnce,   // a close request waited closeGrace for the jobs
    closedTwice,  // a second close request came while they ran
    termination,  // a termination request (a signal, a console's control event)
    sessionEnd,   // the desktop session ends (Windows tells the window)
};

// The front end's side of a batch, from its first job to the dismissal of its box.
//
// Input is dropped rather than held back (QEventLoop::ExcludeUserInputEvents only defers
// it): a click or a key put off until the batch's end would reach the box, or start the
// next batch, unseen by the user who gave it.
class BatchGuard : public QObject {
public:
    // window may be null: then every window of the program is busy. `stop` runs on the main
    // thread when the user wants to go whatever the browsers do: a close request has waited
    // closeGrace for the jobs, or has come twice, while they run.
    BatchGuard(QWidget* window, std::chrono::milliseconds closeGrace,
               std::function<void(StopReason)> stop);
    ~BatchGuard() override;

    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;

    // Input and the usual cursor come back, for the box; a close request is still kept, and
    // one made while the box shows is kept too. A second one dismisses the box, so that
    // the window goes at once.
    void jobsEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inWindow(const QObject* object) const;

    QPointer<QWidget> window_;
    const bool oneWindow_;
    const std::chrono::milliseconds closeGrace_;
    bool busy_ = true;
    bool closeKept_ = false;
    std::function<void(StopReason)> stop_;
    QTimer graceOver_;
    // Close requests while the box blocks the window.
    BlockedCloseWatch boxCloses_;
};

}  // namespace quillmarsh::ui
