// Drag and drop of files through XDND: the panel as drop target (first file only) and as drag source.
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_uri.h"
#include "platform/x11_errors.h"
#include "platform/x11_internal.h"
#include "platform/x11_util.h"

namespace qv {

namespace {

// Holds both ends of an XDND exchange, which runs on client messages plus one X selection. As
// target, dndMessage tracks a source from enter to drop and asks for its URI list; the answer
// arrives later as a selection notification, which dndData reads, acknowledges and hands to
// events->onDrop. As source, dragFile fills dragUris, takes the selection and runs a DragSession,
// which looks for a target under the pointer and paces its messages by the target's replies.
// serveDrag supplies the text when the target asks, so dragUris must stay intact until then.
constexpr int kXdndVersion = 5;
constexpr auto kFinishWait = std::chrono::seconds(3);  // how long a target may take to fetch a dropped file

// The receiver and the window named in the event are separate because a target may have a proxy:
// the message goes to the proxy but still names the real target. The error trap is there because
// the other client's window can vanish at any moment, and Xlib's default error handler would end
// the process.
void sendClient(Display* display, Window to, Window about, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = about;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    x11::ErrorTrap trap(display);
    XSendEvent(display, to, False, NoEventMask, &event);
}

}  // namespace

// ---- Drop target ----

void X11Window::Impl::dndMessage(XClientMessageEvent& message) {
    const Atom type = message.message_type;
    const Window source = Window(message.data.l[0]);
    if (type == atoms.xdndEnter) {
        dropSource = source;
        // The top byte carries the source's version and bit 0 says that more than three types are
        // offered. For 0x05000001 the version is 5 and the types come from the source's type list
        // property; with bit 0 clear they sit in l[2] to l[4], where zero marks an empty slot.
        dropVersion = int((unsigned long)(message.data.l[1]) >> 24);
        dropAwaitingData = false;
        std::vector<Atom> offered;
        if (message.data.l[1] & 1)
            offered = x11::readAtoms(display, source, atoms.xdndTypeList);
        else
            for (int i = 2; i < 5; ++i)
                if (message.data.l[i]) offered.push_back(Atom(message.data.l[i]));
        dropOffersFiles = std::find(offered.begin(), offered.end(), atoms.uriList) != offered.end();
        return;
    }
    // Past enter, a message counts only if it comes from the source that entered last, so
    // stragglers from an earlier drag change nothing.
    if (source != dropSource || dropSource == None) return;
    if (type == atoms.xdndPosition) {
        const bool accept = dropOffersFiles && events && modals.empty();
        // The two zeros after the accept flag describe an empty rectangle, which leaves the source
        // free to report further moves.
        sendClient(display, source, source, atoms.xdndStatus, long(window), accept ? 1 : 0, 0, 0,
                   accept ? long(atoms.xdndActionCopy) : long(None));
    } else if (type == atoms.xdndLeave) {
        dropSource = None;
        dropOffersFiles = false;
    } else if (type == atoms.xdndDrop) {
        // Checked again because a modal may have opened since the last position was answered. The
        // refusal is still sent as finished, so the source need not wait for an outcome.
        if (!dropOffersFiles || !events || !modals.empty()) {
            sendClient(display, source, source, atoms.xdndFinished, long(window), 0, long(None), 0, 0);
            dropSource = None;
            return;
        }
        const Time time = dropVersion >= 1 ? Time(message.data.l[2]) : CurrentTime;
        // Clearing the property first means that whatever dndData finds there was not left over
        // from an earlier transfer.
        XDeleteProperty(display, window, atoms.dropProperty);
        XConvertSelection(display, atoms.xdndSelection, atoms.uriList, atoms.dropProperty, window, time);
        dropAwaitingData = true;
    }
}

void X11Window::Impl::dndData(XSelectionEvent& notify) {
    // The flag is set by a drop and cleared by a new enter, so a late answer to an abandoned drag
    // is ignored.
    if (!dropAwaitingData || notify.selection != atoms.xdndSelection) return;
    dropAwaitingData = false;
    std::string path;
    std::vector<unsigned char> data;
    Atom type = None;
    if (notify.property != None && x11::readProperty(display, window, atoms.dropProperty, data, &type, nullptr, true))
        path = uri::firstFile(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // Copied before the state is reset, since the finished message below still needs the address.
    const Window source = dropSource;
    dropSource = None;
    dropOffersFiles = false;
    // The source hears the outcome before the panel acts on the file (which may show a message).
    if (dropVersion >= 2)
        sendClient(display, source, source, atoms.xdndFinished, long(window), path.empty() ? 0 : 1,
                   path.empty() ? long(None) : long(atoms.xdndActionCopy), 0, 0);
    else
        sendClient(display, source, source, atoms.xdndFinished, long(window), 0, 0, 0, 0);
    XFlush(display);
    if (!path.empty() && events) events->onDrop(path);
}

// ---- Drag source ----

void X11Window::Impl::serveDrag(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None tells the requestor that the conversion was refused; it is replaced only once data has
    // been written.
    reply.xselection.property = None;
    // Older requestors may pass no property, in which case the convention is to use the target
    // atom as the property name.
    const Atom property = request.property != None ? request.property : request.target;
    x11::ErrorTrap trap(display);
    if (request.selection == atoms.xdndSelection && !dragUris.empty()) {
        if (request.target == atoms.uriList) {
            XChangeProperty(display, request.requestor, property, atoms.uriList, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(dragUris.data()), int(dragUris.size()));
            reply.xselection.property = property;
        } else if (request.target == atoms.targets) {
            const Atom list[] = {atoms.targets, atoms.uriList};
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list), 2);
            reply.xselection.property = property;
        }
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
}

// Modal that lives for one drag. Until the release it follows the pointer, with at most one
// position awaiting a status; after the drop it waits for finished, Escape or the timeout.
class DragSession : public Modal {
public:
    DragSession(X11Window::Impl& owner, Time time) : o_(owner), time_(time) {
        // With the grab, motion and the button release reach the panel's window even when the
        // pointer is over another client.
        const int pointer = XGrabPointer(o_.display, o_.window, False, ButtonReleaseMask | PointerMotionMask,
                                         GrabModeAsync, GrabModeAsync, None, o_.cursorFor(PanelWindow::OpenHand), time);
        grabbed_ = pointer == GrabSuccess;
        keyboard_ = XGrabKeyboard(o_.display, o_.window, False, GrabModeAsync, GrabModeAsync, time) == GrabSuccess;
    }
    ~DragSession() override {
        // A target that was entered but got no drop must be told that the drag is over.
        if (target_ != None && !dropped_) leave();
        if (grabbed_) XUngrabPointer(o_.display, CurrentTime);
        if (keyboard_) XUngrabKeyboard(o_.display, CurrentTime);
        XFlush(o_.display);
    }

