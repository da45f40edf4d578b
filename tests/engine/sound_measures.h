// Measures of rendered drum sounds (level, length, spectrum, pitch) and of a kit's loudness, shared
// by the factory kit tests and the kit audition tool.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/drums.h"
#include "tests/engine/drums_probe.h"
#include "groove/library.h"
#include "groove/reader.h"
#include "kit/kit.h"
#include "library/pad_render.h"

namespace qv::measure {

constexpr int kRate = 48000;
constexpr int kWorkers = 4;  // renders run on this many threads; the machine is shared

// Calls job(i) for i = 0..count-1 on a few threads; each job must touch only its own results.
template <class Job>
void forEach(int count, Job job) {
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int i = next++; i < count; i = next++) job(i);
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < kWorkers; ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
}
constexpr float kLimiterCeiling = 0.891f;

// In-place radix-2 transform of a power-of-two length (forward, unscaled).
inline void fft(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1, 0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// The mono sum of interleaved stereo.
inline std::vector<float> mono(const std::vector<float>& stereo) {
    std::vector<float> m(stereo.size() / 2);
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    return m;
}

// Power spectrum (bins 0..size/2) of `count` samples from `start` (which may lie before the first
// sample: silence counts as zeros), Hann-windowed and zero-padded to `size`.
inline std::vector<double> powerSpectrum(const std::vector<float>& x, long long start, size_t count, size_t size) {
    std::vector<std::complex<double>> buffer(size);
    count = std::min(count, size);
    for (size_t i = 0; i < count; ++i) {
        const long long at = start + static_cast<long long>(i);
        if (at < 0 || at >= static_cast<long long>(x.size())) continue;
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(count));
        buffer[i] = x[static_cast<size_t>(at)] * w;
    }
    fft(buffer);
    std::vector<double> power(size / 2 + 1);
    for (size_t k = 0; k <= size / 2; ++k) power[k] = std::norm(buffer[k]);
    return power;
}

// The frequency of the strongest bin between lo and hi Hz, refined by a parabola through its
// neighbours; 0 when the band holds no energy.
inline double strongestFrequency(const std::vector<double>& power, size_t size, double lo, double hi) {
    const double binHz = static_cast<double>(kRate) / static_cast<double>(size);
    const size_t first = std::max<size_t>(1, static_cast<size_t>(lo / binHz));
    const size_t last = std::min(power.size() - 2, static_cast<size_t>(hi / binHz));
    size_t best = 0;
    for (size_t k = first; k <= last; ++k)
        if (best == 0 || power[k] > power[best]) best = k;
    if (best == 0 || power[best] <= 0) return 0;
    const double a = std::log(power[best - 1] + 1e-30), b = std::log(power[best] + 1e-30),
                 c = std::log(power[best + 1] + 1e-30);
    const double denominator = a - 2 * b + c;
    const double offset = denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
    return (static_cast<double>(best) + offset) * binHz;
}

