// The CLIPBOARD selection: a thread with its own connection owns, serves and reads UTF-8 text.
#include "platform/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/services.h"
#include "platform/x11_errors.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Code points 0x80 to 0xFF take two bytes: 0xE9 becomes 0xC3 0xA9.
std::string latin1ToUtf8(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Latin-1 for clients that ask for STRING; characters beyond it become '?'.
std::string utf8ToLatin1(const std::string& in) {
    // Walks one sequence at a time, so a longer character gives a single '?'. The bytes 0xC3 0xA9
    // give (3 << 6) | 0x29 = 0xE9, which fits; the three bytes of a euro sign do not.
    std::string out;
    for (size_t i = 0; i < in.size();) {
        const unsigned char c = in[i];
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A sequence cut off at the end of the text is shortened, so in[i + 1] is not read past
        // it.
        if (i + length > in.size()) length = int(in.size() - i);
        uint32_t code = c;
        if (length == 2) code = ((c & 0x1F) << 6) | (in[i + 1] & 0x3F);
        out += (length == 1 || (length == 2 && code < 0x100)) ? char(code) : '?';
        i += size_t(length);
    }
    return out;
}

// Holds its own copy of the data, so a later copy or the loss of the selection does not disturb a
// transfer under way. offset counts the bytes already written to the property.
struct Transfer {  // a text too large for one property, sent in pieces (INCR)
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    size_t offset;
};

}  // namespace

// Splits the work between callers and one worker thread. A caller posts a request in ask, writes a
// byte to the wake pipe and waits on answered; the worker carries it out between X events, then
// sets ask to Idle and answer to true. One request is in progress at a time. While the worker
// runs, it alone makes Xlib calls on display, so the fields below the lock's group need no lock.
// Reads and large sends span several events, so their progress is kept in fields instead of on the
// stack.
struct Clipboard::Impl {
    enum class Ask { Idle, Copy, Read, Quit };

    Display* display = nullptr;
    Window window = 0;
    // Wakes the worker from poll, which otherwise watches only the X connection.
    int wake[2] = {-1, -1};
    std::thread worker;

    Atom clipboard{}, targets{}, timestamp{}, utf8{}, text{}, plainUtf8{}, plain{}, incr{}, property{}, stamp{},
        manager{}, saveTargets{}, multiple{};

    // Between the main thread and the worker.
    std::mutex lock;
    std::condition_variable answered;
    // Stays at the request until it is finished, not merely picked up, so Idle means a new one may
    // be posted.
    Ask ask = Ask::Idle;
    std::string askText;
    int askTimeout = 1000;
    // Cleared by the caller when it posts a request, so an answer left by an earlier call that
    // timed out is not taken for the new one.
    bool answer = false;
    bool copied = false;
    std::string readResult;

    // Worker state.
    std::string owned;
    bool owning = false;
    Time ownedSince = CurrentTime;
    std::vector<Transfer> transfers;
    // Largest piece in bytes written to a property at once; longer texts go through transfers.
    size_t chunk = 256 * 1024;
    bool reading = false;
    bool readIncr = false;
    // The target last asked for; it decides whether the result must be converted from Latin-1.
    Atom readTarget = None;
    std::string readData;
    Clock::time_point readDeadline;
    bool handingOver = false;

    void run();
    void handle(XEvent& event);
    void startCopy(const std::string& utf8Text);
    void startRead();
    void finishRead(std::string result);
    void serve(const XSelectionRequestEvent& request);
    void sendNotify(const XSelectionRequestEvent& request, Atom property);
    bool fetch(Atom& type, std::string& data);
    void handOver();
};

