#include "webdriver/launcher.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "webdriver/dialects.h"
#include "webdriver/error.h"
#include "webdriver/registry.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace quillmarsh::webdriver {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kAddressInUseAttempts = 8;

// Only the tail of a driver's output is read; a long-running driver's log may
// be large.
constexpr long long kOutputTail = 64 * 1024;

std::string tailLines(const std::string& text, std::size_t count) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    std::size_t begin = end;
    for (std::size_t lines = 0; begin > 0; --begin) {
        if (text[begin - 1] == '\n' && ++lines == count) break;
    }
    return text.substr(begin, end - begin);
}

std::string seconds(std::chrono::milliseconds span) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(span.count()) / 1000.0);
    return text;
}

bool hasDirectory(std::string_view name) {
#ifdef _WIN32
    return name.find_first_of("/\\:") != std::string_view::npos;
#else
    return name.find('/') != std::string_view::npos;
#endif
}

}  // namespace

// The platform's part of a remote end. Once the RemoteEnd owns it, every
// member but output() is called with the RemoteEnd's mutex held.
//   spawn()         starts `path` with `args` (never through a shell) in a group
//                   of its own, stdin from the null device, stdout and stderr
//                   to a temporary file that is gone once closed
//   id()            the process id
//   output()        the tail of what it has written
//   exited()        whether it has ended; `how` says how
//   othersInGroup() whether anything it started is still running
//   end()           ends the whole group and waits for the child
//   closeOutput()   lets go of the output file

#ifdef _WIN32

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// Holds a valid handle or nothing: INVALID_HANDLE_VALUE is never stored.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle own(HANDLE handle) {
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// FormatMessage directly: not every toolchain's std::system_category() knows
// Windows error codes.
std::string errorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return (text.empty() ? std::string("error") : narrow(text)) + " (" + std::to_string(code) + ")";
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

int bindEphemeralPort() {
    // Never cleaned up: libcurl and other threads keep using Winsock.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return 0;
    SOCKET sock =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (sock == INVALID_SOCKET) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    int port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    closesocket(sock);
    return port;
}

}  // namespace

struct RemoteEnd::Process {
    UniqueHandle outputFile;
    // KILL_ON_JOB_CLOSE: when the last handle goes, also when this program
    // crashes, Windows ends every process in the job.
    UniqueHandle job;
    UniqueHandle process;
    DWORD pid = 0;

    static std::unique_ptr<Process> spawn(const std::string& path,
                                          const std::vector<std::string>& args) {
        auto child = std::make_unique<Process>();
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

        // Only these two handles are inherited, not whatever other threads
        // have open as inheritable at this moment.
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
                           CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                           nullptr, nullptr, &startup.StartupInfo, &info);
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
        return child;
    }

    long id() const { return static_cast<long>(pid); }

    std::string output() const {
        HANDLE file = outputFile.get();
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
            if (!ReadFile(file, text.data() + got, static_cast<DWORD>(text.size() - got), &read,
                          &at) ||
                read == 0) {
                break;
            }
            got += read;
        }
        text.resize(got);
        return text;
    }

    bool exited(std::string* how) {
        if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) return false;
        if (how != nullptr) {
            DWORD code = 0;
            *how = GetExitCodeProcess(process.get(), &code) ? describeExit(code)
                                                            : errorText(GetLastError());
        }
        return true;
    }

    DWORD activeProcesses() {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr)) {
            return 0;
        }
        return accounting.ActiveProcesses;
    }

    bool othersInGroup() {
        // Counted before the child is looked at: should it end in between, this
        // errs towards "others".
        const DWORD active = activeProcesses();
        return active > (exited(nullptr) ? 0u : 1u);
    }

    void end() {
        TerminateJobObject(job.get(), 1);
        WaitForSingleObject(process.get(), 5000);
        const auto gone = Clock::now() + 2s;
        while (activeProcesses() > 0 && Clock::now() < gone) std::this_thread::sleep_for(10ms);
    }

    void closeOutput() { outputFile.reset(); }
};

