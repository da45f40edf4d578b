// Starting and rendering voices never touches the heap (counted through the global allocator).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/voice.h"

// Counting replacements of the global allocator; they count only while a test asks them to,
// on the asking thread, and otherwise behave as the standard ones.
namespace {
// Thread-local, so allocations on other threads are not counted.
thread_local bool gCounting = false;
std::atomic<long> gAllocations{0};

void* allocate(std::size_t size, std::size_t alignment) {
    if (gCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the check below would take for exhausted memory.
    if (size == 0) size = 1;
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes at 64 become
    // 128. Plain new passes alignment 0 and takes the malloc way.
    void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                    : std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
// Memory from malloc and from aligned_alloc both goes back through free, so the deletes can ignore
// size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace qv {
namespace {

using F = LayerField;

// Counts the allocations made by f on this thread.
template <class Fn>
long allocationsIn(Fn&& f) {
    // The counter is never reset; the difference is what counts.
    const long before = gAllocations.load();
    gCounting = true;
    f();
    gCounting = false;
    return gAllocations.load() - before;
}

TEST(VoiceAllocation, CounterSeesAllocations) {
    // The operators are called directly because the compiler may drop a new expression paired with
    // its delete, and then nothing would be counted.
    EXPECT_EQ(allocationsIn([] { ::operator delete(::operator new(16)); }), 1);
}

TEST(VoiceAllocation, StartAndRenderAllocateNothing) {
    for (float rate : {44100.0f, 192000.0f}) {
        Voice v;
        // Prepared outside the counted call, so allocations here are allowed. The same voice then
        // runs through all models, so each later start follows on from another model's sound.
        v.prepare(rate);
        for (int model = 0; model < kModelCount; ++model) {
            Sound s;
            s[F::Model] = static_cast<float>(model);
            s[F::Noise] = 0.5f;
            s[F::NoiseType] = model % 4;
            s[F::Drive] = 0.5f;
            s[F::Char] = 0.9f;
            float out[64] = {};
            const long count = allocationsIn([&] {
                v.start(s, 0.9f, 3, 1, static_cast<uint32_t>(model + 1), 1);
                v.length = 2000;
                for (int block = 0; block < 100; ++block) v.render(out, 64);
                v.chokeRate = 0.01f;
                v.render(out, 64);
            });
            // Checked outside the counted call, since a failure message may itself allocate.
            EXPECT_EQ(count, 0) << "model " << model << " at " << rate;
        }
    }
}

}  // namespace
}  // namespace qv
