// The reverb's chunk set-up (glides, coefficients) and its per-frame diffusion and feedback network.
#include "effects/reverb.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <iterator>

#include "dsp/denormals.h"
#include "dsp/maths.h"
#include "dsp/simd.h"
#include "dsp/vector_maths.h"


namespace engine {

namespace {

// Tank line lengths as fractions of the sample rate (mutually prime-ish times, 31.7 to 73.7 ms).
constexpr float kTankSeconds[Reverb::kTankLines] = {0.0317f, 0.0373f, 0.0419f, 0.0471f,
                                                    0.0539f, 0.0593f, 0.0671f, 0.0737f};
// Diffusion tap times in ms: stage A lanes 0-7, stage B lanes 0-7, stage C lanes 0-7.
constexpr float kTapMs[Reverb::kTaps] = {0.26f,   3.36f,  1.67f,  4.82f,   2.94f,   0.935f, 4.255f, 2.205f,
                                         6.071f,  0.403f, 9.594f, 3.757f,  12.883f, 7.033f, 2.782f, 10.478f,
                                         27.094f, 12.462f, 2.573f, 21.483f, 11.501f, 29.202f, 19.127f, 4.526f};
// Longest history of each diffusion stage in seconds.
constexpr float kStageSeconds[3] = {0.00825f, 0.02145f, 0.05115f};
constexpr float kLfoRate[2] = {0.41f, 0.67f};
constexpr float kHadamardScale = 0.353553385f;  // 1 / sqrt(8)
// Sign patterns applied after each diffusion stage: s1 then s2 halves, s2 then s1, s1 then s2.
constexpr float kSignA[8] = {1, -1, -1, 1, -1, -1, 1, 1};
constexpr float kSignB[8] = {-1, -1, 1, 1, 1, -1, -1, 1};
constexpr float kSignC[8] = {1, -1, -1, 1, -1, -1, 1, 1};
using qv::flushTiny;
using qv::kTiny;
using namespace qv::simd;

inline int stepToward(int value, int target) { return value + (target > value) - (target < value); }

// One 8-frame block of a lane: lane k of the piece at frame 8 b.
QV_INLINE F8 blockOf(const float* lane, int b) { return load(lane + 8 * b); }

}  // namespace

// The network on a piece of at most kPiece frames. The pre-delay and input filters run one
// sample at a time; the diffusers and the tank then run lane by lane over the whole piece, eight
// frames to a vector, which works because no tap reaches back less than the piece (the tank's
// shortest line is far longer than a piece). Only the tank's damping runs a frame at a time,
// all eight lines together.
struct ReverbFrames {
    using Chunk = Reverb::Chunk;

    template <bool kWide>
    QV_INLINE static void run(Reverb& r, float* left, float* right, int frames, Chunk& c) {
        F8 lengths = load(c.length);
        for (int done = 0; done < frames;) {
            const int n = std::min(frames - done, c.piece);
            const bool silent = allZero(left + done, n) && allZero(right + done, n);
            if (silent && r.restAllowed_ && r.silentFrames_ >= r.longestRing() && statesZero(r)) {
                rest(r, left + done, right + done, n, c, lengths);
                done += n;
                continue;
            }
            // The tank's reads reach back further than a piece, so they and the damping do not
            // wait for this piece's input: the damping's recursion runs beside the diffusers.
            filterInput<kWide>(r, c, left + done, right + done, n, lengths);
            readTank(r, n);
            Damping<kWide> damping(r, c, n);
            diffuse(r, n, damping);
            damping.finish(r);
            feedTank(r, n);
            shelveAndMix(r, c, left + done, right + done, n);
            // With a silent input, what entered the lines this piece: the input pair itself
            // (silent), the diffusers' inputs and outputs and the tank's input.
            const Reverb::Scratch& w = r.scratch_;
            bool quiet = silent && statesZero(r) && allZero(w.in[0], n) && allZero(w.in[1], n);
            for (int k = 0; quiet && k < 8; ++k)
                quiet = allZero(w.entered[0][k], n) && allZero(w.entered[1][k], n) && allZero(w.u[k], n) &&
                        allZero(w.entered[2][k], n);
            r.silentFrames_ = quiet ? std::min(r.silentFrames_ + n, 1 << 30) : 0;
            done += n;
        }
        store(c.length, lengths);  // the rest of the chunk goes on from here
    }

