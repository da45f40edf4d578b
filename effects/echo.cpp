// The tempo-synced echo: gliding delay time, darkened and thinned repeats, tanh-bounded lines.
#include "effects/echo.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <type_traits>

#include "dsp/denormals.h"
#include "dsp/fast_tanh.h"
#include "dsp/maths.h"
#include "dsp/vector_maths.h"
#include "effects/line.h"
#include "kit/kit.h"

namespace qv {

namespace {
inline float setting(const float* master, int field, float low, float high) {
    const float value = loadRelaxed(master[field]);
    return std::isnan(value) ? low : std::clamp(value, low, high);
}
}  // namespace

void Echo::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
    const auto length = static_cast<size_t>(std::max(0.0, std::floor(static_cast<double>(sampleRate) * 4.2)) + 8);
    // Both lines are allocated before either is replaced, so a failed allocation leaves a consistent echo.
    std::vector<float> left(length, 0.0f), right(length, 0.0f);
    bufferL_.swap(left);
    bufferR_.swap(right);
    quiet_ = static_cast<int>(length);
    writeIndex_ = 0;
    lowL_ = lowR_ = highL_ = highR_ = 0;
    delay_ = -1;
}

void Echo::flush() {
    std::fill(bufferL_.begin(), bufferL_.end(), 0.0f);
    std::fill(bufferR_.begin(), bufferR_.end(), 0.0f);
    quiet_ = length();
    lowL_ = lowR_ = highL_ = highR_ = 0;
}

double Echo::delayFor(float sampleRate, float noteValue, double tempo) {
    const int index = std::isnan(noteValue) ? 0 : static_cast<int>(std::clamp(std::lround(noteValue), 0L, 7L));
    const double bpm = tempo >= 20 ? tempo : 20.0;  // NaN counts as 20 as well
    return static_cast<double>(sampleRate) * kDelayBeats[index] * 60 / bpm;
}

namespace {

using simd::F8;

// Frames whose reads the echo works out at once: its reads reach at least 16 samples back, so
// what such a piece writes is never read within it. The read points are set at the start of each
// such piece of a call, and the steady read's fraction is kept across one.
constexpr int kReadPiece = 15;
// Pieces of that size run together once the delay is long enough: their reads all come first,
// then the filters, and what enters the lines and the output for all of them. Five of them hold
// a 64-frame call.
constexpr int kReadPieces = 5;
constexpr int kPiece = kReadPiece * kReadPieces;
constexpr int kRoom = kPiece + 16;

}  // namespace

