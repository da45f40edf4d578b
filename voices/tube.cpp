// The Tube model's note start and retuning: harmonics, decay, levels and noise-input normalisers.
#include "voices/tube.h"

#include "voices/mode_tuning.h"

namespace qv {

bool TubeBody::start(BodyState& s, const Note& note, Strike&) {
    using F = LayerField;
    const double top = static_cast<double>(body::kMaxPartial) * note.sampleRate;
    // Char shortens the shared decay: the time runs from 0.054 at Char 0 down to 0.004 at Char 1.
    const float radius = body::decayFactor((1 - note.sound[F::Char]) * 0.05 + 0.004, note.sampleRate);
    int count = 0;
    for (int i = 0; i < BodyState::kMaxModes; ++i) {
        Resonator& m = s.modes[i];
        m = Resonator{};
        // The count == i test keeps the used modes a gapless run from slot 0, which modeCount
        // relies on; later slots stay cleared.
        if (i < kHarmonics && count == i && kRatios[i] * static_cast<double>(note.sound[F::Tune]) <= top) {
            m.ratio = static_cast<float>(kRatios[i]);
            m.r = radius;
            // At Spread 0.5 the peak is 1.6 at i = 2 (ratio 5), and its neighbours get about 0.53.
            m.amplitude = 1.6f * std::exp(-1.1f * std::fabs(static_cast<float>(i) - 4 * note.sound[F::Spread]));
            ++count;
        }
    }
    s.modeCount = count;
    // Needs modeCount and the ratios set above; control updates retune only when pitchMul changes,
    // so the first tuning must happen here.
    pitchMoved(s, note);
    return true;
}

void TubeBody::pitchMoved(BodyState& s, const Note& note) {
    const double top = static_cast<double>(body::kMaxPartial) * note.sampleRate;
    // Unlike the test in start, this includes pitchMul, so an upward sweep can lift a kept
    // harmonic past top.
    const double base = static_cast<double>(note.sound[LayerField::Tune]) * note.pitchMul;
    body::tuneModesForNoise(s.modes, std::min(s.modeCount, kHarmonics), base, top, note.sampleRate);
}

}  // namespace qv
