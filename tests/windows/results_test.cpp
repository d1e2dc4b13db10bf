// The results file on Windows: CR LF is its only line break, and records stay
// whole when the threads of one process and a second process append at once.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/record_text.h"
#include "archive/results_file.h"
#include "support/thread_pool.h"
#include "support/windows_error.h"
#include "testing/console_capture.h"
#include "testing/expect_throw.h"
#include "testing/files.h"
#include "testing/stress_records.h"
#include "testing/temp_dir.h"
#include "tests/windows/win_testing.h"

namespace quillmarsh::test {
namespace {

using archive::SaveFile;
using archive::writeRecord;

const std::string kNotice =
    "Twitter's embed CSS has been altered and the program code needs to be updated to properly "
    "retrieve it";

// One run of the table: `records` are appended in order, each a list of items, and `after` is the
// whole file's content, byte for byte. An empty `before` means that the file is not created at all
// beforehand.
struct RecordCase {
    const char* name;
    std::string before;
    std::vector<std::vector<std::string>> records;
    std::string after;
};

// Each record brings its own CR LF CR LF in front, even at the start of the file, with a single CR
// LF between its items and none after the last. So content ending with CR LF gets three in a row,
// one of its own and two from the record.
const RecordCase kRecordCases[] = {
    {"first record",
     "",
     {{"@jack", "https://archive.ph/1"}},
     "\r\n\r\n@jack\r\nhttps://archive.ph/1"},
    {"second record: one empty line between",
     "",
     {{"@jack", "https://archive.ph/1"}, {"@bob", "https://archive.ph/2"}},
     "\r\n\r\n@jack\r\nhttps://archive.ph/1\r\n\r\n@bob\r\nhttps://archive.ph/2"},
    {"failure notice on the line below the address",
     "",
     {{"@jack", "https://archive.ph/1", kNotice}},
     "\r\n\r\n@jack\r\nhttps://archive.ph/1\r\n" + kNotice},
    {"content ending with CR LF",
     "edited by hand\r\n",
     {{"@jack", "https://archive.ph/1"}},
     "edited by hand\r\n\r\n\r\n@jack\r\nhttps://archive.ph/1"},
    // The file gets CR LF; the console shows the item's line breaks as escapes.
    {"a lone LF inside an item becomes CR LF, a CR LF stays",
     "",
     {{"@jack", "https://archive.ph/1\nnext\r\nkept"}},
     "\r\n\r\n@jack\r\nhttps://archive.ph/1\r\nnext\r\nkept"},
    {"UTF-8 without a byte-order mark",
     "",
     {{"@j\xc3\xb6rg", "https://archive.ph/\xf0\x9f\x90\xa6"}},
     "\r\n\r\n@j\xc3\xb6rg\r\nhttps://archive.ph/\xf0\x9f\x90\xa6"},
};

TEST(ResultsFileOnWindows, RecordsUseCrLf) {
    for (const RecordCase& c : kRecordCases) {
        TempDir dir;
        const auto path = dir.path() / archive::kResultsFileName;
        if (!c.before.empty()) writeFile(path, c.before);
        ScopedCapture console;
        std::string echoed;  // each item as the trace shows it, then the console's CR LF
        for (const auto& listy : c.records) {
            SaveFile save_file(path);
            writeRecord(save_file, listy);
            for (const std::string& item : listy) echoed += archive::traceText(item) + "\r\n";
        }
        EXPECT_EQ(readFile(path), c.after) << c.name;
        EXPECT_EQ(console.text(), echoed) << c.name;
    }
}

struct OpenFailureCase {
    const char* name;
    // Makes the place to open in `dir` and returns it.
    std::filesystem::path (*prepare)(const std::filesystem::path& dir);
    std::string reason;
};

// Non-ASCII folder names, so that the message shows the path in UTF-8.
const OpenFailureCase kOpenFailures[] = {
    {"a folder bears the file's name",
     [](const std::filesystem::path& dir) {
         const auto path = dir / widen("d\xc3\xa9j\xc3\xa0") / archive::kResultsFileName;
         // Creates the last part of the path as a folder too, so the name to open is already taken
         // by one.
         std::filesystem::create_directories(path);
         return path;
     },
     support::windowsErrorText(ERROR_ACCESS_DENIED)},
    {"the folder is missing",
     [](const std::filesystem::path& dir) {
         // Nothing is created here: the parent folder has to be absent for the path error.
         return dir / widen("\xe2\x82\xac missing") / archive::kResultsFileName;
     },
     support::windowsErrorText(ERROR_PATH_NOT_FOUND)},
};

TEST(ResultsFileOnWindows, OpenFailuresNameTheFileInUtf8AndTheSystemsReason) {
    for (const OpenFailureCase& c : kOpenFailures) {
        TempDir dir;
        const auto path = c.prepare(dir.path());
        SCOPED_TRACE(c.name);
        EXPECT_THROW_MSG(SaveFile save_file(path), archive::ResultsFileError,
                         "results file \"" + narrow(path.wstring()) +
                             "\": cannot open for appending: " + c.reason);
    }
}

// A device takes records as ">>" gives them to it.
TEST(ResultsFileOnWindows, TheNullDeviceTakesRecords) {
    const ScopedCapture console;
    SaveFile save_file(std::filesystem::path(L"NUL"));
    EXPECT_NO_THROW(writeRecord(save_file, {"@jack", "https://archive.ph/1"}));
    // The object stays alive, yet the device must no longer be open once the record has been
    // written.
    EXPECT_FALSE(save_file.isOpen());
}

// Another program keeps the lock: the append says once that it waits, gives up
// after the bound and leaves the file as it was; once let go, the next lands.
TEST(ResultsFileOnWindows, ALockThatAnotherProgramKeepsMakesTheAppendGiveUp) {
    TempDir dir;
    const auto path = dir.path() / archive::kResultsFileName;
    writeFile(path, "before");
    Child holder({RESULTS_APPEND_CHILD, "--hold", narrow(path.wstring())});
    std::string line;
    // The child says this only after LockFileEx has succeeded, so the append below cannot get in
    // ahead of the lock.
    ASSERT_TRUE(holder.readLine(line));
    ASSERT_EQ(line, "held");

    // With no delay before the notice, it is due well within the 300 ms bound, which keeps the
    // test short. Both messages expected below repeat that 300, so they change with it.
    const archive::LockWait shortened{.noticeAfter = std::chrono::milliseconds(0),
                                      .bound = std::chrono::milliseconds(300)};
    {
        const ScopedCapture console;
        const ScopedCapture errors(test::Stream::error);
        SaveFile save_file(path, shortened);
        EXPECT_THROW_MSG(writeRecord(save_file, {"@jack", "https://archive.ph/1"}),
                         archive::ResultsFileError,
                         "results file \"" + narrow(path.wstring()) +
                             "\": cannot append the record: the file stayed locked by another "
                             "program for 300 ms");
        // Counts the matching lines instead of looking for one, so a notice repeated during the
        // wait fails as well. Each comparison adds 0 or 1.
        std::size_t told = 0;
        for (const std::string& said : errors.lines()) {
            told += said.find("is locked by another program; waiting up to 300 ms") !=
                    std::string::npos;
        }
        EXPECT_EQ(told, 1u) << errors.text();
    }
    EXPECT_EQ(readFile(path), "before");

    // End of input ends the child's read loop; it then closes the locked file and returns 0.
    // Waiting for its exit makes sure that the lock is gone before the next append, which has only
    // 300 ms to get it.
    holder.closeInput();
    ASSERT_EQ(holder.wait(), 0u);
    {
        const ScopedCapture console;
        SaveFile save_file(path, shortened);
        EXPECT_NO_THROW(writeRecord(save_file, {"@jack", "https://archive.ph/1"}));
    }
    EXPECT_EQ(readFile(path), "before\r\n\r\n@jack\r\nhttps://archive.ph/1");
}

// Counts line breaks other than CR LF: a lone LF or a lone CR.
int strayBreaks(const std::string& bytes) {
    // A CR needs an LF after it and an LF a CR before it; at either end of the text the missing
    // neighbour counts as a wrong one. For example "a\r\nb\nc\r" gives 2: the LF after b and the
    // final CR.
    int stray = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) ++stray;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) ++stray;
    }
    return stray;
}

