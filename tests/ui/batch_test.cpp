#include "ui/batch.h"

#include <gtest/gtest.h>
#include <time.h>

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive/outcome.h"
#include "support/console.h"
#include "support/text.h"
#include "testing/console_capture.h"
#include "testing/eventually.h"
#include "testing/held_jobs.h"
#include "testing/manual_clock.h"
#include "testing/message_box.h"
#include "ui/main_view.h"
#include "webdriver/process/registry.h"
#include "webdriver/response.h"

namespace quillmarsh::ui {
namespace {

using namespace std::chrono_literals;
using test::BoxSeen;
using test::dismissBoxWhenShown;
using test::duringBatch;
using test::eventually;
using test::HeldJobs;
using test::ManualClock;
using Lines = std::vector<std::string>;

class BatchTest : public ::testing::Test {
protected:
    // The button's command as start-up connects it.
    BatchTest() : view_(new MainView(&root_)) { connectArchiveLinks(*view_); }

    std::array<QLineEdit*, 6> fields() const {
        return {view_->tweet1, view_->tweet2, view_->tweet3,
                view_->tweet4, view_->tweet5, view_->tweet6};
    }

    void fill(const std::vector<std::string>& links) {
        for (std::size_t i = 0; i < links.size(); ++i) {
            fields()[i]->setText(QString::fromStdString(links[i]));
        }
    }

    // Presses "Archive Links" with the test's job and clock; returns what the box showed.
    BoxSeen press(std::function<void()> whenShown = {}) {
        BoxSeen seen;
        // The watcher must exist before the batch starts, since archiveLinks() blocks while the
        // box is up and only a timer running inside it can dismiss it.
        const QPointer<QTimer> watch =
            dismissBoxWhenShown(seen, &root_, output_, std::move(whenShown));
        archiveLinks(*view_, options_);
        // The QPointer turns null if the timer has already been deleted, and deleting null does
        // nothing.
        delete watch.data();
        // Its heartbeat has printed once before the test moves on.
        clock_.awaitSleeps(1);
        return seen;
    }

    // Picks out the heartbeat's lines, as the capture also holds "started" and whatever the jobs
    // print.
    Lines heartbeatsIn(const Lines& lines) const {
        Lines beats;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(beats),
                     [](const std::string& l) { return l.starts_with("Current Thread: "); });
        return beats;
    }

    test::ScopedCapture output_{test::Stream::output};
    test::ScopedCapture errors_{test::Stream::error};
    ManualClock clock_;
    const test::SleepTakenOver sleep_{clock_.sleeper()};
    BatchOptions options_{.job = {}};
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
    EXPECT_TRUE(box.detailedText.isEmpty());
    EXPECT_TRUE(box.ownedByWindow);
    // Nothing had been printed when the box came up, so "started" belongs after it.
    EXPECT_TRUE(box.linesWhenShown.empty());
    EXPECT_EQ(jobs, 0);

    // Waits for two lines, "started" and the first heartbeat, before their order is checked.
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
    EXPECT_EQ(box.text, "Operation Completed\n3 links were archived.");
    EXPECT_EQ(box.detailedText.toStdString(),
              "Archived \"https://twitter.com/a/status/1\"\nArchived \"  spaced  \"\n"
              "Archived \"https://twitter.com/a/status/1\"");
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
    EXPECT_EQ(box.text, "Operation Completed\n6 links were archived.");
}

TEST_F(BatchTest, FailedJobsAreReportedOnTheErrorOutputAndInTheBoxsDetails) {
    fill({"https://twitter.com/a/status/1", "https://twitter.com/b/status/2",
          "https://twitter.com/c/status/3"});
    options_.job = [](const std::string& tweet) {
        if (tweet.find("/b/") != std::string::npos) return;
        throw std::runtime_error("geckodriver was not found on PATH");
    };

    const BoxSeen box = press();

    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.title, "Archive");
    EXPECT_EQ(box.text,
              "Operation Completed\n1 link was archived.\n2 links could not be archived.");
    // What the job threw is not the user's to read; the error output keeps it.
    const std::string told = "something went wrong while starting the browser";
    const Lines failed{"Could not archive \"https://twitter.com/a/status/1\": " + told,
                       "Could not archive \"https://twitter.com/c/status/3\": " + told};
    EXPECT_EQ(errors_.lines(), (Lines{failed[0] + " (geckodriver was not found on PATH)",
                                      failed[1] + " (geckodriver was not found on PATH)"}));
    // Every link, in field order.
    EXPECT_EQ(box.detailedText.toStdString(),
              failed[0] + "\nArchived \"https://twitter.com/b/status/2\"\n" + failed[1]);
    EXPECT_EQ(box.standardButtons, QMessageBox::Ok);
    EXPECT_EQ(box.buttons, 2);  // OK and the details' toggle
}

