// A factory hat through the whole engine keeps its aliases down: the Techno kit's Open Hat.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/drums.h"
#include "kit/factory_kits.h"
#include "tests/voices/alias_measure.h"

namespace qv {
namespace {

// A one-pad kit with the factory pad on pad 0 and a transparent main output: no buses, no
// compressor, glue or tape, the limiter off, the kit's own Aggro.
Kit onePadKit(const Kit& source, int pad) {
    Kit kit;
    kit.pads[0] = source.pads[pad];
    kit.aggro = source.aggro;
    kit.fx = 0;
    for (FxSnapshot& state : kit.fxStates) state[FxSnapshot::kTrim] = 0;
    for (int field : {MasterField::ReverbLevel, MasterField::DelayLevel, MasterField::Compressor, MasterField::Glue,
                      MasterField::Tape, MasterField::Limiter, MasterField::Volume})
        kit.master[field] = 0;
    return kit;
}

// The main output's left channel of one full-velocity hit, with the output delay taken off.
std::vector<float> renderHit(const Kit& kit, float rate, float seconds) {
    Drums drums;
    drums.setSampleRate(rate);
    switchKit(drums, kit);
    drums.postNoteOn(0, 1, false);
    const int lag = drums.outputDelay() - 1;
    const int n = static_cast<int>(rate * seconds) + lag;
    std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    for (int i = 0; i < n; i += 256) {
        float* outputs[2] = {left.data() + i, right.data() + i};
        drums.render(outputs, 1, std::min(256, n - i));
    }
    return {left.begin() + lag, left.end()};
}

// Alias energy as in the voices' own test (tests/voices/band_limit_test.cpp): at 44.1 and
// 48 kHz against four times the rate. The hat's noise and click are random at every rate, so
// the test takes its Metal body through its pad chain (a high-pass at 5.5 kHz) alone.
TEST(BandLimitedKits, TechnoOpenHatAliasesStayFiftyDecibelsDown) {
    const Kit techno = factoryKit(1);
    ASSERT_STREQ(techno.name, "Techno");
    constexpr int kOpenHat = 10;  // A11
    ASSERT_STREQ(techno.pads[kOpenHat].name, "Open Hat");
    Kit kit = onePadKit(techno, kOpenHat);
    for (Sound& layer : kit.pads[0].layers) {
        layer[LayerField::Noise] = 0;
        layer[LayerField::Snap] = 0;
    }
    for (const float rate : {44100.0f, 48000.0f})
        EXPECT_LT(alias::energyDb(renderHit(kit, rate, 1), renderHit(kit, 4 * rate, 1)), -50) << rate;
}

}  // namespace
}  // namespace qv
