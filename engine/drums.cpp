// Engine lifecycle, lock-free settings, FX state switching, kit switching, triggering and block rendering.
#include "engine/drums.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/denormals.h"
#include "dsp/maths.h"
#include "groove/library.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"

namespace qv {

namespace {
constexpr float kHalfPi = 1.57079632679f;
constexpr float kSqrt2 = 1.41421356f;

int asIndex(float value, int low, int high) {
    if (std::isnan(value)) return low;
    return static_cast<int>(std::clamp(std::lroundf(std::clamp(value, -1e6f, 1e6f)), static_cast<long>(low),
                                       static_cast<long>(high)));
}
}  // namespace

int outputDelayFor(float rate) { return Limiter::outputDelayFor(rate); }

Drums::Drums() {
    meters[2].store(1, std::memory_order_relaxed);
    setSampleRate(44100);
}

Drums::~Drums() = default;

void Drums::setSampleRate(float rate) {
    std::lock_guard<std::mutex> guard(lock);
    if (!(rate >= 1000 && rate <= 768000)) rate = std::clamp(std::isnan(rate) ? 44100.0f : rate, 1000.0f, 768000.0f);
    sampleRate = rate;
    for (Voice& voice : voices) voice.prepare(rate);
    reverbBus.prepare(rate);
    echo.prepare(rate);
    masterChain.prepare(rate);
    flushLocked();
}

void Drums::setReverbSchedule(RackSchedule* schedule) {
    std::lock_guard<std::mutex> guard(lock);
    reverbBus.setSchedule(schedule);
}

void Drums::resetOutputDelay() {
    outputDelay = outputDelayFor(sampleRate);
    for (auto& ring : outputRing_) std::fill(std::begin(ring), std::end(ring), 0.0f);
    outputRingWrite_ = 0;
}

void Drums::flushLocked() {
    for (Voice& voice : voices) voice.stop();
    for (PadChain& chain : padChains) chain.flush();
    reverbBus.flush();
    echo.flush();
    masterChain.flush();
    resetOutputDelay();
}

void Drums::set(int index, float position) {
    if (index < 0 || index >= kParamCount) return;
    const float value = knobToValue(paramField(index), position);
    if (index != kFxParam) {
        storeRelaxed(paramValue(kit, index), value);
        return;
    }
    const int next = static_cast<int>(value);
    // Two switches at once would store a half-switched live state over a stored one.
    std::lock_guard<std::mutex> guard(fxLock);
    const int current = kit.fxState();
    if (next == current) return;
    FxSnapshot leaving = kit.liveFx();
    leaving[FxSnapshot::kTrim] = kit.fxStates[current][FxSnapshot::kTrim];
    storeRelaxed(kit.fxStates[current], leaving);  // the audio thread reads the trim meanwhile
    kit.applyFx(kit.fxStates[next]);
    storeRelaxed(kit.fx, static_cast<float>(next));
    kitSerial.fetch_add(1, std::memory_order_release);
}

// --- Note events ---------------------------------------------------------------------------

void Drums::postEvent(int32_t code) {
    const uint32_t slot = eventWrite.fetch_add(1, std::memory_order_acq_rel) % kEventSlots;
    events[slot].exchange(code, std::memory_order_acq_rel);
}

void Drums::postNoteOn(int pad, float velocity, bool held) {
    if (pad < 0 || pad >= kPadCount) return;
    const float v = velocity > 0 ? std::min(velocity, 1.0f) : 0.0f;
    const auto code = static_cast<uint32_t>(0x80000000u | (held ? 0x40000000u : 0u) |
                                            (static_cast<uint32_t>(pad) << 16) |
                                            static_cast<uint32_t>(std::lroundf(v * 65535)));
    postEvent(static_cast<int32_t>(code));
}

void Drums::postNoteOff(int note) {
    postEvent(static_cast<int32_t>(0x40000000u | (static_cast<uint32_t>(note) & 0x7F)));
}

void Drums::drainEvents() {
    for (int i = 0; i < kEventSlots; ++i) {
        const int32_t code = events[eventRead % kEventSlots].exchange(0, std::memory_order_acq_rel);
        if (code == 0) break;
        ++eventRead;
        handleEvent(code);
    }
}

void Drums::handleEvent(int32_t event) {
    const auto code = static_cast<uint32_t>(event);
    if ((code & 0x80000000u) == 0) {
        releaseNote(static_cast<int>(code & 0x7F));
        return;
    }
    const int pad = static_cast<int>((code >> 16) & 0x3FFF);
    if (pad >= kPadCount) return;
    trigger(pad, static_cast<float>(code & 0xFFFF) / 65535.0f, 0);
    if ((code & 0x40000000u) == 0) return;
    // The voices this hit just started (at most four layers) are held until the note-off.
    for (Voice& voice : voices)
        if (voice.active() && voice.pad() == pad && voice.startIndex() + 4 > startCount) voice.setHeld(true);
}

void Drums::releaseNote(int note) {
    for (Voice& voice : voices) {
        if (!voice.active() || !voice.held() || voice.pad() < 0) continue;
        if (asIndex(loadRelaxed(kit.pads[voice.pad()].fx[PadField::Note]), -1, 127) != note) continue;
        voice.setHeld(false);
        voice.startRelease();
    }
}

// --- Triggering ----------------------------------------------------------------------------

Voice& Drums::free() {
    for (Voice& voice : voices)
        if (!voice.active()) return voice;
    int quietest = 0;
    float lowest = 0;
    for (int i = 0; i < kMaxVoices; ++i) {
        const float score = voices[i].level() * 1000000.0f - static_cast<float>(voices[i].startIndex());
        if (i == 0 || score < lowest) {
            lowest = score;
            quietest = i;
        }
    }
    return voices[quietest];
}

void Drums::trigger(int pad, float velocity, int length) {
    if (pad < 0 || pad >= kPadCount) return;
    const Pad& source = kit.pads[pad];
    const PadFx fx = loadRelaxed(source.fx);
    if (fx[PadField::Mute] > 0.5f) return;

    velocity = velocity > 0 ? std::min(velocity, 1.0f) : 0.0f;
    const float v = 1 - (1 - velocity) * std::clamp(loadRelaxed(kit.master[MasterField::Velocity]), 0.0f, 1.0f);
    const float chokeRate = 1 / (0.004f * sampleRate);

    const int group = asIndex(fx[PadField::Choke], 0, 8);
    if (group != 0) {
        for (Voice& voice : voices) {
            if (!voice.active() || voice.pad() == pad || voice.pad() < 0 || voice.chokeRate() != 0) continue;
            if (asIndex(loadRelaxed(kit.pads[voice.pad()].fx[PadField::Choke]), 0, 8) == group)
                voice.choke(chokeRate);
        }
    }

    const float tuneFactor = std::exp2(std::clamp(fx[PadField::Tune], -24.0f, 24.0f) / 12);
    const float decayFactor = std::clamp(fx[PadField::Decay], 0.25f, 4.0f);
    const float aggro = std::clamp(loadRelaxed(kit.aggro), 0.0f, 1.0f);
    const float hard = std::clamp(2 * aggro - 1, 0.0f, 1.0f);
    const float soft = std::clamp(1 - 2 * aggro, 0.0f, 1.0f);

    for (int layer = 0; layer < kLayerCount; ++layer) {
        Sound sound = loadRelaxed(source.layers[layer]);
        if (sound[LayerField::On] < 0.5f) continue;
        if (v < sound[LayerField::VelLow] - 0.0001f || v > sound[LayerField::VelHigh] + 0.0001f) continue;

        if (group != 0) {
            for (Voice& voice : voices)
                if (voice.active() && voice.pad() == pad && voice.layer() == layer && voice.chokeRate() == 0)
                    voice.choke(chokeRate);
        }
        if (asIndex(sound[LayerField::Model], 0, kModelCount - 1) == Model::Cymbal) {
            // A cymbal layer keeps at most four hits ringing: the oldest fades over 80 ms.
            int ringing = 0;
            Voice* oldest = nullptr;
            for (Voice& voice : voices) {
                if (!voice.active() || voice.pad() != pad || voice.layer() != layer || voice.chokeRate() > 0) continue;
                ++ringing;
                if (oldest == nullptr || voice.startIndex() < oldest->startIndex()) oldest = &voice;
            }
            if (ringing > 3 && oldest->chokeRate() == 0) oldest->choke(1 / (0.08f * sampleRate));
        }

        sound[LayerField::Tune] *= tuneFactor;
        sound[LayerField::Decay] *= decayFactor;
        sound[LayerField::NoiseDecay] *= decayFactor;
        if (hard != 0 || soft != 0) {
            sound[LayerField::Drive] =
                std::clamp((1 - soft) * sound[LayerField::Drive] + (0.5f * hard + 0.3f) * hard, 0.0f, 1.0f);
            sound[LayerField::Attack] = std::max(0.008f * soft, sound[LayerField::Attack]);
            sound[LayerField::Tone] = std::clamp(sound[LayerField::Tone] + 0.2f * hard - 0.5f * soft, 0.0f, 1.0f);
            sound[LayerField::Snap] =
                std::clamp(sound[LayerField::Snap] * (1 - 0.9f * soft) + 0.5f * hard, 0.0f, 1.0f);
            sound[LayerField::Pitch] *= 1 + 0.9f * hard - 0.6f * soft;
            const float decayShape = 1 - 0.35f * hard + 0.3f * soft;
            sound[LayerField::Decay] *= decayShape;
            sound[LayerField::NoiseDecay] *= decayShape;
        }

        Voice& voice = free();
        ++voiceSerial;
        ++startCount;
        voice.start(sound, v, pad, layer, voiceSerial, startCount);
        voice.releaseAfter(length);
    }
    hitMask[pad / 32].fetch_or(1u << (pad % 32), std::memory_order_relaxed);
    padChains[pad].tail = padTailFrames(sampleRate);
}

// --- Rendering -----------------------------------------------------------------------------

void Drums::render(float* const* outputs, int pairs, int n) {
    DenormalScope denormals;
    if (outputs == nullptr || pairs <= 0 || n <= 0) return;
    // A pair the caller gave no buffers for ends the list of pairs.
    int usable = 0;
    while (usable < pairs && outputs[2 * usable] != nullptr && outputs[2 * usable + 1] != nullptr) ++usable;
    for (int c = 0; c < 2 * pairs; ++c)
        if (outputs[c] != nullptr) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(n));
    pairs = std::min(usable, kMaxPairs);
    if (pairs == 0) return;

    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    drainEvents();

