// The engine's locks: plain mutexes whose waiting acquisitions can report how long they were held.
#pragma once

#include <cstdint>
#include <mutex>

namespace qv {

// One timed hold of an engine lock: the wall-clock time from acquisition to release, and
// whether the system preempted the holding thread meanwhile (a preempted hold's time says more
// about the machine's load than about the work done under the lock).
struct LockHold {
    int64_t nanoseconds = 0;
    bool preempted = false;
};

// Receives every waiting acquisition's hold of an engine lock, named "engine" or "fx", on the
// holding thread once it holds no engine lock any more. Benchmarks and tests install one;
// production code never does, so the locks then cost what a mutex costs.
using LockHoldObserver = void (*)(const char* lock, const LockHold& hold);

// Any thread: installs the observer (nullptr removes it).
void setLockHoldObserver(LockHoldObserver observer);

// A mutex for std::lock_guard and std::unique_lock. Only lock() is timed: the audio thread
// takes the engine lock with try_lock() alone, and its holds are a render call, not a handover.
class EngineMutex {
public:
    explicit EngineMutex(const char* name) : name_(name) {}
    EngineMutex(const EngineMutex&) = delete;
    EngineMutex& operator=(const EngineMutex&) = delete;

    // Host or main thread: waits for the lock.
    void lock();
    // Any thread, the audio thread included: takes the lock when it is free, never waits.
    bool try_lock() { return mutex_.try_lock(); }
    // The holder.
    void unlock();

private:
    std::mutex mutex_;
    const char* name_;
    int64_t since_ = 0;   // the holder's acquisition time while timed_
    bool timed_ = false;  // written only by the holder
};

}  // namespace qv
