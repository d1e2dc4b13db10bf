/*
 * Puts the results file under contention from a thread pool and a helper process, then reads it
 * back to prove that no record was torn, lost or doubled. The helper must report "ready" before
 * the pool starts, so both append at the same time. Once the jobs are done, the helper's input is
 * closed and it tells how many records it wrote, which sets what the file must hold.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/results_file.h"
#include "support/console.h"
#include "support/thread_pool.h"
#include "testing/files.h"
#include "testing/stress_records.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace quillmarsh::archive {
namespace {

using test::parseStressRecord;
using test::stressRecord;

constexpr int kThreads = 12;
constexpr int kRecordsPerThread = 200;

// Twelve jobs append 200 records each, one handle per record, while a second
// process appends as well; afterwards every record is whole and each is there
// exactly once.
TEST(ResultsFileStress, RecordsOfThreadsAndAnotherProcessNeverMix) {
    test::TempDir dir;
    const auto path = dir.path() / kResultsFileName;

    test::Subprocess other({RESULTS_APPEND_HELPER, path.string()});
    std::string line;
    ASSERT_TRUE(other.readLine(line));
    ASSERT_EQ(line, "ready");  // it has begun appending

    std::size_t echoed = 0;
    {
        support::ScopedCapture console;
        support::ThreadPool pool(kThreads);
        for (int writer = 0; writer < kThreads; ++writer) {
            // writer is copied because the loop changes it; path can be a reference since it
            // outlives the join below.
            pool.submit([writer, &path] {
                for (int index = 0; index < kRecordsPerThread; ++index) {
                    SaveFile save_file(path);
                    writeRecord(save_file, stressRecord(writer, index));
                }
            });
        }
        pool.close();
        pool.join();
        for (const support::JobOutcome& outcome : pool.outcomes()) {
            EXPECT_FALSE(outcome.failed) << outcome.description;
        }
        // Read after the join, when every echo is in, and before the capture ends.
        echoed = console.lines().size();
    }

    other.closeInput();
    ASSERT_TRUE(other.readLine(line));
    const int helperRecords = std::stoi(line);
    const int status = other.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Records begin with two line breaks and hold none inside their items.
    const std::string bytes = test::readFile(path);
    ASSERT_TRUE(bytes.starts_with("\n\n"));
    std::map<int, std::set<int>> seen;
    int torn = 0;
    int duplicates = 0;
    std::size_t expectedEcho = 0;
    // In "\n\nA\n\nB" the pieces begin at 2 and 5, and the next begin, 8, ends the loop. The <=
    // also examines an empty piece after a trailing "\n\n".
    for (std::size_t begin = 2; begin <= bytes.size();) {
        std::size_t end = bytes.find("\n\n", begin);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const auto id = parseStressRecord(bytes.substr(begin, end - begin));
        if (!id) {
            ++torn;
        } else if (!seen[id->first].insert(id->second).second) {
            ++duplicates;
        } else if (id->first != test::kHelperWriter) {
            // Items are echoed one per line; the helper's echo goes to its own output, not this
            // capture.
            expectedEcho += stressRecord(id->first, id->second).size();
        }
        begin = end + 2;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(duplicates, 0);
    for (int writer = 0; writer < kThreads; ++writer) {
        EXPECT_EQ(seen[writer].size(), static_cast<std::size_t>(kRecordsPerThread)) << writer;
    }
    EXPECT_GE(helperRecords, 1);
    EXPECT_EQ(seen[test::kHelperWriter].size(), static_cast<std::size_t>(helperRecords));
    // 12 writers and the helper make 13; more would mean a record with an unknown writer.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads + 1));
    EXPECT_EQ(echoed, expectedEcho);
}

}  // namespace
}  // namespace quillmarsh::archive
