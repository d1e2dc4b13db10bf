/*
 * Converts bytes to and from hex, asks whether processes still run, and starts child processes
 * whose standard handles the test picks. A Child first prepares the handles the new process is to
 * get, starts it, then closes its own copies of them and keeps the process handle and the near
 * ends of the pipes. From there a test reads the output, closes the input to signal its end and
 * waits for the exit code; the destructor clears up whatever is left.
 */
#include "tests/windows/win_testing.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "testing/eventually.h"

namespace quillmarsh::test {

namespace {

// Reads the thread's last error, so call it before anything else can replace that.
[[noreturn]] void failWith(const std::string& what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// An inheritable copy, closed by the caller once the child has it.
HANDLE inheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        failWith("DuplicateHandle");
    }
    return copy;
}

// One end of a new pipe is inherited by the child, the other stays here.
void makePipe(HANDLE& ours, HANDLE& theirs, bool theyRead) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 0)) failWith("CreatePipe");
    ours = theyRead ? write : read;
    theirs = theyRead ? read : write;
    // Both ends are created inheritable; ours must not stay so, or another child could hold the
    // write end open and the reader would never see the end of its input.
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char byte : bytes) {
        // Without this a byte above 0x7f could be negative and index outside the digits. 0xc3
        // gives 12 and 3, hence "c3".
        const auto c = static_cast<unsigned char>(byte);
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::string fromHex(std::string_view hex) {
    // Takes the lower-case digits that toHex writes: "c3" is 12 * 16 + 3 = 195. The loop below
    // drops an odd digit at the end.
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    }
    return bytes;
}

bool processRunning(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    // A process object can outlive its process while handles to it are open, so opening it proves
    // nothing; the wait of 0 ms tells.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

bool waitUntilEnded(const std::vector<DWORD>& pids, std::chrono::milliseconds bound) {
    return eventually([&] { return std::none_of(pids.begin(), pids.end(), processRunning); },
                      bound);
}

Child::Child(const std::vector<std::string>& argv, const Handles& handles) {
    std::wstring line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += L' ';
        line += L'"' + widen(arg) + L'"';
    }

    HANDLE theirs[3] = {nullptr, nullptr, nullptr};
    if (handles.pipeInput) {
        makePipe(input_, theirs[0], true);
    } else if (handles.input != nullptr) {
        theirs[0] = inheritableCopy(handles.input);
    }
    if (handles.pipeOutput) {
        makePipe(output_, theirs[1], false);
    } else if (handles.output != nullptr) {
        theirs[1] = inheritableCopy(handles.output);
    }
    if (handles.errorToOutput) {
        // A copy of its own, since each entry is closed once below. Without an output there is no
        // error output either.
        if (theirs[1] != nullptr) theirs[2] = inheritableCopy(theirs[1]);
    } else if (handles.error != nullptr) {
        theirs[2] = inheritableCopy(handles.error);
    }

    // Only these are inherited, whatever else the test has open.
    std::vector<HANDLE> inherited;
    for (HANDLE handle : theirs) {
        if (handle != nullptr) inherited.push_back(handle);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    if (!inherited.empty()) {
        // The list keeps a pointer to the array, so `inherited` must not change until the list is
        // deleted.
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = theirs[0];
    startup.StartupInfo.hStdOutput = theirs[1];
    startup.StartupInfo.hStdError = theirs[2];
    PROCESS_INFORMATION info{};
    BOOL created = FALSE;
    DWORD error = 0;
    // Wine's server now and then answers a start with ERROR_INTERNAL_ERROR on a loaded
    // machine (seen once in a whole run of the lane); it starts on the next try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, !inherited.empty(),
                                 EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &startup.StartupInfo, &info);
        error = GetLastError();
        if (created || error != ERROR_INTERNAL_ERROR) break;
        Sleep(100);
    }
    DeleteProcThreadAttributeList(list);
    // While our copy of the output's write end is open, reading the output would never reach its
    // end.
    for (HANDLE handle : inherited) CloseHandle(handle);
    if (!created) {
        SetLastError(error);
        failWith("CreateProcessW " + argv.front());
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
}

Child::~Child() {
    closeInput();
    if (output_ != nullptr) CloseHandle(output_);
    if (process_ != nullptr) {
        // No grace time: a child still running here is killed, so a test that needs a normal exit
        // calls wait() first.
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 10000);
        }
        CloseHandle(process_);
    }
}

bool Child::readLine(std::string& line) {
    line.clear();
    char c = 0;
    DWORD got = 0;
    // One byte at a time, so that nothing behind the line is taken from the pipe and lost to the
    // next read.
    while (ReadFile(output_, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(c);
    }
    return !line.empty();
}

std::string Child::readAll() {
    std::string all;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(output_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        all.append(buffer, got);
    }
    return all;
}

void Child::closeInput() {
    if (input_ != nullptr) {
        CloseHandle(input_);
        input_ = nullptr;
    }
}

DWORD Child::wait(std::chrono::milliseconds bound) {
    // Leaves the input open: a child that runs until its input ends needs closeInput() first.
    if (WaitForSingleObject(process_, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) {
        throw std::runtime_error("the child " + std::to_string(pid_) + " did not end within " +
                                 std::to_string(bound.count()) + " ms");
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

}  // namespace quillmarsh::test
