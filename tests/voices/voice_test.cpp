// Voice start and rendering: seeding, gain, resonator lists, string periods, envelopes and voice ends.
#include "voices/voice.h"
#include "tests/voices/voice_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/maths.h"
#include "tests/instruction_sets.h"

namespace qv {
namespace {

using F = LayerField;

// A layer with the per-hit variation, pitch sweep, noise and click switched off.
Sound plainLayer(int model) {
    // Fields not set here keep the defaults of Sound, so a test sets each further field its
    // numbers depend on.
    Sound s;
    s[F::Model] = static_cast<float>(model);
    s[F::Vary] = 0;
    s[F::Pitch] = 0;
    s[F::Snap] = 0;
    s[F::Noise] = 0;
    return s;
}

Voice preparedVoice(float rate = 44100) {
    Voice v;
    v.prepare(rate);
    return v;
}

// Renders n samples as the engine does: cut at its grid points (every 64 samples from the
// start), where the voice's bookkeeping runs. Returns whether the voice is still active.
bool renderOnGrid(Voice& v, float* out, int n, long& position) {
    // The caller keeps position between calls, which lets a grid cell span several of them. At
    // position 60 with n = 7, the first pass renders 4 samples, then the grid point at 64 runs,
    // then the last 3 follow.
    while (n > 0) {
        // The bookkeeping runs before the sample at the grid point is rendered, so its effect
        // starts at the same sample for each block size.
        if (position % 64 == 0) v.gridPoint();
        const int k = std::min<long>(n, 64 - position % 64);
        const bool alive = v.render(out, k);
        out += k;
        n -= k;
        position += k;
        // An ended voice leaves the rest of out as it was.
        if (!alive || !v.active()) return false;
    }
    return true;
}

// Renders up to `samples` samples in blocks; the result ends where the voice ended.
std::vector<float> renderUntil(Voice& v, int samples, int block = 64) {
    // The buffer keeps its full length: samples after the voice's end stay 0, so callers can index
    // up to the requested count.
    std::vector<float> out(static_cast<size_t>(samples), 0.0f);
    int done = 0;
    // The grid is counted from this call, not from the start of the voice, so a second call on the
    // same voice begins with a grid point.
    long position = 0;
    while (done < samples && v.active()) {
        const int n = std::min(block, samples - done);
        renderOnGrid(v, out.data() + done, n, position);
        done += n;
    }
    return out;
}

// Samples rendered until the voice ended (or -1 if it was still active after `limit`).
long samplesUntilEnd(Voice& v, long limit, int block = 64) {
    std::vector<float> out(static_cast<size_t>(block));
    long done = 0;
    long position = 0;
    while (done < limit) {
        // Cleared for each block because render adds into the buffer instead of overwriting it.
        std::fill(out.begin(), out.end(), 0.0f);
        // The end is reported in whole blocks: a voice that stops 10 samples into its third block
        // of 64 gives 192. Only a block of 1 gives the exact sample.
        if (!renderOnGrid(v, out.data(), block, position)) return done + block;
        done += block;
    }
    return -1;
}

// Peak magnitude in the half-open range from..to, cut at the end of x; an empty range gives 0.
float peakOf(const std::vector<float>& x, size_t from, size_t to) {
    float p = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

// Counts sign changes between neighbours, with zero taken as positive: -1, 0, 1 is one crossing,
// and 1, 0, 1 is none. Unlike peakOf it does not clip the range, so to must not exceed the size of
// x.
int zeroCrossings(const std::vector<float>& x, size_t from, size_t to) {
    int count = 0;
    for (size_t i = from + 1; i < to; ++i)
        if ((x[i - 1] < 0) != (x[i] < 0)) ++count;
    return count;
}

TEST(Rng, FollowsTheXorshiftSequenceFromOne) {
    Rng rng(1);
    const uint32_t expected[] = {270369u, 67634689u, 2647435461u, 307599695u};
    for (uint32_t state : expected) {
        const float draw = rng.next();
        EXPECT_EQ(rng.state, state);
        // The draw is the new state read as a signed number and scaled by 2 to the power -31. The
        // third state, 2647435461, is -1647531835 when signed and gives about -0.767.
        EXPECT_FLOAT_EQ(draw, static_cast<float>(static_cast<int32_t>(state)) * 0x1p-31f);
        EXPECT_GE(draw, -1.0f);
        EXPECT_LE(draw, 1.0f);
    }
    // Zero is a fixed point of xorshift and would give zeros for ever, so a zero seed is replaced
    // by one.
    EXPECT_EQ(Rng(0).state, 1u);
}

TEST(VoiceStart, SerialThatHashesToZeroSeedsOne) {
    // The inverse of the odd hash multiplier modulo 2^32 (Newton's iteration doubles the bits).
    const uint32_t multiplier = 2654435761u;
    // An odd number is its own inverse modulo 8, so the start has three correct bits. The steps
    // raise that to 6, 12, 24 and 48, past the 32 needed; unsigned wrap-around does the modulo.
    uint32_t inverse = multiplier;
    for (int i = 0; i < 5; ++i) inverse *= 2 - multiplier * inverse;
    ASSERT_EQ(multiplier * inverse, 1u);
    // This serial times the multiplier is -12345 modulo 2^32, so adding 12345 wraps to exactly
    // zero.
    const uint32_t serial = (0u - 12345u) * inverse;
    ASSERT_EQ(serial * multiplier + 12345u, 0u);

    Voice v = preparedVoice();
    v.start(plainLayer(Model::Metal), 1, 0, 0, serial, 1);
    Rng reference(1);
    // Four draws come before the metal phases even though Vary is 0 here. A change in the number
    // or order of draws in start breaks this test.
    for (int i = 0; i < 4; ++i) reference.next();
    // Maps a draw from -1..1 to a phase in 0..1.
    for (int j = 0; j < 6; ++j) EXPECT_FLOAT_EQ(VoiceProbe::body(v).metalPhase[j], reference.next() * 0.5f + 0.5f) << j;
    // Equal states show that start takes nothing after the six phases: ten draws in all for this
    // sound.
    EXPECT_EQ(VoiceProbe::random(v).state, reference.state);
    EXPECT_NE(VoiceProbe::random(v).state, 0u);
}

TEST(VoiceStart, GainFollowsVelocityWithAFloor) {
    struct Case {
        float velocity, velLevel, level, expected;
    };
    // The expected gain is level times the velocity, held to 0.02..1, raised to 1.6 times
    // velLevel. Velocity 0.5 with velLevel 0.5 gives 0.5 to the power 0.8, about 0.574; a velLevel
    // of 0 makes the power 1 and leaves the level alone.
    const Case cases[] = {
        {0, 1, 1, std::pow(0.02f, 1.6f)},  // never silence: about 0.0019
        {0, 1, 2, 2 * std::pow(0.02f, 1.6f)},
        {0.01f, 1, 1, std::pow(0.02f, 1.6f)},
        {1, 1, 1, 1},
        {0.5f, 0, 0.7f, 0.7f},
        {0.5f, 0.5f, 1, std::pow(0.5f, 0.8f)},
        {-3, 1, 1, std::pow(0.02f, 1.6f)},  // velocity is clamped to 0..1
        {7, 1, 1, 1},
    };
    for (const Case& c : cases) {
        Sound s = plainLayer(Model::Analog);
        s[F::VelLevel] = c.velLevel;
        s[F::Level] = c.level;
        Voice v = preparedVoice();
        v.start(s, c.velocity, 0, 0, 99, 1);
        // The tolerance is absolute up to a gain of 1 and grows in proportion above it.
        EXPECT_NEAR(VoiceProbe::gain(v), c.expected, 1e-6f * std::max(1.0f, c.expected)) << c.velocity << " " << c.velLevel;
    }
}

TEST(VoiceStart, VaryZeroOnlyLetsTheSerialMoveMetalPhasesAndNoise) {
    Sound s = plainLayer(Model::Metal);
    s[F::Tone] = 0.3f;
    Voice a = preparedVoice(), b = preparedVoice();
    a.start(s, 0.6f, 0, 0, 1, 1);
    b.start(s, 0.6f, 0, 0, 2, 2);
    // Compares the settings as the voices hold them after start, where any variation would show.
    for (int i = 0; i < kSoundFieldCount; ++i) EXPECT_EQ(a.sound()[i], b.sound()[i]) << i;
    EXPECT_EQ(VoiceProbe::gain(a), VoiceProbe::gain(b));
    EXPECT_EQ(VoiceProbe::brightness(a), VoiceProbe::brightness(b));
    EXPECT_NE(VoiceProbe::body(a).metalPhase[0], VoiceProbe::body(b).metalPhase[0]);
    EXPECT_NE(VoiceProbe::random(a).state, VoiceProbe::random(b).state);

    s[F::Vary] = 1;
    // The same serials on the same voices now have to differ, which shows that the equality above
    // came from Vary and not from the serials being ignored.
    a.start(s, 0.6f, 0, 0, 1, 1);
    b.start(s, 0.6f, 0, 0, 2, 2);
    EXPECT_NE(a.sound()[F::Tune], b.sound()[F::Tune]);
    EXPECT_NE(VoiceProbe::gain(a), VoiceProbe::gain(b));
}

TEST(VoiceStart, ResonatorListEndsAtTheFirstModeAboveTheLimit) {
    struct Case {
        int model;
        float tune, rate;
        int modes;
    };
    // The limit is 0.45 of the rate: 19845 Hz at 44100 and 21600 Hz at 48000, which is why 20300
    // Hz drops out only at the lower rate. The Tube at 3000 Hz keeps 3000, 9000 and 15000 and
    // loses 21000. It has no guaranteed fundamental, so at 30000 Hz its list is empty.
    const Case cases[] = {
        {Model::Membrane, 5000, 44100, 9},  // ratio 4.06 gives 20300 Hz, above 19845
        {Model::Membrane, 5000, 48000, 11},
        {Model::Membrane, 100, 44100, 12},
        {Model::Plate, 8000, 44100, 1},  // the fundamental always stays
        {Model::Plate, 30000, 44100, 1},
        {Model::Bar, 1000, 44100, 6},
        {Model::Bell, 8000, 44100, 5},
        {Model::Tube, 3000, 44100, 3},  // odd harmonics 1, 3, 5
        {Model::Tube, 30000, 44100, 0},
    };
    for (const Case& c : cases) {
        Sound s = plainLayer(c.model);
        s[F::Tune] = c.tune;
        Voice v = preparedVoice(c.rate);
        v.start(s, 1, 0, 0, 5, 1);
        EXPECT_EQ(VoiceProbe::body(v).modeCount, c.modes) << c.model << " " << c.tune << " " << c.rate;
        // The same limit of 0.45 of the rate, as an angle per sample; the small factor below
        // allows for float rounding.
        const float top = kTwoPiF * 0.45f;
        for (int i = 0; i < VoiceProbe::body(v).modeCount; ++i) {
            EXPECT_LE(VoiceProbe::body(v).modes[i].w, top * 1.0001f);
            EXPECT_LT(VoiceProbe::body(v).modes[i].r, 1.0f);
        }
        // A bank of fixed size would sound any amplitude left in a slot past the end of the list.
        for (int i = VoiceProbe::body(v).modeCount; i < Voice::kMaxModes; ++i) EXPECT_EQ(VoiceProbe::body(v).modes[i].amplitude, 0.0f);
    }
}

TEST(VoiceStart, StringPeriodFollowsTuneWithinTheLineLimits) {
    struct Case {
        float tune, rate, period;
    };
    // The period is the rate divided by the tune, at most 4092 samples: 81000 / 20 = 4050 fits,
    // while 96000 / 20 = 4800 and 192000 / 20 = 9600 are held to 4092.
    const Case cases[] = {
        {8000, 44100, 5.5125f}, {20, 44100, 2205}, {20, 81000, 4050}, {20, 96000, 4092}, {20, 192000, 4092},
    };
    for (const Case& c : cases) {
        Sound s = plainLayer(Model::String);
        s[F::Tune] = c.tune;
        Voice v = preparedVoice(c.rate);
        v.start(s, 1, 0, 0, 5, 1);
        EXPECT_NEAR(VoiceProbe::body(v).stringDelay, c.period, 1e-3f) << c.tune << " " << c.rate;
        // Only the whole part of the period is filled: 5.5125 gives 5 samples, with the next write
        // at index 5.
        const int filled = static_cast<int>(c.period);
        EXPECT_EQ(VoiceProbe::body(v).stringWrite, filled);
        float outside = 0;
        for (int i = filled; i < Voice::kStringLength; ++i) outside = std::max(outside, std::fabs(VoiceProbe::body(v).stringBuffer[i]));
        EXPECT_EQ(outside, 0.0f);
    }
}

TEST(VoiceStart, UnpreparedVoiceStaysSilentForBufferedModels) {
    // For these two models a start without prepare has to leave the voice inactive, and render
    // then reports false.
    for (int model : {Model::String, Model::Cymbal}) {
        Voice v;
        v.start(plainLayer(model), 1, 0, 0, 5, 1);
        EXPECT_FALSE(v.active()) << model;
        float out[64] = {};
        EXPECT_FALSE(v.render(out, 64));
    }
    Voice v;
    // Analog starts without prepare, so the refusal above belongs to the buffered models and not
    // to every unprepared voice.
    v.start(plainLayer(Model::Analog), 1, 0, 0, 5, 1);
    EXPECT_TRUE(v.active());
}

TEST(VoiceStart, OutOfRangeSettingsAreClampedAndFinite) {
    Sound s = plainLayer(Model::Tube);
    s[F::Char] = 5;  // would make the tube's resonators grow
    s[F::Tune] = -10;
    // NaN compares false with everything, so a clamp built from comparisons can let it through; it
    // needs a case of its own.
    s[F::Decay] = std::nanf("");
    s[F::Model] = 42;
    Voice v = preparedVoice();
    v.start(s, 1, 0, 0, 5, 1);
    // 42 is held to the highest model index, which is Cymbal.
    EXPECT_EQ(v.model(), Model::Cymbal);
    EXPECT_EQ(v.sound()[F::Char], 1.0f);
    EXPECT_GT(v.sound()[F::Tune], 0.0f);
    EXPECT_TRUE(std::isfinite(v.sound()[F::Decay]));
    const std::vector<float> out = renderUntil(v, 44100);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
}

TEST(VoiceRender, AttackRampStartsAboveHalfAMillisecond) {
    auto render = [](float attack) {
        Sound s = plainLayer(Model::Analog);
        // At 2000 Hz the period is 22.05 samples, so sample 22 lies one period after sample 0 and
        // the ratio taken there does not divide by a value near zero.
        s[F::Tune] = 2000;
        s[F::Char] = 0;
        s[F::Attack] = attack;
        Voice v = preparedVoice();
        v.start(s, 1, 0, 0, 5, 1);
        return renderUntil(v, 256);
    };
    const std::vector<float> none = render(0), short_ = render(0.0004f), ramped = render(0.001f);
    EXPECT_GT(std::fabs(none[0]), 0.1f);
    EXPECT_EQ(short_[0], none[0]);
    // A ramp starts at exactly zero, while the 0.4 ms attack above is too short for one and leaves
    // the first sample untouched.
    EXPECT_EQ(ramped[0], 0.0f);
    // 22 samples into a 44.1-sample ramp: about half of the unramped sample.
    EXPECT_NEAR(ramped[22] / none[22], 22 / 44.1f, 0.02f);
    EXPECT_NEAR(ramped[100] / none[100], 1.0f, 0.02f);
}

TEST(VoiceRender, ClapNoiseJumpsToItsTailAtThirtyThreeMs) {
    Sound s = plainLayer(Model::Analog);
    // With no body only the noise is heard, so the peaks below follow the clap envelope alone.
    s[F::Body] = 0;
    s[F::Noise] = 1;
    s[F::NoiseType] = NoiseMode::Clap;
    s[F::NoiseDecay] = 1;
    s[F::Tone] = 0.8f;
    Voice v = preparedVoice();
    v.start(s, 1, 0, 0, 5, 1);
    const std::vector<float> out = renderUntil(v, 4410);
    // Turns milliseconds into an index at 44100 Hz: 33 ms is sample 1455.
    auto at = [](double ms) { return static_cast<size_t>(ms * 44.1); };
    const float beforeTail = peakOf(out, at(31), at(33));
    const float tail = peakOf(out, at(33.1), at(35));
    const float firstBurst = peakOf(out, at(0.2), at(2));
    EXPECT_GT(tail, 20 * beforeTail);
    // The tail starts at the level of the first clap (the bursts fall to 0.59 by 33 ms).
    EXPECT_GT(tail, 0.5f * firstBurst);
    // The bounds are wide because the peak of a short stretch of noise depends on the draws.
    EXPECT_LT(tail, 2.0f * firstBurst);
    // The second clap starts at 11 ms.
    EXPECT_GT(peakOf(out, at(11.1), at(13)), 20 * peakOf(out, at(9.5), at(11)));
}

TEST(VoiceRender, QuietVoiceEndsSixtyMsAfterItsAttack) {
    struct Case {
        float attack;
        int block;
    };
    for (const Case c : {Case{0, 1}, Case{0.05f, 1}, Case{0, 64}, Case{0.3f, 32}}) {
        Sound s = plainLayer(Model::Analog);
        // A level of zero is silent from the first sample, so the voice can end only through its
        // count of silence.
        s[F::Level] = 0;
        s[F::Attack] = c.attack;
        Voice v = preparedVoice();
        v.start(s, 1, 0, 0, 5, 1);
        const long end = samplesUntilEnd(v, 44100, c.block);
        // The attack plus 60 ms: 2646 samples without an attack, 4851 with one of 0.05 s.
        const double expected = (c.attack + 0.02 + 0.04) * 44100;
        // Silence is counted at the grid points, 64 samples apart, so the end may come up to a
        // grid cell early or two late, whatever the block.
        EXPECT_GE(end, expected - 64) << c.attack << " " << c.block;
        // The block is added because samplesUntilEnd rounds up to whole blocks.
        EXPECT_LE(end, expected + 2 * 64 + c.block) << c.attack << " " << c.block;
    }
}

TEST(VoiceRender, QuietTailAboveTheThresholdKeepsTheVoice) {
    Sound s = plainLayer(Model::Analog);
    // The long decay keeps the tail from sinking below the threshold by itself within the second
    // rendered.
    s[F::Decay] = 12;
    s[F::VelLevel] = 0;
    s[F::Level] = 0.0002f;  // peaks of about 0.00018
    Voice v = preparedVoice();
    v.start(s, 1, 0, 0, 5, 1);
    EXPECT_EQ(samplesUntilEnd(v, 44100), -1);
    EXPECT_TRUE(v.active());
}

TEST(VoiceRender, ChokedVoiceIsFreeAfterFourMs) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        Sound s = plainLayer(Model::Analog);
        s[F::Decay] = 12;
        Voice v = preparedVoice(rate);
        v.start(s, 1, 0, 0, 5, 1);
        std::vector<float> lead(64);
        v.render(lead.data(), 64);
        // choke takes the fade's step per sample: 4 ms at 44100 Hz is 176.4 samples, so the step
        // is about 0.0057.
        v.choke(1 / (0.004f * rate));
        // render adds to the buffer, so a sample that still holds exactly this value marks where
        // the voice stopped writing.
        constexpr float kUntouched = 7;
        std::vector<float> out(4096, kUntouched);
        for (float& x : out) x = kUntouched;
        int done = 0;
        while (done < 4096 && v.render(out.data() + done, 32)) done += 32;
        // No grid point runs in this test, so the fade has to end the voice from within render.
        ASSERT_FALSE(v.active());
        size_t end = 0;
        while (end < out.size() && out[end] != kUntouched) ++end;
        const double fade = 0.004 * rate;
        EXPECT_GE(static_cast<double>(end), fade - 2) << rate;
        EXPECT_LE(static_cast<double>(end), fade + 1) << rate;
        for (size_t i = end; i < out.size(); ++i) ASSERT_EQ(out[i], kUntouched);
        // The last sample written has to be near zero, or the end of the fade would click.
        EXPECT_LT(std::fabs(out[end - 1] - kUntouched), 0.02f);
    }
}

TEST(VoiceRender, DriveOneTurnsFullScaleIntoOneAndAHalf) {
    const Drive full(1);
    EXPECT_FLOAT_EQ(full.gain, 15);
    EXPECT_FLOAT_EQ(full(1), 1.5f);
    EXPECT_FLOAT_EQ(full(-1), -1.5f);
    EXPECT_FLOAT_EQ(Drive(0.5f)(1), 1.25f);
    // The curve is tanh(gain x) / tanh(gain), scaled by 1 plus half the drive. The division makes
    // full scale come out at that factor exactly: 1.25 for a drive of 0.5.
    EXPECT_NEAR(Drive(0.5f)(0.01f), std::tanh(0.01f * 4.5f) / std::tanh(4.5f) * 1.25f, 1e-6f);

    Sound s = plainLayer(Model::Analog);
    s[F::Tune] = 100;
    s[F::Decay] = 12;
    s[F::Char] = 0;
    s[F::Drive] = 1;
    Voice v = preparedVoice();
    v.start(s, 1, 0, 0, 5, 1);
    // 882 samples are two periods of 100 Hz, so both extremes of the sine are reached while the
    // long decay has hardly begun.
    const std::vector<float> out = renderUntil(v, 882);
    EXPECT_NEAR(peakOf(out, 0, out.size()), 1.5f, 1e-3f);
}

TEST(VoiceRender, PitchSweepFallsToTheTune) {
    Sound s = plainLayer(Model::Analog);
    s[F::Tune] = 400;
    s[F::Decay] = 2;
    s[F::Pitch] = 12;
    s[F::PitchTime] = 0.01f;
    Voice v = preparedVoice();
    v.start(s, 1, 0, 0, 5, 1);
    // Twelve semitones are one octave, so the multiplier is 2 straight after start, before
    // anything is rendered.
    EXPECT_NEAR(VoiceProbe::pitchMul(v), 2.0f, 1e-5f);
    const std::vector<float> out = renderUntil(v, 44100);
    // 441 samples: an octave up at the start, the tune itself once the sweep has settled.
    const int early = zeroCrossings(out, 0, 110);
    // By half a second the sweep, with its time of 0.01 s, has long settled. 441 samples are 10
    // ms, or four periods of 400 Hz with two crossings each.
    const int late = zeroCrossings(out, 22050, 22050 + 441);
    EXPECT_NEAR(late, 8, 1);
    EXPECT_GE(early, 3);  // 2.5 ms at 800 Hz: 4 crossings
    EXPECT_NEAR(VoiceProbe::pitchMul(v), 1.0f, 1e-4f);
}

TEST(VoiceRender, ModelsSoundAtTheirTune) {
    struct Case {
        int model;
        float tune;
    };
    // A Plate at 8 kHz keeps only its fundamental; Analog with Char 0 is a sine.
    for (const Case c : {Case{Model::Plate, 8000}, Case{Model::Analog, 1000}, Case{Model::Fm, 1000}}) {
        Sound s = plainLayer(c.model);
        s[F::Tune] = c.tune;
        s[F::Decay] = 4;
        s[F::Char] = 0;
        Voice v = preparedVoice();
        v.start(s, 1, 0, 0, 5, 1);
        const std::vector<float> out = renderUntil(v, 4410);
        // The range of 4210 samples lasts 0.0955 s and each period crosses zero twice: 191
        // crossings at 1000 Hz, 1528 at 8000 Hz.
        EXPECT_NEAR(zeroCrossings(out, 100, 100 + 4410 - 200), 2 * c.tune * 0.0955, 3) << c.model;
    }
}

TEST(VoiceRender, StringRepeatsAtItsPeriod) {
    Sound s = plainLayer(Model::String);
    s[F::Tune] = 441;  // 100 samples
    s[F::Decay] = 4;
    s[F::Char] = 0.1f;
    Voice v = preparedVoice();
    v.start(s, 1, 0, 0, 5, 1);
    const std::vector<float> out = renderUntil(v, 8192);
    // Compares the signal with itself lag samples earlier, relative to its energy. Starting at
    // 4000 skips the onset and keeps i - lag inside the buffer.
    auto correlation = [&](int lag) {
        double sum = 0, energy = 0;
        for (int i = 4000; i < 8000; ++i) {
            sum += out[static_cast<size_t>(i)] * out[static_cast<size_t>(i - lag)];
            energy += out[static_cast<size_t>(i)] * out[static_cast<size_t>(i)];
        }
        return sum / energy;
    };
    EXPECT_GT(correlation(100), 0.9);
    // Half a period and an unrelated lag have to match poorly; otherwise a slow or constant signal
    // would pass the check at 100 too.
    EXPECT_LT(correlation(50), 0.6);
    EXPECT_LT(correlation(37), 0.6);
}

TEST(VoiceRender, ReleaseEndsTheVoiceWithinItsReleaseTime) {
    struct Case {
        float decay, noiseDecay, releaseTime;
    };
    // The expected times fit 0.15 s plus a quarter of the longer decay, up to 1.5 s: a decay of 2
    // gives 0.65, and 12 would give 3.15 and is capped.
    const Case cases[] = {
        {12, 0.1f, 1.5f},   // long sounds release in at most 1.5 s
        {0.4f, 2, 0.65f},   // the longer of the two decays counts
        {0.01f, 0.01f, 0.1525f},
    };
    for (const Case& c : cases) {
        Sound s = plainLayer(Model::Analog);
        s[F::Decay] = c.decay;
        s[F::NoiseDecay] = c.noiseDecay;
        s[F::Noise] = 0.5f;
        s[F::Level] = 2;
        Voice v = preparedVoice();
        v.start(s, 1, 0, 0, 5, 1);
        v.releaseAfter(441);
        EXPECT_NEAR(v.releaseTime(), std::max(0.15f, c.releaseTime), 1e-5f);
        const long end = samplesUntilEnd(v, 10 * 44100, 64);
        // The release ends the voice at -80 dB, 4/3 of its 60 dB time, unless it fell silent first.
        const auto releaseSamples = static_cast<long>(std::log(1e4) / 6.9 * v.releaseTime() * 44100);
        EXPECT_GT(end, 441);
        EXPECT_LE(end, 441 + 64 + releaseSamples + 64) << c.decay;
        // Only the long decay gets a lower bound, since the short sounds may fall silent before
        // the release is over.
        if (c.decay > 1) {
            EXPECT_GE(end, 441 + releaseSamples - 64);
        }
    }
}

TEST(VoiceRender, LongAttacksAndRunningReleasesIgnoreNewReleases) {
    Sound s = plainLayer(Model::Analog);
    s[F::Attack] = 0.2f;
    Voice v = preparedVoice();
    v.start(s, 1, 0, 0, 5, 1);
    EXPECT_FALSE(v.startRelease());
    // A coefficient of 1 leaves the level unchanged, so the refused call started no fade.
    EXPECT_EQ(VoiceProbe::releaseCoef(v), 1.0f);

    s[F::Attack] = 0.1f;
    // Starting again on the same voice takes the new attack; 0.1 s still allows a release, 0.2 s
    // does not.
    v.start(s, 1, 0, 0, 5, 1);
    EXPECT_TRUE(v.startRelease());
    const float coef = VoiceProbe::releaseCoef(v);
    EXPECT_LT(coef, 1.0f);
    // A second call must not restart or speed up the running fade, so it reports false and the
    // coefficient stays.
    EXPECT_FALSE(v.startRelease());
    EXPECT_EQ(VoiceProbe::releaseCoef(v), coef);
}

TEST(VoiceRender, RenderAddsIntoTheBuffer) {
    Sound s = plainLayer(Model::Membrane);
    Voice a = preparedVoice(), b = preparedVoice();
    a.start(s, 1, 0, 0, 5, 1);
    b.start(s, 1, 0, 0, 5, 1);
    std::vector<float> alone(256, 0.0f), added(256, 0.5f);
    a.render(alone.data(), 256);
    b.render(added.data(), 256);
    // Adding to 0.5 rounds differently from adding to 0, hence a comparison within a few units in
    // the last place.
    for (size_t i = 0; i < alone.size(); ++i) ASSERT_FLOAT_EQ(added[i], alone[i] + 0.5f);
}

TEST(VoiceRender, BlockSizeDoesNotChangeTheSound) {
    for (int model = 0; model < kModelCount; ++model) {
        Sound s;
        s[F::Model] = static_cast<float>(model);
        s[F::Noise] = 0.4f;
        s[F::NoiseType] = model % 4;
        s[F::Attack] = 0.003f;
        s[F::Drive] = 0.3f;
        if (model == Model::Fm) s[F::Tune] = 2000;  // sidebands past half the rate: oversampled
        Voice a = preparedVoice(), b = preparedVoice();
        a.start(s, 0.8f, 0, 0, 11, 1);
        // Both voices get the same serial, so their noise and variation are the same and only the
        // block size differs.
        b.start(s, 0.8f, 0, 0, 11, 1);
        const std::vector<float> whole = renderUntil(a, 3000, 64);
        // 64 is not a multiple of 7, so each grid point that falls inside a block splits it: the
        // tenth covers samples 63 to 69 and is rendered as 1 and then 6.
        const std::vector<float> pieces = renderUntil(b, 3000, 7);
        for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i], pieces[i]) << model << " at " << i;
    }
}


