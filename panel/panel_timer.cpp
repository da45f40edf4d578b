// The panel's 30 Hz poll of the engine, the undo watch and history, the waveform and the damage list.
#include <algorithm>
#include <cmath>
#include <memory>

#include "library/pad_render.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"
#include "platform/services.h"

namespace qv {

namespace {

// Polls the engine on each timer tick and turns what changed into boxes to repaint. onTimer
// compares engine values with the last ones noted, marks differences through hurt, and ends with
// show, which hands the boxes to the window. In between, watchUndo compares kit snapshots to build
// undo steps, and drawWave renders the selected pad once its rest time has passed. snapshot and
// before describe the same kit and are renewed together; otherwise the next undo step would
// restore the wrong kit.
constexpr float kFlashDecay = 0.78f;   // per tick: a hit's flash is gone after about 13 ticks
constexpr float kFlashCut = 0.06f;
constexpr float kMeterStep = 0.003f;   // peak changes smaller than this do not repaint the meter
constexpr int kWatchEvery = 6;         // the undo watch looks every sixth tick, about 5 times a second
constexpr float kDamageMargin = 3;
constexpr float kPanelArea = 1040.0f * 708.0f;

// Returns true also on the tick that reaches zero, so the caller repaints the pad dark. A new hit
// decays in the tick that lights it: 1 becomes 0.78, then about 0.61.
bool decayFlash(float& flash) {
    if (!(flash > 0)) return false;
    flash = flash < kFlashCut ? 0.0f : flash * kFlashDecay;
    return true;
}

float area(const Box& b) { return b.w * b.h; }

}  // namespace

uint32_t DrumPanelImpl::clock() const { return now ? now() : static_cast<uint32_t>(platform::ticks()); }

void DrumPanelImpl::onTimer() {
    host.tick();
    // Pad hits since the last tick light their pads.
    const uint64_t hits = engine().takeHits();
    for (int p = 0; p < kPadCount; ++p)
        if (hits & (uint64_t{1} << p)) flash[p] = 1;
    for (int h = 0; h < kPadsPerBank; ++h)
        if (decayFlash(flash[bank * kPadsPerBank + h])) hurt(padBox(h));
    for (int other = 0; other < 4; ++other) {
        if (other == bank) continue;
        bool lit = false;
        // The |= does not short-circuit, so the remaining pads of the bank still decay after a lit
        // one is found.
        for (int h = 0; h < kPadsPerBank; ++h) lit |= decayFlash(flash[other * kPadsPerBank + h]);
        if (lit) hurt(boxes[box::BankA + other]);
    }

    const float peak = engine().outputPeak();
    const float gain = engine().limiterGain();
    // Compares with the peak last marked for repaint, not last tick's, so a slow drift adds up
    // until it crosses the step.
    if (std::fabs(peak - meterPeak) > kMeterStep || gain != meterGain) {
        meterPeak = peak;
        meterGain = gain;
        hurt(boxes[box::Meter]);
    }

    const int32_t serial = engine().kitSerial();
    if (serial != seenSerial) {
        seenSerial = serial;
        // A zero stamp reads as long ago, so the rest check below need not wait for the new kit.
        waveDirty = true, waveStamp = 0;
        repaintAll();
    }

    // The unsigned difference stays right when the 32-bit clock wraps.
    if (waveDirty && clock() - waveStamp >= static_cast<uint32_t>(kWaveRestMs)) drawWave();

    watchUndo();

    if (shownValues.size() != ctls.size()) shownValues.assign(ctls.size(), 0.0f);
    for (size_t j = 0; j < ctls.size(); ++j) {
        const float v = boundValue(static_cast<int>(j));
        const float shown = shownValues[j];
        if (v == shown && v == v) continue;
        // NaN differs from itself; without this test a control holding NaN would be repainted on
        // every tick.
        if (std::isnan(v) && std::isnan(shown)) continue;
        shownValues[j] = v;
        // The dragged control's new value is noted, but neither its cell nor the waveform is
        // marked from here.
        if (static_cast<int>(j) == dragCtl) continue;
        hurt(ctls[j].cell);
        if (ctls[j].target != Target::Master && ctls[j].target != Target::Aggro) waveDirty = true;
    }

    const int fx = engine().fxState();
    if (fx != fxShown) {
        fxShown = fx;
        for (int b = box::FxDry; b <= box::FxBig; ++b) hurt(boxes[b]);
        hurt({852, 474, 154, 82});
    }

    const float position = engine().playhead();
    // Counts half units of position: 3.6 gives 7. Any negative position becomes -1, and Play is
    // repainted only on a change to or from that.
    const int k = position >= 0 ? static_cast<int>(2 * position) : -1;
    if (k != stepShown) {
        if ((k < 0) != (stepShown < 0)) hurt(boxes[box::Play]);
        stepShown = k;
        hurt(boxes[box::GrooveView]);
    }
    show();
}

std::vector<unsigned char> DrumPanelImpl::snapshotOfLive() const { return engine().snapshot(); }

// Takes a step only when a changed snapshot is identical at two looks, six ticks apart, so a value
// still moving keeps replacing pending. Looks are skipped during a drag or typing, which makes the
// whole gesture one step.
void DrumPanelImpl::watchUndo() {
    if (++watchCount % kWatchEvery != 0) return;
    if (dragCtl >= 0 || typing != Typing::None) return;
    std::vector<unsigned char> now = snapshotOfLive();
    if (snapshot.empty()) {
        snapshot = std::move(now);
        engine().copyKit(*before);
        return;
    }
    // Back at the baseline: a change that was undone by hand leaves no step.
    if (now == snapshot) {
        pending.clear();
        return;
    }
    if (now != pending) {
        pending = std::move(now);
        return;
    }
    // The same change was there at two checks in a row: the kit before it becomes a step.
    undoStack.push_back(*before);
    if (undoStack.size() > static_cast<size_t>(kUndoDepth)) undoStack.erase(undoStack.begin());
    redoStack.clear();
    snapshot = std::move(pending);
    engine().copyKit(*before);
    pending.clear();
    hurt(boxes[box::Undo]);
    hurt(boxes[box::Redo]);
}

// Commits an unrecorded change at once, without the second look. Before the first baseline there
// is nothing to compare with, so it does nothing.
void DrumPanelImpl::watchFlush() {
    std::vector<unsigned char> now = snapshotOfLive();
    if (snapshot.empty() || now == snapshot) return;
    undoStack.push_back(*before);
    if (undoStack.size() > static_cast<size_t>(kUndoDepth)) undoStack.erase(undoStack.begin());
    redoStack.clear();
    snapshot = std::move(now);
    engine().copyKit(*before);
}

void DrumPanelImpl::step(std::vector<Kit>& from, std::vector<Kit>& to) {
    // An edit younger than the watch's two checks becomes a step of its own first, so Undo
    // right after the very first edit takes exactly that edit back. Committing it empties the
    // redo stack: a redo then has nothing left to bring back.
    watchFlush();
    // Tested after the flush, because the flush may have filled the undo stack or emptied the redo
    // stack that from refers to.
    if (from.empty()) return;
    to.emplace_back();
    engine().copyKit(to.back());
    engine().replaceKit(from.back());
    from.pop_back();
    // Renews the baseline, so the watch does not take the restored kit for a new edit.
    engine().copyKit(*before);
    snapshot = snapshotOfLive();
    pending.clear();
    host.kitChanged();
    host.stateChanged();
    waveDirty = true, waveStamp = 0;
    repaintAll();
}

// Clears the old wave first, so an unused pad or an empty render leaves it blank. Each column
// stores a minimum and a maximum, both starting at 0, so its range includes the zero line.
void DrumPanelImpl::drawWave() {
    waveDirty = false;
    wave.clear();
    hurt(boxes[box::Wave]);
    const int pad = selectedPad;
    if (!engine().padInUse(pad)) return;
    const auto copy = std::make_unique<Kit>();
    engine().copyKit(*copy);
    const std::vector<float> samples = renderPad(*copy, pad, 1.0f, kWaveRate, kWaveSeconds);
    const size_t frames = samples.size() / 2;
    if (frames == 0) return;
    waveSeconds = static_cast<float>(frames) / kWaveRate;
    wave.assign(2 * kWaveColumns, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        const float m = (samples[2 * i] + samples[2 * i + 1]) * 0.5f;
        // An infinity would stick as the column's extreme.
        if (!std::isfinite(m)) continue;
        // Since i is below frames, c stays below kWaveColumns.
        const size_t c = i * kWaveColumns / frames;
        wave[2 * c] = std::min(wave[2 * c], m);
        wave[2 * c + 1] = std::max(wave[2 * c + 1], m);
    }
}

void DrumPanelImpl::hurt(const Box& b) {
    if (fullRepaint) return;
    damage.push_back({b.x - kDamageMargin, b.y - kDamageMargin, b.w + 2 * kDamageMargin, b.h + 2 * kDamageMargin});
}

void DrumPanelImpl::hurtHover() {
    if (hover < 0) return;
    if (hover < static_cast<int>(ctls.size())) hurt(ctls[hover].cell);
    else if (hover >= kHoverPad && hover < kHoverPad + kPadsPerBank) hurt(padBox(hover - kHoverPad));
    else if (hover >= kHoverBox && hover < kHoverBox + kBoxCount) hurt(boxes[hover - kHoverBox]);
    else if (hover == kHoverWave) hurt(boxes[box::Wave]);
    else if (hover == kHoverGroove) hurt(boxes[box::GrooveView]);
}

void DrumPanelImpl::show() {
    if (!window_ || fullRepaint) return;
    for (const Box& b : damage) {
        const Area a = device(b);
        if (a.width > 0 && a.height > 0) window_->redrawArea(a);
    }
}

// Rounds outward and clips to the panel. At scale 1.5, x 7 and width 26 span 10.5 to 49.5, giving
// pixels 10 to 50. A box wholly outside gets a zero size, which show skips.
Area DrumPanelImpl::device(const Box& b) const {
    const float s = panelScale();
    const int x0 = std::max(0, static_cast<int>(std::floor(b.x * s)));
    const int y0 = std::max(0, static_cast<int>(std::floor(b.y * s)));
    const int x1 = std::min(static_cast<int>(std::ceil((b.x + b.w) * s)), panelWidth());
    const int y1 = std::min(static_cast<int>(std::ceil((b.y + b.h) * s)), panelHeight());
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Keeps up to six boxes apart when their bounding box has at least 1.5 times their summed area.
// Otherwise they merge into it, or into a full repaint when it covers over 85% of the panel, or
// 60% with seven or more boxes.
void DrumPanelImpl::tidyDamage() {
    if (fullRepaint || damage.size() < 2) return;
    float x0 = damage[0].x, y0 = damage[0].y, x1 = x0 + damage[0].w, y1 = y0 + damage[0].h;
    float sum = 0;
    for (const Box& b : damage) {
        x0 = std::min(x0, b.x), y0 = std::min(y0, b.y);
        x1 = std::max(x1, b.x + b.w), y1 = std::max(y1, b.y + b.h);
        sum += area(b);
    }
    const Box bounds{x0, y0, x1 - x0, y1 - y0};
    const float a = area(bounds);
    if (damage.size() <= 6 && 1.5f * sum <= a) return;
    const float limit = damage.size() >= 7 ? 0.60f * kPanelArea : 0.85f * kPanelArea;
    if (a > limit) {
        fullRepaint = true;
        damage.clear();
    } else {
        damage.assign(1, bounds);
    }
}

}  // namespace qv
