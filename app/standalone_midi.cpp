// MIDI input: one JACK port fed from every (or the chosen) JACK source, one RtMidi input per ALSA sequencer source.
#include "app/standalone_midi.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qv::app {

namespace {

// Gathers MIDI from two systems into one MidiQueue. A scan lists the source ports, a wire step
// compares them with the selection and connects them (JACK) or opens an input for them (ALSA), and
// queueMidi then receives the messages on RtMidi's threads. Scanning and wiring run on the main
// thread through rescan, which select calls on a new choice and refresh when something may have
// changed. JACK's threads report through two atomic flags, gone and portsChanged, which refresh
// reads. The JACK side can stop and start again, whereas a missing ALSA sequencer is settled once
// in the constructor.
constexpr int64_t kAlsaScanNanos = 2'000'000'000;
constexpr int64_t kJackRetryNanos = 2'000'000'000;
constexpr const char* kJackClient = "Quorvanta MIDI";
constexpr const char* kJackPort = "in";

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// The index of the name a selection means: exact, then ignoring case, then contained.
int matchPort(const std::vector<std::string>& names, const std::string& wanted) {
    // Three passes, strictest first, so a full name beats a longer one that contains it: with "USB
    // Keys 2" listed before "USB Keys", asking for "USB Keys" gives index 1, where a single
    // containment pass would give 0. Within a pass the first port wins.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted) return int(i);
    const std::string folded = lower(wanted);
    for (size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]) == folded) return int(i);
    for (size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]).find(folded) != std::string::npos) return int(i);
    return -1;
}

// With this set, RtMidi hands its errors here instead of printing or throwing them, so the outcome
// has to be tested, as isPortOpen does in Alsa::wire. The RtMidiIn constructors run before it is
// set and can still throw.
void ignoreMidiError(RtMidiError::Type, const std::string&, void*) {}

}  // namespace

void queueMidi(double, std::vector<unsigned char>* message, void* queue) {
    if (message == nullptr || message->empty() || message->size() > 3) return;
    const uint8_t status = (*message)[0];
    // 0x90 (note on, channel 1) passes; 0x40 (a data byte) and 0xF8 (timing clock) do not.
    if (status < 0x80 || status >= 0xF0) return;  // channel messages only
    TimedMidi event;
    // The time is taken here, on arrival, because RtMidi's own argument is a delta from the
    // previous message and gives no absolute time.
    event.nanos = monotonicNanos();
    event.size = uint8_t(message->size());
    for (size_t i = 0; i < message->size(); ++i) event.bytes[i] = (*message)[i];
    static_cast<MidiQueue*>(queue)->push(event);
}

MidiSelection MidiSelection::parse(const std::string& text) {
    const std::string folded = lower(text);
    if (folded.empty() || folded == "all" || folded == "every") return {};
    if (folded == "none" || folded == "off") return {Nothing, {}};
    return {Named, text};
}

std::string MidiSelection::text() const {
    switch (kind) {
        case Every: return "all";
        case Nothing: return "none";
        default: return name;
    }
}

// ---- JACK: a virtual RtMidi port, wired by a small client of our own that also hears the
// server's port and shutdown reports.

struct MidiInputs::Jack {
    jack_client_t* control = nullptr;
    std::unique_ptr<RtMidiIn> input;
    std::string inputName;  // "Quorvanta MIDI:in"
    std::atomic<bool> gone{false};
    std::atomic<bool> portsChanged{true};
    std::vector<std::string> sources;

    // JACK calls this on a thread of its own and expects it to do very little, so it just raises a
    // flag; refresh does the teardown on the main thread.
    static void onShutdown(void* self) { static_cast<Jack*>(self)->gone.store(true); }
    static void onPort(jack_port_id_t, int, void* self) { static_cast<Jack*>(self)->portsChanged.store(true); }

