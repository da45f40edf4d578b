// Power-of-two ring buffers for delay memory: one channel (engine::Line) or eight lanes per frame (engine::Lanes).
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "dsp/simd.h"

namespace engine {

// Audio thread: count floats from `from` to `to` (not overlapping), four at a time. The values
// pass through an empty asm so that the compiler keeps the moves inline: the runs here are short
// (a piece of at most a few dozen frames), and a library call per run costs more than the copy.
QV_INLINE void copyFloats(float* __restrict to, const float* __restrict from, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        qv::simd::F4 v;
        std::memcpy(&v, from + i, sizeof v);
        asm("" : "+x"(v));
        std::memcpy(to + i, &v, sizeof v);
    }
    for (; i < count; ++i) {
        float v = from[i];
        asm("" : "+x"(v));
        to[i] = v;
    }
}
// Audio thread: copies count values (at most mask + 1) into the ring at from & mask on, wrapping.
QV_INLINE void copyIntoRing(float* __restrict ring, unsigned mask, int from, const float* __restrict values, int count) {
    const unsigned start = static_cast<unsigned>(from) & mask;
    const int first = static_cast<int>(std::min(static_cast<unsigned>(count), mask + 1 - start));
    copyFloats(ring + start, values, first);
    copyFloats(ring, values + first, count - first);
}
// Audio thread: the count values of the ring from `from` & mask on, contiguous: in the ring, or
// copied into scratch where they wrap around its end.
QV_INLINE const float* runOfRing(const float* ring, unsigned mask, int from, int count, float* scratch) {
    const unsigned start = static_cast<unsigned>(from) & mask;
    if (start + static_cast<unsigned>(count) <= mask + 1) return ring + start;
    const int first = static_cast<int>(mask + 1 - start);
    copyFloats(scratch, ring + start, first);
    copyFloats(scratch + first, ring, count - first);
    return scratch;
}

// A single-channel ring of floats; indices wrap with a mask.
class Line {
public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Host thread (sample-rate change): room for at least `length` samples of history. Reuses a
    // buffer of the same capacity (clearing it only when written), otherwise allocates a new one.
    void size(int length);
    // Audio or host thread: zero-fills the buffer when it was written since the last clear.
    void clear();

    // Audio thread: stores one sample and advances the write position.
    void write(float sample) {
        buffer_[static_cast<unsigned>(writeIndex_) & mask_] = sample;
        writeIndex_ = (writeIndex_ + 1) & static_cast<int>(mask_);
        touched_ = true;
    }
    // Audio thread: the sample at writeIndex - back (back 1 is the newest sample).
    float at(int back) const { return buffer_[static_cast<unsigned>(writeIndex_ - back) & mask_]; }

    // Audio thread: stores `count` samples (at most the capacity) and advances past them.
    void writeRun(const float* samples, int count) {
        copyIntoRing(buffer_.data(), mask_, writeIndex_, samples, count);
        writeIndex_ = (writeIndex_ + count) & static_cast<int>(mask_);
        touched_ = true;
    }
    // Audio thread: moves past `count` samples as if they were written, leaving the ring as it
    // is: for a ring of zeros that zeros would enter.
    void skip(int count) { writeIndex_ = (writeIndex_ + count) & static_cast<int>(mask_); }
    // Audio thread: `count` samples, oldest first, from the one at writeIndex - back on: a
    // pointer into the ring, or into `scratch` (room for count) where the run wraps around.
    const float* run(int back, int count, float* scratch) const {
        return runOfRing(buffer_.data(), mask_, writeIndex_ - back, count, scratch);
    }

    int capacity() const { return static_cast<int>(mask_) + 1; }
    int writeIndex() const { return writeIndex_; }
    bool touched() const { return touched_; }
    const float* data() const { return buffer_.data(); }

private:
    std::vector<float> buffer_ = std::vector<float>(1, 0.0f);
    unsigned mask_ = 0;
    int writeIndex_ = 0;
    bool touched_ = false;
};

