#include "app/startup.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "tests/app/pictures.h"

namespace quillmarsh::app {
namespace {

using pictures::markAt;
using pictures::markedPicture;
using pictures::near;

struct GeometryCase {
    int ws;
    int hs;
    const char* text;
};

TEST(GeometryText, CentresAndDropsHalvesTowardZero) {
    const GeometryCase cases[] = {
        {1920, 1080, "600x400+660+340"}, {1366, 768, "600x400+383+184"},
        {1365, 767, "600x400+382+183"},  // 382.5 and 183.5
        {500, 400, "600x400+-50+0"},     // narrower than the window: sign kept after '+'
        {599, 400, "600x400+0+0"},       // -0.5 truncates to 0, not to -1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geometryText(c.ws, c.hs), c.text) << c.ws << "x" << c.hs;
    }
}

TEST(ApplyGeometry, SizesTheInteriorAndPlacesTheCorner) {
    const struct {
        const char* text;
        QRect frame;
    } cases[] = {
        {"600x400+660+340", QRect(660, 340, 600, 400)},
        {"600x400+-50+0", QRect(-50, 0, 600, 400)},
    };
    for (const auto& c : cases) {
        QWidget window;
        applyGeometry(window, c.text);
        EXPECT_EQ(window.size(), c.frame.size()) << c.text;
        EXPECT_EQ(window.pos(), c.frame.topLeft()) << c.text;
    }
}

class BannerTest : public ::testing::Test {
protected:
    std::string save(const QImage& picture, const char* name, const char* format) {
        std::string path = (dir_.path() / name).string();
        EXPECT_TRUE(picture.save(QString::fromStdString(path), format));
        return path;
    }
    test::TempDir dir_;
};

TEST_F(BannerTest, AnySizeBecomesExactly300By100WithNothingCropped) {
    const QSize sizes[] = {{300, 100}, {600, 600}, {100, 300}, {1000, 50}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        const QImage img =
            loadBanner(save(markedPicture(size.width(), size.height()), "picture.png", "PNG"));
        ASSERT_EQ(img.size(), QSize(300, 100));
        // Well inside each mark, away from the filter's ringing at their borders.
        const QPoint probes[] = {{75, 30},  {225, 30}, {75, 70},  {225, 70}, {110, 4},
                                 {190, 96}, {10, 30},  {290, 70}, {60, 25},  {240, 75}};
        for (const QPoint p : probes) {
            EXPECT_TRUE(near(img.pixelColor(p), markAt(p.x(), p.y()), 24))
                << "at " << p.x() << "," << p.y() << " got "
                << img.pixelColor(p).name().toStdString();
        }
    }
}

TEST_F(BannerTest, ExactSizeIsShownUnchanged) {
    const QImage picture = markedPicture(300, 100);
    const QImage img = loadBanner(save(picture, "exact.png", "PNG"));
    ASSERT_EQ(img.size(), picture.size());
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 300; ++x) {
            ASSERT_TRUE(near(img.pixelColor(x, y), picture.pixelColor(x, y), 1))
                << "at " << x << "," << y;
        }
    }
}

TEST_F(BannerTest, DecodesByContentWhateverTheName) {
    const struct {
        const char* name;
        const char* format;
        const char* magic;
    } cases[] = {
        {"banner.png", "JPG", "\xFF\xD8\xFF"},
        {"banner.jpg", "PNG", "\x89PNG"},
        {"banner", "BMP", "BM"},
    };
    for (const auto& c : cases) {
        const std::string path = save(markedPicture(600, 200), c.name, c.format);
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(file.read(8).startsWith(c.magic)) << c.name << " is not " << c.format;
        const QImage img = loadBanner(path);
        EXPECT_EQ(img.size(), QSize(300, 100)) << c.name;
        EXPECT_TRUE(near(img.pixelColor(75, 30), markAt(75, 30), 40)) << c.name;
    }
}

