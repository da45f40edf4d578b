// The slot numbers of the host interface, checked without our declarations: a host built from a bare table of function pointers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {

// On the Itanium C++ ABI a virtual call passes the object first, then the arguments; a bare
// table of such functions is what any host written from the slot table presents.
struct RawHost {
    void* const* table;
    std::vector<int> slots;  // slot numbers called, in order
    float extra[2 * 1024] = {};
};

template <int Slot>
intptr_t recordSlot(RawHost* host, intptr_t, intptr_t, intptr_t, intptr_t) {
    host->slots.push_back(Slot);
    return 0;
}

float* outputBufferSlot(RawHost* host, intptr_t, int output) {
    host->slots.push_back(25);
    return output == 2 ? host->extra : nullptr;
}

template <int... Slots>
constexpr auto makeTable(std::integer_sequence<int, Slots...>) {
    return std::array<void*, sizeof...(Slots)>{reinterpret_cast<void*>(&recordSlot<Slots>)...};
}

using PlugSlot = void* const*;
template <class Function>
Function plugSlot(TPlinthPlug* plug, int slot) {
    PlugSlot table = *reinterpret_cast<PlugSlot*>(plug);
    return reinterpret_cast<Function>(table[slot]);
}

TEST(Slots, ModuleCallsTheHostByItsSlotNumbers) {
    static auto table = makeTable(std::make_integer_sequence<int, 36>{});
    table[25] = reinterpret_cast<void*>(&outputBufferSlot);
    RawHost host{table.data(), {}};
    TPlinthPlug* plug = moduleEntry()(reinterpret_cast<TPlinthPlugHost*>(&host), 3);
    ASSERT_NE(plug, nullptr);
    EXPECT_EQ(host.slots, (std::vector<int>{0, 0, 0}));  // three dispatcher messages

    host.slots.clear();
    plug->ProcessParam(20, 0, 4);  // hint
    EXPECT_EQ(host.slots, std::vector<int>{2});

    host.slots.clear();
    plug->Dispatcher(9, 1, 0);  // 402 parameter reports, names changed, state changed
    ASSERT_EQ(host.slots.size(), 404u);
    EXPECT_EQ(std::count(host.slots.begin(), host.slots.end(), 1), 402);
    EXPECT_EQ(host.slots.back(), 0);

    // A note on pad 0, routed to output 2, released: the mix lock, the buffer, the finished voice.
    plug->Dispatcher(9, 0, 0);
    Drums& engine = static_cast<DrumHost&>(*static_cast<HXDrums*>(plug)).drums();
    engine.setPadValue(0, PadField::Output, 2);
    TPlinthVoiceParams params = voiceParams(1, 0);
    plug->Voice_Release(plug->TriggerVoice(&params, 42));
    host.slots.clear();
    std::vector<float> main(2 * 1024);
    int length = 1024;
    plug->Gen_Render(main.data(), length);
    ASSERT_GE(host.slots.size(), 3u);
    EXPECT_EQ(host.slots.front(), 34);
    EXPECT_EQ(host.slots[host.slots.size() - 2], 35);
    EXPECT_EQ(host.slots.back(), 5);
    for (int slot : host.slots) EXPECT_TRUE(slot == 34 || slot == 35 || slot == 25 || slot == 5) << slot;
    plug->DestroyObject();
}

TEST(Slots, HostReachesThePluginByItsSlotNumbers) {
    Instance plugin;
    TPlinthPlug* plug = &plugin.plug();
    using Dispatcher = intptr_t (*)(TPlinthPlug*, intptr_t, intptr_t, intptr_t);
    using GetName = void (*)(TPlinthPlug*, int, int, int, char*);
    using ProcessParam = int (*)(TPlinthPlug*, int, int, int);
    using TriggerVoice = intptr_t (*)(TPlinthPlug*, TPlinthVoiceParams*, intptr_t);
    using VoiceRender = int (*)(TPlinthPlug*, intptr_t, float*, int*);
    EXPECT_EQ(plugSlot<Dispatcher>(plug, 1)(plug, 26, 5, 0), 1);
    char text[64] = {};
    plugSlot<GetName>(plug, 4)(plug, 0, 400, 0, text);
    EXPECT_STREQ(text, "Aggro");
    EXPECT_EQ(plugSlot<ProcessParam>(plug, 6)(plug, 401, 65536, 3), 65536);
    EXPECT_EQ(plugin.getParam(401), 65536);
    TPlinthVoiceParams params = voiceParams(1, 0);
    EXPECT_GT(plugSlot<TriggerVoice>(plug, 9)(plug, &params, 1), 0);
    int length = 16;
    EXPECT_EQ(plugSlot<VoiceRender>(plug, 13)(plug, 1, nullptr, &length), 1);
    // The data after the table pointer: hostTag, info, editorHandle.
    intptr_t data[3];
    std::memcpy(data, reinterpret_cast<const unsigned char*>(plug) + sizeof(void*), sizeof data);
    EXPECT_EQ(data[0], plugin.tag());
    EXPECT_EQ(reinterpret_cast<void*>(data[1]), static_cast<void*>(plug->info));
    EXPECT_EQ(data[2], 0);
}

}  // namespace
}  // namespace qv::hosttest
