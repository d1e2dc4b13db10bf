// The batch's own logic with the real job, in-process: each job's session answers from a
// table of pages, so that the order, the counts, the records, the reasons and the stop are
// seen without a browser. The real browsers stay in the browser and whole-program tests.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QWidget>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_job.h"
#include "support/console.h"
#include "testing/console_capture.h"
#include "testing/files.h"
#include "testing/manual_clock.h"
#include "testing/message_box.h"
#include "testing/temp_dir.h"
#include "ui/batch.h"
#include "webdriver/response.h"

namespace quillmarsh::ui {
namespace {

using namespace std::chrono_literals;
using test::BoxSeen;
using Lines = std::vector<std::string>;

const char* const kStart = "http://archive.today/";

// What each link's pages lack, by locator; and whether its tweet page never loads.
struct Page {
    std::set<std::string> missing;
    bool neverLoads = false;
};

// The sessions of one batch: they answer as the archive's page, a tweet page and its
// embed page would, each link's as its row says, until they are ended.
class PageTable {
public:
    explicit PageTable(std::map<std::string, Page> rows) : state_(std::make_shared<State>()) {
        state_->rows = std::move(rows);
    }

    archive::StartSession starter() const {
        return [state = state_](const webdriver::Browser&) -> std::shared_ptr<webdriver::Session> {
            {
                const std::lock_guard lock(state->mutex);
                ++state->started;
            }
            return std::make_shared<TableSession>(state);
        };
    }
    int started() const {
        const std::lock_guard lock(state_->mutex);
        return state_->started;
    }
    int loading() const {
        const std::lock_guard lock(state_->mutex);
        return state_->loading;
    }
    int deleted() const {
        const std::lock_guard lock(state_->mutex);
        return state_->deleted;
    }

private:
    struct State {
        std::map<std::string, Page> rows;
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int loading = 0;  // commands waiting for a page that never loads
        int deleted = 0;
    };

    static webdriver::Error stopped(std::string_view command) {
        const webdriver::Error gone = webdriver::w3cError(command, "invalid session id", "");
        webdriver::Error::Details details = gone.details();
        details.askedToStop = true;
        return {gone.kind(), webdriver::kAskedToStop, details};
    }

    class TableSession final : public webdriver::Session {
    public:
        explicit TableSession(std::shared_ptr<State> state)
            : Session(nullptr), state_(std::move(state)) {
            id_ = "table";
        }

        // Its end, as the press's browsers are ended: a command under way fails as one
        // whose browser was ended.
        void deleteSession() override {
            const std::lock_guard lock(state_->mutex);
            if (ended_) return;
            ended_ = true;
            ++state_->deleted;
            state_->changed.notify_all();
        }
        nlohmann::json status() override { return nlohmann::json::object(); }
        void setPageLoadTimeout(std::chrono::milliseconds /*timeout*/) override {}
        void navigateTo(std::string_view url) override {
            std::unique_lock lock(state_->mutex);
            live(lock, "Navigate To");
            at_ = std::string(url);
            if (at_ == kStart) return;
            link_ = at_;
            if (!row().neverLoads) return;
            ++state_->loading;
            state_->changed.wait_for(lock, 90s, [&] { return ended_; });
            --state_->loading;
            live(lock, "Navigate To");
        }
        std::string currentUrl() override {
            std::unique_lock lock(state_->mutex);
            live(lock, "Get Current URL");
            return at_;
        }
        std::vector<std::string> closeWindow() override {
            std::unique_lock lock(state_->mutex);
            live(lock, "Close Window");
            std::erase(windows_, window_);
            return windows_;
        }
        void switchToWindow(std::string_view handle) override {
            std::unique_lock lock(state_->mutex);
            live(lock, "Switch To Window");
            window_ = std::string(handle);
        }
        std::vector<std::string> windowHandles() override {
            std::unique_lock lock(state_->mutex);
            live(lock, "Get Window Handles");
            return windows_;
        }
        std::string elementText(const std::string& /*elementId*/) override {
            std::unique_lock lock(state_->mutex);
            live(lock, "Get Element Text");
            return "<blockquote>" + link_ + "</blockquote>";
        }
        void elementClick(const std::string& elementId) override {
            std::unique_lock lock(state_->mutex);
            live(lock, "Element Click");
            if (elementId == archive::locator::kSubmitButton) {
                at_ = kStart + link_.substr(link_.rfind('/') + 1);
            } else if (elementId == archive::locator::kEmbedEntry) {
                windows_.emplace_back("embed");
            }
        }
        void elementSendKeys(const std::string& /*elementId*/, std::string_view text) override {
            std::unique_lock lock(state_->mutex);
            live(lock, "Element Send Keys");
            link_ = std::string(text);
        }

