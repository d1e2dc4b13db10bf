#include "archive/results_file.h"

#include <mutex>
#include <utility>

#include "archive/results_file_platform.h"
#include "support/console.h"

namespace quillmarsh::archive {

namespace {

// Messages are UTF-8 like all other text; on Windows path::string() would be
// in the ANSI code page, and throws for what that cannot hold.
std::string pathText(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// Appends of this process go one at a time. The lock on the file keeps other
// processes out, but the system's append alone is not whole everywhere
// (Windows, network file systems). Never destroyed: a daemon thread may still
// be about at exit.
std::mutex& appendMutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

}  // namespace

void detail::fail(const std::filesystem::path& path, std::string_view what,
                  const std::string& reason) {
    throw ResultsFileError("results file \"" + pathText(path) + "\": " + std::string(what) + ": " +
                           reason);
}

std::string withLineEnding(std::string_view text, std::string_view lineEnding) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            result.append(lineEnding);
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

SaveFile::SaveFile(std::filesystem::path path)
    : path_(std::move(path)), file_(detail::openForAppending(path_)) {}

SaveFile::SaveFile(SaveFile&& other) noexcept
    : path_(std::move(other.path_)),
      pending_(std::move(other.pending_)),
      file_(std::exchange(other.file_, detail::kNoFile)) {}

SaveFile& SaveFile::operator=(SaveFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        pending_ = std::move(other.pending_);
        file_ = std::exchange(other.file_, detail::kNoFile);
    }
    return *this;
}

SaveFile::~SaveFile() {
    release();
}

bool SaveFile::isOpen() const {
    return file_ != detail::kNoFile;
}

void SaveFile::write(std::string_view text) {
    if (!isOpen()) {
        throw std::logic_error("results file \"" + pathText(path_) + "\" is already closed");
    }
    pending_.append(text);
}

void SaveFile::close() {
    if (!isOpen()) {
        throw std::logic_error("results file \"" + pathText(path_) + "\" is already closed");
    }
    const std::string record = std::exchange(pending_, {});
    std::string failure;  // empty: the record landed whole
    {
        std::lock_guard inProcess(appendMutex());
        detail::Appender file(file_);
        unsigned long long before = 0;
        if (!record.empty()) {
            file.size(before, failure);
        }
        // A short write goes on where it stopped: under the lock nothing else
        // lands in between. When the rest cannot follow, what did land is
        // taken back.
        std::size_t landed = 0;
        while (failure.empty() && landed < record.size()) {
            const long long written = file.write(std::string_view(record).substr(landed), failure);
            if (written == 0) {
                failure = "the system took no bytes";
            }
            if (written <= 0) {
                break;
            }
            landed += static_cast<std::size_t>(written);
        }
        if (!failure.empty() && landed > 0) {
            // Unlocked, another process may have appended since: then its
            // record is not cut away with ours, and the torn part stays.
            unsigned long long now = 0;
            std::string ignored;
            const bool ours = file.locked() || (file.size(now, ignored) && now == before + landed);
            std::string error;
            if (!ours) {
                failure += "; " + std::to_string(landed) + " of its " +
                           std::to_string(record.size()) +
                           " bytes are in the file and could not be taken back safely";
            } else if (!file.truncate(before, error)) {
                failure += "; " + std::to_string(landed) + " of its " +
                           std::to_string(record.size()) +
                           " bytes are in the file and could not be taken back: " + error;
            }
        }
    }
    const std::string closeError = detail::closeFile(std::exchange(file_, detail::kNoFile));
    if (!failure.empty()) {
        detail::fail(path_, "cannot append the record", failure);
    }
    if (!closeError.empty()) {
        detail::fail(path_, "cannot close", closeError);
    }
}

void SaveFile::release() noexcept {
    pending_.clear();
    if (isOpen()) {
        detail::closeQuietly(std::exchange(file_, detail::kNoFile));
    }
}

void writeRecord(SaveFile& save_file, const std::vector<std::string>& listy) {
    save_file.write(kLineEnding);
    for (const std::string& item : listy) {
        support::printLine(item);
        save_file.write(kLineEnding);
        save_file.write(withLineEnding(item, kLineEnding));
    }
    save_file.close();
}

}  // namespace quillmarsh::archive
