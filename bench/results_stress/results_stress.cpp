// Appends records to a fresh results file from N threads of a pool while a
// forked second process appends too, then checks every record and prints the
// figures. Usage: results_stress [threads [records per thread]]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "archive/results_file.h"
#include "support/console.h"
#include "support/thread_pool.h"
#include "tests/archive/stress_records.h"
#include "tests/archive/temp_dir.h"

namespace {

using namespace quillmarsh;

class DiscardSink : public support::LineSink {
public:
    void write(std::string_view) override {}
};

// The second process: appends until the pipe from its parent closes, then
// reports its count on the other pipe.
[[noreturn]] void appendUntilStopped(const std::filesystem::path& path, int stop, int report) {
    DiscardSink discard;
    support::ScopedRedirect quiet(support::Stream::output, discard);
    int count = 0;
    char c = 0;
    do {
        archive::SaveFile save_file(path);
        archive::writeRecord(save_file, testing::stressRecord(testing::kHelperWriter, count));
        if (++count == 1) {
            (void)!::write(report, "r", 1);
        }
    } while (::read(stop, &c, 1) < 0);  // non-blocking: EAGAIN until closed
    (void)!::write(report, &count, sizeof count);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 12;
    const int perThread = argc > 2 ? std::atoi(argv[2]) : 200;
    testing::TempDir dir;
    const auto path = dir.path() / archive::kResultsFileName;

    int stop[2];
    int report[2];
    if (::pipe(stop) != 0 || ::pipe(report) != 0) {
        return 1;
    }
    const pid_t child = ::fork();  // before any thread exists
    if (child == 0) {
        ::close(stop[1]);
        ::close(report[0]);
        ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
        appendUntilStopped(path, stop[0], report[1]);
    }
    ::close(stop[0]);
    ::close(report[1]);
    char ready = 0;
    if (::read(report[0], &ready, 1) != 1) {
        return 1;
    }

    DiscardSink discard;
    const auto started = std::chrono::steady_clock::now();
    {
        support::ScopedRedirect quiet(support::Stream::output, discard);
        support::ThreadPool pool(static_cast<std::size_t>(threads));
        for (int writer = 0; writer < threads; ++writer) {
            pool.submit([writer, perThread, &path] {
                for (int index = 0; index < perThread; ++index) {
                    archive::SaveFile save_file(path);
                    archive::writeRecord(save_file, testing::stressRecord(writer, index));
                }
            });
        }
        pool.close();
        pool.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::close(stop[1]);
    int helperRecords = 0;
    if (::read(report[0], &helperRecords, sizeof helperRecords) != sizeof helperRecords) {
        return 1;
    }
    ::waitpid(child, nullptr, 0);

    const std::string bytes = testing::readBytes(path);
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
        const auto id = testing::parseStressRecord(bytes.substr(begin, end - begin));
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
    missing += helperRecords - static_cast<long>(seen[testing::kHelperWriter].size());

    std::printf("threads %d x %d records, second process %d records\n", threads, perThread,
                helperRecords);
    std::printf("records in file %ld, torn %ld, duplicated %ld, missing %ld\n", total, torn,
                duplicates, missing);
    std::printf("writer changes between neighbours %ld\n", interleaved);
    std::printf("file %zu bytes, threads' time %.3f s, %.0f records/s\n", bytes.size(), seconds,
                threads * perThread / seconds);
    return torn == 0 && duplicates == 0 && missing == 0 ? 0 : 1;
}
