#pragma once

// The records of the stress test, made from (writer, index) so that a reader
// can tell each one whole from a torn or mixed one.

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "archive/results_file.h"
#include "support/thread_pool.h"

namespace quillmarsh::test {

inline constexpr int kHelperWriter = 99;

inline const std::string kStressNotice =
    "Twitter's embed CSS has been altered and the program code needs to be updated to properly "
    "retrieve it";

// Lengths up to 6 kB, beyond the 4 kB a pipe would keep whole, and every
// fourth record with the notice.
inline std::vector<std::string> stressRecord(int writer, int index) {
    const std::string handle = writer == kHelperWriter
                                   ? "@helper-" + std::to_string(index)
                                   : "@job" + std::to_string(writer) + "-" + std::to_string(index);
    const auto length = static_cast<std::size_t>((index * 37 + writer * 101) % 6000);
    std::vector<std::string> listy{
        handle, "https://archive.test/" + std::to_string(writer) + "/" + std::to_string(index) +
                    "/" + std::string(length, static_cast<char>('a' + index % 26))};
    if ((index + writer) % 4 == 0) {
        listy.push_back(kStressNotice);
    }
    return listy;
}

// The (writer, index) of a record body ("handle\naddress[\nnotice]") when it
// is exactly one of stressRecord's, else nothing.
inline std::optional<std::pair<int, int>> parseStressRecord(const std::string& body) {
    static const std::regex handle("@(?:job(\\d+)|helper)-(\\d+)");
    std::smatch match;
    const std::string first = body.substr(0, body.find('\n'));
    if (!std::regex_match(first, match, handle)) {
        return std::nullopt;
    }
    const int writer = match[1].matched ? std::stoi(match[1].str()) : kHelperWriter;
    const int index = std::stoi(match[2].str());
    std::string expected;
    for (const std::string& item : stressRecord(writer, index)) {
        expected += (expected.empty() ? "" : "\n") + item;
    }
    if (body != expected) {
        return std::nullopt;
    }
    return std::pair{writer, index};
}

// `threads` jobs on a pool append `perThread` stress records each, every record through a
// SaveFile of its own, as the archive jobs do. What they print is the caller's to catch. The
// descriptions of the jobs that failed.
inline std::vector<std::string> appendFromThreads(const std::filesystem::path& path, int threads,
                                                  int perThread) {
    support::ThreadPool pool(static_cast<std::size_t>(threads));
    for (int writer = 0; writer < threads; ++writer) {
        pool.submit([writer, perThread, &path] {
            for (int index = 0; index < perThread; ++index) {
                archive::SaveFile save_file(path);
                archive::writeRecord(save_file, stressRecord(writer, index));
            }
        });
    }
    pool.close();
    pool.join();
    std::vector<std::string> failures;
    for (const support::JobOutcome& job : pool.outcomes()) {
        if (job.failed) failures.push_back(job.description);
    }
    return failures;
}

}  // namespace quillmarsh::test
