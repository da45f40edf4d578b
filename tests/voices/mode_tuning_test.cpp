// Resonator tuning: the vector path's cosines and coefficients against the plain loop's, bit for bit.
#include "voices/mode_tuning.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/instruction_sets.h"
#include "voices/modal.h"
#include "voices/tube.h"

namespace qv {
namespace {

using test::InstructionSetScope;

// Every float from 2^-14 up to 4 (beyond any resonator angle, 0.9 pi), then values at the
// vector path's edges: the constant-one range, the quadrant boundaries, the library's range.
TEST(ModeTuning, VectorCosineIsTheLibrarys) {
    InstructionSetScope wide(InstructionSet::Avx2Fma);
    if (!wide.available()) GTEST_SKIP() << "no AVX2 and FMA on this processor";
    constexpr int kChunk = 1 << 16;
    std::vector<float> x(kChunk), got(kChunk);
    const uint32_t first = std::bit_cast<uint32_t>(0x1p-14f), last = std::bit_cast<uint32_t>(4.0f);
    int64_t mismatches = 0;
    float example = 0;
    for (uint32_t bits = first; bits < last; bits += kChunk) {
        const int n = static_cast<int>(std::min<uint32_t>(kChunk, last - bits));
        for (int i = 0; i < n; ++i) x[i] = std::bit_cast<float>(bits + static_cast<uint32_t>(i));
        body::cosines(x.data(), got.data(), n);
        for (int i = 0; i < n; ++i)
            if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(std::cos(x[i]))) {
                if (mismatches++ == 0) example = x[i];
            }
    }
    EXPECT_EQ(mismatches, 0) << "first at " << example;

