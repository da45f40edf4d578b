// The look-ahead peak limiter at the end of the master chain.
#pragma once

namespace qv {

class Limiter {
public:
    static constexpr int kRing = 512;
    static constexpr float kCeiling = 0.891f;  // about -1 dBFS
    // True-peak detection: the long interpolator's half length in samples at most, the short
    // one's, the phases, and how far either side of a true peak its gain is held exactly.
    static constexpr int kMaxTruePeakHalf = 32;
    static constexpr int kShortTruePeakHalf = 6;
    static constexpr int kMaxTruePeakHold = 8;
    static constexpr int kOversampling = 4;

    // How the detector finds the peaks it holds at the ceiling.
    enum class Detection {
        // The samples and one half-sample point between them (a 4-point estimate): what the
        // instrument plays.
        Standard,
        // The samples and three points between each two of them, 4x oversampled, so the
        // output's true peak stays under the ceiling: the larger of a long windowed-sinc
        // interpolator's estimate (the reconstruction a converter makes) and a short one's
        // (what a 4x true-peak meter of the usual length reads).
        TruePeak,
    };

    Limiter() {
        prepareInterpolators();
        reset();
    }

    // The look-ahead for a rate: clamp(int(sr * 0.0015), 8, 511) samples.
    static int outputDelayFor(float sampleRate);
    // Host thread or engine flush, engine lock held: takes the rate and look-ahead, then resets.
    void prepare(float sampleRate);
    // Engine flush, engine lock held: empty history, every gain 1, no reduction.
    void reset();
    // Audio thread: the detection the next process calls use; the delay stays the same.
    void setDetection(Detection detection) { detection_ = detection; }
    // Audio thread, engine lock held: in place. The pair leaves outputDelay() - 1 frames late,
    // switched off as well; when on, no sample leaves above kCeiling.
    void process(float* left, float* right, int frames, bool on);

    int outputDelay() const { return outputDelay_; }
    // For tests: with false, every frame takes the per-frame loop, never the quiet path.
    void setQuietPathAllowed(bool allowed) { quietPathAllowed_ = allowed; }
    float envelope() const { return envelope_; }
    Detection detection() const { return detection_; }
    // Audio thread: the smallest gain applied since the last call, then starts again from 1.
    float takeMeterMin() {
        const float gain = meterMin_;
        meterMin_ = 1;
        return gain;
    }

private:
    // A 4x oversampling interpolator: phase k (the point centre + (k + 1) / 4) weighs the
    // history at centre - half + 1 + i by taps[k][i].
    struct Interpolator {
        int half = 1;
        float taps[kOversampling - 1][2 * kMaxTruePeakHalf] = {};
        // Any thread, not the audio thread's inner loop: a Kaiser-windowed sinc of this half length.
        void design(int halfLength, double beta);
        // The largest magnitude of the history at `centre` and of the three points after it.
        float peakAt(const float* history, int centre) const;
    };

    // The frames, as built for any x86-64 and for AVX2 with FMA, in the detection asked for.
    template <Detection kDetection>
    void run(float* left, float* right, int frames, float ceiling);
    // Standard detection: up to kQuietPiece frames that could lower no gain, as a delay times
    // the releasing envelope; false (nothing done) when they might. kFused: the build fuses the
    // envelope's multiply-add (AVX2 with FMA).
    template <bool kFused>
    bool passQuietly(float* left, float* right, int frames, float ceiling, float releaseKeep);
    static constexpr int kQuietPiece = 64;
    template <bool kFused>
    void runDetection(float* left, float* right, int frames, float ceiling);
    void runBaseline(float* left, float* right, int frames, float ceiling);
    void runAvx2(float* left, float* right, int frames, float ceiling);
    // The larger of the two interpolators' estimates at `centre` and the points after it.
    float truePeakAt(const float* history, int centre) const;
    void prepareInterpolators();

    float sampleRate_ = 44100;
    float envelope_ = 1;
    float meterMin_ = 1;
    float historyL_[kRing];
    float historyR_[kRing];
    float gains_[kRing];
    int outputDelay_ = 66;
    int index_ = 0;
    int sinceReduction_ = kRing;  // frames since a gain below 1 was written
    Detection detection_ = Detection::Standard;
    bool quietPathAllowed_ = true;
    // True-peak detection: the long interpolator's half length and the hold fit the look-ahead together.
    Interpolator long_, short_;
    int truePeakHold_ = kMaxTruePeakHold;
};

}  // namespace qv
