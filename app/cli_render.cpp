// The offline renderer: a private engine fed in host-sized calls, cut at every note so each lands on its sample.
#include "app/cli_render.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/drums.h"
#include "groove/midi.h"
#include "groove/reader.h"
#include "kit/params.h"

namespace qv {

namespace {

// The engine takes at most this many note events per render call.
constexpr int kEventsPerCall = kEventSlots;

// Sets the engine up for the plan, as a host would before playing: the kit with the plan's
// solo and Aggro, the tempo, the groove with its shaping and flair, and the FX state.
void prepareEngine(Drums& drums, const RenderPlan& plan, int soloPad, int& patternHits) {
    drums.setSampleRate(static_cast<float>(plan.sampleRate));
    const auto kit = std::make_unique<Kit>(plan.kit);
    if (soloPad >= 0 && soloPad < kPadCount) {
        for (Pad& pad : kit->pads) pad.fx[PadField::Solo] = 0;
        kit->pads[soloPad].fx[PadField::Solo] = 1;
    }
    if (plan.aggro >= 0) kit->aggro = std::clamp(plan.aggro, 0.0f, 1.0f);
    drums.replaceKit(*kit);
    drums.setTempo(plan.tempo);
    drums.setWithSong(false);
    drums.setOwnPlay(false);
    patternHits = 0;
    if (plan.grooveId >= 0) {
        GrooveChoice choice;
        choice.grooveId = plan.grooveId;
        choice.speed = plan.speed;
        choice.swing = plan.swing;
        choice.feel = plan.feel;
        choice.flair = plan.flair;
        choice.flair.on = plan.flairOn ? 1 : 0;
        drums.setGroove(choice);
        const auto pattern = std::make_unique<Pattern>();
        drums.copyPattern(*pattern);
        patternHits = pattern->count;
    }
    // The FX state goes through the engine's own switch, exactly as the FX parameter does.
    if (plan.fxState >= 0 && plan.fxState < kFxStateCount)
        drums.set(kFxParam, valueToKnob(kFxField, static_cast<float>(plan.fxState)));
    drums.setMasterChainBypass(plan.beforeMasterChain);
    drums.setTruePeakLimiting(plan.truePeak);
    drums.takeHitMask();
}

}  // namespace

int64_t framesOfSteps(double steps, double bpm, int sampleRate) {
    if (!(steps > 0) || !(bpm > 0) || sampleRate <= 0) return 0;
    // A hit at step s starts on the first sample at or after s / H - 0.5 (H steps per sample), so
    // this many frames play every hit before `steps` and none at it.
    const double stepsPerSample = bpm / 15.0 / sampleRate;
    return static_cast<int64_t>(std::ceil(steps / stepsPerSample - 0.5));
}

namespace {

// One render of a plan, in the steps of its loop: the music stops at its end, the events due are
// posted, one host-sized call renders, and the tail ends once the output stays quiet.
class PlanRender {
public:
    PlanRender(const RenderPlan& plan, int soloPad, int64_t fixedFrames, RackSchedule* schedule,
               const RenderSink* sink)
        : plan_(plan),
          sink_(sink),
          drums_(std::make_unique<Drums>()),
          fixedFrames_(fixedFrames),
          rate_(plan.sampleRate) {
        prepareEngine(*drums_, plan, soloPad, result_.patternHits);
        drums_->setReverbSchedule(schedule);
        if (plan.grooveId >= 0) drums_->setOwnPlay(true);
        noteMapOf(*drums_->liveKit(), noteMap_);
        // The main output lags the hits by the limiter's look-ahead; those first frames are dropped
        // so that a hit on step 0 starts on frame 0 of the file, as a pad render does.
        delay_ = std::max(drums_->outputDelay() - 1, 0);
        playFrames_ = std::max<int64_t>(plan.playFrames, 0);
        const auto maxTail = static_cast<int64_t>(kMaxTailSeconds * rate_);
        silenceFrames_ = std::max<int64_t>(1, static_cast<int64_t>(kSilenceSeconds * rate_));
        target_ = fixedFrames >= 0 ? fixedFrames + delay_ : playFrames_ + delay_ + maxTail;
        estimate_ = fixedFrames >= 0 ? target_ : playFrames_ + delay_ + silenceFrames_;
        // Room for the longest the render may last: pages it never fills cost nothing, and the
        // samples are never copied to a larger buffer on the way.
        if (sink_ == nullptr) result_.samples.reserve(static_cast<size_t>(std::max<int64_t>(target_ - delay_, 0)) * 2);
    }

