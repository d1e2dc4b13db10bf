/*
 * Makes the file contents for the banner tests from formulas and a fixed-seed noise. Painters fill
 * a QImage, encoded() saves it in memory, and functions without arguments join the two so that
 * kCases can hold plain function pointers. Files to refuse come from halving good bytes, rewriting
 * the size in a JPEG header or assembling a PNG chunk by chunk. Nothing is cached: each call
 * through the table builds its bytes again.
 */
#include "tests/app/banner_cases.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace quillmarsh::app::cases {

namespace {

// The format must be named, since a buffer has no file ending to take it from; quality -1 leaves
// the choice to Qt.
QByteArray encoded(const QImage& picture, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, format, quality)) {
        throw std::runtime_error(std::string("cannot write a picture as ") + format);
    }
    return bytes;
}

// The same noise on every platform: xorshift32.
class Noise {
public:
    // Gives 0 to range - 1, so range must be positive. The state is unsigned, so bits shifted out
    // at the top are simply dropped.
    int next(int range) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<int>(state_ % static_cast<std::uint32_t>(range));
    }

private:
    // Must not be 0, which the shifts and XORs would keep at 0. Each Noise starts here, so the
    // same size gives the same picture.
    std::uint32_t state_ = 2463534242U;
};

// Clamping matters in photo(): its green can fall to 90 - 80 - 12 = -2, which would wrap to 254 as
// a byte.
int level(double value) {
    return std::clamp(static_cast<int>(std::lround(value)), 0, 255);
}

// Soft gradients, a few smooth blobs and grain, as a photo has.
QImage photo(int w, int h) {
    QImage picture(w, h, QImage::Format_RGB32);
    Noise noise;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w;
            const double v = static_cast<double>(y) / h;
            const double blob = std::exp(-40 * ((u - 0.3) * (u - 0.3) + (v - 0.6) * (v - 0.6)));
            // From -12 to 12, drawn once per pixel and added to all three channels, so the grain
            // shifts brightness and not colour.
            const int grain = noise.next(25) - 12;
            line[x] = qRgb(level(40 + 160 * u + 50 * blob + grain),
                           level(90 + 80 * std::sin(7 * v + 3 * u) + grain),
                           level(200 - 150 * v + 40 * blob + grain));
        }
    }
    return picture;
}

// Hard edges everywhere: squares, one-pixel lines, black against white and colour, where the
// filter's ringing overshoots and clamping shows.
QImage sharp(int w, int h) {
    QImage picture(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) {
            QRgb colour = ((x / 7 + y / 7) % 2 == 0) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            if (x % 23 == 0 || y % 19 == 0) colour = qRgb(255, 0, 0);
            // Comes last and so covers the squares and red lines: at 450 x 150, the part right of
            // x = 225 and below y = 75 alternates blue and yellow pixel by pixel.
            if (x > w / 2 && y > h / 2)
                colour = (x + y) % 2 == 0 ? qRgb(0, 0, 255) : qRgb(255, 255, 0);
            line[x] = colour;
        }
    }
    return picture;
}

QImage grey(int w, int h) {
    QImage picture(w, h, QImage::Format_Grayscale8);
    Noise noise;
    for (int y = 0; y < h; ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // The sum stays between 128 - 100 - 4 = 24 and 128 + 100 + 4 = 232, so level() only
            // rounds here.
            line[x] = static_cast<uchar>(
                level(128 + 100 * std::sin(x / 9.0) * std::cos(y / 13.0) + noise.next(9) - 4));
        }
    }
    return picture;
}

// Alpha across the width, a band that is transparent and one that is opaque; the colour
// under a transparent pixel must lend nothing.
QImage translucent(int w, int h) {
    QImage picture(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Rises from 0 at the left edge to 255 at x = w - 1, so w must be above 1. With h =
            // 200, rows 0 to 49 are then forced to 0 and rows 150 to 199 to 255.
            int alpha = level(255.0 * x / (w - 1));
            if (y < h / 4) alpha = 0;
            if (y >= 3 * h / 4) alpha = 255;
            const QRgb colour = (x / 10 + y / 10) % 2 == 0 ? qRgb(220, 30, 40) : qRgb(20, 60, 230);
            line[x] = qRgba(qRed(colour), qGreen(colour), qBlue(colour), alpha);
        }
    }
    return picture;
}

QByteArray exactJpeg() {
    return encoded(photo(300, 100), "JPG", 90);
}
QByteArray squareJpeg() {
    return encoded(photo(600, 600), "JPG", 90);
}
QByteArray tallPng() {
    return encoded(photo(100, 300), "PNG");
}
QByteArray photoJpeg() {
    return encoded(photo(640, 427), "JPG", 90);
}
QByteArray sharpPng() {
    return encoded(sharp(450, 150), "PNG");
}
QByteArray greyJpeg() {
    return encoded(grey(500, 250), "JPG", 90);
}
QByteArray alphaPng() {
    return encoded(translucent(400, 200), "PNG");
}
QByteArray widePng() {
    return encoded(photo(600, 200), "PNG");
}
QByteArray bmp() {
    return encoded(sharp(320, 120), "BMP");
}
QByteArray largeJpeg() {
    return encoded(photo(1200, 400), "JPG", 90);
}
QByteArray jpegCutShort() {
    // The first half keeps the start of the file, so it is still recognised as a JPEG and fails
    // for its missing data.
    const QByteArray whole = photoJpeg();
    return whole.left(whole.size() / 2);
}
QByteArray pngCutShort() {
    const QByteArray whole = sharpPng();
    return whole.left(whole.size() / 2);
}
QByteArray hugeJpeg() {
    return jpegDeclaring(11000);
}
QByteArray inflatingPng() {
    return pngInflatingTo(11000);
}
QByteArray words() {
    return "these are words, not a picture\n";
}
QByteArray empty() {
    return {};
}

