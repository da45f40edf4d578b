// Host voices through the module: note events, handles and slots, release, kill and finished voices.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "plinth_test_host.h"
#include "tests/engine/drums_probe.h"

namespace qv::hosttest {
namespace {

// Packs the pad from bit 16 up and the velocity into the low 16 bits: noteOn(5, 32768) is
// 0xC0058000. A velocity above 65535 would spill into the pad.
constexpr int32_t noteOn(int pad, int velocity) {
    return static_cast<int32_t>(0xC0000000u | static_cast<uint32_t>(pad) << 16 | static_cast<uint32_t>(velocity));
}
// A note-off carries the note, not a pad: noteOff(60) is 0x4000003C. One event therefore serves
// however many pads share the note.
constexpr int32_t noteOff(int note) { return static_cast<int32_t>(0x40000000u | static_cast<uint32_t>(note)); }

struct Voices : ::testing::Test {
    Instance plugin;
    // Refers into plugin, which must stay declared above it because members are initialised in
    // that order.
    Drums& engine = plugin.engine();

    // The tag is the host's own name for the voice and comes back in the VoiceFinished call; tests
    // that don't look at it use 1.
    intptr_t trigger(float volume, float cents, intptr_t tag = 1) {
        TPlinthVoiceParams params = voiceParams(volume, cents);
        return plugin->TriggerVoice(&params, tag);
    }
    // Notes the engine's event count before the action and returns what was posted after it, so
    // events from earlier steps of a test don't get in the way.
    std::vector<int32_t> eventsDuring(const std::function<void()>& action) {
        const uint32_t start = DrumsProbe::eventsWritten(engine);
        action();
        return postedEvents(engine, start);
    }
    void setNote(int pad, int note) { engine.setPadValue(pad, PadField::Note, static_cast<float>(note)); }
};

TEST_F(Voices, EveryPadOnTheNotePlaysWithTheHostVolume) {
    setNote(5, 60);  // pad 0 is already on note 60
    const auto events = eventsDuring([&] { trigger(0.5f, 0); });
    // One host note gives one event per matching pad, in pad order.
    EXPECT_EQ(events, (std::vector<int32_t>{noteOn(0, 32768), noteOn(5, 32768)}));
    struct Case {
        float volume;
        int velocity;
    };
    // Velocity ends at 65535, the largest value that fits its 16 bits, so volume 2 plays like 1.
    // Negative volumes and NaN become 0, yet the note-on is still posted.
    for (const Case c : {Case{1, 65535}, Case{2, 65535}, Case{0, 0}, Case{-1, 0}, Case{0.25f, 16384},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        const auto played = eventsDuring([&] { trigger(c.volume, 100); });  // note 61: pad 1
        EXPECT_EQ(played, std::vector<int32_t>{noteOn(1, c.velocity)}) << c.volume;
    }
}

TEST_F(Voices, PitchInCentsPicksTheNote) {
    struct Case {
        float cents;
        int note;
    };
    // The note is 60 + cents / 100, rounded to the nearest: 149 gives 61.49 and so 61, while -51
    // gives 59.49 and so 59. -6000 and 6700 reach the two ends, 0 and 127.
    const Case cases[] = {{-6000, 0}, {600, 66}, {0, 60}, {149, 61}, {-49, 60}, {-51, 59}, {6700, 127}};
    for (const Case& c : cases) {
        setNote(30, c.note);
        const auto events = eventsDuring([&] { trigger(1, c.cents); });
        ASSERT_FALSE(events.empty()) << c.cents;
        // Other pads may sit on the same note, so the last event is compared, which is pad 30's as
        // long as no higher pad shares the note.
        EXPECT_EQ(events.back(), noteOn(30, 65535)) << c.cents;
    }
}

TEST_F(Voices, HandlesNameTheirSlotAndTheSixtyFifthVoiceIsRefused) {
    std::set<intptr_t> handles;
    std::set<intptr_t> slots;
    for (int i = 0; i < kHostVoiceSlots; ++i) {
        const intptr_t handle = trigger(1, 0, 100 + i);
        ASSERT_GT(handle, 0);
        handles.insert(handle);
        // A handle is positive and holds its slot as (handle - 1) % 64: both 1 and 65 would name
        // slot 0. The rest of the number tells successive voices in one slot apart.
        slots.insert((handle - 1) % 64);
    }
    EXPECT_EQ(handles.size(), 64u);
    EXPECT_EQ(slots.size(), 64u);
    const auto events = eventsDuring([&] { EXPECT_EQ(trigger(1, 0), -1); });
    EXPECT_EQ(events.size(), 1u);  // the note still plays
    // A killed voice frees its slot for the next one, under a new handle.
    const intptr_t first = *handles.begin();
    plugin->Voice_Kill(first);
    // All the other slots are still taken, so this voice has to land in the one just freed.
    const intptr_t reused = trigger(1, 0);
    EXPECT_GT(reused, 0);
    EXPECT_EQ((reused - 1) % 64, (first - 1) % 64);
    EXPECT_NE(reused, first);
}

TEST_F(Voices, ReleasePostsOneNoteOffAndStaleHandlesDoNothing) {
    const intptr_t handle = trigger(1, 0);
    EXPECT_EQ(eventsDuring([&] { plugin->Voice_Release(handle); }), std::vector<int32_t>{noteOff(60)});
    // The first release uses up the handle; a second note-off could cut a later note on the same
    // pitch.
    EXPECT_TRUE(eventsDuring([&] { plugin->Voice_Release(handle); }).empty());

    const intptr_t killed = trigger(1, 0);
    plugin->Voice_Kill(killed);
    EXPECT_TRUE(eventsDuring([&] { plugin->Voice_Release(killed); }).empty());

    // The slot is reused; the old handle must not reach the new voice.
    const intptr_t next = trigger(1, 200);
    // The checks after this mean something only if both voices had the same slot.
    ASSERT_EQ((next - 1) % 64, (killed - 1) % 64);
    EXPECT_TRUE(eventsDuring([&] {
                    plugin->Voice_Release(killed);
                    plugin->Voice_Kill(killed);
                }).empty());
    EXPECT_EQ(eventsDuring([&] { plugin->Voice_Release(next); }), std::vector<int32_t>{noteOff(62)});
    // 1 works out to slot 0 and must still do nothing. Subtracting 1 from the smallest value would
    // overflow, so such handles have to be refused before the slot is worked out.
    for (intptr_t bad : {intptr_t{0}, intptr_t{-1}, intptr_t{1}, std::numeric_limits<intptr_t>::max(),
                         std::numeric_limits<intptr_t>::min()}) {
        EXPECT_TRUE(eventsDuring([&] {
                        plugin->Voice_Release(bad);
                        plugin->Voice_Kill(bad);
                    }).empty());
    }
}

TEST_F(Voices, NoteThatNoPadPlaysStillTakesAVoice) {
    const intptr_t handle = trigger(1, -4000);  // note 20
    EXPECT_GT(handle, 0);
    // The voice stands for the host's note rather than for a sounding pad, so its release is
    // posted even though no pad answered.
    EXPECT_EQ(eventsDuring([&] { plugin->Voice_Release(handle); }), std::vector<int32_t>{noteOff(20)});
}

// A pitch that is no MIDI note (NaN, infinite, beyond 0..127) plays nothing and its release posts
// no note-off, so it cannot release a note it never played.
TEST_F(Voices, PitchesOutsideTheNoteRangePlayAndReleaseNothing) {
    setNote(2, 2);    // a 130 would wrap to 2 in seven bits
    setNote(3, 127);  // a -1 would wrap to 127
    // 7000 cents is note 130 and -6100 is note -1. 1e30 doesn't fit an integer, so the range has
    // to be checked before the conversion.
    for (float cents : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(), 7000.0f, -6100.0f, 1e30f, -1e30f}) {
        intptr_t handle = 0;
        EXPECT_TRUE(eventsDuring([&] { handle = trigger(1, cents); }).empty()) << cents;
        // The host still gets a real handle here, unlike the -1 for null parameters below.
        EXPECT_GT(handle, 0) << cents;
        EXPECT_TRUE(eventsDuring([&] { plugin->Voice_Release(handle); }).empty()) << cents;
    }
    EXPECT_EQ(plugin->TriggerVoice(nullptr, 1), -1);
}

TEST_F(Voices, FinishedVoicesAreReportedOnceAfterTheBlock) {
    const intptr_t a = trigger(1, 0, 101);
    const intptr_t b = trigger(1, 0, 102);
    const intptr_t c = trigger(1, 0, 103);
    trigger(1, 0, 104);  // held: never finished
    // The release order differs from the trigger order, and b is killed after its release, which
    // must cancel the report it was due.
    plugin->Voice_Release(a);
    plugin->Voice_Release(c);
    plugin->Voice_Release(b);
    plugin->Voice_Kill(b);  // killed voices are not reported
    plugin.host().clear();
    plugin.render(256);
    // A multiset ignores the order of the reports but keeps duplicates, so a voice reported twice
    // fails the comparison.
    std::multiset<intptr_t> finished;
    const auto calls = plugin.host().calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].kind != HostCall::VoiceFinished) continue;
        EXPECT_EQ(calls[i].a, 1);
        finished.insert(calls[i].tag);
        for (size_t j = i; j < calls.size(); ++j) EXPECT_NE(calls[j].kind, HostCall::LockMix);  // after every chunk
    }
    EXPECT_EQ(finished, (std::multiset<intptr_t>{101, 103}));
    plugin.host().clear();
    plugin.render(256);
    for (const HostCall& call : plugin.host().calls()) EXPECT_NE(call.kind, HostCall::VoiceFinished);
    // Finished voices free their slots: one voice is open now, so 63 more fit.
    for (int i = 0; i < 63; ++i) EXPECT_GT(trigger(1, 0), 0) << i;
    // One held voice plus 63 new ones fill the 64 slots, so the next is refused.
    EXPECT_EQ(trigger(1, 0), -1);
}

