// The MIDI queue, the block clock and the engine render split at MIDI frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "app/standalone_engine.h"
#include "app/standalone_events.h"
#include "groove/library.h"

namespace qv::app {
namespace {

// Follows timed MIDI from the threads that produce it to the audio it causes. The queue and clock
// tests push nanosecond-stamped events into a MidiQueue; after BlockClock::begin has described a
// block, MidiScheduler::collect drains the queue and turns each stamp into a frame inside that
// block. The engine tests skip that half: they hand placed events straight to renderBlock and look
// for the first audible frame, or read the engine's state. Kit changes also need tick() after the
// render.
TimedMidi noteOn(int64_t nanos, uint8_t note, uint8_t velocity = 100) {
    TimedMidi event;
    event.nanos = nanos;
    event.bytes[0] = 0x90;
    event.bytes[1] = note;
    event.bytes[2] = velocity;
    event.size = 3;
    return event;
}

// Each event carries its own proof: the note byte is the producer's index and the stamp is its
// sequence number. The consumer keeps one expected number per producer, so a lost, repeated or
// reordered event shows as a mismatch. The order between different producers is left open.
TEST(MidiQueue, ManyProducersLoseNothingAndKeepEachOnesOrder) {
    auto queue = std::make_unique<MidiQueue>();
    constexpr int kProducers = 4, kEach = 20000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i) {
                TimedMidi event = noteOn(i, uint8_t(p));
                while (!queue->push(event)) std::this_thread::yield();
            }
        });
    std::vector<int64_t> next(kProducers, 0);
    int received = 0;
    while (received < kProducers * kEach) {
        TimedMidi event;
        // An empty queue is normal here, because the consumer may outrun the producers; the loop
        // ends on the count alone.
        if (!queue->pop(event)) continue;
        const int producer = event.bytes[1];
        ASSERT_LT(producer, kProducers);
        ASSERT_EQ(event.nanos, next[size_t(producer)]) << "producer " << producer;
        ++next[size_t(producer)];
        ++received;
    }
    for (std::thread& t : producers) t.join();
    TimedMidi extra;
    // With all the expected events received and the producers joined, anything still in the queue
    // would be a duplicate.
    EXPECT_FALSE(queue->pop(extra));
}

TEST(MidiQueue, AFullQueueRefusesAndCountsTheDrop) {
    auto queue = std::make_unique<MidiQueue>();
    for (uint32_t i = 0; i < MidiQueue::kCapacity; ++i) ASSERT_TRUE(queue->push(noteOn(i, 1)));
    // The queue holds exactly kCapacity events, and the one after that is refused instead of
    // overwriting an older one.
    EXPECT_FALSE(queue->push(noteOn(0, 2)));
    EXPECT_EQ(queue->dropped(), 1u);
    TimedMidi event;
    ASSERT_TRUE(queue->pop(event));
    // The oldest event, stamped 0, comes out first, and that single pop frees the slot which the
    // next push needs.
    EXPECT_EQ(event.nanos, 0);
    EXPECT_TRUE(queue->push(noteOn(7, 3)));
}

