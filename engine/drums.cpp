// Engine lifecycle, lock-free settings, FX state switching, kit switching and the render entry.
#include "engine/drums.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/denormals.h"
#include "engine/factory_kits.h"

namespace qv {

int outputDelayFor(float rate) {
    const double samples = std::floor(static_cast<double>(rate) * 0.0015);
    return static_cast<int>(std::clamp(samples, 8.0, 511.0));
}

Drums::Drums() {
    meters[2].store(1, std::memory_order_relaxed);
    setSampleRate(44100);
}

Drums::~Drums() = default;

void Drums::setSampleRate(float rate) {
    std::lock_guard<std::mutex> guard(lock);
    if (!(rate >= 1000 && rate <= 768000)) rate = std::clamp(std::isnan(rate) ? 44100.0f : rate, 1000.0f, 768000.0f);
    sampleRate = rate;
    flushLocked();
}

void Drums::resetOutputDelay() {
    outputDelay = outputDelayFor(sampleRate);
    for (auto& ring : outputRing_) std::fill(std::begin(ring), std::end(ring), 0.0f);
    outputRingWrite_ = 0;
}

void Drums::flushLocked() { resetOutputDelay(); }

void Drums::set(int index, float position) {
    if (index < 0 || index >= kParamCount) return;
    const float value = knobToValue(paramField(index), position);
    if (index != kFxParam) {
        storeRelaxed(paramValue(kit, index), value);
        return;
    }
    const int next = static_cast<int>(value);
    const int current = kit.fxState();
    if (next == current) return;
    kit.fxStates[current] = [&] {
        FxSnapshot stored = kit.liveFx();
        stored[FxSnapshot::kTrim] = kit.fxStates[current][FxSnapshot::kTrim];
        return stored;
    }();
    kit.applyFx(kit.fxStates[next]);
    storeRelaxed(kit.fx, static_cast<float>(next));
    kitSerial.fetch_add(1, std::memory_order_release);
}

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

void Drums::postNoteOff(int note) { postEvent(static_cast<int32_t>(0x40000000u | (static_cast<uint32_t>(note) & 0x7F))); }

void Drums::drainEvents() {
    for (int i = 0; i < kEventSlots; ++i) {
        const int32_t code = events[eventRead % kEventSlots].exchange(0, std::memory_order_acq_rel);
        if (code == 0) break;
        ++eventRead;
        handleEvent(code);
    }
}

void Drums::handleEvent(int32_t) {}

void Drums::render(float* const* outputs, int pairs, int n) {
    DenormalScope denormals;
    if (outputs == nullptr || pairs <= 0 || n <= 0) return;
    for (int c = 0; c < 2 * pairs; ++c)
        if (outputs[c] != nullptr) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(n));
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    drainEvents();
}

namespace {
bool hasCustomRouting(const Kit& kit) {
    if (kit.pads[0].fx[PadField::Note] != 60) return true;
    for (int p = 0; p < kPadCount; ++p) {
        if (kit.pads[p].fx[PadField::Note] != static_cast<float>(60 + p)) return true;
        if (kit.pads[p].fx[PadField::Output] != 0) return true;
    }
    return false;
}
}  // namespace

void switchKit(Drums& drums, const Kit& incoming) {
    {
        std::lock_guard<std::mutex> guard(drums.lock);
        Kit next = incoming;
        if (hasCustomRouting(drums.kit)) {
            for (int p = 0; p < kPadCount; ++p) {
                next.pads[p].fx[PadField::Note] = drums.kit.pads[p].fx[PadField::Note];
                next.pads[p].fx[PadField::Output] = drums.kit.pads[p].fx[PadField::Output];
            }
        }
        const int live = drums.kit.fxState();
        if (next.fxState() != live && factoryIndexOf(next) >= 0) {
            next.applyFx(next.fxStates[live]);
            next.fx = static_cast<float>(live);
        }
        drums.kit = next;
    }
    drums.kitSerial.fetch_add(1, std::memory_order_release);
}

}  // namespace qv
