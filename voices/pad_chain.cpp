// The pad insert chain: each stage runs as its own loop over the sub-block, the variant picked before it.
#include "voices/pad_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/denormals.h"
#include "dsp/fast_tanh.h"
#include "dsp/maths.h"
#include "dsp/vector_maths.h"

namespace qv {

namespace {

constexpr float kDbPerOctave = 6.02059991f;  // 20 log10(2): dB = log2 x times this

// Audio-EQ-cookbook sections (Bristow-Johnson), computed in double and normalised by a0.
void setSection(PadChain::Biquad& q, double b0, double b1, double b2, double a0, double a1, double a2) {
    q.b0 = static_cast<float>(b0 / a0);
    q.b1 = static_cast<float>(b1 / a0);
    q.b2 = static_cast<float>(b2 / a0);
    q.a1 = static_cast<float>(a1 / a0);
    q.a2 = static_cast<float>(a2 / a0);
}

// A shelf of slope 1: alpha = sin(w0) / 2 * sqrt(2).
void setShelf(PadChain::Biquad& q, bool high, double freq, double gainDb, double sampleRate) {
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = kTwoPi * freq / sampleRate;
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) / 2 * std::numbers::sqrt2;
    const double root = 2 * std::sqrt(a) * alpha;
    if (!high) {
        setSection(q, a * ((a + 1) - (a - 1) * cw + root), 2 * a * ((a - 1) - (a + 1) * cw),
                   a * ((a + 1) - (a - 1) * cw - root), (a + 1) + (a - 1) * cw + root, -2 * ((a - 1) + (a + 1) * cw),
                   (a + 1) + (a - 1) * cw - root);
    } else {
        setSection(q, a * ((a + 1) + (a - 1) * cw + root), -2 * a * ((a - 1) + (a + 1) * cw),
                   a * ((a + 1) + (a - 1) * cw - root), (a + 1) - (a - 1) * cw + root, 2 * ((a - 1) - (a + 1) * cw),
                   (a + 1) - (a - 1) * cw - root);
    }
}

// A peaking section of Q 0.9.
void setPeak(PadChain::Biquad& q, double freq, double gainDb, double sampleRate) {
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = kTwoPi * freq / sampleRate;
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) / 1.8;
    setSection(q, 1 + alpha * a, -2 * cw, 1 - alpha * a, 1 + alpha / a, -2 * cw, 1 - alpha / a);
}

// One section on locals (transposed direct form II).
struct Section {
    float b0, b1, b2, a1, a2, s1, s2;
    explicit Section(const PadChain::Biquad& q) : b0(q.b0), b1(q.b1), b2(q.b2), a1(q.a1), a2(q.a2), s1(q.s1), s2(q.s2) {}
    float operator()(float x) {
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
    void store(PadChain::Biquad& q) const {
        q.s1 = s1;
        q.s2 = s2;
    }
};

// The pad's filter response (first) and the three EQ sections (when `eq`), a sample through all
// of them at a time: each keeps its own chain of arithmetic, and the chains overlap.
template <bool kFilter, bool kEq, class Response>
void runFilterAndEq(float* buffer, int count, Svf& filter, PadChain::Biquad* eq, Response response) {
    Svf f = filter;
    Section low(eq[0]), mid(eq[1]), high(eq[2]);
    for (int i = 0; i < count; ++i) {
        float x = buffer[i];
        if constexpr (kFilter) x = response(f.tick(x));
        if constexpr (kEq) x = high(mid(low(x)));
        buffer[i] = x;
    }
    if constexpr (kFilter) {
        filter.s1 = f.s1;
        filter.s2 = f.s2;
    }
    if constexpr (kEq) {
        low.store(eq[0]);
        mid.store(eq[1]);
        high.store(eq[2]);
    }
}

// A setting as a whole number clamped to 0..top (NaN reads as 0).
int choice(float value, int top) {
    if (!(value > 0)) return 0;
    return static_cast<int>(std::min<long>(std::lround(value), top));
}

float clampFinite(float value, float low, float high) { return std::isnan(value) ? low : std::clamp(value, low, high); }

}  // namespace

int padTailFrames(float sampleRate) { return static_cast<int>(std::floor(0.3 * sampleRate)); }

void PadChain::process(float* buffer, int count, const PadFx& fx, float sampleRate) {
    if (buffer == nullptr || count <= 0 || !(sampleRate > 0)) return;
    processFront(buffer, count, fx, sampleRate);
    runFilterAndEq(buffer, count, blockFilter_, blockEq_);
    processBack(buffer, count);
}

void PadChain::processFront(float* buffer, int count, const PadFx& fx, float sampleRate) {
    if (!beginBlock(buffer, count, fx, sampleRate)) return;
    removeDc(buffer, count, sampleRate);
    if (block_.shaper) runShaper(buffer, count, block_.punch, block_.sustain, sampleRate);
    finishFront(buffer, count, sampleRate);
}

bool PadChain::beginBlock(float* buffer, int count, const PadFx& fx, float sampleRate) {
    blockFilter_ = 0;
    blockEq_ = false;
    block_.shaper = false;
    if (buffer == nullptr || count <= 0 || !(sampleRate > 0)) return false;
    BlockSettings& b = block_;
    b.punch = clampFinite(loadRelaxed(fx[PadField::Punch]), -1, 1);
    b.sustain = clampFinite(loadRelaxed(fx[PadField::Sustain]), -1, 1);
    b.gritType = choice(loadRelaxed(fx[PadField::Grit]), 2);
    b.gritAmount = clampFinite(loadRelaxed(fx[PadField::GritAmount]), 0, 1);
    b.filterType = choice(loadRelaxed(fx[PadField::Filter]), 3);
    b.cutoff = loadRelaxed(fx[PadField::Cutoff]);
    b.reso = loadRelaxed(fx[PadField::Reso]);
    b.low = clampFinite(loadRelaxed(fx[PadField::Low]), -15, 15);
    b.mid = clampFinite(loadRelaxed(fx[PadField::Mid]), -15, 15);
    b.midFreq = loadRelaxed(fx[PadField::MidFreq]);
    b.high = clampFinite(loadRelaxed(fx[PadField::High]), -15, 15);
    b.shaper = std::abs(b.punch) > 0.01f || std::abs(b.sustain) > 0.01f;
    return true;
}

