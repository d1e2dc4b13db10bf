#pragma once

#include <QImage>
#include <QSize>
#include <cstddef>
#include <optional>
#include <span>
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

// The banner's size in device pixels on a screen of that device pixel ratio: 300 x 100 at 1,
// 600 x 200 at 2.
QSize bannerPixels(double devicePixelRatio);

// Decodes the picture by its content (the name's extension plays no part) and resamples it
// with the Lanczos filter to exactly 300 x 100 logical pixels, stretched or squeezed, never
// cropped: bannerPixels(devicePixelRatio) device pixels, the image marked with that ratio, so
// that a screen at 2x shows the file's detail rather than a picture scaled up. With
// ImageMagick (the build option QUILLMARSH_IMAGEMAGICK) every picture goes through it,
// converted to sRGB, as 8-bit RGBA, which keeps any alpha. Without it only what
// decodeCleanJpeg takes is shown, at the screen's size or else at 300 x 100 (which the screen
// then scales); anything else fails, saying that it needs ImageMagick.
QImage loadBanner(const std::string& path, double devicePixelRatio = 1.0);

// What a JPEG's frame header says, read from its markers up to the first frame.
struct JpegFrame {
    QSize size;
    int precision = 0;   // bits per sample
    int components = 0;  // 1 grey, 3 YCbCr or RGB, 4 CMYK or YCCK
};

// The frame of bytes that begin as ImageMagick knows a JPEG (FF D8 FF) and whose markers up
// to the frame are well formed; nothing for anything else.
std::optional<JpegFrame> jpegFrame(std::span<const std::byte> bytes);

// The banner decoded by Qt's own JPEG reader, as RGB32, when that gives the very picture
// ImageMagick would: a clean 8-bit grey or colour JPEG of `size` (300 x 100 unless said),
// which needs no resampling. Nothing otherwise, including when Qt's decoder has anything to
// say about the data.
std::optional<QImage> decodeCleanJpeg(std::span<const std::byte> bytes,
                                      QSize size = QSize(kBannerWidth, kBannerHeight));

}  // namespace quillmarsh::app
