// The standalone app's MIDI inputs through RtMidi: JACK MIDI and ALSA sequencer ports, every one or a chosen one, followed as they come and go.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/standalone_events.h"

class RtMidiIn;

namespace qv::app {

struct MidiPort {
    std::string name;   // as its system names it ("keyboard:midi_out", "USB Keys:USB Keys MIDI 1 24:0")
    const char* system; // "JACK" or "ALSA"
    bool playing;       // its notes reach the engine
};

// Which ports play: every one, none, or those whose name matches.
struct MidiSelection {
    enum Kind { Every, Nothing, Named } kind = Every;
    std::string name;
    // "all", "none" or a port name (matched exactly, then ignoring case, then as a part of it).
    static MidiSelection parse(const std::string& text);
    std::string text() const;
};

class MidiInputs {
public:
    // Main thread: events of every open port go into `queue`, stamped on arrival.
    explicit MidiInputs(MidiQueue& queue);
    ~MidiInputs();
    MidiInputs(const MidiInputs&) = delete;
    MidiInputs& operator=(const MidiInputs&) = delete;

    // Main thread: chooses the ports and applies the choice at once.
    void select(const MidiSelection& selection);
    const MidiSelection& selection() const { return selection_; }

    // Main thread, every tick: follows ports that appeared or went (at once for JACK, which
    // reports them; every two seconds for ALSA), and a JACK server that stopped or came back.
    void refresh();
    // Main thread: every source port there is, as of the last refresh.
    std::vector<MidiPort> ports() const;
    // Main thread: how many ports play now.
    int playingCount() const;
    // Main thread: the JACK port other programs can connect to by hand; empty without JACK.
    std::string jackInput() const;

    struct Jack;  // the JACK side
    struct Alsa;  // the ALSA sequencer side

private:
    void rescan(bool alsaToo);

    MidiQueue& queue_;
    MidiSelection selection_;
    std::unique_ptr<Jack> jack_;
    std::unique_ptr<Alsa> alsa_;
    int64_t lastScanNanos_ = 0;
    int64_t lastJackTryNanos_ = 0;
};

// MIDI thread: stamps and queues one message (RtMidi's callback; user data is the queue).
void queueMidi(double deltaSeconds, std::vector<unsigned char>* message, void* queue);

}  // namespace qv::app
