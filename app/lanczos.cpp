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

// Colour from 0 to 255 as stored (not weighed by alpha), alpha from 0 to 1.
struct Pixel {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
};

Pixel pixelOf(QRgb rgb) {
    return {static_cast<float>(qRed(rgb)), static_cast<float>(qGreen(rgb)),
            static_cast<float>(qBlue(rgb)), static_cast<float>(qAlpha(rgb)) / 255.0F};
}

const Pixel& pixelOf(const Pixel& pixel) {
    return pixel;
}

// Colours weighed by alpha as well, so that a transparent pixel lends none of its colour.
struct Sum {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    void add(const Pixel& p, float weight) {
        const float w = weight * p.a;
        r += w * p.r;
        g += w * p.g;
        b += w * p.b;
        a += w;
    }

    // Clamped after each pass, as ImageMagick keeps the pass between as a picture: the
    // ringing of the first pass does not carry into the second.
    Pixel pixel() const {
        const float k = a != 0 ? 1.0F / a : 0.0F;
        return {std::clamp(r * k, 0.0F, 255.0F), std::clamp(g * k, 0.0F, 255.0F),
                std::clamp(b * k, 0.0F, 255.0F), std::clamp(a, 0.0F, 1.0F)};
    }
};

class Plane {
public:
    Plane(int width, int height)
        : width_(width),
          height_(height),
          pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {}

    int width() const { return width_; }
    int height() const { return height_; }
    const Pixel* row(int y) const { return pixels_.data() + offset(y); }
    Pixel* row(int y) { return pixels_.data() + offset(y); }

private:
    std::size_t offset(int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }

    int width_;
    int height_;
    std::vector<Pixel> pixels_;
};

// The decoded picture, read where it lies.
class Picture {
public:
    explicit Picture(const QImage& image) : image_(image) {}

    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    const QRgb* row(int y) const { return reinterpret_cast<const QRgb*>(image_.constScanLine(y)); }

private:
    const QImage& image_;
};

template <class Source>
Plane acrossRows(const Source& in, const Axis& axis) {
    Plane out(static_cast<int>(axis.taps.size()), in.height());
    for (int y = 0; y < in.height(); ++y) {
        const auto* line = in.row(y);
        Pixel* target = out.row(y);
        for (int x = 0; x < out.width(); ++x) {
            const Taps& taps = axis.taps[static_cast<std::size_t>(x)];
            const float* weight = axis.weights.data() + taps.weights;
            Sum sum;
            for (int k = 0; k < taps.count; ++k) {
                sum.add(pixelOf(line[taps.first + k]), weight[k]);
            }
            target[x] = sum.pixel();
        }
    }
    return out;
}

template <class Source>
Plane downColumns(const Source& in, const Axis& axis) {
    Plane out(in.width(), static_cast<int>(axis.taps.size()));
    std::vector<Sum> sums(static_cast<std::size_t>(in.width()));
    for (int y = 0; y < out.height(); ++y) {
        // Row by row through the source, which is how it lies in memory.
        std::fill(sums.begin(), sums.end(), Sum{});
        const Taps& taps = axis.taps[static_cast<std::size_t>(y)];
        for (int k = 0; k < taps.count; ++k) {
            const auto* line = in.row(taps.first + k);
            const float weight = axis.weights[taps.weights + static_cast<std::size_t>(k)];
            for (int x = 0; x < in.width(); ++x) {
                sums[static_cast<std::size_t>(x)].add(pixelOf(line[x]), weight);
            }
        }
        Pixel* target = out.row(y);
        for (int x = 0; x < out.width(); ++x) {
            target[x] = sums[static_cast<std::size_t>(x)].pixel();
        }
    }
    return out;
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
    const Picture source(picture);
    // ImageMagick's order: the axis that shrinks less goes first.
    const bool acrossFirst = static_cast<double>(size.width()) / picture.width() >
                             static_cast<double>(size.height()) / picture.height();
    const Plane out = acrossFirst ? downColumns(acrossRows(source, across), down)
                                  : acrossRows(downColumns(source, down), across);
    for (int y = 0; y < size.height(); ++y) {
        const Pixel* line = out.row(y);
        auto* target = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const Pixel& p = line[x];
            target[x] = qRgba(level(p.r), level(p.g), level(p.b), level(p.a * 255.0F));
        }
    }
    return img;
}

}  // namespace quillmarsh::app