// On a screen at 1.5x or 2x the banner keeps its 300x100 logical pixels but takes the file's
// detail: ImageMagick's Lanczos to the screen's device pixels, not a 300x100 picture scaled up.
TEST_F(BannerTest, AtTheScreensPixelRatioTheBannerHasItsDevicePixels) {
    const std::string path = save(markedPicture(1200, 400), "big.png", "PNG");
    struct Case {
        double ratio;
        QSize pixels;
    };
    for (const Case c : {Case{1.0, {300, 100}}, Case{1.5, {450, 150}}, Case{2.0, {600, 200}}}) {
        SCOPED_TRACE(c.ratio);
        const QImage img = loadBanner(path, c.ratio);
        ASSERT_EQ(img.size(), c.pixels);
        EXPECT_EQ(img.devicePixelRatio(), c.ratio);
        EXPECT_EQ(img.deviceIndependentSize(), QSizeF(300, 100));
        Magick::Image expected(path);
        expected.colorSpace(Magick::sRGBColorspace);
        expected.filterType(Magick::LanczosFilter);
        Magick::Geometry size(static_cast<std::size_t>(c.pixels.width()),
                              static_cast<std::size_t>(c.pixels.height()));
        size.aspect(true);
        expected.resize(size);
        QImage theirs(c.pixels, QImage::Format_RGBA8888);
        for (int row = 0; row < c.pixels.height(); ++row) {
            expected.write(0, row, static_cast<std::size_t>(c.pixels.width()), 1, "RGBA",
                           Magick::CharPixel, theirs.scanLine(row));
        }
        EXPECT_TRUE(img.convertToFormat(QImage::Format_RGBA8888) == theirs)
            << "not ImageMagick's Lanczos to " << c.pixels.width() << "x" << c.pixels.height();
    }
}

// The same resampling by ImageMagick itself, with a filter of our choosing.
QImage magickResize(const std::string& path, Magick::FilterTypes filter) {
    Magick::Image image(path);
    image.filterType(filter);
    Magick::Geometry size(300, 100);
    size.aspect(true);
    image.resize(size);
    QImage out(300, 100, QImage::Format_RGB888);
    for (int y = 0; y < 100; ++y) {
        image.write(0, y, 300, 1, "RGB", Magick::CharPixel, out.scanLine(y));
    }
    return out;
}

int largestDifference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                             std::abs(p.blue() - q.blue())});
        }
    }
    return most;
}

TEST_F(BannerTest, ResamplesWithTheLanczosFilter) {
    // Fine stripes both ways, up in one direction and down in the other, where filters differ.
    QImage stripes(97, 400, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y) {
        for (int x = 0; x < stripes.width(); ++x) {
            stripes.setPixelColor(x, y, QColor((x % 3) * 120, (y % 5) * 60, ((x + y) % 2) * 255));
        }
    }
    const std::string path = save(stripes, "stripes.png", "PNG");
    const QImage img = loadBanner(path);
    EXPECT_LE(largestDifference(img, magickResize(path, Magick::LanczosFilter)), 1);
    EXPECT_GT(largestDifference(img, magickResize(path, Magick::MitchellFilter)), 8);
    EXPECT_GT(largestDifference(img, magickResize(path, Magick::TriangleFilter)), 8);
}

// The banner's path as it stood when it was last judged right, kept here as the reference: what
// the program shows must not change by a single pixel, nor any failure's message.
struct Outcome {
    QImage img;
    std::string error;
};

Outcome magickOutcome(const std::string& path, bool skipAtExactSize = true) {
    Outcome outcome;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.error = "unreadable";
        return outcome;
    }
    const QByteArray bytes = file.readAll();
    Magick::Image image;
    try {
        image.quiet(true);
        image.read(Magick::Blob(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        image.colorSpace(Magick::sRGBColorspace);
        if (!skipAtExactSize || image.columns() != 300 || image.rows() != 100) {
            image.filterType(Magick::LanczosFilter);
            Magick::Geometry size(300, 100);
            size.aspect(true);
            image.resize(size);
        }
    } catch (const Magick::Exception& e) {
        std::string reason = e.what();
        reason.erase(std::min(reason.size(), reason.find(" @ ")));
        reason.erase(0, reason.find(": ") + 2);
        if (reason.ends_with(" `'")) {
            reason.erase(reason.size() - 3);
        }
        outcome.error =
            "cannot load the banner \"" + path + "\": not a picture that can be decoded: " + reason;
        return outcome;
    }
    outcome.img = QImage(300, 100, QImage::Format_RGBA8888);
    for (int row = 0; row < 100; ++row) {
        image.write(0, row, 300, 1, "RGBA", Magick::CharPixel, outcome.img.scanLine(row));
    }
    return outcome;
}

QImage rgba(const QImage& img) {
    return img.convertToFormat(QImage::Format_RGBA8888);
}

Outcome programOutcome(const std::string& path) {
    Outcome outcome;
    try {
        outcome.img = loadBanner(path);
    } catch (const BannerError& e) {
        outcome.error = e.what();
    }
    return outcome;
}

bool opaque(const QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (img.pixelColor(x, y).alpha() != 255) return false;
        }
    }
    return true;
}