// Notes arrive on several host threads while the audio thread renders: every released voice
// is reported exactly once and the slots are never lost.
TEST_F(Voices, ConcurrentNotesAndRenderingLoseNoVoice) {
    std::atomic<bool> stop{false};
    // Rendering has to run alongside the players because it is what reports released voices and
    // frees their slots.
    std::thread audio([&] {
        std::vector<float> buffer(2 * 128);
        while (!stop.load()) {
            int length = 128;
            plugin->Gen_Render(buffer.data(), length);
        }
    });
    constexpr int kThreads = 3;
    constexpr int kNotes = 400;
    std::vector<std::thread> players;
    for (int t = 0; t < kThreads; ++t) {
        players.emplace_back([&, t] {
            for (int n = 0; n < kNotes; ++n) {
                TPlinthVoiceParams params = voiceParams(0.8f, 0);
                // The loop below retries while all slots are taken, until a rendered block frees
                // one. Tags run without gaps from 1 to 3 * 400 = 1200, so each voice can be
                // recognised later.
                intptr_t handle = -1;
                while ((handle = plugin->TriggerVoice(&params, 1 + t * kNotes + n)) < 0) std::this_thread::yield();
                plugin->Voice_Release(handle);
            }
        });
    }
    // The players must finish before rendering stops: one waiting for a free slot would otherwise
    // spin forever.
    for (auto& player : players) player.join();
    stop.store(true);
    audio.join();
    // Picks up voices released after the audio thread's last block. That thread has been joined,
    // so two renders don't overlap.
    plugin.render(64);
    std::multiset<intptr_t> finished;
    for (const HostCall& call : plugin.host().calls())
        if (call.kind == HostCall::VoiceFinished) finished.insert(call.tag);
    std::multiset<intptr_t> expected;
    for (int tag = 1; tag <= kThreads * kNotes; ++tag) expected.insert(tag);
    // Equality catches a lost voice as a missing tag and a double report as a repeated one.
    EXPECT_EQ(finished, expected);
    // If even one slot had leaked, the 64th trigger would return -1.
    for (int i = 0; i < 64; ++i) EXPECT_GT(trigger(1, 0), 0);
    EXPECT_TRUE(plugin.host().mixBalanced());
}

}  // namespace
}  // namespace qv::hosttest
