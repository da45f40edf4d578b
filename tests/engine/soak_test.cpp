// Numeric soak: random settings of every parameter and field, three rates, blocks of 1..4096 frames.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "dsp/denormals.h"
#include "effects/limiter.h"
#include "engine/drums.h"
#include "groove/library.h"
#include "kit/factory_kits.h"
#include "library/state_blob.h"

namespace qv {
namespace {

// A random value for a field row: often an end of the range, otherwise anywhere along the
// knob's own curve; stepped rows sometimes get a value between steps, as a stored kit may hold.
float randomValue(std::mt19937& rng, const SoundField& row) {
    // Each end of the range comes up once in ten draws, far more often than an even spread would
    // reach it.
    const unsigned pick = rng() % 10;
    if (pick == 0) return row.min;
    if (pick == 1) return row.max;
    const float knob = static_cast<float>(rng() % 100001) / 100000;
    // This is a straight line instead of the knob's curve, without rounding to a step: a row from
    // 0 to 4 at knob 0.3 gives 1.2.
    if (row.steps != 0 && pick == 2) return row.min + (row.max - row.min) * knob;
    return knobToValue(row, knob);
}

// The totals of one run over all its trials. The first row tells how much was exercised, the
// second counts faults and is expected to stay at zero.
struct SoakFigures {
    long trials = 0, calls = 0, samples = 0, limitedSamples = 0, soundingTrials = 0, grooveTrials = 0;
    long nonFinite = 0, denormals = 0, overCeiling = 0, modeChanges = 0;
    float loudestLimited = 0;
};

// The caller's floating-point environment as render must leave it: the control bits (rounding,
// masks, flush modes), not the status flags that arithmetic raises.
unsigned long controlMode() { return static_cast<unsigned long>(DenormalScope::currentMode()) | 0x3Fu; }

// One engine lives through all trials, so voices, tails and settings left by one trial meet the
// next one's random settings. run() sets up each trial and renderTrial() renders and checks it.
class NumericSoak {
public:
    explicit NumericSoak(unsigned seed) : rng_(seed), drums_(std::make_unique<Drums>()) {
        for (auto& channel : channels_) channel.resize(kMostFrames);
        // The addresses are taken only after every channel has its final size, as resizing could
        // move the samples.
        for (auto& channel : channels_) pointers_.push_back(channel.data());
    }

    void run(float rate, int trials) {
        drums_->setSampleRate(rate);
        const std::span<const GrooveRecord> grooves = factoryGrooves();
        bool limiterWasOn = false;
        for (int t = 0; t < trials; ++t) {
            if (rng_() % 12 == 0) switchKit(*drums_, factoryKit(static_cast<int>(rng_() % kFactoryKitCount)));
            randomise();
            // The limiter is chosen separately and stored after randomise(), which may have
            // changed it, so that the checks know its true state.
            const bool limiterOn = rng_() % 4 != 0;
            {
                // The live kit is released at the end of this block, before rendering, so that the
                // render does not find it held.
                Drums::LiveKit live = drums_->liveKit();
                live.store(live->master[MasterField::Limiter], limiterOn ? 1.0f : 0.0f);
            }
            const bool groove = rng_() % 3 == 0;
            if (groove) {
                GrooveChoice choice = drums_->groove();
                choice.speed = static_cast<int32_t>(rng_() % 3);
                choice.flair.on = static_cast<int32_t>(rng_() % 2);
                choice.flair.seed = static_cast<int32_t>(rng_());
                drums_->setTempo(40 + static_cast<double>(rng_() % 260));
                choice.grooveId = grooves[rng_() % grooves.size()].id;
                drums_->setGroove(choice);
                ++figures_.grooveTrials;
            }
            drums_->setOwnPlay(groove);
            const int hits = static_cast<int>(rng_() % 12);
            for (int h = 0; h < hits; ++h)
                drums_->postNoteOn(static_cast<int>(rng_() % kPadCount), static_cast<float>(rng_() % 101) / 100,
                                   rng_() % 2 == 0);
            // A trial lasts 0.02 to 0.119 seconds, at 48000 Hz roughly 960 to 5712 frames, so that
            // one often needs several calls.
            const long frames = static_cast<long>(rate * (0.02f + static_cast<float>(rng_() % 100) / 1000));
            // Samples still in the limiter's look-ahead when it was switched on passed unlimited.
            renderTrial(frames, limiterOn, limiterOn && !limiterWasOn ? Limiter::kRing : 0);
            limiterWasOn = limiterOn;
            ++figures_.trials;
        }
    }

    const SoakFigures& figures() const { return figures_; }

private:
    static constexpr int kMostFrames = 4096;

    // Every host parameter, then every pad field and layer field of every pad.
    void randomise() {
        // Each parameter changes with a chance of one half; the others keep their value from
        // earlier trials, which gives mixtures of old and new settings.
        for (int index = 0; index < kFxParam; ++index)
            if (rng_() % 2 == 0) drums_->set(index, static_cast<float>(rng_() % 1001) / 1000);
        if (rng_() % 4 == 0) drums_->set(kFxParam, static_cast<float>(rng_() % 4) / 3);
        Drums& drums = *drums_;
        for (int p = 0; p < kPadCount; ++p) {
            // Every field gets a random value first, and mute and solo are then overwritten. The
            // order matters, since purely random values would mute or solo too many pads for most
            // trials to be heard.
            for (int f = 0; f < kPadFieldCount; ++f) drums.setPadValue(p, f, randomValue(rng_, kPadFields[f]));
            // Mostly heard: few pads muted or soloed, most at a usable level.
            drums.setPadValue(p, PadField::Mute, rng_() % 16 == 0 ? 1.0f : 0.0f);
            drums.setPadValue(p, PadField::Solo, rng_() % 32 == 0 ? 1.0f : 0.0f);
            for (int l = 0; l < kLayerCount; ++l) {
                for (int f = 0; f < kSoundFieldCount; ++f) drums.setLayerValue(p, l, f, randomValue(rng_, kSoundFields[f]));
                // This overwrites the random value from the loop before it, leaving about two
                // layers in three switched on.
                drums.setLayerValue(p, l, LayerField::On, rng_() % 3 == 0 ? 0.0f : 1.0f);
                if (rng_() % 2 == 0) {  // a wide velocity range, so that hits sound
                    drums.setLayerValue(p, l, LayerField::VelLow, 0.0f);
                    drums.setLayerValue(p, l, LayerField::VelHigh, 1.0f);
                }
            }
        }
    }

