#pragma once

// Between the banner's reading and its decoder, which the build option QUILLMARSH_IMAGEMAGICK
// chooses: banner_magick.cpp or banner_plain.cpp.
#include <QImage>
#include <QSize>
#include <cstddef>
#include <string>
#include <vector>

namespace quillmarsh::app {

// Throws the BannerError "cannot load the banner "path": what", on one line.
[[noreturn]] void bannerFailure(const std::string& path, const std::string& what);

// The file's bytes, decoded into the banner of `pixels` device pixels (bannerPixels); a
// decoder that cannot resample may give 300 x 100 instead.
QImage decodeBanner(const std::string& path, const std::vector<std::byte>& bytes, QSize pixels);

}  // namespace quillmarsh::app
