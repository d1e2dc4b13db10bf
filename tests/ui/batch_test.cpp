#include "ui/batch.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/console.h"
#include "testing/eventually.h"
#include "testing/manual_clock.h"
#include "testing/message_box.h"
#include "ui/main_view.h"

namespace quillmarsh::ui {
namespace {

using namespace std::chrono_literals;
using test::BoxSeen;
using test::dismissBoxWhenShown;
using test::eventually;
using test::ManualClock;
using Lines = std::vector<std::string>;

class BatchTest : public ::testing::Test {
protected:
    BatchTest() : view_(new MainView(&root_)) {}

    void fill(const std::vector<std::string>& links) {
        QLineEdit* fields[] = {view_->tweet1, view_->tweet2, view_->tweet3,
                               view_->tweet4, view_->tweet5, view_->tweet6};
        for (std::size_t i = 0; i < links.size(); ++i) {
            fields[i]->setText(QString::fromStdString(links[i]));
        }
    }

    // Presses "Archive Links" with the test's job and clock; returns what the box showed.
    BoxSeen press(std::function<void()> whenShown = {}) {
        BoxSeen seen;
        dismissBoxWhenShown(seen, &root_, output_, std::move(whenShown));
        archiveLinks(*view_, options_);
        // Its heartbeat has printed once before the test moves on.
        clock_.awaitSleeps(1);
        return seen;
    }

    Lines heartbeatsIn(const Lines& lines) const {
        Lines beats;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(beats),
                     [](const std::string& l) { return l.starts_with("Current Thread: "); });
        return beats;
    }

    support::ScopedCapture output_{support::Stream::output};
    support::ScopedCapture errors_{support::Stream::error};
    ManualClock clock_;
    BatchOptions options_{.job = {}, .heartbeatSleep = clock_.sleeper()};
    QWidget root_;
    MainView* view_;
};

TEST_F(BatchTest, AnEmptyFormShowsTheBoxAtOnceThenStartsOneHeartbeat) {
    std::atomic<int> jobs = 0;
    options_.job = [&](const std::string&) { ++jobs; };

    const BoxSeen box = press();

    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.title, "Archive");
    EXPECT_EQ(box.text, "Operation Completed");
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.buttons, 1);
    EXPECT_TRUE(box.ownedByWindow);
    EXPECT_TRUE(box.linesWhenShown.empty());
    EXPECT_EQ(jobs, 0);

    ASSERT_TRUE(eventually([&] { return output_.lines().size() >= 2; }, 60s));
    const Lines lines = output_.lines();
    EXPECT_EQ(lines[0], "started");
    EXPECT_TRUE(lines[1].starts_with("Current Thread: Thread-")) << lines[1];
    EXPECT_TRUE(errors_.lines().empty());
}

TEST_F(BatchTest, EveryJobEndsBeforeTheBoxAndStartedComesAfterIt) {
    const Lines links{"https://twitter.com/a/status/1", "  spaced  ",
                      "https://twitter.com/a/status/1"};
    fill(links);
    std::atomic<int> ended = 0;
    options_.job = [&](const std::string& tweet) {
        support::printLine("job " + tweet);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ++ended;
    };
    int endedWhenShown = -1;

    const BoxSeen box = press([&] { endedWhenShown = ended; });

    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text, "Operation Completed");
    EXPECT_EQ(endedWhenShown, 3);
    Lines jobLines = box.linesWhenShown;
    std::sort(jobLines.begin(), jobLines.end());
    Lines expected;
    for (const auto& link : links) expected.push_back("job " + link);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(jobLines, expected);

    ASSERT_TRUE(eventually([&] { return output_.lines().size() >= 5; }, 60s));
    EXPECT_EQ(output_.lines()[3], "started");
}

TEST_F(BatchTest, TheJobsRunSideBySide) {
    fill({"1", "2", "3", "4", "5", "6"});
    std::mutex mutex;
    std::condition_variable all;
    int waiting = 0;
    bool together = true;
    // Each job waits for the other five: with fewer than six at once this cannot finish.
    options_.job = [&](const std::string&) {
        std::unique_lock lock(mutex);
        ++waiting;
        all.notify_all();
        together = all.wait_for(lock, 60s, [&] { return waiting == 6; }) && together;
    };

    const BoxSeen box = press();

    ASSERT_TRUE(box.shown);
    EXPECT_TRUE(together);
    EXPECT_EQ(box.text, "Operation Completed");
}

TEST_F(BatchTest, FailedJobsAreReportedAndTheBoxStillComes) {
    fill({"https://twitter.com/a/status/1", "https://twitter.com/b/status/2",
          "https://twitter.com/c/status/3"});
    options_.job = [](const std::string& tweet) {
        if (tweet.find("/b/") != std::string::npos) return;
        throw std::runtime_error("geckodriver was not found on PATH");
    };

    const BoxSeen box = press();

    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.title, "Archive");
    EXPECT_EQ(box.text, "Operation Completed\n2 of 3 links could not be archived.");
    EXPECT_EQ(errors_.lines(),
              (Lines{"Could not archive \"https://twitter.com/a/status/1\": geckodriver was not "
                     "found on PATH",
                     "Could not archive \"https://twitter.com/c/status/3\": geckodriver was not "
                     "found on PATH"}));
}

TEST_F(BatchTest, EveryJobFailing) {
    fill({"x", "y"});
    options_.job = [](const std::string&) { throw 42; };

    const BoxSeen box = press();

    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text, "Operation Completed\n2 of 2 links could not be archived.");
    EXPECT_EQ(errors_.lines(), (Lines{"Could not archive \"x\": unknown failure",
                                      "Could not archive \"y\": unknown failure"}));
}

TEST_F(BatchTest, TheHeartbeatPrintsItsNameEveryTwentySeconds) {
    options_.job = [](const std::string&) {};
    press();

    EXPECT_EQ(clock_.awaitSleeps(1), std::vector<double>{20.0});
    EXPECT_EQ(heartbeatsIn(output_.lines()).size(), 1u);
    for (std::size_t beat = 2; beat <= 4; ++beat) {
        clock_.tick();
        EXPECT_EQ(clock_.awaitSleeps(beat), std::vector<double>(beat, 20.0));
    }
    const Lines beats = heartbeatsIn(output_.lines());
    ASSERT_EQ(beats.size(), 4u);
    EXPECT_TRUE(
        std::all_of(beats.begin(), beats.end(), [&](const auto& b) { return b == beats[0]; }));
}

TEST(Completion, MessageSaysHowManyLinksFailed) {
    struct Case {
        std::size_t failed, total;
        const char* message;
    };
    const Case kCases[] = {
        {0, 0, "Operation Completed"},
        {0, 6, "Operation Completed"},
        {1, 6, "Operation Completed\n1 of 6 links could not be archived."},
        {6, 6, "Operation Completed\n6 of 6 links could not be archived."},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(completionMessage(c.failed, c.total), c.message) << c.failed << "/" << c.total;
    }
}

}  // namespace
}  // namespace quillmarsh::ui
