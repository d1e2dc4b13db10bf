/*
 * Starts a private X server and a program on it, and observes as a separate X client what the
 * program shows. Xvfb learns its display number from the server through a pipe; XWatch connects to
 * that display and Program passes it on as DISPLAY. An XWatch has to exist before the program
 * starts, or early map events are lost. Both process owners end their child through stop.
 */
#include "tests/app/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillmarsh::app::testing {

namespace {

using namespace std::chrono_literals;

// A file that can't be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ends a child we started and reaps it, so nothing is left behind.
void stop(pid_t pid) {
    // kill would take 0 or a negative pid as a group of processes, and -1 is also what a failed
    // fork returns.
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    // Fifty polls of 20 ms give the child about a second to end by itself before SIGKILL.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

Xvfb::Xvfb(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only if the exec fails. _exit skips the exit handlers and stdio buffers that
        // fork copied from the test process.
        _exit(127);
    }
    // While the parent held a write end, the read below would never see the end of the pipe if the
    // server died early.
    close(fds[1]);
    // Xvfb writes the display number it took, then a newline, once it accepts clients.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        // The destructor doesn't run when a constructor throws, so the child is reaped here.
        stop(pid_);
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() {
    stop(pid_);
}

XWatch::XWatch(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // The round trip makes sure the server has handled the selection before the caller starts a
    // program.
    XSync(display_, False);
}

XWatch::~XWatch() {
    XCloseDisplay(display_);
}

std::vector<unsigned long> XWatch::mappedSince() {
    // Brings in the events the server has already sent, so the loop below drains them without
    // blocking.
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify) {
            pending_.push_back(event.xmap.window);
        }
    }
    std::vector<unsigned long> mapped;
    // The swap empties pending_, so each map event is reported once; waitForMapped uses up the
    // events it reads in the same way.
    mapped.swap(pending_);
    return mapped;
}

std::optional<unsigned long> XWatch::waitForMapped(const std::string& wanted,
                                                   std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        for (const unsigned long window : mappedSince()) {
            if (title(window) == wanted) {
                return window;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

std::string XWatch::title(unsigned long window) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
        text = name;
        XFree(name);
    }
    return text;
}

QRect XWatch::geometry(unsigned long window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    // A window manager may put the window inside a frame, making attributes.x and y relative to
    // that frame, so the position is translated to the root. The result is the corner inside the
    // border: with a border of 1, 661 becomes 660.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return QRect(x - attributes.border_width, y - attributes.border_width, attributes.width,
                 attributes.height);
}

QImage XWatch::screenshot() {
    const Window root = DefaultRootWindow(display_);
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, root, &attributes);
    XImage* shot = XGetImage(display_, root, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (shot == nullptr) {
        throw std::runtime_error("XGetImage failed");
    }
    QImage image(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            // A 24-bit TrueColor visual: 0xRRGGBB.
            image.setPixel(x, y, static_cast<QRgb>(0xFF000000u | (pixel & 0xFFFFFFu)));
        }
    }
    XDestroyImage(shot);
    return image;
}

// Output goes beside the work folder, not into it: for "work" the files are "work.out" and
// "work.err".
Program::Program(const std::filesystem::path& binary, const std::filesystem::path& workDir,
                 const std::string& display)
    : outFile_(workDir.parent_path() / (workDir.filename().string() + ".out")),
      errFile_(workDir.parent_path() / (workDir.filename().string() + ".err")) {
    const std::filesystem::path runtime = workDir.parent_path() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        const int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // A desktop session has one; without it Qt adds a warning line of its own.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

Program::~Program() {
    stop(pid_);
}

bool Program::running() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
        // Once reaped, the pid may be reused by the system, so it is forgotten and stop won't
        // signal it.
        pid_ = -1;
    }
    return pid_ > 0;
}

Finished Program::wait(std::chrono::seconds bound) {
    Finished finished;
    const auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    // A child ended by a signal gives -1. On a time-out it is stopped and status keeps its initial
    // value.
    if (done == pid_) {
        pid_ = -1;
        finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        stop(pid_);
        pid_ = -1;
    }
    finished.out = slurp(outFile_);
    finished.err = slurp(errFile_);
    return finished;
}

}  // namespace quillmarsh::app::testing
