// What a batch tells once it has ended, as a plain function of what became of each link:
// the box's counts and details, and the error output's lines.
#include "ui/batch_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/outcome.h"

namespace quillmarsh::ui {
namespace {

using archive::Failure;
using archive::LinkOutcome;
using Lines = std::vector<std::string>;

const std::string kLink = "https://twitter.com/jack/status/20";
const std::string kAddress = "http://archive.today/AbCd1";

LinkOutcome archived() {
    LinkOutcome outcome;
    outcome.kind = LinkOutcome::Kind::Archived;
    outcome.archiveAddress = kAddress;
    return outcome;
}

LinkOutcome failed(LinkOutcome::Kind kind, archive::Step step, const char* words) {
    LinkOutcome outcome;
    outcome.kind = kind;
    outcome.archiveAddress = kind == LinkOutcome::Kind::NotArchived ? "" : kAddress;
    Failure failure;
    failure.step = step;
    failure.words = words;
    outcome.failure = failure;
    return outcome;
}

const LinkOutcome kWithoutEmbed =
    failed(LinkOutcome::Kind::ArchivedWithoutEmbed, archive::Step::FindingAuthor, "no author");
const LinkOutcome kNotArchived =
    failed(LinkOutcome::Kind::NotArchived, archive::Step::SubmittingLink, "it broke");

const char* const kStopped = "the program was asked to stop";
const char* const kNoAuthor = "something went wrong while finding the tweet's author";
const char* const kBroke = "something went wrong while submitting the link to the archive";

struct Row {
    const char* name;
    std::vector<LinkEnd> ends;
    BatchCounts counts;
    Lines details;
    Lines errorLines;
};

std::vector<Row> rows() {
    const std::string quoted = "\"" + kLink + "\"";
    const std::string broke = "Could not archive " + quoted + ": " + kBroke;
    const std::string stopped = "Could not archive " + quoted + ": " + kStopped;
    return {
        {"Nothing", {}, {}, {}, {}},
        {"Archived",
         {{kLink, archived()}},
         {1, 0, 0},
         {"Archived " + quoted + ": " + kAddress},
         {}},
        {"WithoutItsEmbedCode",
         {{kLink, kWithoutEmbed}},
         {0, 1, 0},
         {"Archived without its embed code " + quoted + ": " + kNoAuthor},
         {}},
        // The error output keeps the failure's own words beside the plain ones.
        {"NotArchived", {{kLink, kNotArchived}}, {0, 0, 1}, {broke}, {broke + " (it broke)"}},
        // A job still running when the batch ended.
        {"NeverTold", {{kLink, std::nullopt}}, {0, 0, 1}, {stopped}, {stopped}},
        // Ended by the stop, though its job then wrote its record.
        {"StoppedThenArchived", {{kLink, archived(), true}}, {0, 0, 1}, {stopped}, {stopped}},
        {"StoppedThenWithoutEmbed",
         {{kLink, kWithoutEmbed, true}},
         {0, 0, 1},
         {stopped},
         {stopped}},
        // One that failed by itself while the stop was under way keeps its reason.
        {"StoppedButFailedByItself",
         {{kLink, kNotArchived, true}},
         {0, 0, 1},
         {broke},
         {broke + " (it broke)"}},
        // In field order, each end counted.
        {"OneOfEach",
         {{kLink, archived()},
          {kLink, kNotArchived},
          {kLink, kWithoutEmbed},
          {kLink, std::nullopt}},
         {1, 1, 2},
         {"Archived " + quoted + ": " + kAddress, broke,
          "Archived without its embed code " + quoted + ": " + kNoAuthor, stopped},
         {broke + " (it broke)", stopped}},
    };
}

TEST(BatchReport, EachLinksEndIsCountedAndToldInFieldOrder) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const BatchReport report = reportOf(row.ends);
        EXPECT_EQ(report.counts.archived, row.counts.archived);
        EXPECT_EQ(report.counts.withoutEmbed, row.counts.withoutEmbed);
        EXPECT_EQ(report.counts.failed, row.counts.failed);
        EXPECT_EQ(report.details, row.details);
        EXPECT_EQ(report.errorLines, row.errorLines);
    }
}

// The box elides a long link and address; the error output keeps the link whole.
TEST(BatchReport, TheDetailsElideLongTextTheErrorOutputDoesNot) {
    const std::string longLink = "https://twitter.com/jack/status/" + std::string(500, '1');
    LinkOutcome outcome = archived();
    outcome.archiveAddress = "http://archive.today/" + std::string(500, 'a');
    const BatchReport report =
        reportOf({{longLink, outcome}, {longLink, kNotArchived}, {longLink, std::nullopt}});

    ASSERT_EQ(report.details.size(), 3u);
    for (const std::string& line : report.details) {
        EXPECT_LT(line.size(), 500u) << line;
        EXPECT_NE(line.find("\u2026"), std::string::npos) << line;
    }
    ASSERT_EQ(report.errorLines.size(), 2u);
    for (const std::string& line : report.errorLines) {
        EXPECT_NE(line.find(longLink), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace quillmarsh::ui
