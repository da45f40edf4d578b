// Painting the panel: skins, the font, backdrop and header, buttons and boxes, tabs, meter, groove view, waveform, hints.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "groove/library.h"
#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"
#include "panel/panel_skin.h"
#include "platform/services.h"

namespace qv {

using Gdiplus::Color;
using Gdiplus::Font;
using Gdiplus::GraphicsPath;
using Gdiplus::Pen;
using Gdiplus::PointF;
using Gdiplus::RectF;
using Gdiplus::SolidBrush;

// Colours written alpha then #RRGGBB; every scheme is opaque except the pad plates.
const Skin kSkins[3] = {
    {L"Classic", {0x3E, 0x42, 0x45}, {0x26, 0x29, 0x2B}, {0x00, 0x68, 0x38}, {0xFF, 0xFF, 0xFF}, {0x1C, 0x1F, 0x20},
     {0x54, 0x5A, 0x5C}, {0xF4, 0xF6, 0xF4}, {0xA8, 0xB0, 0xAC}, {0xFF, 0xD0, 0x00}, {0x10, 0x12, 0x11},
     {0x48, 0x4E, 0x50}, {0x2E, 0x32, 0x34}, {0xFA, 0xFA, 0xF6}, 0, {104, 0x1C, 0x1F, 0x20}},
    {L"Light", {0xF4, 0xF3, 0xEC}, {0xE2, 0xE1, 0xD7}, {0xFF, 0xFF, 0xFF}, {0x00, 0x68, 0x38}, {0xFF, 0xFF, 0xFC},
     {0xC4, 0xC6, 0xBC}, {0x16, 0x1C, 0x18}, {0x60, 0x6A, 0x64}, {0x00, 0x7A, 0x40}, {0xFF, 0xFF, 0xFF},
     {0xD0, 0xD2, 0xC8}, {0xF8, 0xF8, 0xF4}, {0xFF, 0xFF, 0xFF}, 0, {120, 0xC8, 0xCB, 0xC0}},
    {L"Dark", {0x12, 0x13, 0x14}, {0x08, 0x09, 0x09}, {0x18, 0x1B, 0x1A}, {0xFF, 0xD0, 0x00}, {0x18, 0x1A, 0x1A},
     {0x3A, 0x40, 0x3E}, {0xE6, 0xEA, 0xE6}, {0x84, 0x8E, 0x89}, {0xFF, 0xD0, 0x00}, {0x10, 0x12, 0x11},
     {0x36, 0x3C, 0x3A}, {0x24, 0x28, 0x27}, {0xD6, 0xD8, 0xD2}, 46, {110, 0x18, 0x1A, 0x1A}},
};

// panelSkin() must be 0, 1 or 2, as the index is not checked. The order of the table matters too:
// the rink and the AGGRO knob compare the number with 1 for the light look, and the rink with 2
// for the dark one.
const Skin& skin() { return kSkins[panelSkin()]; }

namespace paint {

// f = 0 gives a and f = 1 gives b. The alpha of both is dropped and the result is opaque. Halfway
// from 255 to 226 is 240.5, which rounds to 241; the clamp keeps a channel in its byte even when f
// leaves 0..1.
Color mix(Color a, Color b, float f) {
    auto channel = [f](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::clamp(std::lround(x + (y - x) * f), 0L, 255L));
    };
    return Color(channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue));
}

// Scales each channel by (255 - shade) / 255 and keeps the alpha. A shade of 46 keeps 209 parts,
// so 250 becomes 204; shade 0 changes nothing and 255 gives black.
Color darken(Color c, int shade) {
    const int keep = 255 - std::clamp(shade, 0, 255);
    return Color(c.alpha, static_cast<uint8_t>(c.red * keep / 255), static_cast<uint8_t>(c.green * keep / 255),
                 static_cast<uint8_t>(c.blue * keep / 255));
}

void text(Gdiplus::Graphics& g, const Gdiplus::FontFamily& family, const std::wstring& s, float size, bool bold,
          Color colour, RectF where, int horizontal, int vertical) {
    // Callers may pass an empty label, as button does for boxes that draw their own contents, and
    // no font is built for it.
    if (s.empty()) return;
    const Font font(family, size, bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular);
    g.DrawString(s.c_str(), -1, font, where, Gdiplus::StringFormat(horizontal, vertical), SolidBrush(colour));
}

}  // namespace paint

