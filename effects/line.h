// Power-of-two ring buffers for delay memory: one channel (engine::Line) or eight lanes per frame (engine::Lanes).
#pragma once

#include <vector>

namespace engine {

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

// A ring of frames of eight float lanes (32 bytes each); lane k of a frame is data[8 * frame + k].
class Lanes {
public:
    static constexpr int kLaneCount = 8;

    Lanes() = default;
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

    // Host thread (sample-rate change): room for at least `length` frames of history.
    void size(int length);
    // Audio or host thread: zero-fills the buffer when it was written since the last clear.
    void clear();

    // Audio thread: stores one frame of eight lanes and advances the write position.
    void write(const float* frame) {
        float* slot = buffer_.data() + kLaneCount * (static_cast<unsigned>(writeIndex_) & mask_);
        for (int k = 0; k < kLaneCount; ++k) slot[k] = frame[k];
        writeIndex_ = (writeIndex_ + 1) & static_cast<int>(mask_);
        touched_ = true;
    }
    // Audio thread: lane `lane` of the frame at writeIndex - back (back 1 is the newest frame).
    float at(int back, int lane) const {
        return buffer_[kLaneCount * (static_cast<unsigned>(writeIndex_ - back) & mask_) + static_cast<unsigned>(lane)];
    }

    int capacity() const { return static_cast<int>(mask_) + 1; }
    int writeIndex() const { return writeIndex_; }
    bool touched() const { return touched_; }

private:
    std::vector<float> buffer_ = std::vector<float>(kLaneCount, 0.0f);
    unsigned mask_ = 0;
    int writeIndex_ = 0;
    bool touched_ = false;
};

// The smallest power of two that is at least `minimum` (1 for anything below 2).
int ringCapacity(int minimum);

}  // namespace engine