// The box tells every link in field order: archived ones with their archive address, the
// others with the reason in plain words, naming the site its page was on; the error output
// keeps the browser's own words beside them.
TEST_F(BatchTest, TheDetailsTellEveryLinkWithItsAddressOrItsReason) {
    const Lines links{"https://x.com/a/status/1", "https://x.com/b/status/2",
                      "https://x.com/c/status/3", "https://x.com/b/status/2"};
    fill(links);
    const std::string offline =
        "Reached error page: about:neterror?e=dnsNotFound&u=http%3A//archive.today/";
    options_.archiveJob = [&](const std::string& tweet, const archive::ArchiveOptions& report) {
        archive::LinkOutcome outcome;
        outcome.archiveAddress = "http://archive.today/" + tweet.substr(14, 1);
        if (tweet.find("/a/") != std::string::npos) {
            archive::Failure failure;
            failure.step = archive::Step::SubmittingLink;
            failure.kind = archive::Failure::Kind::Browser;
            failure.browser = webdriver::w3cError("Navigate To", "unknown error", offline);
            failure.site = "archive.today";
            failure.words = failure.browser->what();
            outcome.kind = archive::LinkOutcome::Kind::NotArchived;
            outcome.failure = failure;
            report.finished(outcome);
            throw archive::JobFailure(failure);
        }
        outcome.kind = archive::LinkOutcome::Kind::Archived;
        if (tweet.find("/c/") != std::string::npos) {
            archive::Failure failure;
            failure.step = archive::Step::OpeningMenu;
            failure.kind = archive::Failure::Kind::Browser;
            failure.browser = webdriver::w3cError("Element Click", "element click intercepted",
                                                  "Element <div> is not clickable because <div "
                                                  "id=\"banner\"> obscures it");
            failure.site = "x.com";
            failure.words = failure.browser->what();
            outcome.kind = archive::LinkOutcome::Kind::ArchivedWithoutEmbed;
            outcome.failure = failure;
        }
        report.finished(outcome);
    };

    const BoxSeen box = press();

    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text,
              "Operation Completed\n2 links were archived.\n1 link was archived without its "
              "embed code.\n1 link could not be archived.");
    const std::string failed =
        "Could not archive \"https://x.com/a/status/1\": archive.today could not be reached: "
        "no network, or the name does not resolve";
    EXPECT_EQ(errors_.lines(), Lines{failed + " (Navigate To: unknown error (" + offline + "))"});
    EXPECT_EQ(box.detailedText.toStdString(),
              failed +
                  "\nArchived \"https://x.com/b/status/2\": http://archive.today/b"
                  "\nArchived without its embed code \"https://x.com/c/status/3\": a banner or "
                  "another element covers the tweet's More button"
                  "\nArchived \"https://x.com/b/status/2\": http://archive.today/b");
    // Each field tells its own link's fate, the same link in two fields alike.
    const std::vector<std::pair<LinkState, std::string>> shown{
        {LinkState::NotArchived,
         "not archived: archive.today could not be reached: no network, or the name does not "
         "resolve"},
        {LinkState::Archived, "archived: http://archive.today/b"},
        {LinkState::ArchivedWithoutEmbed,
         "archived without its embed code: a banner or another element covers the tweet's "
         "More button"},
        {LinkState::Archived, "archived: http://archive.today/b"},
    };
    for (std::size_t field = 0; field < shown.size(); ++field) {
        EXPECT_EQ(view_->linkState(field), shown[field].first) << field;
        EXPECT_EQ(fields()[field]->accessibleDescription().toStdString(), shown[field].second);
    }
    EXPECT_EQ(view_->linkState(4), LinkState::None);
}

// While the batch runs, each field tells whether its link waits or which step it is at.
TEST_F(BatchTest, EachFieldTellsItsLinksStepWhileTheBatchRuns) {
    fill({"", "https://x.com/a/status/1", "https://x.com/b/status/2"});
    std::atomic<bool> stepped = false;
    std::atomic<bool> seen = false;
    options_.archiveJob = [&](const std::string& tweet, const archive::ArchiveOptions& report) {
        if (tweet.find("/a/") != std::string::npos) {
            report.stepStarted(archive::Step::OpeningTweet);
            stepped = true;
        }
        eventually([&] { return seen.load(); }, 60s);
    };
    std::optional<LinkState> first;
    std::optional<LinkState> second;
    QString description;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!stepped || view_->linkState(1) != LinkState::Working) return;
        first = view_->linkState(0);
        second = view_->linkState(2);
        description = view_->tweet2->accessibleDescription();
        look.stop();
        seen = true;
    });
    look.start(10);

    const BoxSeen box = press();

    ASSERT_TRUE(box.shown);
    EXPECT_EQ(first, LinkState::None);  // an empty field tells nothing
    EXPECT_EQ(second, LinkState::Waiting);
    EXPECT_EQ(description.toStdString(), "working: opening the tweet");
    EXPECT_EQ(view_->linkState(1), LinkState::Archived);
    EXPECT_EQ(view_->linkState(2), LinkState::Archived);
}

TEST_F(BatchTest, AFailureWithControlCharactersStaysOneLine) {
    fill({"https://twitter.com/a/status/1\n\x1b[2J"});
    options_.job = [](const std::string&) {
        throw std::runtime_error("no such window\n  (Session info: chrome=120)");
    };

    const BoxSeen box = press();

    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text, "Operation Completed\n1 link could not be archived.");
    const std::string line =
        "Could not archive \"https://twitter.com/a/status/1\\n\\x1b[2J\": something went wrong "
        "while starting the browser";
    EXPECT_EQ(errors_.text(), line + " (no such window\\n  (Session info: chrome=120))" +
                                  std::string(support::kLineEnding));
    EXPECT_EQ(box.detailedText.toStdString(), line);
}

