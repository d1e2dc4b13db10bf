#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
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

// A long-running driver's log may be large: only its tail is read.
constexpr long long kOutputTail = 64LL * 1024;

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

// A new file in the temporary folder that is deleted when the returned
// handle, which only reads, is closed; `writer` gets an inheritable handle
// that only appends, so the child's writes never depend on where we read.
UniqueHandle createOutputFile(UniqueHandle& writer, DWORD& error) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        error = GetLastError();
        return nullptr;
    }
    static std::atomic<unsigned> count{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = std::wstring(folder, length) + L"quillmarsh-driver-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(count.fetch_add(1)) + L".log";
        constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        UniqueHandle reader =
            own(CreateFileW(name.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!reader) {
            error = GetLastError();
            if (error == ERROR_FILE_EXISTS) continue;
            return nullptr;
        }
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        writer = own(CreateFileW(name.c_str(), FILE_APPEND_DATA, kShareAll, &inheritable,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr));
        if (!writer) {
            error = GetLastError();
            return nullptr;
        }
        return reader;
    }
    return nullptr;
}
}  // namespace

struct ChildProcess::Platform {
    // Held while the output file is read or closed.
    mutable std::mutex outputMutex;
    UniqueHandle outputFile;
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
};

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& path,
                                                  const std::vector<std::string>& args) {
    auto child = std::make_unique<Platform>();
    UniqueHandle writer;
    DWORD error = 0;
    child->outputFile = createOutputFile(writer, error);
    if (!child->outputFile) {
        throw Error(Error::Kind::Launch,
                    "cannot create the output file for " + path + ": " + errorText(error));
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
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that nothing it starts escapes.
    const BOOL created =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                       nullptr, &startup.StartupInfo, &info);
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
    if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
        const DWORD code = GetLastError();
        TerminateJobObject(child->job.get(), 1);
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
    std::lock_guard lock(platform_->outputMutex);
    HANDLE file = platform_->outputFile.get();
    LARGE_INTEGER size{};
    if (file == nullptr || !GetFileSizeEx(file, &size)) return {};
    const long long start = size.QuadPart > kOutputTail ? size.QuadPart - kOutputTail : 0;
    std::string text(static_cast<std::size_t>(size.QuadPart - start), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        // Read at an offset of our own: other threads may read too.
        const auto offset = static_cast<unsigned long long>(start) + got;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        if (!ReadFile(file, text.data() + got, static_cast<DWORD>(text.size() - got), &read, &at) ||
            read == 0) {
            break;
        }
        got += read;
    }
    text.resize(got);
    return text;
}

bool ChildProcess::exited(std::string* how) {
    if (!platform_->ended()) return false;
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
    std::lock_guard lock(platform_->outputMutex);
    platform_->outputFile.reset();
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