    bool more() const { return frame_ < target_ && !finished_; }

    // The music stops: the groove's own Play is switched off and every held note let go.
    void stopMusicWhenDue() {
        if (!playing_ || frame_ < playFrames_) return;
        playing_ = false;
        drums_->setOwnPlay(false);
        for (int note = 127; note >= 0; --note)
            if (heldNotes_[note]) pendingOffs_.push_back(note);
    }

    // Without a fixed length, the render ends once the tail after the music has been quiet long enough.
    bool tailEnded(int64_t frameAfter) const {
        return !playing_ && fixedFrames_ < 0 && frameAfter >= playFrames_ + delay_ && quiet_ >= silenceFrames_;
    }
    bool tailEnded() const { return tailEnded(frame_); }

    // Events due now, at most as many as the engine takes in one call; the rest go with the next.
    void postDueEvents() {
        int posted = 0;
        while (!pendingOffs_.empty() && posted < kEventsPerCall) {
            drums_->postNoteOff(pendingOffs_.back());
            pendingOffs_.pop_back();
            ++posted;
        }
        while (playing_ && next_ < plan_.events.size() && plan_.events[next_].frame <= frame_) {
            const TimedEvent& event = plan_.events[next_];
            if (event.kind == TimedEvent::Tempo) {
                if (event.value > 0) drums_->setTempo(std::clamp<double>(event.value, 20, 999));
                ++next_;
                continue;
            }
            if (!postNote(event, posted)) break;
            ++next_;
        }
    }

    // A host-sized call, cut at the next event, at the end of the music and at the target; its
    // frames after the look-ahead go into the result.
    void renderCall() {
        int64_t n = std::min<int64_t>(kRenderChunk - frame_ % kRenderChunk, target_ - frame_);
        if (playing_) {
            n = std::min(n, playFrames_ - frame_);
            if (next_ < plan_.events.size()) n = std::min(n, plan_.events[next_].frame - frame_);
        }
        const int count = static_cast<int>(std::max<int64_t>(n, 1));
        float* outputs[2] = {left_, right_};
        drums_->render(outputs, 1, count);

        int used = count;
        // Only once the music has stopped can the tail end within the call.
        const bool mayEnd = !playing_ && fixedFrames_ < 0;
        if (mayEnd) {
            for (int i = 0; i < count; ++i) {
                quiet_ = silentAt(i) ? quiet_ + 1 : 0;
                // The tail ends on the frame where the output has been quiet long enough.
                if (tailEnded(frame_ + i + 1)) {
                    used = i + 1;
                    finished_ = true;
                    break;
                }
            }
        } else {
            // Only the quiet frames at the end of the call count on.
            int loud = count - 1;
            while (loud >= 0 && silentAt(loud)) --loud;
            quiet_ = loud < 0 ? quiet_ + count : count - 1 - loud;
        }
        // The frames after the look-ahead, interleaved.
        const int from = static_cast<int>(std::clamp<int64_t>(delay_ - frame_, 0, used));
        float* out = interleaved_;
        for (int i = from; i < used; ++i, out += 2) {
            out[0] = left_[i];
            out[1] = right_[i];
        }
        const int kept = used - from;
        if (sink_ != nullptr) {
            if (kept > 0) (*sink_)(interleaved_, kept);
        } else {
            result_.samples.insert(result_.samples.end(), interleaved_, interleaved_ + 2 * kept);
        }
        result_.frames += kept;
        frame_ += used;
    }

