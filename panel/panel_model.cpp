// The panel model: process-wide scale and skin, construction, the fixed boxes, tab layouts and control bindings.
#include <algorithm>
#include <cmath>

#include "kit/params.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"
#include "platform/offscreen_window.h"
#include "platform/services.h"

namespace qv {

namespace {

// Holds what the panel shows and how each control maps to a value. layout() turns the current
// tab's entry list into ctls, whose indexes the input code passes back to field, boundValue,
// paramOf, positionOf and valueAt. Those look up the row and read the engine for the selected pad
// and layer, so their answers change with the selection, and an index lasts only until the next
// layout(). Scale and skin are shared by every panel in the process and are read from the settings
// on first use.
float gScale = -1;  // the panel scale, read from the settings on first use
int gSkin = -1;     // the colour scheme, read from the settings on first use

// One entry of a tab's control list: a field row and its caption; a negative field leaves the
// grid cell empty, a null caption is named by the layer's model.
struct Entry {
    int field;
    const wchar_t* label;
};

// The order is the order on screen, seven to a row: the eighth entry, Body, starts the second row.
// The number is an index into kSoundFields.
constexpr Entry kSoundTab[] = {
    {0, L"Model"}, {1, L"Tune"}, {8, L"Pitch"}, {9, L"Pitch time"}, {2, L"Decay"}, {10, nullptr}, {11, nullptr},
    {5, L"Body"}, {4, L"Snap"}, {3, L"Tone"}, {7, L"Drive"}, {15, L"Attack"}, {19, L"Level"}, {18, L"Vary"},
    {6, L"Noise"}, {12, L"Noise decay"}, {13, L"Noise type"}, {14, L"Noise reso"}, {16, L"Vel level"},
    {17, L"Vel tone"}, {20, L"Vel range"},
};
constexpr Entry kPadTab[] = {
    {0, L"Level"}, {1, L"Pan"}, {2, L"Tune"}, {3, L"Decay"}, {15, L"Reverb"}, {16, L"Delay"}, {17, L"Output"},
    {4, L"Filter"}, {5, L"Cutoff"}, {6, L"Reso"}, {7, L"Grit"}, {8, L"Amount"}, {9, L"Punch"}, {10, L"Sustain"},
    {11, L"Low"}, {12, L"Mid"}, {13, L"Mid freq"}, {14, L"High"}, {18, L"Choke"}, {19, L"Note"},
};
// The empty entries pad the first two groups to seven cells, so that Time and Compressor each
// begin a new row.
constexpr Entry kMasterTab[] = {
    {1, L"Size"}, {2, L"Decay"}, {3, L"Tone"}, {4, L"Level"}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr},
    {5, L"Time"}, {6, L"Feedback"}, {7, L"Tone"}, {8, L"Level"}, {9, L"Ping-pong"}, {-1, nullptr}, {-1, nullptr},
    {10, L"Compressor"}, {11, L"Punch"}, {13, L"Glue"}, {12, L"Tape"}, {14, L"Limiter"}, {15, L"Velocity"},
    {0, L"Volume"},
};
// The same pad rows as in kPadTab under other captions: field 15 is Reverb there and Room here.
constexpr Entry kQuickPads[] = {
    {2, L"Pitch"}, {3, L"Length"}, {9, L"Punch"}, {10, L"Tail"}, {15, L"Room"}, {16, L"Echo"}, {0, L"Volume"},
};
constexpr Entry kQuickLayers[] = {
    {5, L"Body"}, {3, L"Bright"}, {4, L"Snap"}, {6, L"Rattle"}, {7, L"Dirt"}, {15, L"Swell"}, {18, L"Vary"},
};

// Layer and Quick share one table. The index is clamped, so a bad field number still yields a
// valid row.
const SoundField& rowOf(DrumPanelImpl::Target target, int field) {
    using T = DrumPanelImpl::Target;
    switch (target) {
        case T::Layer:
        case T::Quick: return kSoundFields[std::clamp(field, 0, kSoundFieldCount - 1)];
        case T::Pad: return kPadFields[std::clamp(field, 0, kPadFieldCount - 1)];
        case T::Master: return kMasterFields[std::clamp(field, 0, kMasterFieldCount - 1)];
        case T::Aggro: break;
    }
    return kAggroField;
}

}  // namespace

