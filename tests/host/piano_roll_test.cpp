// The piano-roll export through the module: the note list the host receives for the current groove.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {

// Copies the bytes out, because the vector holds plain bytes and an offset need not suit the
// alignment of T.
template <class T>
T readAt(const std::vector<unsigned char>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

struct SentNote {
    int32_t position;
    int32_t length;
    int32_t velocity;
    uint16_t key;
};

// Checks the fixed parts of the list while decoding it. A 20-byte header holds five 32-bit numbers
// with the note count last, and 32 bytes follow for each note, so two notes make 84 bytes. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value, so decoding
// goes on after a failed check.
std::vector<SentNote> notesOf(const std::vector<unsigned char>& list) {
    EXPECT_GE(list.size(), 20u);
    EXPECT_EQ(readAt<int32_t>(list, 0), 1);
    EXPECT_EQ(readAt<int32_t>(list, 4), 0);
    EXPECT_EQ(readAt<int32_t>(list, 8), -1);
    EXPECT_EQ(readAt<int32_t>(list, 12), -1);
    const int32_t count = readAt<int32_t>(list, 16);
    EXPECT_EQ(list.size(), 20u + 32u * static_cast<size_t>(count));
    std::vector<SentNote> notes;
    for (int32_t i = 0; i < count; ++i) {
        const size_t at = 20 + 32 * static_cast<size_t>(i);
        // Within an entry the position is at 0, the length at 4, the velocity at 12 and the 16-bit
        // key at 16. The remaining fields have to be zero.
        notes.push_back({readAt<int32_t>(list, at), readAt<int32_t>(list, at + 4), readAt<int32_t>(list, at + 12),
                         readAt<uint16_t>(list, at + 16)});
        EXPECT_EQ(readAt<int32_t>(list, at + 8), 0);
        EXPECT_EQ(readAt<uint16_t>(list, at + 18), 0);
        EXPECT_EQ(readAt<int32_t>(list, at + 20), 0);
        EXPECT_EQ(readAt<float>(list, at + 24), 0.0f);
        EXPECT_EQ(readAt<float>(list, at + 28), 0.0f);
    }
    return notes;
}

// Replaces the engine's whole pattern with one of 16 steps and keeps the hits in the order given.
// The list has to fit into pattern.hits, as the count is not checked here.
void setGroove(Instance& plugin, std::initializer_list<GrooveHit> hits) {
    Pattern pattern;
    pattern.steps = 16;
    for (const GrooveHit& hit : hits) pattern.hits[pattern.count++] = hit;
    plugin.engine().setPattern(pattern);
}

TEST(PianoRoll, HitsBecomeNotesInHostTicks) {
    Instance plugin;
    // Gives pad 3 a note of its own, so the export must look the note up. Pads 0 and 63 keep 60
    // plus their number, hence the keys 60 and 123 below.
    plugin.engine().setPadValue(3, PadField::Note, 36);
    setGroove(plugin, {
                          {4.5f, 0, 4, 0.001f, 0.25f},
                          {0.0f, 3, 0, 1.0f, 2.0f},
                          {15.0f, 63, 15, 0.5f, 0.001f},
                      });
    plugin.host().clear();
    EXPECT_TRUE(plugin.services().toPianoRoll());
    const auto sent = plugin.host().dispatches(17);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].b, 0);
    const auto lists = plugin.host().pianoRolls();
    ASSERT_EQ(lists.size(), 1u);
    const auto notes = notesOf(lists[0]);
    ASSERT_EQ(notes.size(), 3u);
    // Notes arrive in groove order, not sorted by time: the hit at step 4.5 comes before the one
    // at step 0.
    EXPECT_EQ(notes[0].position, 108);  // 96 ticks per quarter: 24 per step
    EXPECT_EQ(notes[0].length, 6);
    // Velocities are scaled by 128, so 0.5 becomes 64. 0.001 would round to 0 and is raised to 1.
    EXPECT_EQ(notes[0].velocity, 1);
    EXPECT_EQ(notes[0].key, 60);
    EXPECT_EQ(notes[1].position, 0);
    EXPECT_EQ(notes[1].length, 48);
    EXPECT_EQ(notes[1].velocity, 128);
    EXPECT_EQ(notes[1].key, 36);
    EXPECT_EQ(notes[2].position, 360);
    EXPECT_EQ(notes[2].length, 1);  // never shorter than a tick
    EXPECT_EQ(notes[2].velocity, 64);
    EXPECT_EQ(notes[2].key, 123);
}

TEST(PianoRoll, FollowsTheHostTimeBase) {
    Instance plugin;
    setGroove(plugin, {{4.5f, 0, 4, 0.8f, 0.25f}});
    struct Case {
        int32_t third;  // ticks per quarter sent with message 14; 0 and below are ignored
        int32_t position;
    };
    // A step is a quarter of the given ticks in whole numbers. 480 / 4 * 4.5 = 540, and 98 / 4 is
    // cut to 24, giving 108. With 3 ticks a step is 0 long and the note lands at 0. The cases run
    // in order, as 0 and -96 must keep the 480 set before them.
    const Case cases[] = {{480, 540}, {0, 540}, {-96, 540}, {98, 108}, {3, 0}};
    for (const Case& c : cases) {
        const int32_t timeBase[3] = {4, 4, c.third};
        plugin->Dispatcher(14, 0, reinterpret_cast<intptr_t>(timeBase));
        plugin.host().clear();
        ASSERT_TRUE(plugin.services().toPianoRoll());
        const auto notes = notesOf(plugin.host().pianoRolls().at(0));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].position, c.position) << c.third;
    }
    // A null pointer must not be read. The test passes this step simply by getting past the call.
    plugin->Dispatcher(14, 0, 0);  // no time base given
}

TEST(PianoRoll, EmptyGrooveSendsNothing) {
    Instance plugin;
    setGroove(plugin, {});
    plugin.host().clear();
    EXPECT_FALSE(plugin.services().toPianoRoll());
    EXPECT_TRUE(plugin.host().calls().empty());
    // Hits on pads that do not exist are left out; with nothing left nothing is sent.
    setGroove(plugin, {{0.0f, 200, 0, 1.0f, 1.0f}});
    EXPECT_FALSE(plugin.services().toPianoRoll());
    EXPECT_TRUE(plugin.host().calls().empty());
}

}  // namespace
}  // namespace qv::hosttest
