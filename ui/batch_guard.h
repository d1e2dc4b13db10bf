#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace quillmarsh::ui {

// The front end's side of a batch, from its first job to the dismissal of its box.
//
// Input is dropped rather than held back (QEventLoop::ExcludeUserInputEvents only defers
// it): a click or a key put off until the batch's end would reach the box, or start the
// next batch, unseen by the user who gave it.
class BatchGuard : public QObject {
public:
    // window may be null: then every window of the program is busy.
    explicit BatchGuard(QWidget* window);
    ~BatchGuard() override;

    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;

    // Input and the usual cursor come back, for the box; a close request is still kept.
    void jobsEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inWindow(const QObject* object) const;

    QPointer<QWidget> window_;
    const bool oneWindow_;
    bool busy_ = true;
    bool closeKept_ = false;
};

}  // namespace quillmarsh::ui
