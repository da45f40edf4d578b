// The host adapter: creation, dispatch, names, parameters, rendering, host voices, programs, state and panel services.
#include "host/hx_drums.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "groove/midi.h"
#include "host/editor_panel.h"
#include "host/param_menu.h"
#include "host/piano_roll.h"
#include "kit/factory_kits.h"
#include "kit/params.h"
#include "library/state_blob.h"

// Every entry the host calls catches whatever its work raises (allocation failures, lock
// errors, a throwing host callback) and answers with its neutral result: an exception must
// never unwind into the host, which may not even be written in C++.

namespace qv {

PluginInfo gInfo = {};
std::atomic<HXDrums*> gActive{nullptr};

namespace {

constexpr char kPluginName[] = "Quorvanta";

// The info record's flags: what the module is and which host services it uses.
enum InfoFlag : int32_t {
    kGeneratorFlag = 0x00000001,     // makes sound from notes (Gen_Render), no effect path
    kHostVoicesFlag = 0x00000010,    // takes notes as host voices (TriggerVoice and friends)
    kExtraOutputsFlag = 0x00200000,  // renders into the host's extra output buffers 1..16
    kPianoRollFlag = 0x08000000,     // sends note lists to the host's piano roll
};
constexpr int32_t kPluginFlags = kGeneratorFlag | kHostVoicesFlag | kExtraOutputsFlag | kPianoRollFlag;
static_assert(kPluginFlags == 0x08200011);

// Dispatcher messages the host sends.
enum HostMessage : intptr_t {
    kOpenEditor = 0,
    kFlush = 2,
    kSetSampleRate = 4,
    kSelectProgram = 9,
    kSongSync = 12,
    kTimeBase = 14,
    kActivate = 22,
    kMidiStatus = 24,
    kParamKind = 26,
};

enum ParamFlag : int { kSetFlag = 1, kGetFlag = 2, kHintFlag = 4 };
// What GetName is asked for.
enum NameKind : int { kParamNameKind = 0, kValueTextKind = 1, kNoteNameKind = 2, kProgramNameKind = 6 };
enum ParamKind : intptr_t { kStepped = 1, kCentred = 4 };
constexpr int kNoteNameChars = 23;
constexpr int kValueTextSize = 64;  // at most 63 characters

std::mutex gInfoLock;

void fillInfo() {
    std::lock_guard<std::mutex> guard(gInfoLock);
    gInfo.version = 1;
    gInfo.longName = kPluginName;
    gInfo.shortName = kPluginName;
    gInfo.flags = kPluginFlags;
    gInfo.paramCount = kParamCount;
    std::fill(std::begin(gInfo.rest), std::end(gInfo.rest), 0);
}

bool isParam(intptr_t index) { return index >= 0 && index < kParamCount; }

// A pad's Note truncated to the integer hosts compare with; -1 for a value that is no note.
int noteOfValue(float note) {
    if (!(note > -1 && note < 128)) return -1;
    return static_cast<int>(note);
}
int padNote(const Kit& kit, int pad) { return noteOfValue(loadRelaxed(kit.pads[pad].fx[PadField::Note])); }
int padNote(const Drums& drums, int pad) { return noteOfValue(drums.padValue(pad, PadField::Note)); }

// The MIDI note of a host pitch in cents (0 is note 60); -1 when it is no MIDI note.
int noteOfPitch(float cents) {
    if (!std::isfinite(cents)) return -1;
    const long note = std::lroundf((std::clamp(cents, -1.0e6f, 1.0e6f) + 6000) / 100);
    return note >= 0 && note <= 127 ? static_cast<int>(note) : -1;
}

void copyText(char* text, const char* source, size_t maxChars) {
    const size_t length = strnlen(source, maxChars);
    std::memcpy(text, source, length);
    text[length] = 0;
}

intptr_t paramKind(intptr_t index) {
    if (!isParam(index)) return 0;
    const SoundField& field = paramField(static_cast<int>(index));
    if (field.steps != 0) return kStepped;
    if (field.min < 0 && !field.log) return kCentred;
    return 0;
}

// Reads until `bytes` arrived, the stream fails or it stops delivering. Returns the bytes read.
uint32_t readStream(TPlinthStream& stream, unsigned char* buffer, uint32_t bytes, bool& failed) {
    uint32_t total = 0;
    failed = false;
    while (total < bytes) {
        uint32_t done = 0;
        const int result = stream.Read(buffer + total, bytes - total, &done);
        total += std::min(done, bytes - total);
        if (result != 0) {
            failed = true;
            break;
        }
        if (done == 0) break;
    }
    return total;
}

bool chunkIsSilent(const float* left, const float* right, int frames) {
    for (int i = 0; i < frames; ++i)
        if (left[i] != 0 || right[i] != 0) return false;
    return true;
}

void addInterleaved(float* destination, const float* left, const float* right, int frames) {
    for (int i = 0; i < frames; ++i) {
        destination[2 * i] += left[i];
        destination[2 * i + 1] += right[i];
    }
}

}  // namespace

HXDrums::HXDrums(TPlinthPlugHost* hostObject, intptr_t tag) : host(hostObject) {
    for (int c = 0; c < kRenderChannels; ++c) renderPointers[c] = renderBuffers[c];
    hostTag = tag;
    fillInfo();
    info = &gInfo;
    engine.replaceKit(*std::make_unique<Kit>(factoryKit(0)));
    dispatchHost(plinth::kProgramCount, 0, kProgramCount);
    dispatchHost(plinth::kWantMidi, 0, 1);
    reportLatency();
    gActive.store(this, std::memory_order_release);
}

HXDrums::~HXDrums() {
    try {
        closeEditor();
    } catch (...) {
    }
    HXDrums* self = this;
    gActive.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

intptr_t HXDrums::dispatchHost(intptr_t message, intptr_t index, intptr_t value) {
    if (host == nullptr) return 0;
    return host->Dispatcher(hostTag, message, index, value);
}

void HXDrums::reportParam(int index) {
    if (host == nullptr) return;
    const float value = engine.value(index);
    host->OnParamChanged(hostTag, index, knobToHost(valueToKnob(paramField(index), value)));
}

void HXDrums::reportLatency() { dispatchHost(plinth::kLatency, 0, engine.outputDelay() - 1); }

// Host or main thread: builds a factory kit, switches the engine to it and tells the host.
void HXDrums::selectFactoryKit(int kitIndex) {
    const auto kit = std::make_unique<Kit>(factoryKit(kitIndex));
    switchKit(engine, *kit);
    kitChanged();
    stateChanged();
}

// Main thread: one panel at most, inside the host's parent view.
void HXDrums::openEditor(intptr_t parentView) {
    gActive.store(this, std::memory_order_release);
    closeEditor();
    panel = openEditorPanel(parentView, *this);
    editorHandle = editorPanelView(panel);
}

void HXDrums::closeEditor() {
    EditorPanel* open = panel;
    panel = nullptr;
    editorHandle = 0;
    closeEditorPanel(open);
}

// Host threads: the host's messages; unknown ones return 0 and do nothing.
intptr_t HXDrums::Dispatcher(intptr_t message, intptr_t index, intptr_t value) {
    try {
        switch (message) {
            case kOpenEditor:
                if (value != 0) openEditor(value);
                else closeEditor();
                return 0;
            case kFlush:
                // Taken by the next render call, so a flush never waits for one.
                engine.flush();
                return 0;
            case kSetSampleRate:
                if (value > 0) {
                    {
                        std::lock_guard<std::recursive_mutex> adapter(adapterLock);
                        engine.setSampleRate(static_cast<float>(value));
                    }
                    reportLatency();
                }
                return 0;
            case kSelectProgram:
                if (index >= 0 && index < kProgramCount) selectFactoryKit(kProgramKits[index]);
                return 0;
            case kSongSync:
                songSync.store(value != 0, std::memory_order_relaxed);
                return 0;
            case kTimeBase:
                if (value != 0) {
                    int32_t timeBase[3];
                    std::memcpy(timeBase, reinterpret_cast<const void*>(value), sizeof timeBase);
                    if (timeBase[2] > 0) ticksPerQuarter.store(timeBase[2], std::memory_order_relaxed);
                }
                return 0;
            case kActivate:
                if (value != 0) gActive.store(this, std::memory_order_release);
                return 0;
            case kMidiStatus:
                if ((value & 0xF0) == 0x90) gActive.store(this, std::memory_order_release);
                return 0;
            case kParamKind:
                return paramKind(index);
            default:
                return 0;
        }
    } catch (...) {
        return 0;
    }
}

// Main thread (the host's idle call): the open panel's window handles its events, fires its
// 30 Hz timer and paints. Nothing to do without a panel.
void HXDrums::Idle_Public() {
    try {
        idleEditorPanel(panel);
    } catch (...) {
    }
}

// Host thread: parameter names, value texts, note names and program names.
void HXDrums::GetName(int kind, int index, int value, char* text) {
    if (text == nullptr) return;
    text[0] = 0;
    try {
        switch (kind) {
            case kParamNameKind:
                if (isParam(index)) {
                    const std::string name = paramName(index);
                    copyText(text, name.c_str(), name.size());
                }
                break;
            case kValueTextKind:
                if (isParam(index)) {
                    const float position = std::clamp(static_cast<float>(value) / kHostScale, 0.0f, 1.0f);
                    formatParam(index, knobToValue(paramField(index), position), text, kValueTextSize);
                }
                break;
            case kNoteNameKind:
                if (index >= 0 && index <= 127) {
                    const Drums::LiveKit live = engine.liveKit();
                    for (int p = 0; p < kPadCount; ++p) {
                        const Pad& pad = live->pads[p];
                        if (padNote(*live, p) != index || !pad.inUse()) continue;
                        copyText(text, pad.name, kNoteNameChars);
                        break;
                    }
                }
                break;
            case kProgramNameKind:
                if (index >= 0 && index < kProgramCount) copyText(text, kFactoryKits[kProgramKits[index]].name, kValueTextSize - 1);
                break;
            default:
                break;
        }
    } catch (...) {
        text[0] = 0;
    }
}

// Host thread: event 0 carries the song tempo as the bits of a float.
int HXDrums::ProcessEvent(int event, int value, int flags) {
    (void)flags;
    if (event != 0) return 0;
    float bpm;
    std::memcpy(&bpm, &value, sizeof bpm);
    if (bpm > 10 && bpm < 1000) engine.setTempo(bpm);
    return 0;
}

// Host thread, without the adapter lock: set (bit 0) or get (bit 1) a parameter on the host's
// 0..65536 scale, and show its hint (bit 2).
int HXDrums::ProcessParam(int index, int value, int flags) {
    if (!isParam(index)) return 0;
    try {
        int result = value;
        if ((flags & kSetFlag) != 0) {
            engine.set(index, static_cast<float>(value) / kHostScale);
            hostEdits.fetch_add(1, std::memory_order_relaxed);
        } else if ((flags & kGetFlag) != 0) {
            result = knobToHost(valueToKnob(paramField(index), engine.value(index)));
        }
        if ((flags & kHintFlag) != 0) hint(index);
        return result;
    } catch (...) {
        return 0;
    }
}

// Host audio thread: the module is a generator, it has no effect path.
void HXDrums::Eff_Render(float* source, float* destination, int length) {
    (void)source;
    (void)destination;
    (void)length;
}

// Host audio thread: renders the engine in chunks and adds its 17 pairs into the host's
// outputs; then reports the host voices released since the last block as finished. Waits on no
// lock: the engine keeps itself consistent, and the voice slots are only tried (a host thread
// holds the adapter lock across a sample-rate change); slots it cannot sweep now it sweeps
// at the next block.
void HXDrums::Gen_Render(float* buffer, int& length) {
    try {
        const bool sync = songSync.load(std::memory_order_relaxed);
        double songPosition = 0;
        if (sync) {
            alignas(8) unsigned char position[16] = {};
            dispatchHost(plinth::kSongPosition, 0, reinterpret_cast<intptr_t>(position));
            std::memcpy(&songPosition, position, sizeof songPosition);
            if (!std::isfinite(songPosition)) songPosition = 0;
        }
        engine.setTransport(sync, songPosition);
        for (int done = 0; done < length;) {
            const int frames = std::min(kRenderChunk, length - done);
            engine.render(renderPointers, kMaxPairs, frames);
            mixChunk(buffer, done, frames);
            done += frames;
        }

        intptr_t finished[kHostVoiceSlots];
        int finishedCount = 0;
        std::unique_lock<std::recursive_mutex> adapter(adapterLock, std::try_to_lock);
        if (adapter.owns_lock()) {
            for (HostVoiceSlot& slot : voiceSlots) {
                if (slot.handle == 0 || !slot.released) continue;
                finished[finishedCount++] = slot.tag;
                slot = HostVoiceSlot{};
            }
            adapter.unlock();
        }
        if (host != nullptr)
            for (int i = 0; i < finishedCount; ++i) host->OnVoiceFinished(finished[i], 1);
    } catch (...) {
    }
}

// Host audio thread, outside the adapter lock: adds one rendered chunk into the host buffers
// under the host's mix lock. Silent pairs are skipped, so their buffers are never asked for.
void HXDrums::mixChunk(float* buffer, int offset, int frames) {
    if (host != nullptr) host->LockMix(hostTag);
    try {
        for (int pair = 0; pair < kMaxPairs; ++pair) {
            const float* left = renderBuffers[2 * pair];
            const float* right = renderBuffers[2 * pair + 1];
            if (chunkIsSilent(left, right, frames)) continue;
            float* destination = buffer;
            if (pair > 0 && host != nullptr) {
                float* extra = host->OutputBuffer(hostTag, pair);
                if (extra != nullptr) destination = extra;
            }
            if (destination != nullptr) addInterleaved(destination + 2 * static_cast<ptrdiff_t>(offset), left, right, frames);
        }
    } catch (...) {
        if (host != nullptr) host->UnlockMix(hostTag);
        throw;
    }
    if (host != nullptr) host->UnlockMix(hostTag);
}

// Any host thread: posts a note-on for every pad on the voice's note and opens a host voice.
intptr_t HXDrums::TriggerVoice(TPlinthVoiceParams* params, intptr_t tag) {
    if (params == nullptr) return -1;
    try {
        const int note = noteOfPitch(params->pitch);
        const float volume = params->volume > 0 ? std::min(params->volume, 1.0f) : 0.0f;
        std::lock_guard<std::recursive_mutex> adapter(adapterLock);
        if (note >= 0)
            for (int p = 0; p < kPadCount; ++p)
                if (padNote(engine, p) == note) engine.postNoteOn(p, volume, true);
        for (int s = 0; s < kHostVoiceSlots; ++s) {
            HostVoiceSlot& slot = voiceSlots[s];
            if (slot.handle != 0) continue;
            ++handleCount;
            slot.tag = tag;
            slot.handle = handleCount * kHostVoiceSlots + static_cast<uint64_t>(s) + 1;
            slot.note = note;
            slot.released = false;
            return static_cast<intptr_t>(slot.handle);
        }
        return -1;
    } catch (...) {
        return -1;
    }
}

// Any host thread: the first release of a voice posts its note-off.
void HXDrums::Voice_Release(intptr_t handle) {
    if (handle <= 0) return;
    try {
        std::lock_guard<std::recursive_mutex> adapter(adapterLock);
        HostVoiceSlot& slot = voiceSlots[(handle - 1) % kHostVoiceSlots];
        if (slot.handle != static_cast<uint64_t>(handle) || slot.released) return;
        if (slot.note >= 0) engine.postNoteOff(slot.note);
        slot.released = true;
    } catch (...) {
    }
}

// Any host thread: forgets a voice without a note-off; the host will not hear of it again.
void HXDrums::Voice_Kill(intptr_t handle) {
    if (handle <= 0) return;
    try {
        std::lock_guard<std::recursive_mutex> adapter(adapterLock);
        HostVoiceSlot& slot = voiceSlots[(handle - 1) % kHostVoiceSlots];
        if (slot.handle == static_cast<uint64_t>(handle)) slot = HostVoiceSlot{};
    } catch (...) {
    }
}

// Host threads: voices have no events or audio of their own; all sound comes from Gen_Render.
int HXDrums::Voice_ProcessEvent(intptr_t handle, int event, intptr_t value, int flags) {
    (void)handle;
    (void)event;
    (void)value;
    (void)flags;
    return 0;
}

int HXDrums::Voice_Render(intptr_t handle, float* buffer, int& length) {
    (void)handle;
    (void)buffer;
    (void)length;
    return 1;
}

void HXDrums::NewTick() {}
void HXDrums::MIDITick() {}

// Host thread: program changes select factory kits (programs wrap every 23), but only on the
// instance that answers MIDI program changes.
void HXDrums::MIDIIn(int& message) {
    try {
        const int packed = message;
        if ((packed & 0xF0) != 0xC0) return;
        HXDrums* active = nullptr;
        if (!gActive.compare_exchange_strong(active, this, std::memory_order_acq_rel) && active != this) return;
        const int program = (packed >> 8) & 0x7F;
        selectFactoryKit(kProgramKits[program % kProgramCount]);
    } catch (...) {
    }
}

void HXDrums::MsgIn(intptr_t message) { (void)message; }

int HXDrums::OutputVoice_ProcessEvent(intptr_t handle, int event, intptr_t value, int flags) {
    (void)handle;
    (void)event;
    (void)value;
    (void)flags;
    return 0;
}

void HXDrums::OutputVoice_Kill(intptr_t handle) { (void)handle; }

// Host thread: the state is a 32-bit little-endian length and the engine's state blob.
// Restoring reads at most 4 MiB and leaves the engine alone when the length is 0 or too large.
void HXDrums::SaveRestoreState(TPlinthStream* stream, int save) {
    if (stream == nullptr) return;
    try {
        if (save != 0) {
            const std::vector<unsigned char> blob = saveState(engine);
            const auto size = static_cast<uint32_t>(blob.size());
            const unsigned char header[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                             static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
            uint32_t done = 0;
            stream->Write(header, sizeof header, &done);
            if (size > 0) stream->Write(blob.data(), size, &done);
            return;
        }
        unsigned char header[4] = {};
        bool failed = false;
        if (readStream(*stream, header, sizeof header, failed) < sizeof header || failed) return;
        const uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
        if (size == 0 || size > static_cast<uint32_t>(kMaxStateBytes)) return;
        std::vector<unsigned char> bytes(size, 0);
        const uint32_t got = readStream(*stream, bytes.data(), size, failed);
        loadState(engine, bytes.data(), got);
    } catch (...) {
    }
}

// Main thread: the panel's engine.
Drums& HXDrums::drums() { return engine; }

bool HXDrums::insideHX() const { return true; }

// Main thread: sends the current groove, as it plays, to the host's piano roll with this kit's notes.
bool HXDrums::toPianoRoll() {
    try {
        const auto pattern = std::make_unique<Pattern>();
        int noteMap[kPadCount];
        engine.copyPattern(*pattern);
        noteMapOf(*engine.liveKit(), noteMap);
        if (pattern->count <= 0) return false;
        const std::vector<PianoRollNote> notes = pianoRollNotes(*pattern, noteMap, ticksPerQuarter.load(std::memory_order_relaxed));
        if (notes.empty()) return false;
        std::vector<unsigned char> list = hostNoteList(notes);
        dispatchHost(plinth::kPianoRollNotes, 0, reinterpret_cast<intptr_t>(list.data()));
        return true;
    } catch (...) {
        return false;
    }
}

// Main thread: sets a parameter from the panel, lock-free, and reports it to the host.
void HXDrums::edit(int index, float position) {
    if (!isParam(index)) return;
    engine.set(index, position);
    reportParam(index);
    hint(index);
    // An FX state switch changes the master and send parameters all at once.
    if (index == kFxParam) kitChanged();
}

// Main thread.
void HXDrums::stateChanged() { dispatchHost(plinth::kStateChanged, 0, 0); }

// Main or host thread: every parameter and the note names may have changed.
void HXDrums::kitChanged() {
    for (int index = 0; index < kParamCount; ++index) reportParam(index);
    dispatchHost(plinth::kNamesChanged, 0, 2);
}

// Main thread: the host reads the new size from the editor view.
void HXDrums::resized(int width, int height) {
    (void)width;
    (void)height;
    dispatchHost(plinth::kEditorResized, 0, 0);
}

// Main thread: the host's own menu for a parameter, with "Reset to default" added.
bool HXDrums::paramMenu(int index, PanelWindow& window, int x, int y) {
    if (!isParam(index)) return false;
    try {
        const std::vector<HostMenuEntry> entries = hostParamMenu(host, hostTag, index);
        if (entries.empty()) return false;
        const int choice = popupParamMenu(window, entries, x, y);
        if (choice == kResetToDefaultId) edit(index, defaultPosition(index));
        else if (choice > 0) dispatchHost(plinth::kRunMenuEntry, index, choice - 1);
        return true;
    } catch (...) {
        return false;
    }
}

// Any thread: "name: value" in the host's hint bar.
void HXDrums::hint(int index) {
    if (host == nullptr || !isParam(index)) return;
    char value[48];
    formatParam(index, engine.value(index), value, sizeof value);
    char text[128];
    std::snprintf(text, sizeof text, "%s: %s", paramName(index).c_str(), value);
    host->OnHint(hostTag, text);
}

}  // namespace qv

// The module's only exported symbol.
extern "C" __attribute__((visibility("default"))) TPlinthPlug* CreatePlugInstance(TPlinthPlugHost* host, intptr_t tag) {
    try {
        return new qv::HXDrums(host, tag);
    } catch (...) {
        return nullptr;
    }
}
