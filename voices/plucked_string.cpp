// The String model's pluck: the period, the line filled with smoothed noise and the pick-position comb.
#include "voices/plucked_string.h"

#include <cstring>

namespace qv {

bool StringBody::start(BodyState& s, const Note& note, Strike& strike) {
    using F = LayerField;
    if (!s.stringBuffer) return false;
    const double period = std::clamp(note.sampleRate / (static_cast<double>(note.sound[F::Tune]) * note.pitchMul),
                                     static_cast<double>(kMinPeriod), static_cast<double>(kMaxPeriod));
    s.stringDelay = static_cast<float>(period);
    float* line = s.stringBuffer.get();
    std::memset(line, 0, sizeof(float) * BodyState::kStringLength);
    const int filled = static_cast<int>(period);
    // The pluck: noise smoothed more for a darker sound, then a comb at the pick position.
    const float smoothing = 0.8f * note.brightness + 0.2f;
    float x = 0;
    for (int i = 0; i < filled; ++i) {
        x += (strike.random.next() - x) * smoothing;
        line[i] = x;
    }
    const int pick =
        std::max(1, static_cast<int>((0.45f * note.sound[F::Spread] + 0.05f) * static_cast<float>(filled)));
    if (pick < filled)
        for (int i = filled - 1; i >= pick; --i) line[i] -= line[i - pick];
    s.stringWrite = filled;
    s.stringLowpass = 0;
    return true;
}

}  // namespace qv
