/*
 * Turns a failed job into one Reason, then into a phrase for the user. reasonFor settles a
 * requested stop first, then goes by the failure's kind; a browser error passes on to
 * browserReason, which tries launch, transport and unreadable-answer kinds, then a recorded
 * network failure, and last the W3C code in w3cReason. plainReason calls reasonFor and words the
 * result, adding the site or the step where the phrase has room for them. Nothing is kept between
 * calls.
 */
#include "ui/reasons.h"

#include "webdriver/endpoints.h"
#include "webdriver/error.h"

namespace quillmarsh::ui {

namespace {

using archive::Failure;
using archive::Step;
using webdriver::Error;
using webdriver::ErrorCode;

// The steps at which a lost window means the embed page's and not the whole browser. reasonFor and
// w3cReason both ask here, so a missing window reads the same whether the job or the driver
// noticed it.
bool inEmbedWindow(Step step) {
    return step == Step::OpeningEmbed || step == Step::ReadingEmbedCode;
}

Reason networkReason(webdriver::NetworkFailure network) {
    switch (network) {
        case webdriver::NetworkFailure::Unreachable:
            return Reason::Unreachable;
        case webdriver::NetworkFailure::Refused:
            return Reason::Refused;
        case webdriver::NetworkFailure::Reset:
            return Reason::Reset;
        // None leaves by the same exit as TimedOut, but browserReason tests for None before it
        // calls.
        case webdriver::NetworkFailure::TimedOut:
        case webdriver::NetworkFailure::None:
            break;
    }
    return Reason::TimedOut;
}

// An element the job looked for and did not find, by the step that looked.
Reason missingAt(Step step) {
    switch (step) {
        case Step::SubmittingLink:
            return Reason::ArchiveFormMissing;
        case Step::FindingAuthor:
            return Reason::NoAuthor;
        case Step::OpeningMenu:
            return Reason::NoMoreButton;
        case Step::OpeningEmbed:
            return Reason::NoEmbedEntry;
        case Step::ReadingEmbedCode:
            return Reason::NoEmbedCode;
        // Steps that look for no element of their own, such as Starting or Recording, end here,
        // and plainReason then names the step.
        default:
            return Reason::Other;
    }
}

// Goes by the command name stored in the error, so it holds only while errors carry the name that
// the endpoint table gives NavigateTo.
bool failedToNavigate(const Error& error) {
    return error.command() == webdriver::endpoint(webdriver::Command::NavigateTo).name;
}

// One W3C code can mean different things to the user, so the command, the step and the link's text
// each help to decide.
Reason w3cReason(const Error& error, Step step, std::string_view tweet) {
    switch (error.errorCode()) {
        case ErrorCode::Timeout:
            // Navigate To gives up on a page; any other command on a page that stopped
            // answering (Chromium's renderer timeout).
            return failedToNavigate(error) ? Reason::TimedOut : Reason::NotAnswering;
        case ErrorCode::InvalidArgument:
            // Only for a navigation does a bad argument speak of an address; from another command
            // it says nothing about the link.
            if (!failedToNavigate(error)) return Reason::Other;
            return tweet.find("://") == std::string_view::npos ? Reason::NoScheme
                                                               : Reason::NotAWebAddress;
        case ErrorCode::NoSuchElement:
            return missingAt(step);
        case ErrorCode::ElementClickIntercepted:
            return Reason::Covered;
        case ErrorCode::ElementNotInteractable:
            return Reason::Hidden;
        case ErrorCode::InvalidSessionId:
        case ErrorCode::NoSuchWindow:
            // The same code gives BrowserGone at OpeningMenu and NoEmbedWindow at
            // ReadingEmbedCode.
            return inEmbedWindow(step) ? Reason::NoEmbedWindow : Reason::BrowserGone;
        case ErrorCode::StaleElementReference:
            return Reason::PageChanged;
        case ErrorCode::SessionNotCreated:
            return Reason::BrowserNotStarted;
        default:
            return Reason::Other;
    }
}

// The order matters: kinds other than W3C return from the switch, and only a W3C error goes on to
// the network and code checks below.
Reason browserReason(const Error& error, Step step, std::string_view tweet) {
    switch (error.kind()) {
        case Error::Kind::Launch:
            switch (error.details().launch) {
                case webdriver::LaunchFailure::NotFound:
                    return Reason::BrowserNotFound;
                case webdriver::LaunchFailure::NoTemporaryFolder:
                    return Reason::NoTemporaryFolder;
                case webdriver::LaunchFailure::HomeNotWritable:
                    return Reason::HomeNotWritable;
                case webdriver::LaunchFailure::Unguarded:
                    return Reason::Unguarded;
                case webdriver::LaunchFailure::Taken:
                    return Reason::BrowserTaken;
                // Launch failures without a case of their own still tell the user that the browser
                // did not start.
                default:
                    return Reason::BrowserNotStarted;
            }
        case Error::Kind::Transport:
            return Reason::BrowserGone;
        case Error::Kind::NotJson:
        case Error::Kind::NotW3C:
        case Error::Kind::TooLarge:
        case Error::Kind::TooDeep:
            return Reason::BrowserGarbled;
        case Error::Kind::W3C:
            break;
    }
    // Asked before the code, because the network failure is the more exact of the two: a refused
    // connection whose code has no case in w3cReason would otherwise end as Other.
    if (error.details().network != webdriver::NetworkFailure::None) {
        return networkReason(error.details().network);
    }
    return w3cReason(error, step, tweet);
}

// Keeps a phrase whole when the failure has no site: TimedOut then reads "the page did not load in
// time".
std::string named(std::string_view site) {
    return site.empty() ? std::string("the page") : std::string(site);
}

// What the job clicks at `step`.
std::string clickTarget(Step step, std::string_view site) {
    switch (step) {
        case Step::SubmittingLink:
            return "the save button of " + named(site);
        case Step::OpeningMenu:
            return "the tweet's More button";
        case Step::OpeningEmbed:
            return "the embed entry of the tweet's menu";
        // For a step with no click of its own; the words still fit the Covered and Hidden phrases.
        default:
            return "what the program clicks";
    }
}

}  // namespace

Reason reasonFor(const Failure& failure, std::string_view tweet) {
    // Must come before the kind: a stop ends the job's browser, and the error that follows could
    // otherwise be told as BrowserGone.
    if (failure.askedToStop()) return Reason::AskedToStop;
    switch (failure.kind) {
        case Failure::Kind::Browser:
            // A failure of kind Browser must carry its error, since the pointer is followed here
            // without a test.
            return browserReason(*failure.browser, failure.step, tweet);
        case Failure::Kind::NoHandle:
            return Reason::NoHandle;
        case Failure::Kind::ResultsFile:
            return Reason::ResultsFile;
        case Failure::Kind::NoWindow:
            // The same split as for the driver's NoSuchWindow in w3cReason; change both together.
            return inEmbedWindow(failure.step) ? Reason::NoEmbedWindow : Reason::BrowserGone;
        case Failure::Kind::Other:
            break;
    }
    return Reason::Other;
}

// Each phrase has to fit after "while ": PageChanged at OpeningMenu on example.org gives
// "example.org changed while opening the tweet's More menu".
std::string stepWords(Step step) {
    switch (step) {
        case Step::Starting:
            return "starting the browser";
        case Step::SubmittingLink:
            return "submitting the link to the archive";
        case Step::ReadingAddress:
            return "reading the archive address";
        case Step::OpeningTweet:
            return "opening the tweet";
        case Step::FindingAuthor:
            return "finding the tweet's author";
        case Step::OpeningMenu:
            return "opening the tweet's More menu";
        case Step::OpeningEmbed:
            return "opening the embed page";
        case Step::ReadingEmbedCode:
            return "reading the embed code";
        case Step::Recording:
            return "saving the record";
    }
    // Reached only by a value that has no case above, so the caller always gets some words.
    return "working";
}

// The phrases written here begin in lower case and end without a full stop, so a caller can set
// them into a longer line. A new Reason needs a case here, or it is told as Other.
std::string plainReason(const Failure& failure, std::string_view tweet) {
    const std::string site = named(failure.site);
    switch (reasonFor(failure, tweet)) {
        case Reason::AskedToStop:
            return webdriver::kAskedToStop;
        case Reason::NoHandle:
            return "the link names no author: nothing follows its host";
        case Reason::ResultsFile:
            // The program's own words: the file and what the system said of it.
            return failure.words;
        case Reason::BrowserNotFound:
            return "Firefox or its WebDriver server was not found on this computer";
        case Reason::BrowserNotStarted:
            return "the browser could not be started";
        case Reason::HomeNotWritable:
            return "Firefox could not be started: the home folder cannot be written";
        case Reason::NoTemporaryFolder:
            return "the browser could not be started: the temporary folder (TMPDIR) cannot hold "
                   "its profile";
        case Reason::Unguarded:
            return "the browser was not started: the part of the program that keeps other users "
                   "of this computer out of it is missing or cannot be used";
        case Reason::BrowserTaken:
            return "another program on this computer took the browser before this program could "
                   "use it; the browser was closed";
        case Reason::BrowserGone:
            return "the browser was closed or stopped answering";
        case Reason::BrowserGarbled:
            return "the browser's WebDriver server gave an answer the program cannot read";
        case Reason::Unreachable:
            return site + " could not be reached: no network, or the name does not resolve";
        case Reason::Refused:
            return site + " refused the connection: nothing answers at that address";
        case Reason::Reset:
            return "the connection to " + site + " was broken off";
        case Reason::TimedOut:
            return site + " did not load in time";
        case Reason::NotAnswering:
            return site + " stopped answering while " + stepWords(failure.step);
        case Reason::NoScheme:
            return "the link must begin with https:// or http://";
        case Reason::NotAWebAddress:
            return "the link is not a valid web address";
        case Reason::ArchiveFormMissing:
            return "the page of " + site + " lacks the field or button for the link";
        case Reason::NoAuthor:
            return "the tweet page shows no author: the tweet may be gone, or the link is not a "
                   "tweet's";
        case Reason::NoMoreButton:
            return "the tweet page has no More button";
        case Reason::NoEmbedEntry:
            return "the tweet's menu has no embed entry";
        case Reason::Covered:
            // Takes the raw site, not the local one, because clickTarget calls named itself. At
            // SubmittingLink on example.org this ends "covers the save button of example.org".
            return "a banner or another element covers " + clickTarget(failure.step, failure.site);
        case Reason::Hidden:
            return clickTarget(failure.step, failure.site) + " is hidden";
        case Reason::NoEmbedWindow:
            return "the embed page's window did not open, or was closed";
        case Reason::NoEmbedCode:
            return "the embed page shows no embed code";
        case Reason::PageChanged:
            return site + " changed while " + stepWords(failure.step);
        case Reason::Other:
            break;
    }
    // With no reason to give, the step is the one useful fact left, as in "something went wrong
    // while starting the browser".
    return "something went wrong while " + stepWords(failure.step);
}

}  // namespace quillmarsh::ui