namespace {

using paint::withAlpha;

constexpr Color kProductInk{0x12, 0x14, 0x13};
constexpr Color kLimiterRed{0xE8, 0x48, 0x28};
constexpr Box kControlsPlate{492, 110, 528, 462};
constexpr Box kHeader{0, 0, 1040, 62};

RectF rect(const Box& b) { return {b.x, b.y, b.w, b.h}; }

// The FX states' descriptions, two lines each.
const wchar_t* const kWhat[4][2] = {
    {L"Dry: no reverb or echo,", L"ready for your own effects"},
    {L"Room: a short natural", L"room with light glue"},
    {L"Mix: the kit as produced,", L"reverb, echo and glue"},
    {L"Big: a large space,", L"longer echo, more glue"},
};
const wchar_t* const kFlairHeads[4] = {L"HOW OFTEN", L"HOW LONG", L"WHERE", L"AMOUNT"};
// The order is that of flair.parts, and of the box numbers counted from box::FlairFirst with four
// to a row.
const wchar_t* const kFlairRows[4] = {L"Fills", L"Variations", L"Hits", L"Pauses"};
const wchar_t* const kFlairLines[4] = {
    L"Fills: a run on the snare and toms. From 50 % a crash follows on the next bar.",
    L"Variations: hits moved, dropped or accented.   Hits: quiet extra notes.",
    L"Pauses: the groove drops out. At 100 % everything, below that a few hits stay.",
    L"Click a box for the next choice, right-click for the one before. Roll again deals a new version.",
};
const wchar_t* const kMasterCaptions[3] = {L"REVERB BUS", L"DELAY BUS", L"MAIN OUTPUT"};

}  // namespace

Area DrumPanelImpl::onPaint(Gdiplus::Graphics& g, bool full) { return paint(g, full); }

// Tells whether a box needs painting in the current pass. It reads fullRepaint and damage, so it
// gives useful answers until paint clears both at its end.
bool DrumPanelImpl::damaged(const Box& b) const {
    if (fullRepaint) return true;
    for (const Box& d : damage)
        if (d.overlaps(b)) return true;
    return false;
}

// Takes the first installed font in the platform's order of preference. The generic sans serif
// closes the gap when none is there, so family is set on return, and the painting code
// dereferences it without a test.
void DrumPanelImpl::pickFont() {
    for (int i = 0; i < platform::kFontCount; ++i) {
        auto candidate = std::make_unique<Gdiplus::FontFamily>(platform::kFonts[i]);
        if (candidate->IsAvailable()) {
            family = std::move(candidate);
            return;
        }
    }
    family = std::make_unique<Gdiplus::FontFamily>(Gdiplus::FontFamily::GenericSansSerif());
}

// Boxes without width or height draw nothing. An edge with alpha 0 means no outline, which the
// rink uses to supply its own.
void DrumPanelImpl::plate(Gdiplus::Graphics& g, const Box& b, Color fill, Color edge, float radius) {
    if (b.w <= 0 || b.h <= 0) return;
    GraphicsPath path;
    Gdiplus::AddRoundedRectangle(path, b.x, b.y, b.w, b.h, radius);
    g.FillPath(SolidBrush(fill), path);
    if (edge.alpha != 0) g.DrawPath(Pen(edge, 1), path);
}

// Does not test for damage itself; callers do that first. A lit button ignores hovering, and an
// empty label leaves just the plate for the caller to draw on.
void DrumPanelImpl::button(Gdiplus::Graphics& g, int b, const std::wstring& label, bool lit, float size) {
    const Skin& k = skin();
    const Box& where = boxes[b];
    if (lit) plate(g, where, k.accent, k.accent, 6);
    else plate(g, where, hover == kHoverBox + b ? k.hoverFill : k.buttonFill, k.edge, 6);
    paint::text(g, *family, label, size, true, lit ? k.onAccent : k.fore, rect(where), 1, 1);
}

