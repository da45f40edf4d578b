// The X11 window's text field and search field: child windows with an editor, input method and reports.
#include <X11/keysym.h>

#include <algorithm>

#include "platform/services.h"
#include "platform/ui_draw.h"
#include "platform/x11_errors.h"
#include "platform/x11_internal.h"
#include "platform/x11_util.h"

namespace qv {

namespace {

// Runs the one-line editors that sit as child windows on the panel window. openField creates the
// window, input context and surfaces, fieldEvent routes each X event to the focus, press or key
// code, and closeField hands back the text and returns the focus. Edits go to the field's TextEdit
// and are then drawn by paintField. Reports to the panel are never made from inside an event: they
// are queued in deferred with the field's serial, so a field that was closed or replaced meanwhile
// does not receive them.
constexpr long kFieldEvents = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                              PointerMotionMask | FocusChangeMask | ExposureMask;

}  // namespace

namespace x11win {

std::wstring fromUtf8(const std::string& in) {
    std::wstring out;
    for (size_t i = 0; i < in.size();) {
        const unsigned char c = in[i];
        // The leading bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. For C3
        // A9 the first byte leaves 3 and the second 0x29, and (3 << 6) | 0x29 is 0xE9. A
        // continuation byte in this place gives 0 and is skipped.
        int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + size_t(length) > in.size()) {
            ++i;  // a stray byte is skipped rather than guessed at
            continue;
        }
        uint32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const unsigned char next = in[i + size_t(k)];
            if ((next & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        // After a broken sequence only the first byte is dropped, because the byte that broke it
        // may itself start a valid character.
        i += valid ? size_t(length) : 1;
        if (valid) out += wchar_t(code);
    }
    return out;
}

std::wstring lookupKey(XIC ic, XKeyEvent& key, KeySym& sym) {
    char buffer[256];
    sym = NoSymbol;
    if (ic) {
        Status status = 0;
        int count = Xutf8LookupString(ic, &key, buffer, int(sizeof buffer) - 1, &sym, &status);
        // On overflow Xlib returns the size it would have needed, not a count of bytes written, so
        // using it would read past the buffer.
        if (status == XLookupNone || status == XBufferOverflow) count = 0;
        // With XLookupChars there is text but no keysym, as when an input method commits a word;
        // sym must then not match a key.
        if (status == XLookupChars) sym = NoSymbol;
        return count > 0 ? fromUtf8(std::string(buffer, size_t(count))) : std::wstring();
    }
    // Without an input method: Latin-1 from Xlib, or the Unicode keysyms.
    const int count = XLookupString(&key, buffer, int(sizeof buffer) - 1, &sym, nullptr);
    // Keysyms with 0x01 in the top byte carry the code point in the rest: 0x010020AC is U+20AC.
    if ((sym & 0xFF000000) == 0x01000000) return std::wstring(1, wchar_t(sym & 0x00FFFFFF));
    std::wstring out;
    // The cast keeps Latin-1 bytes above 0x7F positive: 0xE9 becomes 233, not a negative value.
    for (int i = 0; i < count; ++i) out += wchar_t(static_cast<unsigned char>(buffer[i]));
    return out;
}

// True means that the key belonged to the editor, even if the text stayed the same, for example
// Left at the start. The caller repaints on true and ignores the key on false.
bool editKey(TextEdit& edit, KeySym sym, unsigned state, const std::wstring& typed) {
    const bool ctrl = state & ControlMask;
    const bool shift = state & ShiftMask;
    const int end = int(edit.text.size());
    switch (sym) {
    case XK_Left:
    case XK_KP_Left: edit.move(-1, ctrl, shift); return true;
    case XK_Right:
    case XK_KP_Right: edit.move(1, ctrl, shift); return true;
    case XK_Home:
    case XK_KP_Home: edit.place(0, shift); return true;
    case XK_End:
    case XK_KP_End: edit.place(end, shift); return true;
    case XK_BackSpace: edit.erase(false, ctrl); return true;
    case XK_Delete:
    case XK_KP_Delete:
        // Shift+Delete is a cut, so the selection is copied before erase can remove it.
        if (shift && edit.hasSelection()) platform::copyText(ui::utf8(edit.selection()));
        edit.erase(true, ctrl);
        return true;
    case XK_Insert:
        if (shift) edit.insert(fromUtf8(platform::clipboardText()));
        if (ctrl && edit.hasSelection()) platform::copyText(ui::utf8(edit.selection()));
        return true;
    default: break;
    }
    if (ctrl) {
        // Shift or Caps Lock delivers the capital keysym; 'A' (65) + 32 is 'a' (97), so both forms
        // reach the same shortcut.
        const KeySym lower = sym >= 'A' && sym <= 'Z' ? sym + 32 : sym;
        if (lower == XK_a) {
            edit.selectAll();
        } else if ((lower == XK_c || lower == XK_x) && edit.hasSelection()) {
            platform::copyText(ui::utf8(edit.selection()));
            if (lower == XK_x) edit.insert(L"");
        } else if (lower == XK_v) {
            edit.insert(fromUtf8(platform::clipboardText()));
        } else {
            // Stops here so that the control character such a combination may type is not inserted
            // as text.
            return false;
        }
        return true;
    }
    if (typed.empty()) return false;
    edit.insert(typed);
    return true;
}

}  // namespace x11win

Field* X11Window::Impl::fieldOf(Window w) {
    if (typeField && typeField->window == w) return typeField.get();
    if (searchField && searchField->window == w) return searchField.get();
    return nullptr;
}

// Takes a closing field's queued reports out of the list; other fields' reports stay.
void X11Window::Impl::cancelDeferred(int serial) {
    std::erase_if(deferred, [serial](const Deferred& d) { return d.serial == serial; });
}

// The first call wins. Return followed by a loss of focus reports once, as accepted, because ended
// is already set when the second call comes.
void X11Window::Impl::endTyping(bool accepted) {
    Field* f = typeField.get();
    if (!f || f->ended) return;
    f->ended = true;
    const int serial = f->serial;
    // The lambda holds the serial, not the Field, since the field may be destroyed before the call
    // runs. The serial check also rejects a newer field in the same slot.
    deferred.push_back({serial, [this, serial, accepted] {
                            if (typeField && typeField->serial == serial && events) events->onTyped(accepted);
                        }});
}

void X11Window::Impl::openField(bool search, const std::wstring& text, int x, int y, int w, int h) {
    if (!display || gone) return;
    // At most one field of each kind exists, so an open one is closed first and its text dropped.
    closeField(search);
    auto field = std::make_unique<Field>();
    Field& f = *field;
    f.search = search;
    f.serial = ++fieldSerial;
    f.x = x, f.y = y, f.w = std::max(w, 1), f.h = std::max(h, 1);
    // The font follows the height: 22 pixels give 12, 33 give 18.
    f.fontSize = (f.h * 12) / 22.0;
    f.edit.set(text);
    if (!search) f.edit.selectAll();
    {
        Window focus = None;
        int revert = 0;
        // Must be read before focusField takes the focus; closeField gives it back to this window.
        XGetInputFocus(display, &focus, &revert);
        f.previousFocus = focus;
    }
    XSetWindowAttributes set{};
    // Without a background the server does not clear the window before an Expose, which would
    // flicker; paintField covers the whole area anyway.
    set.background_pixmap = None;
    set.border_pixel = 0;
    set.colormap = colormap;
    set.event_mask = kFieldEvents;
    f.window = XCreateWindow(display, window, f.x, f.y, unsigned(f.w), unsigned(f.h), 0, depth, InputOutput, visual,
                             CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &set);
    defineCursor(f.window, 5);
    if (im) {
        f.ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, f.window,
                         XNFocusWindow, f.window, nullptr);
        if (f.ic) {
            long filter = 0;
            // The input method may need further event types. XSelectInput replaces the whole mask,
            // so the field's own events are passed again with them.
            XGetICValues(f.ic, XNFilterEvents, &filter, nullptr);
            XSelectInput(display, f.window, kFieldEvents | filter);
        }
    }
    f.back = cairo_image_surface_create(CAIRO_FORMAT_RGB24, f.w, f.h);
    f.front = cairo_xlib_surface_create(display, f.window, visual, f.w, f.h);
    XMapRaised(display, f.window);
    (search ? searchField : typeField) = std::move(field);
    // f is still valid here: the move passed on the pointer and left the Field where it was.
    focusField(f);
    paintField(f);
}

void X11Window::Impl::focusField(Field& f) {
    f.focused = true;
    f.caretOn = true;
    ticksSinceBlink = 0;
    x11win::focusWindow(display, f.window);
    if (f.ic) XSetICFocus(f.ic);
}

std::wstring X11Window::Impl::closeField(bool search) {
    std::unique_ptr<Field>& slot = search ? searchField : typeField;
    if (!slot || !display) return {};
    // Emptying the slot first means that fieldOf no longer finds the window, so events still to
    // come for it, such as the FocusOut from its destruction, do not reach a dying field.
    std::unique_ptr<Field> f = std::move(slot);
    cancelDeferred(f->serial);
    std::wstring text = std::move(f->edit.text);
    // The input context and the surfaces refer to the window, so they go before it.
    if (f->ic) XDestroyIC(f->ic);
    cairo_surface_destroy(f->front);
    cairo_surface_destroy(f->back);
    x11::ErrorTrap trap(display);
    Window focus = None;
    int revert = 0;
    // Asked before the window is destroyed, because the server then moves the focus elsewhere and
    // the comparison below would fail.
    XGetInputFocus(display, &focus, &revert);
    if (!gone) XDestroyWindow(display, f->window);
    if (focus == f->window && !gone) {
        // Focus goes back to where it was before the field took it.
        Window back = f->previousFocus;
        // None and PointerRoot are not windows that can be returned to, so the panel's top level
        // takes the focus instead.
        if (back == None || back == PointerRoot || back == f->window)
            back = x11::topLevelOf(display, window);
        XSetInputFocus(display, back, RevertToParent, CurrentTime);
        // The remembered window may have been closed or unmapped since, which makes the request
        // fail; the top level is then the fallback.
        if (trap.failed()) XSetInputFocus(display, x11::topLevelOf(display, window), RevertToParent, CurrentTime);
    }
    return text;
}

// Draws into the off-screen image and copies it in one go, so a half-drawn field is not seen. An
// ended field is drawn as unfocused.
void X11Window::Impl::paintField(Field& f) {
    if (!f.back) return;
    cairo_t* cr = cairo_create(f.back);
    ui::FieldLook look;
    look.fontSize = f.fontSize;
    look.centred = !f.search;
    look.focused = f.focused && !f.ended;
    look.caretOn = f.caretOn;
    look.scale = uiScale;
    ui::paintField(cr, f.w, f.h, f.edit, look, f.scrollX);
    cairo_destroy(cr);
    cairo_surface_flush(f.back);
    cairo_t* out = cairo_create(f.front);
    cairo_set_source_surface(out, f.back, 0, 0);
    cairo_paint(out);
    cairo_destroy(out);
    cairo_surface_flush(f.front);
}

void X11Window::Impl::fieldEvent(Field& f, XEvent& event) {
    switch (event.type) {
    case Expose:
        // count tells how many Expose events still follow; painting on the last one is enough, as
        // the whole field is drawn.
        if (event.xexpose.count == 0) paintField(f);
        return;
    case FocusIn:
    case FocusOut: fieldFocus(f, event.xfocus); return;
    case ButtonPress: fieldPress(f, event.xbutton); return;
    case ButtonRelease:
        if (event.xbutton.button == 1) f.dragging = false;
        return;
    case MotionNotify:
        if (f.dragging && !f.ended) {
            f.edit.place(fieldIndexAt(f, event.xmotion.x), true);
            paintField(f);
        }
        return;
    case KeyPress: fieldKey(f, event.xkey); return;
    default: return;
    }
}

// The look must carry the same font size, centring and scale as in paintField, or a click would
// land on another character than the one drawn there.
int X11Window::Impl::fieldIndexAt(const Field& f, int x) const {
    ui::FieldLook look;
    look.fontSize = f.fontSize;
    look.centred = !f.search;
    look.scale = uiScale;
    return ui::fieldIndexAt(f.w, f.edit, look, f.scrollX, x);
}

// The key numbers are those fieldKey passes: 1 up, 2 down, 3 Return, 4 Escape, 5 page up, 6 page
// down.
void X11Window::Impl::postSearchKey(const Field& f, int key) {
    const int serial = f.serial;
    deferred.push_back({serial, [this, serial, key] {
                            if (searchField && searchField->serial == serial && events) events->onSearchKey(key);
                        }});
}

void X11Window::Impl::fieldFocus(Field& f, const XFocusChangeEvent& focus) {
    // A menu's keyboard grab borrows the focus; only a real move in or away counts.
    if (focus.mode == NotifyGrab || focus.mode == NotifyUngrab || focus.detail == NotifyPointer) return;
    if (focus.type == FocusIn) {
        f.focused = true;
        f.caretOn = true;
        if (f.ic) XSetICFocus(f.ic);
        paintField(f);
        return;
    }
    // The focus only moved to a child of the field's own window, so it has not left.
    if (focus.detail == NotifyInferior) return;
    f.focused = false;
    if (f.ic) XUnsetICFocus(f.ic);
    paintField(f);
    // Leaving the text field ends it as not accepted; the search field just stays open without
    // focus.
    if (!f.search) endTyping(false);
}

void X11Window::Impl::fieldPress(Field& f, const XButtonEvent& b) {
    if (b.button != 1 || f.ended) return;
    // One click places the caret (Shift extends), two select a word, three everything.
    const Time since = (b.time - f.lastClick) & 0xFFFFFFFFul;
    // Server times are 32-bit milliseconds that wrap, and the mask keeps the difference right:
    // from 0xFFFFFF00 to 0x64 it is 356, still a repeated click. A fourth quick click selects
    // everything again.
    f.clicks = since <= 400 ? f.clicks + 1 : 1;
    f.lastClick = b.time;
    if (f.clicks == 1) {
        f.edit.place(fieldIndexAt(f, b.x), b.state & ShiftMask);
        f.dragging = true;
    } else if (f.clicks == 2) {
        f.edit.selectWord(fieldIndexAt(f, b.x));
    } else {
        f.edit.selectAll();
    }
    if (!f.focused) focusField(f);
    f.caretOn = true;
    paintField(f);
}

void X11Window::Impl::fieldKey(Field& f, XKeyEvent& key) {
    KeySym sym = NoSymbol;
    const std::wstring typed = x11win::lookupKey(f.ic, key, sym);
    if (f.ended) return;  // the finished text field takes no more keys
    const bool shift = key.state & ShiftMask;
    // Return, Escape and Tab end a text field; in the search field the navigation keys go to the panel.
    switch (sym) {
    case XK_Return:
    case XK_KP_Enter:
        if (f.search)
            postSearchKey(f, 3);
        else
            endTyping(true);
        // endTyping only queued its report, so the field still exists and can be painted in its
        // ended look.
        paintField(f);
        return;
    case XK_Escape:
        if (f.search)
            postSearchKey(f, 4);
        else
            endTyping(false);
        paintField(f);
        return;
    case XK_Tab:
    case XK_ISO_Left_Tab:
        if (!f.search) {
            endTyping(false);
            paintField(f);
        }
        return;
    case XK_Up:
    case XK_KP_Up:
        if (f.search)
            postSearchKey(f, 1);
        else
            f.edit.place(0, shift);
        break;
    case XK_Down:
    case XK_KP_Down:
        if (f.search)
            postSearchKey(f, 2);
        else
            f.edit.place(int(f.edit.text.size()), shift);
        break;
    case XK_Page_Up:
    case XK_KP_Page_Up:
        if (f.search) postSearchKey(f, 5);
        return;
    case XK_Page_Down:
    case XK_KP_Page_Down:
        if (f.search) postSearchKey(f, 6);
        return;
    default:
        // A key that edits nothing leaves without a repaint and without restarting the caret's
        // blink.
        if (!x11win::editKey(f.edit, sym, key.state, typed)) return;
        break;
    }
    f.caretOn = true;
    ticksSinceBlink = 0;
    paintField(f);
}

}  // namespace qv