// A 12 Hz one-pole high-pass removes DC before anything bends the signal.
// Its state is a double: in float the tiny steps toward a constant input stall about 1e-5 short.
double PadChain::dcStep(float sampleRate) { return kTwoPi * 12 / sampleRate; }

void PadChain::removeDc(float* buffer, int count, float sampleRate) {
    if (useAvx2())
        removeDcAvx2(buffer, count, dcStep(sampleRate));
    else
        removeDcBaseline(buffer, count, dcStep(sampleRate));
}

void PadChain::finishFront(float* buffer, int count, float sampleRate) {
    const BlockSettings& b = block_;
    if (b.gritAmount > 0.001f) {
        runGrit(buffer, count, b.gritType, b.gritAmount, sampleRate);
    } else {
        gritSampled_ = -1;  // grit switched back on starts from rest
    }
    setCoefficients(sampleRate);
}

void PadChain::setCoefficients(float sampleRate) {
    const BlockSettings& b = block_;
    const bool eqOn = std::abs(b.low) > 0.05f || std::abs(b.mid) > 0.05f || std::abs(b.high) > 0.05f;
    if (b.filterType != 0) {
        setFilter(b.cutoff, b.reso, sampleRate);
    } else {
        filter_.reset();  // a filter switched back on starts from rest
    }
    if (eqOn) {
        setEq(b.low, b.mid, b.midFreq, b.high, sampleRate);
    } else {
        for (Biquad& q : eq_) q.s1 = q.s2 = 0;
    }
    blockFilter_ = b.filterType;
    blockEq_ = eqOn;
}

void PadChain::processBack(float* buffer, int count) {
    if (buffer == nullptr || count <= 0) return;
    // The output never carries denormals; the states are flushed at the grid points (gridPoint).
    for (int i = 0; i < count; ++i) buffer[i] = flushTiny(buffer[i]);
    if (!finishBlock()) std::fill(buffer, buffer + count, 0.0f);
}

bool PadChain::finishBlock() {
    // A voice that blew up must not poison the pad for good: the chain starts from rest.
    float probe = static_cast<float>(dcState_) + fastEnv_ + slowEnv_ + peakHold_ + crushValue_ + filter_.s1 + filter_.s2;
    for (const Biquad& q : eq_) probe += q.s1 + q.s2;
    if (std::isfinite(probe)) return true;
    const int32_t keep = tail;
    flush();
    tail = keep;
    return false;
}

// The DC blocker, dc += (x - dc) step, four samples at a time: with k = 1 - step and u = step x,
// the four states are k^(j+1) dc + the k-weighted running sums of u, in two doubling steps; the
// chain from block to block is one multiply-add. In double, as the state is, so the outputs
// round as a sample at a time does.
struct DcFrames {
    // M chains' blockers in one loop, each four samples at a time as run() does it: their chains
    // of arithmetic are independent, so they overlap.
    template <int M>
    QV_INLINE static void runMany(PadChain* const* chains, float* const* buffers, int count, double step) {
        using simd::D4;
        const double k = 1 - step, k2 = k * k;
        const D4 powers = {k, k2, k2 * k, k2 * k2};
        double dc[M];
        for (int j = 0; j < M; ++j) dc[j] = chains[j]->dcState_;
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            for (int j = 0; j < M; ++j) {
                float* buffer = buffers[j];
                const D4 x = {buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3]};
                D4 sums = x * step;
                const D4 zero = {0, 0, 0, 0};
                sums += __builtin_shufflevector(zero, sums, 0, 4, 5, 6) * k;
                sums += __builtin_shufflevector(zero, sums, 0, 1, 4, 5) * k2;
                const D4 states = powers * dc[j] + sums;
                const D4 y = x - states;
                for (int t = 0; t < 4; ++t) buffer[i + t] = static_cast<float>(y[t]);
                dc[j] = states[3];
            }
        }
        for (int j = 0; j < M; ++j) {
            float* buffer = buffers[j];
            double d = dc[j];
            for (int t = i; t < count; ++t) {
                d += (buffer[t] - d) * step;
                buffer[t] = static_cast<float>(buffer[t] - d);
            }
            chains[j]->dcState_ = d;
        }
    }

    QV_INLINE static void run(PadChain& chain, float* buffer, int count, double step) {
        using simd::D4;
        const double k = 1 - step, k2 = k * k;
        const D4 powers = {k, k2, k2 * k, k2 * k2};
        double dc = chain.dcState_;
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            const D4 x = {buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3]};
            D4 sums = x * step;
            const D4 zero = {0, 0, 0, 0};
            sums += __builtin_shufflevector(zero, sums, 0, 4, 5, 6) * k;
            sums += __builtin_shufflevector(zero, sums, 0, 1, 4, 5) * k2;
            const D4 states = powers * dc + sums;
            const D4 y = x - states;
            for (int j = 0; j < 4; ++j) buffer[i + j] = static_cast<float>(y[j]);
            dc = states[3];
        }
        for (; i < count; ++i) {
            dc += (buffer[i] - dc) * step;
            buffer[i] = static_cast<float>(buffer[i] - dc);
        }
        chain.dcState_ = dc;
    }
};

void PadChain::removeDcBaseline(float* buffer, int count, double step) { DcFrames::run(*this, buffer, count, step); }
namespace {
QV_INLINE void removeDcsTogether(PadChain* const* chains, float* const* buffers, int lanes, int count, double step) {
    switch (lanes) {
        case 2: DcFrames::runMany<2>(chains, buffers, count, step); break;
        case 3: DcFrames::runMany<3>(chains, buffers, count, step); break;
        default: DcFrames::runMany<4>(chains, buffers, count, step); break;
    }
}
}  // namespace
void PadChain::removeDcLanesBaseline(PadChain* const* chains, float* const* buffers, int lanes, int count,
                                     double step) {
    removeDcsTogether(chains, buffers, lanes, count, step);
}
QV_TARGET_AVX2 void PadChain::removeDcLanesAvx2(PadChain* const* chains, float* const* buffers, int lanes, int count,
                                                double step) {
    removeDcsTogether(chains, buffers, lanes, count, step);
}

