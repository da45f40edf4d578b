// A small LV2 host over liblilv for the tests: the world, URID maps, a worker and one instance.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <initializer_list>
#include <deque>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// URIs to numbers and back, as hosts provide them; any thread.
class UridMap {
public:
    UridMap();
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;
    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    mutable std::mutex lock_;
    std::map<std::string, LV2_URID> ids_;
    std::deque<std::string> uris_;  // grows without moving the texts unmap handed out
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

// The lilv world of the test program: LV2_PATH is the build folder's, nothing else.
class Lv2World {
public:
    static Lv2World& shared();
    ~Lv2World();
    LilvWorld* world() const { return world_; }
    const LilvPlugin* plugin() const { return plugin_; }
    UridMap& urids() { return urids_; }
    // A node for a URI, owned by the world object.
    const LilvNode* uri(const std::string& text);

private:
    Lv2World();
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    UridMap urids_;
    std::map<std::string, LilvNode*> nodes_;
};

// The fields of a time:Position event; unset ones are left out.
struct Position {
    double speed = -1;
    double bar = -1;
    double barBeat = -1;
    double beatsPerBar = -1;
    double beatUnit = -1;
    double bpm = -1;
};

// One plugin instance with every port connected to buffers of the host's maximum block.
class PluginRun {
public:
    enum class Worker { Immediate, Deferred, Absent };
    // The worker works inside run() as hosts do offline (Immediate), waits for runWork() as a
    // worker thread would (Deferred), or is not offered at all (Absent).
    explicit PluginRun(double rate, uint32_t maxBlock = 4096, Worker worker = Worker::Immediate);
    ~PluginRun();
    PluginRun(const PluginRun&) = delete;
    PluginRun& operator=(const PluginRun&) = delete;

    LilvInstance* instance() const { return instance_; }
    double rate() const { return rate_; }

    // Events for the next run(), at frames within that block.
    void midi(uint32_t frame, std::initializer_list<uint8_t> bytes);
    void position(uint32_t frame, const Position& position);
    // Runs one block (1..maxBlock frames) and delivers the worker's answers.
    void run(uint32_t frames);
    // Deferred worker: does the work scheduled so far; its answers reach the next run().
    void runWork();
    // Called with true right before the plugin's run() and with false right after it.
    void (*aroundPluginRun)(bool starting) = nullptr;
    // Runs `total` frames in blocks of `block`, calling `before(offset, frames)` ahead of each
    // block so that it can queue events; returns the main pair (or pair `pair`) interleaved L, R.
    template <class Before>
    std::vector<float> render(uint32_t total, uint32_t block, Before&& before, int pair = 0);
    std::vector<float> render(uint32_t total, uint32_t block, int pair = 0) {
        return render(total, block, [](uint32_t, uint32_t) {}, pair);
    }

    const float* output(int channel) const { return outputs_[channel].data(); }
    float latency() const { return latency_; }
    // Control input of host parameter `index`: what the host holds and would send.
    float& control(int index) { return controls_[index]; }
    // state:StateChanged objects the plugin sent since the last call.
    int takeStateChanges();

    // The plugin's state through its own interface (the bytes of the state chunk).
    std::vector<unsigned char> stateBlob();
    bool restoreBlob(const std::vector<unsigned char>& blob);
    // lilv's state API: a snapshot with the port values, and restoring one.
    LilvState* saveState();
    void restore(const LilvState* state);

private:
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);

    double rate_;
    uint32_t maxBlock_;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    LV2_Worker_Schedule schedule_{};
    Worker workerMode_;
    struct Request {
        unsigned char bytes[64];
        uint32_t size;
    };
    std::vector<Request> requests_;
    std::vector<std::vector<unsigned char>> responses_;
    std::vector<uint64_t> eventsBuffer_;
    std::vector<uint64_t> notifyBuffer_;
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame sequenceFrame_{};
    bool sequenceOpen_ = false;
    std::vector<std::vector<float>> outputs_;
    float latency_ = -1;
    std::vector<float> controls_;
    int stateChanges_ = 0;

    void openSequence();
};

template <class Before>
std::vector<float> PluginRun::render(uint32_t total, uint32_t block, Before&& before, int pair) {
    std::vector<float> out;
    out.reserve(2 * static_cast<size_t>(total));
    for (uint32_t done = 0; done < total;) {
        const uint32_t frames = std::min(block, total - done);
        before(done, frames);
        run(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            out.push_back(outputs_[2 * pair][i]);
            out.push_back(outputs_[2 * pair + 1][i]);
        }
        done += frames;
    }
    return out;
}

// The first frame of an interleaved stereo signal whose magnitude exceeds `threshold`; -1 if none.
long firstSound(const std::vector<float>& stereo, float threshold = 0.0f, size_t fromFrame = 0);
// The largest magnitude, and whether every sample is finite.
float peakOf(const std::vector<float>& stereo);
bool allFinite(const std::vector<float>& stereo);

}  // namespace qv::test
