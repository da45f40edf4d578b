// The cymbal's partial bank: the layer's layout, a hit's phases and levels, per-frame spectra and overlap-add.
#include "voices/cymbal_bank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "dsp/denormals.h"
#include "dsp/maths.h"
#include "dsp/rng_block.h"
#include "dsp/vector_maths.h"

namespace qv {

namespace {

using simd::D4;
using simd::F4;
using simd::F8;

constexpr int kPartials = CymbalLayout::kPartials;
constexpr uint32_t kPartialSeedOffset = 977;
constexpr float kAudible = 0.000002f;  // a partial below this level is not drawn this frame
constexpr float kJitterFloor = 0.02f;  // phase jitter below this many radians stops
constexpr double kOutputRms = 0.32;    // the bank's start level (RMS of the sum of partials)
constexpr int kLobeOffsets = 8;
constexpr int kLobeFractions = kLobeSteps + 1;

// The frequency scale partials are spaced evenly on: linear below 3 kHz, logarithmic above.
double warp(double f) { return 3000 * std::log1p(f / 3000); }
double unwarp(double m) { return 3000 * std::expm1(m / 3000); }

double square(double x) { return x * x; }
double pow4(double x) { return square(square(x)); }
float unit(float x) { return x > 0 ? std::min(x, 1.0f) : 0.0f; }

QV_INLINE bool anyLane(simd::I8 mask) {
    uint64_t words[4];
    std::memcpy(words, &mask, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) != 0;
}

using LobeRows = std::array<float, kLobeOffsets * kLobeFractions * 2 * kLobeWindow>;

LobeRows buildLobeRows() {
    LobeRows rows{};
    const float* lobe = hannLobe().data();
    for (int offset = 0; offset < kLobeOffsets; ++offset)
        for (int q = 0; q < kLobeFractions; ++q)
            for (int parity = 0; parity < 2; ++parity) {
                float* row = rows.data() + cymbalLobeRow(offset, q, parity);
                // Alternating signs centre each frame's window in the middle of the frame.
                for (int t = 0; t < CymbalBank::kLobeTaps; ++t)
                    row[offset + t] = (((parity + t) & 1) ? -1.0f : 1.0f) * lobe[kLobeSteps * (t + 1) - q];
            }
    return rows;
}

// Where a partial's lobe goes: the 16-bin window that holds its eight taps k - 3 .. k + 4, or
// none when every tap lies outside 1 .. n/2 - 1.
void placeLobe(int32_t k, int32_t q, int frameSize, int32_t& window, int32_t& row) {
    const int32_t first = k - 3;
    if (k + 4 < 1 || first > frameSize / 2 - 1 || q < 0 || q > kLobeSteps) {
        window = CymbalLayout::kSilent;
        row = 0;
        return;
    }
    window = first >= 0 ? first / 8 * 8 : -8;  // first is at least -6 here
    row = cymbalLobeRow(first - window, q, first & 1);
}

}  // namespace

int cymbalFrameSize(float rate) {
    if (rate > 100000) return 4096;
    if (rate > 50000) return 2048;
    return 1024;
}

int32_t cymbalLobeRow(int offset, int fraction, int parity) {
    return ((offset * kLobeFractions + fraction) * 2 + parity) * kLobeWindow;
}

const float* cymbalLobeRows() {
    static const LobeRows rows = buildLobeRows();
    return rows.data();
}

void CymbalLayout::build(const Key& k) {
    key = k;
    const float wash = unit(k.wash), edge = unit(k.edge);
    const double fundamental = k.tune > 0.001f ? k.tune : 0.001;
    const double rate = k.rate;
    frameSize = cymbalFrameSize(k.rate);
    hop = frameSize / 2;
    const double frameTime = hop / rate;
    const int n = frameSize;

    Rng layout = Rng::hashed(k.seed, kPartialSeedOffset);
    const double lo = warp(0.5 * fundamental);
    const double hi = warp(std::min(0.46 * rate, 18000.0));
    const double width = (hi - lo) / kPartials;
    // Spacing on the warped scale: a tune above the top of the scale reverses the order, the
    // density stays positive.
    const double density = std::abs(width);
    const double holdFreq = std::max(fundamental / 400, 1.0) * 1000;  // partials above it die sooner
    jitterFactor = static_cast<float>(std::exp(-frameTime / (0.3 * wash + 0.1)));

    inOrder = true;
    int32_t lastWindow = kSilent;
    for (int i = 0; i < kPartials; ++i) {
        const double g1 = layout.next();
        const double g2 = layout.next();
        const double g3 = layout.next();
        const double f = unwarp((0.4 * g1 + i + 0.5) * width + lo);
        frequency[i] = static_cast<float>(f);
        const double weightBase = (f / 3000 + 1) * density;
        const double belowTune = f < fundamental ? pow4(f / fundamental) : 1.0;
        const double tiltBase = f < 300 ? 300.0 / 7000 : std::min(f, 7000.0) / 7000;
        const double tilt = std::pow(tiltBase, static_cast<double>(wash));
        const double bump = std::exp(-square(std::log2(f / (2.2 * fundamental))));
        const double bumpTerm = bump * (1 - edge) * 0.8 + 1;
        levelBase[i] = static_cast<float>(tilt * weightBase * belowTune * bumpTerm);
        spread[i] = static_cast<float>(std::exp(g2 * (1.1 * (1 - edge) + 0.9)));
        decayShape[i] = std::exp(0.35 * g3) * std::pow(std::max(holdFreq, f) / holdFreq, -0.45) *
                        std::min(std::pow(f / 700, 1.3), 1.0) / (pow4(f / 16000) + 1) *
                        (1 - 0.5 * wash * std::exp(-square(std::log2(f / 1000))));
        perDecayShape[i] = 1 / decayShape[i];
        perWashRollOff[i] = static_cast<float>(1 / (square(f / 6000) + 1));
        jitterShare[i] = std::min(f / 3000, 1.0);
        const double bloomTime = (0.03 * std::pow(f / 1000, 0.65) + 0.012) * (wash + 0.5);
        bloomFactor[i] = static_cast<float>(std::exp(-frameTime / bloomTime));
        const double turn = kTwoPi * f * hop / rate;
        turnCos[i] = static_cast<float>(std::cos(turn));
        turnSin[i] = static_cast<float>(std::sin(turn));
        const double position = std::min(f * n / rate, 1e7);
        const double whole = std::floor(position);
        bin[i] = static_cast<int32_t>(whole);
        fraction[i] = static_cast<int32_t>(std::lround(32 * (position - whole)));
        placeLobe(bin[i], fraction[i], n, window[i], lobeRow[i]);
        if (window[i] != kSilent) {
            if (lastWindow != kSilent && window[i] < lastWindow) inOrder = false;
            lastWindow = window[i];
        }
    }
    runCount = 0;
    for (int i = 0; inOrder && i < kPartials; ++i) {
        if (window[i] == kSilent) continue;
        if (runCount > 0 && runWindow[runCount - 1] == window[i] && runEnd[runCount - 1] == i) {
            ++runEnd[runCount - 1];
            continue;
        }
        runWindow[runCount] = window[i];
        runFirst[runCount] = i;
        runEnd[runCount] = i + 1;
        ++runCount;
    }
}

// What a hit adds: the settings its levels, decays, bloom and jitter take, and its draws from the
// voice's generator (r1, r2 of each partial in turn: for the vary factor and the start phase).
struct CymbalBank::Hit {
    double edgeFreq, washFreq, washAmount, jitterScale, varyScale, decay, frameTime;
    const float* draws;
};

// The loops of a hit's start and of a frame, on locals and eight-lane vectors (four doubles).
struct CymbalFrames {
    using Partials = CymbalBank::Partials;

