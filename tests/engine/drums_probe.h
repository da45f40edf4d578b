// Test-only access to the engine's inner state: voices, pad chains, triggering and the event ring.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/drums.h"

namespace qv {

// Tests drive trigger() and inspect voices directly, on a thread that does not render meanwhile.
struct DrumsProbe {
    static std::span<Voice, kMaxVoices> voices(Drums& drums) { return drums.voices_; }
    static std::span<PadChain, kPadCount> padChains(Drums& drums) { return drums.padChains_; }
    static const MasterChain& masterChain(const Drums& drums) { return drums.masterChain_; }
    static void trigger(Drums& drums, int pad, float velocity, int length) { drums.trigger(pad, velocity, length); }
    static Voice& freeVoice(Drums& drums) { return drums.free(); }
    // Silences everything at once, as a render call's flush does.
    static void flushNow(Drums& drums) { drums.flushAudio(); }
    // The meters as a render call would publish them.
    static void setMeters(Drums& drums, OutputMeters m) {
        drums.meters_[0].store(m.left), drums.meters_[1].store(m.right), drums.meters_[2].store(m.gain);
    }
    static uint32_t eventsRead(const Drums& drums) { return drums.eventRead_; }
    static uint32_t eventsWritten(const Drums& drums) { return drums.eventWrite_.load(); }
    // The codes posted since write index `since`, still in the ring.
    static std::vector<int32_t> postedEvents(const Drums& drums, uint32_t since) {
        std::vector<int32_t> events;
        for (uint32_t i = since; i != drums.eventWrite_.load(); ++i) events.push_back(drums.events_[i % kEventSlots].load());
        return events;
    }
    // Starts the voices' serials elsewhere, which draws another per-hit variation.
    static void setVoiceSerial(Drums& drums, uint32_t serial) { drums.voiceSerial_ = serial; }
    // Voice counters and the sequencer back at their start, so runs repeat exactly.
    static void restart(Drums& drums) {
        drums.voiceSerial_ = 0;
        drums.startCount_ = 0;
        drums.sequencer_ = Sequencer();
    }
};

}  // namespace qv

namespace qv {

// Any test thread: a copy of the engine's live kit.
inline Kit liveCopy(const Drums& drums) {
    Kit kit;
    drums.copyKit(kit);
    return kit;
}

// A copy of the pattern the groove plays or is about to play.
inline Pattern patternOf(const Drums& drums) {
    Pattern pattern;
    drums.copyPattern(pattern);
    return pattern;
}

}  // namespace qv