// A ring of frames of eight float lanes, stored lane by lane so that a run of frames of one lane
// is contiguous: lane k of frame index i is data[k * (capacity + kLanePad) + i].
class Lanes {
public:
    static constexpr int kLaneCount = 8;
    static constexpr int kOverRead = 8;  // floats after a run that vector loops may read
    // Floats between one lane's ring and the next: with a power-of-two stride the eight lanes'
    // slots of a frame would all fall into the same cache set.
    static constexpr int kLanePad = 16;

    Lanes() = default;
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

    // Host thread (sample-rate change): room for at least `length` frames of history.
    void size(int length);
    // Audio or host thread: zero-fills the buffer when it was written since the last clear.
    void clear();

    // Audio thread: stores one frame of eight lanes and advances the write position.
    void write(const float* frame) {
        const unsigned slot = static_cast<unsigned>(writeIndex_) & mask_;
        for (int k = 0; k < kLaneCount; ++k) buffer_[laneStart(k) + slot] = frame[k];
        writeIndex_ = (writeIndex_ + 1) & static_cast<int>(mask_);
        touched_ = true;
    }
    // Audio thread: lane `lane` of the frame at writeIndex - back (back 1 is the newest frame).
    float at(int back, int lane) const {
        return buffer_[laneStart(lane) + (static_cast<unsigned>(writeIndex_ - back) & mask_)];
    }

    // Audio thread: stores `count` frames (at most the capacity) given lane by lane, lane k's
    // values at lanes[k][0 .. count), and advances the write position past them.
    void writeRun(const float* const* lanes, int count) {
        for (int k = 0; k < kLaneCount; ++k)
            copyIntoRing(buffer_.data() + laneStart(k), mask_, writeIndex_, lanes[k], count);
        writeIndex_ = (writeIndex_ + count) & static_cast<int>(mask_);
        touched_ = true;
    }
    // Audio thread: stores `count` frames of the lanes 0 .. laneCount - 1 only, as writeRun; the
    // other lanes keep what they hold.
    void writeLanes(const float* const* lanes, int laneCount, int count) {
        for (int k = 0; k < laneCount; ++k)
            copyIntoRing(buffer_.data() + laneStart(k), mask_, writeIndex_, lanes[k], count);
        writeIndex_ = (writeIndex_ + count) & static_cast<int>(mask_);
        touched_ = true;
    }
    // Audio thread: where the next `count` frames of lane `lane` go, when they lie in one run
    // before the ring's end (null otherwise), for a caller that writes them in place: it fills
    // them for every lane, then calls commit(count), the same as a writeRun of what it wrote.
    float* span(int lane, int count) {
        const unsigned start = static_cast<unsigned>(writeIndex_) & mask_;
        if (start + static_cast<unsigned>(count) > mask_ + 1) return nullptr;
        return buffer_.data() + laneStart(lane) + start;
    }
    void commit(int count) {
        writeIndex_ = (writeIndex_ + count) & static_cast<int>(mask_);
        touched_ = true;
    }
    // Audio thread: moves past `count` frames as if they were written, leaving the ring as it is.
    void skip(int count) { writeIndex_ = (writeIndex_ + count) & static_cast<int>(mask_); }
    // Audio thread: `count` frames of one lane, oldest first, from the frame at writeIndex - back
    // on (so run(lane, back, 1) points at at(back, lane)). The pointer is into the ring, or into
    // `scratch` (room for count + kOverRead floats) where the run wraps around the ring's end;
    // the kOverRead floats after the run may be read and mean nothing.
    const float* run(int lane, int back, int count, float* scratch) const {
        return runOfRing(buffer_.data() + laneStart(lane), mask_, writeIndex_ - back, count,
                         scratch);
    }

    int capacity() const { return static_cast<int>(mask_) + 1; }
    int writeIndex() const { return writeIndex_; }
    bool touched() const { return touched_; }

private:
    // Where lane k's ring starts in the buffer.
    unsigned laneStart(int k) const { return static_cast<unsigned>(k) * (mask_ + 1 + kLanePad); }

    std::vector<float> buffer_ = std::vector<float>(kLaneCount * (1 + kLanePad), 0.0f);
    unsigned mask_ = 0;
    int writeIndex_ = 0;
    bool touched_ = false;
};

// The smallest power of two that is at least `minimum` (1 for anything below 2).
int ringCapacity(int minimum);

}  // namespace engine
