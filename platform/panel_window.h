// The two interfaces between the editor panel and its window: PanelWindow and PanelEvents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdiplus.h"

namespace qv {

// A rectangle in view points (pixels of the window), origin top-left.
struct Area {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// One entry of a popup menu. id 0 means "nothing chosen", so an entry with id 0 cannot be
// told from a dismissed menu. An entry with a non-empty submenu opens it and is never chosen.
struct MenuItem {
    int32_t id = 0;
    std::wstring text;
    bool checked = false;
    bool disabled = false;
    bool separator = false;  // a separator line; the other fields are ignored
    std::vector<MenuItem> items;

    MenuItem() = default;
    MenuItem(int32_t entryId, std::wstring label, bool check = false, bool greyed = false)
        : id(entryId), text(std::move(label)), checked(check), disabled(greyed) {}
    // An entry that opens a submenu.
    MenuItem(std::wstring label, std::vector<MenuItem> submenu, bool greyed = false)
        : text(std::move(label)), disabled(greyed), items(std::move(submenu)) {}
    static MenuItem line() {
        MenuItem item;
        item.separator = true;
        return item;
    }
};

// What the window tells the panel. Every call arrives on the panel (main) thread.
class PanelEvents {
public:
    virtual ~PanelEvents() = default;
    // Paint now into g (view points). full is false when only areas the panel asked for with
    // redrawArea are due: drawing is then clipped to exactly those areas. The result is not used.
    virtual Area onPaint(Gdiplus::Graphics& g, bool full) = 0;
    // Thirty times a second, also while menus, dialogs and drags run.
    virtual void onTimer() = 0;
    // Left button pressed; command is Ctrl on Linux; doubleClick only on the second press.
    virtual void onDown(float x, float y, bool shift, bool command, bool doubleClick) = 0;
    virtual void onMove(float x, float y, bool shift) = 0;
    virtual void onUp() = 0;
    virtual void onLeave() = 0;
    // Right button pressed.
    virtual void onRight(float x, float y) = 0;
    // Vertical scroll; positive is up, clamped to [-3, 3], never 0.
    virtual void onWheel(float x, float y, float delta, bool shift) = 0;
    // A file was dropped on the window: its path in UTF-8 (only the first of several).
    virtual void onDrop(const std::string& path) = 0;
    // The text field finished: true when confirmed with Return.
    virtual void onTyped(bool accepted) = 0;
    // A navigation key in the search field: up 1, down 2, Return 3, Escape 4, page up 5, page down 6.
    virtual void onSearchKey(int key) { (void)key; }
    // A key pressed in a top-level window while no text field holds the keyboard: the Unicode
    // character it types (32 for Space), with Shift and Command (Ctrl on Linux).
    virtual void onKey(uint32_t character, bool shift, bool command) {
        (void)character;
        (void)shift;
        (void)command;
    }
};

// What the panel asks of its window. Every call is made on the panel (main) thread; the
// modal ones (popup, dialogs, message, dragFile) keep painting and firing the timer.
class PanelWindow {
public:
    enum Cursor : int { Arrow = 0, PointingHand = 1, Crosshair = 2, ResizeLeftRight = 3, OpenHand = 4 };

    virtual ~PanelWindow() = default;
    // The native handle the host embeds: the X window id on Linux.
    virtual void* native() const = 0;
    virtual void redraw() = 0;
    virtual void redrawArea(const Area& area) {
        (void)area;
        redraw();
    }
    virtual void capture(bool on) = 0;
    // Any value outside the enumeration shows the arrow.
    virtual void cursor(Cursor c) = 0;
    virtual void resize(int width, int height) = 0;
    // Shows the menu at (x, y) in view points until it closes; the chosen id, or 0.
    virtual int popup(const std::vector<MenuItem>& items, int x, int y) = 0;
    // A one-line text field over the panel, all its text selected; ends with onTyped.
    virtual void typeStart(const std::wstring& text, int x, int y, int w, int h) = 0;
    // Closes the field (cancelling a report not yet delivered) and returns its text.
    virtual std::wstring typeEnd() = 0;
    virtual void searchStart(const std::wstring& text, int x, int y, int w, int h) = 0;
    virtual std::wstring searchText() const = 0;
    virtual void searchFocus() = 0;
    virtual void searchEnd() = 0;
    // File extensions without the dot ("quorvanta"); the chosen path, or empty.
    virtual std::string askOpen(const std::vector<std::string>& fileTypes) = 0;
    virtual std::string askSave(const std::string& folder, const std::string& name, const std::string& fileType) = 0;
    // A modal box titled "Quorvanta" with the text and one "OK" button.
    virtual void message(const wchar_t* text) = 0;
    // Drags the file out of the panel; only while a mouse event is being handled.
    virtual void dragFile(const std::string& path) = 0;

    // Handles every pending event, fires the timer when due and paints; never blocks. The LV2
    // UI calls it from the host's idle callback, the standalone app from its loop.
    virtual void idle() {}
    // A descriptor that becomes readable when events arrive (-1 when there is none).
    virtual int eventFd() const { return -1; }
    // Milliseconds until the timer is next due; a loop may sleep this long on eventFd().
    virtual int idleTimeout() const { return 33; }
    // True once the window manager asked a top-level window to close.
    virtual bool closeRequested() const { return false; }

    // Panel thread: opens the X11 window inside parent (an X window id, or null for a
    // top-level window). Without an X display it gives an offscreen window, never null.
    static std::unique_ptr<PanelWindow> open(void* parent, int width, int height, PanelEvents& events);
};

}  // namespace qv