// A link of a megabyte: the box shows its start and its end, so that its details lay out at
// once; the error output keeps it whole.
TEST_F(BatchTest, TheBoxShowsALongLinkByItsStartAndEnd) {
    const std::string link = "https://x.com/" + std::string(1 << 20, 'a') + "\xc3\xa9/status/1";
    fill({link, "https://x.com/b/status/2"});
    options_.job = [](const std::string& tweet) {
        if (tweet.size() > 1000) throw std::runtime_error("refused");
    };

    const BoxSeen box = press();

    ASSERT_TRUE(box.shown);
    const std::string told = "something went wrong while starting the browser";
    const std::string shown = "https://x.com/" + std::string(120 - 14, 'a') + "\xe2\x80\xa6" +
                              std::string(60 - 10, 'a') + "\xc3\xa9/status/1";
    EXPECT_EQ(box.detailedText.toStdString(), "Could not archive \"" + shown + "\": " + told +
                                                  "\nArchived \"https://x.com/b/status/2\"");
    EXPECT_EQ(errors_.lines(), Lines{"Could not archive \"" + link + "\": " + told + " (refused)"});
    EXPECT_EQ(view_->linkState(0), LinkState::NotArchived);
}

TEST_F(BatchTest, EveryJobFailing) {
    fill({"x", "y"});
    options_.job = [](const std::string&) { throw 42; };

    const BoxSeen box = press();

    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text, "Operation Completed\n2 links could not be archived.");
    const std::string told = "something went wrong while starting the browser (an unknown failure)";
    EXPECT_EQ(errors_.lines(),
              (Lines{"Could not archive \"x\": " + told, "Could not archive \"y\": " + told}));
    EXPECT_EQ(box.detailedText.count(u'\n'), 1);
}

TEST_F(BatchTest, TheHeartbeatPrintsItsNameEveryTwentySeconds) {
    options_.job = [](const std::string&) {};
    press();

    EXPECT_EQ(clock_.awaitSleeps(1), std::vector<double>{20.0});
    EXPECT_EQ(heartbeatsIn(output_.lines()).size(), 1u);
    // The heartbeat prints and then sleeps, so the nth recorded sleep means n lines are out. The
    // press accounts for the first; three ticks bring the second, third and fourth, and each wait
    // must have asked for 20 seconds.
    for (std::size_t beat = 2; beat <= 4; ++beat) {
        clock_.tick();
        EXPECT_EQ(clock_.awaitSleeps(beat), std::vector<double>(beat, 20.0));
    }
    const Lines beats = heartbeatsIn(output_.lines());
    ASSERT_EQ(beats.size(), 4u);
    EXPECT_TRUE(
        std::all_of(beats.begin(), beats.end(), [&](const auto& b) { return b == beats[0]; }));
}

