// Engine lifecycle, lock-free settings, FX state switching, kit, state and groove handovers, triggering and block rendering.
#include "engine/drums.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <thread>

#include "dsp/denormals.h"
#include "dsp/maths.h"
#include "dsp/simd.h"
#include "dsp/vector_maths.h"
#include "groove/library.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"

namespace qv {

namespace {
constexpr float kHalfPi = 1.57079632679f;
constexpr float kSqrt2 = 1.41421356f;

// A note event in the ring, one int32: 0 marks an empty slot.
//   note-on:  bit 31 set, bit 30 "hold the started voices", bits 16..29 the pad, bits 0..15 the
//             velocity x 65535;
//   note-off: bit 31 clear, bit 30 set (so the code is never 0), bits 0..6 the MIDI note.
namespace NoteEvent {
constexpr uint32_t kNoteOn = 0x80000000u;
constexpr uint32_t kHold = 0x40000000u;
constexpr uint32_t kNoteOff = 0x40000000u;
constexpr int kPadShift = 16;
constexpr uint32_t kPadBits = 0x3FFFu;
constexpr uint32_t kVelocityBits = 0xFFFFu;
constexpr float kVelocityScale = 65535;
constexpr uint32_t kNoteBits = 0x7Fu;
}  // namespace NoteEvent

// A held hit marks the voices it just started: at most one per layer.
constexpr uint64_t kVoicesPerHit = kLayerCount;
// A cymbal layer keeps this many hits ringing; the oldest beyond them fades.
constexpr int kRingingCymbals = 3;
constexpr float kChokeSeconds = 0.004f;
constexpr float kCymbalFadeSeconds = 0.08f;
constexpr int kChokeGroups = 8;

// The engine whose LiveKit this thread holds, if any: its FX switches then take no second lock.
thread_local const Drums* tLiveKitHolder = nullptr;

// Operations that take the engine lock must not run inside a LiveKit of the same engine on the
// same thread: the lock is not recursive, so that would wait for itself.
void checkNotInsideLiveKit(const Drums* drums) {
    assert(tLiveKitHolder != drums && "an engine operation inside a LiveKit of the same engine");
    (void)drums;
}

int asIndex(float value, int low, int high) {
    if (std::isnan(value)) return low;
    return static_cast<int>(std::clamp(std::lroundf(std::clamp(value, -1e6f, 1e6f)), static_cast<long>(low),
                                       static_cast<long>(high)));
}

// What a pad and the Aggro macro do to each layer a hit starts.
struct LayerShaping {
    float tune;   // tuning factor from the pad's Tune
    float decay;  // decay factor from the pad's Decay
    float hard;   // the upper half of Aggro, 0..1
    float soft;   // the lower half of Aggro, 0..1

    LayerShaping(const PadFx& fx, float aggroSetting) {
        tune = std::exp2(std::clamp(fx[PadField::Tune], -24.0f, 24.0f) / 12);
        decay = std::clamp(fx[PadField::Decay], 0.25f, 4.0f);
        const float aggro = std::clamp(aggroSetting, 0.0f, 1.0f);
        hard = std::clamp(2 * aggro - 1, 0.0f, 1.0f);
        soft = std::clamp(1 - 2 * aggro, 0.0f, 1.0f);
    }

    void apply(Sound& sound) const {
        sound[LayerField::Tune] *= tune;
        sound[LayerField::Decay] *= decay;
        sound[LayerField::NoiseDecay] *= decay;
        if (hard == 0 && soft == 0) return;
        sound[LayerField::Drive] =
            std::clamp((1 - soft) * sound[LayerField::Drive] + (0.5f * hard + 0.3f) * hard, 0.0f, 1.0f);
        sound[LayerField::Attack] = std::max(0.008f * soft, sound[LayerField::Attack]);
        sound[LayerField::Tone] = std::clamp(sound[LayerField::Tone] + 0.2f * hard - 0.5f * soft, 0.0f, 1.0f);
        sound[LayerField::Snap] = std::clamp(sound[LayerField::Snap] * (1 - 0.9f * soft) + 0.5f * hard, 0.0f, 1.0f);
        sound[LayerField::Pitch] *= 1 + 0.9f * hard - 0.6f * soft;
        const float decayShape = 1 - 0.35f * hard + 0.3f * soft;
        sound[LayerField::Decay] *= decayShape;
        sound[LayerField::NoiseDecay] *= decayShape;
    }
};

// Whether a layer answers velocity v (after the velocity curve).
bool layerSounds(const Sound& sound, float v) {
    if (sound[LayerField::On] < 0.5f) return false;
    return !(v < sound[LayerField::VelLow] - 0.0001f || v > sound[LayerField::VelHigh] + 0.0001f);
}

// Reads the live kit, whose routing the panel edits lock-free.
bool hasCustomRouting(const Kit& kit) {
    for (int p = 0; p < kPadCount; ++p) {
        if (loadRelaxed(kit.pads[p].fx[PadField::Note]) != static_cast<float>(60 + p)) return true;
        if (loadRelaxed(kit.pads[p].fx[PadField::Output]) != 0) return true;
    }
    return false;
}
}  // namespace

int outputDelayFor(float rate) { return Limiter::outputDelayFor(rate); }

namespace {
// The blocks of the sounding pads into their pairs (x gainL, x gainR) and, where a pad's reverb
// or delay is above 0, into those sends as well (each send the pair's sample times the send),
// and each block's peak. Eight frames at a time, pad after pad in their order, the main pair and
// the sends summed in registers: every output sample is the same sum, in the same order, as one
// pad added after the other. Samples below the denormal guard are mixed as zero (and peak zero).
// Without fused multiply-adds, so that both instruction sets give the same sums.
struct PadMixes {
    static constexpr int kMax = kPadCount;
    const float* buffers[kMax];
    float* outL[kMax];  // the pad's pair (null for the main pair, summed in registers)
    float* outR[kMax];
    float gainL[kMax], gainR[kMax], reverb[kMax], delay[kMax];
    float peaks[kMax];
    int n = 0;
    bool sends = false;