Area DrumPanelImpl::paint(Gdiplus::Graphics& g, bool full) {
    // The font is chosen on the first paint and then kept.
    if (!family) pickFont();
    // With fullRepaint set, damaged() accepts every box, so the single boxes are no longer needed.
    // With neither a full paint nor any damage, an empty area is returned and nothing is drawn.
    if (full) {
        fullRepaint = true;
        damage.clear();
    } else if (!fullRepaint && damage.empty()) {
        return {};
    }
    // Unless fullRepaint is set, the list must still hold at least one box after this call,
    // because front() is read below.
    tidyDamage();
    Area result{0, 0, panelWidth(), panelHeight()};
    if (!fullRepaint) {
        Box bounds = damage.front();
        for (const Box& d : damage) {
            // The right and bottom edges are worked out before x and y move, since they depend on
            // the old values. Joining x 10, width 20 with x 0, width 5 gives a right edge of 30,
            // then x 0 and width 30.
            const float x1 = std::max(bounds.x + bounds.w, d.x + d.w), y1 = std::max(bounds.y + bounds.h, d.y + d.h);
            bounds.x = std::min(bounds.x, d.x), bounds.y = std::min(bounds.y, d.y);
            bounds.w = x1 - bounds.x, bounds.h = y1 - bounds.y;
        }
        result = device(bounds);
    }
    const Skin& k = skin();
    const float s = panelScale();
    // From here on, coordinates are panel units on a 1040 by 708 layout. The returned area was
    // converted by device() and is not affected by this transform.
    g.ScaleTransform(s, s);
    // Has to come first, because its gradient covers the whole panel and the rink lies underneath
    // the pads.
    backdrop(g, k);
    const Gdiplus::FontFamily& f = *family;
    const bool hx = host.insideHX();

    if (damaged(boxes[box::PrevKit])) button(g, box::PrevKit, L"\u2039", false, 20);
    if (damaged(boxes[box::NextKit])) button(g, box::NextKit, L"\u203A", false, 20);
    if (damaged(boxes[box::MainMenu])) button(g, box::MainMenu, L"\u2261", false, 22);
    for (int b : {box::Undo, box::Redo}) {
        if (!damaged(boxes[b])) continue;
        // The empty label gives the bare button; the curved arrow is drawn on top and dimmed when
        // the matching stack is empty.
        button(g, b, L"", false, 14);
        const bool empty = b == box::Undo ? undoStack.empty() : redoStack.empty();
        const Color ink = empty ? withAlpha(k.foreDim, 110) : k.fore;
        const Box& where = boxes[b];
        const float cx = where.x + where.w / 2, cy = where.y + where.h / 2, d = b == box::Undo ? -1.0f : 1.0f;
        // The two arcs mirror each other: 250 to 360 degrees for undo, 180 to 290 for redo. The
        // factor d mirrors the arrowhead in the same way.
        g.DrawArc(Pen(ink, 2.2f), cx - 8, cy + 2 - 8, 16, 16, b == box::Undo ? 250.0f : 180.0f, 110);
        const PointF head[3] = {{cx + 12 * d, cy - 1}, {cx + 4 * d, cy - 3}, {cx + 9 * d, cy - 9}};
        g.FillPolygon(SolidBrush(ink), head, 3);
    }
    if (damaged(boxes[box::KitName])) {
        const Box& b = boxes[box::KitName];
        button(g, box::KitName, L"", false, 14);
        paint::text(g, f, toWide(engine().kitName()), 17, true, k.fore, {b.x + 12, b.y, b.w - 120, b.h}, 0, 1);
        // A kit without a factory index reads "My kit" whatever its kind; the kind is looked at
        // for factory kits alone.
        const wchar_t* kind = factoryIndex() < 0 ? L"My kit" : engine().kitKind() != 0 ? L"Percussion kit" : L"Drum kit";
        paint::text(g, f, kind, 12.5f, false, k.foreDim, {b.x + b.w - 130, b.y, 104, b.h}, 2, 1);
        const float cy = b.y + b.h / 2;
        const PointF tri[3] = {{b.x + b.w - 19, cy - 3}, {b.x + b.w - 9, cy - 3}, {b.x + b.w - 14, cy + 3}};
        g.FillPolygon(SolidBrush(k.accent), tri, 3);
    }
    if (damaged(boxes[box::Meter])) {
        const Box& b = boxes[box::Meter];
        // Decibels counted up from -48. A peak of zero would send the logarithm to minus infinity,
        // so it gets a value below the scale, which the clamp turns into an empty bar.
        const float level = meterPeak > 0 ? 20 * std::log10(meterPeak) + 48 : -12;
        const float fraction = std::clamp(level / 47, 0.0f, 1.0f);
        const Color unlit = paint::opaque(k.hoverFill);
        const float segment = b.w / 32;
        // A segment lights once the level reaches its middle. A peak of 0.5 is about -6 dB, so (48
        // - 6) / 47 = 0.89 and segments 0 to 28 light up, the last of them in red.
        for (int i = 0; i < 31; ++i) {
            const bool lit = fraction >= (i + 0.5f) / 32;
            const Color c = !lit ? unlit : i < 28 ? k.accent : kLimiterRed;
            g.FillRectangle(SolidBrush(c), b.x + i * segment, b.y + 12, segment - 2, 10);
        }
        // The last of the 32 places is not part of the level: it lights when meterGain falls below
        // 0.97.
        g.FillRectangle(SolidBrush(meterGain < 0.97f ? kLimiterRed : unlit), b.x + 31 * segment, b.y + 12, segment - 2, 10);
    }
    // drawPad tests the damage for itself, so no check is needed here. The same goes for the knobs
    // further down.
    for (int pos = 0; pos < kPadsPerBank; ++pos) drawPad(g, pos);
    const uint64_t inUse = engine().padsInUse();
    for (int n = 0; n < 4; ++n) {
        const int b = box::BankA + n;
        if (!damaged(boxes[b])) continue;
        button(g, b, std::wstring(1, static_cast<wchar_t>(L'A' + n)), n == bank, 16);
        // The bank on show gets no marker, as its pads are visible already.
        if (n == bank) continue;
        // padsInUse has one bit per pad, lowest pad first. The mask of 16 bits must match
        // kPadsPerBank; bank 2 then reads bits 32 to 47.
        const bool used = ((inUse >> (n * kPadsPerBank)) & 0xFFFF) != 0;
        bool flashing = false;
        for (int h = 0; h < kPadsPerBank; ++h) flashing |= flash[n * kPadsPerBank + h] > 0;
        if (used) {
            const Box& where = boxes[b];
            g.FillRectangle(SolidBrush(flashing ? k.fore : k.accent), where.x + where.w - 11, where.y + 5, 6, 6);
        }
    }
    if (damaged(boxes[box::Routing]))
        button(g, box::Routing, hx ? L"Pads to mixer tracks" : L"Pads to outputs", false, 14);

    const Pattern& pattern = engine().pattern();
    const float playhead = engine().playhead();
    // A negative playhead means there is no position to show, yet the button still lights up when
    // the engine's own playback is on.
    const bool playing = playhead >= 0 || engine().ownPlay();
    if (damaged(boxes[box::Play])) {
        const Box& b = boxes[box::Play];
        button(g, box::Play, L"", playing, 14);
        const Color ink = playing ? k.onAccent : k.fore;
        const float cx = b.x + b.w / 2, cy = b.y + b.h / 2;
        if (playing) {
            g.FillRectangle(SolidBrush(ink), cx - 6, cy - 6, 12, 12);
        } else {
            const PointF tri[3] = {{cx - 5, cy - 8}, {cx + 8, cy}, {cx - 5, cy + 8}};
            g.FillPolygon(SolidBrush(ink), tri, 3);
        }
    }
    if (damaged(boxes[box::PrevGroove])) button(g, box::PrevGroove, L"\u2039", false, 18);
    if (damaged(boxes[box::NextGroove])) button(g, box::NextGroove, L"\u203A", false, 18);
    if (hx && damaged(boxes[box::PianoRoll])) button(g, box::PianoRoll, L"To piano roll", false, 12.5f);
    if (damaged(boxes[box::WithSong])) {
        // A standalone host has no song to follow, so the place is used for a keyboard hint
        // instead of the switch.
        if (host.standalone()) paint::text(g, f, L"Space plays", 12, false, k.foreDim, rect(boxes[box::WithSong]), 1, 1);
        else button(g, box::WithSong, L"With song", engine().withSong(), 12.5f);
    }
    if (damaged(boxes[box::GrooveName])) {
        const Box& b = boxes[box::GrooveName];
        button(g, box::GrooveName, L"", false, 14);
        if (pattern.count > 0) {
            // One byte longer than the pattern's field and filled with zeros, so the copy is
            // terminated even when the name uses its whole field.
            char name[sizeof pattern.name + 1] = {};
            std::copy(std::begin(pattern.name), std::end(pattern.name), name);
            paint::text(g, f, toWide(name), 14.5f, true, k.fore, {b.x + 10, b.y, b.w - 98, b.h}, 0, 1);
        } else {
            paint::text(g, f, L"No groove", 14.5f, true, k.foreDim, {b.x + 10, b.y, b.w - 98, b.h}, 0, 1);
        }
        const int speed = engine().speed();
        // NaN becomes 0 and the rest is limited before lround, whose result is unspecified for
        // values that do not fit.
        const float tempo = pattern.tempo == pattern.tempo ? std::clamp(pattern.tempo, 0.0f, 10000.0f) : 0.0f;
        const std::wstring bpm = std::to_wstring(std::lround(tempo)) + L" bpm" +
                                 (speed >= 2 ? L" x2" : speed <= 0 ? L" /2" : L"");
        paint::text(g, f, bpm, 12, false, k.foreDim, {b.x + b.w - 100, b.y, 76, b.h}, 2, 1);
        const float cy = b.y + b.h / 2;
        const PointF tri[3] = {{b.x + b.w - 18, cy - 3}, {b.x + b.w - 8, cy - 3}, {b.x + b.w - 13, cy + 3}};
        g.FillPolygon(SolidBrush(k.accent), tri, 3);
    }
    if (damaged(boxes[box::GrooveView])) {
        const Box& b = boxes[box::GrooveView];
        plate(g, b, k.plateFill, hover == kHoverGroove ? k.accent : k.edge, 8);
        // Also guards the division by pattern.steps below.
        if (pattern.count <= 0 || pattern.steps <= 0) {
            paint::text(g, f, L"Grooves: drum patterns for every kit. Click to pick one.", 12.5f, false, k.foreDim,
                        rect(b), 1, 1);
        } else {
            // One row for each pad the groove plays, the lowest pad lowest.
            int rank[kPadCount];
            // Pads the groove does not use keep -1. Used pads are numbered upwards in pad order:
            // for hits on pads 0, 2 and 5 the ranks are 0, 1 and 2.
            std::fill(std::begin(rank), std::end(rank), -1);
            bool usedPad[kPadCount] = {};
            // The count is limited to the capacity of the hits array before it is used as a loop
            // bound.
            const int count = std::min(pattern.count, kMaxGrooveHits);
            for (int i = 0; i < count; ++i)
                if (pattern.hits[i].pad < kPadCount) usedPad[pattern.hits[i].pad] = true;
            int used = 0;
            for (int p = 0; p < kPadCount; ++p)
                if (usedPad[p]) rank[p] = used++;
            // At least four rows, so a groove with one or two pads does not fill the view with
            // very tall bars.
            const int rows = std::max(used, 4);
            const float stepW = (b.w - 16) / pattern.steps, rowH = (b.h - 10) / rows;
            const Color mark = withAlpha(k.edge, 150);
            // A short tick at the bottom every four steps and a line of nearly full height every
            // sixteen. Step 0 gets none, as it is the left edge.
            for (int step = 4; step < pattern.steps; step += 4) {
                const float x = b.x + 7.5f + step * stepW;
                if (step % 16 == 0) g.FillRectangle(SolidBrush(mark), x, b.y + 4, 1, b.h - 8);
                else g.FillRectangle(SolidBrush(mark), x, b.y + b.h - 8, 1, 4);
            }
            // Dropping the fraction gives the step being played: 5.7 is step 5. Without a playhead
            // -1 is used.
            const int now = playhead >= 0 ? static_cast<int>(playhead) : -1;
            for (int i = 0; i < count; ++i) {
                const GrooveHit& hit = pattern.hits[i];
                if (hit.pad >= kPadCount) continue;
                // Turns the rank upside down because y grows downwards. With three pads in use the
                // lowest pad lands in row 2 and the highest in row 0.
                const int row = used - 1 - rank[hit.pad];
                const float v = hit.velocity == hit.velocity ? std::clamp(hit.velocity, 0.0f, 1.0f) : 0.0f;
                // Velocity sets the opacity between 90 and 255, so that even the softest hit can
                // be seen; 0.5 gives 172.
                const Color ink = withAlpha(playhead >= 0 && hit.step == now ? k.fore : k.accent,
                                            static_cast<int>(v * 165 + 90));
                // The minimum sizes keep hits visible when a long pattern makes the steps narrower
                // than the gap taken off them.
                g.FillRectangle(SolidBrush(ink), b.x + 9 + hit.step * stepW, b.y + 5 + row * rowH,
                                std::max(stepW - 2, 2.0f), std::max(rowH - 1, 1.5f));
            }
            if (playhead >= 0)
                g.FillRectangle(SolidBrush(k.fore), b.x + 8 + playhead * stepW, b.y + 3, 1.5f, b.h - 6);
        }
    }

    // The selected pad's side.
    if (damaged(kControlsPlate)) {
        // Decides between redrawing the whole rounded plate and filling flat patches. Patches will
        // do when each damaged box on the plate lies more than 12 units inside it, clear of border
        // and corners.
        bool whole = fullRepaint;
        for (const Box& d : damage) {
            if (!d.overlaps(kControlsPlate)) continue;
            const bool inside = d.x > kControlsPlate.x + 12 && d.y > kControlsPlate.y + 12 &&
                                d.x + d.w < kControlsPlate.x + kControlsPlate.w - 12 &&
                                d.y + d.h < kControlsPlate.y + kControlsPlate.h - 12;
            if (!inside) whole = true;
        }
        if (whole) {
            plate(g, kControlsPlate, k.plateFill, k.edge, 8);
        } else {
            for (const Box& d : damage)
                if (d.overlaps(kControlsPlate)) g.FillRectangle(SolidBrush(k.plateFill), d.x - 2, d.y - 2, d.w + 4, d.h + 4);
        }
    }
    const Flair flair = engine().flair();
    struct TabButton {
        int box;
        const wchar_t* label;
        int tab;
    };
    for (const TabButton t : {TabButton{box::TabQuick, L"QUICK", QuickTab}, TabButton{box::TabSound, L"SOUND", SoundTab},
                              TabButton{box::TabPad, L"PAD", PadTab}, TabButton{box::TabMaster, L"MASTER", MasterTab},
                              TabButton{box::TabFlair, L"FLAIR", FlairTab}}) {
        if (!damaged(boxes[t.box])) continue;
        button(g, t.box, t.label, tab == t.tab, 13);
        // Reminds the user that Flair is on while another tab is open.
        if (t.box == box::TabFlair && flair.on && tab != FlairTab) {
            const Box& b = boxes[box::TabFlair];
            g.FillRectangle(SolidBrush(k.accent), b.x + b.w - 10, b.y + 4, 6, 6);
        }
    }
    if (damaged(boxes[box::PadName])) {
        const Box& b = boxes[box::PadName];
        button(g, box::PadName, L"", false, 14);
        const std::string name = engine().padName(selectedPad);
        // Splits the overall index into bank letter and number from one; with 16 pads to a bank,
        // index 18 reads "B3".
        std::wstring label(1, static_cast<wchar_t>(L'A' + selectedPad / kPadsPerBank));
        label += std::to_wstring(selectedPad % kPadsPerBank + 1) + L"   " + (name.empty() ? L"Empty pad" : toWide(name));
        paint::text(g, f, label, 14, true, k.fore, {b.x + 10, b.y, b.w - 20, b.h}, 0, 1);
    }

    // What belongs to the current tab, before its controls.
    const RectF note{662, 118, 350, 28};
    switch (tab) {
        case SoundTab: {
            for (int l = 0; l < kLayerCount; ++l) {
                const int b = box::Layer1 + l;
                if (!damaged(boxes[b])) continue;
                button(g, b, std::to_wstring(l + 1), l == selectedLayer, 14);
                // The marker shows which other layers are on. For the selected layer the Layer on
                // button says so.
                if (l != selectedLayer && engine().layer(selectedPad, l, LayerField::On) > 0.5f)
                    g.FillRectangle(SolidBrush(k.accent), boxes[b].x + boxes[b].w - 11, boxes[b].y + 5, 6, 6);
            }
            const bool on = engine().layer(selectedPad, selectedLayer, LayerField::On) > 0.5f;
            if (damaged(boxes[box::LayerOn])) button(g, box::LayerOn, on ? L"Layer on" : L"Layer off", on, 12.5f);
            if (damaged({768, 118, 242, 28}))
                paint::text(g, f, L"Layers: each plays in its own Vel range", 12, false, k.foreDim, {768, 118, 242, 28}, 2, 1);
            break;
        }
        case PadTab:
        // Both tabs share the mute and solo buttons and the note line; what follows the break test
        // below belongs to QUICK.
        case QuickTab: {
            if (damaged(boxes[box::Mute]))
                button(g, box::Mute, L"Mute", engine().pad(selectedPad, PadField::Mute) > 0.5f, 13);
            if (damaged(boxes[box::Solo]))
                button(g, box::Solo, L"Solo", engine().pad(selectedPad, PadField::Solo) > 0.5f, 13);
            if (damaged({note.X, note.Y, note.Width, note.Height}))
                paint::text(g, f, tab == PadTab ? L"The pad's own effects and where it goes"
                                                : L"The pad's character. Every detail is on SOUND and PAD",
                            12, false, k.foreDim, note, 2, 1);
            if (tab != QuickTab) break;
            // Used directly as an index into names and kWhat, so the engine's state must stay
            // within 0..3 and both lists must keep the same order.
            const int state = engine().fxState();
            if (damaged({504, 444, 142, 22})) paint::text(g, f, L"FX", 17, true, k.accent, {504, 444, 142, 22}, 1, 1);
            const wchar_t* const names[4] = {L"Dry", L"Room", L"Mix", L"Big"};
            for (int n = 0; n < 4; ++n)
                if (damaged(boxes[box::FxDry + n])) button(g, box::FxDry + n, names[n], n == state, 13.5f);
            if (damaged({852, 474, 154, 82})) {
                paint::text(g, f, kWhat[state][0], 12, false, k.foreDim, {852, 482, 154, 20}, 0, 1);
                paint::text(g, f, kWhat[state][1], 12, false, k.foreDim, {852, 502, 154, 20}, 0, 1);
            }
            break;
        }
        case FlairTab: {
            if (damaged(boxes[box::FlairOn])) button(g, box::FlairOn, flair.on ? L"Flair on" : L"Flair off", flair.on != 0, 13);
            if (damaged(boxes[box::RollAgain])) button(g, box::RollAgain, L"Roll again", false, 13);
            if (damaged({718, 122, 290, 30}))
                paint::text(g, f, L"Makes the groove an eight-bar part of its own", 12, false, k.foreDim,
                            {718, 122, 290, 30}, 2, 1);
            for (int c = 0; c < 4; ++c)
                if (damaged({600.0f + 104 * c, 176, 98, 20}))
                    paint::text(g, f, kFlairHeads[c], 11.5f, true, k.foreDim, {600.0f + 104 * c, 176, 98, 20}, 1, 1);
            for (int r = 0; r < 4; ++r) {
                // A row counts as active when Flair as a whole is on and its own frequency is
                // above zero. This lights its first box as well as brightening its name.
                const bool active = flair.on && flair.parts[r].howOften > 0;
                const RectF name{506, 204.0f + 54 * r, 90, 38};
                if (damaged({name.X, name.Y, name.Width, name.Height}))
                    paint::text(g, f, kFlairRows[r], 14, true, active ? k.fore : k.foreDim, name, 0, 1);
                for (int c = 0; c < 4; ++c) {
                    // Boxes are numbered row by row: row 2, column 1 is FlairFirst + 9.
                    const int b = box::FlairFirst + 4 * r + c;
                    if (damaged(boxes[b])) button(g, b, flairLabel(b), c == 0 && active, 12.5f);
                }
            }
            for (int i = 0; i < 4; ++i) {
                // The last line is set 12 units further down, apart from the three that describe
                // the rows: 428 + 66 + 12 = 506.
                const RectF line{506, 428.0f + 22 * i + (i == 3 ? 12 : 0), 500, 20};
                if (damaged({line.X, line.Y, line.Width, line.Height}))
                    paint::text(g, f, kFlairLines[i], 12, false, k.foreDim, line, 0, 1);
            }
            break;
        }
        case MasterTab: {
            for (int c = 0; c < 3; ++c) {
                // One caption for each group of controls, 150 units apart: 119, 269 and 419.
                const float y = 119.0f + 150 * c;
                if (!damaged({506, y, 500, 18})) continue;
                paint::text(g, f, kMasterCaptions[c], 11.5f, true, k.foreDim, {506, y, 500, 18}, 0, 1);
                g.DrawLine(Pen(k.edge, 1), 602, y + 9.5f, 1006, y + 9.5f);
            }
            const struct {
                const wchar_t* text;
                RectF where;
            } help[] = {{L"Pads send here with the Reverb", {811, 180, 200, 18}},
                        {L"knob on their Pad tab.", {811, 198, 200, 18}},
                        {L"Pads send here with", {886, 321, 126, 18}},
                        {L"the Delay knob on", {886, 339, 126, 18}},
                        {L"their Pad tab.", {886, 357, 126, 18}}};
            for (const auto& h : help)
                if (damaged({h.where.X, h.where.Y, h.where.Width, h.where.Height}))
                    paint::text(g, f, h.text, 12, false, k.foreDim, h.where, 0, 1);
            break;
        }
        default: break;
    }
    // Comes after the plate and the tab's texts, so the controls lie on top, and before the veil
    // below, which has to cover them.
    for (size_t i = 0; i < ctls.size(); ++i) knob(g, static_cast<int>(i));
    if (tab == SoundTab && engine().layer(selectedPad, selectedLayer, LayerField::On) < 0.5f &&
        damaged({494, 154, 524, 414})) {
        // The veil is the plate's own colour, partly transparent, so the controls of a layer that
        // is off fade but can still be made out.
        g.FillRectangle(SolidBrush(withAlpha(k.plateFill, 170)), 494, 154, 524, 414);
        paint::text(g, f,
                    engine().padInUse(selectedPad)
                        ? L"This layer is off."
                        : L"An empty pad. Switch the layer on to start a sound, or paste a pad here.",
                    15, false, k.fore, {492, 316, 528, 30}, 1, 1);
    }
    if (damaged(boxes[box::Hint])) {
        const Box& b = boxes[box::Hint];
        const std::wstring hint = hintText();
        // The first line break separates the main hint from a dimmer second line. Without one, cut
        // is npos and substr returns the whole text.
        const size_t cut = hint.find(L'\n');
        paint::text(g, f, hint.substr(0, cut), 13.5f, false, k.fore, {b.x + 2, b.y + 6, b.w, 20}, 0, 1);
        if (cut != std::wstring::npos)
            paint::text(g, f, hint.substr(cut + 1), 12.5f, false, k.foreDim, {b.x + 2, b.y + 28, b.w, 20}, 0, 1);
    }
    if (damaged(boxes[box::Wave])) {
        const Box& b = boxes[box::Wave];
        plate(g, b, k.plateFill, hover == kHoverWave ? k.accent : k.edge, 8);
        // wave holds two numbers per column, the lower end of the stroke first and the upper end
        // second.
        const size_t columns = wave.size() / 2;
        if (columns == 0) {
            // A pad in use with no columns yet gets dots as a placeholder; for an empty pad the
            // box stays blank.
            if (engine().padInUse(selectedPad)) paint::text(g, f, L"...", 13, false, k.foreDim, rect(b), 1, 1);
        } else {
            // The picture is scaled to its loudest point, but not beyond a peak of 0.05. That
            // avoids dividing by zero and keeps near silence looking quiet: a peak of 0.02 fills
            // 40 percent of the half height.
            float peak = 0.05f;
            for (float v : wave) peak = std::max(peak, std::fabs(v));
            const float half = b.h / 2 - 6, mid = b.y + b.h / 2;
            const Pen pen(k.accent, 1);
            for (size_t c = 0; c < columns; ++c) {
                const float x = b.x + 8 + (b.w - 16) * c / columns;
                // Half a unit is added at each end, so a column whose two values are equal still
                // leaves a visible dot and silence draws as a line.
                g.DrawLine(pen, x, mid - wave[2 * c + 1] / peak * half - 0.5f, x, mid - wave[2 * c] / peak * half + 0.5f);
            }
            wchar_t caption[64];
            std::swprintf(caption, 64, L"%.2f s   drag out as WAV", static_cast<double>(waveSeconds));
            paint::text(g, f, caption, 11.5f, false, k.foreDim, {b.x, b.y + 2, b.w - 10, 16}, 2, 1);
        }
    }
    // Cleared after all drawing, since each damaged() call above depends on them. Changes marked
    // from now on belong to the next paint.
    fullRepaint = false;
    damage.clear();
    return result;
}