    // Which partials' phases jitter this frame, and how the jitter generator gives their angles:
    // when they are the top ones (partials first .. kPartials - 1), the n-th of them takes the
    // n-th step from `state`, eight at a time; otherwise angles_ holds every jittering angle.
    struct Jitter {
        int count = 0;   // jittering partials
        int quiet = -1;  // the highest partial that does not jitter
        int first = kPartials;
        bool top = true;
        uint32_t state = 0;
    };

    // Where a hit's first hop takes what its partials bring from the layout: the per-frame
    // factors of the wash and the rotation, read from the layout and stored with the partials
    // when the bank does not hold them yet. Also the hit's level normalisation.
    struct Start {
        double normalise;
        const CymbalLayout* layout;
        bool copy;
    };

    // Counts, eight lanes at a time, the partials among eight from index whose jitter j runs.
    QV_INLINE static void countJitter(F8 j, simd::I8 index, simd::I8& jittering, simd::I8& highestQuiet) {
        const simd::I8 on = j > simd::splat(kJitterFloor);
        jittering -= on;
        highestQuiet = (on & highestQuiet) | (~on & index);
    }
    QV_INLINE static void finishCount(simd::I8 jittering, simd::I8 highestQuiet, Jitter& plan) {
        plan.count = 0;
        plan.quiet = -1;
        for (int k = 0; k < 8; ++k) {
            plan.count += jittering[k];
            plan.quiet = std::max(plan.quiet, highestQuiet[k]);
        }
    }

    // A hit's phases, level spread, tone, decay, bloom and jitter for every partial, and the
    // count of its jittering partials; returns the factor that normalises the levels over all of
    // them (which the first hop applies).
    QV_INLINE static double startHit(CymbalBank& bank, const CymbalLayout& l, const CymbalBank::Hit& h, Jitter& plan) {
        Partials& p = *bank.partials_;
        const float perEdge = static_cast<float>(1 / h.edgeFreq), perWash = static_cast<float>(1 / h.washFreq);
        const auto washAmount = static_cast<float>(h.washAmount);
        D4 sumSquares = simd::splatDouble(0);
        const double decayRate = -6.908 * h.frameTime / h.decay, shortestRate = -6.908 * h.frameTime / 0.004;
        simd::I8 jittering = simd::splatInt(0), highestQuiet = simd::splatInt(-1);
        simd::I8 index = {0, 1, 2, 3, 4, 5, 6, 7};
        for (int i = 0; i < kPartials; i += 8, index += 8) {
            const F8 drawsLow = simd::load(h.draws + 2 * i), drawsHigh = simd::load(h.draws + 2 * i + 8);
            const F8 r1 = __builtin_shufflevector(drawsLow, drawsHigh, 0, 2, 4, 6, 8, 10, 12, 14);
            const F8 r2 = __builtin_shufflevector(drawsLow, drawsHigh, 1, 3, 5, 7, 9, 11, 13, 15);
            const F8 f = simd::load(l.frequency + i);
            const F8 edgeRatio = f * perEdge;
            const F8 edgeSquare = edgeRatio * edgeRatio;
            F8 amplitude = simd::load(l.spread + i) * simd::sqrt(simd::load(l.levelBase + i) / (edgeSquare * edgeSquare + 1.0f));
            // The vary factor e^(0.3 vary r1), |0.3 vary r1| <= 0.3, exactly 1 without vary.
            if (h.varyScale != 0) {
                const F8 x = static_cast<float>(h.varyScale) * r1;
                amplitude *= expSeries(x);
            }
            const F8 washRatio = f * perWash;
            const F8 washSquare = washRatio * washRatio;
            const F8 washShare = washSquare / (washSquare + 1.0f) * washAmount * simd::load(l.perWashRollOff + i);
            simd::store(p.a + i, amplitude);
            simd::store(p.w + i, washShare);
            F4 decays[2], jitters[2];
            for (int half = 0; half < 2; ++half) {
                const int at = i + 4 * half;
                // exp(-6.908 T / max(0.004, shape x decay)), the shape's reciprocal from the layout.
                const D4 decayTime = simd::loadDoubles(l.decayShape + at) * h.decay;
                const D4 rate = decayTime > 0.004 ? decayRate * simd::loadDoubles(l.perDecayShape + at)
                                                  : simd::splatDouble(shortestRate);
                decays[half] = __builtin_convertvector(exp(rate), F4);
                jitters[half] = __builtin_convertvector(simd::loadDoubles(l.jitterShare + at) * h.jitterScale, F4);
                const F4 level = half == 0 ? __builtin_shufflevector(amplitude, amplitude, 0, 1, 2, 3)
                                           : __builtin_shufflevector(amplitude, amplitude, 4, 5, 6, 7);
                const D4 rounded = __builtin_convertvector(level, D4);
                sumSquares += rounded * rounded;
            }
            simd::store(p.da + i, __builtin_shufflevector(decays[0], decays[1], 0, 1, 2, 3, 4, 5, 6, 7));
            const F8 j = __builtin_shufflevector(jitters[0], jitters[1], 0, 1, 2, 3, 4, 5, 6, 7);
            simd::store(p.j + i, j);
            countJitter(j, index, jittering, highestQuiet);
            // Start phases r2 pi, in float.
            F8 sine, cosine;
            simd::sincos(r2 * kPiF, sine, cosine);
            simd::store(p.c + i, cosine);
            simd::store(p.s + i, sine);
        }
        finishCount(jittering, highestQuiet, plan);
        const double total = (sumSquares[0] + sumSquares[1]) + (sumSquares[2] + sumSquares[3]);
        return kOutputRms / std::sqrt(std::max(1e-12, 0.5 * total));
    }