    private:
        // The element's id is its selector; a locator the row lacks is not found.
        std::string findElementId(std::string_view /*strategy*/,
                                  std::string_view selector) override {
            std::unique_lock lock(state_->mutex);
            live(lock, "Find Element");
            const std::string wanted(selector);
            if (row().missing.contains(wanted)) {
                throw webdriver::w3cError("Find Element", "no such element",
                                          "Unable to locate element: " + wanted);
            }
            return wanted;
        }
        void live(std::unique_lock<std::mutex>& /*held*/, std::string_view command) const {
            if (ended_) throw stopped(command);
        }
        const Page& row() const {
            static const Page kWhole;
            const auto found = state_->rows.find(link_);
            return found == state_->rows.end() ? kWhole : found->second;
        }

        std::shared_ptr<State> state_;
        std::string at_;
        std::string link_;  // the tweet, once typed or opened
        std::vector<std::string> windows_{"tweet"};
        std::string window_ = "tweet";
        bool ended_ = false;  // under the table's lock
    };

    std::shared_ptr<State> state_;
};

class BatchSessionTest : public ::testing::Test {
protected:
    BatchSessionTest() {
        root_.resize(400, 200);
        root_.show();
    }

    // The batch of `links` with the real job over `table`'s sessions; what the box showed.
    BoxSeen run(const Lines& links, const PageTable& table) {
        options_.startSession = table.starter();
        return run(links);
    }
    // The same over the sessions that options_ starts.
    BoxSeen run(const Lines& links) {
        options_.archiveJob = [results = results()](const std::string& tweet,
                                                    const archive::ArchiveOptions& report) {
            archive::ArchiveOptions options = report;
            options.archiveStartPage = kStart;
            options.resultsFile = results;
            archive::archiveTweets(tweet, options);
        };
        BoxSeen seen;
        const QPointer<QTimer> watch = test::dismissBoxWhenShown(seen, &root_, output_);
        multiprocessTweets(links, &root_, options_);
        delete watch.data();
        support::flushConsole();
        return seen;
    }

    std::filesystem::path results() const { return folder_.path() / "tweetsSaved.txt"; }
    std::string saved() const {
        return std::filesystem::exists(results()) ? test::readFile(results()) : std::string();
    }

    test::ScopedCapture output_{test::Stream::output};
    test::ScopedCapture errors_{test::Stream::error};
    // The job's fixed waits pass at once.
    const test::SleepTakenOver sleep_{[](std::chrono::duration<double> /*span*/) {}};
    test::TempDir folder_;
    BatchOptions options_;
    QWidget root_;
};

std::string link(char author, int status) {
    return "https://twitter.com/" + std::string(1, author) + "/status/" + std::to_string(status);
}

std::string failed(const std::string& tweet, const std::string& reason) {
    return failureLine(tweet, reason);
}

// Each link ends as its pages let it, whatever order the jobs end in: the box counts them,
// its details name them in field order, the records are those of the archived ones, and
// each failure is one line on the error output, the page's own words beside the plain ones.
TEST_F(BatchSessionTest, EachLinkEndsAsItsPagesLetItAndIsToldInFieldOrder) {
    const PageTable table({
        {link('b', 2), {{std::string(archive::locator::kAuthorName)}}},
        {link('c', 3), {{std::string(archive::locator::kSubmitButton)}}},
        {link('d', 4), {{std::string(archive::locator::kEmbedCode)}}},
    });
    const Lines links{link('a', 1), link('b', 2), link('c', 3), link('d', 4),
                      "https://twitter.com"};

    const BoxSeen box = run(links, table);

    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text.toStdString(),
              "Operation Completed\n1 link was archived.\n2 links were archived without their "
              "embed code.\n2 links could not be archived.");
    const std::string formMissing =
        "the page of archive.today lacks the field or button for the link";
    const std::string noHandle = "the link names no author: nothing follows its host";
    EXPECT_EQ(box.detailedText.toStdString(),
              archivedLine(link('a', 1), "http://archive.today/1") + "\n" +
                  embedMissedLine(link('b', 2),
                                  "the tweet page shows no author: the tweet may be gone, or the "
                                  "link is not a tweet's") +
                  "\n" + failed(link('c', 3), formMissing) + "\n" +
                  embedMissedLine(link('d', 4), "the embed page shows no embed code") + "\n" +
                  failed("https://twitter.com", noHandle));
    const Lines errors = errors_.lines();
    ASSERT_EQ(errors.size(), 2u) << testing::PrintToString(errors);
    EXPECT_TRUE(errors[0].starts_with(failed(link('c', 3), formMissing) + " (Find Element: "))
        << errors[0];
    EXPECT_TRUE(errors[1].starts_with(failed("https://twitter.com", noHandle))) << errors[1];
    EXPECT_EQ(table.started(), 4);  // none for the link without an author

