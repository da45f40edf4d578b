// Platform-internal: starting helper programs as argument vectors, never through a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::spawn {

// The full path of a program found on $PATH (or name itself when it holds a '/'); empty when
// there is no executable of that name.
std::string findProgram(const std::string& name);

// Starts argv[0] (looked up on $PATH) with the rest as its arguments and forgets it: the
// program outlives the caller's interest and leaves no zombie. False when it cannot start.
bool detached(const std::vector<std::string>& argv);

// A running helper whose standard output is read by the caller.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // False when the program is missing or cannot start. Its input is /dev/null and its
    // error output is discarded.
    bool start(const std::vector<std::string>& argv, bool captureOutput);
    // -1 once the output reached its end (or when it is not captured).
    int outputFd() const { return out_; }
    // Reads what is available; at the end of the output closes the descriptor.
    void readOutput();
    const std::string& output() const { return output_; }
    // Non-blocking: true once the program has ended; status is its exit code (-1 if killed).
    bool finished();
    int status() const { return status_; }
    // Waits at most timeoutMs for the end, then kills it; the exit code, or -1.
    int wait(int timeoutMs);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string output_;
};

}  // namespace qv::spawn
