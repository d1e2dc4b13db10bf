// How appends to the results file end: whole, or not at all, and never
// waiting for ever. Every row starts from a file that already holds one
// record and checks afterwards that the file holds that record and then
// exactly the records that should have landed, each whole and once; a FIFO's
// reader gets exactly those, a device takes them without a word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/results_file.h"
#include "support/console.h"
#include "support/thread_pool.h"
#include "testing/console_capture.h"
#include "testing/eventually.h"
#include "testing/file_size_limit.h"
#include "testing/files.h"
#include "testing/stress_records.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace quillmarsh::archive {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::parseStressRecord;
using test::stressRecord;
using Id = std::pair<int, int>;  // (writer, index) of a stress record

constexpr Id kBefore{98, 0};

// The bytes that writeRecord gives a record.
std::size_t recordSize(const std::vector<std::string>& listy) {
    std::size_t size = 1;
    for (const std::string& item : listy) size += 1 + item.size();
    return size;
}

// Where the row appends.
enum class Place {
    file,           // tweetsSaved.txt, holding the record kBefore
    symlink,        // a link to such a file elsewhere
    danglingLink,   // a link to a file that does not exist yet
    fifoUnread,     // a FIFO that no process reads
    fifoRead,       // a FIFO that a process reads
    devNull,        // a link to /dev/null
    lockedByOther,  // tweetsSaved.txt, holding kBefore, its lock held by another process
    // the same, but the other process holds flock(1)'s lock through a handle it opened to read
    flockedByReader,
};

struct Outcome {
    std::vector<Id> landed;             // must be in the file afterwards, in any order
    std::vector<std::string> failures;  // what the appends that failed said
};

// One append through the job's own path: open, writeRecord, close. What it
// failed with; empty when the record landed.
std::string appendRecord(const fs::path& path, Id id, LockWait lockWait = {}) {
    try {
        SaveFile save_file(path, lockWait);
        writeRecord(save_file, stressRecord(id.first, id.second));
        return {};
    } catch (const ResultsFileError& failure) {
        return failure.what();
    }
}

void note(Id id, const std::string& failure, Outcome& outcome) {
    if (failure.empty()) {
        outcome.landed.push_back(id);
    } else {
        outcome.failures.push_back(failure);
    }
}

void append(const fs::path& path, Id id, Outcome& outcome) {
    note(id, appendRecord(path, id), outcome);
}

// The same in a process where the file can grow by `room` bytes only.
void appendWithRoom(const fs::path& path, Id id, Outcome& outcome, std::uintmax_t room) {
    const std::uintmax_t limit = fs::file_size(path) + room;
    note(id, test::underFileSizeLimit(limit, [&] { return appendRecord(path, id); }), outcome);
}

// Another program that writes the file and holds its write lock (a POSIX record lock,
// which the program's own lock meets) until its input ends.
const char* const kWriterHoldingTheLock =
    "import fcntl, os, sys\n"
    "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)\n"
    "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
    "print('held', flush=True)\n"
    "sys.stdin.read()\n";

class LockHolder {
public:
    explicit LockHolder(const fs::path& path, bool readerOnly = false)
        : holder_(readerOnly ? std::vector<std::string>{"flock", path.string(), "sh", "-c",
                                                        "echo held; exec cat >/dev/null"}
                             : std::vector<std::string>{"/usr/bin/python3", "-c",
                                                        kWriterHoldingTheLock, path.string()}) {
        std::string line;
        if (!holder_.readLine(line, 20s) || line != "held") {
            throw std::runtime_error("the other program did not take the lock: " + line);
        }
    }
    void letGo() {
        holder_.closeInput();
        holder_.wait();
    }

private:
    test::Subprocess holder_;
};

std::unique_ptr<LockHolder> rowLockHolder;  // the row's, for Place::lockedByOther

std::size_t toldWaiting(const test::ScopedCapture& errors) {
    std::size_t told = 0;
    for (const std::string& line : errors.lines()) {
        told += line.find("is locked by another program; waiting up to") != std::string::npos;
    }
    return told;
}