    // Eight levels times a hit's normalisation, in double.
    QV_INLINE static F8 normalised(F8 a, double normalise) {
        const F4 low = __builtin_shufflevector(a, a, 0, 1, 2, 3), high = __builtin_shufflevector(a, a, 4, 5, 6, 7);
        const F4 lowScaled = __builtin_convertvector(__builtin_convertvector(low, D4) * normalise, F4);
        const F4 highScaled = __builtin_convertvector(__builtin_convertvector(high, D4) * normalise, F4);
        return __builtin_shufflevector(lowScaled, highScaled, 0, 1, 2, 3, 4, 5, 6, 7);
    }

    QV_INLINE static void storeFloats(float* to, simd::F4 v) { std::memcpy(to, &v, sizeof v); }
    QV_INLINE static void copyEight(int32_t* to, const int32_t* from) {
        simd::I8 v;
        std::memcpy(&v, from, sizeof v);
        std::memcpy(to, &v, sizeof v);
    }

    // A product that the frame's arithmetic takes as it stands: the compiler may not fuse it into
    // a multiply-add with what it is added to (the value as if stored and read back).
    template <bool kWide>
    QV_INLINE static F8 asIs(F8 v) {
        if constexpr (kWide) {
#if defined(__GNUC__) && !defined(__clang__)
            // g++ takes the whole wide register inside an AVX kernel; clang wants the halves.
            asm("" : "+x"(v));
#else
            v = simd::rounded(v);
#endif
        }
        return v;
    }

    // e^r for |r| <= 0.35 by its Taylor series to the 13th power (remainder below 1e-17), the
    // powers taken in pairs, fours and eights so that the terms are not one long chain.
    QV_INLINE static D4 expSeries(D4 r) {
        const D4 r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
        const D4 q0 = 1.0 + r, q1 = 0.5 + r * (1.0 / 6.0), q2 = 1.0 / 24.0 + r * (1.0 / 120.0);
        const D4 q3 = 1.0 / 720.0 + r * (1.0 / 5040.0), q4 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
        const D4 q5 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0), q6 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
        const D4 s0 = q0 + r2 * q1, s1 = q2 + r2 * q3, s2 = q4 + r2 * q5;
        return (s0 + r4 * s1) + r8 * (s2 + r4 * q6);
    }

    // e^x for |x| <= 0.3 in float by its Taylor series to the 8th power (remainder below 3e-9).
    QV_INLINE static F8 expSeries(F8 x) {
        const F8 x2 = x * x, x4 = x2 * x2;
        const F8 q0 = 1.0f + x, q1 = 0.5f + x * (1.0f / 6.0f), q2 = 1.0f / 24.0f + x * (1.0f / 120.0f);
        const F8 q3 = 1.0f / 720.0f + x * (1.0f / 5040.0f);
        return (q0 + x2 * q1) + x4 * ((q2 + x2 * q3) + x4 * (1.0f / 40320.0f));
    }

    // e^x for -700 < x < 700: x = n ln 2 + r with ln 2 in two parts, then the series of e^r.
    QV_INLINE static D4 exp(D4 x) {
        simd::L4 whole;
        const D4 n = simd::roundNearest(x * 1.4426950408889634, whole);
        const D4 r = (x - n * 6.93147180369123816490e-01) - n * 1.90821492927058770002e-10;
        const simd::L4 scaleBits = (whole + 1023) << 52;
        D4 scale;
        std::memcpy(&scale, &scaleBits, sizeof scale);
        return expSeries(r) * scale;
    }

    // One frame: the partials move on a frame (levels, bloom, jitter, rotation) while their
    // lobes are drawn into the spectrum as they were, then the transform and the overlap-add.
    template <bool kWide>
    QV_INLINE static void next(CymbalBank& bank) {
        if (bank.tailDue_) tail<kWide>(bank);
        advance<kWide>(bank);
        transform(bank, 0, bank.frameSize);
        const int h = bank.hop;
        const float* frame = bank.frame_.data();
        float* current = bank.current_.data();
        float* tail = bank.tail_.data();
        for (int i = 0; i < h; i += 8) {  // the hop is a multiple of 8
            simd::store(current + i, simd::load(tail + i) + simd::load(frame + i));
            simd::store(tail + i, simd::load(frame + h + i));
        }
    }