    // Hosts set the tempo from their own threads without the lock.
    const double songTempo = std::atomic_ref<double>(tempo).load(std::memory_order_relaxed);
    sequencer.begin(pattern, withSong.load(std::memory_order_relaxed), ownPlay.load(std::memory_order_relaxed),
                    songTempo, sampleRate);
    int done = 0;
    while (done < n) {
        const int count = sequencer.nextChunk(pattern, std::min(kMaxBlock, n - done),
                                              [this](int pad, float velocity, int duration) {
                                                  trigger(pad, velocity, duration);
                                              });
        block(outputs, pairs, done, count);
        sequencer.advance(pattern, count);
        done += count;
    }
    playhead.store(sequencer.end(pattern, n, songTempo, sampleRate), std::memory_order_relaxed);
}

void Drums::mixPad(int pad, float* const* outputs, int pairs, int offset, int count, bool anySolo, float soft,
                   bool dry) {
    PadChain& chain = padChains[pad];
    float* buffer = padBuffer_;
    std::fill(buffer, buffer + count, 0.0f);
    bool sounding = false;
    for (Voice& voice : voices)
        if (voice.active() && voice.pad() == pad) sounding |= voice.render(buffer, count);
    chain.tail = sounding ? padTailFrames(sampleRate) : chain.tail - count;

    const PadFx fx = loadRelaxed(kit.pads[pad].fx);
    chain.process(buffer, count, fx, sampleRate);

    const float level = fx[PadField::Level];
    const bool heard = !(level <= -59.9f) && !(anySolo && fx[PadField::Solo] < 0.5f);
    const float gain = heard ? dbToGain(std::min(level, 12.0f)) : 0.0f;
    const float panValue = fx[PadField::Pan];
    const float angle = panValue < -1 ? 0 : panValue > 1 ? kHalfPi : (panValue + 1) * (kHalfPi / 2);
    const float gainL = std::cos(angle) * gain * kSqrt2;
    const float gainR = std::sin(angle) * gain * kSqrt2;

    int pair = asIndex(fx[PadField::Output], 0, 16);
    if (pair >= pairs) pair = 0;
    float* outL = outputs[2 * pair] + offset;
    float* outR = outputs[2 * pair + 1] + offset;
    float peak = 0;
    for (int i = 0; i < count; ++i) {
        outL[i] += buffer[i] * gainL;
        outR[i] += buffer[i] * gainR;
        peak = std::max(peak, std::fabs(buffer[i]));
    }
    if (gain > 0) {
        const float reverb = std::min(1.0f, std::max(0.0f, fx[PadField::Reverb]) + (dry ? 0.0f : 0.4f * soft));
        if (reverb > 0)
            for (int i = 0; i < count; ++i) {
                reverbSendL_[i] += buffer[i] * gainL * reverb;
                reverbSendR_[i] += buffer[i] * gainR * reverb;
            }
        const float delay = std::min(1.0f, fx[PadField::Delay]);
        if (delay > 0)
            for (int i = 0; i < count; ++i) {
                delaySendL_[i] += buffer[i] * gainL * delay;
                delaySendR_[i] += buffer[i] * gainR * delay;
            }
    }
    const float meter = std::max(0.97f * padMeters[pad].load(std::memory_order_relaxed), peak * gain);
    padMeters[pad].store(meter, std::memory_order_relaxed);
}

