// Drawing the panel headless for the tool's pictures: a private engine, a quiet host and an offscreen window.
#include "panel/panel_picture.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "engine/drums.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"
#include "platform/offscreen_window.h"

namespace qv {

namespace {

// A host that only keeps the engine: the picture changes nothing anyone must hear of.
class PictureHost : public DrumHost {
public:
    Drums& drums() override { return engine; }
    void edit(int index, float position) override { engine.set(index, position); }
    void stateChanged() override {}
    void kitChanged() override {}
    void resized(int, int) override {}
    bool insideHX() const override { return false; }
    bool paramMenu(int, PanelWindow&, int, int) override { return false; }
    bool toPianoRoll() override { return false; }
    Drums engine;
};

}  // namespace

std::vector<unsigned char> drawPanelPicture(const Kit& kit, const PanelPicture& picture) {
    const auto host = std::make_unique<PictureHost>();
    switchKit(host->engine, kit);
    setPanelScale(std::clamp(picture.scalePercent, 100, 200) / 100.0f);
    setPanelSkin(picture.skin);
    DrumPanelImpl* panel = static_cast<DrumPanelImpl*>(DrumPanel::createOffscreen(*host));
    std::vector<unsigned char> png;
    try {
        panel->now = [] { return 1000u; };  // a fixed clock: the same picture on every run
        if (picture.grooveId >= 0) panel->useGroove(picture.grooveId);
        static constexpr int kTabBoxes[5] = {box::TabSound, box::TabPad, box::TabMaster, box::TabQuick, box::TabFlair};
        const int pad = std::clamp(picture.pad, 0, kPadCount - 1);
        panel->press(box::BankA + pad / kPadsPerBank);
        panel->select(pad);
        panel->press(kTabBoxes[std::clamp(picture.tab, 0, 4)]);
        panel->onTimer();  // takes the kit, renders the waveform
        auto& window = static_cast<OffscreenWindow&>(panel->view());
        window.paint();
        png = window.png();
    } catch (...) {
        panel->destroy();
        throw;
    }
    panel->destroy();
    return png;
}

}  // namespace qv
