// Runs alone in its process: thread numbers come from one process-wide count.
#include <gtest/gtest.h>

#include <QWidget>
#include <string>
#include <vector>

#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/message_box.h"
#include "ui/batch.h"
#include "ui/main_view.h"

namespace quillmarsh::ui {
namespace {

// The expected lines take the second press to Thread-20, not back to Thread-10: each press moves
// the count on by ten, and nothing resets it in between.
TEST(HeartbeatNames, TheNthPressNamesThreadTenTimesN) {
    test::ScopedCapture output;
    test::ManualClock clock;
    const test::SleepTakenOver sleep(clock.sleeper());
    QWidget root;
    auto* view = new MainView(&root);
    view->tweet2->setText("https://twitter.com/a/status/1");
    BatchOptions options{.job = [](const std::string&) {}};

    for (int press = 1; press <= 2; ++press) {
        test::BoxSeen box;
        // Set up before archiveLinks, because box.shown is asserted as soon as that call returns.
        test::dismissBoxWhenShown(box, &root, output);
        archiveLinks(*view, options);
        ASSERT_TRUE(box.shown);
        // One clock serves both presses, so the number awaited is the running total: 1, then 2.
        clock.awaitSleeps(static_cast<std::size_t>(press));
    }

    const std::vector<std::string> expected{"started", "Current Thread: Thread-10", "started",
                                            "Current Thread: Thread-20"};
    EXPECT_EQ(output.lines(), expected);
}

}  // namespace
}  // namespace quillmarsh::ui