TEST(FailureLine, ControlCharactersShowAsEscapesSoOneFailureIsOneLine) {
    struct Case {
        std::string tweet;
        std::string reason;
        std::string line;
    };
    const Case kCases[] = {
        {"https://twitter.com/jack/status/20", "gone",
         R"(Could not archive "https://twitter.com/jack/status/20": gone)"},
        {"a\nb", "r", R"(Could not archive "a\nb": r)"},
        {"a\r\nb\tc", "r", R"(Could not archive "a\r\nb\tc": r)"},
        {"\x1b[31mred", "r",
         R"(Could not archive "\x1b[31mred": r)"},  // no colour reaches the terminal
        {std::string("a\0b", 3), "r", R"(Could not archive "a\x00b": r)"},
        {"a\x7f", "r", R"(Could not archive "a\x7f": r)"},
        {"\xc2\x9b"
         "2J",
         "r", R"(Could not archive "\x9b2J": r)"},  // C1 CSI, as UTF-8
        {"a\xe2\x80\xa8"
         "b",
         "r", R"(Could not archive "a\u2028b": r)"},  // line separator
        {"a\xe2\x80\xae"
         "b",
         "r", R"(Could not archive "a\u202eb": r)"},  // right-to-left override
        {"\xe2\x81\xa6x\xe2\x81\xa9", "r", R"(Could not archive "\u2066x\u2069": r)"},  // isolates
        {"\xff\xfe", "r", R"(Could not archive "\xff\xfe": r)"},  // no UTF-8 at all
        {"\xe2\x82", "r", R"(Could not archive "\xe2\x82": r)"},  // cut short
        {"\xc3\xa9t\xc3\xa9 \xe2\x9c\x93", "r",
         "Could not archive \"\xc3\xa9t\xc3\xa9 \xe2\x9c\x93\": r"},
        // Between the quotes the link reads back exactly.
        {R"(say "hi" \n)", "r", R"(Could not archive "say \"hi\" \\n": r)"},
        // The reason keeps its quotes and backslashes; only its controls change.
        {"x", "element \"a\\b\" gone\n  (Session info)",
         R"(Could not archive "x": element "a\b" gone\n  (Session info))"},
    };
    for (const Case& c : kCases) {
        const std::string line = failureLine(c.tweet, c.reason);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(line.find_first_of(std::string("\n\r\x1b\0", 4)), std::string::npos) << line;
    }
}

// The batch seen from the window: shown, with one field focused, and a shortcut of its own.
class BusyWindowTest : public BatchTest {
protected:
    // Input and screen grabs need a window that is exposed, active and focused, so these steps are
    // waited for in turn. The focus on tweet1 decides where typed, pasted and composed text goes.
    // One link is filled in, so a press starts one held job.
    void SetUp() override {
        auto* layout = new QVBoxLayout(&root_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view_);
        root_.resize(600, 300);
        root_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root_, 60'000));  // hang bounds, both
        root_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&root_, 60'000));
        view_->tweet1->setFocus();
        QObject::connect(&shortcut_, &QShortcut::activated, [this] { ++shortcutHits_; });
        fill({"https://twitter.com/a/status/1"});
        options_.job = held_.job();
    }

    // What the desktop has been given to show, not a fresh rendering.
    QImage onScreen(QWidget* part) {
        // The grab covers the whole of root_, so the part's rectangle is first mapped into its
        // coordinates.
        const QRect area(part->mapTo(&root_, QPoint(0, 0)), part->size());
        return root_.screen()->grabWindow(root_.winId()).toImage().copy(area);
    }

    HeldJobs held_;
    // root_ is its parent, yet this is a plain member. It is destroyed before the base class's
    // root_ and removes itself from the parent's children, so it is not deleted twice.
    QShortcut shortcut_{QKeySequence(QStringLiteral("Ctrl+L")), &root_};
    int shortcutHits_ = 0;
};

TEST_F(BusyWindowTest, TheWindowPaintsWhileTheJobsRun) {
    bool changed = false;
    bool painted = false;
    QImage before;
    // Works in two steps. The first call takes a picture and changes the text, then returns false
    // to be called again, which gives the event loop a chance to paint. Later calls compare the
    // screen with that picture and count a difference only while the job is still held.
    duringBatch(held_, 1, [&] {
        if (!changed) {
            before = onScreen(view_->tweet4);
            view_->tweet4->setText(QStringLiteral("shown while the jobs run"));
            changed = held_.holding();
            return false;
        }
        painted = held_.holding() && onScreen(view_->tweet4) != before;
        return painted;
    });

    const BoxSeen box = press();

    ASSERT_TRUE(changed) << "no timer fired while the jobs ran";
    EXPECT_TRUE(painted) << "the change never reached the screen while the jobs ran";
    EXPECT_TRUE(box.shown);
}

TEST_F(BusyWindowTest, TheWaitTakesNoProcessorTime) {
    const auto cpu = [] {
        timespec now{};
        // This clock counts the calling thread alone. The callback runs on the main thread, so
        // time spent by the workers does not enter into it.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    std::chrono::nanoseconds cpuAtStart{};
    std::chrono::steady_clock::time_point wallAtStart;
    std::chrono::nanoseconds cpuUsed{};
    std::chrono::nanoseconds wallPassed{};
    duringBatch(held_, 1, [&] {
        // Zero marks the first call, which only takes the starting values.
        if (cpuAtStart.count() == 0) {
            cpuAtStart = cpu();
            wallAtStart = std::chrono::steady_clock::now();
            return false;
        }
        wallPassed = std::chrono::steady_clock::now() - wallAtStart;
        if (wallPassed < std::chrono::milliseconds(500)) return false;
        cpuUsed = cpu() - cpuAtStart;
        return true;
    });

    press();

    // If the measurement never completed, cpuUsed would still be zero and the check below would
    // pass for nothing; this stops the test first.
    ASSERT_GE(wallPassed, std::chrono::milliseconds(500));
    // Polling would keep the main thread busy all along; waiting for events leaves it idle.
    EXPECT_LT(cpuUsed * 2, wallPassed) << "the main thread spun while it waited";
}

TEST_F(BusyWindowTest, TheCursorIsBusyOnlyWhileTheJobsRun) {
    bool held = false;
    int shapeWhileHeld = -1;
    duringBatch(held_, 1, [&] {
        held = held_.holding();
        const QCursor* cursor = QGuiApplication::overrideCursor();
        // Stands for no override cursor, since -1 is not the value of a Qt cursor shape.
        shapeWhileHeld = cursor != nullptr ? cursor->shape() : -1;
        return true;
    });
    // Starts out true so that the check fails if the box never comes and the callback never runs.
    bool busyOverTheBox = true;
    press([&] { busyOverTheBox = QGuiApplication::overrideCursor() != nullptr; });

    ASSERT_TRUE(held);
    EXPECT_EQ(shapeWhileHeld, Qt::WaitCursor);
    EXPECT_FALSE(busyOverTheBox);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// What user input could change: the texts, the batches started, the shortcut, the focus.
struct FormState {
    std::vector<QString> texts;
    int jobs = 0;
    int shortcutHits = 0;
    QWidget* focus = nullptr;
    // Compares the fields one by one, so a single EXPECT_EQ covers the whole form.
    bool operator==(const FormState&) const = default;
};

// GoogleTest finds this by name and prints the state in a failure instead of its raw bytes.
void PrintTo(const FormState& state, std::ostream* os) {
    for (const QString& text : state.texts) *os << '"' << text.toStdString() << "\" ";
    *os << "jobs " << state.jobs << " shortcut " << state.shortcutHits << " focus "
        << (state.focus != nullptr ? state.focus->objectName().toStdString() : "none");
}

// Input as the desktop hands it in: to the native window, at a place in it or to its focus.
QWindow* nativeOf(QWidget* widget) {
    // The handle is null until the top-level widget has a native window, so the window has to be
    // shown first.
    return widget->window()->windowHandle();
}

QPoint centreOf(QWidget* widget) {
    // The events go to the top-level window, so the point is given in its coordinates and not in
    // the widget's own.
    return widget->mapTo(widget->window(), widget->rect().center());
}

void clickOn(QWidget* target) {
    QTest::mouseClick(nativeOf(target), Qt::LeftButton, Qt::NoModifier, centreOf(target));
}

void typeInto(QWidget* window, const char* text) {
    // The keys go to whichever widget in that window has the focus; the argument only selects the
    // window.
    for (const char* c = text; *c != '\0'; ++c) QTest::keyClick(nativeOf(window), *c);
}

// Enter, move and drop follow each other as in a real drag, because Qt settles on the receiving
// widget before the drop arrives. The events only point to data, which may live on the stack
// because sendEvent() returns after they are handled.
void dropText(QWidget* target, const QString& text) {
    QMimeData data;
    data.setText(text);
    const QPoint at = centreOf(target);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(nativeOf(target), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(nativeOf(target), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(nativeOf(target), &drop);
}

struct InputCase {
    const char* name;
    void (*prepare)(MainView& view);  // before the state is taken; may be null
    void (*give)(MainView& view);
    bool presses;  // when idle, the input starts a batch
};

// Without this GoogleTest would print the parameter as bytes.
void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

// Typing, paste and composed text rely on the focus that SetUp() gave to tweet1. The click goes to
// tweet3 instead, so that the focus moves and the state changes.
const InputCase kInputs[] = {
    {"ClickOnTheButton", nullptr, [](MainView& v) { clickOn(v.button2); }, true},
    {"SpaceOnTheButton", [](MainView& v) { v.button2->setFocus(); },
     [](MainView& v) { QTest::keyClick(nativeOf(&v), Qt::Key_Space); }, true},
    {"ClickIntoAField", nullptr, [](MainView& v) { clickOn(v.tweet3); }, false},
    {"TypingIntoAField", nullptr, [](MainView& v) { typeInto(&v, "typed"); }, false},
    {"PasteIntoAField",
     [](MainView&) { QGuiApplication::clipboard()->setText(QStringLiteral("pasted")); },
     [](MainView& v) { QTest::keyClick(nativeOf(&v), Qt::Key_V, Qt::ControlModifier); }, false},
    {"DropOntoAField", nullptr, [](MainView& v) { dropText(v.tweet2, QStringLiteral("dropped")); },
     false},
    {"InputMethodCommit", nullptr,
     [](MainView&) {
         // Composed text arrives as an event for the focus object, not as key presses, so it takes
         // a different path from the typing row.
         QInputMethodEvent composed;
         composed.setCommitString(QStringLiteral("composed"));
         QCoreApplication::sendEvent(QGuiApplication::focusObject(), &composed);
     },
     false},
    {"Shortcut", nullptr,
     [](MainView& v) { QTest::keyClick(nativeOf(&v), Qt::Key_L, Qt::ControlModifier); }, false},
};

class UserInputTest : public BusyWindowTest, public ::testing::WithParamInterface<InputCase> {
protected:
    // A snapshot to compare before and after an input. The job and shortcut counts only grow, so
    // anything that started in between shows up as a difference.
    FormState state() const {
        FormState now;
        for (QLineEdit* field : {view_->tweet1, view_->tweet2, view_->tweet3, view_->tweet4,
                                 view_->tweet5, view_->tweet6}) {
            now.texts.push_back(field->text());
        }
        now.jobs = held_.started();
        now.shortcutHits = shortcutHits_;
        now.focus = QApplication::focusWidget();
        return now;
    }
};

// The same input makes a difference when the window is idle: the table's rows are real input.
TEST_P(UserInputTest, WhenIdleTheInputTakesEffect) {
    // Released first, so that held jobs do not wait for anything in this test.
    held_.release();
    if (GetParam().prepare != nullptr) GetParam().prepare(*view_);
    // Taken after prepare, so that what prepare changes, such as the focus, is not mistaken for
    // the effect of the input.
    const FormState before = state();
    BoxSeen box;
    QPointer<QTimer> watch;
    // Only rows that start a batch need the box dismissed. For the others the watcher stays null
    // and box.shown stays false, which is what the last check expects of them.
    if (GetParam().presses) watch = dismissBoxWhenShown(box, &root_, output_);

    GetParam().give(*view_);
    delete watch.data();

    EXPECT_NE(state(), before);
    EXPECT_EQ(box.shown, GetParam().presses);
}

TEST_P(UserInputTest, WhileTheJobsRunTheInputIsDropped) {
    bool held = false;
    FormState before;
    FormState after;
    duringBatch(held_, 1, [&] {
        if (GetParam().prepare != nullptr) GetParam().prepare(*view_);
        // Both snapshots are taken in the same callback, around the input alone, while the job is
        // held.
        before = state();
        GetParam().give(*view_);
        after = state();
        // With a modal box open, Qt itself would block the input. Requiring that there is none
        // shows that the batch did the dropping.
        held = held_.holding() && QApplication::activeModalWidget() == nullptr;
        return true;
    });

    const BoxSeen box = press();
    // Anything held back rather than dropped would arrive now.
    QCoreApplication::processEvents();

    ASSERT_TRUE(held);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(box.shown);
    FormState end = state();
    EXPECT_EQ(end.texts, before.texts);
    // The one job is that of press() itself. A batch started by the input would also show in the
    // count of "started" lines below.
    EXPECT_EQ(end.jobs, 1);
    EXPECT_EQ(end.shortcutHits, 0);
    const Lines lines = output_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "started"), 1);
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, UserInputTest, ::testing::ValuesIn(kInputs),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(BusyWindowTest, APressFromCodeWhileTheJobsRunStartsNothing) {
    std::atomic<int> nestedJobs = 0;
    BatchOptions nested{.job = [&](const std::string&) { ++nestedJobs; }};
    // Were a second batch to start, its box must not be left standing.
    BoxSeen nestedBox;
    const QPointer<QTimer> nestedWatch = dismissBoxWhenShown(nestedBox, &root_, output_);
    bool held = false;
    duringBatch(held_, 1, [&] {
        held = held_.holding();
        // A link that ends its job at once, should the button's own press get through.
        view_->tweet1->setText(QStringLiteral("second-press"));
        view_->button2->click();
        multiprocessTweets({"https://twitter.com/b/status/2"}, &root_, nested);
        return true;
    });

    const BoxSeen box = press();
    delete nestedWatch.data();

    ASSERT_TRUE(held);
    // One box for the one batch, whichever watcher saw it.
    EXPECT_EQ(int{box.shown} + int{nestedBox.shown}, 1);
    EXPECT_EQ(held_.started(), 1);
    EXPECT_EQ(nestedJobs, 0);
    ASSERT_TRUE(eventually([&] { return output_.lines().size() >= 2; }, 60s));
    const Lines lines = output_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "started"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "second-press"), 0);
}

struct CloseCase {
    const char* name;
    bool duringTheJobs;  // else while the box is shown
    // Returns whether the window agreed to close. A plain function pointer, so the table can hold
    // only lambdas without captures.
    bool (*request)(QWidget& root);
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

// A close request as the desktop sends it, through the native window.
bool closeFromTheDesktop(QWidget& root) {
    // A close event starts out accepted, so false means that a handler turned it down.
    QCloseEvent request;
    QCoreApplication::sendEvent(root.windowHandle(), &request);
    return request.isAccepted();
}

const CloseCase kCloses[] = {
    {"FromTheDesktopWhileTheJobsRun", true, closeFromTheDesktop},
    {"FromCodeWhileTheJobsRun", true, [](QWidget& root) { return root.close(); }},
    {"FromCodeWhileTheBoxIsShown", false, [](QWidget& root) { return root.close(); }},
};

class CloseRequestTest : public BusyWindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseRequestTest, IsKeptUntilTheBoxIsDismissedThenActedOn) {
    bool requested = false;
    // Starts out true, so that only a request that was really made and refused can clear it.
    bool closedAtOnce = true;
    const auto request = [&] {
        requested = true;
        // Counts as closed if the request was accepted or if the window has gone from the screen,
        // whatever the request returned.
        closedAtOnce = GetParam().request(root_) || !root_.isVisible();
    };
    if (GetParam().duringTheJobs) {
        duringBatch(held_, 1, [&] {
            if (held_.holding()) request();
            return true;
        });
    } else {
        // With the job free to end, the box comes by itself, and the request is made from the
        // callback that runs while it is shown.
        held_.release();
    }
    bool visibleWithTheBox = false;

    const BoxSeen box = press([&] {
        if (!GetParam().duringTheJobs) request();
        visibleWithTheBox = root_.isVisible();
    });

    ASSERT_TRUE(requested);
    EXPECT_FALSE(closedAtOnce);
    EXPECT_TRUE(box.shown);
    EXPECT_TRUE(visibleWithTheBox);
    // The handler has run to its end, heartbeat included, before the window goes.
    EXPECT_TRUE(root_.isVisible());
    const Lines lines = output_.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "started"), lines.end());
    // The kept request takes effect only once the event loop runs again, which this wait sees to.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !root_.isVisible(); }, 60'000));
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseRequestTest, ::testing::ValuesIn(kCloses),
                         [](const auto& param) { return std::string(param.param.name); });

// The failure of a job whose browser the program ended, as the client reports it.
webdriver::Error stoppedFailure() {
    const webdriver::Error gone = webdriver::w3cError("Find Element", "invalid session id", "");
    webdriver::Error::Details details = gone.details();
    details.askedToStop = true;
    return {gone.kind(), webdriver::kAskedToStop, details};
}

// Jobs whose browsers have stopped answering: they hold their batch until the browsers are
// ended (then, if so made, they fail as a job does whose session is gone) or until the test
// lets them go. Bounded, so that a broken test cannot hang; shared with the pool's workers.
class UnansweredJobs {
public:
    // What a job does once its browser is ended.
    enum class Ending { Fails, FailsOfItsOwn, Returns, Outlasts };
    std::function<void(const std::string&)> job(Ending ending) {
        auto self = state_;
        return [self, ending](const std::string&) {
            std::unique_lock lock(self->mutex);
            ++self->started;
            self->changed.wait_for(lock, 90s, [&] {
                return self->letGo || (ending != Ending::Outlasts && self->browsersEnded);
            });
            if (self->browsersEnded && ending == Ending::Fails) throw stoppedFailure();
            // As a job whose record the results file refuses meanwhile.
            if (self->browsersEnded && ending == Ending::FailsOfItsOwn) {
                throw std::runtime_error("the record was refused");
            }
            // Returns: as the embed retrieval does, which catches the failure and writes
            // its record.
        };
    }
    // Stands for ending the browsers, as the batch does when it is stopped.
    std::function<void()> stopper() {
        auto self = state_;
        return [self] {
            const std::lock_guard lock(self->mutex);
            ++self->stops;
            self->browsersEnded = true;
            self->changed.notify_all();
        };
    }
    int started() const {
        const std::lock_guard lock(state_->mutex);
        return state_->started;
    }
    int stops() const {
        const std::lock_guard lock(state_->mutex);
        return state_->stops;
    }
    void letGo() {
        const std::lock_guard lock(state_->mutex);
        state_->letGo = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int stops = 0;
        bool browsersEnded = false;
        bool letGo = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct StopCase {
    const char* name;
    int requests;                          // close requests once every job has started
    std::chrono::milliseconds closeGrace;  // an hour: only a second request can stop it
    UnansweredJobs::Ending ending;         // what the jobs do once their browsers are ended
    std::chrono::milliseconds stoppedJobsBound;
    const char* reason;  // in each link's line
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

const StopCase kStops[] = {
    {"ASecondRequestStopsTheBatch", 2, std::chrono::hours(1), UnansweredJobs::Ending::Fails,
     kStoppedJobsBound, "the program was asked to stop"},
    {"ARequestThatOutwaitsTheGraceStopsIt", 1, 0ms, UnansweredJobs::Ending::Fails,
     kStoppedJobsBound, "the program was asked to stop"},
    // The window goes without them; they are not archived either.
    {"JobsThatOutlastTheirBrowsersAreLeftBehind", 2, std::chrono::hours(1),
     UnansweredJobs::Ending::Outlasts, 0ms, "the program was asked to stop"},
    // A job that fails for a reason of its own while the stop is under way keeps it.
    {"AJobThatFailsOfItsOwnKeepsItsReason", 2, std::chrono::hours(1),
     UnansweredJobs::Ending::FailsOfItsOwn, kStoppedJobsBound,
     "something went wrong while starting the browser (the record was refused)"},
    // Stopped in the embed retrieval: the record is written, the link is still named.
    {"JobsThatReturnOnceTheirBrowsersAreEndedAreNamed", 2, std::chrono::hours(1),
     UnansweredJobs::Ending::Returns, kStoppedJobsBound, "the program was asked to stop"},
};

class StopTest : public BusyWindowTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, EndsTheBrowsersAndClosesWithoutTheBox) {
    const StopCase& c = GetParam();
    const std::vector<std::string> links = {"https://twitter.com/a/status/1",
                                            "https://twitter.com/b/status/2"};
    fill(links);
    UnansweredJobs jobs;
    options_.job = jobs.job(c.ending);
    options_.stopBrowsers = jobs.stopper();
    options_.closeGrace = c.closeGrace;
    options_.stoppedJobsBound = c.stoppedJobsBound;

    QTimer requester;
    int requested = 0;
    QObject::connect(&requester, &QTimer::timeout, [&] {
        if (jobs.started() < static_cast<int>(links.size()) || requested == c.requests) return;
        ++requested;
        root_.close();
    });
    requester.start(10);
    BoxSeen box;
    const QPointer<QTimer> watch = dismissBoxWhenShown(box, &root_, output_);
    archiveLinks(*view_, options_);
    delete watch.data();
    requester.stop();
    jobs.letGo();  // those left behind end now

    EXPECT_EQ(requested, c.requests);
    EXPECT_EQ(jobs.stops(), 1);
    EXPECT_FALSE(box.shown) << "the box came";
    const Lines lines = output_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "started"), 0) << "a heartbeat started";
    Lines expected;
    for (const std::string& link : links) {
        expected.push_back(failureLine(link, c.reason));
    }
    EXPECT_EQ(errors_.lines(), expected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !root_.isVisible(); }, 60'000));
}

INSTANTIATE_TEST_SUITE_P(Stops, StopTest, ::testing::ValuesIn(kStops),
                         [](const auto& param) { return std::string(param.param.name); });

// Two links whose jobs wait until their browsers are ended, then fail; a close would wait an
// hour, so only a stop from outside the window ends the batch.
class StoppedFromOutsideTest : public BusyWindowTest {
protected:
    void SetUp() override {
        BusyWindowTest::SetUp();
        fill(links_);
        options_.job = jobs_.job(UnansweredJobs::Ending::Fails);
        options_.stopBrowsers = jobs_.stopper();
        options_.closeGrace = std::chrono::hours(1);
    }

    const std::vector<std::string> links_ = {"https://twitter.com/a/status/1",
                                             "https://twitter.com/b/status/2"};
    UnansweredJobs jobs_;
};

// A termination request from the thread that took the signal: the batch stops as at a
// close, its links in flight are named before the request returns, and no box comes.
TEST_F(StoppedFromOutsideTest, ATerminationRequestStopsTheBatchAndNamesItsLinksFirst) {
    std::size_t namedWhenReturned = 0;
    std::thread signalled([&] {
        test::eventually([&] { return jobs_.started() == static_cast<int>(links_.size()); }, 60s);
        stopBatchForTermination(60s);
        support::flushConsole();
        namedWhenReturned = errors_.lines().size();
    });
    BoxSeen box;
    const QPointer<QTimer> watch = dismissBoxWhenShown(box, &root_, output_);
    archiveLinks(*view_, options_);
    delete watch.data();
    signalled.join();
    jobs_.letGo();

    EXPECT_FALSE(box.shown) << "the box came";
    EXPECT_EQ(jobs_.stops(), 1);
    Lines expected;
    for (const std::string& link : links_) {
        expected.push_back(failureLine(link, "the program was asked to stop"));
    }
    EXPECT_EQ(errors_.lines(), expected);
    EXPECT_EQ(namedWhenReturned, links_.size());
    const Lines lines = output_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "started"), 0) << "a heartbeat started";
    // With no batch, a request returns at once.
    stopBatchForTermination(std::chrono::hours(1));
}