    void renderTrial(long frames, bool limiterOn, long skip) {
        const int pairs = rng_() % 4 == 0 ? 1 + static_cast<int>(rng_() % kMaxPairs) : kMaxPairs;
        bool sounding = false;
        for (long done = 0; done < frames;) {
            int n = 0;
            // One call in six is a single frame, one in six asks for the full 4096, one in six for
            // at most 64, and the rest for any length. The last call is cut to what remains of the
            // trial.
            switch (rng_() % 6) {
                case 0: n = 1; break;
                case 1: n = kMostFrames; break;
                case 2: n = 1 + static_cast<int>(rng_() % 64); break;
                default: n = 1 + static_cast<int>(rng_() % kMostFrames); break;
            }
            n = static_cast<int>(std::min<long>(n, frames - done));
            // The caller's own floating-point mode: sometimes another rounding, sometimes flushing already.
            const int rounding = rng_() % 8 == 0 ? FE_TOWARDZERO : FE_TONEAREST;
            // The rounding mode is set before the control bits are read, so the comparison after
            // render() covers it too. It returns to nearest before the checks do their own
            // arithmetic.
            std::fesetround(rounding);
            const unsigned long before = controlMode();
            drums_->render(pointers_.data(), pairs, n);
            if (controlMode() != before) ++figures_.modeChanges;
            std::fesetround(FE_TONEAREST);
            ++figures_.calls;
            for (int c = 0; c < 2 * pairs; ++c) {
                const float* x = pointers_[static_cast<size_t>(c)];
                for (int i = 0; i < n; ++i) {
                    const float v = x[i];
                    // A NaN is counted here but not as a denormal, since its comparison with
                    // FLT_MIN is false.
                    if (!std::isfinite(v)) ++figures_.nonFinite;
                    if (v != 0 && std::fabs(v) < FLT_MIN) ++figures_.denormals;
                    if (v != 0) sounding = true;
                    // Only the first two channels, the main pair, are held to the ceiling. The
                    // frame is counted from the start of the trial, so a skip may reach over
                    // several short calls.
                    if (c < 2 && limiterOn && done + i >= skip) {
                        ++figures_.limitedSamples;
                        figures_.loudestLimited = std::max(figures_.loudestLimited, std::fabs(v));
                        // The negated comparison also catches a NaN, which would slip through a
                        // plain test for greater.
                        if (!(std::fabs(v) <= Limiter::kCeiling)) ++figures_.overCeiling;
                    }
                }
            }
            figures_.samples += 2L * pairs * n;
            done += n;
        }
        figures_.soundingTrials += sounding;
    }

    std::mt19937 rng_;
    std::unique_ptr<Drums> drums_;
    std::vector<float> channels_[2 * kMaxPairs];
    std::vector<float*> pointers_;
    SoakFigures figures_;
};

TEST(NumericSoak, RandomSettingsAtEveryRateAndBlockSizeStayFiniteNormalAndUnderTheCeiling) {
    // Trials are measured in seconds, so one at 96000 Hz has twice the frames of one at 48000 Hz;
    // fewer trials there still check a comparable amount.
    for (const auto& [rate, trials] : {std::pair{44100.0f, 800}, std::pair{48000.0f, 800}, std::pair{96000.0f, 500}}) {
        // The rate doubles as the seed: each run can be repeated, and the rates draw different
        // settings.
        NumericSoak soak(static_cast<unsigned>(rate));
        soak.run(rate, trials);
        const SoakFigures& f = soak.figures();
        std::printf("[soak] numeric at %.0f Hz: %ld random settings (%ld with a groove, %ld sounding), %ld render "
                    "calls, %ld samples checked, %ld under the limiter (loudest %.4f); %ld not finite, %ld "
                    "denormal, %ld above %.3f, %ld floating-point mode changes\n",
                    rate, f.trials, f.grooveTrials, f.soundingTrials, f.calls, f.samples, f.limitedSamples,
                    f.loudestLimited, f.nonFinite, f.denormals, f.overCeiling, Limiter::kCeiling, f.modeChanges);
        EXPECT_EQ(f.nonFinite, 0) << rate;
        EXPECT_EQ(f.denormals, 0) << rate;
        EXPECT_EQ(f.overCeiling, 0) << rate;
        EXPECT_EQ(f.modeChanges, 0) << rate;
        // Without this and the next check, a silent engine would pass everything above. For 800
        // trials, at least 401 must sound.
        EXPECT_GT(f.soundingTrials, f.trials / 2) << "most random settings should make sound at " << rate;
        EXPECT_GT(f.loudestLimited, 0.1f) << "the limited output should be exercised at " << rate;
    }
}

}  // namespace
}  // namespace qv