    template <bool kSends>
    QV_INLINE void run(float* mainL, float* mainR, float* sendL, float* sendR, float* echoL, float* echoR,
                       int count) {
        using simd::F8;
        F8 peakLanes[kMax];
        for (int j = 0; j < n; ++j) peakLanes[j] = F8{};
        int i = 0;
        for (; i + 8 <= count; i += 8) {
            F8 accL = simd::load(mainL + i), accR = simd::load(mainR + i);
            F8 revL = {}, revR = {}, dlyL = {}, dlyR = {};
            if constexpr (kSends) {
                revL = simd::load(sendL + i);
                revR = simd::load(sendR + i);
                dlyL = simd::load(echoL + i);
                dlyR = simd::load(echoR + i);
            }
            for (int j = 0; j < n; ++j) {
                const F8 raw = simd::load(buffers[j] + i);
                const F8 level = simd::abs(raw);
                const F8 x = simd::select(level < kTiny, F8{}, raw);
                const F8 kept = simd::abs(x);
                peakLanes[j] = simd::select(peakLanes[j] < kept, kept, peakLanes[j]);
                const F8 left = x * gainL[j], right = x * gainR[j];
                if (outL[j] == nullptr) {
                    accL += left;
                    accR += right;
                } else {
                    simd::store(outL[j] + i, simd::load(outL[j] + i) + left);
                    simd::store(outR[j] + i, simd::load(outR[j] + i) + right);
                }
                if constexpr (kSends) {
                    if (reverb[j] > 0) {
                        revL += left * reverb[j];
                        revR += right * reverb[j];
                    }
                    if (delay[j] > 0) {
                        dlyL += left * delay[j];
                        dlyR += right * delay[j];
                    }
                }
            }
            simd::store(mainL + i, accL);
            simd::store(mainR + i, accR);
            if constexpr (kSends) {
                simd::store(sendL + i, revL);
                simd::store(sendR + i, revR);
                simd::store(echoL + i, dlyL);
                simd::store(echoR + i, dlyR);
            }
        }
        for (int j = 0; j < n; ++j) {
            float peak = 0;
            for (int k = 0; k < 8; ++k) peak = std::max(peak, peakLanes[j][k]);
            peaks[j] = peak;
        }
        for (; i < count; ++i) {
            for (int j = 0; j < n; ++j) {
                const float x = flushTiny(buffers[j][i]);
                const float left = x * gainL[j], right = x * gainR[j];
                float* toL = outL[j] == nullptr ? mainL : outL[j];
                float* toR = outR[j] == nullptr ? mainR : outR[j];
                toL[i] += left;
                toR[i] += right;
                peaks[j] = std::max(peaks[j], std::fabs(x));
                if constexpr (kSends) {
                    if (reverb[j] > 0) {
                        sendL[i] += left * reverb[j];
                        sendR[i] += right * reverb[j];
                    }
                    if (delay[j] > 0) {
                        echoL[i] += left * delay[j];
                        echoR[i] += right * delay[j];
                    }
                }
            }
        }
    }
    QV_INLINE void mix(float* mainL, float* mainR, float* sendL, float* sendR, float* echoL, float* echoR, int count) {
        if (sends)
            run<true>(mainL, mainR, sendL, sendR, echoL, echoR, count);
        else
            run<false>(mainL, mainR, sendL, sendR, echoL, echoR, count);
    }
};

// Whether bit `pad` of a pad mask is set.
QV_INLINE bool isActive(uint64_t mask, int pad) { return (mask >> pad) & 1u; }

// Zeroes the first `count` samples of a block buffer (rounded up to whole vectors; the buffer holds
// kMaxBlock), in place: for a block this short a library call costs more than the stores.
QV_INLINE void clearBlock(float* buffer, int count) {
    static_assert(kMaxBlock % 8 == 0);
    for (int i = 0; i < count && i < kMaxBlock; i += 8) {
        simd::store(buffer + i, simd::F8{});
        asm("" ::: "memory");  // stays a loop of stores
    }
}

void mixPadsBaseline(PadMixes& mixes, float* mainL, float* mainR, float* sendL, float* sendR, float* echoL,
                     float* echoR, int count) {
    mixes.mix(mainL, mainR, sendL, sendR, echoL, echoR, count);
}
// AVX without FMA: a fused multiply-add would round the sums differently.
__attribute__((target("avx2"))) void mixPadsAvx2(PadMixes& mixes, float* mainL, float* mainR, float* sendL,
                                                 float* sendR, float* echoL, float* echoR, int count) {
    mixes.mix(mainL, mainR, sendL, sendR, echoL, echoR, count);
}
}  // namespace

void readPattern(const GrooveChoice& choice, uint64_t padMask, Pattern& out) {
    readGroove(choice.grooveId, out, choice.speed, choice.swing, choice.feel, &choice.flair, padMask);
}

Drums::Drums() {
    meters_[2].store(1, std::memory_order_relaxed);
    for (auto& set : layoutSets_) set = std::make_unique<CymbalLayoutSet>();
    setSampleRate(44100);
}

Drums::~Drums() = default;

// --- Sample rate and flushing ----------------------------------------------------------------

void Drums::setSampleRate(float rate) {
    checkNotInsideLiveKit(this);
    std::lock_guard<std::mutex> change(changeLock_);
    if (!(rate >= 1000 && rate <= 768000)) rate = std::clamp(std::isnan(rate) ? 44100.0f : rate, 1000.0f, 768000.0f);
    // Keep render out: from here on a render call stays silent, and one in progress ends first.
    preparing_.store(true, std::memory_order_seq_cst);
    while (rendering_.load(std::memory_order_seq_cst)) std::this_thread::yield();
    rate_ = rate;
    padTail_ = padTailFrames(rate);
    for (Voice& voice : voices_) voice.prepare(rate);
    reverbBus_.prepare(rate);
    echo_.prepare(rate);
    masterChain_.prepare(rate);
    outputDelay_.store(outputDelayFor(rate), std::memory_order_relaxed);
    publishedRate_.store(rate, std::memory_order_relaxed);
    flushAudio();
    preparing_.store(false, std::memory_order_seq_cst);
    {
        std::lock_guard<EngineMutex> guard(lock_);
        std::lock_guard<EngineMutex> fxGuard(fxLock_);
        copyKitShared(kitSpare_, kit_);
    }
    prepareCymbalLayouts(kitSpare_, rate);
}

void Drums::resetOutputDelay() {
    for (auto& ring : outputRing_) std::fill(std::begin(ring), std::end(ring), 0.0f);
    std::fill(std::begin(outputRingQuiet_), std::end(outputRingQuiet_), kOutputRing);
    outputRingWrite_ = 0;
}

void Drums::flushAudio() {
    for (Voice& voice : voices_) voice.stop();
    for (PadChain& chain : padChains_) chain.flush();
    reverbBus_.flush();
    echo_.flush();
    masterChain_.flush();
    resetOutputDelay();
    // The grid starts again: the next frame is a grid point.
    cellPos_ = 0;
    padActive_ = 0;
    outputsAsleep_ = false;
}

// --- Settings --------------------------------------------------------------------------------

void Drums::set(int index, float position) {
    if (index < 0 || index >= kParamCount) return;
    const float value = knobToValue(paramField(index), position);
    if (index != kFxParam) {
        storeRelaxed(paramValue(kit_, index), value);
        return;
    }
    const int next = static_cast<int>(value);
    // Two switches at once would store a half-switched live state over a stored one. A thread
    // inside a LiveKit of this engine already holds the FX lock.
    std::unique_lock<EngineMutex> guard(fxLock_, std::defer_lock);
    if (tLiveKitHolder != this) guard.lock();
    const int current = kit_.fxState();
    if (next == current) return;
    FxSnapshot leaving = kit_.liveFx();
    leaving[FxSnapshot::kTrim] = kit_.fxStates[current][FxSnapshot::kTrim];
    storeRelaxed(kit_.fxStates[current], leaving);  // the audio thread reads the trim meanwhile
    kit_.applyFx(kit_.fxStates[next]);
    storeRelaxed(kit_.fx, static_cast<float>(next));
    bumpKitSerial();
}

float Drums::value(int index) const {
    if (index < 0 || index >= kParamCount) return 0;
    return loadRelaxed(paramValue(kit_, index));
}

namespace {
bool isPadField(int pad, int field) { return pad >= 0 && pad < kPadCount && field >= 0 && field < kPadFieldCount; }
bool isLayerField(int pad, int layer, int field) {
    return pad >= 0 && pad < kPadCount && layer >= 0 && layer < kLayerCount && field >= 0 && field < kSoundFieldCount;
}
}  // namespace

void Drums::setPadValue(int pad, int field, float value) {
    if (isPadField(pad, field)) storeRelaxed(kit_.pads[pad].fx[field], value);
}

void Drums::setLayerValue(int pad, int layer, int field, float value) {
    if (isLayerField(pad, layer, field)) storeRelaxed(kit_.pads[pad].layers[layer][field], value);
}

float Drums::padValue(int pad, int field) const {
    return isPadField(pad, field) ? loadRelaxed(kit_.pads[pad].fx[field]) : 0.0f;
}

float Drums::layerValue(int pad, int layer, int field) const {
    return isLayerField(pad, layer, field) ? loadRelaxed(kit_.pads[pad].layers[layer][field]) : 0.0f;
}

// --- Panel feedback --------------------------------------------------------------------------

OutputMeters Drums::meters() const {
    return {meters_[0].load(std::memory_order_relaxed), meters_[1].load(std::memory_order_relaxed),
            meters_[2].load(std::memory_order_relaxed)};
}

float Drums::padMeter(int pad) const {
    if (pad < 0 || pad >= kPadCount) return 0;
    return padMeters_[pad].load(std::memory_order_relaxed);
}

uint64_t Drums::hitMask() const {
    return hitMask_[0].load(std::memory_order_relaxed) |
           static_cast<uint64_t>(hitMask_[1].load(std::memory_order_relaxed)) << 32;
}

uint64_t Drums::takeHitMask() {
    return hitMask_[0].exchange(0, std::memory_order_relaxed) |
           static_cast<uint64_t>(hitMask_[1].exchange(0, std::memory_order_relaxed)) << 32;
}

// --- Transport -------------------------------------------------------------------------------

void Drums::setTransport(bool hostPlaying, double songPosition) {
    hostSongPos_.store(songPosition, std::memory_order_relaxed);
    hostPlaying_.store(hostPlaying, std::memory_order_relaxed);
    transportPosted_.store(true, std::memory_order_release);
}

void Drums::takeTransport() {
    if (!transportPosted_.exchange(false, std::memory_order_acquire)) return;
    sequencer_.hostPlaying = hostPlaying_.load(std::memory_order_relaxed);
    sequencer_.songPos = hostSongPos_.load(std::memory_order_relaxed);
}

// --- Whole kits, state and groove ------------------------------------------------------------

void Drums::publishSpare() {
    std::swap(spare_, pending_);
    hasPending_ = true;
}

const Pattern& Drums::latestPattern() const { return hasPending_ ? patterns_[pending_] : patterns_[playing_]; }

void Drums::takeHandovers() {
    if (hasPendingLayouts_) {
        std::swap(layoutsPlaying_, layoutsPending_);
        hasPendingLayouts_ = false;
    }
    if (!hasPending_) return;
    std::swap(playing_, pending_);
    hasPending_ = false;
    sequencer_.resync();
}

namespace {
// The layout keys of every cymbal layer of a kit, as its hits will play them.
std::vector<CymbalLayout::Key> cymbalKeys(const Kit& kit, float rate) {
    std::vector<CymbalLayout::Key> keys;
    for (int p = 0; p < kPadCount; ++p) {
        const Pad& pad = kit.pads[p];
        const PadFx fx = loadRelaxed(pad.fx);
        const LayerShaping shaping(fx, loadRelaxed(kit.aggro));
        for (int l = 0; l < kLayerCount; ++l) {
            Sound sound = loadRelaxed(pad.layers[l]);
            if (sound[LayerField::On] < 0.5f || asIndex(sound[LayerField::Model], 0, kModelCount - 1) != Model::Cymbal)
                continue;
            shaping.apply(sound);
            keys.push_back(cymbalLayoutKey(sound, rate));
        }
    }
    return keys;
}
}  // namespace

void Drums::prepareCymbalLayouts(const Kit& kit, float rate) {
    const std::vector<CymbalLayout::Key> keys = cymbalKeys(kit, rate);
    const CymbalLayoutSet* latest = nullptr;
    {
        std::lock_guard<EngineMutex> guard(lock_);
        latest = layoutSets_[hasPendingLayouts_ ? layoutsPending_ : layoutsPlaying_].get();
    }
    // Only this thread (under the change lock) writes sets, and never the two the audio thread may
    // read: the spare is neither.
    layoutSets_[layoutsSpare_]->prepare(keys, latest);
    std::lock_guard<EngineMutex> guard(lock_);
    std::swap(layoutsSpare_, layoutsPending_);
    hasPendingLayouts_ = true;
}

const CymbalLayout* Drums::cymbalLayoutFor(const Sound& playedLayer) const {
    return layoutSets_[layoutsPlaying_]->find(cymbalLayoutKey(playedLayer, rate_));
}

void Drums::switchKit(const Kit& incoming) {
    checkNotInsideLiveKit(this);
    std::lock_guard<std::mutex> change(changeLock_);
    Kit& next = kitSpare_;
    next = incoming;
    const int to = factoryIndexOf(next);

    // What the switch carries over, read in one short hold.
    int from = -1;
    int32_t playingId = -1, playingStyle = -1;
    GrooveChoice choice;
    {
        std::lock_guard<EngineMutex> guard(lock_);
        from = factoryIndexOf(kit_);
        playingId = latestPattern().id;
        playingStyle = latestPattern().style;
        choice = groove_;
    }
    // A factory groove follows the kit into the new kit's style, read here for the new kit's pads.
    bool carried = false;
    if (playingId >= 0 && from >= 0 && to >= 0 && playingStyle == from) {
        const int carriedId = carriedGrooveId(playingId, from, to);
        if (carriedId != playingId) {
            choice.grooveId = carriedId;
            readPattern(choice, next.padMask(), patterns_[spare_]);
            choice.grooveId = patterns_[spare_].id;
            carried = true;
        }
    }

    prepareCymbalLayouts(next, rate_);
    {
        std::lock_guard<EngineMutex> guard(lock_);
        std::lock_guard<EngineMutex> fxGuard(fxLock_);
        // The live routing and FX state as they are now, edits made during the preparation included.
        if (hasCustomRouting(kit_)) {
            for (int p = 0; p < kPadCount; ++p) {
                next.pads[p].fx[PadField::Note] = loadRelaxed(kit_.pads[p].fx[PadField::Note]);
                next.pads[p].fx[PadField::Output] = loadRelaxed(kit_.pads[p].fx[PadField::Output]);
            }
        }
        const int live = kit_.fxState();
        if (next.fxState() != live && to >= 0) {
            next.applyFx(next.fxStates[live]);
            next.fx = static_cast<float>(live);
        }
        copyKitShared(kit_, next);
        if (carried) {
            groove_ = choice;
            publishSpare();
        }
    }
    bumpKitSerial();
}

void Drums::replaceKit(const Kit& kit) {
    checkNotInsideLiveKit(this);
    std::lock_guard<std::mutex> change(changeLock_);
    prepareCymbalLayouts(kit, rate_);
    {
        std::lock_guard<EngineMutex> guard(lock_);
        std::lock_guard<EngineMutex> fxGuard(fxLock_);
        copyKitShared(kit_, kit);
    }
    bumpKitSerial();
}

void Drums::copyKit(Kit& out) const {
    checkNotInsideLiveKit(this);
    std::lock_guard<EngineMutex> guard(lock_);
    std::lock_guard<EngineMutex> fxGuard(fxLock_);
    copyKitShared(out, kit_);
}

void Drums::saveState(EngineState& out) const {
    checkNotInsideLiveKit(this);
    std::lock_guard<EngineMutex> guard(lock_);
    std::lock_guard<EngineMutex> fxGuard(fxLock_);  // never half an FX state switch
    copyKitShared(out.kit, kit_);
    out.groove = groove_;
    out.withSong = withSong_.load(std::memory_order_relaxed);
}

void Drums::restoreState(const EngineState& state, const Pattern& pattern) {
    checkNotInsideLiveKit(this);
    std::lock_guard<std::mutex> change(changeLock_);
    prepareCymbalLayouts(state.kit, rate_);
    patterns_[spare_] = pattern;
    {
        std::lock_guard<EngineMutex> guard(lock_);
        std::lock_guard<EngineMutex> fxGuard(fxLock_);
        copyKitShared(kit_, state.kit);
        groove_ = state.groove;
        groove_.grooveId = pattern.id;
        publishSpare();
        ownPlay_.store(false, std::memory_order_relaxed);
        withSong_.store(state.withSong, std::memory_order_relaxed);
    }
    bumpKitSerial();
}

void Drums::setGroove(const GrooveChoice& choice) {
    checkNotInsideLiveKit(this);
    std::lock_guard<std::mutex> change(changeLock_);
    uint64_t padMask = 0;
    {
        std::lock_guard<EngineMutex> guard(lock_);
        padMask = kit_.padMask();
    }
    readPattern(choice, padMask, patterns_[spare_]);
    std::lock_guard<EngineMutex> guard(lock_);
    groove_ = choice;
    groove_.grooveId = patterns_[spare_].id;
    publishSpare();
}

void Drums::setPattern(const Pattern& pattern) {
    checkNotInsideLiveKit(this);
    std::lock_guard<std::mutex> change(changeLock_);
    patterns_[spare_] = pattern;
    std::lock_guard<EngineMutex> guard(lock_);
    groove_.grooveId = pattern.id;
    publishSpare();
}

GrooveChoice Drums::groove() const {
    checkNotInsideLiveKit(this);
    std::lock_guard<EngineMutex> guard(lock_);
    return groove_;
}

void Drums::copyPattern(Pattern& out) const {
    checkNotInsideLiveKit(this);
    std::lock_guard<EngineMutex> guard(lock_);
    out = latestPattern();
}

// --- The live kit accessor -------------------------------------------------------------------

Drums::LiveKit::LiveKit(Drums& drums)
    : drums_((checkNotInsideLiveKit(&drums), drums)), guard_(drums.lock_), fxGuard_(drums.fxLock_),
      outer_(tLiveKitHolder) {
    tLiveKitHolder = &drums;
}

Drums::LiveKit::~LiveKit() {
    tLiveKitHolder = outer_;
    if (replaced_) drums_.bumpKitSerial();
}

bool Drums::LiveKit::inKit(const void* field, size_t bytes) const {
    const auto* begin = reinterpret_cast<const unsigned char*>(&drums_.kit_);
    const auto* at = static_cast<const unsigned char*>(field);
    return at >= begin && bytes <= sizeof(Kit) && at <= begin + (sizeof(Kit) - bytes);
}

void Drums::LiveKit::store(const float& field, float value) {
    if (inKit(&field, sizeof field)) storeRelaxed(const_cast<float&>(field), value);
}

void Drums::LiveKit::store(const Pad& pad, const Pad& value) {
    if (!inKit(&pad, sizeof pad)) return;
    Pad& to = const_cast<Pad&>(pad);
    std::memcpy(to.name, value.name, sizeof to.name);
    storeRelaxed(to.fx, value.fx);
    for (int l = 0; l < kLayerCount; ++l) storeRelaxed(to.layers[l], value.layers[l]);
}

void Drums::LiveKit::store(const Kit& kit, const Kit& value) {
    if (&kit != &drums_.kit_) return;
    copyKitShared(drums_.kit_, value);
    replaced_ = true;
}

void Drums::LiveKit::store(const int32_t& kind, int32_t value) {
    if (&kind == &drums_.kit_.kind) drums_.kit_.kind = value;
}

// --- Note events -----------------------------------------------------------------------------

void Drums::postEvent(int32_t code) {
    const uint32_t slot = eventWrite_.fetch_add(1, std::memory_order_acq_rel) % kEventSlots;
    events_[slot].exchange(code, std::memory_order_acq_rel);
}

void Drums::postNoteOn(int pad, float velocity, bool held) {
    if (pad < 0 || pad >= kPadCount) return;
    const float v = velocity > 0 ? std::min(velocity, 1.0f) : 0.0f;
    const auto code = static_cast<uint32_t>(NoteEvent::kNoteOn | (held ? NoteEvent::kHold : 0u) |
                                            (static_cast<uint32_t>(pad) << NoteEvent::kPadShift) |
                                            static_cast<uint32_t>(std::lroundf(v * NoteEvent::kVelocityScale)));
    postEvent(static_cast<int32_t>(code));
}

void Drums::postNoteOff(int note) {
    postEvent(static_cast<int32_t>(NoteEvent::kNoteOff | (static_cast<uint32_t>(note) & NoteEvent::kNoteBits)));
}

void Drums::drainEvents() {
    for (int i = 0; i < kEventSlots; ++i) {
        const int32_t code = events_[eventRead_ % kEventSlots].exchange(0, std::memory_order_acq_rel);
        if (code == 0) break;
        ++eventRead_;
        handleEvent(code);
    }
}

void Drums::handleEvent(int32_t event) {
    const auto code = static_cast<uint32_t>(event);
    if ((code & NoteEvent::kNoteOn) == 0) {
        releaseNote(static_cast<int>(code & NoteEvent::kNoteBits));
        return;
    }
    const int pad = static_cast<int>((code >> NoteEvent::kPadShift) & NoteEvent::kPadBits);
    if (pad >= kPadCount) return;
    trigger(pad, static_cast<float>(code & NoteEvent::kVelocityBits) / NoteEvent::kVelocityScale, 0);
    if ((code & NoteEvent::kHold) == 0) return;
    // The voices this hit just started are held until the note-off.
    for (Voice& voice : voices_)
        if (voice.active() && voice.pad() == pad && voice.startIndex() + kVoicesPerHit > startCount_) voice.setHeld(true);
}

void Drums::releaseNote(int note) {
    for (Voice& voice : voices_) {
        if (!voice.active() || !voice.held() || voice.pad() < 0) continue;
        if (asIndex(loadRelaxed(kit_.pads[voice.pad()].fx[PadField::Note]), -1, 127) != note) continue;
        voice.setHeld(false);
        voice.startRelease();
    }
}

// --- Triggering ------------------------------------------------------------------------------

Voice& Drums::free() {
    for (Voice& voice : voices_)
        if (!voice.active()) return voice;
    int quietest = 0;
    float lowest = 0;
    for (int i = 0; i < kMaxVoices; ++i) {
        const float score = voices_[i].level() * 1000000.0f - static_cast<float>(voices_[i].startIndex());
        if (i == 0 || score < lowest) {
            lowest = score;
            quietest = i;
        }
    }
    return voices_[quietest];
}

// Every sounding voice of another pad in the same choke group fades out over 4 ms.
void Drums::chokeOtherPads(int pad, int group) {
    const float chokeRate = 1 / (kChokeSeconds * rate_);
    for (Voice& voice : voices_) {
        if (!voice.active() || voice.pad() == pad || voice.pad() < 0 || voice.chokeRate() != 0) continue;
        if (asIndex(loadRelaxed(kit_.pads[voice.pad()].fx[PadField::Choke]), 0, kChokeGroups) == group)
            voice.choke(chokeRate);
    }
}

// A choked pad also cuts its own previous hit on the layer about to start.
void Drums::chokeOwnLayer(int pad, int layer) {
    const float chokeRate = 1 / (kChokeSeconds * rate_);
    for (Voice& voice : voices_)
        if (voice.active() && voice.pad() == pad && voice.layer() == layer && voice.chokeRate() == 0)
            voice.choke(chokeRate);
}

// A cymbal layer keeps at most four hits ringing: before a fifth starts, the oldest fades over 80 ms.
void Drums::limitRingingCymbals(int pad, int layer) {
    int ringing = 0;
    Voice* oldest = nullptr;
    for (Voice& voice : voices_) {
        if (!voice.active() || voice.pad() != pad || voice.layer() != layer || voice.chokeRate() > 0) continue;
        ++ringing;
        if (oldest == nullptr || voice.startIndex() < oldest->startIndex()) oldest = &voice;
    }
    if (ringing > kRingingCymbals && oldest->chokeRate() == 0) oldest->choke(1 / (kCymbalFadeSeconds * rate_));
}

void Drums::startLayer(const Sound& sound, float velocity, int pad, int layer, int length) {
    Voice& voice = free();
    ++voiceSerial_;
    ++startCount_;
    const bool cymbal = asIndex(sound[LayerField::Model], 0, kModelCount - 1) == Model::Cymbal;
    voice.start(sound, velocity, pad, layer, voiceSerial_, startCount_, cymbal ? cymbalLayoutFor(sound) : nullptr);
    voice.releaseAfter(length);
}

void Drums::trigger(int pad, float velocity, int length) {
    if (pad < 0 || pad >= kPadCount) return;
    const Pad& source = kit_.pads[pad];
    const PadFx fx = loadRelaxed(source.fx);
    if (fx[PadField::Mute] > 0.5f) return;

    velocity = velocity > 0 ? std::min(velocity, 1.0f) : 0.0f;
    // The master Velocity sensitivity: 1 plays the velocity as it is, 0 plays every hit at 1.
    const float v = 1 - (1 - velocity) * std::clamp(loadRelaxed(kit_.master[MasterField::Velocity]), 0.0f, 1.0f);
    const int group = asIndex(fx[PadField::Choke], 0, kChokeGroups);
    if (group != 0) chokeOtherPads(pad, group);
    const LayerShaping shaping(fx, loadRelaxed(kit_.aggro));

    for (int layer = 0; layer < kLayerCount; ++layer) {
        Sound sound = loadRelaxed(source.layers[layer]);
        if (!layerSounds(sound, v)) continue;
        if (group != 0) chokeOwnLayer(pad, layer);
        if (asIndex(sound[LayerField::Model], 0, kModelCount - 1) == Model::Cymbal) limitRingingCymbals(pad, layer);
        shaping.apply(sound);
        startLayer(sound, v, pad, layer, length);
    }
    hitMask_[pad / 32].fetch_or(1u << (pad % 32), std::memory_order_relaxed);
    padChains_[pad].tail = padTail_;
    // A pad that starts within a cell plays the rest of it with the settings of its first hit.
    if (!isActive(padActive_, pad)) padFx_[pad] = fx;
    padActive_ |= uint64_t{1} << pad;
}

// --- Rendering -------------------------------------------------------------------------------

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

