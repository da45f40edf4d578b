// Alias energy of a render: the render at a base rate against a render at four times the rate,
// brought down to the base rate by a windowed-sinc decimator, as the clean reference.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace qv::alias {

constexpr int kFactor = 4;  // the reference renders at four times the measured rate

// The reference decimator: a Kaiser-windowed sinc at the high rate, flat (within 0.0001 dB) up
// to 0.458 of the low rate (22 kHz at 48 kHz) and at least 100 dB down from half the low rate
// on, so nothing of the reference folds into the measured band. Linear phase with its centre
// on a multiple of four, so reference sample n lines up with base-rate sample n exactly.
class Decimator {
public:
    static constexpr int kHalf = 4 * 112;  // taps on each side of the centre
    static constexpr double kPass = 0.458 / kFactor, kStop = 0.5 / kFactor;  // in cycles per high-rate sample

    Decimator() : taps_(2 * kHalf + 1) {
        constexpr double beta = 11.2;  // Kaiser shape for about 110 dB of stopband
        const double cutoff = (kPass + kStop) / 2;
        double sum = 0;
        for (int i = -kHalf; i <= kHalf; ++i) {
            const double x = static_cast<double>(i) / kHalf;
            const double window = bessel0(beta * std::sqrt(std::max(0.0, 1 - x * x))) / bessel0(beta);
            const double sinc = i == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * i) / (std::numbers::pi * i);
            taps_[i + kHalf] = sinc * window;
            sum += taps_[i + kHalf];
        }
        for (double& t : taps_) t /= sum;
    }

    // The high-rate render at the low rate: sample n is the filtered high-rate sample 4n.
    std::vector<double> operator()(const std::vector<float>& high) const {
        const int n = static_cast<int>(high.size()) / kFactor;
        std::vector<double> low(static_cast<size_t>(n));
        const int size = static_cast<int>(high.size());
        for (int j = 0; j < n; ++j) {
            const int centre = kFactor * j;
            double acc = 0;
            const int from = std::max(-kHalf, -centre), to = std::min(kHalf, size - 1 - centre);
            for (int i = from; i <= to; ++i) acc += taps_[i + kHalf] * high[centre + i];
            low[j] = acc;
        }
        return low;
    }

    // Gain of the filter in dB at a frequency in cycles per high-rate sample (for its own test).
    double gainDb(double frequency) const {
        double re = 0, im = 0;
        for (int i = -kHalf; i <= kHalf; ++i) {
            re += taps_[i + kHalf] * std::cos(2 * std::numbers::pi * frequency * i);
            im += taps_[i + kHalf] * std::sin(2 * std::numbers::pi * frequency * i);
        }
        return 10 * std::log10(re * re + im * im + 1e-300);
    }

private:
    static double bessel0(double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 60; ++k) {
            term *= (x / (2 * k)) * (x / (2 * k));
            sum += term;
        }
        return sum;
    }
    std::vector<double> taps_;
};

// In-place radix-2 transform of a power-of-two length (forward, unscaled).
inline void fft(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(len);
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
    }
}

// Short-time magnitude spectra: frames of kFrame samples under a four-term Blackman-Harris
// window (sidelobes 92 dB down), kHop apart, the first frame ending where the render starts.
constexpr int kFrame = 2048, kHop = 512;
inline std::vector<std::vector<double>> magnitudes(const std::vector<double>& x) {
    std::vector<double> window(kFrame);
    for (int i = 0; i < kFrame; ++i) {
        const double p = 2 * std::numbers::pi * i / kFrame;
        window[i] = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
    }
    std::vector<std::vector<double>> frames;
    const int size = static_cast<int>(x.size());
    std::vector<std::complex<double>> buffer(kFrame);
    for (int start = kHop - kFrame; start < size; start += kHop) {
        for (int i = 0; i < kFrame; ++i) {
            const int at = start + i;
            buffer[i] = at >= 0 && at < size ? x[at] * window[i] : 0.0;
        }
        fft(buffer);
        std::vector<double> m(kFrame / 2 + 1);
        for (int k = 0; k <= kFrame / 2; ++k) m[k] = std::abs(buffer[k]);
        frames.push_back(std::move(m));
    }
    return frames;
}

// Alias energy in dB: what the base render's short-time magnitude spectrum has beyond the
// reference's, bin by bin (the surplus |base| - |reference| where positive, squared), relative
// to the base render's whole spectral energy. Magnitudes, not samples, are compared: the
// oscillators advance their phase before each sample, so a render at four times the rate runs
// three quarters of a base sample behind, a phase offset that is no alias. Bins above the
// decimator's flat band (0.458 of the rate, 22 kHz at 48 kHz) are left out: there the reference
// is the decimator's slope, not the sound.
inline double energyDb(const std::vector<float>& base, const std::vector<float>& high) {
    static const Decimator decimate;
    const std::vector<double> reference = decimate(high);
    const std::vector<double> measured(base.begin(), base.begin() + static_cast<long>(std::min(base.size(), reference.size())));
    const auto a = magnitudes(measured), b = magnitudes(reference);
    const int top = static_cast<int>(Decimator::kPass * kFactor * kFrame);
    double surplus = 0, total = 0;
    for (size_t f = 0; f < a.size() && f < b.size(); ++f)
        for (int k = 0; k <= kFrame / 2; ++k) {
            total += a[f][k] * a[f][k];
            if (k > top) continue;
            const double d = a[f][k] - b[f][k];
            if (d > 0) surplus += d * d;
        }
    return 10 * std::log10(std::max(surplus, 1e-30) / std::max(total, 1e-30));
}

// The base render against a reference the same way, both bins' differences counted (for the
// check that a sound below the alias limit keeps its sound: within -60 dB of the old render).
inline double differenceDb(const std::vector<float>& before, const std::vector<float>& after) {
    const size_t n = std::min(before.size(), after.size());
    double error = 0, total = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(after[i]) - before[i];
        error += d * d;
        total += static_cast<double>(before[i]) * before[i];
    }
    return 10 * std::log10(std::max(error, 1e-30) / std::max(total, 1e-30));
}

}  // namespace qv::alias
