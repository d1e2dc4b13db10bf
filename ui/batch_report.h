#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/outcome.h"

namespace quillmarsh::ui {

// How many links of a batch came to each end.
struct BatchCounts {
    std::size_t archived = 0;
    std::size_t withoutEmbed = 0;
    std::size_t failed = 0;
};

// What the batch saw of one link.
struct LinkEnd {
    std::string link;
    // Told as its job ended; none when the batch ended first.
    std::optional<archive::LinkOutcome> outcome;
    // The batch was stopped while its job ran.
    bool stopped = false;
};

// What a batch tells once it has ended: the box's counts and details (one line per link,
// in field order, long text elided) and the error output's lines (one per failed link,
// whole, with the remote end's own words beside the plain ones).
struct BatchReport {
    BatchCounts counts;
    std::vector<std::string> details;
    std::vector<std::string> errorLines;
};

// A link the stop ended is not archived, even one whose job then wrote its record, nor one
// whose job had not ended: a failed link must not pass for an archived one. One that failed
// by itself keeps its own reason.
BatchReport reportOf(const std::vector<LinkEnd>& ends);

// The completion box's message: "Operation Completed", then a line for each end that some
// links came to ("1 link was archived.").
QString completionMessage(const BatchCounts& counts);

// The line that names an archived link and its archive address, in the box's details.
std::string archivedLine(std::string_view tweet, std::string_view address);

// The line that names a link archived without its embed code, in the box's details.
std::string embedMissedLine(std::string_view tweet, std::string_view reason);

// The line that names a link that could not be archived, on the error output and in the
// box's details: Could not archive "link": reason. Control characters in either show as
// escapes (\n, \x1b, ...), so one failure is one line and the terminal sees none of them.
std::string failureLine(std::string_view tweet, std::string_view reason);

// Long text as the window shows it: its start and its end, the middle elided, so that a
// link of a megabyte lays out at once; the error output keeps it whole.
std::string shortened(std::string_view text);

}  // namespace quillmarsh::ui