// Sets up the window, atoms and pipe before the worker starts. If the display or the pipe cannot
// be opened there is no worker, and connected stays false.
Clipboard::Clipboard(const char* displayName) : impl_(std::make_unique<Impl>()) {
    Impl& c = *impl_;
    c.display = XOpenDisplay(displayName);
    if (!c.display) return;
    qv::x11::adopt(c.display);
    Display* d = c.display;
    XSetWindowAttributes attributes{};
    // Property changes on this window supply the ownership timestamp and announce the pieces of an
    // incremental read.
    attributes.event_mask = PropertyChangeMask;
    c.window = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
    c.clipboard = XInternAtom(d, "CLIPBOARD", False);
    c.targets = XInternAtom(d, "TARGETS", False);
    c.timestamp = XInternAtom(d, "TIMESTAMP", False);
    c.utf8 = XInternAtom(d, "UTF8_STRING", False);
    c.text = XInternAtom(d, "TEXT", False);
    c.plainUtf8 = XInternAtom(d, "text/plain;charset=utf-8", False);
    c.plain = XInternAtom(d, "text/plain", False);
    c.incr = XInternAtom(d, "INCR", False);
    c.property = XInternAtom(d, "QUORVANTA_CLIPBOARD", False);
    c.stamp = XInternAtom(d, "QUORVANTA_STAMP", False);
    c.manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
    c.saveTargets = XInternAtom(d, "SAVE_TARGETS", False);
    c.multiple = XInternAtom(d, "MULTIPLE", False);
    // The largest property one request can carry, with room for the request's own header.
    long maxRequest = XExtendedMaxRequestSize(d);
    // The extended size is 0 when the server lacks big requests.
    if (maxRequest == 0) maxRequest = XMaxRequestSize(d);
    // Request sizes count 4-byte units: 65535 units give 262140 - 256 = 261884 bytes, just under
    // the upper limit.
    c.chunk = std::clamp<size_t>(size_t(maxRequest) * 4 - 256, 4096, 256 * 1024);
    XFlush(d);
    // Non-blocking at both ends: a caller cannot hang on a full pipe, and the worker's drain loop
    // ends when the pipe is empty.
    if (pipe2(c.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        c.wake[0] = c.wake[1] = -1;
        return;
    }
    c.worker = std::thread([&c] { c.run(); });
}

// The worker must be joined before the pipe and the display are closed, since it uses both until
// it returns.
Clipboard::~Clipboard() {
    Impl& c = *impl_;
    if (c.worker.joinable()) {
        {
            std::unique_lock<std::mutex> hold(c.lock);
            // Lets a running request finish first; after three seconds Quit replaces it anyway.
            c.answered.wait_for(hold, std::chrono::seconds(3), [&] { return c.ask == Impl::Ask::Idle; });
            c.ask = Impl::Ask::Quit;
        }
        const char byte = 1;
        (void)!write(c.wake[1], &byte, 1);
        c.worker.join();
    }
    if (c.wake[0] >= 0) close(c.wake[0]);
    if (c.wake[1] >= 0) close(c.wake[1]);
    if (c.display) {
        XDestroyWindow(c.display, c.window);
        XSync(c.display, False);
        qv::x11::release(c.display);
        XCloseDisplay(c.display);
    }
}

bool Clipboard::connected() const { return impl_->display && impl_->worker.joinable(); }

// Returns true only once the worker has confirmed ownership with the server. False can also mean
// that a wait timed out, and the worker may then still complete the copy.
bool Clipboard::copy(const std::string& utf8Text) {
    Impl& c = *impl_;
    if (!connected()) return false;
    std::unique_lock<std::mutex> hold(c.lock);
    if (!c.answered.wait_for(hold, std::chrono::seconds(2), [&] { return c.ask == Impl::Ask::Idle; })) return false;
    c.ask = Impl::Ask::Copy;
    c.askText = utf8Text;
    c.answer = false;
    const char byte = 1;
    (void)!write(c.wake[1], &byte, 1);
    if (!c.answered.wait_for(hold, std::chrono::seconds(2), [&] { return c.answer; })) return false;
    c.answer = false;
    return c.copied;
}

// Returns an empty string for no connection, no text and a timeout alike.
std::string Clipboard::text(int timeoutMs) {
    Impl& c = *impl_;
    if (!connected()) return {};
    std::unique_lock<std::mutex> hold(c.lock);
    if (!c.answered.wait_for(hold, std::chrono::seconds(2), [&] { return c.ask == Impl::Ask::Idle; })) return {};
    c.ask = Impl::Ask::Read;
    // At least 1 ms, so the worker's deadline lies in the future when it is set.
    c.askTimeout = std::max(timeoutMs, 1);
    c.answer = false;
    const char byte = 1;
    (void)!write(c.wake[1], &byte, 1);
    // The worker gives up at its own deadline; this wait only guards against a stuck worker.
    if (!c.answered.wait_for(hold, std::chrono::milliseconds(c.askTimeout + 2000), [&] { return c.answer; }))
        return {};
    c.answer = false;
    return std::move(c.readResult);
}

// Each pass takes a request, handles the queued X events, checks the read deadline and only then
// sleeps. Events must be drained before poll, because Xlib may already have read them into its own
// queue, where the socket no longer shows them.
void Clipboard::Impl::run() {
    const int fd = ConnectionNumber(display);
    for (;;) {
        Ask next = Ask::Idle;
        std::string nextText;
        {
            std::lock_guard<std::mutex> hold(lock);
            // While a read is under way, ask still holds Read; without the reading test it would
            // be started again on each pass.
            if (ask != Ask::Idle && !reading) {
                next = ask;
                nextText = std::move(askText);
            }
        }
        if (next == Ask::Quit) {
            handOver();
            return;
        }
        if (next == Ask::Copy) startCopy(nextText);
        if (next == Ask::Read) startRead();
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        // An unanswered read ends here with an empty result, which also frees ask for the next
        // caller.
        if (reading && Clock::now() >= readDeadline) finishRead({});
        {
            std::lock_guard<std::mutex> hold(lock);
            // A request posted since the top of the loop is taken up at once instead of after a
            // sleep.
            if (ask != Ask::Idle && !reading && !answer) continue;
        }
        int timeout = -1;
        // With a read pending, poll wakes by its deadline; otherwise it sleeps until an event or a
        // wake byte. The remainder is kept at 1 ms or more, since a negative value would mean no
        // timeout.
        if (reading)
            timeout = int(std::max<long>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(readDeadline - Clock::now()).count()));
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        poll(waits, 2, timeout);
        char drain[64];
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
    }
}

