// Pad insert chain: shaper threshold, crush timing and levels, DC blocking, filter and EQ responses, robustness.
#include "voices/pad_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "tests/effects/signals.h"
#include "tests/instruction_sets.h"

namespace qv {
namespace {

using test::db;
using test::rms;

// Runs a chain over a whole signal in sub-blocks of 64, as the engine does on its grid.
std::vector<float> runChain(PadChain& chain, std::vector<float> signal, const PadFx& fx, float sampleRate) {
    for (size_t done = 0; done < signal.size(); done += 64) {
        const int count = static_cast<int>(std::min<size_t>(64, signal.size() - done));
        chain.gridPoint();
        chain.process(signal.data() + done, count, fx, sampleRate);
    }
    return signal;
}

std::vector<float> runFresh(std::vector<float> signal, const PadFx& fx, float sampleRate = 44100) {
    PadChain chain;
    return runChain(chain, std::move(signal), fx, sampleRate);
}

// Gain in dB of the second half of `out` against `reference` (both steady tones).
double steadyGainDb(const std::vector<float>& out, const std::vector<float>& reference) {
    const int half = static_cast<int>(out.size() / 2);
    return db(rms(out.data() + half, half) / rms(reference.data() + half, half));
}

TEST(PadChain, ShaperAndEqStayOffInsideTheirDeadZones) {
    const auto input = test::noise(4096, 0.5f);
    const auto plain = runFresh(input, PadFx{});
    struct Case {
        int field;
        float value;
        bool changes;
    };
    const Case cases[] = {
        {PadField::Punch, 0.005f, false}, {PadField::Sustain, -0.008f, false}, {PadField::Punch, 0.02f, true},
        {PadField::Sustain, -0.02f, true}, {PadField::Low, 0.04f, false},      {PadField::High, -0.05f, false},
        {PadField::Low, 0.06f, true},     {PadField::Mid, -0.06f, true},
    };
    for (const Case& c : cases) {
        PadFx fx;
        fx[c.field] = c.value;
        EXPECT_EQ(runFresh(input, fx) != plain, c.changes) << "field " << c.field << " at " << c.value;
    }
}

TEST(PadChain, PunchShapesTheAttackAndSustainTheTail) {
    // A decaying burst: the first 5 ms are the attack, 50..150 ms the tail.
    std::vector<float> hit = test::noise(8820, 0.8f);
    for (size_t i = 0; i < hit.size(); ++i) hit[i] *= std::exp(-static_cast<float>(i) / 2000.0f);
    const auto plain = runFresh(hit, PadFx{});
    struct Case {
        int field;
        float value;
        double attackLow, attackHigh, tailLow, tailHigh;  // gains in dB against the plain chain
    };
    const Case cases[] = {
        {PadField::Punch, 1, 3, 18, -0.5, 0.5},
        {PadField::Punch, -1, -30, -3, -0.5, 0.5},
        {PadField::Sustain, 1, 0, 18, 3, 18},
        {PadField::Sustain, -1, -30, 0, -30, -3},
    };
    for (const Case& c : cases) {
        PadFx fx;
        fx[c.field] = c.value;
        const auto out = runFresh(hit, fx);
        const double attack = db(rms(out.data(), 220) / rms(plain.data(), 220));
        const double tail = db(rms(out.data() + 2205, 4410) / rms(plain.data() + 2205, 4410));
        EXPECT_GE(attack, c.attackLow) << c.field << " " << c.value;
        EXPECT_LE(attack, c.attackHigh) << c.field << " " << c.value;
        EXPECT_GE(tail, c.tailLow) << c.field << " " << c.value;
        EXPECT_LE(tail, c.tailHigh) << c.field << " " << c.value;
    }
}

TEST(PadChain, CrushAtFullAmountHolds45Or46SamplesOnSixteenthSteps) {
    // A steep ramp stays rising after the DC blocker, so every new held value differs from the last.
    std::vector<float> ramp(1000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.01f * static_cast<float>(i);
    PadFx fx;
    fx[PadField::Grit] = 1;
    fx[PadField::GritAmount] = 1;
    const auto out = runFresh(ramp, fx, 44100);
    std::vector<int> changes;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] != out[i - 1]) changes.push_back(static_cast<int>(i));
    ASSERT_GE(changes.size(), 17u);
    EXPECT_EQ(changes.front(), 45);  // the counter reaches 45.25 on the 46th sample
    for (size_t k = 1; k < 17; ++k) {
        const int gap = changes[k] - changes[k - 1];
        EXPECT_TRUE(gap == 45 || gap == 46) << "gap " << gap;
    }
    EXPECT_EQ(changes[16] - changes[0], 16 * 45.25);  // the fraction is carried, also across blocks
    for (float x : out) EXPECT_EQ(x * 16, std::round(x * 16));
}

TEST(PadChain, ConstantInputDecaysToZero) {
    const std::vector<float> constant(44100, 1.0f);
    const auto out = runFresh(constant, PadFx{});
    EXPECT_GT(out[0], 0.9f);
    EXPECT_LT(std::abs(out[22050]), 1e-6f);
    EXPECT_LT(std::abs(out.back()), 1e-6f);
}

TEST(PadChain, FilterTypesPassAndStopWhereTheyShould) {
    struct Case {
        int type;
        float cutoff, reso, probe;
        double low, high;  // accepted gain range in dB
    };
    const Case cases[] = {
        {1, 1000, 0.1f, 100, -0.3, 0.3},   {1, 1000, 0.1f, 10000, -200, -35}, {3, 1000, 0.1f, 10000, -0.3, 0.3},
        {3, 1000, 0.1f, 100, -200, -35},   {2, 1000, 0.1f, 1000, -0.2, 0.2},  {2, 1000, 1.0f, 1000, -0.2, 0.2},
        {2, 1000, 1.0f, 3000, -200, -15},  {1, 40000, 0.0f, 15000, -4, 0.5},
    };
    for (const Case& c : cases) {
        const auto tone = test::sine(c.probe, 44100, 8192, 0.25f);
        PadFx fx;
        fx[PadField::Filter] = static_cast<float>(c.type);
        fx[PadField::Cutoff] = c.cutoff;
        fx[PadField::Reso] = c.reso;
        const double gain = steadyGainDb(runFresh(tone, fx), runFresh(tone, PadFx{}));
        EXPECT_GE(gain, c.low) << "type " << c.type << " probe " << c.probe;
        EXPECT_LE(gain, c.high) << "type " << c.type << " probe " << c.probe;
    }
}

TEST(PadChain, EqBandsMeetTheirGainsAtTheirCorners) {
    struct Case {
        int field;
        float gain, midFreq, probe, sampleRate;
        double expected;
    };
    // A shelf gives half its gain at its corner frequency, the peak its full gain at the centre.
    const Case cases[] = {
        {PadField::Low, 12, 1000, 110, 44100, 6},       {PadField::Low, -12, 1000, 110, 48000, -6},
        {PadField::Low, 12, 1000, 5000, 44100, 0},      {PadField::Mid, 9, 1000, 1000, 44100, 9},
        {PadField::Mid, -15, 3000, 3000, 48000, -15},   {PadField::Mid, 9, 1000, 8000, 44100, 0.3},
        {PadField::High, -12, 1000, 7000, 44100, -6},   {PadField::High, 12, 1000, 7000, 22050, 6},
        {PadField::High, 12, 1000, 200, 44100, 0},
    };
    for (const Case& c : cases) {
        const auto tone = test::sine(c.probe, c.sampleRate, 16384, 0.25f);
        PadFx fx;
        fx[c.field] = c.gain;
        fx[PadField::MidFreq] = c.midFreq;
        const double gain = steadyGainDb(runFresh(tone, fx, c.sampleRate), runFresh(tone, PadFx{}, c.sampleRate));
        EXPECT_NEAR(gain, c.expected, 0.15) << "field " << c.field << " probe " << c.probe << " at " << c.sampleRate;
    }
}

TEST(PadChain, EqBackAtZeroIsTransparent) {
    // Two chains on the same signal; one has its EQ raised for a while, then set back to 0 dB.
    const auto input = test::noise(8192, 0.5f);
    PadChain used, untouched;
    PadFx raised;
    raised[PadField::Low] = 9;
    raised[PadField::Mid] = -6;
    raised[PadField::High] = 4;
    std::vector<float> a(input.begin(), input.begin() + 4096), b = a;
    runChain(used, a, raised, 44100);
    runChain(untouched, b, PadFx{}, 44100);
    std::vector<float> rest(input.begin() + 4096, input.end());
    EXPECT_EQ(runChain(used, rest, PadFx{}, 44100), runChain(untouched, rest, PadFx{}, 44100));
}

// A chain that played at one rate and is flushed for another (as a host's change of rate does)
// gives what a new chain at the new rate gives: its filter and EQ are set for the new rate, even
// with the same settings. For each filter response, with the EQ on.
TEST(PadChain, ChangeOfRateSetsTheFilterAndEqAnew) {
    const auto input = test::noise(2048, 0.5f);
    for (int response = 1; response <= 3; ++response) {
        PadFx fx;
        fx[PadField::Filter] = static_cast<float>(response);
        fx[PadField::Cutoff] = 2500;
        fx[PadField::Reso] = 0.4f;
        fx[PadField::Low] = 6;
        fx[PadField::Mid] = -5;
        fx[PadField::MidFreq] = 1200;
        fx[PadField::High] = 4;
        PadChain moved;
        runChain(moved, input, fx, 44100);
        moved.flush();
        const std::vector<float> expected = runFresh(input, fx, 96000);
        EXPECT_EQ(runChain(moved, input, fx, 96000), expected) << "response " << response;
        for (int band = 0; band < 3; ++band) {
            PadChain fresh;
            runChain(fresh, input, fx, 96000);
            EXPECT_EQ(moved.band(band).b0, fresh.band(band).b0) << "band " << band;
            EXPECT_EQ(moved.band(band).a1, fresh.band(band).a1) << "band " << band;
        }
    }
}

TEST(PadChain, OutputStaysCleanUnderExtremeSettings) {
    // Each field at its row's minimum and maximum, on top of a chain with every stage on.
    PadFx busy;
    busy[PadField::Filter] = 2;
    busy[PadField::Reso] = 1;
    busy[PadField::Grit] = 0;
    busy[PadField::GritAmount] = 1;
    busy[PadField::Punch] = 1;
    busy[PadField::Sustain] = 1;
    busy[PadField::Low] = 15;
    busy[PadField::Mid] = 15;
    busy[PadField::High] = 15;
    const int fields[] = {PadField::Filter, PadField::Cutoff,  PadField::Reso, PadField::Grit, PadField::GritAmount,
                          PadField::Punch,  PadField::Sustain, PadField::Low,  PadField::Mid,  PadField::MidFreq,
                          PadField::High};
    std::vector<float> loud = test::noise(4410, 4);
    loud.resize(4410 + 44100, 0.0f);  // then a second of silence, where denormals would appear
    for (float rate : {8000.0f, 44100.0f, 192000.0f}) {
        for (int field : fields) {
            for (bool top : {false, true}) {
                for (int grit : {0, 1, 2}) {
                    PadFx fx = busy;
                    fx[PadField::Grit] = static_cast<float>(grit);
                    fx[field] = top ? kPadFields[field].max : kPadFields[field].min;
                    const auto out = runFresh(loud, fx, rate);
                    ASSERT_TRUE(test::allClean(out.data(), static_cast<int>(out.size())))
                        << kPadFields[field].name << (top ? " max" : " min") << " grit " << grit << " at " << rate;
                    ASSERT_LT(*std::max_element(out.begin(), out.end()), 1e4f);
                }
            }
        }
    }
}

TEST(PadChain, NonFiniteInputDropsOneBlockAndRecovers) {
    PadFx fx;
    fx[PadField::Filter] = 1;
    fx[PadField::Low] = 6;
    PadChain chain;
    std::vector<float> block = test::noise(64, 0.5f);
    block[10] = NAN;
    chain.tail = 1234;
    chain.process(block.data(), 64, fx, 44100);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float x) { return x == 0; }));
    EXPECT_EQ(chain.tail, 1234);
    std::vector<float> next = test::noise(64, 0.5f, 99);
    chain.process(next.data(), 64, fx, 44100);
    EXPECT_TRUE(test::allClean(next.data(), 64));
    EXPECT_GT(rms(next.data(), 64), 0.01);
}

