// The cymbal's bank of 384 decaying partials, drawn as Hann lobes into spectra and overlap-added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "dsp/rng.h"

namespace qv {

// The sample rates voices run at; anything else (or not a number) is brought into this range.
constexpr float kMinSampleRate = 1000;
constexpr float kMaxSampleRate = 768000;
inline float validSampleRate(float rate) {
    if (!(rate == rate)) return 44100;
    return rate < kMinSampleRate ? kMinSampleRate : (rate > kMaxSampleRate ? kMaxSampleRate : rate);
}

// Frame size of the bank at a rate: a frame spans about 23 ms at 44.1 and 48 kHz and never less than 10 ms.
int cymbalFrameSize(float rate);

// What a cymbal's partials take from the layer alone (its tune, wash, edge and seed at a sample
// rate): frequencies, bins and lobes, rotations, bloom rates, and the parts of the levels and
// decays that hits share. Building one costs about as much as a hit used to; a hit then only
// adds its own phases, level spread, decay, tone and velocity. Any thread may build one; the
// bank reads it only while a hit starts.
struct CymbalLayout {
    static constexpr int kPartials = 384;

    struct Key {
        float tune = -1, wash = -1, edge = -1, rate = -1;
        uint32_t seed = 0;
        bool operator==(const Key&) const = default;
    };

    // Any thread, allocation-free: the layout of a key (wash and edge 0..1 after clamping).
    void build(const Key& key);
    bool built() const { return key.rate > 0; }

    Key key;
    int32_t frameSize = 1024, hop = 512;
    float jitterFactor = 1;  // per-frame factor of every partial's phase jitter
    bool inOrder = true;     // the drawn partials' lobe windows never move down the spectrum
    // When in order: the runs of partials that share a window (partials first .. end - 1).
    int32_t runCount = 0;
    int32_t runWindow[kPartials], runFirst[kPartials], runEnd[kPartials];
    // Per partial; in double where a hit's decays and jitter go on from them.
    float frequency[kPartials];
    // The level's square before the hit's edge roll-off: (f / 3000 + 1) times the partial
    // spacing, times (f / tune)^4 below the tune, the wash's tilt and 1 + the bump around
    // 2.2 x tune shaped by the edge.
    float levelBase[kPartials];
    float spread[kPartials];           // the seeded level spread
    float perWashRollOff[kPartials];   // 1 / ((f / 6000)^2 + 1)
    double decayShape[kPartials];      // the decay time for a decay of one second
    double perDecayShape[kPartials];   // its reciprocal
    double jitterShare[kPartials];     // min(f / 3000, 1)
    float bloomFactor[kPartials];   // per-frame factor of the wash
    float turnCos[kPartials], turnSin[kPartials];  // per-frame rotation
    int32_t bin[kPartials], fraction[kPartials];   // bin k and fraction q (in 1/32 bins)
    int32_t window[kPartials];      // first bin of the 16-bin window of the lobe; kSilent: none
    int32_t lobeRow[kPartials];     // the window's taps in cymbalLobeRows()

    static constexpr int32_t kSilent = INT32_MIN;
};

// The lobe of a partial placed into a 16-bin window that starts on a multiple of 8: row
// (8 offset + ... ) holds for offset 0..7 (the lobe's first bin minus the window's), fraction q
// 0..32 and the parity of the first bin the eight taps (-1)^b lobe(32 (t + 1) - q), t = 0..7,
// at window bins offset .. offset + 7, and zeros elsewhere. Built once, shared.
constexpr int kLobeWindow = 16;
int32_t cymbalLobeRow(int offset, int fraction, int parity);
const float* cymbalLobeRows();

class CymbalBank {
public:
    static constexpr int kPartials = CymbalLayout::kPartials;
    static constexpr int kModulators = 8;
    static constexpr int kLobeTaps = 8;  // bins k - 3 .. k + 4 around a partial's bin k

    // One partial as the bank holds it; amplitudes, wash and jitter fall by their factors once per frame.
    struct P {
        float a, da;    // amplitude and its per-frame factor
        float w, dw;    // wash (held-back share that blooms as it decays) and its factor
        float c, s;     // phasor: the partial's phase at the frame centre
        float cr, sr;   // per-frame rotation of the phasor
        float j, dj;    // phase-jitter depth in radians and its factor
        int32_t k;      // bin
        int32_t q;      // fraction of a bin in 1/32 steps, 0..32
    };

    CymbalBank() = default;
    CymbalBank(const CymbalBank&) = delete;
    CymbalBank& operator=(const CymbalBank&) = delete;
    CymbalBank(CymbalBank&&) = default;
    CymbalBank& operator=(CymbalBank&&) = default;

    // Host or main thread (the engine's sample-rate change): picks the frame size, takes the
    // shared transform and lobe tables, and allocates the zeroed spectrum, output and partials.
    // The rate is brought into kMinSampleRate..kMaxSampleRate.
    void prepare(float rate);
    bool prepared() const { return fft != nullptr; }

    // Audio thread (note start), allocation-free: a new hit. tune in Hz, decay in seconds,
    // tone, wash, edge, brightness, velocity and vary 0..1. seed fixes the partials'
    // frequencies and their level and decay spread; rng (the voice's generator) gives the
    // start phases, the vary factor and the modulator phases, and keeps its last state.
    // `layout`, when it is the layout of this layer at this rate, spares building it; the
    // bank otherwise builds it (and keeps it for the next hit of the same layer).
    void start(float tune, float decay, float tone, float wash, float edge, float brightness, float velocity, float vary,
               uint32_t seed, Rng& rng, const CymbalLayout* layout = nullptr);

