// Counting what the render thread asks of the system while it renders: allocations, frees and locks.
#pragma once

#include <cstdint>

namespace qv::test {

struct RealtimeCounts {
    int64_t allocations = 0;    // malloc family and every operator new
    int64_t frees = 0;          // free and every operator delete (null pointers included)
    int64_t blockingLocks = 0;  // mutex, read-write lock and condition waits, semaphores, sleeps
    int64_t tryLocks = 0;       // pthread_mutex_trylock calls (the engine lock's one try)
    int64_t busyTries = 0;      // of those, the ones that found the lock taken
};

// True when this build interposes the calls above; sanitizer builds replace the allocator and
// lock calls themselves, so there the probe is off and the sanitizer is the check.
bool realtimeProbeActive();

// Render thread: counting starts for this thread only, until stopRealtimeWatch().
void startRealtimeWatch();
void stopRealtimeWatch();

// Any thread: everything counted so far, and a fresh start.
RealtimeCounts takeRealtimeCounts();

}  // namespace qv::test
