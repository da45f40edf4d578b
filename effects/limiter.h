// The look-ahead peak limiter at the end of the master chain.
#pragma once

namespace qv {

class Limiter {
public:
    static constexpr int kRing = 512;
    static constexpr float kCeiling = 0.891f;  // about -1 dBFS

    Limiter() { reset(); }

    // The look-ahead for a rate: clamp(int(sr * 0.0015), 8, 511) samples.
    static int outputDelayFor(float sampleRate);
    // Host thread or engine flush, engine lock held: takes the rate and look-ahead, then resets.
    void prepare(float sampleRate);
    // Engine flush, engine lock held: empty history, every gain 1, no reduction.
    void reset();
    // Audio thread, engine lock held: in place. The pair leaves outputDelay() - 1 frames late,
    // switched off as well; when on, no sample leaves above kCeiling.
    void process(float* left, float* right, int frames, bool on);

    int outputDelay() const { return outputDelay_; }
    float envelope() const { return envelope_; }
    // Audio thread: the smallest gain applied since the last call, then starts again from 1.
    float takeMeterMin() {
        const float gain = meterMin_;
        meterMin_ = 1;
        return gain;
    }

private:
    // The frames, as built for any x86-64 and for AVX2 with FMA.
    void run(float* left, float* right, int frames, bool on);
    void runBaseline(float* left, float* right, int frames, bool on);
    void runAvx2(float* left, float* right, int frames, bool on);

    float sampleRate_ = 44100;
    float envelope_ = 1;
    float meterMin_ = 1;
    float historyL_[kRing];
    float historyR_[kRing];
    float gains_[kRing];
    int outputDelay_ = 66;
    int index_ = 0;
    int sinceReduction_ = kRing;  // frames since a gain below 1 was written
};

}  // namespace qv
