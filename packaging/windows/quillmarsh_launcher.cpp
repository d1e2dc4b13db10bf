// What the Start menu entry starts: Quillmarsh in the user's folder Documents\Quillmarsh,
// where it reads its banner and writes tweetsSaved.txt. Makes the folder and puts the
// banner there when missing (a banner of the user's own is kept), then runs quillmarsh.exe
// from its own folder in it, in the same console, and exits with its status. The twin of
// the Linux menu entry's quillmarsh-launcher.
#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <string>

#include "support/utf16.h"
#include "support/windows_error.h"

namespace {

int fail(const std::string& what, DWORD error) {
    const std::string line = "quillmarsh-launcher: " + what + ": " +
                             quillmarsh::support::windowsErrorText(error) + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    return 1;
}

// The folder this program is in, with a trailing backslash.
std::wstring ownFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

}  // namespace

int wmain() {
    // The console's Ctrl+C reaches the program too, which ends as it does on Ctrl+C; the
    // launcher stays to pass its status on.
    SetConsoleCtrlHandler(nullptr, TRUE);
    SetConsoleOutputCP(CP_UTF8);

    PWSTR documents = nullptr;
    const HRESULT found =
        SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &documents);
    if (FAILED(found)) {
        CoTaskMemFree(documents);
        return fail("cannot find the Documents folder", static_cast<DWORD>(found));
    }
    const std::wstring folder = std::wstring(documents) + L"\\Quillmarsh";
    CoTaskMemFree(documents);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail("cannot make the folder " + quillmarsh::support::narrow(folder),
                    GetLastError());
    }

    const std::wstring here = ownFolder();
    const std::wstring banner = folder + L"\\quillmarsh.jpg";
    if (!CopyFileW((here + L"quillmarsh.jpg").c_str(), banner.c_str(), TRUE) &&
        GetLastError() != ERROR_FILE_EXISTS) {
        return fail("cannot copy the banner to " + quillmarsh::support::narrow(banner),
                    GetLastError());
    }

    const std::wstring program = here + L"quillmarsh.exe";
    std::wstring line = L"\"" + program + L"\"";
    // The launcher's own standard handles, so that a trace sent to a file or a pipe goes
    // there too; a console's handles alone would be passed on without asking.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        folder.c_str(), &startup, &info)) {
        return fail("cannot start " + quillmarsh::support::narrow(program), GetLastError());
    }
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hProcess);
    return static_cast<int>(status);
}
