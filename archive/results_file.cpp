#include "archive/results_file.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "archive/record_text.h"
#include "archive/results_file_platform.h"
#include "support/console.h"
#include "support/text.h"

namespace quillmarsh::archive {

namespace {

// Messages are UTF-8 like all other text; on Windows path::string() would be
// in the ANSI code page, and throws for what that cannot hold.
std::string pathText(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

using Clock = std::chrono::steady_clock;

// Appends of this process go one at a time. The lock on the file keeps other
// processes out, but the system's append alone is not whole everywhere
// (Windows, network file systems). The wait for a turn is bounded: jobs queued
// behind one that waits for another program's lock give up with it, not one
// bound after another. (A mutex and a condition, not std::timed_mutex, whose
// timed lock ThreadSanitizer does not see.) Never destroyed: a daemon thread
// may still be about at exit.
class AppendTurns {
public:
    static AppendTurns& instance() {
        static AppendTurns* const turns = new AppendTurns;
        return *turns;
    }
    // False when the deadline came first.
    bool take(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!free_.wait_until(lock, deadline, [&] { return !busy_; })) return false;
        busy_ = true;
        return true;
    }
    void give() {
        {
            const std::lock_guard lock(mutex_);
            busy_ = false;
        }
        free_.notify_one();
    }
    // Whether the append that has the turn waits for another program's lock, so that one
    // that gives up behind it says what it waited for.
    void holderAwaitsLock(bool awaits) { holderAwaitsLock_ = awaits; }
    bool holderAwaitsLock() const { return holderAwaitsLock_.load(); }

private:
    std::atomic<bool> holderAwaitsLock_{false};
    std::mutex mutex_;
    std::condition_variable free_;
    bool busy_ = false;
};

std::string lockedReason(const LockWait& wait) {
    return "the file stayed locked by another program for " + support::secondsText(wait.bound);
}

// Behind this process's own append, which has not ended (a FIFO nobody reads, a stalled
// network file system): no other program is to blame.
std::string turnReason(const LockWait& wait) {
    return "another record of this program was still being appended after " +
           support::secondsText(wait.bound);
}

// One spell of waiting for the lock, told once however many appends wait in it: it
// ends when the lock is taken or when no append waits any more. Never destroyed, as
// AppendTurns.
class WaitSpell {
public:
    static WaitSpell& instance() {
        static WaitSpell* const spell = new WaitSpell;
        return *spell;
    }
    // An append of this process begins to wait, or is done with waiting.
    void join() {
        const std::lock_guard lock(mutex_);
        ++waiting_;
    }
    void leave(bool tookTheLock) {
        const std::lock_guard lock(mutex_);
        --waiting_;
        if (tookTheLock || waiting_ == 0) told_ = false;
    }
    // True for the first append of the spell that asks.
    bool tell() {
        const std::lock_guard lock(mutex_);
        return !std::exchange(told_, true);
    }

private:
    std::mutex mutex_;
    int waiting_ = 0;
    bool told_ = false;
};

// Tries the file's lock until `deadline`; says once, after the notice time,
// what the append is waiting for. False when the bound passed.
bool awaitLock(detail::Appender& file, const std::filesystem::path& path, const LockWait& wait,
               Clock::time_point start, Clock::time_point deadline) {
    bool told = false;
    for (;;) {
        if (file.tryLock() != detail::LockTry::busy) return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        if (!told && now - start >= wait.noticeAfter) {
            told = true;
            if (WaitSpell::instance().tell()) {
                support::printErrorLine("quillmarsh: results file \"" + pathText(path) +
                                        "\" is locked by another program; waiting up to " +
                                        support::secondsText(wait.bound) + " for it");
            }
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kLockRetry, deadline - now));
    }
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

SaveFile::SaveFile(std::filesystem::path path, LockWait lockWait)
    : path_(std::move(path)),
      lockWait_(lockWait),
      file_(detail::openForAppending(path_, regular_)) {}

SaveFile::SaveFile(SaveFile&& other) noexcept
    : path_(std::move(other.path_)),
      lockWait_(other.lockWait_),
      regular_(other.regular_),
      pending_(std::move(other.pending_)),
      file_(std::exchange(other.file_, detail::kNoFile)) {}

SaveFile& SaveFile::operator=(SaveFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        lockWait_ = other.lockWait_;
        regular_ = other.regular_;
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

namespace {

// Writes the record at the file's end under the lock; on failure `failure`
// says why, and what landed of a regular file has been taken back.
void appendWhole(detail::Appender& file, bool regular, const std::string& record,
                 std::string& failure) {
    unsigned long long before = 0;
    if (regular && !record.empty()) {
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
    if (failure.empty() || landed == 0) return;
    const std::string part =
        "; " + std::to_string(landed) + " of its " + std::to_string(record.size()) + " bytes";
    if (!regular) {
        // A device or a FIFO has no size to go back to.
        failure += part + " went out and cannot be taken back";
        return;
    }
    // Unlocked, another process may have appended since: then its
    // record is not cut away with ours, and the torn part stays.
    unsigned long long now = 0;
    std::string ignored;
    const bool ours = file.locked() || (file.size(now, ignored) && now == before + landed);
    std::string error;
    if (!ours) {
        failure += part + " are in the file and could not be taken back safely";
    } else if (!file.truncate(before, error)) {
        failure += part + " are in the file and could not be taken back: " + error;
    }
}

}  // namespace

void SaveFile::close() {
    if (!isOpen()) {
        throw std::logic_error("results file \"" + pathText(path_) + "\" is already closed");
    }
    const std::string record = std::exchange(pending_, {});
    std::string failure;  // empty: the record landed whole
    // The bound counts from here: time queued behind this process's other
    // appends is time spent waiting for the same lock.
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + lockWait_.bound;
    WaitSpell& spell = WaitSpell::instance();
    spell.join();
    AppendTurns& turns = AppendTurns::instance();
    if (!turns.take(deadline)) {
        spell.leave(false);
        failure = turns.holderAwaitsLock() ? lockedReason(lockWait_) : turnReason(lockWait_);
    } else {
        // Given back once the file's lock has been let go.
        struct Turn {
            AppendTurns& turns;
            ~Turn() { turns.give(); }
        } const turn{turns};
        detail::Appender file(file_, regular_);
        turns.holderAwaitsLock(true);
        const bool locked = awaitLock(file, path_, lockWait_, start, deadline);
        turns.holderAwaitsLock(false);
        spell.leave(locked);
        if (!locked) {
            failure = lockedReason(lockWait_);
        } else {
            appendWhole(file, regular_, record, failure);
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
    save_file.write(support::kLineEnding);
    for (const std::string& item : listy) {
        support::printLine(traceText(item));
        save_file.write(support::kLineEnding);
        save_file.write(withLineEnding(item, support::kLineEnding));
    }
    save_file.close();
}

}  // namespace quillmarsh::archive