// The loudness weighting of broadcast meters at 48 kHz: a high shelf of about +4 dB above 2 kHz and
// a high-pass near 60 Hz, so a kick's sub does not outweigh what the ear hears.
struct LoudnessWeighting {
    struct Biquad {
        double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
        double operator()(double x) {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
    Biquad highPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    double operator()(double x) { return highPass(shelf(x)); }
};

// Level in dB (mean square of the mono sum) of `length` seconds from `start`, counting only the
// band lo..hi Hz. The Hann window spans twice the interval, centred on it (silence before the
// hit counts as zeros), so the interval itself is weighted by at least one half and the first
// milliseconds of a hit are not tapered away.
inline double bandLevel(const std::vector<float>& stereo, double start, double length, double lo, double hi) {
    const std::vector<float> x = mono(stereo);
    const long long count = static_cast<long long>(2 * length * kRate);
    const long long first = static_cast<long long>((start - 0.5 * length) * kRate);
    size_t size = 1;
    while (size < static_cast<size_t>(count)) size <<= 1;
    std::vector<std::complex<double>> buffer(size);
    for (long long i = 0; i < count; ++i) {
        const long long at = first + i;
        if (at < 0 || at >= static_cast<long long>(x.size())) continue;
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(count));
        buffer[static_cast<size_t>(i)] = x[static_cast<size_t>(at)] * w;
    }
    fft(buffer);
    const double binHz = static_cast<double>(kRate) / static_cast<double>(size);
    double band = 0;
    for (size_t k = 1; k <= size / 2; ++k) {
        const double f = static_cast<double>(k) * binHz;
        if (f >= lo && f <= hi) band += std::norm(buffer[k]);
    }
    // One-sided spectrum (x2), Parseval (1/size), the Hann window's mean square (3/8), per sample.
    const double meanSquare = 2 * band / static_cast<double>(size) / (0.375 * static_cast<double>(count));
    return 10 * std::log10(meanSquare + 1e-30);
}

// The strongest partial (Hz) between lo and hi in `length` seconds from `start`.
inline double partialIn(const std::vector<float>& stereo, double start, double length, double lo, double hi) {
    const std::vector<float> x = mono(stereo);
    const size_t padded = 1 << 16;
    return strongestFrequency(powerSpectrum(x, static_cast<long long>(start * kRate), static_cast<size_t>(length * kRate),
                                            padded),
                              padded, lo, hi);
}

struct SoundMeasures {
    float peak = 0;          // largest sample of either channel
    bool finite = true;      // no NaN or infinity anywhere
    float length = 0;        // seconds until the sound stays 60 dB under its peak (or under -74 dBFS)
    float peakTime = 0;      // seconds to the loudest 10 ms window
    float centroid = 0;      // Hz, power-weighted mean frequency of the whole sound
    float lowShare = 0;      // share of the energy below 200 Hz
    float low500Share = 0;   // share of the energy below 500 Hz
    float highShare = 0;     // share of the energy above 5 kHz
    float fundamental = 0;   // Hz, strongest partial between 25 Hz and 4 kHz in the 40..240 ms window
    float earlyPitch = 0;    // Hz, strongest partial between 25 Hz and 4 kHz in the first 25 ms
    float energy = 0;        // sum of squares of both channels
    float loudness = -200;   // dB, loudest 100 ms of the weighted signal (both channels' mean squares summed)
};

constexpr float kRenderFloor = 0.0002f;  // the pad renderer's silence threshold

// Short-term loudness in dB of interleaved stereo: the loudest 100 ms window (10 ms hops) of the
// weighted signal, both channels' mean squares summed. This is how loud a hit sounds.
inline double shortTermLoudness(const std::vector<float>& stereo) {
    const size_t frames = stereo.size() / 2;
    LoudnessWeighting left, right;
    const size_t span = kRate / 10, hop = kRate / 100;
    std::vector<double> square(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double l = left(stereo[2 * i]), r = right(stereo[2 * i + 1]);
        square[i] = l * l + r * r;
    }
    double running = 0, loudest = 0;
    for (size_t i = 0; i < frames; ++i) {
        running += square[i];
        if (i >= span) running -= square[i - span];
        if ((i + 1) % hop == 0 || i + 1 == frames) loudest = std::max(loudest, running / static_cast<double>(span));
    }
    return 10 * std::log10(loudest + 1e-30);
}

inline SoundMeasures analyse(const std::vector<float>& stereo) {
    SoundMeasures m;
    const size_t frames = stereo.size() / 2;
    if (frames == 0) return m;
    double energy = 0;
    for (float v : stereo) {
        if (!std::isfinite(v)) m.finite = false;
        m.peak = std::max(m.peak, std::fabs(v));
        energy += static_cast<double>(v) * v;
    }
    m.energy = static_cast<float>(energy);
    if (!m.finite) return m;

    // Envelope in 5 ms windows (peak), for the length and the loudest moment.
    const size_t window = kRate / 200;
    const float floor = std::max(m.peak * 0.001f, kRenderFloor);
    size_t lastLoud = 0;
    double loudest = -1;
    for (size_t start = 0; start < frames; start += window) {
        const size_t end = std::min(frames, start + window);
        float windowPeak = 0;
        double windowEnergy = 0;
        for (size_t i = 2 * start; i < 2 * end; ++i) {
            windowPeak = std::max(windowPeak, std::fabs(stereo[i]));
            windowEnergy += static_cast<double>(stereo[i]) * stereo[i];
        }
        if (windowPeak > floor) lastLoud = end;
        if (windowEnergy > loudest) {
            loudest = windowEnergy;
            m.peakTime = static_cast<float>(start) / kRate;
        }
    }
    m.length = static_cast<float>(lastLoud) / kRate;

    m.loudness = static_cast<float>(shortTermLoudness(stereo));

    // Whole-sound spectrum: Welch average of 4096-frame Hann frames with half overlap, the first
    // frame centred on the hit so that its first milliseconds count fully.
    const std::vector<float> x = mono(stereo);
    const size_t size = 4096;
    std::vector<double> power(size / 2 + 1, 0.0);
    for (long long start = -static_cast<long long>(size / 2); start < static_cast<long long>(x.size());
         start += static_cast<long long>(size / 2)) {
        const std::vector<double> frame = powerSpectrum(x, start, size, size);
        for (size_t k = 0; k < power.size(); ++k) power[k] += frame[k];
    }
    const double binHz = static_cast<double>(kRate) / size;
    double total = 0, weighted = 0, below200 = 0, below500 = 0, above5k = 0;
    for (size_t k = 1; k < power.size(); ++k) {
        const double f = static_cast<double>(k) * binHz;
        total += power[k];
        weighted += power[k] * f;
        if (f < 200) below200 += power[k];
        if (f < 500) below500 += power[k];
        if (f > 5000) above5k += power[k];
    }
    if (total > 0) {
        m.centroid = static_cast<float>(weighted / total);
        m.lowShare = static_cast<float>(below200 / total);
        m.low500Share = static_cast<float>(below500 / total);
        m.highShare = static_cast<float>(above5k / total);
    }

    const size_t padded = 1 << 15;
    m.fundamental = static_cast<float>(
        strongestFrequency(powerSpectrum(x, kRate / 25, kRate / 5, padded), padded, 25, 4000));
    m.earlyPitch = static_cast<float>(
        strongestFrequency(powerSpectrum(x, 0, kRate / 40, padded), padded, 25, 4000));
    return m;
}

// The kit in FX state `state` (0 Dry .. 3 Big), as switching to it would leave it.
inline Kit inState(const Kit& kit, int state) {
    Kit k = kit;
    k.applyFx(k.fxStates[std::clamp(state, 0, kFxStateCount - 1)]);
    k.fx = static_cast<float>(state);
    return k;
}

// Mean square of a block of both channels, weighted or plain.
struct LoudnessMeter {
    bool weighted;
    LoudnessWeighting left, right;
    double energy = 0;
    long long samples = 0;
    void add(const float* l, const float* r, int n) {
        for (int i = 0; i < n; ++i) {
            const double a = weighted ? left(l[i]) : l[i], b = weighted ? right(r[i]) : r[i];
            energy += a * a + b * b;
        }
        samples += 2 * n;
    }
    double decibels() const { return 10 * std::log10(energy / static_cast<double>(std::max<long long>(samples, 1)) + 1e-30); }
};

constexpr float kLoudnessVelocity = 0.8f;
constexpr double kLoudnessHitSeconds = 0.25;  // one hit every eighth note at 120 BPM

// Loudness in dBFS of every pad in use played in turn through one engine, one hit at velocity 0.8
// every eighth note at 120 BPM, tails overlapping as in a groove: the RMS of the second of two
// passes, so the reverb and echo tails of the first pass are part of what is heard.
inline double padsLoudness(const Kit& kit, int state, bool weighted = false) {
    auto engine = std::make_unique<Drums>();
    engine->setSampleRate(static_cast<float>(kRate));
    const auto played = std::make_unique<Kit>(inState(kit, state));
    engine->replaceKit(*played);
    std::vector<int> pads;
    for (int p = 0; p < kPadCount; ++p)
        if (played->pads[p].inUse()) pads.push_back(p);
    if (pads.empty()) return -200;
    constexpr int block = 240;
    const int blocksPerHit = static_cast<int>(kLoudnessHitSeconds * kRate) / block;
    float left[block], right[block];
    float* outputs[2] = {left, right};
    LoudnessMeter meter{weighted, {}, {}};
    for (int pass = 0; pass < 2; ++pass) {
        for (int pad : pads) {
            engine->postNoteOn(pad, kLoudnessVelocity, false);
            for (int b = 0; b < blocksPerHit; ++b) {
                engine->render(outputs, 1, block);
                if (pass == 1) meter.add(left, right, block);
            }
        }
    }
    return meter.decibels();
}

// One short groove per factory style, written for that kit's pads, that stands in for the style's
// library grooves while those are being authored: kick, backbeat and time-keeping parts at the
// densities the style plays them.
inline const GrooveRecord kReferenceGrooves[kFactoryKitCount] = {
    {0, 0, -1, 0, "House reference", "", 124, 0.1f, 0.25f, 16,
     "0:X---x---X---x---;3:----x-------x---;6:x-.-x-.xx-.-x-.-;10:--x---x---x---x-;16:..o...o...o...o.;18:----------x--x--"},
    {16, 1, -1, 0, "Techno reference", "", 130, 0, 0.2f, 16,
     "0:X---X---X---X---;3:----x-------x---;6:x.-.x.-.x.-.x.-.;10:--x---x---x---x-;15:o-o-o-o-o-o-o-o-;18:------x-------x-"},
    {32, 2, -1, 0, "Trance reference", "", 138, 0, 0.2f, 16,
     "0:X---X---X---X---;3:----X-------X---;6:x.-.x.-.x.-.x.-.;10:--x---x---x---x-;18:.x.x.x.x.x.x.x.x;20:X---------------"},
    {48, 3, -1, 0, "DnB reference", "", 174, 0, 0.2f, 16,
     "0:X---------x-----;2:----X-------X---;6:x-x-x-x-x-x-x-x-;16:-------.-----.--;15:..o...o...o...o."},
    {64, 4, -1, 0, "Jungle reference", "", 165, 0, 0.3f, 16,
     "0:X-X-------XX----;2:----X--.-.--X--.;18:-------.-.-----.;15:x-x-x-x-x-x-x-x-;16:X---------------"},
    {80, 5, -1, 0, "Hip-Hop reference", "", 90, 0.12f, 0.3f, 16,
     "0:X------xX-x-----;2:----X-------X---;6:x-x-x-x-x-x-x-x-;10:--------------x-;20:..o...o...o...o."},
    {96, 6, -1, 0, "Trap reference", "", 140, 0, 0.2f, 16,
     "0:X-----x---x-----;16:X-----x---x-----;3:--------X-------;6:x-x-x-x-xxxxx-x-;10:------------x---"},
    {112, 7, -1, 0, "Synthwave reference", "", 110, 0, 0.2f, 16,
     "0:X-------X-------;16:----X-------X---;6:x-x-x-x-x-x-x-x-;21:x-x-x-x-x-x-x-x-;13:X---------------"},
    {128, 8, -1, 0, "Electro reference", "", 120, 0, 0.2f, 16,
     "0:X-----X---X-----;3:----X-------X---;6:xxxxxxxxxxxxxxxx;16:--x-----x-----x-;19:------x-------x-"},
    {144, 9, -1, 0, "Breakbeat reference", "", 130, 0.05f, 0.3f, 16,
     "0:X-X-------X-----;2:----X--.-.--X---;6:x-x-x-x-x-x-x-x-;10:--------------x-;21:x---x---x---x---"},
    {160, 10, -1, 0, "Lo-fi reference", "", 80, 0.15f, 0.4f, 16,
     "0:X------X--X-----;2:----X-------X---;6:x-x-x-x-x-x-x-x-;18:-------.------.-;19:..o...o...o...o."},
    {176, 11, -1, 0, "Pop Rock reference", "", 120, 0, 0.3f, 16,
     "0:X-------X-X-----;2:----X-------X---;6:x-x-x-x-x-x-x-x-;13:X---------------;24:..o...o...o...o."},
    {192, 12, -1, 0, "Latin reference", "", 100, 0, 0.3f, 16,
     "0:------x-------x-;1:x-.-x-.-x-.-x-.-;2:----x-------x---;3:-------x-------x;12:X--X--X---X-X---;10:x-x-x-x-x-x-x-x-;14:xoxoxoxoxoxoxoxo"},
    {208, 13, -1, 0, "Afro reference", "", 110, 0, 0.3f, 16,
     "0:X-------X-------;1:--x-x-----x-x---;2:x-----x-x-----x-;3:X-----X---------;4:----x-----x-x---;5:x-x-x-x-x-x-x-x-;6:X-x-X-x-X-x-X-x-;9:x.x.x.x.x.x.x.x."},
    {224, 14, -1, 0, "Middle Eastern reference", "", 100, 0, 0.3f, 16,
     "0:X-------X-------;1:----x-x-----x---;2:--.-----.-.---.-;4:x.x.x.x.x.x.x.x.;11:--------------x-"},
    {240, 15, -1, 0, "Indian reference", "", 90, 0, 0.3f, 16,
     "4:X-------x-------;0:x---x-x---x-x---;2:--.-----.-----.-;1:------x-------x-;3:--------X-------;22:x.x.x.x.x.x.x.x."},
    {256, 16, -1, 0, "Orchestral reference", "", 110, 0, 0.2f, 16,
     "0:X-------X-------;4:x-xxx-x-x-xxx-x-;2:X-------x-------;3:----x-------x---;6:X---------------;17:..x...x...x...x."},
    {272, 17, -1, 0, "Foley reference", "", 100, 0, 0.3f, 16,
     "2:X-------X-------;1:----x-------x---;12:x-x-x-x-x-x-x-x-;0:--x-------x-----;7:x.x.x.x.x.x.x.x.;3:-----------x----"},
    {288, 18, -1, 0, "Metal and Bells reference", "", 100, 0, 0.2f, 16,
     "5:X-------X-------;0:----x-------x---;4:x-x-x-x-x-x-x-x-;11:..x...x...x...x.;1:X---------------;3:---x-----x------"},
    {304, 19, -1, 0, "Synthetic reference", "", 120, 0, 0.2f, 16,
     "19:X-----x-X-------;18:----X-------X---;20:x-x-x-x-x-x-x-x-;14:.x.x.x.x.x.x.x.x;4:--x-----x-x-----;0:-------------x--"},
    {320, 20, -1, 0, "GM Acoustic reference", "", 110, 0, 0.3f, 16,
     "0:X-------X-X-----;2:----X-------X---;6:x-x-x-x-x-x-x-x-;13:X---------------;18:..o...o...o...o."},
    {336, 21, -1, 0, "Jazz reference", "", 140, -0.3333f, 0.4f, 16,
     "15:x---x-.xx---x-.x;8:----x-------x---;2:------.-----.---;0:o---o---o---o---;4:x-------x-------"},
    {352, 22, -1, 0, "Metal reference", "", 180, 0, 0.15f, 16,
     "0:XxXxXxXxXxXxXxXx;2:----X-------X---;15:x-x-x-x-x-x-x-x-;18:X---------------;6:--------x-x-x-x-"},
};

// The groove that measures a kit's loudness: the style's first library groove when there is one,
// otherwise its reference groove.
inline const GrooveRecord& loudnessGroove(int style) {
    style = std::clamp(style, 0, kFactoryKitCount - 1);
    const GrooveRecord* record = findGroove(firstGrooveOfStyle(style));
    return record != nullptr ? *record : kReferenceGrooves[style];
}

// One hit of one pad through an engine running the kit in FX state `state`, measured at the main
// output as the listener hears it, and through the engine's limiter gain meter.
struct HitMeasures {
    double gainReduction = 0;  // dB, the deepest gain reduction the limiter's meter showed
    double peak = -200;        // dBFS, the output's sample peak
    double loudness = -200;    // dB, short-term loudness (shortTermLoudness) of the output
    bool finite = true;
};

constexpr int kHitBlock = 32;  // frames per render call: the gain meter is read after every call

// Renders until 0.2 s after the output last reached a new peak (at least 0.2 s, at most
// `maxSeconds`), so a slow swell is followed to its top and a short hit costs little.
// `serial` starts the engine's voice serials elsewhere, which draws another per-hit variation
// (0: the first hit of a new engine).
inline HitMeasures measureHit(const Kit& kit, int state, int pad, float velocity, double maxSeconds = 4,
                              uint32_t serial = 0) {
    auto engine = std::make_unique<Drums>();
    engine->setSampleRate(static_cast<float>(kRate));
    const auto played = std::make_unique<Kit>(inState(kit, state));
    engine->replaceKit(*played);
    DrumsProbe::setVoiceSerial(*engine, serial);
    engine->postNoteOn(pad, velocity, false);
    const int after = static_cast<int>(0.2 * kRate);
    const int most = static_cast<int>(maxSeconds * kRate);
    std::vector<float> stereo;
    stereo.reserve(static_cast<size_t>(2 * (after + 4 * kHitBlock)));
    float left[kHitBlock], right[kHitBlock];
    float* outputs[2] = {left, right};
    float peak = 0, lowestGain = 1;
    int peakFrame = 0;
    HitMeasures m;
    for (int done = 0; done < most && done < peakFrame + after; done += kHitBlock) {
        engine->render(outputs, 1, kHitBlock);
        lowestGain = std::min(lowestGain, engine->meters().gain);
        for (int i = 0; i < kHitBlock; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) m.finite = false;
            const float p = std::max(std::fabs(left[i]), std::fabs(right[i]));
            if (p > peak) peak = p, peakFrame = done + i;
            stereo.push_back(left[i]);
            stereo.push_back(right[i]);
        }
    }
    m.gainReduction = -20 * std::log10(std::max(lowestGain, 1e-9f));
    m.peak = 20 * std::log10(peak + 1e-12);
    m.loudness = shortTermLoudness(stereo);
    return m;
}

