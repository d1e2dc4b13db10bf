#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/program_folder.h"
#include "support/utf16.h"
#include "support/windows_error.h"
#include "webdriver/error.h"
#include "webdriver/process/child_process.h"

namespace quillmarsh::webdriver {

namespace {

using support::narrow;
using support::widen;

// A long-running driver's or browser's output may have no end: only its tail is kept.
constexpr std::size_t kOutputTail = std::size_t{64} * 1024;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// Holds a valid handle or nothing: INVALID_HANDLE_VALUE is never stored.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle own(HANDLE handle) {
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// "Access is denied. (5)"
std::string errorText(DWORD code) {
    const std::string text = support::windowsErrorText(code);
    return (text.empty() ? std::string("error") : text) + " (" + std::to_string(code) + ")";
}

std::string describeExit(DWORD code) {
    // Crashes end with an NTSTATUS, which reads best in hexadecimal.
    if (code >= 0xC0000000u) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
        return std::string("exit status ") + text;
    }
    return "exit status " + std::to_string(code);
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// One argument as CommandLineToArgvW and the C runtime read it back:
// backslashes are literal except before a quote, where each is doubled.
void appendArgument(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line.append(arg);
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        line += c;
        backslashes = 0;
    }
    line.append(backslashes * 2, L'\\');  // so that the closing quote stays one
    line += L'"';
}

std::wstring commandLine(const std::wstring& program, const std::vector<std::string>& args) {
    // The program name is read up to its closing quote, without escapes; a
    // path holds no quotes.
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& arg : args) {
        line += L' ';
        appendArgument(line, widen(arg));
    }
    return line;
}

// The child's stdout and stderr, through a pipe that a thread of its own reads into a
// bounded tail: a child that writes without end fills neither memory nor a disk. Shared
// with that thread, which may outlive the ChildProcess should it not stop in time.
struct OutputTail {
    UniqueHandle pipe;  // the read end
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;      // under mutex
    bool drained = false;  // under mutex: the reader has stopped

    void read() {
        std::vector<char> chunk(16 * 1024);
        while (!stop.load()) {
            DWORD got = 0;
            if (!ReadFile(pipe.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                          nullptr) ||
                got == 0) {
                break;
            }
            const std::lock_guard lock(mutex);
            text.append(chunk.data(), got);
            // Dropped in steps, so that a steady stream costs no copy per read.
            if (text.size() > 2 * kOutputTail) text.erase(0, text.size() - kOutputTail);
        }
        const std::lock_guard lock(mutex);
        drained = true;
        changed.notify_all();
    }

    static DWORD WINAPI run(void* self) {
        const std::shared_ptr<OutputTail> tail = *static_cast<std::shared_ptr<OutputTail>*>(self);
        delete static_cast<std::shared_ptr<OutputTail>*>(self);
        tail->read();
        return 0;
    }
};
}  // namespace

struct ChildProcess::Platform {
    std::shared_ptr<OutputTail> output = std::make_shared<OutputTail>();
    UniqueHandle reader;  // the thread that reads it
    bool drainAwaited = false;
    // KILL_ON_JOB_CLOSE: when the last handle goes, also when this program
    // crashes, Windows ends every process in the job.
    UniqueHandle job;
    UniqueHandle process;
    DWORD pid = 0;

    DWORD activeProcesses() const {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr)) {
            return 0;
        }
        return accounting.ActiveProcesses;
    }

    bool ended() const { return WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT; }

    // Once the child has ended, what it wrote last may still be in the pipe: a moment for
    // the reader to take it, so that a message quoting the output has its end.
    void awaitDrained() {
        if (drainAwaited) return;
        drainAwaited = true;
        std::unique_lock lock(output->mutex);
        output->changed.wait_for(lock, std::chrono::seconds(2), [this] { return output->drained; });
    }

    // Its end of file comes once every process that shares the pipe has ended; a read that
    // still waits is called off. A reader that will not stop is left to end by itself.
    void stopReading() {
        if (!reader) return;
        output->stop = true;
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (WaitForSingleObject(reader.get(), 0) == WAIT_OBJECT_0) break;
            CancelSynchronousIo(reader.get());
            WaitForSingleObject(reader.get(), 50);
        }
        reader.reset();
    }
};

