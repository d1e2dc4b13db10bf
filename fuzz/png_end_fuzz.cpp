// pngEnd over any bytes (the banner is whatever file the user put there), and over chunk
// sequences built from the input, whose end chunk it must find.
#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/banner.h"
#include "fuzz/fuzz_checks.h"

using quillmarsh::app::pngEnd;

namespace {

const QByteArray kSignature("\x89PNG\r\n\x1a\n");

// Big-endian, as PNG's lengths are.
void putLength(QByteArray& out, std::size_t value) {
    for (const int shift : {24, 16, 8, 0}) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto end = pngEnd(raw)) {
        FUZZ_CHECK(raw.startsWith(kSignature) && *end >= 8 + 12 && *end <= raw.size());
        // What follows the end chunk plays no part; cut inside it, the file is short.
        FUZZ_CHECK(pngEnd(raw + QByteArray("\x00\x00\x00\x00IEND", 8)) == end);
        FUZZ_CHECK(!pngEnd(raw.left(*end - 1)));
    }

    // The signature, some chunks with bodies of their own, then the end chunk and anything.
    FuzzedDataProvider input(data, size);
    QByteArray png = kSignature;
    static const char* const kTypes[] = {"IHDR", "PLTE", "IDAT", "tEXt", "gAMA", "iCCP"};
    const std::size_t chunks = input.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::vector<std::uint8_t> body =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 300));
        putLength(png, body.size());
        png += kTypes[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1)];
        png.append(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));
        png += QByteArray(4, '\x5A');  // the CRC, which pngEnd does not check
    }
    png += QByteArray("\x00\x00\x00\x00IEND\xAE\x42\x60\x82", 12);
    const qsizetype end = png.size();
    const std::vector<std::uint8_t> rest = input.ConsumeRemainingBytes<std::uint8_t>();
    png.append(reinterpret_cast<const char*>(rest.data()), static_cast<qsizetype>(rest.size()));
    FUZZ_CHECK(pngEnd(png) == end);
    return 0;
}
