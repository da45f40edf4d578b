// Modal dialogs of the X11 window: the message box, the desktop's file dialogs and a built-in one.
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <filesystem>

#include "files/printed_path.h"
#include "platform/services.h"
#include "platform/spawn.h"
#include "platform/ui_draw.h"
#include "platform/x11_errors.h"
#include "platform/x11_internal.h"
#include "platform/x11_util.h"

namespace fs = std::filesystem;

namespace qv {

namespace {

// XSelectInput replaces a window's whole mask, so the file dialog names these again when it adds
// the input method's events.
constexpr long kDialogEvents = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | FocusChangeMask;

// The window manager asks a dialog window to close (its close button).
bool isCloseRequest(const XEvent& event, const Atoms& atoms) {
    // Other window manager protocols arrive in the same kind of message, so the atom in the first
    // data word has to match as well.
    return event.xclient.message_type == atoms.wmProtocols && Atom(event.xclient.data.l[0]) == atoms.wmDelete;
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so two
// rectangles that touch never both claim a point.
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a char from a UTF-8 name can have; hence the
    // cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// File types reduced to letters, digits and "+-_", so that they can never change a dialog's
// command line or pattern.
std::vector<std::string> cleanTypes(const std::vector<std::string>& types) {
    std::vector<std::string> out;
    for (std::string t : types) {
        // One leading dot is accepted, so ".pdf" and "pdf" mean the same.
        if (!t.empty() && t[0] == '.') t.erase(0, 1);
        std::string clean;
        for (char c : t)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '_') clean += c;
        // A type that lost a character is dropped whole instead of being used in changed form:
        // "p*f" would become "pf", which nobody asked for.
        if (!clean.empty() && clean.size() == t.size()) out.push_back(clean);
    }
    return out;
}

// Looks at the last extension only and ignores case: "A.PDF" has type "pdf", and "a.tar.gz" has
// type "gz" but not "tar".
bool hasType(const std::string& path, const std::vector<std::string>& types) {
    const std::string ext = lower(fs::path(path).extension().string());
    // Covers a name without an extension and one that ends in a bare dot.
    if (ext.size() < 2) return false;
    for (const std::string& t : types)
        if (ext.compare(1, std::string::npos, lower(t)) == 0) return true;
    return false;
}

// Restores the keyboard focus a dialog took.
class FocusKeeper {
public:
    explicit FocusKeeper(Display* display) : display_(display) {
        int revert = 0;
        XGetInputFocus(display_, &previous_, &revert);
    }
    ~FocusKeeper() {
        // These two values stand for no particular window, so there is nothing to give the focus
        // back to.
        if (previous_ == None || previous_ == PointerRoot) return;
        // The earlier window may have been closed or unmapped while the dialog was open, and
        // focusing it then raises an X error.
        x11::ErrorTrap trap(display_);
        XSetInputFocus(display_, previous_, RevertToParent, CurrentTime);
    }

private:
    Display* display_;
    Window previous_ = None;
};

// ---- Message box ----

class MessageBox : public Modal {
public:
    // The focus keeper is constructed before the body creates the window, so it records who had
    // the focus before the dialog.
    MessageBox(X11Window::Impl& owner, const std::wstring& text) : o_(owner), keeper_(owner.display) {
        s_ = o_.uiScale;
        text_ = ui::utf8(text);
        w_ = int(420 * s_);
        const double textWidth = w_ - 48 * s_;
        // Measured with the same width and size that paint uses; if the two differed, the text
        // could run into the button.
        const double textHeight = ui::drawWrapped(nullptr, text_, 0, 0, textWidth, 13 * s_, ui::kText, true);
        // From top to bottom: margin, title, gap, text, gap, button, margin. At scale 1 that is
        // 118 plus the text, so a text 40 high gives a box 158 high.
        h_ = int(20 * s_ + 22 * s_ + 8 * s_ + textHeight + 20 * s_ + 32 * s_ + 16 * s_);
        int x = 0, y = 0;
        x11win::centreOver(o_, w_, h_, x, y);
        window_ = x11win::makeDialogWindow(o_, x, y, w_, h_, kDialogEvents);
        image_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w_, h_);
        button_ = {w_ - 24 * s_ - 96 * s_, h_ - 16 * s_ - 32 * s_, 96 * s_, 32 * s_};
        XMapRaised(o_.display, window_);
        XFlush(o_.display);
    }
    ~MessageBox() override {
        x11::ErrorTrap trap(o_.display);
        XDestroyWindow(o_.display, window_);
        cairo_surface_destroy(image_);
    }