std::vector<std::byte> bytesOf(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    const QByteArray data = file.readAll();
    const auto* first = reinterpret_cast<const std::byte*>(data.constData());
    return {first, first + data.size()};
}

void writeBytes(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path;
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A picture that ImageMagick itself writes, for the kinds Qt cannot write.
void magickWrite(const QImage& picture, const std::string& path,
                 const std::function<void(Magick::Image&)>& adjust) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    std::vector<unsigned char> pixels;
    for (int y = 0; y < rgb.height(); ++y) {
        pixels.insert(pixels.end(), rgb.constScanLine(y),
                      rgb.constScanLine(y) + std::ptrdiff_t{rgb.width()} * 3);
    }
    Magick::Image image(static_cast<std::size_t>(rgb.width()),
                        static_cast<std::size_t>(rgb.height()), "RGB", Magick::CharPixel,
                        pixels.data());
    adjust(image);
    image.write(path);
}

QByteArray pngOf(const QImage& picture) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, "PNG"));
    return png;
}

// The PNG with a gAMA chunk of 1.0 right after its header, which neither Qt nor ImageMagick
// will write on request.
QByteArray withGammaOne(const QByteArray& png) {
    const QByteArray chunk = QByteArray("gAMA") + QByteArray("\x00\x01\x86\xA0", 4);  // 100000
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : chunk) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    crc = ~crc;
    QByteArray tail;
    for (const int shift : {24, 16, 8, 0}) {
        tail += static_cast<char>((crc >> shift) & 0xFF);
    }
    constexpr qsizetype kAfterHeader = 8 + 4 + 4 + 13 + 4;  // signature, then IHDR whole
    return png.left(kAfterHeader) + QByteArray("\x00\x00\x00\x04", 4) + chunk + tail +
           png.mid(kAfterHeader);
}

struct ParityCase {
    const char* name;
    std::function<void(const std::string& path)> prepare;
    const char* failure;  // the whole reason it fails with, where it must fail
    // Taken by Qt's reader alone, the one kind a build without ImageMagick shows.
    bool byQtAlone = false;
};