void PadChain::removeDcs(PadChain* const* chains, float* const* buffers, int n, int count, float sampleRate) {
    const double step = dcStep(sampleRate);
    const bool avx2 = useAvx2();
    // Up to four chains in one loop; one left over takes its own.
    int j = 0;
    for (; j + 1 < n; j += 4) {
        const int lanes = std::min(4, n - j);
        if (avx2)
            removeDcLanesAvx2(chains + j, buffers + j, lanes, count, step);
        else
            removeDcLanesBaseline(chains + j, buffers + j, lanes, count, step);
    }
    for (; j < n; ++j) chains[j]->removeDc(buffers[j], count, sampleRate);
}
QV_TARGET_AVX2 void PadChain::removeDcAvx2(float* buffer, int count, double step) {
    DcFrames::run(*this, buffer, count, step);
}

// The transient shaper: its three followers a sample at a time, then the gains of a block of
// samples eight at a time (levels in dB through log2, gains through exp2).
struct ShaperFrames {
    static constexpr int kPiece = 64;

    struct Keeps {
        float fast, slow, hold;
        explicit Keeps(float sampleRate)
            : fast(timeConstantKeep(0.0008f, sampleRate)),
              slow(timeConstantKeep(0.025f, sampleRate)),
              hold(timeConstantKeep(0.12f, sampleRate)) {}
        // The chain's keeps, computed once for its rate rather than every block.
        static Keeps of(PadChain& chain, float sampleRate) {
            if (!(chain.shaperKeepsRate_ == sampleRate)) {
                const Keeps keeps(sampleRate);
                chain.shaperKeeps_[0] = keeps.fast;
                chain.shaperKeeps_[1] = keeps.slow;
                chain.shaperKeeps_[2] = keeps.hold;
                chain.shaperKeepsRate_ = sampleRate;
            }
            Keeps keeps = {};
            keeps.fast = chain.shaperKeeps_[0];
            keeps.slow = chain.shaperKeeps_[1];
            keeps.hold = chain.shaperKeeps_[2];
            return keeps;
        }

    private:
        Keeps() = default;
    };
    // The followers' levels after each sample, and eight lanes of 1 past the end for the gains.
    struct Levels {
        float fast[kPiece + 8], slow[kPiece + 8], peak[kPiece + 8];
        QV_INLINE void pad(int n) {
            for (int i = n; i < n + 8; ++i) fast[i] = slow[i] = peak[i] = 1;
        }
    };

    // The followers keep most of their state each sample, so they sum their rounding over
    // thousands of samples: each product rounds on its own, as on any processor.
    QV_INLINE static void follow(PadChain& chain, const float* x, int n, const Keeps& keeps, Levels& at) {
        const float fastStep = 1 - keeps.fast, slowStep = 1 - keeps.slow;
        float fast = chain.fastEnv_, slow = chain.slowEnv_, peak = chain.peakHold_;
        for (int i = 0; i < n; ++i) {
            const float level = std::abs(x[i]);
            peak = std::max(peak * keeps.hold, level);
            fast += simd::rounded((level - fast) * fastStep);
            slow += simd::rounded((level - slow) * slowStep);
            at.fast[i] = fast;
            at.slow[i] = slow;
            at.peak[i] = peak;
        }
        chain.fastEnv_ = fast;
        chain.slowEnv_ = slow;
        chain.peakHold_ = peak;
        at.pad(n);
    }

    // simd::rounded for one wide register: with AVX the vector stays in it (g++ takes the wide
    // register in a function inlined into an AVX kernel; clang wants the halves).
    template <bool kWide>
    QV_INLINE static simd::F8 rounded(simd::F8 x) {
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
        if constexpr (kWide) {
            asm("" : "+x"(x));
            return x;
        }
#endif
        return simd::rounded(x);
    }

    // The followers of up to eight chains in lanes, one chain a lane, n <= kPiece samples each:
    // the same operations as follow(), so the same levels.
    template <bool kWide>
    QV_INLINE static void followLanes(PadChain* const* chains, float* const* buffers, int lanes, int n,
                                      const Keeps& keeps, Levels* at) {
        using simd::F8;
        const float fastStep = 1 - keeps.fast, slowStep = 1 - keeps.slow;
        F8 fast = {}, slow = {}, peak = {};
        for (int j = 0; j < lanes; ++j) {
            fast[j] = chains[j]->fastEnv_;
            slow[j] = chains[j]->slowEnv_;
            peak[j] = chains[j]->peakHold_;
        }
        for (int i = 0; i < n; i += 8) {
            const int m = std::min(8, n - i);
            F8 rows[8] = {};
            for (int j = 0; j < lanes; ++j) {
                if (m == 8)
                    rows[j] = simd::load(buffers[j] + i);
                else
                    for (int t = 0; t < m; ++t) rows[j][t] = buffers[j][i + t];
            }
            simd::transpose<kWide>(rows);
            F8 fastAt[8], slowAt[8], peakAt[8];
            for (int t = 0; t < m; ++t) {
                const F8 level = simd::abs(rows[t]);
                const F8 held = peak * keeps.hold;
                peak = simd::select(held < level, level, held);
                fast += rounded<kWide>((level - fast) * fastStep);
                slow += rounded<kWide>((level - slow) * slowStep);
                fastAt[t] = fast;
                slowAt[t] = slow;
                peakAt[t] = peak;
            }
            for (int t = m; t < 8; ++t) fastAt[t] = slowAt[t] = peakAt[t] = F8{};
            simd::transpose<kWide>(fastAt);
            simd::transpose<kWide>(slowAt);
            simd::transpose<kWide>(peakAt);
            for (int j = 0; j < lanes; ++j) {
                simd::store(at[j].fast + i, fastAt[j]);
                simd::store(at[j].slow + i, slowAt[j]);
                simd::store(at[j].peak + i, peakAt[j]);
            }
        }
        for (int j = 0; j < lanes; ++j) {
            chains[j]->fastEnv_ = fast[j];
            chains[j]->slowEnv_ = slow[j];
            chains[j]->peakHold_ = peak[j];
            at[j].pad(n);
        }
    }

