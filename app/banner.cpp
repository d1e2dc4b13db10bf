#include "app/banner.h"

#include <Magick++.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace quillmarsh::app {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    std::string line = "cannot load the banner \"" + path + "\": " + what;
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    throw BannerError(line);
}

std::vector<std::byte> readWhole(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        fail(path, "it is a directory, not a picture");
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        fail(path, std::strerror(errno));
    }
    std::vector<std::byte> bytes;
    std::byte chunk[1 << 16];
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

// Counts, and keeps off the console, what Qt's image readers say while one lives; every
// other message goes on as before. A reader that complains has met data it had to guess at,
// and those are left to the ImageMagick path.
class QuietReaders {
public:
    QuietReaders() {
        heard_.store(0);
        forward_.store(qInstallMessageHandler(&QuietReaders::hear));
    }
    ~QuietReaders() { qInstallMessageHandler(forward_.load()); }
    QuietReaders(const QuietReaders&) = delete;
    QuietReaders& operator=(const QuietReaders&) = delete;

    int heard() const { return heard_.load(); }

private:
    static void hear(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        const char* category = context.category == nullptr ? "" : context.category;
        if (std::strncmp(category, "qt.gui.imageio", 14) == 0) {
            heard_.fetch_add(1);
            return;
        }
        if (const QtMessageHandler next = forward_.load()) {
            next(type, context, text);
        }
    }

    static inline std::atomic<int> heard_{0};
    static inline std::atomic<QtMessageHandler> forward_{nullptr};
};

bool isStartOfFrame(unsigned marker) {
    // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC), which share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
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

// Decodes the bytes by their content alone, converts them to sRGB and resamples them with the
// Lanczos filter to exactly 300 x 100 (left alone when already that size), as 8-bit RGBA.
QImage decodeWithMagick(const std::string& path, const std::vector<std::byte>& bytes) {
    // Set up on the first banner that needs it: the common one never pays for it.
    static std::once_flag initialised;
    std::call_once(initialised, [] { Magick::InitializeMagick(nullptr); });

    Magick::Image image;
    try {
        // From a blob ImageMagick goes by the magic bytes alone, never by the name.
        image.quiet(true);
        image.read(Magick::Blob(bytes.data(), bytes.size()));
        image.colorSpace(Magick::sRGBColorspace);
        // At 300x100 already, Lanczos at scale one is the identity: skip its cost.
        if (image.columns() != kBannerWidth || image.rows() != kBannerHeight) {
            image.filterType(Magick::LanczosFilter);
            Magick::Geometry target(kBannerWidth, kBannerHeight);
            target.aspect(true);  // "300x100!": exactly that size, whatever the aspect ratio
            image.resize(target);
        }
    } catch (const Magick::Exception& e) {
        fail(path, "not a picture that can be decoded: " + magickReason(e));
    } catch (const std::exception& e) {
        fail(path, e.what());
    }
    if (image.columns() != kBannerWidth || image.rows() != kBannerHeight) {
        fail(path, "could not be resampled to 300x100");
    }
    QImage img(kBannerWidth, kBannerHeight, QImage::Format_RGBA8888);
    try {
        for (int row = 0; row < kBannerHeight; ++row) {
            image.write(0, row, kBannerWidth, 1, "RGBA", Magick::CharPixel, img.scanLine(row));
        }
    } catch (const std::exception& e) {
        fail(path, e.what());
    }
    return img;
}

}  // namespace

std::optional<JpegFrame> jpegFrame(std::span<const std::byte> bytes) {
    const auto at = [&](std::size_t i) { return std::to_integer<unsigned>(bytes[i]); };
    const std::size_t n = bytes.size();
    if (n < 3 || at(0) != 0xFF || at(1) != 0xD8 || at(2) != 0xFF) {
        return std::nullopt;
    }
    std::size_t i = 2;
    while (i < n) {
        if (at(i) != 0xFF) {
            return std::nullopt;  // stray bytes between segments
        }
        while (i < n && at(i) == 0xFF) {
            ++i;  // fill bytes
        }
        if (i + 2 >= n) {
            return std::nullopt;
        }
        const unsigned marker = at(i);
        // Only segments with a length may come before the frame.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xDA)) {
            return std::nullopt;
        }
        const std::size_t length = at(i + 1) << 8 | at(i + 2);
        if (length < 2 || i + 1 + length > n) {
            return std::nullopt;
        }
        if (isStartOfFrame(marker)) {
            if (length < 8) {
                return std::nullopt;
            }
            JpegFrame frame;
            frame.precision = static_cast<int>(at(i + 3));
            frame.size = QSize(static_cast<int>(at(i + 6) << 8 | at(i + 7)),
                               static_cast<int>(at(i + 4) << 8 | at(i + 5)));
            frame.components = static_cast<int>(at(i + 8));
            return frame;
        }
        i += 1 + length;
    }
    return std::nullopt;
}

std::optional<QImage> decodeWithoutMagick(std::span<const std::byte> bytes) {
    const QSize banner(kBannerWidth, kBannerHeight);
    const std::optional<JpegFrame> frame = jpegFrame(bytes);
    // ImageMagick turns CMYK into RGB by other sums than Qt, and resamples every other size.
    if (!frame || frame->size != banner || frame->precision != 8 ||
        (frame->components != 1 && frame->components != 3)) {
        return std::nullopt;
    }
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer device(&data);
    device.open(QIODevice::ReadOnly);
    // The content has been seen to be a JPEG: naming it, and only it, spares loading every
    // other reader to ask whether it would take the data.
    QImageReader reader(&device, "jpeg");
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);  // ImageMagick leaves the orientation tag alone as well
    QImage decoded;
    {
        const QuietReaders quiet;
        decoded = reader.read();
        if (quiet.heard() != 0) {
            return std::nullopt;
        }
    }
    if (decoded.size() != banner || (decoded.format() != QImage::Format_RGB32 &&
                                     decoded.format() != QImage::Format_Grayscale8)) {
        return std::nullopt;
    }
    // RGB32 is what the screen takes as it is, so showing it costs no conversion. A fresh
    // image, so that nothing of the file (colour space, text, density) rides along.
    const QImage rgb = decoded.convertToFormat(QImage::Format_RGB32);
    QImage img(banner, QImage::Format_RGB32);
    for (int row = 0; row < kBannerHeight; ++row) {
        std::memcpy(img.scanLine(row), rgb.constScanLine(row), std::size_t{kBannerWidth} * 4);
    }
    return img;
}

QImage loadBanner(const std::string& path) {
    const std::vector<std::byte> bytes = readWhole(path);
    if (std::optional<QImage> img = decodeWithoutMagick(bytes)) {
        return *std::move(img);
    }
    return decodeWithMagick(path, bytes);
}

}  // namespace quillmarsh::app