    // Every value +0 or -0.
    QV_INLINE static bool allZero(const float* x, int n) {
        uint32_t bits = 0;
        for (int j = 0; j < n; ++j) bits |= std::bit_cast<uint32_t>(x[j]);
        return (bits & 0x7fffffffu) == 0;
    }
    QV_INLINE static bool statesZero(const Reverb& r) {
        float any = 0;
        for (float v : r.inLow_) any = std::max(any, std::abs(v));
        for (float v : r.inHigh_) any = std::max(any, std::abs(v));
        for (float v : r.shelf_) any = std::max(any, std::abs(v));
        for (const float* channel : r.shelfIn_)
            for (int i = 0; i < 8; ++i) any = std::max(any, std::abs(channel[i]));
        for (float v : r.damp_) any = std::max(any, std::abs(v));
        return any == 0;
    }

    // A silent piece into lines that hold only zeros, with every filter state at zero: the full
    // network would read zeros everywhere, write zeros into every line, leave each state at +0
    // and put out +0. Here the lines only move on, the tank lengths take their steps as in
    // runTank, and the output is +0.
    QV_INLINE static void rest(Reverb& r, float* left, float* right, int n, const Chunk& c, F8& lengths) {
        r.pre_[0].skip(n);
        r.pre_[1].skip(n);
        for (Lanes& stage : r.diffusers_) stage.skip(n);
        r.tank_.skip(n);
        const F8 steps = load(c.lengthStep);
        for (int j = 0; j < n; ++j) lengths += steps;
        std::fill(std::begin(r.inLow_), std::end(r.inLow_), 0.0f);
        std::fill(std::begin(r.inHigh_), std::end(r.inHigh_), 0.0f);
        std::fill(std::begin(r.shelf_), std::end(r.shelf_), 0.0f);
        if (c.shelfOn) r.shelfPhase_ = (r.shelfPhase_ + n) % 8;  // its inputs so far are zeros
        std::fill(std::begin(r.damp_), std::end(r.damp_), 0.0f);
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        r.silentFrames_ = std::min(r.silentFrames_ + n, 1 << 30);
        ++r.restedPieces_;
    }

    // Pre-delay and input filters, a sample at a time: the pair into scratch.
    template <bool kWide>
    QV_INLINE static void filterInput(Reverb& r, const Chunk& c, const float* xL, const float* xR, int n, F8& lengths) {
        Reverb::Scratch& w = r.scratch_;
        r.pre_[0].writeRun(xL, n);
        r.pre_[1].writeRun(xR, n);
        const float* preL = r.pre_[0].run(n + c.preDelay - 1, n, w.wrap[0]);
        const float* preR = r.pre_[1].run(n + c.preDelay - 1, n, w.wrap[1]);
        float lowL = r.inLow_[0], lowR = r.inLow_[1], highL = r.inHigh_[0], highR = r.inHigh_[1];
        // y += (x - y) step, written as y = y (1 - step) + x step: one multiply-add per state, the
        // product x step rounded on its own so that every build fuses the same product.
        const float lowKeep = 1 - c.inStep, highKeep = 1 - c.highStep;
        const float inStep = c.inStep, highStep = c.highStep;
        const F8 steps = load(c.lengthStep);
        for (int b = 0; b < (n + 7) / 8; ++b) {
            for (int j = 8 * b; j < std::min(n, 8 * b + 8); ++j) {
                lowL = lowL * lowKeep + qv::simd::rounded(preL[j] * inStep);
                lowR = lowR * lowKeep + qv::simd::rounded(preR[j] * inStep);
                highL = highL * highKeep + qv::simd::rounded(lowL * highStep);
                highR = highR * highKeep + qv::simd::rounded(lowR * highStep);
                w.in[0][j] = lowL - highL;
                w.in[1][j] = lowR - highR;
            }
            // Beside them, the tank lengths of the block, lane by lane: a recursion of their own.
            F8 block[8];
            for (int i = 0; i < 8; ++i) {
                block[i] = lengths;
                if (8 * b + i < n) lengths += steps;
            }
            transpose<kWide>(block);
            for (int i = 0; i < 8; ++i) store(w.length[i] + 8 * b, block[i]);
        }
        r.inLow_[0] = lowL;
        r.inLow_[1] = lowR;
        r.inHigh_[0] = highL;
        r.inHigh_[1] = highR;
    }

