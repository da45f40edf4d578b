// Reverb bus routing: patch values from the kit, the silence count, sleeping and waking, the wet-only return.
#include "effects/reverb_bus.h"

#include <algorithm>
#include <cmath>

#include "dsp/vector_maths.h"

namespace qv {

namespace {

// The first frame whose send counts as sound (a sample that is not a finite number counts as
// silence), or `frames` for none: eight frames to a vector, as the test frame by frame.
QV_INLINE int firstSend(const float* sendL, const float* sendR, int frames) {
    using simd::F8;
    int j = 0;
    for (; j + 8 <= frames; j += 8) {
        const F8 al = simd::abs(simd::load(sendL + j)), ar = simd::abs(simd::load(sendR + j));
        const F8 cl = simd::select(al <= simd::splat(3.4e38f), al, simd::splat(0.0f));
        const F8 cr = simd::select(ar <= simd::splat(3.4e38f), ar, simd::splat(0.0f));
        const F8 sum = cl + cr;
        bool any = false;
        for (int k = 0; k < 8; ++k) any |= sum[k] > 1e-7f;
        if (any) break;
    }
    auto clean = [](float x) { return std::abs(x) <= 3.4e38f ? x : 0.0f; };
    while (j < frames && !(std::abs(clean(sendL[j])) + std::abs(clean(sendR[j])) > 1e-7f)) ++j;
    return j;
}
// The rack's wet return (in `wetL`, `wetR`, n frames) added into the main pair times `level`;
// returns the last frame where the send (`sendL`, `sendR`, cleaned as in firstSend) or the
// return sounded, or -1 for none.
QV_INLINE int addReturn(const float* sendL, const float* sendR, const float* wetL, const float* wetR, float* mainL,
                        float* mainR, int n, float level) {
    using simd::F8;
    F8 last = simd::splat(-1.0f), index = {0, 1, 2, 3, 4, 5, 6, 7};
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const F8 al = simd::abs(simd::load(sendL + j)), ar = simd::abs(simd::load(sendR + j));
        const F8 cl = simd::select(al <= simd::splat(3.4e38f), al, simd::splat(0.0f));
        const F8 cr = simd::select(ar <= simd::splat(3.4e38f), ar, simd::splat(0.0f));
        const F8 wl = simd::load(wetL + j), wr = simd::load(wetR + j);
        const auto sounding = (cl + cr > simd::splat(1e-7f)) | (simd::abs(wl) + simd::abs(wr) > simd::splat(1e-6f));
        last = simd::select(sounding, index, last);
        index += 8.0f;
        simd::store(mainL + j, simd::load(mainL + j) + wl * level);
        simd::store(mainR + j, simd::load(mainR + j) + wr * level);
    }
    int lastSounding = -1;
    for (int k = 0; k < 8; ++k) lastSounding = std::max(lastSounding, static_cast<int>(last[k]));
    auto clean = [](float x) { return std::abs(x) <= 3.4e38f ? x : 0.0f; };
    for (; j < n; ++j) {
        const bool present = std::abs(clean(sendL[j])) + std::abs(clean(sendR[j])) > 1e-7f;
        if (present || std::abs(wetL[j]) + std::abs(wetR[j]) > 1e-6f) lastSounding = j;
        mainL[j] += wetL[j] * level;
        mainR[j] += wetR[j] * level;
    }
    return lastSounding;
}
int addReturnBaseline(const float* sendL, const float* sendR, const float* wetL, const float* wetR, float* mainL,
                      float* mainR, int n, float level) {
    return addReturn(sendL, sendR, wetL, wetR, mainL, mainR, n, level);
}
QV_TARGET_AVX2 int addReturnAvx2(const float* sendL, const float* sendR, const float* wetL, const float* wetR,
                                 float* mainL, float* mainR, int n, float level) {
    return addReturn(sendL, sendR, wetL, wetR, mainL, mainR, n, level);
}

int firstSendBaseline(const float* sendL, const float* sendR, int frames) { return firstSend(sendL, sendR, frames); }
QV_TARGET_AVX2 int firstSendAvx2(const float* sendL, const float* sendR, int frames) {
    return firstSend(sendL, sendR, frames);
}

}  // namespace

