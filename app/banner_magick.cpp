// The banner through ImageMagick, whatever the picture (QUILLMARSH_IMAGEMAGICK on).
#include <Magick++.h>

#include <mutex>
#include <string>

#include "app/banner.h"
#include "app/banner_decode.h"

namespace quillmarsh::app {

namespace {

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
// Lanczos filter to exactly `pixels` (left alone when already that size), as 8-bit RGBA.
QImage decodeWithMagick(const std::string& path, const std::vector<std::byte>& bytes,
                        QSize pixels) {
    const auto width = static_cast<std::size_t>(pixels.width());
    const auto height = static_cast<std::size_t>(pixels.height());
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    static std::once_flag initialised;
    std::call_once(initialised, [] { Magick::InitializeMagick(nullptr); });

    Magick::Image image;
    try {
        // From a blob ImageMagick goes by the magic bytes alone, never by the name.
        image.quiet(true);
        image.read(Magick::Blob(bytes.data(), bytes.size()));
        image.colorSpace(Magick::sRGBColorspace);
        // At that size already, Lanczos at scale one is the identity: skip its cost.
        if (image.columns() != width || image.rows() != height) {
            image.filterType(Magick::LanczosFilter);
            Magick::Geometry target(width, height);
            target.aspect(true);  // "300x100!": exactly that size, whatever the aspect ratio
            image.resize(target);
        }
    } catch (const Magick::Exception& e) {
        bannerFailure(path, "not a picture that can be decoded: " + magickReason(e));
    } catch (const std::exception& e) {
        bannerFailure(path, e.what());
    }
    if (image.columns() != width || image.rows() != height) {
        bannerFailure(path, "could not be resampled to " + size);
    }
    QImage img(pixels, QImage::Format_RGBA8888);
    try {
        for (int row = 0; row < pixels.height(); ++row) {
            image.write(0, row, width, 1, "RGBA", Magick::CharPixel, img.scanLine(row));
        }
    } catch (const std::exception& e) {
        bannerFailure(path, e.what());
    }
    return img;
}

}  // namespace

QImage decodeBanner(const std::string& path, const std::vector<std::byte>& bytes, QSize pixels) {
    return decodeWithMagick(path, bytes, pixels);
}

}  // namespace quillmarsh::app
