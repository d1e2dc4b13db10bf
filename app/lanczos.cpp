#include "app/lanczos.h"

#include <QRgb>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <vector>

namespace quillmarsh::app {

namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double angle = std::numbers::pi * x;
    return std::sin(angle) / angle;
}

double lanczos(double x) {
    x = std::abs(x);
    return x < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// The source pixels that make one output pixel along an axis.
struct Taps {
    int first = 0;
    int count = 0;
    std::size_t weights = 0;  // where the first one's weight is in Axis::weights
};

struct Axis {
    std::vector<Taps> taps;  // one per output pixel
    std::vector<float> weights;
};

Axis axisOf(int from, int to) {
    const double factor = static_cast<double>(to) / from;
    const double scale = std::max(1.0 / factor, 1.0);
    const double support = kLobes * scale;
    Axis axis;
    std::vector<double> weights;
    for (int i = 0; i < to; ++i) {
        // ImageMagick's nudge, so that a centre on a pixel's edge takes the same neighbours.
        const double centre = (i + 0.5) / factor + 1e-12;
        const int first = static_cast<int>(std::max(centre - support + 0.5, 0.0));
        const int end =
            static_cast<int>(std::min(centre + support + 0.5, static_cast<double>(from)));
        weights.clear();
        double sum = 0.0;
        for (int j = first; j < end; ++j) {
            weights.push_back(lanczos((j + 0.5 - centre) / scale));
            sum += weights.back();
        }
        axis.taps.push_back({first, end - first, axis.weights.size()});
        // Cut at the picture's edges, the weights left still add up to one.
        for (const double weight : weights) {
            axis.weights.push_back(static_cast<float>(sum != 0.0 ? weight / sum : weight));
        }
    }
    return axis;
}

// Four floats a pixel: the colour weighed by alpha (0 to 255), then alpha (0 to 1). Weighed,
// a transparent pixel lends none of its colour, and each pass is one sum over every channel.
constexpr std::size_t kChannels = 4;

class Plane {
public:
    Plane(int width, int height)
        : width_(width),
          height_(height),
          values_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kChannels) {}

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t rowLength() const { return static_cast<std::size_t>(width_) * kChannels; }
    const float* row(int y) const {
        return values_.data() + static_cast<std::size_t>(y) * rowLength();
    }
    float* row(int y) { return values_.data() + static_cast<std::size_t>(y) * rowLength(); }
    std::vector<float>& values() { return values_; }

private:
    int width_;
    int height_;
    std::vector<float> values_;
};

// The picture's rows, each made into weighed floats when asked for.
class PictureRows {
public:
    explicit PictureRows(const QImage& image)
        : image_(image),
          width_(image.width()),
          row_(static_cast<std::size_t>(width_) * kChannels) {}

    int height() const { return image_.height(); }
    const float* operator()(int y) {
        const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
        float* out = row_.data();
        for (int x = 0; x < width_; ++x, out += kChannels) {
            const float alpha = static_cast<float>(qAlpha(line[x])) / 255.0F;
            out[0] = static_cast<float>(qRed(line[x])) * alpha;
            out[1] = static_cast<float>(qGreen(line[x])) * alpha;
            out[2] = static_cast<float>(qBlue(line[x])) * alpha;
            out[3] = alpha;
        }
        return row_.data();
    }

private:
    const QImage& image_;
    int width_;
    std::vector<float> row_;
};

class PlaneRows {
public:
    explicit PlaneRows(const Plane& plane) : plane_(plane) {}
    int height() const { return plane_.height(); }
    const float* operator()(int y) const { return plane_.row(y); }

private:
    const Plane& plane_;
};

// The sums of one pass along each row.
template <class Rows>
Plane acrossRows(Rows& rows, const Axis& axis) {
    Plane out(static_cast<int>(axis.taps.size()), rows.height());
    for (int y = 0; y < out.height(); ++y) {
        const float* line = rows(y);
        float* target = out.row(y);
        for (const Taps& taps : axis.taps) {
            const float* weight = axis.weights.data() + taps.weights;
            const float* in = line + static_cast<std::size_t>(taps.first) * kChannels;
            float sum[kChannels] = {};
            for (int k = 0; k < taps.count; ++k, in += kChannels) {
                for (std::size_t c = 0; c < kChannels; ++c) sum[c] += weight[k] * in[c];
            }
            std::copy(sum, sum + kChannels, target);
            target += kChannels;
        }
    }
    return out;
}

