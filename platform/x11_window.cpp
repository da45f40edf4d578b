// The X11 panel window: creation, the event loop and its nested loops, painting, the timer, pointer input.
#include "platform/x11_window.h"

#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/cairo_text.h"
#include "platform/offscreen_window.h"
#include "platform/x11_errors.h"
#include "platform/x11_internal.h"
#include "platform/x11_util.h"

namespace qv {

namespace {

// Runs the panel in an X window: pump waits on the connection, passes events to dispatch, fires
// the timer, paints what is due and runs deferred calls. Painting has two stages: damage gathers
// what the panel must redraw into the back image, exposed what need only be copied from there to
// the window. Menus and dialogs nest by having runModal call pump while they are on the modals
// stack, and the panel's own input is dropped meanwhile. The public methods mostly forward to
// Impl, which open sets up and close takes down.
constexpr auto kTick = std::chrono::microseconds(33333);  // the panel's 1/30 s timer
constexpr Time kDoubleClickMs = 400;
constexpr int kDoubleClickSlop = 5;   // pixels the second press may be away from the first
constexpr int kBlinkTicks = 16;       // caret half-period in timer ticks (about half a second)

}  // namespace

// Grows the box to the smallest one that holds both, gaps included: (0,0) 10x10 plus (20,20) 5x5
// gives 0,0 to 25,25. An empty box takes the new area as it is, so its old corner does not count.
void Box::add(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    if (empty()) {
        x0 = x, y0 = y, x1 = x + w, y1 = y + h;
        return;
    }
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + w), y1 = std::max(y1, y + h);
}

// ---- Opening and closing ----

