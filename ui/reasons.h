#pragma once

#include <string>
#include <string_view>

#include "archive/outcome.h"

namespace quillmarsh::ui {

// What a user can be told a link failed for.
enum class Reason {
    AskedToStop,         // the program ended the job's browser: a close or a stop request
    NoHandle,            // the link names no author
    ResultsFile,         // the results file could not be opened or written
    BrowserNotFound,     // no browser or WebDriver server on this computer
    BrowserNotStarted,   // one was found, but did not start
    NoTemporaryFolder,   // the temporary folder cannot take the browser's profile
    HomeNotWritable,     // the user's home folder cannot be written
    Unguarded,           // the library that keeps other users out of the browser is missing
    BrowserTaken,        // another program on this computer took the browser first
    BrowserGone,         // the browser or its driver stopped answering, or was closed
    BrowserGarbled,      // the driver answered what the program cannot read
    Unreachable,         // no network, or the name does not resolve
    Refused,             // nothing listens where the address points
    Reset,               // the connection broke off
    TimedOut,            // the page did not load in time
    NotAnswering,        // the page stopped answering while it was being used
    NoScheme,            // the link has no https:// or http://
    NotAWebAddress,      // the link has a scheme but is no valid address
    ArchiveFormMissing,  // the archive's page lacks its field or button
    NoAuthor,            // the tweet page shows no author
    NoMoreButton,        // the tweet page has no "More" button
    NoEmbedEntry,        // the tweet's menu has no embed entry
    Covered,             // something covers what the job clicks
    Hidden,              // what the job clicks is hidden
    NoEmbedWindow,       // the embed page's window did not open, or was closed
    NoEmbedCode,         // the embed page shows no embed code
    PageChanged,         // the page changed under the job
    Other,               // none of these: the step is named
};

// The reason for a failure, chosen from its values (its kind, step, the W3C code, the network
// failure, the command), never from its words. `tweet` is the link the job was given.
Reason reasonFor(const archive::Failure& failure, std::string_view tweet);

// The failure in plain words: its reason, naming the failure's site where it matters.
std::string plainReason(const archive::Failure& failure, std::string_view tweet);

// What a job does at `step`, in words ("opening the tweet").
std::string stepWords(archive::Step step);

}  // namespace quillmarsh::ui
