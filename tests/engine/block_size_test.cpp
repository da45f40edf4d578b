// The same output for any host block size: every factory kit's first groove, with notes and edits mid-block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "engine/drums.h"
#include "groove/library.h"
#include "kit/factory_kits.h"
#include "kit/params.h"

namespace qv {
namespace {

constexpr int kRate = 48000;
constexpr int kFrames = kRate * 3 / 2;  // a bar and a half at 120 BPM
constexpr int kPairs = 2;               // the main output and the first extra one

struct Event {
    int frame;
    std::function<void(Drums&)> apply;
};

// What a host sends while the groove plays, at frames that fall inside the blocks of every size
// tried: notes on and off, host parameters (a pad's level and tune, two master fields, Aggro, the
// FX state), panel edits of a layer and of a pad's routing, a tempo change.
std::vector<Event> hostEvents() {
    const int pad = 2;  // the snare's place in every factory kit
    return {
        {1501, [](Drums& d) { d.postNoteOn(pad, 0.8f, true); }},
        {4099, [](Drums& d) { d.set(kFirstPadParam + kParamsPerPad * pad + 0, 0.6f); }},  // pad Level
        {9001, [](Drums& d) { d.set(MasterField::ReverbSize, 0.9f); }},
        {13313, [](Drums& d) { d.postNoteOff(static_cast<int>(d.padValue(pad, PadField::Note))); }},
        {17777, [](Drums& d) { d.setLayerValue(0, 0, LayerField::Tune, 70); }},
        {17777, [](Drums& d) { d.postNoteOn(0, 1, false); }},
        {23021, [](Drums& d) { d.set(kFirstPadParam + kParamsPerPad * 1 + 2, 0.7f); }},  // pad 1 Tune
        {30011, [](Drums& d) { d.setPadValue(0, PadField::Output, 1); }},
        {33333, [](Drums& d) { d.set(MasterField::Compressor, 0.8f); }},
        {41000, [](Drums& d) { d.setTempo(131); }},
        {47777, [](Drums& d) { d.set(kAggroParam, 0.8f); }},
        {52001, [](Drums& d) { d.set(kFxParam, 1.0f); }},  // Big: reverb and delay sends change
        {61003, [](Drums& d) { d.postNoteOn(5, 0.6f, false); }},
        // More hits than voices: the quietest are stolen.
        {66667, [](Drums& d) {
             for (int p = 0; p < 40; ++p) d.postNoteOn(p % 16, 0.5f + 0.01f * static_cast<float>(p), false);
         }},
    };
}

// Every channel of `kFrames` frames of the kit's first groove, rendered in calls of at most
// `block` frames, each call also cut where an event falls (as a host adapter cuts its blocks at
// the events it passes on). The groove plays on its own, or with the song of a host that sets
// its position before every call (from its own running sum, as hosts keep it).
std::vector<float> render(int kitIndex, int block, bool withSong) {
    Drums drums;
    drums.setSampleRate(kRate);
    drums.switchKit(factoryKit(kitIndex));
    GrooveChoice choice = drums.groove();
    choice.grooveId = firstGrooveOfStyle(kitIndex);
    drums.setGroove(choice);
    drums.setTempo(120);
    drums.setWithSong(withSong);
    drums.setOwnPlay(!withSong);
    double songPos = 0;

    const std::vector<Event> events = hostEvents();
    std::vector<float> out(static_cast<size_t>(2 * kPairs * kFrames));
    std::vector<float> channels(static_cast<size_t>(2 * kPairs * block));
    size_t next = 0;
    for (int done = 0; done < kFrames;) {
        while (next < events.size() && events[next].frame <= done) events[next++].apply(drums);
        int n = std::min(block, kFrames - done);
        if (next < events.size()) n = std::min(n, events[next].frame - done);
        float* outputs[2 * kPairs];
        for (int c = 0; c < 2 * kPairs; ++c) outputs[c] = channels.data() + static_cast<size_t>(c) * block;
        if (withSong) drums.setTransport(true, songPos);
        drums.render(outputs, kPairs, n);
        songPos += n * drums.tempo() / 60 / kRate;
        for (int c = 0; c < 2 * kPairs; ++c)
            std::copy(outputs[c], outputs[c] + n, out.begin() + static_cast<long>(c) * kFrames + done);
        done += n;
    }
    return out;
}

// Kits with an even index play their groove on its own, the others with the song.
TEST(BlockSize, EveryFactoryGrooveRendersTheSameBytesInBlocksOfAnySize) {
    std::vector<int> failures(kFactoryKitCount, -1);  // the first block size whose bytes differ
    std::atomic<int> nextKit{0};
    auto worker = [&] {
        for (int k = nextKit++; k < kFactoryKitCount; k = nextKit++) {
            const bool withSong = k % 2 == 1;
            const std::vector<float> reference = render(k, 4096, withSong);
            for (const int block : {1, 7, 64, 512}) {
                const std::vector<float> other = render(k, block, withSong);
                if (std::memcmp(other.data(), reference.data(), reference.size() * sizeof(float)) != 0) {
                    failures[static_cast<size_t>(k)] = block;
                    break;
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < 4; ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < kFactoryKitCount; ++k)
        EXPECT_EQ(failures[static_cast<size_t>(k)], -1) << kFactoryKits[k].name << ": blocks of "
                                                         << failures[static_cast<size_t>(k)] << " differ from 4096";
}

// The groove and the events make sound, so the comparison above compares something.
TEST(BlockSize, TheComparedRendersSound) {
    const std::vector<float> out = render(1, 512, true);
    float peak = 0;
    for (int i = 0; i < kFrames; ++i) peak = std::max(peak, std::abs(out[static_cast<size_t>(i)]));
    EXPECT_GT(peak, 0.05f);
    float extra = 0;
    for (int i = 0; i < kFrames; ++i) extra = std::max(extra, std::abs(out[static_cast<size_t>(2 * kFrames + i)]));
    EXPECT_GT(extra, 0.0f);  // the kick went to the extra output
}

// An edit made between two render calls plays from the next grid point (every kGrid frames from
// the flush), not from the call: here a pad's level set at frame 1000 sounds from frame 1024.
TEST(BlockSize, EditsPlayFromTheNextGridPoint) {
    auto renderTone = [](bool edit) {
        Drums drums;
        drums.setSampleRate(kRate);
        Kit kit;
        kit.master[MasterField::Limiter] = 0;
        kit.master[MasterField::ReverbLevel] = 0;
        Sound& tone = kit.pads[0].layers[0];
        tone = Sound();
        tone[LayerField::Decay] = 2;
        tone[LayerField::Pitch] = 0;
        tone[LayerField::Snap] = 0;
        drums.replaceKit(kit);
        drums.postNoteOn(0, 1, false);
        std::vector<float> left(4096), right(4096);
        float* outputs[2] = {left.data(), right.data()};
        drums.render(outputs, 1, 1000);
        if (edit) drums.setPadValue(0, PadField::Level, -12);
        float* rest[2] = {left.data() + 1000, right.data() + 1000};
        drums.render(rest, 1, 3096);
        return std::make_pair(left, drums.outputDelay() - 1);
    };
    const auto plain = renderTone(false), edited = renderTone(true);
    const int lag = plain.second;
    const int grid = (1000 / kGrid + 1) * kGrid;
    for (int i = 0; i < grid + lag; ++i) ASSERT_EQ(edited.first[i], plain.first[i]) << i;
    double editedPower = 0, plainPower = 0;
    for (int i = grid + lag; i < grid + lag + 1024; ++i) {
        editedPower += edited.first[i] * edited.first[i];
        plainPower += plain.first[i] * plain.first[i];
    }
    EXPECT_NEAR(10 * std::log10(editedPower / plainPower), -12, 0.01);
}

}  // namespace
}  // namespace qv