float panelScale() {
    // The setting is a percentage from 100 to 200, so 150 gives 1.5. The negative start value
    // marks it as not read yet.
    if (gScale < 0) gScale = std::clamp(platform::scaleSetting(), 100, 200) / 100.0f;
    return gScale;
}

// A scale that is not a number becomes 1. Only the shared number changes here; open windows are
// not resized.
void setPanelScale(float scale) { gScale = std::clamp(scale == scale ? scale : 1.0f, 1.0f, 2.0f); }

int panelWidth() { return static_cast<int>(std::lround(kPanelUnitsWide * panelScale())); }
int panelHeight() { return static_cast<int>(std::lround(kPanelUnitsHigh * panelScale())); }

int panelSkin() {
    if (gSkin < 0) gSkin = std::clamp(platform::skinSetting(), 0, 2);
    return gSkin;
}

void setPanelSkin(int skin) { gSkin = std::clamp(skin, 0, 2); }

// Positions count from the bottom left, row by row upwards, while y grows downwards, hence 3 - r.
// Position 0 is at (20, 424) and position 5 at (136, 308).
Box padBox(int position) {
    const int c = position % 4, r = position / 4;
    return {20.0f + 116 * c, 76.0f + 116 * (3 - r), 108, 108};
}

DrumPanel* DrumPanel::create(void* parent, DrumHost& host) { return new DrumPanelImpl(parent, host); }

DrumPanel* DrumPanel::createOffscreen(DrumHost& host) {
    return new DrumPanelImpl(nullptr, host, [](void*, int w, int h, PanelEvents& events) {
        return std::unique_ptr<PanelWindow>(std::make_unique<OffscreenWindow>(w, h, events));
    });
}

DrumPanelImpl::DrumPanelImpl(void* parent, DrumHost& hostAdapter, const WindowOpener& openWindow)
    : host(hostAdapter), drums(&hostAdapter.drums()), before(std::make_unique<Kit>()), engine_(*drums) {
    // The boxes must exist before the window opens, since the window receives this panel as its
    // event sink and may call it at once.
    layout();
    const int w = panelWidth(), h = panelHeight();
    window_ = openWindow ? openWindow(parent, w, h, *this) : PanelWindow::open(parent, w, h, *this);
    // If no window opens, an offscreen one takes its place. view() dereferences window_ without a
    // test and relies on this.
    if (!window_) window_ = std::make_unique<OffscreenWindow>(w, h, *this);
}

DrumPanelImpl::~DrumPanelImpl() {
    // The window goes first, so no event reaches a half-destroyed panel.
    window_.reset();
}

void* DrumPanelImpl::window() const { return window_ ? window_->native() : nullptr; }

// Ends with delete this, so the panel must come from new and must not be touched afterwards. The
// flag stops a second call that arrives during teardown. Open text is discarded: typing is cleared
// before typeEnd, so a late onTyped does nothing.
void DrumPanelImpl::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    if (typing != Typing::None && window_) {
        typing = Typing::None;
        window_->typeEnd();
    }
    family.reset();
    window_.reset();
    delete this;
}

void DrumPanelImpl::idle() {
    if (window_) window_->idle();
}

PanelWindow& DrumPanelImpl::view() { return *window_; }

