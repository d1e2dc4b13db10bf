#include "app/startup.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <string>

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

TEST_F(BannerTest, FailuresNameTheFile) {
    const std::string missing = (dir_.path() / "absent.jpg").string();
    const std::string text = (dir_.path() / "text.jpg").string();
    QFile file(QString::fromStdString(text));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just some words\n");
    file.close();
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {missing, "No such file or directory"},
        {dir_.path().string(), "it is a directory, not a picture"},
        {text, "not a picture that can be decoded: no decode delegate for this image format"},
    };
    for (const auto& c : cases) {
        try {
            loadBanner(c.path);
            ADD_FAILURE() << c.path << " loaded";
        } catch (const BannerError& e) {
            EXPECT_EQ(e.what(), "cannot load the banner \"" + c.path + "\": " + c.reason);
        }
    }
}

class MainWindowTest : public BannerTest {
protected:
    void SetUp() override {
        window_ = buildMainWindow(save(markedPicture(300, 100), "quillmarsh.jpg", "JPG"));
        window_.root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.root.get()));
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
    EXPECT_EQ(window_.panel->pixmap().toImage().convertToFormat(QImage::Format_RGBA8888),
              window_.img);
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
    const QSize sizes[] = {{900, 700}, {400, 250}, {150, 120}, {600, 400}};
    for (const QSize size : sizes) {
        window_.root->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(window_.root->size(), size) << "the window sets no minimum";
        EXPECT_EQ(window_.panel->geometry(), QRect(0, size.height() - 100, size.width(), 100));
        EXPECT_EQ(window_.view->geometry(), QRect(0, 0, size.width(), size.height() - 100));
    }
}

}  // namespace
}  // namespace quillmarsh::app
