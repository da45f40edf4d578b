// The panel's answers to pointer, wheel and text events: knobs, switches, pads, buttons, typed values and drops.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "library/library_files.h"
#include "library/names.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"
#include "platform/services.h"

namespace qv {

namespace {

// Turns pointer, wheel and text events into edits of the kit. Positions arrive in view pixels and
// are divided by panelScale() to get the panel units that the boxes use. onDown starts at most one
// gesture, kept in dragCtl, pressedPad, waveDragArmed or grooveDragArmed; onMove carries it on and
// onUp ends it. Control values pass through setReal, which sends them to a host parameter when
// paramOf finds one and straight to the engine otherwise. Typed text goes from startTyping to
// endTyping, which stores it according to its kind.
constexpr float kPadDragThreshold = 10;   // panel units a pad press moves before it drags
constexpr float kDragOutThreshold = 6;    // the same for a waveform or groove drag-out
constexpr float kKnobTravel = 170;        // panel units from a continuous row's minimum to its maximum
constexpr float kFineFactor = 6;          // Shift makes every drag this much finer
// Range moved per unit of wheel delta on a continuous row: 0.02 crosses it in 50 units, the Shift
// step of 0.004 in 250.
constexpr float kWheelStep = 0.02f, kWheelFineStep = 0.004f;
constexpr int kPadNameBytes = 23;
constexpr int kKitNameBytes = 31;

// The leading decimal number of a text; false when none starts it (or it is not a number).
bool leadingNumber(const std::string& text, float& value) {
    const char* start = text.c_str();
    char* rest = nullptr;
    const float v = std::strtof(start, &rest);
    // strtof leaves rest at start when it reads no number, and it accepts the word "nan", hence
    // both tests. Trailing text is ignored, so "64 abc" gives 64. On false, value keeps what the
    // caller put there.
    if (rest == start || std::isnan(v)) return false;
    value = v;
    return true;
}

// The limit counts bytes, not characters. With 22 ASCII letters and a two-byte character, a limit
// of 23 lands on that character's second byte, so the cut steps back to 22 and the whole character
// goes.
std::string cutBytes(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t cut = bytes;
    // Never leave half a UTF-8 character at the end.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace

// Boxes keep their positions on every tab, and layout() puts two of them at the same point (504,
// 118), so a hit test needs this check as well as the position. A box outside the special cases is
// shown whenever its index is valid.
bool DrumPanelImpl::boxShown(int b) const {
    if (b >= box::FlairOn && b <= box::FlairLast) return tab == FlairTab;
    if (b >= box::FxDry && b <= box::FxBig) return tab == QuickTab;
    if (b >= box::Layer1 && b <= box::LayerOn) return tab == SoundTab;
    if (b == box::Mute || b == box::Solo) return tab == PadTab || tab == QuickTab;
    if (b == box::PianoRoll) return host.insideHX();
    if (b == box::WithSong) return !host.standalone();
    return b >= 0 && b < kBoxCount;
}

// The result is a position within the shown bank, not a pad number: callers add bank *
// kPadsPerBank. Pads are 108 units wide at a spacing of 116, so a point in the 8-unit gap gives
// -1.
int DrumPanelImpl::padAt(float x, float y) const {
    for (int h = 0; h < kPadsPerBank; ++h)
        if (padBox(h).contains(x, y)) return h;
    return -1;
}

// One integer covers every kind of target: a plain control index, or a kHover constant with an
// offset for pads and boxes. Controls, pads, waveform and groove view are tried in the same order
// as in onDown; -1 means nothing is there.
int DrumPanelImpl::hoverAt(float x, float y) const {
    for (size_t i = 0; i < ctls.size(); ++i)
        if (ctls[i].hit.contains(x, y)) return static_cast<int>(i);
    const int h = padAt(x, y);
    if (h >= 0) return kHoverPad + h;
    if (boxes[box::Wave].contains(x, y)) return kHoverWave;
    if (boxes[box::GrooveView].contains(x, y)) return kHoverGroove;
    int found = -1;
    for (int b = 0; b <= box::FxBig; ++b)
        if (boxShown(b) && boxes[b].contains(x, y)) found = kHoverBox + b;
    return found;
}

void DrumPanelImpl::onDown(float px, float py, bool shift, bool command, bool doubleClick) {
    (void)shift;
    const float s = panelScale();
    const float x = px / s, y = py / s;
    // A press anywhere accepts the open text first. This has to come before the hit tests, because
    // endTyping writes to the selected pad and control, which the press may be about to change.
    if (typing != Typing::None) endTyping(true);
    downX = x, downY = y;
    padDragged = false;

    for (size_t n = 0; n < ctls.size(); ++n) {
        const int i = static_cast<int>(n);
        if (!ctls[n].hit.contains(x, y)) continue;
        const int param = paramOf(i);
        // Style 1 is a two-state switch: it flips at once, and no drag starts. The begin and end
        // calls around the single change make it one complete edit for the host.
        if (ctls[n].style == 1) {
            const float next = boundValue(i) > 0.5f ? 0.0f : 1.0f;
            if (param >= 0) host.beginEdit(param);
            setReal(i, next);
            if (param >= 0) host.endEdit(param);
        } else if (command) {
            typeValue(i);
        } else if (doubleClick) {
            setReal(i, defaultOf(i));
        } else {
            // The position at the press is kept because onMove measures from it. The edit begun
            // here stays open until onUp ends it, and the capture keeps moves coming when the
            // pointer leaves the window.
            dragCtl = i;
            dragStart = positionOf(i, boundValue(i));
            if (param >= 0) host.beginEdit(param);
            window_->capture(true);
        }
        return;
    }

    const int h = padAt(x, y);
    if (h >= 0) {
        const int pad = bank * kPadsPerBank + h;
        // An unused pad can still be selected and dragged; it just neither flashes nor plays.
        const bool inUse = engine().padInUse(pad);
        if (inUse) {
            flash[pad] = 1;
            hurt(padBox(h));
        }
        select(pad);
        show();
        // Remembered so that onMove can turn the press into a drag and onUp into a swap.
        pressedPad = pad;
        window_->capture(true);
        if (inUse) {
            // Higher on the pad is harder: the top 15 % plays at full strength, the bottom 10 % at 0.25.
            const float velocity = std::clamp(1.15f - (y - padBox(h).y) / 108, 0.25f, 1.0f);
            // A press halfway down, 54 units from the top, plays at 1.15 - 0.5 = 0.65.
            engine().postHit(pad, velocity);
        }
        return;
    }
    // Only arms the drag-out; onMove starts it past the threshold, so a plain click here has no
    // effect. With an unused pad there is nothing to drag and the press falls through.
    if (boxes[box::Wave].contains(x, y) && engine().padInUse(selectedPad)) {
        waveDragArmed = true;
        window_->capture(true);
        return;
    }
    if (boxes[box::GrooveView].contains(x, y)) {
        if (engine().pattern().count <= 0) {
            grooveMenu();
        } else {
            grooveDragArmed = true;
            window_->capture(true);
        }
        return;
    }
    for (int b = 0; b <= box::FxBig; ++b) {
        // The first shown box under the point takes the press; boxes of other tabs are skipped
        // though they still have positions.
        if (boxShown(b) && boxes[b].contains(x, y)) {
            press(b);
            return;
        }
    }
}

void DrumPanelImpl::press(int b) {
    switch (b) {
        case box::KitName: kitMenu(); return;
        case box::PrevKit:
        case box::NextKit: {
            // The Kit is built on the heap rather than the stack, and useKit gets it by reference
            // while this pointer still owns it.
            const auto kit = std::make_unique<Kit>(factoryKit(stepKit(factoryIndex(), b == box::PrevKit ? -1 : 1)));
            useKit(*kit);
            return;
        }
        case box::MainMenu: mainMenu(); return;
        case box::BankA: case box::BankA + 1: case box::BankA + 2: case box::BankA + 3:
            bank = b - box::BankA;
            // The selection keeps its position within the bank: position 5 of bank 0 becomes 2 *
            // kPadsPerBank + 5 when bank 2 is chosen.
            selectedPad = bank * kPadsPerBank + selectedPad % kPadsPerBank;
            selectedLayer = 0;
            waveDirty = true, waveStamp = 0;
            repaintAll();
            return;
        case box::TabSound: case box::TabPad: case box::TabMaster: case box::TabQuick: case box::TabFlair: {
            tab = b == box::TabSound ? SoundTab : b == box::TabPad ? PadTab : b == box::TabMaster ? MasterTab
                : b == box::TabQuick ? QuickTab : FlairTab;
            if (hover >= 0 && hover < kHoverPad) hover = -1;  // control indexes of the old tab
            // dragCtl indexes ctls as well, so it is cleared before layout() rebuilds that list; a
            // stale index would move a control of the new tab.
            dragCtl = -1;
            layout();
            hurt(kPadSide);
            hurt(boxes[box::Hint]);
            show();
            return;
        }
        case box::Layer1: case box::Layer1 + 1: case box::Layer1 + 2: case box::Layer1 + 3:
            selectedLayer = b - box::Layer1;
            repaintAll();
            return;
        case box::LayerOn: {
            const bool on = engine().layer(selectedPad, selectedLayer, LayerField::On) > 0.5f;
            if (!on) {
                // Switching on a layer of an unused pad starts a new sound: the layer is reset and
                // the pad is named by its position in the bank, so position 4 becomes "Pad 5".
                if (!engine().padInUse(selectedPad)) {
                    engine().resetLayer(selectedPad, selectedLayer);
                    engine().setPadName(selectedPad, "Pad " + std::to_string(selectedPad % kPadsPerBank + 1));
                }
                // Set after the reset, so that whatever On value the reset leaves is overwritten.
                engine().setLayer(selectedPad, selectedLayer, LayerField::On, 1);
            } else {
                engine().setLayer(selectedPad, selectedLayer, LayerField::On, 0);
            }
            changed();
            return;
        }
        case box::Mute:
        case box::Solo: {
            const int f = b == box::Mute ? PadField::Mute : PadField::Solo;
            // Pad flags are stored as floats; above 0.5 counts as on.
            engine().setPad(selectedPad, f, engine().pad(selectedPad, f) > 0.5f ? 0.0f : 1.0f);
            changed();
            return;
        }
        case box::Routing: sendMenu(); return;
        case box::PadName:
            startTyping(Typing::PadName, toWide(engine().padName(selectedPad)), boxes[box::PadName]);
            return;
        case box::Play: playGroove(); return;
        case box::PrevGroove: stepGroove(-1); return;
        case box::NextGroove: stepGroove(1); return;
        case box::GrooveName: grooveMenu(); return;
        case box::WithSong:
            engine().setWithSong(!engine().withSong());
            host.stateChanged();
            hurt(boxes[box::WithSong]);
            show();
            return;
        case box::PianoRoll:
            if (engine().pattern().count > 0) {
                // The panel's own playback and the song link are switched off only when the host
                // reports success. Otherwise nothing changes.
                if (host.toPianoRoll()) {
                    engine().setWithSong(false);
                    engine().setOwnPlay(false);
                    host.stateChanged();
                    hurt(boxes[box::WithSong]);
                    hurt(boxes[box::Play]);
                    show();
                }
            } else {
                grooveMenu();
            }
            return;
        // Undo and redo are one operation with the two stacks exchanged.
        case box::Undo: step(undoStack, redoStack); return;
        case box::Redo: step(redoStack, undoStack); return;
        case box::FlairOn: flairEdit(FlairEdit::Toggle); return;
        case box::RollAgain: flairEdit(FlairEdit::RollAgain); return;
        default: break;
    }
    if (b >= box::FlairFirst && b <= box::FlairLast) {
        // A left press steps forward by 1; onRight steps the same box back by 1.
        flairEdit(FlairEdit::Step, b, 1);
        return;
    }
    if (b >= box::FxDry && b <= box::FxBig) {
        const int state = b - box::FxDry;
        // Pressing the state already active sends no edit. The host receives a normalised value,
        // so state 2 goes out as 2 / 3 = 0.667.
        if (state != engine().fxState()) {
            host.beginEdit(kFxParam);
            host.edit(kFxParam, state / 3.0f);
            host.endEdit(kFxParam);
            host.stateChanged();
        }
        repaintAll();
    }
}

void DrumPanelImpl::select(int pad) {
    pad = std::clamp(pad, 0, kPadCount - 1);
    if (pad == selectedPad) return;
    // The old pad's box is repainted only when its bank is showing; otherwise that place holds
    // another pad. This must run before selectedPad is replaced.
    if (selectedPad / kPadsPerBank == bank) hurt(padBox(selectedPad % kPadsPerBank));
    selectedPad = pad;
    selectedLayer = 0;
    hurt(padBox(pad % kPadsPerBank));
    hurt(kPadSide);
    hurt(boxes[box::Wave]);
    waveDirty = true, waveStamp = 0;
    show();
}

// The first active gesture takes the move: control, then pad, waveform and groove. Hover and
// cursor are updated only when none is active, so they stay still during a drag.
void DrumPanelImpl::onMove(float px, float py, bool shift) {
    const float s = panelScale();
    const float x = px / s, y = py / s;
    if (dragCtl >= 0 && dragCtl < static_cast<int>(ctls.size())) {
        const SoundField& row = field(dragCtl);
        const bool continuous = row.steps == 0 || ctls[dragCtl].target == Target::Aggro;
        float travel = continuous ? kKnobTravel : 3.2f / std::max(row.steps, 1) * 60;
        if (shift) travel *= kFineFactor;
        // The position is worked out from the press point each time, not added up, so small moves
        // on a stepped row are not lost to rounding. Since y grows downwards, moving up raises it:
        // from 0.4, 34 units up on a continuous row adds 34 / 170 and gives 0.6.
        const float t = std::clamp((downY - y) / travel + dragStart, 0.0f, 1.0f);
        setReal(dragCtl, valueAt(dragCtl, t));
        return;
    }
    // Horizontal and vertical distances are added: 6 across and 5 down count as 11, enough to drag
    // a pad.
    const float moved = std::fabs(x - downX) + std::fabs(y - downY);
    if (pressedPad >= 0) {
        // Once set this stays set until the next press, so returning to the start does not turn
        // the drag back into a click.
        if (moved > kPadDragThreshold) padDragged = true;
        if (!padDragged) return;
        window_->cursor(PanelWindow::OpenHand);
        const int h = padAt(x, y);
        const int target = h >= 0 ? bank * kPadsPerBank + h : -1;
        // Repaints only when the target changes: the old target loses its mark and the new one
        // gains it. Off the pads the target is -1.
        if (target != dropPad) {
            if (dropPad >= 0) hurt(padBox(dropPad % kPadsPerBank));
            dropPad = target;
            if (dropPad >= 0) hurt(padBox(dropPad % kPadsPerBank));
            show();
        }
        return;
    }
    if (waveDragArmed) {
        if (moved > kDragOutThreshold) {
            // The flag is cleared and the capture released before dragOut, so it is called at most
            // once per press. The groove branch below works the same way.
            waveDragArmed = false;
            window_->capture(false);
            dragOut();
        }
        return;
    }
    if (grooveDragArmed) {
        if (moved > kDragOutThreshold) {
            grooveDragArmed = false;
            window_->capture(false);
            dragGroove();
        }
        return;
    }
    const int code = hoverAt(x, y);
    if (code == hover) return;
    // Called on both sides of the assignment, so that the place left and the place entered are
    // both repainted.
    hurtHover();
    hover = code;
    hurtHover();
    hurt(boxes[box::Hint]);
    PanelWindow::Cursor shape = PanelWindow::Arrow;
    if (code >= 0 && code < static_cast<int>(ctls.size())) shape = PanelWindow::PointingHand;
    else if (code == kHoverWave) shape = PanelWindow::OpenHand;
    else if (code == kHoverGroove && engine().pattern().count > 0) shape = PanelWindow::OpenHand;
    window_->cursor(shape);
    show();
}

// Ends whatever onDown started, and does no harm when nothing is active.
void DrumPanelImpl::onUp() {
    window_->capture(false);
    if (dragCtl >= 0) {
        const int param = paramOf(dragCtl);
        // Closes the edit that onDown opened. paramOf depends on the selected pad, so the
        // selection must not change between the two calls.
        if (param >= 0) host.endEdit(param);
        hurt(ctls[std::min<size_t>(dragCtl, ctls.size() - 1)].cell);
        dragCtl = -1;
    }
    if (pressedPad >= 0) {
        // A swap needs a real drag that ends on another pad. A short press, a release off the pads
        // or a return to the same pad leaves the kit as it was.
        if (padDragged && dropPad >= 0 && dropPad != pressedPad) {
            engine().swapPads(pressedPad, dropPad);
            // The flash levels travel with the pads, and the selection follows the dragged one to
            // its new place.
            std::swap(flash[pressedPad], flash[dropPad]);
            selectedPad = dropPad;
            host.kitChanged();
            host.stateChanged();
            waveDirty = true, waveStamp = 0;
            repaintAll();
        }
        if (dropPad >= 0) hurt(padBox(dropPad % kPadsPerBank));
        pressedPad = dropPad = -1;
        window_->cursor(PanelWindow::Arrow);
        show();
    }
    grooveDragArmed = waveDragArmed = false;
}

void DrumPanelImpl::onLeave() {
    if (hover < 0) return;
    hurtHover();
    hover = -1;
    hurt(boxes[box::Hint]);
    show();
}

void DrumPanelImpl::onRight(float px, float py) {
    const float s = panelScale();
    const float x = px / s, y = py / s;
    // Hit tests use panel units, but the menus want view pixels.
    const int vx = static_cast<int>(x * s), vy = static_cast<int>(y * s);
    for (size_t n = 0; n < ctls.size(); ++n) {
        if (!ctls[n].hit.contains(x, y)) continue;
        const int i = static_cast<int>(n);
        const int param = paramOf(i);
        // For a control with a parameter, the host may show its own menu; the panel's menu appears
        // only when it declines or there is no parameter.
        if (param >= 0 && host.paramMenu(param, *window_, vx, vy)) {
            repaintAll();
            return;
        }
        const bool typeable = ctls[n].style != 1 && field(i).steps == 0;
        const std::vector<MenuItem> items = {MenuItem(1, L"Reset to default"), MenuItem(2, L"Type a value", false, !typeable)};
        const int choice = window_->popup(items, vx, vy);
        // Typing returns at once, since endTyping repaints later. A choice other than 1 or 2
        // changes no value.
        if (choice == 2) {
            typeValue(i);
            return;
        }
        if (choice == 1) setReal(i, defaultOf(i));
        repaintAll();
        return;
    }
    const int h = padAt(x, y);
    if (h >= 0) {
        select(bank * kPadsPerBank + h);
        padMenu(static_cast<float>(vx), static_cast<float>(vy));
        return;
    }
    // The tab is tested first because boxes of hidden tabs keep their positions and would
    // otherwise answer here.
    if (tab == SoundTab) {
        for (int b = box::Layer1; b < box::Layer1 + kLayerCount; ++b) {
            if (!boxes[b].contains(x, y)) continue;
            if (selectedLayer != b - box::Layer1) {
                selectedLayer = b - box::Layer1;
                repaintAll();
            }
            layerMenu(static_cast<float>(vx), static_cast<float>(vy));
            return;
        }
    }
    if (tab == FlairTab) {
        for (int b = box::FlairFirst; b <= box::FlairLast; ++b) {
            if (boxes[b].contains(x, y)) {
                flairEdit(FlairEdit::Step, b, -1);
                return;
            }
        }
    }
}

void DrumPanelImpl::onWheel(float px, float py, float delta, bool shift) {
    const float s = panelScale();
    const float x = px / s, y = py / s;
    for (size_t n = 0; n < ctls.size(); ++n) {
        if (!ctls[n].hit.contains(x, y)) continue;
        const int i = static_cast<int>(n);
        const int param = paramOf(i);
        // Each wheel event is a complete edit of its own, since no release follows that could
        // close it.
        if (param >= 0) host.beginEdit(param);
        const int steps = field(i).steps;
        // On a stepped row one unit of delta moves one step: with 4 steps that is 0.25 of the
        // range.
        const float unit = steps > 0 ? 1.0f / steps : shift ? kWheelFineStep : kWheelStep;
        // A delta that is not a number counts as 0, and a large one is held to 3 units, so a
        // single event moves a stepped row by at most 3 steps.
        const float d = delta == delta ? std::clamp(delta, -3.0f, 3.0f) : 0.0f;
        const float t = std::clamp(positionOf(i, boundValue(i)) + d * unit, 0.0f, 1.0f);
        setReal(i, valueAt(i, t));
        if (param >= 0) host.endEdit(param);
        return;
    }
}

void DrumPanelImpl::onDrop(const std::string& path) { openFile(path, true); }

void DrumPanelImpl::onTyped(bool accepted) { endTyping(accepted); }

// Takes a value in the row's own units and clamps it to the row's range. With a host parameter the
// normalised position goes to the host and the engine is not written here; otherwise the engine is
// written directly and the host is told that the state changed.
void DrumPanelImpl::setReal(int ctl, float value) {
    if (ctl < 0 || ctl >= static_cast<int>(ctls.size())) return;
    if (std::isnan(value)) return;  // nothing that is not a number reaches the kit
    const Ctl& c = ctls[ctl];
    const SoundField& row = field(ctl);
    const float v = std::clamp(value, row.min, row.max);
    const int param = paramOf(ctl);
    if (param >= 0) {
        host.edit(param, positionOf(ctl, v));
    } else {
        switch (c.target) {
            case Target::Layer: {
                float stored = v;
                // The two ends of the velocity range cannot cross: asking for a low of 0.8 while
                // the high is 0.6 stores 0.6, and the high end is held above the low in the same
                // way.
                if (c.field == LayerField::VelLow)
                    stored = std::min(v, engine().layer(selectedPad, selectedLayer, LayerField::VelHigh));
                else if (c.field == LayerField::VelHigh)
                    stored = std::max(v, engine().layer(selectedPad, selectedLayer, LayerField::VelLow));
                engine().setLayer(selectedPad, selectedLayer, c.field, stored);
                break;
            }
            case Target::Pad: engine().setPad(selectedPad, c.field, v); break;
            // Quick controls send a difference, not a value. It is measured from boundValue, which
            // reads the first layer that is on: from 0.4 to 0.6 passes on 0.2.
            case Target::Quick: engine().addToLayersOn(selectedPad, c.field, v - boundValue(ctl)); break;
            default: break;
        }
        host.stateChanged();
    }
    // The captions without fixed text depend on the model (see labelOf). Both sit in the first row
    // of the sound tab, which this rectangle covers.
    if (tab == SoundTab && c.target == Target::Layer && c.field == LayerField::Model) hurt({492, 152, 528, 140});
    waveDirty = true;
    // Records when the last edit happened, from the replaceable clock if one is set. Actions that
    // swap the whole sound store 0 instead.
    waveStamp = now ? now() : static_cast<uint32_t>(platform::ticks());
    hurt(c.cell);
    hurt(boxes[box::Hint]);
    show();
}

void DrumPanelImpl::typeValue(int ctl) {
    if (ctl < 0 || ctl >= static_cast<int>(ctls.size())) return;
    const Ctl& c = ctls[ctl];
    if (c.style == 1) return;
    // Stepped rows cannot be typed, except the Aggro control, which onMove also treats as
    // continuous.
    if (c.target != Target::Aggro && field(ctl).steps > 0) return;
    typingCtl = ctl;
    // A number box is edited in place. A knob gets a field 30 high that starts 90 below its top
    // and is 10 wider on each side.
    const Box where = c.style == 2 ? c.hit : Box{c.hit.x - 10, c.hit.y + 90, c.hit.w + 20, 30};
    startTyping(Typing::Value, valueText(ctl), where);
}

void DrumPanelImpl::startTyping(Typing kind, const std::wstring& text, const Box& where) {
    const float s = panelScale();
    typing = kind;
    window_->typeStart(text, static_cast<int>((where.x + 4) * s), static_cast<int>((where.y + 4) * s),
                       static_cast<int>((where.w - 8) * s), static_cast<int>((where.h - 8) * s));
}

void DrumPanelImpl::endTyping(bool accepted) {
    if (typing == Typing::None) return;
    const Typing kind = typing;
    // Cleared before the text field is closed, so an onTyped that arrives during typeEnd finds
    // nothing to end and the text is handled once.
    typing = Typing::None;
    const std::wstring typed = window_->typeEnd();
    const int ctl = typingCtl;
    typingCtl = -1;
    if (!accepted) {
        repaintAll();
        return;
    }
    std::string text = toUtf8(typed);
    while (!text.empty() && text.back() == ' ') text.pop_back();

    switch (kind) {
        case Typing::PadName: {
            // Naming an unused pad first resets its layer 0; an empty name does not. Text of
            // spaces alone is empty by now.
            if (!engine().padInUse(selectedPad) && !text.empty()) engine().resetLayer(selectedPad, 0);
            engine().setPadName(selectedPad, cutBytes(text, kPadNameBytes));
            host.stateChanged();
            waveDirty = true, waveStamp = 0;
            repaintAll();
            return;
        }
        case Typing::KitName: {
            if (text.empty()) {
                repaintAll();
                return;
            }
            std::string group, name;
            splitCategory(text, group, name);
            if (name.empty()) {
                repaintAll();
                return;
            }
            // The name goes into the engine before copyKit, so the saved copy carries it. If
            // saving then fails, the user gets a message and the new name stays.
            engine().setKitName(cutBytes(name, kKitNameBytes), 2);
            category = group;
            const auto kit = std::make_unique<Kit>();
            engine().copyKit(*kit);
            if (installKit(kitsFolder(platform::documents()), *kit, category).empty())
                window_->message(L"The kit could not be saved in Documents/Quorvanta/Kits.");
            changed();
            return;
        }
        case Typing::Value: {
            if (ctl < 0 || ctl >= static_cast<int>(ctls.size())) {
                repaintAll();
                return;
            }
            const Ctl& c = ctls[ctl];
            float value = 0;
            bool ok = false;
            if (c.target == Target::Layer && (c.field == LayerField::VelLow || c.field == LayerField::VelHigh)) {
                ok = leadingNumber(text, value);
                // Velocity is typed on the 0 to 127 scale and stored as 0 to 1, so 64 becomes
                // about 0.504. setReal clamps anything beyond.
                value /= 127;
            } else {
                ok = parseField(field(ctl), text.c_str(), value);
            }
            if (ok) setReal(ctl, value);
            repaintAll();
            return;
        }
        case Typing::Category: {
            if (!text.empty()) {
                std::string group, name;
                // Adds a dummy name so that splitCategory can read a category on its own: "Techno"
                // is parsed as "Techno/x" and the x is dropped.
                splitCategory(text + "/x", group, name);
                bool saved = false;
                if (!group.empty()) {
                    const auto kit = std::make_unique<Kit>();
                    engine().copyKit(*kit);
                    // Only the copy is marked at first. The engine's kind and the panel's category
                    // follow once the file is saved, so a failure leaves both unchanged.
                    kit->kind = 2;
                    saved = !installKit(kitsFolder(platform::documents()), *kit, group).empty();
                }
                if (saved) {
                    engine().setKitKind(2);
                    category = group;
                } else {
                    window_->message(L"The category could not be made in Documents/Quorvanta/Kits.");
                }
            }
            host.stateChanged();
            waveDirty = true, waveStamp = 0;
            repaintAll();
            return;
        }
        case Typing::SoundName: {
            if (!text.empty()) {
                std::string group, name;
                splitCategory(text, group, name);
                if (!name.empty()) {
                    const auto pad = std::make_unique<Pad>();
                    engine().copyPad(selectedPad, *pad);
                    // Only the copy gets the typed name; the pad in the kit keeps its own.
                    copyName(pad->name, sizeof pad->name, cutBytes(name, kPadNameBytes).c_str());
                    const std::string sounds = qv::soundsFolder(platform::documents());
                    std::string path = sounds;
                    // The category is an optional folder level: group "Kicks" with name "Boom"
                    // gives Kicks/Boom.quorpad under the sounds folder.
                    if (!group.empty()) path.append("/").append(safeName(group.c_str()));
                    path.append("/").append(safeName(pad->name)).append(".quorpad");
                    if (!savePadFile(path, *pad, sounds))
                        window_->message(L"The sound could not be saved in Documents/Quorvanta/Sounds.");
                }
            }
            repaintAll();
            return;
        }
        case Typing::None: break;
    }
}

// For edits that bypass setReal: tells the host, marks the waveform out of date and repaints
// everything.
void DrumPanelImpl::changed() {
    host.stateChanged();
    waveDirty = true, waveStamp = 0;
    repaintAll();
}

void DrumPanelImpl::repaintAll() {
    fullRepaint = true;
    // A full repaint covers the collected rectangles, so they are dropped. window_ is empty while
    // the constructor is still opening it, hence the test below.
    damage.clear();
    if (window_) window_->redraw();
}

}  // namespace qv