// Rebuilds ctls for the current tab and places every box, whether its tab is showing or not.
// Control indexes held elsewhere, such as hover and dragCtl, lose their meaning here.
void DrumPanelImpl::layout() {
    ctls.clear();
    static constexpr Box kFixed[kBoxCount] = {
        {352, 14, 300, 34}, {316, 14, 32, 34}, {656, 14, 32, 34}, {978, 14, 42, 34},
        {20, 540, 40, 32}, {66, 540, 40, 32}, {112, 540, 40, 32}, {158, 540, 40, 32},
        {564, 76, 70, 30}, {636, 76, 70, 30}, {708, 76, 70, 30},
        {504, 118, 40, 28}, {548, 118, 40, 28}, {592, 118, 40, 28}, {636, 118, 40, 28}, {686, 118, 70, 28},
        {504, 118, 70, 28}, {580, 118, 70, 28}, {212, 540, 264, 32}, {852, 76, 168, 30},
        {20, 584, 44, 36}, {70, 584, 28, 36}, {102, 584, 246, 36}, {352, 584, 28, 36}, {386, 584, 90, 36},
        {906, 584, 114, 36}, {492, 76, 70, 30}, {902, 14, 34, 34}, {940, 14, 34, 34}, {780, 76, 70, 30},
        {504, 122, 96, 30}, {606, 122, 104, 30},
    };
    for (int b = 0; b < 32; ++b) boxes[b] = kFixed[b];
    // A grid of four by four: the sixth box, with r and c both 1, is at (704, 258).
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) boxes[box::FlairFirst + 4 * r + c] = {600.0f + 104 * c, 204.0f + 54 * r, 98, 38};
    boxes[48] = {504, 474, 68, 38};
    boxes[49] = {578, 474, 68, 38};
    boxes[50] = {504, 518, 68, 38};
    boxes[51] = {578, 518, 68, 38};
    boxes[box::Meter] = {700, 14, 186, 34};
    boxes[box::Hint] = {20, 636, 456, 56};
    boxes[box::Wave] = {492, 636, 528, 56};
    // The narrower view ends at 492 + 408 = 900 and leaves room for the fixed box that starts at
    // 906.
    boxes[box::GrooveView] = {492, 584, host.insideHX() ? 408.0f : 528.0f, 36};

    const auto grid = [this](Target target, const Entry* entries, int count, float top, float step) {
        for (int k = 0; k < count; ++k) {
            // A skipped entry still uses up its place k, which is what leaves the gap.
            if (entries[k].field < 0) continue;
            Ctl c;
            c.target = target;
            c.field = entries[k].field;
            // For k = 8 the column is 1 and the row is 1, so the cell is at x 570, one step below
            // the top.
            c.hit = {495.0f + 75 * (k % 7), top + step * (k / 7), 72, 128};
            c.cell = c.hit;
            c.label = entries[k].label;
            // A row with a single step has two values and becomes a switch, style 1; the others
            // start as knobs.
            c.style = rowOf(target, c.field).steps == 1 ? 1 : 0;
            ctls.push_back(c);
        }
    };
    switch (tab) {
        case SoundTab: grid(Target::Layer, kSoundTab, std::size(kSoundTab), 158, 136); break;
        case PadTab: grid(Target::Pad, kPadTab, std::size(kPadTab), 158, 136); break;
        case MasterTab: grid(Target::Master, kMasterTab, std::size(kMasterTab), 140, 150); break;
        case QuickTab: {
            grid(Target::Pad, kQuickPads, std::size(kQuickPads), 158, 136);
            Ctl aggro;
            aggro.target = Target::Aggro;
            aggro.field = 0;
            aggro.label = L"AGGRO";
            aggro.style = 0;
            aggro.hit = aggro.cell = {676, 428, 160, 140};
            ctls.push_back(aggro);
            grid(Target::Quick, kQuickLayers, std::size(kQuickLayers), 294, 136);
            break;
        }
        default: break;
    }
    // The velocity range: two number boxes in one cell, Vel low above Vel high.
    for (size_t i = 0; i < ctls.size(); ++i) {
        Ctl& c = ctls[i];
        if (c.target != Target::Layer || c.field != LayerField::VelLow) continue;
        const float x = c.cell.x, y = c.cell.y;
        c.style = 2;
        // The low box covers 34 to 60 of the cell's height and the high box 66 to 92. Both keep
        // the same cell, so a change to either repaints the pair.
        c.hit = {x + 4, y + 34, 64, 26};
        Ctl high;
        high.target = Target::Layer;
        high.field = LayerField::VelHigh;
        high.hit = {x + 4, y + 66, 64, 26};
        high.label = nullptr;
        high.style = 2;
        high.cell = c.cell;
        // push_back may move the vector's storage and leave c dangling, so everything taken from c
        // is copied before this, and the loop ends right after.
        ctls.push_back(high);
        break;
    }
    // Runs last so that there is one entry for each control, the added high box included.
    shownValues.assign(ctls.size(), 0.0f);
}

const SoundField& DrumPanelImpl::field(int i) const {
    if (i < 0 || i >= static_cast<int>(ctls.size())) return kAggroField;
    return rowOf(ctls[i].target, ctls[i].field);
}

float DrumPanelImpl::boundValue(int i) const {
    if (i < 0 || i >= static_cast<int>(ctls.size())) return 0;
    const Ctl& c = ctls[i];
    switch (c.target) {
        case Target::Layer: return engine().layer(selectedPad, selectedLayer, c.field);
        case Target::Pad: return engine().pad(selectedPad, c.field);
        case Target::Master: return engine().master(c.field);
        case Target::Aggro: return engine().aggro();
        // A Quick control stands for several layers and shows the first one that is on, or layer 0
        // when all are off.
        case Target::Quick:
            for (int l = 0; l < kLayerCount; ++l)
                if (engine().layer(selectedPad, l, LayerField::On) > 0.5f) return engine().layer(selectedPad, l, c.field);
            return engine().layer(selectedPad, 0, c.field);
    }
    return 0;
}