TEST(PadChain, FlushSilencesStatesAndTailButKeepsCoefficients) {
    PadFx fx;
    fx[PadField::Filter] = 1;
    fx[PadField::Cutoff] = 500;
    fx[PadField::Mid] = 6;
    fx[PadField::Grit] = 1;
    fx[PadField::GritAmount] = 0.5f;
    PadChain chain;
    runChain(chain, test::noise(1024, 0.9f), fx, 44100);
    const PadChain::Biquad peak = chain.band(1);
    chain.tail = padTailFrames(44100);
    EXPECT_EQ(chain.tail, 13230);
    chain.flush();
    EXPECT_EQ(chain.tail, 0);
    EXPECT_EQ(chain.band(1).b0, peak.b0);
    EXPECT_EQ(chain.band(1).a1, peak.a1);
    const auto after = runChain(chain, std::vector<float>(512, 0.0f), fx, 44100);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float x) { return x == 0; }));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A grid cell processed in pieces gives the bytes it gives in one, every stage on.
TEST(PadChain, PiecesOfAGridCellGiveTheSameBytes) {
    PadFx fx;
    fx[PadField::Punch] = 0.6f;
    fx[PadField::Grit] = 0;
    fx[PadField::GritAmount] = 0.5f;
    fx[PadField::Filter] = 1;
    fx[PadField::Cutoff] = 3000;
    fx[PadField::Low] = 4;
    fx[PadField::High] = -3;
    const std::vector<float> input = test::noise(64 * 200, 0.7f);
    const std::vector<float> whole = runFresh(input, fx);
    PadChain chain;
    std::vector<float> pieces = input;
    for (size_t cell = 0; cell < pieces.size(); cell += 64) {
        chain.gridPoint();
        for (int at = 0; at < 64;) {
            const int n = std::min(64 - at, 1 + static_cast<int>((cell / 64 + static_cast<size_t>(at)) % 9));
            chain.process(pieces.data() + cell + static_cast<size_t>(at), n, fx, 44100);
            at += n;
        }
    }
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(pieces[i], whole[i]) << i;
}

