#pragma once

#include <QImage>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/subprocess.h"

struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's own name, kept out of here

namespace quillmarsh::test {

// An Xvfb of our own on a display number it picks itself.
class Xvfb {
public:
    Xvfb(int width, int height);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    Subprocess server_;
    std::string display_;
};

// A client connection that hears of every top-level window mapped on the display.
class XWatch {
public:
    explicit XWatch(const std::string& display);
    ~XWatch();
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    // Windows mapped since the last call, once the server has answered a round trip.
    std::vector<unsigned long> mappedSince();
    // Waits (bounded) for a top-level window titled title to be mapped.
    std::optional<unsigned long> waitForMapped(const std::string& title,
                                               std::chrono::seconds bound);
    std::string title(unsigned long window);
    // The window's outer rectangle in root coordinates.
    QRect geometry(unsigned long window);
    // The whole screen, as "import -window root" would take it.
    QImage screenshot();

private:
    _XDisplay* display_ = nullptr;
    std::vector<unsigned long> pending_;
};

struct Finished {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// The program under test, started in a working directory of our choice on an X display, its
// output and errors in files beside that directory.
class Program {
public:
    Program(const std::filesystem::path& binary, const std::filesystem::path& workDir,
            const std::string& display);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Waits (bounded) for it to end on its own; kills it if the bound passes.
    Finished wait(std::chrono::seconds bound);
    bool running() { return process_.running(); }
    pid_t pid() const { return process_.pid(); }

private:
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
    Subprocess process_;
};

}  // namespace quillmarsh::test
