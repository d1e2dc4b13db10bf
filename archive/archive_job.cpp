#include "archive/archive_job.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "archive/record_text.h"
#include "support/console.h"
#include "support/sleep.h"

namespace quillmarsh::archive {
namespace {

using support::printLine;

using support::sleepFor;

std::string firstHandle(webdriver::Session& session) {
    const std::vector<std::string> handles = session.windowHandles();
    if (handles.empty()) throw std::runtime_error("the browser session has no window left");
    return handles.front();
}

// Reads the embed code through the tweet's "More" menu and prints it.
void retrieveEmbedCode(webdriver::Session& session) {
    session.findElementByXPath(locator::kAuthorName);
    session.findElementByXPath(locator::kMoreButton).click();
    sleepFor(waits::kAfterOpeningTheMenu);
    session.findElementByXPath(locator::kEmbedEntry).click();
    sleepFor(waits::kAfterClickingTheEmbedEntry);

    // The tweet's window is listed first; the embed page opened beside it.
    session.switchToWindow(firstHandle(session));
    session.closeWindow();
    session.switchToWindow(firstHandle(session));

    printLine(session.findElementByXPath(locator::kEmbedCode).text());
}

}  // namespace

void archiveTweets(const std::string& tweet, const ArchiveOptions& options) {
    printLine(traceText(tweet));
    const std::string twitterHandle = deriveHandle(tweet);
    printLine(traceText(twitterHandle));
    std::vector<std::string> listy{twitterHandle};

    SaveFile save_file(options.resultsFile);
    const std::shared_ptr<webdriver::Session> session = webdriver::Session::start(options.browser);
    if (options.sessionStarted) options.sessionStarted(session);

    session->navigateTo(options.archiveStartPage);
    session->findElementById(locator::kUrlFieldId).sendKeys(tweet);
    session->findElementByXPath(locator::kSubmitButton).click();
    printLine(session->currentUrl());
    sleepFor(waits::kAfterSubmitting);
    listy.push_back(session->currentUrl());
    printLine(listForm(listy));
    printLine("i stop here");

    session->navigateTo(tweet);
    sleepFor(waits::kAfterOpeningTheTweet);
    try {
        retrieveEmbedCode(*session);
    } catch (const std::exception& failure) {
        printLine(failure.what());
        listy.emplace_back(kEmbedFailureNotice);
    } catch (...) {
        printLine("the embed retrieval failed for an unknown reason");
        listy.emplace_back(kEmbedFailureNotice);
    }
    printLine("at the end");
    writeRecord(save_file, listy);
}

}  // namespace quillmarsh::archive
