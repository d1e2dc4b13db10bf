#include "app/lanczos.h"

#include <QRgb>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <utility>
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

std::size_t floatsIn(int pixels) {
    return static_cast<std::size_t>(pixels) * kChannels;
}

// Rows made when first asked for, the last `keep` of them kept: the pass down the columns
// asks for windows of rows that only move down, so each row is made once, and the picture
// between the passes never stands whole in memory.
template <class Make>
class RowCache {
public:
    RowCache(int width, int keep, Make make)
        : length_(floatsIn(width)),
          made_(static_cast<std::size_t>(keep), -1),
          rows_(length_ * static_cast<std::size_t>(keep)),
          make_(std::move(make)) {}

    const float* operator()(int y) {
        const std::size_t slot = static_cast<std::size_t>(y) % made_.size();
        float* row = rows_.data() + slot * length_;
        if (made_[slot] != y) {
            make_(y, row);
            made_[slot] = y;
        }
        return row;
    }

private:
    std::size_t length_;
    std::vector<int> made_;
    std::vector<float> rows_;
    Make make_;
};

int widestWindow(const Axis& axis) {
    int widest = 1;
    for (const Taps& taps : axis.taps) widest = std::max(widest, taps.count);
    return widest;
}

void weigh(const QRgb* line, int width, float* out) {
    for (int x = 0; x < width; ++x, out += kChannels) {
        const float alpha = static_cast<float>(qAlpha(line[x])) / 255.0F;
        out[0] = static_cast<float>(qRed(line[x])) * alpha;
        out[1] = static_cast<float>(qGreen(line[x])) * alpha;
        out[2] = static_cast<float>(qBlue(line[x])) * alpha;
        out[3] = alpha;
    }
}

// One row's sums along it.
void acrossRow(const float* line, const Axis& axis, float* out) {
    for (const Taps& taps : axis.taps) {
        const float* weight = axis.weights.data() + taps.weights;
        const float* in = line + floatsIn(taps.first);
        float sum[kChannels] = {};
        for (int k = 0; k < taps.count; ++k, in += kChannels) {
            for (std::size_t c = 0; c < kChannels; ++c) sum[c] += weight[k] * in[c];
        }
        out = std::copy(sum, sum + kChannels, out);
    }
}

// One output row's sums down the columns, from its window of rows.
template <class Rows>
void downRow(Rows& rows, const Axis& axis, int y, std::size_t length, float* out) {
    const Taps& taps = axis.taps[static_cast<std::size_t>(y)];
    std::fill(out, out + length, 0.0F);
    for (int k = 0; k < taps.count; ++k) {
        const float* in = rows(taps.first + k);
        const float weight = axis.weights[taps.weights + static_cast<std::size_t>(k)];
        for (std::size_t v = 0; v < length; ++v) out[v] += weight * in[v];
    }
}

// What a pixel's sums are divided by to give its colour: the alpha they were weighed with.
float unweigh(float alpha) {
    return alpha != 0 ? 1.0F / alpha : 0.0F;
}

float colourOf(float sum, float unweighed) {
    return std::clamp(sum * unweighed, 0.0F, 255.0F);
}

// Between the passes each pixel is clamped and weighed again, as ImageMagick keeps the
// picture between its passes: the first pass's ringing does not carry into the second.
void settle(float* row, std::size_t length) {
    for (float* pixel = row; pixel < row + length; pixel += kChannels) {
        const float alpha = std::clamp(pixel[3], 0.0F, 1.0F);
        const float unweighed = unweigh(pixel[3]);
        for (std::size_t c = 0; c < 3; ++c) pixel[c] = colourOf(pixel[c], unweighed) * alpha;
        pixel[3] = alpha;
    }
}

// Half up, as ImageMagick rounds; the values are never negative.
int level(float value) {
    return static_cast<int>(value + 0.5F);  // NOLINT(bugprone-incorrect-roundings)
}

void store(const float* sums, int width, QRgb* out) {
    for (int x = 0; x < width; ++x, sums += kChannels) {
        const float unweighed = unweigh(sums[3]);
        out[x] = qRgba(level(colourOf(sums[0], unweighed)), level(colourOf(sums[1], unweighed)),
                       level(colourOf(sums[2], unweighed)),
                       level(std::clamp(sums[3], 0.0F, 1.0F) * 255.0F));
    }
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
    const auto sourceRow = [&picture](int y, float* out) {
        weigh(reinterpret_cast<const QRgb*>(picture.constScanLine(y)), picture.width(), out);
    };
    const auto output = [&img](int y) { return reinterpret_cast<QRgb*>(img.scanLine(y)); };
    // ImageMagick's order: the axis that shrinks less goes first.
    if (static_cast<double>(size.width()) / picture.width() >
        static_cast<double>(size.height()) / picture.height()) {
        std::vector<float> source(floatsIn(picture.width()));
        RowCache between(size.width(), widestWindow(down), [&](int y, float* out) {
            sourceRow(y, source.data());
            acrossRow(source.data(), across, out);
            settle(out, floatsIn(size.width()));
        });
        std::vector<float> sums(floatsIn(size.width()));
        for (int y = 0; y < size.height(); ++y) {
            downRow(between, down, y, sums.size(), sums.data());
            store(sums.data(), size.width(), output(y));
        }
    } else {
        RowCache source(picture.width(), widestWindow(down), sourceRow);
        std::vector<float> between(floatsIn(picture.width()));
        std::vector<float> sums(floatsIn(size.width()));
        for (int y = 0; y < size.height(); ++y) {
            downRow(source, down, y, between.size(), between.data());
            settle(between.data(), between.size());
            acrossRow(between.data(), across, sums.data());
            store(sums.data(), size.width(), output(y));
        }
    }
    return img;
}

}  // namespace quillmarsh::app
