// DrumPanelImpl: the editor panel's state, layout, controls, interaction, timer, undo and painting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "panel/drum_panel.h"
#include "panel/engine_access.h"
#include "panel/panel_desktop.h"
#include "platform/panel_window.h"

namespace qv {

class DrumHost;
class Drums;
struct Skin;

// A rectangle in panel units; contains x <= px < x + w and y <= py < y + h.
struct Box {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const { return x <= px && px < x + w && y <= py && py < y + h; }
    // Strict overlap on both axes.
    bool overlaps(const Box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// Fixed regions of the panel, by box number.
constexpr int kBoxCount = 56;
namespace box {
enum : int {
    KitName = 0, PrevKit = 1, NextKit = 2, MainMenu = 3, BankA = 4, TabSound = 8, TabPad = 9, TabMaster = 10,
    Layer1 = 11, LayerOn = 15, Mute = 16, Solo = 17, Routing = 18, PadName = 19, Play = 20, PrevGroove = 21,
    GrooveName = 22, NextGroove = 23, WithSong = 24, PianoRoll = 25, TabQuick = 26, Undo = 27, Redo = 28,
    TabFlair = 29, FlairOn = 30, RollAgain = 31, FlairFirst = 32, FlairLast = 47, FxDry = 48, FxBig = 51,
    Meter = 52, Hint = 53, Wave = 54, GrooveView = 55
};
}
// Hover codes beside a control index.
constexpr int kHoverPad = 1000;
constexpr int kHoverBox = 2000;
constexpr int kHoverWave = 3000;
constexpr int kHoverGroove = 3001;
// The area that shows everything of the selected pad.
constexpr Box kPadSide{492, 76, 528, 496};
constexpr int kUndoDepth = 50;
constexpr int kWaveColumns = 520;
constexpr int kWaveRate = 22050;
constexpr float kWaveSeconds = 3.0f;
constexpr int kWaveRestMs = 141;  // the waveform is rendered again once edits rested this long

// The grid box of pad position h (0..15) of a bank: pad 1 bottom left.
Box padBox(int position);

// Lenient UTF-8 to wide text: a missing continuation byte ends the character built so far,
// a stray byte stands for itself.
std::wstring toWide(const char* text);
std::wstring toWide(const std::string& text);
// Wide text to UTF-8 (code points that cannot be encoded are dropped).
std::string toUtf8(const std::wstring& text);

// The factory kit `step` places away from `index` in display order; 0 (House) for a kit
// that is not a factory kit.
int stepKit(int index, int step);

class DrumPanelImpl : public DrumPanel, public PanelEvents {
public:
    enum class Target : int32_t { Layer = 0, Pad = 1, Master = 2, Quick = 3, Aggro = 4 };
    enum class Typing : int32_t { None = 0, PadName = 1, KitName = 2, Value = 3, Category = 4, SoundName = 5 };
    enum Tab : int32_t { SoundTab = 0, PadTab = 1, MasterTab = 2, QuickTab = 3, FlairTab = 4 };

    struct Ctl {
        Target target = Target::Pad;
        int32_t field = 0;
        Box hit;
        const wchar_t* label = nullptr;  // null: named by the selected layer's model
        int32_t style = 0;               // 0 knob, 1 switch, 2 number box
        Box cell;
    };

    // Opens the panel's window through `openWindow` (the platform window when empty).
    using WindowOpener = std::function<std::unique_ptr<PanelWindow>(void* parent, int w, int h, PanelEvents&)>;
    DrumPanelImpl(void* parent, DrumHost& host, const WindowOpener& openWindow = {});
    ~DrumPanelImpl() override;

    // DrumPanel (main thread).
    void* window() const override;
    void destroy() override;
    void idle() override;
    PanelWindow& view() override;

    // PanelEvents (main thread, from the window).
    void onTimer() override;
    void onDown(float x, float y, bool shift, bool command, bool doubleClick) override;
    void onMove(float x, float y, bool shift) override;
    void onUp() override;
    void onLeave() override;
    void onRight(float x, float y) override;
    void onWheel(float x, float y, float delta, bool shift) override;
    void onDrop(const std::string& path) override;
    void onTyped(bool accepted) override;
    Area onPaint(Gdiplus::Graphics& g, bool full) override;

    // Model (main thread).
    void layout();
    const SoundField& field(int i) const;
    float boundValue(int i) const;
    int paramOf(int i) const;             // host parameter of control i, -1 for none
    float positionOf(int i, float value) const;  // normalised 0..1
    float valueAt(int i, float position) const;  // inverse, stepped
    float defaultOf(int i) const;
    std::wstring labelOf(int i) const;
    int layerModel() const;  // the selected layer's model, 0..10

    // Texts (main thread).
    std::wstring valueText(int i) const;
    std::wstring hintOf(int i) const;
    std::wstring hintText() const;
    std::wstring noteName(int note) const;

    // Interaction (main thread).
    void press(int box);
    void select(int pad);
    int padAt(float x, float y) const;
    void setReal(int ctl, float value);
    void typeValue(int ctl);
    void startTyping(Typing kind, const std::wstring& text, const Box& where);
    void endTyping(bool accepted);
    void changed();
    bool boxShown(int box) const;
    int hoverAt(float x, float y) const;

    // Commands the buttons run (main thread).
    int factoryIndex() const;
    int ownGroove() const;
    void useKit(const Kit& kit);
    void useGroove(int id);
    enum class FlairEdit { Toggle, RollAgain, Step };
    void flairEdit(FlairEdit edit, int box = 0, int step = 1);
    std::wstring flairLabel(int box) const;
    void playGroove();
    void stepGroove(int step);
    // Menus of the kit browser, pads, layers, routing, main menu and grooves, and the drag-outs.
    void kitMenu();
    void padMenu(float x, float y);
    void layerMenu(float x, float y);
    void sendMenu();
    void mainMenu();
    void grooveMenu();
    void openFile(const std::string& path, bool install);
    void dragOut();
    void dragGroove();
    // What the menus above do besides building themselves (main thread).
    std::string folder() const;        // the library's Kits folder
    std::string soundsFolder() const;  // the library's Sounds folder
    // Saves a kit into the library's category folder (top level when empty); its path, or empty.
    std::string install(const Kit& kit, const std::string& category);
    void useSound(const Pad& pad);
    void shapeGroove(int speed, float swing, float feel);
    void exportWavs();
    // The groove's MIDI file and the selected pad's WAV file through a save dialog, for hosts
    // that take no files dragged out of a plugin window.
    void saveGrooveAs();
    void savePadAs();

    // Timer, undo and damage (main thread).
    void hurt(const Box& b);
    void hurtHover();
    void show();
    Area device(const Box& b) const;
    void tidyDamage();
    void drawWave();
    void watchUndo();
    void watchFlush();
    void step(std::vector<Kit>& from, std::vector<Kit>& to);
    void repaintAll();
    std::vector<unsigned char> snapshotOfLive() const;

    // Painting (main thread, inside onPaint).
    Area paint(Gdiplus::Graphics& g, bool full);
    void pickFont();
    void backdrop(Gdiplus::Graphics& g, const Skin& skin);
    void button(Gdiplus::Graphics& g, int box, const std::wstring& text, bool lit, float size);
    void plate(Gdiplus::Graphics& g, const Box& b, Gdiplus::Color fill, Gdiplus::Color edge, float radius);
    bool damaged(const Box& b) const;
    void drawPad(Gdiplus::Graphics& g, int pos);
    void knob(Gdiplus::Graphics& g, int i);
    void rink(Gdiplus::Graphics& g);

    // Milliseconds of the panel's clock (platform::ticks() unless `now` is set).
    uint32_t clock() const;
    std::function<uint32_t()> now;

    PanelEngine& engine() { return engine_; }
    const PanelEngine& engine() const { return engine_; }
    DrumHost& hostOf() { return host; }

    // State, in the order of the panel's design.
    std::string category;
    DrumHost& host;
    Drums* drums;
    std::unique_ptr<PanelWindow> window_;
    std::unique_ptr<Gdiplus::FontFamily> family;
    std::vector<Ctl> ctls;
    Box boxes[kBoxCount];
    int32_t stepShown = -1;
    int32_t fxShown = 0;
    bool grooveDragArmed = false;
    int32_t tab = QuickTab;
    int32_t bank = 0;
    int32_t selectedPad = 0;
    int32_t selectedLayer = 0;
    int32_t hover = -1;
    int32_t dragCtl = -1;
    int32_t pressedPad = -1;
    int32_t dropPad = -1;
    int32_t typingCtl = -1;
    int32_t seenSerial = 0;
    Typing typing = Typing::None;
    std::vector<float> shownValues;
    std::vector<Kit> undoStack, redoStack;
    std::unique_ptr<Kit> before;
    std::vector<unsigned char> snapshot, pending;
    int32_t watchCount = 0;
    float dragStart = 0;
    float downX = 0, downY = 0;
    float flash[kPadCount] = {};
    float meterPeak = 0, meterGain = 1.0f, waveSeconds = 0;
    bool padDragged = false, waveDragArmed = false, waveDirty = true;
    bool padClipFull = false, layerClipFull = false;
    uint32_t waveStamp = 0;
    std::vector<float> wave;
    Pad padClip;
    Sound layerClip;
    bool fullRepaint = true;
    std::vector<Box> damage;
    PanelDesktop desktop = PanelDesktop::system();

private:
    PanelEngine engine_;
    std::vector<Gdiplus::PointF> outline_;  // sticker outlines, reused by every pad draw
    bool destroyed_ = false;
};

}  // namespace qv
