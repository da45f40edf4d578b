// The panel's pictures checked by pixel properties: skins, lettering, selection, meter, stickers and hit flashes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "panel/panel_skin.h"
#include "tests/engine/drums_probe.h"
#include "panel_fixture.h"

namespace qv::paneltest {
namespace {

using Gdiplus::Color;

// Adds the absolute differences of the three channels, so equal colours give 0 and black against
// white gives 765. Alpha plays no part, so two colours that differ in opacity alone count as the
// same.
int distance(Color a, Color b) {
    return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}

// Pixels of a box (panel units) within `tolerance` of a colour.
int countNear(const Picture& p, const Box& b, float s, Color colour, int tolerance) {
    // The box is scaled first and then truncated to pixels, with the far edge left out: x 10 and
    // width 5 at scale 2 cover columns 20 to 29.
    int n = 0;
    for (int y = int(b.y * s); y < int((b.y + b.h) * s); ++y)
        for (int x = int(b.x * s); x < int((b.x + b.w) * s); ++x)
            if (distance(p.at(x, y), colour) <= tolerance) ++n;
    return n;
}

// Takes panel units, so one probe point serves each scale: (484, 600) at scale 2 reads pixel (968,
// 1200).
Color at(const Picture& p, float x, float y, float s) { return p.at(int(x * s), int(y * s)); }

// Blends linearly from backTop at y 0 to backBottom at y 708. The y is in panel units, so the
// expected colour doesn't depend on the scale.
Color gradientAt(const Skin& k, float y) {
    const float f = y / 708;
    // The difference is taken in int, so a channel may fall as well as rise down the panel.
    // Halfway between 20 and 41 is 30.5, which rounds to 31.
    auto channel = [f](int a, int b) { return static_cast<uint8_t>(std::lround(a + (b - a) * f)); };
    return Color(channel(k.backTop.red, k.backBottom.red), channel(k.backTop.green, k.backBottom.green),
                 channel(k.backTop.blue, k.backBottom.blue));
}

struct Look {
    int skin;
    float scale;
};

class PanelLookTest : public PanelTest, public ::testing::WithParamInterface<Look> {
protected:
    // The order matters: the base SetUp opens the panel at the scale it finds in the field, and it
    // also sets skin 0, so the skin under test has to be set after it.
    void SetUp() override {
        scale = GetParam().scale;
        PanelTest::SetUp();
        setPanelSkin(GetParam().skin);
    }
};

TEST_P(PanelLookTest, EveryTabShowsTheSkinLetteringSelectionAndAnEmptyMeter) {
    const Skin& k = kSkins[GetParam().skin];
    const float s = scale;
    struct TabCase {
        int box, tab;
    };
    for (const TabCase t : {TabCase{box::TabQuick, DrumPanelImpl::QuickTab}, TabCase{box::TabSound, DrumPanelImpl::SoundTab},
                            TabCase{box::TabPad, DrumPanelImpl::PadTab}, TabCase{box::TabMaster, DrumPanelImpl::MasterTab},
                            TabCase{box::TabFlair, DrumPanelImpl::FlairTab}}) {
        // Each pass really clicks the tab and then paints in full, so the picture read below
        // already shows the new selection.
        pressBox(t.box);
        window().paint();
        const Picture p = window().picture();
        // A wrong width ends the test here, because the probes below turn panel units into pixels
        // with s and would read the wrong places.
        ASSERT_EQ(p.width, panelWidth());
        SCOPED_TRACE(testing::Message() << "tab box " << t.box << " skin " << GetParam().skin << " scale " << s);
        // The backdrop between the strip's boxes is the skin's gradient.
        EXPECT_LE(distance(at(p, 484, 600, s), gradientAt(k, 600)), 6);
        EXPECT_LE(distance(at(p, 8, 30, s), k.headerBand), 3) << "the header band";
        // Lettering in the hint box and on every tab label.
        EXPECT_GT(countNear(p, panel->boxes[box::Hint], s, k.fore, 40), 150 * s * s);
        // The number of lettering pixels grows with the area, hence s squared: a label needs more
        // than 25 at scale 1 and more than 100 at scale 2.
        for (int b : {box::TabQuick, box::TabSound, box::TabPad, box::TabMaster, box::TabFlair}) {
            // Just the pressed tab counts as lit; its label then has to be in the colour meant for
            // the accent fill instead of the normal one.
            const bool lit = b == t.box;
            EXPECT_GT(countNear(p, panel->boxes[b], s, lit ? k.onAccent : k.fore, 40), 25 * s * s) << b;
            EXPECT_LE(distance(at(p, panel->boxes[b].x + 4, panel->boxes[b].y + 15, s), lit ? k.accent : k.buttonFill), 6)
                << "box " << b << (lit ? " lit" : " unlit");
        }
        // The selected pad's outline is the accent colour; the others' is not.
        const Box a1 = padBox(0), a2 = padBox(1);
        // Relies on a newly opened panel having its first pad selected; the tab clicks leave that
        // as it is.
        EXPECT_LE(distance(at(p, a1.x + 2.5f, a1.y + 54, s), k.accent), 40);
        // The limits of 40 and 90 lie well apart, so no single outline colour could pass both
        // checks.
        EXPECT_GT(distance(at(p, a2.x + 2.5f, a2.y + 54, s), k.accent), 90);
        // At rest the meter's 32 segments are all unlit.
        const Box& m = panel->boxes[box::Meter];
        // Each probe lies two units inside its segment. With a meter 320 units wide, segment 3
        // would be read 32 units from the left edge.
        for (int i = 0; i < 32; ++i)
            EXPECT_LE(distance(at(p, m.x + i * m.w / 32 + 2, m.y + 17, s), paint::opaque(k.hoverFill)), 6) << "segment " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(SkinsAndScales, PanelLookTest,
                         ::testing::Values(Look{0, 1.0f}, Look{1, 1.0f}, Look{2, 1.0f}, Look{0, 2.0f}, Look{1, 2.0f},
                                           Look{2, 2.0f}),
                         [](const auto& info) {
                             // Builds names such as Classic100 and Dark200. GoogleTest needs them
                             // unique, and any scale above 1 becomes 200, so a further scale needs
                             // its own text here.
                             return std::string(info.param.skin == 0 ? "Classic" : info.param.skin == 1 ? "Light" : "Dark") +
                                    (info.param.scale > 1 ? "200" : "100");
                         });

// A point inside a pad's sticker body, below its lettering.
Color stickerBody(const Picture& p, int position) {
    // Applies no scale, so the point is right only at scale 1, the fixture's default.
    const Box b = padBox(position);
    return p.at(int(b.x + 54), int(b.y + 54 + 28));
}

TEST_F(PanelTest, StickersFollowTheNameAlone) {
    setPadName(0, "Kick");
    setPadName(5, "Kick");
    setPadName(10, "Open hat");
    // Moves the selection away from the pads compared below, since a selected pad has an outline
    // of its own.
    panel->select(15);
    window().paint();
    const Picture p = window().picture();
    // The two kicks match pixel for pixel inside the sticker, wherever they sit.
    const Box a = padBox(0), b = padBox(5);
    // Compares 51 by 51 pixels, each at the same offset from its own pad's corner; every mismatch
    // adds one.
    int differing = 0;
    for (int dy = -20; dy <= 30; ++dy)
        for (int dx = -25; dx <= 25; ++dx)
            differing += p.at(int(a.x + 54 + dx), int(a.y + 57 + dy)) != p.at(int(b.x + 54 + dx), int(b.y + 57 + dy));
    EXPECT_EQ(differing, 0);
    // Kick hashes to the yellow sticker, Open hat to the black one.
    EXPECT_EQ(stickerHash("Kick"), 754690623u);
    // Pinning both hashes separates the two causes of a failure: a changed hash fails here, a
    // changed palette only in the colour checks.
    EXPECT_EQ(stickerHash("Open hat"), 4169025332u);
    EXPECT_LE(distance(stickerBody(p, 0), Color(0xFF, 0xD0, 0x00)), 3);
    EXPECT_LE(distance(stickerBody(p, 10), Color(0x12, 0x14, 0x13)), 3);
    // The two expected colours are 237 + 188 + 19 = 444 apart, so 300 leaves ample room for the
    // tolerance of 3 on each.
    EXPECT_GT(distance(stickerBody(p, 0), stickerBody(p, 10)), 300);
    // A new name changes the sticker at once.
    setPadName(5, "Open hat");
    window().paint();
    EXPECT_EQ(window().picture().at(int(b.x + 54), int(b.y + 82)), window().picture().at(int(padBox(10).x + 54), int(padBox(10).y + 82)));
}

TEST(PanelStickers, CapsWidthsAndHashes) {
    EXPECT_NEAR(capsWidth(L"KICK"), 2.49f, 1e-5);
    EXPECT_NEAR(capsWidth(L"OPEN HAT"), 5.29f, 1e-5);
    EXPECT_NEAR(capsWidth(L"TR-808"), 0.62f + 0.72f + 0.72f + 1.8f, 1e-5);
    EXPECT_EQ(stickerHash(""), 2166136261u) << "an in-use pad without a name gets the offset basis";
    std::vector<Gdiplus::PointF> outline;
    for (int shape = 0; shape <= 7; ++shape) {
        // The vector is reused without being cleared. The corner check after the loop reads
        // outline[1] and so needs stickerShape to replace the old points, not append to them.
        stickerShape(outline, shape, 100, 50, 10, 0, 1);
        ASSERT_GE(outline.size(), 4u);
        for (const auto& point : outline) {
            // The limit holds for each axis by itself and lets a point go 6 % past the radius of
            // 10.
            EXPECT_LE(std::fabs(point.x - 100), 10.6f);
            EXPECT_LE(std::fabs(point.y - 50), 10.6f);
        }
    }
    stickerShape(outline, 3, 0, 0, 10, 0.5f, 2);  // turned and scaled: the corners keep their radius
    // Turning about the origin keeps a corner's distance, so only the size counts: radius 10 times
    // scale 2 times hypot(1, 0.78), about 25.36.
    EXPECT_NEAR(std::hypot(outline[1].x, outline[1].y), 20 * std::hypot(1.0f, 0.78f), 1e-3);
}

TEST_F(PanelTest, AHitFlashesThePadAndFadesOverTheFollowingPolls) {
    panel->select(15);
    window().tick(2);
    window().paint();
    const Color resting = stickerBody(window().picture(), 0);
    hit(0);
    window().tick();
    EXPECT_EQ(panel->flash[0], 0.78f) << "lit at 1, then the first decay";
    window().paint();
    const Color lit = stickerBody(window().picture(), 0);
    EXPECT_GT(lit.red + lit.green + lit.blue, resting.red + resting.green + resting.blue + 60) << "a white veil";
    float last = panel->flash[0];
    // Starts at 1 because the poll that lit the pad has already made the first decay. The limit of
    // 40 ends the loop should a flash never reach zero.
    int ticks = 1;
    while (panel->flash[0] > 0 && ticks < 40) {
        window().tick();
        ++ticks;
        EXPECT_LT(panel->flash[0], last);
        last = panel->flash[0];
    }
    EXPECT_EQ(ticks, 13) << "gone after thirteen polls";
    window().paint();
    EXPECT_EQ(stickerBody(window().picture(), 0), resting);
}

TEST_F(PanelTest, AHitOnAnotherBankLightsItsBankButton) {
    // Pad 16 is the first of the second bank while the grid still shows the first, so the hit can
    // be seen only on the bank's button.
    hit(16);
    window().tick();
    EXPECT_GT(panel->flash[16], 0);
    window().paint();
    const Skin& k = skin();
    const Box& c = panel->boxes[box::BankA + 1];
    EXPECT_LE(distance(window().picture().at(int(c.x + c.w - 8), int(c.y + 8)), k.fore), 6) << "the bank's dot lights";
    // Together with the poll above this makes fourteen, one more than a flash lasts.
    window().tick(13);
    EXPECT_EQ(panel->flash[16], 0);
    window().paint();
    EXPECT_LE(distance(window().picture().at(int(c.x + c.w - 8), int(c.y + 8)), k.accent), 6);
}

TEST_F(PanelTest, MeterShowsThePeakAndTheLimiter) {
    DrumsProbe::setMeters(*host.engine, {1.0f, 0.0f, 0.97f});
    window().tick();
    window().paint();
    const Skin& k = skin();
    const Box& m = panel->boxes[box::Meter];
    const Picture p = window().picture();
    // Segments 0 to 27 show the level in the accent colour and 28 to 30 in red. Segment 31 is left
    // out because it belongs to the limiter.
    for (int i = 0; i < 31; ++i)
        EXPECT_LE(distance(p.at(int(m.x + i * m.w / 32 + 2), int(m.y + 17)), i < 28 ? k.accent : Color(0xE8, 0x48, 0x28)), 6) << i;
    EXPECT_LE(distance(p.at(int(m.x + 31 * m.w / 32 + 2), int(m.y + 17)), paint::opaque(k.hoverFill)), 6)
        << "a gain of exactly 0.97 is not limiting";
    DrumsProbe::setMeters(*host.engine, {1.0f, 0.0f, 0.5f});
    window().tick();
    window().paint();
    EXPECT_LE(distance(window().picture().at(int(m.x + 31 * m.w / 32 + 2), int(m.y + 17)), Color(0xE8, 0x48, 0x28)), 6);
}

TEST_F(PanelTest, PaintWithNothingDueDrawsNothing) {
    window().paint();
    // These polls let pending work such as the waveform add its damage, which the next full paint
    // then clears. Without them paintDamage could still find something to draw.
    window().tick(2);
    window().paint();
    window().paintDamage();  // nothing was damaged since
    EXPECT_EQ(window().lastPainted().width, 0);
    EXPECT_EQ(window().lastPainted().height, 0);
}

}  // namespace
}  // namespace qv::paneltest