    // Audio thread: computes one frame and overlap-adds it; the next hop is ready to be read.
    void next();
    // Audio thread: output afresh from the partials as they stand, as a hit's start makes it:
    // the overlap cleared, then the first hop (the second half of the next frame and the first
    // half of the one after) ready to be read.
    void restartOutput();
    // Audio thread, before reading the next `count` samples: once a hit's first samples are
    // out, what its first hop left due (the rest of that hop, then frame 1's draw and transform,
    // the next hop's overlap, and its partials moving on) is done, so that a hit's start does not
    // pay for it.
    void run(int count = 1) {
        if (restDue_ && readIndex + count > ready_) finishFirstHop();
        if (tailDue_ && readIndex >= kTailAfter) finishTail();
    }

    // Audio thread: the next output sample, computing a new frame when the hop is used up.
    float sample() {
        if (readIndex >= ready_) more();
        return current_[static_cast<std::size_t>(readIndex++)];
    }

    // Audio thread: the next `count` samples into `to`, as `count` calls of sample() give them.
    void read(float* to, int count) {
        if (readIndex >= ready_) more();
        if (readIndex + count <= ready_) {
            std::memcpy(to, current_.data() + readIndex, sizeof(float) * static_cast<std::size_t>(count));
            readIndex += count;
            return;
        }
        for (int i = 0; i < count; ++i) to[i] = sample();
    }

    // Any thread that owns the bank: a partial as it stands, and (tests) setting one, its lobe
    // placed afresh. Setting partials draws them in any order.
    P partial(int i) const;
    void setPartial(int i, const P& p);
    // Tests: silences the output and the overlap, and drops what a hit's first hop left due
    // (the partials then stand as they were drawn last, or as set).
    void clearOutput();
    // How many hits found no prepared layout and built one (a hit of the same layer reuses it).
    int layoutsBuilt() const { return layoutsBuilt_; }

    uint32_t lcg = 12345;  // phase-jitter generator; runs on across hits
    float sampleRate = 44100;
    float depth = 0;  // level modulation depth
    float modPhase[kModulators] = {};
    float modStep[kModulators] = {};
    int32_t frameSize = 1024;
    int32_t hop = 512;
    int32_t readIndex = 0;
    const Fft* fft = nullptr;

private:
    friend struct CymbalFrames;  // the per-frame and per-hit loops, in cymbal_bank.cpp
    struct Hit;                  // what a hit adds to its layout

    // Partials one array per field, in lanes of eight.
    struct Partials {
        float a[kPartials], da[kPartials], w[kPartials], dw[kPartials];
        float c[kPartials], s[kPartials], cr[kPartials], sr[kPartials], j[kPartials];
        int32_t k[kPartials], q[kPartials], window[kPartials], lobeRow[kPartials];
        int32_t runCount;
        int32_t runWindow[kPartials], runFirst[kPartials], runEnd[kPartials];
    };

    // The per-hit and per-frame loops, as built for any x86-64 and for AVX2 with FMA.
    // A hit's partials and its first hop (copy: the partials take the layout's factors too).
    void startBaseline(const CymbalLayout& layout, const Hit& hit, bool copy);
    void startAvx2(const CymbalLayout& layout, const Hit& hit, bool copy);
    void nextBaseline();
    void nextAvx2();
    void firstHopBaseline();
    void firstHopAvx2();
    void tailBaseline();
    void tailAvx2();

    // The samples of a hit's first hop that its start computes (the rest come from the same
    // transform once they are read), and how many are read before its overlap is computed.
    static constexpr int kFirstSamples = 64;
    static constexpr int kTailAfter = 128;
    // Both end on a run's edge (runs go 16 samples at a time from a hit's start), within the
    // shortest hop.
    static_assert(kFirstSamples % 16 == 0 && kTailAfter % 16 == 0, "on a run's edge");
    static_assert(kFirstSamples <= kTailAfter && kTailAfter <= 512, "within a hop");

    // The hop's samples up to ready_ are there to read; more() makes the next ones ready.
    void more();
    void finishFirstHop();  // the rest of a hit's first hop
    void finishTail();      // and what its first hop left due

    std::unique_ptr<CymbalLayout> own_;  // the layout of the last hit that brought none
    std::unique_ptr<Partials> partials_;
    float jitterFactor_ = 1;
    bool inOrder_ = true;
    // The layout whose per-partial factors, bins and lobe places the partials hold (none: a
    // key of rate -1); a hit of the same layout keeps them.
    CymbalLayout::Key heldLayout_;
    bool tailDue_ = false;  // a hit's frame 1 is drawn into the first hop only: its overlap and its move on are due
    bool restDue_ = false;  // a hit's first hop is there up to kFirstSamples: the rest of its transform is due
    int32_t ready_ = 512;
    int layoutsBuilt_ = 0;
    // Spectrum bins -kPad .. n/2 + kPad (bins outside 1 .. n/2 - 1 are never transformed), the
    // transform's working memory, the frame, the hop being read and the overlap to come.
    static constexpr int kPad = 16;
    std::vector<float> spectrumRe_, spectrumIm_, workRe_, workIm_, frame_, current_, tail_;
    std::vector<float> joinedCos_, joinedSin_;  // a hit's first hop: per partial d1 + d0, d1 - d0
    std::vector<float> drawCos_, drawSin_;  // per partial: level times phasor, 0 when not drawn
    float angles_[kPartials] = {};
};

}  // namespace qv
