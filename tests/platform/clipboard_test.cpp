// The CLIPBOARD selection between connections of the test's X server, and the display scale it reports.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool) must come after GoogleTest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <thread>

#include "platform/clipboard.h"
#include "platform/services.h"
#include "x_server.h"

using platform::Clipboard;
using qv::test::XServer;

namespace {

// Another program owning CLIPBOARD and offering only the given target with the given bytes.
class OtherOwner {
public:
    // Ownership is taken and XSync waits for the server to handle it before the worker starts, so
    // a reader that asks right after construction already finds this owner.
    OtherOwner(const std::string& display, const char* target, std::string bytes) : bytes_(std::move(bytes)) {
        d_ = XOpenDisplay(display.c_str());
        window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        target_ = XInternAtom(d_, target, False);
        clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
        XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
        XSync(d_, False);
        // From here until the destructor joins it, the worker is the one using d_. New Xlib calls
        // on this connection belong in serve().
        worker_ = std::thread([this] { serve(); });
    }
    ~OtherOwner() {
        // The flag has to be set before the join, or serve() would never return. The display
        // closes last because the worker uses it until then; closing it also drops the window and
        // with it the selection.
        stop_ = true;
        worker_.join();
        XCloseDisplay(d_);
    }

private:
    void serve() {
        const Atom targets = XInternAtom(d_, "TARGETS", False);
        while (!stop_) {
            // XNextEvent blocks when no event is queued, so it is called only after XPending
            // reports one. That lets the outer loop look at stop_ again about every 2 ms.
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type != SelectionRequest) continue;
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                // None tells the requestor that the conversion is refused. It stays None for every
                // target but TARGETS and the offered one, which is how the image/png owner turns
                // down a request for text.
                reply.xselection.property = None;
                if (r.target == target_) {
                    XChangeProperty(d_, r.requestor, r.property, target_, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(bytes_.data()), int(bytes_.size()));
                    reply.xselection.property = r.property;
                } else if (r.target == targets) {
                    // Xlib takes format 32 data as an array of longs, and an Atom is an unsigned
                    // long, so target_ can be passed directly as a list of one.
                    XChangeProperty(d_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&target_), 1);
                    reply.xselection.property = r.property;
                }
                // The notification goes out after the property is written, since the requestor
                // reads the property as soon as it is notified.
                XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
                XFlush(d_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Display* d_;
    Window window_;
    Atom target_, clipboard_;
    std::string bytes_;
    // Written by the test's thread and read by the worker, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = &XServer::shared();
        // A skip in SetUp also keeps the test body from running, so the bodies may use server
        // without checking it.
        if (!server->running()) GTEST_SKIP() << "Xvfb could not be started";
    }
    XServer* server = nullptr;
};

}  // namespace

TEST_F(ClipboardTest, RoundTripsUtf8TextBetweenTwoConnections) {
    Clipboard a, b;
    ASSERT_TRUE(a.connected() && b.connected());
    const std::string text = "QUORVANTA:\xC3\xA4\xC3\xB6 \xE2\x80\xB9\xE2\x80\xBA\xE2\x89\xA1 \xF0\x9F\xA5\x81\nline two";
    ASSERT_TRUE(a.copy(text));
    EXPECT_EQ(b.text(), text);
    EXPECT_EQ(a.text(), text) << "the owner reads its own text";
    // Copying on the other connection takes the clipboard away from the first.
    ASSERT_TRUE(b.copy("QUORPAD:pad"));
    EXPECT_EQ(a.text(), "QUORPAD:pad");
}

TEST_F(ClipboardTest, LargeTextTravelsInPieces) {
    Clipboard a, b;
    std::string text;
    // Each piece carries a different number, so a lost, repeated or swapped part changes the text
    // even where the size still matches.
    for (int i = 0; text.size() < 1500000; ++i) text += "QUORVANTA:" + std::to_string(i * 7919) + "\xE2\x89\xA1";
    ASSERT_TRUE(a.copy(text));
    const std::string read = b.text(5000);
    EXPECT_EQ(read.size(), text.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 1.5 MB strings.
    EXPECT_TRUE(read == text);
}

TEST_F(ClipboardTest, OtherOwnersTextIsReadAndAnImageGivesNoText) {
    Clipboard reader;
    {
        // Each owner lives in its own block, so its connection is closed before the next one
        // claims the selection.
        OtherOwner image(server->name(), "image/png", "\x89PNG....");
        EXPECT_EQ(reader.text(), "");
    }
    {
        // Byte E9 is é in Latin-1 and becomes the two bytes C3 A9 in UTF-8.
        OtherOwner latin(server->name(), "STRING", "caf\xE9");
        EXPECT_EQ(reader.text(), "caf\xC3\xA9") << "Latin-1 text arrives as UTF-8";
    }
    {
        OtherOwner utf8(server->name(), "UTF8_STRING", "Snare \xE2\x80\xB9");
        EXPECT_EQ(reader.text(), "Snare \xE2\x80\xB9");
    }
}

TEST_F(ClipboardTest, ProcessWideClipboardCopiesAndPastes) {
    ASSERT_TRUE(platform::copyText("QUORVANTA:kit"));
    Clipboard other;
    EXPECT_EQ(other.text(), "QUORVANTA:kit");
    ASSERT_TRUE(other.copy("from elsewhere"));
    EXPECT_EQ(platform::clipboardText(), "from elsewhere");
}

TEST(Clipboard, WithoutADisplayNothingHappens) {
    Clipboard none(":65000");
    EXPECT_FALSE(none.connected());
    EXPECT_FALSE(none.copy("x"));
    EXPECT_EQ(none.text(), "");
}

TEST_F(ClipboardTest, DisplayPercentFollowsXftDpi) {
    Display* d = server->display();
    const Window root = DefaultRootWindow(d);
    const std::string resources = "Xft.antialias:\t1\nXft.dpi:\t144\n";
    // The property sits on the root window of the server shared by the tests, so it is deleted
    // again below. 144 dpi against the usual 96 is 1.5, hence 150 percent.
    XChangeProperty(d, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), int(resources.size()));
    XSync(d, False);
    EXPECT_EQ(platform::displayPercent(), 150);
    XDeleteProperty(d, root, XA_RESOURCE_MANAGER);
    XSync(d, False);
    EXPECT_EQ(platform::displayPercent(), 100);
}
