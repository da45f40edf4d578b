// The Metal model: six inharmonic square oscillators, ring-modulated by Character, through two band-passes.
#pragma once

#include "dsp/simd.h"
#include "voices/body.h"

namespace qv {

// The mix of the six squares is constant between their edges, so it is band-limited as a whole:
// every edge, taken in time order within its sample, adds a minimum-phase step of the jump it
// makes in the mix (ring modulation included).
struct MetalBody : BodyDefaults {
    // The six oscillators' frequency ratios before the Spread exponent (a cymbal-like inharmonic set).
    static constexpr float kRatios[6] = {1, 1.4827f, 1.8003f, 2.5461f, 2.6303f, 3.8968f};

    // Two state-variable filters on one input, stepped together in the lanes of one vector (lane 0
    // the first, lane 1 the second, lanes 2 and 3 idle at zero): each lane takes the steps of
    // body::svfTick, so the same values, with no shuffles between the steps of one sample.
    struct BandPasses {
        using F4 = simd::F4;
        F4 a1, a2, a3, s1, s2;

        BandPasses(const Svf& first, const Svf& second)
            : a1{first.a1, second.a1, 0, 0}, a2{first.a2, second.a2, 0, 0}, a3{first.a3, second.a3, 0, 0},
              s1{first.s1, second.s1, 0, 0}, s2{first.s2, second.s2, 0, 0} {}
        void store(Svf& first, Svf& second) const {
            first.s1 = s1[0];
            first.s2 = s2[0];
            second.s1 = s1[1];
            second.s2 = s2[1];
        }
        // s = 2 m - s in one multiply-add, for the AVX2 build only (its kernels alone take kFused).
        QV_INLINE static F4 fusedStep(F4 s, F4 m) {
#if QV_HAS_AVX2_PATH
            const F4 two = {2, 2, 2, 2};
            asm("vfmsub231ps %[two], %[m], %[s]" : [s] "+x"(s) : [m] "x"(m), [two] "x"(two));
            return s;
#else
            return 2 * m - s;
#endif
        }
        // One sample through both; returns their band outputs in lanes 0 and 1. Where kFused the
        // new states are multiply-adds, as svfTick's (2 m is exact: the same values either way).
        template <bool kFused>
        QV_INLINE F4 band(float x) {
            const F4 m3 = x - s2;
            const F4 m1 = a1 * s1 + a2 * m3;
            const F4 m2 = s2 + a2 * s1 + a3 * m3;
            if constexpr (kFused) {
                s1 = fusedStep(s1, m1);
                s2 = fusedStep(s2, m2);
            } else {
                s1 = 2 * m1 - s1;
                s2 = 2 * m2 - s2;
            }
            return m1;
        }
    };

    float toEdge[6], inc[6] = {}, q[6];
    float mixed[body::kRunLength];  // the run's band-passed mix
    float current;  // the mix of the levels q, which holds between edges
    float ring, mix, kA, kB, scale;
    double tunedTo = -1;  // the frequency the increments were set for
    float total;     // the sum of the levels q (a whole number, -6..6)
    float ringSign;  // the product q[1] q[3] q[5] (+-1)
    BandPasses filters;
    Edges edges;

    static bool start(BodyState& s, const Note& note, Strike&) {
        const float tone = note.sound[LayerField::Tone];
        const float spreadExponent = note.sound[LayerField::Spread] + 0.5f;
        for (int j = 0; j < 6; ++j) s.metalRatio[j] = std::pow(kRatios[j], spreadExponent);
        s.filterA.set(3000 * std::exp2(2 * tone), 1 / 1.2f, note.sampleRate);
        s.filterB.set(6000 * std::exp2(1.3f * tone), 1 / 1.5f, note.sampleRate);
        // Each square is high for the first half turn; its next edge is half a turn or a turn on.
        for (int j = 0; j < 6; ++j) {
            s.metalLevel[j] = s.metalPhase[j] < 0.5f ? 1.0f : -1.0f;
            s.metalToEdge[j] = (s.metalLevel[j] > 0 ? 0.5f : 1.0f) - s.metalPhase[j];
        }
        // The oscillators start a sample before the first one: the mix steps up from silence there.
        Edges(s.edges).addJump(mixFor(s.metalLevel, note.sound[LayerField::Char]), 1);
        return true;
    }

