// Chunks run in pieces: the reverb bus and the master chain give the same bytes however a chunk is cut.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "effects/master_chain.h"
#include "effects/reverb_bus.h"
#include "tests/effects/signals.h"

namespace qv {
namespace {

constexpr int kChunk = 64;
constexpr int kChunks = 700;  // about 0.9 s at 48 kHz

// Cuts of a 64-frame chunk into pieces: whole, single frames, and uneven ones.
const std::vector<std::vector<int>> kCuts = {{64}, std::vector<int>(64, 1), {7, 7, 7, 7, 7, 7, 7, 7, 7, 1}, {1, 62, 1}};

// A send with a hit, silence long enough for the reverb to fall asleep, and a hit that wakes it
// in the middle of a chunk.
std::vector<float> sendSignal(int frames) {
    std::vector<float> send(static_cast<size_t>(frames), 0.0f);
    const std::vector<float> burst = test::noise(300, 0.5f);
    std::copy(burst.begin(), burst.end(), send.begin() + 10);
    std::copy(burst.begin(), burst.end(), send.begin() + 600 * kChunk + 37);
    return send;
}

TEST(ChunkPieces, ReverbBusRunsTheSameInAnyPieces) {
    MasterSettings settings;
    settings.master[MasterField::ReverbLevel] = 1;
    settings.master[MasterField::ReverbDecay] = 0.2f;  // short, so it sleeps before the second hit
    const std::vector<float> sendL = sendSignal(kChunks * kChunk), sendR = sendL;
    std::vector<float> reference;
    for (const std::vector<int>& cut : kCuts) {
        ReverbBus bus;
        bus.prepare(48000);
        std::vector<float> mainL(sendL.size(), 0.0f), mainR(sendL.size(), 0.0f);
        bool slept = false;
        for (int c = 0; c < kChunks; ++c) {
            bus.beginChunk(kChunk, settings);
            int at = c * kChunk;
            for (int piece : cut) {
                bus.run(sendL.data() + at, sendR.data() + at, mainL.data() + at, mainR.data() + at, piece);
                at += piece;
            }
            if (c < 600) slept |= bus.idleFrames() >= static_cast<int>(0.25f * 48000);
        }
        EXPECT_TRUE(slept);
        if (reference.empty()) {
            reference = mainL;
            continue;
        }
        for (size_t i = 0; i < mainL.size(); ++i) ASSERT_EQ(mainL[i], reference[i]) << "frame " << i;
    }
    // The second hit was heard (its reverb some 50 ms on): the bus woke inside its chunk.
    EXPECT_GT(test::rms(reference.data() + 640 * kChunk, 20 * kChunk), 1e-3);
}

TEST(ChunkPieces, MasterChainRunsTheSameInAnyPieces) {
    MasterSettings settings;
    settings.master[MasterField::Compressor] = 0.7f;
    settings.master[MasterField::Glue] = 0.5f;
    settings.master[MasterField::Tape] = 0.6f;
    settings.aggro = 0.8f;  // Aggro drive, and a trim
    std::vector<float> reference;
    const std::vector<float> input = test::noise(kChunks * kChunk, 0.9f);
    for (const std::vector<int>& cut : kCuts) {
        MasterChain chain;
        chain.prepare(48000);
        std::vector<float> left = input, right = input;
        std::atomic<float> meters[3] = {};
        for (int c = 0; c < kChunks; ++c) {
            // The volume changes every few chunks: the output gain ramps across the chunk.
            settings.master[MasterField::Volume] = c % 5 == 0 ? -6.0f : 0.0f;
            chain.beginChunk(kChunk, settings);
            int at = c * kChunk;
            for (int piece : cut) {
                chain.run(left.data() + at, right.data() + at, piece, true, meters);
                at += piece;
            }
        }
        if (reference.empty()) {
            reference = left;
            continue;
        }
        for (size_t i = 0; i < left.size(); ++i) ASSERT_EQ(left[i], reference[i]) << "frame " << i;
    }
}

}  // namespace
}  // namespace qv
