#include "archive/archive_job.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "archive/page_error.h"
#include "archive/record_text.h"
#include "support/console.h"

namespace quillmarsh::archive {
namespace {

using support::printLine;

void wait(std::chrono::milliseconds period, const ArchiveOptions& options) {
    const auto scaled =
        std::chrono::duration_cast<std::chrono::milliseconds>(period * options.waitScale);
    if (options.sleep) {
        options.sleep(scaled);
    } else {
        std::this_thread::sleep_for(scaled);
    }
}

std::string firstHandle(webdriver::Session& session) {
    const std::vector<std::string> handles = session.windowHandles();
    if (handles.empty()) throw std::runtime_error("the browser session has no window left");
    return handles.front();
}

// Reads the embed code through the tweet's "More" menu and prints it.
void retrieveEmbedCode(webdriver::Session& session, const ArchiveOptions& options) {
    session.findElementByXPath(locator::kAuthorName);
    session.findElementByXPath(locator::kMoreButton).click();
    wait(waits::kAfterOpeningTheMenu, options);
    session.findElementByXPath(locator::kEmbedEntry).click();
    wait(waits::kAfterClickingTheEmbedEntry, options);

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
    printLine(tweet);
    const std::string twitterHandle = deriveHandle(tweet);
    printLine(twitterHandle);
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
    wait(waits::kAfterSubmitting, options);
    listy.push_back(session->currentUrl());
    printLine(listForm(listy));
    printLine("i stop here");

    onSite(tweet, [&] { session->navigateTo(tweet); });
    wait(waits::kAfterOpeningTheTweet, options);
    try {
        retrieveEmbedCode(*session, options);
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
