// The three shared inverse FFTs and the Hann main-lobe table, each built once per process.
#include "dsp/fft.h"

#include <cmath>
#include <utility>

#include "dsp/maths.h"

namespace qv {

namespace {

// One group of butterflies joining two halves of `half` points with their twiddles.
void butterflies(float* __restrict reA, float* __restrict imA, float* __restrict reB, float* __restrict imB,
                 const float* __restrict wr, const float* __restrict wi, int half) {
    for (int j = 0; j < half; ++j) {
        const float tr = reB[j] * wr[j] - imB[j] * wi[j];
        const float ti = reB[j] * wi[j] + imB[j] * wr[j];
        reB[j] = reA[j] - tr;
        imB[j] = imA[j] - ti;
        reA[j] += tr;
        imA[j] += ti;
    }
}

}  // namespace

Fft::Fft(int n) : n_(n), bitReverse_(static_cast<size_t>(n)), cos_(static_cast<size_t>(n)), sin_(static_cast<size_t>(n)) {
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int i = 0; i < n; ++i) {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) reversed |= 1 << (bits - 1 - b);
        bitReverse_[static_cast<size_t>(i)] = reversed;
    }
    for (int half = 1; half < n; half *= 2) {
        for (int j = 0; j < half; ++j) {
            const double angle = kPi * j / half;
            cos_[static_cast<size_t>(half + j)] = static_cast<float>(std::cos(angle));
            sin_[static_cast<size_t>(half + j)] = static_cast<float>(std::sin(angle));
        }
    }
}

const Fft& Fft::of(int n) {
    struct Transforms {
        Fft small{1024}, medium{2048}, large{4096};
    };
    static const Transforms transforms;
    if (n <= 1024) return transforms.small;
    if (n <= 2048) return transforms.medium;
    return transforms.large;
}

void Fft::inverse(float* re, float* im) const {
    const int n = n_;
    const int32_t* reverse = bitReverse_.data();
    for (int i = 0; i < n; ++i) {
        const int j = reverse[i];
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    // The first stage's twiddle is 1: plain sums and differences.
    for (int i = 0; i + 1 < n; i += 2) {
        const float tr = re[i + 1], ti = im[i + 1];
        re[i + 1] = re[i] - tr;
        im[i + 1] = im[i] - ti;
        re[i] += tr;
        im[i] += ti;
    }
    for (int size = 4; size <= n; size *= 2) {
        const int half = size / 2;
        const float* cosTable = cos_.data() + half;
        const float* sinTable = sin_.data() + half;
        for (int start = 0; start < n; start += size)
            butterflies(re + start, im + start, re + start + half, im + start + half, cosTable, sinTable, half);
    }
}

namespace {

double sinc(double x) {
    if (x == 0) return 1;
    const double a = kPi * x;
    return std::sin(a) / a;
}

std::array<float, kLobeSize> buildLobe() {
    std::array<float, kLobeSize> table{};
    for (int i = 0; i < kLobeSize; ++i) {
        // Beyond the centre bin and its neighbours a whole-bin offset is an exact zero of the
        // Hann spectrum; store it as one instead of as rounding noise.
        if (i % kLobeSteps == 0 && std::abs(i / kLobeSteps - kLobeHalfWidth) > 1) continue;
        const double x = static_cast<double>(i) / kLobeSteps - kLobeHalfWidth;
        table[static_cast<size_t>(i)] = static_cast<float>(0.5 * sinc(x) + 0.25 * sinc(x - 1) + 0.25 * sinc(x + 1));
    }
    return table;
}

}  // namespace

const std::array<float, kLobeSize>& hannLobe() {
    static const std::array<float, kLobeSize> table = buildLobe();
    return table;
}

}  // namespace qv
