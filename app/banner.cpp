#include "app/banner.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/banner_decode.h"

namespace quillmarsh::app {

namespace {

std::vector<std::byte> readWhole(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        bannerFailure(path, "it is a directory, not a picture");
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        bannerFailure(path, std::strerror(errno));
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
        bannerFailure(path, std::strerror(error));
    }
    return bytes;
}

// Counts, and keeps off the console, what Qt's image readers say while one lives; every
// other message goes on as before. A reader that complains has met data it had to guess at,
// which it might show otherwise than ImageMagick would.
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

}  // namespace

void bannerFailure(const std::string& path, const std::string& what) {
    std::string line = "cannot load the banner \"" + path + "\": " + what;
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    throw BannerError(line);
}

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

std::optional<QImage> decodeCleanJpeg(std::span<const std::byte> bytes, QSize size) {
    const QSize banner = size;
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
    for (int row = 0; row < banner.height(); ++row) {
        std::memcpy(img.scanLine(row), rgb.constScanLine(row),
                    static_cast<std::size_t>(banner.width()) * 4);
    }
    return img;
}

QSize bannerPixels(double devicePixelRatio) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    return {std::max(1, qRound(kBannerWidth * ratio)), std::max(1, qRound(kBannerHeight * ratio))};
}

QImage loadBanner(const std::string& path, double devicePixelRatio) {
    const QSize pixels = bannerPixels(devicePixelRatio);
    QImage img = decodeBanner(path, readWhole(path), pixels);
    // Shown over 300 x 100 logical pixels, whichever size the decoder gave.
    img.setDevicePixelRatio(static_cast<double>(img.width()) / kBannerWidth);
    return img;
}

}  // namespace quillmarsh::app
