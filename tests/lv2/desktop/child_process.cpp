// Spawning, watching and stopping the programs a desktop test needs.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Starts a program with posix_spawnp, holds the write end of its stdin pipe and collects stdout
// and stderr in a temporary log file that is reread whole on each query. Once spawned, the child
// is reaped either in running() or at the end of stop(), and both record its status. The waiting
// calls poll running() through eventually(). Nothing is locked, so one object must not be used
// from two threads at once.
extern char** environ;

namespace qv::test {

namespace {

// The process id separates test programs running side by side, the counter separates children
// within one of them.
std::string newLogPath() {
    static std::atomic<int> counter{0};
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/qv-child-" + std::to_string(getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + ".log";
}

// An inherited entry is dropped when `extra` sets the same name, compared up to the first '=', so
// the child doesn't see two values for it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        const std::string name = item.substr(0, item.find('='));
        bool replaced = false;
        for (const std::string& override : extra)
            if (override.substr(0, override.find('=')) == name) replaced = true;
        if (!replaced) merged.push_back(item);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment) : logPath_(newLogPath()) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    // Without close-on-exec the child would hold a write end of its own stdin and never read
    // end-of-file.
    fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
    std::vector<char*> args;
    // These pointers reach into `argv`, which must stay unchanged until the spawn call returns.
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> envp;
    for (std::string& item : env) envp.push_back(item.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in order, so stderr duplicates the log opened just before; sharing one file
    // offset keeps the streams from overwriting each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Its own process group, so that nothing the test does to its own group reaches it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    if (failed != 0) {
        close(pipeFds[1]);
        return;
    }
    pid_ = pid;
    input_ = pipeFds[1];
}

ChildProcess::~ChildProcess() {
    // Must come first: the child is gone before its stdin closes and its log is deleted.
    stop();
    if (input_ >= 0) close(input_);
    std::remove(logPath_.c_str());
}

std::string ChildProcess::output() const {
    std::ifstream file(logPath_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool ChildProcess::running() {
    // Once reaped, the process id may be reused by the system, so it is not queried or signalled
    // again.
    if (pid_ <= 0 || reaped_) return false;
    const pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) reaped_ = true;
    return !reaped_;
}

int ChildProcess::wait(std::chrono::seconds limit) {
    if (pid_ <= 0) return -1;
    if (!eventually([this] { return !running(); }, limit)) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::seconds limit) {
    bool found = false;
    eventually([&] {
        found = output().find(text) != std::string::npos;
        return found || !running();
    }, limit);
    // The program may print the text and end between the last read and the running() check, hence
    // one more look.
    return found || output().find(text) != std::string::npos;
}

void ChildProcess::stop(std::chrono::seconds grace) {
    if (!running()) return;
    kill(pid_, SIGTERM);
    if (eventually([this] { return !running(); }, grace)) return;
    kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait has no time limit.
    waitpid(pid_, &status_, 0);
    reaped_ = true;
}

void ChildProcess::writeInput(const std::string& text) {
    if (input_ < 0) return;
    const ssize_t written = ::write(input_, text.data(), text.size());
    (void)written;
}

int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::chrono::seconds limit, std::string* output) {
    ChildProcess child(argv, environment);
    if (!child.started()) return -1;
    const int status = child.wait(limit);
    // Read here because the child's destructor deletes the log. After a timeout that destructor
    // also stops the program, which can add the default ten-second grace to `limit`.
    if (output != nullptr) *output = child.output();
    return status;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a zero limit; a
    // slow `done` can overrun the deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace qv::test