std::string findExecutable(std::string_view name) {
    if (name.empty()) return {};
    if (hasDirectory(name)) return isFile(widen(name)) ? std::string(name) : "";
    const std::wstring wanted = widen(name);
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

#else  // POSIX

namespace {

std::string readAll(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return {};
    const off_t start = info.st_size > kOutputTail ? info.st_size - kOutputTail : 0;
    std::string text(static_cast<std::size_t>(info.st_size - start), '\0');
    ssize_t got = pread(fd, text.data(), text.size(), start);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

std::string describeExit(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

int bindEphemeralPort() {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(sock);
    return port;
}

}  // namespace

struct RemoteEnd::Process {
    pid_t pid = 0;
    int outputFd = -1;  // the unlinked file that holds its stdout and stderr
    bool reaped = false;
    int status = 0;  // once reaped

    ~Process() { closeOutput(); }

    static std::unique_ptr<Process> spawn(const std::string& path,
                                          const std::vector<std::string>& args) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/quillmarsh-driver-XXXXXX";
        int fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            throw Error(Error::Kind::Launch,
                        "cannot create the output file for " + path + ": " + std::strerror(errno));
        }
        unlink(pattern.c_str());  // lives only as long as the descriptors

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own, so that stopping it reaches the browsers it starts.
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        pid_t pid = 0;
        int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0) {
            close(fd);
            throw Error(Error::Kind::Launch, "cannot start " + path + ": " + std::strerror(rc));
        }
        auto child = std::make_unique<Process>();
        child->pid = pid;
        child->outputFd = fd;
        return child;
    }

    long id() const { return pid; }

    std::string output() const { return readAll(outputFd); }

    bool reap() {
        if (reaped) return true;
        int result = 0;
        pid_t done = waitpid(pid, &result, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            reaped = true;
            status = result;
        }
        return reaped;
    }

    bool exited(std::string* how) {
        if (!reap()) return false;
        if (how != nullptr) *how = describeExit(status);
        return true;
    }

    // Whether any live process other than its leader is in the group.
    bool othersInGroup() const {
#ifdef __linux__
        DIR* proc = opendir("/proc");
        if (proc == nullptr) return false;
        bool found = false;
        while (dirent* entry = readdir(proc)) {
            char* end = nullptr;
            long other = std::strtol(entry->d_name, &end, 10);
            if (*end != '\0' || other <= 0 || other == pid) continue;
            std::string path = std::string("/proc/") + entry->d_name + "/stat";
            FILE* file = std::fopen(path.c_str(), "r");
            if (file == nullptr) continue;
            char buffer[512];
            std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
            std::fclose(file);
            buffer[got] = '\0';
            const char* close = std::strrchr(buffer, ')');  // the name may hold blanks
            char state = 0;
            long ppid = 0;
            long pgrp = 0;
            if (close != nullptr &&
                std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == pid &&
                state != 'Z') {
                found = true;
                break;
            }
        }
        closedir(proc);
        return found;
#else
        return false;
#endif
    }

    void end() {
        kill(-pid, SIGTERM);
        const auto grace = Clock::now() + 2s;
        while (!reap() && Clock::now() < grace) std::this_thread::sleep_for(10ms);
        // Whatever is left of the group (browsers the driver did not end) goes now.
        kill(-pid, SIGKILL);
        if (!reaped) {
            waitpid(pid, &status, 0);
            reaped = true;
        }
    }

    void closeOutput() {
        if (outputFd >= 0) close(outputFd);
        outputFd = -1;
    }
};

std::string findExecutable(std::string_view name) {
    std::string wanted(name);
    if (wanted.empty()) return {};
    if (hasDirectory(wanted)) return access(wanted.c_str(), X_OK) == 0 ? wanted : "";
    const char* path = getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + wanted;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

#endif

namespace {

// Ports chosen for our geckodrivers that are still in use, so that two of ours
// launched at once never try the same one.
std::mutex gChosenPortsMutex;
std::set<int> gChosenPorts;

int chooseFreePort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int port = bindEphemeralPort();
        if (port == 0) break;
        std::lock_guard lock(gChosenPortsMutex);
        if (gChosenPorts.insert(port).second) return port;
    }
    throw Error(Error::Kind::Launch, "no free port on 127.0.0.1 for the WebDriver server");
}

void releasePort(int port) {
    std::lock_guard lock(gChosenPortsMutex);
    gChosenPorts.erase(port);
}

}  // namespace

RemoteEnd::RemoteEnd(std::string name, std::unique_ptr<Process> process, int port)
    : name_(std::move(name)),
      process_(std::move(process)),
      pid_(process_->id()),
      port_(port),
      url_("http://127.0.0.1:" + std::to_string(port)) {}

RemoteEnd::~RemoteEnd() {
    stop();
}

