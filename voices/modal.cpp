// The modal models' note start: mode layout, decays and strike-point levels, and their tuning.
#include "voices/modal.h"

#include "voices/mode_tuning.h"

namespace qv {

// Sets up a struck note's resonators from a row of frequency ratios, one row per model. The start
// picks the modes that fit under the frequency limit, gives each a decay and a level, then tunes
// them. Later pitch moves go through the same tuning but leave the levels alone.
const float ModalBody::kRatios[4][BodyState::kMaxModes] = {
    {1, 1.594f, 2.136f, 2.296f, 2.653f, 2.918f, 3.156f, 3.501f, 3.6f, 4.06f, 4.154f, 4.601f},
    {1, 2.5f, 4, 5, 6.5f, 8.5f, 9, 10, 12.5f, 13, 16.25f, 17},
    {1, 2.756f, 5.404f, 8.933f, 13.34f, 18.64f, 24.81f, 31.87f, 39.81f, 48.63f, 58.33f, 68.91f},
    {0.5f, 1, 1.183f, 1.506f, 2, 2.514f, 2.662f, 3.011f, 4.166f, 5.433f, 6.796f, 8.215f},
};

bool ModalBody::start(BodyState& s, const Note& note, Strike&) {
    using F = LayerField;
    const Sound& sound = note.sound;
    const int row = std::clamp(note.model - Model::Membrane, 0, 3);
    const float* ratios = kRatios[row];
    const double exponent = -((1 - sound[F::Char]) * 2.2 + 0.2);  // higher modes die sooner in soft materials
    const double position = 0.45 * sound[F::Spread] + 0.05;       // strike point: which modes it favours
    const double top = static_cast<double>(body::kMaxPartial) * note.sampleRate;
    const double tuneHz = sound[F::Tune];
    const double decay = sound[F::Decay];
    // The first mode is kept even above the limit; the rows ascend, so the first ratio too high
    // ends the search.
    int count = 1;
    while (count < BodyState::kMaxModes && tuneHz * ratios[count] * note.pitchMul <= top) ++count;
    double sum = 0;
    // Runs over every slot, so modes left from an earlier note are cleared.
    for (int i = 0; i < BodyState::kMaxModes; ++i) {
        Resonator& m = s.modes[i];
        m = Resonator{};
        if (i >= count) continue;
        const double relative = static_cast<double>(ratios[i]) / ratios[0];
        m.ratio = ratios[i];
        // At Char 1 a mode at relative 4 lasts 4^-0.2, about 0.76, of Decay; at Char 0 only about
        // 0.04.
        m.r = body::decayFactor(std::max(0.004, decay * std::pow(relative, exponent)), note.sampleRate);
        // The 0.15 keeps modes sounding where the sine is zero, as for every second mode at Spread
        // 1.
        double amplitude = (std::fabs(std::sin((i + 1) * kPi * position)) + 0.15) *
                           std::exp((relative - 1) * (1 - note.brightness) * -0.9);
        if (note.model == Model::Bell && i == 0) amplitude *= 0.6;  // the bell's hum sits below the strike tone
        m.amplitude = static_cast<float>(amplitude);
        sum += m.amplitude;
    }
    // Levels sum to 0.95 before the sine scaling; the 0.5 floor limits the boost to 1.9.
    const float scale = static_cast<float>(0.95 / std::max(0.5, sum));
    for (int i = 0; i < count; ++i) s.modes[i].amplitude *= scale;
    // Set before tuneModes, which loops up to it.
    s.modeCount = count;
    tuneModes(s, note, true);
    return true;
}

void ModalBody::tuneModes(BodyState& s, const Note& note, bool scaleBySine) {
    const double top = static_cast<double>(body::kMaxPartial) * note.sampleRate;
    const double base = static_cast<double>(note.sound[LayerField::Tune]) * note.pitchMul;
    body::tuneModes(s.modes, s.modeCount, base, top, note.sampleRate);
    // Needs the w just tuned, and runs once per note, since repeating it would shrink the levels
    // each time.
    if (scaleBySine)
        for (int i = 0; i < s.modeCount; ++i) s.modes[i].amplitude *= std::sin(s.modes[i].w);
}

}  // namespace qv
