#pragma once

// The banner's ImageMagick half, built as a module of its own and loaded only when a banner
// needs it: linking ImageMagick and setting it up would otherwise cost every start-up.
#include <cstddef>

namespace quillmarsh::app {

inline constexpr int kBannerWidth = 300;
inline constexpr int kBannerHeight = 100;

// The name under which the module exports quillmarshMagickBanner.
inline constexpr char kMagickBannerSymbol[] = "quillmarshMagickBanner";

}  // namespace quillmarsh::app

// Decodes bytes by their content alone, converts them to sRGB and resamples them with the
// Lanczos filter to exactly kBannerWidth x kBannerHeight (left alone when already that size),
// then writes the rows as 8-bit RGBA into rgba, which holds kBannerWidth * kBannerHeight * 4
// bytes. Returns false with a one-line reason in reason (NUL-terminated, cut to reasonSize)
// when the picture cannot be decoded or resampled; throws nothing.
extern "C" bool quillmarshMagickBanner(const void* bytes, std::size_t size, unsigned char* rgba,
                                       char* reason, std::size_t reasonSize);
