// The panel's three colour schemes and the small drawing helpers its painters share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdiplus.h"

namespace qv {

// One colour scheme. padShade (0..255) darkens the stickers; padPlate is the translucent plate under a pad.
struct Skin {
    const wchar_t* title;
    Gdiplus::Color backTop, backBottom, headerBand, sticks, plateFill, edge, fore, foreDim, accent, onAccent,
        hoverFill, buttonFill, padFace;
    int padShade;
    Gdiplus::Color padPlate;
};

extern const Skin kSkins[3];

// Replaces `out` by the outline of sticker shape `shape` (0..6) centred at (cx, cy), radius
// size x scale, turned by rot radians.
void stickerShape(std::vector<Gdiplus::PointF>& out, int shape, float cx, float cy, float size, float rot, float scale);
// The 32-bit FNV-1a hash of a name, which picks a sticker's shape, colours and tilt.
uint32_t stickerHash(const char* name);
// The width of a text set in capitals, in em: the lettering room a sticker name takes.
float capsWidth(const std::wstring& text);
// The current scheme (panelSkin()).
const Skin& skin();

namespace paint {

using Gdiplus::Color;

constexpr Color withAlpha(Color c, int alpha) { return Color(static_cast<uint8_t>(alpha), c.red, c.green, c.blue); }
constexpr Color opaque(Color c) { return withAlpha(c, 255); }
// Each of red, green and blue as a + (b - a) f, opaque.
Color mix(Color a, Color b, float f);
// Red, green and blue times (255 - shade) / 255 (integer division), alpha kept.
Color darken(Color c, int shade);

// Text in the panel font family: regular or bold at `size`, aligned in a rectangle
// (0 near, 1 centre, 2 far for both axes).
void text(Gdiplus::Graphics& g, const Gdiplus::FontFamily& family, const std::wstring& s, float size, bool bold,
          Color colour, Gdiplus::RectF where, int horizontal, int vertical);

}  // namespace paint

}  // namespace qv
