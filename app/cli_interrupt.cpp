// Signals noted by a handler and acted on by the command; the files a command made taken back on failure.
#include "app/cli_interrupt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace qv::cli {

namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t gSignal = 0;

extern "C" void noteSignal(int signal) {
    if (gSignal != 0) {
        // A second signal: the user does not want to wait for the clean stop.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    gSignal = signal;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    gSignal = 0;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(kWatched[i], &action, &previous_[i]);
}

InterruptWatch::~InterruptWatch() {
    for (int i = 0; i < 3; ++i) sigaction(kWatched[i], &previous_[i], nullptr);
}

const volatile std::sig_atomic_t* InterruptWatch::flag() { return &gSignal; }

void InterruptWatch::check() {
    if (gSignal != 0) throw Interrupted{static_cast<int>(gSignal), {}};
}

void dieOfSignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    _exit(128 + signal);  // only if the signal's default action let the process live
}

bool MadeFiles::makeFolders(const std::string& folder) {
    namespace fs = std::filesystem;
    fs::path target = fs::path(folder).lexically_normal();
    if (!target.has_filename()) target = target.parent_path();  // "stems/" is the folder "stems"
    // The folders that do not exist yet, outermost first.
    std::vector<std::string> missing;
    for (fs::path at = target; !at.empty() && !exists(at.string()); at = at.parent_path()) {
        missing.insert(missing.begin(), at.string());
        if (at == at.parent_path()) break;
    }
    for (const std::string& path : missing) {
        if (::mkdir(path.c_str(), 0777) == 0)
            folders_.push_back(path);
        else if (errno != EEXIST)
            return false;
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

void MadeFiles::willWrite(const std::string& path) {
    if (!exists(path)) files_.push_back(path);
}

void MadeFiles::keep() {
    files_.clear();
    folders_.clear();
}

std::string MadeFiles::removeAll() {
    size_t removedFiles = 0;
    for (const std::string& path : files_)
        if (::unlink(path.c_str()) == 0) ++removedFiles;
    std::string outermost;
    for (auto at = folders_.rbegin(); at != folders_.rend(); ++at)
        if (::rmdir(at->c_str()) == 0) outermost = *at;
    keep();
    std::string what;
    if (removedFiles > 0) what = removedFiles == 1 ? "the file it wrote" : std::to_string(removedFiles) + " files it wrote";
    if (!outermost.empty()) what += (what.empty() ? "" : " and ") + std::string("the folder '") + outermost + "' it made";
    return what;
}

}  // namespace qv::cli