TEST_F(BannerTest, ShowsWhatTheImageMagickPathShowedPixelForPixel) {
    const QImage marked = markedPicture(300, 100);
    const auto saveAs = [](const QImage& picture, const char* format) {
        return [picture, format](const std::string& path) {
            ASSERT_TRUE(picture.save(QString::fromStdString(path), format));
        };
    };
    const auto byMagick = [&marked](const char* magick,
                                    const std::function<void(Magick::Image&)>& adjust) {
        return [&marked, magick, adjust](const std::string& path) {
            magickWrite(marked, std::string(magick) + ":" + path, adjust);
        };
    };
    QFile shippedFile(QUILLMARSH_BANNER);
    ASSERT_TRUE(shippedFile.open(QIODevice::ReadOnly));
    const QByteArray shipped = shippedFile.readAll();
    const auto shippedBanner = [&shipped](const std::string& path) { writeBytes(path, shipped); };
    const auto withAdobeProfile = [](Magick::Image& image) {
        const QByteArray icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        image.iccColorProfile(Magick::Blob(icc.constData(), static_cast<std::size_t>(icc.size())));
    };
    // An APP1 segment right after the start marker whose EXIF says "rotate by 90 degrees";
    // the picture is shown as stored, unturned.
    const auto withOrientation = [&marked](const std::string& path) {
        QBuffer jpeg;
        jpeg.open(QIODevice::WriteOnly);
        ASSERT_TRUE(marked.save(&jpeg, "JPG"));
        const QByteArray exif(
            "\xFF\xE1\x00\x22"
            "Exif\x00\x00"
            "MM\x00\x2A\x00\x00\x00\x08"
            "\x00\x01"
            "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
            "\x00\x00\x00\x00",
            36);
        writeBytes(path, jpeg.data().left(2) + exif + jpeg.data().mid(2));
    };
    QImage translucent = marked.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < translucent.height(); ++y) {
        for (int x = 0; x < translucent.width(); ++x) {
            QColor pixel = translucent.pixelColor(x, y);
            pixel.setAlpha((x + 2 * y) % 256);
            translucent.setPixelColor(x, y, pixel);
        }
    }
    const ParityCase cases[] = {
        // Drawn at 600x200 for screens at 2x: at 1x it is resampled, which Qt's reader does not.
        {"the shipped banner", shippedBanner, nullptr, false},
        {"JPEG with an EXIF orientation", withOrientation, nullptr, true},
        // The alpha channel is kept.
        {"PNG with alpha", saveAs(translucent, "PNG"), nullptr},
        {"exact 300x100 JPEG", saveAs(marked, "JPG"), nullptr, true},
        {"grey JPEG", byMagick("JPEG", [](Magick::Image& i) { i.type(Magick::GrayscaleType); }),
         nullptr, true},
        {"progressive JPEG",
         byMagick("JPEG", [](Magick::Image& i) { i.interlaceType(Magick::PlaneInterlace); }),
         nullptr, true},
        // The profile stays aside: nothing of it rides along on the image.
        // Qt hangs the profile on what it reads; the fresh copy leaves it aside.
        {"JPEG with an Adobe RGB profile", byMagick("JPEG", withAdobeProfile), nullptr, true},
        {"CMYK JPEG",
         byMagick("JPEG", [](Magick::Image& i) { i.colorSpace(Magick::CMYKColorspace); }), nullptr},
        // libjpeg warns and pads the rest.
        {"JPEG cut off halfway",
         [&shipped](const std::string& path) {
             writeBytes(path, shipped.left(shipped.size() / 2));
         },
         nullptr},
        {"JPEG cut off in its headers",
         [&shipped](const std::string& path) { writeBytes(path, shipped.left(200)); }, nullptr},
        // libjpeg would skip the stray bytes; ImageMagick no longer knows the file as a JPEG.
        {"stray bytes after the start marker",
         [&shipped](const std::string& path) {
             writeBytes(path, shipped.left(2) + QByteArray("\x00\x01", 2) + shipped.mid(2));
         },
         nullptr},
        {"PNG named .jpg", saveAs(marked, "PNG"), nullptr},
        // A gamma of one: ImageMagick takes it as linear light and converts it to sRGB.
        {"PNG of linear light",
         [&marked](const std::string& path) { writeBytes(path, withGammaOne(pngOf(marked))); },
         nullptr},
        {"squeezed from 600x600", saveAs(markedPicture(600, 600), "JPG"), nullptr},
        {"stretched from 100x300", saveAs(markedPicture(100, 300), "PNG"), nullptr},
        {"a 300x100 JPEG one pixel short", saveAs(markedPicture(300, 99), "JPG"), nullptr},
        {"words, not a picture",
         [](const std::string& path) { writeBytes(path, "just some words\n"); },
         "not a picture that can be decoded: no decode delegate for this image format"},
        {"empty", [](const std::string& path) { writeBytes(path, ""); },
         "not a picture that can be decoded: zero-length blob not permitted"},
        {"missing", [](const std::string&) {}, "No such file or directory"},
        {"directory", [](const std::string& path) { std::filesystem::create_directory(path); },
         "it is a directory, not a picture"},
        {"symbolic link to itself",  // unreadable even for root
         [](const std::string& path) { std::filesystem::create_symlink(path, path); },
         "Too many levels of symbolic links"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir_.path() / ("case" + std::to_string(++n) + ".jpg")).string();
        c.prepare(path);
        const Outcome shown = programOutcome(path);
        if (c.failure != nullptr) {
            EXPECT_EQ(shown.error, "cannot load the banner \"" + path + "\": " + c.failure);
        }
        const Outcome before = magickOutcome(path);
        if (before.error == "unreadable") {
            continue;  // fails before any decoding: nothing to hold against ImageMagick
        }
        EXPECT_EQ(shown.error, before.error);
        // Equal images also agree in colour space: none from the file may ride along.
        EXPECT_TRUE(rgba(shown.img) == before.img)
            << "the picture differs from the ImageMagick one";
        // Skipping Lanczos at scale one loses nothing: for an opaque picture ImageMagick's own
        // is the identity. (With alpha it weighs the colours by it, and rounds.)
        if (opaque(shown.img)) {
            EXPECT_TRUE(rgba(shown.img) == magickOutcome(path, false).img);
        }
        // Qt's reader takes what it shows exactly as ImageMagick does, and nothing else.
        const std::optional<QImage> plain = decodeCleanJpeg(bytesOf(path));
        EXPECT_EQ(plain.has_value(), c.byQtAlone);
        if (plain) {
            EXPECT_TRUE(rgba(*plain) == before.img) << "Qt's reader shows it otherwise";
        }
    }
}