// A pad's level follows the hit's velocity when the kit's velocity sensitivity is above 0 and
// one of its sounding layers has a velocity-to-level amount above 0.
inline bool followsVelocity(const Kit& kit, int pad) {
    if (kit.master[MasterField::Velocity] <= 0) return false;
    for (const Sound& layer : kit.pads[pad].layers)
        if (layer[LayerField::On] > 0.5f && layer[LayerField::VelLevel] > 0) return true;
    return false;
}

// A groove played by the engine, measured over the bars after its run-in.
struct GrooveMeasures {
    double loudness = -200;    // dB, weighted mean square of both channels
    double plainLevel = -200;  // dB, unweighted mean square of both channels
    double subShare = -200;    // dB, the share of the (unweighted) energy below 20 Hz; -200 unmeasured
    double balance = 0;        // dB, weighted energy of the left channel over the right's
    double plainBalance = 0;   // dB, the same unweighted
};

// The share in dB of a sound's energy (both channels, unweighted) that lies below 20 Hz. The total
// is summed in time; the band below 20 Hz comes from one transform of each channel after a
// fourth-order comb (CIC) decimation by 64 to 750 Hz, whose nulls sit on every multiple of 750 Hz
// (what would fold below 20 Hz is attenuated by more than 120 dB) and whose droop at 20 Hz is
// 0.04 dB. The
// sound is zero-padded, not windowed: a hit or a groove render begins and ends near silence.
inline double subShare(const std::vector<float>& stereo) {
    constexpr size_t kFactor = 64;
    constexpr int kStages = 4;
    const size_t frames = stereo.size() / 2;
    double total = 0, sub = 0;
    for (float v : stereo) total += static_cast<double>(v) * v;
    const size_t decimated = (frames + kStages * kFactor) / kFactor + 1;
    size_t size = 1;
    while (size < decimated) size <<= 1;
    const double rate = static_cast<double>(kRate) / kFactor;
    const double binHz = rate / static_cast<double>(size);
    std::vector<double> x(frames + kStages * kFactor), y(x.size());
    std::vector<std::complex<double>> buffer(size);
    for (size_t channel = 0; channel < 2; ++channel) {
        std::fill(x.begin(), x.end(), 0.0);
        for (size_t i = 0; i < frames; ++i) x[i] = stereo[2 * i + channel];
        for (int stage = 0; stage < kStages; ++stage) {  // a moving average of 64 samples, four times
            double sum = 0;
            for (size_t i = 0; i < x.size(); ++i) {
                sum += x[i] - (i >= kFactor ? x[i - kFactor] : 0.0);
                y[i] = sum / kFactor;
            }
            std::swap(x, y);
        }
        std::fill(buffer.begin(), buffer.end(), std::complex<double>());
        for (size_t m = 0; m * kFactor < x.size() && m < size; ++m) buffer[m] = x[m * kFactor];
        fft(buffer);
        for (size_t k = 0; k <= size / 2; ++k)
            if (static_cast<double>(k) * binHz < 20)
                sub += std::norm(buffer[k]) * (k == 0 ? 1 : 2) * kFactor / static_cast<double>(size);
    }
    return 10 * std::log10((sub + 1e-30) / (total + 1e-30));
}

