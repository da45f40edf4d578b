// Popup menus of the X11 window: override-redirect windows with cascading submenus, mouse and keys.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cwctype>

#include "platform/ui_draw.h"
#include "platform/x11_errors.h"
#include "platform/x11_internal.h"
#include "platform/x11_util.h"

namespace qv {

namespace {

// Keeps a stack of open menu windows, the deepest last in levels_, under a pointer and keyboard
// grab. popup builds the session, whose constructor opens the first level and takes the grabs, and
// runModal feeds it events until done_ is set; result_ is then the chosen id, or 0. Mouse movement
// goes through hover, which selects rows at once but only schedules submenu changes; poll carries
// these out after the delay and also does the auto-scrolling. Keys act on the deepest level
// without delay. Item lists are held by pointer and must outlive the session.
constexpr auto kSubmenuDelay = std::chrono::milliseconds(180);  // lets the pointer cross other rows
constexpr auto kClickGrace = std::chrono::milliseconds(300);    // a release this soon only opened the menu
constexpr auto kScrollEvery = std::chrono::milliseconds(40);
// A shaking hand is not a drag: 4 pixels on either axis still count as standing still, 5 do not.
constexpr int kMoveSlop = 4;

}  // namespace

// The constructor can end without the grabs, so grabbed() has to be checked before the session is
// run. The destructor releases the grabs and closes the windows in either case.
class MenuSession : public Modal {
public:
    MenuSession(X11Window::Impl& owner, const std::vector<MenuItem>& items, int rootX, int rootY);
    ~MenuSession() override;

    bool handle(XEvent& event) override;
    bool finished() const override { return done_; }
    void poll() override;
    int waitMs() const override;

    bool grabbed() const { return grabbed_; }
    int result() const { return result_; }
    int depth() const { return int(levels_.size()); }
    Area entry(int level, int index) const;

private:
    // A plain value that is copied into levels_; it has no destructor, and closeFrom frees the
    // window and image. References to a Level go stale when openLevel grows the vector.
    struct Level {
        const std::vector<MenuItem>* items = nullptr;
        ui::MenuLayout layout;
        Window window = 0;
        int x = 0, y = 0, w = 0, h = 0;
        int strip = 0;       // height of each scroll strip, 0 when everything fits
        // Pixels of the layout hidden above the visible part, from 0 to the limit computed in
        // scrollBy.
        int scroll = 0;
        int selected = -1;
        int parentRow = -1;  // the row of the level above that opened this one
        cairo_surface_t* image = nullptr;
    };

    void openLevel(const std::vector<MenuItem>& items, int x, int y, int leftEdge, int parentRow);
    void closeFrom(int level);
    void paint(Level& level);
    int levelAt(int rx, int ry) const;
    int rowAt(const Level& level, int ry) const;
    void hover(int rx, int ry);
    void key(XKeyEvent& event);
    void select(int level, int row);
    void openSubmenu(int level, int row, bool selectFirst);
    void step(int level, int direction);
    void scrollBy(Level& level, int pixels);
    void ensureVisible(Level& level, int row);
    void schedule(int level, int row);

