// One pad hit rendered offline through a private engine.
#include "library/pad_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/drums.h"
#include "library/names.h"

namespace qv {

namespace {
// A fixed name field as a terminated text, even when the field itself is full.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length] != 0) ++length;
    return std::string(field, length);
}

constexpr float kSilencePeak = 0.0002f;
constexpr int kFadeFrames = 128;
constexpr int kKeptSilence = 256;
}  // namespace

std::vector<float> renderPad(const Kit& kit, int pad, float velocity, int sampleRate, float seconds,
                             int* renderedFrames) {
    if (renderedFrames != nullptr) *renderedFrames = 0;
    auto engine = std::make_unique<Drums>();
    engine->setSampleRate(static_cast<float>(std::max(sampleRate, 1)));
    const bool hit = pad >= 0 && pad < kPadCount;
    {
        // The changes go into a copy, so the caller's kit keeps its solo, mute and output
        // settings.
        const auto played = std::make_unique<Kit>(kit);
        for (Pad& each : played->pads) each.fx[PadField::Solo] = 0;
        if (hit) {
            played->pads[pad].fx[PadField::Mute] = 0;
            played->pads[pad].fx[PadField::Output] = 0;
        }
        engine->replaceKit(*played);
    }
    // A NaN velocity fails the comparison and becomes 0.
    if (hit) engine->postNoteOn(pad, velocity > 0 ? std::min(velocity, 1.0f) : 0.0f, false);

    // NaN and infinite lengths both give 0 frames; only finite ones are capped at the maximum.
    const double wanted = std::isfinite(seconds) ? std::min(seconds, kMaxPadRenderSeconds) * static_cast<double>(sampleRate) : 0.0;
    const long long target = wanted > 0 ? static_cast<long long>(wanted) : 0;
    std::vector<float> samples;
    long long silence = 0;
    // Below 4 Hz the quarter second used by the loop would round down to 0 frames.
    if (target > 0 && sampleRate >= 4) {
        // Reserves about one second at most, since most of a long limit may never be rendered.
        samples.reserve(static_cast<size_t>(std::min<long long>(target, sampleRate) + kPadRenderBlock) * 2);
        float left[kPadRenderBlock], right[kPadRenderBlock];
        float* outputs[2] = {left, right};
        long long frames = 0;
        // Both limits are checked between whole blocks, so a render can run past them: 0.5 s at
        // 48000 Hz wants 24000 frames and renders up to 94 blocks, 24064 frames.
        while (frames < target && silence < sampleRate / 4) {
            engine->render(outputs, 1, kPadRenderBlock);
            float peak = 0;
            for (int i = 0; i < kPadRenderBlock; ++i) {
                peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
                samples.push_back(left[i]);
                samples.push_back(right[i]);
            }
            frames += kPadRenderBlock;
            // Counts quiet frames in a row; a single louder sample starts the count again.
            silence = peak < kSilencePeak ? silence + kPadRenderBlock : 0;
        }
        if (renderedFrames != nullptr) *renderedFrames = static_cast<int>(frames);
    }

    // The main output lags the hit by the limiter's look-ahead.
    const size_t delay = static_cast<size_t>(std::max(engine->outputDelay() - 1, 0));
    // Counted in frames, each two floats, and limited to what was rendered.
    const size_t dropped = std::min(samples.size() / 2, delay);
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(2 * dropped));

    if (!samples.empty()) {
        const auto frames = static_cast<long long>(samples.size() / 2);
        // With 20000 frames left and 12032 of them silent, 20000 - 12032 + 256 = 8224 stay.
        // `silence` was counted before the delay was removed and can exceed `frames`, hence the
        // inner minimum. A very short silent render can even grow to 256 frames, filled with
        // zeros.
        const long long length = frames - std::min(frames, silence) + std::min<long long>(silence, kKeptSilence);
        samples.resize(static_cast<size_t>(length) * 2, 0.0f);
    }

    // A shorter result fades over its whole length, and an empty one skips the loop and its
    // division.
    const auto frames = static_cast<int>(std::min<size_t>(samples.size() / 2, kFadeFrames));
    for (int k = 0; k < frames; ++k) {
        // k counts back from the end: the last frame gets gain 0, and with 128 frames the earliest
        // faded one gets 127/128.
        const float gain = static_cast<float>(k) / static_cast<float>(frames);
        float* frame = samples.data() + samples.size() - 2 * static_cast<size_t>(k + 1);
        frame[0] *= gain;
        frame[1] *= gain;
    }
    return samples;
}

std::string padExportFileName(const Kit& kit, int pad) {
    pad = std::clamp(pad, 0, kPadCount - 1);
    char name[96];
    std::snprintf(name, sizeof name, "%c%02d %s.wav", 'A' + pad / kPadsPerBank, pad % kPadsPerBank + 1,
                  safeName(fieldText(kit.pads[pad].name).c_str()).c_str());
    return name;
}

std::string dragOutFileName(const Kit& kit, int pad) {
    pad = std::clamp(pad, 0, kPadCount - 1);
    const std::string title = fieldText(kit.name) + " - " + fieldText(kit.pads[pad].name);
    // The extension is added after the cleaning, so dots ending the pad name go but ".wav" stays.
    return safeName(title.c_str()) + ".wav";
}

}  // namespace qv
