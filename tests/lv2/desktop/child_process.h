// Programs a test starts (a JACK server, jalv, JACK's tools): spawned without a shell, output
// captured, stopped by their process id with a hard limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qv::test {

class ChildProcess {
public:
    // Starts `argv[0]` (looked up on PATH) with the test's environment plus `environment`
    // ("NAME=value"); stdin is a pipe the test keeps open, stdout and stderr go to one file.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Everything the program wrote so far.
    std::string output() const;
    // True while the program runs.
    bool running();
    // Waits until the program ends by itself; its exit status, or -1 on a signal or timeout.
    int wait(std::chrono::seconds limit);
    // Waits until the output contains `text`; false when the program ended first or time ran out.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit);
    // Ends the program: SIGTERM, then SIGKILL after `grace`. Returns once it is reaped.
    void stop(std::chrono::seconds grace = std::chrono::seconds(10));
    void writeInput(const std::string& text);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string logPath_;
};

// Runs a program to its end (at most `limit`); its exit status, -1 when it could not run or
// was stopped at the limit. `output` receives what it wrote.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::chrono::seconds limit, std::string* output = nullptr);

// Calls `done` until it holds, pausing briefly in between; false after `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit);

}  // namespace qv::test
