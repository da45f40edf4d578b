// The engine locks' hold timing: one observer for the whole process, read once per acquisition.
#include "engine/engine_lock.h"

#include <sys/resource.h>
#include <time.h>

#include <atomic>

namespace qv {

namespace {
std::atomic<LockHoldObserver> gObserver{nullptr};

int64_t wallNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Times the calling thread was preempted so far.
int64_t preemptions() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// A thread's timed holds, nested ones included (the FX lock inside the engine lock). Its
// preemption count is read before the outermost acquisition and after the outermost release,
// so that no system call falls inside a timed hold; the holds are reported after that.
struct TimedHolds {
    static constexpr int kMost = 4;
    int depth = 0;
    int64_t preemptionsBefore = 0;
    int count = 0;
    const char* names[kMost] = {};
    int64_t times[kMost] = {};
};
thread_local TimedHolds tHolds;
}  // namespace

void setLockHoldObserver(LockHoldObserver observer) { gObserver.store(observer, std::memory_order_release); }

void EngineMutex::lock() {
    if (gObserver.load(std::memory_order_acquire) == nullptr) {
        mutex_.lock();
        return;
    }
    if (tHolds.depth == 0) tHolds.preemptionsBefore = preemptions();
    mutex_.lock();
    ++tHolds.depth;
    timed_ = true;
    since_ = wallNanoseconds();
}

void EngineMutex::unlock() {
    if (!timed_) {
        mutex_.unlock();
        return;
    }
    const int64_t held = wallNanoseconds() - since_;
    timed_ = false;
    mutex_.unlock();
    TimedHolds& holds = tHolds;
    if (holds.count < TimedHolds::kMost) {
        holds.names[holds.count] = name_;
        holds.times[holds.count] = held;
        ++holds.count;
    }
    if (--holds.depth > 0) return;
    // A preemption while waiting for the lock counts too: the report errs towards "preempted".
    const bool preempted = preemptions() != holds.preemptionsBefore;
    const LockHoldObserver observer = gObserver.load(std::memory_order_acquire);
    for (int i = 0; i < holds.count && observer != nullptr; ++i) observer(holds.names[i], {holds.times[i], preempted});
    holds.count = 0;
}

}  // namespace qv
