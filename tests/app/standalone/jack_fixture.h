// A JACK server on its dummy driver started by the test, a small JACK client that plays MIDI and listens, and the app as a child process.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// jackd with the dummy driver under a server name of its own, so it never meets another server.
class JackServer {
public:
    JackServer();
    ~JackServer();
    // Starts it and waits until a client can connect; false when jackd cannot be run.
    bool start();
    // Ends it (SIGTERM, then SIGKILL after a long guard) and waits for it.
    void stop();
    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// The test's JACK client "qvprobe": one MIDI output and two audio inputs. It sends MIDI at the
// start of its next cycle and keeps the loudest sample it heard, per cycle.
class ProbeClient {
public:
    explicit ProbeClient(const std::string& server);
    ~ProbeClient();
    bool ok() const { return client_ != nullptr; }

    // Any thread: queues a MIDI message for the next cycle.
    void send(uint8_t status, uint8_t data1, uint8_t data2);
    // Cycles run so far, and the cycle the last queued message went out in (0 before).
    uint64_t cycles() const { return cycles_.load(); }
    uint64_t sentCycle() const { return sentCycle_.load(); }
    // The loudest sample since the last call, and the first cycle (after `since`) louder than
    // `level`; 0 when none.
    float takePeak() { return peak_.exchange(0); }
    uint64_t firstLoudCycle() const { return loudCycle_.load(); }
    void armLoud(float level) {
        loudLevel_.store(level);
        loudCycle_.store(0);
    }

    // Main thread: port connections by full name.
    bool connect(const std::string& from, const std::string& to);
    bool connected(const std::string& port, const std::string& other) const;
    bool exists(const std::string& port) const;
    std::string midiOutName() const { return jack_port_name(midiOut_); }
    std::string inputName(int channel) const { return jack_port_name(in_[channel]); }
    // Main thread: registers one more MIDI output (silent); its full name.
    std::string addMidiOutput(const std::string& name);
    // Waits until `cycles` more cycles have run.
    bool waitCycles(uint64_t cycles) const;
    bool shutDown() const { return shutDown_.load(); }

private:
    static int process(jack_nframes_t frames, void* self);
    static void onShutdown(void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    jack_port_t* in_[2] = {};
    static constexpr int kSlots = 64;
    uint8_t messages_[kSlots][3] = {};
    std::atomic<uint32_t> written_{0};
    uint32_t sent_ = 0;
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint64_t> sentCycle_{0};
    std::atomic<float> peak_{0};
    std::atomic<float> loudLevel_{1e9f};
    std::atomic<uint64_t> loudCycle_{0};
    std::atomic<bool> shutDown_{false};
};

// The built program's `quorvanta app` as a child, its standard error in a file.
class AppProcess {
public:
    // Starts `quorvanta app args...` with these extra environment settings ("NAME=value").
    AppProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               const std::string& stderrPath);
    ~AppProcess();
    pid_t pid() const { return pid_; }
    bool running();
    // Sends the signal and waits for the exit; the exit status, 128 + signal when killed.
    int stop(int signal);
    // Waits for the program to end on its own; -1 when the guard ran out (it is then killed).
    int wait();
    std::string errors() const;

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
    std::string stderrPath_;
};

// The text of a file, empty when missing.
std::string fileText(const std::string& path);

}  // namespace qv::test
