#include "archive/archive_job.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "archive/record_text.h"
#include "support/console.h"

namespace quillmarsh::archive {
namespace {

using support::printLine;
using namespace std::chrono_literals;

void wait(std::chrono::milliseconds period, double scale) {
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::milliseconds>(period * scale));
}

std::string firstHandle(webdriver::Session& session) {
    const std::vector<std::string> handles = session.windowHandles();
    if (handles.empty()) throw std::runtime_error("the browser session has no window left");
    return handles.front();
}

// Reads the embed code through the tweet's "More" menu and prints it.
void retrieveEmbedCode(webdriver::Session& session, double scale) {
    session.findElementByXPath(locator::kAuthorName);
    session.findElementByXPath(locator::kMoreButton).click();
    wait(1000ms, scale);
    session.findElementByXPath(locator::kEmbedEntry).click();
    wait(2000ms, scale);

    // The tweet's window is listed first; the embed page opened beside it.
    session.switchToWindow(firstHandle(session));
    session.closeWindow();
    session.switchToWindow(firstHandle(session));

    printLine(session.findElementByXPath(locator::kEmbedCode).text());
}

}  // namespace

void archiveTweets(const std::string& tweet, const ArchiveOptions& options) {
    const double scale = options.waitScale;

    printLine(tweet);
    const std::string twitterHandle = deriveHandle(tweet);
    printLine(twitterHandle);
    std::vector<std::string> listy{twitterHandle};

    SaveFile save_file(options.resultsFile);
    const std::shared_ptr<webdriver::Session> session = webdriver::Session::start(options.browser);
    if (options.sessionStarted) options.sessionStarted(session);

    session->navigateTo(options.archiveStartPage);
    session->findElementById(locator::kUrlFieldId).sendKeys(tweet);
    session->findElementByXPath(locator::kSubmitButton).click();
    printLine(session->currentUrl());
    wait(1500ms, scale);
    listy.push_back(session->currentUrl());
    printLine(listForm(listy));
    printLine("i stop here");

    session->navigateTo(tweet);
    wait(2000ms, scale);
    try {
        retrieveEmbedCode(*session, scale);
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
