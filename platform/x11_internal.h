// Platform-internal: the X11 window's state, shared by its event loop, menus, fields, dialogs and XDND.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_edit.h"
#include "platform/x11_window.h"

namespace qv {

using Clock = std::chrono::steady_clock;

struct Atoms {
    Atom wmProtocols, wmDelete, utf8, targets, uriList, xdndAware, xdndProxy, xdndEnter, xdndPosition, xdndStatus,
        xdndLeave, xdndDrop, xdndFinished, xdndSelection, xdndTypeList, xdndActionCopy, dropProperty, wmTransientFor,
        netWmState, netWmStateModal, netWmPid, timestampProbe;
};

// A nested loop's handler: menus, dialogs and drags run one while the timer keeps firing.
struct Modal {
    virtual ~Modal() = default;
    // True when the event was this modal's (it is then not handled elsewhere).
    virtual bool handle(XEvent& event) = 0;
    virtual bool finished() const = 0;
    // Another descriptor to wait on (a dialog helper's output), -1 for none.
    virtual int fd() const { return -1; }
    virtual void readable() {}
    // Called on every pass of the loop: timeouts, hover delays, auto-scrolling.
    virtual void poll() {}
    // The longest the loop may sleep before poll() is due again.
    virtual int waitMs() const { return 100; }
    // The modal's own top-level window, None for those without one (helper programs).
    virtual Window ownWindow() const { return None; }
};

// The one-line text field or the search field: a child window with its own editor.
struct Field {
    bool search = false;
    Window window = 0;
    int x = 0, y = 0, w = 0, h = 0;
    TextEdit edit;
    double scrollX = 0;
    double fontSize = 12;
    XIC ic = nullptr;
    bool ended = false;    // the text field's report is already on its way
    bool focused = false;
    bool dragging = false;
    bool caretOn = true;
    int serial = 0;
    int clicks = 0;
    Time lastClick = 0;
    Window previousFocus = None;
    cairo_surface_t* back = nullptr;
    cairo_surface_t* front = nullptr;
};

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // empty when x1 <= x0 or y1 <= y0
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    void add(int x, int y, int w, int h);
};

class MenuSession;

struct X11Window::Impl {
    PanelEvents* events = nullptr;  // cleared when the window closes
    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    Window parent = 0;
    Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    Colormap colormap = 0;
    bool topLevel = false;
    bool gone = false;        // destroyed from outside (the host closed its window first)
    bool closeAsked = false;
    bool isMapped = false;
    int width = 0, height = 0;
    double uiScale = 1;       // menus, fields and dialogs follow the display's scale
    Atoms atoms{};

    cairo_surface_t* back = nullptr;   // what the panel last painted
    cairo_surface_t* front = nullptr;  // the window itself
    Box damage;                        // to be painted by the panel
    std::vector<Box> areas;            // the panel's own redraw areas inside damage
    bool damageAll = false;            // the window itself needs a whole paint (map, resize...)
    Box exposed;                       // to be copied from back to the window
    bool painted = false;              // back holds a whole paint
    int paintCount = 0;

    Clock::time_point nextTick;
    int ticksSinceBlink = 0;

    // Pointer state of the panel window.
    bool leftDown = false;
    int clickCount = 0;
    Time lastPress = 0;
    int lastPressX = 0, lastPressY = 0;
    bool inInput = false;     // an input event is being handled (a drag may start)
    Time eventTime = CurrentTime;
    int pointerX = 0, pointerY = 0;  // root coordinates of the last pointer event

    int shape = PanelWindow::Arrow;
    int cursorSetCount = 0;
    ::Cursor cursors[6] = {};   // the five panel cursors and the text beam

    XIM im = nullptr;
    std::unique_ptr<Field> typeField;
    std::unique_ptr<Field> searchField;
    int fieldSerial = 0;

