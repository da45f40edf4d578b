// Host state through the module: a length-prefixed blob saved to and restored from a host stream.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/params.h"
#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {

// Reads each parameter back in host units, so two snapshots can be compared as a whole and a
// single changed value shows.
std::vector<int> allParams(Instance& plugin) {
    std::vector<int> values;
    for (int i = 0; i < kParamCount; ++i) values.push_back(plugin.getParam(i));
    return values;
}

// Lowest byte first: 00 01 00 00 reads as 256. The top byte is cast before its shift because it
// would otherwise be a signed int, where 0x80 or more lands in the sign bit. The caller must
// supply at least four bytes.
uint32_t storedLength(const std::vector<unsigned char>& bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

struct State : ::testing::Test {
    Instance plugin;

    std::vector<unsigned char> save() {
        MemoryStream stream;
        plugin->SaveRestoreState(&stream, 1);
        return stream.bytes;
    }
    // Takes the stream by reference so that a test can look at its read position and read count
    // afterwards.
    void restore(MemoryStream& stream) { plugin->SaveRestoreState(&stream, 0); }
    // Moves the engine away from the saved kit so a restore shows.
    void changeEverything() {
        // The kit change comes first, so the two edits land on top of the new kit.
        plugin->Dispatcher(9, 7, 0);
        plugin->ProcessParam(20, 100, 1);
        plugin->ProcessParam(400, 60000, 1);
    }
};

TEST_F(State, SaveWritesTheLengthThenTheBlob) {
    const std::vector<unsigned char> bytes = save();
    ASSERT_GT(bytes.size(), 4u);
    // The stored length leaves out its own four bytes: a stream of 104 bytes would store 100.
    EXPECT_EQ(storedLength(bytes), bytes.size() - 4);
}

TEST_F(State, RestoreBringsBackTheSavedKit) {
    plugin->Dispatcher(9, 2, 0);
    plugin->ProcessParam(16, 12345, 1);
    plugin->ProcessParam(401, 65536, 1);
    const std::vector<int> saved = allParams(plugin);
    MemoryStream stream(save());
    changeEverything();
    // Without this check, a restore that does nothing would pass whenever the changes had no
    // effect.
    ASSERT_NE(allParams(plugin), saved);
    restore(stream);
    EXPECT_EQ(allParams(plugin), saved);
    EXPECT_STREQ(plugin.engine().liveKit()->name, "Trance");
    // The record must be consumed exactly to its end, with no bytes left over.
    EXPECT_EQ(stream.readPosition, stream.bytes.size());
}

// A host stream may hand over fewer bytes than asked for on each read.
TEST_F(State, RestoreCollectsAStreamThatDeliversInPieces) {
    const std::vector<int> saved = allParams(plugin);
    MemoryStream stream(save());
    // At three bytes a read even the 4-byte length takes two reads, so a count above 2 shows that
    // collecting went on into the blob.
    stream.chunk = 3;
    changeEverything();
    restore(stream);
    EXPECT_EQ(allParams(plugin), saved);
    EXPECT_GT(stream.reads, 2);
}

TEST_F(State, BadRecordsRestoreNothing) {
    const std::vector<unsigned char> good = save();
    const std::vector<unsigned char> blob(good.begin() + 4, good.end());
    // The engine must differ from the good record here; otherwise a bad record that was wrongly
    // accepted would bring back the same values and go unnoticed.
    changeEverything();
    const std::vector<int> before = allParams(plugin);
    Kit kitBefore;
    plugin.engine().copyKit(kitBefore);
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool failReads;
    };
    // The first three lengths are out of range although the blob behind them is good. The
    // truncated case promises the whole blob and delivers half, and the garbage case has a correct
    // length, so its content alone must get it refused.
    const Case cases[] = {
        {"length 0", lengthPrefixed(0, blob), false},
        {"length 4194305", lengthPrefixed(4194305, blob), false},
        {"length 0xFFFFFFFF", lengthPrefixed(0xFFFFFFFF, blob), false},
        {"two bytes only", {good[0], good[1]}, false},
        {"empty stream", {}, false},
        {"failing stream", good, true},
        {"truncated blob", std::vector<unsigned char>(good.begin(), good.begin() + 4 + blob.size() / 2), false},
        {"garbage blob", lengthPrefixed(64, std::vector<unsigned char>(64, 0xA5)), false},
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.bytes);
        stream.failReads = c.failReads;
        restore(stream);
        EXPECT_EQ(allParams(plugin), before) << c.what;
        Kit kitAfter;
        plugin.engine().copyKit(kitAfter);
        // Comparing the kits byte by byte also catches changes in kit data that no parameter
        // shows.
        EXPECT_EQ(std::memcmp(&kitAfter, &kitBefore, sizeof kitBefore), 0) << c.what;
    }
    // A length above the limit is not even read past.
    MemoryStream tooLong(lengthPrefixed(4194305, blob));
    restore(tooLong);
    EXPECT_EQ(tooLong.readPosition, 4u);
    plugin->SaveRestoreState(nullptr, 0);
    plugin->SaveRestoreState(nullptr, 1);
}

TEST_F(State, LengthAtTheLimitIsRead) {
    // 4 MiB of zeros is no state, but the whole record is read before it is judged.
    MemoryStream stream(lengthPrefixed(4194304, std::vector<unsigned char>(4194304, 0)));
    const std::vector<int> before = allParams(plugin);
    restore(stream);
    // The limit is inclusive: 4194304 is accepted as a length, so 4 + 4194304 bytes are consumed,
    // while one more stops the reading after the prefix.
    EXPECT_EQ(stream.readPosition, 4u + 4194304u);
    EXPECT_EQ(allParams(plugin), before);
}

}  // namespace
}  // namespace qv::hosttest