void Clipboard::Impl::startCopy(const std::string& utf8Text) {
    // A server timestamp for the ownership: the time of a property change on our own window.
    XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    // Appending zero bytes changes nothing but still produces a PropertyNotify carrying the
    // server's time. XIfEvent takes out just that event and leaves the others queued for run.
    XIfEvent(
        display, &event,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
            const Impl* self = reinterpret_cast<const Impl*>(arg);
            return e->type == PropertyNotify && e->xproperty.window == self->window &&
                   e->xproperty.atom == self->stamp;
        },
        reinterpret_cast<XPointer>(this));
    const Time time = event.xproperty.time;
    XSetSelectionOwner(display, clipboard, window, time);
    // The server ignores a claim older than the current owner's, so the result is asked for rather
    // than assumed.
    const bool ok = XGetSelectionOwner(display, clipboard) == window;
    if (ok) {
        owned = utf8Text;
        owning = true;
        ownedSince = time;
    }
    std::lock_guard<std::mutex> hold(lock);
    copied = ok;
    ask = Ask::Idle;
    answer = true;
    answered.notify_all();
}

// Starts a conversion and returns; the answer arrives in handle, or the deadline in run ends the
// wait.
void Clipboard::Impl::startRead() {
    // Our own text needs no trip through the server. The owner is checked again because a
    // SelectionClear may still be queued with owning not yet updated.
    if (owning && XGetSelectionOwner(display, clipboard) == window) {
        std::string copy = owned;
        reading = true;
        // Marks the text as UTF-8, so finishRead does not convert it from Latin-1.
        readTarget = utf8;
        finishRead(std::move(copy));
        return;
    }
    int timeoutMs;
    {
        std::lock_guard<std::mutex> hold(lock);
        timeoutMs = askTimeout;
    }
    reading = true;
    readIncr = false;
    readData.clear();
    readTarget = utf8;
    readDeadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Removes what an earlier, abandoned read may have left, so it is not mistaken for the new
    // answer.
    XDeleteProperty(display, window, property);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
}