    bool grabbed() const { return grabbed_; }
    bool finished() const override { return done_; }
    int waitMs() const override { return 50; }
    void poll() override {
        // Ends the session when a target never reports finished, counting from the drop and not
        // from the start of the drag.
        if (dropped_ && Clock::now() - droppedAt_ > kFinishWait) done_ = true;
    }

    bool handle(XEvent& event) override {
        switch (event.type) {
        case MotionNotify:
            if (!dropped_) move(event.xmotion.x_root, event.xmotion.y_root, event.xmotion.time);
            return true;
        case ButtonRelease:
            if (event.xbutton.button != 1 || dropped_) return true;
            // The drop message carries this time, and the target uses it when it requests the
            // selection.
            time_ = event.xbutton.time;
            if (target_ != None && accepted_ && !waiting_) {
                drop();
            } else if (target_ != None && waiting_) {
                releasePending_ = true;  // drop once the target has answered the last position
            } else {
                done_ = true;
            }
            return true;
        case ButtonPress:
        case KeyRelease: return true;
        case KeyPress: {
            KeySym sym = NoSymbol;
            char text[8];
            XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
            if (sym == XK_Escape) done_ = true;
            return true;
        }
        case ClientMessage: {
            const XClientMessageEvent& m = event.xclient;
            // A status from a window the pointer has already left fails this test and cannot alter
            // the state kept for the current target.
            if (m.window != o_.window || Window(m.data.l[0]) != target_) return false;
            if (m.message_type == o_.atoms.xdndStatus) {
                waiting_ = false;
                accepted_ = m.data.l[1] & 1;
                if (releasePending_) {
                    releasePending_ = false;
                    if (accepted_)
                        drop();
                    else
                        done_ = true;
                } else if (havePending_) {
                    havePending_ = false;
                    position(pendingX_, pendingY_);
                }
                return true;
            }
            if (m.message_type == o_.atoms.xdndFinished) {
                done_ = true;
                target_ = None;
                return true;
            }
            return false;
        }
        default: return false;
        }
    }

private:
    // The first window under the pointer, from the top level down, that accepts XDND.
    Window findTarget(int rx, int ry, int& version, Window& proxy) {
        Display* d = o_.display;
        x11::ErrorTrap trap(d);
        Window from = o_.root, child = None;
        int x = 0, y = 0;
        for (int depth = 0; depth < 16; ++depth) {
            // Each pass asks for the child of the current window that contains the point, then
            // descends into it. The translated x and y are not used.
            if (!XTranslateCoordinates(d, o_.root, from, rx, ry, &x, &y, &child) || child == None) return None;
            if (child == o_.window) return None;  // not onto the panel itself
            std::vector<unsigned char> data;
            Atom type = None;
            // Xlib hands out 32-bit property items as longs, so one item takes sizeof(long) bytes,
            // 8 on 64-bit Linux.
            if (x11::readProperty(d, child, o_.atoms.xdndAware, data, &type) && type == XA_ATOM &&
                data.size() >= sizeof(long)) {
                version = int(*reinterpret_cast<const long*>(data.data()));
                proxy = child;
                std::vector<unsigned char> proxyData;
                if (x11::readProperty(d, child, o_.atoms.xdndProxy, proxyData) && proxyData.size() >= sizeof(long))
                    proxy = Window(*reinterpret_cast<const long*>(proxyData.data()));
                // The search stops at the first window that announces XDND, even when its version
                // is below 3 and it is turned down.
                return version >= 3 ? child : None;
            }
            from = child;
        }
        return None;
    }

