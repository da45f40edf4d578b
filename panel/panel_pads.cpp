// Painting pads as plates with name-derived stickers, knobs with value arcs, switches, number boxes, AGGRO and the rink.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "panel/drum_host.h"
#include "panel/drum_panel_impl.h"
#include "panel/panel_skin.h"

namespace qv {

using Gdiplus::Color;
using Gdiplus::GraphicsPath;
using Gdiplus::Pen;
using Gdiplus::PointF;
using Gdiplus::RectF;
using Gdiplus::SolidBrush;
using paint::darken;
using paint::withAlpha;

namespace {

constexpr float kPi = 3.14159265358979f;

// Sticker colours: body, then the mark drawn inside it and its lettering.
struct StickerColours {
    Color body, mark;
};
// Indexed by the name hash modulo 7, separately from the shape, so a colour pair can turn up on
// any shape except 5, which takes its pair from kPuck.
constexpr StickerColours kStickers[7] = {
    {{0x00, 0x7A, 0x40}, {0xFF, 0xFF, 0xFF}}, {{0xFF, 0xD0, 0x00}, {0x12, 0x14, 0x13}},
    {{0xFA, 0xFA, 0xF6}, {0x00, 0x68, 0x38}}, {{0x12, 0x14, 0x13}, {0xFF, 0xD0, 0x00}},
    {{0x00, 0x68, 0x38}, {0xFF, 0xD0, 0x00}}, {{0xFF, 0xD0, 0x00}, {0x00, 0x60, 0x34}},
    {{0xFA, 0xFA, 0xF6}, {0x12, 0x14, 0x13}},
};
// The puck's two looks.
constexpr StickerColours kPuck[2] = {{{0x1A, 0x1C, 0x1E}, {0xFF, 0xD0, 0x00}}, {{0x1A, 0x1C, 0x1E}, {0xFA, 0xFA, 0xF6}}};
// Room for the lettering on each shape, in panel units of a one-em-wide name.
constexpr float kRoom[7] = {72, 70, 70, 61, 72, 62, 66};
// Widths of the capitals A..Z in em.
constexpr float kCapsWidth[26] = {.72f, .72f, .72f, .75f, .67f, .61f, .78f, .76f, .33f, .56f, .72f, .61f, .95f,
                                  .78f, .79f, .67f, .79f, .72f, .67f, .62f, .73f, .69f, .99f, .69f, .67f, .62f};
// Kept opaque here. The AGGRO knob and the rink each set their own alpha through withAlpha, which
// depends on the skin.
constexpr Color kRinkRed{214, 44, 48};
constexpr Color kRinkBlue{46, 118, 214};
constexpr uint32_t kScratchSeed = 523124044;

// The outline points (u, v) of a shape, in units of the sticker size, y downwards.
void unitShape(int shape, std::vector<PointF>& out) {
    // The caller hands in a buffer that it reuses, and the loops below append, so old points have
    // to go first.
    out.clear();
    switch (shape) {
        case 0:
            for (int k = 0; k < 32; ++k) {
                const float a = k * 2 * kPi / 32, c = std::cos(a), s = std::sin(a);
                // A rounded box: raising |cos| and |sin| to 0.36 pushes points out towards the
                // corners. At 45 degrees 0.707 becomes 0.88, giving (0.88, 0.76) where a circle of
                // radius 1 would give (0.71, 0.71). The power is taken of the absolute value
                // because a negative base with a fractional exponent yields NaN; copysign puts the
                // sign back.
                out.push_back({std::copysign(std::pow(std::fabs(c), 0.36f), c),
                               0.86f * std::copysign(std::pow(std::fabs(s), 0.36f), s)});
            }
            break;
        case 1:
            for (int k = 0; k < 32; ++k) out.push_back({0.98f * std::cos(k * 2 * kPi / 32), 0.98f * std::sin(k * 2 * kPi / 32)});
            break;
        case 2:
            for (int k = 0; k < 8; ++k) {
                // The half step puts the corners at 22.5, 67.5 degrees and so on, so the octagon
                // has flat sides at top, bottom, left and right.
                const float a = (k + 0.5f) * kPi / 4;
                out.push_back({1.06f * std::cos(a), 1.06f * std::sin(a)});
            }
            break;
        // A parallelogram whose top edge sits 0.18 further right than its bottom edge. The header
        // emblem uses this shape too, so a change here alters both.
        case 3: out = {{-0.82f, -0.78f}, {1, -0.78f}, {0.82f, 0.78f}, {-1, 0.78f}}; break;
        case 4:
            out = {{-1, -0.5f}, {-0.62f, -0.84f}, {0.62f, -0.84f}, {1, -0.5f},
                   {1, 0.5f},   {0.62f, 0.84f},   {-0.62f, 0.84f}, {-1, 0.5f}};
            break;
        case 5:
            // The 0.96 flattening is repeated by the ring of ticks that drawPad draws on this
            // shape; change both together.
            for (int k = 0; k < 40; ++k) out.push_back({std::cos(k * 2 * kPi / 40), 0.96f * std::sin(k * 2 * kPi / 40)});
            break;
        // Takes shape 6 and any other number, so the outline is not left empty.
        default:
            out = {{-0.94f, -0.84f}, {0.94f, -0.84f}, {0.94f, 0.10f}, {0.60f, 0.66f},
                   {0, 0.98f},       {-0.60f, 0.66f}, {-0.94f, 0.10f}};
            break;
    }
}

}  // namespace

void stickerShape(std::vector<PointF>& out, int shape, float cx, float cy, float size, float rot, float scale) {
    unitShape(shape, out);
    // Rotation comes before the shift to (cx, cy). With y downwards a positive angle turns
    // clockwise: point (1, 0) at size 44 and 0.09 radians lands about 43.8 right of the centre and
    // 4 below it.
    const float r = size * scale, c = std::cos(rot), s = std::sin(rot);
    // The right side is built as a whole from the old p.x and p.y before it is stored. Assigning
    // the two members one after the other would feed the new x into the y formula.
    for (PointF& p : out) p = {cx + r * (p.x * c - p.y * s), cy + r * (p.x * s + p.y * c)};
}

// 32-bit FNV-1a over the bytes of the name. Shape, colours and tilt are all derived from it, so
// changing the hash changes the look of named pads. Bytes are read as unsigned so that the
// signedness of char cannot alter the result. Null and empty names both give the starting value
// 0x811C9DC5, which leads to shape 2, colour pair 2 and a tilt of about -0.07 radians.
uint32_t stickerHash(const char* name) {
    uint32_t hash = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); p && *p; ++p)
        hash = (hash ^ *p) * 16777619u;
    return hash;
}

