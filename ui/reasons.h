#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmarsh::ui {

// What a user can be told a link failed for, in plain words.
enum class Reason {
    Unreachable,     // no network, or the name does not resolve
    Refused,         // nothing listens where the address points
    Reset,           // the connection broke off
    TimedOut,        // the page did not load in time
    NotAWebAddress,  // the link has no https:// or http://
    MissingElement,  // the page lacks the author, field or button the job looks for
};

// One row of the table: a failure whose text holds `marker` has `reason`. The markers are
// the remote ends' own words: Firefox through geckodriver, Firefox alone over BiDi, and
// Chromium through chromedriver.
struct ReasonRow {
    std::string_view marker;
    Reason reason;
};

// The table, first match wins.
std::span<const ReasonRow> reasonTable();

// The reason for a failure's text (as the client describes it, "Navigate To: unknown
// error (...)"); nothing for a failure the table does not know.
std::optional<Reason> reasonFor(std::string_view failure);

// The reason in plain words, naming `site` (a host such as "archive.today") where it
// matters; "the page" when the site is not known.
std::string plainWords(Reason reason, std::string_view site);

// The failure's text in plain words, or the text itself when the table does not know it.
std::string plainReason(std::string_view failure, std::string_view site);

}  // namespace quillmarsh::ui
