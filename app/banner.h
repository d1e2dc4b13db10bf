#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillmarsh::app {

inline constexpr int kBannerWidth = 300;
inline constexpr int kBannerHeight = 100;

// Bounds that keep a start-up with a wrong file quick and its memory small: the bytes read
// from the file, and the pixels its header may declare (a 24-megapixel photo fits).
inline constexpr std::int64_t kMaxBannerBytes = std::int64_t{64} << 20;
inline constexpr std::int64_t kMaxBannerPixels = 25'000'000;

// The banner file cannot be read or decoded; what() is one line naming the file.
class BannerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The banner's size in device pixels on a screen of that device pixel ratio: 300 x 100 at 1,
// 600 x 200 at 2.
QSize bannerPixels(double devicePixelRatio);

// Reads the file once (a regular file only, at most kMaxBannerBytes, never waiting on a pipe),
// decodes it by its content with Qt's image readers (the name's extension plays no part) and
// resamples it with the Lanczos filter to exactly 300 x 100 logical pixels, stretched or
// squeezed, never cropped: bannerPixels(devicePixelRatio) device pixels, the image marked
// with that ratio, so that a screen at 2x shows the file's detail rather than a picture
// scaled up. RGB32, or ARGB32 when the picture has alpha. A picture that is damaged or cut
// short, or declares more than kMaxBannerPixels, is refused.
QImage loadBanner(const std::string& path, double devicePixelRatio = 1.0);

// Where a PNG's end chunk ends, read from its chunk lengths alone; nothing when a chunk runs
// past the bytes or none is the end chunk (a file cut short). Bytes that are no PNG: nothing.
std::optional<qsizetype> pngEnd(const QByteArray& bytes);

}  // namespace quillmarsh::app