// Measures a groove played by the engine on its own clock for `bars` bars after one bar of run-in.
inline GrooveMeasures measureGroove(const Kit& kit, int state, const GrooveRecord& groove, int bars = 4,
                                    bool spectrum = true) {
    auto engine = std::make_unique<Drums>();
    engine->setSampleRate(static_cast<float>(kRate));
    const auto played = std::make_unique<Kit>(inState(kit, state));
    engine->replaceKit(*played);
    const auto pattern = std::make_unique<Pattern>();
    readGroove(std::span<const GrooveRecord>(&groove, 1), groove.id, *pattern, 1, kOwnSetting, kOwnSetting, nullptr,
               played->padMask());
    engine->setPattern(*pattern);
    engine->setTempo(pattern->tempo);
    engine->setWithSong(false);
    engine->setOwnPlay(true);
    const double steps = pattern->steps > 0 ? pattern->steps : 16;
    // Steps are sixteenths: a bar is 16 of them.
    const double secondsPerStep = 60.0 / engine->tempo() / 4;
    const double patternBars = steps / 16;
    const int runIn = static_cast<int>(16 * secondsPerStep * kRate);
    const int measured = static_cast<int>(std::max<double>(bars, patternBars) * 16 * secondsPerStep * kRate);
    constexpr int block = 256;
    float left[block], right[block];
    float* outputs[2] = {left, right};
    LoudnessWeighting weightL, weightR;
    double energyL = 0, energyR = 0, plainL = 0, plainR = 0;
    std::vector<float> stereo;
    if (spectrum) stereo.reserve(static_cast<size_t>(2 * (measured + block)));
    long long frames = 0;
    for (int done = 0; done < runIn + measured; done += block) {
        engine->render(outputs, 1, block);
        if (done < runIn) continue;
        frames += block;
        for (int i = 0; i < block; ++i) {
            const double l = weightL(left[i]), r = weightR(right[i]);
            energyL += l * l;
            energyR += r * r;
            plainL += static_cast<double>(left[i]) * left[i];
            plainR += static_cast<double>(right[i]) * right[i];
            if (spectrum) {
                stereo.push_back(left[i]);
                stereo.push_back(right[i]);
            }
        }
    }
    // Mean squares are per sample of either channel, as the loudness meter counts them.
    const double samples = static_cast<double>(std::max<long long>(2 * frames, 1));
    GrooveMeasures m;
    m.loudness = 10 * std::log10((energyL + energyR) / samples + 1e-30);
    m.plainLevel = 10 * std::log10((plainL + plainR) / samples + 1e-30);
    m.balance = 10 * std::log10((energyL + 1e-30) / (energyR + 1e-30));
    m.plainBalance = 10 * std::log10((plainL + 1e-30) / (plainR + 1e-30));
    if (spectrum) m.subShare = subShare(stereo);
    return m;
}

// Loudness in dBFS (weighted or plain mean square) of a groove played by the engine on its own
// clock for `bars` bars after one bar of run-in.
inline double grooveLoudness(const Kit& kit, int state, const GrooveRecord& groove, bool weighted = true, int bars = 4) {
    const GrooveMeasures m = measureGroove(kit, state, groove, bars, false);
    return weighted ? m.loudness : m.plainLevel;
}

}  // namespace qv::measure
