#include "archive/archive_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/record_text.h"
#include "fixture/fixture.h"
#include "support/console.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace quillmarsh::archive {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kJackTweet = "http://tweets.test/jack/status/20";
const std::string kJackArchived =
    "http://archive.test/submit/?url=http%3A%2F%2Ftweets.test%2Fjack%2Fstatus%2F20";
const std::string kEmbedText =
    "<blockquote class=\"twitter-tweet\"><p lang=\"en\">just setting up my twttr</p></blockquote>";

class ArchiveJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        options_.archiveStartPage = "http://archive.test/";
        options_.browser = fixture::chromiumFor(site(), {"archive.test", "tweets.test"});
        options_.waitScale = 0.25;
        options_.resultsFile = scratch_.path() / "tweetsSaved.txt";
        options_.sessionStarted = [this](const std::shared_ptr<webdriver::Session>& session) {
            session_ = session;
        };
    }

    void TearDown() override {
        webdriver::shutdownAll();
    }

    // Runs the job; returns its console lines and whether it ended normally.
    Lines run(const std::string& tweet, bool expectFailure = false) {
        support::ScopedCapture capture;
        if (expectFailure) {
            EXPECT_ANY_THROW(archiveTweets(tweet, options_));
        } else {
            EXPECT_NO_THROW(archiveTweets(tweet, options_));
        }
        return capture.lines();
    }

    std::string record() const { return test::readFile(options_.resultsFile); }
    bool recordFileExists() const { return fs::exists(options_.resultsFile); }

    // One site for every test of the process, started on first use.
    static const fixture::FixtureServer& site() {
        static const fixture::FixtureServer server(fixture::sourcePath("tests/archive/site"));
        return server;
    }

    test::TempDir scratch_;
    ArchiveOptions options_;
    std::shared_ptr<webdriver::Session> session_;
};

TEST_F(ArchiveJobTest, ArchivesTheTweetAndPrintsItsEmbedCodeWithTheRealWaits) {
    options_.waitScale = 1.0;
    const Lines lines = run(kJackTweet);

    const Lines expected{
        kJackTweet,    "@jack",    kJackArchived, "['@jack', '" + kJackArchived + "']",
        "i stop here", kEmbedText, "at the end",  "@jack",
        kJackArchived};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(record(), "\n\n@jack\n" + kJackArchived);

    // The embed page's window is the one left open; the session is not ended.
    ASSERT_NE(session_, nullptr);
    EXPECT_EQ(session_->windowHandles().size(), 1u);
    EXPECT_EQ(session_->currentUrl(), "http://tweets.test/embed/20/");
}

TEST_F(ArchiveJobTest, RecordsTheLaterAddressWhenTheServiceMovesOnLate) {
    options_.archiveStartPage = "http://archive.test/late/";
    options_.waitScale = 1.0;  // the page moves on 0.75 s after the submission
    const Lines lines = run(kJackTweet);

    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2],
              "http://archive.test/late/submit/?url=http%3A%2F%2Ftweets.test%2Fjack%2Fstatus%2F20");
    EXPECT_EQ(lines[3], "['@jack', 'http://archive.test/AbCd1/']");
    EXPECT_EQ(record(), "\n\n@jack\nhttp://archive.test/AbCd1/");
}

TEST_F(ArchiveJobTest, TypesTheLinkAfterTextAlreadyInTheField) {
    options_.archiveStartPage = "http://archive.test/prefilled/";
    run(kJackTweet);
    EXPECT_EQ(record(),
              "\n\n@jack\nhttp://archive.test/submit/"
              "?url=typed+before+http%3A%2F%2Ftweets.test%2Fjack%2Fstatus%2F20");
}

TEST_F(ArchiveJobTest, RecordsTheNoticeWhenTheAuthorNameIsMissing) {
    const std::string tweet = "http://tweets.test/noauthor/status/1";
    const Lines lines = run(tweet);

    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[4], "i stop here");
    EXPECT_NE(lines[5].find("no such element"), std::string::npos) << lines[5];
    EXPECT_EQ(lines[6], "at the end");
    EXPECT_EQ(lines[9], kEmbedFailureNotice);
    const std::string archived =
        "http://archive.test/submit/?url=http%3A%2F%2Ftweets.test%2Fnoauthor%2Fstatus%2F1";
    EXPECT_EQ(record(), "\n\n@noauthor\n" + archived + "\n" + std::string(kEmbedFailureNotice));

    // "More" was never clicked: the menu is still hidden in the tweet's window.
    ASSERT_NE(session_, nullptr);
    EXPECT_EQ(session_->windowHandles().size(), 1u);
    EXPECT_EQ(session_->currentUrl(), "http://tweets.test/noauthor/status/1/");
    EXPECT_EQ(session_->findElementById("menu").text(), "");
}

TEST_F(ArchiveJobTest, RecordsTheNoticeWhenTheEmbedEntryOpensNoWindow) {
    const Lines lines = run("http://tweets.test/nowindow/status/1");

    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[6], "at the end");
    EXPECT_EQ(lines[9], kEmbedFailureNotice);
    EXPECT_TRUE(record().ends_with("\n" + std::string(kEmbedFailureNotice)));

    // Closing its only window ended the session.
    ASSERT_NE(session_, nullptr);
    try {
        session_->windowHandles();
        ADD_FAILURE() << "the session is still open";
    } catch (const webdriver::Error& error) {
        EXPECT_TRUE(error.isInvalidSessionId()) << error.what();
    }
}

TEST_F(ArchiveJobTest, EndsAfterTheArchivingWhenTheLinkHasNoScheme) {
    const std::string tweet = "tweets.test/jack/status/20";
    const Lines lines = run(tweet, /*expectFailure=*/true);

    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], tweet);
    EXPECT_EQ(lines[1], "@jack");
    EXPECT_EQ(lines[3],
              "['@jack', 'http://archive.test/submit/"
              "?url=tweets.test%2Fjack%2Fstatus%2F20']");
    EXPECT_EQ(lines[4], "i stop here");
    EXPECT_TRUE(recordFileExists());
    EXPECT_EQ(record(), "");
}

TEST_F(ArchiveJobTest, EndsAtTheHandleWhenNothingFollowsTheHost) {
    support::ScopedCapture capture;
    EXPECT_THROW(archiveTweets("http://tweets.test", options_), HandleError);

    EXPECT_EQ(capture.lines(), Lines{"http://tweets.test"});
    EXPECT_FALSE(recordFileExists());
    EXPECT_EQ(session_, nullptr);  // no browser started
}

TEST_F(ArchiveJobTest, EndsAfterTheHandleWhenTheRemoteEndIsMissing) {
    options_.browser.driverExecutable = "quillmarsh-no-such-driver";
    const Lines lines = run(kJackTweet, /*expectFailure=*/true);

    EXPECT_EQ(lines, (Lines{kJackTweet, "@jack"}));
    EXPECT_TRUE(recordFileExists());
    EXPECT_EQ(record(), "");
    EXPECT_EQ(session_, nullptr);
}

}  // namespace
}  // namespace quillmarsh::archive

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new quillmarsh::fixture::NoLeftoversEnvironment);
    return RUN_ALL_TESTS();
}