// Estimates the width at a font size of 1, so that lettering can be fitted without measuring it.
// The caller must convert to capitals first: a small letter counts as 0.72 like any other unknown
// character. "KICK" gives 0.72 + 0.33 + 0.72 + 0.72 = 2.49.
float capsWidth(const std::wstring& text) {
    float width = 0;
    for (const wchar_t c : text) {
        if (c >= L'A' && c <= L'Z') width += kCapsWidth[c - L'A'];
        else if (c == L' ') width += 0.28f;
        else if (c >= L'0' && c <= L'9') width += 0.6f;
        else width += 0.72f;
    }
    return width;
}

void DrumPanelImpl::drawPad(Gdiplus::Graphics& g, int pos) {
    const Box b = padBox(pos);
    if (!damaged(b)) return;
    const Skin& k = skin();
    // pos counts within the visible bank, while the engine, flash, selectedPad and dropPad use the
    // index across all banks.
    const int pad = bank * kPadsPerBank + pos;
    const float cx = b.x + 54, cy = b.y + 54;
    const bool hovered = hover == kHoverPad + pos;

    const Box inner{b.x + 2, b.y + 2, 104, 104};
    // Selection takes precedence over the drop highlight: a pad that is both selected and the drop
    // target keeps the accent edge.
    if (pad == selectedPad) {
        plate(g, inner, k.padPlate, k.accent, 10);
        GraphicsPath path;
        Gdiplus::AddRoundedRectangle(path, inner.x, inner.y, inner.w, inner.h, 10);
        // Drawn over the thin edge that plate has just made, to give the selected pad a thicker
        // outline.
        g.DrawPath(Pen(k.accent, 2.5f), path);
    } else {
        plate(g, inner, k.padPlate, pad == dropPad ? k.fore : withAlpha(k.edge, 120), 10);
    }
    // Bank letter and pad number from one: bank 1, pos 2 reads "B3".
    std::wstring place(1, static_cast<wchar_t>(L'A' + bank));
    place += std::to_wstring(pos + 1);
    paint::text(g, *family, place, 11, false, k.foreDim, {b.x + 8, b.y + 5, 30, 14}, 0, 1);

    // An empty pad ends here, so the name, flash, note and output below are handled for pads in
    // use only.
    if (!engine().padInUse(pad)) {
        paint::text(g, *family, L"+", 26, false, hovered ? k.foreDim : withAlpha(k.foreDim, 90), {b.x, b.y, b.w, b.h}, 1, 1);
        return;
    }
    const std::string name = engine().padName(pad);
    const uint32_t hash = stickerHash(name.c_str());
    // Shape, colour and tilt are taken from the hash in different ways so that they vary
    // separately: shape from bits 8 upwards, colour from the whole value, tilt from bits 16 to 23.
    const int shape = static_cast<int>((hash >> 8) % 7);
    const StickerColours colours = shape == 5 ? kPuck[hash & 1] : kStickers[hash % 7];
    // Maps the byte 0..255 to roughly -0.09..+0.09 radians, about five degrees either way; 128
    // stands upright.
    const float rot = (static_cast<float>((hash >> 16) & 255) - 128) / 128 * 0.09f;
    // 44 at rest, 46.2 at a flash of 1, and one unit more under the pointer.
    const float size = (1 + 0.05f * flash[pad]) * 44 + (hovered ? 1.0f : 0.0f);
    const int shade = k.padShade;
    // Each call overwrites the shared outline_ buffer, so code that needs an outline afterwards
    // has to build it again.
    const auto fillShape = [&](float x, float y, float scale, Color colour) {
        stickerShape(outline_, shape, x, y, size, rot, scale);
        g.FillPolygon(SolidBrush(colour), outline_.data(), static_cast<int>(outline_.size()));
    };
    // Back to front: the shadow, the full-size face, then the coloured body at 0.9 of the size,
    // which leaves the face showing as a rim.
    fillShape(cx + 2, cy + 6, 1, Color(90, 0, 0, 0));
    fillShape(cx, cy + 3, 1, darken(k.padFace, shade));
    fillShape(cx, cy + 3, 0.9f, darken(colours.body, shade));

    const Color mark = darken(colours.mark, shade);
    if (shape == 5) {
        const Pen pen(withAlpha(mark, 120), 1.4f);
        for (int t = 0; t < 36; ++t) {
            const float a = t * 2 * kPi / 36 + rot, c = std::cos(a), s = 0.96f * std::sin(a);
            g.DrawLine(pen, cx + c * 0.79f * size, cy + 3 + s * 0.79f * size, cx + c * 0.87f * size, cy + 3 + s * 0.87f * size);
        }
    } else if (shape != 3) {
        stickerShape(outline_, shape, cx, cy + 3, size, rot, 0.8f);
        // DrawLines does not close a figure, so the first point is repeated at the end.
        outline_.push_back(outline_.front());
        g.DrawLines(Pen(withAlpha(mark, 110), 1.2f), outline_.data(), static_cast<int>(outline_.size()));
    }

    // The name in capitals, on one line or split at its best space.
    std::wstring letters = toWide(name);
    // Converts ASCII only. toupper is undefined for values outside the unsigned char range, and
    // wchar_t is signed on some platforms, hence both bounds.
    for (wchar_t& c : letters)
        if (c >= 0 && c < 128) c = static_cast<wchar_t>(std::toupper(static_cast<int>(c)));
    if (!letters.empty()) {
        const float room = kRoom[shape];
        // The largest size at which the whole name fits the room on this shape, at most 21. "FLOOR
        // TOM" is 6.16 em wide, so shape 0 with its room of 72 gives about 11.7.
        const float size1 = std::min(21.0f, room / std::max(1.0f, capsWidth(letters)));
        float best = -1;
        size_t split = std::wstring::npos;
        // Tries each space and keeps the one whose wider half is narrowest, since that half limits
        // the size. Of equal splits the first one stays.
        for (size_t i = letters.find(L' '); i != std::wstring::npos; i = letters.find(L' ', i + 1)) {
            const float wider = std::max(capsWidth(letters.substr(0, i)), capsWidth(letters.substr(i + 1)));
            if (best < 0 || wider < best) best = wider, split = i;
        }
        const Color ink = withAlpha(mark, colours.mark.alpha);
        if (split != std::wstring::npos) {
            // Shapes 1 and 5 are round and get narrower away from the middle, where the two lines
            // sit, so they give up 6 units of room.
            const float size2 = std::min(20.0f, (shape == 1 || shape == 5 ? room - 6 : room) / std::max(1.0f, best));
            // Two lines must gain more than 15 percent in size to be worth it. "FLOOR TOM" on
            // shape 0 has a wider half of 3.52 em, giving 20.45, capped at 20; that beats 1.15 *
            // 11.7 = 13.4, so the name is split.
            if (size2 > 1.15f * size1) {
                const float set = std::max(size2, 8.0f);
                paint::text(g, *family, letters.substr(0, split), set, true, ink, {b.x, cy - 12 - 0.52f * set, 108, 30}, 1, 1);
                paint::text(g, *family, letters.substr(split + 1), set, true, ink, {b.x, cy - 12 + 0.52f * set, 108, 30}, 1, 1);
                // From here split is just a flag: any value but npos tells the code below that the
                // name has been drawn.
                split = 0;
            } else {
                split = std::wstring::npos;
            }
        }
        if (split == std::wstring::npos)
            paint::text(g, *family, letters, std::max(size1, 8.0f), true, ink, {b.x, cy - 12, 108, 30}, 1, 1);
    }
    // The white flash lies over the lettering as well. Its alpha follows the flash level, 85 at
    // 0.5, and the cap at 1 keeps the value within a byte.
    if (flash[pad] > 0) fillShape(cx, cy + 3, 1, Color(static_cast<uint8_t>(170 * std::min(flash[pad], 1.0f)), 255, 255, 255));

    const float noteValue = engine().pad(pad, PadField::Note);
    // The comparison with itself fails for NaN only. NaN passes through clamp, and converting it
    // to int is undefined, so it is replaced by note 0.
    std::wstring line = noteName(noteValue == noteValue ? static_cast<int>(std::clamp(noteValue, 0.0f, 127.0f)) : 0);
    const float output = engine().pad(pad, PadField::Output);
    const long out = output == output ? std::lround(std::clamp(output, 0.0f, 16.0f)) : 0;
    if (out != 0) line += (host.insideHX() ? L"  +" : L"  out ") + std::to_wstring(out);
    // A pad that is both muted and soloed shows MUTE.
    const bool muted = engine().pad(pad, PadField::Mute) > 0.5f;
    if (muted) line += L"  MUTE";
    else if (engine().pad(pad, PadField::Solo) > 0.5f) line += L"  SOLO";
    paint::text(g, *family, line, 11, false, muted ? k.accent : k.foreDim, {b.x + 6, b.y + 89, 96, 14}, 2, 1);
}