    MetalBody(BodyState& s, const Note& note, const Block&)
        : ring(note.sound[LayerField::Char] * 0.5f), mix(1 - note.sound[LayerField::Char]), kA(s.filterA.k),
          kB(s.filterB.k), scale(1.1f * note.sound[LayerField::Body]), filters(s.filterA, s.filterB), edges(s.edges) {
        total = 0;
        for (int j = 0; j < 6; ++j) {
            toEdge[j] = s.metalToEdge[j];
            q[j] = s.metalLevel[j];
            total += q[j];
        }
        ringSign = q[1] * q[3] * q[5];
        current = mixNow();
    }
    // The highest square's third harmonic (10 dB down), at the start of the pitch sweep.
    static double tonalTop(const BodyState& s, const Note& note) {
        return 3.0 * note.sound[LayerField::Tune] * std::max(1.0f, note.pitchMul) * s.metalRatio[5];
    }
    // An oscillator at or above half the rate stands still: band-limited, nothing of it is left.
    // A pitch that has not moved since the last run of the block leaves the increments as they are.
    void retune(const BodyState& s, double f, double dt, double, bool) {
        if (f == tunedTo) return;
        tunedTo = f;
        for (int j = 0; j < 6; ++j) {
            const double cycles = f * s.metalRatio[j] * dt;
            inc[j] = cycles < 0.5 ? static_cast<float>(cycles) : 0.0f;
        }
    }
    // The mix of six square levels: ring modulation by Character, the plain sum for the rest.
    static float mixFor(const float* levels, float character) {
        float sum = 0;
        for (int j = 0; j < 6; ++j) sum += levels[j];
        float ringed = levels[1] * levels[3] * levels[5] * (character * 0.5f);
        if (sum < 0) ringed = -ringed;
        return ringed + (1 - character) * sum / 6;
    }
    // The same for the levels q, from their sum and ring product (both exact, so the same value).
    float mixNow() const {
        float ringed = ringSign * ring;
        if (total < 0) ringed = -ringed;
        return ringed + mix * total / 6;
    }
    // Which of the lanes are set in a comparison's mask, as bits.
    static unsigned laneBits(simd::F4 x, simd::F4 limit) {
        using I4 = int32_t __attribute__((vector_size(16)));
        const I4 mask = x <= limit;
#if defined(__SSE__) || defined(__x86_64__)
        return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<simd::F4>(mask)));
#else
        return (mask[0] & 1u) | (mask[1] & 2u) | (mask[2] & 4u) | (mask[3] & 8u);
#endif
    }
    // The mix of the next samples, band-limited and through the two band-passes, in loops of its
    // own. The six phases step in two vectors of four (the last two lanes idle, never at an
    // edge); a sample where any reaches an edge keeps their phases and moves those lanes on by
    // half a turn. The samples with edges are then taken in order.
    template <int kLanes = 4>
    QV_INLINE void run(int count) {
        using F4 = simd::F4;
        constexpr bool kFused = kLanes == 8;  // the AVX2 build's run, whose filters may fuse
        float left[body::kRunLength][8];  // at the samples with edges: the phase left to them
        unsigned atEdge[body::kRunLength];  // and which oscillators have them
        int edgeSample[body::kRunLength + 1];
        int withEdges = 0;
        F4 low = {toEdge[0], toEdge[1], toEdge[2], toEdge[3]}, high = {toEdge[4], toEdge[5], 1, 1};
        const F4 lowInc = {inc[0], inc[1], inc[2], inc[3]}, highInc = {inc[4], inc[5], 0, 0};
        const F4 zero = {0, 0, 0, 0};
        for (int i = 0; i < count; ++i) {
            low -= lowInc;
            high -= highInc;
            const unsigned bits = laneBits(low, zero) | laneBits(high, zero) << 4;
            if (bits != 0) {
                std::memcpy(left[withEdges], &low, sizeof low);
                std::memcpy(left[withEdges] + 4, &high, sizeof high);
                atEdge[withEdges] = bits;
                edgeSample[withEdges++] = i;
                low = low <= 0.0f ? low + 0.5f : low;
                high = high <= 0.0f ? high + 0.5f : high;
            }
        }
        edgeSample[withEdges] = count;
        for (int j = 0; j < 4; ++j) toEdge[j] = low[j];
        toEdge[4] = high[0];
        toEdge[5] = high[1];
        // The jumps of each sample with edges, and the mix after them.
        EdgeEvents events;
        float after[body::kRunLength];
        float level = current;
        for (int e = 0; e < withEdges; ++e) after[e] = current = addEdges(events, edgeSample[e], atEdge[e], left[e]);
        // Sample by sample: a sample's jumps add their corrections from it on, after which its
        // own is complete; the mix with it goes through the band-passes. The filters' recursion
        // overlaps the corrections of the samples after.
        float* const pending = edges.pending + edges.head;
        int e = 0, event = 0;
        for (int i = 0; i < count; ++i) {
            if (i == edgeSample[e]) {
                level = after[e++];
                for (; event < events.count && events.list[event].sample == i; ++event)
                    Edges::addJumpAt(pending + i, events.list[event].size, events.list[event].time);
            }
            const float x = level + pending[i];
            pending[i] = 0;
            const F4 band = filters.band<kFused>(x);
            mixed[i] = band[0] * kA + 0.7f * band[1] * kB;
        }
        // The corrections taken, the buffer moves on (take of no samples moves its window).
        edges.head += count;
        edges.take(mixed, 0);
    }
    float sample(int i, const RunInputs& in) const { return mixed[i] * in.bodyEnv[i] * scale; }
    // The edges of sample `i` (the oscillators set in `bits`, `left` their phases past the edge)
    // in time order, each jump taken with the levels the others have at that moment; returns
    // the new mix.
    float addEdges(EdgeEvents& events, int i, unsigned bits, const float* left) {
        auto flip = [&](int j) {
            q[j] = -q[j];
            total += 2 * q[j];
            if (j & 1) ringSign = -ringSign;
        };
        if ((bits & (bits - 1)) == 0) {  // one edge: the common case
            const int j = __builtin_ctz(bits);
            const float since = inc[j] > 0 ? -left[j] / inc[j] : 0;
            flip(j);
            const float after = mixNow();
            events.jump(i, after - current, since);
            return after;
        }
        int order[6];
        float since[6];
        int count = 0;
        for (; bits != 0; bits &= bits - 1) {
            const int j = __builtin_ctz(bits);
            since[j] = inc[j] > 0 ? -left[j] / inc[j] : 0;
            int at = count++;
            for (; at > 0 && since[order[at - 1]] < since[j]; --at) order[at] = order[at - 1];
            order[at] = j;
        }
        float before = current;
        for (int e = 0; e < count; ++e) {
            flip(order[e]);
            const float after = mixNow();
            events.jump(i, after - before, since[order[e]]);
            before = after;
        }
        return before;
    }
    void store(BodyState& s) const {
        std::copy(std::begin(toEdge), std::end(toEdge), s.metalToEdge);
        std::copy(std::begin(q), std::end(q), s.metalLevel);
        filters.store(s.filterA, s.filterB);
        edges.store(s.edges);
    }
};

}  // namespace qv
