// time:Position from the host drives "With song" groove playback: start, tempo, meter, bar and stop.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kit/kit.h"
#include "lilv_host.h"
#include "state_bytes.h"

namespace qv::test {
namespace {

constexpr double kRate = 48000;
constexpr uint32_t kPositionFrame = 1000;

struct SongCase {
    const char* what;
    Position position;
    double expectedFrames;  // from the position event to the next kick, -1: no kick at all
};

// House Main plays its kick (pad A1) on every beat of a 32-step pattern. With the kick routed
// to the first extra output and swing and feel set to none, each kick lands exactly on the
// host's beat, delayed like every output by the reported latency.
class WithSong : public testing::TestWithParam<SongCase> {};

TEST_P(WithSong, GrooveFollowsTheHostsSongPositionAndTempo) {
    const SongCase c = GetParam();
    PluginRun run(kRate, 256);
    std::vector<unsigned char> blob = run.stateBlob();
    setPadFieldOf(blob, 0, PadField::Output, 1);
    setGrooveOf(blob, 0, true);  // House Main, with the song
    setGrooveShapeOf(blob, 1, 0, 0);
    ASSERT_TRUE(run.restoreBlob(blob));

    const std::vector<float> kick = run.render(static_cast<uint32_t>(kRate * 1.5), 256,
                                               [&](uint32_t offset, uint32_t frames) {
                                                   if (kPositionFrame >= offset && kPositionFrame < offset + frames)
                                                       run.position(kPositionFrame - offset, c.position);
                                               },
                                               1);
    const long onset = firstSound(kick);
    if (c.expectedFrames < 0) {
        EXPECT_EQ(onset, -1) << "a stopped song plays no groove";
        return;
    }
    const double expected = kPositionFrame + c.expectedFrames + run.latency();
    EXPECT_NEAR(static_cast<double>(onset), expected, 1.0);
}

// 120 quarter notes a minute at 48 kHz: one sixteenth step is 6000 frames.
INSTANTIATE_TEST_SUITE_P(
    Positions, WithSong,
    testing::Values(SongCase{"quarter before a beat", {1, 0, 0.75, 4, 4, 120}, 6000},
                    SongCase{"half the tempo", {1, 0, 0.75, 4, 4, 60}, 12000},
                    SongCase{"eighth-note meter", {1, 0, 1.5, 6, 8, 240}, 6000},
                    SongCase{"end of the second bar wraps", {1, 1, 3.75, 4, 4, 120}, 6000},
                    SongCase{"on the beat", {1, 0, 2, 4, 4, 120}, 0},
                    SongCase{"stopped", {0, 0, 0.75, 4, 4, 120}, -1}),
    [](const testing::TestParamInfo<SongCase>& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(Transport, GrooveStopsWithTheSong) {
    PluginRun run(kRate, 256);
    std::vector<unsigned char> blob = run.stateBlob();
    setPadFieldOf(blob, 0, PadField::Output, 1);
    setGrooveOf(blob, 0, true);
    setGrooveShapeOf(blob, 1, 0, 0);
    ASSERT_TRUE(run.restoreBlob(blob));
    const uint32_t stopFrame = 30000;
    const std::vector<float> kick = run.render(static_cast<uint32_t>(kRate * 3), 256, [&](uint32_t offset, uint32_t frames) {
        if (offset == 0) run.position(0, {1, 0, 0, 4, 4, 120});
        if (stopFrame >= offset && stopFrame < offset + frames) run.position(stopFrame - offset, {0, 0, 1.25, 4, 4, 120});
    }, 1);
    // Kicks every 24000 frames while rolling: the first two play, none after the stop at 30000.
    EXPECT_NEAR(static_cast<double>(firstSound(kick)), run.latency(), 1.0);
    const size_t afterStop = stopFrame + static_cast<size_t>(run.latency());
    std::vector<float> later(kick.begin() + 2 * static_cast<long>(afterStop), kick.end());
    // What remains is the decaying tail of the last kick, never a new attack.
    float previous = 1e9f;
    for (size_t block = 0; block + 2048 <= later.size(); block += 2048) {
        const float peak = peakOf(std::vector<float>(later.begin() + static_cast<long>(block), later.begin() + static_cast<long>(block) + 2048));
        EXPECT_LE(peak, previous * 1.01f + 1e-6f) << "a hit after the stop at sample " << afterStop + block / 2;
        previous = peak;
    }
}

}  // namespace
}  // namespace qv::test