    // A hit's first hop: the second half of frame 0 plus the first half of frame 1. Moving a
    // frame by half its length turns bin k by (-1)^k, so that hop is the first half of the one
    // transform of both spectra, frame 0's with its odd bins negated. Windows start on even
    // bins, so a partial adds d1 + d0 on the even bins of its window and d1 - d0 on the odd ones
    // (d0, d1 its level times phasor in the two frames): one draw. Frame 1's own draw and
    // transform (whose second half is the next hop's overlap) and its partials' move on toward
    // frame 2 are left for tail(), once the hit's first samples are out. At a hit's start
    // (kStart) its levels are normalised on the way and the layout's factors taken as `start`
    // says; the partials stand as they were set otherwise.
    template <bool kWide, bool kStart>
    QV_INLINE static void firstHop(CymbalBank& bank, const Start* start, Jitter plan) {
        Partials& p = *bank.partials_;
        const F8 modulation0 = modulators(bank), modulation1 = modulators(bank);
        if constexpr (!kStart) plan = countJitter(p);
        planAngles(bank, plan);
        float* joinedCos = bank.joinedCos_.data();
        float* joinedSin = bank.joinedSin_.data();
        float* drawCos = bank.drawCos_.data();
        float* drawSin = bank.drawSin_.data();
        const F8 dj = simd::splat(bank.jitterFactor_);
        Turn turn = turnOf(bank, p, plan, 0);
        for (int i = 0; i < kPartials; i += 8) {
            const Turn now = turn;
            if (i + 8 < kPartials) turn = turnOf(bank, p, plan, i + 8);
            F8 a = simd::load(p.a + i);
            if constexpr (kStart) a = normalised(a, start->normalise);
            const F8 w = simd::load(p.w + i);
            const F8 c = simd::load(p.c + i), s = simd::load(p.s + i);
            const F8 drawn0 = level(a, w, modulation0);
            // Frame 0's levels times phasors, which the partials' move reads as they were.
            const F8 c0 = asIs<kWide>(drawn0 * c), s0 = asIs<kWide>(drawn0 * s);
            const float* bloom = p.dw;
            const float* turnCos = p.cr;
            const float* turnSin = p.sr;
            if constexpr (kStart) {
                const CymbalLayout& l = *start->layout;
                bloom = l.bloomFactor;
                turnCos = l.turnCos;
                turnSin = l.turnSin;
                if (start->copy) {
                    simd::store(p.dw + i, simd::load(bloom + i));
                    simd::store(p.cr + i, simd::load(turnCos + i));
                    simd::store(p.sr + i, simd::load(turnSin + i));
                    copyEight(p.k + i, l.bin + i);
                    copyEight(p.q + i, l.fraction + i);
                    copyEight(p.window + i, l.window + i);
                    copyEight(p.lobeRow + i, l.lobeRow + i);
                }
            }
            move(p, now, a, w, c, s, dj, bloom, turnCos, turnSin, i);
            // Frame 1's levels, and the pairs of both.
            const F8 drawn = level(simd::load(p.a + i), simd::load(p.w + i), modulation1);
            const F8 c1 = drawn * simd::load(p.c + i), s1 = drawn * simd::load(p.s + i);
            simd::store(drawCos + i, c1);
            simd::store(drawSin + i, s1);
            const F8 cPlus = c1 + c0, cMinus = c1 - c0, sPlus = s1 + s0, sMinus = s1 - s0;
            simd::store(joinedCos + 2 * i, __builtin_shufflevector(cPlus, cMinus, 0, 8, 1, 9, 2, 10, 3, 11));
            simd::store(joinedCos + 2 * i + 8, __builtin_shufflevector(cPlus, cMinus, 4, 12, 5, 13, 6, 14, 7, 15));
            simd::store(joinedSin + 2 * i, __builtin_shufflevector(sPlus, sMinus, 0, 8, 1, 9, 2, 10, 3, 11));
            simd::store(joinedSin + 2 * i + 8, __builtin_shufflevector(sPlus, sMinus, 4, 12, 5, 13, 6, 14, 7, 15));
        }
        finishAngles(bank, plan);
        draw(bank, Joined<kWide>{joinedCos}, Joined<kWide>{joinedSin});
        // The hop's first samples now, the rest of it from the same transform once they are read.
        transform(bank, 0, CymbalBank::kFirstSamples);
        std::copy(bank.frame_.begin(), bank.frame_.begin() + CymbalBank::kFirstSamples, bank.current_.begin());
        bank.ready_ = CymbalBank::kFirstSamples;
        bank.restDue_ = true;
        bank.tailDue_ = true;
    }

    // The rest of a hit's first hop, from the transform its first samples came from.
    QV_INLINE static void rest(CymbalBank& bank) {
        const int from = CymbalBank::kFirstSamples, to = bank.hop;
        bank.fft->moreOfInverseOneSided(bank.frame_.data(), bank.workRe_.data(), bank.workIm_.data(), from, to);
        std::copy(bank.frame_.begin() + from, bank.frame_.begin() + to, bank.current_.begin() + from);
        bank.ready_ = bank.hop;
        bank.restDue_ = false;
    }

    // What a hit's first hop leaves due: the second half of frame 1, and its partials moved on.
    template <bool kWide>
    QV_INLINE static void tail(CymbalBank& bank) {
        if (bank.restDue_) rest(bank);
        draw(bank, Plain{bank.drawCos_.data()}, Plain{bank.drawSin_.data()});
        transform(bank, bank.hop, bank.frameSize);
        std::copy(bank.frame_.begin() + bank.hop, bank.frame_.end(), bank.tail_.begin());
        Partials& p = *bank.partials_;
        Jitter plan = countJitter(p);
        planAngles(bank, plan);
        const F8 dj = simd::splat(bank.jitterFactor_);
        Turn turn = turnOf(bank, p, plan, 0);
        for (int i = 0; i < kPartials; i += 8) {
            const Turn now = turn;
            if (i + 8 < kPartials) turn = turnOf(bank, p, plan, i + 8);
            move(p, now, simd::load(p.a + i), simd::load(p.w + i), simd::load(p.c + i), simd::load(p.s + i), dj, p.dw,
                 p.cr, p.sr, i);
        }
        finishAngles(bank, plan);
        bank.tailDue_ = false;
    }

