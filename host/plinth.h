// The host's native plugin interface: the plugin base, the host callbacks, the state stream, voice parameters and the info record.
#pragma once

// Virtual operations are declared in exactly the host's slot order: on the Itanium C++ ABI each
// class has one virtual table in declaration order, and a virtual destructor takes two slots.
// Any host written against the same slot table can load the module.

#include <cstddef>
#include <cstdint>

// The static record a plugin describes itself with: 160 bytes, packed.
#pragma pack(push, 1)
struct PluginInfo {
    int32_t version;          // interface version, 1
    const char* longName;     // offset 4
    const char* shortName;    // offset 12
    int32_t flags;            // offset 20
    int32_t paramCount;       // offset 24
    unsigned char rest[132];  // zero
};
#pragma pack(pop)
static_assert(sizeof(PluginInfo) == 160);
static_assert(offsetof(PluginInfo, longName) == 4 && offsetof(PluginInfo, shortName) == 12);
static_assert(offsetof(PluginInfo, flags) == 20 && offsetof(PluginInfo, paramCount) == 24);

// What the host gives with every new voice; the plugin reads only the volume and the pitch.
struct TPlinthVoiceParams {
    int32_t reserved0;
    float volume;  // 0..1
    float pitch;   // cents; 0 is note 60
    int32_t reserved12;
};
static_assert(sizeof(TPlinthVoiceParams) == 16);
static_assert(offsetof(TPlinthVoiceParams, volume) == 4 && offsetof(TPlinthVoiceParams, pitch) == 8);

// One entry of a host menu for a parameter (the answer to dispatcher message 18).
struct TPlinthMenuEntry {
    const char* text;
    int32_t flags;  // bit 0 greyed, bit 1 ticked
};

// A COM-style byte stream the host hands over for state save and restore; 0 means success.
class TPlinthStream {
public:
    virtual int32_t QueryInterface(const void* interfaceId, void** object) = 0;  // slot 0
    virtual uint32_t AddRef() = 0;                                                // slot 1
    virtual uint32_t Release() = 0;                                               // slot 2
    virtual int Read(void* buffer, uint32_t bytes, uint32_t* done) = 0;           // slot 3
    virtual int Write(const void* buffer, uint32_t bytes, uint32_t* done) = 0;    // slot 4

protected:
    ~TPlinthStream() = default;  // reference counted: never deleted through this interface
};

// The host's callback object. Slots the plugin never calls are placeholders that keep the
// called ones where the host has them.
class TPlinthPlugHost {
public:
    virtual intptr_t Dispatcher(intptr_t tag, intptr_t message, intptr_t index, intptr_t value) = 0;  // 0
    virtual void OnParamChanged(intptr_t tag, int index, int value) = 0;                              // 1
    virtual void OnHint(intptr_t tag, char* text) = 0;                                                 // 2
    virtual intptr_t Reserved3() { return 0; }
    virtual intptr_t Reserved4() { return 0; }
    virtual void OnVoiceFinished(intptr_t voiceTag, intptr_t kind) = 0;  // 5; kind 1: released voice ended
    virtual intptr_t Reserved6() { return 0; }
    virtual intptr_t Reserved7() { return 0; }
    virtual intptr_t Reserved8() { return 0; }
    virtual intptr_t Reserved9() { return 0; }
    virtual intptr_t Reserved10() { return 0; }
    virtual intptr_t Reserved11() { return 0; }
    virtual intptr_t Reserved12() { return 0; }
    virtual intptr_t Reserved13() { return 0; }
    virtual intptr_t Reserved14() { return 0; }
    virtual intptr_t Reserved15() { return 0; }
    virtual intptr_t Reserved16() { return 0; }
    virtual intptr_t Reserved17() { return 0; }
    virtual intptr_t Reserved18() { return 0; }
    virtual intptr_t Reserved19() { return 0; }
    virtual intptr_t Reserved20() { return 0; }
    virtual intptr_t Reserved21() { return 0; }
    virtual intptr_t Reserved22() { return 0; }
    virtual intptr_t Reserved23() { return 0; }
    virtual intptr_t Reserved24() { return 0; }
    // 25: interleaved stereo buffer of extra output 1..16, or null (the main output is used).
    virtual float* OutputBuffer(intptr_t tag, int output) = 0;
    virtual intptr_t Reserved26() { return 0; }
    virtual intptr_t Reserved27() { return 0; }
    virtual intptr_t Reserved28() { return 0; }
    virtual intptr_t Reserved29() { return 0; }
    virtual intptr_t Reserved30() { return 0; }
    virtual intptr_t Reserved31() { return 0; }
    virtual intptr_t Reserved32() { return 0; }
    virtual intptr_t Reserved33() { return 0; }
    virtual void LockMix(intptr_t tag) = 0;    // 34: brackets every addition into host buffers
    virtual void UnlockMix(intptr_t tag) = 0;  // 35

protected:
    ~TPlinthPlugHost() = default;  // owned by the host, never deleted by a plugin
};

