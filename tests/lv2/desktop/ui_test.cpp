// The UI loaded as an LV2 host loads it, under a virtual X server: embedded in the host's parent,
// idling, resizing, and XTest input on the panel arriving as port writes and touch gestures.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "lilv_host.h"
#include "lv2/ports.h"
#include "state_bytes.h"
// Xlib last: its macros (None, Bool, Status) would rename what the headers above declare.
#include "tests/platform/x_server.h"

namespace qv::test {
namespace {

using namespace qv::lv2;


// What a host records from its UI: port writes, touch gestures and size requests, in order.
struct UiRecord {
    struct Write {
        uint32_t port;
        float value;
    };
    struct Touch {
        uint32_t port;
        bool grabbed;
        size_t writesBefore;
    };
    std::vector<Write> writes;
    std::vector<Touch> touches;
    int width = 0, height = 0, resizes = 0;
    float hostValues[kPortCount] = {};

    static void write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
        auto& record = *static_cast<UiRecord*>(controller);
        if (protocol != 0 || size != sizeof(float) || port >= kPortCount) return;
        float value;
        std::memcpy(&value, buffer, sizeof value);
        record.writes.push_back({port, value});
        record.hostValues[port] = value;
    }
    static int resize(LV2UI_Feature_Handle handle, int width, int height) {
        auto& record = *static_cast<UiRecord*>(handle);
        record.width = width;
        record.height = height;
        ++record.resizes;
        return 0;
    }
    static void touch(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
        auto& record = *static_cast<UiRecord*>(handle);
        record.touches.push_back({port, grabbed, record.writes.size()});
    }
    bool wrote(uint32_t port) const {
        for (const Write& w : writes)
            if (w.port == port) return true;
        return false;
    }
};

// The UI binary the plugin's description names, opened with dlopen as hosts open it.
class LoadedUi {
public:
    LoadedUi() { load(); }
    ~LoadedUi() { unload(); }
    LoadedUi(const LoadedUi&) = delete;
    LoadedUi& operator=(const LoadedUi&) = delete;
    // Closes the binary (the process then holds it no more) and opens it again.
    void reload() {
        unload();
        load();
    }
    const LV2UI_Descriptor* descriptor() const { return descriptor_; }
    const std::string& bundle() const { return bundle_; }
    const std::string& error() const { return error_; }

private:
    void unload() {
        if (library_ != nullptr) dlclose(library_);
        library_ = nullptr;
        descriptor_ = nullptr;
    }
    void load() {
        LilvUIs* uis = lilv_plugin_get_uis(Lv2World::shared().plugin());
        if (uis != nullptr && lilv_uis_size(uis) == 1) {
            const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
            char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
            char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
            bundle_ = bundle;
            library_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
            if (library_ == nullptr) error_ = dlerror();
            lilv_free(path);
            lilv_free(bundle);
        }
        lilv_uis_free(uis);
        if (library_ != nullptr) {
            auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(library_, "lv2ui_descriptor"));
            if (entry != nullptr) descriptor_ = entry(0);
        }
    }

    void* library_ = nullptr;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    std::string bundle_, error_;
};

class UiUnderX : public testing::Test {
protected:
    void SetUp() override {
        // A settings folder of its own, so that the panel opens at its default scale.
        const std::string config = testing::TempDir() + "qv-lv2-ui-config";
        std::filesystem::create_directories(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        server = &XServer::shared();
        ASSERT_TRUE(server->running()) << "Xvfb did not start";
        Display* display = server->display();
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1200, 900, 0, 0, 0);
        XMapWindow(display, parent);
        server->sync();
        ASSERT_NE(ui.descriptor(), nullptr) << "no UI binary: " << ui.error();
        ASSERT_STREQ(ui.descriptor()->URI, kUiUri);

        for (uint32_t port = 0; port < kPortCount; ++port) record.hostValues[port] = 0;
        for (int index = 0; index < kParamCount; ++index) record.hostValues[paramPort(index)] = plugin.control(index);
        resize = {&record, UiRecord::resize};
        touch = {&record, UiRecord::touch};
        const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
        const LV2_Feature instanceFeature{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(plugin.instance())};
        const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
        const LV2_Feature touchFeature{LV2_UI__touch, &touch};
        const LV2_Feature mapFeature{LV2_URID__map, Lv2World::shared().urids().mapFeature()};
        const LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
        const LV2_Feature* features[] = {&parentFeature, &instanceFeature, &resizeFeature, &touchFeature,
                                         &mapFeature,    &idleFeature,     nullptr};
        handle = ui.descriptor()->instantiate(ui.descriptor(), kPluginUri, ui.bundle().c_str(), UiRecord::write, &record,
                                              &widget, features);
        ASSERT_NE(handle, nullptr);
        idleInterface = static_cast<const LV2UI_Idle_Interface*>(ui.descriptor()->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idleInterface, nullptr);
        // As hosts do: every control's value once the UI exists.
        for (int index = 0; index < kParamCount; ++index) {
            const float value = plugin.control(index);
            ui.descriptor()->port_event(handle, paramPort(index), sizeof(float), 0, &value);
        }
    }