    // The gains from the levels, applied to n samples. Without Sustain the held level's term is
    // +0 (the level is finite), which adds nothing to the attack's term, so it is left out.
    template <bool kWide, bool kHeld>
    QV_INLINE static void applyGains(float* x, int n, const Levels& at, float attackWeight, float sustainWeight) {
        float gain[kPiece + 8];
        for (int i = 0; i < n; i += 8) {
            using simd::F8;
            const F8 slowFloor = simd::load(at.slow + i) + 0.000001f;
            const F8 attackDb = simd::log2((simd::load(at.fast + i) + 0.000001f) / slowFloor) * kDbPerOctave;
            const F8 attack = simd::min(simd::max(attackDb, simd::splat(0.0f)), simd::splat(18.0f));
            F8 gainDb;
            if constexpr (kHeld) {
                const F8 heldDb = simd::log2((simd::load(at.peak + i) + 0.000001f) / slowFloor) * kDbPerOctave;
                const F8 held = simd::min(simd::max(heldDb, simd::splat(0.0f)), simd::splat(30.0f));
                gainDb = rounded<kWide>(attack * attackWeight) + held * sustainWeight;
            } else {
                gainDb = rounded<kWide>(attack * attackWeight);
            }
            const F8 raised = simd::exp2(simd::min(simd::splat(18.0f), gainDb) / 6.02f);
            simd::store(gain + i, simd::select(gainDb < simd::splat(-30.0f), simd::splat(0.03161189f), raised));
        }
        for (int i = 0; i < n; ++i) x[i] *= gain[i];
    }
    template <bool kWide>
    QV_INLINE static void applyGains(float* x, int n, const Levels& at, float punch, float sustain) {
        const float attackWeight = punch * 0.8f, sustainWeight = sustain * 0.45f;
        if (sustainWeight == 0)
            applyGains<kWide, false>(x, n, at, attackWeight, sustainWeight);
        else
            applyGains<kWide, true>(x, n, at, attackWeight, sustainWeight);
    }

    template <bool kWide>
    QV_INLINE static void run(PadChain& chain, float* buffer, int count, float punch, float sustain,
                              float sampleRate) {
        const Keeps keeps = Keeps::of(chain, sampleRate);
        for (int done = 0; done < count; done += kPiece) {
            const int n = std::min(kPiece, count - done);
            Levels at;
            follow(chain, buffer + done, n, keeps, at);
            applyGains<kWide>(buffer + done, n, at, punch, sustain);
        }
    }

    // The shapers of up to eight chains, their followers in lanes; n <= kPiece.
    template <bool kWide>
    QV_INLINE static void runLanes(PadChain* const* chains, float* const* buffers, int lanes, int n,
                                   float sampleRate) {
        const Keeps keeps = Keeps::of(*chains[0], sampleRate);
        Levels at[8];
        followLanes<kWide>(chains, buffers, lanes, n, keeps, at);
        for (int j = 0; j < lanes; ++j)
            applyGains<kWide>(buffers[j], n, at[j], chains[j]->block_.punch, chains[j]->block_.sustain);
    }
};

void PadChain::runShapersBaseline(PadChain* const* chains, float* const* buffers, int n, int count, float sampleRate) {
    ShaperFrames::runLanes<false>(chains, buffers, n, count, sampleRate);
}

QV_TARGET_AVX2 void PadChain::runShapersAvx2(PadChain* const* chains, float* const* buffers, int n, int count,
                                             float sampleRate) {
    ShaperFrames::runLanes<true>(chains, buffers, n, count, sampleRate);
}

void PadChain::runShapers(PadChain* const* chains, float* const* buffers, int n, int count, float sampleRate) {
    if (count <= 0 || count > ShaperFrames::kPiece) {
        for (int j = 0; j < n; ++j)
            if (chains[j]->block_.shaper)
                chains[j]->runShaper(buffers[j], count, chains[j]->block_.punch, chains[j]->block_.sustain, sampleRate);
        return;
    }
    PadChain* group[8];
    float* groupBuffers[8];
    int lanes = 0;
    auto flushGroup = [&] {
        if (lanes == 1)
            group[0]->runShaper(groupBuffers[0], count, group[0]->block_.punch, group[0]->block_.sustain, sampleRate);
        else if (lanes > 1 && useAvx2())
            runShapersAvx2(group, groupBuffers, lanes, count, sampleRate);
        else if (lanes > 1)
            runShapersBaseline(group, groupBuffers, lanes, count, sampleRate);
        lanes = 0;
    };
    for (int j = 0; j < n; ++j) {
        if (!chains[j]->block_.shaper) continue;
        group[lanes] = chains[j];
        groupBuffers[lanes] = buffers[j];
        if (++lanes == 8) flushGroup();
    }
    flushGroup();
}

void PadChain::runShaperBaseline(float* buffer, int count, float punch, float sustain, float sampleRate) {
    ShaperFrames::run<false>(*this, buffer, count, punch, sustain, sampleRate);
}

QV_TARGET_AVX2 void PadChain::runShaperAvx2(float* buffer, int count, float punch, float sustain, float sampleRate) {
    ShaperFrames::run<true>(*this, buffer, count, punch, sustain, sampleRate);
}

void PadChain::runShaper(float* buffer, int count, float punch, float sustain, float sampleRate) {
    if (useAvx2())
        runShaperAvx2(buffer, count, punch, sustain, sampleRate);
    else
        runShaperBaseline(buffer, count, punch, sustain, sampleRate);
}

namespace {
// The oversampling Drive needs at an amount, for a full-scale tone of 3.5 kHz: none while it
// bends the tone too gently to alias (up to 0.2, gain 1.8: its aliases stay 50 dB down), then
// the factor whose band holds the harmonics up to 4 x gain times the tone (2 times up to 0.4,
// 4 times up to 0.7, 8 times above). Fold always runs at 4 times the rate.
int gritFactor(int type, float amount) {
    if (type == 2) return 4;
    if (type != 0) return 1;
    return amount <= 0.2f ? 1 : amount <= 0.4f ? 2 : amount <= 0.7f ? 4 : 8;
}

// The Fold, sin(asin(clamp(0.3 x)) order) post, eight samples at a time (a short end padded).
template <class P>
QV_INLINE simd::F8 foldEight(simd::F8 v, P order, P post) {
    using simd::F8;
    v *= 0.3f;
    v = simd::select(v < simd::splat(-1.0f), simd::splat(-1.0f), simd::select(simd::splat(1.0f) < v, simd::splat(1.0f), v));
    F8 sine, cosine;
    simd::sincos(simd::asin(v) * order, sine, cosine);
    return sine * post;
}
QV_INLINE void foldKernel(float* x, int n, float order, float post) {
    using simd::F8;
    auto fold = [order, post](F8 v) __attribute__((always_inline)) { return foldEight<float>(v, order, post); };
    int i = 0;
    for (; i + 8 <= n; i += 8) simd::store(x + i, fold(simd::load(x + i)));
    if (i < n) {
        F8 rest = {};
        for (int k = 0; i + k < n; ++k) rest[k] = x[i + k];
        rest = fold(rest);
        for (int k = 0; i + k < n; ++k) x[i + k] = rest[k];
    }
}
void foldBaseline(float* x, int n, float order, float post) { foldKernel(x, n, order, post); }
QV_TARGET_AVX2 void foldAvx2(float* x, int n, float order, float post) { foldKernel(x, n, order, post); }

// The Drive's and the Fold's shapes on interleaved lanes (see Oversampler::upLanes), each lane
// with its own settings: the operations of scaledTanh and foldKernel on each sample.
QV_INLINE void shapeLanesKernel(int type, float* x, int vectors, const float* first, const float* second) {
    const simd::F8 a = simd::load(first), b = simd::load(second);
    if (type == 2) {
        for (int t = 0; t < vectors; ++t) simd::store(x + 8 * t, foldEight<simd::F8>(simd::load(x + 8 * t), a, b));
    } else {
        for (int t = 0; t < vectors; ++t) simd::store(x + 8 * t, simd::tanh(simd::load(x + 8 * t) * a) * b);
    }
}
void shapeLanesBaseline(int type, float* x, int vectors, const float* first, const float* second) {
    shapeLanesKernel(type, x, vectors, first, second);
}
QV_TARGET_AVX2 void shapeLanesAvx2(int type, float* x, int vectors, const float* first, const float* second) {
    shapeLanesKernel(type, x, vectors, first, second);
}
}  // namespace

