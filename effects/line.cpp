// Sizing and clearing of the ring buffers behind the reverb's delay memory.
#include "effects/line.h"

#include <algorithm>
#include <climits>

namespace engine {

int ringCapacity(int minimum) {
    int capacity = 1;
    while (capacity < minimum && capacity <= INT_MAX / 2) capacity *= 2;
    return capacity;
}

namespace {
// The longest history a ring may hold (2^28 frames); larger requests are cut to it.
constexpr int kMaxLength = 1 << 28;

// Sizes one ring of `width` floats per frame and `spare` floats after them; shared by Line
// (width 1) and Lanes (width 8).
void sizeRing(std::vector<float>& buffer, unsigned& mask, int& writeIndex, bool& touched, int frames, int width,
              int spare) {
    const auto total = static_cast<size_t>(frames) * static_cast<size_t>(width) + static_cast<size_t>(spare);
    if (static_cast<int>(mask) + 1 == frames && buffer.size() == total) {
        if (touched) std::fill(buffer.begin(), buffer.end(), 0.0f);
    } else {
        std::vector<float> fresh(total, 0.0f);
        buffer.swap(fresh);
        mask = static_cast<unsigned>(frames - 1);
    }
    writeIndex = 0;
    touched = false;
}
}  // namespace

void Line::size(int length) {
    sizeRing(buffer_, mask_, writeIndex_, touched_, ringCapacity(std::clamp(length, 0, kMaxLength) + 4), 1, 0);
}

void Line::clear() {
    if (!touched_) return;
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    touched_ = false;
}

void Lanes::size(int length) {
    sizeRing(buffer_, mask_, writeIndex_, touched_, ringCapacity(std::clamp(length, 0, kMaxLength) + 2), kLaneCount,
             Lanes::kLaneCount * Lanes::kLanePad + Lanes::kOverRead);
}

void Lanes::clear() {
    if (!touched_) return;
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    touched_ = false;
}

}  // namespace engine