// Ends each read, successful or not. Converts a STRING answer to UTF-8, drops trailing zero bytes
// that some owners append, and wakes the caller.
void Clipboard::Impl::finishRead(std::string result) {
    reading = false;
    readIncr = false;
    if (readTarget != utf8 && !result.empty()) result = latin1ToUtf8(result);
    while (!result.empty() && result.back() == '\0') result.pop_back();
    std::lock_guard<std::mutex> hold(lock);
    readResult = std::move(result);
    ask = Ask::Idle;
    answer = true;
    answered.notify_all();
}

// Reads and deletes our property; false when it is missing.
bool Clipboard::Impl::fetch(Atom& type, std::string& data) {
    data.clear();
    long offset = 0;
    for (;;) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* bytes = nullptr;
        if (XGetWindowProperty(display, window, property, offset, 1 << 20, False, AnyPropertyType, &actual,
                               &format, &count, &after, &bytes) != Success ||
            actual == None) {
            if (bytes) XFree(bytes);
            return false;
        }
        type = actual;
        const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
        if (bytes && count) data.append(reinterpret_cast<const char*>(bytes), count * unit);
        if (bytes) XFree(bytes);
        if (after == 0) break;
        offset += long(count * unit / 4);
    }
    // Deletion also tells the owner of an incremental transfer to write the next piece, so it
    // comes after the whole property has been read.
    XDeleteProperty(display, window, property);
    return true;
}

void Clipboard::Impl::handle(XEvent& event) {
    switch (event.type) {
    case SelectionRequest: serve(event.xselectionrequest); break;
    case SelectionClear:
        // Another client took the selection. Transfers already started go on from their own
        // copies.
        if (event.xselectionclear.selection == clipboard) {
            owning = false;
            owned.clear();
        }
        break;
    case SelectionNotify: {
        const XSelectionEvent& notify = event.xselection;
        // The manager's reply, whether it saved the text or refused, ends the wait in handOver.
        if (notify.selection == manager) {
            handingOver = false;
            break;
        }
        // Drops replies that come after a read has ended, or once its pieces are already arriving.
        if (!reading || readIncr || notify.selection != clipboard) break;
        if (notify.property == None) {
            // An owner that refuses UTF-8 is asked once more for STRING; a second refusal gives an
            // empty result. The deadline is not extended.
            if (readTarget == utf8) {
                readTarget = XA_STRING;
                XConvertSelection(display, clipboard, XA_STRING, property, window, CurrentTime);
                XFlush(display);
            } else {
                finishRead({});
            }
            break;
        }
        Atom type = None;
        std::string data;
        if (!fetch(type, data)) {
            finishRead({});
        } else if (type == incr) {
            readIncr = true;  // the pieces follow as property changes; deleting asked for the first
        } else {
            finishRead(std::move(data));
        }
        break;
    }
    case PropertyNotify: {
        const XPropertyEvent& change = event.xproperty;
        if (change.window == window && change.atom == property && change.state == PropertyNewValue && reading &&
            readIncr) {
            Atom type = None;
            std::string data;
            if (!fetch(type, data)) break;
            // A zero-length piece marks the end of the transfer; until then the pieces are joined
            // in order.
            if (data.empty())
                finishRead(std::move(readData));
            else
                readData += data;
            break;
        }
        // The requestor deletes the property when it has taken a piece, which is the signal to
        // write the next one.
        if (change.state != PropertyDelete) break;
        for (auto t = transfers.begin(); t != transfers.end(); ++t) {
            if (t->requestor != change.window || t->property != change.atom) continue;
            // With a chunk of 262144, a text of 600000 bytes goes out as 262144, 262144 and 75712
            // bytes, then as a piece of 0.
            const size_t piece = std::min(chunk, t->data.size() - t->offset);
            XChangeProperty(display, t->requestor, t->property, t->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(t->data.data() + t->offset), int(piece));
            t->offset += piece;
            // The empty piece just written tells the requestor that the text is complete, so the
            // transfer can be dropped.
            if (piece == 0) {
                XSelectInput(display, t->requestor, NoEventMask);
                transfers.erase(t);
            }
            XFlush(display);
            break;
        }
        break;
    }
    default: break;
    }
}