namespace {

// This process's environment block with `over` in place of the variables it names (named
// without regard to case, as Windows does); empty when there is nothing to put over it.
std::wstring environmentWith(const std::vector<EnvironmentEntry>& over) {
    if (over.empty()) return {};
    std::vector<std::wstring> names;
    for (const EnvironmentEntry& e : over) names.push_back(widen(e.name));
    std::wstring block;
    if (wchar_t* inherited = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            // Entries such as "=C:=C:\\" carry their name after the first character.
            const std::wstring_view name = text.substr(0, text.find(L'=', 1));
            const bool replaced = std::any_of(names.begin(), names.end(), [&](const auto& n) {
                return CompareStringOrdinal(n.data(), static_cast<int>(n.size()), name.data(),
                                            static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
            });
            if (!replaced) block.append(text).push_back(L'\0');
        }
        FreeEnvironmentStringsW(inherited);
    }
    for (std::size_t i = 0; i < over.size(); ++i) {
        block.append(names[i]).append(L"=").append(widen(over[i].value)).push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(
    const std::string& path, const std::vector<std::string>& args,
    const std::vector<EnvironmentEntry>& environment) {
    auto child = std::make_unique<Platform>();
    UniqueHandle writer;
    {
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
            throw Error(Error::Kind::Launch, "cannot make the output pipe for " + path + ": " +
                                                 errorText(GetLastError()));
        }
        child->output->pipe.reset(readEnd);
        writer.reset(writeEnd);
        SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    auto fail = [&](DWORD code) {
        return Error(Error::Kind::Launch, "cannot start " + path + ": " + errorText(code));
    };

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle nul = own(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nul) throw fail(GetLastError());

    child->job.reset(CreateJobObjectW(nullptr, nullptr));
    if (!child->job) throw fail(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(child->job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        throw fail(GetLastError());
    }

    // Only these two handles are inherited, not whatever other threads have
    // open as inheritable at this moment.
    HANDLE inherited[] = {nul.get(), writer.get()};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listStorage(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) throw fail(GetLastError());
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        const DWORD code = GetLastError();
        DeleteProcThreadAttributeList(list);
        throw fail(code);
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = writer.get();
    startup.StartupInfo.hStdError = writer.get();
    startup.lpAttributeList = list;

    const std::wstring program = widen(path);
    std::wstring line = commandLine(program, args);
    std::wstring block = environmentWith(environment);
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that nothing it starts escapes.
    const BOOL created = CreateProcessW(
        program.c_str(), line.data(), nullptr, nullptr, TRUE,
        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT |
            CREATE_UNICODE_ENVIRONMENT,
        block.empty() ? nullptr : block.data(), nullptr, &startup.StartupInfo, &info);
    const DWORD createError = GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!created) throw fail(createError);
    child->process.reset(info.hProcess);
    UniqueHandle thread(info.hThread);
    child->pid = info.dwProcessId;
    if (!AssignProcessToJobObject(child->job.get(), info.hProcess)) {
        const DWORD code = GetLastError();
        TerminateProcess(info.hProcess, 1);
        throw fail(code);
    }
    auto* shared = new std::shared_ptr<OutputTail>(child->output);
    child->reader.reset(CreateThread(nullptr, 0, &OutputTail::run, shared, 0, nullptr));
    if (!child->reader) {
        const DWORD code = GetLastError();
        delete shared;
        // Unread, the pipe would fill and stop the child.
        TerminateJobObject(child->job.get(), 1);
        throw fail(code);
    }
    if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
        const DWORD code = GetLastError();
        TerminateJobObject(child->job.get(), 1);
        child->stopReading();
        throw fail(code);
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(child)));
}

ChildProcess::ChildProcess(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {}

ChildProcess::~ChildProcess() {
    if (!groupEnded()) killGroup();
    closeOutput();
}

long ChildProcess::id() const {
    return static_cast<long>(platform_->pid);
}

std::string ChildProcess::output() const {
    OutputTail& tail = *platform_->output;
    const std::lock_guard lock(tail.mutex);
    return tail.text.size() > kOutputTail ? tail.text.substr(tail.text.size() - kOutputTail)
                                          : tail.text;
}

bool ChildProcess::exited(std::string* how) {
    if (!platform_->ended()) return false;
    platform_->awaitDrained();
    if (how != nullptr) {
        DWORD code = 0;
        *how = GetExitCodeProcess(platform_->process.get(), &code) ? describeExit(code)
                                                                   : errorText(GetLastError());
    }
    return true;
}

bool ChildProcess::othersInGroup() {
    // Counted before the child is looked at: should it end in between, this
    // errs towards "others".
    const DWORD active = platform_->activeProcesses();
    return active > (platform_->ended() ? 0u : 1u);
}

bool ChildProcess::groupEnded() {
    return platform_->ended() && platform_->activeProcesses() == 0;
}

void ChildProcess::terminateGroup() {
    TerminateJobObject(platform_->job.get(), 1);
}

void ChildProcess::killGroup() {
    TerminateJobObject(platform_->job.get(), 1);
    WaitForSingleObject(platform_->process.get(), 5000);
}

void ChildProcess::closeOutput() {
    platform_->stopReading();
    OutputTail& tail = *platform_->output;
    const std::lock_guard lock(tail.mutex);
    tail.text.clear();
    tail.text.shrink_to_fit();
}

// Windows gives no way to load a library into a program before it runs, short of
// injecting one: its ports stay open to this computer's other users.
bool ChildProcess::guardMissing() {
    return false;
}

bool namesPath(std::string_view name) {
    return name.find_first_of("/\\:") != std::string_view::npos;
}

const char* const kExecutableSearched = "beside the program or on PATH";

std::string executableName(std::string name) {
    return name + ".exe";
}

std::string findExecutable(std::string_view name) {
    if (name.empty()) return {};
    if (namesPath(name)) return isFile(widen(name)) ? std::string(name) : "";
    const std::wstring wanted = widen(name);
    // Windows itself looks beside the running program first, so a
    // geckodriver.exe put there is found without touching PATH.
    if (const std::wstring folder = support::programFolder().wstring(); !folder.empty()) {
        const std::wstring candidate = folder + L"\\" + wanted;
        if (isFile(candidate)) return narrow(candidate);
    }
    std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    if (path.empty()) return {};
    const DWORD length =
        GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
    path.resize(length < path.size() ? length : 0);  // 0 too when it changed in between
    std::wstring_view dirs = path;
    while (true) {
        const auto semicolon = dirs.find(L';');
        std::wstring dir(dirs.substr(0, semicolon));
        // An entry may be quoted; an empty one names nothing.
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
            dir = dir.substr(1, dir.size() - 2);
        if (!dir.empty()) {
            const bool separated = dir.back() == L'\\' || dir.back() == L'/';
            const std::wstring candidate = dir + (separated ? L"" : L"\\") + wanted;
            if (isFile(candidate)) return narrow(candidate);
        }
        if (semicolon == std::wstring_view::npos) return {};
        dirs.remove_prefix(semicolon + 1);
    }
}

}  // namespace quillmarsh::webdriver
