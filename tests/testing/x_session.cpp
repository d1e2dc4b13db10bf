/*
 * Runs an X server and a program as child processes and watches the program's windows over an X
 * connection of its own. Xvfb supplies the display name that XWatch and Program take, so it is
 * built first and has to outlive them. XWatch reports windows mapped after its construction, so it
 * must exist before the program whose windows it is to see. Program writes its output to files
 * beside its working directory, which wait reads once the process has ended.
 */
#include "testing/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>
#include <thread>

#include "testing/files.h"

namespace quillmarsh::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kGrace = 1s;

std::vector<std::string> xvfbCommand(int width, int height) {
    // -displayfd 1: the display number it took, then a newline, once it accepts clients.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The server picks a free display number itself, so sessions running side by side do not
    // collide. With -noreset it does not reset when its last client leaves.
    return {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
}

SubprocessOptions programOptions(const std::filesystem::path& workDir, const std::string& display,
                                 const std::filesystem::path& out,
                                 const std::filesystem::path& err) {
    // A desktop session has one; without it Qt adds a warning line of its own.
    const std::filesystem::path runtime = workDir.parent_path() / "runtime";
    std::filesystem::create_directories(runtime);
    // Qt also warns when the runtime directory is open to others than its owner.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    SubprocessOptions options;
    options.environment = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                           "XDG_RUNTIME_DIR=" + runtime.string()};
    options.workingDirectory = workDir;
    options.input = Redirect::null();
    options.output = Redirect::toFile(out);
    options.error = Redirect::toFile(err);
    return options;
}

// Output stays at its default, a pipe, because the constructor of Xvfb reads the display number
// from it.
SubprocessOptions xvfbOptions() {
    SubprocessOptions options;
    options.input = Redirect::null();
    options.error = Redirect::null();
    return options;
}

// Extends the last part of the path: /t/work with ".out" gives /t/work.out, outside the directory
// the program works in.
std::filesystem::path beside(const std::filesystem::path& workDir, const char* suffix) {
    return workDir.parent_path() / (workDir.filename().string() + suffix);
}

}  // namespace

Xvfb::Xvfb(int width, int height) : server_(xvfbCommand(width, height), xvfbOptions()) {
    std::string number;
    // The answer "99" makes the display ":99"; an empty line is refused because it would leave a
    // bare colon.
    if (!server_.readLine(number, 60s) || number.empty()) {
        server_.stop(kGrace);
        throw std::runtime_error("Xvfb did not tell the display it took");
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() {
    // SIGTERM comes first so that the server can remove its socket and lock file, which SIGKILL
    // would leave behind.
    server_.stop(kGrace);
}

XWatch::XWatch(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // Waits until the server has handled the selection, so that a window mapped right after the
    // constructor returns is reported.
    XSync(display_, False);
}

XWatch::~XWatch() {
    XCloseDisplay(display_);
}

std::vector<unsigned long> XWatch::mappedSince() {
    // The round trip brings in the events the server has already sent, so the loop below can drain
    // them without blocking.
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify) {
            pending_.push_back(event.xmap.window);
            // Under a window manager the root sees the frame mapped; the window it frames,
            // mapped before it, lies inside.
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display_, event.xmap.window, &root, &parent, &children, &count) != 0) {
                for (unsigned int i = 0; i < count; ++i) {
                    XWindowAttributes attributes;
                    // IsViewable means that the child and all its ancestors are mapped. Without a
                    // window manager this adds the viewable children of the program's own windows
                    // too, so the result is not limited to top-level windows.
                    if (XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
                        attributes.map_state == IsViewable) {
                        pending_.push_back(children[i]);
                    }
                }
                if (children != nullptr) XFree(children);
            }
        }
    }
    std::vector<unsigned long> mapped;
    // The swap empties pending_, so a map event is handed out once.
    mapped.swap(pending_);
    return mapped;
}

std::optional<unsigned long> XWatch::waitForMapped(const std::string& wanted,
                                                   std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        // Each batch is used up as it is read: a window is compared once, so its title has to be
        // set by the time its mapping is seen. Windows passed over here do not turn up in a later
        // call.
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
    // A window without a name gives the empty string. Xlib allocates the name, so it goes back
    // through XFree.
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
    // The position in attributes is relative to the parent, which may be a window manager's frame,
    // so the window's origin is translated to root coordinates. That origin lies inside the
    // border: at 101,51 with a border of 1 the result starts at 100,50. Width and height leave the
    // border out.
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
    // Format_RGB32 expects the top byte to be 0xFF, so a pixel 0x336699 is stored as 0xFF336699.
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

// Members are initialised in the order of their declaration, so process_ has to be declared after
// the two paths its options use.
Program::Program(const std::filesystem::path& binary, const std::filesystem::path& workDir,
                 const std::string& display)
    : outFile_(beside(workDir, ".out")),
      errFile_(beside(workDir, ".err")),
      process_({binary.string()}, programOptions(workDir, display, outFile_, errFile_)) {}

Program::~Program() {
    process_.stop(kGrace);
}

Finished Program::wait(std::chrono::seconds bound) {
    Finished finished;
    // A program ended by a signal gives -1. When the bound passes, it is stopped and status keeps
    // its initial value; either way the files are read after the process has ended.
    if (const std::optional<int> status = process_.waitFor(bound)) {
        finished.status = exitCode(*status).value_or(-1);
    } else {
        process_.stop(kGrace);
    }
    finished.out = readFile(outFile_);
    finished.err = readFile(errFile_);
    return finished;
}

}  // namespace quillmarsh::test