// A reply of None tells the requestor that the conversion was refused.
void Clipboard::Impl::sendNotify(const XSelectionRequestEvent& request, Atom reply) {
    XEvent event{};
    event.xselection.type = SelectionNotify;
    event.xselection.display = display;
    event.xselection.requestor = request.requestor;
    event.xselection.selection = request.selection;
    event.xselection.target = request.target;
    event.xselection.property = reply;
    event.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &event);
    XFlush(display);
}

// Answers one request: the data is written to a property on the requestor's window, and the
// notification follows, so the property is there when the requestor looks.
void Clipboard::Impl::serve(const XSelectionRequestEvent& request) {
    // Old clients may leave the property as None; the convention is then to use the target's name.
    Atom reply = request.property != None ? request.property : request.target;
    // A request timed before we took ownership was meant for the previous owner and is refused.
    const bool ours = owning && request.selection == clipboard &&
                      (request.time == CurrentTime || ownedSince == CurrentTime || request.time >= ownedSince);
    if (!ours || request.target == multiple) {
        sendNotify(request, None);
        return;
    }
    if (request.target == targets) {
        const Atom list[] = {targets, timestamp, utf8, plainUtf8, text, XA_STRING, plain};
        XChangeProperty(display, request.requestor, reply, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), int(std::size(list)));
    } else if (request.target == timestamp) {
        // Xlib takes format 32 data as an array of long, even where long has 64 bits.
        const long time = long(ownedSince);
        XChangeProperty(display, request.requestor, reply, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
    } else if (request.target == utf8 || request.target == text || request.target == plainUtf8 ||
               request.target == XA_STRING || request.target == plain) {
        const bool latin = request.target == XA_STRING || request.target == plain;
        // TEXT leaves the encoding to the owner, so the reply names the one used, UTF-8.
        const Atom type = request.target == text ? utf8 : request.target;
        std::string data = latin ? utf8ToLatin1(owned) : owned;
        if (data.size() > chunk) {
            // Too large for one property: announce the size and send pieces as they are taken.
            XSelectInput(display, request.requestor, PropertyChangeMask);
            const long size = long(data.size());
            XChangeProperty(display, request.requestor, reply, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            // A repeated request replaces an unfinished transfer to the same property; otherwise
            // one deletion would match two entries.
            std::erase_if(transfers, [&](const Transfer& t) {
                return t.requestor == request.requestor && t.property == reply;
            });
            transfers.push_back({request.requestor, reply, type, std::move(data), 0});
        } else {
            XChangeProperty(display, request.requestor, reply, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
        }
    } else {
        reply = None;
    }
    sendNotify(request, reply);
}

// Runs on the worker just before it exits, and returns at once if we no longer own the selection
// or no manager is running.
void Clipboard::Impl::handOver() {
    // A clipboard manager keeps the text after this process ends; give it a second at most.
    if (!owning || XGetSelectionOwner(display, clipboard) != window ||
        XGetSelectionOwner(display, manager) == None)
        return;
    handingOver = true;
    XConvertSelection(display, manager, saveTargets, None, window, CurrentTime);
    XFlush(display);
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    const int fd = ConnectionNumber(display);
    // The manager fetches the text with ordinary selection requests, so events must still be
    // served here while waiting for its reply.
    while (handingOver && Clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        pollfd wait{fd, POLLIN, 0};
        poll(&wait, 1, 20);
    }
}

namespace {

// Made on first use, which opens the connection and starts the worker. Its destructor runs at
// normal program exit and hands the text over.
Clipboard& shared() {
    static Clipboard clipboard;
    return clipboard;
}

}  // namespace

std::string clipboardText() { return shared().text(1000); }

bool copyText(const std::string& text) { return shared().copy(text); }

}  // namespace platform
