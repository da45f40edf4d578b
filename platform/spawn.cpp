// Starting helper programs (file manager, dialogs, D-Bus calls) as argument vectors.
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

// Runs helper programs from argument vectors with no shell in between, so spaces and quotes in an
// argument reach the program unchanged. There are two routes: a fire-and-forget launch that hands
// back only whether the launch got under way, and a Process that keeps the child's pid, optional
// output pipe and exit status. Both resolve the program through findProgram first, so a missing
// helper is reported as false before a child is created.
extern char** environ;

namespace qv::spawn {

namespace {

bool executable(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The array borrows the strings' own buffers, so argv must stay alive and unmodified until exec or
// posix_spawn has used it. The closing null marks the end of the arguments.
std::vector<char*> argumentArray(std::vector<std::string>& argv) {
    std::vector<char*> array;
    for (std::string& a : argv) array.push_back(a.data());
    array.push_back(nullptr);
    return array;
}

}  // namespace

std::string findProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) the passes start at 0 and 9; the next start, 14, ends
    // the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // Empty and relative PATH entries are skipped, so the result never depends on the current
        // directory.
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + "/" + name;
            if (executable(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Forks twice: the middle child exits at once and is reaped here, while the grandchild is adopted
// by another process and leaves no zombie to this one. True means the second fork succeeded; a
// failing execve ends the grandchild with 127, which is not seen here.
bool detached(const std::vector<std::string>& argvIn) {
    if (argvIn.empty()) return false;
    std::vector<std::string> argv = argvIn;
    const std::string program = findProgram(argv[0]);
    if (program.empty()) return false;
    std::vector<char*> args = argumentArray(argv);
    // Everything is prepared before fork: between fork and exec only system calls run.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        close_range(3, ~0U, 0);
        execve(program.c_str(), args.data(), environ);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Process::~Process() {
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
        // The kill comes first so that the blocking waitpid, which reaps the child, soon returns.
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool Process::start(const std::vector<std::string>& argvIn, bool captureOutput) {
    if (argvIn.empty() || pid_ > 0) return false;
    std::vector<std::string> argv = argvIn;
    const std::string program = findProgram(argv[0]);
    if (program.empty()) return false;
    std::vector<char*> args = argumentArray(argv);
    int pipeFds[2] = {-1, -1};
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or readOutput would never see end of file.
    if (captureOutput) close(pipeFds[1]);
    if (failed != 0) {
        if (captureOutput) close(pipeFds[0]);
        return false;
    }
    pid_ = pid;
    out_ = captureOutput ? pipeFds[0] : -1;
    output_.clear();
    status_ = -1;
    return true;
}

void Process::readOutput() {
    if (out_ < 0) return;
    char buffer[4096];
    for (;;) {
        pollfd p{out_, POLLIN, 0};
        // A zero timeout keeps this from blocking: it takes what is there now and leaves the pipe
        // open for a later call.
        if (poll(&p, 1, 0) <= 0) return;
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        close(out_);
        out_ = -1;
        return;
    }
}

bool Process::finished() {
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return false;
    // A normal exit gives its code, 0 to 255; death by a signal or a failed waitpid gives -1.
    status_ = (done == pid_ && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    // Once reaped, the pid may be reused by the system, so it is forgotten here and can't be
    // signalled later.
    pid_ = -1;
    return true;
}

int Process::wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!finished()) {
        // Draining on each pass matters: a child that fills the pipe would block in its write and
        // never exit.
        readOutput();
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            status_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Picks up output written between the last drain and the child's end.
    readOutput();
    return status_;
}

}  // namespace qv::spawn