    // A sample-rate change is re-preparing the voices and buses: this call stays silent.
    rendering_.store(true, std::memory_order_seq_cst);
    if (preparing_.load(std::memory_order_seq_cst)) {
        rendering_.store(false, std::memory_order_release);
        return;
    }
    if (flushRequested_.exchange(false, std::memory_order_acq_rel)) flushAudio();
    {
        // Handovers wait for a call that gets the lock; without it this call plays on from the
        // audio thread's own state and the live kit, whose settings are all relaxed atomics.
        std::unique_lock<EngineMutex> guard(lock_, std::try_to_lock);
        if (guard.owns_lock()) takeHandovers();
        takeTransport();
        drainEvents();

        const Pattern& pattern = patterns_[playing_];
        const double songTempo = tempo_.load(std::memory_order_relaxed);
        sequencer_.begin(pattern, withSong_.load(std::memory_order_relaxed), ownPlay_.load(std::memory_order_relaxed),
                         songTempo, rate_);
        int done = 0;
        while (done < n) {
            if (cellPos_ == 0) gridPoint();
            const int count = sequencer_.nextChunk(pattern, std::min(kGrid - cellPos_, n - done),
                                                   [this](int pad, float velocity, int duration) {
                                                       trigger(pad, velocity, duration);
                                                   });
            block(outputs, pairs, done, count);
            sequencer_.advance(pattern, count);
            done += count;
            cellPos_ = (cellPos_ + count) % kGrid;
        }
        playhead_.store(sequencer_.end(pattern, n, songTempo, rate_), std::memory_order_relaxed);
    }
    rendering_.store(false, std::memory_order_release);
}

