#include "app/startup.h"

#include "app/termination.h"

#include <Magick++.h>

#include <QApplication>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "support/console.h"
#include "webdriver/registry.h"

namespace quillmarsh::app {

namespace {

constexpr int kBannerWidth = 300;
constexpr int kBannerHeight = 100;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    std::string line = "cannot load the banner \"" + path + "\": " + what;
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    throw BannerError(line);
}

// ImageMagick's text is "client: reason `detail' @ source/location"; keep the reason.
std::string magickReason(const Magick::Exception& e) {
    std::string reason = e.what();
    if (const auto at = reason.find(" @ "); at != std::string::npos) {
        reason.erase(at);
    }
    if (const auto colon = reason.find(": "); colon != std::string::npos) {
        reason.erase(0, colon + 2);
    }
    if (reason.ends_with(" `'")) {
        reason.erase(reason.size() - 3);
    }
    return reason;
}

std::vector<char> readWhole(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        fail(path, "it is a directory, not a picture");
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        fail(path, std::strerror(errno));
    }
    std::vector<char> bytes;
    char chunk[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        fail(path, std::strerror(error));
    }
    return bytes;
}

}  // namespace

std::string geometryText(int ws, int hs) {
    const int w = kWindowWidth;
    const int h = kWindowHeight;
    // Fractional first, so that the half survives until the conversion truncates it.
    const double x = ws / 2.0 - w / 2.0;
    const double y = hs / 2.0 - h / 2.0;
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d+%d+%d", w, h, static_cast<int>(x), static_cast<int>(y));
    return text;
}

void applyGeometry(QWidget& window, const std::string& geometry) {
    int w = 0;
    int h = 0;
    int x = 0;
    int y = 0;
    if (std::sscanf(geometry.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) != 4) {
        throw std::invalid_argument("bad geometry text \"" + geometry + "\"");
    }
    window.resize(w, h);
    // move() places the frame's corner, which is what the text's position means.
    window.move(x, y);
}

QImage loadBanner(const std::string& path) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { Magick::InitializeMagick(nullptr); });

    const std::vector<char> bytes = readWhole(path);
    Magick::Image image;
    try {
        // From a blob ImageMagick goes by the magic bytes alone, never by the name.
        image.quiet(true);
        image.read(Magick::Blob(bytes.data(), bytes.size()));
        image.colorSpace(Magick::sRGBColorspace);
        // At 300x100 already, Lanczos at scale one is the identity: skip its cost.
        if (image.columns() != kBannerWidth || image.rows() != kBannerHeight) {
            image.filterType(Magick::LanczosFilter);
            Magick::Geometry size(kBannerWidth, kBannerHeight);
            size.aspect(true);  // "300x100!": exactly that size, whatever the aspect ratio
            image.resize(size);
        }
    } catch (const Magick::Exception& e) {
        fail(path, "not a picture that can be decoded: " + magickReason(e));
    }
    if (image.columns() != kBannerWidth || image.rows() != kBannerHeight) {
        fail(path, "could not be resampled to 300x100");
    }

    QImage img(kBannerWidth, kBannerHeight, QImage::Format_RGBA8888);
    for (int row = 0; row < kBannerHeight; ++row) {
        image.write(0, row, kBannerWidth, 1, "RGBA", Magick::CharPixel, img.scanLine(row));
    }
    return img;
}

MainWindow buildMainWindow(const std::string& bannerPath) {
    MainWindow window;
    window.root = std::make_unique<QWidget>();
    QWidget* root = window.root.get();

    window.img = loadBanner(bannerPath);

    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window stays freely resizable: the layout sets it no minimum.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    window.panel = new QLabel(root);
    window.panel->setPixmap(QPixmap::fromImage(window.img));
    window.panel->setAlignment(Qt::AlignCenter);
    // The strip keeps the label's own height and follows the window's width.
    window.panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(window.panel);

    window.view = new ui::MainView(root);
    root->setWindowTitle(QStringLiteral("Quillmarsh"));
    // Above the banner, taking all that is left; it shrinks first when the window does.
    window.view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->insertWidget(0, window.view, 1);

    const QSize screen = QGuiApplication::primaryScreen()->size();
    applyGeometry(*root, geometryText(screen.width(), screen.height()));
    return window;
}

int run(const std::function<void(QWidget& root)>& beforeShow) {
    endBrowsersOnTermination();
    // The program reads no arguments: Qt gets only a name, never the real command line.
    int argc = 1;
    char name[] = "quillmarsh";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    MainWindow window;
    try {
        window = buildMainWindow();
    } catch (const std::exception& e) {
        support::printErrorLine(std::string("quillmarsh: ") + e.what());
        return EXIT_FAILURE;
    }
    if (beforeShow) {
        beforeShow(*window.root);
    }
    window.root->show();
    const int status = application.exec();
    // The window has gone: heartbeats that live on until the end print nothing.
    support::silenceOutput();
    // No browser or driver that a job left open outlives the window.
    webdriver::shutdownAll();
    return status;
}

}  // namespace quillmarsh::app