// The banner the build draws is sharp at 2x: it has the device pixels, which Qt's own reader
// takes as they are (where the build has no ImageMagick to resample it).
TEST_F(BannerTest, TheShippedBannerHasThePixelsOfAScreenAt2x) {
    const std::vector<std::byte> shipped = bytesOf(QUILLMARSH_BANNER);
    const std::optional<JpegFrame> frame = jpegFrame(shipped);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size, bannerPixels(2.0));
    const std::optional<QImage> plain = decodeCleanJpeg(shipped, bannerPixels(2.0));
    ASSERT_TRUE(plain.has_value());
    const QImage img = loadBanner(QUILLMARSH_BANNER, 2.0);
    EXPECT_TRUE(img.convertToFormat(QImage::Format_RGBA8888) ==
                plain->convertToFormat(QImage::Format_RGBA8888))
        << "Qt's reader shows the shipped banner otherwise than ImageMagick at 2x";
}

// A JPEG segment: marker, two length bytes that count themselves, payload.
QByteArray segment(unsigned char marker, const QByteArray& payload) {
    const auto length = static_cast<unsigned>(payload.size() + 2);
    QByteArray out;
    out += '\xFF';
    out += static_cast<char>(marker);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    return out + payload;
}

// A frame header: precision, height, width, then three bytes per component.
QByteArray frame(int precision, int height, int width, int components) {
    QByteArray payload;
    payload += static_cast<char>(precision);
    payload += static_cast<char>(height >> 8);
    payload += static_cast<char>(height & 0xFF);
    payload += static_cast<char>(width >> 8);
    payload += static_cast<char>(width & 0xFF);
    payload += static_cast<char>(components);
    for (int i = 0; i < components; ++i) {
        payload += QByteArray("\x01\x11\x00", 3);
    }
    return payload;
}