    // The tank's damping, a frame at a time over all eight lines, on the reads readTank left, in
    // eight-frame blocks taken in order: the diffusers' loops take one every third of their
    // blocks, so that the damping's recursion runs beside their arithmetic.
    template <bool kWide>
    struct Damping {
        Reverb::Scratch& w;
        const int n, blocks;
        const F8 gains;
        const float step;
        F8 damp;
        int next = 0;  // the next block to damp
        int turn = 0;  // the diffusers' blocks so far

        Damping(Reverb& r, const Chunk& c, int frames)
            : w(r.scratch_), n(frames), blocks((frames + 7) / 8), gains(load(c.gain)), step(c.dampStep),
              damp(load(r.damp_)) {}

        // Called once for each block of each diffuser.
        QV_INLINE void onDiffuserBlock() {
            if (turn++ % 3 == 0 && next < blocks) runBlock(next++);
        }
        QV_INLINE void runBlock(int b) {
            F8 block[8];
            for (int i = 0; i < 8; ++i) block[i] = blockOf(w.read[i], b);
            transpose<kWide>(block);
            for (int j = 0; j < 8; ++j) {
                const F8 stepped = damp + (block[j] - damp) * step;
                if (8 * b + j < n) damp = stepped;
                block[j] = gains * stepped;
            }
            transpose<kWide>(block);
            for (int i = 0; i < 8; ++i) store(w.out[i] + 8 * b, block[i]);
        }
        // The blocks not yet damped, and the states kept.
        QV_INLINE void finish(Reverb& r) {
            while (next < blocks) runBlock(next++);
            float dampOut[8];
            store(dampOut, damp);
            for (int i = 0; i < Reverb::kTankLines; ++i) r.damp_[i] = dampOut[i];
        }
    };

    // The pair spread over eight lanes (hL, hR, hL, hR, hL, -hR, -hL, hR), then each stage: lane
    // k read tap_k frames back (1 is the frame just written), mixed by the Hadamard transform
    // with the stage's signs. The first stage's ring holds only hL and hR, in lanes 0 and 1: its
    // other lanes are read from them, negated where the lane is. A stage's output goes straight
    // into the next stage's ring where the piece is whole vectors and fits before the ring's end.
    template <class Beside>
    QV_INLINE static void diffuse(Reverb& r, int n, Beside& beside) {
        Reverb::Scratch& w = r.scratch_;
        const float* pair[2] = {w.in[0], w.in[1]};
        r.diffusers_[0].writeLanes(pair, 2, n);
        diffuseStage<0>(r, n, kSignA, beside);
        diffuseStage<1>(r, n, kSignB, beside);
        diffuseStage<2>(r, n, kSignC, beside);
    }
    template <int kStage, class Beside>
    QV_INLINE static void diffuseStage(Reverb& r, int n, const float* signs, Beside& beside) {
        Reverb::Scratch& w = r.scratch_;
        const int blocks = (n + 7) / 8;
        constexpr int kFirstStageLane[8] = {0, 1, 0, 1, 0, 1, 0, 1};
        const Lanes& stage = r.diffusers_[kStage];
        const float* taps[8];
        for (int k = 0; k < 8; ++k)
            taps[k] = stage.run(kStage == 0 ? kFirstStageLane[k] : k, n + r.taps_[8 * kStage + k] - 1, n, w.wrap[k]);
        Lanes* next = kStage < 2 ? &r.diffusers_[kStage + 1] : nullptr;
        const bool inPlace = next != nullptr && n % 8 == 0 && next->span(0, n) != nullptr;
        float* out[8];
        for (int k = 0; k < 8; ++k) out[k] = inPlace ? next->span(k, n) : kStage == 2 ? w.u[k] : w.mix[kStage][k];
        F8 scales[8];
        for (int k = 0; k < 8; ++k) scales[k] = splat(signs[k] * kHadamardScale);
        for (int b = 0; b < blocks; ++b) {
            F8 x[8];
            for (int k = 0; k < 8; ++k) x[k] = blockOf(taps[k], b);
            if constexpr (kStage == 0) {
                x[5] = -x[5];
                x[6] = -x[6];
            }
            hadamard(x);
            for (int k = 0; k < 8; ++k) store(out[k] + 8 * b, x[k] * scales[k]);
            beside.onDiffuserBlock();
        }
        if constexpr (kStage < 2) {
            for (int k = 0; k < 8; ++k) w.entered[kStage][k] = out[k];
            if (inPlace) {
                next->commit(n);
            } else {
                const float* lanes[8];
                for (int k = 0; k < 8; ++k) lanes[k] = out[k];
                next->writeRun(lanes, n);
            }
        }
    }

