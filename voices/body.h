// The interface every voice model implements, the state it keeps and the maths the models share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>

#include "dsp/blep.h"
#include "dsp/denormals.h"
#include "dsp/halfband.h"
#include "dsp/maths.h"
#include "dsp/rng.h"
#include "dsp/simd.h"
#include "dsp/svf.h"
#include "kit/kit.h"
#include "voices/cymbal_bank.h"

namespace qv {

// The synthesis models, the values of a layer's Model field.
struct Model {
    enum : int { Analog, Fm, Metal, Pair, Membrane, Plate, Bar, Bell, Tube, String, Cymbal };
};
static_assert(Model::Cymbal == kModelCount - 1, "one model per entry of the kit's model names");

// One two-pole resonator of the modal and tube models: y = a1 y1 - a2 y2 + input.
struct Resonator {
    float a1 = 0, a2 = 0;
    float y1 = 0, y2 = 0;
    float amplitude = 0;
    float ratio = 1;        // frequency as a multiple of the voice's pitch
    float r = 0;            // pole radius: the per-sample decay factor
    float w = 0;            // angle in radians per sample
    float normaliser = 1;   // tube: scales noise input to unit output power
};

// What the models keep of a voice between blocks. Each model uses its own part; a note start
// sets that part up.
struct BodyState {
    static constexpr int kMaxModes = 12;
    static constexpr int kStringLength = 4096;  // string delay line, a power of two