    void TearDown() override {
        if (handle != nullptr) ui.descriptor()->cleanup(handle);
        if (server != nullptr && server->running()) {
            XDestroyWindow(server->display(), parent);
            server->sync();
        }
    }

    void idle() { EXPECT_EQ(idleInterface->idle(handle), 0); }
    Window panelWindow() const { return static_cast<Window>(reinterpret_cast<uintptr_t>(widget)); }
    // A point of the panel, in panel units at scale 1, on the root window.
    void pointer(int x, int y) {
        int rootX = 0, rootY = 0;
        Window child;
        XTranslateCoordinates(server->display(), panelWindow(), DefaultRootWindow(server->display()), x, y, &rootX,
                              &rootY, &child);
        server->move(rootX, rootY);
    }
    bool idleUntil(const std::function<bool()>& done) {
        return waitFor(done, [this] { idle(); }, 120000);
    }

    XServer* server = nullptr;
    Window parent = 0;
    PluginRun plugin{48000, 512};
    LoadedUi ui;
    UiRecord record;
    LV2UI_Resize resize{};
    LV2UI_Touch touch{};
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
};

TEST_F(UiUnderX, OpensAsAChildOfTheHostsParentAndAsksForItsSize) {
    ASSERT_NE(widget, nullptr);
    Window root = 0, parentOfPanel = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    ASSERT_NE(XQueryTree(server->display(), panelWindow(), &root, &parentOfPanel, &children, &count), 0);
    if (children != nullptr) XFree(children);
    EXPECT_EQ(parentOfPanel, parent);
    EXPECT_GE(record.resizes, 1);
    EXPECT_EQ(record.width, 1040);
    EXPECT_EQ(record.height, 708);
    for (int i = 0; i < 20; ++i) idle();
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(server->display(), panelWindow(), &attributes), 0);
    EXPECT_EQ(attributes.width, record.width);
    EXPECT_EQ(attributes.height, record.height);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_TRUE(record.writes.empty()) << "opening the editor changes no control";
}

// Hosts unload a UI binary when the editor closes and load it again when it reopens; every
// editor of the process opens and paints like the first (the drawing libraries' type
// registrations must survive the binary being closed).
TEST_F(UiUnderX, OpensAgainAfterItsBinaryWasUnloaded) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 20; ++i) {
            server->sync();
            idle();
        }
        ui.descriptor()->cleanup(handle);
        handle = nullptr;
        ui.reload();
        ASSERT_NE(ui.descriptor(), nullptr) << ui.error();
        const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
        const LV2_Feature instanceFeature{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(plugin.instance())};
        const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
        const LV2_Feature* features[] = {&parentFeature, &instanceFeature, &resizeFeature, nullptr};
        handle = ui.descriptor()->instantiate(ui.descriptor(), kPluginUri, ui.bundle().c_str(), UiRecord::write, &record,
                                              &widget, features);
        ASSERT_NE(handle, nullptr);
        idleInterface = static_cast<const LV2UI_Idle_Interface*>(ui.descriptor()->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idleInterface, nullptr);
    }
    for (int i = 0; i < 20; ++i) {
        server->sync();
        idle();
    }
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(server->display(), panelWindow(), &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsViewable);
}

