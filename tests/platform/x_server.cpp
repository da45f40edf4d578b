// Starting Xvfb for the window tests and faking input on it with XTest.
#include "x_server.h"

#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Spawns Xvfb, learns its display number through a pipe, and keeps one Xlib connection over which
// the input calls send XTest events. Construction can stop early at several points, leaving the
// connection null, so running() must hold before any input call or sync(). waitFor is independent
// of the server and polls a condition between steps.
extern char** environ;

namespace qv::test {

XServer& XServer::shared() {
    static XServer server;
    return server;
}

XServer::XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    // The child must inherit the write end, whose number it gets as an argument, but has no use
    // for the read end.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    std::string program = "Xvfb";
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy gone, read() reports end of file if Xvfb exits early, so the loop
    // below ends without waiting out the 15 seconds.
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        return;
    }
    pid_ = pid;
    // Xvfb writes the display number it chose once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) return;
    // "99" read from the pipe becomes ":99".
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    display_ = XOpenDisplay(name_.c_str());
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

XServer::~XServer() {
    // Disconnect before stopping the server: Xlib's default handler for a lost connection exits
    // the process.
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void XServer::move(int x, int y) {
    XTestFakeMotionEvent(display_, 0, x, y, CurrentTime);
    XFlush(display_);
}

void XServer::button(int number, bool down) {
    XTestFakeButtonEvent(display_, unsigned(number), down, CurrentTime);
    XFlush(display_);
}

void XServer::click(int number) {
    button(number, true);
    button(number, false);
}

void XServer::key(unsigned long keysym, bool down) {
    // Only a keycode is sent, so a keysym that needs Shift comes out unshifted unless the caller
    // holds Shift through key().
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, down, CurrentTime);
    XFlush(display_);
}

void XServer::tap(unsigned long keysym) {
    key(keysym, true);
    key(keysym, false);
}

// Waits until the server has processed all earlier requests; False keeps queued events.
void XServer::sync() { XSync(display_, False); }

bool waitFor(const std::function<bool()>& done, const std::function<void()>& step, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero timeout, without running step.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace qv::test
