// The recording host and the offscreen panel fixture.
#include "panel_fixture.h"

#include <algorithm>
#include <cmath>

#include "kit/factory_kits.h"
#include "kit/params.h"

namespace qv::paneltest {

// Loads the kit straight into the engine, so a new host starts with a playable kit and an empty
// call list.
TestHost::TestHost() : engine(std::make_unique<Drums>()) {
    const auto house = std::make_unique<Kit>(factoryKit(0));
    engine->replaceKit(*house);
}

// The engine is really changed, so a test can check a knob both in the recorded calls and in the
// kit it reads back.
void TestHost::edit(int index, float position) {
    engine->set(index, position);
    calls.push_back({HostCall::Edit, index, position});
}

bool TestHost::paramMenu(int index, PanelWindow& window, int x, int y) {
    // Recorded before the offer is checked, so a test sees the request even when the host declines
    // and returns false.
    calls.push_back({HostCall::Menu, index});
    if (!offersMenu) return false;
    window.popup({MenuItem(1, L"Automate")}, x, y);
    return true;
}

int TestHost::count(HostCall::Kind kind) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [kind](const HostCall& c) { return c.kind == kind; }));
}

// Returns copies in the order the calls came, so the result stays valid after calls is cleared.
std::vector<HostCall> TestHost::of(HostCall::Kind kind) const {
    std::vector<HostCall> out;
    for (const HostCall& c : calls)
        if (c.kind == kind) out.push_back(c);
    return out;
}

// Scale and skin are set outside the panel and outlive it. TearDown puts back only the scale, so
// the skin left by an earlier test is reset here.
void PanelTest::SetUp() {
    setPanelScale(scale);
    setPanelSkin(0);
    open();
}

void PanelTest::TearDown() {
    // The panel is a raw pointer that the fixture must end through destroy(); the check covers a
    // test whose panel was never opened.
    if (panel) panel->destroy();
    panel = nullptr;
    setPanelScale(1.0f);
}

void PanelTest::open() {
    if (panel) panel->destroy();
    setPanelScale(scale);
    panel = static_cast<DrumPanelImpl*>(DrumPanel::createOffscreen(host));
    // Drops whatever the panel asked while being created, so tests count only their own calls. The
    // host, its engine and its kit survive a reopening.
    host.calls.clear();
}

Kit PanelTest::kit() const {
    Kit copy;
    panel->engine().copyKit(copy);
    return copy;
}

void PanelTest::setPad(int pad, int field, float value) { panel->engine().setPad(pad, field, value); }

void PanelTest::setLayer(int pad, int layer, int field, float value) { panel->engine().setLayer(pad, layer, field, value); }

// Writes into the live kit directly, with no call recorded on the host, so the panel can learn of
// it only by polling.
void PanelTest::setMaster(int field, float value) {
    auto live = host.engine->liveKit();
    live.store(live->master[field], value);
}

// The note is only posted; rendering one block of 64 frames lets the engine take it up before the
// next tick looks for hits.
void PanelTest::hit(int pad) {
    host.engine->postNoteOn(pad, 1, false);
    render(64);
}

void PanelTest::setPadName(int pad, const char* name) { panel->engine().setPadName(pad, name); }

void PanelTest::down(float x, float y, bool shift, bool ctrl, bool twice) {
    panel->onDown(x * scale, y * scale, shift, ctrl, twice);
}
void PanelTest::move(float x, float y, bool shift) { panel->onMove(x * scale, y * scale, shift); }
void PanelTest::up() { panel->onUp(); }
void PanelTest::right(float x, float y) { panel->onRight(x * scale, y * scale); }
void PanelTest::wheel(float x, float y, float delta, bool shift) { panel->onWheel(x * scale, y * scale, delta, shift); }

void PanelTest::pressBox(int b) {
    const Box& where = panel->boxes[b];
    click(where.x + where.w / 2, where.y + where.h / 2);
}

// A positive dy drags upwards, in two moves: 30 goes to 15 and then 30 units above the centre.
// Shift applies to the moves, not to the press.
void PanelTest::drag(int ctl, float dy, bool shift) {
    down(cx(ctl), cy(ctl));
    move(cx(ctl), cy(ctl) - dy / 2, shift);
    move(cx(ctl), cy(ctl) - dy, shift);
    up();
}

float PanelTest::cx(int ctl) const { return panel->ctls[ctl].hit.x + panel->ctls[ctl].hit.w / 2; }
float PanelTest::cy(int ctl) const { return panel->ctls[ctl].hit.y + panel->ctls[ctl].hit.h / 2; }

// The first match wins. Check for -1 before handing the result to cx, cy or drag, which use it as
// an index unchecked.
int PanelTest::ctlOf(DrumPanelImpl::Target target, int field) const {
    for (size_t i = 0; i < panel->ctls.size(); ++i)
        if (panel->ctls[i].target == target && panel->ctls[i].field == field) return static_cast<int>(i);
    return -1;
}

// The bank has to be shown first, because padBox knows only positions within a bank: with 16 pads
// a bank, pad 21 is position 5 of the second.
void PanelTest::selectPad(int pad) {
    pressBox(box::BankA + pad / kPadsPerBank);
    const Box where = padBox(pad % kPadsPerBank);
    // The lowest part of the pad: selects it, plays it softly.
    click(where.x + where.w / 2, where.y + where.h - 4);
}

// Works in whole blocks of 64, so 100 frames render 128, and 0 frames return a peak of 0. All
// output pairs get a buffer, but only the first two channels are measured.
float PanelTest::render(int frames) {
    std::vector<float> buffers(2 * kMaxPairs * 64, 0.0f);
    float* pointers[2 * kMaxPairs];
    // Each channel gets its own run of 64 samples in the one shared buffer, so channel 3 starts at
    // sample 192.
    for (int c = 0; c < 2 * kMaxPairs; ++c) pointers[c] = buffers.data() + c * 64;
    float peak = 0;
    for (int done = 0; done < frames; done += 64) {
        host.engine->render(pointers, kMaxPairs, 64);
        for (int i = 0; i < 64; ++i) peak = std::max({peak, std::fabs(pointers[0][i]), std::fabs(pointers[1][i])});
    }
    return peak;
}

}  // namespace qv::paneltest