// The echo on locals: per piece the reads, then the tone filters a sample at a time, then what
// enters the lines (saturated) and the output eight samples to a vector.
struct EchoFrames {
    template <bool kPingPong>
    QV_INLINE static void run(Echo& e, const float* sendL, const float* sendR, float* outL, float* outR, int frames,
                              const Echo::Settings& c) {
        const int n = e.length();
        float* lineL = e.bufferL_.data();
        float* lineR = e.bufferR_.data();
        double delay = e.delay_;
        int write = e.writeIndex_;
        int quiet = e.quiet_;
        float lowL = e.lowL_, lowR = e.lowR_, highL = e.highL_, highR = e.highR_;
        // The settings in locals: the stores below could alias them as far as the compiler knows.
        const float toneKeep = c.toneKeep, toneStep = c.toneStep, highKeep = c.highKeep, highStep = c.highStep;
        const float feedback = c.feedback, level = c.level;
        for (int done = 0; done < frames;) {
            // A frame reads at most the sample delay - 1 back from its own; the delay glides
            // between where it is and its target. Frames of later read pieces may read before the
            // earlier pieces' writes while no read reaches a sample written since the first.
            const bool far = std::min(delay, c.target) > kPiece + 2;
            const int count = std::min(far ? kPiece : kReadPiece, frames - done);
            float xsL[kRoom], xsR[kRoom], ysL[kRoom], ysR[kRoom];
            int at = write;
            for (int from = 0; from < count; from += kReadPiece) {
                const int part = std::min(kReadPiece, count - from);
                // Once the glide has arrived its steps change the delay no more: the read point then
                // moves a whole sample a frame, its fraction fixed.
                const bool steady = delay + (c.target - delay) * 0.0005 == delay;
                double first = at - delay;
                if (first < 0) first += n;
                int steadyIndex = static_cast<int>(first);
                const auto steadyFraction = static_cast<float>(first - steadyIndex);
                // With the fraction fixed and the run clear of the line's end, a vector at a time
                // (the same multiply-add in each lane as a sample at a time); its sixteenth lane
                // is the next piece's to write.
                if (steady && steadyIndex + 17 <= n) {
                    const float* l0 = lineL + steadyIndex;
                    const float* r0 = lineR + steadyIndex;
                    for (int b = 0; b < 16; b += 8) {
                        const F8 l = simd::load(l0 + b), r = simd::load(r0 + b);
                        simd::store(xsL + from + b, l + (simd::load(l0 + b + 1) - l) * steadyFraction);
                        simd::store(xsR + from + b, r + (simd::load(r0 + b + 1) - r) * steadyFraction);
                    }
                    at += part;
                    if (at >= n) at -= n;
                } else {
                    for (int j = from; j < from + part; ++j) {
                        int i0;
                        float f;
                        if (steady) {
                            i0 = steadyIndex;
                            f = steadyFraction;
                            if (++steadyIndex == n) steadyIndex = 0;
                        } else {
                            delay += (c.target - delay) * 0.0005;
                            double position = at - delay;
                            if (position < 0) position += n;
                            i0 = static_cast<int>(position);
                            f = static_cast<float>(position - i0);
                        }
                        const int i1 = i0 + 1 == n ? 0 : i0 + 1;
                        xsL[j] = lineL[i0] + (lineL[i1] - lineL[i0]) * f;
                        xsR[j] = lineR[i0] + (lineR[i1] - lineR[i0]) * f;
                        if (++at == n) at = 0;
                    }
                }
            }
            // The fast tone pole would carry a dying repeat into denormals; its states are flushed
            // as they go. y += (x - y) step is written y (1 - step) + x step: one multiply-add on
            // each state's chain (the product x step rounded on its own, so that both loops below
            // and every build fuse the same product). The flush changes only a state below kTiny in size (or a -0), so
            // the piece first runs without it, keeping the smallest state it met: while that is
            // kTiny or more the flush would have changed nothing. Otherwise the piece runs again
            // from its states, flushing.
            const float startLowL = lowL, startLowR = lowR, startHighL = highL, startHighR = highR;
            float least = 1;
            for (int j = 0; j < count; ++j) {
                const float xL = xsL[j], xR = xsR[j];
                lowL = lowL * toneKeep + simd::rounded(xL * toneStep);
                lowR = lowR * toneKeep + simd::rounded(xR * toneStep);
                highL = highL * highKeep + simd::rounded(lowL * highStep);
                highR = highR * highKeep + simd::rounded(lowR * highStep);
                least = std::min(least, std::min(std::min(std::fabs(lowL), std::fabs(lowR)),
                                                 std::min(std::fabs(highL), std::fabs(highR))));
                ysL[j] = lowL - highL;
                ysR[j] = lowR - highR;
            }
            if (!(least >= kTiny)) {
                lowL = startLowL;
                lowR = startLowR;
                highL = startHighL;
                highR = startHighR;
                for (int j = 0; j < count; ++j) {
                    const float xL = xsL[j], xR = xsR[j];
                    lowL = flushTiny(lowL * toneKeep + simd::rounded(xL * toneStep));
                    lowR = flushTiny(lowR * toneKeep + simd::rounded(xR * toneStep));
                    highL = flushTiny(highL * highKeep + simd::rounded(lowL * highStep));
                    highR = flushTiny(highR * highKeep + simd::rounded(lowR * highStep));
                    ysL[j] = lowL - highL;
                    ysR[j] = lowR - highR;
                }
            }
            std::fill(ysL + count, ysL + count + 8, 0.0f);
            std::fill(ysR + count, ysR + count + 8, 0.0f);
            // What enters the lines and the output, eight frames to a vector: the last vector's
            // frames past the piece come from padded copies and are never used.
            const float* inL = sendL + done;
            const float* inR = sendR + done;
            float* toL = outL + done;
            float* toR = outR + done;
            const int whole = count / 8 * 8;
            float enterL[kRoom], enterR[kRoom];
            float pad[4][8];
            for (int j = 0; j < count; j += 8) {
                const float* sL = inL + j;
                const float* sR = inR + j;
                float* oL = toL + j;
                float* oR = toR + j;
                if (j >= whole) {
                    for (float* p : pad) simd::store(p, simd::splat(0.0f));
                    engine::copyFloats(pad[0], sL, count - j);
                    engine::copyFloats(pad[1], sR, count - j);
                    engine::copyFloats(pad[2], oL, count - j);
                    engine::copyFloats(pad[3], oR, count - j);
                    sL = pad[0];
                    sR = pad[1];
                    oL = pad[2];
                    oR = pad[3];
                }
                const F8 yL = simd::load(ysL + j), yR = simd::load(ysR + j);
                const F8 l = simd::load(sL), r = simd::load(sR);
                F8 eL, eR;
                if constexpr (kPingPong) {
                    // The mono sum enters on the left; every repeat crosses to the other side.
                    eL = 0.5f * (l + r) + feedback * yR;
                    eR = feedback * yL;
                } else {
                    eL = l + feedback * yL;
                    eR = r + feedback * yR;
                }
                simd::store(enterL + j, simd::zeroBelow(simd::tanhMostlySmall(eL), kTiny));
                simd::store(enterR + j, simd::zeroBelow(simd::tanhMostlySmall(eR), kTiny));
                simd::store(oL, simd::load(oL) + yL * level);
                simd::store(oR, simd::load(oR) + yR * level);
                if (j >= whole) {
                    engine::copyFloats(toL + j, oL, count - j);
                    engine::copyFloats(toR + j, oR, count - j);
                }
            }
            // Into the lines, wrapping at their end at most once.
            const int beforeEnd = std::min(count, n - write);
            engine::copyFloats(lineL + write, enterL, beforeEnd);
            engine::copyFloats(lineR + write, enterR, beforeEnd);
            engine::copyFloats(lineL, enterL + beforeEnd, count - beforeEnd);
            engine::copyFloats(lineR, enterR + beforeEnd, count - beforeEnd);
            write = beforeEnd < count ? count - beforeEnd : write + count == n ? 0 : write + count;
            // What enters the lines is +0 or at least kTiny in size: zero is exactly zero. The
            // newest samples that are zero: those after the last that is not, or all of them.
            int lastSounding = -1;
            for (int j = 0; j < count; ++j) lastSounding = enterL[j] != 0 || enterR[j] != 0 ? j : lastSounding;
            quiet = lastSounding < 0 ? std::min(quiet + count, n) : count - 1 - lastSounding;
            done += count;
        }
        e.delay_ = delay;
        e.writeIndex_ = write;
        e.quiet_ = quiet;
        e.lowL_ = flushTiny(lowL);
        e.lowR_ = flushTiny(lowR);
        e.highL_ = flushTiny(highL);
        e.highR_ = flushTiny(highR);
    }