// Drive bends a tone gently enough up to 0.2 that it runs at the rate, its shape exactly as
// written; above, it runs oversampled, and a knob crossing over changes paths without a jump.
TEST(PadChain, DriveOversamplesOnlyWhereItWouldAliasAndChangesOverSmoothly) {
    PadFx fx;
    fx[PadField::Grit] = 0;
    fx[PadField::GritAmount] = 0.15f;
    const std::vector<float> tone = test::sine(3541, 44100, 4096, 0.9f);
    const std::vector<float> gentle = runFresh(tone, fx);
    const float gain = 1 + 20 * 0.15f * 0.15f, post = 1.15f / std::sqrt(gain);
    const std::vector<float> blocked = runFresh(tone, PadFx{});  // the DC blocker alone
    for (size_t i = 0; i < tone.size(); ++i)
        ASSERT_NEAR(gentle[i], std::tanh(blocked[i] * gain) * post, 2e-6f) << i;

    // The amount moves from 0.18 to 0.25 at sample 2048 while the tone plays: from the plain
    // path to the oversampled one, with next to no change of sound.
    PadChain chain;
    std::vector<float> out = tone;
    for (size_t done = 0; done < out.size(); done += 64) {
        fx[PadField::GritAmount] = done < 2048 ? 0.18f : 0.25f;
        chain.gridPoint();
        chain.process(out.data() + done, 64, fx, 44100);
    }
    float largestStep = 0;
    for (size_t i = 1; i < out.size(); ++i) largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 1]));
    float toneStep = 0;  // the steepest step of the tone driven at 0.25 alone
    fx[PadField::GritAmount] = 0.25f;
    const std::vector<float> driven = runFresh(tone, fx);
    for (size_t i = 2048; i < driven.size(); ++i) toneStep = std::max(toneStep, std::fabs(driven[i] - driven[i - 1]));
    EXPECT_LE(largestStep, 1.05f * toneStep);
    for (float x : out) ASSERT_TRUE(test::clean(x));
}