    bool finished() const override { return done_; }
    Window ownWindow() const override { return window_; }

    bool handle(XEvent& event) override {
        // Key events of other windows are answered with true, like the dialog's own events;
        // everything else that is not for this window returns false.
        if (event.xany.window != window_) {
            // Keys meant for the panel's fields wait: the box is modal.
            return event.type == KeyPress || event.type == KeyRelease;
        }
        switch (event.type) {
        case Expose:
            // A count above 0 announces more expose events of the same series, so one repaint at
            // the last is enough.
            if (event.xexpose.count == 0) paint();
            break;
        // X refuses the focus to a window that is not viewable, so it is taken only once the
        // window has been mapped.
        case MapNotify: x11win::focusWindow(o_.display, window_); break;
        case KeyPress: {
            KeySym sym = NoSymbol;
            char text[8];
            XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
            if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_Escape || sym == XK_space || sym == XK_KP_Space)
                done_ = true;
            break;
        }
        case ButtonPress:
            // The press only arms the button. The box closes on release, and only if the pointer
            // is still over the button, so sliding off it cancels the click.
            if (event.xbutton.button == 1 && button_.contains(event.xbutton.x, event.xbutton.y)) {
                pressed_ = true;
                paint();
            }
            break;
        case ButtonRelease:
            if (event.xbutton.button == 1 && pressed_) {
                pressed_ = false;
                if (button_.contains(event.xbutton.x, event.xbutton.y)) done_ = true;
                paint();
            }
            break;
        case ClientMessage:
            if (isCloseRequest(event, o_.atoms)) done_ = true;
            break;
        default: break;
        }
        return true;
    }

private:
    // The whole box is drawn into the image first and then shown in one step, so no half-drawn
    // state appears.
    void paint() {
        cairo_t* cr = cairo_create(image_);
        ui::setColor(cr, ui::kDialogBack);
        cairo_paint(cr);
        ui::drawText(cr, "Quorvanta", 24 * s_, 20 * s_, 15 * s_, true, ui::kText);
        // The offset of 30 is the title's 22 and the gap of 8 from the height computed in the
        // constructor.
        ui::drawWrapped(cr, text_, 24 * s_, 20 * s_ + 30 * s_, w_ - 48 * s_, 13 * s_, ui::kText);
        ui::paintButton(cr, button_.x, button_.y, button_.w, button_.h, "OK", true, pressed_, s_);
        cairo_destroy(cr);
        // Cairo may hold back drawing; the flush makes sure the pixels are complete before they
        // are presented.
        cairo_surface_flush(image_);
        x11win::present(o_.display, window_, DefaultVisual(o_.display, o_.screen), image_, w_, h_);
    }

    X11Window::Impl& o_;
    // As a member it is destroyed after the destructor's body, so the focus goes back once the
    // dialog window has been destroyed.
    FocusKeeper keeper_;
    double s_ = 1;
    std::string text_;
    int w_ = 0, h_ = 0;
    Window window_ = 0;
    cairo_surface_t* image_ = nullptr;
    Rect button_;
    bool pressed_ = false;
    bool done_ = false;
};

// ---- The desktop's file dialog, run as a helper program ----

class HelperDialog : public Modal {
public:
    explicit HelperDialog(const std::vector<std::string>& argv) { started_ = process_.start(argv, true); }
    bool started() const { return started_; }
    // A helper that could not start counts as finished, so nobody waits for an end that never
    // comes.
    bool finished() const override { return !started_ || done_; }
    int fd() const override { return process_.outputFd(); }
    void readable() override { process_.readOutput(); }
    void poll() override {
        process_.readOutput();
        // Both conditions are needed: the output must have been read to its end for the path to be
        // whole, and the program must have ended for its exit code to be known.
        if (process_.outputFd() < 0 && process_.finished()) done_ = true;
    }
    int waitMs() const override { return 50; }
    bool handle(XEvent&) override { return false; }
    // The whole absolute path the helper printed when it was confirmed, else empty (also for
    // a name holding a line break, which its one line cannot carry).
    std::string path() { return process_.status() == 0 ? printedPath(process_.output()) : std::string(); }

private:
    spawn::Process process_;
    bool started_ = false;
    bool done_ = false;
};

