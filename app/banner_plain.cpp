// The banner without ImageMagick (QUILLMARSH_IMAGEMAGICK off, as where no build of it is at
// hand): Qt's own JPEG reader shows the one kind of picture it decodes exactly as ImageMagick
// would, and every other picture is refused in words that say what it needs.
#include <optional>
#include <span>

#include "app/banner.h"
#include "app/banner_decode.h"

namespace quillmarsh::app {

QImage decodeBanner(const std::string& path, const std::vector<std::byte>& bytes, QSize pixels) {
    // Sharp where the file has the screen's size; else the 300x100 one, which the screen scales.
    if (std::optional<QImage> img = decodeCleanJpeg(std::span(bytes), pixels)) {
        return *std::move(img);
    }
    if (std::optional<QImage> img = decodeCleanJpeg(std::span(bytes))) {
        return *std::move(img);
    }
    bannerFailure(path,
                  "this build shows only a 300x100 JPEG of 8-bit grey or colour; other pictures "
                  "need ImageMagick, which it was built without");
}

}  // namespace quillmarsh::app
