#include "archive/archive_job.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "archive/page_error.h"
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

// Runs one step on a site's page; a client's failure in it names the site.
template <typename Step>
auto onSite(std::string_view address, Step&& step) {
    try {
        return step();
    } catch (const PageError&) {
        throw;
    } catch (const webdriver::Error& error) {
        throw PageError(error, siteOf(address));
    }
}

}  // namespace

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
    printLine(traceText(tweet));
    const std::string twitterHandle = deriveHandle(tweet);
    printLine(traceText(twitterHandle));
    std::vector<std::string> listy{twitterHandle};

    SaveFile save_file(options.resultsFile);
    const std::shared_ptr<webdriver::Session> session = webdriver::Session::start(options.browser);
    if (options.sessionStarted) options.sessionStarted(session);

    onSite(options.archiveStartPage, [&] {
        session->navigateTo(options.archiveStartPage);
        session->findElementById(locator::kUrlFieldId).sendKeys(tweet);
        session->findElementByXPath(locator::kSubmitButton).click();
    });
    printLine(session->currentUrl());
    sleepFor(waits::kAfterSubmitting);
    listy.push_back(session->currentUrl());
    printLine(listForm(listy));
    printLine("i stop here");

    onSite(tweet, [&] { session->navigateTo(tweet); });
    sleepFor(waits::kAfterOpeningTheTweet);
    try {
        retrieveEmbedCode(*session);
    } catch (const std::exception& failure) {
        printLine(failure.what());
        listy.emplace_back(kEmbedFailureNotice);
        if (options.embedMissed) options.embedMissed(failure.what());
    } catch (...) {
        printLine("the embed retrieval failed for an unknown reason");
        listy.emplace_back(kEmbedFailureNotice);
        if (options.embedMissed) options.embedMissed("the embed retrieval failed");
    }
    printLine("at the end");
    writeRecord(save_file, listy);
}

}  // namespace quillmarsh::archive