    // The spectrum's transform into the frame; samples from .. to - 1 at least.
    QV_INLINE static void transform(CymbalBank& bank, int from, int to) {
        bank.fft->inverseOneSided(bank.spectrumRe_.data() + CymbalBank::kPad, bank.spectrumIm_.data() + CymbalBank::kPad,
                                  bank.frame_.data(), bank.workRe_.data(), bank.workIm_.data(), from, to);
    }

    // The partials move on a frame; the frame's lobes are drawn into the spectrum.
    template <bool kWide>
    QV_INLINE static void advance(CymbalBank& bank) {
        step(bank);
        draw(bank, Plain{bank.drawCos_.data()}, Plain{bank.drawSin_.data()});
    }

    // The level modulators' factors of this frame, partial i's in lane i mod 8; they move on.
    QV_INLINE static F8 modulators(CymbalBank& bank) {
        static_assert(CymbalBank::kModulators == 8, "the modulators are one vector");
        F8 phase = simd::load(bank.modPhase), sine, cosine;
        simd::sincos(phase, sine, cosine);
        const F8 mod = 1.0f + bank.depth * sine;
        phase += simd::load(bank.modStep);
        simd::store(bank.modPhase, simd::select(phase >= simd::splat(kTwoPiF), phase - kTwoPiF, phase));
        // Partial i takes modulator (5 i) mod 8, the same lane of every vector.
        return __builtin_shufflevector(mod, mod, 0, 5, 2, 7, 4, 1, 6, 3);
    }

    // A frame's level of eight partials from their level and wash, 0 where not drawn.
    QV_INLINE static F8 level(F8 a, F8 w, F8 modulation) {
        const F8 e = (1.0f - w) * a * modulation;
        return simd::select(e > simd::splat(kAudible), e, simd::splat(0.0f));
    }

    // The partials move on a frame; drawCos and drawSin take the frame's level times phasor.
    QV_INLINE static void step(CymbalBank& bank) {
        Partials& p = *bank.partials_;
        const F8 modulation = modulators(bank);
        Jitter plan = countJitter(p);
        planAngles(bank, plan);
        float* drawCos = bank.drawCos_.data();
        float* drawSin = bank.drawSin_.data();
        const F8 dj = simd::splat(bank.jitterFactor_);
        Turn turn = turnOf(bank, p, plan, 0);
        for (int i = 0; i < kPartials; i += 8) {
            const Turn now = turn;
            if (i + 8 < kPartials) turn = turnOf(bank, p, plan, i + 8);
            // The level from a and w as they were before this frame.
            const F8 a = simd::load(p.a + i), w = simd::load(p.w + i);
            const F8 c = simd::load(p.c + i), s = simd::load(p.s + i);
            const F8 drawn = level(a, w, modulation);
            simd::store(drawCos + i, drawn * c);
            simd::store(drawSin + i, drawn * s);
            move(p, now, a, w, c, s, dj, p.dw, p.cr, p.sr, i);
        }
        finishAngles(bank, plan);
    }

    // Eight partials from i, whose level and wash are a and w, move on a frame: levels, wash,
    // jitter and rotation (the factors of the wash and rotation from bloom, turnCos, turnSin).
    // The jitter turn of eight partials from i: their jitter, which of them jitter and (when any
    // does) the cosine and sine of their angles. The loops over the partials take it a group
    // ahead, so that its sines overlap the work on the group before.
    struct Turn {
        F8 j, cosine, sine;
        simd::I8 jittering;
        bool any;
    };
    QV_INLINE static Turn turnOf(const CymbalBank& bank, const Partials& p, const Jitter plan, int i) {
        Turn t;
        t.j = simd::load(p.j + i);
        t.jittering = t.j > simd::splat(kJitterFloor);
        t.any = anyLane(t.jittering);
        t.cosine = t.sine = simd::splat(0.0f);
        if (t.any) simd::sincos(simd::select(t.jittering, angles(bank, plan, t.j, i), t.sine), t.sine, t.cosine);
        return t;
    }

    QV_INLINE static void move(Partials& p, const Turn& turn, F8 a, F8 w, F8 c, F8 s, F8 dj, const float* bloom,
                               const float* turnCos, const float* turnSin, int i) {
        const F8 tiny = simd::splat(kTiny), zero = simd::splat(0.0f);
        const F8 nextA = a * simd::load(p.da + i), nextW = w * simd::load(bloom + i);
        simd::store(p.a + i, simd::select(nextA < tiny, zero, nextA));
        simd::store(p.w + i, simd::select(nextW < tiny, zero, nextW));
        // Jitter turns the phasor by its angle and keeps it at length 1 (jitter that has
        // faded in all eight leaves them as they are).
        const F8 j = turn.j;
        const simd::I8 jittering = turn.jittering;
        if (turn.any) {
            const F8 jc = turn.cosine, js = turn.sine;
            const F8 tc = c * jc - s * js;
            const F8 ts = c * js + s * jc;
            // Back to length 1: the square length m lies within a few float steps of 1, where
            // two Newton steps from 1.5 - m / 2 give 1 / sqrt(m) to the last bit.
            const F8 m = tc * tc + ts * ts;
            F8 inverse = 1.5f - 0.5f * m;
            inverse = inverse * (1.5f - 0.5f * m * inverse * inverse);
            c = simd::select(jittering, tc * inverse, c);
            s = simd::select(jittering, ts * inverse, s);
            simd::store(p.j + i, simd::select(jittering, j * dj, j));
        }
        const F8 cr = simd::load(turnCos + i), sr = simd::load(turnSin + i);
        simd::store(p.c + i, c * cr - s * sr);
        simd::store(p.s + i, c * sr + s * cr);
    }

