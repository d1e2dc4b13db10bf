/*
 * Turns what a batch saw of its links into text for the user. reportOf sorts each link into one of
 * three ends, counts it and words it with the line functions, passing links through shortened for
 * the box but whole for the error output. completionMessage then needs only the counts. Shortening
 * comes before escaping, so a line with many escapes can still grow beyond the shortened length.
 */
#include "ui/batch_report.h"

#include "support/escape.h"
#include "support/utf8.h"
#include "ui/reasons.h"
#include "webdriver/error.h"

namespace quillmarsh::ui {

using support::showsAsItself;

std::string shortened(std::string_view text) {
    constexpr std::size_t kHead = 120;  // characters
    constexpr std::size_t kTail = 60;
    std::size_t characters = 0;
    // Steps by whole decoded characters, so that the offsets found in the second pass never cut a
    // multi-byte one in half. Both loops rely on a decoded length of at least 1 to end.
    for (std::size_t at = 0; at < text.size(); at += support::decodeUtf8At(text, at).length) {
        ++characters;
    }
    // Up to 181 characters stay whole, since the elided form is 120 + 1 + 60 = 181 itself. At 182,
    // the tail starts at character index 122 and two characters give way to the ellipsis.
    if (characters <= kHead + kTail + 1) return std::string(text);
    std::size_t headEnd = 0;
    std::size_t tailStart = 0;
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); at += support::decodeUtf8At(text, at).length) {
        if (seen == kHead) headEnd = at;
        if (seen == characters - kTail) {
            tailStart = at;
            break;
        }
        ++seen;
    }
    std::string out(text.substr(0, headEnd));
    out += "\u2026";
    out += text.substr(tailStart);
    return out;
}

BatchReport reportOf(const std::vector<LinkEnd>& ends) {
    using Kind = archive::LinkOutcome::Kind;
    BatchReport report;
    for (const LinkEnd& end : ends) {
        const std::optional<archive::LinkOutcome>& outcome = end.outcome;
        const bool failedByItself = outcome && outcome->kind == Kind::NotArchived;
        // A missing outcome always counts as stopped. With the stop flag set, an Archived outcome
        // is reported as failed, while a NotArchived one keeps its own failure. The tests below
        // may read outcome only because a link not stopped here is sure to have one.
        const bool stoppedHere = !outcome || (end.stopped && !failedByItself);
        if (!stoppedHere && outcome->kind == Kind::Archived) {
            ++report.counts.archived;
            report.details.push_back(
                archivedLine(shortened(end.link), shortened(outcome->archiveAddress)));
            continue;
        }
        if (!stoppedHere && outcome->kind == Kind::ArchivedWithoutEmbed) {
            ++report.counts.withoutEmbed;
            // Both this end and NotArchived dereference failure, so whoever builds such an outcome
            // must fill it in.
            report.details.push_back(
                embedMissedLine(shortened(end.link), plainReason(*outcome->failure, end.link)));
            continue;
        }
        ++report.counts.failed;
        const std::string reason = stoppedHere ? std::string(webdriver::kAskedToStop)
                                               : plainReason(*outcome->failure, end.link);
        const std::string words = stoppedHere ? reason : outcome->failure->words;
        // The box tells the user in plain words; the error output keeps the remote end's own
        // beside them, for whoever reports a fault.
        report.details.push_back(failureLine(shortened(end.link), reason));
        std::string told = reason;
        // The remote words follow in parentheses only when they add something; for a stopped link
        // they equal the reason, so nothing is said twice.
        if (words != reason) told += " (" + words + ")";
        report.errorLines.push_back(failureLine(end.link, told));
    }
    return report;
}

QString completionMessage(const BatchCounts& counts) {
    QString message = QStringLiteral("Operation Completed");
    // An end with no links gets no line. Counts of 2, 0 and 1 give the heading, "2 links were
    // archived." and "1 link could not be archived."
    const auto line = [&](std::size_t links, const char* one, const char* many) {
        if (links == 1) message += QStringLiteral("\n1 link ") + QString::fromUtf8(one);
        if (links > 1) {
            message += QStringLiteral("\n%1 links ").arg(static_cast<qulonglong>(links)) +
                       QString::fromUtf8(many);
        }
    };
    line(counts.archived, "was archived.", "were archived.");
    line(counts.withoutEmbed, "was archived without its embed code.",
         "were archived without their embed code.");
    line(counts.failed, "could not be archived.", "could not be archived.");
    return message;
}

std::string archivedLine(std::string_view tweet, std::string_view address) {
    std::string line =
        "Archived \"" + support::escapeUnprintable(tweet, showsAsItself, "\\\"") + "\"";
    // Without an address the line ends at the closing quote, with no dangling colon.
    if (!address.empty()) line += ": " + support::escapeUnprintable(address, showsAsItself);
    return line;
}

std::string embedMissedLine(std::string_view tweet, std::string_view reason) {
    return "Archived without its embed code \"" +
           support::escapeUnprintable(tweet, showsAsItself, "\\\"") +
           "\": " + support::escapeUnprintable(reason, showsAsItself);
}

std::string failureLine(std::string_view tweet, std::string_view reason) {
    // Between the quotes the link reads back exactly: its backslashes and quotes are escaped.
    return "Could not archive \"" + support::escapeUnprintable(tweet, showsAsItself, "\\\"") +
           "\": " + support::escapeUnprintable(reason, showsAsItself);
}

}  // namespace quillmarsh::ui
