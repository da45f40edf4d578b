// The commands behind the panel's buttons: kit stepping, grooves, play and stop, flair edits.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kit/factory_kits.h"
#include "groove/library.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"

namespace qv {

namespace {

// The flair box choices, by setting: how often (bars), how long (steps), where, amount.
constexpr int kHowOften[] = {0, 1, 2, 4, 8};
constexpr int kHowLong[] = {2, 4, 8, 16};
constexpr int kWhere[] = {0, 1, 2};
// Compared exactly, which works because these four fractions have exact float values. An amount of
// 0.6 matches none, counts as the first choice, and one step up gives 0.5.
constexpr float kAmount[] = {0.25f, 0.5f, 0.75f, 1.0f};

template <class T, size_t N>
int choiceIndex(const T (&choices)[N], T value) {
    for (size_t i = 0; i < N; ++i)
        if (choices[i] == value) return static_cast<int>(i);
    return 0;  // a value not in the list counts as the first choice
}

template <class T, size_t N>
T stepChoice(const T (&choices)[N], T value, int step) {
    const int n = static_cast<int>(N);
    // In C++ the remainder of a negative number is negative, hence the added n: from the first of
    // 4 choices one step back gives -1, then 3, the last choice.
    const int k = ((choiceIndex(choices, value) + step) % n + n) % n;
    return choices[k];
}

}  // namespace

// Steps through the menu's display order, not the table order. An index that is no factory kit,
// such as the -1 of factoryIndex, leads to kit 0 in either direction.
int stepKit(int index, int step) {
    if (index < 0 || index >= kFactoryKitCount) return 0;
    int position = 0;
    for (int p = 0; p < kFactoryKitCount; ++p)
        if (kFactoryDisplayOrder[p] == index) position = p;
    // Were the order to begin 2, 0, 1, a step forward from kit 0 would go from position 1 to
    // position 2 and so to kit 1. Both ends wrap around.
    const int q = ((position + step) % kFactoryKitCount + kFactoryKitCount) % kFactoryKitCount;
    return kFactoryDisplayOrder[q];
}

// Name and kind must both match, so a user's kit that bears a factory name but another kind gives
// -1, as does a renamed factory kit.
int DrumPanelImpl::factoryIndex() const {
    const std::string name = engine().kitName();
    const int kind = engine().kitKind();
    for (int i = 0; i < kFactoryKitCount; ++i)
        if (name == kFactoryKits[i].name && kind == kFactoryKits[i].kind) return i;
    return -1;
}

// A kit that is not from the factory borrows the first groove of style 0.
int DrumPanelImpl::ownGroove() const {
    const int style = factoryIndex();
    return firstGrooveOfStyle(style < 0 ? 0 : style);
}

void DrumPanelImpl::useKit(const Kit& kit) {
    // The engine switches first, so that the host finds the new kit when it is told of the change.
    engine().switchTo(kit);
    host.kitChanged();
    host.stateChanged();
    selectedLayer = 0;
    // The timer sees the new kit serial and repaints everything; until then nothing is stale
    // but the layer buttons.
    repaintAll();
}

void DrumPanelImpl::useGroove(int id) {
    engine().useGroove(id);
    // A negative id stands for no groove, so the panel's own playback stops with it.
    if (id < 0) engine().setOwnPlay(false);
    host.stateChanged();
    for (int b : {box::Play, box::PrevGroove, box::GrooveName, box::NextGroove, box::GrooveView, box::TabFlair})
        hurt(boxes[b]);
    if (tab == FlairTab) hurt(kPadSide);
    show();
}

void DrumPanelImpl::playGroove() {
    // With no pattern loaded, the kit's own groove is fetched first, so that there is something to
    // play.
    if (engine().pattern().count <= 0) useGroove(ownGroove());
    if (engine().ownPlay()) {
        engine().setOwnPlay(false);
    } else if (engine().playhead() >= 0) {
        // The playhead moves although the panel did not start it, so the groove is running with
        // the song. The button then stops it by ending that link.
        engine().setWithSong(false);
        host.stateChanged();
        hurt(boxes[box::WithSong]);
    } else {
        engine().setOwnPlay(true);
    }
    hurt(boxes[box::Play]);
    show();
}

void DrumPanelImpl::stepGroove(int step) {
    const int count = static_cast<int>(factoryGrooves().size());
    const int index = grooveIndex(engine().pattern().id);
    // A groove outside the factory list has no neighbours, so either direction leads to the kit's
    // own groove.
    if (index < 0 || count <= 0) {
        useGroove(ownGroove());
        return;
    }
    const GrooveRecord* next = grooveAt(((index + step) % count + count) % count);
    useGroove(next ? next->id : ownGroove());
}

void DrumPanelImpl::flairEdit(FlairEdit edit, int b, int step) {
    if (engine().pattern().count <= 0) useGroove(ownGroove());
    // Edits are made on a copy and reach the engine together in setFlair below, so the early
    // return for a wrong box leaves the flair as it was.
    Flair flair = engine().flair();
    switch (edit) {
        case FlairEdit::Toggle: flair.on = flair.on ? 0 : 1; break;
        case FlairEdit::RollAgain:
            // Unsigned arithmetic makes the overflow well defined. The multiplier less one is even
            // and the added number odd, so the new seed always differs from the old one.
            flair.seed = static_cast<int32_t>(static_cast<uint32_t>(flair.seed) * 1664525u + 1013904223u);
            flair.on = 1;
            break;
        case FlairEdit::Step: {
            if (b < box::FlairFirst || b > box::FlairLast) return;
            // Each part owns four consecutive boxes. The seventh box has offset 6: 6 / 4 = 1 picks
            // the second part and 6 % 4 = 2 its "where" setting.
            FlairPart& part = flair.parts[(b - box::FlairFirst) / 4];
            const int setting = (b - box::FlairFirst) % 4;
            if (setting == 0) part.howOften = stepChoice(kHowOften, part.howOften, step);
            else if (setting == 1) part.howLong = stepChoice(kHowLong, part.howLong, step);
            else if (setting == 2) part.where = stepChoice(kWhere, part.where, step);
            else part.amount = stepChoice(kAmount, part.amount, step);
            // Touching a part that is off switches it on, every four bars.
            if (setting != 0 && part.howOften == 0) part.howOften = 4;
            flair.on = 1;
            break;
        }
    }
    engine().setFlair(flair);
    host.stateChanged();
    for (int x : {box::GrooveView, box::TabFlair, box::Play}) hurt(boxes[x]);
    if (tab == FlairTab) hurt(kPadSide);
    show();
}

std::wstring DrumPanelImpl::flairLabel(int b) const {
    if (b < box::FlairFirst || b > box::FlairLast) return {};
    const Flair flair = engine().flair();
    const FlairPart& part = flair.parts[(b - box::FlairFirst) / 4];
    switch ((b - box::FlairFirst) % 4) {
        case 0:
            if (part.howOften <= 0) return L"Off";
            if (part.howOften == 1) return L"Every bar";
            return L"Every " + std::to_wstring(part.howOften) + L" bars";
        case 1:
            if (part.howLong >= 16) return L"Whole bar";
            if (part.howLong == 8) return L"Half a bar";
            if (part.howLong == 4) return L"One beat";
            return L"Half a beat";
        case 2:
            if (part.where == 1) return L"Middle";
            if (part.where == 2) return L"End of bar";
            return L"Start of bar";
        default: {
            // Only NaN differs from itself, and it becomes 0 here. The clamp then bounds the
            // value, since converting NaN or a huge float to int is undefined.
            const float amount = part.amount == part.amount ? std::clamp(part.amount, 0.0f, 10.0f) : 0.0f;
            return std::to_wstring(static_cast<int>(amount * 100 + 0.5f)) + L" %";
        }
    }
}

}  // namespace qv