    const float pi = 3.14159265f;
    std::vector<float> edges{0.0f, -0.0f, 1e-30f, 0x1p-12f, std::nextafter(0x1p-12f, 0.0f), 0.75f,
                             std::nextafter(0.75f, 0.0f), pi / 4, pi / 2, pi, 1.5f * pi, 2 * pi, -1.0f, -3.0f,
                             100.0f, std::nextafter(120.0f, 0.0f), 120.0f, 1000.0f, 1e30f,
                             std::numeric_limits<float>::infinity()};
    for (float e : {pi / 2, pi, 1.5f * pi, 2 * pi}) {
        edges.push_back(std::nextafter(e, 0.0f));
        edges.push_back(std::nextafter(e, 10.0f));
    }
    while (edges.size() % 4 != 3) edges.push_back(0.5f);  // the last one goes through the tail loop
    got.resize(edges.size());
    body::cosines(edges.data(), got.data(), static_cast<int>(edges.size()));
    for (size_t i = 0; i < edges.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(std::cos(edges[i]))) << edges[i];
    const float nan = std::numeric_limits<float>::quiet_NaN();
    body::cosines(&nan, got.data(), 1);
    EXPECT_TRUE(std::isnan(got[0]));
}

// Banks of every size, pitches from a few hertz to past the top (so the top clamps), radii up to
// the largest below 1 (so the stability clamp acts): the same coefficients, angles and cosines
// on every instruction set.
TEST(ModeTuning, EveryInstructionSetTunesAlike) {
    struct Case {
        double base;
        float radius;
    };
    const Case cases[] = {{1.5, 0.999f}, {40, body::kMaxRadius}, {220, 0.9995f}, {3000, 0.99f}, {19000, body::kMaxRadius}};
    const float ratios[BodyState::kMaxModes] = {1, 1.594f, 2.136f, 2.756f, 5.404f, 8.933f, 13.34f, 18.64f, 24.81f, 31.87f, 48.63f, 68.91f};
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (const Case& c : cases)
            for (int count = 0; count <= BodyState::kMaxModes; ++count) {
                Resonator expected[BodyState::kMaxModes];
                float expectedCos[BodyState::kMaxModes] = {};
                for (int i = 0; i < BodyState::kMaxModes; ++i) {
                    expected[i].ratio = ratios[i];
                    expected[i].r = c.radius * (1 - 1e-4f * static_cast<float>(i));
                }
                Resonator got[BodyState::kMaxModes];
                std::copy(std::begin(expected), std::end(expected), got);
                const double top = body::kMaxPartial * static_cast<double>(rate);
                {
                    InstructionSetScope plain(InstructionSet::Baseline);
                    body::tuneModes(expected, count, c.base, top, rate, expectedCos);
                }
                for (InstructionSet set : test::availableInstructionSets()) {
                    InstructionSetScope scope(set);
                    Resonator modes[BodyState::kMaxModes];
                    std::copy(std::begin(got), std::end(got), modes);
                    float cosines[BodyState::kMaxModes] = {};
                    body::tuneModes(modes, count, c.base, top, rate, cosines);
                    for (int i = 0; i < BodyState::kMaxModes; ++i) {
                        SCOPED_TRACE(testing::Message() << instructionSetName(set) << " rate " << rate << " base "
                                                        << c.base << " count " << count << " mode " << i);
                        EXPECT_EQ(std::bit_cast<uint32_t>(modes[i].a1), std::bit_cast<uint32_t>(expected[i].a1));
                        EXPECT_EQ(std::bit_cast<uint32_t>(modes[i].a2), std::bit_cast<uint32_t>(expected[i].a2));
                        EXPECT_EQ(std::bit_cast<uint32_t>(modes[i].w), std::bit_cast<uint32_t>(expected[i].w));
                        EXPECT_EQ(std::bit_cast<uint32_t>(cosines[i]), std::bit_cast<uint32_t>(expectedCos[i]));
                        EXPECT_LT(std::fabs(modes[i].a1), 1 + modes[i].a2);  // inside the stability triangle
                    }
                }
                // The plain loop is body::tune, mode for mode.
                for (int i = 0; i < count; ++i) {
                    Resonator m = got[i];
                    body::tune(m, std::min(top, c.base * m.ratio), rate);
                    EXPECT_EQ(std::bit_cast<uint32_t>(m.a1), std::bit_cast<uint32_t>(expected[i].a1));
                    EXPECT_EQ(std::bit_cast<uint32_t>(m.w), std::bit_cast<uint32_t>(expected[i].w));
                }
            }
}

// The models' own tuning through a pitch sweep, from the note start on: the same modes, levels
// and (Tube) noise normalisers on every instruction set.
TEST(ModeTuning, ModelsRetuneAlikeOnEveryInstructionSet) {
    using F = LayerField;
    for (int model : {Model::Membrane, Model::Plate, Model::Bar, Model::Bell, Model::Tube})
        for (float tune : {30.0f, 220.0f, 5000.0f}) {
            Note note;
            note.model = model;
            note.sound[F::Tune] = tune;
            note.sound[F::Char] = 0.3f;
            note.sound[F::Spread] = 0.6f;
            note.brightness = 0.7f;
            note.sampleRate = 48000;
            auto sweep = [&](InstructionSet set) {
                InstructionSetScope scope(set);
                BodyState s;
                Note n = note;
                n.pitchMul = 4;
                Rng rng(9);
                Strike strike{1, 0, tune, rng, nullptr};
                if (model == Model::Tube)
                    TubeBody::start(s, n, strike);
                else
                    ModalBody::start(s, n, strike);
                std::vector<float> fields;
                for (int step = 0; step < 200; ++step) {
                    n.pitchMul = 1 + 3 * std::exp(-0.05f * static_cast<float>(step));
                    if (model == Model::Tube) {
                        TubeBody::pitchMoved(s, n);
                        // Each harmonic's normaliser is the one of its radius and the cosine of its angle.
                        for (int i = 0; i < s.modeCount; ++i)
                            EXPECT_EQ(std::bit_cast<uint32_t>(s.modes[i].normaliser),
                                      std::bit_cast<uint32_t>(body::noiseNormaliser(s.modes[i].r, std::cos(s.modes[i].w))))
                                << instructionSetName(set) << " step " << step << " harmonic " << i;
                    } else {
                        ModalBody::pitchMoved(s, n);
                    }
                    for (const Resonator& m : s.modes)
                        fields.insert(fields.end(), {m.a1, m.a2, m.w, m.amplitude, m.normaliser});
                }
                return fields;
            };
            const std::vector<float> expected = sweep(InstructionSet::Baseline);
            for (InstructionSet set : test::availableInstructionSets()) {
                const std::vector<float> got = sweep(set);
                ASSERT_EQ(got.size(), expected.size());
                int64_t differing = 0;
                for (size_t i = 0; i < got.size(); ++i)
                    differing += std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(expected[i]);
                EXPECT_EQ(differing, 0) << instructionSetName(set) << " model " << model << " tune " << tune;
            }
            // The sweep tunes: at its end the lowest mode sits at the pitch (the bell's hum an octave below).
            const std::vector<float> last = sweep(InstructionSet::Baseline);
            const float w = last[last.size() - 5 * BodyState::kMaxModes + 2];
            const float ratio = model == Model::Bell ? 0.5f : 1.0f;
            EXPECT_NEAR(w, kTwoPiF * tune * ratio * (1 + 3 * std::exp(-0.05f * 199)) / 48000, 1e-5f);
        }
}

}  // namespace
}  // namespace qv
