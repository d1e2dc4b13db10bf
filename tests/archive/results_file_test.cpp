#include "archive/results_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/record_text.h"
#include "support/text.h"
#include "testing/console_capture.h"
#include "testing/file_size_limit.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace quillmarsh::archive {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

const std::string kNotice =
    "Twitter's embed CSS has been altered and the program code needs to be updated to properly "
    "retrieve it";

// Written with "\n"; the file holds the platform's line ending in its place.
std::string withLineEndings(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == '\n') {
            result += support::kLineEnding;
        } else {
            result += c;
        }
    }
    return result;
}

// One row: the file's content at the start, the records appended in order, and the whole content
// expected at the end. Both contents use "\n" and pass through withLineEndings() before they meet
// the file.
struct RecordCase {
    const char* name;
    std::optional<std::string> before;  // nothing: the file is missing
    std::vector<std::vector<std::string>> records;
    std::string after;
};

const RecordCase kRecordCases[] = {
    {"first record into a missing file",
     std::nullopt,
     {{"@jack", "https://archive.ph/aBcDe"}},
     "\n\n@jack\nhttps://archive.ph/aBcDe"},
    {"second record: one empty line between",
     std::nullopt,
     {{"@jack", "https://archive.ph/1"}, {"@bob", "https://archive.ph/2"}},
     "\n\n@jack\nhttps://archive.ph/1\n\n@bob\nhttps://archive.ph/2"},
    {"failure notice on the line below the address",
     std::nullopt,
     {{"@jack", "https://archive.ph/1", kNotice}, {"@bob", "https://archive.ph/2"}},
     "\n\n@jack\nhttps://archive.ph/1\n" + kNotice + "\n\n@bob\nhttps://archive.ph/2"},
    {"content ending with a line break keeps two empty lines before the handle",
     "edited by hand\n",
     {{"@jack", "https://archive.ph/1"}},
     "edited by hand\n\n\n@jack\nhttps://archive.ph/1"},
    {"existing content kept as it is",
     "\n\n@old\nhttps://archive.ph/0",
     {{"@jack", "https://archive.ph/1"}},
     "\n\n@old\nhttps://archive.ph/0\n\n@jack\nhttps://archive.ph/1"},
    {"an empty file is like a missing one",
     "",
     {{"@jack", "https://archive.ph/1"}},
     "\n\n@jack\nhttps://archive.ph/1"},
    // "@jörg€" as UTF-8 bytes, and no byte-order mark before them.
    {"characters outside ASCII stored as UTF-8",
     std::nullopt,
     {{"@j\xc3\xb6rg\xe2\x82\xac", "https://archive.ph/\xf0\x9f\x90\xa6"}},
     "\n\n@j\xc3\xb6rg\xe2\x82\xac\nhttps://archive.ph/\xf0\x9f\x90\xa6"},
    {"items written as they are, spaces and quotes included",
     std::nullopt,
     {{"@", " 'quoted' \"address\" "}},
     "\n\n@\n 'quoted' \"address\" "},
    // A pasted link can hold a line break; it is written as the platform's.
    {"a line break inside an item",
     std::nullopt,
     {{"@jack", "https://archive.ph/1\nsecond line"}},
     "\n\n@jack\nhttps://archive.ph/1\nsecond line"},
    // The file keeps the pasted bytes; only the trace shows them escaped.
    {"control characters kept as they are",
     std::nullopt,
     {{"@\x1b[31mjack\x07", "https://archive.ph/1"}},
     "\n\n@\x1b[31mjack\x07\nhttps://archive.ph/1"},
};

TEST(WriteRecord, FileHoldsExactlyTheseBytes) {
    for (const RecordCase& c : kRecordCases) {
        TempDir dir;
        const auto path = dir.path() / kResultsFileName;
        if (c.before) {
            writeFile(path, withLineEndings(*c.before));
        }
        test::ScopedCapture console;
        std::string echoed;
        for (const auto& listy : c.records) {
            SaveFile save_file(path);
            writeRecord(save_file, listy);
            EXPECT_FALSE(save_file.isOpen()) << c.name;
            for (const std::string& item : listy) {
                echoed += traceText(item) + std::string(support::kLineEnding);
            }
        }
        EXPECT_EQ(readFile(path), withLineEndings(c.after)) << c.name;
        // Each item on a line of its own, its control characters escaped.
        EXPECT_EQ(console.text(), echoed) << c.name;
    }
}