    struct Deferred {
        int serial;                  // the field it belongs to, so closing the field cancels it
        std::function<void()> call;
    };
    std::vector<Deferred> deferred;

    std::vector<Modal*> modals;
    int modalRuns = 0;
    MenuSession* menu = nullptr;
    Modal* dialog = nullptr;

    // Drop target state (XDND).
    Window dropSource = None;
    int dropVersion = 0;
    bool dropOffersFiles = false;
    bool dropAwaitingData = false;
    // Drag source: the URI list offered while we own XdndSelection.
    std::string dragUris;

    // x11_window.cpp
    bool open(Display* d, void* parentHandle, int w, int h);
    void close();
    void dispatch(XEvent& event);
    // The panel window's events: its own state first (windowEvent), then input for the panel.
    void handlePanel(XEvent& event);
    bool windowEvent(XEvent& event);  // exposure, mapping, size, protocol and drop messages
    void sendWheel(const XButtonEvent& press);  // buttons 4 and 5, queued clicks taken as one step
    void sendPress(const XButtonEvent& press);
    void countClick(const XButtonEvent& press);  // clickCount: 2 for a double click
    void sendLeave(const XCrossingEvent& crossing);
    void pump(int timeoutMs);
    void runModal(Modal& modal);
    void runDeferred();
    void fireTimer();
    void paintDue();
    void upload(const Box& box);
    void makeSurfaces();
    void damageWhole();
    int msUntilTick() const;
    ::Cursor cursorFor(int shape);
    void defineCursor(Window w, int shape);
    void sendPanelMove(XEvent& event);

    // x11_field.cpp
    Field* fieldOf(Window w);
    void openField(bool search, const std::wstring& text, int x, int y, int w, int h);
    std::wstring closeField(bool search);
    void fieldEvent(Field& field, XEvent& event);
    void fieldFocus(Field& field, const XFocusChangeEvent& focus);
    void fieldPress(Field& field, const XButtonEvent& press);  // caret, word or all by the click count
    void fieldKey(Field& field, XKeyEvent& key);
    int fieldIndexAt(const Field& field, int x) const;  // the text index under a window x
    // Reports a navigation key of the search field once the event is handled (runDeferred).
    void postSearchKey(const Field& field, int key);
    void paintField(Field& field);
    void focusField(Field& field);
    void endTyping(bool accepted);
    void cancelDeferred(int serial);

    // x11_menu.cpp
    int popup(const std::vector<MenuItem>& items, int x, int y);

    // x11_dialogs.cpp
    void message(const std::wstring& text);
    std::string askOpen(const std::vector<std::string>& types);
    std::string askSave(const std::string& folder, const std::string& name, const std::string& type);

    // x11_dnd.cpp
    void dndMessage(XClientMessageEvent& message);
    void dndData(XSelectionEvent& notify);
    void serveDrag(const XSelectionRequestEvent& request);
    void dragFile(const std::string& path);
};

// Helpers shared by the modal windows.
namespace x11win {
// A top-level window for a dialog, transient for the panel's top level, titled "Quorvanta".
Window makeDialogWindow(X11Window::Impl& owner, int x, int y, int w, int h, long events);
// The root position that centres a w x h window over the panel.
void centreOver(X11Window::Impl& owner, int w, int h, int& x, int& y);
// Gives the keyboard focus to a window as soon as it can take it.
void focusWindow(Display* display, Window window);
// The text a key press types (through the input method when there is one) and its keysym.
std::wstring lookupKey(XIC ic, XKeyEvent& key, KeySym& sym);
// The editing keys every one-line editor shares; false when the key edits nothing.
bool editKey(TextEdit& edit, KeySym sym, unsigned state, const std::wstring& typed);
std::wstring fromUtf8(const std::string& text);
// Copies a Cairo image onto a window.
void present(Display* display, Window window, Visual* visual, cairo_surface_t* image, int w, int h);
}  // namespace x11win

}  // namespace qv
