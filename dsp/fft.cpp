// The three shared inverse FFTs and the Hann main-lobe table, each built once per process.
#include "dsp/fft.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dsp/maths.h"
#include "dsp/simd.h"

namespace qv {

namespace {

using simd::F8;
using simd::load;
using simd::store;
using simd::transpose;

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

// The stages joining halves of h points and then of 2h, on one block of 4h points (h a multiple
// of 8), eight butterflies to a vector: quarters a, b, c, d become (a, b) and (c, d) joined with
// twiddles e^(i pi j / h), then those two joined with e^(i pi j / 2h) and e^(i pi (j + h) / 2h).
QV_INLINE void butterflyPairs8(float* re, float* im, const float* cosTable, const float* sinTable, int h) {
    float *reA = re, *reB = re + h, *reC = re + 2 * h, *reD = re + 3 * h;
    float *imA = im, *imB = im + h, *imC = im + 2 * h, *imD = im + 3 * h;
    const float *c1 = cosTable + h, *s1 = sinTable + h;              // joining halves of h
    const float *c2 = cosTable + 2 * h, *s2 = sinTable + 2 * h;      // joining halves of 2h, first half
    const float *c3 = cosTable + 3 * h, *s3 = sinTable + 3 * h;      // and second half
    for (int j = 0; j < h; j += 8) {
        const F8 w1r = load(c1 + j), w1i = load(s1 + j);
        const F8 ar = load(reA + j), ai = load(imA + j), br = load(reB + j), bi = load(imB + j);
        const F8 cr = load(reC + j), ci = load(imC + j), dr = load(reD + j), di = load(imD + j);
        const F8 tbr = br * w1r - bi * w1i, tbi = br * w1i + bi * w1r;
        const F8 tdr = dr * w1r - di * w1i, tdi = dr * w1i + di * w1r;
        const F8 pr = ar + tbr, pi = ai + tbi, qr = ar - tbr, qi = ai - tbi;  // joined a, b
        const F8 ur = cr + tdr, ui = ci + tdi, vr = cr - tdr, vi = ci - tdi;  // joined c, d
        const F8 w2r = load(c2 + j), w2i = load(s2 + j), w3r = load(c3 + j), w3i = load(s3 + j);
        const F8 tur = ur * w2r - ui * w2i, tui = ur * w2i + ui * w2r;
        const F8 tvr = vr * w3r - vi * w3i, tvi = vr * w3i + vi * w3r;
        store(reA + j, pr + tur);
        store(imA + j, pi + tui);
        store(reC + j, pr - tur);
        store(imC + j, pi - tui);
        store(reB + j, qr + tvr);
        store(imB + j, qi + tvi);
        store(reD + j, qr - tvr);
        store(imD + j, qi - tvi);
    }
}

// The twiddles of the first three stages, lane by lane, built once for a whole transform (the
// table is read through a pointer that the transform's stores could alias, so inside the loop
// they would be gathered again for every eight points).
struct FirstTwiddles {
    F8 r1, i1, r2, i2, r3, i3;
    QV_INLINE FirstTwiddles(const float* cosTable, const float* sinTable) {
        // Halves of 1: twiddle entry 1. Halves of 2: entry 2 + t mod 2. Halves of 4: entry 4 + t mod 4.
        for (int t = 0; t < 8; ++t) {
            r1[t] = cosTable[1];
            i1[t] = sinTable[1];
            r2[t] = cosTable[2 + t % 2];
            i2[t] = sinTable[2 + t % 2];
            r3[t] = cosTable[4 + t % 4];
            i3[t] = sinTable[4 + t % 4];
        }
    }
};

// The first three stages (halves of 1, 2 and 4 points) on eight points held in one vector:
// partner lanes brought together by shuffles, each stage's twiddles a lane-wise constant.
QV_INLINE void firstStages8(F8& re, F8& im, const FirstTwiddles& w) {
    // Stage joining halves of 1: lane t pairs with t ^ 1; twiddle 1.
    {
        const F8 ar = __builtin_shufflevector(re, re, 0, 0, 2, 2, 4, 4, 6, 6);
        const F8 ai = __builtin_shufflevector(im, im, 0, 0, 2, 2, 4, 4, 6, 6);
        const F8 br = __builtin_shufflevector(re, re, 1, 1, 3, 3, 5, 5, 7, 7);
        const F8 bi = __builtin_shufflevector(im, im, 1, 1, 3, 3, 5, 5, 7, 7);
        const F8 sign = {1, -1, 1, -1, 1, -1, 1, -1};
        re = ar + sign * (br * w.r1 - bi * w.i1);
        im = ai + sign * (br * w.i1 + bi * w.r1);
    }
    // Halves of 2: lane t pairs with t ^ 2; twiddle j = t mod 2 of the table's entries 2, 3.
    {
        const F8 ar = __builtin_shufflevector(re, re, 0, 1, 0, 1, 4, 5, 4, 5);
        const F8 ai = __builtin_shufflevector(im, im, 0, 1, 0, 1, 4, 5, 4, 5);
        const F8 br = __builtin_shufflevector(re, re, 2, 3, 2, 3, 6, 7, 6, 7);
        const F8 bi = __builtin_shufflevector(im, im, 2, 3, 2, 3, 6, 7, 6, 7);
        const F8 sign = {1, 1, -1, -1, 1, 1, -1, -1};
        re = ar + sign * (br * w.r2 - bi * w.i2);
        im = ai + sign * (br * w.i2 + bi * w.r2);
    }
    // Halves of 4: lane t pairs with t ^ 4; twiddle j = t mod 4 of entries 4 .. 7.
    {
        const F8 ar = __builtin_shufflevector(re, re, 0, 1, 2, 3, 0, 1, 2, 3);
        const F8 ai = __builtin_shufflevector(im, im, 0, 1, 2, 3, 0, 1, 2, 3);
        const F8 br = __builtin_shufflevector(re, re, 4, 5, 6, 7, 4, 5, 6, 7);
        const F8 bi = __builtin_shufflevector(im, im, 4, 5, 6, 7, 4, 5, 6, 7);
        const F8 sign = {1, 1, 1, 1, -1, -1, -1, -1};
        re = ar + sign * (br * w.r3 - bi * w.i3);
        im = ai + sign * (br * w.i3 + bi * w.r3);
    }
}

// Every stage on bit-reversed input of `points` (a power of two, at least 8). kWide: eight
// butterflies to a vector and the first stages in registers; otherwise a butterfly at a time.
template <bool kWide>
QV_INLINE int runStages(float* re, float* im, int points, const float* cosTable, const float* sinTable,
                        bool lastPass = true) {
    int size = 2;
    if constexpr (kWide) {
        const FirstTwiddles twiddles(cosTable, sinTable);
        for (int start = 0; start < points; start += 8) {
            F8 r = load(re + start), i = load(im + start);
            firstStages8(r, i, twiddles);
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
    if constexpr (kWide) {
        // Two stages to a pass where two are left: the same butterflies, half the trips through memory.
        for (; 2 * size <= points; size *= 4) {
            if (!lastPass && 2 * size == points) return size;
            const int half = size / 2;
            for (int start = 0; start < points; start += 2 * size)
                butterflyPairs8(re + start, im + start, cosTable, sinTable, half);
        }
    }
    for (; size <= points; size *= 2) {
        if (!lastPass && size == points) return size;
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
    return size;
}

// The one-sided output's halving and interleaving of eight values of z from m: out[2m] = Re z[m] / 2,
// out[2m + 1] = Im z[m] / 2.
QV_INLINE void emitSamples(float* out, int m, F8 r, F8 i) {
    r = r * 0.5f;
    i = i * 0.5f;
    store(out + 2 * m, __builtin_shufflevector(r, i, 0, 8, 1, 9, 2, 10, 3, 11));
    store(out + 2 * m + 8, __builtin_shufflevector(r, i, 4, 12, 5, 13, 6, 14, 7, 15));
}

// The last two stages as one pass (joining halves of h and of 2h on 4h points), as
// butterflyPairs8, for j in jFrom .. jTo - 1 and only the quarters asked for (kA: outputs j, kB:
// h + j, kC: 2h + j, kD: 3h + j), straight into samples, re and im left as they are.
template <bool kA, bool kB, bool kC, bool kD>
QV_INLINE void lastPairsToSamples(const float* re, const float* im, const float* cosTable, const float* sinTable, int h,
                                  int jFrom, int jTo, float* out) {
    const float *reA = re, *reB = re + h, *reC = re + 2 * h, *reD = re + 3 * h;
    const float *imA = im, *imB = im + h, *imC = im + 2 * h, *imD = im + 3 * h;
    const float *c1 = cosTable + h, *s1 = sinTable + h;
    const float *c2 = cosTable + 2 * h, *s2 = sinTable + 2 * h;
    const float *c3 = cosTable + 3 * h, *s3 = sinTable + 3 * h;
    for (int j = jFrom; j < jTo; j += 8) {
        const F8 w1r = load(c1 + j), w1i = load(s1 + j);
        const F8 ar = load(reA + j), ai = load(imA + j), br = load(reB + j), bi = load(imB + j);
        const F8 cr = load(reC + j), ci = load(imC + j), dr = load(reD + j), di = load(imD + j);
        const F8 tbr = br * w1r - bi * w1i, tbi = br * w1i + bi * w1r;
        const F8 tdr = dr * w1r - di * w1i, tdi = dr * w1i + di * w1r;
        if constexpr (kA || kC) {
            const F8 pr = ar + tbr, pi = ai + tbi;  // joined a, b
            const F8 ur = cr + tdr, ui = ci + tdi;  // joined c, d
            const F8 w2r = load(c2 + j), w2i = load(s2 + j);
            const F8 tur = ur * w2r - ui * w2i, tui = ur * w2i + ui * w2r;
            if constexpr (kA) emitSamples(out, j, pr + tur, pi + tui);
            if constexpr (kC) emitSamples(out, 2 * h + j, pr - tur, pi - tui);
        }
        if constexpr (kB || kD) {
            const F8 qr = ar - tbr, qi = ai - tbi;
            const F8 vr = cr - tdr, vi = ci - tdi;
            const F8 w3r = load(c3 + j), w3i = load(s3 + j);
            const F8 tvr = vr * w3r - vi * w3i, tvi = vr * w3i + vi * w3r;
            if constexpr (kB) emitSamples(out, h + j, qr + tvr, qi + tvi);
            if constexpr (kD) emitSamples(out, 3 * h + j, qr - tvr, qi - tvi);
        }
    }
}

// The last stage (joining halves of `half`), as butterflies8, for j in jFrom .. jTo - 1 and only
// the halves asked for (kTop: outputs j, kBottom: half + j), straight into samples.
template <bool kTop, bool kBottom>
QV_INLINE void lastStageToSamples(const float* re, const float* im, const float* cosTable, const float* sinTable,
                                  int half, int jFrom, int jTo, float* out) {
    const float *reB = re + half, *imB = im + half, *wr = cosTable + half, *wi = sinTable + half;
    for (int j = jFrom; j < jTo; j += 8) {
        const F8 br = load(reB + j), bi = load(imB + j), cr = load(wr + j), ci = load(wi + j);
        const F8 tr = br * cr - bi * ci;
        const F8 ti = br * ci + bi * cr;
        const F8 ar = load(re + j), ai = load(im + j);
        if constexpr (kTop) emitSamples(out, j, ar + tr, ai + ti);
        if constexpr (kBottom) emitSamples(out, half + j, ar - tr, ai - ti);
    }
}

// The last pass of the stages of `points` (two stages when runStages stopped at points / 2, one
// when at points) into samples: z[m] for m in from .. to - 1 (multiples of 8), each part of the
// pass that holds some of them computed once.
QV_INLINE void lastPassToSamples(const float* re, const float* im, int points, int size, const float* cosTable,
                                 const float* sinTable, float* out, int from, int to) {
    const int parts = 2 * size == points ? 4 : 2, length = points / parts;
    int lo[4], hi[4];
    for (int q = 0; q < parts; ++q) {
        lo[q] = std::clamp(from - q * length, 0, length);
        hi[q] = std::clamp(to - q * length, 0, length);
    }
    if (parts == 2) {
        if (lo[0] == lo[1] && hi[0] == hi[1]) {
            lastStageToSamples<true, true>(re, im, cosTable, sinTable, length, lo[0], hi[0], out);
            return;
        }
        lastStageToSamples<true, false>(re, im, cosTable, sinTable, length, lo[0], hi[0], out);
        lastStageToSamples<false, true>(re, im, cosTable, sinTable, length, lo[1], hi[1], out);
        return;
    }
    const bool sameAB = lo[0] == lo[1] && hi[0] == hi[1], sameCD = lo[2] == lo[3] && hi[2] == hi[3];
    if (sameAB && sameCD && lo[0] == lo[2] && hi[0] == hi[2]) {
        lastPairsToSamples<true, true, true, true>(re, im, cosTable, sinTable, length, lo[0], hi[0], out);
        return;
    }
    if (sameCD && lo[0] >= hi[0] && lo[1] >= hi[1]) {
        lastPairsToSamples<false, false, true, true>(re, im, cosTable, sinTable, length, lo[2], hi[2], out);
        return;
    }
    lastPairsToSamples<true, false, false, false>(re, im, cosTable, sinTable, length, lo[0], hi[0], out);
    lastPairsToSamples<false, true, false, false>(re, im, cosTable, sinTable, length, lo[1], hi[1], out);
    lastPairsToSamples<false, false, true, false>(re, im, cosTable, sinTable, length, lo[2], hi[2], out);
    lastPairsToSamples<false, false, false, true>(re, im, cosTable, sinTable, length, lo[3], hi[3], out);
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

// The real part is the transform of the Hermitian spectrum H (H_k = X_k / 2 and
// H_(n-k) = conj(X_k) / 2). Its even and odd samples come from one transform of n/2 points of
// Z_k = E_k + i O_k, E_k = H_k + H_(k+n/2), O_k = (H_k - H_(k+n/2)) e^(2 pi i k / n):
// out[2m] = Re z[m], out[2m + 1] = Im z[m]. The halves are applied at the end.
struct OneSided {
    template <bool kWide>
    QV_INLINE static void run(const Fft& fft, const float* re, const float* im, float* out, float* workRe,
                              float* workIm, int from, int to) {
        const int half = fft.n_ / 2;
        const int32_t* reverse = fft.bitReverse_.data();  // for k < n/2, reversing n/2 points is this >> 1
        const float* twiddleCos = fft.cos_.data() + half;  // e^(2 pi i k / n), k < n/2
        const float* twiddleSin = fft.sin_.data() + half;
        if constexpr (kWide) {
            if (half >= 64) {
                // Z in natural order into `out`, eight bins at a time (B_k = conj(X_(n/2-k)) read
                // backwards), then into bit-reversed order by 8 x 8 transposes.
                float* naturalRe = out;
                float* naturalIm = out + half;
                for (int k = 0; k < half; k += 8) {
                    const F8 ar = load(re + k), ai = load(im + k);
                    const F8 backRe = load(re + half - k - 7), backIm = load(im + half - k - 7);
                    const F8 br = __builtin_shufflevector(backRe, backRe, 7, 6, 5, 4, 3, 2, 1, 0);
                    const F8 bi = -__builtin_shufflevector(backIm, backIm, 7, 6, 5, 4, 3, 2, 1, 0);
                    const F8 dr = ar - br, di = ai - bi;
                    const F8 wc = load(twiddleCos + k), ws = load(twiddleSin + k);
                    const F8 orr = dr * wc - di * ws;
                    const F8 oi = dr * ws + di * wc;
                    store(naturalRe + k, (ar + br) - oi);
                    store(naturalIm + k, (ai + bi) + orr);
                }
                naturalRe[0] = naturalIm[0] = 0;  // bins 0 and n/2 are not in the spectrum
                reverseOrder(naturalRe, workRe, half, reverse);
                reverseOrder(naturalIm, workIm, half, reverse);
                const int size = runStages<true>(workRe, workIm, half, fft.cos_.data(), fft.sin_.data(), false);
                lastPassToSamples(workRe, workIm, half, size, fft.cos_.data(), fft.sin_.data(), out, from / 2, to / 2);
                return;
            }
        }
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
        if (half >= 8)
            runStages<kWide>(workRe, workIm, half, fft.cos_.data(), fft.sin_.data());
        else
            runStages<false>(workRe, workIm, half, fft.cos_.data(), fft.sin_.data());
        for (int m = 0; m < half; ++m) {
            out[2 * m] = 0.5f * workRe[m];
            out[2 * m + 1] = 0.5f * workIm[m];
        }
    }

    // from[k] to to[reverse(k)], reverse over the bits of `points` (at least 64): with k = (a, mid,
    // c), a and c three bits each, element (a, mid, c) goes to (rev c, rev mid, rev a), so each
    // mid is an 8 x 8 transpose of a and c with both orders reversed.
    QV_INLINE static void reverseOrder(const float* from, float* to, int points, const int32_t* reverse) {
        const int rowStride = points / 8;  // a's step
        for (int mid = 0; mid < rowStride / 8; ++mid) {
            F8 rows[8];
            for (int a = 0; a < 8; ++a) rows[a] = load(from + a * rowStride + 8 * mid);
            transpose<true>(rows);
            const int midReversed = reverse[8 * mid] >> 1;
            for (int c = 0; c < 8; ++c) {
                const int rc = (c & 1) << 2 | (c & 2) | (c & 4) >> 2;
                const F8 lanes = __builtin_shufflevector(rows[c], rows[c], 0, 4, 2, 6, 1, 5, 3, 7);
                store(to + rc * rowStride + midReversed, lanes);
            }
        }
    }
};

void Fft::oneSidedBaseline(const float* re, const float* im, float* out, float* workRe, float* workIm, int from,
                           int to) const {
    OneSided::run<false>(*this, re, im, out, workRe, workIm, from, to);
}

QV_TARGET_AVX2 void Fft::oneSidedAvx2(const float* re, const float* im, float* out, float* workRe, float* workIm,
                                      int from, int to) const {
    OneSided::run<true>(*this, re, im, out, workRe, workIm, from, to);
}

QV_TARGET_AVX2 void Fft::moreSamplesAvx2(float* out, const float* workRe, const float* workIm, int from, int to) const {
    const int half = n_ / 2;
    lastPassToSamples(workRe, workIm, half, lastPassSize(), cos_.data(), sin_.data(), out, from / 2, to / 2);
}

int Fft::lastPassSize() const {
    // The size runStages stops at: 16 after the first three stages, then four times that a pass
    // while two stages are left.
    const int half = n_ / 2;
    int size = 16;
    while (2 * size < half) size *= 4;
    return size;
}

bool Fft::rangesOneSided() const { return n_ / 2 >= 64 && useAvx2(); }

void Fft::inverseOneSided(const float* re, const float* im, float* out, float* workRe, float* workIm, int from,
                          int to) const {
    if (to < 0) to = n_;
    if (useAvx2())
        oneSidedAvx2(re, im, out, workRe, workIm, from, to);
    else
        oneSidedBaseline(re, im, out, workRe, workIm, from, to);
}

void Fft::moreOfInverseOneSided(float* out, const float* workRe, const float* workIm, int from, int to) const {
    if (rangesOneSided()) moreSamplesAvx2(out, workRe, workIm, from, to);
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