    float phase[2] = {};        // oscillator phases in turns (Analog, FM, Pair)
    // Band-limiting of the Analog, Pair and Metal oscillators: the corrections still due, and
    // for the Analog's triangle the phase from its look-ahead point to the next corner, the
    // sign of that corner's slope change and the increment the look-ahead was placed with.
    EdgeBuffer edges;
    float toCorner = 0;
    float cornerSign = 0;
    float lookaheadInc = 0;
    float metalPhase[6] = {};   // Metal's square oscillators' start phases, drawn at every start
    float metalToEdge[6] = {};  // their phase left to the next edge, and their levels
    float metalLevel[6] = {};
    float metalRatio[6] = {};   // their frequency multiples, fixed at start
    Svf filterA, filterB;       // Metal's two band-passes, Pair's one
    Oversampler fmSampler;      // FM runs above the rate when its sidebands would pass half of it
    // Envelopes a model steps per sample and sets afresh at every control update only, so a
    // block that ends between two updates leaves them as the next block needs them.
    float fmDepth = 0;          // FM's index envelope
    float pairTail = 0;         // Pair's fast second decay
    float fmDepthStep = 1;      // their per-sample factors, fixed at start
    float pairTailStep = 1;
    Resonator modes[kMaxModes];  // modal models and Tube
    int32_t modeCount = 0;
    std::unique_ptr<float[]> stringBuffer;  // String's delay line (allocated by Voice::prepare)
    int32_t stringWrite = 0;
    float stringDelay = 2;
    float stringLowpass = 0;
    CymbalBank cymbal;
};

// What a model reads of its note: the layer after sanitising, variation and velocity, and the
// voice's pitch and rate.
struct Note {
    Sound sound;
    int32_t model = Model::Analog;
    float brightness = 0;   // how bright the hit is after velocity, about 0..1
    float pitchMul = 1;     // the pitch sweep's current frequency multiple
    float sampleRate = 44100;
};

// What a note start gives the models beyond the note: velocity and Vary 0..1, the tune before
// variation, and the voice's generator (models that draw from it leave it advanced).
struct Strike {
    float velocity;
    float vary;
    float unvariedTune;
    Rng& random;
    const CymbalLayout* cymbal;  // the prepared layout of a cymbal layer, or null
};

// Per-block factors every body shares.
struct Block {
    double dt;
    float bodyDecay, noiseDecay, clickDecay;
};

// What a run gives the body for each of its samples: the attack ramp, the body and noise
// envelopes, the generator's draws for models that take one a sample (kDraws), and whether the
// run's first sample is the note's first.
struct RunInputs {
    const float* attack;
    const float* bodyEnv;
    const float* noiseEnv;
    const float* draws;
    bool first;
};

// The shape of a model, as Voice uses it (statically: the model is chosen once per block):
//   kRamped, kNoiseRamped  whether the attack ramp scales the body / the noise part
//   static bool start(BodyState&, const Note&, Strike&)   audio thread, note start; false: cannot play
//   static double sweepCurve(const Sound&)                exponent of the pitch sweep's shape
//   static void pitchMoved(BodyState&, const Note&)       the pitch multiple changed (control rate)
//   static double tonalTop(const BodyState&, const Note&) after start: the highest partial in Hz
//                                                         that counts as tone (what a drive's
//                                                         aliases of it would be heard against)
//   Body(BodyState&, const Note&, const Block&)           loads the state for one block
//   void retune(const BodyState&, double hz, double dt, double t0, bool update)
//                                                         at the start of each run: after a control
//                                                         update (update true, t0 its time), or
//                                                         where a block resumes one (update false)
//   template <int kLanes> void run(int count)             then: the oscillators of the next `count`
//                                                         samples (at most kRunLength), computed ahead
//                                                         in a loop of their own (vectors of kLanes)
//   float sample(int i, const RunInputs&)                 then, for i = 0 .. count - 1 in order:
//                                                         sample i of the run (a template on
//                                                         kFused where it has filters: whether
//                                                         body::svfTick may fuse)
//   or, for a model without sample (it draws nothing from the voice's generator):
//   float operator()(Rng&, float attack, float bodyEnv, float noiseEnv, bool first)  one sample
//   void store(BodyState&) const                          stores the state back
// BodyDefaults gives every model the common answers; a model hides the ones it changes.
struct BodyDefaults {
    static constexpr bool kRamped = true;
    static constexpr bool kNoiseRamped = true;
    static constexpr bool kDraws = false;  // whether the body takes one generator draw a sample
    static constexpr bool kRunAfterEnvelopes = false;  // run() after the envelope loops, not before
    static constexpr bool kSweepAhead = false;  // each control update takes the next one's pitch multiple too
    static constexpr bool kReadsNoiseEnvelope = true;  // sample() reads the attack ramp or noise envelope
    static bool start(BodyState&, const Note&, Strike&) { return true; }
    static double sweepCurve(const Sound&) { return 1.0; }
    static void pitchMoved(BodyState&, const Note&) {}
    static double tonalTop(const BodyState&, const Note& note) { return note.sampleRate; }
    template <int kLanes = 4>
    void run(int) {}
};

namespace body {

constexpr int kRunLength = 16;        // the longest run between two control updates
constexpr double kSixtyDb = 6.9;      // ln(1000): an exponential decay of 60 dB per time constant
constexpr float kMaxPartial = 0.45f;  // highest resonator frequency as a fraction of the rate
constexpr float kMaxRadius = 1.0f - 0x1p-24f;  // the largest pole radius below 1: never stops decaying

// x - floor(x), the floor taken through a 64-bit integer where x fits one (the same value).
inline float frac(double x) {
    if (!(std::fabs(x) < 0x1p62)) return static_cast<float>(x - std::floor(x));
    const auto whole = static_cast<double>(static_cast<int64_t>(x));
    return static_cast<float>(x - (whole > x ? whole - 1 : whole));
}

// sin(2 pi x) to float precision for |x| below 2^31: odd Taylor series on a quarter turn.
inline float sinTurns(float x) {
    float r = x - static_cast<float>(static_cast<int32_t>(x));
    if (r > 0.5f)
        r -= 1;
    else if (r < -0.5f)
        r += 1;
    if (r > 0.25f)
        r = 0.5f - r;
    else if (r < -0.25f)
        r = -0.5f - r;
    const float z = r * kTwoPiF;
    const float z2 = z * z;
    return z * (1 + z2 * (-1 / 6.0f + z2 * (1 / 120.0f + z2 * (-1 / 5040.0f + z2 * (1 / 362880.0f + z2 * (-1 / 39916800.0f))))));
}

// x[i] = sinTurns(x[i]) for a run, kLanes at a time with the same steps, so the same values:
// four in the build for any x86-64, eight in the AVX2 build.
template <int kLanes = 4>
QV_INLINE void sinTurns(float* x, int count) {
    static_assert(kLanes == 4 || kLanes == 8);
    using I4x = int32_t __attribute__((vector_size(16)));
    using F4 = std::conditional_t<kLanes == 8, simd::F8, simd::F4>;
    using I4 = std::conditional_t<kLanes == 8, simd::I8, I4x>;
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        F4 v;
        std::memcpy(&v, x + i, sizeof v);
        F4 r = v - __builtin_convertvector(__builtin_convertvector(v, I4), F4);
        r = r > 0.5f ? r - 1 : (r < -0.5f ? r + 1 : r);
        r = r > 0.25f ? 0.5f - r : (r < -0.25f ? -0.5f - r : r);
        const F4 z = r * kTwoPiF;
        const F4 z2 = z * z;
        v = z * (1 + z2 * (-1 / 6.0f + z2 * (1 / 120.0f + z2 * (-1 / 5040.0f + z2 * (1 / 362880.0f + z2 * (-1 / 39916800.0f))))));
        std::memcpy(x + i, &v, sizeof v);
    }
    for (; i < count; ++i) x[i] = sinTurns(x[i]);
}

// One step of the state-variable filter, as Svf::tick. Where kFused, the new states 2 m - s are
// single multiply-adds: 2 m is exact, so their one rounding is the subtraction's.
template <bool kFused>
QV_INLINE Svf::Out svfTick(Svf& f, float x) {
    const float m3 = x - f.s2;
    const float m1 = f.a1 * f.s1 + f.a2 * m3;
    const float m2 = f.s2 + f.a2 * f.s1 + f.a3 * m3;
    if constexpr (kFused) {
        f.s1 = __builtin_fmaf(2, m1, -f.s1);
        f.s2 = __builtin_fmaf(2, m2, -f.s2);
    } else {
        f.s1 = 2 * m1 - f.s1;
        f.s2 = 2 * m2 - f.s2;
    }
    return {m2, m1, x - f.k * m1 - m2};
}

// The corners of a triangle oscillator, found two samples before the phase reaches them (the
// look-ahead their rounding needs). Corners come every half turn with alternating slope changes
// of 8 turns per turn; `toCorner` is the phase from the look-ahead point, two increments past
// the phase, to the next corner.
struct CornerTracker {
    float toCorner, sign, placedInc;
    explicit CornerTracker(const BodyState& s) : toCorner(s.toCorner), sign(s.cornerSign), placedInc(s.lookaheadInc) {}
    // Note start: the first corner at `phase` with slope change 8 x `firstSign`.
    static void start(BodyState& s, float phase, float firstSign) {
        s.toCorner = phase;
        s.cornerSign = firstSign;
        s.lookaheadInc = 0;
    }
    // A new increment moves the look-ahead point with it.
    void retune(float inc) {
        toCorner -= 2 * (inc - placedInc);
        placedInc = inc;
    }
    // After the phase moved by inc at sample `sample` of a run: the corners that came within
    // reach, `weight` times the triangle's own size. Oscillators at or above half the rate
    // (inc 0.5) are left as they are.
    void advance(EdgeEvents& events, int sample, float inc, float weight) {
        toCorner -= inc;
        while (toCorner <= 0) {
            if (inc > 0 && inc < 0.5f) events.corner(sample, sign * 8 * inc * weight, 2 + toCorner / inc);
            toCorner += 0.5f;
            sign = -sign;
        }
    }
    void store(BodyState& s) const {
        s.toCorner = toCorner;
        s.cornerSign = sign;
        s.lookaheadInc = placedInc;
    }
};

// The oversampling factor (1, 2, 4 or 8) a stage needs whose output reaches up to `reachHz`: at
// factor m what passes m - 0.56 times the rate folds back below the half-band filters' stop
// edge. Without oversampling, the reach may come up to 0.45 of the rate.
inline int oversampling(double reachHz, double rate, double plainLimit = 0.45) {
    const double reach = reachHz / rate;
    return reach <= plainLimit ? 1 : reach <= 1.44 ? 2 : reach <= 3.44 ? 4 : 8;
}

// The per-sample factor of a 60 dB decay over `seconds`, never reaching 1.
inline float decayFactor(double seconds, double rate) {
    return std::min(static_cast<float>(std::exp(-kSixtyDb / (seconds * rate))), kMaxRadius);
}

// Coefficients of a decaying two-pole resonator at f Hz. Rounding to float could move a
// pole with r within an ulp of 1 onto the unit circle; the stability triangle is enforced.
inline void tune(Resonator& m, double f, double rate) {
    m.w = static_cast<float>(kTwoPi * f / rate);
    m.a1 = 2 * m.r * std::cos(m.w);
    m.a2 = m.r * m.r;
    // Two steps of 1 + a2's spacing keep a1 strictly inside, however 1 + a2 was rounded.
    const float bound = 1.0f + m.a2 - 2.4e-7f;
    m.a1 = std::clamp(m.a1, -bound, bound);
}

}  // namespace body

}  // namespace qv