// Dispatcher messages the host understands (plugin to host).
namespace plinth {
constexpr intptr_t kRunMenuEntry = 0;     // index parameter, value entry number
constexpr intptr_t kEditorResized = 2;    // 0, 0
constexpr intptr_t kNamesChanged = 3;     // 0, value 2: note names
constexpr intptr_t kWantMidi = 5;         // 0, value 1
constexpr intptr_t kProgramCount = 9;     // 0, value count
constexpr intptr_t kPianoRollNotes = 17;  // 0, value pointer to a note list
constexpr intptr_t kParamMenuEntry = 18;  // index parameter, value entry; returns TPlinthMenuEntry* or null
constexpr intptr_t kLatency = 30;         // 0, value samples
constexpr intptr_t kSongPosition = 36;    // 0, value pointer to 16 bytes; a double of quarter notes first
constexpr intptr_t kStateChanged = 48;    // 0, 0
}  // namespace plinth

// The plugin base the host creates through CreatePlugInstance.
class TPlinthPlug {
public:
    TPlinthPlug() = default;
    TPlinthPlug(const TPlinthPlug&) = delete;
    TPlinthPlug& operator=(const TPlinthPlug&) = delete;

    virtual void DestroyObject() { delete this; }
    virtual intptr_t Dispatcher(intptr_t message, intptr_t index, intptr_t value) = 0;
    virtual void Idle_Public() = 0;
    virtual void SaveRestoreState(TPlinthStream* stream, int save) = 0;
    virtual void GetName(int kind, int index, int value, char* text) = 0;
    virtual int ProcessEvent(int event, int value, int flags) = 0;
    virtual int ProcessParam(int index, int value, int flags) = 0;
    virtual void Eff_Render(float* source, float* destination, int length) = 0;
    virtual void Gen_Render(float* buffer, int& length) = 0;
    virtual intptr_t TriggerVoice(TPlinthVoiceParams* params, intptr_t tag) = 0;
    virtual void Voice_Release(intptr_t handle) = 0;
    virtual void Voice_Kill(intptr_t handle) = 0;
    virtual int Voice_ProcessEvent(intptr_t handle, int event, intptr_t value, int flags) = 0;
    virtual int Voice_Render(intptr_t handle, float* buffer, int& length) = 0;
    virtual void NewTick() = 0;
    virtual void MIDITick() = 0;
    virtual void MIDIIn(int& message) = 0;
    virtual void MsgIn(intptr_t message) = 0;
    virtual int OutputVoice_ProcessEvent(intptr_t handle, int event, intptr_t value, int flags) = 0;
    virtual void OutputVoice_Kill(intptr_t handle) = 0;
    virtual ~TPlinthPlug() = default;

    intptr_t hostTag = 0;         // passed back as the first argument of every host call
    PluginInfo* info = nullptr;
    intptr_t editorHandle = 0;    // the open editor's native view, 0 when closed
};

// The module's one entry: a new plugin instance for the host, or null when it cannot be built.
extern "C" {
using CreatePlugInstanceFunction = TPlinthPlug* (*)(TPlinthPlugHost* host, intptr_t tag);
}
