// The lock-free MIDI queue, the block clock and the placement of MIDI events on the frames of a block.
#include "app/standalone_events.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace qv::app {

namespace {

constexpr double kClockGain = 0.05;           // how fast the time line follows the wake-up times
constexpr double kGapNanos = 2.0e6;
constexpr double kJitterRelease = 1.0 - 1.0 / 2048;  // the held jitter halves in about 1400 blocks           // a wake-up further off than this (or a period) restarts it
constexpr double kFarFutureNanos = 1.0e9;     // an event this far ahead has a broken stamp: play it now

}  // namespace

int64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

MidiQueue::MidiQueue() {
    for (uint32_t i = 0; i < kCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

// A cell is free for the producer that claims position p when its sequence is p, and holds an
// event for the consumer at position p when its sequence is p + 1.
bool MidiQueue::push(const TimedMidi& event) {
    uint32_t position = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position & (kCapacity - 1)];
        const uint32_t sequence = cell.sequence.load(std::memory_order_acquire);
        const auto difference = static_cast<int32_t>(sequence - position);
        if (difference == 0) {
            if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.event = event;
                cell.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (difference < 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            position = enqueue_.load(std::memory_order_relaxed);
        }
    }
}

bool MidiQueue::pop(TimedMidi& event) {
    Cell& cell = cells_[dequeue_ & (kCapacity - 1)];
    const uint32_t sequence = cell.sequence.load(std::memory_order_acquire);
    if (static_cast<int32_t>(sequence - (dequeue_ + 1)) < 0) return false;
    event = cell.event;
    cell.sequence.store(dequeue_ + kCapacity, std::memory_order_release);
    ++dequeue_;
    return true;
}

void BlockClock::begin(int64_t nowNanos, int frames, double rate) {
    const double nanosPerFrame = 1.0e9 / rate;
    const double period = frames * nanosPerFrame;
    const double measured = double(nowNanos) - period;
    if (valid_ && nanosPerFrame == nanosPerFrame_) {
        const double expected = start_ + frames_ * nanosPerFrame_;
        const double error = measured - expected;
        if (std::fabs(error) < std::max(period, kGapNanos)) {
            start_ = expected + kClockGain * error;
            jitter_ = std::min(std::max(jitter_ * kJitterRelease, std::fabs(error)), 0.5 * period);
        } else {
            start_ = measured;
        }
    } else {
        start_ = measured;
        jitter_ = 0;
    }
    valid_ = true;
    nanosPerFrame_ = nanosPerFrame;
    frames_ = frames;
}

int64_t BlockClock::frameOf(int64_t eventNanos) const {
    return static_cast<int64_t>(std::floor((double(eventNanos) - (start_ - jitter_)) / nanosPerFrame_));
}

int MidiScheduler::collect(MidiQueue& queue, const BlockClock& clock, int frames) {
    while (pendingCount_ < kMaxPending && queue.pop(pending_[size_t(pendingCount_)])) ++pendingCount_;
    const int64_t farFrames = frames + static_cast<int64_t>(kFarFutureNanos / clock.nanosPerFrame());
    int placedCount = 0;
    int kept = 0;
    for (int i = 0; i < pendingCount_; ++i) {
        const TimedMidi& event = pending_[size_t(i)];
        int64_t frame = clock.frameOf(event.nanos);
        if (frame >= frames && frame < farFrames) {
            pending_[size_t(kept++)] = event;
            continue;
        }
        if (frame < 0 || frame >= frames) frame = 0;
        // Insertion in arrival order keeps events on the same frame in the order they came.
        int at = placedCount++;
        while (at > 0 && placed_[size_t(at - 1)].frame > frame) {
            placed_[size_t(at)] = placed_[size_t(at - 1)];
            --at;
        }
        PlacedMidi& slot = placed_[size_t(at)];
        slot.frame = static_cast<int32_t>(frame);
        std::copy(std::begin(event.bytes), std::end(event.bytes), slot.bytes);
        slot.size = event.size;
    }
    pendingCount_ = kept;
    return placedCount;
}

}  // namespace qv::app