// Writers 0 to 11 are the threads, and each must end with exactly 100 records; the helper process
// writes under kHelperWriter, with a count known only when it ends.
constexpr int kThreads = 12;
constexpr int kRecordsPerThread = 100;

TEST(ResultsFileOnWindows, RecordsOfThreadsAndAnotherProcessNeverMix) {
    TempDir dir;
    const auto path = dir.path() / archive::kResultsFileName;

    Child other({RESULTS_APPEND_CHILD, narrow(path.wstring())});
    std::string line;
    // The child has written one record by now and goes on until its input closes, so it is
    // appending while the threads do.
    ASSERT_TRUE(other.readLine(line));
    ASSERT_EQ(line, "ready");

    {
        const ScopedCapture console;
        EXPECT_EQ(appendFromThreads(path, kThreads, kRecordsPerThread), std::vector<std::string>{});
    }
    // The child sees this after a record and then prints its count, the second and last line it
    // writes.
    other.closeInput();
    ASSERT_TRUE(other.readLine(line));
    const int helperRecords = std::stoi(line);
    ASSERT_EQ(other.wait(), 0u);

    const std::string bytes = readFile(path);
    EXPECT_EQ(strayBreaks(bytes), 0);
    ASSERT_TRUE(bytes.starts_with("\r\n\r\n"));
    std::map<int, std::set<int>> seen;
    int torn = 0;
    int duplicates = 0;
    // Starts behind the first record's separator and cuts at each following one; the last record
    // runs to the end of the file. A separator with nothing behind it leaves `begin` equal to the
    // size, and the empty body still goes through the parser.
    for (std::size_t begin = 4; begin <= bytes.size();) {
        std::size_t end = bytes.find("\r\n\r\n", begin);
        if (end == std::string::npos) end = bytes.size();
        std::string body = bytes.substr(begin, end - begin);
        std::string lf;  // the form parseStressRecord reads
        for (std::size_t at = 0; at < body.size(); ++at) {
            // On the last byte `compare` sees only one character, which cannot equal two, so
            // nothing past the end is read.
            if (body.compare(at, 2, "\r\n") == 0) {
                lf += '\n';
                ++at;
            } else {
                lf += body[at];
            }
        }
        const auto id = parseStressRecord(lf);
        if (!id) {
            ++torn;
        } else if (!seen[id->first].insert(id->second).second) {
            ++duplicates;
        }
        begin = end + 4;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(duplicates, 0);
    // With no duplicates, a set smaller than expected means that records were lost.
    for (int writer = 0; writer < kThreads; ++writer) {
        EXPECT_EQ(seen[writer].size(), static_cast<std::size_t>(kRecordsPerThread)) << writer;
    }
    EXPECT_GE(helperRecords, 1);
    EXPECT_EQ(seen[kHelperWriter].size(), static_cast<std::size_t>(helperRecords));
}

}  // namespace
}  // namespace quillmarsh::test