    void report(const RenderProgress& progress) {
        if (progress && frame_ - lastReport_ >= 1 << 15) {
            lastReport_ = frame_;
            progress(frame_, std::max(frame_, estimate_));
        }
    }

    RenderResult finish(const RenderProgress& progress, bool stopped) {
        result_.padsHit = drums_->hitMask();
        result_.stopped = stopped;
        if (progress) progress(frame_, frame_);
        return std::move(result_);
    }

private:
    bool silentAt(int i) const { return std::fabs(left_[i]) < kSilenceLevel && std::fabs(right_[i]) < kSilenceLevel; }

    // A note-on (every pad on the note plays, held until the note's note-off, as host notes are)
    // or a note-off. False, posting nothing, when it would not fit into this call with the others.
    bool postNote(const TimedEvent& event, int& posted) {
        const int note = event.note & 0x7F;
        int needed = 1;
        if (event.kind == TimedEvent::NoteOn) {
            needed = 0;
            for (int p = 0; p < kPadCount; ++p) needed += noteMap_[p] == note ? 1 : 0;
        }
        if (posted > 0 && posted + needed > kEventsPerCall) return false;
        if (event.kind == TimedEvent::NoteOn) {
            for (int p = 0; p < kPadCount && posted < kEventsPerCall; ++p)
                if (noteMap_[p] == note) {
                    drums_->postNoteOn(p, event.value, true);
                    ++posted;
                }
            heldNotes_[note] = true;
        } else {
            drums_->postNoteOff(note);
            heldNotes_[note] = false;
            ++posted;
        }
        return true;
    }

    const RenderPlan& plan_;
    const RenderSink* sink_;
    RenderResult result_;
    std::unique_ptr<Drums> drums_;
    int noteMap_[kPadCount];
    const int64_t fixedFrames_;
    const int rate_;
    int64_t delay_ = 0, playFrames_ = 0, silenceFrames_ = 1, target_ = 0, estimate_ = 0;
    int64_t frame_ = 0;  // frames rendered
    size_t next_ = 0;    // next event
    int64_t quiet_ = 0;  // frames in a row below the silence level
    bool playing_ = true;
    bool finished_ = false;
    int64_t lastReport_ = 0;
    bool heldNotes_[128] = {};
    std::vector<int> pendingOffs_;  // notes still held when the music stopped
    float left_[kRenderChunk], right_[kRenderChunk];
    float interleaved_[2 * kRenderChunk];
};

RenderResult runRender(PlanRender& render, const RenderProgress& progress, const volatile std::sig_atomic_t* stop) {
    bool stopped = false;
    while (render.more()) {
        if (stop != nullptr && *stop != 0) {
            stopped = true;
            break;
        }
        render.stopMusicWhenDue();
        if (render.tailEnded()) break;
        render.postDueEvents();
        render.renderCall();
        render.report(progress);
    }
    return render.finish(progress, stopped);
}

}  // namespace

size_t scheduleBytesFor(const RenderPlan& plan) {
    // Every chunk is at least a frame long; a render lasts the music, the look-ahead and the longest tail.
    const double frames =
        static_cast<double>(std::max<int64_t>(plan.playFrames, 0)) + kRenderChunk + kMaxTailSeconds * plan.sampleRate;
    return static_cast<size_t>(frames / 8) + 1;
}

RenderResult renderPlan(const RenderPlan& plan, int soloPad, int64_t fixedFrames, const RenderProgress& progress,
                        RackSchedule* schedule, const volatile std::sig_atomic_t* stop) {
    PlanRender render(plan, soloPad, fixedFrames, schedule, nullptr);
    return runRender(render, progress, stop);
}

RenderResult renderPlan(const RenderPlan& plan, const RenderSink& sink, const RenderProgress& progress,
                        RackSchedule* schedule, const volatile std::sig_atomic_t* stop) {
    PlanRender render(plan, -1, -1, schedule, &sink);
    return runRender(render, progress, stop);
}

}  // namespace qv