bool X11Window::Impl::open(Display* d, void* parentHandle, int w, int h) {
    // Stored before anything can fail, because close() returns at once without a display and
    // create() relies on it to undo a failed open.
    display = d;
    x11::adopt(d);
    screen = DefaultScreen(d);
    root = RootWindow(d, screen);
    width = std::max(w, 1);
    height = std::max(h, 1);
    auto intern = [d](const char* name) { return XInternAtom(d, name, False); };
    // The values fill the members by position, so this order has to match their declaration.
    atoms = {intern("WM_PROTOCOLS"), intern("WM_DELETE_WINDOW"), intern("UTF8_STRING"), intern("TARGETS"),
             intern("text/uri-list"), intern("XdndAware"), intern("XdndProxy"), intern("XdndEnter"),
             intern("XdndPosition"), intern("XdndStatus"), intern("XdndLeave"), intern("XdndDrop"),
             intern("XdndFinished"), intern("XdndSelection"), intern("XdndTypeList"), intern("XdndActionCopy"),
             intern("QUORVANTA_DROP"), intern("WM_TRANSIENT_FOR"), intern("_NET_WM_STATE"),
             intern("_NET_WM_STATE_MODAL"), intern("_NET_WM_PID"), intern("QUORVANTA_TIME")};

    Window wanted = parentHandle ? Window(reinterpret_cast<uintptr_t>(parentHandle)) : root;
    XWindowAttributes attributes{};
    bool valid = false;
    {
        // The handle comes from the host and may name no living window; the trap turns the X error
        // into a failed lookup.
        x11::ErrorTrap trap(d);
        valid = XGetWindowAttributes(d, wanted, &attributes) != 0;
        if (trap.failed()) valid = false;
    }
    // An InputOnly window cannot have a child that draws. It is treated like a bad handle, and the
    // panel becomes a top-level window.
    if (!valid || attributes.c_class == InputOnly) {
        wanted = root;
        XGetWindowAttributes(d, root, &attributes);
    }
    parent = wanted;
    topLevel = parent == root;
    visual = topLevel ? DefaultVisual(d, screen) : attributes.visual;
    depth = topLevel ? DefaultDepth(d, screen) : attributes.depth;
    colormap = topLevel ? DefaultColormap(d, screen) : attributes.colormap;

    XSetWindowAttributes set{};
    set.background_pixmap = None;  // the server never clears the window: no flicker before a paint
    // Without an explicit border pixel the border would be copied from the parent, which X refuses
    // when the depths differ.
    set.border_pixel = 0;
    set.colormap = colormap;
    // Keeps the old pixels at the top left when the size changes; the default gravity would
    // discard them.
    set.bit_gravity = NorthWestGravity;
    set.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     EnterWindowMask | LeaveWindowMask | PropertyChangeMask;
    // A top-level window hears the keyboard (an embedded one leaves keys to its host): keys no
    // child takes come up to it.
    if (topLevel) set.event_mask |= KeyPressMask;
    window = XCreateWindow(d, parent, 0, 0, unsigned(width), unsigned(height), 0, depth, InputOutput, visual,
                           CWBackPixmap | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask, &set);
    if (!window) return false;
    if (topLevel) {
        x11::setTitle(d, window, "Quorvanta");
        XClassHint hint{const_cast<char*>("quorvanta"), const_cast<char*>("Quorvanta")};
        XSetClassHint(d, window, &hint);
        XSetWMProtocols(d, window, &atoms.wmDelete, 1);
        XSizeHints* size = XAllocSizeHints();
        // Equal minimum and maximum sizes ask the window manager not to let the user resize the
        // panel.
        size->flags = PMinSize | PMaxSize;
        size->min_width = size->max_width = width;
        size->min_height = size->max_height = height;
        XSetWMNormalHints(d, window, size);
        XFree(size);
        XWMHints* wm = XAllocWMHints();
        wm->flags = InputHint;
        wm->input = True;
        XSetWMHints(d, window, wm);
        XFree(wm);
        // Xlib reads 32-bit property items as longs, so an int here would be read past its end
        // where a long is wider.
        const long pid = getpid();
        XChangeProperty(d, window, atoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    const long version = 5;
    XChangeProperty(d, window, atoms.xdndAware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    makeSurfaces();
    XMapWindow(d, window);
    XFlush(d);

    // 144 dpi gives 1.5, while 72 dpi, which is 75 percent, is raised to 1.0.
    uiScale = std::clamp(x11::resourcePercent(XResourceManagerString(d)) / 100.0, 1.0, 4.0);
    XSetLocaleModifiers("");
    im = XOpenIM(d, nullptr, nullptr, nullptr);
    // The input method named in the environment may not be running. "@im=none" asks for Xlib's
    // built-in one instead; if that fails too, im stays null and close() skips it.
    if (!im) {
        XSetLocaleModifiers("@im=none");
        im = XOpenIM(d, nullptr, nullptr, nullptr);
    }
    nextTick = Clock::now() + kTick;
    damageWhole();
    return true;
}

// Drops events first, so closing the fields cannot call back into the panel through it. A second
// call returns early, because display is null by then.
void X11Window::Impl::close() {
    events = nullptr;
    if (!display) return;
    if (typeField) closeField(false);
    if (searchField) closeField(true);
    deferred.clear();
    // front draws through the connection, so it has to go before the window and the display do.
    if (front) cairo_surface_destroy(front);
    if (back) cairo_surface_destroy(back);
    front = back = nullptr;
    {
        // A host can destroy the parent, and this window with it, before the DestroyNotify that
        // sets gone has been handled.
        x11::ErrorTrap trap(display);
        if (window && !gone) XDestroyWindow(display, window);
        for (::Cursor& c : cursors)
            if (c) XFreeCursor(display, c);
    }
    if (im) XCloseIM(im);
    XSync(display, False);
    x11::release(display);
    XCloseDisplay(display);
    display = nullptr;
}

// damageAll makes paintDue ignore the separate areas and tell the panel that everything is to be
// drawn.
void X11Window::Impl::damageWhole() {
    damage.add(0, 0, width, height);
    damageAll = true;
}

// Replaces the back image with one of the current size and copies the old picture to its top left,
// so there is something to show until the next paint. Added space starts black. front stays the
// same surface and only learns the new size.
void X11Window::Impl::makeSurfaces() {
    cairo_surface_t* old = back;
    back = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(back);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (old) {
        cairo_set_source_surface(cr, old, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(old);
    }
    cairo_destroy(cr);
    if (!front)
        front = cairo_xlib_surface_create(display, window, visual, width, height);
    else
        cairo_xlib_surface_set_size(front, width, height);
}

// ---- The loop ----

int X11Window::Impl::msUntilTick() const {
    // The cast drops the fraction, so 1 is added to keep poll from waking just before the tick:
    // 12.7 ms left gives 13. An overdue tick gives 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
    return int(std::clamp<long>(left + 1, 0, 1000));
}

// One turn of the loop. Events are handled before the timer and the paint, so redraws they ask for
// are drawn in this same turn.
void X11Window::Impl::pump(int timeoutMs) {
    if (!display) return;
    Modal* modal = modals.empty() ? nullptr : modals.back();
    const int extra = modal ? modal->fd() : -1;
    // Xlib may already have read events into its own queue, where poll cannot see them, so
    // XPending is asked first. With a modal's descriptor to watch, poll runs even then, with a
    // wait of 0, so a busy event queue cannot starve it.
    if (!XPending(display) || extra >= 0) {
        pollfd waits[2] = {{ConnectionNumber(display), POLLIN, 0}, {extra, POLLIN, 0}};
        const int wait = XPending(display) ? 0 : std::max(0, std::min(timeoutMs, msUntilTick()));
        if (poll(waits, extra >= 0 ? 2 : 1, wait) > 0 && extra >= 0 && (waits[1].revents & (POLLIN | POLLHUP)))
            modal->readable();
    }
    while (display && XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        dispatch(event);
    }
    fireTimer();
    paintDue();
    runDeferred();
    // Requests made by the paint would otherwise sit in Xlib's buffer until the next turn.
    XFlush(display);
}

// Blocks until the modal finishes, the window is gone or the panel is closed. Only a pointer to
// the modal is stacked, so it must live through the call. Runs can nest, and the innermost one is
// offered events first. modalRuns only ever counts up, which lets sendPress notice that a modal
// ran during a callback.
void X11Window::Impl::runModal(Modal& modal) {
    modals.push_back(&modal);
    ++modalRuns;
    while (!modal.finished() && !gone && events) {
        pump(std::min(modal.waitMs(), msUntilTick()));
        // Called after every turn, even one without events, so a modal can act on time alone;
        // waitMs limits how long the turn before it may wait.
        modal.poll();
    }
    modals.pop_back();
    // Crossing events were the modal's; a pointer that ended up outside has left the panel.
    if (modals.empty() && events && !gone && display) {
        Window r, c;
        int rx, ry, x, y;
        unsigned mask = 0;
        if (XQueryPointer(display, window, &r, &c, &rx, &ry, &x, &y, &mask) &&
            (x < 0 || y < 0 || x >= width || y >= height)) {
            events->onLeave();
            if (shape != PanelWindow::Arrow) {
                shape = PanelWindow::Arrow;
                defineCursor(window, shape);
                ++cursorSetCount;
            }
        }
    }
}

void X11Window::Impl::runDeferred() {
    while (!deferred.empty()) {
        Deferred next = std::move(deferred.front());
        // Removed before it is called, because the call may queue more or run a nested loop that
        // comes back here; left in place, it would run twice.
        deferred.erase(deferred.begin());
        next.call();
    }
}

void X11Window::Impl::fireTimer() {
    const auto now = Clock::now();
    if (now < nextTick) return;
    nextTick += kTick;
    // Normally the next tick counts from the last due time, so small delays do not add up: due at
    // 0 and run at 10 ms, the next is at 33.3. Run at 200 ms, the next would already be 166.7 ms
    // late, so it moves to 233.3.
    if (now - nextTick > kTick) nextTick = now + kTick;  // after a stall, no burst of ticks
    if (++ticksSinceBlink >= kBlinkTicks) {
        ticksSinceBlink = 0;
        for (Field* f : {typeField.get(), searchField.get()}) {
            if (f && f->focused) {
                f->caretOn = !f->caretOn;
                paintField(*f);
            }
        }
    }
    if (events) events->onTimer();
}

// Until the window is mapped, damage and exposed simply pile up and wait. Nothing is lost by
// calling this early.
void X11Window::Impl::paintDue() {
    if (gone || !events || !isMapped) return;
    if (!damage.empty()) {
        const Box area = damage;
        // Only the panel's own areas are due: it may draw just what they touch, clipped to
        // exactly those areas so nothing between them is painted over.
        const bool whole = damageAll;
        std::vector<Box> parts;
        // Areas, damage and damageAll are all taken and reset before onPaint, so a redraw asked
        // for during the paint is kept for the next pass instead of being wiped afterwards.
        parts.swap(areas);
        damage = {};
        damageAll = false;
        cairo_t* cr = cairo_create(back);
        if (whole) {
            cairo_rectangle(cr, area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
        } else {
            for (const Box& part : parts) cairo_rectangle(cr, part.x0, part.y0, part.x1 - part.x0, part.y1 - part.y0);
        }
        cairo_clip(cr);
        {
            // The inner block ends g before the cairo context it draws on is destroyed.
            Gdiplus::Graphics g = Gdiplus::GraphicsAccess::make(cr);
            cairo_save(cr);
            events->onPaint(g, whole);
            cairo_restore(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(back);
        painted = true;
        ++paintCount;
        // What was just drawn must also reach the window, so it joins any exposed area and both go
        // up in one copy.
        exposed.add(area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
    }
    // Reached without damage when the window was merely uncovered: the back image is still valid,
    // so the panel is not asked to paint.
    if (!exposed.empty()) {
        upload(exposed);
        exposed = {};
    }
}

void X11Window::Impl::upload(const Box& box) {
    cairo_t* cr = cairo_create(front);
    cairo_set_source_surface(cr, back, 0, 0);
    cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(front);
}

// Offers an event in a set order: the input method, the top modal, a text field, a drag's
// selection request, then the panel. The first taker ends the search.
void X11Window::Impl::dispatch(XEvent& event) {
    if (XFilterEvent(&event, None)) return;  // the input method took it (a compose sequence)
    if (!modals.empty() && modals.back()->handle(event)) return;
    const Window target = event.xany.window;
    if (Field* field = fieldOf(target)) {
        const bool input = event.type == KeyPress || event.type == ButtonPress || event.type == ButtonRelease ||
                           event.type == MotionNotify;
        // While a modal is up a field loses its keys and pointer input, but still gets the rest,
        // such as exposes.
        if (!input || modals.empty()) fieldEvent(*field, event);
    } else if (event.type == SelectionRequest) {
        serveDrag(event.xselectionrequest);
    } else if (target == window) {
        handlePanel(event);
    }
    runDeferred();  // reports wait until the event that caused them is handled
}

// ---- Panel events ----

::Cursor X11Window::Impl::cursorFor(int which) {
    // The index is the PanelWindow cursor value, so the order here must follow that enum. Each
    // cursor is created on first use and kept until close() frees it.
    static constexpr unsigned kShapes[6] = {XC_left_ptr, XC_hand2, XC_crosshair, XC_sb_h_double_arrow, XC_hand1,
                                            XC_xterm};
    which = std::clamp(which, 0, 5);
    if (!cursors[which]) cursors[which] = XCreateFontCursor(display, kShapes[which]);
    return cursors[which];
}

void X11Window::Impl::defineCursor(Window w, int which) { XDefineCursor(display, w, cursorFor(which)); }

void X11Window::Impl::handlePanel(XEvent& event) {
    // Comes before the modal check because exposes, resizes and close requests must be handled
    // even under a menu or dialog.
    if (windowEvent(event)) return;
    if (!events || !modals.empty()) return;  // input waits while a menu or dialog is up
    switch (event.type) {
    case ButtonPress:
        // X reports the wheel as buttons: 4 is up and 5 is down.
        if (event.xbutton.button == 4 || event.xbutton.button == 5)
            sendWheel(event.xbutton);
        else
            sendPress(event.xbutton);
        return;
    case ButtonRelease:
        // A release counts only if its press reached the panel, so onUp is not sent without an
        // onDown before it.
        if (event.xbutton.button == 1 && leftDown) {
            leftDown = false;
            eventTime = event.xbutton.time;
            events->onUp();
        }
        return;
    case MotionNotify: sendPanelMove(event); return;
    case KeyPress: {
        char text[16];
        KeySym sym = NoSymbol;
        XLookupString(&event.xkey, text, int(sizeof text), &sym, nullptr);
        // Latin-1 keysyms are their characters; Unicode keysyms carry theirs below 0x01000000.
        uint32_t character = 0;
        // Keysym 0xE9 is sent as it is and 0x010020AC becomes 0x20AC. Arrow and function keys lie
        // at 0xFF00 and above, match neither form, stay 0 and are not sent.
        if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) character = uint32_t(sym);
        else if ((sym & 0xFF000000) == 0x01000000) character = uint32_t(sym & 0x00FFFFFF);
        eventTime = event.xkey.time;
        if (character != 0) events->onKey(character, event.xkey.state & ShiftMask, event.xkey.state & ControlMask);
        return;
    }
    case LeaveNotify: sendLeave(event.xcrossing); return;
    default: return;
    }
}

// Handles what concerns the window rather than the user's input, and returns false for everything
// else so that handlePanel goes on with it.
bool X11Window::Impl::windowEvent(XEvent& event) {
    switch (event.type) {
    case Expose:
        exposed.add(event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height);
        // Before the first paint the back image is only black, so copying it would not do.
        if (!painted) damageWhole();
        return true;
    case MapNotify:
        isMapped = true;
        if (!painted) damageWhole();
        return true;
    case UnmapNotify: isMapped = false; return true;
    case DestroyNotify:
        if (event.xdestroywindow.window == window) gone = true;
        return true;
    case ReparentNotify: parent = event.xreparent.parent; return true;
    case ConfigureNotify:
        // resize() stores the new size before asking for it, so the notice it causes finds nothing
        // changed and the surfaces are not built twice.
        if (event.xconfigure.width != width || event.xconfigure.height != height) {
            width = std::max(event.xconfigure.width, 1);
            height = std::max(event.xconfigure.height, 1);
            makeSurfaces();
            damageWhole();
        }
        return true;
    case ClientMessage:
        // Only noted here; the window stays open, and whoever runs the panel learns of it through
        // closeRequested().
        if (event.xclient.message_type == atoms.wmProtocols && Atom(event.xclient.data.l[0]) == atoms.wmDelete)
            closeAsked = true;
        else
            dndMessage(event.xclient);
        return true;
    case SelectionNotify: dndData(event.xselection); return true;
    default: return false;
    }
}

void X11Window::Impl::sendWheel(const XButtonEvent& b) {
    pointerX = b.x_root, pointerY = b.y_root;
    eventTime = b.time;
    const bool shift = b.state & ShiftMask;
    // Wheel clicks already queued arrive as one step, so a fast spin moves further.
    int delta = b.button == 4 ? 1 : -1;
    XEvent next;
    // Each wheel click is a press and a release, so releases are taken off the queue without
    // counting. The first event of another kind, or with a different Shift state, stops the loop
    // and stays queued, which keeps the order of events intact.
    while (XPending(display)) {
        XPeekEvent(display, &next);
        const XButtonEvent& n = next.xbutton;
        if ((next.type != ButtonPress && next.type != ButtonRelease) || n.window != window ||
            (n.button != 4 && n.button != 5) || bool(n.state & ShiftMask) != shift)
            break;
        XNextEvent(display, &next);
        if (next.type == ButtonPress) delta += n.button == 4 ? 1 : -1;
    }
    // Five queued clicks up give 5, sent as 3. One up and one down cancel out, and nothing is
    // sent.
    delta = std::clamp(delta, -3, 3);
    if (delta != 0) events->onWheel(float(b.x), float(b.y), float(delta), shift);
}

void X11Window::Impl::sendPress(const XButtonEvent& b) {
    pointerX = b.x_root, pointerY = b.y_root;
    eventTime = b.time;
    // A press on the panel itself ends typing before the panel hears of the press.
    if (typeField && !typeField->ended) endTyping(false);
    // onDown or onRight may not return until a whole menu or dialog has run; comparing this count
    // afterwards shows whether one did.
    const int modalsBefore = modalRuns;
    inInput = true;
    if (b.button == 1) {
        countClick(b);
        leftDown = true;
        events->onDown(float(b.x), float(b.y), b.state & ShiftMask, b.state & ControlMask, clickCount == 2);
    } else if (b.button == 3) {
        events->onRight(float(b.x), float(b.y));
    }
    inInput = false;
    // A menu, dialog or drag that the press started took the release with it.
    if (leftDown && modalRuns != modalsBefore && display && !gone) {
        Window r, c;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        // If the button is still held, its release is yet to come, and leftDown must stay set for
        // onUp to be sent.
        if (XQueryPointer(display, window, &r, &c, &rx, &ry, &wx, &wy, &mask) && !(mask & Button1Mask))
            leftDown = false;
    }
}

void X11Window::Impl::countClick(const XButtonEvent& b) {
    const bool near = std::abs(b.x - lastPressX) <= kDoubleClickSlop && std::abs(b.y - lastPressY) <= kDoubleClickSlop;
    // Server time is 32 bits of milliseconds and wraps, while Time may be wider. Masking keeps the
    // difference right: from 0xFFFFFF9C to 100 is 200 ms.
    const Time since = (b.time - lastPress) & 0xFFFFFFFFul;
    // A third quick press counts 3, and sendPress looks for exactly 2, so a triple click gives one
    // double-click. Distance and time are measured from the press just before, not from the first.
    clickCount = (clickCount > 0 && near && since <= kDoubleClickMs) ? clickCount + 1 : 1;
    lastPress = b.time;
    lastPressX = b.x, lastPressY = b.y;
}

void X11Window::Impl::sendLeave(const XCrossingEvent& crossing) {
    // Grabs starting or ending also send crossings, with another mode, and NotifyInferior means
    // the pointer moved onto a child window such as a field. In neither case has it left the
    // panel.
    if (crossing.mode != NotifyNormal || crossing.detail == NotifyInferior) return;
    events->onLeave();
    // shape must change together with the real cursor, because cursor() skips an arrow request
    // when shape already says Arrow.
    if (shape != PanelWindow::Arrow) {
        shape = PanelWindow::Arrow;
        defineCursor(window, shape);
        ++cursorSetCount;
    }
}

void X11Window::Impl::sendPanelMove(XEvent& event) {
    // Only the newest of the queued motions matters.
    XEvent next;
    while (XPending(display)) {
        XPeekEvent(display, &next);
        // Stops at the first event that is not a motion of this window, so a press or release is
        // still seen between the moves around it.
        if (next.type != MotionNotify || next.xmotion.window != window) break;
        XNextEvent(display, &event);
    }
    const XMotionEvent& m = event.xmotion;
    pointerX = m.x_root, pointerY = m.y_root;
    eventTime = m.time;
    inInput = true;
    events->onMove(float(m.x), float(m.y), m.state & ShiftMask);
    inInput = false;
}

// ---- Shared by the modal windows ----

namespace x11win {

// Centres across and places the window a third of the way down: a 300x300 dialog over a 900x600
// panel at (100,50) goes to (400,150). The result is kept on the screen; one larger than the
// screen starts at 0, where the inner max keeps clamp's upper limit from going below its lower
// one.
void centreOver(X11Window::Impl& owner, int w, int h, int& x, int& y) {
    int px = 0, py = 0;
    Window child;
    XTranslateCoordinates(owner.display, owner.window, owner.root, 0, 0, &px, &py, &child);
    const int screenW = DisplayWidth(owner.display, owner.screen), screenH = DisplayHeight(owner.display, owner.screen);
    x = std::clamp(px + (owner.width - w) / 2, 0, std::max(0, screenW - w));
    y = std::clamp(py + (owner.height - h) / 3, 0, std::max(0, screenH - h));
}

// Creates the window without mapping it, so the hints below are in place when the window manager
// first sees it. It is a child of the root with the default visual, even when the panel is
// embedded in a parent that uses another.
Window makeDialogWindow(X11Window::Impl& owner, int x, int y, int w, int h, long events) {
    Display* d = owner.display;
    XSetWindowAttributes set{};
    set.background_pixmap = None;
    set.border_pixel = 0;
    set.colormap = DefaultColormap(d, owner.screen);
    set.event_mask = events | ExposureMask | StructureNotifyMask;
    const Window w_ = XCreateWindow(d, owner.root, x, y, unsigned(w), unsigned(h), 0, DefaultDepth(d, owner.screen),
                                    InputOutput, DefaultVisual(d, owner.screen),
                                    CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &set);
    x11::setTitle(d, w_, "Quorvanta");
    x11::setWindowType(d, w_, "_NET_WM_WINDOW_TYPE_DIALOG");
    XClassHint hint{const_cast<char*>("quorvanta"), const_cast<char*>("Quorvanta")};
    XSetClassHint(d, w_, &hint);
    // An embedded panel is not a window the window manager handles, so the dialog is tied to the
    // ancestor just below the root.
    XSetTransientForHint(d, w_, x11::topLevelOf(d, owner.window));
    XSetWMProtocols(d, w_, &owner.atoms.wmDelete, 1);
    // The state is written directly because the window is not mapped yet; once it is, changes have
    // to be asked for by a message to the root.
    XChangeProperty(d, w_, owner.atoms.netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&owner.atoms.netWmStateModal), 1);
    XSizeHints* size = XAllocSizeHints();
    // PPosition marks x and y as chosen by the program, so the window manager has a reason to keep
    // them.
    size->flags = PPosition | PMinSize | PMaxSize;
    size->x = x, size->y = y;
    size->min_width = size->max_width = w;
    size->min_height = size->max_height = h;
    XSetWMNormalHints(d, w_, size);
    XFree(size);
    XWMHints* wm = XAllocWMHints();
    wm->flags = InputHint;
    wm->input = True;
    XSetWMHints(d, w_, wm);
    XFree(wm);
    return w_;
}

void focusWindow(Display* display, Window window) {
    // X raises an error when the window is not viewable, for instance when it is not mapped yet;
    // the trap catches that.
    x11::ErrorTrap trap(display);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
}

// Copies a finished image to the window through a surface made for this one call, so no surface is
// left to outlive the window. The flush shows it without waiting for the next turn of the loop.
void present(Display* display, Window window, Visual* visual, cairo_surface_t* image, int w, int h) {
    cairo_surface_t* target = cairo_xlib_surface_create(display, window, visual, w, h);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    XFlush(display);
}

}  // namespace x11win

// ---- The PanelWindow operations ----

std::unique_ptr<X11Window> X11Window::create(void* parent, int width, int height, PanelEvents& events,
                                             const char* displayName) {
    // A null name makes Xlib use the DISPLAY environment variable.
    Display* display = XOpenDisplay(displayName);
    if (!display) return nullptr;
    auto impl = std::make_unique<Impl>();
    // Only the address is kept, so the events object must outlive the window or at least its
    // close().
    impl->events = &events;
    if (!impl->open(display, parent, width, height)) {
        impl->close();
        return nullptr;
    }
    return std::unique_ptr<X11Window>(new X11Window(std::move(impl)));
}

X11Window::X11Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Window::~X11Window() { impl_->close(); }

void* X11Window::native() const { return reinterpret_cast<void*>(uintptr_t(impl_->window)); }

// Only records the damage; the painting happens in the next pump.
void X11Window::redraw() { impl_->damageWhole(); }

// Clips the area to the panel: x -5 with width 20 becomes 0 to 15, and one wholly outside is
// ignored. damage and areas must be updated together, since paintDue starts on damage but clips to
// areas; with damage alone, the clip would be empty and nothing drawn.
void X11Window::redrawArea(const Area& area) {
    const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
    const int x1 = std::min(area.x + area.width, impl_->width), y1 = std::min(area.y + area.height, impl_->height);
    if (x1 <= x0 || y1 <= y0) return;
    impl_->damage.add(x0, y0, x1 - x0, y1 - y0);
    impl_->areas.push_back({x0, y0, x1, y1});
}

// Nothing to do: X itself sends the pointer's events to the window that got a press until the
// buttons are released.
void X11Window::capture(bool) {}

void X11Window::cursor(Cursor c) {
    Impl& w = *impl_;
    // A value outside the enum's range becomes the arrow.
    const int wanted = (c >= Arrow && c <= OpenHand) ? int(c) : int(Arrow);
    if (wanted == Arrow && w.shape == Arrow) return;
    w.shape = wanted;
    w.defineCursor(w.window, wanted);
    ++w.cursorSetCount;
    XFlush(w.display);
}

void X11Window::resize(int width, int height) {
    Impl& w = *impl_;
    width = std::max(width, 1), height = std::max(height, 1);
    if (width == w.width && height == w.height) return;
    w.width = width, w.height = height;
    // The hints pin the size, so they have to change before the resize request, or the window
    // manager could hold the window to the old size.
    if (w.topLevel) {
        XSizeHints* size = XAllocSizeHints();
        size->flags = PMinSize | PMaxSize;
        size->min_width = size->max_width = width;
        size->min_height = size->max_height = height;
        XSetWMNormalHints(w.display, w.window, size);
        XFree(size);
    }
    XResizeWindow(w.display, w.window, unsigned(width), unsigned(height));
    w.makeSurfaces();
    w.damageWhole();
    XFlush(w.display);
}

int X11Window::popup(const std::vector<MenuItem>& items, int x, int y) { return impl_->popup(items, x, y); }

// The flag picks the field, false for typing and true for searching, and closeField takes it the
// same way.
void X11Window::typeStart(const std::wstring& text, int x, int y, int w, int h) {
    impl_->openField(false, text, x, y, w, h);
}

std::wstring X11Window::typeEnd() { return impl_->closeField(false); }

void X11Window::searchStart(const std::wstring& text, int x, int y, int w, int h) {
    impl_->openField(true, text, x, y, w, h);
}

std::wstring X11Window::searchText() const {
    return impl_->searchField ? impl_->searchField->edit.text : std::wstring();
}

void X11Window::searchFocus() {
    if (impl_->searchField && !impl_->searchField->focused) impl_->focusField(*impl_->searchField);
}

void X11Window::searchEnd() { impl_->closeField(true); }

std::string X11Window::askOpen(const std::vector<std::string>& fileTypes) { return impl_->askOpen(fileTypes); }

std::string X11Window::askSave(const std::string& folder, const std::string& name, const std::string& fileType) {
    return impl_->askSave(folder, name, fileType);
}

void X11Window::message(const wchar_t* text) { impl_->message(text ? text : L""); }

void X11Window::dragFile(const std::string& path) { impl_->dragFile(path); }

// Takes one turn without waiting. A host can wait on eventFd() for at most idleTimeout()
// milliseconds and then call this.
void X11Window::idle() { impl_->pump(0); }

int X11Window::eventFd() const { return impl_->display ? ConnectionNumber(impl_->display) : -1; }

int X11Window::idleTimeout() const { return impl_->msUntilTick(); }

// Also true once the window has been destroyed from outside, when no close message ever came.
bool X11Window::closeRequested() const { return impl_->closeAsked || impl_->gone; }

int X11Window::cursorSets() const { return impl_->cursorSetCount; }

bool X11Window::mapped() const { return impl_->isMapped; }

bool X11Window::dialogOpen() const { return impl_->dialog != nullptr; }
unsigned long X11Window::dialogWindow() const { return impl_->dialog ? impl_->dialog->ownWindow() : 0; }

int X11Window::paints() const { return impl_->paintCount; }

// Without a display, or when the window cannot be made, the caller still gets a working object: an
// offscreen panel with the same size and events.
std::unique_ptr<PanelWindow> PanelWindow::open(void* parent, int width, int height, PanelEvents& events) {
    if (auto window = X11Window::create(parent, width, height, events)) return window;
    return std::make_unique<OffscreenWindow>(width, height, events);
}

}  // namespace qv
