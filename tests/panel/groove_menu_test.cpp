// The groove menu, stepping, play and the flair boxes through the offscreen window; the MIDI and WAV files that leave the panel.
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "groove/library.h"
#include "groove/midi.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"
#include "kit/params.h"
#include "library/pad_render.h"
#include "files/safe_file.h"
#include "library/wav.h"
#include "library_fixture.h"

namespace qv::paneltest {
namespace {

namespace fs = std::filesystem;

// Drives the groove menu, the arrows, Play, the flair boxes and the exports with simulated window
// events, then looks at what reached the engine. A pick travels from the panel to the engine as a
// groove choice; playing() fetches the pattern that came of it, and expectPlaying holds it against
// the pattern readPattern gives for the choice the test expects. State builds up within a test: a
// later step relies on the groove, speed, swing, feel or flair left by the earlier ones, so steps
// cannot be reordered freely. The export tests compare whole files byte by byte with data built
// from the same pattern or pad.
class GrooveMenuTest : public LibraryTest {
protected:
    // The pattern the engine plays now.
    std::unique_ptr<Pattern> playing() {
        auto p = std::make_unique<Pattern>();
        host.engine->copyPattern(*p);
        return p;
    }
    // What readPattern gives for a choice over the live kit's pads.
    std::unique_ptr<Pattern> readFor(const GrooveChoice& choice) {
        auto p = std::make_unique<Pattern>();
        // The pad mask comes from the kit loaded at the moment of the call, so an expectation read
        // before a kit change does not hold after it.
        readPattern(choice, kit().padMask(), *p);
        return p;
    }
    void expectPlaying(const GrooveChoice& choice) {
        const auto got = playing();
        const auto want = readFor(choice);
        EXPECT_EQ(got->id, want->id);
        EXPECT_EQ(got->steps, want->steps);
        EXPECT_EQ(got->swing, want->swing);
        EXPECT_EQ(got->feel, want->feel);
        EXPECT_STREQ(got->name, want->name);
        // Has to stop here when the counts differ, because the loop runs to want->count and would
        // compare hits that got does not have. ASSERT leaves only this helper; the calling test
        // carries on.
        ASSERT_EQ(got->count, want->count) << want->name;
        for (int i = 0; i < want->count; ++i) {
            EXPECT_EQ(got->hits[i].pos, want->hits[i].pos) << i;
            EXPECT_EQ(got->hits[i].pad, want->hits[i].pad) << i;
            EXPECT_EQ(got->hits[i].velocity, want->hits[i].velocity) << i;
            EXPECT_EQ(got->hits[i].length, want->hits[i].length) << i;
        }
    }
    // The defaults describe a groove untouched by the menu: speed 1 is Normal, with 0 for half and
    // 2 for double, and kOwnSetting stands for As written. So choiceOf(id) alone expects the
    // groove as its record has it.
    static GrooveChoice choiceOf(int id, int speed = 1, float swing = kOwnSetting, float feel = kOwnSetting,
                                 const Flair& flair = Flair()) {
        GrooveChoice c;
        c.grooveId = id;
        c.speed = speed;
        c.swing = swing;
        c.feel = feel;
        c.flair = flair;
        return c;
    }
    void useKit(int factory) {
        const auto k = std::make_unique<Kit>(factoryKit(factory));
        panel->useKit(*k);
    }
    // Every groove code of a menu and its submenus.
    static void collectCodes(const std::vector<MenuItem>& items, std::vector<int>& codes) {
        for (const MenuItem& item : items) {
            // An entry with a submenu counts only through its children. Leaves count when their id
            // lies from 100 up to 100 plus the number of grooves, the end excluded; with 50
            // grooves that is 100 to 149. Other leaves are passed over, and repeats are kept so
            // that the caller can detect them.
            if (!item.items.empty()) collectCodes(item.items, codes);
            else if (item.id >= 100 && item.id < 100 + static_cast<int>(factoryGrooves().size())) codes.push_back(item.id);
        }
    }
};

TEST_F(GrooveMenuTest, EveryFactoryGrooveIsListedOnceWithTheKitsOwnStyleFirst) {
    const std::vector<MenuItem> menu = menuOf(box::GrooveName);
    const Box& name = panel->boxes[box::GrooveName];
    // The menu opens at the lower edge of the groove name box, cut to a whole number.
    EXPECT_EQ(window().record().menus.back().y, static_cast<int>(name.y + name.h));
    const std::vector<std::wstring> top = labels(menu);
    // The six fixed entries and the first groove entry are read by index below, so a shorter menu
    // must end the test here.
    ASSERT_GE(top.size(), 7u);
    EXPECT_EQ(std::vector<std::wstring>(top.begin(), top.begin() + 6),
              (std::vector<std::wstring>{L"No groove", L"Speed", L"Swing", L"Feel", L"Save groove as MIDI file...", L"-"}));
    EXPECT_EQ(top[6], L"House Main") << "the House kit's own grooves come first";
    EXPECT_TRUE(menu[4].disabled) << "no groove to save";
    EXPECT_EQ(labels(find(menu, L"Speed")->items), (std::vector<std::wstring>{L"Half speed", L"Normal", L"Double speed"}));
    EXPECT_EQ(labels(find(menu, L"Swing")->items),
              (std::vector<std::wstring>{L"As written", L"Straight", L"Light", L"Medium", L"Heavy (triplets)"}));
    EXPECT_EQ(labels(find(menu, L"Feel")->items),
              (std::vector<std::wstring>{L"As written", L"Tight (machine)", L"Human", L"Loose"}));
    EXPECT_TRUE(find(menu, L"No groove")->checked);
    EXPECT_TRUE(find(menu, L"Speed\nNormal")->checked);
    EXPECT_TRUE(find(menu, L"Swing\nAs written")->checked);

    // The other styles follow in the kits' display order, the percussion styles after a line.
    const std::vector<std::wstring> tail(std::find(top.begin(), top.end(), L"Techno"), top.end());
    EXPECT_EQ(tail, (std::vector<std::wstring>{L"Techno", L"Trance", L"DnB", L"Jungle", L"Hip-Hop", L"Trap", L"Synthwave",
                                               L"Electro", L"Breakbeat", L"Lo-fi Chill", L"Pop Rock", L"GM Acoustic",
                                               L"Jazz", L"Metal", L"-", L"Latin", L"Afro", L"Middle Eastern", L"Indian",
                                               L"Orchestral", L"Foley", L"Metal and Bells", L"Synthetic"}));
    // House Main is in this same menu, so the check depends on find comparing whole labels and not
    // their beginnings.
    EXPECT_EQ(find(menu, L"House"), nullptr) << "the own style is not repeated";

    std::vector<int> codes;
    collectCodes(menu, codes);
    // The two checks work as a pair. The codes come from a range exactly as long as the library,
    // so if there are as many codes as grooves and no code repeats, no groove can be missing.
    EXPECT_EQ(codes.size(), factoryGrooves().size());
    EXPECT_EQ(std::set<int>(codes.begin(), codes.end()).size(), codes.size());

    // A family is a submenu of its records by variation name.
    const MenuItem* family = find(menu, L"House Main");
    ASSERT_NE(family, nullptr);
    ASSERT_FALSE(family->items.empty());
    EXPECT_EQ(family->items[0].text, L"Main");
    EXPECT_EQ(family->items[1].text, L"Variation");

    // A kit of one's own has no style of its own.
    panel->engine().setKitName("Mine", 2);
    // The six fixed entries stay in place, so index 6 is again the first groove entry: now the
    // House style instead of its House Main family.
    const std::vector<std::wstring> mine = labels(menuOf(box::GrooveName));
    EXPECT_EQ(mine[6], L"House");
}

TEST_F(GrooveMenuTest, ChoosingAGrooveOrItsShapingPlaysWhatReadGrooveGives) {
    choose(box::GrooveName, L"House Main\nBusy");
    // The newline in a pick separates menu levels. House Main, then Busy, has to lead to the same
    // groove as variation 2 of family 0.
    const int busy = variationId(0, 2);
    expectPlaying(choiceOf(busy));
    EXPECT_TRUE(find(menuOf(box::GrooveName), L"House Main\nBusy")->checked);
    // Reads the menu opened by the line above instead of opening another. The family entry is
    // ticked along with the variation, so the way to the current groove shows from the top level.
    EXPECT_TRUE(find(window().record().menus.back().items, L"House Main")->checked);

    struct Step {
        const wchar_t* pick;
        int speed;
        float swing, feel;
    };
    // Each row holds one pick and the complete choice expected after it, with what earlier rows
    // left. After Loose, for example, the double speed and the swing of one third still stand; a
    // new row must carry on from the one before.
    const Step steps[] = {
        {L"Speed\nDouble speed", 2, kOwnSetting, kOwnSetting},
        {L"Swing\nHeavy (triplets)", 2, 0.33333334f, kOwnSetting},
        {L"Feel\nLoose", 2, 0.33333334f, 1.3f},
        {L"Swing\nStraight", 2, 0, 1.3f},
        {L"Swing\nAs written", 2, kOwnSetting, 1.3f},
        {L"Speed\nHalf speed", 0, kOwnSetting, 1.3f},
        {L"Feel\nHuman", 0, kOwnSetting, 0.6f},
    };
    for (const Step& s : steps) {
        choose(box::GrooveName, s.pick);
        // Names the failing row in the output. The label is narrowed character by character, which
        // works because these picks are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(s.pick, s.pick + std::wcslen(s.pick)).c_str());
        expectPlaying(choiceOf(busy, s.speed, s.swing, s.feel));
        EXPECT_TRUE(find(menuOf(box::GrooveName), s.pick)->checked);
    }

    // The jazz grooves swing backwards as written, and As written brings that back.
    useKit(21);
    choose(box::GrooveName, L"Swing\nStraight");
    EXPECT_EQ(playing()->swing, 0);
    choose(box::GrooveName, L"Swing\nAs written");
    // The written swing is looked up through the id that plays now. It must be below zero for this
    // case to show anything: with a written swing of 0, Straight and As written would give the
    // same result.
    const GrooveRecord* own = findGroove(playing()->id);
    ASSERT_NE(own, nullptr);
    EXPECT_LT(own->swing, 0);
    EXPECT_EQ(playing()->swing, own->swing);

    choose(box::GrooveName, L"No groove");
    EXPECT_EQ(playing()->id, -1);
    EXPECT_EQ(playing()->count, 0);
}

TEST_F(GrooveMenuTest, SteppingWrapsAroundTheLibrary) {
    pressBox(box::NextGroove);  // no groove yet: the kit's own
    expectPlaying(choiceOf(panel->ownGroove()));
    // The wrap below rests on this: the House kit's own groove is the first in the library, so one
    // step back has to land on the last.
    EXPECT_EQ(playing()->id, 0);
    pressBox(box::PrevGroove);
    // grooveAt goes by position while a choice goes by id, so the id is taken from the record
    // found there.
    const GrooveRecord* last = grooveAt(static_cast<int>(factoryGrooves().size()) - 1);
    expectPlaying(choiceOf(last->id));
    pressBox(box::NextGroove);
    EXPECT_STREQ(playing()->name, "House Main");
    pressBox(box::NextGroove);
    expectPlaying(choiceOf(grooveAt(1)->id));
}

TEST_F(GrooveMenuTest, PlayWithSongAndPianoRoll) {
    pressBox(box::Play);
    EXPECT_EQ(playing()->id, panel->ownGroove()) << "Play without a groove starts the kit's own";
    EXPECT_TRUE(host.engine->ownPlay());
    pressBox(box::Play);
    EXPECT_FALSE(host.engine->ownPlay());

    const bool song = host.engine->withSong();
    pressBox(box::WithSong);
    EXPECT_EQ(host.engine->withSong(), !song);

    host.hx = true;  // the piano roll button shows inside the host
    // The boxes are laid out anew after the host flag changes, so that the piano roll button has
    // its place before it is pressed.
    panel->layout();
    // Both are switched on first; otherwise the two false results below could simply be the state
    // from before.
    host.engine->setWithSong(true);
    host.engine->setOwnPlay(true);
    host.calls.clear();
    pressBox(box::PianoRoll);
    EXPECT_EQ(host.count(HostCall::PianoRoll), 1);
    EXPECT_FALSE(host.engine->withSong());
    EXPECT_FALSE(host.engine->ownPlay()) << "the groove does not play twice";

    choose(box::GrooveName, L"No groove");
    // Counted after choose, which opens a menu itself, so the one extra menu below can only come
    // from the piano roll button.
    const size_t menus = window().record().menus.size();
    host.calls.clear();
    pressBox(box::PianoRoll);
    EXPECT_EQ(host.count(HostCall::PianoRoll), 0);
    EXPECT_EQ(window().record().menus.size(), menus + 1) << "an empty groove opens the groove menu";

    panel->engine().setKitName("Mine", 2);
    // A kit with a name of its own has no style to take a groove from, and Play falls back to
    // House Main.
    pressBox(box::Play);
    EXPECT_STREQ(playing()->name, "House Main");
}

TEST_F(GrooveMenuTest, FlairBoxesRollAgainAndTheSwitch) {
    showTab(box::TabFlair);
    // Each flair part has four boxes in a row: 0 is how often, 1 how long, 2 where and 3 the
    // amount. The amount box of a part thus sits at FlairFirst + part * 4 + 3.
    const auto boxOf = [](int part, int setting) { return box::FlairFirst + part * 4 + setting; };
    const auto rightClick = [this](int b) {
        const Box& where = panel->boxes[b];
        right(where.x + where.w / 2, where.y + where.h / 2);
    };

    // With no groove, a flair box first picks the kit's own.
    pressBox(boxOf(Flair::Fills, 0));
    Flair expected;
    expected.on = 1;
    expected.parts[Flair::Fills].howOften = 8;
    EXPECT_EQ(playing()->id, panel->ownGroove());
    expectPlaying(choiceOf(panel->ownGroove(), 1, kOwnSetting, kOwnSetting, expected));
    EXPECT_EQ(panel->flairLabel(boxOf(Flair::Fills, 0)), L"Every 8 bars");

    pressBox(boxOf(Flair::Fills, 0));
    EXPECT_EQ(panel->flairLabel(boxOf(Flair::Fills, 0)), L"Off") << "after every 8 bars comes Off";
    rightClick(boxOf(Flair::Pauses, 0));
    EXPECT_EQ(panel->flairLabel(boxOf(Flair::Pauses, 0)), L"Every 8 bars") << "before Off comes every 8 bars";
    // Together with the click above these make five steps back, from Off round to Off again. The
    // circle therefore has five places: Off and four intervals.
    rightClick(boxOf(Flair::Pauses, 0));
    rightClick(boxOf(Flair::Pauses, 0));
    rightClick(boxOf(Flair::Pauses, 0));
    rightClick(boxOf(Flair::Pauses, 0));
    EXPECT_EQ(panel->flairLabel(boxOf(Flair::Pauses, 0)), L"Off");
    pressBox(boxOf(Flair::Pauses, 3));
    EXPECT_EQ(panel->flairLabel(boxOf(Flair::Pauses, 0)), L"Every 4 bars") << "touching a part that is off starts it";
    EXPECT_EQ(panel->flairLabel(boxOf(Flair::Pauses, 3)), L"25 %") << "from 100 % round to 25 %";
    pressBox(boxOf(Flair::Hits, 1));
    EXPECT_EQ(panel->flairLabel(boxOf(Flair::Hits, 1)), L"Half a beat");
    pressBox(boxOf(Flair::Variations, 2));
    EXPECT_EQ(panel->flairLabel(boxOf(Flair::Variations, 2)), L"Middle");

    expected.parts[Flair::Fills].howOften = 0;
    // The members follow the order of the boxes. The 4 bars and the 0.25 come from the one click
    // on the amount box; the 4 and the 2 between them were not touched by a click.
    expected.parts[Flair::Pauses] = {4, 4, 2, 0.25f};
    expected.parts[Flair::Hits].howLong = 2;
    expected.parts[Flair::Variations].where = 1;
    ASSERT_EQ(host.engine->groove().flair.parts[Flair::Pauses].amount, 0.25f);
    expectPlaying(choiceOf(panel->ownGroove(), 1, kOwnSetting, kOwnSetting, expected));

    pressBox(box::FlairOn);
    EXPECT_EQ(host.engine->groove().flair.on, 0);
    pressBox(box::RollAgain);
    // A roll computes the next seed from the current one, here 1, which gives 1015568748. The
    // arithmetic is unsigned so that it wraps at 32 bits; overflow in a signed integer would be
    // undefined.
    expected.seed = static_cast<int32_t>(1u * 1664525u + 1013904223u);
    EXPECT_EQ(host.engine->groove().flair.on, 1) << "rolling again switches flair on";
    EXPECT_EQ(host.engine->groove().flair.seed, expected.seed);
    expectPlaying(choiceOf(panel->ownGroove(), 1, kOwnSetting, kOwnSetting, expected));
    pressBox(box::RollAgain);
    // The second roll starts from the first one's result, so repeated rolls run through a fixed
    // sequence. This product is far beyond 32 bits and does wrap.
    expected.seed = static_cast<int32_t>(static_cast<uint32_t>(expected.seed) * 1664525u + 1013904223u);
    EXPECT_EQ(host.engine->groove().flair.seed, expected.seed);
    expectPlaying(choiceOf(panel->ownGroove(), 1, kOwnSetting, kOwnSetting, expected));
}

TEST_F(GrooveMenuTest, TheGrooveAndThePadLeaveAsFilesThroughADragOrASaveDialog) {
    setPad(0, PadField::Note, 40);  // the kit's notes go into the file
    choose(box::GrooveName, L"House Main\nMain");
    const auto pattern = playing();
    int notes[kPadCount];
    noteMapOf(kit(), notes);
    ASSERT_EQ(notes[0], 40);
    // The reference for the saved and the dragged file alike. It uses the engine's tempo at this
    // moment, so the tempo must stay put until both have been compared.
    const std::vector<uint8_t> midi = grooveMidi(*pattern, notes, host.engine->tempo());
    std::vector<unsigned char> bytes;

    const std::string saved = (root / "out" / "groove.mid").string();
    fs::create_directories(root / "out");
    // The answer to the save dialog has to be queued before the menu pick that opens the dialog.
    window().script().savePaths.push_back(saved);
    choose(box::GrooveName, L"Save groove as MIDI file...");
    ASSERT_EQ(window().record().saves.size(), 1u);
    EXPECT_EQ(window().record().saves[0].name, "House Main.mid");
    EXPECT_EQ(window().record().saves[0].fileType, "mid");
    ASSERT_TRUE(readFile(saved, bytes).ok());
    EXPECT_TRUE(bytes == midi);

    const Box& view = panel->boxes[box::GrooveView];
    down(view.x + 20, view.y + view.h / 2);
    move(view.x + 40, view.y + view.h / 2);
    up();
    ASSERT_EQ(window().record().drags.size(), 1u);
    // A drag hands over a path, so the file is written to the temporary folder, named after the
    // groove, and can be read back once the drag is recorded.
    EXPECT_EQ(window().record().drags[0], temporary() + "/Quorvanta/House Main.mid");
    ASSERT_TRUE(readFile(window().record().drags[0], bytes).ok());
    EXPECT_TRUE(bytes == midi);

    // Rendered separately from the panel's own export. The byte comparison holds only as long as
    // rendering the same pad with the same arguments repeats exactly.
    const std::vector<unsigned char> wav = wavBytes(renderPad(kit(), 0, 1.0f, 48000, 12), 48000);
    const Box& wave = panel->boxes[box::Wave];
    down(wave.x + 20, wave.y + wave.h / 2);
    move(wave.x + 40, wave.y + wave.h / 2);
    up();
    ASSERT_EQ(window().record().drags.size(), 2u);
    EXPECT_EQ(window().record().drags[1], temporary() + "/Quorvanta/House - Kick.wav");
    ASSERT_TRUE(readFile(window().record().drags[1], bytes).ok());
    EXPECT_TRUE(bytes == wav);

    // One right click uses both queued answers: the menu pick first, then the path for the save
    // dialog that the pick opens.
    window().script().savePaths.push_back((root / "out" / "kick.wav").string());
    window().script().menus.push_back(MenuPick::byLabel(L"Save pad as WAV file..."));
    const Box kick = padBox(0);
    right(kick.x + kick.w / 2, kick.y + kick.h / 2);
    ASSERT_EQ(window().record().saves.size(), 2u);
    EXPECT_EQ(window().record().saves[1].name, "House - Kick.wav");
    EXPECT_EQ(window().record().saves[1].fileType, "wav");
    ASSERT_TRUE(readFile((root / "out" / "kick.wav").string(), bytes).ok());
    EXPECT_TRUE(bytes == wav);

    // A folder where the file would go: the save says it failed.
    fs::create_directories(root / "out" / "taken.mid");
    window().script().savePaths.push_back((root / "out" / "taken.mid").string());
    choose(box::GrooveName, L"Save groove as MIDI file...");
    EXPECT_EQ(messages(), std::vector<std::wstring>{L"The MIDI file could not be written there."});
}

}  // namespace
}  // namespace qv::paneltest
