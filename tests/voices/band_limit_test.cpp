// Alias energy of the band-limited models and shapers, and sounds below the alias limit left as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/denormals.h"
#include "dsp/fast_tanh.h"
#include "dsp/maths.h"
#include "tests/voices/alias_measure.h"
#include "tests/voices/voice_probe.h"
#include "voices/pad_chain.h"
#include "voices/voice.h"

namespace qv {
namespace {

using F = LayerField;

// A layer without per-hit variation, pitch sweep, noise or click: what is left is deterministic
// and the same sound at every rate.
Sound steadyLayer(int model, float tune) {
    Sound s;
    s[F::Model] = static_cast<float>(model);
    s[F::Tune] = tune;
    s[F::Decay] = 0.5f;
    s[F::Vary] = 0;
    s[F::Pitch] = 0;
    s[F::Snap] = 0;
    s[F::Noise] = 0;
    return s;
}

struct Hit {
    const char* name;
    Sound sound;
    int grit = -1;  // pad grit type, -1 for none
    float gritAmount = 0;
    bool muteClick = false;  // Snap only for the brightness it gives
};

// One full-velocity hit rendered at `rate` in 64-sample blocks, through a pad chain when the
// hit asks for grit, for half a second.
std::vector<float> render(const Hit& hit, float rate) {
    DenormalScope flush;
    Voice voice;
    voice.prepare(rate);
    voice.start(hit.sound, 1, 0, 0, 7, 1);
    if (hit.muteClick) VoiceProbe::muteClick(voice);
    PadChain chain;
    PadFx fx;
    if (hit.grit >= 0) {
        fx[PadField::Grit] = static_cast<float>(hit.grit);
        fx[PadField::GritAmount] = hit.gritAmount;
    }
    const int n = static_cast<int>(rate * 0.5f);
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    for (int i = 0; i < n; i += 64) {
        const int count = std::min(64, n - i);
        voice.render(out.data() + i, count);
        if (hit.grit >= 0) chain.process(out.data() + i, count, fx, rate);
    }
    return out;
}

double aliasDb(const Hit& hit, float rate) { return alias::energyDb(render(hit, rate), render(hit, 4 * rate)); }

TEST(AliasMeasure, ReferenceDecimatorIsFlatBelowItsBandAndClosedAboveHalfTheRate) {
    const alias::Decimator decimator;
    for (double f = 0; f <= alias::Decimator::kPass; f += 0.001) EXPECT_NEAR(decimator.gainDb(f), 0, 0.0001) << f;
    for (double f = alias::Decimator::kStop; f <= 0.5; f += 0.0005) EXPECT_LT(decimator.gainDb(f), -100) << f;
}

// The measure must see aliasing where there is some: a naive square, rendered by hand.
TEST(AliasMeasure, FindsTheAliasesOfANaiveSquare) {
    auto square = [](float rate) {
        std::vector<float> out(static_cast<size_t>(rate / 2));
        float phase = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            phase += 1500 / rate;
            if (phase >= 1) phase -= 1;
            out[i] = (phase < 0.5f ? 1.0f : -1.0f) * std::exp(-6.0f * static_cast<float>(i) / rate);
        }
        return out;
    };
    EXPECT_GT(alias::energyDb(square(48000), square(192000)), -35);
}

// Alias energy at 44.1 and 48 kHz: the render against the render at four times the rate
// brought down by the reference decimator (magnitude spectra compared, see alias_measure.h).
// Noise and click are random at every rate and left out; FM's index 9 needs a full Snap for
// its brightness, so there the click is muted after the start.
TEST(BandLimitedVoices, AliasEnergyStaysUnderItsBound) {
    struct Case {
        Hit hit;
        double bound;  // dB
    };
    std::vector<Case> cases;
    {
        Sound s = steadyLayer(Model::Fm, 3037);
        s[F::Char] = 1;  // index 9 x (0.6 brightness + 0.4) with brightness 1
        s[F::Spread] = 0.25f;  // modulator ratio 1
        s[F::Tone] = 1;
        s[F::Snap] = 1;
        cases.push_back({{"FM index 9 at 3037 Hz", s, -1, 0, true}, -35});
        s[F::Char] = 0.5f;
        cases.push_back({{"FM index 4.5 at 3037 Hz", s, -1, 0, true}, -50});
    }
    for (const float tune : {330.0f, 560.0f, 800.0f, 1500.0f}) {
        Sound s = steadyLayer(Model::Pair, tune);
        s[F::Char] = 0;  // squares
        s[F::Spread] = tune == 330 ? 0.0f : 0.48f;
        s[F::Tone] = 0.55f;
        cases.push_back({{"Pair squares", s}, -50});
    }
    {
        Sound s = steadyLayer(Model::Pair, 700);
        s[F::Char] = 0.6f;  // squares and triangles
        cases.push_back({{"Pair squares and triangles", s}, -50});
    }
    {
        Sound s = steadyLayer(Model::Analog, 3541);
        s[F::Char] = 1;
        cases.push_back({{"Analog triangle at 3541 Hz", s}, -50});
        s[F::Char] = 0;
        s[F::Drive] = 1;
        cases.push_back({{"layer Drive 1 on a 3541 Hz sine", s}, -50});
        s[F::Drive] = 0;
        cases.push_back({{"pad Drive 1 on a 3541 Hz sine", s, 0, 1}, -50});
        cases.push_back({{"pad Fold 1 on a 3541 Hz sine", s, 2, 1}, -50});
        cases.push_back({{"pad Fold 0.5 on a 3541 Hz sine", s, 2, 0.5f}, -50});
    }
    for (const float tune : {1523.0f, 4057.0f}) cases.push_back({{"Metal", steadyLayer(Model::Metal, tune)}, -50});
    std::printf("%-38s %9s %9s %9s\n", "alias energy (dB)", "44.1 kHz", "48 kHz", "bound");
    for (const Case& c : cases) {
        double measured[2] = {};
        int r = 0;
        for (const float rate : {44100.0f, 48000.0f}) {
            measured[r++] = aliasDb(c.hit, rate);
            EXPECT_LT(measured[r - 1], c.bound) << c.hit.name << " at " << c.hit.sound[F::Tune] << " Hz, " << rate;
        }
        std::string name = c.hit.name;
        if (name.find(" Hz") == std::string::npos)
            name += " at " + std::to_string(static_cast<int>(c.hit.sound[F::Tune])) + " Hz";
        std::printf("%-38s %9.1f %9.1f %9.0f\n", name.c_str(), measured[0], measured[1], c.bound);
    }
}

// What a voice played before the band-limiting, written out from the models' definitions: the
// Analog and FM bodies with their pitch sweep and drive. The phases run in float as the voice's
// do (their rounding would otherwise drift apart by more than the bound); the rest is double.
// Only for layers without noise, click and attack, at full velocity and Level 1.
std::vector<float> naiveRender(const Sound& s, float rate, int n) {
    const double dt = 1.0 / rate;
    const bool fm = s[F::Model] == static_cast<float>(Model::Fm);
    const double curve = fm ? 1.0 : std::exp2((s[F::Spread] - 0.5) * 3);
    const double bodyDecay = std::exp(-6.9 * dt / std::max(0.005f, s[F::Decay]));
    const double brightness = std::clamp(0.4 * s[F::Snap] + 0.45 * s[F::Tone] + 0.15, 0.0, 1.0);
    const double ratio = 0.5 * std::exp2(4 * s[F::Spread]);
    const double tau = std::max(0.004, 0.3 * s[F::Decay]);
    const double g = 1 + 14 * s[F::Drive] * s[F::Drive];
    std::vector<float> out(static_cast<size_t>(n));
    float carrier = 0, modulator = 0, inc = 0, incM = 0;
    double env = 1;
    for (int i = 0; i < n; ++i) {
        const double t = i * dt;
        if (i % 16 == 0) {
            const auto pitch = static_cast<float>(
                std::exp2(std::exp(-t * curve / std::max(0.001f, s[F::PitchTime])) * s[F::Pitch] / 12));
            const double f = static_cast<double>(s[F::Tune]) * pitch;
            inc = static_cast<float>(f * dt - std::floor(f * dt));
            incM = static_cast<float>(f * ratio * dt - std::floor(f * ratio * dt));
        }
        carrier += inc;
        if (carrier >= 1) carrier -= 1;
        modulator += incM;
        if (modulator >= 1) modulator -= 1;
        double x;
        if (fm) {
            const double depth = 9 * s[F::Char] * std::exp(-t / tau) * (0.6 * brightness + 0.4);
            x = std::sin(kTwoPi * carrier + depth * std::sin(kTwoPi * modulator)) * env * 0.85 * s[F::Body];
        } else {
            const double sine = std::sin(kTwoPi * carrier);
            float shifted = carrier + 0.75f;
            if (shifted >= 1) shifted -= 1;
            const double tri = 2 * std::fabs(2 * shifted - 1) - 1;
            x = ((tri - sine) * s[F::Char] + sine) * env * 0.9 * s[F::Body];
        }
        if (s[F::Drive] > 0) x = std::tanh(x * g) / std::tanh(g) * (1 + 0.5 * s[F::Drive]);
        out[static_cast<size_t>(i)] = static_cast<float>(x);
        env *= bodyDecay;
    }
    return out;
}

TEST(BandLimitedVoices, SoundsBelowTheAliasLimitKeepTheirSound) {
    struct Case {
        const char* name;
        Sound sound;
    };
    std::vector<Case> cases;
    cases.push_back({"a 100 Hz sine", steadyLayer(Model::Analog, 100)});
    {
        Sound kick = steadyLayer(Model::Analog, 52);  // a swept kick with a touch of triangle and drive
        kick[F::Pitch] = 32;
        kick[F::PitchTime] = 0.025f;
        kick[F::Char] = 0.08f;
        kick[F::Drive] = 0.2f;
        cases.push_back({"a driven kick", kick});
    }
    {
        Sound bell = steadyLayer(Model::Fm, 200);  // sidebands far below half the rate
        bell[F::Char] = 0.4f;
        bell[F::Spread] = 0.5f;
        cases.push_back({"a low FM tone", bell});
    }
    for (const Case& c : cases) {
        for (const float rate : {44100.0f, 48000.0f}) {
            const int n = static_cast<int>(rate * 0.5f);
            const std::vector<float> rendered = render({c.name, c.sound}, rate);
            EXPECT_LT(alias::differenceDb(naiveRender(c.sound, rate, n), rendered), -60) << c.name << " at " << rate;
        }
    }
}

}  // namespace
}  // namespace qv
