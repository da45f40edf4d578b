// The UI binary's LV2 entry: an X11 UI that embeds the editor panel in the host's parent window.
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <memory>

#include "lv2/lv2_drums.h"
#include "lv2/ports.h"
#include "lv2/ui/lv2_drum_host.h"

namespace {

using qv::lv2::Lv2DrumHost;

const void* featureData(const LV2_Feature* const* features, const char* uri) {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature* const* feature = features; *feature != nullptr; ++feature)
        if (std::strcmp((*feature)->URI, uri) == 0) return (*feature)->data;
    return nullptr;
}

// UI thread: null when the host gives no instance access (the panel edits the engine itself)
// or no panel can be shown.
LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (pluginUri == nullptr || std::strcmp(pluginUri, qv::lv2::kPluginUri) != 0 || widget == nullptr) return nullptr;
    auto* instance = static_cast<qv::lv2::Lv2Drums*>(const_cast<void*>(featureData(features, LV2_INSTANCE_ACCESS_URI)));
    if (instance == nullptr) return nullptr;
    qv::lv2::UiHostFeatures host;
    host.write = write;
    host.controller = controller;
    host.resize = static_cast<const LV2UI_Resize*>(featureData(features, LV2_UI__resize));
    host.touch = static_cast<const LV2UI_Touch*>(featureData(features, LV2_UI__touch));
    void* parent = const_cast<void*>(featureData(features, LV2_UI__parent));
    try {
        auto ui = std::make_unique<Lv2DrumHost>(*instance, host);
        if (!ui->open(parent)) return nullptr;
        *widget = ui->widget();
        return ui.release();
    } catch (...) {
        return nullptr;
    }
}

// UI thread: closes the editor.
void cleanup(LV2UI_Handle handle) { delete static_cast<Lv2DrumHost*>(handle); }

// UI thread: control port values as the host holds them; the panel reads the engine itself.
void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    if (format != 0 || size != sizeof(float) || buffer == nullptr) return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    static_cast<Lv2DrumHost*>(handle)->portEvent(port, value);
}

// UI thread: the host's idle callback; non-zero asks the host to close the UI.
int idle(LV2UI_Handle handle) {
    try {
        return static_cast<Lv2DrumHost*>(handle)->idle();
    } catch (...) {
        return 1;
    }
}

const LV2UI_Idle_Interface kIdleInterface = {idle};

// Any thread.
const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdleInterface;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = {qv::lv2::kUiUri, instantiate, cleanup, portEvent, extensionData};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
