// Rendering one pad hit: block count, silence stop, output delay, tail trim and fade.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/drums.h"
#include "kit/factory_kits.h"
#include "format_fixtures.h"
#include "library/pad_render.h"

namespace qv {
namespace {

constexpr const char* kNoSound = "the engine renders silence so far; this turns on once the sound path is in";

// Samples are interleaved left and right, so frame f sits at 2f and 2f + 1 and the bounds are
// doubled. The end is exclusive and is also held to the vector's size; an empty range gives 0.
float peakOf(const std::vector<float>& samples, size_t firstFrame, size_t endFrame) {
    float peak = 0;
    for (size_t i = 2 * firstFrame; i < 2 * endFrame && i < samples.size(); ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// Whether a factory kick makes any sound yet.
bool engineSounds() {
    // The static is set on the first call alone, so the tests that ask share one half-second
    // render.
    static const bool sounds = [] {
        const std::vector<float> kick = renderPad(factoryKit(0), 0, 1, 22050, 0.5f);
        return peakOf(kick, 0, kick.size() / 2) > 0;
    }();
    return sounds;
}

// A pad that still rings after twelve seconds: a low Analog layer with the longest decay.
Kit ringingKit() {
    // Tests of the length cap need a pad that is still audible when rendering stops at twelve
    // seconds; a sound that died away sooner would end through the silence stop instead.
    Kit kit;
    Sound& layer = kit.pads[0].layers[0];
    layer = Sound();
    layer[LayerField::Decay] = 12;
    layer[LayerField::Tune] = 110;
    kit.pads[0].fx[PadField::Decay] = 4;
    kit.pads[0].fx[PadField::Level] = 6;
    return kit;
}

TEST(PadRender, SilentPadRenders47BlocksAndKeeps256Frames) {
    // Starting at -1 shows that the render really writes the count, even where the expected value
    // is 0.
    int rendered = -1;
    const std::vector<float> samples = renderPad(Kit(), 0, 1, 48000, 12, &rendered);
    // At 48000 Hz a quarter second is 12000 frames, or 46.9 blocks of 256, so 47 whole blocks
    // cover it. At 22050 Hz, in the table below, the same quarter second is 21.5 blocks and 22 are
    // rendered.
    EXPECT_EQ(rendered, 47 * 256);
    ASSERT_EQ(samples.size(), 2u * 256);
    EXPECT_EQ(peakOf(samples, 0, 256), 0.0f);
}

TEST(PadRender, LengthFollowsRateSecondsAndDelay) {
    struct Case {
        const char* name;
        int pad, rate;
        float seconds;
        int rendered;
        size_t frames;
    };
    // A pad number outside 0 to 63 renders like a silent pad rather than failing. Rendering goes
    // by whole blocks, so 0.001 s, which is 48 frames, still gives 256. Zero, negative and NaN
    // lengths and a rate below 4 give an empty result.
    const Case cases[] = {
        {"22 050 Hz stops after 22 quiet blocks", 0, 22050, 3, 22 * 256, 256},
        {"no hit for pad 64", 64, 48000, 12, 47 * 256, 256},
        {"no hit for pad -1", -1, 48000, 12, 47 * 256, 256},
        {"shorter than one block", 0, 48000, 0.001f, 256, 256},
        {"seconds 0", 0, 48000, 0, 0, 0},
        {"negative seconds", 0, 48000, -1, 0, 0},
        {"NaN seconds", 0, 48000, std::nanf(""), 0, 0},
        {"rate below 4", 0, 3, 12, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int rendered = -1;
        const std::vector<float> samples = renderPad(Kit(), c.pad, 1, c.rate, c.seconds, &rendered);
        EXPECT_EQ(rendered, c.rendered);
        EXPECT_EQ(samples.size(), 2 * c.frames);
    }
}

TEST(PadRender, LongSoundIsCutAtTwelveSeconds) {
    if (!engineSounds()) GTEST_SKIP() << kNoSound;
    int rendered = 0;
    const std::vector<float> samples = renderPad(ringingKit(), 0, 1, 48000, 12, &rendered);
    // Twelve seconds at 48000 Hz are 576000 frames, exactly 2250 blocks. The result is 71 frames
    // shorter because the output delay is taken off.
    EXPECT_EQ(rendered, 576000);
    ASSERT_EQ(samples.size(), 2u * 575929);
    for (float x : samples) ASSERT_TRUE(std::isfinite(x));
    EXPECT_EQ(samples[samples.size() - 1], 0.0f);  // the fade ends at zero
    EXPECT_EQ(samples[samples.size() - 2], 0.0f);
    // This window stops 128 frames before the end, where the fade begins, so it measures the sound
    // at its unfaded level.
    EXPECT_GT(peakOf(samples, 575929 - 1024, 575929 - 128), 0.0002f) << "still sounding when cut";
    // Inside the fade, frame k from the end is scaled by k / 128.
    const float before = peakOf(samples, 575929 - 256, 575929 - 128);
    // Within the last 16 frames the gain is at most 16 / 128 = 0.125. The factor 1.5 leaves room
    // for the waveform's own swing between the two windows.
    EXPECT_LT(peakOf(samples, 575929 - 16, 575929), before * 16 / 128 * 1.5f);
}

TEST(PadRender, ShortHitStartsAtOnceAndKeeps256QuietFrames) {
    if (!engineSounds()) GTEST_SKIP() << kNoSound;
    int rendered = 0;
    const std::vector<float> samples = renderPad(factoryKit(0), 0, 1, 48000, 12, &rendered);
    const size_t frames = samples.size() / 2;
    ASSERT_GT(frames, 512u);
    EXPECT_LT(rendered, 48000 * 2) << "a kick stops long before the cap";
    // The search ends at the first frame where either channel reaches 0.001. If the delay were
    // left in, that frame would come much later than the eight allowed.
    size_t onset = 0;
    while (onset < frames && std::fabs(samples[2 * onset]) < 1e-3f && std::fabs(samples[2 * onset + 1]) < 1e-3f) ++onset;
    EXPECT_LT(onset, 8u) << "the limiter's look-ahead delay is removed";
    EXPECT_LT(peakOf(samples, frames - 256, frames), 0.0002f);
    // The last 256 frames are below 0.0002 and the 256 before them are not, which fixes where the
    // tail was trimmed.
    EXPECT_GE(peakOf(samples, frames - 512, frames - 256), 0.0002f) << "only 256 frames of the silence are kept";
    for (float x : samples) ASSERT_TRUE(std::isfinite(x));
}

TEST(PadRender, PlaysThePadUnmutedOnTheMainOutputWhateverTheKitSays) {
    if (!engineSounds()) GTEST_SKIP() << kNoSound;
    const Kit plain = factoryKit(0);
    Kit routed = plain;
    // Each of these settings would keep pad 2 off the main output in normal playing: its own mute,
    // its routing to another output, and the solo on pad 6.
    routed.pads[2].fx[PadField::Mute] = 1;
    routed.pads[2].fx[PadField::Output] = 5;
    routed.pads[6].fx[PadField::Solo] = 1;
    const std::vector<float> reference = renderPad(plain, 2, 1, 48000, 2);
    // Without this check two silent renders would be equal and the comparisons below would prove
    // nothing.
    ASSERT_GT(peakOf(reference, 0, reference.size() / 2), 0.01f);
    EXPECT_EQ(renderPad(routed, 2, 1, 48000, 2), reference);
    EXPECT_EQ(renderPad(plain, 2, 7, 48000, 2), reference) << "velocity is clamped to 1";
    EXPECT_EQ(renderPad(plain, 2, 1, 48000, 2), reference) << "renders are deterministic";
}

TEST(PadRender, FileNamesOfExportsAndDragOut) {
    Kit kit;
    kit.setName("My/Kit");
    std::snprintf(kit.pads[0].name, sizeof kit.pads[0].name, "Kick?");
    std::snprintf(kit.pads[17].name, sizeof kit.pads[17].name, "Hat");
    // The letter is the bank of 16 pads and the number counts from 1 within it: pad 17 is 1 * 16 +
    // 1, so B02, and pad 63 is 3 * 16 + 15, so D16. An unnamed pad exports as Kit.
    EXPECT_EQ(padExportFileName(kit, 0), "A01 Kick_.wav");
    EXPECT_EQ(padExportFileName(kit, 17), "B02 Hat.wav");
    EXPECT_EQ(padExportFileName(kit, 63), "D16 Kit.wav");
    EXPECT_EQ(dragOutFileName(kit, 17), "My_Kit - Hat.wav");
    EXPECT_EQ(dragOutFileName(kit, 5), "My_Kit -.wav");  // trailing spaces go
}

}  // namespace
}  // namespace qv