    // The tank: each line read between its two samples around its (ramping) length (here), damped
    // and scaled (filterAndDamp), and fed back through the orthogonal mix with the diffused signal
    // (feedTank), which also makes the wet pair.
    QV_INLINE static void readTank(Reverb& r, int n) {
        Reverb::Scratch& w = r.scratch_;
        // Lane i of frame j reads y0, the sample `whole` frames back from before this frame's
        // write, and y1 the one before it. The frames go in runs over which `whole` stays the
        // same (the whole piece, mostly), each run a vector at a time: its vectors may write past
        // the run, into frames the next run writes again (or the spare room after the piece).
        for (int i = 0; i < 8; ++i) {
            const float* length = w.length[i];
            for (int j0 = 0; j0 < n;) {
                const int whole = static_cast<int>(length[j0]);
                int j1 = j0 + 1;
                if (whole == static_cast<int>(length[n - 1])) {
                    j1 = n;  // the lengths ramp one way: the rest of the piece has the same whole part
                } else {
                    while (j1 < n && static_cast<int>(length[j1]) == whole) ++j1;
                }
                const float* y = r.tank_.run(i, whole - j0 + 1, j1 - j0 + 1, w.wrap[i]);
                const F8 wholes = splat(static_cast<float>(whole));
                float* read = w.read[i] + j0;
                for (int t = 0; t < j1 - j0; t += 8) {
                    const F8 nearSample = load(y + t + 1), farSample = load(y + t);
                    store(read + t, nearSample + (farSample - nearSample) * (load(length + j0 + t) - wholes));
                }
                j0 = j1;
            }
        }
    }

    QV_INLINE static void feedTank(Reverb& r, int n) {
        Reverb::Scratch& w = r.scratch_;
        const int blocks = (n + 7) / 8;
        // Tiny values and NaN never enter the tank. What enters is written straight into the
        // tank where the piece is whole vectors and fits before the ring's end: its reads are done.
        const bool inPlace = n % 8 == 0 && r.tank_.span(0, n) != nullptr;
        float* tankIn[8];
        for (int i = 0; i < 8; ++i) tankIn[i] = inPlace ? r.tank_.span(i, n) : w.out[i];
        for (int b = 0; b < blocks; ++b) {
            F8 u[8], a[8];
            for (int i = 0; i < 8; ++i) {
                u[i] = blockOf(w.u[i], b);
                a[i] = blockOf(w.out[i], b);
            }
            store(w.wet[0] + 8 * b, 0.4f * (((u[0] + u[3]) - u[4]) + u[7]) + (((a[0] - a[2]) + a[4]) - a[6]));
            store(w.wet[1] + 8 * b, 0.4f * (((u[1] - u[2]) + u[5]) + u[6]) + (((a[1] - a[3]) + a[5]) - a[7]));
            hadamard(a);
            for (int i = 0; i < 8; ++i) store(tankIn[i] + 8 * b, zeroBelow(0.5f * u[i] + a[i] * kHadamardScale, kTiny));
        }
        for (int i = 0; i < 8; ++i) w.entered[2][i] = tankIn[i];
        if (inPlace) {
            r.tank_.commit(n);
        } else {
            const float* lanes[8];
            for (int i = 0; i < 8; ++i) lanes[i] = tankIn[i];
            r.tank_.writeRun(lanes, n);
        }
    }

