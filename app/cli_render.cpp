// The offline renderer: a private engine fed in host-sized calls, cut at every note so each lands on its sample.
#include "app/cli_render.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "engine/drums.h"
#include "groove/midi.h"
#include "groove/reader.h"
#include "kit/params.h"

namespace qv {

namespace {

// The engine takes at most this many note events per render call.
constexpr int kEventsPerCall = kEventSlots;

// Sets the engine up for the plan under its lock, as a host would before playing.
void prepareEngine(Drums& drums, const RenderPlan& plan, int soloPad, int& patternHits) {
    drums.setSampleRate(static_cast<float>(plan.sampleRate));
    {
        std::lock_guard<std::mutex> guard(drums.lock);
        drums.kit = plan.kit;
        if (soloPad >= 0 && soloPad < kPadCount) {
            for (Pad& pad : drums.kit.pads) pad.fx[PadField::Solo] = 0;
            drums.kit.pads[soloPad].fx[PadField::Solo] = 1;
        }
        if (plan.aggro >= 0) drums.kit.aggro = std::clamp(plan.aggro, 0.0f, 1.0f);
        drums.tempo = plan.tempo;
        drums.speed = plan.speed;
        drums.swingSetting = plan.swing;
        drums.feelSetting = plan.feel;
        drums.flair = plan.flair;
        drums.flair.on = plan.flairOn ? 1 : 0;
        drums.withSong.store(false);
        drums.ownPlay.store(false);
        if (plan.grooveId >= 0)
            readGroove(plan.grooveId, drums.pattern, drums.speed, drums.swingSetting, drums.feelSetting,
                       plan.flairOn ? &drums.flair : nullptr, drums.kit.padMask());
        patternHits = plan.grooveId >= 0 ? drums.pattern.count : 0;
        drums.sequencer.resync();
    }
    drums.kitSerial.fetch_add(1);
    // The FX state goes through the engine's own switch, exactly as the FX parameter does.
    if (plan.fxState >= 0 && plan.fxState < kFxStateCount)
        drums.set(kFxParam, valueToKnob(kFxField, static_cast<float>(plan.fxState)));
    drums.setMasterChainBypass(plan.beforeMasterChain);
    drums.setTruePeakLimiting(plan.truePeak);
    drums.hitMask[0].store(0);
    drums.hitMask[1].store(0);
}

}  // namespace

int64_t framesOfSteps(double steps, double bpm, int sampleRate) {
    if (!(steps > 0) || !(bpm > 0) || sampleRate <= 0) return 0;
    // A hit at step s starts on the first sample at or after s / H - 0.5 (H steps per sample), so
    // this many frames play every hit before `steps` and none at it.
    const double stepsPerSample = bpm / 15.0 / sampleRate;
    return static_cast<int64_t>(std::ceil(steps / stepsPerSample - 0.5));
}

size_t scheduleBytesFor(const RenderPlan& plan) {
    const double rate = plan.sampleRate;
    const double frames = static_cast<double>(std::max<int64_t>(plan.playFrames, 0)) + 512 + kMaxTailSeconds * rate;
    return static_cast<size_t>(frames / 8) + 1;
}

RenderResult renderPlan(const RenderPlan& plan, int soloPad, int64_t fixedFrames, const RenderProgress& progress,
                        RackSchedule* schedule, const volatile std::sig_atomic_t* stop) {
    RenderResult result;
    auto drums = std::make_unique<Drums>();
    prepareEngine(*drums, plan, soloPad, result.patternHits);
    drums->setReverbSchedule(schedule);
    const bool groove = plan.grooveId >= 0;
    if (groove) drums->ownPlay.store(true);

    int noteMap[kPadCount];
    noteMapOf(drums->kit, noteMap);

    const int rate = plan.sampleRate;
    // The main output lags the hits by the limiter's look-ahead; those first frames are dropped
    // so that a hit on step 0 starts on frame 0 of the file, as a pad render does.
    const int64_t delay = std::max(drums->outputDelay - 1, 0);
    const int64_t playFrames = std::max<int64_t>(plan.playFrames, 0);
    const int64_t maxTail = static_cast<int64_t>(kMaxTailSeconds * rate);
    const int64_t silenceFrames = std::max<int64_t>(1, static_cast<int64_t>(kSilenceSeconds * rate));
    const int64_t rawTarget = fixedFrames >= 0 ? fixedFrames + delay : playFrames + delay + maxTail;
    const int64_t estimate = fixedFrames >= 0 ? rawTarget : playFrames + delay + silenceFrames;
    result.samples.reserve(static_cast<size_t>(std::min<int64_t>(estimate, rawTarget)) * 2);

    float left[kRenderChunk], right[kRenderChunk];
    float* outputs[2] = {left, right};
    int64_t frame = 0;  // frames rendered
    size_t next = 0;    // next event
    int64_t quiet = 0;  // frames in a row below the silence level
    bool playing = true;
    bool finished = false;
    int64_t lastReport = 0;
    bool heldNotes[128] = {};
    std::vector<int> pendingOffs;  // notes still held when the music stopped

    while (frame < rawTarget && !finished) {
        if (stop != nullptr && *stop != 0) {
            result.stopped = true;
            break;
        }
        if (playing && frame >= playFrames) {
            // The music stops: the groove's own Play is switched off and every held note let go.
            playing = false;
            drums->ownPlay.store(false);
            for (int note = 127; note >= 0; --note)
                if (heldNotes[note]) pendingOffs.push_back(note);
        }
        if (!playing && fixedFrames < 0 && frame >= playFrames + delay && quiet >= silenceFrames) break;

        // Events due now, at most as many as the engine takes in one call; the rest go with the next.
        int posted = 0;
        while (!pendingOffs.empty() && posted < kEventsPerCall) {
            drums->postNoteOff(pendingOffs.back());
            pendingOffs.pop_back();
            ++posted;
        }
        while (playing && next < plan.events.size() && plan.events[next].frame <= frame) {
            const TimedEvent& event = plan.events[next];
            if (event.kind == TimedEvent::Tempo) {
                if (event.value > 0) drums->tempo = std::clamp<double>(event.value, 20, 999);
                ++next;
                continue;
            }
            const int note = event.note & 0x7F;
            int needed = 1;
            if (event.kind == TimedEvent::NoteOn) {
                needed = 0;
                for (int p = 0; p < kPadCount; ++p) needed += noteMap[p] == note ? 1 : 0;
            }
            if (posted > 0 && posted + needed > kEventsPerCall) break;
            if (event.kind == TimedEvent::NoteOn) {
                // Every pad on the note plays, held until the note's note-off, as host notes are.
                for (int p = 0; p < kPadCount && posted < kEventsPerCall; ++p)
                    if (noteMap[p] == note) {
                        drums->postNoteOn(p, event.value, true);
                        ++posted;
                    }
                heldNotes[note] = true;
            } else {
                drums->postNoteOff(note);
                heldNotes[note] = false;
                ++posted;
            }
            ++next;
        }

        // A host-sized call, cut at the next event, at the end of the music and at the target.
        int64_t n = std::min<int64_t>(kRenderChunk - frame % kRenderChunk, rawTarget - frame);
        if (playing) {
            n = std::min(n, playFrames - frame);
            if (next < plan.events.size()) n = std::min(n, plan.events[next].frame - frame);
        }
        const int count = static_cast<int>(std::max<int64_t>(n, 1));
        drums->render(outputs, 1, count);

        int used = count;
        for (int i = 0; i < count; ++i) {
            const bool silent = std::fabs(left[i]) < kSilenceLevel && std::fabs(right[i]) < kSilenceLevel;
            quiet = silent ? quiet + 1 : 0;
            if (frame + i >= delay) {
                result.samples.push_back(left[i]);
                result.samples.push_back(right[i]);
            }
            // The tail ends on the frame where the output has been quiet long enough.
            if (!playing && fixedFrames < 0 && frame + i + 1 >= playFrames + delay && quiet >= silenceFrames) {
                used = i + 1;
                finished = true;
                break;
            }
        }
        frame += used;
        if (progress && frame - lastReport >= 1 << 15) {
            lastReport = frame;
            progress(frame, std::max(frame, estimate));
        }
    }
    result.padsHit = drums->hitMask[0].load() | (static_cast<uint64_t>(drums->hitMask[1].load()) << 32);
    if (progress) progress(frame, frame);
    return result;
}

}  // namespace qv
