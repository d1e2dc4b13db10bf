#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "webdriver/error.h"

namespace quillmarsh::archive {

// The steps of one job, in the order it takes them.
enum class Step {
    Starting,          // the author handle, the results file and the browser
    SubmittingLink,    // the archive's page: the link typed into its form and submitted
    ReadingAddress,    // the archive address the browser shows
    OpeningTweet,      // the tweet's page
    FindingAuthor,     // the tweet's author on its page
    OpeningMenu,       // the tweet's "More" menu
    OpeningEmbed,      // the menu's embed entry, and the embed page's window
    ReadingEmbedCode,  // the embed code on the embed page
    Recording,         // the record appended to the results file
};

// Why a step failed, as values a reader chooses words from. The words themselves are for
// the error output only.
struct Failure {
    enum class Kind {
        Browser,      // the WebDriver client failed: `browser` holds its error
        NoHandle,     // no author handle can be derived from the link
        ResultsFile,  // the results file could not be opened or written
        NoWindow,     // the browser had no window left: the embed page's closed with the tweet's
        Other,        // anything else; `words` tells it
    };

    Step step = Step::Starting;
    Kind kind = Kind::Other;
    std::optional<webdriver::Error> browser;  // for kind Browser
    // The host of the page it failed on, such as "archive.today"; empty when not known.
    std::string site;
    // The failure as the part that failed described it, one line: for whoever reports a fault.
    std::string words;

    // Whether the program ended the job's browser because it was asked to stop.
    bool askedToStop() const { return browser && browser->details().askedToStop; }
};

// What became of one link.
struct LinkOutcome {
    enum class Kind {
        Archived,              // archived, its embed code printed
        ArchivedWithoutEmbed,  // archived; the record holds the failure notice: `failure` says why
        NotArchived,           // `failure` says why; no record
    };

    Kind kind = Kind::NotArchived;
    std::string archiveAddress;  // once the archive has taken the link
    std::optional<Failure> failure;
};

// A failure that ended a job, with what it knows of it. what() is the failure's own words.
class JobFailure : public std::runtime_error {
public:
    explicit JobFailure(Failure failure)
        : std::runtime_error(failure.words), failure_(std::move(failure)) {}

    const Failure& failure() const { return failure_; }

private:
    Failure failure_;
};

// The failure the exception in flight stands for, at `step` on the page of `site`. Call
// only inside a catch block.
Failure currentFailure(Step step, std::string_view site);

// The host of an address: what lies between "://" and the next '/', ':', '?' or '#', without
// user information; empty for a text without a scheme.
std::string siteOf(std::string_view address);

}  // namespace quillmarsh::archive