    // The jitter generator steps once for each jittering partial, in order, and gives its angle.
    // Jitter only falls, and falls alike for all (a factor a frame), from a depth that grows with
    // the frequency, so the jittering partials are the top ones: then the state of the n-th is
    // the n-th step, A_n s + C_n, eight at a time. Otherwise a step at a time.
    QV_INLINE static Jitter countJitter(const Partials& p) {
        // Count the jittering partials and find the highest one that is not: they are the top ones
        // when that one lies below them.
        simd::I8 jittering = simd::splatInt(0), highestQuiet = simd::splatInt(-1);
        simd::I8 index = {0, 1, 2, 3, 4, 5, 6, 7};
        for (int i = 0; i < kPartials; i += 8, index += 8) countJitter(simd::load(p.j + i), index, jittering, highestQuiet);
        Jitter plan;
        finishCount(jittering, highestQuiet, plan);
        return plan;
    }

    // Before the partials move: the plan's first and whether the jittering partials are the top
    // ones, and (when they are not) every angle in angles_.
    QV_INLINE static void planAngles(CymbalBank& bank, Jitter& plan) {
        const Partials& p = *bank.partials_;
        plan.first = kPartials - plan.count;
        plan.top = plan.quiet < plan.first;
        plan.state = bank.lcg;
        if (plan.top) {
            const int first = plan.first;  // in registers: the stores below could alias the plan
            const simd::U8 state = simd::splatUnsigned(plan.state);
            float* angles = bank.angles_;
            for (int i = first / 8 * 8; i < kPartials; i += 8)
                simd::store(angles + i, topAngles(state, first, simd::load(p.j + i), i));
            return;
        }
        uint32_t state = bank.lcg;
        for (int i = 0; i < kPartials; ++i)
            if (p.j[i] > kJitterFloor) {
                state = state * 1664525u + 1013904223u;
                bank.angles_[i] = (static_cast<float>(state >> 8) * 0x1p-23f - 1) * p.j[i];
            }
        bank.lcg = state;
    }

    // The angles of eight partials from i whose jitter is j (lanes that do not jitter: any value).
    QV_INLINE static F8 angles(const CymbalBank& bank, const Jitter, F8, int i) {
        return simd::load(bank.angles_ + i);
    }
    QV_INLINE static F8 topAngles(simd::U8 state, int first, F8 j, int i) {
        // Lane k is partial i + k, the (i + k - first + 1)-th step; earlier lanes read step 0.
        const JitterSteps& steps = kJitterSteps;
        const int at = i - first + 1 + JitterSteps::kLead;
        simd::U8 multiplier, increment;
        std::memcpy(&multiplier, steps.multiplier + at, sizeof multiplier);
        std::memcpy(&increment, steps.increment + at, sizeof increment);
        const simd::U8 next = multiplier * state + increment;
        const F8 draw = __builtin_convertvector(__builtin_convertvector(next >> 8, simd::I8), F8);
        return (draw * 0x1p-23f - 1.0f) * j;
    }

    // After the partials moved: the generator past the steps the top partials took.
    QV_INLINE static void finishAngles(CymbalBank& bank, const Jitter& plan) {
        if (!plan.top) return;
        const JitterSteps& steps = kJitterSteps;
        const int n = plan.count + JitterSteps::kLead;
        bank.lcg = steps.multiplier[n] * plan.state + steps.increment[n];
    }

    // The jitter generator's steps: state after n steps = multiplier[n] state + increment[n], for
    // n = 0 .. kPartials, kLead entries of step 0 before them. Built by the compiler.
    struct JitterSteps {
        static constexpr int kLead = 8;
        uint32_t multiplier[kLead + kPartials + 1 + 8];
        uint32_t increment[kLead + kPartials + 1 + 8];
    };
    static constexpr JitterSteps buildJitterSteps() {
        JitterSteps t{};
        for (int i = 0; i < JitterSteps::kLead; ++i) t.multiplier[i] = 1, t.increment[i] = 0;
        uint32_t a = 1, c = 0;
        for (int n = 0; n <= kPartials + 8; ++n) {
            t.multiplier[JitterSteps::kLead + n] = a;
            t.increment[JitterSteps::kLead + n] = c;
            a *= 1664525u;
            c = c * 1664525u + 1013904223u;
        }
        return t;
    }
    static const JitterSteps kJitterSteps;

    // Every partial's lobe into the zeroed spectrum. Partials whose windows never move down keep
    // the window in registers, eight bins to a vector, and store each eight bins once they are
    // complete.
    // A partial's factors in draw(): one per partial, or (a hit's first hop) a pair, the first
    // for the window's even bins and the second for its odd ones.
    struct Plain {
        const float* v;
        QV_INLINE float operator()(int i) const { return v[i]; }
        QV_INLINE float lane(int i, int) const { return v[i]; }
    };
    template <bool kWide>
    struct Joined {
        const float* pairs;
        QV_INLINE F8 operator()(int i) const {
            F8 lanes;
#if defined(__GNUC__) && !defined(__clang__)
            // g++ gives an AVX kernel's inline assembly the wide register (clang checks it against
            // the function's own target, so it takes the portable splat).
            if constexpr (kWide) {
                // One broadcast from memory (the compiler builds the splat of a loaded double in
                // three steps).
                asm("vbroadcastsd %1, %0" : "=x"(lanes) : "m"(*reinterpret_cast<const double(*)[1]>(pairs + 2 * i)));
            } else
#endif
            {
                double pair;
                std::memcpy(&pair, pairs + 2 * i, sizeof pair);
                const D4 four = simd::splatDouble(pair);
                std::memcpy(&lanes, &four, sizeof lanes);
            }
            return lanes;
        }
        QV_INLINE float lane(int i, int t) const { return pairs[2 * i + (t & 1)]; }
    };

