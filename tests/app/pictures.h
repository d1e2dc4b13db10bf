#pragma once

#include <QColor>
#include <QImage>
#include <filesystem>

namespace quillmarsh::app::testing {

// A w x h picture whose red says left/right half, green top/bottom half, and blue marks a
// band one tenth deep along every edge: resampling that crops or letter-boxes moves them.
QImage markedPicture(int w, int h);

// Colour expected at a point of the resampled 300 x 100 banner, from the same marks.
QColor markAt(int x, int y);

// True when every channel differs by at most tolerance.
bool near(const QColor& a, const QColor& b, int tolerance);

// A fresh empty directory, removed with everything in it when the object dies.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quillmarsh::app::testing