// ---- The built-in file dialog ----

class FileDialog : public Modal {
public:
    FileDialog(X11Window::Impl& owner, bool save, const std::vector<std::string>& types, const std::string& folder,
               const std::string& name)
        : o_(owner), keeper_(owner.display), save_(save), types_(types), defaultName_(name) {
        s_ = o_.uiScale;
        w_ = int(560 * s_);
        h_ = int(440 * s_);
        const double m = 12 * s_;
        up_ = {m, m, 56 * s_, 28 * s_};
        // The height is filled in below: buttons, name field and status line are placed from the
        // bottom up, and the list takes what is left. At scale 1 the list starts at 48, the status
        // line at 330, and the list is 278 high.
        list_ = {m, m + 28 * s_ + 8 * s_, w_ - 2 * m, 0};
        buttonsY_ = h_ - m - 32 * s_;
        name_ = {m + 60 * s_, buttonsY_ - 12 * s_ - 30 * s_, w_ - 2 * m - 60 * s_, 30 * s_};
        status_ = {m, name_.y - 24 * s_, w_ - 2 * m, 20 * s_};
        list_.h = status_.y - 4 * s_ - list_.y;
        ok_ = {w_ - m - 96 * s_, buttonsY_, 96 * s_, 32 * s_};
        cancel_ = {ok_.x - 8 * s_ - 96 * s_, buttonsY_, 96 * s_, 32 * s_};
        rowH_ = 24 * s_;
        int x = 0, y = 0;
        x11win::centreOver(o_, w_, h_, x, y);
        window_ = x11win::makeDialogWindow(o_, x, y, w_, h_, kDialogEvents);
        // Without an input method ic_ stays null; the dialog works all the same, and each use of
        // ic_ allows for that.
        if (o_.im) {
            ic_ = XCreateIC(o_.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window_,
                            XNFocusWindow, window_, nullptr);
            if (ic_) {
                // An input method may need event types the dialog did not ask for, so they are
                // added to the mask. The mask has to be given in full, or the window would stop
                // receiving exposes and keys.
                long filter = 0;
                XGetICValues(ic_, XNFilterEvents, &filter, nullptr);
                XSelectInput(o_.display, window_, kDialogEvents | ExposureMask | StructureNotifyMask | filter);
            }
        }
        image_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w_, h_);
        std::error_code error;
        setFolder(!folder.empty() && fs::is_directory(folder, error) ? folder : platform::documents());
        if (save_) {
            std::string start = name;
            // The first type is the default one: "plan" becomes "plan.pdf" when the types begin
            // with "pdf".
            if (!types_.empty() && !hasType(start, types_)) start += "." + types_[0];
            edit_.set(x11win::fromUtf8(start));
            // The name is selected up to its extension, ready to be typed over.
            edit_.anchor = 0;
            // The stem of "report.pdf" is 6 characters long, so typing replaces "report" and
            // leaves ".pdf" in place. The length is taken after conversion, because the caret
            // counts characters, not bytes.
            edit_.caret = int(x11win::fromUtf8(fs::path(start).stem().string()).size());
        }
        XMapRaised(o_.display, window_);
        XFlush(o_.display);
    }
    ~FileDialog() override {
        // The input context refers to the window, so it goes first.
        if (ic_) XDestroyIC(ic_);
        x11::ErrorTrap trap(o_.display);
        XDestroyWindow(o_.display, window_);
        cairo_surface_destroy(image_);
    }

    bool finished() const override { return done_; }
    Window ownWindow() const override { return window_; }
    const std::string& result() const { return result_; }

    bool handle(XEvent& event) override {
        if (event.xany.window != window_) return event.type == KeyPress || event.type == KeyRelease;
        switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) paint();
            break;
        case MapNotify:
            x11win::focusWindow(o_.display, window_);
            if (ic_) XSetICFocus(ic_);
            break;
        case KeyPress: key(event.xkey); break;
        case ButtonPress: press(event.xbutton); break;
        case ButtonRelease:
            if (event.xbutton.button == 1) {
                // Remembered and cleared before acting, so the paint that follows shows the button
                // released whatever the action did.
                const Rect* was = pressed_;
                pressed_ = nullptr;
                if (was && was->contains(event.xbutton.x, event.xbutton.y)) {
                    // Buttons act on release over the same button that was pressed; list rows and
                    // the name field react to the press already.
                    if (was == &ok_) activate();
                    if (was == &cancel_) done_ = true;
                    if (was == &up_) goUp();
                }
                paint();
            }
            break;
        case ClientMessage:
            if (isCloseRequest(event, o_.atoms)) done_ = true;
            break;
        default: break;
        }
        return true;
    }

