// Loading the module: its one export, the info record, construction, the dispatcher, destruction and independent instances.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {

// The tests load the module as a host would and watch it from both sides: the calls it sends to
// the test host and the state of its engine. They cover the exported symbols, the info record read
// byte by byte, the messages sent on construction, the dispatcher, and which of several instances
// answers MIDI program changes. That active role is shared between instances, so the order in
// which a test creates, activates and destroys them decides what it should see.
template <class T>
T readAt(const void* record, size_t offset) {
    T value;
    // Copied bytewise because a field may be unaligned, such as the pointer at offset 4.
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}

TEST(Module, ExportsCreatePlugInstanceAndHidesTheEngine) {
    EXPECT_NE(dlsym(moduleHandle(), "CreatePlugInstance"), nullptr);
    // The mangled names encode namespace and parameter types. If one of these functions is renamed
    // or its parameters change, its string must follow, or the lookup finds nothing whatever the
    // module exports.
    EXPECT_EQ(dlsym(moduleHandle(), "_ZN2qv9paramNameB5cxx11Ei"), nullptr);  // qv::paramName(int)
    EXPECT_EQ(dlsym(moduleHandle(), "_ZN2qv5gInfoE"), nullptr);
    EXPECT_EQ(dlsym(moduleHandle(), "_ZN2qv9switchKitERNS_5DrumsERKNS_3KitE"), nullptr);
}

TEST(Module, InfoRecordDescribesThePlugin) {
    Instance plugin;
    const void* record = plugin->info;
    ASSERT_NE(record, nullptr);
    // The offsets describe a packed record with 8-byte pointers: a 4-byte number, pointers at 4
    // and 12, then numbers at 20 and 24. With normal alignment the first pointer would sit at 8.
    EXPECT_EQ(readAt<int32_t>(record, 0), 1);
    EXPECT_STREQ(readAt<const char*>(record, 4), "Quorvanta");
    EXPECT_STREQ(readAt<const char*>(record, 12), "Quorvanta");
    EXPECT_EQ(readAt<int32_t>(record, 20), 0x08200011);
    EXPECT_EQ(readAt<int32_t>(record, 24), 402);
    const auto* bytes = static_cast<const unsigned char*>(record);
    // The rest of the record up to byte 160 has to be zero.
    for (int i = 28; i < 160; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    Instance second;
    EXPECT_EQ(second->info, plugin->info);  // one static record
}

TEST(Module, ConstructionAnnouncesProgramsMidiAndLatencyInOrder) {
    Instance plugin(0x7E57);
    EXPECT_EQ(plugin->hostTag, 0x7E57);
    EXPECT_EQ(plugin->editorHandle, 0);
    const auto calls = plugin.host().calls();
    ASSERT_EQ(calls.size(), 3u);
    // Each row is a message and its two arguments, in the order they must arrive. The 65 in the
    // last one is the latency at the initial rate of 44100.
    const intptr_t expected[3][3] = {{9, 0, 23}, {5, 0, 1}, {30, 0, 65}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].kind, HostCall::Dispatch);
        EXPECT_EQ(calls[i].tag, 0x7E57);
        EXPECT_EQ(calls[i].a, expected[i][0]);
        EXPECT_EQ(calls[i].b, expected[i][1]);
        EXPECT_EQ(calls[i].c, expected[i][2]);
    }
    EXPECT_STREQ(plugin.engine().liveKit()->name, "House");
    EXPECT_EQ(plugin.engine().value(kFxParam), 0);  // copied as built, in the Dry state
    EXPECT_EQ(plugin.engine().sampleRate(), 44100);
}

