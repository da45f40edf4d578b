// Reverb bus routing: patch values from the kit, the silence count, and the wet-only return.
#include "effects/reverb_bus.h"

#include <algorithm>
#include <cmath>

namespace qv {

bool RackSchedule::next(bool own) {
    const size_t at = chunks++;
    if (mode == Mode::Record) {
        if (at >= capacity || bits == nullptr) {
            complete = false;
            return own;
        }
        const auto mask = static_cast<uint8_t>(1u << (at % 8));
        bits[at / 8] = own ? static_cast<uint8_t>(bits[at / 8] | mask) : static_cast<uint8_t>(bits[at / 8] & ~mask);
        return own;
    }
    if (!complete || at >= recorded || bits == nullptr) return own;
    return ((bits[at / 8] >> (at % 8)) & 1) != 0;
}

bool RackSchedule::peek() const {
    if (mode != Mode::Follow || !complete || chunks >= recorded || bits == nullptr) return false;
    return ((bits[chunks / 8] >> (chunks % 8)) & 1) != 0;
}

void ReverbBus::skip(int frames) {
    if (schedule_ == nullptr) return;
    for (int done = 0; done < frames; done += kChunk) schedule_->next(false);
}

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
}

void ReverbBus::process(const float* sendL, const float* sendR, float* mainL, float* mainR, int frames,
                        const MasterSettings& settings) {
    if (!effects_ || frames <= 0) return;
    const float level = settings.master[MasterField::ReverbLevel];
    if (!(level > 0)) {
        skip(frames);
        return;
    }
    const float returnLevel = std::min(level, 1.0f);
    const int quiet = static_cast<int>(0.25f * sampleRate_);

    patch_.reverbSize = std::min(1.0f, settings.master[MasterField::ReverbSize] + 0.2f * settings.soft());
    patch_.reverbDecay = settings.master[MasterField::ReverbDecay];
    patch_.reverbTone = (1 - settings.master[MasterField::ReverbTone]) * 0.8f + 0.1f;
    patch_.reverbLowCut = 0.35f;
    patch_.reverbAmount = 1;

    for (int done = 0; done < frames; done += kChunk) {
        const int n = std::min(kChunk, frames - done);
        bool present = false;
        for (int j = 0; j < n; ++j) {
            // A send that is not a finite number counts as silence rather than ringing in the tank.
            const float l = sendL[done + j], r = sendR[done + j];
            sendL_[j] = std::abs(l) <= 3.4e38f ? l : 0.0f;
            sendR_[j] = std::abs(r) <= 3.4e38f ? r : 0.0f;
            present |= std::abs(sendL_[j]) + std::abs(sendR_[j]) > 1e-7f;
        }
        bool run = present || reverbIdle_ < quiet;
        if (schedule_ != nullptr) run = schedule_->next(run);
        if (!run) continue;
        effects_->process(sendL_, sendR_, n, patch_);  // the chunk becomes the wet signal
        float peak = 0;
        for (int j = 0; j < n; ++j) peak = std::max(peak, std::abs(sendL_[j]) + std::abs(sendR_[j]));
        reverbIdle_ = present || peak > 1e-6f ? 0 : std::min(reverbIdle_ + n, 1 << 30);
        for (int j = 0; j < n; ++j) {
            mainL[done + j] += sendL_[j] * returnLevel;
            mainR[done + j] += sendR_[j] * returnLevel;
        }
    }
}

}  // namespace qv
