/*
 * Runs one job from start to end on the calling thread: it derives the handle, opens the results
 * file, starts a browser, submits the link, reads back the address, tries for the embed code and
 * writes the record. A Progress object carries the current step and site along, so that
 * currentFailure can turn a caught exception into a Failure that says where it happened. A failure
 * in the embed part is kept in the outcome and the job goes on; one in the other steps ends it as
 * a JobFailure.
 */
#include "archive/archive_job.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "archive/outcome.h"
#include "archive/record_text.h"
#include "support/console.h"
#include "support/sleep.h"
#include "webdriver/process/registry.h"

namespace quillmarsh::archive {
namespace {

using support::printLine;

using support::sleepFor;

// The embed page's window is gone, and the tweet's with it.
class NoWindowLeft : public std::runtime_error {
public:
    NoWindowLeft() : std::runtime_error("the browser session has no window left") {}
};

std::string firstHandle(webdriver::Session& session) {
    const std::vector<std::string> handles = session.windowHandles();
    // front() on an empty list would be undefined behaviour, and the separate type lets
    // currentFailure report kind NoWindow.
    if (handles.empty()) throw NoWindowLeft();
    return handles.front();
}

// Where the job is: its step and the site of the page it is on. The step is told as it begins.
class Progress {
public:
    explicit Progress(const ArchiveOptions& options) : options_(options) {}

    void begin(Step step, std::string_view address = {}) {
        // Set before the callback runs, so that a throw from it is put down to the new step.
        step_ = step;
        // Without an address the earlier site stays: the embed steps and Recording keep the
        // tweet's host.
        if (!address.empty()) site_ = siteOf(address);
        if (options_.stepStarted) options_.stepStarted(step);
    }
    Step step() const { return step_; }
    const std::string& site() const { return site_; }

private:
    // A reference, so the options must outlive this object.
    const ArchiveOptions& options_;
    Step step_ = Step::Starting;
    std::string site_;
};

// Reads the embed code through the tweet's "More" menu and prints it.
void retrieveEmbedCode(webdriver::Session& session, Progress& progress) {
    progress.begin(Step::FindingAuthor);
    session.findElementByXPath(locator::kAuthorName);
    progress.begin(Step::OpeningMenu);
    session.findElementByXPath(locator::kMoreButton).click();
    sleepFor(waits::kAfterOpeningTheMenu);
    progress.begin(Step::OpeningEmbed);
    session.findElementByXPath(locator::kEmbedEntry).click();
    sleepFor(waits::kAfterClickingTheEmbedEntry);

    // The tweet's window is listed first; the embed page opened beside it.
    session.switchToWindow(firstHandle(session));
    session.closeWindow();
    // Closing a window leaves the session without a current one, so the remaining window has to be
    // chosen before the next search. If none remains, this throws NoWindowLeft.
    session.switchToWindow(firstHandle(session));

    progress.begin(Step::ReadingEmbedCode);
    const std::string embedCode = session.findElementByXPath(locator::kEmbedCode).text();
    printLine(pageText(embedCode));
}

}  // namespace

Failure currentFailure(Step step, std::string_view site) {
    Failure failure;
    failure.step = step;
    failure.site = std::string(site);
    try {
        // Raises the exception in flight again so that the handlers below can sort it by type.
        // They run from specific to general, since std::exception placed first would swallow the
        // others.
        throw;
    } catch (const JobFailure& job) {
        // Already has its own step and site, which win over the arguments.
        return job.failure();
    } catch (const webdriver::Error& error) {
        failure.kind = Failure::Kind::Browser;
        failure.browser = error;
        failure.words = error.what();
    } catch (const HandleError& error) {
        failure.kind = Failure::Kind::NoHandle;
        failure.words = error.what();
    } catch (const ResultsFileError& error) {
        failure.kind = Failure::Kind::ResultsFile;
        failure.words = error.what();
    } catch (const NoWindowLeft& error) {
        failure.kind = Failure::Kind::NoWindow;
        failure.words = error.what();
    } catch (const std::exception& error) {
        failure.words = error.what();
    } catch (...) {
        failure.words = "an unknown failure";
    }
    return failure;
}

std::string siteOf(std::string_view address) {
    const auto scheme = address.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = address.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // An IPv6 address keeps its brackets, not its port.
    rest = rest.substr(0, rest.starts_with('[') ? rest.find(']') + 1 : rest.find(':'));
    return std::string(rest);
}

void archiveTweets(const std::string& tweet, const ArchiveOptions& options) {
    Progress progress(options);
    LinkOutcome outcome;
    // Captures the outcome by reference, so the callback sees it as it stands at the call.
    const auto finish = [&] {
        if (options.finished) options.finished(outcome);
    };
    try {
        progress.begin(Step::Starting);
        printLine(traceText(tweet));
        const std::string twitterHandle = deriveHandle(tweet);
        printLine(traceText(twitterHandle));
        std::vector<std::string> listy{twitterHandle};

        // Opened ahead of the browser, so a results file that cannot be opened ends the job before
        // a browser is launched.
        SaveFile save_file(options.resultsFile);
        const std::shared_ptr<webdriver::Session> session =
            options.startSession ? options.startSession(options.browser)
                                 : webdriver::Session::start(options.browser);
        if (options.sessionStarted) options.sessionStarted(session);

        progress.begin(Step::SubmittingLink, options.archiveStartPage);
        session->navigateTo(options.archiveStartPage);
        session->findElementById(locator::kUrlFieldId).sendKeys(tweet);
        session->findElementByXPath(locator::kSubmitButton).click();
        progress.begin(Step::ReadingAddress);
        printLine(traceText(session->currentUrl()));
        sleepFor(waits::kAfterSubmitting);
        // Read again after the wait; the address printed above is only a trace and is not
        // recorded.
        outcome.archiveAddress = session->currentUrl();
        listy.push_back(outcome.archiveAddress);
        printLine(listForm(listy));
        printLine("i stop here");

        progress.begin(Step::OpeningTweet, tweet);
        session->navigateTo(tweet);
        sleepFor(waits::kAfterOpeningTheTweet);
        // Set before the embed attempt, whose failure only lowers it to ArchivedWithoutEmbed.
        outcome.kind = LinkOutcome::Kind::Archived;
        try {
            retrieveEmbedCode(*session, progress);
        } catch (...) {
            outcome.kind = LinkOutcome::Kind::ArchivedWithoutEmbed;
            outcome.failure = currentFailure(progress.step(), progress.site());
            printLine(pageText(outcome.failure->words));
            listy.emplace_back(kEmbedFailureNotice);
        }
        printLine("at the end");
        progress.begin(Step::Recording);
        // Closes the file too, so a failed append surfaces here and turns even an archived link
        // into NotArchived.
        writeRecord(save_file, listy);
    } catch (...) {
        outcome.kind = LinkOutcome::Kind::NotArchived;
        outcome.failure = currentFailure(progress.step(), progress.site());
        finish();
        throw JobFailure(*outcome.failure);
    }
    // Outside the try block, so that a throwing callback does not reach the handler and get called
    // a second time.
    finish();
}

void endAllBrowsers() {
    webdriver::shutdownAll();
}

}  // namespace quillmarsh::archive
