// Half-band all-pass designs (elliptic, by their closed form in Jacobi's nome) and the 2x stages and oversamplers.
#include "dsp/halfband.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "dsp/denormals.h"
#include "dsp/maths.h"
#include "dsp/simd.h"

namespace qv {

namespace {

// The all-pass coefficients of an elliptic half-band filter of order 2 x sections + 1 come from
// the nome q of its selectivity, as theta-function series that converge within a few terms.
double numeratorSeries(double q, int order, int c) {
    // The exponents of q run 0, 2, 6, 12 and so on, so for the steep design, with q near 0.039,
    // the third term is already below 1e-8. The cap of 64 terms ends the loop should q lie too
    // near 1 for the terms to fade.
    double sum = 0, term;
    int i = 0, sign = 1;
    do {
        term = std::pow(q, i * (i + 1)) * std::sin((2 * i + 1) * c * kPi / order) * sign;
        sum += term;
        sign = -sign;
        ++i;
    } while (std::fabs(term) > 1e-100 && i < 64);
    return sum;
}

double denominatorSeries(double q, int order, int c) {
    // Starts at i = 1, so the constant term is not in the sum: make() adds it as the 0.5 in its
    // divisor. The signs begin at -1 for the same reason, since i = 0 would have carried the +1.
    double sum = 0, term;
    int i = 1, sign = -1;
    do {
        term = std::pow(q, i * i) * std::cos(2 * i * c * kPi / order) * sign;
        sum += term;
        sign = -sign;
        ++i;
    } while (std::fabs(term) > 1e-100 && i < 64);
    return sum;
}

// The second argument is the full width of the transition band, centred on a quarter of the
// stage's higher rate. Here 0.06 puts the edges at 0.22 and 0.28 of that rate, which are 0.44 and
// 0.56 of the base rate.
const HalfbandDesign gSteep = HalfbandDesign::make(kSteepSections, 0.06);
// Edges at 0.15 and 0.35. After the steep stage the signal ends near 0.56 of the base rate, which
// is 0.14 of the next stage's output rate, and its image starts at 0.36, so both fall clear of
// this wide transition and three sections are enough.
const HalfbandDesign gWide = HalfbandDesign::make(kWideSections, 0.2);

}  // namespace

// Needs a transition strictly between 0 and 0.5: at 0.5 k becomes 0 and w2 / k below is undefined.
// The section count is clamped because the coefficient array has a fixed size; entries past it
// stay 0.
HalfbandDesign HalfbandDesign::make(int sections, double transition) {
    HalfbandDesign d;
    d.sections = std::clamp(sections, 1, kMaxSections);
    // Selectivity k = tan^2 of the pass edge (a quarter of the rate less half the transition).
    double k = std::tan((1 - 2 * transition) * kPi / 4);
    k *= k;
    // Jacobi's nome from the modulus k: root is the square root of the complementary modulus, and
    // q is the series e + 2e^5 + 15e^9 + 150e^13. For a transition of 0.06, k is about 0.684, e
    // about 0.0394, and the terms after the first hardly change q.
    const double root = std::pow(1 - k * k, 0.25);
    const double e = 0.5 * (1 - root) / (1 + root);
    const double e4 = e * e * e * e;
    const double q = e * (1 + e4 * (2 + e4 * (15 + 150 * e4)));
    const int order = 2 * d.sections + 1;
    // The angles c pi / order stay below pi / 2, which keeps w2 under k, the square root real and
    // each coefficient between 0 and 1, so the sections are stable. Coefficients rise with i, and
    // halfbandChains deals them alternately to its two chains, so their order is part of the
    // design.
    for (int i = 0; i < d.sections; ++i) {
        const int c = i + 1;
        const double w = numeratorSeries(q, order, c) * std::pow(q, 0.25) / (denominatorSeries(q, order, c) + 0.5);
        const double w2 = w * w;
        const double x = std::sqrt((1 - w2 * k) * (1 - w2 / k)) / (1 + w2);
        d.coefficients[i] = static_cast<float>((1 - x) / (1 + x));
    }
    return d;
}

// Evaluates H(z) on the unit circle from the coefficients as rounded to float, so it shows the
// filter that really runs. At 0.25 every section turns by half a cycle, the two branches end up a
// quarter cycle apart, and the gain is about -3 dB for any design. The floor of 1e-300 gives -3000
// dB instead of minus infinity.
double HalfbandDesign::gainDb(double frequency) const {
    using Complex = std::complex<double>;
    const Complex z2 = std::polar(1.0, -2 * kTwoPi * frequency);  // z^-2
    Complex a0 = 1, a1 = 1;
    for (int i = 0; i < sections; ++i) {
        const double a = coefficients[i];
        ((i % 2 == 0) ? a0 : a1) *= (a + z2) / (1.0 + a * z2);
    }
    const Complex h = 0.5 * (a0 + std::polar(1.0, -kTwoPi * frequency) * a1);
    return 10 * std::log10(std::max(std::norm(h), 1e-300));
}

const HalfbandDesign& steepHalfband() { return gSteep; }
const HalfbandDesign& wideHalfband() { return gWide; }

template <int S>
void HalfbandStage<S>::settle() {
    // With silent input a section reduces to y = -a * y, so its output shrinks by the factor a at
    // each step and would drift down into the denormal range.
    for (int k = 0; k < S; ++k) {
        x[k] = flushTiny(x[k]);
        y[k] = flushTiny(y[k]);
    }
}

// settle() is defined in this source file, so these instantiations are what other files link
// against. A stage with another section count needs its own line here.
template struct HalfbandStage<kSteepSections>;
template struct HalfbandStage<kWideSections>;

// Must run before interpolate() or decimate() are used with a factor above 1, as the stages'
// coefficients are zero until then. A factor of 0 or less gives 1, 3 gives 4, and 5 or more gives
// 8. Each setDesign also clears its stage, so changing the factor drops the filters' memory.
void Oversampler::setFactor(int factor) {
    factor_ = factor <= 1 ? 1 : factor <= 2 ? 2 : factor <= 4 ? 4 : 8;
    // The stage next to the base rate needs the steep transition; the others have room.
    up0_.setDesign(gSteep);
    down0_.setDesign(gSteep);
    for (auto* stage : {&up1_, &up2_, &down1_, &down2_}) stage->setDesign(gWide);
}

void Oversampler::reset() {
    up0_.reset();
    down0_.reset();
    for (auto* stage : {&up1_, &up2_, &down1_, &down2_}) stage->reset();
}

namespace {

// A stage's coefficients and state in locals for a run of samples, a sample at a time: the steps
// of HalfbandStage::up and down, so that the stages of an oversampler can take turns sample by
// sample (their chains of arithmetic then overlap) and still compute what each stage alone does.
template <int S>
struct StageSteps {
    // Working copies: writes to the output buffer cannot alias these arrays, so the compiler may
    // keep them in registers.
    float a[S], lx[S], ly[S];
    HalfbandStage<S>& stage;

