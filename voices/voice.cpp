// Voice start and rendering: the eleven body models, the noise part, the click, drive and envelopes.
#include "voices/voice.h"

#include <algorithm>
#include <cstring>
#include <numbers>
#include <type_traits>

namespace qv {

const float kRatios[4][Voice::kMaxModes] = {
    {1, 1.594f, 2.136f, 2.296f, 2.653f, 2.918f, 3.156f, 3.501f, 3.6f, 4.06f, 4.154f, 4.601f},
    {1, 2.5f, 4, 5, 6.5f, 8.5f, 9, 10, 12.5f, 13, 16.25f, 17},
    {1, 2.756f, 5.404f, 8.933f, 13.34f, 18.64f, 24.81f, 31.87f, 39.81f, 48.63f, 58.33f, 68.91f},
    {0.5f, 1, 1.183f, 1.506f, 2, 2.514f, 2.662f, 3.011f, 4.166f, 5.433f, 6.796f, 8.215f},
};

namespace {

using F = LayerField;

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr float kTwoPiF = static_cast<float>(kTwoPi);
constexpr double kSixtyDb = 6.9;        // ln(1000): an exponential decay of 60 dB per time constant
constexpr float kMaxPartial = 0.45f;    // highest resonator frequency as a fraction of the rate
constexpr uint32_t kVoiceSeedOffset = 12345;
constexpr float kTiny = 1e-20f;         // envelopes and states below this are zero
constexpr float kOutputFloor = 1e-30f;  // output below this is written as zero (no denormals)
constexpr float kNoiseGate = 0.00001f;  // a noise envelope at or below this skips the noise part
constexpr float kClickGate = 0.0001f;  // a click envelope at or below this has ended
constexpr double kClapBursts = 0.033;   // three hand claps, 11 ms apart, then the room tail
constexpr double kClickPush = 0.00035;  // the click's initial push lasts this long
constexpr int kTubeRatios[Voice::kTubeHarmonics] = {1, 3, 5, 7, 9, 11};  // a closed pipe's odd harmonics
// Metal: the six square oscillators' frequency ratios before the Spread exponent (a cymbal-like
// inharmonic set).
constexpr float kMetalRatios[6] = {1, 1.4827f, 1.8003f, 2.5461f, 2.6303f, 3.8968f};
// The largest pole radius below 1: a resonator never stops decaying.
const float kMaxRadius = std::nextafter(1.0f, 0.0f);

float unit(float x) { return x > 0 ? std::min(x, 1.0f) : 0.0f; }
float frac(double x) { return static_cast<float>(x - std::floor(x)); }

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

inline float flushTiny(float x) { return std::fabs(x) < kTiny ? 0.0f : x; }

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

// The layer with every value finite and inside the range the synthesis is defined for.
Sound sanitised(const Sound& input) {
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

// Coefficients of a decaying two-pole resonator at f Hz. Rounding to float could move a
// pole with r within an ulp of 1 onto the unit circle; the stability triangle is enforced.
void tune(Resonator& m, double f, double rate) {
    m.w = static_cast<float>(kTwoPi * f / rate);
    m.a1 = 2 * m.r * std::cos(m.w);
    m.a2 = m.r * m.r;
    // Two steps of 1 + a2's spacing keep a1 strictly inside, however 1 + a2 was rounded.
    const float bound = 1.0f + m.a2 - 2.4e-7f;
    m.a1 = std::clamp(m.a1, -bound, bound);
}

float decayFactor(double seconds, double rate) {
    return std::min(static_cast<float>(std::exp(-kSixtyDb / (seconds * rate))), kMaxRadius);
}

// Per-block factors and settings every body shares.
struct Block {
    double dt;
    float bodyDecay, noiseDecay, clickDecay;
};

// The body models. Each loads its state from the voice, sets per-run constants in retune()
// (after every control-rate update and at block start), produces one body sample per call
// and stores its state back. kRamped bodies take the attack ramp after drive. Their fixed
// output scales (0.9, 0.85, 1.1, 0.55 ...) balance the models' loudness against each other.

struct AnalogBody {
    static constexpr bool kRamped = true;
    float ph, inc = 0, shape, scale;
    AnalogBody(const Voice& v, const Block&)
        : ph(v.phase[0]), shape(v.sound[F::Char]), scale(0.9f * v.sound[F::Body]) {}
    void retune(const Voice&, double f, double dt, double) { inc = frac(f * dt); }
    float operator()(Rng&, float, float env, bool) {
        ph += inc;
        if (ph >= 1) ph -= 1;
        const float s = sinTurns(ph);
        float shifted = ph + 0.75f;
        if (shifted >= 1) shifted -= 1;
        const float tri = 2 * std::fabs(2 * shifted - 1) - 1;
        return ((tri - s) * shape + s) * env * scale;
    }
    void store(Voice& v) const { v.phase[0] = ph; }
};

struct FmBody {
    static constexpr bool kRamped = true;
    float carrier, modulator, incC = 0, incM = 0;
    float ratio, depthScale, scale;
    double tau;
    float depthEnv = 0, depthStep;
    FmBody(const Voice& v, const Block& b)
        : carrier(v.phase[0]), modulator(v.phase[1]), ratio(0.5f * std::exp2(4 * v.sound[F::Spread])),
          // Modulation index up to 9 radians, less for dull hits, falling with the decay.
          depthScale(9 * v.sound[F::Char] * (0.6f * v.brightness + 0.4f)), scale(0.85f * v.sound[F::Body]),
          tau(std::max(0.004, 0.3 * v.sound[F::Decay])), depthStep(static_cast<float>(std::exp(-b.dt / tau))) {}
    void retune(const Voice&, double f, double dt, double t0) {
        incC = frac(f * dt);
        incM = frac(f * ratio * dt);
        depthEnv = flushTiny(static_cast<float>(std::exp(-t0 / tau)));
    }
    float operator()(Rng&, float, float env, bool) {
        carrier += incC;
        if (carrier >= 1) carrier -= 1;
        modulator += incM;
        if (modulator >= 1) modulator -= 1;
        const float depth = depthScale * depthEnv;
        depthEnv = flushTiny(depthEnv * depthStep);
        return sinTurns(carrier + depth * sinTurns(modulator) * (1 / kTwoPiF)) * env * scale;
    }
    void store(Voice& v) const {
        v.phase[0] = carrier;
        v.phase[1] = modulator;
    }
};

struct MetalBody {
    static constexpr bool kRamped = true;
    float ph[6], inc[6] = {};
    float ring, mix, kA, kB, scale;
    Svf a, b;
    MetalBody(const Voice& v, const Block&)
        : ring(v.sound[F::Char] * 0.5f), mix(1 - v.sound[F::Char]), kA(v.bodyFilterA.k), kB(v.bodyFilterB.k),
          scale(1.1f * v.sound[F::Body]), a(v.bodyFilterA), b(v.bodyFilterB) {
        std::copy(std::begin(v.metalPhase), std::end(v.metalPhase), ph);
    }
    void retune(const Voice& v, double f, double dt, double) {
        for (int j = 0; j < 6; ++j) inc[j] = frac(f * v.metalRatio[j] * dt);
    }
    float operator()(Rng&, float, float env, bool) {
        float q[6];
        float sum = 0;
        for (int j = 0; j < 6; ++j) {
            ph[j] += inc[j];
            if (ph[j] >= 1) ph[j] -= 1;
            q[j] = ph[j] < 0.5f ? 1.0f : -1.0f;
            sum += q[j];
        }
        float ringed = q[1] * q[3] * q[5] * ring;
        if (sum < 0) ringed = -ringed;
        const float x = ringed + mix * sum / 6;
        return (a.tick(x).band * kA + 0.7f * b.tick(x).band * kB) * env * scale;
    }
    void store(Voice& v) const {
        std::copy(std::begin(ph), std::end(ph), v.metalPhase);
        v.bodyFilterA = a;
        v.bodyFilterB = b;
    }
};

struct PairBody {
    static constexpr bool kRamped = true;
    float ph0, ph1, inc0 = 0, inc1 = 0;
    float interval, shape, k, scale;
    double tau;
    float tail = 0, tailStep;  // the fast second decay that gives the hit its snap
    Svf filter;
    PairBody(const Voice& v, const Block& b)
        : ph0(v.phase[0]), ph1(v.phase[1]), interval(1 + v.sound[F::Spread]), shape(v.sound[F::Char]),
          k(v.bodyFilterA.k), scale((0.5f * v.sound[F::Char] + 1.1f) * v.sound[F::Body]),
          tau(std::max(0.003, 0.15 * v.sound[F::Decay])),
          tailStep(static_cast<float>(std::exp(-kSixtyDb * b.dt / tau))), filter(v.bodyFilterA) {}
    void retune(const Voice&, double f, double dt, double t0) {
        inc0 = frac(f * dt);
        inc1 = frac(f * interval * dt);
        tail = flushTiny(static_cast<float>(std::exp(-kSixtyDb * t0 / tau)));
    }
    float oscillator(float& ph, float inc) const {
        ph += inc;
        if (ph >= 1) ph -= 1;
        const float sq = ph < 0.5f ? 1.0f : -1.0f;
        const float tri = 1 - 4 * std::fabs(ph - 0.5f);
        return sq + (tri - sq) * shape;
    }
    float operator()(Rng&, float, float env, bool) {
        const float x = (oscillator(ph0, inc0) + oscillator(ph1, inc1)) / 2;
        const float e2 = 0.75f * env + 0.25f * tail;
        tail = flushTiny(tail * tailStep);
        return filter.tick(x).band * k * e2 * scale;
    }
    void store(Voice& v) const {
        v.phase[0] = ph0;
        v.phase[1] = ph1;
        v.bodyFilterA = filter;
    }
};

// A bank of resonators run in fixed-size arrays (unused slots hold zeros) so the loops
// vectorise; the outputs are summed in four interleaved lanes.
template <int N>
struct ResonatorBank {
    static_assert(N % 4 == 0);
    float a1[N], a2[N], y1[N], y2[N], in[N];
    explicit ResonatorBank(const Voice& v) {
        for (int i = 0; i < N; ++i) {
            y1[i] = v.modes[i].y1;
            y2[i] = v.modes[i].y2;
        }
    }
    // Loads the current coefficients and zeroes states that have decayed to nothing.
    template <class Input>
    void load(const Voice& v, Input input) {
        for (int i = 0; i < N; ++i) {
            a1[i] = v.modes[i].a1;
            a2[i] = v.modes[i].a2;
            in[i] = input(v.modes[i]);
            if (std::fabs(y1[i]) < kTiny && std::fabs(y2[i]) < kTiny) y1[i] = y2[i] = 0;
        }
    }
    // One sample with input x times each resonator's input gain; returns the sum.
    float tick(float x) {
        float y[N];
        for (int i = 0; i < N; ++i) y[i] = a1[i] * y1[i] - a2[i] * y2[i] + in[i] * x;
        for (int i = 0; i < N; ++i) {
            y2[i] = y1[i];
            y1[i] = y[i];
        }
        float lane[4];
        for (int l = 0; l < 4; ++l) {
            lane[l] = y[l];
            for (int i = l + 4; i < N; i += 4) lane[l] += y[i];
        }
        return (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }
    void store(Voice& v) const {
        for (int i = 0; i < N; ++i) {
            v.modes[i].y1 = y1[i];
            v.modes[i].y2 = y2[i];
        }
    }
};

// Membrane, Plate, Bar and Bell: resonators struck by one impulse at the first sample.
struct ModalBody {
    static constexpr bool kRamped = false;
    ResonatorBank<Voice::kMaxModes> bank;
    float level;
    ModalBody(const Voice& v, const Block&) : bank(v), level(v.sound[F::Body]) {}
    void retune(const Voice& v, double, double, double) {
        bank.load(v, [](const Resonator& m) { return m.amplitude; });
    }
    float operator()(Rng&, float, float, bool first) { return bank.tick(first ? 1.0f : 0.0f) * level; }
    void store(Voice& v) const { bank.store(v); }
};

// Tube: odd-harmonic resonators blown by enveloped noise.
struct TubeBody {
    static constexpr bool kRamped = false;
    ResonatorBank<8> bank;  // six harmonics and two empty slots
    float breath, level;
    float noiseEnv = 0;
    TubeBody(const Voice& v, const Block&) : bank(v), breath(v.sound[F::Char] * 0.15f), level(v.sound[F::Body]) {}
    void retune(const Voice& v, double, double, double) {
        bank.load(v, [](const Resonator& m) { return m.amplitude * m.normaliser; });
    }
    float operator()(Rng& rng, float a, float, bool) {
        const float x = rng.next() * noiseEnv * a;
        return (x * breath + bank.tick(x)) * level;
    }
    void store(Voice& v) const { bank.store(v); }
};

// String: a plucked delay line with a damping low-pass in the loop.
struct StringBody {
    static constexpr bool kRamped = false;
    static constexpr int kMask = Voice::kStringLength - 1;
    float* line;
    int write;
    float delay, lowpass, damping, level;
    float rate, decay;
    float target = 0, loopGain = 0;
    StringBody(const Voice& v, const Block&)
        : line(v.stringBuffer.get()), write(v.stringWrite), delay(v.stringDelay), lowpass(v.stringLowpass),
          damping(1 - (0.9f * v.sound[F::Char] + 0.05f) * 0.9f), level(0.55f * v.sound[F::Body]), rate(v.sampleRate),
          decay(std::max(0.02f, v.sound[F::Decay])) {}
    void retune(const Voice&, double f, double, double) {
        target = static_cast<float>(std::clamp(rate / f, static_cast<double>(Voice::kMinPeriod),
                                               static_cast<double>(Voice::kMaxPeriod)));
        loopGain = static_cast<float>(std::pow(10.0, -3 / (f * decay)));
    }
    float operator()(Rng&, float, float, bool) {
        delay += (target - delay) * 0.5f;
        float read = static_cast<float>(write) - delay;
        if (read < 0) read += static_cast<float>(Voice::kStringLength);
        const int i0 = static_cast<int>(read);
        const float fraction = read - static_cast<float>(i0);
        const float x0 = line[i0 & kMask];
        const float r = x0 + (line[(i0 + 1) & kMask] - x0) * fraction;
        lowpass = flushTiny(lowpass + damping * (r - lowpass));
        line[write] = flushTiny(lowpass * loopGain);
        write = (write + 1) & kMask;
        return r * level;
    }
    void store(Voice& v) const {
        v.stringWrite = write;
        v.stringDelay = delay;
        v.stringLowpass = lowpass;
    }
};

struct CymbalBody {
    static constexpr bool kRamped = false;
    CymbalBank& bank;
    float level;
    CymbalBody(Voice& v, const Block&) : bank(v.cymbal), level(v.sound[F::Body]) {}
    void retune(const Voice&, double, double, double) {}
    float operator()(Rng&, float a, float, bool) { return bank.sample() * a * level; }
    void store(Voice&) const {}
};

}  // namespace

void Voice::prepare(float rate) {
    sampleRate = validSampleRate(rate);
    stringBuffer = std::make_unique<float[]>(kStringLength);
    cymbal.prepare(sampleRate);
    active = false;
}

float Voice::releaseTime() const {
    return std::clamp(0.25f * std::max(sound[F::NoiseDecay], sound[F::Decay]) + 0.15f, 0.15f, 1.5f);
}

bool Voice::startRelease() {
    if (!active || releaseCoef < 1 || sound[F::Attack] > kMaxAutoReleaseAttack) return false;
    releaseCoef = decayFactor(releaseTime(), sampleRate);
    return true;
}

void Voice::start(const Sound& settings, float velocity, int padIndex, int layerIndex, uint32_t serial,
                  uint64_t startCount) {
    sound = sanitised(settings);
    const float unvariedTune = sound[F::Tune];
    pad = padIndex;
    layer = layerIndex;
    active = true;
    held = false;
    startIndex = startCount;
    position = 0;
    silentSamples = 0;
    level = 1;
    releaseEnv = 1;
    releaseCoef = 1;
    length = 0;

    // Per-hit variation (at full Vary: a quarter semitone of tune, 12 % of decay, 5 % of tone
    // and a fifth of an octave of level) and velocity (level, tone, pitch-sweep depth).
    random = Rng::hashed(serial, kVoiceSeedOffset);
    const float r1 = random.next(), r2 = random.next(), r3 = random.next(), r4 = random.next();
    const float v = unit(velocity);
    const float vary = sound[F::Vary];
    sound[F::Tune] *= std::exp2(r1 * 0.25f * vary / 12);
    sound[F::Decay] *= 1 + r2 * 0.12f * vary;
    const float u = -(1 - v) * sound[F::VelTone];  // how much a soft hit darkens the sound
    sound[F::Tone] = unit(unit(sound[F::Tone] + r3 * 0.05f * vary) + 0.35f * u);
    sound[F::Pitch] *= 1 + 0.5f * u;
    gain = std::exp2(r4 * 0.2f * vary) * std::pow(std::max(0.02f, v), 1.6f * sound[F::VelLevel]) * sound[F::Level];
    if (gain < kTiny) gain = 0;
    brightness = (1 + 0.5f * u) * unit(0.4f * sound[F::Snap] + 0.45f * sound[F::Tone] + 0.15f);
    for (float& p : metalPhase) p = random.next() * 0.5f + 0.5f;

    phase[0] = phase[1] = 0;
    for (Resonator& m : modes) m = Resonator{};
    noiseFilter.reset();
    clickFilter.reset();
    bodyFilterA.reset();
    bodyFilterB.reset();
    chokeGain = 1;
    chokeRate = 0;
    peak = 0;
    bodyEnv = noiseEnv = clickEnv = 1;
    pitchMul = std::exp2(sound[F::Pitch] / 12);
    modeCount = 0;

    const float tone = sound[F::Tone];
    const float reso = sound[F::NoiseReso];
    noiseFilter.set(200 * std::exp2(6.3f * tone), 1 / (7.5f * reso * reso + 0.5f), sampleRate);
    clickFilter.set(2600 * brightness + 1800, 1 / 0.6f, sampleRate);

    model = static_cast<int32_t>(std::clamp(std::lround(sound[F::Model]), 0L, 10L));
    noiseType = static_cast<int32_t>(std::clamp(std::lround(sound[F::NoiseType]), 0L, 3L));
    updateCountdown = 0;

    switch (model) {
        case Model::Membrane:
        case Model::Plate:
        case Model::Bar:
        case Model::Bell: setModes(); break;
        case Model::Tube: setTube(); break;
        case Model::Metal: {
            const float spreadExponent = sound[F::Spread] + 0.5f;
            for (int j = 0; j < 6; ++j) metalRatio[j] = std::pow(kMetalRatios[j], spreadExponent);
            bodyFilterA.set(3000 * std::exp2(2 * tone), 1 / 1.2f, sampleRate);
            bodyFilterB.set(6000 * std::exp2(1.3f * tone), 1 / 1.5f, sampleRate);
            break;
        }
        case Model::Pair:
            bodyFilterA.set((0.5f * sound[F::Spread] + 1.5f) * sound[F::Tune], 1 / ((1 - tone) * 2 + 0.8f), sampleRate);
            break;
        case Model::String:
            if (!stringBuffer) {
                active = false;
                return;
            }
            startString();
            break;
        case Model::Cymbal: {
            if (!cymbal.prepared()) {
                active = false;
                return;
            }
            const auto edgeStep = static_cast<uint32_t>(std::lround(sound[F::Spread] * 16));
            const auto tuneStep = static_cast<uint32_t>(std::lround(unvariedTune * 8));
            cymbal.start(unvariedTune, sound[F::Decay], tone, sound[F::Char], sound[F::Spread], brightness, v, vary,
                         edgeStep * 31 + tuneStep, random);
            break;
        }
        default: break;
    }
}

void Voice::startString() {
    const double period = std::clamp(sampleRate / (static_cast<double>(sound[F::Tune]) * pitchMul),
                                     static_cast<double>(kMinPeriod), static_cast<double>(kMaxPeriod));
    stringDelay = static_cast<float>(period);
    float* line = stringBuffer.get();
    std::memset(line, 0, sizeof(float) * kStringLength);
    const int filled = static_cast<int>(period);
    // The pluck: noise smoothed more for a darker sound, then a comb at the pick position.
    const float smoothing = 0.8f * brightness + 0.2f;
    float s = 0;
    for (int i = 0; i < filled; ++i) {
        s += (random.next() - s) * smoothing;
        line[i] = s;
    }
    const int pick = std::max(1, static_cast<int>((0.45f * sound[F::Spread] + 0.05f) * static_cast<float>(filled)));
    if (pick < filled)
        for (int i = filled - 1; i >= pick; --i) line[i] -= line[i - pick];
    stringWrite = filled;
    stringLowpass = 0;
}

void Voice::retuneModes(float pitch, bool scaleBySine) {
    const double top = static_cast<double>(kMaxPartial) * sampleRate;
    const double base = static_cast<double>(sound[F::Tune]) * pitch;
    for (int i = 0; i < modeCount; ++i) {
        Resonator& m = modes[i];
        tune(m, std::min(top, base * m.ratio), sampleRate);
        if (scaleBySine) m.amplitude *= std::sin(m.w);
    }
}

void Voice::setModes() {
    const int row = std::clamp(model - Model::Membrane, 0, 3);
    const float* ratios = kRatios[row];
    const double exponent = -((1 - sound[F::Char]) * 2.2 + 0.2);  // higher modes die sooner in soft materials
    const double position = 0.45 * sound[F::Spread] + 0.05;       // strike point: which modes it favours
    const double top = static_cast<double>(kMaxPartial) * sampleRate;
    const double tuneHz = sound[F::Tune];
    const double decay = sound[F::Decay];
    int count = 1;
    while (count < kMaxModes && tuneHz * ratios[count] * pitchMul <= top) ++count;
    double sum = 0;
    for (int i = 0; i < kMaxModes; ++i) {
        Resonator& m = modes[i];
        m = Resonator{};
        if (i >= count) continue;
        const double relative = static_cast<double>(ratios[i]) / ratios[0];
        m.ratio = ratios[i];
        m.r = decayFactor(std::max(0.004, decay * std::pow(relative, exponent)), sampleRate);
        double amplitude = (std::fabs(std::sin((i + 1) * std::numbers::pi * position)) + 0.15) *
                           std::exp((relative - 1) * (1 - brightness) * -0.9);
        if (model == Model::Bell && i == 0) amplitude *= 0.6;  // the bell's hum sits below the strike tone
        m.amplitude = static_cast<float>(amplitude);
        sum += m.amplitude;
    }
    const float scale = static_cast<float>(0.95 / std::max(0.5, sum));
    for (int i = 0; i < count; ++i) modes[i].amplitude *= scale;
    modeCount = count;
    retuneModes(pitchMul, true);
}

void Voice::setTube() {
    const double top = static_cast<double>(kMaxPartial) * sampleRate;
    const float radius = decayFactor((1 - sound[F::Char]) * 0.05 + 0.004, sampleRate);
    int count = 0;
    for (int i = 0; i < kMaxModes; ++i) {
        Resonator& m = modes[i];
        m = Resonator{};
        if (i < kTubeHarmonics && count == i && kTubeRatios[i] * static_cast<double>(sound[F::Tune]) <= top) {
            m.ratio = static_cast<float>(kTubeRatios[i]);
            m.r = radius;
            m.amplitude = 1.6f * std::exp(-1.1f * std::fabs(static_cast<float>(i) - 4 * sound[F::Spread]));
            ++count;
        }
    }
    modeCount = count;
    noiseEnv = 1;
    moveTube();
}

void Voice::moveTube() {
    const double top = static_cast<double>(kMaxPartial) * sampleRate;
    const double base = static_cast<double>(sound[F::Tune]) * pitchMul;
    for (int i = 0; i < modeCount && i < kTubeHarmonics; ++i) {
        Resonator& m = modes[i];
        tune(m, std::min(top, base * m.ratio), sampleRate);
        const double r2 = static_cast<double>(m.r) * m.r;
        const double c = std::cos(m.w);
        const double power = (1 - r2) * ((1 + r2) * (1 + r2) - 4 * r2 * c * c) / (1 + r2);
        m.normaliser = static_cast<float>(std::sqrt(std::max(0.0, power)));
    }
}

void Voice::controlUpdate(double t) {
    // The sweep e = exp(-t / time) raised to the curve, taken as one exponential. Analog bends
    // the curve with Spread; the other models sweep exponentially.
    const double curve = model == Model::Analog ? std::exp2((sound[F::Spread] - 0.5) * 3) : 1.0;
    const double sweep = std::exp(-t * curve / std::max(0.001, static_cast<double>(sound[F::PitchTime])));
    const auto next = static_cast<float>(std::exp2(sweep * sound[F::Pitch] / 12));
    // Resonators need retuning only while the pitch still moves.
    const bool moved = next != pitchMul;
    pitchMul = next;
    if (!moved) return;
    if (model >= Model::Membrane && model <= Model::Bell)
        retuneModes(pitchMul, false);
    else if (model == Model::Tube)
        moveTube();
}

template <class Body>
bool Voice::renderWith(float* out, int n) {
    const double dt = 1.0 / sampleRate;
    const Block block{dt, static_cast<float>(std::exp(-kSixtyDb * dt / std::max(0.005f, sound[F::Decay]))),
                      static_cast<float>(std::exp(-kSixtyDb * dt / std::max(0.003f, sound[F::NoiseDecay]))),
                      static_cast<float>(std::exp(-dt / ((1 - brightness) * 0.0012 + 0.0003)))};
    constexpr bool isTube = std::is_same_v<Body, TubeBody>;

    const float attack = sound[F::Attack];
    const bool ramp = attack > kAttackThreshold;
    const double invAttack = ramp ? 1.0 / attack : 0.0;

    const float noiseLevel = sound[F::Noise];
    const bool noiseOn = noiseLevel > 0;
    const bool clap = noiseType == NoiseMode::Clap;
    const float bandScale = noiseFilter.k * (1 + 1.5f * sound[F::NoiseReso]);
    const float lowMix = noiseType == NoiseMode::Low ? 1.0f : 0.0f;
    const float highMix = noiseType == NoiseMode::High ? 1.0f : 0.0f;
    const float bandMix = noiseType == NoiseMode::Band || clap ? bandScale : 0.0f;
    const double clapRate = -kSixtyDb / std::max(0.01f, sound[F::NoiseDecay]);
    const float clapStep = static_cast<float>(std::exp(clapRate * dt));

    const float snap = sound[F::Snap];
    const bool clickOn = snap > 0;
    const float clickScale = clickFilter.k * snap * 0.6f;

    const float driveAmount = sound[F::Drive];
    const bool driveOn = driveAmount > 0;
    const Drive drive = driveOn ? Drive(driveAmount) : Drive();

    const float voiceGain = gain;
    const float chokeStep = chokeRate;
    const float releaseStep = releaseCoef;
    float choke = chokeGain;
    float release = releaseEnv;
    float bodyE = bodyEnv, noiseE = noiseEnv, clickE = clickEnv;
    float top = peak;
    Rng rng = random;
    Svf noise = noiseFilter, click = clickFilter;
    uint64_t pos = position;
    if (pos == 0) bodyE = noiseE = clickE = 1;

    Body body(*this, block);
    auto storeAll = [&] {
        body.store(*this);
        chokeGain = choke;
        releaseEnv = release;
        bodyEnv = bodyE;
        noiseEnv = noiseE;
        clickEnv = clickE;
        peak = top;
        random = rng;
        noiseFilter = noise;
        clickFilter = click;
        position = pos;
    };

    int i = 0;
    while (i < n) {
        if (updateCountdown <= 0) {
            controlUpdate(static_cast<double>(pos) * dt);
            updateCountdown = kControlPeriod;
        }
        const int run = std::min(n - i, static_cast<int>(updateCountdown));
        const double t0 = static_cast<double>(pos) * dt;
        body.retune(*this, static_cast<double>(sound[F::Tune]) * pitchMul, dt, t0);
        bool tailReady = false;
        float clapTail = 0;
        for (const int end = i + run; i < end; ++i) {
            const double t = static_cast<double>(pos) * dt;
            const float a = ramp && t < attack ? static_cast<float>(t * invAttack) : 1.0f;
            if constexpr (isTube) body.noiseEnv = noiseE;
            float x = body(rng, a, bodyE, pos == 0);

            if (noiseOn) {
                float env = noiseE;
                if (clap) {
                    if (t < kClapBursts) {
                        const double ms = 1000 * t;
                        env = static_cast<float>(std::exp(std::fmod(ms, 11.0) / -2.2) * (1 - ms / 80));
                    } else {
                        if (!tailReady) {
                            clapTail = flushTiny(static_cast<float>(std::exp((t - kClapBursts) * clapRate)));
                            tailReady = true;
                        }
                        env = clapTail;
                        clapTail = flushTiny(clapTail * clapStep);
                    }
                }
                if (env > kNoiseGate) {
                    const Svf::Out o = noise.tick(rng.next());
                    const float filtered = o.low * lowMix + o.band * bandMix + o.high * highMix;
                    x += env * filtered * noiseLevel * (isTube ? 1.0f : a);
                }
            }
            if (clickOn && clickE > kClickGate) {
                const float push = t < kClickPush ? 0.8f : -0.32f;
                x += click.tick(0.6f * rng.next() + push).band * clickScale * clickE;
                clickE *= block.clickDecay;
            }
            if (driveOn) x = drive(x);
            if constexpr (Body::kRamped) x *= a;
            x *= voiceGain;
            if (chokeStep > 0) {
                choke -= chokeStep;
                if (choke <= 0) {
                    storeAll();
                    return false;
                }
                x *= choke;
            }
            if (releaseStep < 1) {
                const float before = release;
                release *= releaseStep;
                if (release < kReleaseEnd) {
                    storeAll();
                    return false;
                }
                x *= before;
            }
            if (std::fabs(x) < kOutputFloor) x = 0;
            out[i] += x;
            if (t >= attack) {
                bodyE = flushTiny(bodyE * block.bodyDecay);
                noiseE = flushTiny(noiseE * block.noiseDecay);
            }
            top = std::max(top, std::fabs(x));
            ++pos;
        }
        updateCountdown -= run;
    }
    storeAll();
    return true;
}

bool Voice::render(float* out, int n) {
    if (!active) return false;
    if (n <= 0) return true;
    if (length > 0) {
        length -= n;
        if (length <= 0) startRelease();
    }
    bool alive = false;
    switch (model) {
        case Model::Analog: alive = renderWith<AnalogBody>(out, n); break;
        case Model::Fm: alive = renderWith<FmBody>(out, n); break;
        case Model::Metal: alive = renderWith<MetalBody>(out, n); break;
        case Model::Pair: alive = renderWith<PairBody>(out, n); break;
        case Model::Membrane:
        case Model::Plate:
        case Model::Bar:
        case Model::Bell: alive = renderWith<ModalBody>(out, n); break;
        case Model::Tube: alive = renderWith<TubeBody>(out, n); break;
        case Model::String: alive = renderWith<StringBody>(out, n); break;
        default: alive = renderWith<CymbalBody>(out, n); break;
    }
    if (!alive) {
        active = false;
        level = 0;
        peak = 0;
        return false;
    }
    level = peak;
    const double settled = (static_cast<double>(sound[F::Attack]) + 0.02) * sampleRate;
    if (peak < kSilence && static_cast<double>(position) > settled) {
        silentSamples += n;
        if (silentSamples > kSilentTime * sampleRate) active = false;
    } else {
        silentSamples = 0;
    }
    peak = 0;
    return active;
}

}  // namespace qv