TEST(Module, SampleRateChangesReportTheNewLatency) {
    Instance plugin;
    plugin.host().clear();
    struct Case {
        intptr_t rate;
        float expectedRate;
        intptr_t latency;  // -1: nothing sent
    };
    // The rows depend on their order, because the rate carries over: 0 and -44100 are ignored and
    // leave the 96000 set just before. The latencies all come to about 1.5 ms, for example 71 /
    // 48000 and 143 / 96000.
    const Case cases[] = {{48000, 48000, 71}, {96000, 96000, 143}, {0, 96000, -1}, {-44100, 96000, -1}, {22050, 22050, 32}};
    for (const Case& c : cases) {
        // Cleared for each row, so the calls read below belong to this rate change alone.
        plugin.host().clear();
        EXPECT_EQ(plugin->Dispatcher(4, 0, c.rate), 0);
        EXPECT_EQ(plugin.engine().sampleRate(), c.expectedRate) << c.rate;
        const auto sent = plugin.host().calls();
        if (c.latency < 0) {
            EXPECT_TRUE(sent.empty()) << c.rate;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.rate;
        EXPECT_EQ(sent[0].a, 30);
        EXPECT_EQ(sent[0].c, c.latency);
    }
}

TEST(Module, UnknownAndSilentMessagesReturnZeroAndSendNothing) {
    Instance plugin;
    plugin.host().clear();
    for (intptr_t message : std::initializer_list<intptr_t>{1, 2, 3, 12, 27, 48, 1000, -1, INTPTR_MAX}) EXPECT_EQ(plugin->Dispatcher(message, 5, 7), 0) << message;
    EXPECT_TRUE(plugin.host().calls().empty());
    // Idling with no editor open must not send anything either.
    plugin->Idle_Public();
    EXPECT_TRUE(plugin.host().calls().empty());
}

TEST(Module, OpeningTheEditorActivatesAndClosingClearsTheHandle) {
    Instance first;
    Instance second;  // the newest instance answers program changes
    EXPECT_EQ(first->Dispatcher(0, 0, 0x1234), 0);
    first->Dispatcher(0, 0, 0x1234);
    EXPECT_EQ(first->Dispatcher(0, 0, 0), 0);
    EXPECT_EQ(first->editorHandle, 0);
    int programChange = 0xC0 | (1 << 8);
    // The editor is closed again by now, yet the first instance still answers: opening gave it the
    // role and closing does not take it away. The message is 0x1C0, program 1.
    first->MIDIIn(programChange);
    EXPECT_STREQ(first.engine().liveKit()->name, "Techno");
    second->MIDIIn(programChange);
    // Although newer, the second instance lost the role when the first opened its editor, so it
    // stays on its starting kit.
    EXPECT_STREQ(second.engine().liveKit()->name, "House");
}

TEST(Module, TwoInstancesKeepSeparateEngines) {
    Instance a(1);
    Instance b(2);
    ASSERT_NE(&a.engine(), &b.engine());
    a->ProcessParam(20, 0, 1);
    EXPECT_EQ(a.getParam(20), 0);
    EXPECT_NE(b.getParam(20), 0);
    a->Dispatcher(4, 0, 48000);
    EXPECT_EQ(b.engine().sampleRate(), 44100);
    // Message 9 selects a program on the instance it is sent to, even though b is the newer one.
    // The active role matters only for programs arriving by MIDI.
    a->Dispatcher(9, 3, 0);
    EXPECT_STREQ(a.engine().liveKit()->name, "DnB");
    EXPECT_STREQ(b.engine().liveKit()->name, "House");
    // The instances were created with tags 1 and 2, so a call meant for the other one would show
    // up here by its tag.
    for (const HostCall& call : b.host().calls()) EXPECT_EQ(call.tag, 2);
}

// Program changes by MIDI go to one instance: the newest, the one whose editor opened, or the
// one the host marked active (messages 22 and 24); a destroyed instance hands the role back.
TEST(Module, OnlyTheActiveInstanceAnswersMidiProgramChanges) {
    auto programOf = [](Instance& plugin) { return std::string(plugin.engine().liveKit()->name); };
    int techno = 0xC0 | (1 << 8);
    int trance = 0xC0 | (2 << 8);
    // Held by pointer so that it can be destroyed in the middle of the test while b lives on.
    auto a = std::make_unique<Instance>(1);
    Instance b(2);
    (*a)->MIDIIn(techno);
    EXPECT_EQ(programOf(*a), "House");
    b->MIDIIn(techno);
    EXPECT_EQ(programOf(b), "Techno");

    (*a)->Dispatcher(22, 0, 0);  // value 0 does not activate
    (*a)->MIDIIn(trance);
    EXPECT_EQ(programOf(*a), "House");
    (*a)->Dispatcher(22, 0, 1);
    (*a)->MIDIIn(trance);
    EXPECT_EQ(programOf(*a), "Trance");
    b->MIDIIn(trance);
    EXPECT_EQ(programOf(b), "Techno");

    b->Dispatcher(24, 0, 0x80);  // a note-off status does not activate
    b->MIDIIn(trance);
    EXPECT_EQ(programOf(b), "Techno");
    // 0x93 is a note-on status for the fourth channel, so the activation does not depend on
    // channel 0.
    b->Dispatcher(24, 0, 0x93);
    b->MIDIIn(trance);
    EXPECT_EQ(programOf(b), "Trance");

    // Destroying an inactive instance leaves the active one alone.
    (*a)->MIDIIn(techno);
    // Still Trance: this confirms that a is inactive before it is destroyed.
    EXPECT_EQ(programOf(*a), "Trance");
    a.reset();
    b->MIDIIn(techno);
    EXPECT_EQ(programOf(b), "Techno");

    // Destroying the active instance clears the role; the next program change claims it.
    {
        // Being the newest, c took the role from b when it was created. Destroying it leaves no
        // active instance, so b can claim the role with its next program change.
        Instance c(3);
        c.destroy();
        b->MIDIIn(trance);
        EXPECT_EQ(programOf(b), "Trance");
    }
    Instance d(4);
    d->Dispatcher(24, 0, 0x90);
    b->MIDIIn(techno);
    // This time d is alive and active, so b ignores the message and keeps Trance.
    EXPECT_EQ(programOf(b), "Trance");
}

TEST(Module, WorksWithoutAHostObject) {
    // Calls the module's entry directly with a null host. No Instance wraps the result, so the
    // test has to destroy it itself at the end.
    TPlinthPlug* plug = moduleEntry()(nullptr, 9);
    ASSERT_NE(plug, nullptr);
    plug->Dispatcher(9, 2, 0);
    plug->Dispatcher(4, 0, 48000);
    char text[64];
    plug->GetName(0, 0, 0, text);
    EXPECT_STREQ(text, "Volume");
    EXPECT_EQ(plug->ProcessParam(0, 1000, 1 | 4), 1000);
    TPlinthVoiceParams params = voiceParams(1, 0);
    const intptr_t handle = plug->TriggerVoice(&params, 5);
    EXPECT_GT(handle, 0);
    plug->Voice_Release(handle);
    // 2048 floats are exactly 1024 stereo frames, the length rendered below.
    std::vector<float> buffer(2048);
    int length = 1024;
    plug->Gen_Render(buffer.data(), length);
    EXPECT_TRUE(allFinite(buffer.data(), buffer.size()));
    plug->DestroyObject();
}

}  // namespace
}  // namespace qv::hosttest