    template <class Factor>
    QV_INLINE static void draw(CymbalBank& bank, Factor drawCos, Factor drawSin) {
        const Partials& p = *bank.partials_;
        float* const spectrumRe = bank.spectrumRe_.data();  // (locals: the stores could alias the vectors)
        float* const spectrumIm = bank.spectrumIm_.data();
        float* re = spectrumRe + CymbalBank::kPad;
        float* im = spectrumIm + CymbalBank::kPad;
        const int bins = static_cast<int>(bank.spectrumRe_.size());  // a multiple of 8
        for (int b = 0; b < bins; b += 8) {
            simd::store(spectrumRe + b, simd::splat(0.0f));
            simd::store(spectrumIm + b, simd::splat(0.0f));
        }
        const float* rows = cymbalLobeRows();
        if (!bank.inOrder_) {
            for (int i = 0; i < kPartials; ++i) {
                if (drawCos.lane(i, 0) == 0 && drawSin.lane(i, 0) == 0 && drawCos.lane(i, 1) == 0 &&
                    drawSin.lane(i, 1) == 0)
                    continue;
                const int32_t at = p.window[i];
                if (at == CymbalLayout::kSilent) continue;
                const float* row = rows + p.lobeRow[i];
                for (int t = 0; t < kLobeWindow; ++t) {
                    re[at + t] += drawCos.lane(i, t) * row[t];
                    im[at + t] += drawSin.lane(i, t) * row[t];
                }
            }
            return;
        }
        // Run by run, each run's partials taken two at a time into two sets of sums (two chains
        // of additions at once); a partial not drawn this frame adds zeros.
        int32_t window = CymbalLayout::kSilent;
        const F8 zero = simd::splat(0.0f);
        F8 reLow = zero, reHigh = zero, imLow = zero, imHigh = zero;
        for (int r = 0; r < p.runCount; ++r) {
            const int32_t at = p.runWindow[r];
            if (window != CymbalLayout::kSilent) {
                simd::store(re + window, reLow);
                simd::store(im + window, imLow);
                if (at == window + 8) {
                    reLow = reHigh, imLow = imHigh;
                } else {
                    simd::store(re + window + 8, reHigh);
                    simd::store(im + window + 8, imHigh);
                    reLow = imLow = zero;
                }
                reHigh = imHigh = zero;
            }
            window = at;
            F8 reLow2 = zero, reHigh2 = zero, imLow2 = zero, imHigh2 = zero;
            int i = p.runFirst[r];
            const int end = p.runEnd[r];
            for (; i + 1 < end; i += 2) {
                const float* row = rows + p.lobeRow[i];
                const float* row2 = rows + p.lobeRow[i + 1];
                reLow += drawCos(i) * simd::load(row);
                reHigh += drawCos(i) * simd::load(row + 8);
                imLow += drawSin(i) * simd::load(row);
                imHigh += drawSin(i) * simd::load(row + 8);
                reLow2 += drawCos(i + 1) * simd::load(row2);
                reHigh2 += drawCos(i + 1) * simd::load(row2 + 8);
                imLow2 += drawSin(i + 1) * simd::load(row2);
                imHigh2 += drawSin(i + 1) * simd::load(row2 + 8);
            }
            if (i < end) {
                const float* row = rows + p.lobeRow[i];
                reLow += drawCos(i) * simd::load(row);
                reHigh += drawCos(i) * simd::load(row + 8);
                imLow += drawSin(i) * simd::load(row);
                imHigh += drawSin(i) * simd::load(row + 8);
            }
            reLow += reLow2;
            reHigh += reHigh2;
            imLow += imLow2;
            imHigh += imHigh2;
        }
        if (window != CymbalLayout::kSilent) {
            simd::store(re + window, reLow);
            simd::store(im + window, imLow);
            simd::store(re + window + 8, reHigh);
            simd::store(im + window + 8, imHigh);
        }
    }
};

constexpr CymbalFrames::JitterSteps CymbalFrames::kJitterSteps = CymbalFrames::buildJitterSteps();

void CymbalBank::prepare(float rate) {
    rate = validSampleRate(rate);
    sampleRate = rate;
    frameSize = cymbalFrameSize(rate);
    hop = frameSize / 2;
    fft = &Fft::of(frameSize);
    hannLobe();
    cymbalLobeRows();
    if (!own_) own_ = std::make_unique<CymbalLayout>();
    own_->key = CymbalLayout::Key{};
    partials_ = std::make_unique<Partials>();
    heldLayout_ = CymbalLayout::Key{};
    std::memset(partials_.get(), 0, sizeof(Partials));
    for (int i = 0; i < kPartials; ++i) partials_->window[i] = CymbalLayout::kSilent;
    const auto half = static_cast<size_t>(frameSize / 2);
    spectrumRe_.assign(half + 2 * kPad, 0.0f);
    spectrumIm_.assign(half + 2 * kPad, 0.0f);
    joinedCos_.assign(2 * kPartials, 0.0f);
    joinedSin_.assign(2 * kPartials, 0.0f);
    tailDue_ = restDue_ = false;
    ready_ = hop;
    workRe_.assign(half, 0.0f);
    workIm_.assign(half, 0.0f);
    frame_.assign(static_cast<size_t>(frameSize), 0.0f);
    current_.assign(static_cast<size_t>(hop), 0.0f);
    tail_.assign(static_cast<size_t>(hop), 0.0f);
    drawCos_.assign(kPartials, 0.0f);
    drawSin_.assign(kPartials, 0.0f);
    readIndex = 0;
}