void PadChain::runGrit(float* buffer, int count, int type, float amount, float sampleRate) {
    // Drive and Fold run oversampled: a hard-driven tone is near a square, with harmonics far
    // past half the rate. Crush keeps its aliasing, which is the sound it is for.
    const int factor = gritFactor(type, amount);
    if (type != gritSampled_) {
        gritSampler_[0].setFactor(factor);
        gritActive_ = 0;
        gritFade_ = 0;
        gritSampled_ = type;
    } else if (gritFade_ == 0 && factor != gritSampler_[gritActive_].factor()) {
        // The amount crossed into another factor: the new path starts and takes over within
        // kGritFade samples.
        gritSampler_[1 - gritActive_].setFactor(factor);
        gritFade_ = kGritFade;
    }
    // The block through the active sampler, and during a change through both, crossfaded.
    auto run = [&](auto block) {
        for (int done = 0; done < count; done += Oversampler::kMaxBlock) {
            float* x = buffer + done;
            const int n = std::min(Oversampler::kMaxBlock, count - done);
            Oversampler& now = gritSampler_[gritActive_];
            if (gritFade_ == 0) {
                now.process(x, n, block);
                continue;
            }
            float next[Oversampler::kMaxBlock];
            std::copy(x, x + n, next);
            now.process(x, n, block);
            gritSampler_[1 - gritActive_].process(next, n, block);
            for (int i = 0; i < n && gritFade_ > 0; ++i) {
                const float w = static_cast<float>(kGritFade - gritFade_ + 1) / kGritFade;
                x[i] += (next[i] - x[i]) * w;
                if (--gritFade_ == 0) {
                    gritActive_ = 1 - gritActive_;
                    std::copy(next + i + 1, next + n, x + i + 1);
                }
            }
        }
    };
    switch (type) {
        case 1: {  // Crush: sample-and-hold at a lower rate, quantised to fewer levels
            const float hold = std::max(1.0f, sampleRate / (44100 * std::exp2(-5.5f * amount)));
            const float levels = std::exp2(16 - 12 * amount);
            float counter = crushCount_, held = crushValue_;
            for (int i = 0; i < count; ++i) {
                counter += 1;
                if (counter >= hold) {
                    counter -= hold;
                    held = std::round(buffer[i] * levels) / levels;
                }
                buffer[i] = held;
            }
            crushCount_ = std::min(counter, hold);  // a hold shortened by the knob fires on the next sample
            crushValue_ = held;
            break;
        }
        case 2: {  // Fold: the wave wrapped back over itself
            const float order = 6 * amount + 1;
            const float post = 2 / (amount + 1);
            if (useAvx2())
                run([order, post](float* x, int n) { foldAvx2(x, n, order, post); });
            else
                run([order, post](float* x, int n) { foldBaseline(x, n, order, post); });
            break;
        }
        default: {  // Drive: tanh saturation, gain-compensated
            const float gain = 1 + 20 * amount * amount;
            const float post = (1 + amount) / std::sqrt(gain);
            run([gain, post](float* x, int n) { scaledTanh(x, n, gain, post); });
            break;
        }
    }
}

// Whether the block's grit can run in lanes: Drive or Fold, oversampled, on the samplers as they
// are (no change of type or factor starts in this block, none is under way).
bool PadChain::gritRunsInLanes() const {
    const BlockSettings& b = block_;
    if (!(b.gritAmount > 0.001f) || b.gritType == 1 || b.gritType != gritSampled_ || gritFade_ != 0) return false;
    const int factor = gritFactor(b.gritType, b.gritAmount);
    return factor >= 2 && factor == gritSampler_[gritActive_].factor();
}

void PadChain::runGrits(PadChain* const* chains, float* const* buffers, int n, int count, float sampleRate) {
    constexpr int kLanes = Oversampler::kLanes;
    bool inLanes[kPadCount];
    int laneCount = 0;
    for (int j = 0; j < n && j < kPadCount; ++j) {
        inLanes[j] = count <= Oversampler::kMaxBlock && chains[j]->gritRunsInLanes();
        laneCount += inLanes[j] ? 1 : 0;
    }
    for (int j = 0; j < n; ++j) {
        if (j < kPadCount && inLanes[j]) continue;
        const BlockSettings& b = chains[j]->block_;
        if (b.gritAmount > 0.001f)
            chains[j]->runGrit(buffers[j], count, b.gritType, b.gritAmount, sampleRate);
        else
            chains[j]->gritSampled_ = -1;  // grit switched back on starts from rest
    }
    // The rest by shape and factor, eight at a time.
    if (laneCount == 0) return;
    for (int type : {0, 2})
        for (int factor : {2, 4, 8}) {
            PadChain* group[kLanes];
            float* groupBuffers[kLanes];
            int lanes = 0;
            for (int j = 0; j < n && j < kPadCount; ++j) {
                if (!inLanes[j] || chains[j]->block_.gritType != type ||
                    chains[j]->gritSampler_[chains[j]->gritActive_].factor() != factor)
                    continue;
                group[lanes] = chains[j];
                groupBuffers[lanes] = buffers[j];
                if (++lanes == kLanes) {
                    runGritLanes(group, groupBuffers, lanes, count);
                    lanes = 0;
                }
            }
            if (lanes > 0) runGritLanes(group, groupBuffers, lanes, count);
        }
}