    X11Window::Impl& o_;
    std::vector<Level> levels_;
    bool done_ = false;
    bool grabbed_ = false;
    int result_ = 0;
    Clock::time_point opened_;
    int startX_ = 0, startY_ = 0;
    // Set once the pointer has gone beyond kMoveSlop from the opening point, and then kept even if
    // it returns.
    bool moved_ = false;
    bool pressInside_ = false;
    int pendingLevel_ = -1;  // a submenu change waiting for the pointer to settle
    int pendingRow_ = -1;    // -1: close the submenus below pendingLevel_
    Clock::time_point pendingAt_;
    int scrollLevel_ = -1;
    int scrollDirection_ = 0;
    Clock::time_point lastScroll_;
    int screenW_ = 0, screenH_ = 0;
};

MenuSession::MenuSession(X11Window::Impl& owner, const std::vector<MenuItem>& items, int rootX, int rootY)
    : o_(owner), opened_(Clock::now()), startX_(rootX), startY_(rootY) {
    screenW_ = DisplayWidth(o_.display, o_.screen);
    screenH_ = DisplayHeight(o_.display, o_.screen);
    openLevel(items, rootX, rootY, rootX, -1);
    // A grab fails on a window that is not yet viewable, so the server must have handled the
    // mapping first.
    XSync(o_.display, False);
    const Window grabWindow = levels_[0].window;
    // Another client may still hold a grab, for example while the opening click is being finished.
    // Twenty tries with 10 ms pauses wait about 200 ms before giving up.
    for (int attempt = 0; attempt < 20 && !grabbed_; ++attempt) {
        // With owner_events False, pointer events are reported against the grab window, whichever
        // menu is under the pointer. That is why the handlers work with root coordinates and
        // levelAt.
        const int pointer = XGrabPointer(o_.display, grabWindow, False,
                                         ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                                         GrabModeAsync, None, o_.cursorFor(PanelWindow::Arrow), CurrentTime);
        if (pointer == GrabSuccess) {
            if (XGrabKeyboard(o_.display, grabWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                GrabSuccess) {
                grabbed_ = true;
                break;
            }
            // Both grabs or neither: a pointer grab kept alone would block the mouse while the
            // keyboard is still elsewhere.
            XUngrabPointer(o_.display, CurrentTime);
        }
        usleep(10000);
    }
}

MenuSession::~MenuSession() {
    if (grabbed_) {
        XUngrabPointer(o_.display, CurrentTime);
        XUngrabKeyboard(o_.display, CurrentTime);
    }
    closeFrom(0);
    XFlush(o_.display);
}

void MenuSession::openLevel(const std::vector<MenuItem>& items, int x, int y, int leftEdge, int parentRow) {
    Level level;
    // Only the address is kept, also for submenus, whose lists lie inside their parent item.
    level.items = &items;
    level.parentRow = parentRow;
    level.layout = ui::layoutMenu(items, o_.uiScale);
    level.w = std::min(level.layout.width, screenW_);
    level.h = std::min(level.layout.height, screenH_);
    // A menu taller than the screen is cut to its height and gets a strip at the top and the
    // bottom for scrolling.
    level.strip = level.layout.height > screenH_ ? ui::scrollStrip(o_.uiScale) : 0;
    // On a 1920 wide screen a 200 wide first menu at 1800 slides to 1720. A submenu that does not
    // fit flips to the other side of its parent and ends at leftEdge.
    if (x + level.w > screenW_) x = parentRow >= 0 ? leftEdge - level.w : screenW_ - level.w;
    // The first menu opens upwards if there is room: 300 high at 1000 on a 1080 screen starts at
    // 700. A submenu is moved up to 780 instead, to stay close to its row.
    if (y + level.h > screenH_) y = (parentRow < 0 && y - level.h >= 0) ? y - level.h : screenH_ - level.h;
    level.x = std::max(x, 0);
    level.y = std::max(y, 0);

    Display* d = o_.display;
    XSetWindowAttributes set{};
    set.override_redirect = True;
    set.save_under = True;
    set.background_pixmap = None;
    set.border_pixel = 0;
    set.colormap = DefaultColormap(d, o_.screen);
    set.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    level.window = XCreateWindow(d, o_.root, level.x, level.y, unsigned(level.w), unsigned(level.h), 0,
                                 DefaultDepth(d, o_.screen), InputOutput, DefaultVisual(d, o_.screen),
                                 CWOverrideRedirect | CWSaveUnder | CWBackPixmap | CWBorderPixel | CWColormap |
                                     CWEventMask,
                                 &set);
    x11::setWindowType(d, level.window, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
    XSetTransientForHint(d, level.window, x11::topLevelOf(d, o_.window));
    level.image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, level.w, level.h);
    XMapRaised(d, level.window);
    levels_.push_back(level);
    paint(levels_.back());
}

// Closes from the deepest level upwards until level windows remain: closeFrom(0) closes
// everything, closeFrom(i + 1) keeps i and its parents.
void MenuSession::closeFrom(int level) {
    while (int(levels_.size()) > level) {
        Level& last = levels_.back();
        {
            x11::ErrorTrap trap(o_.display);
            XDestroyWindow(o_.display, last.window);
        }
        cairo_surface_destroy(last.image);
        levels_.pop_back();
    }
}

void MenuSession::paint(Level& level) {
    cairo_t* cr = cairo_create(level.image);
    ui::paintMenu(cr, *level.items, level.layout, level.selected, level.scroll, level.h);
    cairo_destroy(cr);
    cairo_surface_flush(level.image);
    x11win::present(o_.display, level.window, DefaultVisual(o_.display, o_.screen), level.image, level.w, level.h);
}

// Gives the row's place in root coordinates: with the menu at 100, a strip of 16, the row at 40
// and a scroll of 24 it is 100 + 16 + 40 - 24 = 132. Indices out of range give an empty Area.
Area MenuSession::entry(int level, int index) const {
    if (level < 0 || level >= depth()) return {};
    const Level& l = levels_[size_t(level)];
    if (index < 0 || index >= int(l.layout.rows.size())) return {};
    const ui::MenuRow& row = l.layout.rows[size_t(index)];
    return {l.x, l.y + l.strip + row.y - l.scroll, l.w, row.height};
}

int MenuSession::levelAt(int rx, int ry) const {
    // Searched from the deepest level, because a submenu overlaps the edge of its parent and lies
    // on top there.
    for (int i = depth() - 1; i >= 0; --i) {
        const Level& l = levels_[size_t(i)];
        if (rx >= l.x && rx < l.x + l.w && ry >= l.y && ry < l.y + l.h) return i;
    }
    return -1;
}

// The reverse of the sum in entry. The scroll strips belong to no row and give -1, so a click on
// them chooses nothing.
int MenuSession::rowAt(const Level& level, int ry) const {
    const int local = ry - level.y;
    if (local < level.strip || local >= level.h - level.strip) return -1;
    return ui::menuRowAt(level.layout, local - level.strip + level.scroll);
}

// A row of -1 clears the selection. Selecting the current row again does nothing, which saves a
// repaint for each small pointer movement.
void MenuSession::select(int level, int row) {
    Level& l = levels_[size_t(level)];
    if (l.selected == row) return;
    l.selected = row;
    if (row >= 0) ensureVisible(l, row);
    paint(l);
}

void MenuSession::ensureVisible(Level& level, int row) {
    if (!level.strip) return;
    const ui::MenuRow& r = level.layout.rows[size_t(row)];
    // The height between the strips: 500 with strips of 20 leaves 460. A row at 480, 24 high, then
    // needs a scroll of 480 + 24 - 460 = 44 from the top.
    const int view = level.h - 2 * level.strip;
    if (r.y < level.scroll) scrollBy(level, r.y - level.scroll);
    if (r.y + r.height > level.scroll + view) scrollBy(level, r.y + r.height - level.scroll - view);
}

// level must be an element of levels_, not a copy, since its index is worked out from its address.
// At either end the scroll does not change, and open submenus stay.
void MenuSession::scrollBy(Level& level, int pixels) {
    const int most = std::max(0, level.layout.height - (level.h - 2 * level.strip));
    const int next = std::clamp(level.scroll + pixels, 0, most);
    if (next == level.scroll) return;
    level.scroll = next;
    const int index = int(&level - levels_.data());
    closeFrom(index + 1);  // a submenu would no longer sit next to its row
    paint(level);
}

void MenuSession::schedule(int level, int row) {
    // Repeating the same request keeps the running delay, so moving about within one row does not
    // put its submenu off; another row starts the delay anew.
    if (pendingLevel_ == level && pendingRow_ == row) return;
    pendingLevel_ = level;
    pendingRow_ = row;
    pendingAt_ = Clock::now() + kSubmenuDelay;
}

void MenuSession::openSubmenu(int level, int row, bool selectFirst) {
    // A change still waiting would otherwise undo or repeat this one later.
    pendingLevel_ = -1;
    closeFrom(level + 1);
    Level& l = levels_[size_t(level)];
    const MenuItem& item = (*l.items)[size_t(row)];
    if (item.items.empty() || !ui::selectable(item)) return;
    if (l.selected != row) select(level, row);
    // Asked after select, which may have scrolled the menu and moved the row.
    const Area at = entry(level, row);
    const int overlap = int(4 * o_.uiScale);
    // Raised by the padding so that the submenu's first row lines up with the row that opened it.
    // l must not be used after this call, as levels_ may have moved.
    openLevel(item.items, l.x + l.w - overlap, at.y - levels_[size_t(level)].layout.pad, l.x + overlap, row);
    if (selectFirst) step(depth() - 1, 1);
}

void MenuSession::step(int level, int direction) {
    Level& l = levels_[size_t(level)];
    const int n = int(l.items->size());
    if (n == 0) return;
    int at = l.selected;
    for (int tries = 0; tries < n; ++tries) {
        // Wraps at both ends: in five entries, going back from 0 gives (0 - 1 + 5) % 5 = 4. With
        // nothing selected it starts at the first or last entry. After n tries without a
        // selectable entry the selection stays.
        at = at < 0 ? (direction > 0 ? 0 : n - 1) : (at + direction + n) % n;
        if (ui::selectable((*l.items)[size_t(at)])) {
            select(level, at);
            return;
        }
    }
}

void MenuSession::hover(int rx, int ry) {
    const int index = levelAt(rx, ry);
    // Cleared on every movement, so the scrolling stops as soon as the pointer leaves a strip.
    scrollDirection_ = 0;
    if (index < 0) {
        // Outside every menu: the deepest menu forgets its row unless that row's submenu is open.
        Level& last = levels_.back();
        if (last.selected >= 0) select(depth() - 1, -1);
        // A waiting close is dropped, so open submenus stay while the pointer is outside; a
        // waiting opening still goes ahead.
        if (pendingRow_ < 0) pendingLevel_ = -1;
        return;
    }
    Level& l = levels_[size_t(index)];
    const int local = ry - l.y;
    if (l.strip && (local < l.strip || local >= l.h - l.strip)) {
        scrollLevel_ = index;
        scrollDirection_ = local < l.strip ? -1 : 1;
        return;
    }
    if (pendingLevel_ >= 0 && pendingLevel_ < index) pendingLevel_ = -1;  // the pointer reached the submenu
    const int row = rowAt(l, ry);
    const bool childOpen = depth() > index + 1;
    select(index, row);
    const bool opens = row >= 0 && ui::selectable((*l.items)[size_t(row)]) && !(*l.items)[size_t(row)].items.empty();
    if (opens) {
        // The pointer is back on the row whose submenu is open, so a change scheduled by the rows
        // it crossed is cancelled.
        if (childOpen && levels_[size_t(index) + 1].parentRow == row)
            pendingLevel_ = -1;
        else
            schedule(index, row);
    } else if (childOpen) {
        // The submenu is not closed at once, which lets the pointer cut across this row on its way
        // to it.
        schedule(index, -1);
    } else {
        pendingLevel_ = -1;
    }
}

void MenuSession::poll() {
    const auto now = Clock::now();
    // The level may have been closed since the change was scheduled, hence the check against
    // depth().
    if (pendingLevel_ >= 0 && now >= pendingAt_ && pendingLevel_ < depth()) {
        const int level = pendingLevel_, row = pendingRow_;
        pendingLevel_ = -1;
        if (row >= 0)
            openSubmenu(level, row, false);
        else
            closeFrom(level + 1);
    }
    if (scrollDirection_ != 0 && scrollLevel_ < depth() && now - lastScroll_ >= kScrollEvery) {
        lastScroll_ = now;
        Level& l = levels_[size_t(scrollLevel_)];
        // Half a row every 40 ms: with rows of 24 pixels that is 12 pixels a step, about 300 a
        // second.
        scrollBy(l, scrollDirection_ * std::max(1, int(l.layout.rows.empty() ? 8 : l.layout.rows[0].height / 2)));
    }
}

int MenuSession::waitMs() const {
    if (scrollDirection_ != 0) return int(kScrollEvery.count());
    if (pendingLevel_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pendingAt_ - Clock::now()).count();
        // The cast cuts off fractions, so 179.6 ms left would be 179 and the loop would wake just
        // too early; the added millisecond avoids that.
        return int(std::clamp<long>(left + 1, 1, 1000));
    }
    return 250;
}

void MenuSession::key(XKeyEvent& event) {
    char text[16];
    KeySym sym = NoSymbol;
    const int count = XLookupString(&event, text, sizeof text - 1, &sym, nullptr);
    const int level = depth() - 1;
    Level& l = levels_.back();
    switch (sym) {
    case XK_Up:
    case XK_KP_Up: step(level, -1); return;
    case XK_Down:
    case XK_KP_Down: step(level, 1); return;
    case XK_Home:
    case XK_KP_Home:
        // With the selection cleared, step starts from the first entry, or for End from the last,
        // and skips entries that cannot be selected.
        l.selected = -1;
        step(level, 1);
        return;
    case XK_End:
    case XK_KP_End:
        l.selected = -1;
        step(level, -1);
        return;
    case XK_Right:
    case XK_KP_Right:
        if (l.selected >= 0) openSubmenu(level, l.selected, true);
        return;
    case XK_Left:
    case XK_KP_Left:
        // Closes just the deepest submenu; in the first menu Left does nothing.
        if (level > 0) closeFrom(level);
        return;
    case XK_Escape:
        result_ = 0;
        done_ = true;
        return;
    case XK_Return:
    case XK_KP_Enter:
    case XK_space:
    case XK_KP_Space: {
        if (l.selected < 0) return;
        const MenuItem& item = (*l.items)[size_t(l.selected)];
        if (!ui::selectable(item)) return;
        if (!item.items.empty()) {
            openSubmenu(level, l.selected, true);
        } else {
            result_ = item.id;
            done_ = true;
        }
        return;
    }
    default: break;
    }
    if (count != 1 || static_cast<unsigned char>(text[0]) < 0x20) return;
    // Type-ahead: the next entry whose label starts with the letter.
    const wint_t letter = std::towlower(static_cast<unsigned char>(text[0]));
    const int n = int(l.items->size());
    for (int k = 1; k <= n; ++k) {
        // Starts after the selected entry and reaches it last: with 3 of 5 selected the order is
        // 4, 0, 1, 2, 3. Pressing the letter again thus walks through all matches. With no
        // selection it starts at 0.
        const int at = ((l.selected < 0 ? -1 : l.selected) + k + n) % n;
        const MenuItem& item = (*l.items)[size_t(at)];
        if (ui::selectable(item) && !item.text.empty() && std::towlower(wint_t(item.text[0])) == letter) {
            select(level, at);
            return;
        }
    }
}

bool MenuSession::handle(XEvent& event) {
    int ours = -1;
    for (int i = 0; i < depth(); ++i)
        if (levels_[size_t(i)].window == event.xany.window) ours = i;
    switch (event.type) {
    case Expose:
        // Other windows' exposures are passed on, so the panel behind the menu is still redrawn.
        if (ours < 0) return false;
        if (event.xexpose.count == 0) paint(levels_[size_t(ours)]);
        return true;
    case MotionNotify: {
        const int rx = event.xmotion.x_root, ry = event.xmotion.y_root;
        if (std::abs(rx - startX_) > kMoveSlop || std::abs(ry - startY_) > kMoveSlop) moved_ = true;
        hover(rx, ry);
        return true;
    }
    case ButtonPress: {
        const XButtonEvent& b = event.xbutton;
        const int index = levelAt(b.x_root, b.y_root);
        if (b.button == 4 || b.button == 5) {
            if (index >= 0) {
                Level& l = levels_[size_t(index)];
                const int row = l.layout.rows.empty() ? 8 : l.layout.rows[0].height;
                // Three rows per wheel click, measured by the first row: 72 pixels for rows of 24.
                scrollBy(l, (b.button == 4 ? -3 : 3) * row);
            }
            return true;
        }
        // A press outside closes the menu without a choice, and is used up here so that it does
        // not also act on the panel.
        if (index < 0) {
            result_ = 0;
            done_ = true;
            return true;
        }
        pressInside_ = true;
        hover(b.x_root, b.y_root);
        return true;
    }
    case ButtonRelease: {
        const XButtonEvent& b = event.xbutton;
        // The wheel's buttons also send releases, which must not choose an entry.
        if (b.button > 3) return true;
        const int index = levelAt(b.x_root, b.y_root);
        // The release of the click that opened the menu arrives here as well. After 120 ms without
        // movement it leaves the menu open; after 350 ms, after a drag or after a press inside, it
        // chooses the entry below.
        const bool deliberate = pressInside_ || moved_ || Clock::now() - opened_ > kClickGrace;
        if (index < 0) {
            // Only a drag from the opening click that ends outside closes the menu. A press inside
            // that is released outside leaves it open.
            if (deliberate && !pressInside_ && moved_) done_ = true;
            return true;
        }
        const int row = rowAt(levels_[size_t(index)], b.y_root);
        if (row < 0) return true;
        const MenuItem& item = (*levels_[size_t(index)].items)[size_t(row)];
        if (!ui::selectable(item)) return true;
        if (!item.items.empty()) {
            openSubmenu(index, row, false);
            return true;
        }
        if (deliberate) {
            result_ = item.id;
            done_ = true;
        }
        return true;
    }
    case KeyPress: key(event.xkey); return true;
    case KeyRelease:
    case EnterNotify:
    // Swallowed during the grab, so the panel does not react to the pointer crossings that the
    // menu causes.
    case LeaveNotify: return ours >= 0 || grabbed_;
    default: return false;
    }
}

int X11Window::Impl::popup(const std::vector<MenuItem>& items, int x, int y) {
    if (items.empty() || !events || gone || !display) return 0;
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &child);
    MenuSession session(*this, items, rootX, rootY);
    // Without the grabs a click elsewhere would not reach the menu and could not close it, so it
    // is given up and counts as no choice.
    if (!session.grabbed()) return 0;
    // Points to a local object while the nested loop runs, for menuDepth and menuEntry; it has to
    // be cleared before session is destroyed.
    menu = &session;
    runModal(session);
    menu = nullptr;
    return session.result();
}

int X11Window::menuDepth() const { return impl_->menu ? impl_->menu->depth() : 0; }

Area X11Window::menuEntry(int level, int index) const {
    return impl_->menu ? impl_->menu->entry(level, index) : Area{};
}

}  // namespace qv