// The AGGRO knob of the QUICK tab, dragged up with the pointer: a touch gesture around port
// writes of the Aggro control, and the engine already holds the value written.
TEST_F(UiUnderX, KnobDraggedWithXTestArrivesAsAPortWriteInsideATouchGesture) {
    const uint32_t aggro = paramPort(kAggroParam);
    for (int i = 0; i < 5; ++i) idle();
    pointer(756, 498);
    server->button(1, true);
    for (int step = 1; step <= 8; ++step) {
        pointer(756, 498 - 5 * step);
        server->sync();
        idle();
    }
    ASSERT_TRUE(idleUntil([&] { return record.wrote(aggro); })) << "no port write for Aggro";
    server->button(1, false);
    ASSERT_TRUE(idleUntil([&] { return record.touches.size() >= 2; }));

    ASSERT_GE(record.touches.size(), 2u);
    EXPECT_EQ(record.touches.front().port, aggro);
    EXPECT_TRUE(record.touches.front().grabbed);
    EXPECT_EQ(record.touches.front().writesBefore, 0u);
    EXPECT_EQ(record.touches.back().port, aggro);
    EXPECT_FALSE(record.touches.back().grabbed);
    EXPECT_EQ(record.touches.back().writesBefore, record.writes.size());
    for (const UiRecord::Write& write : record.writes) EXPECT_EQ(write.port, aggro);
    const float written = record.writes.back().value;
    EXPECT_GT(written, 60.0f) << "dragging up raises Aggro from 50 %";
    EXPECT_LE(written, 100.0f);

    // The host passes the value on; the plugin finds it already in the engine.
    plugin.control(kAggroParam) = written;
    plugin.run(512);
    EXPECT_FLOAT_EQ(floatAt(plugin.stateBlob(), kKitRecordBytes + 16), written / 100.0f);
}

// A kit that changes behind the editor (a program change the host sent) leaves the host's
// controls stale; the UI writes every control that changed, so the host shows the new kit.
TEST_F(UiUnderX, KitChangedBehindTheEditorWritesEveryChangedPort) {
    for (int i = 0; i < 5; ++i) idle();
    plugin.midi(0, {0xC0, 1});  // Techno
    plugin.run(512);
    ASSERT_EQ(kitNameOf(plugin.stateBlob()), "Techno");
    ASSERT_TRUE(idleUntil([&] { return !record.writes.empty(); }));
    for (int i = 0; i < 5; ++i) idle();
    const Kit techno = factoryKit(1);
    int changed = 0;
    for (int index = 0; index < kParamCount; ++index) {
        const float expected = portValueOf(index, paramValue(techno, index));
        EXPECT_EQ(record.hostValues[paramPort(index)], expected) << paramName(index);
        if (expected != portValueOf(index, paramValue(factoryKit(0), index))) ++changed;
    }
    EXPECT_GT(changed, 10);
    EXPECT_EQ(static_cast<int>(record.writes.size()), changed) << "only the ports that changed are written";
}

// Clicking the Big FX state: the FX control is written inside a gesture, and the masters and
// sends the state switch changed follow.
TEST_F(UiUnderX, FxStateButtonWritesTheStateAndTheSettingsItLoads) {
    for (int i = 0; i < 5; ++i) idle();
    pointer(578 + 34, 518 + 19);
    server->click(1);
    ASSERT_TRUE(idleUntil([&] { return record.wrote(paramPort(kFxParam)); }));
    for (int i = 0; i < 5; ++i) idle();
    EXPECT_EQ(record.hostValues[paramPort(kFxParam)], 3.0f);
    EXPECT_EQ(record.hostValues[paramPort(MasterField::ReverbLevel)], 100.0f);
    ASSERT_FALSE(record.touches.empty());
    EXPECT_EQ(record.touches.front().port, paramPort(kFxParam));
    Kit big = factoryKit(0);
    big.applyFx(big.fxStates[3]);
    big.fx = 3;
    for (int index = 0; index < kParamCount; ++index)
        EXPECT_EQ(record.hostValues[paramPort(index)], portValueOf(index, paramValue(big, index))) << paramName(index);
}

}  // namespace
}  // namespace qv::test
