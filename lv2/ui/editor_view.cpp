// Opening the editor for the LV2 UI: the editor panel, or while the panel library offers none, an
// embedded window of the panel's size that shows the instrument's name.
#include "lv2/ui/editor_view.h"

#include "panel/drum_host.h"
#include "platform/panel_window.h"

#if __has_include("panel/drum_panel.h")
#include "panel/drum_panel.h"
#endif

namespace qv::lv2 {

namespace {

#if __has_include("panel/drum_panel.h")

// Passes each call on to the panel, which it owns from construction on.
class PanelView : public EditorView {
public:
    explicit PanelView(DrumPanel* panel) : panel_(panel) {}
    // The panel is released through its own destroy(), so the pointer is held raw and not in a
    // unique_ptr that would delete it.
    ~PanelView() override { panel_->destroy(); }
    void* window() const override { return panel_->window(); }
    void idle() override { panel_->idle(); }
    bool closeRequested() const override { return panel_->view().closeRequested(); }
    int width() const override { return panelWidth(); }
    int height() const override { return panelHeight(); }

private:
    DrumPanel* panel_;
};

#else

// One size for the window, the painting and what width() and height() report; they have to agree
// for the host to embed it correctly.
constexpr int kWidth = 1040, kHeight = 708;

// Paints the backdrop and the name; every input is ignored.
class PlainEvents : public PanelEvents {
public:
    // Repaints everything on each call, whatever the flag says, and so returns the full window as
    // the painted area.
    Area onPaint(Gdiplus::Graphics& g, bool) override {
        g.FillVerticalGradient(Gdiplus::RectF(0, 0, kWidth, kHeight), Gdiplus::Color(48, 50, 56), Gdiplus::Color(24, 25, 28));
        const Gdiplus::Font font(Gdiplus::FontFamily::GenericSansSerif(), 28, Gdiplus::FontStyleBold);
        g.DrawString(L"Quorvanta", -1, font, Gdiplus::RectF(0, 0, kWidth, kHeight),
                     Gdiplus::StringFormat(Gdiplus::StringAlignmentCenter, Gdiplus::StringAlignmentCenter),
                     Gdiplus::SolidBrush(Gdiplus::Color(220, 222, 228)));
        return Area{0, 0, kWidth, kHeight};
    }
    void onTimer() override {}
    void onDown(float, float, bool, bool, bool) override {}
    void onMove(float, float, bool) override {}
    void onUp() override {}
    void onLeave() override {}
    void onRight(float, float) override {}
    void onWheel(float, float, float, bool) override {}
    void onDrop(const std::string&) override {}
    void onTyped(bool) override {}
};

class PlainView : public EditorView {
public:
    // window_ is used unchecked here and below: open() sets it and discards the view if it is
    // null.
    void* window() const override { return window_->native(); }
    void idle() override { window_->idle(); }
    bool closeRequested() const override { return window_->closeRequested(); }
    int width() const override { return kWidth; }
    int height() const override { return kHeight; }

    // Declared before window_ because members are destroyed in reverse order: the window was
    // opened with a reference to these events and has to go first.
    PlainEvents events_;
    std::unique_ptr<PanelWindow> window_;
};

#endif

}  // namespace

std::unique_ptr<EditorView> EditorView::open(void* parent, DrumHost& host) {
#if __has_include("panel/drum_panel.h")
    DrumPanel* panel = DrumPanel::create(parent, host);
    if (panel == nullptr) return nullptr;
    // From here the view owns the panel, so the null return below also destroys it.
    auto view = std::make_unique<PanelView>(panel);
    if (view->window() == nullptr) return nullptr;  // an offscreen panel cannot be embedded
    return view;
#else
    (void)host;
    auto view = std::make_unique<PlainView>();
    // The view is created first so that events_ already has its final address on the heap when the
    // window receives it.
    view->window_ = PanelWindow::open(parent, kWidth, kHeight, view->events_);
    if (view->window_ == nullptr || view->window_->native() == nullptr) return nullptr;
    return view;
#endif
}

}  // namespace qv::lv2
