#include "app/magick/magick_banner.h"

#include <Magick++.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

namespace {

using quillmarsh::app::kBannerHeight;
using quillmarsh::app::kBannerWidth;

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

bool refuse(const std::string& why, char* reason, std::size_t reasonSize) {
    if (reasonSize > 0) {
        std::snprintf(reason, reasonSize, "%s", why.c_str());
    }
    return false;
}

}  // namespace

extern "C" bool quillmarshMagickBanner(const void* bytes, std::size_t size, unsigned char* rgba,
                                       char* reason, std::size_t reasonSize) {
    try {
        static std::once_flag initialised;
        std::call_once(initialised, [] { Magick::InitializeMagick(nullptr); });

        Magick::Image image;
        try {
            // From a blob ImageMagick goes by the magic bytes alone, never by the name.
            image.quiet(true);
            image.read(Magick::Blob(bytes, size));
            image.colorSpace(Magick::sRGBColorspace);
            // At 300x100 already, Lanczos at scale one is the identity: skip its cost.
            if (image.columns() != kBannerWidth || image.rows() != kBannerHeight) {
                image.filterType(Magick::LanczosFilter);
                Magick::Geometry target(kBannerWidth, kBannerHeight);
                target.aspect(true);  // "300x100!": exactly that size, whatever the aspect ratio
                image.resize(target);
            }
        } catch (const Magick::Exception& e) {
            return refuse("not a picture that can be decoded: " + magickReason(e), reason,
                          reasonSize);
        }
        if (image.columns() != kBannerWidth || image.rows() != kBannerHeight) {
            return refuse("could not be resampled to 300x100", reason, reasonSize);
        }
        constexpr std::size_t kRow = std::size_t{kBannerWidth} * 4;
        for (int row = 0; row < kBannerHeight; ++row) {
            image.write(0, row, kBannerWidth, 1, "RGBA", Magick::CharPixel,
                        rgba + static_cast<std::size_t>(row) * kRow);
        }
        return true;
    } catch (const std::exception& e) {
        // Nothing may cross the module's C boundary as an exception.
        return refuse(e.what(), reason, reasonSize);
    } catch (...) {
        return refuse("ImageMagick failed without saying why", reason, reasonSize);
    }
}
