// A chained X error handler: errors on this system's connections are counted, others passed on.
#include "platform/x11_errors.h"

#include <mutex>
#include <unordered_map>

namespace qv::x11 {

namespace {

// Installs one process-wide Xlib error handler on the first adopt and keeps a running error count
// for each adopted display. ErrorTrap compares that count before and after a stretch of requests.
// gLock guards the map and the saved handler.
std::mutex gLock;
std::unordered_map<Display*, unsigned long> gErrors;  // adopted connections and their error counts
XErrorHandler gPrevious = nullptr;
bool gInstalled = false;

int handleError(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(gLock);
        auto found = gErrors.find(display);
        if (found != gErrors.end()) {
            ++found->second;
            return 0;
        }
        previous = gPrevious;
    }
    // Called with gLock already released, so a previous handler that leads back here cannot
    // deadlock.
    return previous ? previous(display, event) : 0;
}

unsigned long count(Display* display) {
    std::lock_guard<std::mutex> hold(gLock);
    auto found = gErrors.find(display);
    return found == gErrors.end() ? 0 : found->second;
}

}  // namespace

void adopt(Display* display) {
    std::lock_guard<std::mutex> hold(gLock);
    gErrors[display] = 0;
    if (!gInstalled) {
        gPrevious = XSetErrorHandler(handleError);
        gInstalled = true;
    }
}

void release(Display* display) {
    std::lock_guard<std::mutex> hold(gLock);
    gErrors.erase(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    // Brings in the errors of earlier requests first, so they are part of start_ and not blamed on
    // this trap.
    XSync(display_, False);
    start_ = count(display_);
}

ErrorTrap::~ErrorTrap() { XSync(display_, False); }

bool ErrorTrap::failed() {
    XSync(display_, False);
    return count(display_) != start_;
}

}  // namespace qv::x11