// The voice loop's two builds (any x86-64, AVX2) take the same steps: every model with noise,
// click and attack, released part-way, gives the same samples on both; so do drives that run at
// the rate. (The oversampled drive and the cymbal bank have vector kernels of their own, which
// round differently.)
TEST(VoiceRender, EveryInstructionSetGivesTheSameSamples) {
    const std::vector<InstructionSet> sets = test::availableInstructionSets();
    if (sets.size() < 2) GTEST_SKIP() << "the processor runs one instruction set";
    // Cymbal is the last model, so this bound leaves out just that one.
    for (int model = 0; model < Model::Cymbal; ++model) {
        Sound s;
        s[F::Model] = static_cast<float>(model);
        s[F::Noise] = 0.4f;
        s[F::NoiseType] = model % 4;
        s[F::Snap] = 0.5f;
        s[F::Attack] = 0.003f;
        s[F::Drive] = model == Model::Analog || model == Model::Membrane ? 0.3f : 0.0f;  // low partials: at the rate
        if (model == Model::Fm) s[F::Tune] = 2000;  // sidebands past half the rate: oversampled
        std::vector<float> first;
        for (InstructionSet set : sets) {
            // Declared before the voice, so preparing, starting and rendering all run under the
            // chosen set.
            test::InstructionSetScope scope(set);
            ASSERT_TRUE(scope.available());
            Voice v = preparedVoice(48000);
            v.start(s, 0.9f, 0, 0, 5, 1);
            std::vector<float> out = renderUntil(v, 4000, 64);
            v.startRelease();
            const std::vector<float> tail = renderUntil(v, 8000, 64);
            // renderUntil returns full-length buffers, so each set gives 12000 samples and the
            // comparison below stays in range even if a voice ended early.
            out.insert(out.end(), tail.begin(), tail.end());
            if (first.empty()) {
                // The first set's samples are the reference for the later ones.
                first = out;
                continue;
            }
            for (size_t i = 0; i < out.size(); ++i)
                if (first[i] != out[i]) {
                    // Reports the first difference and goes on with the other sets and models,
                    // instead of failing once for each sample.
                    ADD_FAILURE() << "model " << model << " at " << i;
                    break;
                }
        }
    }
}

}  // namespace
}  // namespace qv
