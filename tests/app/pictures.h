#pragma once

#include <QColor>
#include <QImage>

namespace quillmarsh::app::pictures {

// A w x h picture whose red says left/right half, green top/bottom half, and blue marks a
// band one tenth deep along every edge: resampling that crops or letter-boxes moves them.
QImage markedPicture(int w, int h);

// Colour expected at a point of the resampled 300 x 100 banner, from the same marks.
QColor markAt(int x, int y);

// True when every channel differs by at most tolerance.
bool near(const QColor& a, const QColor& b, int tolerance);

}  // namespace quillmarsh::app::pictures