// Callbacks wake up with jitter; events arrive every millisecond. On the stream's own frame
// count the events must keep their spacing (48 frames at 48 kHz) within a frame or two.
TEST(BlockClock, EventsKeepTheirSpacingThroughWakeUpJitter) {
    constexpr double kRate = 48000;
    constexpr int kFrames = 256;
    // One block lasts 256 / 48000 s, about 5.33 ms, so five or six of the 1 ms events fall into
    // each block.
    const double period = kFrames * 1e9 / kRate;
    auto queue = std::make_unique<MidiQueue>();
    auto scheduler = std::make_unique<MidiScheduler>();
    BlockClock clock;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> jitter(-0.6e6, 0.6e6);
    const int64_t origin = 1'000'000'000;
    int64_t nextEvent = origin;
    std::vector<int64_t> placedAt;  // stream frame of each placed event
    for (int block = 0; block < 400; ++block) {
        // A callback is due at the end of the block it covers, so block 0 is due one period after
        // the origin.
        const double due = origin + (block + 1) * period;
        const auto wake = int64_t(due + jitter(random));
        // Only events stamped before the wake-up are queued, as a live callback could not have
        // received later ones yet.
        while (nextEvent < wake) {
            queue->push(noteOn(nextEvent, 60));
            nextEvent += 1'000'000;
        }
        clock.begin(wake, kFrames, kRate);
        const int count = scheduler->collect(*queue, clock, kFrames);
        for (int i = 0; i < count; ++i) {
            ASSERT_GE(scheduler->placed()[i].frame, 0);
            ASSERT_LT(scheduler->placed()[i].frame, kFrames);
            // Block-relative frames become stream frames so that gaps can be measured across block
            // borders: block 2, frame 10 is 2 * 256 + 10 = 522.
            placedAt.push_back(int64_t(block) * kFrames + scheduler->placed()[i].frame);
        }
    }
    // 400 blocks last about 2133 ms and so bring about 2100 events; the lower floor only shows
    // that placement went on throughout.
    ASSERT_GT(placedAt.size(), 1500u);
    // Once the clock has settled (the first 50 blocks), every gap is 48 frames give or take 3.
    int checked = 0;
    for (size_t i = 1; i < placedAt.size(); ++i) {
        if (placedAt[i - 1] < 50 * kFrames) continue;
        const int64_t gap = placedAt[i] - placedAt[i - 1];
        // Two wake-ups can err by 1.2 ms against each other, about 58 frames, so placing events by
        // raw wake-up time could not stay within this tolerance.
        EXPECT_NEAR(double(gap), 48.0, 3.0) << "event " << i;
        ++checked;
    }
    // Makes sure the loop really compared gaps and did not pass by skipping them all.
    EXPECT_GT(checked, 1000);
}