    // What run does to a silent call over silent lines, without the samples: every read gives 0,
    // the filters stay at 0 and add +0 to the output (which only turns a -0 into +0), and zeros
    // enter the lines. The glide takes its steps with the very expressions of run: a step that
    // changes nothing is the one run's steadiness test skips, so stopping there is exact.
    QV_INLINE static void rest(Echo& e, float* outL, float* outR, int frames, const Echo::Settings& c) {
        const int n = e.length();
        double delay = e.delay_;
        for (int j = 0; j < frames; ++j) {
            if (delay + (c.target - delay) * 0.0005 == delay) break;
            delay += (c.target - delay) * 0.0005;
        }
        for (int k = 0; k < frames; ++k) {
            outL[k] += 0.0f;
            outR[k] += 0.0f;
        }
        // Slots a full line of zeros ago already hold zeros.
        if (e.quiet_ < n) {
            int write = e.writeIndex_;
            for (int done = 0; done < frames;) {
                const int count = std::min(frames - done, n - write);
                std::fill_n(e.bufferL_.data() + write, count, 0.0f);
                std::fill_n(e.bufferR_.data() + write, count, 0.0f);
                done += count;
                write += count;
                if (write == n) write = 0;
            }
        }
        e.delay_ = delay;
        e.writeIndex_ = static_cast<int>((static_cast<long>(e.writeIndex_) + frames) % n);
        e.quiet_ = std::min(e.quiet_ + frames, n);
    }
};

