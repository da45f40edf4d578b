// The resonator bank's run-ahead free decay against its sample-by-sample tick.
#include "voices/resonator_bank.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace qv {
namespace {

// Sounding, silent and decayed modes, every run length and with and without the strike: the same
// outputs and states as tick, bit for bit (zeros compared by value: leaving out the input's term
// may change only their sign), for both sizes of bank (the twelve-mode one has a second vector).
template <int N>
void expectDecayIsTick() {
    SCOPED_TRACE(testing::Message() << N << " modes");
    auto same = [](float a, float b) { return a == 0 ? b == 0 : std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); };
    constexpr int kTiny1 = N - 2, kTiny2 = N - 1;  // the last two start tiny
    BodyState s;
    for (int i = 0; i < BodyState::kMaxModes; ++i) {
        Resonator& m = s.modes[i];
        m.r = 0.9999f - 0.001f * static_cast<float>(i);
        body::tune(m, 90.0 * (1 + 1.37 * i), 48000);
        m.amplitude = i < kTiny1 ? 0.05f + 0.01f * static_cast<float>(i) : 0.0f;  // two silent slots
        m.y1 = i < kTiny1 ? 0.3f * std::sin(static_cast<float>(i)) : 0.0f;
        m.y2 = i < kTiny1 ? 0.3f * std::cos(static_cast<float>(i)) : 0.0f;
    }
    // A state that has decayed to nothing, and a tiny one beside a sounding one.
    s.modes[kTiny1].y1 = 1e-22f;
    s.modes[kTiny1].y2 = -1e-23f;
    s.modes[kTiny2].y1 = 1e-22f;
    s.modes[kTiny2].y2 = 0.25f;
    {
        // The states go back to the modes they came from.
        ResonatorBank<N> fresh(s);
        BodyState back;
        fresh.store(back);
        for (int i = 0; i < N; ++i) {
            EXPECT_EQ(back.modes[i].y1, s.modes[i].y1) << "mode " << i;
            EXPECT_EQ(back.modes[i].y2, s.modes[i].y2) << "mode " << i;
        }
    }
    for (float impulse : {0.0f, 1.0f})
        for (int count = 1; count <= body::kRunLength; ++count) {
            ResonatorBank<N> ticked(s), ahead(s);
            auto gain = [](const Resonator& m) { return m.amplitude; };
            for (ResonatorBank<N>* bank : {&ticked, &ahead}) {
                bank->load(s, gain);
                bank->zeroDecayed();  // as at a control update
            }
            // A control update zeroes a resonator whose two states are both below kTiny, only that one.
            EXPECT_EQ(ahead.state1(kTiny1), 0.0f);
            EXPECT_EQ(ahead.state2(kTiny1), 0.0f);
            EXPECT_EQ(ahead.state1(kTiny2), 1e-22f);
            EXPECT_EQ(ahead.state2(kTiny2), 0.25f);
            EXPECT_EQ(ahead.state1(3), s.modes[3].y1);
            float out[body::kRunLength];
            for (int run = 0; run < 3; ++run) {  // the states carry from run to run
                ahead.decay(out, run == 0 ? impulse : 0.0f, count);
                for (int k = 0; k < count; ++k) {
                    const float expected = ticked.tick(run == 0 && k == 0 ? impulse : 0.0f);
                    EXPECT_TRUE(same(out[k], expected)) << "impulse " << impulse << " count " << count << " run " << run
                                                        << " sample " << k << ": " << out[k] << " " << expected;
                }
                for (int i = 0; i < N; ++i) {
                    EXPECT_TRUE(same(ahead.state1(i), ticked.state1(i)) && same(ahead.state2(i), ticked.state2(i)))
                        << "count " << count << " mode " << i;
                }
            }
            EXPECT_NE(out[count - 1], 0.0f);  // the modes still sound
        }
}

TEST(ResonatorBank, DecayIsTickSampleBySample) {
    expectDecayIsTick<8>();
    expectDecayIsTick<BodyState::kMaxModes>();
}

}  // namespace
}  // namespace qv