    // The wet low shelf (a trapezoidal state-variable filter) and the output.
    QV_INLINE static void shelveAndMix(Reverb& r, const Chunk& c, float* xL, float* xR, int n) {
        const float* wetL = r.scratch_.wet[0];
        const float* wetR = r.scratch_.wet[1];
        if (c.shelfOn) {
            // The same filter stepped as a state-space system: eight samples at once from the
            // states before them (see Reverb::Coefficients), and a sample at a time for the
            // rest of a piece that is not whole vectors.
            const Reverb::Coefficients& k = r.coefficients_;
            for (int j = 0; j < n;) {
                if (r.shelfPhase_ == 0 && n - j >= 8) {
                    const F8 wl = load(wetL + j), wr = load(wetR + j);
                    store(xL + j, flushed(c.wetGain * (wl + shelfOut(k, wetL + j, r.shelf_[0], r.shelf_[1]))));
                    store(xR + j, flushed(c.wetGain * (wr + shelfOut(k, wetR + j, r.shelf_[2], r.shelf_[3]))));
                    shelfNext(k, wl, r.shelf_[0], r.shelf_[1]);
                    shelfNext(k, wr, r.shelf_[2], r.shelf_[3]);
                    j += 8;
                    continue;
                }
                // Part of an eight: its inputs so far, with zeros after them, give the same
                // outputs for them as the whole eight will.
                const int at = r.shelfPhase_, m = std::min(8 - at, n - j);
                for (int t = 0; t < m; ++t) {
                    r.shelfIn_[0][at + t] = wetL[j + t];
                    r.shelfIn_[1][at + t] = wetR[j + t];
                }
                const F8 wl = load(r.shelfIn_[0]), wr = load(r.shelfIn_[1]);
                const F8 yl = flushed(c.wetGain * (wl + shelfOut(k, r.shelfIn_[0], r.shelf_[0], r.shelf_[1])));
                const F8 yr = flushed(c.wetGain * (wr + shelfOut(k, r.shelfIn_[1], r.shelf_[2], r.shelf_[3])));
                for (int t = 0; t < m; ++t) {
                    xL[j + t] = yl[at + t];
                    xR[j + t] = yr[at + t];
                }
                j += m;
                r.shelfPhase_ = at + m;
                if (r.shelfPhase_ == 8) {
                    shelfNext(k, wl, r.shelf_[0], r.shelf_[1]);
                    shelfNext(k, wr, r.shelf_[2], r.shelf_[3]);
                    std::fill(&r.shelfIn_[0][0], &r.shelfIn_[0][0] + 16, 0.0f);
                    r.shelfPhase_ = 0;
                }
            }
        } else {
            for (int j = 0; j < n; j += 8) {
                storeFlushed(xL, j, n, c.wetGain * load(wetL + j));
                storeFlushed(xR, j, n, c.wetGain * load(wetR + j));
            }
        }
    }

