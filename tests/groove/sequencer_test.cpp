// Groove playback: sample-exact hits at any host block size, song sync, drift and resync, stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "groove/sequencer.h"
#include "test_grooves.h"

namespace qv {
namespace {

constexpr double kRate = 44100;
constexpr double kTempo = 120;
constexpr double kStep = kRate * 15 / kTempo;  // 5512.5 samples

struct Triggered {
    long sample;
    int pad;
    float velocity;
    int duration;
};

// Drives the sequencer the way the engine's render does and records what it would play.
struct Player {
    Sequencer seq;
    const Pattern* pattern = nullptr;
    bool withSong = true, ownPlay = false;
    bool hostSetsSong = false;  // the host reports the exact song position before every call
    double hostBeatOffset = 0;  // added to the reported position (a host drifting or jumping)
    long clock = 0;
    float playhead = -1;
    std::vector<Triggered> hits;
    std::vector<long> chunkStarts;
    std::vector<int> log;  // -1 - chunk index for a chunk, the hit index otherwise, in call order

    void call(int frames) {
        // The song position counts quarter-note beats, four steps each. With hostSetsSong off, the
        // sequencer carries songPos on by itself from block to block.
        if (hostSetsSong) seq.songPos = clock * kTempo / 60 / kRate + hostBeatOffset;
        seq.begin(*pattern, withSong, ownPlay, kTempo, static_cast<float>(kRate));
        int done = 0;
        while (done < frames) {
            // The callback runs inside nextChunk, so a hit is recorded at clock + done, the first
            // sample of the chunk about to be rendered. A chunk can come back shorter than asked
            // so that the next one starts on a hit, but it must hold at least one frame or this
            // loop would not end.
            const int n = seq.nextChunk(*pattern, std::min(64, frames - done), [&](int pad, float velocity, int d) {
                log.push_back(static_cast<int>(hits.size()));
                hits.push_back({clock + done, pad, velocity, d});
            });
            EXPECT_GE(n, 1);
            EXPECT_LE(n, std::min(64, frames - done));
            // Chunk 0 is logged as -1 and chunk 1 as -2, so the sign tells chunks from hit
            // indices.
            log.push_back(-1 - static_cast<int>(chunkStarts.size()));
            chunkStarts.push_back(clock + done);
            seq.advance(*pattern, n);
            done += n;
        }
        // The clock moves only after end(), so all chunks of a block are timed from the block's
        // first sample.
        playhead = seq.end(*pattern, frames, kTempo, static_cast<float>(kRate));
        clock += frames;
    }
    void run(long samples, int block) {
        const long stop = clock + samples;
        while (clock < stop) call(static_cast<int>(std::min<long>(block, stop - clock)));
    }
};

class SequencerBlockSize : public testing::TestWithParam<int> {};

TEST_P(SequencerBlockSize, HitsStartWithinHalfASampleOfTheirTime) {
    const Pattern p = test::pattern(16, {{0, 1}, {1, 2}, {2, 3}, {7.3f, 4}});
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "with the song" : "own play");
        Player player;
        player.pattern = &p;
        player.hostSetsSong = sync;
        player.seq.hostPlaying = sync;
        player.ownPlay = !sync;
        // 17 steps run one step past the loop, so the hit on step 0 comes round a second time, at
        // 16 * 5512.5 = 88200.
        player.run(static_cast<long>(17 * kStep), GetParam());
        ASSERT_EQ(player.hits.size(), 5u);
        const double expected[] = {0, kStep, 2 * kStep, 7.3f * kStep, 16 * kStep};
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_LE(std::fabs(player.hits[i].sample - expected[i]), 0.5 + 1e-6);
            EXPECT_GE(player.hits[i].sample, expected[i] - 0.5 - 1e-6);
        }
        EXPECT_EQ(player.hits[3].sample, 40241);  // 40241.25: the first sample from half a sample before
        EXPECT_EQ(player.hits[4].pad, 1);       // the loop starts over
    }
}

// 64 is the chunk limit, 65 leaves a single frame for a second chunk, and 1 makes each block one
// chunk.
INSTANTIATE_TEST_SUITE_P(HostBlocks, SequencerBlockSize, testing::Values(1, 2, 3, 7, 31, 64, 65, 100, 511, 1000, 4096));

// The pad number follows the step, so up to 64 steps a triggered pad tells where in the groove it
// was played.
Pattern everyStep(int steps) {
    Pattern p = test::pattern(steps, {});
    for (int j = 0; j < steps; ++j) p.hits[p.count++] = GrooveHit{static_cast<float>(j), static_cast<uint8_t>(j % 64),
                                                                 static_cast<uint8_t>(j), 0.8f, 2};
    return p;
}