    const std::string records = saved();
    for (const char* address :
         {"http://archive.today/1", "http://archive.today/2", "http://archive.today/4"}) {
        EXPECT_NE(records.find(address), std::string::npos) << address << "\n" << records;
    }
    EXPECT_EQ(records.find("http://archive.today/3"), std::string::npos) << records;
}

// No session can be started: every link fails at the start, in the plain words for it.
TEST_F(BatchSessionTest, ABrowserThatCannotStartFailsEachLinkInPlainWords) {
    const Lines links{link('a', 1), link('b', 2)};
    options_.startSession = [](const webdriver::Browser&) -> std::shared_ptr<webdriver::Session> {
        throw webdriver::Error::launch(webdriver::LaunchFailure::NotFound,
                                       "cannot start the WebDriver server: geckodriver was not "
                                       "found on PATH");
    };
    const BoxSeen box = run(links);

    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text.toStdString(), "Operation Completed\n2 links could not be archived.");
    const std::string reason = "Firefox or its WebDriver server was not found on this computer";
    EXPECT_EQ(box.detailedText.toStdString(),
              failed(link('a', 1), reason) + "\n" + failed(link('b', 2), reason));
    EXPECT_EQ(saved(), "");
}

// The sessions of a press stay open for the user to look at; the next press ends them,
// and its own stay.
TEST_F(BatchSessionTest, TheNextPressEndsTheSessionsOfTheLastOne) {
    const Lines links{link('a', 1), link('b', 2)};
    const PageTable first({});
    const PageTable second({});

    ASSERT_TRUE(run(links, first).shown);
    EXPECT_EQ(first.started(), 2);
    EXPECT_EQ(first.deleted(), 0);
    ASSERT_TRUE(run(links, second).shown);

    EXPECT_EQ(first.deleted(), 2);
    EXPECT_EQ(second.started(), 2);
    EXPECT_EQ(second.deleted(), 0);
}

// Two close requests while every tweet page loads: the sessions are ended, each link is
// named as asked to stop, nothing is recorded and no box comes.
TEST_F(BatchSessionTest, TwoClosesWhileThePagesLoadEndTheSessionsAndNameEachLink) {
    const Lines links{link('a', 1), link('b', 2)};
    const PageTable table({{link('a', 1), {{}, true}}, {link('b', 2), {{}, true}}});
    options_.closeGrace = std::chrono::hours(1);
    int requested = 0;
    QTimer requester;
    QObject::connect(&requester, &QTimer::timeout, [&] {
        if (table.loading() < static_cast<int>(links.size()) || requested == 2) return;
        ++requested;
        root_.close();
    });
    requester.start(10);

    const BoxSeen box = run(links, table);
    requester.stop();

    EXPECT_EQ(requested, 2);
    EXPECT_FALSE(box.shown) << "the box came";
    EXPECT_EQ(errors_.lines(), (Lines{failed(link('a', 1), webdriver::kAskedToStop),
                                      failed(link('b', 2), webdriver::kAskedToStop)}));
    EXPECT_EQ(saved(), "");
    EXPECT_EQ(table.deleted(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !root_.isVisible(); }, 60'000));
}

}  // namespace
}  // namespace quillmarsh::ui