    // The shelf's eight-sample block form (see Reverb::Coefficients), worked out in double from the
    // state-space system the sample-at-a-time loop steps: s' = P s + Q x, y = x + r0 x + r1 s1 + r2 s2.
    static void shelfBlocks(Reverb::Coefficients& k) {
        const double g = k.shelfG, a1 = k.shelfA1, m1 = k.shelfM1, m2 = k.shelfM2;
        const double p[2][2] = {{2 * a1 - 1, -2 * a1 * g}, {2 * g * a1, 1 - 2 * g * g * a1}};
        const double q[2] = {2 * a1 * g, 2 * g * g * a1};
        const double r0 = m1 * a1 * g + m2 * g * g * a1, r1 = m1 * a1 + m2 * g * a1, r2 = m2 - m1 * a1 * g - m2 * g * g * a1;
        // power[j] = P^j, for j = 0..8.
        double power[9][2][2] = {{{1, 0}, {0, 1}}};
        for (int j = 1; j <= 8; ++j)
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b) power[j][a][b] = p[a][0] * power[j - 1][0][b] + p[a][1] * power[j - 1][1][b];
        // The states before frame j: P^j s + sum over i < j of P^(j-1-i) Q x_i.
        for (int j = 0; j < 8; ++j) {
            for (int m = 0; m < 2; ++m)
                k.shelfFromState[m][j] = static_cast<float>(r1 * power[j][0][m] + r2 * power[j][1][m]);
            for (int i = 0; i < 8; ++i) {
                double weight = 0;
                if (i < j) {
                    const auto& pw = power[j - 1 - i];
                    weight = r1 * (pw[0][0] * q[0] + pw[0][1] * q[1]) + r2 * (pw[1][0] * q[0] + pw[1][1] * q[1]);
                } else if (i == j) {
                    weight = r0;
                }
                k.shelfFromInput[i][j] = static_cast<float>(weight);
            }
        }
        for (int m = 0; m < 2; ++m) {
            for (int b = 0; b < 2; ++b) k.shelfNextState[m][b] = static_cast<float>(power[8][m][b]);
            for (int i = 0; i < 8; ++i) {
                const auto& pw = power[7 - i];
                k.shelfNextFromInput[m][i] = static_cast<float>(pw[m][0] * q[0] + pw[m][1] * q[1]);
            }
        }
    }

    // Eight samples of one channel (x, or the vector of them) through the shelf from the states
    // s1, s2 before them: the outputs less their inputs, and the states after them.
    QV_INLINE static F8 shelfOut(const Reverb::Coefficients& k, const float* x, float s1, float s2) {
        F8 y = load(k.shelfFromState[0]) * s1 + load(k.shelfFromState[1]) * s2;
        for (int i = 0; i < 8; ++i) y += load(k.shelfFromInput[i]) * x[i];
        return y;
    }
    QV_INLINE static void shelfNext(const Reverb::Coefficients& k, F8 x, float& s1, float& s2) {
        const float n1 = k.shelfNextState[0][0] * s1 + k.shelfNextState[0][1] * s2 + sum(load(k.shelfNextFromInput[0]) * x);
        const float n2 = k.shelfNextState[1][0] * s1 + k.shelfNextState[1][1] * s2 + sum(load(k.shelfNextFromInput[1]) * x);
        s1 = n1;
        s2 = n2;
    }

    // The eight lanes added up, in a fixed order.
    QV_INLINE static float sum(F8 x) {
        return ((x[0] + x[4]) + (x[1] + x[5])) + ((x[2] + x[6]) + (x[3] + x[7]));
    }
    // y, with lanes below kTiny in size 0.
    QV_INLINE static F8 flushed(F8 y) { return qv::simd::select(qv::simd::abs(y) < splat(kTiny), splat(0.0f), y); }

    // Frames j .. min(j + 8, n) - 1 of the output: below kTiny in size, 0.
    QV_INLINE static void storeFlushed(float* out, int j, int n, F8 y) {
        const F8 flushed = qv::simd::select(qv::simd::abs(y) < splat(kTiny), splat(0.0f), y);
        if (j + 8 <= n) {
            store(out + j, flushed);
        } else {
            for (int k = 0; j + k < n; ++k) out[j + k] = flushed[k];
        }
    }
};