TEST(Sequencer, SongAtBeatNineStartsAThirtyTwoStepGrooveAtStepFour) {
    const Pattern p = everyStep(32);
    Player player;
    player.pattern = &p;
    player.seq.hostPlaying = true;
    // Beat 9 is step 36, and 36 modulo 32 is 4.
    player.seq.songPos = 9;
    player.call(512);
    ASSERT_FALSE(player.hits.empty());
    EXPECT_EQ(player.hits[0].pad, 4);
    EXPECT_EQ(player.hits[0].sample, 0);
    EXPECT_NEAR(player.playhead, 4 + 512 / kStep, 1e-6);
    EXPECT_NEAR(player.seq.songPos, 9 + 512 * kTempo / 60 / kRate, 1e-9);  // the engine's own song clock
}

TEST(Sequencer, JumpsBeyondAQuarterStepResynchroniseSmallerOnesAreCorrected) {
    struct Case {
        double jumpSteps;
        bool resync;
    } cases[] = {{0.3, true}, {-0.3, true}, {0.2, false}, {-0.2, false}, {8.0, true}};
    const Pattern p = everyStep(32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jumpSteps);
        Player player;
        player.pattern = &p;
        player.hostSetsSong = true;
        player.seq.hostPlaying = true;
        player.run(20000, 256);
        const double before = player.playhead;
        player.hostBeatOffset = c.jumpSteps / 4;
        player.call(64);
        // The clock has already passed the 64 frames here, so this is where the song stands at the
        // end of the call, the moment the playhead refers to.
        const double song = std::fmod(player.clock * kTempo / 60 / kRate * 4 + c.jumpSteps, 32.0);
        if (c.resync) {
            EXPECT_NEAR(player.playhead, song, 1e-6);
        } else {
            // Speed-corrected: moved by 64 samples at the corrected speed, not onto the song.
            const double moved = 64 * (1 / kStep + c.jumpSteps / (0.25 * kRate));
            // For a jump of 0.2 step the correction adds 64 * 0.2 / 11025 = 0.0012 step, so about
            // 0.199 is still missing, above the 0.19 checked next.
            EXPECT_NEAR(player.playhead, before + moved, 1e-5);
            EXPECT_GT(std::fabs(player.playhead - song), 0.19);
        }
    }
}

TEST(Sequencer, ADriftOfATenthStepIsPulledInOverAQuarterSecond) {
    const Pattern p = everyStep(64);
    for (const double drift : {0.1, -0.1}) {
        SCOPED_TRACE(drift);
        Player player;
        player.pattern = &p;
        player.hostSetsSong = true;
        player.seq.hostPlaying = true;
        player.run(10000, 128);
        player.hostBeatOffset = drift / 4;
        // Distance left to the song in steps, taken the short way round the 64-step loop: a
        // difference of 63.8 counts as -0.2.
        auto lag = [&] {
            const double song = player.clock * kTempo / 60 / kRate * 4 + drift;
            double d = std::fmod(song, 64.0) - player.playhead;
            if (d > 32) d -= 64;
            if (d < -32) d += 64;
            return d;
        };
        double previous = std::fabs(lag()) + 1e-9;
        float lastHead = player.playhead;
        for (long t = 0; t < static_cast<long>(kRate); t += 128) {
            player.call(128);
            const double now = std::fabs(lag());
            EXPECT_LE(now, previous);  // closes steadily, never jumps past
            const double advance = std::fmod(player.playhead - lastHead + 64.0, 64.0);
            EXPECT_GE(advance, 0.5 * 128 / kStep - 1e-9);  // never slower than half speed
            previous = now + 1e-9;
            lastHead = player.playhead;
            // 11008 is 86 blocks of 128, the last block end before 11025 samples, which are 0.25
            // s. By then the drift should be near 0.1 / e = 0.037.
            if (t + 128 == 11008) {
                EXPECT_LT(now, 0.04);  // about 0.25 s: the time constant
            }
        }
        // 0.1 * e^-4 is about 0.0018, which leaves a little room below the limit.
        EXPECT_LT(std::fabs(lag()), 0.0025);  // e^-4 of the drift after a second
    }
}

TEST(Sequencer, HitsAtOnePositionStartTogetherBeforeTheSameChunk) {
    const Pattern p = test::pattern(16, {{0, 1}, {3, 5}, {3, 7}, {5, 2}});
    Player player;
    player.pattern = &p;
    player.ownPlay = true;
    player.run(static_cast<long>(4 * kStep), 1000);
    ASSERT_GE(player.hits.size(), 3u);
    EXPECT_EQ(player.hits[1].pad, 5);
    EXPECT_EQ(player.hits[2].pad, 7);
    EXPECT_EQ(player.hits[1].sample, player.hits[2].sample);
    // In call order: hit 1, hit 2, then a chunk starting on their sample.
    const auto at = std::find(player.log.begin(), player.log.end(), 1);
    ASSERT_LT(at + 2, player.log.end());
    // A chunk logged between the two hits would mean that time had passed. Both belong to step 3,
    // at 3 * 5512.5 = 16537.5 samples.
    EXPECT_EQ(*(at + 1), 2);
    ASSERT_LT(*(at + 2), 0);
    // Applying -1 - value again turns a logged chunk back into its index in chunkStarts.
    EXPECT_EQ(player.chunkStarts[static_cast<size_t>(-1 - *(at + 2))], player.hits[1].sample);
    // And the chunk before them ends exactly there.
    ASSERT_LT(*(at - 1), 0);
    const size_t chunk = static_cast<size_t>(-1 - *(at - 1));
    EXPECT_EQ(player.chunkStarts[chunk + 1], player.hits[1].sample);
}