    // Main thread: connects to a running server (never starts one); false when there is none.
    bool start(MidiQueue& queue) {
        control = jack_client_open("Quorvanta control", jack_options_t(JackNoStartServer), nullptr);
        if (control == nullptr) return false;
        jack_on_shutdown(control, &Jack::onShutdown, this);
        jack_set_port_registration_callback(control, &Jack::onPort, this);
        if (jack_activate(control) != 0) {
            stop();
            return false;
        }
        // A second instance of the app gets a client name of its own, so it knows its port.
        std::string client = kJackClient;
        // Tries "Quorvanta MIDI", then "Quorvanta MIDI 2", "Quorvanta MIDI 3" and so on until the
        // port name is free. If JACK renamed a duplicate client by itself, inputName would point
        // at the other instance's port.
        for (int n = 2; n < 100; ++n) {
            const std::string port = client + ":" + kJackPort;
            if (jack_port_by_name(control, port.c_str()) == nullptr) break;
            client = std::string(kJackClient) + " " + std::to_string(n);
        }
        try {
            input = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, client);
            input->setErrorCallback(&ignoreMidiError, nullptr);
            input->ignoreTypes(true, true, true);
            // The callback goes in before the port opens, so that no message lands in RtMidi's
            // internal queue, which nothing here reads.
            input->setCallback(&queueMidi, &queue);
            input->openVirtualPort(kJackPort);
        } catch (const RtMidiError&) {
            stop();
            return false;
        }
        inputName = client + ":" + kJackPort;
        gone.store(false);
        portsChanged.store(true);
        return true;
    }

    void stop() {
        if (input) {
            try {
                input->cancelCallback();
                input->closePort();
            } catch (const RtMidiError&) {
            }
            input.reset();
        }
        if (control != nullptr) jack_client_close(control);
        // A null control is what lets refresh try to start again, and it keeps running() false
        // until then.
        control = nullptr;
        inputName.clear();
        sources.clear();
    }

    bool running() const { return control != nullptr && !gone.load(); }

    // Main thread: the JACK MIDI sources, leaving out our own and the bridge's copies of ALSA
    // ports when those are played directly.
    void scan(bool alsaDirect) {
        sources.clear();
        const char** ports = jack_get_ports(control, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        if (ports == nullptr) return;
        for (int i = 0; ports[i] != nullptr; ++i) {
            const std::string name = ports[i];
            if (name.rfind("Quorvanta", 0) == 0) continue;
            // With ALSA inputs open, a keyboard bridged into JACK as well would play its notes
            // twice.
            if (alsaDirect && name.rfind("a2j:", 0) == 0) continue;
            sources.push_back(name);
        }
        jack_free(ports);
    }

    bool connected(const std::string& source) const {
        const jack_port_t* port = jack_port_by_name(control, source.c_str());
        return port != nullptr && jack_port_connected_to(port, inputName.c_str()) != 0;
    }

    // Main thread: connects the sources the selection plays; with `strict`, also disconnects
    // the ones it does not (a new choice), leaving hand-made connections alone otherwise.
    void wire(const MidiSelection& selection, bool strict) {
        if (!running() || inputName.empty()) return;
        // With Nothing, or a name that matches no source, named stays -1 and no index equals it.
        int named = -1;
        if (selection.kind == MidiSelection::Named) named = matchPort(sources, selection.name);
        for (size_t i = 0; i < sources.size(); ++i) {
            const bool wanted = selection.kind == MidiSelection::Every || int(i) == named;
            const bool has = connected(sources[i]);
            if (wanted && !has) jack_connect(control, sources[i].c_str(), inputName.c_str());
            if (!wanted && has && strict) jack_disconnect(control, sources[i].c_str(), inputName.c_str());
        }
    }
};

// ---- ALSA sequencer: one RtMidi input per source port.

struct MidiInputs::Alsa {
    std::unique_ptr<RtMidiIn> scanner;
    std::vector<std::string> sources;
    std::map<std::string, std::unique_ptr<RtMidiIn>> open;

    // Main thread: false when the machine has no sequencer (probed quietly first, as RtMidi
    // would print its failure).
    bool start() {
        snd_seq_t* probe = nullptr;
        if (snd_seq_open(&probe, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return false;
        snd_seq_close(probe);
        try {
            // This input stays unopened and serves just to list ports, so scanning leaves the
            // playing ones alone.
            scanner = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, "Quorvanta");
            scanner->setErrorCallback(&ignoreMidiError, nullptr);
        } catch (const RtMidiError&) {
            scanner.reset();
            return false;
        }
        return true;
    }

    void scan() {
        sources.clear();
        if (!scanner) return;
        const unsigned count = scanner->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            const std::string name = scanner->getPortName(i);
            if (!name.empty() && name.rfind("Quorvanta", 0) != 0) sources.push_back(name);
        }
    }

