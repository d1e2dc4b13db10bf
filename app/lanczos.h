#pragma once

#include <QImage>
#include <QSize>

namespace quillmarsh::app {

// The picture resampled to exactly `size`, stretched or squeezed, with a separable Lanczos
// filter of three lobes, as ImageMagick's `-filter Lanczos -resize WxH!` does it: the filter
// widened by the scale when shrinking, so that every source pixel counts; its weights cut at
// the picture's edges and normalised; colours weighed by their alpha. Takes RGB32 or ARGB32
// (not premultiplied) and gives the same format; at the picture's own size, a copy.
QImage resampleLanczos(const QImage& picture, QSize size);

}  // namespace quillmarsh::app