TEST(Sequencer, AnEmptyOrStoppedGrooveNeverPlaysAndPublishesMinusOne) {
    const Pattern empty;
    const Pattern paused = test::pattern(128, {});
    const Pattern beat = test::pattern(16, {{0, 1}});
    // The first pattern has no steps and the second has steps but no hits, so neither plays
    // although all switches are on. The last two cases have a hit but nothing to run it: the host
    // is stopped, or it plays while withSong is off.
    struct Case {
        const Pattern* pattern;
        bool withSong, hostPlaying, ownPlay;
    } cases[] = {
        {&empty, true, true, true}, {&paused, true, true, true}, {&beat, true, false, false},
        {&beat, false, true, false},
    };
    for (const Case& c : cases) {
        Player player;
        player.pattern = c.pattern;
        player.withSong = c.withSong;
        player.seq.hostPlaying = c.hostPlaying;
        player.ownPlay = c.ownPlay;
        player.run(4096, 512);
        EXPECT_TRUE(player.hits.empty());
        EXPECT_EQ(player.playhead, -1);
        EXPECT_EQ(player.chunkStarts.size(), 4096u / 64);  // full chunks: nothing to cut at
    }
}

TEST(Sequencer, DurationFollowsTheHitLengthAndIsAtLeastOneSample) {
    // 0.5 * 5512.5 = 2756.25 gives 2756 samples. A length of 0 would come to no samples at all and
    // is raised to 1.
    struct Case {
        float length;
        int samples;
    } cases[] = {{2, 11025}, {0.5f, 2756}, {0.0001f, 1}, {0, 1}};
    for (const Case& c : cases) {
        const Pattern p = test::pattern(16, {{0, 3, 0.7f, c.length}});
        Player player;
        player.pattern = &p;
        player.ownPlay = true;
        player.call(64);
        ASSERT_EQ(player.hits.size(), 1u);
        EXPECT_EQ(player.hits[0].duration, c.samples) << c.length;
        EXPECT_FLOAT_EQ(player.hits[0].velocity, 0.7f);
        EXPECT_EQ(player.hits[0].pad, 3);
    }
}

TEST(Sequencer, ResyncAndAChangeOfModeStartOver) {
    const Pattern p = everyStep(16);
    Player player;
    player.pattern = &p;
    player.ownPlay = true;
    player.run(static_cast<long>(5.2 * kStep), 512);
    EXPECT_GT(player.playhead, 5);
    player.seq.resync();
    player.call(64);
    EXPECT_EQ(player.hits.back().pad, 0);  // own play starts again from step 0
    EXPECT_NEAR(player.playhead, 64 / kStep, 1e-6);

    // ownPlay is still on, so the running song has to win over it. Beat 2 is step 8; songPos is
    // set by hand because hostSetsSong is off in this player.
    player.seq.hostPlaying = true;  // the song starts: follow it from its position
    player.seq.songPos = 2;
    player.call(64);
    EXPECT_EQ(player.hits.back().pad, 8);
    EXPECT_NEAR(player.playhead, 8 + 64 / kStep, 1e-6);
}

TEST(Sequencer, LongPlayKeepsPositionsBounded) {
    const Pattern p = test::pattern(16, {{0, 1}, {8, 2}});
    Player player;
    player.pattern = &p;
    player.ownPlay = true;
    // A loop is 16 * 5512.5 = 88200 samples, or 2 s, so the minute holds 30 loops with two hits
    // each.
    player.run(static_cast<long>(kRate * 60), 4096);  // a minute: thirty loops
    // Staying within two loops keeps the numbers small, so their precision does not fade the
    // longer the groove plays.
    EXPECT_LT(player.seq.seqPos, 32);
    EXPECT_LE(player.seq.loopBase, 32);
    EXPECT_EQ(player.hits.size(), 60u);
    // The 60th hit is step 8 of the 30th loop: 29 * 16 + 8 = 472 = 59 * 8 steps. A timing error
    // that grew with each loop would show here.
    const double last = 59 * 8 * kStep;
    EXPECT_LE(std::fabs(player.hits.back().sample - last), 0.5 + 1e-6);
}

}  // namespace
}  // namespace qv