// Lone line feeds become the line ending; a CR LF is one already.
TEST(WithLineEnding, MakesEveryLoneLineFeedTheLineEnding) {
    struct Case {
        std::string_view text;
        std::string_view crlf;  // with "\r\n" as the line ending
    };
    // In "a\r\n\nb" the first line feed follows a '\r' and stays, while the second follows a line
    // feed and becomes "\r\n", giving "a\r\n\r\nb".
    const Case kCases[] = {
        {"", ""},
        {"no break", "no break"},
        {"a\nb", "a\r\nb"},
        {"\nleading and trailing\n", "\r\nleading and trailing\r\n"},
        {"a\r\nb", "a\r\nb"},        // stays
        {"a\n\nb", "a\r\n\r\nb"},    // each one
        {"a\r\n\nb", "a\r\n\r\nb"},  // after a CR LF, a lone one
        {"a\rb", "a\rb"},            // a lone CR is no line feed
        {"a\r\rb\n", "a\r\rb\r\n"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(withLineEnding(c.text, "\r\n"), c.crlf) << ::testing::PrintToString(c.text);
        // With "\n" as the ending nothing may change: a lone line feed is replaced by itself, and
        // a CR LF is not shortened.
        EXPECT_EQ(withLineEnding(c.text, "\n"), c.text) << ::testing::PrintToString(c.text);
    }
}

TEST(SaveFile, OpensTheNameInTheWorkingDirectory) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back before the temporary
    // directory is removed.
    std::filesystem::current_path(dir.path());
    {
        SaveFile save_file;
        // The path stays relative, just the bare name; the read at the end goes through dir to
        // show where the file was really made.
        EXPECT_EQ(save_file.path(), std::filesystem::path("tweetsSaved.txt"));
        save_file.write("x");
        save_file.close();
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(readFile(dir.path() / "tweetsSaved.txt"), "x");
}

// A job that fails between opening its handle and writing its record.
TEST(SaveFile, AHandleReleasedWithoutCloseWritesNothing) {
    // The three starts are a missing file, an empty one and one that holds a record.
    const std::optional<std::string> befores[] = {std::nullopt, "", "\n\n@old\nhttps://a/0"};
    for (const auto& before : befores) {
        TempDir dir;
        const auto path = dir.path() / kResultsFileName;
        if (before) {
            writeFile(path, *before);
        }
        try {
            SaveFile save_file(path);
            save_file.write("\n\n@jack");  // gathered, not yet in the file
            // Unwinding destroys save_file with its text still gathered, so the destructor runs
            // without a close() before it.
            throw std::runtime_error("the browser did not start");
        } catch (const std::runtime_error&) {
        }
        // Opening alone makes a missing file, so even the first start ends with a regular file,
        // and an empty one.
        ASSERT_TRUE(std::filesystem::is_regular_file(path));
        EXPECT_EQ(readFile(path), before.value_or(""));
    }
}

TEST(SaveFile, MovesLeaveOneOwnerOfTheHandle) {
    TempDir dir;
    const auto path = dir.path() / kResultsFileName;
    SaveFile first(path);
    // This text has to travel through both moves and come out once, ahead of what is written
    // later.
    first.write("gathered ");
    SaveFile second(std::move(first));
    EXPECT_FALSE(first.isOpen());  // NOLINT(bugprone-use-after-move): what a move leaves
    second.write("before the move");
    // third has a handle of its own on the same file when the assignment replaces it. It has
    // gathered nothing, so only the text from second may reach the file.
    SaveFile third(path);
    third = std::move(second);
    third.close();
    EXPECT_EQ(readFile(path), "gathered before the move");
    // A closed handle refuses further use with logic_error, a misuse by the caller, and not with
    // the ResultsFileError that a failing file gives.
    EXPECT_THROW(third.write("late"), std::logic_error);
    EXPECT_THROW(third.close(), std::logic_error);
}

struct FailureCase {
    const char* name;
    // Makes the place to open; nothing when it cannot be made here.
    std::optional<std::filesystem::path> (*prepare)(const std::filesystem::path& dir);
    // Tells whether the constructor must throw, or the open succeeds and writeRecord() fails.
    bool failsAtOpen;
    const char* reason;
};

// The lambdas capture nothing, which lets them convert to the plain function pointer in prepare.
// All rows run under a size limit of 0, yet only the last expects that limit's message; the others
// must report their own cause.
const FailureCase kFailureCases[] = {
    {"a directory bears the file's name",
     [](const std::filesystem::path& dir) -> std::optional<std::filesystem::path> {
         std::filesystem::create_directory(dir / kResultsFileName);
         return dir / kResultsFileName;
     },
     true, "Is a directory"},
    {"a directory that cannot be written",
     [](const std::filesystem::path& dir) -> std::optional<std::filesystem::path> {
         if (::geteuid() == 0) {
             // Root writes past permission bits; sysfs refuses new files to anyone.
             if (!std::filesystem::is_directory("/sys")) {
                 return std::nullopt;
             }
             return std::filesystem::path("/sys") / kResultsFileName;
         }
         // Read and search permission remain, so names can be looked up in the directory but no
         // file can be created there.
         std::filesystem::permissions(
             dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         return dir / kResultsFileName;
     },
     true, "Permission denied"},
    // A device opens as ">>" opens it; what it does with the record is its own.
    {"a character device that takes nothing",
     [](const std::filesystem::path&) -> std::optional<std::filesystem::path> {
         return std::filesystem::path("/dev/full");
     },
     false, "No space left on device"},
    {"a write that fails",
     [](const std::filesystem::path& dir) -> std::optional<std::filesystem::path> {
         // Creating an empty file needs no room, so the open succeeds under the limit of 0 and the
         // first byte written fails.
         return dir / kResultsFileName;
     },
     false, "File too large"},
};

TEST(SaveFile, FailuresNameTheFileAndTheReason) {
    for (const FailureCase& c : kFailureCases) {
        TempDir dir;
        const auto path = c.prepare(dir.path());
        if (!path) {
            // A place that cannot be made counts as a failure of the test, so a row is not skipped
            // silently.
            ADD_FAILURE() << c.name << ": cannot be set up here";
            continue;
        }
        // Where nothing of a record fits, as on a full disk.
        const std::string told = test::underFileSizeLimit(0, [&] {
            bool opened = false;
            try {
                SaveFile save_file(*path);
                // Reached only when the constructor did not throw, so the prefix of the message
                // tells which of the two steps failed.
                opened = true;
                writeRecord(save_file, {"@jack", "https://archive.ph/1"});
                return std::string("no failure");
            } catch (const ResultsFileError& failure) {
                return std::string(opened ? "opened: " : "not opened: ") + failure.what();
            }
        });
        EXPECT_NE(told, "no failure") << c.name;
        EXPECT_EQ(told.starts_with("not opened: "), c.failsAtOpen) << c.name << ": " << told;
        EXPECT_NE(told.find(path->string()), std::string::npos) << c.name << ": " << told;
        EXPECT_NE(told.find(c.reason), std::string::npos) << c.name << ": " << told;
    }
}

// In a folder that everyone can write and that is sticky, as /tmp, a symbolic link that
// another user planted is not followed: it would send the record into a private file of
// ours. A link of our own there still is.
TEST(SaveFile, ALinkPlantedByAnotherUserInASharedFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    TempDir dir;
    const std::filesystem::path shared = dir.path() / "shared";
    const std::filesystem::path secret = dir.path() / "secret";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    test::writeFile(secret, "mine\n");
    const std::filesystem::path planted = shared / kResultsFileName;
    std::filesystem::create_symlink(secret, planted);
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::lchown(planted.c_str(), kNobody, kNobody), 0);

    try {
        SaveFile save_file(planted);
        writeRecord(save_file, {"@jack", "https://archive.ph/1"});
        ADD_FAILURE() << "the planted link was followed";
    } catch (const ResultsFileError& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "results file \"" + planted.string() +
                      "\": refused: it is a symbolic link that another user made in a folder "
                      "everyone can write");
    }
    EXPECT_EQ(test::readFile(secret), "mine\n");

    std::filesystem::remove(planted);
    std::filesystem::create_symlink(secret, planted);  // our own
    {
        SaveFile save_file(planted);
        writeRecord(save_file, {"@jack", "https://archive.ph/1"});
    }
    EXPECT_NE(test::readFile(secret), "mine\n");
}

}  // namespace
}  // namespace quillmarsh::archive