private:
    struct Entry {
        std::string name;
        bool folder;
    };

    // The 2 is the list's border. At scale 1, 276 pixels hold 11 whole rows of 24. At least 1 is
    // returned, so paging always moves.
    int visibleRows() const { return std::max(1, int((list_.h - 2) / rowH_)); }

    // Going to a folder starts the list afresh and drops any message or pending overwrite
    // question. The name field is left alone, so each caller decides whether the typed name
    // survives.
    void setFolder(const std::string& path) {
        // Resolves "." and ".." in the text of the path, so "/a/b/.." becomes "/a/". The loop
        // below then strips the closing slash, but leaves the root as "/".
        folder_ = fs::path(path).lexically_normal().string();
        while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
        entries_.clear();
        selected_ = -1;
        top_ = 0;
        status_text_.clear();
        confirm_.clear();
        std::error_code error;
        // The error_code forms do not throw on a file system error; the loop stops at the first
        // one, and entries read until then stay listed.
        for (fs::directory_iterator it(folder_, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            const std::string entry = it->path().filename().string();
            if (entry.empty() || entry[0] == '.') continue;
            // Kept apart from the loop's own error, so one entry that cannot be examined, such as
            // a dangling link, is left out without ending the listing. Links are followed, so a
            // link to a folder is listed as a folder.
            std::error_code kind;
            if (it->is_directory(kind))
                entries_.push_back({entry, true});
            else if (it->is_regular_file(kind) && (types_.empty() || hasType(entry, types_)))
                entries_.push_back({entry, false});
        }
        if (error) status_text_ = "This folder cannot be read.";
        // Folders come before files, each group ordered without regard to case.
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            if (a.folder != b.folder) return a.folder;
            return lower(a.name) < lower(b.name);
        });
    }

    void goUp() {
        // The parent of "/" is "/" itself, so the comparison stops at the root instead of reading
        // the same folder again.
        const fs::path parent = fs::path(folder_).parent_path();
        if (!parent.empty() && parent.string() != folder_) setFolder(parent.string());
        paint();
    }

    void choose(int row) {
        // -1 means no selection. In an empty folder both limits are -1, so any row asked for ends
        // up as none.
        selected_ = std::clamp(row, -1, int(entries_.size()) - 1);
        if (selected_ >= 0) {
            // Scrolls only as far as needed: with 11 visible rows from the top, choosing row 11
            // makes row 1 the first one shown.
            if (selected_ < top_) top_ = selected_;
            if (selected_ >= top_ + visibleRows()) top_ = selected_ - visibleRows() + 1;
            // Only a file changes the name field, so walking over folders while saving keeps the
            // name already typed.
            if (!entries_[size_t(selected_)].folder) {
                edit_.set(x11win::fromUtf8(entries_[size_t(selected_)].name));
                edit_.selectAll();
            }
        }
        status_text_.clear();
        // A changed choice needs its own question before anything is replaced.
        confirm_.clear();
    }

    // Enter, the Open or Save button and a double click all end here. It either enters a folder,
    // shows why the name will not do, or sets result_ and done_.
    void activate() {
        std::string typed = ui::utf8(edit_.text);
        while (!typed.empty() && typed.back() == ' ') typed.pop_back();
        while (!typed.empty() && typed.front() == ' ') typed.erase(0, 1);
        // When opening, a selected folder is entered whatever the field says. When saving, it is
        // entered only if the field is empty or holds the folder's own name; any other name is
        // meant for the folder being shown.
        if (selected_ >= 0 && entries_[size_t(selected_)].folder &&
            (typed.empty() || !save_ || typed == entries_[size_t(selected_)].name)) {
            setFolder(folder_ + "/" + entries_[size_t(selected_)].name);
            if (!save_) edit_.set(L"");
            paint();
            return;
        }
        if (typed.empty()) return;
        // An absolute path is taken as it is, "~" stands for the home folder, so "~/a.pdf" keeps
        // "/a.pdf" behind it, and anything else is relative to the folder shown.
        std::string path;
        if (typed[0] == '/')
            path = typed;
        else if (typed == "~" || typed.starts_with("~/"))
            path = platform::home() + typed.substr(1);
        else
            path = folder_ + "/" + typed;
        // Two spellings of one path become the same text, which the comparison with confirm_
        // relies on.
        path = fs::path(path).lexically_normal().string();
        std::error_code error;
        if (fs::is_directory(path, error)) {
            setFolder(path);
            // The typed text named a folder and has been used up. When saving, the suggested name
            // with its extension comes back, so the next Save does not try the folder's name
            // again.
            edit_.set(save_ ? x11win::fromUtf8(defaultName_ + (types_.empty() ? "" : "." + types_[0])) : L"");
            paint();
            return;
        }
        const std::string shown = fs::path(path).filename().string();
        if (!save_) {
            // Only an existing regular file of an accepted type ends the dialog; otherwise the
            // reason is shown and the dialog stays open.
            if (!fs::is_regular_file(path, error)) {
                status_text_ = "\u201C" + shown + "\u201D does not exist.";
            } else if (!types_.empty() && !hasType(path, types_)) {
                status_text_ = "Choose a file of type";
                for (const std::string& t : types_) status_text_ += " ." + t;
                status_text_ += ".";
            } else {
                result_ = path;
                done_ = true;
            }
            paint();
            return;
        }
        // The extension is added before the checks below, so the overwrite question is about the
        // final name: "plan" is looked up as "plan.pdf".
        if (!types_.empty() && !hasType(path, types_)) path += "." + types_[0];
        if (!fs::is_directory(fs::path(path).parent_path(), error)) {
            status_text_ = "That folder does not exist.";
        } else if (fs::exists(path, error) && confirm_ != path) {
            // The first Save on an existing file only remembers the path and asks. A second Save
            // with the same path passes the condition above; any edit or new choice in between
            // clears it.
            confirm_ = path;
            status_text_ = "\u201C" + fs::path(path).filename().string() + "\u201D already exists. Choose Save again to replace it.";
        } else {
            result_ = path;
            done_ = true;
        }
        paint();
    }

    void key(XKeyEvent& event) {
        KeySym sym = NoSymbol;
        const std::wstring typed = x11win::lookupKey(ic_, event, sym);
        const int rows = visibleRows();
        switch (sym) {
        case XK_Return:
        case XK_KP_Enter: activate(); return;
        case XK_Escape: done_ = true; return;
        case XK_Up:
        case XK_KP_Up:
            // Alt and Up goes to the parent folder. Up alone starts at the last entry when nothing
            // is selected.
            if (event.state & Mod1Mask)
                goUp();
            else
                choose(selected_ < 0 ? int(entries_.size()) - 1 : std::max(selected_ - 1, 0));
            break;
        case XK_Down:
        // With nothing selected, -1 + 1 picks the first entry; in an empty folder the limit gives
        // -1 again.
        case XK_KP_Down: choose(std::min(selected_ + 1, int(entries_.size()) - 1)); break;
        case XK_Page_Up:
        case XK_KP_Page_Up: choose(std::max(selected_ - rows, 0)); break;
        case XK_Page_Down:
        case XK_KP_Page_Down: choose(std::min(selected_ + rows, int(entries_.size()) - 1)); break;
        // Swallowed here, because as typed text a tab would be inserted into the name as a space.
        case XK_Tab:
        case XK_ISO_Left_Tab: return;
        case XK_BackSpace:
            // With nothing left to delete, Backspace leaves the folder; otherwise it edits the
            // name like any other key.
            if (edit_.text.empty()) {
                goUp();
                return;
            }
            [[fallthrough]];
        default:
            // A key that edits nothing changes nothing, so a pending overwrite question remains.
            // After an edit the name may differ, and the question is withdrawn.
            if (!x11win::editKey(edit_, sym, event.state, typed)) return;
            status_text_.clear();
            confirm_.clear();
            break;
        }
        paint();
    }

    void press(const XButtonEvent& b) {
        // X reports the wheel as buttons 4 and 5. Three rows are scrolled at a time without
        // touching the selection; with 30 entries and 11 visible rows the last possible top row is
        // 19.
        if (b.button == 4 || b.button == 5) {
            const int most = std::max(0, int(entries_.size()) - visibleRows());
            top_ = std::clamp(top_ + (b.button == 4 ? -3 : 3), 0, most);
            paint();
            return;
        }
        if (b.button != 1) return;
        // The pointer is compared with the addresses of these members on release and while
        // painting.
        for (Rect* r : {&ok_, &cancel_, &up_})
            if (r->contains(b.x, b.y)) pressed_ = r;
        if (list_.contains(b.x, b.y)) {
            // The 1 is the list's border. A click on the border line itself gives a small negative
            // fraction, which the conversion cuts to 0, so it counts for the first row shown.
            const int row = top_ + int((b.y - list_.y - 1) / rowH_);
            if (row < int(entries_.size())) {
                // Two presses on the selected row within 400 ms make a double click. X server time
                // is a 32-bit count of milliseconds that wraps round, so the difference is cut to
                // 32 bits: from 0xFFFFFFF0 to 0x10 it is 32.
                const bool again = row == selected_ && ((b.time - lastClick_) & 0xFFFFFFFFul) <= 400;
                choose(row);
                lastClick_ = b.time;
                if (again) {
                    if (!entries_[size_t(row)].folder) edit_.set(x11win::fromUtf8(entries_[size_t(row)].name));
                    activate();
                    // activate may have opened another folder and refilled the list, so the row
                    // must not be used after it.
                    return;
                }
            }
        }
        if (name_.contains(b.x, b.y)) {
            ui::FieldLook look = fieldLook();
            // With Shift held the anchor stays and the click extends the selection. x is made
            // relative to the field, as fieldIndexAt expects.
            edit_.place(ui::fieldIndexAt(int(name_.w), edit_, look, nameScroll_, b.x - name_.x), b.state & ShiftMask);
        }
        paint();
    }

    // Painting and finding the clicked character use this one look; with different ones a click
    // would land beside the character under the pointer.
    ui::FieldLook fieldLook() const {
        ui::FieldLook look;
        look.fontSize = 13 * s_;
        look.centred = false;
        look.scale = s_;
        return look;
    }

    void paint() {
        cairo_t* cr = cairo_create(image_);
        ui::setColor(cr, ui::kDialogBack);
        cairo_paint(cr);
        ui::paintButton(cr, up_.x, up_.y, up_.w, up_.h, "Up", false, pressed_ == &up_, s_);
        double tw = 0, th = 0;
        ui::measure(folder_, 13 * s_, true, tw, th);
        cairo_save(cr);
        const double labelX = up_.x + up_.w + 10 * s_;
        cairo_rectangle(cr, labelX, up_.y, w_ - labelX - 12 * s_, up_.h);
        cairo_clip(cr);
        // A long folder path shows its end, where the folder's own name is.
        const double room = w_ - labelX - 12 * s_;
        // With room for 400 pixels and a path 500 wide, drawing starts 100 pixels left of the
        // label, and the clip cuts off the beginning.
        ui::drawText(cr, folder_, tw > room ? labelX + room - tw : labelX, up_.y + (up_.h - th) / 2, 13 * s_, true,
                     ui::kText);
        cairo_restore(cr);

        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, list_.x, list_.y, list_.w, list_.h);
        cairo_fill_preserve(cr);
        ui::setColor(cr, ui::kFieldBorder);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        cairo_save(cr);
        cairo_rectangle(cr, list_.x + 1, list_.y + 1, list_.w - 2, list_.h - 2);
        cairo_clip(cr);
        const int rows = visibleRows();
        // One row more than fits is drawn, so a partly visible row fills the bottom of the list;
        // the clip trims it.
        for (int i = top_; i < int(entries_.size()) && i < top_ + rows + 1; ++i) {
            const double y = list_.y + 1 + (i - top_) * rowH_;
            const bool lit = i == selected_;
            if (lit) {
                ui::setColor(cr, ui::kHighlight);
                cairo_rectangle(cr, list_.x + 1, y, list_.w - 2, rowH_);
                cairo_fill(cr);
            }
            const ui::Rgba ink = lit ? ui::kOnHighlight : ui::kText;
            if (entries_[size_t(i)].folder) {
                ui::setColor(cr, lit ? ui::kOnHighlight : ui::Rgba{0.45, 0.55, 0.7, 1});
                // A plain folder symbol: the body and, overlapping its top left, the tab.
                cairo_rectangle(cr, list_.x + 10 * s_, y + 7 * s_, 14 * s_, 10 * s_);
                cairo_rectangle(cr, list_.x + 10 * s_, y + 5 * s_, 6 * s_, 3 * s_);
                cairo_fill(cr);
            }
            ui::measure(entries_[size_t(i)].name, 13 * s_, false, tw, th);
            ui::drawText(cr, entries_[size_t(i)].name, list_.x + 32 * s_, y + (rowH_ - th) / 2, 13 * s_, false, ink);
        }
        cairo_restore(cr);

        if (!status_text_.empty())
            ui::drawText(cr, status_text_, status_.x, status_.y, 12 * s_, false, {0.75, 0.11, 0.16, 1});
        ui::measure("Name:", 13 * s_, false, tw, th);
        ui::drawText(cr, "Name:", 12 * s_, name_.y + (name_.h - th) / 2, 13 * s_, false, ui::kText);
        cairo_save(cr);
        // paintField draws from the origin, so the origin is moved to the field's corner.
        cairo_translate(cr, name_.x, name_.y);
        ui::FieldLook look = fieldLook();
        // Corrects nameScroll_ to keep the caret in view; press later uses the value of this last
        // paint.
        ui::paintField(cr, int(name_.w), int(name_.h), edit_, look, nameScroll_);
        cairo_restore(cr);
        ui::paintButton(cr, cancel_.x, cancel_.y, cancel_.w, cancel_.h, "Cancel", false, pressed_ == &cancel_, s_);
        ui::paintButton(cr, ok_.x, ok_.y, ok_.w, ok_.h, save_ ? "Save" : "Open", true, pressed_ == &ok_, s_);
        cairo_destroy(cr);
        cairo_surface_flush(image_);
        x11win::present(o_.display, window_, DefaultVisual(o_.display, o_.screen), image_, w_, h_);
    }

    X11Window::Impl& o_;
    FocusKeeper keeper_;
    bool save_;
    std::vector<std::string> types_;
    std::string defaultName_;
    double s_ = 1;
    int w_ = 0, h_ = 0;
    Window window_ = 0;
    XIC ic_ = nullptr;
    cairo_surface_t* image_ = nullptr;
    Rect up_, list_, name_, status_, ok_, cancel_;
    double buttonsY_ = 0, rowH_ = 24;
    // Points at up_, ok_ or cancel_ of this same object while the mouse button is down, else null.
    const Rect* pressed_ = nullptr;
    std::string folder_;
    std::vector<Entry> entries_;
    int selected_ = -1;
    int top_ = 0;
    Time lastClick_ = 0;
    TextEdit edit_;
    double nameScroll_ = 0;
    std::string status_text_;
    // The path whose replacement the user has been asked about; empty while no question is open.
    std::string confirm_;
    std::string result_;
    bool done_ = false;
};