void Drums::gridPoint() {
    // The settings of the coming cell; edits made meanwhile play from the next grid point.
    bool solo = false;
    for (const Pad& pad : kit_.pads) solo = solo || loadRelaxed(pad.fx[PadField::Solo]) > 0.5f;
    anySolo_ = solo;
    softAggro_ = std::clamp((0.5f - loadRelaxed(kit_.aggro)) * 2, 0.0f, 1.0f);
    dryState_ = kit_.fxState() == 0;
    cellSettings_ = masterSettings(kit_);
    cellTempo_ = tempo_.load(std::memory_order_relaxed);

    // Voices: automatic releases, levels for stealing, ends after silence.
    uint64_t sounding = 0;
    for (Voice& voice : voices_) {
        voice.gridPoint();
        if (voice.active() && voice.pad() >= 0 && voice.pad() < kPadCount) sounding |= uint64_t{1} << voice.pad();
    }
    // A pad's chain keeps running 0.3 s after its last voice. A pad neither sounding nor running
    // has no tail left (a hit sets both).
    bool anyPad = false;
    for (uint64_t pads = sounding | padActive_; pads != 0; pads &= pads - 1) {
        const int p = std::countr_zero(pads);
        const uint64_t bit = uint64_t{1} << p;
        PadChain& chain = padChains_[p];
        if (sounding & bit) {
            chain.tail = padTail_;
        } else {
            chain.tail -= kGrid;
        }
        padActive_ = chain.tail > 0 ? padActive_ | bit : padActive_ & ~bit;
        if (padActive_ & bit) {
            // Field by field into place, each a relaxed load (no copy through a temporary).
            const PadFx& live = kit_.pads[p].fx;
            for (int i = 0; i < PadFx::size(); ++i) padFx_[p][i] = loadRelaxed(live[i]);
            chain.gridPoint();
            anyPad = true;
        }
    }
    // The reverb bus begins its chunk at every grid point (an offline render's schedule counts the
    // chunks), and decides there whether its rack sleeps.
    reverbBus_.setSchedule(reverbSchedule_.load(std::memory_order_acquire));
    reverbBus_.beginChunk(kGrid, cellSettings_);
    // Silent for half a second with no pad: the buses and the master chain rest until a pad plays
    // (or a followed reverb schedule has the rack run).
    outputsAsleep_ = !anyPad && masterChain_.idle() && !reverbBus_.plannedToRun();
    masterChain_.setBypassed(masterBypass_.load(std::memory_order_relaxed));
    masterChain_.setDetection(truePeak_.load(std::memory_order_relaxed) ? Limiter::Detection::TruePeak
                                                                         : Limiter::Detection::Standard);
    if (!outputsAsleep_) wakeOutputs(kGrid);
}

