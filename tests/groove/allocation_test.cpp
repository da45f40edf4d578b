// The groove reader, flair and the sequencer allocate nothing (counted through operator new).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "groove/reader.h"
#include "groove/sequencer.h"
#include "test_grooves.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (gCounting.load()) gAllocations.fetch_add(1);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (gCounting.load()) gAllocations.fetch_add(1);
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace qv {
namespace {

long allocationsDuring(auto&& work) {
    gAllocations = 0;
    gCounting = true;
    work();
    gCounting = false;
    return gAllocations.load();
}

TEST(GrooveAllocation, ReadGrooveAllocatesNothingWithOrWithoutFlair) {
    static Pattern p;
    Flair flair;
    flair.on = 1;
    flair.parts[Flair::Pauses] = {4, 4, 2, 0.5f};
    EXPECT_EQ(allocationsDuring([&] { readGroove(0, p, 1, kOwnSetting, kOwnSetting, nullptr, ~0ull); }), 0);
    EXPECT_EQ(allocationsDuring([&] { readGroove(0, p, 0, 0.2f, 1.0f, &flair, ~0ull); }), 0);
    EXPECT_EQ(p.steps, 256);  // flair ran: 32 steps to 128, then half speed
    EXPECT_GT(p.count, 0);
    EXPECT_EQ(allocationsDuring([&] { readGroove(77777, p, 2, kOwnSetting, kOwnSetting, &flair, 0); }), 0);
}

TEST(GrooveAllocation, SequencerAllocatesNothing) {
    static Pattern p;
    readGroove(0, p, 1, kOwnSetting, kOwnSetting, nullptr, ~0ull);
    Sequencer seq;
    int triggered = 0;
    const long allocations = allocationsDuring([&] {
        for (int call = 0; call < 200; ++call) {
            seq.begin(p, true, true, 124, 48000);
            for (int done = 0; done < 512;) {
                const int n = seq.nextChunk(p, std::min(64, 512 - done), [&](int, float, int) { ++triggered; });
                seq.advance(p, n);
                done += n;
            }
            seq.end(p, 512, 124, 48000);
        }
    });
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(triggered, 20);
}

}  // namespace
}  // namespace qv