enum class Tool { Builtin, Zenity, Kdialog };

// The dialog program: QUORVANTA_DIALOG ("builtin", "zenity", "kdialog") when set, else kdialog
// on KDE, zenity, kdialog, and the built-in dialog when neither is installed.
Tool dialogTool() {
    const char* wanted = std::getenv("QUORVANTA_DIALOG");
    const bool zenity = !spawn::findProgram("zenity").empty();
    const bool kdialog = !spawn::findProgram("kdialog").empty();
    if (wanted && *wanted) {
        const std::string w = wanted;
        if (w == "zenity" && zenity) return Tool::Zenity;
        if (w == "kdialog" && kdialog) return Tool::Kdialog;
        // A known program that is not installed leads to the built-in dialog, not to the other
        // program. A value that is none of the three is ignored, and the choice goes on as if
        // nothing were set.
        if (w == "builtin" || w == "zenity" || w == "kdialog") return Tool::Builtin;
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktop && std::string(desktop).find("KDE") != std::string::npos && kdialog) return Tool::Kdialog;
    if (zenity) return Tool::Zenity;
    if (kdialog) return Tool::Kdialog;
    return Tool::Builtin;
}

// The types "pdf" and "png" give "*.pdf *.png". No quoting is needed, because cleanTypes left only
// plain characters.
std::string patterns(const std::vector<std::string>& types) {
    std::string out;
    for (const std::string& t : types) out += (out.empty() ? "*." : " *.") + t;
    return out;
}