    QV_INLINE explicit StageSteps(HalfbandStage<S>& s) : stage(s) {
        for (int k = 0; k < S; ++k) a[k] = s.a[k], lx[k] = s.x[k], ly[k] = s.y[k];
    }
    // Writes the state back when the object leaves its scope, which also covers the early returns
    // in interpolate() and decimate(). Until then the stage holds old state, so only one
    // StageSteps may work on a stage at a time.
    QV_INLINE ~StageSteps() {
        for (int k = 0; k < S; ++k) stage.x[k] = lx[k], stage.y[k] = ly[k];
    }
    QV_INLINE void chains(float& even, float& odd) { halfbandChains<S>(a, lx, ly, even, odd); }
    // One sample in, two out.
    QV_INLINE void up(float in, float* out) {
        // Both chains get the same sample: of a signal stuffed with zeros, A0 yields the even
        // outputs and A1 the odd ones. The halving in H(z) cancels against the gain of 2 that
        // makes up for the zeros, so no factor appears here.
        float even = in, odd = in;
        chains(even, odd);
        out[0] = even;
        out[1] = odd;
    }
    // Two samples in (earliest first), one out.
    QV_INLINE float down(const float* in) {
        // The earlier sample goes to A1, which supplies the z^-1 in H(z); swapping the two would
        // break the stopband. A constant input of 1 leaves each chain as 1, and 0.5 * (1 + 1)
        // keeps it at 1.
        float even = in[1], odd = in[0];
        chains(even, odd);
        return 0.5f * (even + odd);
    }
};

}  // namespace

// Factor 1 must not come here, since anything but 2 and 4 takes the last path and writes 8n
// samples; process() handles that case itself.
void Oversampler::interpolate(const float* in, int n, float* out) {
    StageSteps<kSteepSections> s0(up0_);
    if (factor_ == 2) {
        for (int i = 0; i < n; ++i) s0.up(in[i], out + 2 * i);
        return;
    }
    StageSteps<kWideSections> s1(up1_);
    if (factor_ == 4) {
        for (int i = 0; i < n; ++i) {
            float half[2];
            s0.up(in[i], half);
            s1.up(half[0], out + 4 * i);
            s1.up(half[1], out + 4 * i + 2);
        }
        return;
    }
    StageSteps<kWideSections> s2(up2_);
    for (int i = 0; i < n; ++i) {
        float half[2], quarter[4];
        s0.up(in[i], half);
        s1.up(half[0], quarter);
        s1.up(half[1], quarter + 2);
        // For i = 1 the four calls fill out[8] to out[15], with quarter[2] going to out[12] and
        // out[13]. They must run in time order, because each one advances the state of s2.
        for (int k = 0; k < 4; ++k) s2.up(quarter[k], out + 8 * i + 2 * k);
    }
}

void Oversampler::decimate(float* samples, int n, float* out) {
    if (factor_ < 2) {
        for (int i = 0; i < n; ++i) out[i] = samples[i];
        return;
    }
    StageSteps<kSteepSections> s0(down0_);
    if (factor_ == 2) {
        for (int i = 0; i < n; ++i) out[i] = s0.down(samples + 2 * i);
        return;
    }
    StageSteps<kWideSections> s1(down1_);
    if (factor_ == 4) {
        for (int i = 0; i < n; ++i) {
            // The two calls change the state of s1, so the earlier pair must go first. A braced
            // list guarantees evaluation from left to right, which function arguments would not.
            const float half[2] = {s1.down(samples + 4 * i), s1.down(samples + 4 * i + 2)};
            out[i] = s0.down(half);
        }
        return;
    }
    StageSteps<kWideSections> s2(down2_);
    for (int i = 0; i < n; ++i) {
        float quarter[4];
        for (int k = 0; k < 4; ++k) quarter[k] = s2.down(samples + 8 * i + 2 * k);
        const float half[2] = {s1.down(quarter), s1.down(quarter + 2)};
        out[i] = s0.down(half);
    }
}

void Oversampler::settle() {
    // The stages a factor leaves out stay at rest (setFactor clears them all).
    if (factor_ < 2) return;
    up0_.settle();
    down0_.settle();
    if (factor_ < 4) return;
    up1_.settle();
    down1_.settle();
    if (factor_ < 8) return;
    up2_.settle();
    down2_.settle();
}

namespace {

// One stage of up to eight oversamplers, one a lane: the operations of HalfbandStage::up and
// down on vectors, interleaved samples in and out.
template <int S>
struct StageLanes {
    // Entry [k][j] belongs to section k of oversampler j, so one vector operation advances the
    // same section in all lanes.
    simd::F8 a[S], x[S], y[S];