// The sums of one pass down the columns, `width` pixels wide. Each source row is read once,
// into every output row it takes part in.
template <class Rows>
Plane downColumns(Rows& rows, int width, const Axis& axis) {
    Plane out(width, static_cast<int>(axis.taps.size()));
    int first = 0;  // the first output row that still takes source rows
    for (int y = 0; y < rows.height(); ++y) {
        while (first < out.height() && axis.taps[static_cast<std::size_t>(first)].first +
                                               axis.taps[static_cast<std::size_t>(first)].count <=
                                           y) {
            ++first;
        }
        const float* line = rows(y);
        for (int i = first; i < out.height(); ++i) {
            const Taps& taps = axis.taps[static_cast<std::size_t>(i)];
            if (taps.first > y) break;
            const float weight =
                axis.weights[taps.weights + static_cast<std::size_t>(y - taps.first)];
            float* target = out.row(i);
            for (std::size_t v = 0; v < out.rowLength(); ++v) target[v] += weight * line[v];
        }
    }
    return out;
}

// What a pixel's sums are divided by to give its colour: the alpha they were weighed with.
float unweigh(float alpha) {
    return alpha != 0 ? 1.0F / alpha : 0.0F;
}

float colourOf(float sum, float unweighed) {
    return std::clamp(sum * unweighed, 0.0F, 255.0F);
}

// Between the passes each pixel is clamped, as ImageMagick keeps the picture between its
// passes: the first pass's ringing does not carry into the second.
void settle(Plane& plane) {
    std::vector<float>& values = plane.values();
    for (std::size_t at = 0; at < values.size(); at += kChannels) {
        float* pixel = values.data() + at;
        const float alpha = std::clamp(pixel[3], 0.0F, 1.0F);
        const float unweighed = unweigh(pixel[3]);
        for (std::size_t c = 0; c < 3; ++c) pixel[c] = colourOf(pixel[c], unweighed) * alpha;
        pixel[3] = alpha;
    }
}

template <class Rows>
Plane bothPasses(Rows& source, int width, const Axis& across, const Axis& down, bool acrossFirst) {
    if (acrossFirst) {
        Plane between = acrossRows(source, across);
        settle(between);
        PlaneRows rows(between);
        return downColumns(rows, between.width(), down);
    }
    Plane between = downColumns(source, width, down);
    settle(between);
    PlaneRows rows(between);
    return acrossRows(rows, across);
}

int level(float value) {
    return static_cast<int>(value + 0.5F);
}

}  // namespace

QImage resampleLanczos(const QImage& picture, QSize size) {
    // A fresh image, so that nothing of the file (colour space, text, density) rides along.
    QImage img(size, picture.format());
    if (picture.size() == size) {
        // Lanczos at scale one is the identity.
        const auto bytes = static_cast<std::size_t>(size.width()) * 4;
        for (int y = 0; y < size.height(); ++y) {
            std::memcpy(img.scanLine(y), picture.constScanLine(y), bytes);
        }
        return img;
    }
    const Axis across = axisOf(picture.width(), size.width());
    const Axis down = axisOf(picture.height(), size.height());
    PictureRows source(picture);
    // ImageMagick's order: the axis that shrinks less goes first.
    const bool acrossFirst = static_cast<double>(size.width()) / picture.width() >
                             static_cast<double>(size.height()) / picture.height();
    const Plane sums = bothPasses(source, picture.width(), across, down, acrossFirst);
    for (int y = 0; y < size.height(); ++y) {
        const float* pixel = sums.row(y);
        auto* target = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < size.width(); ++x, pixel += kChannels) {
            const float unweighed = unweigh(pixel[3]);
            target[x] =
                qRgba(level(colourOf(pixel[0], unweighed)), level(colourOf(pixel[1], unweighed)),
                      level(colourOf(pixel[2], unweighed)),
                      level(std::clamp(pixel[3], 0.0F, 1.0F) * 255.0F));
        }
    }
    return img;
}

}  // namespace quillmarsh::app