void CymbalBank::startBaseline(const CymbalLayout& layout, const Hit& hit, bool copy) {
    CymbalFrames::Jitter plan;
    const CymbalFrames::Start start{CymbalFrames::startHit(*this, layout, hit, plan), &layout, copy};
    CymbalFrames::firstHop<false, true>(*this, &start, plan);
}
QV_TARGET_AVX2 void CymbalBank::startAvx2(const CymbalLayout& layout, const Hit& hit, bool copy) {
    CymbalFrames::Jitter plan;
    const CymbalFrames::Start start{CymbalFrames::startHit(*this, layout, hit, plan), &layout, copy};
    CymbalFrames::firstHop<true, true>(*this, &start, plan);
}
void CymbalBank::nextBaseline() { CymbalFrames::next<false>(*this); }
QV_TARGET_AVX2 void CymbalBank::nextAvx2() { CymbalFrames::next<true>(*this); }
void CymbalBank::firstHopBaseline() { CymbalFrames::firstHop<false, false>(*this, nullptr, {}); }
QV_TARGET_AVX2 void CymbalBank::firstHopAvx2() { CymbalFrames::firstHop<true, false>(*this, nullptr, {}); }
void CymbalBank::tailBaseline() { CymbalFrames::tail<false>(*this); }
QV_TARGET_AVX2 void CymbalBank::tailAvx2() { CymbalFrames::tail<true>(*this); }

void CymbalBank::start(float tune, float decay, float tone, float wash, float edge, float brightness, float velocity,
                       float vary, uint32_t seed, Rng& rng, const CymbalLayout* given) {
    if (!prepared()) return;
    const CymbalLayout::Key key{tune, unit(wash), unit(edge), sampleRate, seed};
    const CymbalLayout* layout = given != nullptr && given->key == key ? given : nullptr;
    if (layout == nullptr) {
        if (!(own_->key == key)) {
            own_->build(key);
            ++layoutsBuilt_;
        }
        layout = own_.get();
    }
    wash = key.wash;
    const float edgeSetting = key.edge;
    tone = unit(tone);
    brightness = unit(brightness);
    velocity = unit(velocity);
    vary = unit(vary);

    Partials& p = *partials_;
    float draws[2 * kPartials];  // r1, r2 of each partial in turn
    drawMany(rng, draws, 2 * kPartials);
    Hit hit;
    hit.edgeFreq = (0.45 * edgeSetting + 0.55) * 2000 * std::exp2(3.2 * tone);
    hit.washFreq = 700 * std::exp2(3.6 * brightness);
    hit.washAmount = std::clamp((0.65 * velocity + 0.35) * wash, 0.0, 0.97);
    hit.jitterScale = (0.6 * velocity + 0.4) * 4 * wash;
    hit.varyScale = 0.3 * vary;
    hit.decay = decay;
    hit.frameTime = hop / static_cast<double>(sampleRate);
    hit.draws = draws;
    // What a hit takes from its layout alone, unless the bank holds it from the last hit already
    // (the per-partial factors, bins and lobe places are taken on the way by the first hop).
    const bool copy = !(heldLayout_ == layout->key);
    if (copy) {
        p.runCount = layout->runCount;
        std::copy(layout->runWindow, layout->runWindow + layout->runCount, p.runWindow);
        std::copy(layout->runFirst, layout->runFirst + layout->runCount, p.runFirst);
        std::copy(layout->runEnd, layout->runEnd + layout->runCount, p.runEnd);
        heldLayout_ = layout->key;
    }
    jitterFactor_ = layout->jitterFactor;
    inOrder_ = layout->inOrder;

    depth = 0.18f * velocity * wash;
    const double frameTime = hop / static_cast<double>(sampleRate);
    for (float& phase : modPhase) phase = rng.next() * kPiF;
    for (float& step : modStep) step = static_cast<float>((1.6 + 1.3 * rng.next()) * kTwoPi * frameTime);

    // The output afresh: the first hop overwrites the hop being read, the tail waits for it.
    tailDue_ = restDue_ = false;
    if (useAvx2())
        startAvx2(*layout, hit, copy);
    else
        startBaseline(*layout, hit, copy);
    readIndex = 0;
}

void CymbalBank::restartOutput() {
    clearOutput();
    if (useAvx2())
        firstHopAvx2();
    else
        firstHopBaseline();
    readIndex = 0;
}

void CymbalBank::finishFirstHop() { CymbalFrames::rest(*this); }

void CymbalBank::finishTail() {
    if (useAvx2())
        tailAvx2();
    else
        tailBaseline();
}

void CymbalBank::more() {
    if (restDue_) {
        CymbalFrames::rest(*this);
        return;
    }
    next();
    readIndex = 0;
}

void CymbalBank::next() {
    if (useAvx2())
        nextAvx2();
    else
        nextBaseline();
}

CymbalBank::P CymbalBank::partial(int i) const {
    const Partials& p = *partials_;
    return P{p.a[i], p.da[i], p.w[i], p.dw[i], p.c[i], p.s[i], p.cr[i], p.sr[i], p.j[i], jitterFactor_, p.k[i], p.q[i]};
}

void CymbalBank::setPartial(int i, const P& v) {
    Partials& p = *partials_;
    heldLayout_ = CymbalLayout::Key{};
    p.a[i] = v.a;
    p.da[i] = v.da;
    p.w[i] = v.w;
    p.dw[i] = v.dw;
    p.c[i] = v.c;
    p.s[i] = v.s;
    p.cr[i] = v.cr;
    p.sr[i] = v.sr;
    p.j[i] = v.j;
    jitterFactor_ = v.dj;
    p.k[i] = v.k;
    p.q[i] = v.q;
    placeLobe(v.k, v.q, frameSize, p.window[i], p.lobeRow[i]);
    inOrder_ = false;
}

void CymbalBank::clearOutput() {
    tailDue_ = restDue_ = false;
    ready_ = hop;
    std::fill(current_.begin(), current_.end(), 0.0f);
    std::fill(tail_.begin(), tail_.end(), 0.0f);
}

}  // namespace qv