void RackSchedule::record(int start) {
    const size_t at = chunks++;
    if (mode != Mode::Record) return;
    if (at >= capacity / 8 || bits == nullptr) {
        complete = false;
        return;
    }
    bits[at] = static_cast<uint8_t>(std::clamp(start, 0, ReverbBus::kChunk));
}

int RackSchedule::planned() const {
    if (mode != Mode::Follow || !complete || chunks >= recorded || bits == nullptr) return -1;
    return bits[chunks];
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
    asleep_ = false;
    open_ = false;
    chunkLength_ = chunkPos_ = 0;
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
    // The chunk that ends goes into the schedule: where its rack started running.
    if (open_ && schedule_ != nullptr) schedule_->record(runStart_);
    open_ = true;
    chunkLength_ = std::clamp(frames, 0, kChunk);
    chunkPos_ = 0;
    runStart_ = chunkLength_;
    planned_ = schedule_ != nullptr ? schedule_->planned() : -1;
    level_ = settings.master[MasterField::ReverbLevel];
    asleep_ = true;
    if (!effects_ || !(level_ > 0)) return;
    patch_.reverbSize = std::min(1.0f, settings.master[MasterField::ReverbSize] + 0.2f * settings.soft());
    patch_.reverbDecay = settings.master[MasterField::ReverbDecay];
    patch_.reverbTone = (1 - settings.master[MasterField::ReverbTone]) * 0.8f + 0.1f;
    patch_.reverbLowCut = 0.35f;
    patch_.reverbAmount = 1;
    // After a quarter second of silent send and silent return the rack sleeps until a send comes.
    asleep_ = planned_ >= 0 ? planned_ > 0 : reverbIdle_ >= static_cast<int>(0.25f * sampleRate_);
    if (!asleep_) {
        runStart_ = 0;
        effects_->setUp(chunkLength_, patch_);
    }
}

void ReverbBus::run(const float* sendL, const float* sendR, float* mainL, float* mainR, int frames) {
    frames = std::min(frames, chunkLength_ - chunkPos_);
    if (frames <= 0) return;
    if (!effects_ || !(level_ > 0)) {
        chunkPos_ += frames;
        return;
    }
    const float returnLevel = std::min(level_, 1.0f);
    // A send that is not a finite number counts as silence rather than ringing in the tank.
    auto clean = [](float x) { return std::abs(x) <= 3.4e38f ? x : 0.0f; };
    int start = 0;
    if (asleep_) {
        // Wake on the first sample of send (or where the schedule followed has it wake): the rest
        // of the chunk is set up from there.
        if (planned_ >= 0) {
            start = std::clamp(planned_ - chunkPos_, 0, frames);
        } else {
            start = useAvx2() ? firstSendAvx2(sendL, sendR, frames) : firstSendBaseline(sendL, sendR, frames);
        }
        if (start == frames) {
            chunkPos_ += frames;
            return;
        }
        asleep_ = false;
        runStart_ = chunkPos_ + start;
        effects_->setUp(chunkLength_ - runStart_, patch_);
    }
    const int n = frames - start;
    for (int j = 0; j < n; ++j) {
        sendL_[j] = clean(sendL[start + j]);
        sendR_[j] = clean(sendR[start + j]);
    }
    effects_->run(sendL_, sendR_, n);  // the piece becomes the wet signal
    // The silence count: frames since the send or the return last sounded.
    const int last = useAvx2() ? addReturnAvx2(sendL + start, sendR + start, sendL_, sendR_, mainL + start,
                                               mainR + start, n, returnLevel)
                               : addReturnBaseline(sendL + start, sendR + start, sendL_, sendR_, mainL + start,
                                                   mainR + start, n, returnLevel);
    reverbIdle_ = last >= 0 ? n - 1 - last
                            : static_cast<int>(std::min<long>(static_cast<long>(reverbIdle_) + n, 1 << 30));
    chunkPos_ += frames;
}

}  // namespace qv
