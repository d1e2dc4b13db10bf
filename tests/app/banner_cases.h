#pragma once

// The banners the tests show and refuse, one table for the Linux tests and the Windows lane
// (through banner_dump): each case's file content, made here, the same on every platform.
#include <QByteArray>
#include <span>
#include <string>

namespace quillmarsh::app::cases {

struct BannerCase {
    const char* name;  // a word, for file and test names
    QByteArray (*bytes)();
    double ratio = 1.0;             // the screen's device pixel ratio it is shown at
    const char* refusal = nullptr;  // for a file that must be refused: the reason, in full
};

// Pictures shown, each against ImageMagick's Lanczos; then files refused for their content.
std::span<const BannerCase> bannerCases();

// The case of that name; throws when there is none.
const BannerCase& bannerCase(const std::string& name);

// A small real JPEG whose frame header declares size x size pixels: refused before decoding.
QByteArray jpegDeclaring(int size);

// A real PNG of size x size grey pixels, all black, which inflates from some 100 kB.
QByteArray pngInflatingTo(int size);

}  // namespace quillmarsh::app::cases