    QV_INLINE StageLanes(HalfbandStage<S>* const* stages, int lanes) {
        // Lanes beyond the count stay zero so that they compute on defined state. They are still
        // loaded and stored with the rest, so the buffers need eight floats a step even for fewer
        // lanes.
        for (int k = 0; k < S; ++k) a[k] = x[k] = y[k] = simd::F8{};
        for (int j = 0; j < lanes; ++j)
            for (int k = 0; k < S; ++k) {
                a[k][j] = stages[j]->a[k];
                x[k][j] = stages[j]->x[k];
                y[k][j] = stages[j]->y[k];
            }
    }
    // Has to be called after up() or down(): unlike StageSteps, there is no destructor to save the
    // state.
    QV_INLINE void store(HalfbandStage<S>* const* stages, int lanes) const {
        for (int j = 0; j < lanes; ++j)
            for (int k = 0; k < S; ++k) {
                stages[j]->x[k] = x[k][j];
                stages[j]->y[k] = y[k][j];
            }
    }
    QV_INLINE void chains(simd::F8& even, simd::F8& odd) { halfbandChains<S>(a, x, y, even, odd); }
    // Cannot work in place: step 0 writes rows 0 and 1 of eight floats before row 1 has been read.
    QV_INLINE void up(const float* in, int n, float* out) {
        for (int i = 0; i < n; ++i) {
            simd::F8 even = simd::load(in + 8 * i), odd = even;
            chains(even, odd);
            simd::store(out + 16 * i, even);
            simd::store(out + 16 * i + 8, odd);
        }
    }
    QV_INLINE void down(const float* in, int n, float* out) {
        for (int i = 0; i < n; ++i) {
            // Both rows are loaded before row i is written, and i never passes 2i, so out may be
            // the same buffer as in. The chain of downStage calls for factors 4 and 8 depends on
            // this.
            simd::F8 even = simd::load(in + 16 * i + 8), odd = simd::load(in + 16 * i);
            chains(even, odd);
            simd::store(out + 8 * i, 0.5f * (even + odd));
        }
    }
};

template <int S, class Pick>
QV_INLINE void upStage(Oversampler* const* samplers, int lanes, Pick pick, const float* in, int n, float* out) {
    // Each lane needs an oversampler of its own: if one appeared twice, the later lane's store
    // would overwrite the state of the earlier.
    HalfbandStage<S>* stages[Oversampler::kLanes];
    for (int j = 0; j < lanes; ++j) stages[j] = &pick(*samplers[j]);
    StageLanes<S> lane(stages, lanes);
    lane.up(in, n, out);
    lane.store(stages, lanes);
}

template <int S, class Pick>
QV_INLINE void downStage(Oversampler* const* samplers, int lanes, Pick pick, const float* in, int n, float* out) {
    HalfbandStage<S>* stages[Oversampler::kLanes];
    for (int j = 0; j < lanes; ++j) stages[j] = &pick(*samplers[j]);
    StageLanes<S> lane(stages, lanes);
    lane.down(in, n, out);
    lane.store(stages, lanes);
}

}  // namespace

// The stages' steps, each in one lane: plain multiplies and adds, as the stages on their own.
struct OversamplerLanes {
    QV_INLINE static void up(Oversampler* const* samplers, int lanes, const float* in, int n, float* out,
                             float* scratch) {
        // The first oversampler speaks for all, so there must be at least one lane and all factors
        // must agree.
        const int factor = samplers[0]->factor_;
        auto up0 = [](Oversampler& s) -> HalfbandStage<kSteepSections>& { return s.up0_; };
        auto up1 = [](Oversampler& s) -> HalfbandStage<kWideSections>& { return s.up1_; };
        auto up2 = [](Oversampler& s) -> HalfbandStage<kWideSections>& { return s.up2_; };
        if (factor == 2) {
            upStage<kSteepSections>(samplers, lanes, up0, in, n, out);
        } else if (factor == 4) {
            upStage<kSteepSections>(samplers, lanes, up0, in, n, scratch);
            upStage<kWideSections>(samplers, lanes, up1, scratch, 2 * n, out);
        } else {
            // The buffers alternate so that the last stage ends in out without a copy. For n = 64
            // the steps grow to 128 in out, 256 in scratch and 512 in out, so scratch is used up
            // to 4n steps of eight floats.
            upStage<kSteepSections>(samplers, lanes, up0, in, n, out);
            upStage<kWideSections>(samplers, lanes, up1, out, 2 * n, scratch);
            upStage<kWideSections>(samplers, lanes, up2, scratch, 4 * n, out);
        }
    }
    QV_INLINE static void down(Oversampler* const* samplers, int lanes, float* samples, int n, float* out) {
        const int factor = samplers[0]->factor_;
        auto down0 = [](Oversampler& s) -> HalfbandStage<kSteepSections>& { return s.down0_; };
        auto down1 = [](Oversampler& s) -> HalfbandStage<kWideSections>& { return s.down1_; };
        auto down2 = [](Oversampler& s) -> HalfbandStage<kWideSections>& { return s.down2_; };
        // m counts the steps still held in samples. With n = 64 and factor 8 it goes from 512 to
        // 256 to 128, and the steep stage then turns those 2n steps into n.
        int m = n * factor;
        if (factor == 8) {
            downStage<kWideSections>(samplers, lanes, down2, samples, m / 2, samples);
            m /= 2;
        }
        if (factor >= 4) {
            downStage<kWideSections>(samplers, lanes, down1, samples, m / 2, samples);
            m /= 2;
        }
        downStage<kSteepSections>(samplers, lanes, down0, samples, n, out);
    }
};

void Oversampler::upLanesBaseline(Oversampler* const* samplers, int lanes, const float* in, int n, float* out,
                                  float* scratch) {
    OversamplerLanes::up(samplers, lanes, in, n, out, scratch);
}
// AVX without FMA: a fused multiply-add would round differently from the stages on their own.
__attribute__((target("avx2"))) void Oversampler::upLanesAvx2(Oversampler* const* samplers, int lanes,
                                                              const float* in, int n, float* out, float* scratch) {
    OversamplerLanes::up(samplers, lanes, in, n, out, scratch);
}
void Oversampler::downLanesBaseline(Oversampler* const* samplers, int lanes, float* samples, int n, float* out) {
    OversamplerLanes::down(samplers, lanes, samples, n, out);
}
// The target names AVX2 alone here too, so that downLanes matches decimate() to the bit.
__attribute__((target("avx2"))) void Oversampler::downLanesAvx2(Oversampler* const* samplers, int lanes,
                                                                float* samples, int n, float* out) {
    OversamplerLanes::down(samplers, lanes, samples, n, out);
}

// The filter state lives in the oversamplers between calls, so a voice may move between lanes, or
// between this and process(), from one block to the next.
void Oversampler::upLanes(Oversampler* const* samplers, int lanes, const float* in, int n, float* out,
                          float* scratch) {
    if (useAvx2())
        upLanesAvx2(samplers, lanes, in, n, out, scratch);
    else
        upLanesBaseline(samplers, lanes, in, n, out, scratch);
}

void Oversampler::downLanes(Oversampler* const* samplers, int lanes, float* samples, int n, float* out) {
    if (useAvx2())
        downLanesAvx2(samplers, lanes, samples, n, out);
    else
        downLanesBaseline(samplers, lanes, samples, n, out);
}

}  // namespace qv