TEST(MidiScheduler, LateEventsPlayAtOnceLaterOnesWaitAndTiesKeepTheirOrder) {
    constexpr double kRate = 48000;
    constexpr int kFrames = 480;  // 10 ms blocks
    auto queue = std::make_unique<MidiQueue>();
    auto scheduler = std::make_unique<MidiScheduler>();
    BlockClock clock;
    const int64_t wake = 5'000'000'000;  // this block covers wake - 10 ms .. wake
    queue->push(noteOn(wake - 50'000'000, 1));  // 50 ms late: frame 0
    queue->push(noteOn(wake - 5'000'000, 2));   // half way: frame 240
    queue->push(noteOn(wake - 5'000'000, 3));   // the same frame, after it
    queue->push(noteOn(wake + 2'000'000, 4));   // after the block: waits for the next one
    queue->push(noteOn(wake + 60'000'000'000, 5));  // a broken stamp a minute ahead: now
    clock.begin(wake, kFrames, kRate);
    const int count = scheduler->collect(*queue, clock, kFrames);
    // Four of the five events are placed now; note 4 lies 2 ms past the end of the block and is
    // held back.
    ASSERT_EQ(count, 4);
    const PlacedMidi* placed = scheduler->placed();
    EXPECT_EQ(placed[0].bytes[1], 1);
    EXPECT_EQ(placed[0].frame, 0);
    // Notes 1 and 5 both land on frame 0 in the order they were pushed. Note 5 was pushed last yet
    // comes before note 2, so the list is sorted by frame and not by arrival.
    EXPECT_EQ(placed[1].bytes[1], 5);
    EXPECT_EQ(placed[1].frame, 0);
    EXPECT_EQ(placed[2].bytes[1], 2);
    EXPECT_EQ(placed[3].bytes[1], 3);
    EXPECT_EQ(placed[2].frame, 240);
    EXPECT_EQ(placed[3].frame, 240);

    // The second block starts where the first ended. Nothing is pushed in between, so note 4 has
    // to survive the first collect; 2 ms at 48 frames per ms puts it on frame 96.
    clock.begin(wake + 10'000'000, kFrames, kRate);
    ASSERT_EQ(scheduler->collect(*queue, clock, kFrames), 1);
    EXPECT_EQ(scheduler->placed()[0].bytes[1], 4);
    EXPECT_EQ(scheduler->placed()[0].frame, 96);  // 2 ms into the block
}

// The first frame whose level passes -80 dBFS, or -1.
int onset(const std::vector<float>& left) {
    for (size_t i = 0; i < left.size(); ++i)
        if (std::fabs(left[i]) > 1e-4f) return int(i);
    return -1;
}

// Renders a single block holding one full-velocity note-on for channel 10 and returns the left
// side only. The frame must lie below `frames`. The finite check uses EXPECT because gtest's
// ASSERT macros need a function returning void.
std::vector<float> renderWithNote(AppEngine& engine, int frame, uint8_t note, int frames = 4096) {
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    float* channels[2] = {left.data(), right.data()};
    PlacedMidi event;
    event.frame = frame;
    event.bytes[0] = 0x99;
    event.bytes[1] = note;
    event.bytes[2] = 127;
    event.size = 3;
    engine.renderBlock(channels, 1, frames, &event, 1);
    for (float sample : left) EXPECT_TRUE(std::isfinite(sample));
    return left;
}

// Uses two fresh engines so that no sound from the first render can reach the second. Comparing
// the two onsets cancels the time the kick itself takes to pass the threshold, leaving just the
// 1000 frames of placement.
TEST(AppEngine, ANoteStartsOnTheFrameItWasPlacedOn) {
    auto early = std::make_unique<AppEngine>();
    early->prepare(48000);
    auto late = std::make_unique<AppEngine>();
    late->prepare(48000);
    const int first = onset(renderWithNote(*early, 0, 60));
    const int second = onset(renderWithNote(*late, 1000, 60));
    ASSERT_GE(first, 0) << "the House kick on note 60 made no sound";
    EXPECT_EQ(second - first, 1000);
}

TEST(AppEngine, NotesNoPadUsesAndNoteOffsAloneStaySilent) {
    auto engine = std::make_unique<AppEngine>();
    engine->prepare(48000);
    EXPECT_EQ(onset(renderWithNote(*engine, 10, 20)), -1);  // House has no pad on note 20
    std::vector<float> left(512), right(512);
    float* channels[2] = {left.data(), right.data()};
    PlacedMidi off;
    off.frame = 3;
    off.bytes[0] = 0x80;
    off.bytes[1] = 60;
    off.size = 3;
    // The same engine is used again, so this also shows that the unmapped note left nothing
    // sounding.
    engine->renderBlock(channels, 1, 512, &off, 1);
    EXPECT_EQ(onset(left), -1);
}

TEST(AppEngine, AProgramChangeSwitchesTheKitOnTheMainThread) {
    auto engine = std::make_unique<AppEngine>();
    EXPECT_EQ(engine->kitName(), "House");
    std::vector<float> left(64), right(64);
    float* channels[2] = {left.data(), right.data()};
    PlacedMidi program;
    program.bytes[0] = 0xC3;
    program.bytes[1] = 24;  // programs wrap every 23 kits: 24 is the second kit
    program.size = 2;
    engine->renderBlock(channels, 1, 64, &program, 1);
    EXPECT_EQ(engine->kitName(), "House");  // the audio thread only hands it over
    // The first tick() applies the waiting program and reports the change; the second finds
    // nothing waiting and returns false. 24 modulo 23 is 1, counted from 0, hence the second kit.
    EXPECT_TRUE(engine->tick());
    EXPECT_EQ(engine->kitName(), "Techno");
    EXPECT_FALSE(engine->tick());
}

TEST(AppEngine, SpaceStartsTheGrooveWithoutAnyNoteAndStopsIt) {
    auto engine = std::make_unique<AppEngine>();
    engine->prepare(48000);
    std::vector<float> left(48000), right(48000);
    float* channels[2] = {left.data(), right.data()};
    // One second without events stays silent, so sound in the next second can only come from the
    // groove.
    engine->renderBlock(channels, 1, 48000, nullptr, 0);
    EXPECT_EQ(onset(left), -1);
    engine->toggleGroove();
    EXPECT_TRUE(engine->groovePlaying());
    engine->renderBlock(channels, 1, 48000, nullptr, 0);
    EXPECT_GE(onset(left), 0);
    // With no host song the groove runs at the tempo it was written at.
    const GrooveRecord* house = findGroove(firstGrooveOfStyle(0));
    ASSERT_NE(house, nullptr);
    EXPECT_EQ(engine->tempo(), double(house->tempo));
    engine->toggleGroove();
    EXPECT_FALSE(engine->groovePlaying());
}

}  // namespace
}  // namespace qv::app