int Reverb::longestRing() const {
    int longest = std::max({pre_[0].capacity(), pre_[1].capacity(), tank_.capacity()});
    for (const Lanes& stage : diffusers_) longest = std::max(longest, stage.capacity());
    return longest;
}

void Reverb::prepare(float sampleRate) {
    restedPieces_ = 0;
    sampleRate_ = sampleRate;
    for (Line& line : pre_) line.size(static_cast<int>(0.03f * sampleRate) + kPiece);
    for (int i = 0; i < kTankLines; ++i) base_[i] = sampleRate * kTankSeconds[i];
    tank_.size(static_cast<int>(base_[kTankLines - 1] * 1.7f) + 64);
    // A piece is written before it is read: the diffusers hold a piece more than their longest tap.
    for (int s = 0; s < 3; ++s) diffusers_[s].size(static_cast<int>(kStageSeconds[s] * sampleRate) + 2 + kPiece);
    coefficients_ = Coefficients{};
    flush();
}

void Reverb::flush() {
    for (Line& line : pre_) line.clear();
    for (Lanes& lanes : diffusers_) lanes.clear();
    tank_.clear();
    std::fill(std::begin(damp_), std::end(damp_), 0.0f);
    std::fill(std::begin(inLow_), std::end(inLow_), 0.0f);
    std::fill(std::begin(inHigh_), std::end(inHigh_), 0.0f);
    std::fill(std::begin(shelf_), std::end(shelf_), 0.0f);
    shelfPhase_ = 0;
    std::fill(&shelfIn_[0][0], &shelfIn_[0][0] + 16, 0.0f);
    firstBlock_ = true;
    silentFrames_ = longestRing();  // every line was just cleared
}

void Reverb::setUpChunk(int frames, float size, float decay, float tone, float lowCut, float amount, Chunk& c) {
    const float sr = sampleRate_;
    Coefficients& k = coefficients_;

    // Wet low shelf as a trapezoidal state-variable filter.
    if (lowCut != k.lowCut) {
        const float shelfGain = std::pow(10.0f, -0.75f * lowCut);
        const float shelfFreq = std::min(0.45f * sr, 200 * std::exp2(1.32f * lowCut));
        k.lowCut = lowCut;
        k.shelfG = std::tan(qv::kPiF * shelfFreq / sr) / std::sqrt(shelfGain);
        k.shelfA1 = 1 / ((k.shelfG + 1.4142f) * k.shelfG + 1);
        k.shelfM1 = (shelfGain - 1) * 1.4142f;
        k.shelfM2 = shelfGain * shelfGain - 1;
        ReverbFrames::shelfBlocks(k);
    }
    c.shelfOn = lowCut > 0.001f;
    c.shelfG = k.shelfG;
    c.shelfA1 = k.shelfA1;
    c.shelfM1 = k.shelfM1;
    c.shelfM2 = k.shelfM2;

    if (tone != k.tone) {
        k.tone = tone;
        k.dampStep = qv::onePoleStep(qv::kTwoPiF * 14000 * std::exp2(-3.6f * tone) / sr);
        k.inStep = qv::onePoleStep(std::min(0.45f * sr, 9000 * std::exp2(-1.9f * tone)), sr);
    }
    c.dampStep = k.dampStep;
    c.inStep = k.inStep;
    c.highStep = 219.911987f / sr;

    const float v = 0.4f + 1.2f * size;
    if (size != k.size) {
        k.size = size;
        for (int t = 0; t < kTaps; ++t) k.tapTarget[t] = std::max(1, static_cast<int>(v * kTapMs[t] * 0.001f * sr));
        k.preTarget = static_cast<int>((9 * size + 3) * 0.001f * sr) + 1;
    }
    sizeSmoothed_ = firstBlock_ ? v : sizeSmoothed_ + (v - sizeSmoothed_) * 0.02f;
    const float b = sizeSmoothed_;
    for (int t = 0; t < kTaps; ++t) taps_[t] = firstBlock_ ? k.tapTarget[t] : stepToward(taps_[t], k.tapTarget[t]);
    preDelay_ = firstBlock_ ? k.preTarget : stepToward(preDelay_, k.preTarget);
    c.preDelay = preDelay_;

    for (int i = 0; i < 2; ++i) {
        lfoPhase_[i] += static_cast<float>(frames) * kLfoRate[i] / sr;
        lfoPhase_[i] -= std::floor(lfoPhase_[i]);
    }
    const float s1 = std::sin(6.2832f * lfoPhase_[0]), c1 = std::cos(6.2832f * lfoPhase_[0]);
    const float s2 = std::sin(6.2832f * lfoPhase_[1]), c2 = std::cos(6.2832f * lfoPhase_[1]);
    const float depth = 0.00034f * sr;
    const float wobble[kTankLines] = {s1, c2, -c1, -s2, c1, s2, -s1, -c2};

    if (b != k.sizeFactor || decay != k.decay) {
        k.sizeFactor = b;
        k.decay = decay;
        for (int i = 0; i < kTankLines; ++i) k.gain[i] = std::pow(10.0f, -3 * base_[i] * b / (decay * sr));
    }
    for (int i = 0; i < kTankLines; ++i) {
        const float next = base_[i] * b + depth * wobble[i];
        c.length[i] = firstBlock_ ? next : prevLength_[i];
        c.lengthStep[i] = (next - c.length[i]) / static_cast<float>(frames);
        prevLength_[i] = next;
        c.gain[i] = k.gain[i];
    }
    c.wetGain = 0.78f * amount;
    // The tank is read for a whole piece before the piece is written: a piece stays shorter than
    // every line over the chunk (with a frame to spare for the rounding of the ramp).
    float shortest = c.length[0];
    for (int i = 0; i < kTankLines; ++i) shortest = std::min({shortest, c.length[i], prevLength_[i]});
    c.piece = std::clamp(static_cast<int>(shortest) - 2, 1, kPiece);
    firstBlock_ = false;
}