void DrumPanelImpl::knob(Gdiplus::Graphics& g, int i) {
    if (i < 0 || i >= static_cast<int>(ctls.size())) return;
    const Ctl& c = ctls[i];
    if (!damaged(c.cell)) return;
    const Skin& k = skin();
    const float value = boundValue(i);
    // Remembers the value last painted for each control. The list starts again from zeros when its
    // length no longer matches ctls, and controls skipped as undamaged keep their older entry.
    if (shownValues.size() != ctls.size()) shownValues.assign(ctls.size(), 0.0f);
    shownValues[i] = value;
    const float t = positionOf(i, value);
    // A dragged control stays highlighted even when the pointer has left it.
    const bool active = hover == i || dragCtl == i;
    const float x = c.hit.x, y = c.hit.y, w = c.hit.w, h = c.hit.h, cx = x + w / 2;

    if (c.target == Target::Aggro) {
        paint::text(g, *family, labelOf(i), 17, true, k.accent, {c.cell.x - 6, c.cell.y, c.cell.w + 12, 22}, 1, 1);
    } else {
        const std::wstring label = labelOf(i);
        if (!label.empty())
            paint::text(g, *family, label, 12.5f, false, active && c.style != 2 ? k.fore : k.foreDim,
                        {c.cell.x - 6, c.cell.y + 6, c.cell.w + 12, 18}, 1, 1);
    }

    // Number boxes finish here; they have no dial or pointer.
    if (c.style == 2) {
        plate(g, c.hit, active ? k.hoverFill : k.buttonFill, active ? k.accent : k.edge, 5);
        paint::text(g, *family, c.field == LayerField::VelLow ? L"from" : L"to", 11, false, k.foreDim, {x + 7, y, 30, h}, 0, 1);
        paint::text(g, *family, valueText(i), 13, true, k.fore, {x, y, w - 8, h}, 2, 1);
        return;
    }
    if (c.target == Target::Aggro) {
        const float cy = y + 68;
        const bool light = panelSkin() == 1;
        const Pen red(withAlpha(kRinkRed, light ? 150 : 110), 2);
        // Angles run clockwise from three o'clock in degrees, so these two arcs cover 52 degrees
        // above and below the horizontal on the right and on the left.
        g.DrawArc(red, cx - 66, cy - 66, 132, 132, -52, 104);
        g.DrawArc(red, cx - 66, cy - 66, 132, 132, 128, 104);
        for (float sx : {-1.0f, 1.0f})
            for (float sy : {-1.0f, 1.0f}) g.DrawLine(red, cx + sx * 69, cy + sy * 9, cx + sx * 80, cy + sy * 9);
        // The glow starts at 0.9 of the travel and reaches alpha 34 at full. The three discs
        // overlap, so it is strongest towards the centre.
        if (t > 0.9f) {
            const Color glow(static_cast<uint8_t>((t - 0.9f) * 340), 255, 40, 40);
            for (float r : {67.0f, 61.0f, 55.0f}) g.FillEllipse(SolidBrush(glow), cx - r, cy - r, 2 * r, 2 * r);
        }
        const Color target = t >= 0.5f ? Color(0xE2, 0x1C, 0x24) : Color(0x78, 0xCD, 0xFF);
        // Zero at the middle of the travel and 1 at both ends. At t = 0.75 the weight is 0.5, so
        // the arc is halfway from accent to red, while the cap, using the square, has taken on
        // just a quarter.
        const float weight = std::min(1.0f, 2 * std::fabs(t - 0.5f));
        const Color arc = paint::mix(k.accent, target, weight);
        // The travel is 270 degrees clockwise from lower left (135) to lower right, with the
        // middle pointing straight up.
        g.DrawArc(Pen(k.hoverFill, 8), cx - 49, cy - 49, 98, 98, 135, 270);
        if (t > 0) g.DrawArc(Pen(arc, 8), cx - 49, cy - 49, 98, 98, 135, 270 * t);
        g.FillEllipse(SolidBrush(paint::mix(active ? k.hoverFill : k.buttonFill, target, weight * weight)), cx - 40, cy - 40, 80, 80);
        g.DrawEllipse(Pen(weight > 0.02f ? arc : k.edge, 2), cx - 40, cy - 40, 80, 80);
        for (int n = 0; n < 40; ++n) {
            const float a = n * 2 * kPi / 40, ca = std::cos(a), sa = std::sin(a);
            const Color tick = n % 2 == 0 ? Color(40, 255, 255, 255) : Color(70, 0, 0, 0);
            g.DrawLine(Pen(tick, 1.5f), cx + ca * 34.4f, cy + sa * 34.4f, cx + ca * 38.8f, cy + sa * 38.8f);
        }
        // Near either end the cap is strongly coloured, so the pointer switches to white on red or
        // dark on pale blue to stay legible.
        const Color pointer = weight > 0.6f ? (t >= 0.5f ? Color(255, 255, 255) : Color(16, 40, 64)) : k.fore;
        const float a = (135 + 270 * t) * kPi / 180;
        g.DrawLine(Pen(pointer, 3.5f), cx + std::cos(a) * 12, cy + std::sin(a) * 12, cx + std::cos(a) * 36, cy + std::sin(a) * 36);
        paint::text(g, *family, valueText(i), 13, false, weight > 0.6f ? pointer : k.foreDim, {cx - 30, cy - 9, 60, 18}, 1, 1);
        paint::text(g, *family, L"mellow", 11, false, k.foreDim, {x - 34, cy + 38, 60, 16}, 1, 1);
        paint::text(g, *family, L"max", 11, false, k.foreDim, {x + w - 26, cy + 38, 60, 16}, 1, 1);
        return;
    }
    const float cy = y + 58;
    if (c.style == 1) {
        const Box track{cx - 23, y + 46, 46, 24};
        if (t > 0.5f) {
            plate(g, track, k.accent, active ? k.fore : k.accent, 12);
            g.FillEllipse(SolidBrush(k.onAccent), track.x + track.w - 21, track.y + 3, 18, 18);
        } else {
            plate(g, track, k.hoverFill, active ? k.fore : k.edge, 12);
            g.FillEllipse(SolidBrush(k.buttonFill), track.x + 3, track.y + 3, 18, 18);
        }
    } else {
        g.DrawArc(Pen(k.hoverFill, 4), cx - 26, cy - 26, 52, 52, 135, 270);
        // A range that goes below zero is drawn from twelve o'clock outwards instead of from the
        // left end. At t = 0.25 the sweep is -67.5 degrees, which runs anticlockwise. Logarithmic
        // fields keep the plain arc.
        const SoundField& row = field(i);
        const bool bipolar = row.min < 0 && !row.log;
        const float start = bipolar ? 270.0f : 135.0f, sweep = bipolar ? (t - 0.5f) * 270 : 270 * t;
        if (sweep != 0) g.DrawArc(Pen(k.accent, 4), cx - 26, cy - 26, 52, 52, start, sweep);
        g.FillEllipse(SolidBrush(active ? k.hoverFill : k.buttonFill), cx - 21, cy - 21, 42, 42);
        g.DrawEllipse(Pen(k.edge, 1), cx - 21, cy - 21, 42, 42);
        const float a = (135 + 270 * t) * kPi / 180;
        g.DrawLine(Pen(k.fore, 2.2f), cx + std::cos(a) * 7.35f, cy + std::sin(a) * 7.35f, cx + std::cos(a) * 18.9f,
                   cy + std::sin(a) * 18.9f);
    }
    paint::text(g, *family, valueText(i), 13, false, k.fore, {x - 8, y + 94, w + 16, 18}, 1, 1);
}

