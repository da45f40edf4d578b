// Every voice model at the extremes of its settings: finite, free of denormals, bounded and ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "voices/voice.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace qv {
namespace {

using F = LayerField;

// Runs the enclosed code with denormals kept (no flush-to-zero), so any the voice makes show.
class DenormalsKept {
public:
#if defined(__SSE__) || defined(__x86_64__)
    DenormalsKept() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ & ~(0x8000u | 0x0040u)); }
    ~DenormalsKept() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

struct SweepCase {
    Sound sound;
    float velocity;
    float rate;
};

// Each model with all settings at their minimum, all at their maximum, and a seeded set of
// mixtures of the two; velocity and sample rate vary between cases.
std::vector<SweepCase> sweepCases() {
    std::vector<SweepCase> cases;
    uint32_t lcg = 2024;
    auto coin = [&lcg] {
        lcg = lcg * 1664525u + 1013904223u;
        return (lcg >> 16) & 1u;
    };
    const float rates[] = {44100, 48000, 96000, 22050, 192000};
    for (int model = 0; model < kModelCount; ++model) {
        for (int variant = 0; variant < 14; ++variant) {
            Sound s;
            for (int field = 0; field < kSoundFieldCount; ++field) {
                const bool high = variant == 0 ? false : variant == 1 ? true : coin() != 0;
                s[field] = high ? kSoundFields[field].max : kSoundFields[field].min;
            }
            s[F::Model] = static_cast<float>(model);
            s[F::On] = 1;
            s[F::VelLow] = 0;
            s[F::VelHigh] = 1;
            const float velocity = variant % 3 == 0 ? 0.0f : 1.0f;
            cases.push_back({s, velocity, rates[variant % 5]});
        }
    }
    return cases;
}

TEST(VoiceSweep, ExtremeSettingsStayFiniteWithoutDenormalsAndEnd) {
    DenormalsKept keep;
    constexpr int kBlock = 64;
    constexpr float kCeiling = 64;  // far above any sound, far below a runaway resonator
    Voice v;
    float preparedRate = 0;
    int index = 0;
    for (const SweepCase& c : sweepCases()) {
        if (c.rate != preparedRate) {
            v.prepare(c.rate);
            preparedRate = c.rate;
        }
        v.start(c.sound, c.velocity, 0, 0, static_cast<uint32_t>(index * 7919 + 1), static_cast<uint64_t>(index));
        // An automatic release after 50 ms shortens what can be released; long attacks run out.
        const long autoRelease = static_cast<long>(0.05 * c.rate);
        v.releaseAfter(static_cast<int32_t>(autoRelease));
        const Sound& s = v.sound();
        const bool releases = s[F::Attack] <= 0.1f;
        const double longest = 1.5 * std::max({static_cast<double>(s[F::Decay]), static_cast<double>(s[F::NoiseDecay]), 0.05});
        const double limitSeconds = releases ? 0.05 + std::log(1e4) / 6.9 * v.releaseTime() + 0.1
                                             : s[F::Attack] + 0.1 + 2.5 * longest;
        const long limit = static_cast<long>(limitSeconds * c.rate) + kBlock;

        float out[kBlock];
        long done = 0;
        float peak = 0;
        bool ended = false;
        while (done <= limit) {
            std::fill(std::begin(out), std::end(out), 0.0f);
            v.gridPoint();  // the engine's grid: a block of 64 is one grid cell
            const bool alive = v.render(out, kBlock) && v.active();
            for (float x : out) {
                ASSERT_TRUE(std::isfinite(x)) << "case " << index << " model " << v.model() << " at " << done;
                ASSERT_NE(std::fpclassify(x), FP_SUBNORMAL) << "case " << index << " model " << v.model() << " at " << done;
                peak = std::max(peak, std::fabs(x));
            }
            done += kBlock;
            if (!alive) {
                ended = true;
                break;
            }
        }
        EXPECT_TRUE(ended) << "case " << index << " model " << v.model() << " still active after " << limitSeconds << " s";
        EXPECT_LT(peak, kCeiling) << "case " << index << " model " << v.model();
        ++index;
    }
}

}  // namespace
}  // namespace qv