void Drums::block(float* const* outputs, int pairs, int offset, int count) {
    bool anySolo = false;
    for (const Pad& pad : kit.pads)
        if (loadRelaxed(pad.fx[PadField::Solo]) > 0.5f) anySolo = true;
    const float soft = std::clamp((0.5f - loadRelaxed(kit.aggro)) * 2, 0.0f, 1.0f);
    const bool dry = kit.fxState() == 0;

    std::fill(reverbSendL_, reverbSendL_ + count, 0.0f);
    std::fill(reverbSendR_, reverbSendR_ + count, 0.0f);
    std::fill(delaySendL_, delaySendL_ + count, 0.0f);
    std::fill(delaySendR_, delaySendR_ + count, 0.0f);

    bool padsRendered = false;
    for (int p = 0; p < kPadCount; ++p) {
        if (padChains[p].tail <= 0) continue;
        padsRendered = true;
        mixPad(p, outputs, pairs, offset, count, anySolo, soft, dry);
    }

    if (!padsRendered && masterChain.idle() && !reverbBus.scheduledToRun()) {
        reverbBus.skip(count);
        MasterChain::restMeters(meters);
        for (auto& meter : padMeters)
            if (meter.load(std::memory_order_relaxed) != 0) meter.store(0, std::memory_order_relaxed);
        return;
    }

    const MasterSettings settings = masterSettings(kit);
    float* mainL = outputs[0] + offset;
    float* mainR = outputs[1] + offset;
    reverbBus.process(reverbSendL_, reverbSendR_, mainL, mainR, count, settings);
    echo.process(delaySendL_, delaySendR_, mainL, mainR, count, settings.master,
                 std::atomic_ref<double>(tempo).load(std::memory_order_relaxed));
    masterChain.setBypassed(masterBypass_.load(std::memory_order_relaxed));
    masterChain.setDetection(truePeak_.load(std::memory_order_relaxed) ? Limiter::Detection::TruePeak
                                                                        : Limiter::Detection::Standard);
    masterChain.process(mainL, mainR, count, settings, padsRendered, meters);
    delayExtraOutputs(outputs, pairs, offset, count);
}