namespace {
// Samples from..from+m of `lanes` buffers into eight interleaved lanes (sample t of lane j at
// [8 t + j]; lanes past the buffers hold zeros), and back: eight samples at a time turned as a
// block (kWide: in the wide registers of an AVX kernel).
template <bool kWide = false>
QV_INLINE void interleaveLanes(float* const* buffers, int lanes, int from, int m, float* lanesOut) {
    constexpr int kL = Oversampler::kLanes;
    static_assert(kL == 8);
    int i = 0;
    for (; i + kL <= m; i += kL) {
        simd::F8 rows[kL];
        for (int j = 0; j < kL; ++j) rows[j] = j < lanes ? simd::load(buffers[j] + from + i) : simd::F8{};
        simd::transpose<kWide>(rows);
        for (int t = 0; t < kL; ++t) simd::store(lanesOut + kL * (i + t), rows[t]);
    }
    for (; i < m; ++i)
        for (int j = 0; j < kL; ++j) lanesOut[kL * i + j] = j < lanes ? buffers[j][from + i] : 0.0f;
}

// The shapes on `instants` interleaved instants (eight lanes each) of which the first `lanes`
// carry chains: with four lanes or fewer, those lanes of several instants are packed into whole
// vectors first, as many lanes to an instant as divide eight (the lanes past the chains carry
// zero settings, as in the interleaved vectors). Each sample takes the same operations with the
// same settings wherever it sits in a vector. `packed` holds instants x 4 + 8 samples.
void shapeUsedLanes(int type, float* high, int instants, int lanes, const float* first, const float* second,
                    float* packed, bool avx2) {
    constexpr int kL = Oversampler::kLanes;
    auto shape = [type, avx2](float* x, int vectors, const float* a, const float* b) {
        if (avx2)
            shapeLanesAvx2(type, x, vectors, a, b);
        else
            shapeLanesBaseline(type, x, vectors, a, b);
    };
    const int width = lanes <= 1 ? 1 : lanes == 2 ? 2 : lanes <= 4 ? 4 : kL;
    if (width == kL) {
        shape(high, instants, first, second);
        return;
    }
    alignas(32) float a[kL], b[kL];
    for (int e = 0; e < kL; ++e) {
        a[e] = first[e % width];
        b[e] = second[e % width];
    }
    const int used = instants * width, vectors = (used + kL - 1) / kL;
    for (int t = 0; t < instants; ++t)
        for (int j = 0; j < width; ++j) packed[width * t + j] = high[kL * t + j];
    for (int e = used; e < vectors * kL; ++e) packed[e] = 0;
    shape(packed, vectors, a, b);
    for (int t = 0; t < instants; ++t)
        for (int j = 0; j < width; ++j) high[kL * t + j] = packed[width * t + j];
}

template <bool kWide = false>
QV_INLINE void deinterleaveLanes(const float* lanesIn, int lanes, int from, int m, float* const* buffers) {
    constexpr int kL = Oversampler::kLanes;
    int i = 0;
    for (; i + kL <= m; i += kL) {
        simd::F8 rows[kL];
        for (int t = 0; t < kL; ++t) rows[t] = simd::load(lanesIn + kL * (i + t));
        simd::transpose<kWide>(rows);
        for (int j = 0; j < lanes; ++j) simd::store(buffers[j] + from + i, rows[j]);
    }
    for (; i < m; ++i)
        for (int j = 0; j < lanes; ++j) buffers[j][from + i] = lanesIn[kL * i + j];
}
}  // namespace

void PadChain::runGritLanes(PadChain* const* chains, float* const* buffers, int lanes, int count) {
    constexpr int kLanes = Oversampler::kLanes;
    constexpr int kPiece = 16;  // base-rate samples at a time
    const int type = chains[0]->block_.gritType;
    Oversampler* samplers[kLanes];
    alignas(32) float first[kLanes] = {}, second[kLanes] = {};
    for (int j = 0; j < lanes; ++j) {
        PadChain& c = *chains[j];
        samplers[j] = &c.gritSampler_[c.gritActive_];
        const float amount = c.block_.gritAmount;
        if (type == 2) {  // as runGrit's Fold
            first[j] = 6 * amount + 1;
            second[j] = 2 / (amount + 1);
        } else {  // as runGrit's Drive
            const float gain = 1 + 20 * amount * amount;
            first[j] = gain;
            second[j] = (1 + amount) / std::sqrt(gain);
        }
    }
    const int factor = samplers[0]->factor();
    const bool avx2 = useAvx2();
    alignas(32) float base[kPiece * kLanes];
    alignas(32) float high[kPiece * Oversampler::kMaxFactor * kLanes];
    alignas(32) float scratch[kPiece * Oversampler::kMaxFactor * kLanes];
    for (int done = 0; done < count; done += kPiece) {
        const int m = std::min(kPiece, count - done);
        interleaveLanes(buffers, lanes, done, m, base);
        Oversampler::upLanes(samplers, lanes, base, m, high, scratch);
        shapeUsedLanes(type, high, m * factor, lanes, first, second, scratch, avx2);
        Oversampler::downLanes(samplers, lanes, high, m, base);
        deinterleaveLanes(base, lanes, done, m, buffers);
    }
}

void PadChain::setFilter(float cutoff, float reso, float sampleRate) {
    const float r = clampFinite(reso, 0, 1);
    const float frequency = clampFinite(cutoff, 10, 1e6f);
    // The coefficients stay while the settings and the rate do.
    if (frequency == filterSettings_[0] && r == filterSettings_[1] && sampleRate == filterSettings_[2]) return;
    filter_.set(frequency, 1 / (9 * r * r + 0.6f), sampleRate);
    filterSettings_[0] = frequency;
    filterSettings_[1] = r;
    filterSettings_[2] = sampleRate;
}

