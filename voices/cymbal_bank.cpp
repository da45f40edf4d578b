// The cymbal's partial bank: seeded partial layout, per-frame spectra and overlap-add output.
#include "voices/cymbal_bank.h"

#include <algorithm>
#include <cmath>

#include "dsp/denormals.h"
#include "dsp/maths.h"

namespace qv {

namespace {

constexpr uint32_t kPartialSeedOffset = 977;
constexpr float kAudible = 0.000002f;  // a partial below this level is not drawn this frame
constexpr float kJitterFloor = 0.02f;  // phase jitter below this many radians stops
constexpr double kOutputRms = 0.32;    // the bank's start level (RMS of the sum of partials)

// Frame size by rate: a frame spans about 23 ms at 44.1 and 48 kHz and never less than 10 ms.
int frameSizeFor(float rate) {
    if (rate > 100000) return 4096;
    if (rate > 50000) return 2048;
    return 1024;
}

// The frequency scale partials are spaced evenly on: linear below 3 kHz, logarithmic above.
double warp(double f) { return 3000 * std::log1p(f / 3000); }
double unwarp(double m) { return 3000 * std::expm1(m / 3000); }

double square(double x) { return x * x; }
double pow4(double x) { return square(square(x)); }

}  // namespace

void CymbalBank::prepare(float rate) {
    rate = validSampleRate(rate);
    sampleRate = rate;
    frameSize = frameSizeFor(rate);
    hop = frameSize / 2;
    fft = &Fft::of(frameSize);
    lobe_ = hannLobe().data();
    re.assign(static_cast<size_t>(frameSize), 0.0f);
    im.assign(static_cast<size_t>(frameSize), 0.0f);
    out.assign(static_cast<size_t>(frameSize), 0.0f);
    partials.assign(kPartials, P{});
    readIndex = 0;
}

void CymbalBank::start(float tune, float decay, float tone, float wash, float edge, float brightness, float velocity,
                       float vary, uint32_t seed, Rng& rng) {
    if (!prepared()) return;
    auto unit = [](float x) { return x > 0 ? std::min(x, 1.0f) : 0.0f; };
    tone = unit(tone);
    wash = unit(wash);
    edge = unit(edge);
    brightness = unit(brightness);
    velocity = unit(velocity);
    vary = unit(vary);
    const double fundamental = tune > 0.001f ? tune : 0.001;
    const double rate = sampleRate;
    const double frameTime = hop / rate;
    const int n = frameSize;

    Rng layout = Rng::hashed(seed, kPartialSeedOffset);
    const double lo = warp(0.5 * fundamental);
    const double hi = warp(std::min(0.46 * rate, 18000.0));
    const double width = (hi - lo) / kPartials;
    // Spacing on the warped scale: a tune above the top of the scale reverses the order, the
    // density stays positive.
    const double density = std::abs(width);
    const double edgeFreq = (0.45 * edge + 0.55) * 2000 * std::exp2(3.2 * tone);
    const double washFreq = 700 * std::exp2(3.6 * brightness);
    const double washAmount = std::clamp((0.65 * velocity + 0.35) * wash, 0.0, 0.97);
    const double holdFreq = std::max(fundamental / 400, 1.0) * 1000;  // partials above it die sooner
    const double jitterScale = (0.6 * velocity + 0.4) * 4 * wash;
    const float jitterFactor = static_cast<float>(std::exp(-frameTime / (0.3 * wash + 0.1)));

    double sumSquares = 0;
    for (int i = 0; i < kPartials; ++i) {
        const double g1 = layout.next();
        const double g2 = layout.next();
        const double r1 = rng.next();
        const double g3 = layout.next();
        const double r2 = rng.next();
        const double f = unwarp((0.4 * g1 + i + 0.5) * width + lo);

        double weight = (f / 3000 + 1) * density / (pow4(f / edgeFreq) + 1);
        if (f < fundamental) weight *= pow4(f / fundamental);
        const double tiltBase = f < 300 ? 300.0 / 7000 : std::min(f, 7000.0) / 7000;
        const double tilt = std::pow(tiltBase, static_cast<double>(wash));
        const double bump = std::exp(-square(std::log2(f / (2.2 * fundamental))));
        const double amplitude = std::exp(0.3 * vary * r1) * std::exp(g2 * (1.1 * (1 - edge) + 0.9)) *
                                 std::sqrt(tilt * weight * (bump * (1 - edge) * 0.8 + 1));

        const double decayTime = std::exp(0.35 * g3) * std::pow(std::max(holdFreq, f) / holdFreq, -0.45) *
                                 std::min(std::pow(f / 700, 1.3), 1.0) / (pow4(f / 16000) + 1) *
                                 (1 - 0.5 * wash * std::exp(-square(std::log2(f / 1000)))) * decay;
        const double washShare = (1 - 1 / (square(f / washFreq) + 1)) * washAmount / (square(f / 6000) + 1);
        const double bloomTime = (0.03 * std::pow(f / 1000, 0.65) + 0.012) * (wash + 0.5);
        const double phase = r2 * kPi;
        const double turn = kTwoPi * f * hop / rate;
        const double bin = std::min(f * n / rate, 1e7);
        const double whole = std::floor(bin);

        P& p = partials[static_cast<size_t>(i)];
        p.a = static_cast<float>(amplitude);
        p.da = static_cast<float>(std::exp(-6.908 * frameTime / std::max(0.004, decayTime)));
        p.w = static_cast<float>(washShare);
        p.dw = static_cast<float>(std::exp(-frameTime / bloomTime));
        p.c = static_cast<float>(std::cos(phase));
        p.s = static_cast<float>(std::sin(phase));
        p.cr = static_cast<float>(std::cos(turn));
        p.sr = static_cast<float>(std::sin(turn));
        p.j = static_cast<float>(std::min(f / 3000, 1.0) * jitterScale);
        p.dj = jitterFactor;
        p.k = static_cast<int32_t>(whole);
        p.q = static_cast<int32_t>(std::lround(32 * (bin - whole)));
        sumSquares += square(static_cast<double>(p.a));
    }
    const double normalise = kOutputRms / std::sqrt(std::max(1e-12, 0.5 * sumSquares));
    for (P& p : partials) p.a = static_cast<float>(p.a * normalise);

    depth = 0.18f * velocity * wash;
    for (float& phase : modPhase) phase = rng.next() * kPiF;
    for (float& step : modStep) step = static_cast<float>((1.6 + 1.3 * rng.next()) * kTwoPi * frameTime);

    std::fill(out.begin(), out.end(), 0.0f);
    next();
    next();
    readIndex = 0;
}

void CymbalBank::next() {
    const int n = frameSize;
    const int h = hop;
    float* output = out.data();
    float* real = re.data();
    float* imag = im.data();
    std::copy(output + h, output + n, output);
    std::fill(output + (n - h), output + n, 0.0f);
    std::fill(real, real + n, 0.0f);
    std::fill(imag, imag + n, 0.0f);

    float mod[kModulators];
    for (int m = 0; m < kModulators; ++m) {
        mod[m] = 1 + depth * std::sin(modPhase[m]);
        modPhase[m] += modStep[m];
        if (modPhase[m] >= kTwoPiF) modPhase[m] -= kTwoPiF;
    }

    const float* lobe = lobe_;
    const int lastBin = n / 2 - 1;
    uint32_t jitterState = lcg;
    for (int i = 0; i < kPartials; ++i) {
        P& p = partials[static_cast<size_t>(i)];
        const float e = (1 - p.w) * p.a * mod[(5 * i) % kModulators];
        p.a *= p.da;
        p.w *= p.dw;
        if (p.a < kTiny) p.a = 0;
        if (p.w < kTiny) p.w = 0;
        if (e > kAudible) {
            const float ec = e * p.c, es = e * p.s;
            const int first = p.k - 3;
            // Row of the lobe for this fraction: tap t reads entry 32 (t + 1) - q. Alternating
            // signs centre each frame's window in the middle of the frame.
            const float* row = lobe + kLobeSteps - p.q;
            const float sign = (first & 1) ? -1.0f : 1.0f;
            if (first >= 1 && first + kLobeTaps - 1 <= lastBin) {
                float* __restrict r = real + first;
                float* __restrict m = imag + first;
                for (int t = 0; t < kLobeTaps; ++t) {
                    const float l = (t & 1 ? -sign : sign) * row[kLobeSteps * t];
                    r[t] += ec * l;
                    m[t] += es * l;
                }
            } else {
                for (int t = 0; t < kLobeTaps; ++t) {
                    const int b = first + t;
                    if (b < 1 || b > lastBin) continue;
                    const float l = (t & 1 ? -sign : sign) * row[kLobeSteps * t];
                    real[b] += ec * l;
                    imag[b] += es * l;
                }
            }
        }
        if (p.j > kJitterFloor) {
            jitterState = jitterState * 1664525u + 1013904223u;
            const float angle = (static_cast<float>(jitterState >> 8) * 0x1p-23f - 1) * p.j;
            const float jc = std::cos(angle), js = std::sin(angle);
            const float c = p.c * jc - p.s * js;
            const float s = p.c * js + p.s * jc;
            const float length = std::sqrt(c * c + s * s);
            p.c = c / length;
            p.s = s / length;
            p.j *= p.dj;
        }
        const float c = p.c * p.cr - p.s * p.sr;
        p.s = p.c * p.sr + p.s * p.cr;
        p.c = c;
    }
    lcg = jitterState;

    fft->inverse(real, imag);
    for (int i = 0; i < n; ++i) output[i] += real[i];
}

}  // namespace qv
