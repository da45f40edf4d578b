// The tests' JACK server, their JACK probe client and the app as a child process.
#include "jack_fixture.h"

#include <fcntl.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/platform/x_server.h"

// Runs jackd and the program as child processes and listens to the result through a JACK client.
// Children are started by spawn and collected with waitpid, through reap when the test has to wait
// for the end. A server must be up before a probe opens a client on its name. The probe shares a
// message ring and a set of atomics with its process callback: MIDI goes in through the ring,
// while peaks and cycle numbers come back through the atomics.
extern char** environ;

namespace qv::test {

namespace {

// Stands in for JACK's own message printing, since the polling in start() makes failed connection
// attempts a normal event.
void quiet(const char*) {}

// Copies this process's environment and applies each change in turn. The old entry is removed
// before the new one is added, so a name never appears twice because of a change.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        // The comparison includes the equals sign, so changing "PATH" leaves "PATHEXT=..." alone.
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; }),
                     result.end());
        if (change.find('=') != std::string::npos) result.push_back(change);  // "NAME" alone unsets it
    }
    return result;
}

// Returns the child's pid, or -1 when it could not be started. Standard input and output go to
// /dev/null; standard error goes to a file that is emptied first, or to /dev/null when no path is
// given.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::string& stderrPath, bool ownGroup) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.empty() ? "/dev/null" : stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new process group, so a Ctrl-C in the terminal
        // reaches the tests but not the child.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<std::string> words = args;
    words.insert(words.begin(), program);
    std::vector<char*> argv;
    // These pointers refer into the strings of `words`, which must not change or go away before
    // the spawn call below.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns its error number directly, and pid has no dependable value after a
    // failure, hence the explicit -1.
    const int failed = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed == 0 ? pid : -1;
}

// Waits for the child to end within the hang guard; its status, or -1 (then it is killed).
int reap(pid_t pid) {
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, [] {});
    if (!ended) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this wait may block; it also keeps the dead child from
        // staying behind as a zombie.
        waitpid(pid, &status, 0);
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell's convention: a child ended by SIGTERM (15) gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Never launches a server by itself, so success proves that the named one is running. With the
// exact-name option a name already taken is a failure rather than a silent rename. Returns null on
// failure.
jack_client_t* openClient(const char* name, const std::string& server) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    return jack_client_open(name, jack_options_t(JackNoStartServer | JackServerName | JackUseExactName), &status,
                            server.c_str());
}

}  // namespace

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ---- JackServer ----

JackServer::JackServer() {
    static int count = 0;
    // The pid separates test processes running at the same time and the counter separates servers
    // within one process, as in "qvtest-4321-2".
    name_ = "qvtest-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

JackServer::~JackServer() { stop(); }

bool JackServer::start() {
    if (pid_ > 0) return true;
    pid_ = spawn("jackd", {"--no-realtime", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "256"},
                 environmentWith({"JACK_NO_AUDIO_RESERVATION=1"}), {}, false);
    if (pid_ <= 0) return false;
    bool exited = false;
    // A running process does not yet accept clients, so readiness is tested by opening one every
    // 20 ms. If jackd exits meanwhile, the wait ends at once instead of using up the guard.
    const bool ready = waitFor(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited = true;
                return true;
            }
            jack_client_t* client = openClient("qvready", name_);
            if (client == nullptr) return false;
            jack_client_close(client);
            return true;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    if (exited || !ready) {
        // An exited jackd was already collected by the waitpid above, so its pid must not be
        // signalled or waited for again.
        if (!exited) stop();
        pid_ = -1;
        return false;
    }
    return true;
}

void JackServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    reap(pid_);
    pid_ = -1;
}

// ---- ProbeClient ----