void DrumPanelImpl::backdrop(Gdiplus::Graphics& g, const Skin& k) {
    // Fills the full panel even on a partial paint, although later items are skipped where nothing
    // is damaged. Keeping those items on screen therefore depends on the output being confined to
    // the damaged area.
    g.FillVerticalGradient({0, 0, 1040, 708}, k.backTop, k.backBottom);
    rink(g);
    if (!damaged(kHeader)) return;
    g.FillRectangle(SolidBrush(k.headerBand), 0, 0, 1040, 60);
    g.FillRectangle(SolidBrush(k.accent), 0, 60, 1040, 3);
    // The emblem: a slanted ticket squeezed flat, its shadow, a white and a yellow layer, the name.
    auto squeezed = [this](float size, float squeeze, float dx, float dy) {
        // Builds the tilted ticket around (152, 33), then flattens it towards y = 33 and shifts
        // it. At size 128 and squeeze 0.27 the half height drops from about 100 to 27 before the
        // tilt, so it fits the header band. Each call replaces outline_, so the result must be
        // filled before the next one.
        stickerShape(outline_, 3, 152, 33, size, -0.035f, 1);
        for (PointF& p : outline_) {
            p.y = 33 + (p.y - 33) * squeeze + dy;
            p.x += dx;
        }
    };
    squeezed(128, 0.27f, 2, 3);
    g.FillPolygon(SolidBrush(Color(80, 0, 0, 0)), outline_.data(), static_cast<int>(outline_.size()));
    squeezed(128, 0.27f, 0, 0);
    g.FillPolygon(SolidBrush(Color(0xFA, 0xFA, 0xF6)), outline_.data(), static_cast<int>(outline_.size()));
    squeezed(122, 0.24f, 0, 0);
    g.FillPolygon(SolidBrush(Color(0xFF, 0xD0, 0x00)), outline_.data(), static_cast<int>(outline_.size()));
    paint::text(g, *family, L"QUORVANTA", 30, true, kProductInk, {30, 14, 244, 36}, 1, 1);
    for (float x : {430.0f, 582.0f, 734.0f, 886.0f, 1038.0f}) g.DrawLine(Pen(Color(34, 34, 34), 1), x, 0, x, 60);
    // Two crossed drumsticks over a small drum.
    const Color grey(90, 90, 90);
    g.DrawLine(Pen(grey, 3.2f), 282, 13, 304, 44);
    // Each stick is drawn over a grey line set slightly lower and to the right, which reads as its
    // shadow. The second stick comes after the first and so crosses above it.
    g.DrawLine(Pen(k.sticks, 3.2f), 281, 11, 303, 42);
    g.DrawLine(Pen(k.sticks, 3.2f), 303, 42, 313, 45);
    g.DrawLine(Pen(grey, 3.2f), 308, 13, 286, 44);
    g.DrawLine(Pen(k.sticks, 3.2f), 307, 11, 285, 42);
    g.DrawLine(Pen(k.sticks, 3.2f), 285, 42, 275, 45);
    // The dark ellipse goes first and the lighter one 2 units higher, leaving a dark rim below as
    // the side of the drum.
    g.FillEllipse(SolidBrush(kProductInk), 286, 41, 16, 8);
    g.FillEllipse(SolidBrush(Color(0x3A, 0x3E, 0x40)), 286, 39, 16, 7);
}

}  // namespace qv