void Reverb::runFrames(float* left, float* right, int frames, Chunk& chunk) {
    ReverbFrames::run<false>(*this, left, right, frames, chunk);
}

QV_TARGET_AVX2 void Reverb::runFramesAvx2(float* left, float* right, int frames, Chunk& chunk) {
    ReverbFrames::run<true>(*this, left, right, frames, chunk);
}

void Reverb::process(float* left, float* right, int frames, float size, float decay, float tone, float lowCut,
                     float amount) {
    if (frames <= 0 || !(sampleRate_ > 0)) return;
    setUp(frames, size, decay, tone, lowCut, amount);
    run(left, right, frames);
}

void Reverb::setUp(int frames, float size, float decay, float tone, float lowCut, float amount) {
    if (frames <= 0 || !(sampleRate_ > 0)) return;
    size = std::isnan(size) ? 0 : std::clamp(size, 0.0f, 1.0f);
    decay = std::isnan(decay) ? 1 : std::clamp(decay, 0.01f, 100.0f);
    tone = std::isnan(tone) ? 0.5f : std::clamp(tone, 0.0f, 1.0f);
    lowCut = std::isnan(lowCut) ? 0 : std::clamp(lowCut, 0.0f, 1.0f);
    amount = std::isnan(amount) ? 0 : std::clamp(amount, 0.0f, 1.0f);
    // Filter states that decayed to almost nothing over the last chunk are set to 0 here, between
    // chunks, where the cut of a chunk into pieces cannot move the moment.
    for (float& state : inLow_) state = flushTiny(state);
    for (float& state : inHigh_) state = flushTiny(state);
    for (float& state : shelf_) state = flushTiny(state);
    for (float& state : damp_) state = flushTiny(state);
    setUpChunk(frames, size, decay, tone, lowCut, amount, chunk_);
}

void Reverb::run(float* left, float* right, int frames) {
    if (frames <= 0 || !(sampleRate_ > 0)) return;
    if (qv::useAvx2())
        runFramesAvx2(left, right, frames, chunk_);
    else
        runFrames(left, right, frames, chunk_);
}

}  // namespace engine
