#pragma once

#include <filesystem>
#include <string>

// Linux only: the library preloaded into every driver and browser the program starts
// (accept_guard.c), which closes any connection they accept from another user's socket.
namespace quillmarsh::webdriver {

// Its file, beside the running program.
std::filesystem::path acceptGuardLibrary();

// Why `library` cannot guard a child: missing, or a path that LD_PRELOAD cannot carry (it
// splits at spaces and colons); empty when it can.
std::string acceptGuardProblem(const std::filesystem::path& library);

// LD_PRELOAD with `library` first, before what `current` (the inherited value, if any) holds.
std::string preloadWith(const std::filesystem::path& library, const char* current);

// Whether process `pid` has `library` mapped, as /proc/PID/maps tells it.
bool mapsLibrary(long pid, const std::filesystem::path& library);

}  // namespace quillmarsh::webdriver