// 11000 x 11000 is 121 million pixels. The text repeats the size that hugeJpeg() and
// inflatingPng() pass, so the three must change together.
constexpr const char* kTooLarge =
    "the picture is too large: 11000x11000 pixels, more than 25 megapixels";

// Names must be unique, as bannerCase() returns the first match. A row that ends after its
// function takes ratio 1.0 and no refusal, which marks a picture to be shown.
const BannerCase kCases[] = {
    {"exact_300x100_jpeg", exactJpeg},
    {"squeezed_600x600_jpeg", squareJpeg},
    {"widened_100x300_png", tallPng},
    {"photo_640x427_jpeg", photoJpeg},
    {"sharp_450x150_png", sharpPng},
    {"grey_500x250_jpeg", greyJpeg},
    {"alpha_400x200_png", alphaPng},
    {"png_600x200_named_jpg", widePng},
    {"bmp_320x120", bmp},
    {"at_2x_1200x400_jpeg", largeJpeg, 2.0},
    {"at_1.5x_1200x400_jpeg", largeJpeg, 1.5},
    // libjpeg pads the rest with grey, and says so.
    {"jpeg_cut_short", jpegCutShort, 1.0,
     "the picture is damaged: Corrupt JPEG data: premature end of data segment"},
    {"png_cut_short", pngCutShort, 1.0, "the picture is damaged: the PNG is cut short"},
    {"jpeg_of_11000x11000", hugeJpeg, 1.0, kTooLarge},
    {"png_inflating_to_11000x11000", inflatingPng, 1.0, kTooLarge},
    {"words", words, 1.0, "not a picture that can be decoded"},
    {"empty", empty, 1.0, "the file is empty"},
};

// The checksum PNG chunks end with: it starts from all ones, takes the low bit first and is
// inverted at the end. Over the four letters IEND it gives AE426082.
std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction yields all ones when the low bit is 1 and zero otherwise, so the
            // constant is mixed in only when a 1 is shifted out.
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// 11000 becomes the bytes 00 00 2A F8.
QByteArray bigEndian(std::uint32_t value) {
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// The length counts the data alone, while the checksum covers type and data.
QByteArray chunk(const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type) + data;
    return bigEndian(static_cast<std::uint32_t>(data.size())) + body + bigEndian(crc32(body));
}

}  // namespace

std::span<const BannerCase> bannerCases() {
    return kCases;
}

// The reference points into the static table, so it stays valid after the call.
const BannerCase& bannerCase(const std::string& name) {
    for (const BannerCase& c : kCases) {
        if (name == c.name) return c;
    }
    throw std::invalid_argument("no banner case " + name);
}

QByteArray jpegDeclaring(int size) {
    QByteArray jpeg = encoded(photo(16, 16), "JPG", 90);
    // Through the segments to the frame header: marker, length, precision, height, width.
    qsizetype at = 2;
    // 0xC0 marks the baseline frame header. The bound keeps the nine bytes from the marker to the
    // width inside the array.
    while (at + 9 < jpeg.size() && static_cast<unsigned char>(jpeg[at + 1]) != 0xC0) {
        // A segment's length counts its own two bytes but not the marker's two, so a segment of
        // length 16 at 2 leads to 20.
        at += 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2);
    }
    // The header stores each side in 16 bits, so size can be at most 65535.
    const auto side = static_cast<quint16>(size);
    qToBigEndian(side, jpeg.data() + at + 5);
    qToBigEndian(side, jpeg.data() + at + 7);
    return jpeg;
}

QByteArray pngInflatingTo(int size) {
    QByteArray header =
        bigEndian(static_cast<std::uint32_t>(size)) + bigEndian(static_cast<std::uint32_t>(size));
    // The count is given because the array would otherwise end at the first zero byte.
    header += QByteArray("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
    // Each row a filter byte and its pixels, all zero; qCompress puts the length first.
    const auto raw = static_cast<qsizetype>(size) * (size + 1);
    // IDAT takes the bare zlib stream, so the four length bytes are cut off. For 11000 the input
    // is 11000 * 11001 = 121,011,000 bytes.
    const QByteArray zlib = qCompress(QByteArray(raw, '\0'), 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n") + chunk("IHDR", header) + chunk("IDAT", zlib) +
           chunk("IEND", {});
}

}  // namespace quillmarsh::app::cases
