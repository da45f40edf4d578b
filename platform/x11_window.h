// The X11 panel window: Xlib and Cairo, double-buffered, with its own menus, fields, dialogs and XDND.
#pragma once

#include <memory>

#include "platform/panel_window.h"

namespace qv {

class X11Window : public PanelWindow {
public:
    // Main thread: opens a connection to the named display ($DISPLAY when null) and a window
    // inside parent (an X window id; null makes a top-level window). Null without a display.
    static std::unique_ptr<X11Window> create(void* parent, int width, int height, PanelEvents& events,
                                             const char* display = nullptr);
    ~X11Window() override;

    // Main thread for everything below.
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
    void idle() override;
    int eventFd() const override;
    int idleTimeout() const override;
    bool closeRequested() const override;

    // What tests look at.
    int cursorSets() const;          // how often the platform cursor was actually set
    bool mapped() const;             // the window is on screen
    int menuDepth() const;           // open menu levels, 0 when no menu is open
    // Root coordinates of entry index of open menu level (0 the top menu); empty when absent.
    Area menuEntry(int level, int index) const;
    bool dialogOpen() const;         // a message box or built-in file dialog is showing
    unsigned long dialogWindow() const;  // that dialog's X window, 0 when none is showing
    int paints() const;              // how often onPaint was called

    struct Impl;

private:
    explicit X11Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv
