// The delay bus: a stereo, tempo-synced echo with tone, high-pass, saturation and ping-pong.
#pragma once

#include <vector>

namespace qv {

// Note values of "Delay time" in quarter-note beats: 1/16, 1/8 T, 1/8, 1/8 D, 1/4 T, 1/4, 1/4 D, 1/2.
inline constexpr double kDelayBeats[8] = {0.25, 1.0 / 3, 0.5, 0.75, 2.0 / 3, 1.0, 1.5, 2.0};

class Echo {
public:
    Echo() = default;
    Echo(const Echo&) = delete;
    Echo& operator=(const Echo&) = delete;

    // Host thread (sample-rate change), engine lock held: both lines become int(sr * 4.2) + 8
    // zeroed samples, the filters rest and the next call takes its delay without a glide.
    void prepare(float sampleRate);
    // Audio or host thread, engine lock held: zeroes both lines and the filters; keeps the write
    // position and the current delay.
    void flush();
    // Audio thread, engine lock held: reads the delay send and adds the echo into the output pair.
    // `master` is the kit's master fields; tempo in beats per minute (below 20 counts as 20).
    // While "Delay level" is 0 nothing runs and the lines keep their contents. While the send is
    // silent and every sample the call would read is zero, it rests: the glide, the write position
    // and the lines move on as the full loop would move them, at a fraction of the cost.
    void process(const float* sendL, const float* sendR, float* outL, float* outR, int frames, const float* master,
                 double tempo);

    // The delay in samples for a note value index (rounded, clamped 0..7) at a tempo, before clamping.
    static double delayFor(float sampleRate, float noteValue, double tempo);
    float delay() const { return static_cast<float>(delay_); }
    int length() const { return static_cast<int>(bufferL_.size()); }
    // For tests: whether the last call rested, and a way to have every call run the full loop.
    bool rested() const { return rested_; }
    void setRestAllowed(bool allowed) { restAllowed_ = allowed; }

private:
    friend struct EchoFrames;  // the per-sample loop, in echo.cpp

    // What a call's samples need, worked out once per call.
    struct Settings {
        double target;  // the delay the glide heads for, in samples
        float level, feedback, toneStep, highStep, toneKeep, highKeep;
        bool pingPong;
    };
    // The samples of a call, as built for any x86-64 and for AVX2 with FMA.
    void runBaseline(const float* sendL, const float* sendR, float* outL, float* outR, int frames,
                     const Settings& settings);
    void runAvx2(const float* sendL, const float* sendR, float* outL, float* outR, int frames,
                 const Settings& settings);
    // A silent call over silent lines, in either build: see process.
    void restBaseline(float* outL, float* outR, int frames, const Settings& settings);
    void restAvx2(float* outL, float* outR, int frames, const Settings& settings);
    // The call would read nothing but zeros: the send is silent, the filters rest at 0 and the
    // samples its reads reach back to were all written as zeros.
    bool canRest(const float* sendL, const float* sendR, int frames, double target) const;

    std::vector<float> bufferL_, bufferR_;
    int writeIndex_ = 0;
    float sampleRate_ = 0;
    double delay_ = -1;  // the gliding delay in samples; -1 until the first call after sizing
    float lowL_ = 0, lowR_ = 0, highL_ = 0, highR_ = 0;
    float tone_ = -1, toneRate_ = 0, toneStep_ = 0;
    // The glide's target, for the note value, tempo, rate and length it was worked out for.
    double target_ = 16, targetTempo_ = -1;
    float targetNote_ = -1, targetRate_ = 0;
    int targetLength_ = 0;  // "Delay tone" and the rate its step was made for
    int quiet_ = 0;  // the newest samples of both lines that are zero, counted up to the length
    bool rested_ = false, restAllowed_ = true;
};

}  // namespace qv
