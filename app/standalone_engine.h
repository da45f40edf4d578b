// The standalone app's one door into the engine: rendering split at MIDI frames, notes to pads, the groove, kits and the state blob.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/standalone_events.h"

namespace qv {
class Drums;
}

namespace qv::app {

constexpr int kMaxOutputPairs = 17;  // the main pair and 16 extra pairs

class AppEngine {
public:
    // Main thread: the engine with the House kit at 44100 Hz.
    AppEngine();
    ~AppEngine();
    AppEngine(const AppEngine&) = delete;
    AppEngine& operator=(const AppEngine&) = delete;

    // Main thread: the engine the panel edits.
    Drums& drums();

    // Main thread, while no stream renders: prepares every part for the rate.
    void prepare(float rate);

    // Audio thread: renders `frames` frames into `pairs` stereo pairs (2 x pairs planar
    // channels), playing each MIDI event on its frame. Never allocates or waits.
    void renderBlock(float* const* channels, int pairs, int frames, const PlacedMidi* events, int count);

    // Main thread, every tick: republishes which pads each MIDI note plays (pad Notes can change
    // at any time) and applies a program change that arrived by MIDI. True when the kit changed.
    bool tick();
    // Any thread but the audio thread: applies a program change that arrived by MIDI, if any.
    bool applyProgramChange();

    // Main thread: host parameter `index` from a knob position 0..1, lock-free.
    void set(int index, float position);

    // Main thread: Space. Starts the groove from its first step, or stops it.
    void toggleGroove();
    bool groovePlaying() const;
    // Any thread: the tempo the groove plays at (its own, with no host song).
    double tempo() const;
    // Main thread: the kit's name, the real value of host parameter `index` and the groove's id.
    std::string kitName();
    float parameter(int index);
    int grooveId();

    // Main thread: the state blob, and restoring one (false: unreadable, engine untouched).
    std::vector<unsigned char> saveState();
    bool loadState(const std::vector<unsigned char>& blob);
    // Main thread: the House kit with its first groove and the engine's groove defaults.
    void startHouse();
    // Main thread: program p selects the factory kit at p mod 23 in menu order.
    void selectProgram(int program);
    // Any thread: a serial that changes with every whole-kit replacement.
    int32_t kitSerial() const;

private:
    void apply(const PlacedMidi& event);
    void renderPiece(float* const* channels, int pairs, int offset, int frames);
    void followGrooveTempo();

    std::unique_ptr<Drums> drums_;
    // Bit p of noteMap_[n]: pad p plays on MIDI note n. Written by the main thread, read by the audio thread.
    std::atomic<uint64_t> noteMap_[128] = {};
    std::atomic<int32_t> programChange_{-1};
    float* pieces_[2 * kMaxOutputPairs] = {};
    // The groove and kit whose tempo the engine follows, so the pattern is read only on a change.
    int32_t tempoGroove_ = -2;
    int32_t tempoSerial_ = -1;
};

}  // namespace qv::app
