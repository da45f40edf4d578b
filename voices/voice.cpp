// Voice start and rendering around the models: variation, velocity, noise part, click, drive, envelopes.
#include "voices/voice.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "dsp/denormals.h"
#include "dsp/maths.h"
#include "dsp/rng_block.h"
#include "dsp/simd.h"
#include "voices/analog.h"
#include "voices/cymbal.h"
#include "voices/fm.h"
#include "voices/metal.h"
#include "voices/modal.h"
#include "voices/pair.h"
#include "voices/plucked_string.h"
#include "voices/tube.h"

// AVX2 and FMA with no multiply-add formed by the compiler (this file is built with
// -ffp-contract=off): the same operations as the baseline build, on wider registers, fused only
// where written out.
#if QV_HAS_AVX2_PATH
#define QV_TARGET_AVX2_UNFUSED __attribute__((target("avx2,fma")))
#else
#define QV_TARGET_AVX2_UNFUSED
#endif

namespace qv {

namespace {

using F = LayerField;
using body::kSixtyDb;

// Vectors of four floats (the build for any x86-64) or eight (the AVX2 build) for the passes
// over a run.
template <class V>
QV_INLINE V loadLanes(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
QV_INLINE void storeLanes(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}
// |v|, and v where the mask is set, else 0, by their bits.
template <class V>
QV_INLINE V absLanes(V v) {
    using Bits = decltype(v < v);
    Bits bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffff;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
template <class M, class V>
QV_INLINE V keepLanes(M mask, V v) {
    M bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= mask;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// x[j] = drive(x[j]) for a run, kLanes at a time: the series near zero and the clipped ends in
// vectors with fastTanh's steps, the samples between (and NaN) through fastTanh itself.
template <class V>
QV_INLINE void driveLanes(float* x, int count, const Drive& drive) {
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
    using Bits = decltype(V{} < V{});
    int j = 0;
    for (; j + kLanes <= count; j += kLanes) {
        const V v = loadLanes<V>(x + j) * drive.gain;
        const V a = absLanes(v);
        const V v2 = v * v;
        const V series = v * (1 + v2 * (-1.0f / 3 + v2 * (2.0f / 15 + v2 * (-17.0f / 315 + v2 * (62.0f / 2835 +
                                                                                             v2 * (-1382.0f / 155925))))));
        Bits sign, one;
        std::memcpy(&sign, &v, sizeof sign);
        const V ones = V{} + 1.0f;
        std::memcpy(&one, &ones, sizeof one);
        one |= sign & static_cast<int32_t>(0x80000000u);
        V clipped;
        std::memcpy(&clipped, &one, sizeof clipped);
        const Bits near = a < 0.25f, far = a >= 9.0f;
        V y = near ? series : clipped;
        const Bits between = ~(near | far);
        for (int l = 0; l < kLanes; ++l)
            if (between[l]) y[l] = fastTanh(v[l]);
        storeLanes(x + j, y * drive.makeup);
    }
    for (; j < count; ++j) x[j] = drive(x[j]);
}

constexpr uint32_t kVoiceSeedOffset = 12345;
constexpr float kOutputFloor = 1e-30f;  // output below this is written as zero (no denormals)
constexpr float kNoiseGate = 0.00001f;  // a noise envelope at or below this skips the noise part
constexpr float kClickGate = 0.0001f;  // a click envelope at or below this has ended
constexpr double kClapBursts = 0.033;   // three hand claps, 11 ms apart, then the room tail
constexpr double kClickPush = 0.00035;  // the click's initial push lasts this long

float unit(float x) { return x > 0 ? std::min(x, 1.0f) : 0.0f; }

// Calls f.template operator()<Body>() with the body type of a model (0..10): the one place
// that maps models to their code, used once per note start and once per block.
template <class Function>
decltype(auto) withBody(int model, Function&& f) {
    switch (model) {
        case Model::Analog: return f.template operator()<AnalogBody>();
        case Model::Fm: return f.template operator()<FmBody>();
        case Model::Metal: return f.template operator()<MetalBody>();
        case Model::Pair: return f.template operator()<PairBody>();
        case Model::Membrane:
        case Model::Plate:
        case Model::Bar:
        case Model::Bell: return f.template operator()<ModalBody>();
        case Model::Tube: return f.template operator()<TubeBody>();
        case Model::String: return f.template operator()<StringBody>();
        default: return f.template operator()<CymbalBody>();
    }
}

// Fields the engine scales beyond their table rows (pad tune and decay, Aggro, velocity) keep
// these wider limits; every other field keeps its row's range.
struct Limit {
    int field;
    float min, max;
};
constexpr Limit kScaledLimits[] = {
    {F::Tune, 1, 200000},       {F::Decay, 0.0005f, 200}, {F::NoiseDecay, 0.0005f, 200},
    {F::Pitch, -120, 120},      {F::PitchTime, 0.0005f, 100}, {F::Attack, 0, 60},
};

}  // namespace

// The layer with every value finite and inside the range the synthesis is defined for.
Sound sanitisedSound(const Sound& input) {
    static const Sound defaults;
    Sound s = input;
    for (int i = 0; i < kSoundFieldCount; ++i) {
        float lo = kSoundFields[i].min, hi = kSoundFields[i].max;
        for (const Limit& limit : kScaledLimits)
            if (limit.field == i) lo = limit.min, hi = limit.max;
        const float v = s[i];
        s[i] = std::isnan(v) ? defaults[i] : std::clamp(v, lo, hi);
    }
    return s;
}

void Voice::prepare(float rate) {
    note_.sampleRate = validSampleRate(rate);
    body_.stringBuffer = std::make_unique<float[]>(kStringLength);
    body_.cymbal.prepare(note_.sampleRate);
    // The block draw builds its tables at its first use: here, off the audio thread.
    Rng scratch;
    float unused[kDrawRing / 2];
    drawMany(scratch, unused, kDrawRing / 2);
    active_ = false;
}

float Voice::releaseTime() const {
    const Sound& sound = note_.sound;
    return std::clamp(0.25f * std::max(sound[F::NoiseDecay], sound[F::Decay]) + 0.15f, 0.15f, 1.5f);
}

bool Voice::startRelease() {
    if (!active_ || releaseCoef_ < 1 || note_.sound[F::Attack] > kMaxAutoReleaseAttack) return false;
    releaseCoef_ = body::decayFactor(releaseTime(), note_.sampleRate);
    return true;
}

void Voice::start(const Sound& settings, float velocity, int padIndex, int layerIndex, uint32_t serial,
                  uint64_t startCount, const CymbalLayout* cymbal) {
    Sound& sound = note_.sound;
    sound = sanitisedSound(settings);
    const float unvariedTune = sound[F::Tune];
    pad_ = padIndex;
    layer_ = layerIndex;
    active_ = true;
    held_ = false;
    startIndex_ = startCount;
    position_ = 0;
    tickPosition_ = 0;
    clapTailReady_ = false;
    clapTail_ = 0;
    silentSamples_ = 0;
    level_ = 1;
    releaseEnv_ = 1;
    releaseCoef_ = 1;
    length_ = 0;

    // Per-hit variation (at full Vary: a quarter semitone of tune, 12 % of decay, 5 % of tone
    // and a fifth of an octave of level) and velocity (level, tone, pitch-sweep depth).
    random_ = Rng::hashed(serial, kVoiceSeedOffset);
    const float r1 = random_.next(), r2 = random_.next(), r3 = random_.next(), r4 = random_.next();
    const float v = unit(velocity);
    const float vary = sound[F::Vary];
    sound[F::Tune] *= std::exp2(r1 * 0.25f * vary / 12);
    sound[F::Decay] *= 1 + r2 * 0.12f * vary;
    const float u = -(1 - v) * sound[F::VelTone];  // how much a soft hit darkens the sound
    sound[F::Tone] = unit(unit(sound[F::Tone] + r3 * 0.05f * vary) + 0.35f * u);
    sound[F::Pitch] *= 1 + 0.5f * u;
    gain_ = std::exp2(r4 * 0.2f * vary) * std::pow(std::max(0.02f, v), 1.6f * sound[F::VelLevel]) * sound[F::Level];
    if (gain_ < kTiny) gain_ = 0;
    note_.brightness = (1 + 0.5f * u) * unit(0.4f * sound[F::Snap] + 0.45f * sound[F::Tone] + 0.15f);
    for (float& p : body_.metalPhase) p = random_.next() * 0.5f + 0.5f;

    body_.phase[0] = body_.phase[1] = 0;
    body_.edges.reset();
    for (Resonator& m : body_.modes) m = Resonator{};
    body_.modeCount = 0;
    body_.filterA.reset();
    body_.filterB.reset();
    noiseFilter_.reset();
    clickFilter_.reset();
    chokeGain_ = 1;
    chokeRate_ = 0;
    peak_ = 0;
    bodyEnv_ = noiseEnv_ = clickEnv_ = 1;
    note_.pitchMul = std::exp2(sound[F::Pitch] / 12);

    const float tone = sound[F::Tone];
    const float reso = sound[F::NoiseReso];
    noiseFilter_.set(200 * std::exp2(6.3f * tone), 1 / (7.5f * reso * reso + 0.5f), note_.sampleRate);
    clickFilter_.set(2600 * note_.brightness + 1800, 1 / 0.6f, note_.sampleRate);

    note_.model = static_cast<int32_t>(std::clamp<long>(std::lround(sound[F::Model]), 0, kModelCount - 1));
    noiseType_ = static_cast<int32_t>(std::clamp(std::lround(sound[F::NoiseType]), 0L, 3L));
    // The noise part's output: one of the filter's outputs, the band one scaled up with the
    // resonance (the clap is band-passed).
    const bool clapNoise = noiseType_ == NoiseMode::Clap;
    const float bandScale = noiseFilter_.k * (1 + 1.5f * reso);
    noiseRun_.set(noiseFilter_, noiseType_ == NoiseMode::Low ? 1.0f : 0.0f,
                  noiseType_ == NoiseMode::Band || clapNoise ? bandScale : 0.0f, noiseType_ == NoiseMode::High ? 1.0f : 0.0f);
    clickRun_.set(clickFilter_, 0, 1, 0);
    updateCountdown_ = 0;
    sweepSettled_ = false;
    aheadReady_ = false;
    clapAheadReady_ = false;

    // The per-sample decay factors, which hold for the whole note.
    const double dt = 1.0 / note_.sampleRate;
    block_ = Block{dt, static_cast<float>(std::exp(-kSixtyDb * dt / std::max(0.005f, sound[F::Decay]))),
                   static_cast<float>(std::exp(-kSixtyDb * dt / std::max(0.003f, sound[F::NoiseDecay]))),
                   static_cast<float>(std::exp(-dt / ((1 - note_.brightness) * 0.0012 + 0.0003)))};
    // Half of the envelopes' fall over a longest run: an envelope at kTiny / that or above stays
    // above kTiny through the run, whatever the rounding of its steps.
    runDecay_[0] = static_cast<float>(0.5 * std::pow(static_cast<double>(block_.bodyDecay), body::kRunLength));
    runDecay_[1] = static_cast<float>(0.5 * std::pow(static_cast<double>(block_.noiseDecay), body::kRunLength));
    clickRunDecay_ = static_cast<float>(0.5 * std::pow(static_cast<double>(block_.clickDecay), kControlPeriod));
    noisePeriod_ = clickPeriod_ = false;
    clapStep_ = static_cast<float>(std::exp(-kSixtyDb / std::max(0.01f, sound[F::NoiseDecay]) * dt));
    sweepCurve_ = withBody(note_.model, [&]<class Body>() { return Body::sweepCurve(sound); });

    Strike strike{v, vary, unvariedTune, random_, cymbal};
    if (!withBody(note_.model, [&]<class Body>() { return Body::start(body_, note_, strike); })) active_ = false;
    drawRead_ = drawWritten_ = 0;  // the rendering's draws follow the start's

    // Drive runs above the rate when the harmonics it adds to the body's highest partial would
    // reach past half of it: a sine driven to a square has its harmonics about 60 dB down by
    // 4 g times its frequency (g the drive's gain). Noise and click are left out: what they
    // fold back is noise.
    const float driveAmount = sound[F::Drive];
    drive_ = driveAmount > 0 ? Drive(driveAmount) : Drive();
    int driveFactor = 1;
    if (driveAmount > 0 && active_) {
        const double top = withBody(note_.model, [&]<class Body>() { return Body::tonalTop(body_, note_); });
        driveFactor = body::oversampling(top * (1 + 4 * drive_.gain), note_.sampleRate);
    }
    driveSampler_.setFactor(driveFactor);
}

template <class Body>
QV_INLINE void Voice::controlUpdate(uint64_t pos, double dt) {
    const double t = static_cast<double>(pos) * dt;
    const Sound& sound = note_.sound;
    // The sweep e = exp(-t / time) raised to the model's curve, taken as one exponential; with
    // no sweep depth the multiple is 1 throughout. The sweep only falls as t grows, so once the
    // multiple has rounded to 1 it stays there and needs no more computing.
    float next = 1;
    // For a model that asks for it, each update also takes the next one's multiple (updates
    // come every control period), so the run that follows an update need not wait for its
    // exponentials.
    if (sound[F::Pitch] != 0 && !sweepSettled_) {
        const double time = std::max(0.001, static_cast<double>(sound[F::PitchTime]));
        auto multiple = [&](double at) {
            const double sweep = std::exp(-at * sweepCurve_ / time);
            return static_cast<float>(std::exp2(sweep * sound[F::Pitch] / 12));
        };
        next = Body::kSweepAhead && aheadReady_ ? aheadMul_ : multiple(t);
        sweepSettled_ = next == 1.0f;
        if constexpr (Body::kSweepAhead) {
            aheadMul_ = multiple(static_cast<double>(pos + kControlPeriod) * dt);
            aheadReady_ = true;
        }
    }
    // Models with tuned state need retuning only while the pitch still moves.
    const bool moved = next != note_.pitchMul;
    note_.pitchMul = next;
    if (moved) Body::pitchMoved(body_, note_);
}

static_assert(Voice::kControlPeriod <= body::kRunLength, "a run between control updates fits the bodies' buffers");
static_assert(Voice::kControlPeriod == SvfRun::kRun, "the filters take a control period at once");

namespace {

// Sample j of the body's run, through the run's inputs where the model takes them, else sample
// by sample (such models draw nothing from the voice's generator).
template <bool kFused, class Body>
QV_INLINE float bodySample(Body& body, int j, const RunInputs& in) {
    if constexpr (requires { body.template sample<kFused>(j, in); }) {
        return body.template sample<kFused>(j, in);
    } else if constexpr (requires { body.sample(j, in); }) {
        return body.sample(j, in);
    } else {
        static_assert(!Body::kDraws, "a model that draws from the generator takes its draws from the run");
        Rng unused;
        return body(unused, in.attack[j], in.bodyEnv[j], in.noiseEnv[j], in.first && j == 0);
    }
}

// The first sample of a run of `count` from `pos` whose time pos x dt reaches `limit`
// (count when none does). Times only grow along a run.
int firstAt(uint64_t pos, double dt, int count, double limit) {
    if (static_cast<double>(pos) * dt >= limit) return 0;
    int j = 0;
    while (j < count && static_cast<double>(pos + static_cast<uint64_t>(j)) * dt < limit) ++j;
    return j;
}

}  // namespace

template <class Body>
bool Voice::renderWith(float* out, int n) {
    return renderRuns<Body, false>(out, n);
}

template <class Body>
QV_TARGET_AVX2_UNFUSED bool Voice::renderWithAvx2(float* out, int n) {
    return renderRuns<Body, true>(out, n);
}

template <class Body, bool kFused>
QV_INLINE bool Voice::renderRuns(float* out, int n) {
    constexpr int kRun = body::kRunLength;
    constexpr int kLanes = kFused ? 8 : 4;  // the AVX2 build's vectors are twice as wide
    const Sound& sound = note_.sound;
    const double dt = 1.0 / note_.sampleRate;
    const Block& block = block_;

    const float attack = sound[F::Attack];
    const bool ramp = attack > kAttackThreshold;
    const double invAttack = ramp ? 1.0 / attack : 0.0;

    const float noiseLevel = sound[F::Noise];
    const bool noiseOn = noiseLevel > 0;
    const bool clap = noiseType_ == NoiseMode::Clap;
    const float bandScale = noiseFilter_.k * (1 + 1.5f * sound[F::NoiseReso]);
    const float lowMix = noiseType_ == NoiseMode::Low ? 1.0f : 0.0f;
    const float highMix = noiseType_ == NoiseMode::High ? 1.0f : 0.0f;
    const float bandMix = noiseType_ == NoiseMode::Band || clap ? bandScale : 0.0f;
    const double clapRate = -kSixtyDb / std::max(0.01f, sound[F::NoiseDecay]);
    const float clapStep = clapStep_;
    // The clap tail's level at sample `at` of the note, from its formula.
    auto clapTailAt = [&](uint64_t at) {
        const double t = static_cast<double>(at) * dt;
        return flushTiny(static_cast<float>(std::exp((t - kClapBursts) * clapRate)));
    };
    float tailAtUpdate = -1;  // the tail's start at the run's update where known ahead, else -1

    const float snap = sound[F::Snap];
    const bool clickOn = snap > 0;
    const float clickScale = clickFilter_.k * snap * 0.6f;

    const float driveAmount = sound[F::Drive];
    const bool driveOn = driveAmount > 0;
    const Drive drive = drive_;
    const bool driveOversampled = driveOn && driveSampler_.factor() > 1;
    if (driveOversampled || body_.fmSampler.factor() > 1) samplersRan_ = true;

    const float voiceGain = gain_;
    const float chokeStep = chokeRate_;
    const float releaseStep = releaseCoef_;
    float choke = chokeGain_;
    float release = releaseEnv_;
    float bodyE = bodyEnv_, noiseE = noiseEnv_, clickE = clickEnv_;
    float top = peak_;
    Rng rng = random_;
    Svf noise = noiseFilter_, click = clickFilter_;
    uint64_t pos = position_;
    if (pos == 0) bodyE = noiseE = clickE = 1;

    Body body(body_, note_, block);
    bool tailReady = clapTailReady_;
    float clapTail = clapTail_;
    using Lanes = std::conditional_t<kLanes == 8, simd::F8, simd::F4>;
    Lanes peaks = Lanes{} * 0.0f;  // the peak, kLanes samples at a time
    auto storeAll = [&] {
        for (int l = 0; l < kLanes; ++l) top = std::max(top, peaks[l]);
        body.store(body_);
        chokeGain_ = choke;
        releaseEnv_ = release;
        bodyEnv_ = bodyE;
        noiseEnv_ = noiseE;
        clickEnv_ = clickE;
        peak_ = top;
        random_ = rng;
        noiseFilter_ = noise;
        clickFilter_ = click;
        position_ = pos;
        clapTailReady_ = tailReady;
        clapTail_ = clapTail;
    };

    // Each run is taken in passes over its samples, every sample's arithmetic as it would be
    // sample by sample: the envelopes, the generator's draws in their order (body, noise,
    // click), the body, the noise and click filters, the drive, then gain, choke, release and
    // output in one loop without branches.
    float attackRamp[kRun], bodyEnvs[kRun], noiseEnvs[kRun], noiseGains[kRun], clickEnvs[kRun], pushes[kRun];
    float bodyDraws[kRun], noiseDraws[kRun], clickDraws[kRun], xs[kRun], chokes[kRun], releases[kRun];
    bool noiseGated[kRun], clickGated[kRun];

    // Runs go from one control update to the next; a block that ends between two leaves the
    // state as the rest of the run needs it, so where the blocks end changes nothing.
    int i = 0;
    while (i < n) {
        const bool update = updateCountdown_ <= 0;
        if (update) {
            controlUpdate<Body>(pos, dt);
            updateCountdown_ = kControlPeriod;
            tailReady = false;  // the clap's tail is set afresh from its formula at every update
            // Whether the noise part and the click sound on every sample of the period: their
            // envelopes stay above the gates by a margin of 2 beyond their fall over it (the
            // clap's bursts stay far above it).
            const double t = static_cast<double>(pos) * dt;
            double noiseLow;
            if constexpr (Body::kSweepAhead) {
                // The clap's level and its tail's start at the next update are taken along (ahead
                // of their use); the first update takes its own.
                auto lowest = [&](uint64_t at) {
                    const double from = static_cast<double>(at) * dt;
                    return 0.5 * std::exp(std::max(0.0, from + kControlPeriod * dt - kClapBursts) * clapRate);
                };
                noiseLow = static_cast<double>(noiseE) * runDecay_[1];
                if (clap) {
                    noiseLow = clapAheadReady_ ? clapLowAhead_ : lowest(pos);
                    tailAtUpdate = clapAheadReady_ ? clapTailAhead_ : -1.0f;
                    const uint64_t next = pos + kControlPeriod;
                    clapLowAhead_ = lowest(next);
                    clapTailAhead_ = noiseOn ? clapTailAt(next) : -1.0f;  // (-1: none)
                    clapAheadReady_ = true;
                }
            } else {
                noiseLow = !clap ? static_cast<double>(noiseE) * runDecay_[1]
                                 : 0.5 * std::exp(std::max(0.0, t + kControlPeriod * dt - kClapBursts) * clapRate);
            }
            // A body that draws a sample at a time keeps its filters stepping with it, in one loop.
            noisePeriod_ = !Body::kDraws && noiseOn && noiseLow > kNoiseGate;
            clickPeriod_ = !Body::kDraws && clickOn && clickE * clickRunDecay_ > kClickGate;
        }
        const int offset = kControlPeriod - updateCountdown_;  // the run's first sample in its period
        const int run = std::min(n - i, static_cast<int>(updateCountdown_));
        const double t0 = static_cast<double>(pos) * dt;
        body.retune(body_, static_cast<double>(sound[F::Tune]) * note_.pitchMul, dt, t0, update);
        if constexpr (!Body::kRunAfterEnvelopes) body.template run<kLanes>(run);

        // The attack ramp, and the body and noise envelopes, which hold during the attack and
        // then move on after each sample.
        const int attackEnd = firstAt(pos, dt, run, attack);
        for (int j = 0; j < attackEnd; ++j) {
            const double t = static_cast<double>(pos + static_cast<uint64_t>(j)) * dt;
            attackRamp[j] = ramp ? static_cast<float>(t * invAttack) : 1.0f;
            bodyEnvs[j] = bodyE;
            noiseEnvs[j] = noiseE;
            if constexpr (!Body::kDraws) noiseGains[j] = noiseE;
        }
        // Envelopes that stay above kTiny for a whole run (or sit at 0) need no flushing in it.
        const bool unflushed = (bodyE == 0 || bodyE * runDecay_[0] > kTiny) && (noiseE == 0 || noiseE * runDecay_[1] > kTiny);
        // Past the attack, with no noise part, a body that reads neither the ramp nor the noise
        // envelope takes the body envelope alone (the noise envelope still moves on).
        const bool bodyOnly = !Body::kReadsNoiseEnvelope && !noiseOn && attackEnd == 0;
        if (bodyOnly && unflushed) {
            for (int j = 0; j < run; ++j) {
                bodyEnvs[j] = bodyE;
                bodyE *= block.bodyDecay;
                noiseE *= block.noiseDecay;
            }
        } else if (unflushed) {
            for (int j = attackEnd; j < run; ++j) {
                attackRamp[j] = 1;
                bodyEnvs[j] = bodyE;
                noiseEnvs[j] = noiseE;
                if constexpr (!Body::kDraws) noiseGains[j] = noiseE;  // (the clap's replaces it below)
                bodyE *= block.bodyDecay;
                noiseE *= block.noiseDecay;
            }
        } else {
            for (int j = attackEnd; j < run; ++j) {
                attackRamp[j] = 1;
                bodyEnvs[j] = bodyE;
                noiseEnvs[j] = noiseE;
                if constexpr (!Body::kDraws) noiseGains[j] = noiseE;  // (the clap's replaces it below)
                bodyE = flushTiny(bodyE * block.bodyDecay);
                noiseE = flushTiny(noiseE * block.noiseDecay);
            }
        }

        // The oscillators of the run, for a model whose oscillator recursion is short enough to
        // overlap with the envelopes' when it follows them (they do not touch each other).
        if constexpr (Body::kRunAfterEnvelopes) body.template run<kLanes>(run);

        // The noise part's envelope (the clap's bursts and tail in place of the noise envelope)
        // and whether it sounds.
        // The noise envelope only falls (it holds through the attack), so once its first value
        // in a run is down at the gate the noise part (other than the clap) sounds on no sample.
        int noiseCount = 0;
        if (noiseOn && (Body::kDraws || clap || noisePeriod_ || noiseEnvs[0] > kNoiseGate)) {
            // The noise envelope is the noise part's, written with it above (a body that draws
            // takes it in a loop of its own, which keeps its envelope loop the shorter).
            if (!clap) {
                if constexpr (Body::kDraws)
                    for (int j = 0; j < run; ++j) noiseGains[j] = noiseEnvs[j];
            } else {
                const int burstEnd = firstAt(pos, dt, run, kClapBursts);
                for (int j = 0; j < burstEnd; ++j) {
                    const double ms = 1000 * (static_cast<double>(pos + static_cast<uint64_t>(j)) * dt);
                    noiseGains[j] = static_cast<float>(std::exp(std::fmod(ms, 11.0) / -2.2) * (1 - ms / 80));
                }
                for (int j = burstEnd; j < run; ++j) {
                    if (!tailReady) {
                        if constexpr (Body::kSweepAhead) {
                            const bool atUpdate = update && j == 0 && tailAtUpdate >= 0;
                            clapTail = atUpdate ? tailAtUpdate : clapTailAt(pos + static_cast<uint64_t>(j));
                        } else {
                            const double t = static_cast<double>(pos + static_cast<uint64_t>(j)) * dt;
                            clapTail = flushTiny(static_cast<float>(std::exp((t - kClapBursts) * clapRate)));
                        }
                        tailReady = true;
                    }
                    noiseGains[j] = clapTail;
                    clapTail = flushTiny(clapTail * clapStep);
                }
            }
            for (int j = 0; j < run; ++j) {
                noiseGated[j] = noisePeriod_ || noiseGains[j] > kNoiseGate;  // (the first holds the second)
                noiseCount += noiseGated[j];
            }
        } else {
            std::memset(noiseGated, 0, sizeof noiseGated);  // (the whole run's length: one store)
        }

        // The click's envelope, which moves on only while the click sounds, and its push.
        // A click whose envelope is down at the gate has ended: the envelope moves only while
        // the click sounds, so it sounds on no sample again (a body that draws keeps the one
        // loop, which its kernel is built around).
        int clickCount = 0;
        if (clickOn && (Body::kDraws || clickPeriod_ || clickE > kClickGate)) {
            for (int j = 0; j < run; ++j) {
                clickGated[j] = clickPeriod_ || clickE > kClickGate;  // (the first holds the second)
                clickEnvs[j] = clickE;
                if (clickGated[j]) clickE *= block.clickDecay;
                clickCount += clickGated[j];
            }
            if (clickCount > 0) {
                const int pushEnd = firstAt(pos, dt, run, kClickPush);
                for (int j = 0; j < run; ++j) pushes[j] = j < pushEnd ? 0.8f : -0.32f;
            }
        } else {
            std::memset(clickGated, 0, sizeof clickGated);  // (the whole run's length: one store)
        }

        const bool anyNoise = noiseCount > 0, anyClick = clickCount > 0;
        // The generator's draws, in the order the sources take them sample by sample: for a body
        // that draws, one at a time; else from those drawn ahead.
        const int drawCount = noiseCount + clickCount;
        float* const noiseInputs = noisePeriod_ ? noiseIn_ + offset : noiseDraws;  // a whole period's are kept
        if constexpr (Body::kDraws) {
            for (int j = 0; j < run; ++j) {
                bodyDraws[j] = rng.next();
                if (noiseGated[j]) noiseInputs[j] = rng.next();
                if (clickGated[j]) clickDraws[j] = rng.next();
            }
        } else if (drawCount > 0) {
            if (drawWritten_ - drawRead_ < static_cast<uint32_t>(drawCount)) {
                drawMany(rng, draws_ + (drawWritten_ & (kDrawRing - 1)), kDrawRing / 2);
                drawWritten_ += kDrawRing / 2;
            }
            uint32_t at = drawRead_;
            if (noiseCount == run && clickCount == 0) {
                const uint32_t from = at & (kDrawRing - 1);
                if (from + static_cast<uint32_t>(run) <= kDrawRing)
                    std::memcpy(noiseInputs, draws_ + from, sizeof(float) * static_cast<size_t>(run));
                else
                    for (int j = 0; j < run; ++j) noiseInputs[j] = draws_[(at + static_cast<uint32_t>(j)) & (kDrawRing - 1)];
            } else if (noiseCount == run && clickCount == run) {
                for (int j = 0; j < run; ++j) {
                    noiseInputs[j] = draws_[(at + 2 * static_cast<uint32_t>(j)) & (kDrawRing - 1)];
                    clickDraws[j] = draws_[(at + 2 * static_cast<uint32_t>(j) + 1) & (kDrawRing - 1)];
                }
            } else {
                for (int j = 0; j < run; ++j) {
                    if (noiseGated[j]) noiseInputs[j] = draws_[at++ & (kDrawRing - 1)];
                    if (clickGated[j]) clickDraws[j] = draws_[at++ & (kDrawRing - 1)];
                }
            }
            drawRead_ += static_cast<uint32_t>(drawCount);
        }

        // The body, the noise part and the click. A filter that sounds on every sample of the
        // period takes the period at once, from its start state and the period's inputs so far
        // (its outputs at noiseOut, clickOut); one that sounds on some samples steps on those
        // alone, in one loop with the body so that their recursions overlap.
        const RunInputs inputs{attackRamp, bodyEnvs, noiseEnvs, bodyDraws, pos == 0};
        const bool noiseWhole = !Body::kDraws && noisePeriod_, clickWhole = !Body::kDraws && clickPeriod_;
        const int periodEnd = offset + run;
        alignas(32) float periodOut[2][SvfRun::kRun];
        const float* const noiseOut = periodOut[0] + offset;
        const float* const clickOut = periodOut[1] + offset;
        if (noiseWhole) {
            noiseRun_.outputs(noise, noiseIn_, periodOut[0], periodEnd);
            if (periodEnd == kControlPeriod) noiseRun_.finish(noise, noiseIn_);
        }
        if (clickWhole) {
            for (int j = 0; j < run; ++j) clickIn_[offset + j] = 0.6f * clickDraws[j] + pushes[j];
            clickRun_.outputs(click, clickIn_, periodOut[1], periodEnd);
            if (periodEnd == kControlPeriod) clickRun_.finish(click, clickIn_);
        }
        if (!anyNoise && !anyClick) {
            for (int j = 0; j < run; ++j) xs[j] = bodySample<kFused>(body, j, inputs);
        } else if ((noiseWhole || !anyNoise) && (clickWhole || !anyClick)) {
            for (int j = 0; j < run; ++j) xs[j] = bodySample<kFused>(body, j, inputs);
            if (anyNoise) {
                for (int j = 0; j < run; ++j)
                    xs[j] += noiseGains[j] * noiseOut[j] * noiseLevel * (Body::kNoiseRamped ? attackRamp[j] : 1.0f);
            }
            if (anyClick) {
                for (int j = 0; j < run; ++j) xs[j] += clickOut[j] * clickScale * clickEnvs[j];
            }
        } else {
            for (int j = 0; j < run; ++j) {
                float x = bodySample<kFused>(body, j, inputs);
                if (noiseGated[j]) {
                    float filtered;
                    if (noiseWhole) {
                        filtered = noiseOut[j];
                    } else {
                        const Svf::Out o = body::svfTick<kFused>(noise, noiseInputs[j]);
                        filtered = o.low * lowMix + o.band * bandMix + o.high * highMix;
                    }
                    x += noiseGains[j] * filtered * noiseLevel * (Body::kNoiseRamped ? attackRamp[j] : 1.0f);
                }
                if (clickGated[j]) {
                    const float band =
                        clickWhole ? clickOut[j] : body::svfTick<kFused>(click, 0.6f * clickDraws[j] + pushes[j]).band;
                    x += band * clickScale * clickEnvs[j];
                }
                xs[j] = x;
            }
        }

        if (driveOversampled) {
            driveSampler_.process(xs, run, [&drive](float* x, int m) { scaledTanh(x, m, drive.gain, drive.makeup); });
        } else if (driveOn) {
            driveLanes<Lanes>(xs, run, drive);
        }

        // The choke and release gains of each sample, and the sample where either ends the voice.
        int end = run;
        const bool fading = chokeStep > 0 || releaseStep < 1;
        if (fading) {
            if (chokeStep > 0) {
                for (int j = 0; j < run; ++j) {
                    choke -= chokeStep;
                    if (choke <= 0) {
                        end = j;
                        break;
                    }
                    chokes[j] = choke;
                }
            } else {
                for (int j = 0; j < run; ++j) chokes[j] = 1;
            }
            if (releaseStep < 1) {
                for (int j = 0; j < end; ++j) {
                    releases[j] = release;
                    release *= releaseStep;
                    if (release < kReleaseEnd) {
                        end = j;
                        break;
                    }
                }
            } else {
                for (int j = 0; j < end; ++j) releases[j] = 1;
            }
        }

        // Attack ramp, gain, choke and release, the floor below which output is zero, and the
        // peak. A factor of 1 leaves a sample as it is, so runs without a ramp (or without a
        // choke and release) skip its multiplication.
        float* const to = out + i;
        auto output = [&]<bool kRampOn, bool kFade>() {
            int j = 0;
            for (; j + kLanes <= end; j += kLanes) {
                Lanes x = loadLanes<Lanes>(xs + j);
                if constexpr (kRampOn) x *= loadLanes<Lanes>(attackRamp + j);
                x = x * voiceGain;
                if constexpr (kFade) x = x * loadLanes<Lanes>(chokes + j) * loadLanes<Lanes>(releases + j);
                const Lanes m = absLanes(x);
                const auto keep = m >= kOutputFloor;
                x = keepLanes(keep, x);
                storeLanes(to + j, loadLanes<Lanes>(to + j) + x);
                peaks = peaks > m ? peaks : keepLanes(keep, m);
            }
            for (; j < end; ++j) {
                float x = xs[j];
                if constexpr (kRampOn) x *= attackRamp[j];
                x = x * voiceGain;
                if constexpr (kFade) x = x * chokes[j] * releases[j];
                if (std::fabs(x) < kOutputFloor) x = 0;
                to[j] += x;
                top = std::max(top, std::fabs(x));
            }
        };
        const bool ramped = Body::kRamped && ramp && attackEnd > 0;  // else every ramp factor is 1
        if (ramped)
            fading ? output.template operator()<true, true>() : output.template operator()<true, false>();
        else
            fading ? output.template operator()<false, true>() : output.template operator()<false, false>();
        if (end < run) {
            storeAll();
            return false;
        }
        pos += static_cast<uint64_t>(run);
        i += run;
        updateCountdown_ -= run;
    }
    storeAll();
    return true;
}

bool Voice::render(float* out, int n) {
    if (!active_) return false;
    if (n <= 0) return true;
    const bool wide = useAvx2();
    if (!withBody(note_.model, [&]<class Body>() { return wide ? renderWithAvx2<Body>(out, n) : renderWith<Body>(out, n); })) {
        active_ = false;
        level_ = 0;
        peak_ = 0;
        return false;
    }
    return true;
}

void Voice::gridPoint() {
    if (!active_ || position_ == tickPosition_) return;
    // Flushing an oversampler that has not run since the last flush would leave it as it is.
    if (samplersRan_) {
        driveSampler_.settle();
        body_.fmSampler.settle();
        samplersRan_ = false;
    }
    const auto frames = static_cast<int64_t>(position_ - tickPosition_);
    tickPosition_ = position_;
    if (length_ > 0) {
        length_ = static_cast<int32_t>(std::max<int64_t>(length_ - frames, 0));
        if (length_ == 0) startRelease();
    }
    level_ = peak_;
    const double settled = (static_cast<double>(note_.sound[F::Attack]) + 0.02) * note_.sampleRate;
    if (peak_ < kSilence && static_cast<double>(position_) > settled) {
        silentSamples_ += static_cast<int32_t>(frames);
        if (silentSamples_ > kSilentTime * note_.sampleRate) active_ = false;
    } else {
        silentSamples_ = 0;
    }
    peak_ = 0;
}

}  // namespace qv
