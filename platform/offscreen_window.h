// A panel window without a screen: paints into an image, writes PNG, answers menus and dialogs from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/panel_window.h"

namespace qv {

// An image read back from a PNG file, or taken from an offscreen window; colours unpremultiplied.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Gdiplus::Color> pixels;  // row by row from the top
    Gdiplus::Color at(int x, int y) const;  // transparent outside the image
    bool empty() const { return pixels.empty(); }
};
// Main thread: the image of a PNG file; empty when it cannot be read.
Picture readPng(const std::string& path);

// How the window answers a popup menu: by an entry's id, or by its label. A label may name a
// path through submenus, the parts separated by '\n' (L"Kits\nSave this kit"). An answer naming
// a separator, a disabled entry, an entry with a submenu or nothing that exists gives 0.
struct MenuPick {
    int id = 0;
    std::wstring label;
    static MenuPick byId(int id) { return {id, {}}; }
    static MenuPick byLabel(std::wstring label) { return {0, std::move(label)}; }
};

// The answers the window gives, consumed in order; with none left a menu is dismissed (0) and
// a dialog cancelled (empty).
struct OffscreenScript {
    std::deque<MenuPick> menus;
    std::deque<std::string> openPaths;
    std::deque<std::string> savePaths;
    // Called inside popup after it is recorded, before it answers: a test may act there (for
    // example look at the menu or tick the timer). May be empty.
    std::function<void(const std::vector<MenuItem>&)> duringMenu;
};

// Everything the panel asked of the window, in order.
struct OffscreenRecord {
    struct Menu {
        std::vector<MenuItem> items;
        int x = 0, y = 0;
        int chosen = 0;
    };
    struct Save {
        std::string folder, name, fileType;
    };
    struct Field {
        std::wstring text;
        Area area;
    };
    std::vector<Menu> menus;
    std::vector<std::wstring> messages;
    std::vector<std::vector<std::string>> opens;  // the file types of each open dialog
    std::vector<Save> saves;
    std::vector<std::string> drags;
    std::vector<Field> typing;   // each typeStart
    std::vector<Field> searches; // each searchStart
    std::vector<Area> redraws;   // redrawArea calls; redraw() records the whole window
    int cursor = PanelWindow::Arrow;
    int cursorChanges = 0;
    int captures = 0;
};

class OffscreenWindow : public PanelWindow {
public:
    // Main thread: a window of width x height view points, transparent until painted.
    OffscreenWindow(int width, int height, PanelEvents& events);
    ~OffscreenWindow() override;

    // Main thread, like the X11 window's operations.
    void* native() const override;
    void redraw() override;
    void redrawArea(const Area& area) override;
    void capture(bool on) override;
    void cursor(Cursor c) override;
    void resize(int width, int height) override;
    int popup(const std::vector<MenuItem>& items, int x, int y) override;
    void typeStart(const std::wstring& text, int x, int y, int w, int h) override;
    std::wstring typeEnd() override;
    void searchStart(const std::wstring& text, int x, int y, int w, int h) override;
    std::wstring searchText() const override;
    void searchFocus() override;
    void searchEnd() override;
    std::string askOpen(const std::vector<std::string>& fileTypes) override;
    std::string askSave(const std::string& folder, const std::string& name, const std::string& fileType) override;
    void message(const wchar_t* text) override;
    void dragFile(const std::string& path) override;
    // Paints when a redraw is pending (the timer is driven by tick()).
    void idle() override;

    // The test's or the shot command's side.
    OffscreenScript& script() { return script_; }
    const OffscreenRecord& record() const { return record_; }
    // Calls onPaint over the whole window now; open text fields are drawn on top.
    void paint();
    // Calls onPaint asking for a partial paint, clipped to the areas asked to be redrawn since
    // the last paint (their union, not their bounding box), as the X11 window does.
    void paintDamage();
    // What the last onPaint reported as painted.
    Area lastPainted() const { return lastPainted_; }
    // Calls onTimer count times.
    void tick(int count = 1);
    bool redrawPending() const { return pending_; }
    // Ends typing in the open field as a person would: sets its text, then reports accepted.
    // Does nothing when no field is open.
    void finishTyping(const std::wstring& text, bool accepted);
    // Types into the open search field.
    void typeSearch(const std::wstring& text);
    bool typing() const;
    int width() const { return width_; }
    int height() const { return height_; }
    Picture picture() const;
    Gdiplus::Color pixel(int x, int y) const;
    // Writes the window as a PNG file; false when it cannot be written.
    bool writePng(const std::string& path) const;
    // The window as the bytes of a PNG file; empty when it cannot be encoded.
    std::vector<unsigned char> png() const;
    // Writes menu number index of the record (as a person would have seen it, first entry lit).
    bool writeMenuPng(int index, const std::string& path, int selected = -1) const;

private:
    void paintNow(bool full);
    struct Surface;
    PanelEvents& events_;
    int width_, height_;
    std::unique_ptr<Surface> surface_;
    OffscreenScript script_;
    OffscreenRecord record_;
    bool pending_ = true;
    size_t redrawsPainted_ = 0;
    Area lastPainted_;
    bool typeOpen_ = false;
    std::wstring typeText_;
    Area typeArea_;
    bool searchOpen_ = false;
    std::wstring searchText_;
    Area searchArea_;
};

// Resolves a pick against a menu as a person choosing it would: 0 unless it names a choosable entry.
int resolvePick(const std::vector<MenuItem>& items, const MenuPick& pick);

}  // namespace qv
