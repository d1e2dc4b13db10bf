// jpegFrame over any bytes (the banner is whatever file the user put there), and over
// well-formed marker sequences built from the input, whose frame it must read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/banner.h"
#include "fuzz/fuzz_checks.h"

using quillmarsh::app::jpegFrame;

namespace {

std::span<const std::byte> asBytes(const std::vector<std::uint8_t>& data) {
    return std::as_bytes(std::span(data));
}

// A marker that carries a length and is not a start of frame: APPn, DQT, DHT, COM.
std::uint8_t otherMarker(FuzzedDataProvider& input) {
    static const std::uint8_t kMarkers[] = {0xE0, 0xE1, 0xE2, 0xED, 0xEE, 0xDB, 0xC4, 0xFE};
    return kMarkers[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kMarkers) - 1)];
}

// Big-endian, as JPEG's lengths and sizes are.
void putTwoBytes(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::vector<std::uint8_t> raw(data, data + size);
    if (const auto frame = jpegFrame(asBytes(raw))) {
        FUZZ_CHECK(size >= 3 && raw[0] == 0xFF && raw[1] == 0xD8 && raw[2] == 0xFF);
        // Reading stops at the first frame: what follows the file's end cannot change it.
        std::vector<std::uint8_t> longer = raw;
        longer.insert(longer.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x01, 0x00, 0x01, 0x01});
        const auto again = jpegFrame(asBytes(longer));
        FUZZ_CHECK(again && again->size == frame->size && again->precision == frame->precision &&
                   again->components == frame->components);
    }

    // SOI, some segments with fill bytes and bodies of their own, then a start of frame.
    FuzzedDataProvider input(data, size);
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8};
    const std::size_t segments = input.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t s = 0; s < segments; ++s) {
        jpeg.insert(jpeg.end(), input.ConsumeIntegralInRange<std::size_t>(1, 3), 0xFF);
        jpeg.push_back(otherMarker(input));
        const std::vector<std::uint8_t> body =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 300));
        putTwoBytes(jpeg, body.size() + 2);
        jpeg.insert(jpeg.end(), body.begin(), body.end());
    }
    static const std::uint8_t kFrames[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7,
                                           0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF};
    const std::uint8_t marker =
        kFrames[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kFrames) - 1)];
    const auto precision = input.ConsumeIntegral<std::uint8_t>();
    const auto height = input.ConsumeIntegral<std::uint16_t>();
    const auto width = input.ConsumeIntegral<std::uint16_t>();
    const auto components = input.ConsumeIntegral<std::uint8_t>();
    jpeg.insert(jpeg.end(), {0xFF, marker});
    putTwoBytes(jpeg, 8 + 3 * std::size_t{components});
    jpeg.push_back(precision);
    putTwoBytes(jpeg, height);
    putTwoBytes(jpeg, width);
    jpeg.push_back(components);
    jpeg.insert(jpeg.end(), 3 * std::size_t{components}, 0x11);
    const std::vector<std::uint8_t> rest = input.ConsumeRemainingBytes<std::uint8_t>();
    jpeg.insert(jpeg.end(), rest.begin(), rest.end());

    const auto frame = jpegFrame(asBytes(jpeg));
    FUZZ_CHECK(frame.has_value());
    FUZZ_CHECK(frame->precision == precision && frame->components == components);
    FUZZ_CHECK(frame->size.width() == width && frame->size.height() == height);
    return 0;
}