ProbeClient::ProbeClient(const std::string& server) {
    client_ = openClient("qvprobe", server);
    if (client_ == nullptr) return;
    midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &ProbeClient::process, this);
    jack_on_shutdown(client_, &ProbeClient::onShutdown, this);
    // The ports and callbacks are set up before activation because process() may run as soon as
    // the client is active, and it uses all three ports. After a failure client_ is null, which is
    // what ok() tests.
    if (midiOut_ == nullptr || in_[0] == nullptr || in_[1] == nullptr || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

ProbeClient::~ProbeClient() {
    if (client_ != nullptr) jack_client_close(client_);
}

void ProbeClient::send(uint8_t status, uint8_t data1, uint8_t data2) {
    // written_ counts messages without wrapping at the ring size; only the slot index is reduced,
    // so message 70 uses slot 6. The release store comes last, so the callback sees the new count
    // only together with the finished bytes.
    const uint32_t at = written_.load();
    messages_[at % kSlots][0] = status;
    messages_[at % kSlots][1] = data1;
    messages_[at % kSlots][2] = data2;
    written_.store(at + 1, std::memory_order_release);
}

// Runs on JACK's process thread, so it neither locks nor allocates. The cycle number is published
// at the end: whoever reads it from cycles() also sees that cycle's peak and sent messages.
int ProbeClient::process(jack_nframes_t frames, void* self) {
    auto& probe = *static_cast<ProbeClient*>(self);
    const uint64_t cycle = probe.cycles_.load() + 1;
    void* midi = jack_port_get_buffer(probe.midiOut_, frames);
    // A MIDI output buffer has to be cleared in every cycle, even when nothing is sent.
    jack_midi_clear_buffer(midi);
    const uint32_t written = probe.written_.load(std::memory_order_acquire);
    while (probe.sent_ != written) {
        const uint8_t* message = probe.messages_[probe.sent_ % kSlots];
        // A Program Change has one data byte: 0xC3 masks to 0xC0 and goes out as two bytes.
        const size_t size = (message[0] & 0xF0) == 0xC0 ? 2 : 3;
        jack_midi_event_write(midi, 0, message, size);
        ++probe.sent_;
        probe.sentCycle_.store(cycle);
    }
    float loudest = 0;
    for (jack_port_t* port : probe.in_) {
        const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
        for (jack_nframes_t i = 0; i < frames; ++i) loudest = std::max(loudest, std::fabs(samples[i]));
    }
    float seen = probe.peak_.load();
    // takePeak() may reset the peak between the load and the exchange. A failed exchange reloads
    // `seen`, so the loop then compares against the fresh value.
    while (loudest > seen && !probe.peak_.compare_exchange_weak(seen, loudest)) {
    }
    // Only the first loud cycle after armLoud() is kept. Cycles count from 1, which leaves 0 free
    // to mean none.
    if (loudest > probe.loudLevel_.load() && probe.loudCycle_.load() == 0) probe.loudCycle_.store(cycle);
    probe.cycles_.store(cycle);
    return 0;
}

void ProbeClient::onShutdown(void* self) { static_cast<ProbeClient*>(self)->shutDown_.store(true); }

bool ProbeClient::connect(const std::string& from, const std::string& to) {
    const int result = jack_connect(client_, from.c_str(), to.c_str());
    // An existing connection counts as success, so connecting twice does no harm.
    return result == 0 || result == EEXIST;
}

bool ProbeClient::connected(const std::string& port, const std::string& other) const {
    const jack_port_t* found = jack_port_by_name(client_, port.c_str());
    return found != nullptr && jack_port_connected_to(found, other.c_str()) != 0;
}

std::string ProbeClient::addMidiOutput(const std::string& name) {
    jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    return port != nullptr ? jack_port_name(port) : std::string();
}

bool ProbeClient::exists(const std::string& port) const { return jack_port_by_name(client_, port.c_str()) != nullptr; }

bool ProbeClient::waitCycles(uint64_t count) const {
    const uint64_t until = cycles() + count;
    // A shutdown ends the wait early, because a dead server runs no more cycles, and the result is
    // then false.
    return waitFor([&] { return cycles() >= until || shutDown(); }, [] {}) && !shutDown();
}

// ---- AppProcess ----

AppProcess::AppProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                       const std::string& stderrPath)
    : stderrPath_(stderrPath) {
    std::vector<std::string> words = {"app"};
    words.insert(words.end(), args.begin(), args.end());
    pid_ = spawn(QV_PROGRAM, words, environmentWith(environment), stderrPath, true);
}

AppProcess::~AppProcess() {
    if (running()) stop(SIGKILL);
}

bool AppProcess::running() {
    // Once the child has been collected its pid may be given to another process, so ended_ stops
    // any further waitpid or kill.
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

// Sends nothing if the program has already ended, and returns the status recorded then; -1 also
// stands for a program that never started.
int AppProcess::stop(int signal) {
    if (running()) {
        kill(pid_, signal);
        status_ = reap(pid_);
        ended_ = true;
    }
    return status_;
}

int AppProcess::wait() {
    if (running()) {
        status_ = reap(pid_);
        ended_ = true;
    }
    return status_;
}

std::string AppProcess::errors() const { return fileText(stderrPath_); }

}  // namespace qv::test
