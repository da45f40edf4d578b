// The three shared inverse FFTs and the Hann main-lobe table, each built once per process.
#include "dsp/fft.h"

#include <cmath>
#include <utility>

#include "dsp/maths.h"
#include "dsp/simd.h"

namespace qv {

namespace {

using simd::F8;
using simd::load;
using simd::store;

// One group of butterflies joining two halves of `half` points with their twiddles.
QV_INLINE void butterflies(float* __restrict reA, float* __restrict imA, float* __restrict reB, float* __restrict imB,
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

// The same, eight butterflies to a vector (half a multiple of 8).
QV_INLINE void butterflies8(float* reA, float* imA, float* reB, float* imB, const float* wr, const float* wi,
                            int half) {
    for (int j = 0; j < half; j += 8) {
        const F8 br = load(reB + j), bi = load(imB + j), cr = load(wr + j), ci = load(wi + j);
        const F8 tr = br * cr - bi * ci;
        const F8 ti = br * ci + bi * cr;
        const F8 ar = load(reA + j), ai = load(imA + j);
        store(reB + j, ar - tr);
        store(imB + j, ai - ti);
        store(reA + j, ar + tr);
        store(imA + j, ai + ti);
    }
}

// The first three stages (halves of 1, 2 and 4 points) on eight points held in one vector:
// partner lanes brought together by shuffles, each stage's twiddles a lane-wise constant.
QV_INLINE void firstStages8(F8& re, F8& im, const float* cosTable, const float* sinTable) {
    // Stage joining halves of 1: lane t pairs with t ^ 1; twiddle 1.
    {
        const F8 ar = __builtin_shufflevector(re, re, 0, 0, 2, 2, 4, 4, 6, 6);
        const F8 ai = __builtin_shufflevector(im, im, 0, 0, 2, 2, 4, 4, 6, 6);
        const F8 br = __builtin_shufflevector(re, re, 1, 1, 3, 3, 5, 5, 7, 7);
        const F8 bi = __builtin_shufflevector(im, im, 1, 1, 3, 3, 5, 5, 7, 7);
        const F8 sign = {1, -1, 1, -1, 1, -1, 1, -1};
        const F8 wr = {cosTable[1], cosTable[1], cosTable[1], cosTable[1], cosTable[1], cosTable[1], cosTable[1], cosTable[1]};
        const F8 wi = {sinTable[1], sinTable[1], sinTable[1], sinTable[1], sinTable[1], sinTable[1], sinTable[1], sinTable[1]};
        re = ar + sign * (br * wr - bi * wi);
        im = ai + sign * (br * wi + bi * wr);
    }
    // Halves of 2: lane t pairs with t ^ 2; twiddle j = t mod 2 of the table's entries 2, 3.
    {
        const F8 ar = __builtin_shufflevector(re, re, 0, 1, 0, 1, 4, 5, 4, 5);
        const F8 ai = __builtin_shufflevector(im, im, 0, 1, 0, 1, 4, 5, 4, 5);
        const F8 br = __builtin_shufflevector(re, re, 2, 3, 2, 3, 6, 7, 6, 7);
        const F8 bi = __builtin_shufflevector(im, im, 2, 3, 2, 3, 6, 7, 6, 7);
        const F8 sign = {1, 1, -1, -1, 1, 1, -1, -1};
        const F8 wr = {cosTable[2], cosTable[3], cosTable[2], cosTable[3], cosTable[2], cosTable[3], cosTable[2], cosTable[3]};
        const F8 wi = {sinTable[2], sinTable[3], sinTable[2], sinTable[3], sinTable[2], sinTable[3], sinTable[2], sinTable[3]};
        re = ar + sign * (br * wr - bi * wi);
        im = ai + sign * (br * wi + bi * wr);
    }
    // Halves of 4: lane t pairs with t ^ 4; twiddle j = t mod 4 of entries 4 .. 7.
    {
        const F8 ar = __builtin_shufflevector(re, re, 0, 1, 2, 3, 0, 1, 2, 3);
        const F8 ai = __builtin_shufflevector(im, im, 0, 1, 2, 3, 0, 1, 2, 3);
        const F8 br = __builtin_shufflevector(re, re, 4, 5, 6, 7, 4, 5, 6, 7);
        const F8 bi = __builtin_shufflevector(im, im, 4, 5, 6, 7, 4, 5, 6, 7);
        const F8 sign = {1, 1, 1, 1, -1, -1, -1, -1};
        const F8 wr = {cosTable[4], cosTable[5], cosTable[6], cosTable[7], cosTable[4], cosTable[5], cosTable[6], cosTable[7]};
        const F8 wi = {sinTable[4], sinTable[5], sinTable[6], sinTable[7], sinTable[4], sinTable[5], sinTable[6], sinTable[7]};
        re = ar + sign * (br * wr - bi * wi);
        im = ai + sign * (br * wi + bi * wr);
    }
}

// Every stage on bit-reversed input of `points` (a power of two, at least 8). kWide: eight
// butterflies to a vector and the first stages in registers; otherwise a butterfly at a time.
template <bool kWide>
QV_INLINE void runStages(float* re, float* im, int points, const float* cosTable, const float* sinTable) {
    int size = 2;
    if constexpr (kWide) {
        for (int start = 0; start < points; start += 8) {
            F8 r = load(re + start), i = load(im + start);
            firstStages8(r, i, cosTable, sinTable);
            store(re + start, r);
            store(im + start, i);
        }
        size = 16;
    } else {
        // The first stage's twiddle is 1: plain sums and differences.
        for (int i = 0; i + 1 < points; i += 2) {
            const float tr = re[i + 1], ti = im[i + 1];
            re[i + 1] = re[i] - tr;
            im[i + 1] = im[i] - ti;
            re[i] += tr;
            im[i] += ti;
        }
        size = 4;
    }
    for (; size <= points; size *= 2) {
        const int half = size / 2;
        for (int start = 0; start < points; start += size) {
            if constexpr (kWide)
                butterflies8(re + start, im + start, re + start + half, im + start + half, cosTable + half,
                             sinTable + half, half);
            else
                butterflies(re + start, im + start, re + start + half, im + start + half, cosTable + half,
                            sinTable + half, half);
        }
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

void Fft::butterfliesBaseline(float* re, float* im, int points) const {
    runStages<false>(re, im, points, cos_.data(), sin_.data());
}

QV_TARGET_AVX2 void Fft::butterfliesAvx2(float* re, float* im, int points) const {
    runStages<true>(re, im, points, cos_.data(), sin_.data());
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
    if (n >= 8 && useAvx2())
        butterfliesAvx2(re, im, n);
    else
        butterfliesBaseline(re, im, n);
}

void Fft::inverseOneSided(const float* re, const float* im, float* out, float* workRe, float* workIm) const {
    // The real part is the transform of the Hermitian spectrum H (H_k = X_k / 2 and
    // H_(n-k) = conj(X_k) / 2). Its even and odd samples come from one transform of n/2 points
    // of Z_k = E_k + i O_k, E_k = H_k + H_(k+n/2), O_k = (H_k - H_(k+n/2)) e^(2 pi i k / n):
    // out[2m] = Re z[m], out[2m + 1] = Im z[m]. The halves are applied at the end.
    const int half = n_ / 2;
    const int32_t* reverse = bitReverse_.data();  // for k < n/2, reversing n/2 points is this >> 1
    const float* twiddleCos = cos_.data() + half;  // e^(2 pi i k / n), k < n/2
    const float* twiddleSin = sin_.data() + half;
    workRe[0] = 0;
    workIm[0] = 0;
    for (int k = 1; k < half; ++k) {
        const float ar = re[k], ai = im[k];
        const float br = re[half - k], bi = -im[half - k];
        const float dr = ar - br, di = ai - bi;
        const float orr = dr * twiddleCos[k] - di * twiddleSin[k];
        const float oi = dr * twiddleSin[k] + di * twiddleCos[k];
        const int to = reverse[k] >> 1;
        workRe[to] = (ar + br) - oi;
        workIm[to] = (ai + bi) + orr;
    }
    if (half >= 8 && useAvx2())
        butterfliesAvx2(workRe, workIm, half);
    else
        butterfliesBaseline(workRe, workIm, half);
    for (int m = 0; m < half; ++m) {
        out[2 * m] = 0.5f * workRe[m];
        out[2 * m + 1] = 0.5f * workIm[m];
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