// An absolute folder to start in (so it can never read as an option): the given one when it
// exists, else Documents.
std::string absoluteFolder(const std::string& folder) {
    std::error_code error;
    const std::string start = !folder.empty() && fs::is_directory(folder, error) ? folder : platform::documents();
    // A relative folder is completed from the current directory; if that fails, the root is still
    // an absolute place to start.
    const fs::path full = fs::absolute(start, error);
    return error ? std::string("/") : full.lexically_normal().string();
}

}  // namespace

void X11Window::Impl::message(const std::wstring& text) {
    if (!display || gone || !events) return;
    MessageBox box(*this, text);
    // The pointer leads to an object on this stack frame, so it is cleared as soon as the modal
    // loop returns.
    dialog = &box;
    runModal(box);
    dialog = nullptr;
}

std::string X11Window::Impl::askOpen(const std::vector<std::string>& typesIn) {
    if (!display || gone || !events) return {};
    const std::vector<std::string> types = cleanTypes(typesIn);
    static std::string lastFolder;  // the open dialog comes back where it was last used
    const std::string start = absoluteFolder(lastFolder);
    std::string path;
    const Tool tool = dialogTool();
    if (tool != Tool::Builtin) {
        std::vector<std::string> argv;
        if (tool == Tool::Zenity) {
            // The closing slash makes the path name a folder to open in, not an entry to select in
            // its parent.
            argv = {"zenity", "--file-selection", "--modal", "--title=Open", "--filename=" + start + "/"};
            // In front of the bar stands the filter's label, behind it the patterns; both show the
            // same text here.
            if (!types.empty()) argv.push_back("--file-filter=" + patterns(types) + " | " + patterns(types));
        } else {
            // The window id ties the helper's dialog to the application's top-level window, so the
            // desktop can keep it in front.
            argv = {"kdialog", "--attach", std::to_string(x11::topLevelOf(display, window)), "--title", "Open",
                    "--getopenfilename", start + "/", types.empty() ? std::string("*") : patterns(types)};
        }
        HelperDialog helper(argv);
        // Only a helper that failed to start falls through to the built-in dialog. A cancelled one
        // returns an empty path, so the user is not asked twice.
        if (helper.started()) {
            runModal(helper);
            path = helper.path();
            std::error_code error;
            // The filter is only an offer to the user, who may pick or type something else, so the
            // answer is checked again. A file of another type counts as no choice.
            if (!path.empty() && (!fs::is_regular_file(path, error) || (!types.empty() && !hasType(path, types))))
                path.clear();
            if (!path.empty()) lastFolder = fs::path(path).parent_path().string();
            return path;
        }
    }
    FileDialog chooser(*this, false, types, start, "");
    dialog = &chooser;
    runModal(chooser);
    dialog = nullptr;
    path = chooser.result();
    // A cancelled dialog keeps the earlier folder.
    if (!path.empty()) lastFolder = fs::path(path).parent_path().string();
    return path;
}

