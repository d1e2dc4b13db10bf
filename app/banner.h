#pragma once

#include <QImage>
#include <stdexcept>
#include <string>

namespace quillmarsh::app {

inline constexpr int kBannerWidth = 300;
inline constexpr int kBannerHeight = 100;

// The banner file cannot be read or decoded; what() is one line naming the file.
class BannerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes the picture with ImageMagick by its content (the name's extension plays no part),
// converts it to sRGB and resamples it with the Lanczos filter to exactly 300 x 100,
// stretched or squeezed, never cropped: 8-bit RGBA, which keeps any alpha.
QImage loadBanner(const std::string& path);

}  // namespace quillmarsh::app
