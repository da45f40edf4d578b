// Headroom and dynamics of the factory kits beside House, measured through the engine: one hit at
// full velocity leaves the limiter nearly idle in every FX state, and velocity 0.8 and 1 sound
// clearly apart on every pad whose level follows velocity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/factory_kits.h"
#include "sound_measures.h"

namespace qv {
namespace {

// House keeps its published rows, which drive the limiter on purpose; the rules are for the others.
constexpr int kFirstRuledKit = 1;

struct PadHit {
    int kit, pad;
};

// Every pad in use of every ruled kit.
std::vector<PadHit> ruledPads() {
    std::vector<PadHit> pads;
    for (int k = kFirstRuledKit; k < kFactoryKitCount; ++k) {
        const Kit kit = factoryKit(k);
        for (int p = 0; p < kPadCount; ++p)
            if (kit.pads[p].inUse()) pads.push_back({k, p});
    }
    return pads;
}

std::string where(const PadHit& hit, const Kit& kit) {
    return std::string(kFactoryKits[hit.kit].name) + " / " + kit.pads[hit.pad].name;
}

// Gain reduction is read from the engine's own limiter meter (the smallest gain the limiter
// applied, published after every render call) while one full-velocity hit plays from a fresh
// engine, rendered in 32-frame calls until 0.3 s after its loudest sample. Bound: 1 dB in each of
// the four FX states, the trim of the state included.
TEST(FactoryKitHeadroom, NoFullVelocityHitDrivesTheLimiterOverOneDecibel) {
    constexpr double kMaxReduction = 1.0;  // dB
    const std::vector<PadHit> pads = ruledPads();
    std::vector<std::array<double, kFxStateCount>> reduction(pads.size());
    measure::forEach(static_cast<int>(pads.size()), [&](int i) {
        const Kit kit = factoryKit(pads[static_cast<size_t>(i)].kit);
        for (int s = 0; s < kFxStateCount; ++s)
            reduction[static_cast<size_t>(i)][static_cast<size_t>(s)] =
                measure::measureHit(kit, s, pads[static_cast<size_t>(i)].pad, 1).gainReduction;
    });
    double deepest = 0;
    for (size_t i = 0; i < pads.size(); ++i) {
        const Kit kit = factoryKit(pads[i].kit);
        for (int s = 0; s < kFxStateCount; ++s) {
            deepest = std::max(deepest, reduction[i][static_cast<size_t>(s)]);
            EXPECT_LE(reduction[i][static_cast<size_t>(s)], kMaxReduction) << where(pads[i], kit) << " in " << kFxNames[s];
        }
    }
    std::printf("%zu pads, deepest gain reduction of one full-velocity hit: %.2f dB\n", pads.size(), deepest);
    EXPECT_GT(pads.size(), 600u);  // every kit's pads were measured
}

// The step is measured as short-term loudness (the loudest 100 ms of the weighted output, what the
// ear takes as how hard a drum was struck; a click's single highest sample can stand still while
// the body it starts grows), in the Dry state: a factory kit loads in it, and no bus compressor
// stands between the pad and the output there (the compressor of Room, Mix and Big narrows the
// steps by design). Bound: 1.5 dB from velocity 0.8 to 1 on every pad whose level follows velocity.
TEST(FactoryKitHeadroom, VelocityEightTenthsAndFullAreAtLeastOneAndAHalfDecibelsApart) {
    constexpr double kMinStep = 1.5;  // dB
    const std::vector<PadHit> pads = ruledPads();
    std::vector<double> step(pads.size(), 1e9);
    std::vector<char> follows(pads.size(), 0);
    measure::forEach(static_cast<int>(pads.size()), [&](int i) {
        const PadHit& hit = pads[static_cast<size_t>(i)];
        const Kit kit = factoryKit(hit.kit);
        if (!measure::followsVelocity(kit, hit.pad)) return;
        follows[static_cast<size_t>(i)] = 1;
        step[static_cast<size_t>(i)] =
            measure::measureHit(kit, 0, hit.pad, 1).loudness - measure::measureHit(kit, 0, hit.pad, 0.8f).loudness;
    });
    size_t counted = 0;
    double least = 1e9;
    for (size_t i = 0; i < pads.size(); ++i) {
        if (!follows[i]) continue;
        ++counted;
        least = std::min(least, step[i]);
        EXPECT_GE(step[i], kMinStep) << where(pads[i], factoryKit(pads[i].kit));
    }
    std::printf("%zu pads follow velocity; the smallest step from 0.8 to 1 is %.2f dB\n", counted, least);
    EXPECT_GT(counted, 600u);  // the rule has real work to do
}

// A kit whose velocity sensitivity is 0, or a pad whose layers ignore velocity, has no velocity
// response, so the rule above does not apply to it.
TEST(FactoryKitHeadroom, VelocityResponseFollowsTheSensitivityAndTheLayers) {
    Kit kit = factoryKit(1);
    ASSERT_TRUE(measure::followsVelocity(kit, 0));
    kit.master[MasterField::Velocity] = 0;
    EXPECT_FALSE(measure::followsVelocity(kit, 0));
    const double step = measure::measureHit(kit, 0, 0, 1).loudness - measure::measureHit(kit, 0, 0, 0.8f).loudness;
    EXPECT_NEAR(step, 0, 0.01);
    kit = factoryKit(1);
    for (Sound& layer : kit.pads[0].layers) layer[LayerField::VelLevel] = 0;
    EXPECT_FALSE(measure::followsVelocity(kit, 0));
}

}  // namespace
}  // namespace qv
