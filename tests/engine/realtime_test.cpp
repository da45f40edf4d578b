// The render path allocates nothing, whatever arrives while it plays.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "engine/drums.h"
#include "engine/factory_kits.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
// Counting is switched on only by the thread that renders, only around render.
thread_local bool tCounting = false;
std::atomic<long> gAllocations{0};
void note() {
    if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    note();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) {
    note();
    *result = __libc_memalign(alignment, size);
    return *result != nullptr ? 0 : 12;
}
void free(void* pointer) {
    if (pointer != nullptr) note();
    __libc_free(pointer);
}
}

namespace qv {
namespace {

TEST(RealTime, AllocationHooksCountWhatTheyShould) {
    tCounting = true;
    void* volatile block = std::malloc(24);
    std::free(block);
    auto* object = new std::vector<int>(100);
    delete object;
    tCounting = false;
    EXPECT_GE(gAllocations.exchange(0), 4);
}

TEST(RealTime, RenderAllocatesNothingWhileNotesSettingsAndFxStatesArrive) {
    gAllocations = 0;
    Drums drums;
    drums.setSampleRate(48000);
    switchKit(drums, factoryKit(0));
    drums.ownPlay = true;

    std::atomic<bool> stop{false};
    std::thread automation([&] {
        unsigned step = 0;
        while (!stop.load()) {
            ++step;
            drums.set(static_cast<int>(step % kParamCount), static_cast<float>(step % 97) / 96);
            drums.postNoteOn(static_cast<int>(step % 32), 0.5f + static_cast<float>(step % 5) / 10, step % 3 == 0);
            if (step % 7 == 0) drums.postNoteOff(60 + static_cast<int>(step % 32));
            if (step % 50 == 0) drums.set(kFxParam, static_cast<float>(step / 50 % 4) / 3);
            std::this_thread::yield();
        }
    });

    std::vector<float> buffers(2 * kMaxPairs * 1024);
    std::vector<float*> outputs;
    for (int c = 0; c < 2 * kMaxPairs; ++c) outputs.push_back(buffers.data() + c * 1024);
    long frames = 0;
    for (int call = 0; call < 1500; ++call) {
        const int n = 1 + (call * 37) % 1024;
        tCounting = true;
        drums.render(outputs.data(), kMaxPairs, n);
        tCounting = false;
        frames += n;
    }
    stop = true;
    automation.join();
    EXPECT_EQ(gAllocations.load(), 0) << "allocations inside render over " << frames << " frames";
}

}  // namespace
}  // namespace qv