void Drums::wakeOutputs(int frames) {
    masterChain_.beginChunk(frames, cellSettings_);
    outputsAsleep_ = false;
}

void Drums::renderPads(int count) {
    // Each sounding pad's voices, in the order of the voices, summed into the pad's buffer.
    int first[kPadCount], last[kPadCount];
    std::fill(std::begin(first), std::end(first), -1);
    int next[kMaxVoices];
    for (int v = 0; v < kMaxVoices; ++v) {
        const Voice& voice = voices_[v];
        next[v] = -1;
        if (!voice.active() || voice.pad() < 0 || voice.pad() >= kPadCount || !isActive(padActive_, voice.pad()))
            continue;
        const int pad = voice.pad();
        if (first[pad] < 0)
            first[pad] = v;
        else
            next[last[pad]] = v;
        last[pad] = v;
    }
    PadChain* chains[kPadCount];
    float* buffers[kPadCount];
    int n = 0;
    for (uint64_t pads = padActive_; pads != 0; pads &= pads - 1) {
        const int p = std::countr_zero(pads);
        float* buffer = padBuffers_[p];
        clearBlock(buffer, count);
        for (int v = first[p]; v >= 0; v = next[v])
            if (voices_[v].active() && voices_[v].pad() == p) voices_[v].render(buffer, count);
        if (!padChains_[p].beginBlock(buffer, count, padFx_[p], rate_)) continue;
        chains[n] = &padChains_[p];
        buffers[n] = buffer;
        ++n;
    }
    // The pads' DC blockers, shapers, filters and equalisers run together, several pads at a time.
    if (n == 0) return;
    PadChain::removeDcs(chains, buffers, n, count, rate_);
    PadChain::runShapers(chains, buffers, n, count, rate_);
    PadChain::runGrits(chains, buffers, n, count, rate_);
    for (int j = 0; j < n; ++j) chains[j]->setCoefficients(rate_);
    PadChain::runFilterAndEq(chains, buffers, n, count);
}