void PadChain::setEq(float low, float mid, float midFreq, float high, float sampleRate) {
    const float freq = clampFinite(midFreq, 20, 1e6f);
    if (low != eqSettings_[0] || mid != eqSettings_[1] || freq != eqSettings_[2] || high != eqSettings_[3] ||
        sampleRate != eqSettings_[4]) {
        const double top = 0.45 * sampleRate;
        setShelf(eq_[0], false, std::min(top, 110.0), low, sampleRate);
        setPeak(eq_[1], std::min(top, static_cast<double>(freq)), mid, sampleRate);
        setShelf(eq_[2], true, std::min(top, 7000.0), high, sampleRate);
        eqSettings_[0] = low;
        eqSettings_[1] = mid;
        eqSettings_[2] = freq;
        eqSettings_[3] = high;
        eqSettings_[4] = sampleRate;
    }
}

void PadChain::runFilterAndEq(float* buffer, int count, int filterType, bool eq) {
    // One loop per filter response and EQ use, picked outside it.
    const float k = filter_.k;
    auto run = [&](auto response) {
        if (filterType != 0 && eq)
            qv::runFilterAndEq<true, true>(buffer, count, filter_, eq_, response);
        else if (filterType != 0)
            qv::runFilterAndEq<true, false>(buffer, count, filter_, eq_, response);
        else if (eq)
            qv::runFilterAndEq<false, true>(buffer, count, filter_, eq_, response);
    };
    switch (filterType) {
        case 1: run([](Svf::Out o) { return o.low; }); break;
        case 2: run([k](Svf::Out o) { return o.band * k; }); break;
        default: run([](Svf::Out o) { return o.high; }); break;
    }
}

// The filters and EQs of up to eight chains, one chain a lane, all with a filter (kFilter) or all
// without, and all with an EQ (kEq) or all without, or (kMixed) each as it has them: each lane
// keeps the response its chain plays.
// Each lane takes the same operations in the same order as its chain's own loop, without fused
// multiply-adds, so its samples are the same. Lanes past the chains run on zeros.
struct FilterEqLanes {
    static constexpr int kLanes = 8;
    static constexpr int kPiece = 64;  // instants turned at a time (a multiple of kLanes)

    // kMixed: lanes with and without a filter, with and without an EQ together: every lane runs
    // both, and a lane without one passes its input on untouched (its state is neither used nor kept).
    template <bool kWide, bool kFilter, bool kEq, bool kMixed = false>
    QV_INLINE static void run(PadChain* const* chains, float* const* buffers, int lanes, int count) {
        using simd::F8;
        using simd::I8;
        // Each lane's filter and sections: its chain's, or ones at rest (all zeros) where the
        // lane has none. Gathered field by field across the eight lanes.
        static constexpr Svf kNoFilter = {0, 0, 0, 0, 0, 0};
        static constexpr PadChain::Biquad kNoSection = {0, 0, 0, 0, 0, 0, 0};
        const Svf* filters[kLanes];
        const PadChain::Biquad* sections[3][kLanes];
        float response[kLanes], filterOn[kLanes], eqOn[kLanes];
        for (int j = 0; j < kLanes; ++j) {
            const PadChain* c = j < lanes ? chains[j] : nullptr;
            const bool filter = c != nullptr && kFilter && (!kMixed || c->blockFilter_ != 0);
            const bool eq = c != nullptr && kEq && (!kMixed || c->blockEq_);
            filters[j] = filter ? &c->filter_ : &kNoFilter;
            response[j] = filter ? static_cast<float>(c->blockFilter_) : 0.0f;
            filterOn[j] = c != nullptr && c->blockFilter_ != 0 ? 1.0f : 0.0f;
            eqOn[j] = c != nullptr && c->blockEq_ ? 1.0f : 0.0f;
            for (int b = 0; b < 3; ++b) sections[b][j] = eq ? &c->eq_[b] : &kNoSection;
        }
        auto gather = [](const auto* const* from, auto field) __attribute__((always_inline)) {
            return F8{from[0]->*field, from[1]->*field, from[2]->*field, from[3]->*field,
                      from[4]->*field, from[5]->*field, from[6]->*field, from[7]->*field};
        };
        F8 a1 = gather(filters, &Svf::a1), a2 = gather(filters, &Svf::a2), a3 = gather(filters, &Svf::a3);
        F8 k = gather(filters, &Svf::k), f1 = gather(filters, &Svf::s1), f2 = gather(filters, &Svf::s2);
        F8 b0[3], b1[3], b2[3], c1[3], c2[3], q1[3], q2[3];
        for (int b = 0; b < 3; ++b) {
            using Q = PadChain::Biquad;
            b0[b] = gather(sections[b], &Q::b0);
            b1[b] = gather(sections[b], &Q::b1);
            b2[b] = gather(sections[b], &Q::b2);
            c1[b] = gather(sections[b], &Q::a1);
            c2[b] = gather(sections[b], &Q::a2);
            q1[b] = gather(sections[b], &Q::s1);
            q2[b] = gather(sections[b], &Q::s2);
        }
        const F8 responses = simd::load(response);
        const I8 isLow = responses == simd::splat(1.0f), isBand = responses == simd::splat(2.0f);
        const I8 hasFilter = simd::load(filterOn) == simd::splat(1.0f), hasEq = simd::load(eqOn) == simd::splat(1.0f);
        auto step = [&](F8 x) __attribute__((always_inline)) {
            if constexpr (kFilter) {
                // The state-variable filter (Svf::tick) and its response: low, band or high.
                const F8 m3 = x - f2;
                const F8 m1 = a1 * f1 + a2 * m3;
                const F8 m2 = (f2 + a2 * f1) + a3 * m3;
                f1 = 2.0f * m1 - f1;
                f2 = 2.0f * m2 - f2;
                const F8 high = (x - k * m1) - m2;
                const F8 y = simd::select(isLow, m2, simd::select(isBand, m1 * k, high));
                x = kMixed ? simd::select(hasFilter, y, x) : y;
            }
            if constexpr (kEq) {
                // Low shelf, mid peak, high shelf (transposed direct form II).
                F8 y = x;
                for (int b = 0; b < 3; ++b) {
                    const F8 out = b0[b] * y + q1[b];
                    q1[b] = (b1[b] * y - c1[b] * out) + q2[b];
                    q2[b] = b2[b] * y - c2[b] * out;
                    y = out;
                }
                x = kMixed ? simd::select(hasEq, y, x) : y;
            }
            return x;
        };
        // A piece of every lane at a time, turned so that each vector holds one instant: the
        // steps then run in one loop with the states in registers.
        for (int done = 0; done < count; done += kPiece) {
            const int m = std::min(kPiece, count - done);
            F8 at[kPiece];
            interleaveLanes<kWide>(buffers, lanes, done, m, reinterpret_cast<float*>(at));
            for (int t = 0; t < m; ++t) at[t] = step(at[t]);
            deinterleaveLanes<kWide>(reinterpret_cast<const float*>(at), lanes, done, m, buffers);
        }
        for (int j = 0; j < lanes; ++j) {
            PadChain& c = *chains[j];
            if (kFilter && (!kMixed || c.blockFilter_ != 0)) {
                c.filter_.s1 = f1[j];
                c.filter_.s2 = f2[j];
            }
            if (kEq && (!kMixed || c.blockEq_))
                for (int b = 0; b < 3; ++b) {
                    c.eq_[b].s1 = q1[b][j];
                    c.eq_[b].s2 = q2[b][j];
                }
        }
    }

