// The LV2 UI's DrumHost: the panel's edits reach the host as port writes, kit changes as every changed port.
#include "lv2/ui/lv2_drum_host.h"

#include <cmath>
#include <limits>

#include "lv2/engine_link.h"
#include "lv2/lv2_drums.h"
#include "lv2/ports.h"
#include "panel/drum_panel.h"
#include "platform/panel_window.h"

namespace qv::lv2 {

Lv2DrumHost::Lv2DrumHost(Lv2Drums& instance, const UiHostFeatures& features) : instance_(instance), features_(features) {
    for (float& value : hostValues_) value = std::numeric_limits<float>::quiet_NaN();
    kitSerial_ = kitSerialOf(instance_.drums());
}

Lv2DrumHost::~Lv2DrumHost() {
    if (panel_ != nullptr) panel_->destroy();
}

bool Lv2DrumHost::open(void* parent) {
    panel_ = DrumPanel::create(parent, *this);
    if (panel_ == nullptr) return false;
    // An offscreen panel (no X display) is nothing a host could embed.
    if (panel_->window() == nullptr) return false;
    resized(panelWidth(), panelHeight());
    return true;
}

void* Lv2DrumHost::widget() const { return panel_ != nullptr ? panel_->window() : nullptr; }

int Lv2DrumHost::idle() {
    if (panel_ == nullptr) return 1;
    panel_->idle();
    const int32_t serial = kitSerialOf(instance_.drums());
    if (serial != kitSerial_) {
        kitSerial_ = serial;
        syncPorts();
    }
    return panel_->view().closeRequested() ? 1 : 0;
}

void Lv2DrumHost::portEvent(uint32_t port, float value) {
    if (isParamPort(port)) hostValues_[paramOfPort(port)] = value;
}

Drums& Lv2DrumHost::drums() { return instance_.drums(); }

void Lv2DrumHost::beginEdit(int index) {
    if (index >= 0 && index < kParamCount && features_.touch != nullptr)
        features_.touch->touch(features_.touch->handle, paramPort(index), true);
}

void Lv2DrumHost::endEdit(int index) {
    if (index >= 0 && index < kParamCount && features_.touch != nullptr)
        features_.touch->touch(features_.touch->handle, paramPort(index), false);
}

// The engine takes the value at once, so the panel shows it while the host passes the port
// write on; the plugin then finds the port already matching and leaves the value alone.
void Lv2DrumHost::edit(int index, float position) {
    if (index < 0 || index >= kParamCount) return;
    editParam(instance_.drums(), index, position);
    writePort(index, portValueOf(index, paramNow(instance_.drums(), index)));
    // An FX state switch changes the master and send parameters all at once.
    if (index == kFxParam) {
        kitSerial_ = kitSerialOf(instance_.drums());
        syncPorts();
    }
}

void Lv2DrumHost::stateChanged() { instance_.markStateChanged(); }

void Lv2DrumHost::kitChanged() {
    kitSerial_ = kitSerialOf(instance_.drums());
    syncPorts();
    instance_.markStateChanged();
}

void Lv2DrumHost::resized(int width, int height) {
    if (features_.resize != nullptr) features_.resize->ui_resize(features_.resize->handle, width, height);
}

// LV2 hosts offer no menus of their own for a control: the panel shows its own.
bool Lv2DrumHost::paramMenu(int index, PanelWindow& window, int x, int y) {
    (void)index;
    (void)window;
    (void)x;
    (void)y;
    return false;
}

void Lv2DrumHost::writePort(int index, float portValue) {
    if (features_.write == nullptr || !std::isfinite(portValue)) return;
    hostValues_[index] = portValue;
    features_.write(features_.controller, paramPort(index), sizeof(float), 0, &portValue);
}

void Lv2DrumHost::syncPorts() {
    for (int index = 0; index < kParamCount; ++index) {
        const float value = portValueOf(index, paramNow(instance_.drums(), index));
        if (value != hostValues_[index]) writePort(index, value);
    }
}

}  // namespace qv::lv2
