/*
 * Paints test pictures whose colours tell where each pixel lies, and gives the colour to expect at
 * a point once such a picture has been scaled to 300 x 100.
 */
#include "tests/app/pictures.h"

#include <cstdlib>

namespace quillmarsh::app::pictures {

namespace {

QColor marks(bool left, bool top, bool edge) {
    return QColor(left ? 255 : 0, top ? 255 : 0, edge ? 255 : 0);
}

}  // namespace

QImage markedPicture(int w, int h) {
    QImage picture(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool edge = x < w / 10 || x >= w - w / 10 || y < h / 10 || y >= h - h / 10;
            picture.setPixelColor(x, y, marks(x < w / 2, y < h / 2, edge));
        }
    }
    return picture;
}

QColor markAt(int x, int y) {
    // The limits that markedPicture reaches for 300 x 100: bands of 30 and 10, halves at 150 and
    // 50.
    const bool edge = x < 30 || x >= 270 || y < 10 || y >= 90;
    return marks(x < 150, y < 50, edge);
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace quillmarsh::app::pictures