TEST(JpegFrame, ReadsTheFrameOnlyFromWellFormedMarkers) {
    const QByteArray start("\xFF\xD8", 2);
    const QByteArray app0 =
        segment(0xE0, QByteArray("JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
    const QByteArray sof0 = segment(0xC0, frame(8, 100, 300, 3));
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<JpegFrame> frame;
    } cases[] = {
        {"baseline", start + app0 + sof0, JpegFrame{{300, 100}, 8, 3}},
        {"progressive", start + app0 + segment(0xC2, frame(8, 100, 300, 1)),
         JpegFrame{{300, 100}, 8, 1}},
        {"CMYK", start + segment(0xC0, frame(8, 100, 300, 4)), JpegFrame{{300, 100}, 8, 4}},
        {"12-bit", start + segment(0xC1, frame(12, 100, 300, 3)), JpegFrame{{300, 100}, 12, 3}},
        // Tables in the C0..CF range that are no frames: DHT, DAC.
        {"tables first",
         start + segment(0xC4, QByteArray(20, '\0')) + segment(0xCC, QByteArray(2, '\0')) + sof0,
         JpegFrame{{300, 100}, 8, 3}},
        {"fill bytes", start + QByteArray("\xFF\xFF", 2) + app0 + sof0,
         JpegFrame{{300, 100}, 8, 3}},
        // ImageMagick knows a JPEG by FF D8 FF; libjpeg would skip the bytes.
        {"stray bytes after the start", start + QByteArray("\x00\x01", 2) + app0 + sof0,
         std::nullopt},
        {"stray bytes between segments", start + app0 + QByteArray("\x00\x01", 2) + sof0,
         std::nullopt},
        {"scan before the frame", start + segment(0xDA, QByteArray(10, '\0')) + sof0, std::nullopt},
        {"restart marker before the frame", start + QByteArray("\xFF\xD0", 2) + sof0, std::nullopt},
        {"second start", start + start + sof0, std::nullopt},
        {"length below two", start + QByteArray("\xFF\xE0\x00\x01", 4) + sof0, std::nullopt},
        {"segment past the end", start + app0.left(10), std::nullopt},
        {"frame header too short", start + segment(0xC0, QByteArray(5, '\x08')), std::nullopt},
        {"no frame at all", start + app0, std::nullopt},
        {"start marker alone", start, std::nullopt},
        {"PNG", QByteArray("\x89PNG\r\n\x1A\n", 8) + sof0, std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* first = reinterpret_cast<const std::byte*>(c.bytes.constData());
        const std::optional<JpegFrame> got =
            jpegFrame(std::span(first, static_cast<std::size_t>(c.bytes.size())));
        ASSERT_EQ(got.has_value(), c.frame.has_value());
        if (got) {
            EXPECT_EQ(got->size, c.frame->size);
            EXPECT_EQ(got->precision, c.frame->precision);
            EXPECT_EQ(got->components, c.frame->components);
        }
    }
}

class MainWindowTest : public BannerTest {
protected:
    void SetUp() override {
        window_ = buildMainWindow(save(markedPicture(300, 100), "quillmarsh.jpg", "JPG"));
        window_.root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.root.get(), 60'000));  // a hang bound
    }
    MainWindow window_;
};

TEST_F(MainWindowTest, TitleAndCentredGeometry) {
    EXPECT_EQ(window_.root->windowTitle(), QStringLiteral("Quillmarsh"));
    // The offscreen screen is 1920 x 1080 with no frame.
    EXPECT_EQ(window_.root->geometry(), QRect(660, 340, 600, 400));
    EXPECT_TRUE(window_.root->isWindow());
    EXPECT_EQ(window_.view->parentWidget(), window_.root.get());
    EXPECT_EQ(window_.img.size(), QSize(300, 100));
    EXPECT_EQ(rgba(window_.panel->pixmap().toImage()), rgba(window_.img));
}

TEST_F(MainWindowTest, BannerIsPlacedFirstAndSitsBelowTheForm) {
    const QList<QWidget*> children =
        window_.root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0], window_.panel);
    EXPECT_EQ(children[1], window_.view);
    EXPECT_EQ(window_.view->geometry(), QRect(0, 0, 600, 300));
    EXPECT_EQ(window_.panel->geometry(), QRect(0, 300, 600, 100));
    EXPECT_TRUE(window_.panel->alignment() & Qt::AlignCenter);
}

TEST_F(MainWindowTest, ResizingMovesOnlyTheFormWhileTheStripKeepsItsHeight) {
    const ui::MainView& view = *window_.view;
    const QSize label = view.labels->size();
    const QSize field = view.tweet1->size();
    const QSize sizes[] = {{900, 700}, {600, 300}, {450, 400}, {400, 250}, {150, 120}, {600, 400}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window_.root->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(window_.root->size(), size) << "the window sets no minimum";
        EXPECT_EQ(window_.panel->geometry(), QRect(0, size.height() - 100, size.width(), 100));
        EXPECT_EQ(window_.view->geometry(), QRect(0, 0, size.width(), size.height() - 100));
        // The form's widgets are neither squeezed nor pushed aside, only cut by its edges.
        EXPECT_EQ(view.labels->size(), label);
        EXPECT_EQ(view.tweet1->size(), field);
        EXPECT_LE(std::abs(2 * view.tweet1->x() + field.width() - size.width()), 1);
    }
}

}  // namespace
}  // namespace quillmarsh::app
