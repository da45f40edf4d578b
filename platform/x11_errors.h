// Platform-internal: X errors on this system's own connections are recorded instead of ending the process.
#pragma once

#include <X11/Xlib.h>

namespace qv::x11 {

// Main thread: from now on errors on display are counted, never fatal. Errors on other
// connections (a host's) still go to the handler that was installed before.
void adopt(Display* display);
// Before XCloseDisplay.
void release(Display* display);

// Counts the errors that requests made during its life caused (it syncs at both ends).
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    // Syncs and tells whether any request since the trap was made failed.
    bool failed();

private:
    Display* display_;
    unsigned long start_;
};

}  // namespace qv::x11
