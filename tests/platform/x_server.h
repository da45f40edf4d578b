// A virtual X server (Xvfb) started by the test program, and XTest input sent through it.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>

namespace qv::test {

class XServer {
public:
    // Started on first use on a display number Xvfb picks itself; DISPLAY points at it. Stopped
    // when the program ends.
    static XServer& shared();
    ~XServer();

    bool running() const { return display_ != nullptr; }
    const std::string& name() const { return name_; }
    // The tests' own connection, used for XTest input and for playing other programs.
    Display* display() const { return display_; }

    void move(int x, int y);
    void button(int number, bool down);
    void click(int number);
    void key(unsigned long keysym, bool down);
    void tap(unsigned long keysym);
    void sync();

private:
    XServer();
    int pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

// Calls step until done() holds or timeoutMs pass; true when done() held. The limit only ends a
// broken test: it is far beyond what a slow, loaded machine needs.
constexpr int kHangGuardMs = 120000;
bool waitFor(const std::function<bool()>& done, const std::function<void()>& step, int timeoutMs = kHangGuardMs);

}  // namespace qv::test
