// The editor through the module under a virtual X server: a child window of the host's view, XTest input, closing.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "kit/params.h"
#include "plinth_test_host.h"
#include "tests/platform/x_server.h"

namespace qv::hosttest {
namespace {

using qv::test::waitFor;
using qv::test::XServer;

// The tests open the panel inside a real X window and check it from outside, through the X server
// and the calls the host recorded. The fixture prepares the settings folder and a mapped parent
// window; a test then sends message 0 with that window's id to open the panel and with 0 to close
// it. Waiting is done by waitFor, which is handed Idle_Public so that the panel can progress
// meanwhile. XSync comes before queries that depend on earlier requests having been handled.
constexpr int kGuardMs = 60000;  // only against a hang; every wait ends on an event

// Xlib allocates the child list, so it is copied out and then freed here. A failed query and a
// window without children both give an empty vector.
std::vector<Window> childrenOf(Display* d, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &parent, &children, &count) && children) {
        out.assign(children, children + count);
        XFree(children);
    }
    return out;
}

// Returns 0 if the query fails. The child list is not wanted, but Xlib hands it over all the same
// and it has to be freed.
Window parentOf(Display* d, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent;
}

// SetUp runs before the test body creates its Instance, so the settings folder and the parent
// window are in place by then. Each test gets its own parent window, while the X server is shared
// between them.
class EditorUnderX : public ::testing::Test {
protected:
    void SetUp() override {
        // The panel's size comes from the settings: give the module a fresh, empty settings folder.
        config = std::filesystem::temp_directory_path() / ("qv-editor-test-" + std::to_string(getpid()));
        // The process id in the folder name keeps test processes that run at the same time apart.
        std::filesystem::create_directories(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        server = &XServer::shared();
        // The skip returns from SetUp with parent still 0. TearDown runs even so, which is why it
        // checks parent before destroying it.
        if (!server->running()) GTEST_SKIP() << "Xvfb could not be started";
        Display* d = server->display();
        parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1100, 780, 0, 0, 0);
        XMapWindow(d, parent);
        // Waits until the server has handled the requests, so the window exists before its id is
        // given to the module.
        XSync(d, False);
    }
    void TearDown() override {
        if (server && server->running() && parent) {
            // Destroying the parent also destroys any panel window still inside it, for example
            // after a failed assertion.
            XDestroyWindow(server->display(), parent);
            XSync(server->display(), False);
        }
        std::error_code ignored;
        // The error_code overload reports a failure without throwing, so cleaning up cannot fail
        // the test.
        std::filesystem::remove_all(config, ignored);
    }
    // IsViewable needs the window and all its ancestors to be mapped, so this can only become true
    // because SetUp maps the parent. A failed query counts as not viewable.
    bool viewable(Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(server->display(), w, &a) && a.map_state == IsViewable;
    }

    XServer* server = nullptr;
    Window parent = 0;
    std::filesystem::path config;
};

TEST_F(EditorUnderX, MessageZeroOpensTheEditorAsAChildAndZeroClosesIt) {
    Instance plugin;
    Display* d = server->display();
    ASSERT_EQ(plugin->Dispatcher(0, 0, static_cast<intptr_t>(parent)), 0);
    const auto first = static_cast<Window>(plugin->editorHandle);
    ASSERT_NE(first, 0u);
    XSync(d, False);
    EXPECT_EQ(parentOf(d, first), parent);
    ASSERT_TRUE(waitFor([&] { return viewable(first); }, [&] { plugin->Idle_Public(); }, kGuardMs));
    XWindowAttributes a{};
    XGetWindowAttributes(d, first, &a);
    EXPECT_EQ(a.width, 1040);
    EXPECT_EQ(a.height, 708);

    // Opening again leaves exactly one panel.
    plugin->Dispatcher(0, 0, static_cast<intptr_t>(parent));
    XSync(d, False);
    const auto second = static_cast<Window>(plugin->editorHandle);
    ASSERT_NE(second, 0u);
    // The new id is not compared with the first one; what matters is that the parent has one child
    // and that it is the window the handle names.
    EXPECT_EQ(childrenOf(d, parent), std::vector<Window>{second});

    plugin->Dispatcher(0, 0, 0);
    // The handle is cleared by the time the call returns, while the window tree is read only after
    // the XSync below.
    EXPECT_EQ(plugin->editorHandle, 0);
    XSync(d, False);
    EXPECT_TRUE(childrenOf(d, parent).empty());
    plugin->Idle_Public();  // nothing open: nothing to do
}

TEST_F(EditorUnderX, AKnobDraggedWithTheMouseReachesTheHost) {
    Instance plugin;
    Display* d = server->display();
    plugin->Dispatcher(0, 0, static_cast<intptr_t>(parent));
    const auto panel = static_cast<Window>(plugin->editorHandle);
    ASSERT_NE(panel, 0u);
    ASSERT_TRUE(waitFor([&] { return viewable(panel); }, [&] { plugin->Idle_Public(); }, kGuardMs));
    XWindowAttributes a{};
    XGetWindowAttributes(d, panel, &a);
    // Positions below are given for a panel 1040 wide and scaled by s, which is 1 at that width.
    const float s = a.width / 1040.0f;

    // The QUICK tab's Volume knob is pad A1's Level, host parameter 16.
    int rx = 0, ry = 0;
    Window child = 0;
    // At scale 1 this is the point (981, 222) in the panel. It is translated to root coordinates
    // because the pointer is moved on the whole screen.
    XTranslateCoordinates(d, panel, DefaultRootWindow(d), int((495 + 6 * 75 + 36) * s), int((158 + 64) * s), &rx, &ry,
                          &child);
    const float before = plugin.engine().padValue(0, PadField::Level);
    // Cleared after the panel has opened, so only calls caused by the drag are counted below.
    plugin.host().clear();
    server->move(rx, ry);
    server->button(1, true);
    // Six steps upwards, 10 to 60 units from the start. Y grows downwards in X, so the offset is
    // subtracted, and the value is expected to rise.
    for (int dy = 10; dy <= 60; dy += 10) server->move(rx, ry - int(dy * s));
    server->sync();
    // Both the parameter report and a hint starting with the parameter's name must have arrived,
    // in either order. The whole list is searched again on each poll.
    auto reported = [&] {
        bool param = false, hint = false;
        for (const HostCall& c : plugin.host().calls()) {
            param |= c.kind == HostCall::ParamChanged && c.a == 16;
            hint |= c.kind == HostCall::Hint && c.text.rfind(paramName(16) + ": ", 0) == 0;
        }
        return param && hint;
    };
    EXPECT_TRUE(waitFor(reported, [&] { plugin->Idle_Public(); }, kGuardMs));
    server->button(1, false);
    server->sync();
    // A report to the host does not by itself show that the engine took the value, so that is
    // awaited separately.
    ASSERT_TRUE(waitFor([&] { return plugin.engine().padValue(0, PadField::Level) > before; },
                        [&] { plugin->Idle_Public(); }, kGuardMs));
    // The last report carries the engine's value on the host's scale.
    int last = -1;
    // Each match overwrites the one before, so the final report of the drag is the one compared.
    for (const HostCall& c : plugin.host().calls())
        if (c.kind == HostCall::ParamChanged && c.a == 16) last = static_cast<int>(c.b);
    EXPECT_EQ(last, plugin.getParam(16));
    // The old value is in the engine's units, so it goes through the knob position to the host's
    // scale before the comparison.
    EXPECT_GT(last, knobToHost(valueToKnob(paramField(16), before)));
    plugin->Dispatcher(0, 0, 0);
}

}  // namespace
}  // namespace qv::hosttest
