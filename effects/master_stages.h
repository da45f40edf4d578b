// The master chain's stateful stages, each a small unit that runs in place on the main pair.
#pragma once

namespace qv {

// A feed-forward level follower in dB with make-up gain: the compressor and the glue.
class Dynamics {
public:
    struct Settings {
        float threshold;    // dBFS
        float makeUp;       // dB
        float attackKeep;   // per-sample factors of the follower, rising and falling
        float releaseKeep;
        float ratio;        // share of the overshoot taken off
        float wet;          // 1 the full gain change, less mixes it with unity
    };

    // Audio thread: one chunk in place.
    void process(float* left, float* right, int frames, const Settings& settings);
    // Audio thread or engine flush: no reduction.
    void reset() { envelope_ = 0; }
    // Audio thread, between chunks: an envelope that decayed to almost nothing becomes 0.
    void settle();
    float reduction() const { return envelope_; }  // current gain reduction in dB
    // For tests: with false, every frame takes the general steps, never the quiet shortcuts.
    void setShortcutsAllowed(bool allowed) { shortcuts_ = allowed; }

private:
    float envelope_ = 0;
    bool shortcuts_ = true;
};

// Tape: saturation with a small bias (even harmonics), then a roll-off from 19 kHz down to 10 kHz,
// mixed in by the amount.
class Tape {
public:
    // Audio thread: one chunk in place; amount 0..1.
    void process(float* left, float* right, int frames, float amount, float sampleRate);
    void reset() { stateL_ = stateR_ = 0; }
    // Audio thread, between chunks: states that decayed to almost nothing become 0.
    void settle();

private:
    float stateL_ = 0, stateR_ = 0;
};

// The top half of Aggro: a tanh drive that grows with the square of the amount (no state).
struct HardDrive {
    // Audio thread: one chunk in place; amount 0..1.
    static void process(float* left, float* right, int frames, float amount);
};

// The bottom half of Aggro: a one-pole lowpass falling from 20 kHz to 3 kHz with the amount.
class SoftTone {
public:
    // Audio thread: one chunk in place; amount 0..1.
    void process(float* left, float* right, int frames, float amount, float sampleRate);
    void reset() { stateL_ = stateR_ = 0; }
    // Audio thread, between chunks: states that decayed to almost nothing become 0.
    void settle();

private:
    float stateL_ = 0, stateR_ = 0;
};

// The output gain (trims and volume), ramped across a chunk when it changes so a jump cannot click.
class GainRamp {
public:
    // Audio thread: one chunk in place, ending at gain.
    void process(float* left, float* right, int frames, float gain);
    // Audio thread: the same for a chunk run in pieces: begin sets the chunk's length and the
    // gain it ends at, run takes the next piece.
    void begin(int frames, float gain);
    void run(float* left, float* right, int frames);
    // Engine flush: the next chunk starts at its own gain.
    void reset() { gain_ = -1; }

private:
    float gain_ = -1;  // the gain reached; -1 before the first chunk
    float from_ = 1, target_ = 1, step_ = 0;
    int at_ = 0, length_ = 0;  // position in the chunk and its length
};

}  // namespace qv