// Chains whose DC blockers, shapers, grit, filters and EQs run together, in lanes, give each chain's samples
// bit for bit as the chain alone does: every response, with and without EQ, shaper or grit, every
// oversampling factor and a change of factor, odd block lengths, more chains than lanes, and
// chains that have none of them among them. The filters and EQs go in lanes of one kind (filter
// and EQ, filter alone, EQ alone), in lanes of mixed kinds, or alone, depending on how many of
// each kind there are: sets of chains that take each way.
TEST(PadChain, ChainsRunTogetherGiveEachChainsOwnSamples) {
    struct Set {
        int chains;
        bool allEq;     // every chain has an EQ (so the kinds are filter and EQ, or EQ alone)
        int first = 0;  // the settings of chain c are those of chain c + first of the pattern
    };
    // Among them few chains together: two with filter and EQ, and one of each kind.
    const Set sets[] = {{19, false}, {5, false}, {2, false}, {17, true}, {40, false}, {3, false}, {3, false, 3}};
    for (InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetScope scope(set);
        for (const Set& chainSet : sets) {
            const int kChains = chainSet.chains;
            std::vector<PadChain> alone(static_cast<size_t>(kChains)), together(static_cast<size_t>(kChains));
            std::vector<PadFx> fx(static_cast<size_t>(kChains));
            for (int k = 0; k < kChains; ++k) {
                const int c = k + chainSet.first;
                PadFx& chainFx = fx[k];
                chainFx[PadField::Filter] = static_cast<float>(c % 4);
                chainFx[PadField::Cutoff] = 150.0f + 900.0f * static_cast<float>(c % 20);
                chainFx[PadField::Reso] = static_cast<float>(c % 5) * 0.25f;
                const bool eq = chainSet.allEq || c % 3 != 0;
                chainFx[PadField::Low] = eq ? 4.0f - static_cast<float>(c % 7) : 0.0f;
                chainFx[PadField::Mid] = eq ? -6.0f : 0.0f;
                chainFx[PadField::MidFreq] = 300.0f + 200.0f * static_cast<float>(c % 20);
                chainFx[PadField::High] = eq ? 5.0f : 0.0f;
                chainFx[PadField::Punch] = c % 2 ? 0.5f : 0.0f;
                chainFx[PadField::Sustain] = c % 5 == 1 ? -0.6f : c % 5 == 3 ? 0.7f : 0.0f;
                // Drive at every factor, Fold and Crush, and chains without grit.
                chainFx[PadField::Grit] = static_cast<float>(c % 3);
                chainFx[PadField::GritAmount] = c % 4 == 3 ? 0.0f : 0.1f + 0.05f * static_cast<float>(c);
            }
            std::vector<std::vector<float>> signals(kChains);
            for (int c = 0; c < kChains; ++c)
                signals[c] = test::noise(3000, 0.8f, 0x9e3779b9u * static_cast<uint32_t>(c + 1));
            std::vector<std::vector<float>> expected = signals, got = signals;
            const int lengths[] = {64, 1, 7, 63, 8, 33, 150, 17};
            size_t done = 0;
            for (int block = 0; done < signals[0].size(); ++block) {
                const int count = static_cast<int>(std::min<size_t>(lengths[block % 8], signals[0].size() - done));
                // One chain's Drive crosses into other factors on the way.
                fx[0][PadField::GritAmount] = block < 20 ? 0.3f : block < 40 ? 0.6f : 0.9f;
                std::vector<PadChain*> chains(static_cast<size_t>(kChains));
                std::vector<float*> buffers(static_cast<size_t>(kChains));
                for (int c = 0; c < kChains; ++c) {
                    alone[c].process(expected[c].data() + done, count, fx[c], 48000);
                    ASSERT_TRUE(together[c].beginBlock(got[c].data() + done, count, fx[c], 48000));
                    chains[c] = &together[c];
                    buffers[c] = got[c].data() + done;
                }
                PadChain::removeDcs(chains.data(), buffers.data(), kChains, count, 48000);
                PadChain::runShapers(chains.data(), buffers.data(), kChains, count, 48000);
                PadChain::runGrits(chains.data(), buffers.data(), kChains, count, 48000);
                for (int c = 0; c < kChains; ++c) together[c].setCoefficients(48000);
                PadChain::runFilterAndEq(chains.data(), buffers.data(), kChains, count);
                for (int c = 0; c < kChains; ++c) together[c].processBack(got[c].data() + done, count);
                done += static_cast<size_t>(count);
            }
            for (int c = 0; c < kChains; ++c)
                for (size_t i = 0; i < signals[c].size(); ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(got[c][i]), std::bit_cast<uint32_t>(expected[c][i]))
                        << instructionSetName(set) << ", " << kChains << " chains: chain " << c << " sample " << i;
        }
    }
}

}  // namespace
}  // namespace qv