void Drums::mixPads(float* const* outputs, int pairs, int offset, int count) {
    PadMixes mixes;
    mixes.sends = false;
    int pads[kPadCount];
    float gains[kPadCount];
    for (uint64_t active = padActive_; active != 0; active &= active - 1) {
        const int pad = std::countr_zero(active);
        float* buffer = padBuffers_[pad];
        // A voice that blew up must not poison the pad for good: the block is dropped.
        if (!padChains_[pad].finishBlock()) std::fill(buffer, buffer + count, 0.0f);

        const PadFx& fx = padFx_[pad];
        const float level = fx[PadField::Level];
        const bool heard = !(level <= -59.9f) && !(anySolo_ && fx[PadField::Solo] < 0.5f);
        // The level's gain and the pan's sine and cosine, kept while the settings stay.
        MixCache& cache = mixCache_[pad];
        if (!(level == cache.level)) {
            cache.level = level;
            cache.gain = dbToGain(std::min(level, 12.0f));
        }
        const float panValue = fx[PadField::Pan];
        if (!(panValue == cache.pan)) {
            const float angle = panValue < -1 ? 0 : panValue > 1 ? kHalfPi : (panValue + 1) * (kHalfPi / 2);
            cache.pan = panValue;
            cache.cosine = std::cos(angle);
            cache.sine = std::sin(angle);
        }
        const float gain = heard ? cache.gain : 0.0f;

        const float outputValue = fx[PadField::Output];
        if (!(outputValue == cache.output)) {
            cache.output = outputValue;
            cache.pair = asIndex(outputValue, 0, 16);
        }
        const int pair = cache.pair < pairs ? cache.pair : 0;
        pairsWritten_ |= 1u << pair;
        const float reverb =
            gain > 0 ? std::min(1.0f, std::max(0.0f, fx[PadField::Reverb]) + (dryState_ ? 0.0f : 0.4f * softAggro_))
                     : 0.0f;
        const float delay = gain > 0 ? std::min(1.0f, fx[PadField::Delay]) : 0.0f;
        const int j = mixes.n++;
        mixes.buffers[j] = buffer;
        mixes.outL[j] = pair == 0 ? nullptr : outputs[2 * pair] + offset;
        mixes.outR[j] = pair == 0 ? nullptr : outputs[2 * pair + 1] + offset;
        mixes.gainL[j] = cache.cosine * gain * kSqrt2;
        mixes.gainR[j] = cache.sine * gain * kSqrt2;
        mixes.reverb[j] = reverb > 0 ? reverb : 0.0f;
        mixes.delay[j] = delay > 0 ? delay : 0.0f;
        mixes.sends = mixes.sends || mixes.reverb[j] > 0 || mixes.delay[j] > 0;
        pads[j] = pad;
        gains[j] = gain;
    }
    if (mixes.n == 0) return;
    float* mainL = outputs[0] + offset;
    float* mainR = outputs[1] + offset;
    if (useAvx2())
        mixPadsAvx2(mixes, mainL, mainR, reverbSendL_, reverbSendR_, delaySendL_, delaySendR_, count);
    else
        mixPadsBaseline(mixes, mainL, mainR, reverbSendL_, reverbSendR_, delaySendL_, delaySendR_, count);
    for (int j = 0; j < mixes.n; ++j) {
        std::atomic<float>& meter = padMeters_[pads[j]];
        meter.store(std::max(0.97f * meter.load(std::memory_order_relaxed), mixes.peaks[j] * gains[j]),
                    std::memory_order_relaxed);
    }
}

