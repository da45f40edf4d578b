// The groove sequencer's per-call decisions: activity, resynchronisation, drift correction, playhead.
#include "groove/sequencer.h"

namespace qv {

namespace {
double wrap(double x, double length) {
    double r = std::fmod(x, length);
    if (r < 0) r += length;
    return r < length ? r : 0.0;
}
}  // namespace

// A host's song position and the sequencer's own time line agree to rounding; below this (in
// steps, a hundredth of a sample at 120 BPM) they count as the same, so the speed is not
// corrected by rounding noise that would differ with the host's block size.
constexpr double kDriftTolerance = 2e-6;

void Sequencer::begin(const Pattern& p, bool withSong, bool ownPlay, double tempo, float sampleRate) {
    const bool sync = withSong && hostPlaying;
    length = static_cast<double>(p.steps);
    const bool playable = p.count > 0 && p.count <= kMaxGrooveHits && p.steps > 0;
    active = playable && (sync || ownPlay);
    const double rate = sequencerRate(sampleRate);
    double speed = sequencerTempo(tempo) / 15.0 / rate;
    if (active) {
        const double target = sync && std::isfinite(songPos) ? wrap(songPos * 4.0, length) : 0.0;
        double diff = target - wrap(seqPos, length);
        if (diff > length / 2) diff -= length;
        if (diff < -length / 2) diff += length;
        bool restart = !(wasActive && lastSync == sync) || nextHit < 0 || nextHit >= p.count ||
                       !std::isfinite(seqPos);
        if (!restart && sync) {
            if (std::fabs(diff) > 0.25)
                restart = true;
            else if (std::fabs(diff) > kDriftTolerance)  // pull a drift in over about a quarter second, never below half speed
                speed = std::max(0.5 * speed, speed + diff / (0.25 * rate));
        }
        // A new speed starts a new anchor where the time line is now.
        if (speed != stepsPerSample) place(seqPos);
        stepsPerSample = speed;
        if (restart) {
            place(target);
            loopBase = 0;
            nextHit = 0;
            while (nextHit < p.count && p.hits[nextHit].pos < target - 0.000001) ++nextHit;
            if (nextHit >= p.count) {
                nextHit = 0;
                loopBase = length;
            }
        }
    }
    if (!active) stepsPerSample = speed;
    wasActive = active;
    lastSync = sync;
}

void Sequencer::advance(const Pattern&, int n) {
    if (!active || n <= 0) return;
    sinceAnchor += n;
    seqPos = anchorPos + static_cast<double>(sinceAnchor) * stepsPerSample;
    if (seqPos >= length && loopBase >= length) {
        anchorPos -= length;
        loopBase -= length;
        seqPos = anchorPos + static_cast<double>(sinceAnchor) * stepsPerSample;
    }
}

float Sequencer::end(const Pattern&, int frames, double tempo, float sampleRate) {
    float playhead = active ? static_cast<float>(wrap(seqPos, length)) : -1.0f;
    if (playhead >= static_cast<float>(length)) playhead = 0;  // rounding just below the loop end
    if (frames > 0) songPos += frames * sequencerTempo(tempo) / 60.0 / sequencerRate(sampleRate);
    return playhead;
}

}  // namespace qv
