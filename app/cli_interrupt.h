// Stopping a long command cleanly on a signal, and taking back the files and folders it made.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace qv::cli {

// Raised at a check once SIGINT, SIGTERM or SIGHUP arrived; the tool reports it and then dies
// of that signal, so that a shell or a script sees the command was interrupted.
struct Interrupted {
    int signal = SIGINT;
    std::string removed;  // what the command took back, for the report ("the folder 'stems'")
};

// Main thread of the tool: while one lives, SIGINT, SIGTERM and SIGHUP only note that they
// arrived (a second one ends the tool at once); the command checks and stops at a safe point.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The signal that arrived, 0 while none did; renders poll it between host-sized calls.
    static const volatile std::sig_atomic_t* flag();
    // Raises Interrupted when a signal arrived.
    static void check();

private:
    struct sigaction previous_[3];
};

// Main thread of the tool: ends the process by `signal` with its default action.
[[noreturn]] void dieOfSignal(int signal);

// The files and folders one command creates, removed again unless the command keeps them, so
// that a command that fails or is interrupted leaves nothing of its own behind. Files that
// replace older ones are not counted: removing them would lose the old file as well.
class MadeFiles {
public:
    MadeFiles() = default;
    ~MadeFiles() { removeAll(); }
    MadeFiles(const MadeFiles&) = delete;
    MadeFiles& operator=(const MadeFiles&) = delete;

    // Creates `folder` with every missing folder above it, noting those it made. False (with
    // errno set) when it cannot; `folder` existing as a folder already is success.
    bool makeFolders(const std::string& folder);
    // Before a file is written: noted when no file of that name exists yet.
    void willWrite(const std::string& path);
    // The command completed: everything stays.
    void keep();
    // Removes the noted files, then the noted folders that are empty, deepest first, and says
    // what went: "2 stems and the folder 'out/stems'"; empty when nothing did.
    std::string removeAll();

private:
    std::vector<std::string> files_;
    std::vector<std::string> folders_;  // outermost first
};

}  // namespace qv::cli