    void move(int rx, int ry, Time time) {
        time_ = time;
        int version = 0;
        Window proxy = None;
        const Window under = findTarget(rx, ry, version, proxy);
        if (under != target_) {
            if (target_ != None) leave();
            target_ = under;
            proxy_ = proxy;
            accepted_ = false;
            waiting_ = false;
            havePending_ = false;
            if (target_ == None) return;
            // Both sides speak the lower version: a target announcing 4 gets 4, one announcing 6
            // gets 5.
            version_ = std::min(version, kXdndVersion);
            sendClient(o_.display, proxy_, target_, o_.atoms.xdndEnter, long(o_.window), long(version_) << 24,
                       long(o_.atoms.uriList), 0, 0);
        }
        if (target_ == None) return;
        if (waiting_) {
            // Only the newest point is kept. If (10,10) is unanswered and the pointer passes
            // (12,11) and (15,14), the status triggers a single position for (15,14).
            havePending_ = true;
            pendingX_ = rx, pendingY_ = ry;
            return;
        }
        position(rx, ry);
    }

    void position(int rx, int ry) {
        // Root coordinates share one value, x in the upper half and y in the lower 16 bits:
        // (300,40) becomes 300 * 65536 + 40 = 19660840.
        sendClient(o_.display, proxy_, target_, o_.atoms.xdndPosition, long(o_.window), 0, (long(rx) << 16) | (ry & 0xFFFF),
                   long(time_), long(o_.atoms.xdndActionCopy));
        waiting_ = true;
    }

    void leave() {
        sendClient(o_.display, proxy_, target_, o_.atoms.xdndLeave, long(o_.window), 0, 0, 0, 0);
        // Reset so that the destructor does not send a second leave.
        target_ = None;
    }

    void drop() {
        sendClient(o_.display, proxy_, target_, o_.atoms.xdndDrop, long(o_.window), 0, long(time_), 0, 0);
        dropped_ = true;
        droppedAt_ = Clock::now();
        // The pointer is freed at once so the user can work while the target fetches the file. The
        // keyboard grab stays, so Escape can still end the wait.
        if (grabbed_) XUngrabPointer(o_.display, CurrentTime);
        grabbed_ = false;
    }

    X11Window::Impl& o_;
    Time time_;
    bool grabbed_ = false;
    bool keyboard_ = false;
    bool done_ = false;
    Window target_ = None;
    Window proxy_ = None;
    int version_ = kXdndVersion;
    bool accepted_ = false;
    bool waiting_ = false;
    bool havePending_ = false;
    int pendingX_ = 0, pendingY_ = 0;
    bool releasePending_ = false;
    bool dropped_ = false;
    Clock::time_point droppedAt_;
};

void X11Window::Impl::dragFile(const std::string& path) {
    if (!inInput || !display || gone || !events || path.empty()) return;
    std::error_code error;
    // The target may run in another directory, so the path is made absolute and tidied:
    // "../x/./a.png" from /home/u becomes /home/x/a.png.
    const std::string full = std::filesystem::absolute(path, error).lexically_normal().string();
    if (error) return;
    dragUris = uri::fromPath(full) + "\r\n";
    XSetSelectionOwner(display, atoms.xdndSelection, window, eventTime);
    // XSetSelectionOwner reports no failure, and the server ignores a request with an outdated
    // time, so ownership is confirmed by asking.
    if (XGetSelectionOwner(display, atoms.xdndSelection) != window) return;
    DragSession session(*this, eventTime);
    if (!session.grabbed()) return;
    const bool wasInput = inInput;
    // While this is false, a nested dragFile call returns at its first check, so a second drag
    // cannot start inside the modal loop.
    inInput = false;
    runModal(session);
    inInput = wasInput;
    leftDown = false;  // the drag took the button's release
}

}  // namespace qv