void DrumPanelImpl::rink(Gdiplus::Graphics& g) {
    const Box area{13, 70, 470, 468};
    if (!damaged(area)) return;
    const int look = panelSkin();
    const bool light = look == 1;
    const Color ice = light ? Color(238, 246, 250) : Color(look == 2 ? 30 : 44, 190, 220, 240);
    // The transparent edge makes plate skip its thin outline; the thicker border is stroked
    // separately below.
    plate(g, area, ice, Color(0, 0, 0, 0), 30);
    GraphicsPath border;
    Gdiplus::AddRoundedRectangle(border, area.x, area.y, area.w, area.h, 30);
    g.DrawPath(Pen(Color(light ? 255 : 120, 250, 250, 246), 2.5f), border);

    // Skate scratches from a fixed seed: the same on every paint.
    uint32_t x = kScratchSeed;
    // A linear congruential generator; bits 8 to 23 are scaled to 0..1, both ends included. Each
    // scratch takes five numbers in a fixed order, so adding, removing or swapping a call changes
    // the scratches that follow.
    const auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return static_cast<float>((x >> 8) & 0xFFFF) / 65535;
    };
    const Pen scratch(Color(light ? 110 : 16, 255, 255, 255), 1);
    for (int n = 0; n < 16; ++n) {
        const float sx = 13 + 470 * next(), sy = 70 + 468 * next();
        const float length = 90 + 190 * next(), angle = 2 * kPi * next(), bend = (next() - 0.5f) * 70;
        // Both ends are held inside the rink's rectangle, so a long scratch stops at the border.
        const float ex = std::clamp(sx + length * std::cos(angle), 13.0f, 483.0f);
        const float ey = std::clamp(sy + length * std::sin(angle), 70.0f, 538.0f);
        // One point serves as both control points. It is moved from the midpoint at right angles
        // to the drawn direction, by up to 35 units either way, which gives a slight bow.
        const PointF control{(sx + ex) / 2 - bend * std::sin(angle), (sy + ey) / 2 + bend * std::cos(angle)};
        g.DrawBezier(scratch, {sx, sy}, control, control, {ex, ey});
    }
    const int alpha = light ? 150 : 96;
    const Color red = withAlpha(kRinkRed, alpha), blue = withAlpha(kRinkBlue, alpha);
    g.DrawLine(Pen(red, 5), 248, 70, 248, 538);
    g.DrawLine(Pen(blue, 5), 132, 70, 132, 538);
    g.DrawLine(Pen(blue, 5), 364, 70, 364, 538);
    g.DrawEllipse(Pen(blue, 2.5f), 248 - 54, 304 - 54, 108, 108);
    g.FillEllipse(SolidBrush(blue), 243, 299, 10, 10);
    for (const PointF centre : {PointF{74, 188}, PointF{74, 420}, PointF{422, 188}, PointF{422, 420}}) {
        g.DrawEllipse(Pen(red, 2), centre.x - 30, centre.y - 30, 60, 60);
        g.FillEllipse(SolidBrush(red), centre.x - 5, centre.y - 5, 10, 10);
    }
}

}  // namespace qv
