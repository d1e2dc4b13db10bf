#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "archive/outcome.h"
#include "archive/results_file.h"
#include "webdriver/session.h"

namespace quillmarsh::archive {

// The root page of archive.today: a field with id "url" and a "save" button.
inline constexpr std::string_view kArchiveStartPage = "http://archive.today/";

inline constexpr std::string_view kEmbedFailureNotice =
    "Twitter's embed CSS has been altered and the program code needs to be updated to properly "
    "retrieve it";

// Page locators of the archiving service, the tweet page and the embed page.
namespace locator {
inline constexpr std::string_view kUrlFieldId = "url";
inline constexpr std::string_view kSubmitButton = "//input[@type='submit' and @value='save']";
inline constexpr std::string_view kAuthorName =
    "//span[@class='css-901oao css-16my406 r-1qd0xha r-ad9z0x r-bcqeeo r-qvutc0']";
inline constexpr std::string_view kMoreButton = "//div[@aria-label=\"More\"]";
inline constexpr std::string_view kEmbedEntry =
    "//div[@class='css-901oao r-hkyrab r-1qd0xha r-a023e6 r-16dba41 r-ad9z0x r-bcqeeo "
    "r-qvutc0']";
inline constexpr std::string_view kEmbedCode = "//code[@class='EmbedCode-code']";
}  // namespace locator

// The job's fixed waits: it paces itself by them and never polls for an element.
namespace waits {
// Then the address that the browser shows is the archive address.
inline constexpr std::chrono::milliseconds kAfterSubmitting{1500};
inline constexpr std::chrono::milliseconds kAfterOpeningTheTweet{2000};
inline constexpr std::chrono::milliseconds kAfterOpeningTheMenu{1000};
// For the embed page's window to open.
inline constexpr std::chrono::milliseconds kAfterClickingTheEmbedEntry{2000};
}  // namespace waits

// How a job starts its browser session.
using StartSession =
    std::function<std::shared_ptr<webdriver::Session>(const webdriver::Browser& browser)>;

// What a test may change; the program always runs with the defaults.
struct ArchiveOptions {
    std::string archiveStartPage{kArchiveStartPage};
    webdriver::Browser browser = webdriver::Browser::firefox();
    // Empty means webdriver::Session::start, which launches the browser.
    StartSession startSession;
    std::filesystem::path resultsFile{kResultsFileName};
    // Lets a test look at the browser once the job has left it.
    std::function<void(const std::shared_ptr<webdriver::Session>&)> sessionStarted;
    // Told as the job begins each step, on the job's thread.
    std::function<void(Step)> stepStarted;
    // Told once, as the job ends however it ends, what became of the link.
    std::function<void(const LinkOutcome&)> finished;
};

// Archives one link end to end and appends its record. A failure outside the embed
// retrieval escapes as a JobFailure, leaving no record; the browser session stays open.
void archiveTweets(const std::string& tweet, const ArchiveOptions& options = {});

// Ends every browser session and driver that the program's jobs started, side by side, and
// returns once their processes are gone: at a stop, at the next press, at the exit. A session
// busy with a command is not asked to delete itself first; its driver and browser are
// ended at once.
void endAllBrowsers();

}  // namespace quillmarsh::archive
