// Reverb bus routing: patch values from the kit, the silence count, and the wet-only return.
#include "effects/reverb_bus.h"

#include <algorithm>
#include <cmath>

namespace qv {

void ReverbBus::prepare(float sampleRate) {
    auto fresh = std::make_unique<engine::Effects>();
    fresh->prepare(sampleRate);
    effects_ = std::move(fresh);
    sampleRate_ = sampleRate;
    reverbIdle_ = 0;
}

void ReverbBus::flush() {
    if (effects_) effects_->flush();
    reverbIdle_ = 0;
    asleep_ = false;
    chunkLeft_ = 0;
}

void ReverbBus::process(const float* sendL, const float* sendR, float* mainL, float* mainR, int frames,
                        const MasterSettings& settings) {
    for (int done = 0; done < frames; done += kChunk) {
        const int n = std::min(kChunk, frames - done);
        beginChunk(n, settings);
        run(sendL + done, sendR + done, mainL + done, mainR + done, n);
    }
}

void ReverbBus::beginChunk(int frames, const MasterSettings& settings) {
    level_ = settings.master[MasterField::ReverbLevel];
    chunkLeft_ = std::max(frames, 0);
    if (!effects_ || !(level_ > 0)) return;
    patch_.reverbSize = std::min(1.0f, settings.master[MasterField::ReverbSize] + 0.2f * settings.soft());
    patch_.reverbDecay = settings.master[MasterField::ReverbDecay];
    patch_.reverbTone = (1 - settings.master[MasterField::ReverbTone]) * 0.8f + 0.1f;
    patch_.reverbLowCut = 0.35f;
    patch_.reverbAmount = 1;
    // After a quarter second of silent send and silent return the rack sleeps until a send comes.
    asleep_ = reverbIdle_ >= static_cast<int>(0.25f * sampleRate_);
    if (!asleep_) effects_->setUp(chunkLeft_, patch_);
}

void ReverbBus::run(const float* sendL, const float* sendR, float* mainL, float* mainR, int frames) {
    frames = std::min(frames, chunkLeft_);
    if (!effects_ || frames <= 0 || !(level_ > 0)) return;
    const float returnLevel = std::min(level_, 1.0f);
    // A send that is not a finite number counts as silence rather than ringing in the tank.
    auto clean = [](float x) { return std::abs(x) <= 3.4e38f ? x : 0.0f; };
    auto present = [&](int j) { return std::abs(clean(sendL[j])) + std::abs(clean(sendR[j])) > 1e-7f; };
    int start = 0;
    if (asleep_) {
        // Wake on the first sample of send: the rest of the chunk is set up from there.
        while (start < frames && !present(start)) ++start;
        chunkLeft_ -= start;
        if (start == frames) return;
        asleep_ = false;
        effects_->setUp(chunkLeft_, patch_);
    }
    const int n = frames - start;
    for (int j = 0; j < n; ++j) {
        sendL_[j] = clean(sendL[start + j]);
        sendR_[j] = clean(sendR[start + j]);
    }
    effects_->run(sendL_, sendR_, n);  // the piece becomes the wet signal
    // The silence count, sample by sample: frames since the send or the return last sounded.
    int idle = reverbIdle_;
    for (int j = 0; j < n; ++j) {
        const bool sounding = present(start + j) || std::abs(sendL_[j]) + std::abs(sendR_[j]) > 1e-6f;
        idle = sounding ? 0 : std::min(idle + 1, 1 << 30);
        mainL[start + j] += sendL_[j] * returnLevel;
        mainR[start + j] += sendR_[j] * returnLevel;
    }
    reverbIdle_ = idle;
    chunkLeft_ -= n;
}

}  // namespace qv