// The session's end, told to the window on the main thread while the batch waits: the jobs
// are ended and their links named before the call returns, inside the batch's wait, since the
// process may be ended as soon as the message is answered; the batch then goes without a box.
TEST_F(StoppedFromOutsideTest, AStopOnTheMainThreadNamesTheLinksBeforeItReturns) {
    bool pressReturned = false;
    std::optional<Lines> namedWhenReturned;
    QTimer sessionEnd;
    QObject::connect(&sessionEnd, &QTimer::timeout, &root_, [&] {
        if (jobs_.started() < static_cast<int>(links_.size()) || namedWhenReturned) return;
        sessionEnd.stop();
        stopBatchOnMainThread();
        support::flushConsole();
        namedWhenReturned = pressReturned ? Lines{"the press had returned"} : errors_.lines();
    });
    sessionEnd.start(10);
    BoxSeen box;
    const QPointer<QTimer> watch = dismissBoxWhenShown(box, &root_, output_);
    archiveLinks(*view_, options_);
    pressReturned = true;
    delete watch.data();
    jobs_.letGo();

    Lines expected;
    for (const std::string& link : links_) {
        expected.push_back(failureLine(link, "the program was asked to stop"));
    }
    ASSERT_TRUE(namedWhenReturned) << "the stop was never made";
    EXPECT_EQ(*namedWhenReturned, expected);
    EXPECT_EQ(errors_.lines(), expected) << "the links_ were named twice";
    EXPECT_FALSE(box.shown) << "the box came";
    EXPECT_EQ(jobs_.stops(), 1);
    // With no batch, a stop does nothing.
    stopBatchOnMainThread();
    EXPECT_EQ(jobs_.stops(), 1);
}

TEST_F(BusyWindowTest, WithoutACloseRequestTheWindowStaysOpen) {
    held_.release();
    const BoxSeen box = press();
    // Runs the event loop for a while, so that a close wrongly queued by the batch would have
    // taken effect before the check.
    QTest::qWait(50);
    EXPECT_TRUE(box.shown);
    EXPECT_TRUE(root_.isVisible());
}

TEST(Completion, MessageCountsEachEndInWords) {
    struct Case {
        BatchCounts counts;
        const char* message;
    };
    const Case kCases[] = {
        {{}, "Operation Completed"},
        {{1, 0, 0}, "Operation Completed\n1 link was archived."},
        {{6, 0, 0}, "Operation Completed\n6 links were archived."},
        {{0, 0, 1}, "Operation Completed\n1 link could not be archived."},
        {{0, 1, 0}, "Operation Completed\n1 link was archived without its embed code."},
        {{1, 2, 3},
         "Operation Completed\n1 link was archived.\n2 links were archived without their embed "
         "code.\n3 links could not be archived."},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(completionMessage(c.counts).toStdString(), c.message);
    }
}

}  // namespace
}  // namespace quillmarsh::ui
