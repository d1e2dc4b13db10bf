#include "app/banner.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QBuffer>
#include <QImageReader>
#include <QString>
#include <QtEndian>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "app/banner_file.h"
#include "app/lanczos.h"

namespace quillmarsh::app {

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// Throws the BannerError "cannot load the banner "path": what", on one line.
[[noreturn]] void bannerFailure(const std::string& path, const std::string& what) {
    std::string line = "cannot load the banner \"" + path + "\": " + what;
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    throw BannerError(line);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

QByteArray readBannerFile(const std::string& path) {
    std::error_code ignored;
    // Windows opens no directory as a file, and would say "Permission denied".
    if (std::filesystem::is_directory(std::u8string(path.begin(), path.end()), ignored)) {
        bannerFailure(path, "it is a directory, not a picture");
    }
    const int fd = openBannerFile(path);
    if (fd < 0) {
        bannerFailure(path, std::strerror(errno));
    }
    const Descriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        bannerFailure(path, std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        bannerFailure(path, "it is a directory, not a picture");
    }
    // A pipe, a device (/dev/zero) or a socket could give endless bytes, or none for ever.
    if (!S_ISREG(info.st_mode)) {
        bannerFailure(path, "it is not a regular file");
    }
    QByteArray bytes;
    constexpr qsizetype kChunk = 1 << 16;
    for (;;) {
        const qsizetype have = bytes.size();
        bytes.resize(have + kChunk);
        const auto got = ::read(file.get(), bytes.data() + have, static_cast<unsigned>(kChunk));
        if (got < 0 && errno == EINTR) {
            bytes.resize(have);
            continue;
        }
        if (got < 0) {
            bannerFailure(path, std::strerror(errno));
        }
        bytes.resize(have + static_cast<qsizetype>(got));
        if (got == 0) {
            return bytes;
        }
        // The size fstat tells is not trusted: a file may grow while it is read.
        if (bytes.size() > kMaxBannerBytes) {
            bannerFailure(path, "the file is too large: more than " +
                                    std::to_string(kMaxBannerBytes >> 20) + " MiB");
        }
    }
}

// Keeps off the console what Qt's image readers say while one lives, and holds the first
// warning: a reader that warns has met damaged data (libjpeg pads a file cut short with grey
// and says so), which is refused rather than shown. Other messages go on as before.
class ReaderMessages {
public:
    ReaderMessages() {
        const std::lock_guard lock(mutex_);
        warning_.clear();
        forward_ = qInstallMessageHandler(&ReaderMessages::hear);
    }
    ~ReaderMessages() { qInstallMessageHandler(forward_); }
    ReaderMessages(const ReaderMessages&) = delete;
    ReaderMessages& operator=(const ReaderMessages&) = delete;

    std::string warning() const {
        const std::lock_guard lock(mutex_);
        return warning_;
    }

private:
    static void hear(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        const char* category = context.category == nullptr ? "" : context.category;
        std::unique_lock lock(mutex_);
        if (std::strncmp(category, "qt.gui.imageio", 14) == 0) {
            if (type != QtDebugMsg && type != QtInfoMsg && warning_.empty()) {
                warning_ = text.toStdString();
            }
            return;
        }
        const QtMessageHandler next = forward_;
        lock.unlock();
        if (next != nullptr) {
            next(type, context, text);
        }
    }

    static inline std::mutex mutex_;
    static inline std::string warning_;
    static inline QtMessageHandler forward_ = nullptr;
};

QImage decodeBanner(const std::string& path, const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        bannerFailure(path, "the file is empty");
    }
    // libpng would tell of a PNG cut short on the error output itself, past Qt's messages.
    if (bytes.startsWith(kPngSignature) && !pngEnd(bytes)) {
        bannerFailure(path, "the picture is damaged: the PNG is cut short");
    }
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);  // ImageMagick leaves the orientation tag alone as well
    // Beyond what kMaxBannerPixels needs at 8 bytes a pixel (16-bit PNG), for a header that
    // does not tell the size.
    QImageReader::setAllocationLimit(static_cast<int>((kMaxBannerPixels * 8 >> 20) + 1));
    const ReaderMessages messages;
    if (!reader.canRead()) {
        bannerFailure(path, "not a picture that can be decoded");
    }
    // Told by the header, before any pixel is decoded.
    const QSize declared = reader.size();
    if (declared.isValid() &&
        std::int64_t{declared.width()} * declared.height() > kMaxBannerPixels) {
        bannerFailure(path, "the picture is too large: " + std::to_string(declared.width()) + "x" +
                                std::to_string(declared.height()) + " pixels, more than " +
                                std::to_string(kMaxBannerPixels / 1'000'000) + " megapixels");
    }
    QImage picture = reader.read();
    if (const std::string warning = messages.warning(); !warning.empty()) {
        bannerFailure(path, "the picture is damaged: " + warning);
    }
    if (picture.isNull()) {
        bannerFailure(
            path, "the picture cannot be decoded: " + reader.errorString().toLower().toStdString());
    }
    const QImage::Format format =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (picture.format() != format) {
        picture = std::move(picture).convertToFormat(format);
    }
    return picture;
}

}  // namespace

std::optional<qsizetype> pngEnd(const QByteArray& bytes) {
    if (!bytes.startsWith(kPngSignature)) {
        return std::nullopt;
    }
    // Each chunk: its length, its type, its data, a CRC.
    qsizetype at = sizeof kPngSignature - 1;
    while (bytes.size() - at >= 12) {
        const auto length = qFromBigEndian<quint32>(bytes.constData() + at);
        // PNG's lengths stop at 2^31 - 1.
        if (length > 0x7FFFFFFFU || static_cast<qsizetype>(length) > bytes.size() - at - 12) {
            return std::nullopt;
        }
        const qsizetype end = at + 12 + static_cast<qsizetype>(length);
        if (std::memcmp(bytes.constData() + at + 4, "IEND", 4) == 0) {
            return end;
        }
        at = end;
    }
    return std::nullopt;
}

QSize bannerPixels(double devicePixelRatio) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    return {std::max(1, qRound(kBannerWidth * ratio)), std::max(1, qRound(kBannerHeight * ratio))};
}

QImage loadBanner(const std::string& path, double devicePixelRatio) {
    const QSize pixels = bannerPixels(devicePixelRatio);
    QImage img = resampleLanczos(decodeBanner(path, readBannerFile(path)), pixels);
    // Shown over 300 x 100 logical pixels.
    img.setDevicePixelRatio(static_cast<double>(pixels.width()) / kBannerWidth);
    return img;
}

}  // namespace quillmarsh::app
