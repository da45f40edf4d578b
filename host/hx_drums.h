// HXDrums: the plugin object the host creates; it owns one engine and offers the panel its host services.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/drums.h"
#include "host/plinth.h"
#include "panel/drum_host.h"

namespace qv {

struct EditorPanel;
class HXDrums;

constexpr int kHostVoiceSlots = 64;
constexpr int kRenderChunk = 512;  // frames the engine renders per call from the host block
constexpr int kRenderChannels = 2 * kMaxPairs;
constexpr int kProgramCount = 23;
constexpr int kMaxStateBytes = 4 * 1024 * 1024;

// Factory kit index of each host program: drum kits first, percussion kits last.
inline constexpr int kProgramKits[kProgramCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 22, 12, 13, 14, 15, 16, 17, 18, 19};

// The plugin info record every instance points at.
extern PluginInfo gInfo;
// The instance that answers MIDI program changes.
extern std::atomic<HXDrums*> gActive;

// One open host voice; a handle of 0 marks the slot free.
struct HostVoiceSlot {
    intptr_t tag = 0;
    uint64_t handle = 0;
    int32_t note = -1;
    bool released = false;
};

class HXDrums : public TPlinthPlug, public DrumHost {
public:
    // Host thread: builds the engine, loads the House kit and announces programs, MIDI and latency.
    HXDrums(TPlinthPlugHost* host, intptr_t tag);
    // Host thread: closes the panel and the engine.
    ~HXDrums() override;

    // Host threads. Every entry catches what it raises: nothing is thrown back into the host.
    intptr_t Dispatcher(intptr_t message, intptr_t index, intptr_t value) override;
    void Idle_Public() override;
    void SaveRestoreState(TPlinthStream* stream, int save) override;
    void GetName(int kind, int index, int value, char* text) override;
    int ProcessEvent(int event, int value, int flags) override;
    int ProcessParam(int index, int value, int flags) override;
    void Eff_Render(float* source, float* destination, int length) override;
    void Gen_Render(float* buffer, int& length) override;
    intptr_t TriggerVoice(TPlinthVoiceParams* params, intptr_t tag) override;
    void Voice_Release(intptr_t handle) override;
    void Voice_Kill(intptr_t handle) override;
    int Voice_ProcessEvent(intptr_t handle, int event, intptr_t value, int flags) override;
    int Voice_Render(intptr_t handle, float* buffer, int& length) override;
    void NewTick() override;
    void MIDITick() override;
    void MIDIIn(int& message) override;
    void MsgIn(intptr_t message) override;
    int OutputVoice_ProcessEvent(intptr_t handle, int event, intptr_t value, int flags) override;
    void OutputVoice_Kill(intptr_t handle) override;

    // Panel (main) thread: the host services, declared in the order of the primary table.
    Drums& drums() override;
    bool insideHX() const override;
    bool toPianoRoll() override;
    void edit(int index, float position) override;
    void stateChanged() override;
    void kitChanged() override;
    void resized(int width, int height) override;
    bool paramMenu(int index, PanelWindow& window, int x, int y) override;

    // Any thread: shows "name: value" of parameter `index` in the host's hint bar.
    void hint(int index);

    TPlinthPlugHost* host;
    EditorPanel* panel = nullptr;
    // Host threads: serialises sample-rate changes and the voice slots. The audio thread only
    // tries it, for the sweep of finished voices.
    std::recursive_mutex adapterLock;
    std::atomic<int32_t> hostEdits{0};
    std::atomic<bool> songSync{false};
    std::atomic<int32_t> ticksPerQuarter{96};
    float renderBuffers[kRenderChannels][kRenderChunk] = {};
    float* renderPointers[kRenderChannels] = {};
    HostVoiceSlot voiceSlots[kHostVoiceSlots];
    uint64_t handleCount = 0;
    Drums engine;

private:
    intptr_t dispatchHost(intptr_t message, intptr_t index, intptr_t value);
    void reportParam(int index);
    void reportLatency();
    void selectFactoryKit(int kitIndex);
    void openEditor(intptr_t parentView);
    void closeEditor();
    void mixChunk(float* buffer, int offset, int frames);
};

}  // namespace qv
