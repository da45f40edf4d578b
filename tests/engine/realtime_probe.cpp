// The real-time probe: interposes the allocator, operator new and delete, and the blocking calls
// of the C library, counting them while the watching thread renders.
#include "realtime_probe.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// These glibc entry points reach the allocator directly, so the memory hooks need no dlsym
// look-up. dlsym may itself allocate, which would bring it back into malloc before the look-up had
// finished.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);
}

namespace {

// Counting is switched on only by the thread that renders, only around render.
thread_local bool tWatching = false;
// The counters are shared by the whole process, though only a thread with tWatching set adds to
// them. Their initial values are compile-time constants, so hooks that run before this file's
// dynamic initialisation already find them ready.
std::atomic<int64_t> gAllocations{0};
std::atomic<int64_t> gFrees{0};
std::atomic<int64_t> gBlocking{0};
std::atomic<int64_t> gTries{0};
std::atomic<int64_t> gBusy{0};

// Runs inside every hook, so it must not allocate or lock. Relaxed order is enough because a
// counter carries no other data with it.
inline void count(std::atomic<int64_t>& counter) {
    if (tWatching) counter.fetch_add(1, std::memory_order_relaxed);
}

// The C library's own entry points, looked up once (before main, so never while watching).
// dlsym takes no public mutex, so a look-up from inside one of these hooks cannot recurse.
template <class Function>
Function lookUp(std::atomic<Function>& slot, const char* name, const char* version = nullptr) {
    // Two threads may both find the slot empty; each then stores the same address, so no lock is
    // needed. A mutex here would lead back into the hooks below.
    Function f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        // RTLD_NEXT starts the search after this object. A plain search by name could find the
        // hook itself, which would then call itself without end.
        void* symbol = version != nullptr ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
        f = reinterpret_cast<Function>(symbol);
        slot.store(f, std::memory_order_release);
    }
    return f;
}
using MutexCall = int (*)(pthread_mutex_t*);
using TimedMutexCall = int (*)(pthread_mutex_t*, const timespec*);
using RwCall = int (*)(pthread_rwlock_t*);
using CondWait = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedWait = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using SemCall = int (*)(sem_t*);
using Sleep = int (*)(const timespec*, timespec*);

// Empty slots are valid: a hook called before gResolved is initialised fills its own slot through
// lookUp.
std::atomic<MutexCall> gLock{nullptr}, gTryLock{nullptr};
std::atomic<TimedMutexCall> gTimedLock{nullptr};
std::atomic<RwCall> gReadLock{nullptr}, gWriteLock{nullptr};
std::atomic<CondWait> gCondWait{nullptr};
std::atomic<CondTimedWait> gCondTimedWait{nullptr};
std::atomic<SemCall> gSemWait{nullptr};
std::atomic<Sleep> gSleep{nullptr};

MutexCall realLock() { return lookUp(gLock, "pthread_mutex_lock"); }
MutexCall realTryLock() { return lookUp(gTryLock, "pthread_mutex_trylock"); }
TimedMutexCall realTimedLock() { return lookUp(gTimedLock, "pthread_mutex_timedlock"); }
RwCall realReadLock() { return lookUp(gReadLock, "pthread_rwlock_rdlock"); }
RwCall realWriteLock() { return lookUp(gWriteLock, "pthread_rwlock_wrlock"); }
// glibc can carry two versions of the condition variable calls, with different ideas of what
// pthread_cond_t holds. Naming the version avoids getting the old one. If it is not found, the
// result is null and gResolved becomes false.
CondWait realCondWait() { return lookUp(gCondWait, "pthread_cond_wait", "GLIBC_2.3.2"); }
CondTimedWait realCondTimedWait() { return lookUp(gCondTimedWait, "pthread_cond_timedwait", "GLIBC_2.3.2"); }
SemCall realSemWait() { return lookUp(gSemWait, "sem_wait"); }
Sleep realSleep() { return lookUp(gSleep, "nanosleep"); }