int DrumPanelImpl::paramOf(int i) const {
    if (i < 0 || i >= static_cast<int>(ctls.size())) return -1;
    const Ctl& c = ctls[i];
    switch (c.target) {
        case Target::Master: return c.field;
        case Target::Aggro: return kAggroParam;
        case Target::Pad:
            // Only the fields listed in kPadParamField have a parameter. Each pad owns a block of
            // kParamsPerPad, so the field's place k in pad 2's block is kFirstPadParam + 2 *
            // kParamsPerPad + k.
            for (int k = 0; k < kParamsPerPad; ++k)
                if (kPadParamField[k] == c.field) return kFirstPadParam + kParamsPerPad * selectedPad + k;
            return -1;
        default: return -1;
    }
}

// Maps a value to 0..1. On a logarithmic row from 20 to 20000, 200 sits at 1/3. A value that is
// not a number counts as the minimum, and a minimum of 0 or less falls back to the linear formula,
// as the logarithm needs a positive one.
float DrumPanelImpl::positionOf(int i, float value) const {
    const SoundField& row = field(i);
    float v = value == value ? std::clamp(value, row.min, row.max) : row.min;
    if (row.log && row.min > 0) return std::clamp(std::log(v / row.min) / std::log(row.max / row.min), 0.0f, 1.0f);
    if (row.max <= row.min) return 0;
    return std::clamp((v - row.min) / (row.max - row.min), 0.0f, 1.0f);
}

// The inverse of positionOf, with stepped rows snapped to the nearest step: from 0 to 4 in 4
// steps, 0.6 gives 2.4 and then 2. A position that is not a number counts as 0.
float DrumPanelImpl::valueAt(int i, float position) const {
    const SoundField& row = field(i);
    const float t = position == position ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
    float value = row.log && row.min > 0 ? row.min * std::pow(row.max / row.min, t) : row.min + t * (row.max - row.min);
    if (row.steps > 0 && row.max > row.min) {
        const float k = std::round((value - row.min) * row.steps / (row.max - row.min));  // half away from zero
        value = k * (row.max - row.min) / row.steps + row.min;
    }
    return std::clamp(value, row.min, row.max);
}

float DrumPanelImpl::defaultOf(int i) const {
    if (i < 0 || i >= static_cast<int>(ctls.size())) return 0;
    const Ctl& c = ctls[i];
    switch (c.target) {
        case Target::Layer:
        case Target::Quick: {
            static const Sound kLayerDefaults;
            return kLayerDefaults[std::clamp(c.field, 0, kSoundFieldCount - 1)];
        }
        case Target::Pad: {
            // The default note differs for each pad: pad 0 gets 60 and pad 5 gets 65.
            if (c.field == PadField::Note) return static_cast<float>(60 + selectedPad);
            static const PadFx kPadDefaults;
            return kPadDefaults[std::clamp(c.field, 0, kPadFieldCount - 1)];
        }
        case Target::Master: return kMasterDefaults[std::clamp(c.field, 0, kMasterFieldCount - 1)];
        case Target::Aggro: return 0.5f;
    }
    return 0;
}

int DrumPanelImpl::layerModel() const {
    const float model = engine().layer(selectedPad, selectedLayer, LayerField::Model);
    if (!(model == model)) return 0;
    // Clamped as a float before rounding, because lround has no defined result for values too
    // large for a long. The second clamp makes the result a valid index into the name tables.
    return std::clamp(static_cast<int>(std::lround(std::clamp(model, -1.0f, 20.0f))), 0, kModelCount - 1);
}

std::wstring DrumPanelImpl::labelOf(int i) const {
    if (i < 0 || i >= static_cast<int>(ctls.size())) return {};
    const Ctl& c = ctls[i];
    // Controls without fixed text take their caption from the current layer's model. The upper
    // velocity box has none and returns an empty string.
    if (c.label != nullptr) return c.label;
    if (c.field == LayerField::Char) return toWide(kCharNames[layerModel()]);
    if (c.field == LayerField::Spread) return toWide(kSpreadNames[layerModel()]);
    return {};
}

}  // namespace qv
