// The tempo-synced echo: delay from tempo and note value, first repeat, ping-pong, glide, bounds, frozen line.
#include "effects/echo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kit/kit.h"
#include "tests/effects/signals.h"

namespace qv {
namespace {

// Drives an echo with impulses, noise bursts and silence, and checks where repeats land, how loud
// they are and what the delay time does. Each test builds a full set of master fields from the
// defaults with the five delay fields replaced, prepares an echo at a sample rate, then feeds it
// sends and a tempo. Most go through a helper that clears the outputs and processes 64 frames at a
// time, so the outputs hold only what the echo added. State lives in the echo between runs: the
// tests of glide, freezing and resting depend on calling it repeatedly in order.
struct Settings {
    float master[kMasterFieldCount];
    Settings(float time, float feedback, float tone, float level, float pingPong) {
        std::copy(std::begin(kMasterDefaults), std::end(kMasterDefaults), master);
        // Time is a position in a list of note values, not seconds: 0 is 1/16, 2 is 1/8, 5 is 1/4
        // and 7 is 1/2.
        master[MasterField::DelayTime] = time;
        master[MasterField::DelayFeedback] = feedback;
        master[MasterField::DelayTone] = tone;
        master[MasterField::DelayLevel] = level;
        master[MasterField::DelayPingPong] = pingPong;
    }
};

// Runs the echo over a stereo send in chunks of 64, returning the added output.
void runEcho(Echo& echo, const std::vector<float>& sendL, const std::vector<float>& sendR, std::vector<float>& outL,
             std::vector<float>& outR, const float* master, double tempo) {
    // The echo adds to its outputs, so they must start at zero here. This also drops the result of
    // an earlier run, and indices count from the start of the current run.
    outL.assign(sendL.size(), 0.0f);
    outR.assign(sendL.size(), 0.0f);
    for (size_t done = 0; done < sendL.size(); done += 64) {
        const int n = static_cast<int>(std::min<size_t>(64, sendL.size() - done));
        echo.process(sendL.data() + done, sendR.data() + done, outL.data() + done, outR.data() + done, n, master,
                     tempo);
    }
}

// Returns an index, not a level. The comparison is strict, so the earliest of equal peaks wins and
// a silent range gives its first index. The end is exclusive.
int loudest(const std::vector<float>& x, int from, int to) {
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs(x[i]) > std::abs(x[best])) best = i;
    return best;
}

TEST(Echo, DelayFollowsTempoAndNoteValue) {
    struct Case {
        float rate, time;
        double tempo, expected;
    };
    // 185220 + 8 - 4 = 185224 samples, well short of the 264600 that 6 s would take.
    const int longest44 = static_cast<int>(44100 * 4.2) + 8 - 4;
    // Expected samples are rate * 60 / tempo * beats: 1/8 is half a beat, so 44100 * 0.5 * 0.5 =
    // 11025.
    const Case cases[] = {
        {44100, 2, 120, 11025},      // 1/8 at 120 BPM is a quarter second
        {48000, 5, 120, 24000},      // 1/4
        {44100, 1, 90, 44100 / 3.0 * 60 / 90},
        {44100, 6.6f, 120, 44100},   // rounds to 1/2
        {44100, 7, 20, longest44},   // 6 s asked, the line holds 4.2
        {44100, 7, 5, longest44},    // below 20 BPM counts as 20
        {44100, 0, 1e6, 16},         // never shorter than 16 samples
        {44100, -3, 120, 5512.5},    // clamped to 1/16
        {44100, 2, NAN, 66150},      // no tempo counts as 20 BPM: 1/8 is 1.5 s
    };
    for (const Case& c : cases) {
        // A fresh echo for each case matters: one that has already run would glide from its
        // previous time instead of starting at the new one.
        Echo echo;
        echo.prepare(c.rate);
        const Settings s(c.time, 0.3f, 0.5f, 1, 0);
        float l[16] = {}, r[16] = {}, ol[16] = {}, orr[16] = {};
        // One frame is enough, since the first call takes the target time at once.
        echo.process(l, r, ol, orr, 1, s.master, c.tempo);
        EXPECT_NEAR(echo.delay(), c.expected, 0.01 + c.expected * 1e-6) << c.rate << " " << c.time << " " << c.tempo;
    }
}

TEST(Echo, FirstRepeatArrivesOneDelayLater) {
    Echo echo;
    echo.prepare(44100);
    const Settings s(2, 0.5f, 1, 1, 0);
    std::vector<float> sendL(30000, 0.0f), sendR(30000, 0.0f), outL, outR;
    // The two channels get different levels and opposite signs, so a swap or a mix between them
    // would show in the checks below.
    sendL[100] = 0.8f;
    sendR[100] = -0.4f;
    runEcho(echo, sendL, sendR, outL, outR, s.master, 120);
    // Exact zeros up to frame 11125 also show that the dry hit at frame 100 is not passed to the
    // output.
    for (int i = 0; i < 100 + 11025; ++i) ASSERT_EQ(outL[i], 0) << i;
    EXPECT_EQ(loudest(outL, 0, 20000), 100 + 11025);
    EXPECT_EQ(loudest(outR, 0, 20000), 100 + 11025);
    EXPECT_GT(outL[100 + 11025], 0.5f);
    EXPECT_LT(outR[100 + 11025], -0.25f);
    // The second repeat is the first fed back at 0.5, darkened and thinned.
    const int second = loudest(outL, 20000, 30000);
    // The second repeat is due at frame 22150; the two frames of slack allow for the filtering in
    // the loop moving its peak. The third would fall at 33175, past the end of the buffer.
    EXPECT_NEAR(second, 100 + 2 * 11025, 2);
    EXPECT_LT(std::abs(outL[second]), 0.5f * std::abs(outL[100 + 11025]));
}

// Delays around the span of frames whose reads the echo works out together: every repeat is
// there, one delay after the one before, in either build.
TEST(Echo, ShortDelaysRepeatAtEveryMultiple) {
    for (const int delay : {16, 30, 45, 60, 64, 72, 75, 80, 90, 120}) {
        Echo echo;
        echo.prepare(48000);
        const Settings s(0, 0.7f, 1, 1, 0);  // 1/16: 720000 / tempo samples
        const int at = 3;
        // Room for five whole repeats: the sixth would land exactly one frame past the end.
        std::vector<float> sendL(at + 6 * delay, 0.0f), sendR(sendL.size(), 0.0f), outL, outR;
        sendL[at] = 0.8f;
        sendR[at] = -0.8f;
        // Solves the 1/16 formula for tempo: a delay of 16 samples needs 45000 BPM, one of 120
        // needs 6000.
        runEcho(echo, sendL, sendR, outL, outR, s.master, 720000.0 / delay);
        ASSERT_EQ(echo.delay(), delay);
        float first = 0;
        for (int repeat = 1; repeat <= 5; ++repeat) {
            // Half a delay to each side keeps neighbouring repeats out of the window, so the peak
            // found belongs to this repeat.
            const int from = at + repeat * delay - delay / 2, to = at + repeat * delay + delay / 2;
            const int peak = loudest(outL, from, to);
            EXPECT_NEAR(peak, at + repeat * delay, 2) << delay << " " << repeat;
            EXPECT_EQ(loudest(outR, from, to), peak) << delay << " " << repeat;
            if (repeat == 1) first = std::abs(outL[peak]);
            // The floor follows the feedback with a factor of 0.2 for filter losses: the fifth
            // repeat must exceed 0.2 * 0.7^4, about 0.048 of the first.
            EXPECT_GT(std::abs(outL[peak]), 0.2f * first * std::pow(0.7f, static_cast<float>(repeat - 1)))
                << delay << " " << repeat;
        }
        EXPECT_GT(first, 0.3f) << delay;
    }
}

TEST(Echo, PingPongEntersLeftAndCrossesEachRepeat) {
    Echo echo;
    echo.prepare(48000);
    const Settings s(0, 0.8f, 1, 1, 1);  // 1/16 at 120 BPM: 6000 samples
    std::vector<float> sendL(40000, 0.0f), sendR(40000, 0.0f), outL, outR;
    sendR[0] = 1;  // even a right-only send enters on the left
    runEcho(echo, sendL, sendR, outL, outR, s.master, 120);
    // RMS over the 400 frames around the centre, so a repeat smeared by the filters is still
    // counted whole.
    auto energy = [](const std::vector<float>& x, int centre) { return qv::test::rms(x.data() + centre - 200, 400); };
    for (int repeat = 1; repeat <= 5; ++repeat) {
        const std::vector<float>& lit = repeat % 2 ? outL : outR;
        const std::vector<float>& dark = repeat % 2 ? outR : outL;
        EXPECT_GT(energy(lit, repeat * 6000), 1e-3) << repeat;
        // The unlit side must stay at least 80 dB below the lit one.
        EXPECT_LT(energy(dark, repeat * 6000), 1e-4 * energy(lit, repeat * 6000)) << repeat;
    }
}

TEST(Echo, TimeGlidesAfterATempoChange) {
    Echo echo;
    echo.prepare(44100);
    const Settings s(2, 0.3f, 0.5f, 1, 0);
    std::vector<float> silence(64, 0.0f), outL, outR;
    // Settles the echo at 11025 samples, the starting point of the glide.
    runEcho(echo, silence, silence, outL, outR, s.master, 120);
    EXPECT_NEAR(echo.delay(), 11025, 1e-3);
    std::vector<float> one(1, 0.0f);
    runEcho(echo, one, one, outL, outR, s.master, 60);
    // The target is now 22050, and one frame covers 0.0005 of the 11025 samples between: about 5.5
    // samples.
    EXPECT_NEAR(echo.delay(), 11025 + 0.0005 * 11025, 1e-2);
    std::vector<float> long_(30000, 0.0f);
    runEcho(echo, long_, long_, outL, outR, s.master, 60);
    EXPECT_NEAR(echo.delay(), 22050, 1);
    // A flush keeps the current time: nothing jumps back to a fresh start.
    echo.flush();
    EXPECT_NEAR(echo.delay(), 22050, 1);
}

TEST(Echo, LoudFeedbackStaysBoundedAndDecays) {
    Echo echo;
    echo.prepare(44100);
    const Settings s(0, 0.95f, 1, 1, 0);  // 1/16 at 300 BPM: 2205 samples
    // The burst lasts exactly one delay, so its repeats follow each other without gaps and block n
    // of 2205 frames holds repeat n.
    std::vector<float> sendL = qv::test::noise(2205, 10), sendR = qv::test::noise(2205, 10, 9);
    sendL.resize(2205 * 400, 0.0f);
    sendR.resize(sendL.size(), 0.0f);
    std::vector<float> outL, outR;
    runEcho(echo, sendL, sendR, outL, outR, s.master, 300);
    // The send is driven far above this bound, so feedback decay alone would not satisfy it.
    EXPECT_LE(*std::max_element(outL.begin(), outL.end()), 1.5f);
    EXPECT_GE(*std::min_element(outL.begin(), outL.end()), -1.5f);
    const double early = qv::test::rms(outL.data() + 2205 * 2, 2205);
    // The last block, 397 trips round the loop after the early one.
    const double late = qv::test::rms(outL.data() + 2205 * 399, 2205);
    EXPECT_GT(early, 0.1);
    EXPECT_LT(late, early * 1e-3);
    EXPECT_TRUE(qv::test::allClean(outL.data(), static_cast<int>(outL.size())));
}

TEST(Echo, LevelZeroFreezesTheLine) {
    Echo echo;
    echo.prepare(44100);
    const Settings on(2, 0.3f, 1, 1, 0), off(2, 0.3f, 1, 0, 0);
    std::vector<float> sendL(640, 0.0f), sendR(640, 0.0f), outL, outR;
    sendL[0] = 1;
    runEcho(echo, sendL, sendR, outL, outR, on.master, 120);
    std::vector<float> quiet(5000, 0.0f);
    // At level 0 the echo must add nothing and also leave its line where it stands.
    runEcho(echo, quiet, quiet, outL, outR, off.master, 120);
    EXPECT_TRUE(std::all_of(outL.begin(), outL.end(), [](float x) { return x == 0; }));
    // The repeat comes 11025 frames after the hit counting only the frames the echo ran.
    std::vector<float> rest(12000, 0.0f);
    runEcho(echo, rest, rest, outL, outR, on.master, 120);
    // 640 frames were spent before the freeze, leaving 10385. Had the line kept moving through the
    // 5000 quiet frames, the repeat would come at 5385.
    EXPECT_EQ(loudest(outL, 0, 12000), 11025 - 640);
}

// A silent echo rests; whatever follows, its output is the very bytes of an echo that always
// ran the full loop: tails dying to zero, hits after the rest, a glide taken while resting,
// ping-pong, uneven calls, and outputs holding -0 where the loop's +0 is added.
TEST(Echo, RestingOverSilenceChangesNoByte) {
    struct Segment {
        int frames;
        double tempo;
        bool hit;  // a burst of noise at the segment's start
    };
    struct Case {
        const char* name;
        float time, feedback, pingPong;
        int call;  // frames per call
        std::vector<Segment> segments;
    };
    // In the second case the tempo drops to 70 BPM during silence, so the delay must glide from
    // 11025 towards 18900 samples while the echo may be resting.
    const Case cases[] = {
        {"tail dies, then a hit", 0, 0.1f, 0, 64, {{2000, 300, true}, {60000, 300, false}, {30000, 300, true}}},
        {"rest through a glide", 2, 0.0f, 0, 37, {{500, 120, true}, {80000, 120, false}, {40000, 70, false},
                                                   {20000, 70, true}}},
        {"ping-pong, hit inside the last repeat", 0, 0.5f, 1, 64,
         {{1000, 300, true}, {25000, 300, false}, {3000, 300, true}, {250000, 300, false}, {5000, 300, true}}},
    };
    for (const Case& c : cases) {
        const Settings s(c.time, c.feedback, 0.5f, 0.8f, c.pingPong);
        Echo resting, full;
        resting.prepare(44100);
        full.prepare(44100);
        // The reference: it runs the full loop on every call, and gets the same sends, call sizes
        // and tempos as the resting echo.
        full.setRestAllowed(false);
        int rests = 0, calls = 0;
        uint32_t seed = 3;
        for (const Segment& segment : c.segments) {
            std::vector<float> sendL(static_cast<size_t>(segment.frames), 0.0f), sendR = sendL;
            if (segment.hit) {
                const auto burst = qv::test::noise(300, 0.7f, seed++);
                std::copy(burst.begin(), burst.end(), sendL.begin());
                std::copy(burst.rbegin(), burst.rend(), sendR.begin());
            }
            // Outputs already hold signal, +0 and -0.
            std::vector<float> outA(sendL.size()), outB;
            // Adding +0 to -0 gives +0, so a rest that merely skipped the addition would leave -0
            // behind and differ from the full loop.
            for (size_t i = 0; i < outA.size(); ++i) outA[i] = i % 3 == 0 ? -0.0f : i % 3 == 1 ? 0.0f : 0.25f;
            std::vector<float> outC = outA, outD = outA;
            outB = outA;
            for (int done = 0; done < segment.frames; done += c.call) {
                // Calls never span two segments; the last one is shorter, as with 500 frames in
                // calls of 37, which end on 19.
                const int n = std::min(c.call, segment.frames - done);
                resting.process(sendL.data() + done, sendR.data() + done, outA.data() + done, outB.data() + done, n,
                                s.master, segment.tempo);
                full.process(sendL.data() + done, sendR.data() + done, outC.data() + done, outD.data() + done, n,
                             s.master, segment.tempo);
                rests += resting.rested();
                ++calls;
                ASSERT_FALSE(full.rested());
                // Compared exactly after every call, so resting must advance the glide just as the
                // full loop does.
                ASSERT_EQ(resting.delay(), full.delay()) << c.name << " at call " << calls;
            }
            // Bytes are compared because == treats -0 and +0 as equal.
            ASSERT_EQ(std::memcmp(outA.data(), outC.data(), outA.size() * sizeof(float)), 0) << c.name;
            ASSERT_EQ(std::memcmp(outB.data(), outD.data(), outB.size() * sizeof(float)), 0) << c.name;
        }
        // Each case holds seconds of silence the echo rests through.
        EXPECT_GT(rests, 200) << c.name << " of " << calls << " calls";
    }
}

TEST(Echo, OutputStaysCleanUnderExtremeSettings) {
    for (float rate : {8000.0f, 44100.0f, 192000.0f}) {
        for (float time : {kMasterFields[MasterField::DelayTime].min, kMasterFields[MasterField::DelayTime].max}) {
            // A feedback of 5 would make the loop grow on every pass if it were used as given.
            for (float feedback : {0.0f, 0.95f, 5.0f}) {
                for (float tone : {0.0f, 1.0f}) {
                    Echo echo;
                    echo.prepare(rate);
                    const Settings s(time, feedback, tone, 1, feedback > 0.5f ? 1.0f : 0.0f);
                    const int frames = static_cast<int>(rate);
                    std::vector<float> sendL = qv::test::noise(frames / 10, 1e6f), sendR = sendL;
                    sendL.resize(static_cast<size_t>(frames), 0.0f);
                    sendR.resize(sendL.size(), 0.0f);
                    // Set after the right send was copied, so only the left one carries the NaN.
                    // Index 100 lies inside the noise even at 8000 Hz, where the burst is 800
                    // frames long.
                    sendL[100] = NAN;
                    std::vector<float> outL, outR;
                    runEcho(echo, sendL, sendR, outL, outR, s.master, 300);
                    ASSERT_TRUE(qv::test::allClean(outL.data(), frames)) << rate << " " << time << " " << feedback;
                    ASSERT_TRUE(qv::test::allClean(outR.data(), frames)) << rate << " " << time << " " << feedback;
                    ASSERT_LE(*std::max_element(outL.begin(), outL.end()), 2);
                }
            }
        }
    }
}

}  // namespace
}  // namespace qv