// While the lock stays held: two appends one after the other each give up once
// the bound has passed and each says once, not at every try, that it waits. One
// that comes while another waits (here: once that one has said so) waits in the
// same spell, which is told once; both give up.
void giveUpAfterTheBound(const fs::path& path, Outcome& outcome) {
    const LockWait shortened{.noticeAfter = 0ms, .bound = 300ms};
    const test::ScopedCapture errors(test::Stream::error);
    note({1, 0}, appendRecord(path, {1, 0}, shortened), outcome);
    note({1, 1}, appendRecord(path, {1, 1}, shortened), outcome);
    const std::size_t oneAfterTheOther = toldWaiting(errors);
    // Bounds that leave the second ample time to come while the first waits.
    std::string first;
    std::thread waiting([&] {
        first = appendRecord(path, {2, 0}, {.noticeAfter = 0ms, .bound = 3s});
    });
    test::eventually([&] { return toldWaiting(errors) > oneAfterTheOther; }, 60s);
    const std::string second = appendRecord(path, {2, 1}, {.noticeAfter = 0ms, .bound = 4s});
    waiting.join();
    note({2, 0}, first, outcome);
    note({2, 1}, second, outcome);
    const std::size_t inOneSpell = toldWaiting(errors) - oneAfterTheOther;
    if (oneAfterTheOther != 2 || inOneSpell != 1) {
        outcome.failures.push_back("told " + std::to_string(oneAfterTheOther) +
                                   " times for two appends in turn, " + std::to_string(inOneSpell) +
                                   " for two in one spell");
    }
}

// The holder lets go once the append has said that it waits: the record lands.
void landsOnceLetGo(const fs::path& path, Outcome& outcome) {
    const LockWait patient{.noticeAfter = 0ms, .bound = 120s};
    const test::ScopedCapture errors(test::Stream::error);
    std::string failure;
    std::thread job([&] { failure = appendRecord(path, {1, 0}, patient); });
    const bool told = test::eventually([&] { return toldWaiting(errors) == 1; }, 60s);
    rowLockHolder->letGo();
    job.join();
    note({1, 0}, failure, outcome);
    if (!told) outcome.failures.push_back("never told that it waits");
}

constexpr int kThreads = 12;
constexpr int kRecordsPerThread = 200;

// Twelve jobs append 200 records each, a handle per record, while a second
// process appends as well.
void threadsAndAnotherProcess(const fs::path& path, Outcome& outcome) {
    test::Subprocess other({RESULTS_APPEND_HELPER, path.string()});
    std::string line;
    if (!other.readLine(line) || line != "ready") {
        outcome.failures.push_back("the second process did not begin: " + line);
        return;
    }
    std::size_t echoed = 0;
    {
        const test::ScopedCapture console;
        for (std::string& failure : test::appendFromThreads(path, kThreads, kRecordsPerThread)) {
            outcome.failures.push_back(std::move(failure));
        }
        echoed = console.lines().size();
    }
    // Each item of each record echoed on a line of its own.
    std::size_t items = 0;
    for (int writer = 0; writer < kThreads; ++writer) {
        for (int index = 0; index < kRecordsPerThread; ++index) {
            outcome.landed.emplace_back(writer, index);
            items += stressRecord(writer, index).size();
        }
    }
    if (echoed != items) {
        outcome.failures.push_back(std::to_string(echoed) + " items echoed, not " +
                                   std::to_string(items));
    }
    other.closeInput();
    if (!other.readLine(line)) {
        outcome.failures.push_back("the second process told no count");
        return;
    }
    const int count = std::stoi(line);
    const int status = other.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.failures.push_back("the second process ended with status " +
                                   std::to_string(status));
    }
    for (int index = 0; index < count; ++index) {
        outcome.landed.emplace_back(test::kHelperWriter, index);
    }
}

struct Ending {
    const char* name;
    Place place;
    void (*appends)(const fs::path& path, Outcome& outcome);
    const char* failure;  // in what every failed append says; nothing fails when null
};

