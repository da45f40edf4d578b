// The band-limited step and ramp tables (a minimum-phase windowed sinc, a cubic B-spline) and the edge buffer.
#include "dsp/blep.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "dsp/maths.h"

namespace qv {

namespace {

using Complex = std::complex<double>;

// In-place radix-2 transform of a power-of-two length; `sign` -1 forward, +1 inverse (unscaled).
void transform(std::vector<Complex>& x, int sign) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = sign * kTwoPi / static_cast<double>(len);
        for (size_t k = 0; k < len / 2; ++k) {
            const Complex w = std::polar(1.0, angle * static_cast<double>(k));
            for (size_t i = k; i < n; i += len) {
                const Complex u = x[i], v = x[i + len / 2] * w;
                x[i] = u + v;
                x[i + len / 2] = u - v;
            }
        }
    }
}

double bessel0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The minimum-phase band-limited step, sampled kStepPhases times per sample: a Kaiser-windowed
// sinc (cut at 0.455 of the rate, beta 7: 72 dB) turned minimum-phase through its real
// cepstrum, then integrated. Returned as the residual against the naive step.
void buildStep(BandLimit& limit) {
    constexpr int phases = BandLimit::kStepPhases;
    constexpr int length = BandLimit::kStepLength * phases;
    constexpr double cutoff = 0.455 / phases;  // cycles per table point
    constexpr double beta = 7.0;
    constexpr int size = 1 << 14;  // room for the cepstrum's tail, so it does not fold back
    std::vector<Complex> x(size);
    for (int i = 0; i < length; ++i) {
        const double centre = i - (length - 1) / 2.0;
        const double w = 2.0 * i / (length - 1) - 1;
        const double sinc = std::sin(kTwoPi * cutoff * centre) / (kPi * centre);
        x[i] = sinc * bessel0(beta * std::sqrt(std::max(0.0, 1 - w * w))) / bessel0(beta);
    }
    transform(x, -1);
    for (Complex& v : x) v = std::log(std::max(std::abs(v), 1e-12));
    transform(x, 1);
    // Folding the cepstrum onto its causal half keeps the magnitude and makes the phase minimal.
    for (int i = 1; i < size / 2; ++i) {
        x[i] = 2.0 * x[i].real() / size;
        x[size - i] = 0;
    }
    x[0] = x[0].real() / size;
    x[size / 2] = x[size / 2].real() / size;
    transform(x, -1);
    for (Complex& v : x) v = std::exp(v);
    transform(x, 1);
    std::vector<double> impulse(length);
    double total = 0;
    for (int i = 0; i < length; ++i) {
        impulse[i] = x[i].real();
        total += impulse[i];
    }
    // Step residual r(t); its integral, which ends at minus the filter's delay at 0 Hz; and the
    // ramp residual against the corner delayed by that much.
    std::vector<double> residual(length + phases + 1, 0.0), integral(length + phases + 1, 0.0);
    double sum = 0, area = 0;
    for (int i = 0; i < length; ++i) {
        sum += impulse[i];
        residual[i] = sum / total - 1;
        if (i > 0) area += 0.5 * (residual[i - 1] + residual[i]) / phases;
        integral[i] = area;
    }
    const double delay = -area;
    for (int i = length; i < length + phases + 1; ++i) integral[i] = area;
    limit.delay = static_cast<float>(delay);
    for (int i = 0; i <= phases; ++i)
        for (int k = 0; k < BandLimit::kStepLength; ++k) {
            limit.step[i][k] = static_cast<float>(residual[k * phases + i]);
            limit.kink[i][k] = static_cast<float>(integral[k * phases + i] + delay);
        }
}

// The B-spline-rounded corner: the cubic B-spline integrated twice, less the naive ramp.
void buildRamp(float* residual) {
    constexpr int phases = BandLimit::kRampPhases;
    constexpr int half = BandLimit::kRampHalf;
    constexpr int points = 2 * half * phases;
    auto spline = [](double t) {
        const double a = std::fabs(t);
        if (a >= 2) return 0.0;
        if (a >= 1) return (2 - a) * (2 - a) * (2 - a) / 6;
        return (4 - 6 * a * a + 3 * a * a * a) / 6;
    };
    // Midpoint sums on a grid 16 times finer than the table.
    constexpr int fine = 16;
    const double h = 1.0 / (phases * fine);
    double step = 0, ramp = 0;
    residual[0] = 0;
    for (int i = 0; i < points; ++i) {
        for (int j = 0; j < fine; ++j) {
            const double t = -half + (i * fine + j + 0.5) * h;
            const double before = step;
            step += spline(t) * h;
            ramp += 0.5 * (before + step) * h;
        }
        const double t = -half + (i + 1.0) / phases;
        residual[i + 1] = static_cast<float>(ramp - std::max(0.0, t));
    }
    residual[points] = 0;
}

struct Tables {
    BandLimit limit;
    Tables() {
        buildStep(limit);
        buildRamp(limit.ramp);
    }
};

// Built with the program, before any voice can ask for it.
const Tables gTables;

}  // namespace

const BandLimit& gBandLimit = gTables.limit;

}  // namespace qv
