// Appends records to a fresh results file from N threads of a pool while a
// second process (results_append_helper) appends too, then checks every record and
// prints the figures. Usage: results_stress [threads [records per thread]]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "archive/results_file.h"
#include "support/console.h"
#include "support/thread_pool.h"
#include "testing/files.h"
#include "testing/stress_records.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using namespace quillmarsh;
using namespace std::chrono_literals;

int run(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 12;
    const int perThread = argc > 2 ? std::atoi(argv[2]) : 200;
    const test::TempDir dir;
    const auto path = dir.path() / archive::kResultsFileName;

    test::Subprocess other({QUILLMARSH_RESULTS_APPEND_HELPER, path.string()});
    std::string line;
    if (!other.readLine(line, 60s) || line != "ready") {
        std::fprintf(stderr, "results_stress: the second process did not start appending\n");
        return 1;
    }

    // The echo of the items would time the terminal.
    support::silenceOutput();
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> failures = test::appendFromThreads(path, threads, perThread);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const std::string& failure : failures) {
        std::fprintf(stderr, "results_stress: a writer failed: %s\n", failure.c_str());
    }
    other.closeInput();
    int helperRecords = 0;
    if (!other.readLine(line, 60s) || (helperRecords = std::atoi(line.c_str())) <= 0 ||
        test::exitCode(other.wait()) != 0) {
        std::fprintf(stderr, "results_stress: the second process did not end well\n");
        return 1;
    }

    const std::string bytes = test::readFile(path);
    std::map<int, std::set<int>> seen;
    long torn = 0;
    long duplicates = 0;
    long total = 0;
    long interleaved = 0;  // places where the writer changes from one record to the next
    int previous = -1;
    for (std::size_t begin = 2; begin <= bytes.size();) {
        std::size_t end = bytes.find("\n\n", begin);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const auto id = test::parseStressRecord(bytes.substr(begin, end - begin));
        ++total;
        if (!id) {
            ++torn;
        } else {
            duplicates += seen[id->first].insert(id->second).second ? 0 : 1;
            interleaved += (previous != -1 && previous != id->first) ? 1 : 0;
            previous = id->first;
        }
        begin = end + 2;
    }
    long missing = 0;
    for (int writer = 0; writer < threads; ++writer) {
        missing += perThread - static_cast<long>(seen[writer].size());
    }
    missing += helperRecords - static_cast<long>(seen[test::kHelperWriter].size());

    std::printf("threads %d x %d records, second process %d records\n", threads, perThread,
                helperRecords);
    std::printf("records in file %ld, torn %ld, duplicated %ld, missing %ld\n", total, torn,
                duplicates, missing);
    std::printf("writer changes between neighbours %ld\n", interleaved);
    std::printf("file %zu bytes, threads' time %.3f s, %.0f records/s\n", bytes.size(), seconds,
                threads * perThread / seconds);
    return torn == 0 && duplicates == 0 && missing == 0 && failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Catching here unwinds run(), so its locals, the temporary directory among them, are
        // destroyed before exit.
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "results_stress: %s\n", failure.what());
        return 1;
    }
}