bool Echo::canRest(const float* sendL, const float* sendR, int frames, double target) const {
    if (!restAllowed_ || lowL_ != 0 || lowR_ != 0 || highL_ != 0 || highR_ != 0) return false;
    // A frame reads at most ceil(delay) + 1 samples back, and the delay glides between where it is
    // and its target; a margin of two more keeps the count clear of the rounding.
    if (static_cast<double>(quiet_) < std::max(delay_, target) + 3) return false;
    // Silent: every sample +0 or -0, whose bits but the sign are all zero (NaN's are not).
    uint32_t bits = 0;
    for (int k = 0; k < frames; ++k) bits |= (std::bit_cast<uint32_t>(sendL[k]) | std::bit_cast<uint32_t>(sendR[k]));
    return (bits & 0x7fffffffu) == 0;
}

void Echo::restBaseline(float* outL, float* outR, int frames, const Settings& settings) {
    EchoFrames::rest(*this, outL, outR, frames, settings);
}

QV_TARGET_AVX2 void Echo::restAvx2(float* outL, float* outR, int frames, const Settings& settings) {
    EchoFrames::rest(*this, outL, outR, frames, settings);
}

void Echo::runBaseline(const float* sendL, const float* sendR, float* outL, float* outR, int frames,
                       const Settings& settings) {
    if (settings.pingPong)
        EchoFrames::run<true>(*this, sendL, sendR, outL, outR, frames, settings);
    else
        EchoFrames::run<false>(*this, sendL, sendR, outL, outR, frames, settings);
}

QV_TARGET_AVX2 void Echo::runAvx2(const float* sendL, const float* sendR, float* outL, float* outR, int frames,
                                  const Settings& settings) {
    if (settings.pingPong)
        EchoFrames::run<true>(*this, sendL, sendR, outL, outR, frames, settings);
    else
        EchoFrames::run<false>(*this, sendL, sendR, outL, outR, frames, settings);
}

void Echo::process(const float* sendL, const float* sendR, float* outL, float* outR, int frames, const float* master,
                   double tempo) {
    const int n = length();
    rested_ = false;
    if (frames <= 0 || n < 32 || master == nullptr) return;
    const float level = setting(master, MasterField::DelayLevel, 0, 1);
    if (!(level > 0)) return;
    const float sr = sampleRate_;
    // The target for the last note value, tempo and rate is kept (NaN never matches, and is
    // worked out again each call).
    const float noteValue = loadRelaxed(master[MasterField::DelayTime]);
    if (!(noteValue == targetNote_ && tempo == targetTempo_ && sr == targetRate_ && n == targetLength_)) {
        double target = static_cast<float>(delayFor(sr, noteValue, tempo));
        target_ = target < 16 ? 16.0 : std::min(target, static_cast<double>(n - 4));
        targetNote_ = noteValue;
        targetTempo_ = tempo;
        targetRate_ = sr;
        targetLength_ = n;
    }
    const double target = target_;
    if (delay_ < 0) delay_ = target;

    Settings settings;
    settings.target = target;
    settings.level = level;
    settings.feedback = setting(master, MasterField::DelayFeedback, 0, 0.95f);
    // Repeats are darkened by a lowpass from 900 Hz up to 14.4 kHz and thinned below about 150 Hz.
    const float tone = setting(master, MasterField::DelayTone, 0, 1);
    if (!(tone == tone_ && sr == toneRate_)) {  // the step for the last tone and rate is kept
        tone_ = tone;
        toneRate_ = sr;
        toneStep_ = onePoleStep(kTwoPiF * 900 * std::exp2(4 * tone) / sr);
    }
    settings.toneStep = toneStep_;
    settings.highStep = kTwoPiF * 150 / sr;
    settings.toneKeep = 1 - settings.toneStep;
    settings.highKeep = 1 - settings.highStep;
    settings.pingPong = loadRelaxed(master[MasterField::DelayPingPong]) > 0.5f;
    rested_ = canRest(sendL, sendR, frames, target);
    if (rested_) {
        if (useAvx2())
            restAvx2(outL, outR, frames, settings);
        else
            restBaseline(outL, outR, frames, settings);
        return;
    }
    if (useAvx2())
        runAvx2(sendL, sendR, outL, outR, frames, settings);
    else
        runBaseline(sendL, sendR, outL, outR, frames, settings);
}

}  // namespace qv
