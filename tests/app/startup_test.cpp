/*
 * Checks the start of the program from the window's geometry text through banner loading to the
 * finished window. Banner tests write a file into the fixture's temporary directory, load it by
 * path and compare the result with known marks, exact pixels or the output of ImageMagick run as a
 * separate process. The shared case table is split by its refusal field: rows without one go to
 * the pixel comparison, the others to the test of error lines. MainWindowTest builds on the same
 * fixture and makes and shows a new window before each of its tests.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/lanczos.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tests/app/banner_cases.h"
#include "tests/app/pictures.h"

namespace quillmarsh::app {
namespace {

namespace fs = std::filesystem;
using pictures::markAt;
using pictures::markedPicture;
using pictures::near;
using test::writeFile;

struct GeometryCase {
    int ws;
    int hs;
    const char* text;
};

TEST(GeometryText, CentresAndDropsHalvesTowardZero) {
    // The offsets are half of what 600 x 400 leaves over: (1920 - 600) / 2 = 660 and (1080 - 400)
    // / 2 = 340. A negative one keeps its sign behind the plus, as (500 - 600) / 2 = -50 shows.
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
        // The window is not shown, so no window manager can move or resize it before the checks.
        // The second row makes sure that +-50 is read back as x = -50.
        applyGeometry(window, c.text);
        EXPECT_EQ(window.size(), c.frame.size()) << c.text;
        EXPECT_EQ(window.pos(), c.frame.topLeft()) << c.text;
    }
}

// GoogleTest makes a new fixture for each test, so each one gets its own directory and file names
// may repeat between tests.
class BannerTest : public ::testing::Test {
protected:
    // The format argument decides the encoding and the ending of name does not, which lets a test
    // give a file a misleading name. A failed save is recorded, but the path is still returned and
    // the test goes on.
    std::string save(const QImage& picture, const char* name, const char* format) {
        std::string path = (dir_.path() / name).string();
        EXPECT_TRUE(picture.save(QString::fromStdString(path), format));
        return path;
    }
    // In a folder of its own under the program's own name, whatever the content.
    std::string saveBytes(const QByteArray& bytes, const std::string& folder) {
        fs::create_directories(dir_.path() / folder);
        const fs::path path = dir_.path() / folder / "quillmarsh.jpg";
        // The size is passed along because picture data contains zero bytes, at which a plain C
        // string would end.
        writeFile(path,
                  std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        return path.string();
    }
    test::TempDir dir_;
};

TEST_F(BannerTest, AnySizeBecomesExactly300By100WithNothingCropped) {
    // The sides are scaled by different factors: 100 x 300 grows threefold across and shrinks to a
    // third down, while 1000 x 50 shrinks across and doubles down. Keeping the aspect ratio would
    // fail on all but the first.
    const QSize sizes[] = {{300, 100}, {600, 600}, {100, 300}, {1000, 50}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        const QImage img =
            loadBanner(save(markedPicture(size.width(), size.height()), "picture.png", "PNG"));
        ASSERT_EQ(img.size(), QSize(300, 100));
        // Well inside each mark, away from the filter's ringing at their borders.
        const QPoint probes[] = {{75, 30},  {225, 30}, {75, 70},  {225, 70}, {110, 4},
                                 {190, 96}, {10, 30},  {290, 70}, {60, 25},  {240, 75}};
        // (110, 4) and (190, 96) lie in the top and bottom bands, (10, 30) and (290, 70) in the
        // side bands. The other six check the halves inside, so a crop that loses an edge shows
        // up.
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
    EXPECT_EQ(img.format(), QImage::Format_RGB32);
    // PNG keeps pixels exactly, so equality without a tolerance proves that a picture already at
    // 300 x 100 is not filtered. Both sides need the same format, as comparing images includes it.
    EXPECT_TRUE(img == picture.convertToFormat(QImage::Format_RGB32));
}

// ImageMagick's own Lanczos, the oracle: convert FILE -filter FILTER -resize WxH! as RGBA.
QImage magickResize(const std::string& path, QSize size, const char* filter = "Lanczos") {
    QProcess convert;
    // The exclamation mark makes convert ignore the aspect ratio; without it, 600 x 600 fitted
    // into 300 x 100 would come out as 100 x 100. The output is bare RGBA bytes on standard
    // output, with no header.
    convert.start(
        QUILLMARSH_CONVERT,
        {QString::fromStdString(path), QStringLiteral("-filter"), QString::fromLatin1(filter),
         QStringLiteral("-resize"), QStringLiteral("%1x%2!").arg(size.width()).arg(size.height()),
         QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("rgba:-")});
    // A bound for a hang only.
    if (!convert.waitForFinished(120'000) || convert.exitCode() != 0) {
        ADD_FAILURE() << "convert failed: " << convert.readAllStandardError().toStdString();
        return {};
    }
    const QByteArray out = convert.readAllStandardOutput();
    // Raw output carries no size of its own, so its byte count is the one check possible: 300 x
    // 100 must give 120,000 bytes.
    if (out.size() != qsizetype{size.width()} * size.height() * 4) {
        ADD_FAILURE() << "convert gave " << out.size() << " bytes";
        return {};
    }
    // This QImage constructor only borrows the bytes of out, which is destroyed on return; copy()
    // gives the result memory of its own.
    return QImage(reinterpret_cast<const uchar*>(out.constData()), size.width(), size.height(),
                  QImage::Format_RGBA8888)
        .copy();
}

// Puts both sides of a comparison in the same byte order, R, G, B, A, whatever format they had.
// Pictures without alpha get 255 there.
QImage rgba(const QImage& img) {
    return img.convertToFormat(QImage::Format_RGBA8888);
}

// The largest difference of any channel, alpha included, at any pixel.
int largestDifference(const QImage& a, const QImage& b) {
    // No two bytes differ by more than 255, so 256 fails an upper bound. The empty picture from a
    // failed magickResize() also ends here; where a test wants a large difference, 256 would pass,
    // and it is the failure already recorded that fails the test.
    if (a.size() != b.size()) return 256;
    const QImage p = rgba(a);
    const QImage q = rgba(b);
    int most = 0;
    for (int y = 0; y < p.height(); ++y) {
        const uchar* left = p.constScanLine(y);
        const uchar* right = q.constScanLine(y);
        // Walks bytes and not pixels, four to a pixel, so alpha is compared like the colours.
        for (int i = 0; i < p.width() * 4; ++i) {
            most = std::max(most, std::abs(left[i] - right[i]));
        }
    }
    return most;
}

// Every picture of the table at its screen's pixel ratio, held against ImageMagick's Lanczos
// to the same device pixels.
TEST_F(BannerTest, EachPictureIsImageMagicksLanczosWithinTwoLevels) {
    // A failed ASSERT returns from this lambda only, so one bad picture does not keep the rest of
    // the table from being checked.
    const auto check = [](const std::string& name, const std::string& path, double ratio) {
        SCOPED_TRACE(name);
        const QSize pixels = bannerPixels(ratio);
        const QImage img = loadBanner(path, ratio);
        ASSERT_EQ(img.size(), pixels);
        EXPECT_EQ(img.devicePixelRatio(), ratio);
        // The size in device pixels divided by the ratio must come back to the banner's size: at
        // 1.5, 450 x 150 pixels are laid out as 300 x 100.
        EXPECT_EQ(img.deviceIndependentSize(), QSizeF(300, 100));
        const int most = largestDifference(img, magickResize(path, pixels));
        // Printed for passing cases as well, so a drift towards the limit of 2 can be seen before
        // it fails.
        std::printf("  %-32s %gx  largest difference to ImageMagick: %d\n", name.c_str(), ratio,
                    most);
        EXPECT_LE(most, 2);
    };
    for (const cases::BannerCase& c : cases::bannerCases()) {
        // The case name becomes the folder, which keeps the files apart although they share one
        // file name.
        if (c.refusal == nullptr) check(c.name, saveBytes(c.bytes(), c.name), c.ratio);
    }
    check("the shipped banner", QUILLMARSH_BANNER, 1.0);
}

// Not any smooth resampling: where filters differ, this is Lanczos's.
TEST_F(BannerTest, ResamplesWithTheLanczosFilter) {
    // Fine stripes both ways, up in one direction and down in the other.
    QImage stripes(97, 400, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y) {
        for (int x = 0; x < stripes.width(); ++x) {
            // Red repeats every three pixels, green every five rows and blue every two, so the
            // picture is nearly all fine detail, where filters differ most. The peaks are 240, 240
            // and 255, within range.
            stripes.setPixelColor(x, y, QColor((x % 3) * 120, (y % 5) * 60, ((x + y) % 2) * 255));
        }
    }
    const std::string path = save(stripes, "stripes.png", "PNG");
    const QImage img = loadBanner(path);
    EXPECT_LE(largestDifference(img, magickResize(path, {300, 100})), 2);
    // Shows that the picture can tell filters apart: if Mitchell or Triangle also came within 2,
    // the check above would prove nothing about Lanczos.
    EXPECT_GT(largestDifference(img, magickResize(path, {300, 100}, "Mitchell")), 8);
    EXPECT_GT(largestDifference(img, magickResize(path, {300, 100}, "Triangle")), 8);
}

TEST(ResampleLanczos, AFlatColourStaysFlatWhateverTheScale) {
    // The sizes run from a single source pixel, where almost the whole filter falls outside the
    // picture, to 2000 x 2000, reduced by about 6.7 across and 20 down.
    const QSize sizes[] = {{1, 1}, {7, 3}, {300, 100}, {1000, 10}, {10, 1000}, {2000, 2000}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        QImage flat(size, QImage::Format_RGB32);
        flat.fill(qRgb(10, 128, 250));
        const QImage img = resampleLanczos(flat, {300, 100});
        // The weights cut at the edges still add up to one.
        QImage expected(300, 100, QImage::Format_RGB32);
        expected.fill(qRgb(10, 128, 250));
        // Exact equality is meant: weights adding up to 0.99 would turn 250 into about 247.
        EXPECT_TRUE(img == expected);
    }
}

TEST(ResampleLanczos, ATransparentPixelLendsNoColour) {
    // Transparent red beside opaque blue, both ways: no pixel that shows turns purple.
    for (const QSize size : {QSize(31, 17), QSize(900, 700)}) {
        // ARGB32 is not premultiplied, so the red really is stored under alpha 0. A premultiplied
        // format would have turned it black and left nothing to test.
        QImage picture(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                // One pixel in three is opaque blue. Averaging the colours without regard to alpha
                // would give a red near 255 * 2 / 3 = 170.
                picture.setPixel(x, y,
                                 (x + y) % 3 == 0 ? qRgba(0, 0, 255, 255) : qRgba(255, 0, 0, 0));
            }
        }
        const QImage img = resampleLanczos(picture, {300, 100});
        ASSERT_EQ(img.format(), QImage::Format_ARGB32);
        int shown = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 300; ++x) {
                const QRgb p = img.pixel(x, y);
                // A fully transparent result shows no colour, so whatever it holds is allowed.
                if (qAlpha(p) == 0) continue;
                ++shown;
                ASSERT_EQ(qRed(p), 0) << "at " << x << "," << y;
            }
        }
        // Guards against an empty pass: if all pixels came out transparent, the loop would have
        // checked none.
        EXPECT_GT(shown, 0);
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
        {"banner.bmp", "GIF", "GIF8"},  // Qt reads GIF, but writes none: ImageMagick does
    };
    for (const auto& c : cases) {
        const QImage picture = markedPicture(600, 200);
        std::string path = (dir_.path() / c.name).string();
        if (std::string(c.format) == "GIF") {
            const std::string png = save(picture, "for_gif.png", "PNG");
            // The gif: prefix overrides the .bmp ending, from which convert would otherwise choose
            // the format. execute() returns the exit code, or a negative number when the program
            // crashes or cannot start.
            ASSERT_EQ(
                QProcess::execute(QUILLMARSH_CONVERT, {QString::fromStdString(png),
                                                       QString::fromStdString("gif:" + path)}),
                0);
        } else {
            path = save(picture, c.name, c.format);
        }
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Checks the test's own input: the first bytes must be those of the intended format, or
        // the mismatch between name and content would not be tested.
        ASSERT_TRUE(file.read(8).startsWith(c.magic)) << c.name << " is not " << c.format;
        const QImage img = loadBanner(path);
        EXPECT_EQ(img.size(), QSize(300, 100)) << c.name;
        // The tolerance is 40 and not the 24 used for PNG files, since JPEG is lossy and GIF is
        // limited to 256 colours.
        EXPECT_TRUE(near(img.pixelColor(75, 30), markAt(75, 30), 40)) << c.name;
    }
}

struct RefusalCase {
    const char* name;
    // Called with a path whose folder exists but which does not exist itself; it puts there what
    // loadBanner() has to refuse, or nothing for the missing file.
    std::function<void(const fs::path& path)> prepare;
    std::string reason;
};

// Each refusal is one line that names the file and says why, in plain words, quickly: no
// read waits on a pipe, no picture too large is decoded.
TEST_F(BannerTest, RefusesWhatItCannotShowInOneLineNamingTheFile) {
    std::vector<RefusalCase> refusals = {
        {"missing", [](const fs::path&) {}, "No such file or directory"},
        {"directory", [](const fs::path& path) { fs::create_directory(path); },
         "it is a directory, not a picture"},
        {"pipe without a writer",
         [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"endless bytes", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         "it is not a regular file"},
        {"symbolic link to itself",  // unreadable even for root
         [](const fs::path& path) { fs::create_symlink(path, path); },
         "Too many levels of symbolic links"},
        {"larger than the bound",
         [](const fs::path& path) {
             // The file has to exist before resize_file() can extend it. One byte over the limit
             // is the smallest size to be refused, and none of it has to be built in memory.
             writeFile(path, "");
             fs::resize_file(path, static_cast<std::uintmax_t>(kMaxBannerBytes) + 1);
         },
         "the file is too large: more than 64 MiB"},
    };
    for (const cases::BannerCase& c : cases::bannerCases()) {
        if (c.refusal == nullptr) continue;
        // The lambda captures this by value, so the bytes outlive the loop turn and are still
        // there when prepare runs in the second loop.
        const QByteArray bytes = c.bytes();
        refusals.push_back({c.name,
                            [bytes](const fs::path& path) {
                                writeFile(path,
                                          std::string_view(bytes.constData(),
                                                           static_cast<std::size_t>(bytes.size())));
                            },
                            c.refusal});
    }
    int n = 0;
    for (const RefusalCase& c : refusals) {
        SCOPED_TRACE(c.name);
        // Numbered folders are used because the case names contain spaces; the first case, the
        // missing file, is looked for in case1.
        const fs::path path = dir_.path() / ("case" + std::to_string(++n)) / "quillmarsh.jpg";
        fs::create_directories(path.parent_path());
        c.prepare(path);
        // Stays empty when nothing is thrown, so a file wrongly accepted fails the comparison
        // below.
        std::string error;
        try {
            loadBanner(path.string());
        } catch (const BannerError& e) {
            error = e.what();
        }
        // The whole message is compared and not a part of it, so extra text or a second line fails
        // as well.
        EXPECT_EQ(error, "cannot load the banner \"" + path.string() + "\": " + c.reason);
    }
}

// The banner the build draws is sharp at 2x: it has the device pixels, shown as they are.
TEST_F(BannerTest, TheShippedBannerHasThePixelsOfAScreenAt2x) {
    // Converted because comparing images includes their format, and loadBanner() is expected to
    // give RGB32 for a picture without transparency.
    const QImage file = QImage(QUILLMARSH_BANNER).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(file.size(), bannerPixels(2.0));
    EXPECT_TRUE(loadBanner(QUILLMARSH_BANNER, 2.0) == file);
}

TEST(PngEnd, FollowsTheChunksToTheEndChunk) {
    const QByteArray signature("\x89PNG\r\n\x1a\n");
    // Builds length, type, data and four filler bytes where the checksum belongs, 12 bytes around
    // the data. Since the whole file is expected to be accepted, pngEnd() must not depend on
    // correct checksums.
    const auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray length(4, '\0');
        qToBigEndian(static_cast<quint32>(data.size()), length.data());
        return length + type + data + QByteArray(4, '\x11');
    };
    const QByteArray header = chunk("IHDR", QByteArray(13, '\x01'));
    const QByteArray data = chunk("IDAT", QByteArray(40, '\x02'));
    const QByteArray end = chunk("IEND", {});
    // 8 bytes of signature, 25 of header, 52 of data and 12 of end chunk make 97, the position
    // expected with and without trailing bytes.
    const QByteArray whole = signature + header + data + end;
    QByteArray tooLong = signature + header;
    // 80 00 00 00 is 2147483648, one more than the largest length allowed, and negative if read as
    // a signed number. The count 8 is given because the zeros would otherwise end the array early.
    tooLong += QByteArray("\x80\x00\x00\x00IDAT", 8);
    const struct {
        const char* name;
        QByteArray bytes;
        // The position just past the end chunk, or nullopt when the chunks do not lead to a
        // complete one.
        std::optional<qsizetype> end;
    } cases[] = {
        {"whole", whole, whole.size()},
        {"bytes after the end chunk", whole + "trailing", whole.size()},
        {"cut inside the end chunk", whole.left(whole.size() - 1), std::nullopt},
        {"cut inside the data", whole.left(signature.size() + header.size() + 20), std::nullopt},
        {"no end chunk", signature + header + data, std::nullopt},
        {"a length beyond PNG's 2^31 - 1", tooLong + QByteArray(64, '\0') + end, std::nullopt},
        {"signature alone", signature, std::nullopt},
        {"not a PNG", QByteArray("GIF89a") + header + end, std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pngEnd(c.bytes), c.end) << c.name;
    }
}

class MainWindowTest : public BannerTest {
protected:
    void SetUp() override {
        // The picture already has the banner's size, so a window at ratio 1 needs no resampling.
        window_ = buildMainWindow(save(markedPicture(300, 100), "quillmarsh.jpg", "JPG"));
        window_.root->show();
        // A failed ASSERT in SetUp() makes GoogleTest skip the test body, so no geometry is read
        // from a window that never appeared.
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
    // A pixmap may keep its pixels in another format than the image it came from, so both are
    // converted before they are compared.
    EXPECT_EQ(rgba(window_.panel->pixmap().toImage()), rgba(window_.img));
}

TEST_F(MainWindowTest, BannerIsPlacedFirstAndSitsBelowTheForm) {
    // Without the direct-children option the form's own widgets would be listed too. The order is
    // that of stacking, lowest first, so the panel at 0 lies beneath the form.
    const QList<QWidget*> children =
        window_.root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0], window_.panel);
    EXPECT_EQ(children[1], window_.view);
    // The window's 400 rows are split without gap or overlap: the form takes 0 to 299, the banner
    // strip 300 to 399.
    EXPECT_EQ(window_.view->geometry(), QRect(0, 0, 600, 300));
    EXPECT_EQ(window_.panel->geometry(), QRect(0, 300, 600, 100));
    EXPECT_TRUE(window_.panel->alignment() & Qt::AlignCenter);
}

TEST_F(MainWindowTest, ResizingMovesOnlyTheFormWhileTheStripKeepsItsHeight) {
    const ui::MainView& view = *window_.view;
    // Taken before the first resize, at the window's starting size, as the reference for all later
    // ones.
    const QSize label = view.labels->size();
    const QSize field = view.tweet1->size();
    // 150 x 120 leaves the form just 20 rows above the strip. The last entry returns to the
    // starting size, which shows that earlier steps leave no lasting shift.
    const QSize sizes[] = {{900, 700}, {600, 300}, {450, 400}, {400, 250}, {150, 120}, {600, 400}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window_.root->resize(size);
        // Layout work can wait in the event queue, so it is processed before any geometry is read.
        QApplication::processEvents();
        EXPECT_EQ(window_.root->size(), size) << "the window sets no minimum";
        EXPECT_EQ(window_.panel->geometry(), QRect(0, size.height() - 100, size.width(), 100));
        EXPECT_EQ(window_.view->geometry(), QRect(0, 0, size.width(), size.height() - 100));
        // The form's widgets are neither squeezed nor pushed aside, only cut by its edges.
        EXPECT_EQ(view.labels->size(), label);
        EXPECT_EQ(view.tweet1->size(), field);
        // A centred field has x = (width - field width) / 2; doubling keeps this in whole numbers.
        // The 1 allows for an odd remainder: 151 spare pixels give x = 75, and 150 - 151 = -1. In
        // a window narrower than the field, x is negative and the same rule holds.
        EXPECT_LE(std::abs(2 * view.tweet1->x() + field.width() - size.width()), 1);
    }
}

}  // namespace
}  // namespace quillmarsh::app
