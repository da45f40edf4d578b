// A bank of two-pole resonators run in fixed-size arrays, for the modal models and the Tube.
#pragma once

#include "voices/body.h"

namespace qv {

// Unused slots hold zeros so the loops vectorise; the outputs are summed in four interleaved lanes.
template <int N>
struct ResonatorBank {
    static_assert(N % 4 == 0 && N <= BodyState::kMaxModes);
    float a1[N], a2[N], y1[N], y2[N], in[N];
    explicit ResonatorBank(const BodyState& s) {
        for (int i = 0; i < N; ++i) {
            y1[i] = s.modes[i].y1;
            y2[i] = s.modes[i].y2;
        }
    }
    // Loads the current coefficients; at a control update (`update`) also zeroes the states
    // that have decayed to nothing.
    template <class Input>
    void load(const BodyState& s, bool update, Input input) {
        for (int i = 0; i < N; ++i) {
            a1[i] = s.modes[i].a1;
            a2[i] = s.modes[i].a2;
            in[i] = input(s.modes[i]);
        }
        if (update)
            for (int i = 0; i < N; ++i)
                if (std::fabs(y1[i]) < kTiny && std::fabs(y2[i]) < kTiny) y1[i] = y2[i] = 0;
    }
    // One sample with input x times each resonator's input gain; returns the sum.
    float tick(float x) {
        float y[N];
        for (int i = 0; i < N; ++i) y[i] = a1[i] * y1[i] - a2[i] * y2[i] + in[i] * x;
        for (int i = 0; i < N; ++i) {
            y2[i] = y1[i];
            y1[i] = y[i];
        }
        float lane[4];
        for (int l = 0; l < 4; ++l) {
            lane[l] = y[l];
            for (int i = l + 4; i < N; i += 4) lane[l] += y[i];
        }
        return (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }
    void store(BodyState& s) const {
        for (int i = 0; i < N; ++i) {
            s.modes[i].y1 = y1[i];
            s.modes[i].y2 = y2[i];
        }
    }
};

}  // namespace qv