std::string X11Window::Impl::askSave(const std::string& folderIn, const std::string& name, const std::string& typeIn) {
    if (!display || gone || !events) return {};
    // A type that cleanTypes refuses leaves the list empty; then no extension is added and the
    // patterns become "*".
    const std::vector<std::string> types = cleanTypes({typeIn});
    const std::string folder = absoluteFolder(folderIn);
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '-');  // a name never reaches into another folder
    // Done before either dialog is chosen, so both suggest a name with its extension.
    if (!types.empty() && !hasType(file, types)) file += "." + types[0];
    const Tool tool = dialogTool();
    if (tool != Tool::Builtin) {
        std::vector<std::string> argv;
        if (tool == Tool::Zenity) {
            argv = {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--modal", "--title=Save",
                    "--filename=" + folder + "/" + file};
            if (!types.empty()) argv.push_back("--file-filter=" + patterns(types) + " | " + patterns(types));
        } else {
            argv = {"kdialog", "--attach", std::to_string(x11::topLevelOf(display, window)), "--title", "Save",
                    "--getsavefilename", folder + "/" + file, types.empty() ? std::string("*") : patterns(types)};
        }
        HelperDialog helper(argv);
        if (helper.started()) {
            runModal(helper);
            std::string path = helper.path();
            if (!path.empty() && !types.empty() && !hasType(path, types)) path += "." + types[0];
            return path;
        }
    }
    // The extension is taken off because the dialog adds the type itself: "report.pdf" is passed
    // as "report" and shows as "report.pdf" again.
    FileDialog chooser(*this, true, types, folder, fs::path(file).stem().string());
    dialog = &chooser;
    runModal(chooser);
    dialog = nullptr;
    return chooser.result();
}

}  // namespace qv