// Fills the slots at start-up. The chain stops at the first null, so one failed look-up makes the
// whole result false.
const bool gResolved = [] {
    return realLock() && realTryLock() && realTimedLock() && realReadLock() && realWriteLock() &&
           realCondWait() && realCondTimedWait() && realSemWait() && realSleep();
}();

void* allocate(size_t size) {
    count(gAllocations);
    return __libc_malloc(size);
}
// Takes the size first, while __libc_memalign takes the alignment first; the two are swapped in
// the call.
void* allocateAligned(size_t size, size_t alignment) {
    count(gAllocations);
    return __libc_memalign(alignment, size);
}
// The count comes before the pointer is looked at, so free(nullptr) on the watching thread counts
// too.
void release(void* pointer) {
    count(gFrees);
    __libc_free(pointer);
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return allocate(size); }
// The trailing underscore keeps the parameter from hiding the count helper called in the body.
void* calloc(size_t count_, size_t size) {
    count(gAllocations);
    return __libc_calloc(count_, size);
}
// Counts as one allocation and no free, whether the block grows in place, moves or shrinks.
void* realloc(void* pointer, size_t size) {
    count(gAllocations);
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) { return allocateAligned(size, alignment); }
void* aligned_alloc(size_t alignment, size_t size) { return allocateAligned(size, alignment); }
void* valloc(size_t size) {
    count(gAllocations);
    return __libc_valloc(size);
}
void* pvalloc(size_t size) {
    count(gAllocations);
    return __libc_pvalloc(size);
}
int posix_memalign(void** result, size_t alignment, size_t size) {
    count(gAllocations);
    *result = __libc_memalign(alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}
void free(void* pointer) { release(pointer); }

// Counted on entry, whether or not the mutex is contended: a lock that succeeds at once still adds
// one, since it could have waited.
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    count(gBlocking);
    return realLock()(mutex);
}
int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* until) {
    count(gBlocking);
    return realTimedLock()(mutex, until);
}
// A try does not wait, so it stays out of gBlocking. Any nonzero result counts as busy: three
// tries with one refused give 3 in gTries and 1 in gBusy.
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    const int result = realTryLock()(mutex);
    count(gTries);
    if (result != 0) count(gBusy);
    return result;
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    count(gBlocking);
    return realReadLock()(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    count(gBlocking);
    return realWriteLock()(lock);
}
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    count(gBlocking);
    return realCondWait()(condition, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until) {
    count(gBlocking);
    return realCondTimedWait()(condition, mutex, until);
}
int sem_wait(sem_t* semaphore) {
    count(gBlocking);
    return realSemWait()(semaphore);
}
int nanosleep(const timespec* duration, timespec* left) {
    count(gBlocking);
    return realSleep()(duration, left);
}

}  // extern "C"

// Every replaceable allocation and deallocation function, so none bypasses the count.
void* operator new(size_t size) {
    // Calls allocate rather than malloc; either way one new adds exactly one to gAllocations.
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(size_t size, std::align_val_t alignment) {
    if (void* p = allocateAligned(size, static_cast<size_t>(alignment))) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, static_cast<size_t>(alignment));
}
// Every form of delete can end in release, because glibc's free takes blocks from both malloc and
// memalign and needs neither size nor alignment.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace qv::test {

bool realtimeProbeActive() { return gResolved; }
// Affects the calling thread only, so start and stop must run on the thread that renders. It is a
// flag, not a depth: one stop ends any number of starts.
void startRealtimeWatch() { tWatching = true; }
void stopRealtimeWatch() { tWatching = false; }

// Each exchange reads and clears in one step, so after two allocations one call reports 2 and the
// next 0. The five are cleared one after another; stop watching first to get figures that belong
// together.
RealtimeCounts takeRealtimeCounts() {
    RealtimeCounts counts;
    counts.allocations = gAllocations.exchange(0);
    counts.frees = gFrees.exchange(0);
    counts.blockingLocks = gBlocking.exchange(0);
    counts.tryLocks = gTries.exchange(0);
    counts.busyTries = gBusy.exchange(0);
    return counts;
}

}  // namespace qv::test
