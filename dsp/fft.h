// The shared inverse FFTs of the cymbal bank and the Hann window's main-lobe table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qv {

class Fft {
public:
    static constexpr int kSmallest = 1024;
    static constexpr int kLargest = 4096;

    // Host or main thread: the tables for n points, n a power of two, at least 2.
    explicit Fft(int n);

    // Any thread: the process-wide transform for n points: 1024 (n <= 1024), 2048 (n <= 2048),
    // else 4096. All three are built together on first use (thread-safe) and live until exit.
    // Call it outside the audio thread first; after that it is a lookup.
    static const Fft& of(int n);

    // Audio thread: in-place unscaled inverse complex transform of size() points
    // (bit-reversal permutation, then radix-2 butterflies with twiddles e^(+2 pi i k / n)).
    void inverse(float* re, float* im) const;

    // Audio thread: the real part of the unscaled inverse transform of a one-sided spectrum,
    // out[t] = Re sum over k = 1 .. n/2 - 1 of (re[k] + i im[k]) e^(+2 pi i k t / n) for
    // t < n; bins 0 and n/2 and above do not count (re and im are read at 0 .. n/2 only).
    // As one complex transform of n/2 points: workRe and workIm hold n/2 floats each, and `out`
    // serves as working memory too. With a range, only out[from .. to - 1] is sure to be
    // written (from and to multiples of 16; to -1: n), and moreOfInverseOneSided then gives more
    // samples of the same transform, as long as nothing has touched out, workRe and workIm since:
    // a caller that needs some samples at once and the others later pays for the rest later.
    void inverseOneSided(const float* re, const float* im, float* out, float* workRe, float* workIm, int from = 0,
                         int to = -1) const;
    void moreOfInverseOneSided(float* out, const float* workRe, const float* workIm, int from, int to) const;

    int size() const { return n_; }

private:
    friend struct OneSided;
    void oneSidedBaseline(const float* re, const float* im, float* out, float* workRe, float* workIm, int from,
                          int to) const;
    void oneSidedAvx2(const float* re, const float* im, float* out, float* workRe, float* workIm, int from,
                      int to) const;
    void moreSamplesAvx2(float* out, const float* workRe, const float* workIm, int from, int to) const;
    // Whether a range of the one-sided transform computes only that range (else all of it).
    bool rangesOneSided() const;
    // The stage size the one-sided transform's half-size stages stop at before their last pass.
    int lastPassSize() const;
    // The transform of `points` (n or n / 2) on bit-reversed input, as built for any x86-64 and
    // for AVX2 with FMA.
    void butterfliesBaseline(float* re, float* im, int points) const;
    void butterfliesAvx2(float* re, float* im, int points) const;

    int n_;
    std::vector<int32_t> bitReverse_;
    // Twiddles by stage: entries h .. 2h - 1 hold e^(2 pi i j / 2h), j < h, for the stage that
    // joins halves of h points, so every stage reads them in order. The top half is the table
    // cos(2 pi k / n), sin(2 pi k / n) for k < n / 2.
    std::vector<float> cos_;
    std::vector<float> sin_;
};

// Spectrum of a Hann window in bins: entry i holds the main lobe at x = i / 32 - 4, that is
// 0.5 sinc(x) + 0.25 sinc(x - 1) + 0.25 sinc(x + 1). Any thread: built once on first use
// (thread-safe; the cymbal bank's prepare makes that use), shared by all voices.
constexpr int kLobeSteps = 32;                    // table entries per bin
constexpr int kLobeHalfWidth = 4;                 // bins on either side of the centre
constexpr int kLobeSize = 2 * kLobeHalfWidth * kLobeSteps + 1;
const std::array<float, kLobeSize>& hannLobe();

}  // namespace qv
