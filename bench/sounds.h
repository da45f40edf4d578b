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

// Every effect on: each used pad's chain fully engaged (filter, grit, punch, EQ, both sends),
// with the master's compressor, tape, glue, echo, Aggro's drive and the limiter.
inline void engageEveryEffect(qv::Kit& kit) {
    kit.master[qv::MasterField::Compressor] = 0.6f;
    kit.master[qv::MasterField::Tape] = 0.5f;
    kit.master[qv::MasterField::Glue] = 0.5f;
    kit.master[qv::MasterField::DelayLevel] = 0.6f;
    kit.master[qv::MasterField::Limiter] = 1;
    kit.aggro = 0.75f;
    for (int p = 0; p < qv::kPadCount; ++p) {
        if (!kit.pads[p].inUse()) continue;
        qv::PadFx& fx = kit.pads[p].fx;
        fx[qv::PadField::Filter] = 1;
        fx[qv::PadField::Cutoff] = 6000;
        fx[qv::PadField::Grit] = static_cast<float>(p % 3);
        fx[qv::PadField::GritAmount] = 0.3f;
        fx[qv::PadField::Punch] = 0.4f;
        fx[qv::PadField::Sustain] = 0.2f;
        fx[qv::PadField::Low] = 2;
        fx[qv::PadField::Mid] = -2;
        fx[qv::PadField::High] = 3;
        fx[qv::PadField::Reverb] = 0.3f;
        fx[qv::PadField::Delay] = 0.2f;
        fx[qv::PadField::Choke] = 0;
    }
}

}  // namespace qv::bench
