// Sounds the benchmarks share: a typical long hit of each model and the costliest cymbal.
#pragma once

#include "kit/kit.h"
#include "voices/voice.h"

namespace qv::bench {

// A typical hit of each model that keeps sounding for the whole measured second.
inline Sound hitOf(int model) {
    Sound s;
    s[LayerField::Model] = static_cast<float>(model);
    s[LayerField::Tune] = model >= Model::Membrane ? 220.0f : 60.0f;
    s[LayerField::Decay] = 2;
    s[LayerField::Noise] = 0.3f;
    s[LayerField::NoiseDecay] = 0.3f;
    s[LayerField::Snap] = 0.4f;
    if (model == Model::Tube) s[LayerField::NoiseDecay] = 2;  // the tube is blown by its noise envelope
    return s;
}

// The costliest cymbal: the longest decay and full wash (bloom, shimmer and phase jitter).
inline Sound worstCymbal() {
    Sound s = hitOf(Model::Cymbal);
    s[LayerField::Decay] = 12;
    s[LayerField::Char] = 1;
    s[LayerField::Spread] = 1;
    return s;
}

// Hits whose band-limiting runs above the rate: FM at index 9 on a 3037 Hz carrier (ratio 1)
// and a 3541 Hz sine through Drive 1, both oscillating for the whole second.
inline Sound oversampledFm() {
    Sound s = hitOf(Model::Fm);
    s[LayerField::Tune] = 3037;
    s[LayerField::Pitch] = 0;
    s[LayerField::Char] = 1;
    s[LayerField::Spread] = 0.25f;
    s[LayerField::Tone] = 1;
    s[LayerField::Snap] = 1;
    return s;
}
inline Sound oversampledDrive() {
    Sound s = hitOf(Model::Analog);
    s[LayerField::Tune] = 3541;
    s[LayerField::Pitch] = 0;
    s[LayerField::Char] = 0;
    s[LayerField::Drive] = 1;
    return s;
}

}  // namespace qv::bench
