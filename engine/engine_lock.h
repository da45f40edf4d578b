// The engine's locks: plain mutexes whose waiting acquisitions can report how long they were held.
#pragma once

#include <cstdint>
#include <mutex>

namespace qv {

// Receives the hold time of every waiting acquisition of an engine lock: the lock's name
// ("engine" or "fx") and the nanoseconds from acquisition to release. Benchmarks and tests
// install one; production code never does, so the locks then cost what a mutex costs.
using LockHoldObserver = void (*)(const char* lock, int64_t nanoseconds);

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
