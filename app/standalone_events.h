// MIDI from the MIDI threads to the audio thread: the lock-free queue, the block clock and the placement of events on frames.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qv::app {

// Nanoseconds of the monotonic clock; callable from any thread, including the audio thread.
int64_t monotonicNanos();

// One short MIDI message and the moment it arrived.
struct TimedMidi {
    int64_t nanos = 0;
    uint8_t bytes[3] = {};
    uint8_t size = 0;
};

// A bounded queue for any number of MIDI threads and the one audio thread. Neither side
// allocates, locks or waits: a producer that finds the queue full drops its event.
class MidiQueue {
public:
    static constexpr uint32_t kCapacity = 1024;  // a power of two

    MidiQueue();
    MidiQueue(const MidiQueue&) = delete;
    MidiQueue& operator=(const MidiQueue&) = delete;

    // Any MIDI thread: false when the queue is full.
    bool push(const TimedMidi& event);
    // The audio thread only: false when the queue is empty.
    bool pop(TimedMidi& event);
    // Any thread: events dropped because the queue was full.
    uint32_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Cell {
        std::atomic<uint32_t> sequence{0};
        TimedMidi event;
    };
    std::array<Cell, kCapacity> cells_;
    alignas(64) std::atomic<uint32_t> enqueue_{0};
    alignas(64) uint32_t dequeue_ = 0;
    std::atomic<uint32_t> dropped_{0};
};

// Audio thread: the time line of the blocks. A block of n frames covers the span of one
// period that ended when its callback was due, so every event plays one period after it
// arrived and events keep their spacing. Wake-up jitter is smoothed away, and the span ends
// early by the largest recent jitter, so an event that came just before a callback that woke
// early still finds its block rather than playing late. A gap (an overrun, a new stream)
// starts the time line afresh.
class BlockClock {
public:
    // Audio thread, at the start of each callback: n frames at `rate`, woken at nowNanos.
    void begin(int64_t nowNanos, int frames, double rate);
    // The frame of this block an event belongs on: below 0 for one that is late (play it at 0),
    // `frames` or more for one that belongs to a later block.
    int64_t frameOf(int64_t eventNanos) const;
    // Forget the time line (a new stream).
    void reset() { valid_ = false; }

    double nanosPerFrame() const { return nanosPerFrame_; }

private:
    bool valid_ = false;
    double start_ = 0;         // when frame 0 of this block was due, in nanoseconds
    double jitter_ = 0;        // the recent largest wake-up error, held and slowly released
    double nanosPerFrame_ = 0;
    int frames_ = 0;
};

// A MIDI message placed on a frame of the current block.
struct PlacedMidi {
    int32_t frame = 0;
    uint8_t bytes[3] = {};
    uint8_t size = 0;
};

// Audio thread: takes the queued events, keeps those that belong to later blocks, and lists
// this block's events in time order with their frames.
class MidiScheduler {
public:
    static constexpr int kMaxPending = 1024;

    // Audio thread: this block's events, sorted by frame (ties keep their arrival order).
    // Returns how many of placed() are due in this block.
    int collect(MidiQueue& queue, const BlockClock& clock, int frames);
    const PlacedMidi* placed() const { return placed_.data(); }
    // Audio thread: drops everything waiting (a stream stopped).
    void clear() { pendingCount_ = 0; }

private:
    std::array<TimedMidi, kMaxPending> pending_{};
    int pendingCount_ = 0;
    std::array<PlacedMidi, kMaxPending> placed_{};
};

}  // namespace qv::app