void Drums::delayExtraOutputs(float* const* outputs, int pairs, int offset, int count) {
    const int channels = std::min(2 * pairs, 2 * kMaxPairs);
    const int lag = outputDelay - 1;
    for (int c = 2; c < channels; ++c) {
        float* ring = outputRing_[c - 2];
        float* out = outputs[c] + offset;
        int write = outputRingWrite_;
        for (int i = 0; i < count; ++i) {
            ring[write] = out[i];
            out[i] = ring[(write - lag) & (kOutputRing - 1)];
            write = (write + 1) & (kOutputRing - 1);
        }
    }
    outputRingWrite_ = (outputRingWrite_ + count) & (kOutputRing - 1);
}

// --- Kit switching -------------------------------------------------------------------------

namespace {
// Reads the live kit, whose routing the panel edits lock-free.
bool hasCustomRouting(const Kit& kit) {
    for (int p = 0; p < kPadCount; ++p) {
        if (loadRelaxed(kit.pads[p].fx[PadField::Note]) != static_cast<float>(60 + p)) return true;
        if (loadRelaxed(kit.pads[p].fx[PadField::Output]) != 0) return true;
    }
    return false;
}
}  // namespace

void switchKit(Drums& drums, const Kit& incoming) {
    {
        std::lock_guard<std::mutex> guard(drums.lock);
        std::lock_guard<std::mutex> fxGuard(drums.fxLock);
        Kit next = incoming;
        if (hasCustomRouting(drums.kit)) {
            for (int p = 0; p < kPadCount; ++p) {
                next.pads[p].fx[PadField::Note] = loadRelaxed(drums.kit.pads[p].fx[PadField::Note]);
                next.pads[p].fx[PadField::Output] = loadRelaxed(drums.kit.pads[p].fx[PadField::Output]);
            }
        }
        const int from = factoryIndexOf(drums.kit), to = factoryIndexOf(next);
        const int live = drums.kit.fxState();
        if (next.fxState() != live && to >= 0) {
            next.applyFx(next.fxStates[live]);
            next.fx = static_cast<float>(live);
        }
        copyKitShared(drums.kit, next);
        // A factory groove follows the kit into the new kit's style.
        Pattern& pattern = drums.pattern;
        if (pattern.id >= 0 && from >= 0 && to >= 0 && pattern.style == from) {
            const int carried = carriedGrooveId(pattern.id, from, to);
            if (carried != pattern.id) {
                readGroove(carried, pattern, drums.speed, drums.swingSetting, drums.feelSetting, &drums.flair,
                           drums.kit.padMask());
                drums.sequencer.resync();
            }
        }
    }
    drums.kitSerial.fetch_add(1, std::memory_order_release);
}

}  // namespace qv
