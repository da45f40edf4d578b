// The engine locks' hold timing: one observer for the whole process, read once per acquisition.
#include "engine/engine_lock.h"

#include <atomic>
#include <chrono>

namespace qv {

namespace {
std::atomic<LockHoldObserver> gObserver{nullptr};

int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void setLockHoldObserver(LockHoldObserver observer) { gObserver.store(observer, std::memory_order_release); }

void EngineMutex::lock() {
    mutex_.lock();
    if (gObserver.load(std::memory_order_acquire) == nullptr) return;
    timed_ = true;
    since_ = nowNanoseconds();
}

void EngineMutex::unlock() {
    if (!timed_) {
        mutex_.unlock();
        return;
    }
    const int64_t held = nowNanoseconds() - since_;
    timed_ = false;
    mutex_.unlock();
    if (LockHoldObserver observer = gObserver.load(std::memory_order_acquire)) observer(name_, held);
}

}  // namespace qv