void Drums::block(float* const* outputs, int pairs, int offset, int count) {
    clearBlock(reverbSendL_, count);
    clearBlock(reverbSendR_, count);
    clearBlock(delaySendL_, count);
    clearBlock(delaySendR_, count);
    pairsWritten_ = 0;

    const bool padsRendered = padActive_ != 0;
    if (padsRendered) renderPads(count);
    if (padsRendered) mixPads(outputs, pairs, offset, count);

    if (outputsAsleep_) {
        if (!padsRendered) {
            reverbBus_.pass(count);
            MasterChain::restMeters(meters_);
            for (auto& meter : padMeters_)
                if (meter.load(std::memory_order_relaxed) != 0) meter.store(0, std::memory_order_relaxed);
            return;
        }
        wakeOutputs(kGrid - cellPos_);  // a pad was hit: the outputs wake for the rest of the cell
    }

    float* mainL = outputs[0] + offset;
    float* mainR = outputs[1] + offset;
    reverbBus_.run(reverbSendL_, reverbSendR_, mainL, mainR, count);
    echo_.process(delaySendL_, delaySendR_, mainL, mainR, count, cellSettings_.master, cellTempo_);
    masterChain_.run(mainL, mainR, count, padsRendered, meters_);
    delayExtraOutputs(outputs, pairs, offset, count, pairsWritten_);
}

void Drums::delayExtraOutputs(float* const* outputs, int pairs, int offset, int count, uint32_t pairsWritten) {
    const int channels = std::min(2 * pairs, 2 * kMaxPairs);
    const int lag = outputDelay_.load(std::memory_order_relaxed) - 1;
    for (int c = 2; c < channels; ++c) {
        // A pair no pad played into holds zeros; with a ring of nothing but zeros behind it, its
        // delayed output is zeros as well, which it already is.
        const bool written = (pairsWritten >> (c / 2)) & 1u;
        int& quiet = outputRingQuiet_[c - 2];
        if (!written && quiet >= kOutputRing) continue;
        quiet = written ? 0 : std::min(quiet + count, kOutputRing);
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

}  // namespace qv