    void wire(const MidiSelection& selection, MidiQueue& queue) {
        int named = -1;
        if (selection.kind == MidiSelection::Named) named = matchPort(sources, selection.name);
        // Closes inputs whose source has gone or is no longer selected. Dropping a departed port's
        // entry matters because a device that returns under the same name would otherwise look
        // open already and stay silent.
        for (auto it = open.begin(); it != open.end();) {
            const auto at = std::find(sources.begin(), sources.end(), it->first);
            const bool wanted = at != sources.end() &&
                                (selection.kind == MidiSelection::Every || int(at - sources.begin()) == named);
            if (wanted) {
                ++it;
                continue;
            }
            try {
                it->second->closePort();
            } catch (const RtMidiError&) {
            }
            it = open.erase(it);
        }
        for (size_t i = 0; i < sources.size(); ++i) {
            const bool wanted = selection.kind == MidiSelection::Every || int(i) == named;
            if (!wanted || open.count(sources[i]) != 0) continue;
            try {
                auto input = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, "Quorvanta");
                input->setErrorCallback(&ignoreMidiError, nullptr);
                // The port's number in this client's own view of the sequencer.
                const unsigned count = input->getPortCount();
                unsigned index = count;
                for (unsigned p = 0; p < count; ++p)
                    if (input->getPortName(p) == sources[i]) index = p;
                if (index == count) continue;
                input->ignoreTypes(true, true, true);
                input->setCallback(&queueMidi, &queue);
                input->openPort(index, "in");
                // Ownership moves to the map only on success; a failed input is destroyed here
                // and, being absent from the map, is tried again at the next scan.
                if (input->isPortOpen()) open.emplace(sources[i], std::move(input));
            } catch (const RtMidiError&) {
            }
        }
    }
};

// RtMidi gets the address of the queue, so the queue must outlive this object. A failed ALSA start
// leaves alsa_ null for good, hence the null checks elsewhere; a failed JACK start is retried by
// refresh. The selection begins as Every, so ports play before select is called.
MidiInputs::MidiInputs(MidiQueue& queue) : queue_(queue), jack_(std::make_unique<Jack>()), alsa_(std::make_unique<Alsa>()) {
    if (!alsa_->start()) alsa_.reset();
    jack_->start(queue_);
    lastJackTryNanos_ = monotonicNanos();
    rescan(true);
}

MidiInputs::~MidiInputs() {
    // Jack holds its client as a raw pointer, so it has to be closed by hand; the ALSA inputs
    // close through their unique_ptrs.
    if (jack_) jack_->stop();
}

void MidiInputs::select(const MidiSelection& selection) {
    selection_ = selection;
    rescan(true);
    // rescan has only added JACK connections; this strict pass removes those the new choice leaves
    // out.
    if (jack_->running()) jack_->wire(selection_, true);
}

void MidiInputs::refresh() {
    const int64_t now = monotonicNanos();
    if (jack_->control != nullptr && jack_->gone.load()) {
        jack_->stop();
        // Gives the server a full interval before the next try: stopped at 10 s, it is tried again
        // once 12 s has passed.
        lastJackTryNanos_ = now;
    }
    if (jack_->control == nullptr && now - lastJackTryNanos_ > kJackRetryNanos) {
        lastJackTryNanos_ = now;
        jack_->start(queue_);
    }
    const bool alsaDue = alsa_ && now - lastScanNanos_ > kAlsaScanNanos;
    if (alsaDue || (jack_->running() && jack_->portsChanged.load())) rescan(alsaDue);
}

void MidiInputs::rescan(bool alsaToo) {
    if (jack_->running()) {
        // Cleared before the scan: a port that appears during it raises the flag again and is seen
        // at the next refresh. Clearing it afterwards could lose that report.
        jack_->portsChanged.store(false);
        jack_->scan(alsa_ != nullptr);
        jack_->wire(selection_, false);
    }
    if (alsa_ && alsaToo) {
        lastScanNanos_ = monotonicNanos();
        alsa_->scan();
        alsa_->wire(selection_, queue_);
    }
}

std::vector<MidiPort> MidiInputs::ports() const {
    std::vector<MidiPort> list;
    // JACK connections are looked up at the time of the call, so ones made by hand count too,
    // while ALSA's state comes from the inputs this object has open.
    if (jack_->running())
        for (const std::string& name : jack_->sources) list.push_back({name, "JACK", jack_->connected(name)});
    if (alsa_)
        for (const std::string& name : alsa_->sources) list.push_back({name, "ALSA", alsa_->open.count(name) != 0});
    return list;
}

int MidiInputs::playingCount() const {
    int count = 0;
    for (const MidiPort& port : ports()) count += port.playing ? 1 : 0;
    return count;
}

std::string MidiInputs::jackInput() const { return jack_->running() ? jack_->inputName : std::string(); }

}  // namespace qv::app
