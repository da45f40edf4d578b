// The groove sequencer: follows the song or plays on its own and starts every hit on its sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "groove/pattern.h"

namespace qv {

// Lives in the engine; every member is touched by the audio thread only, except that the host
// adapter sets hostPlaying and songPos and pattern rebuilds call resync(), all under the engine
// lock. Allocates nothing.
struct Sequencer {
    bool hostPlaying = false;
    double songPos = 0;   // host song position in quarter notes
    double seqPos = 0;    // position in steps on a running time line
    // seqPos is anchorPos plus the frames since the anchor times stepsPerSample, worked out
    // afresh after every chunk, so that how the frames are cut into calls changes nothing.
    double anchorPos = 0;
    int64_t sinceAnchor = 0;
    double loopBase = 0;  // step offset of the current pass (a multiple of the pattern length)
    int nextHit = 0;
    bool wasActive = false;
    bool lastSync = false;
    // Worked out by begin() for the current render call.
    bool active = false;
    double stepsPerSample = 0;
    double length = 0;  // the pattern's steps

    // Audio thread, once per render call: decides activity, resynchronises or corrects speed.
    void begin(const Pattern& p, bool withSong, bool ownPlay, double tempo, float sampleRate);

    // Audio thread: triggers every hit due now through trigger(pad, velocity, durationSamples)
    // and returns how many frames (1..maxFrames) to render before the next hit.
    template <class Trigger>
    int nextChunk(const Pattern& p, int maxFrames, Trigger&& trigger);

    // Audio thread: after rendering n frames.
    void advance(const Pattern& p, int n);

    // Audio thread, end of the call: the playhead to publish (-1 when stopped); advances the
    // song clock by the call's frames until the host sets it again.
    float end(const Pattern& p, int frames, double tempo, float sampleRate);

    // Any thread under the engine lock: the next call starts afresh (new pattern, state load).
    void resync() { wasActive = false; }
    // Audio thread: the time line at `pos` steps from here on.
    void place(double pos) {
        seqPos = anchorPos = pos;
        sinceAnchor = 0;
    }
};

// The tempo and rate the sequencer works with: unusable values fall back to 120 BPM and 44100 Hz.
inline double sequencerTempo(double tempo) { return tempo > 0 && tempo < 10000 ? tempo : 120.0; }
inline double sequencerRate(float sampleRate) { return sampleRate >= 1 && sampleRate < 1e7f ? sampleRate : 44100.0; }

template <class Trigger>
int Sequencer::nextChunk(const Pattern& p, int maxFrames, Trigger&& trigger) {
    int frames = std::max(1, maxFrames);
    if (!active) return frames;
    // Every pass of the loop starts a hit, and one pass through the pattern moves the next hit
    // a whole pattern length later, so the loop ends; the bound only guards against bad data.
    for (int started = 0; started <= 2 * p.count; ++started) {
        const GrooveHit& hit = p.hits[nextHit];
        const double t = (hit.pos + loopBase - seqPos) / stepsPerSample;
        if (t > 0.5) {
            frames = static_cast<int>(std::min(static_cast<double>(frames), std::ceil(t - 0.5)));
            return std::max(frames, 1);
        }
        if (hit.pad < 64) {
            const double samples = std::min(static_cast<double>(hit.length) / stepsPerSample, 1e9);
            int duration = samples > 0 ? static_cast<int>(samples) : 0;
            if (duration < 2) duration = 1;
            trigger(static_cast<int>(hit.pad), hit.velocity, duration);
        }
        if (++nextHit >= p.count) {
            nextHit = 0;
            loopBase += length;
        }
    }
    return frames;
}

}  // namespace qv