const Ending kEndings[] = {
    {"a short write: room for 40 bytes", Place::file,
     [](const fs::path& path, Outcome& outcome) {
         appendWithRoom(path, {1, 0}, outcome, 40);
         append(path, {1, 1}, outcome);  // lands right after the record before
     },
     "File too large"},
    {"no room at all", Place::file,
     [](const fs::path& path, Outcome& outcome) {
         appendWithRoom(path, {1, 0}, outcome, 0);
         append(path, {1, 1}, outcome);
     },
     "File too large"},
    {"just enough room", Place::file,
     [](const fs::path& path, Outcome& outcome) {
         appendWithRoom(path, {1, 0}, outcome, recordSize(stressRecord(1, 0)));
     },
     nullptr},
    {"a FIFO that nothing reads fails at once", Place::fifoUnread,
     [](const fs::path& path, Outcome& outcome) {
         append(path, {1, 0}, outcome);
     },
     "a FIFO"},
    {"a FIFO that a process reads takes the records", Place::fifoRead,
     [](const fs::path& path, Outcome& outcome) {
         append(path, {1, 0}, outcome);
         append(path, {1, 1}, outcome);
     },
     nullptr},
    {"a link to /dev/null takes them", Place::devNull,
     [](const fs::path& path, Outcome& outcome) {
         append(path, {1, 0}, outcome);
         append(path, {1, 1}, outcome);
     },
     nullptr},
    {"a lock that another process keeps: the append gives up after the bound", Place::lockedByOther,
     giveUpAfterTheBound, "the file stayed locked by another program for "},
    {"a lock let go while the append waits: the record lands", Place::lockedByOther, landsOnceLetGo,
     nullptr},
    // Anyone who can read the file can take flock's lock on it; it holds no writer off.
    {"a reader's flock: the record lands at once", Place::flockedByReader,
     [](const fs::path& path, Outcome& outcome) {
         const test::ScopedCapture errors(test::Stream::error);
         note({1, 0}, appendRecord(path, {1, 0}, {.noticeAfter = 0ms, .bound = 60s}), outcome);
         if (toldWaiting(errors) != 0) outcome.failures.push_back("it waited for the reader");
     },
     nullptr},
    {"a symbolic link is followed", Place::symlink,
     [](const fs::path& path, Outcome& outcome) {
         append(path, {1, 0}, outcome);
     },
     nullptr},
    {"a dangling symbolic link gets its file made", Place::danglingLink,
     [](const fs::path& path, Outcome& outcome) {
         append(path, {1, 0}, outcome);
     },
     nullptr},
    {"a console that fails costs no record", Place::file,
     [](const fs::path& path, Outcome& outcome) {
         const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
         {
             const test::ScopedRedirect failing(test::Stream::output, full);
             const test::ScopedCapture errors(test::Stream::error);
             append(path, {1, 0}, outcome);
         }
         ::close(full);
     },
     nullptr},
    {"threads and a second process at once", Place::file, threadsAndAnotherProcess, nullptr},
};

class ResultsFileEndings : public ::testing::Test {
protected:
    // Makes the row's place; returns the file that the records end up in.
    fs::path prepare(Place place) {
        fs::path target = dir_.path() / "elsewhere" / "saved.txt";
        switch (place) {
            case Place::file:
                writeBefore(path_);
                return path_;
            case Place::symlink:
                fs::create_directories(target.parent_path());
                writeBefore(target);
                fs::create_symlink(target, path_);
                return target;
            case Place::danglingLink:
                fs::create_directories(target.parent_path());
                fs::create_symlink(target, path_);
                return target;
            case Place::fifoUnread:
            case Place::fifoRead:
                if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
                if (place == Place::fifoRead) {
                    reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                }
                return path_;
            case Place::devNull:
                fs::create_symlink("/dev/null", path_);
                return path_;
            case Place::lockedByOther:
            case Place::flockedByReader:
                writeBefore(path_);
                rowLockHolder =
                    std::make_unique<LockHolder>(path_, place == Place::flockedByReader);
                return path_;
        }
        return path_;
    }

    void writeBefore(const fs::path& file) {
        std::string bytes;
        for (const std::string& item : stressRecord(kBefore.first, kBefore.second)) {
            bytes += "\n" + item;
        }
        test::writeFile(file, "\n" + bytes);
        before_ = true;
    }

    // Runs the row's appends; should an open wait on a FIFO, a reader is
    // opened after a while to release it, and the row fails.
    Outcome run(const Ending& e, bool fifo) {
        std::atomic<bool> done{false};
        std::atomic<bool> waited{false};
        std::thread watchdog([&] {
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (!done && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(10ms);
            }
            if (!done && fifo) {
                waited = true;
                const int release = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                std::this_thread::sleep_for(1s);
                if (release >= 0) ::close(release);
            }
        });
        Outcome outcome;
        e.appends(path_, outcome);
        done = true;
        watchdog.join();
        EXPECT_FALSE(waited) << e.name << ": the open waited for a reader";
        return outcome;
    }

