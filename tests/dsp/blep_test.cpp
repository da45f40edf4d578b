// The band-limiting tables and the edge buffer: the step's filter, the residuals' ends, corrections across windows.
#include "dsp/blep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace qv {
namespace {

// The minimum-phase impulse behind the step table, one value per table point.
std::vector<double> stepImpulse() {
    const BandLimit& b = bandLimit();
    constexpr int points = BandLimit::kStepLength * BandLimit::kStepPhases;
    std::vector<double> h(points);
    double before = -1;  // the residual just before the jump: the band-limited step is still 0
    for (int j = 0; j < points; ++j) {
        const double r = b.step[j % BandLimit::kStepPhases][j / BandLimit::kStepPhases];
        h[j] = r - before;
        before = r;
    }
    return h;
}

double gainDb(const std::vector<double>& h, double frequency) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < h.size(); ++i)
        sum += h[i] * std::polar(1.0, -2 * std::numbers::pi * frequency * static_cast<double>(i) / BandLimit::kStepPhases);
    return 20 * std::log10(std::abs(sum));
}

TEST(BandLimit, StepFilterIsFlatToFourTenthsAndClosedFromHalfTheRate) {
    const std::vector<double> h = stepImpulse();
    for (double f = 0; f <= 0.4; f += 0.01) EXPECT_NEAR(gainDb(h, f), 0, 0.01) << f;
    EXPECT_LT(gainDb(h, 0.5), -60);
    for (double f = 0.52; f <= 4; f += 0.01) EXPECT_LT(gainDb(h, f), -74) << f;
}

TEST(BandLimit, ResidualsStartAtTheNaiveEdgeAndEndAtZero) {
    const BandLimit& b = bandLimit();
    EXPECT_NEAR(b.stepAt(0), -1, 0.01);   // right after a jump the band-limited step has not moved
    EXPECT_NEAR(b.stepAt(47.9f), 0, 1e-4);
    EXPECT_EQ(b.stepAt(48), 0);
    EXPECT_GT(b.delay, 0.5f);             // a causal filter delays; this one by one to three samples
    EXPECT_LT(b.delay, 3);
    EXPECT_NEAR(b.kink[0][0], b.delay, 0.01);  // the kink takes the delay on from the corner
    EXPECT_NEAR(b.kink[BandLimit::kStepPhases - 1][BandLimit::kStepLength - 1], 0, 1e-3);
    // The rounded corner: nothing two samples away, continuous, and symmetric about the corner
    // (its residual against |t| / 2 is even).
    EXPECT_EQ(b.rampAt(-2), 0);
    EXPECT_EQ(b.rampAt(2), 0);
    for (float t = 0.05f; t < 2; t += 0.1f) EXPECT_NEAR(b.rampAt(t), b.rampAt(-t), 1e-5) << t;
    EXPECT_NEAR(b.rampAt(0), 7.0 / 30, 1e-4);  // half the spline's mean distance from its centre
}

// A jump added near the end of the buffer's first window comes out whole across the slide.
TEST(EdgeBuffer, CorrectionsLastThroughTheWindowSlide) {
    EdgeBuffer buffer;
    buffer.reset();
    Edges edges(buffer);
    for (int i = 0; i < EdgeBuffer::kWindow - 5; ++i) edges.next();
    edges.addJump(2, 0.25f);
    std::vector<float> out;
    for (int i = 0; i < BandLimit::kStepLength + 10; ++i) out.push_back(edges.next());
    for (int k = 0; k < BandLimit::kStepLength; ++k) EXPECT_FLOAT_EQ(out[k], 2 * bandLimit().stepAt(k + 0.25f)) << k;
    for (size_t k = BandLimit::kStepLength; k < out.size(); ++k) EXPECT_EQ(out[k], 0) << k;

    // Events collected over a run land where single additions would.
    EdgeBuffer other;
    other.reset();
    Edges batch(other);
    EdgeEvents events;
    events.jump(3, 1.5f, 0.5f);
    events.kink(7, 0.2f, 0.1f);
    events.corner(9, -0.3f, 1.5f);
    batch.add(events);
    float run[16] = {};
    batch.take(run, 16);
    EdgeBuffer single;
    single.reset();
    Edges one(single);
    float expected[16] = {};
    for (int i = 0; i < 16; ++i) {
        if (i == 3) one.addJump(1.5f, 0.5f);
        if (i == 7) one.addKink(0.2f, 0.1f);
        if (i == 9) one.addCorner(-0.3f, 1.5f);
        expected[i] = one.next();
    }
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(run[i], expected[i]) << i;
}

}  // namespace
}  // namespace qv