std::shared_ptr<RemoteEnd> RemoteEnd::launch(DriverKind kind, const std::string& executable,
                                             const std::vector<std::string>& extraArgs,
                                             const Bounds& bounds) {
    const std::string path = findExecutable(executable);
    if (path.empty()) {
        throw Error(Error::Kind::Launch,
                    "cannot start the WebDriver server: " + executable +
                        (hasDirectory(executable) ? " does not exist or is not executable"
                                                  : " was not found on PATH"));
    }
    const auto deadline = Clock::now() + bounds.ready;
    // Before anything is started: without its HTTP module there is no talking to it.
    Bounds probeBounds;
    probeBounds.connect = 1000ms;
    probeBounds.total = 2000ms;
    CurlTransport probe(probeBounds);

    for (int attempt = 1;; ++attempt) {
        int chosenPort = 0;
        std::vector<std::string> args;
        if (kind == DriverKind::Gecko) {
            chosenPort = chooseFreePort();
            args = {"--host",           "127.0.0.1", "--port", std::to_string(chosenPort),
                    "--websocket-port", "0"};
        } else {
            args = {"--port=0"};
        }
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());

        std::unique_ptr<Process> child;
        try {
            child = Process::spawn(path, args);
        } catch (...) {
            if (chosenPort != 0) releasePort(chosenPort);
            throw;
        }
        // From here the process is ours to stop: RemoteEnd's destructor does it.
        std::shared_ptr<RemoteEnd> remote(new RemoteEnd(path, std::move(child), chosenPort));
        registerRemoteEnd(remote);
        bool retry = false;
        while (true) {
            std::string how;
            bool exited;
            {
                std::lock_guard lock(remote->mutex_);
                exited = remote->process_->exited(&how);
            }
            if (exited) {
                std::string output = remote->process_->output();
                // Someone took the port between our check and its bind; chromedriver's
                // port 0 races too, as it binds IPv6 first and then the same port on IPv4.
                if (attempt < kAddressInUseAttempts && saysAddressInUse(output)) {
                    retry = true;
                    break;
                }
                std::string tail = oneLine(tailLines(output, 5), 600);
                remote->stop();
                unregisterRemoteEnd(remote.get());
                throw Error(
                    Error::Kind::Launch,
                    "the WebDriver server " + path + " exited before it was ready (" + how +
                        "); its last output: " + (tail.empty() ? std::string("(none)") : tail));
            }
            if (remote->port_ == 0) {
                int port = chromedriverPort(remote->process_->output());
                if (port != 0) {
                    remote->port_ = port;
                    remote->url_ = "http://127.0.0.1:" + std::to_string(port);
                }
            }
            // Until geckodriver says it listens, an answer may come from whoever
            // else took the port meanwhile: never talk to that.
            const bool ours = kind != DriverKind::Gecko ||
                              geckodriverListens(remote->process_->output(), remote->port_);
            if (remote->port_ != 0 && ours) {
                try {
                    interpretResponse(probe.send(Method::Get, remote->url_ + "/status", ""),
                                      "Status");
                    if (remote->running()) return remote;
                    continue;  // died just now: reported above
                } catch (const Error&) {
                    // not listening yet, or not answering yet
                }
            }
            if (Clock::now() >= deadline) {
                std::string tail = oneLine(tailLines(remote->process_->output(), 5), 600);
                remote->stop();
                unregisterRemoteEnd(remote.get());
                throw Error(Error::Kind::Launch, "the WebDriver server " + path +
                                                     " was not ready within " +
                                                     seconds(bounds.ready) + "; its last output: " +
                                                     (tail.empty() ? std::string("(none)") : tail));
            }
            std::this_thread::sleep_for(50ms);
        }
        if (retry) {
            remote->stop();
            unregisterRemoteEnd(remote.get());
        }
    }
}

bool RemoteEnd::running() {
    std::lock_guard lock(mutex_);
    return !process_->exited(nullptr);
}

std::string RemoteEnd::lastLines(std::size_t count) const {
    return tailLines(process_->output(), count);
}

void RemoteEnd::stop(std::chrono::milliseconds settle) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // After Delete Session the driver ends its browser; stopping the driver
    // before the browser has gone orphans the browser's helpers.
    const auto settled = Clock::now() + settle;
    while (Clock::now() < settled && process_->othersInGroup()) std::this_thread::sleep_for(20ms);
    process_->end();
    if (port_ != 0) releasePort(port_);
    process_->closeOutput();
}

}  // namespace quillmarsh::webdriver