    template <bool kWide>
    QV_INLINE static void run(PadChain* const* chains, float* const* buffers, int lanes, int count) {
        const bool filter = chains[0]->blockFilter_ != 0, eq = chains[0]->blockEq_;
        bool mixed = false;
        for (int j = 1; j < lanes; ++j)
            mixed = mixed || (chains[j]->blockFilter_ != 0) != filter || chains[j]->blockEq_ != eq;
        if (mixed)
            run<kWide, true, true, true>(chains, buffers, lanes, count);
        else if (filter && eq)
            run<kWide, true, true>(chains, buffers, lanes, count);
        else if (filter)
            run<kWide, true, false>(chains, buffers, lanes, count);
        else
            run<kWide, false, true>(chains, buffers, lanes, count);
    }
};

void PadChain::runFilterAndEqLanes(PadChain* const* chains, float* const* buffers, int n, int count) {
    FilterEqLanes::run<false>(chains, buffers, n, count);
}

// AVX without FMA: a fused multiply-add would round differently from the chain's own loop.
__attribute__((target("avx2"))) void PadChain::runFilterAndEqLanesAvx2(PadChain* const* chains,
                                                                     float* const* buffers, int n, int count) {
    FilterEqLanes::run<true>(chains, buffers, n, count);
}

void PadChain::runFilterAndEq(PadChain* const* chains, float* const* buffers, int n, int count) {
    if (count <= 0 || n <= 0) return;
    if (n > kPadCount) {
        runFilterAndEq(chains, buffers, kPadCount, count);
        runFilterAndEq(chains + kPadCount, buffers + kPadCount, n - kPadCount, count);
        return;
    }
    constexpr int kL = FilterEqLanes::kLanes;
    PadChain* group[kL];
    float* groupBuffers[kL];
    int lanes = 0;
    auto flushGroup = [&] {
        if (lanes == 1)
            group[0]->runFilterAndEq(groupBuffers[0], count, group[0]->blockFilter_, group[0]->blockEq_);
        else if (lanes > 1 && useAvx2())
            runFilterAndEqLanesAvx2(group, groupBuffers, lanes, count);
        else if (lanes > 1)
            runFilterAndEqLanes(group, groupBuffers, lanes, count);
        lanes = 0;
    };
    auto add = [&](int j) {
        group[lanes] = chains[j];
        groupBuffers[lanes] = buffers[j];
        if (++lanes == kL) flushGroup();
    };
    // The chains by what they run: filter and EQ, filter alone, EQ alone.
    int byKind[3][kPadCount];
    int kinds[3] = {};
    for (int j = 0; j < n; ++j) {
        const PadChain& c = *chains[j];
        if (!c.filtersBlock()) continue;
        const int kind = c.blockFilter_ == 0 ? 2 : c.blockEq_ ? 0 : 1;
        byKind[kind][kinds[kind]++] = j;
    }
    // What a block costs, roughly, in the loop of a chain alone and in a loop of lanes (which
    // costs about the same for two lanes or eight), by kind and for lanes of mixed kinds
    // (bench_pad_chains measures them).
    constexpr int kAlone[3] = {54, 48, 29}, kLanesCost[3] = {85, 53, 57}, kMixedLanes = 90;
    // Of a kind, eights go in lanes, and the rest in lanes or alone, whichever costs less.
    auto restAlone = [&](int kind) { return (kinds[kind] % kL) * kAlone[kind] < kLanesCost[kind]; };
    int costByKind = 0;
    for (int kind = 0; kind < 3; ++kind)
        costByKind += kinds[kind] / kL * kLanesCost[kind] +
                      (restAlone(kind) ? (kinds[kind] % kL) * kAlone[kind] : kLanesCost[kind]);
    const int together = kinds[0] + kinds[1] + kinds[2];
    if ((together + kL - 1) / kL * kMixedLanes < costByKind) {
        for (int j = 0; j < n; ++j)
            if (chains[j]->filtersBlock()) add(j);
        flushGroup();
        return;
    }
    for (int kind = 0; kind < 3; ++kind) {
        const int inLanes = restAlone(kind) ? kinds[kind] / kL * kL : kinds[kind];
        for (int i = 0; i < kinds[kind]; ++i) {
            add(byKind[kind][i]);
            if (i + 1 == inLanes || i >= inLanes) flushGroup();
        }
    }
}

void PadChain::gridPoint() {
    // Only the samplers in use hold a state: a sampler starts from rest when it is set up.
    if (gritSampled_ >= 0) {
        gritSampler_[gritActive_].settle();
        if (gritFade_ > 0) gritSampler_[1 - gritActive_].settle();
    }
    for (Biquad& q : eq_) {
        q.s1 = flushTiny(q.s1);
        q.s2 = flushTiny(q.s2);
    }
    dcState_ = flushTiny(dcState_);
    fastEnv_ = flushTiny(fastEnv_);
    slowEnv_ = flushTiny(slowEnv_);
    peakHold_ = flushTiny(peakHold_);
    filter_.s1 = flushTiny(filter_.s1);
    filter_.s2 = flushTiny(filter_.s2);
}

void PadChain::flush() {
    dcState_ = fastEnv_ = slowEnv_ = peakHold_ = 0;
    crushCount_ = crushValue_ = 0;
    for (Oversampler& sampler : gritSampler_) sampler.reset();
    gritFade_ = 0;
    filter_.reset();
    for (Biquad& q : eq_) q.s1 = q.s2 = 0;
    tail = 0;
}

}  // namespace qv