    // What the FIFO's reader has got so far.
    std::string readFifo() const {
        std::string bytes;
        char buffer[4096];
        for (ssize_t got = 0; (got = ::read(reader_, buffer, sizeof buffer)) > 0;) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

    // The file holds the record before (when there was one), then the landed
    // records, each whole and once, and nothing else.
    void expectHolds(const fs::path& file, const Outcome& outcome, const char* name) {
        expectRecords(test::readFile(file), outcome, name);
    }

    void expectRecords(const std::string& bytes, const Outcome& outcome, const char* name) {
        std::vector<Id> found;
        int torn = 0;
        if (!bytes.empty()) {
            EXPECT_TRUE(bytes.starts_with("\n\n")) << name;
            for (std::size_t begin = 2; begin <= bytes.size();) {
                std::size_t end = bytes.find("\n\n", begin);
                if (end == std::string::npos) end = bytes.size();
                const auto id = parseStressRecord(bytes.substr(begin, end - begin));
                if (id) {
                    found.push_back(*id);
                } else {
                    ++torn;
                }
                begin = end + 2;
            }
        }
        EXPECT_EQ(torn, 0) << name;
        if (before_) {
            ASSERT_FALSE(found.empty()) << name;
            EXPECT_EQ(found.front(), kBefore) << name << ": the record before is not first";
            found.erase(found.begin());
        }
        const std::multiset<Id> got(found.begin(), found.end());
        const std::multiset<Id> wanted(outcome.landed.begin(), outcome.landed.end());
        EXPECT_EQ(got.size(), wanted.size()) << name;
        EXPECT_TRUE(got == wanted) << name << ": records lost, doubled or made up";
    }

    ~ResultsFileEndings() override {
        rowLockHolder.reset();
        if (reader_ >= 0) ::close(reader_);
    }

    test::TempDir dir_;
    const fs::path path_ = dir_.path() / kResultsFileName;
    bool before_ = false;
    int reader_ = -1;
};

TEST_F(ResultsFileEndings, AppendsLandWholeOrLeaveTheFileAsItWas) {
    for (const Ending& e : kEndings) {
        SCOPED_TRACE(e.name);
        fs::remove_all(dir_.path() / "elsewhere");
        fs::remove(path_);
        before_ = false;
        if (reader_ >= 0) ::close(reader_);
        reader_ = -1;
        rowLockHolder.reset();

        const bool fifo = e.place == Place::fifoUnread || e.place == Place::fifoRead;
        const fs::path file = prepare(e.place);
        const Outcome outcome = run(e, fifo);

        if (e.failure == nullptr) {
            EXPECT_TRUE(outcome.failures.empty()) << ::testing::PrintToString(outcome.failures);
        } else {
            EXPECT_FALSE(outcome.failures.empty()) << "nothing failed";
        }
        for (const std::string& failure : outcome.failures) {
            EXPECT_NE(failure.find(path_.string()), std::string::npos) << failure;
            if (e.failure != nullptr) {
                EXPECT_NE(failure.find(e.failure), std::string::npos) << failure;
            }
        }
        if (fifo) {
            EXPECT_TRUE(fs::is_fifo(path_));
            if (e.place == Place::fifoRead) {
                expectRecords(readFifo(), outcome, e.name);
            } else {
                EXPECT_TRUE(outcome.landed.empty());
            }
            continue;
        }
        if (e.place == Place::devNull) {
            EXPECT_TRUE(fs::is_symlink(path_)) << "the link was replaced";
            EXPECT_TRUE(fs::is_character_file("/dev/null"));
            continue;
        }
        EXPECT_TRUE(fs::is_regular_file(file));
        if (e.place == Place::symlink || e.place == Place::danglingLink) {
            EXPECT_TRUE(fs::is_symlink(path_)) << "the link was replaced";
        }
        expectHolds(file, outcome, e.name);
    }
}

}  // namespace
}  // namespace quillmarsh::archive
