// Writes back the arguments it was given, each as hex of its UTF-8 bytes on a
// line of its own: first as the C runtime split them ("argv ..."), then as
// CommandLineToArgvW splits the same command line ("shell ..."); then its TMP,
// TEMP and PATH ("env NAME ...", when set).
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <string_view>

#include "support/utf16.h"

namespace {

std::string hexOfUtf8(std::wstring_view wide) {
    const std::string utf8 = quillmarsh::support::narrow(wide);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char byte : utf8) {
        const auto c = static_cast<unsigned char>(byte);
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string out;
    for (int i = 1; i < argc; ++i) out += "argv " + hexOfUtf8(argv[i]) + "\r\n";
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; split != nullptr && i < count; ++i) {
        out += "shell " + hexOfUtf8(split[i]) + "\r\n";
    }
    LocalFree(split);
    for (const wchar_t* name : {L"TMP", L"TEMP", L"PATH"}) {
        wchar_t value[32768];
        const DWORD length = GetEnvironmentVariableW(name, value, 32768);
        if (length > 0 && length < 32768) {
            out += "env " + quillmarsh::support::narrow(name) + " " +
                   hexOfUtf8(std::wstring_view(value, length)) + "\r\n";
        }
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
    return 0;
}
