// The pad, layer and routing menus through the offscreen window: pads and layers copied exactly, sounds saved and loaded, outputs.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "library/kit_text.h"
#include "library/library_files.h"
#include "library_fixture.h"

namespace qv::paneltest {
namespace {

namespace fs = std::filesystem;

// Expected in full when the clipboard text cannot be read as a sound, even if it begins with the
// right word.
constexpr const wchar_t* kNoSoundText =
    L"The clipboard does not hold a Quorvanta sound. Copy the whole text that starts with QUORPAD: and try again.";

// The helpers put the answer to a menu in the window's script and then right-click, because the
// menu is answered while the click is handled. What the panel built can be read from the window's
// record afterwards. Pads are counted from 0 across the banks.
class PadMenuTest : public LibraryTest {
protected:
    // Right-clicks pad `pad` (showing its bank) and answers the menu with `pick`.
    void padMenu(int pad, MenuPick pick) {
        // The bank has to be on show before its pad can be clicked: with 16 pads to a bank, pad 40
        // is in the third bank, at place 8.
        pressBox(box::BankA + pad / kPadsPerBank);
        window().script().menus.push_back(std::move(pick));
        const Box where = padBox(pad % kPadsPerBank);
        right(where.x + where.w / 2, where.y + where.h / 2);
    }
    // Id 0 picks nothing, so the menu can be read without changing the kit. The entries are
    // returned as a copy that later menus do not touch.
    std::vector<MenuItem> padMenuOf(int pad) {
        padMenu(pad, MenuPick::byId(0));
        return window().record().menus.back().items;
    }
    // Right-clicks layer tab `layer` of the SOUND tab and answers with `id`.
    void layerMenu(int layer, int id) {
        // The layer tabs can be clicked only while the SOUND tab is on show, so their boxes are
        // read after the switch. In the tests below id 1 copies, 2 pastes, 3 splits the velocity
        // range and 0 picks nothing.
        if (panel->tab != DrumPanelImpl::SoundTab) showTab(box::TabSound);
        window().script().menus.push_back(MenuPick::byId(id));
        const Box& where = panel->boxes[box::Layer1 + layer];
        right(where.x + where.w / 2, where.y + where.h / 2);
    }
    // Every stored value of two pads, the pad field `except` left out.
    static void expectSamePad(const Pad& a, const Pad& b, std::initializer_list<int> except) {
        EXPECT_STREQ(a.name, b.name);
        // Values are compared exactly, without a tolerance, because a copied or restored pad may
        // not lose precision on the way. An empty except list compares the whole pad.
        for (int f = 0; f < kPadFieldCount; ++f)
            if (std::find(except.begin(), except.end(), f) == except.end()) {
                EXPECT_EQ(a.fx[f], b.fx[f]) << "pad field " << f;
            }
        for (int l = 0; l < kLayerCount; ++l)
            for (int f = 0; f < kSoundFieldCount; ++f) EXPECT_EQ(a.layers[l][f], b.layers[l][f]) << l << "/" << f;
    }
};

// The texts that can be chosen at one menu level. Submenus count by their own text; their entries
// are not looked at.
std::vector<std::wstring> enabled(const std::vector<MenuItem>& items) {
    std::vector<std::wstring> out;
    for (const MenuItem& item : items)
        if (!item.separator && !item.disabled) out.push_back(item.text);
    return out;
}

TEST_F(PadMenuTest, AnEmptyPadOffersOnlyWhatNeedsNoSound) {
    const std::vector<MenuItem> full = padMenuOf(0);
    EXPECT_EQ(labels(full),
              (std::vector<std::wstring>{L"Rename", L"Copy pad", L"Paste pad", L"Clear pad", L"-", L"My sounds",
                                         L"Sound from a kit", L"Save sound as...", L"Share this sound (shows its file)",
                                         L"Save pad as WAV file...", L"Copy sound as text", L"Paste sound from text",
                                         L"Open the sounds folder"}));
    EXPECT_TRUE(full[2].disabled) << "nothing copied yet";

    // The rest of the test rests on pad 40 having no sound, so it stops here if the kit gives it
    // one.
    ASSERT_FALSE(panel->engine().padInUse(40));
    EXPECT_EQ(enabled(padMenuOf(40)), (std::vector<std::wstring>{L"My sounds", L"Sound from a kit",
                                                                  L"Paste sound from text", L"Open the sounds folder"}));
    // Copying from pad 0 is what makes Paste pad available on the empty pad.
    padMenu(0, MenuPick::byLabel(L"Copy pad"));
    EXPECT_EQ(enabled(padMenuOf(40)), (std::vector<std::wstring>{L"Paste pad", L"My sounds", L"Sound from a kit",
                                                                  L"Paste sound from text", L"Open the sounds folder"}));
    // Copied out of the menu, because the temporary that find points into is gone after this
    // statement.
    const std::vector<MenuItem> mine = find(padMenuOf(40), L"My sounds")->items;
    EXPECT_EQ(labels(mine), std::vector<std::wstring>{L"Save a sound and it appears here"});
    // With no sounds saved, the submenu holds a greyed line instead of being empty.
    EXPECT_TRUE(mine[0].disabled);
}

TEST_F(PadMenuTest, PastingAPadCopiesItExactlyButKeepsTheNoteOfItsPlace) {
    // Values that differ from the ones the kit came with, one on the pad and one on its second
    // layer, so a paste that took only part of the pad would show.
    setPad(0, PadField::Output, 5);
    setLayer(0, 1, LayerField::Decay, 0.77f);
    const Pad source = kit().pads[0];
    padMenu(0, MenuPick::byLabel(L"Copy pad"));
    const float note = kit().pads[20].fx[PadField::Note];
    // Forgets the calls made so far, so the counts at the end belong to the paste alone.
    host.calls.clear();
    padMenu(20, MenuPick::byLabel(L"Paste pad"));
    const Pad pasted = kit().pads[20];
    expectSamePad(pasted, source, {PadField::Note});
    EXPECT_EQ(pasted.fx[PadField::Note], note);
    EXPECT_EQ(pasted.fx[PadField::Output], 5) << "the source's output comes along";
    // However many fields a paste writes, the host hears of one change and one new state.
    EXPECT_EQ(host.count(HostCall::KitChanged), 1);
    EXPECT_EQ(host.count(HostCall::State), 1);
}

TEST_F(PadMenuTest, ClearingAPadLeavesItEmptyOnItsNoteAndUndoBringsItBack) {
    // Gives undo its reference before the edit, as the main menu tests do in their SetUp.
    window().tick(6);
    const Pad snare = kit().pads[2];
    padMenu(2, MenuPick::byLabel(L"Clear pad"));
    EXPECT_FALSE(panel->engine().padInUse(2));
    // The note belongs to the pad's place and not to its sound, so clearing leaves it.
    EXPECT_EQ(kit().pads[2].fx[PadField::Note], snare.fx[PadField::Note]);
    // Time for the undo watch to take in the cleared pad before Undo is pressed.
    window().tick(12);
    pressBox(box::Undo);
    expectSamePad(kit().pads[2], snare, {});
}

TEST_F(PadMenuTest, ASoundSavedFromOnePadLoadsOnAnotherKeepingThatPadsOutputAndNote) {
    padMenu(2, MenuPick::byLabel(L"Save sound as..."));
    EXPECT_EQ(panel->tab, DrumPanelImpl::PadTab);
    ASSERT_EQ(window().record().typing.size(), 1u);
    EXPECT_EQ(window().record().typing[0].text, L"Snare");
    // The slash puts the sound in a folder Drums below the sounds folder, and the menu later shows
    // that folder as a submenu.
    window().finishTyping(L"Drums/My Snare", true);
    EXPECT_TRUE(fs::is_regular_file(sounds() + "/Drums/My Snare.quorpad"));
    EXPECT_STREQ(kit().pads[2].name, "Snare") << "the pad keeps its name";

    const Pad snare = kit().pads[2];
    // Output and note differ from the snare's, so loading over either would be noticed.
    setPad(9, PadField::Output, 2);
    setPad(9, PadField::Note, 90);
    padMenu(9, MenuPick::byLabel(L"My sounds\nDrums\nMy Snare"));
    const Pad loaded = kit().pads[9];
    EXPECT_STREQ(loaded.name, "My Snare");
    Pad expected = snare;
    // The loaded sound carries the last part of the typed name, while the pad it was saved from is
    // still called Snare.
    copyName(expected.name, sizeof expected.name, "My Snare");
    expectSamePad(loaded, expected, {PadField::Output, PadField::Note});
    EXPECT_EQ(loaded.fx[PadField::Output], 2);
    EXPECT_EQ(loaded.fx[PadField::Note], 90);
    EXPECT_TRUE(messages().empty());
}

TEST_F(PadMenuTest, SoundsFromEveryFactoryKitAndTheLibrary) {
    ASSERT_TRUE(savePadFile(sounds() + "/Top.quorpad", factoryKit(0).pads[0]));
    ASSERT_TRUE(savePadFile(sounds() + "/Hats/Closed.quorpad", factoryKit(0).pads[6]));
    ASSERT_TRUE(savePadFile(sounds() + "/Hats/Open.quorpad", factoryKit(0).pads[10]));
    // An ofstream does not create folders, so this one has to exist first. The stream is a
    // temporary that closes at the end of its statement, which puts the text on disk before the
    // menu is opened.
    std::filesystem::create_directories(sounds() + "/Bad");
    std::ofstream(sounds() + "/Bad/Broken.quorpad") << "not a sound";
    const std::vector<MenuItem> menu = padMenuOf(4);
    // Sounds come before folders at each level, and folders are in order of name. Bad is listed
    // although its file is no sound: that comes out only when the file is picked.
    EXPECT_EQ(labels(find(menu, L"My sounds")->items), (std::vector<std::wstring>{L"Top", L"Bad", L"Hats"}));
    EXPECT_EQ(labels(find(menu, L"My sounds\nHats")->items), (std::vector<std::wstring>{L"Closed", L"Open"}));

    // Refers into menu, which has to stay alive while the kits are checked.
    const std::vector<MenuItem>& kits = find(menu, L"Sound from a kit")->items;
    // 23 kits and one separator: the drum kits at 0 to 14, the line at 15 and the percussion kits
    // at 16 to 23.
    ASSERT_EQ(kits.size(), 24u);
    EXPECT_EQ(kits[14].text, L"Metal");
    EXPECT_TRUE(kits[15].separator) << "between the drum kits and the percussion kits";
    EXPECT_EQ(kits[16].text, L"Latin");
    const MenuItem* hard = find(menu, L"Sound from a kit\nTechno\nKick Hard");
    ASSERT_NE(hard, nullptr);
    // An id holds both kit and pad: 10000 + 64 * kit + pad. Kit 1 and pad 17 give 10081.
    EXPECT_EQ(hard->id, 10000 + 64 * 1 + 17);
    EXPECT_EQ(find(menu, L"Sound from a kit\nHouse")->items.size(), 32u);

    const float note = kit().pads[4].fx[PadField::Note];
    padMenu(4, MenuPick::byLabel(L"Sound from a kit\nTechno\nKick Hard"));
    const Pad techno = factoryKit(1).pads[17];
    // Note and output stay with the place that receives the sound, as they do for a sound loaded
    // from the library.
    expectSamePad(kit().pads[4], techno, {PadField::Note, PadField::Output});
    EXPECT_EQ(kit().pads[4].fx[PadField::Note], note);

    padMenu(4, MenuPick::byLabel(L"My sounds\nHats\nOpen"));
    // The name comes from inside the file, which holds the factory pad as it was, and not from the
    // file name Open.
    EXPECT_STREQ(kit().pads[4].name, "Open Hat");
    padMenu(4, MenuPick::byLabel(L"My sounds\nBad\nBroken"));
    // One message in all, so the two loads before it went through silently.
    EXPECT_EQ(messages(), std::vector<std::wstring>{L"This file is not a Quorvanta sound."});
    // A file that cannot be read leaves the pad with the sound it had.
    EXPECT_STREQ(kit().pads[4].name, "Open Hat");
}

TEST_F(PadMenuTest, SoundTextSharingAndTheSoundsFolder) {
    const Pad kick = kit().pads[0];
    padMenu(0, MenuPick::byLabel(L"Copy sound as text"));
    EXPECT_EQ(clipboard, padToText(kick));
    padMenu(7, MenuPick::byLabel(L"Paste sound from text"));
    EXPECT_STREQ(kit().pads[7].name, "Kick");
    for (int f = 0; f < kSoundFieldCount; ++f) EXPECT_EQ(kit().pads[7].layers[0][f], kick.layers[0][f]);

    const Pad before = kit().pads[7];
    // The right beginning with nothing usable behind it: the prefix alone must not be enough to
    // change the pad.
    clipboard = "QUORPAD: nothing here";
    padMenu(7, MenuPick::byLabel(L"Paste sound from text"));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], kNoSoundText);
    expectSamePad(kit().pads[7], before, {});

    // Sharing saves the sound under the pad's name without asking and has the file manager select
    // the file.
    padMenu(0, MenuPick::byLabel(L"Share this sound (shows its file)"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].path, sounds() + "/Kick.quorpad");
    EXPECT_TRUE(shown[0].selectFile);
    // Loaded again from the path that was shown, to prove that a complete sound lies there.
    Pad shared;
    ASSERT_TRUE(loadPadFile(shown[0].path, shared));
    EXPECT_STREQ(shared.name, "Kick");

    // A file cannot replace this folder, so saving fails whatever rights the test runs with.
    fs::create_directories(sounds() + "/Snare.quorpad");  // a folder in the file's place
    padMenu(2, MenuPick::byLabel(L"Share this sound (shows its file)"));
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[1], L"The sound could not be saved in Documents/Quorvanta/Sounds.");

    padMenu(2, MenuPick::byLabel(L"Save sound as..."));
    // The typed name leads to the same blocked path, and saving by name has to report it with the
    // same text as sharing.
    window().finishTyping(L"Snare", true);
    ASSERT_EQ(messages().size(), 3u);
    EXPECT_EQ(messages()[2], L"The sound could not be saved in Documents/Quorvanta/Sounds.");

    padMenu(0, MenuPick::byLabel(L"Open the sounds folder"));
    // Two with this one: the share that failed did not open the file manager.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].path, sounds());
    EXPECT_FALSE(shown[1].selectFile);
}

TEST_F(PadMenuTest, RenameOpensThePadNameOnThePadTab) {
    padMenu(3, MenuPick::byLabel(L"Rename"));
    EXPECT_EQ(panel->tab, DrumPanelImpl::PadTab);
    ASSERT_EQ(window().record().typing.size(), 1u);
    // Typing starts from the present name, not from an empty box.
    EXPECT_EQ(window().record().typing[0].text, L"Clap");
    window().finishTyping(L"Big Clap", true);
    EXPECT_STREQ(kit().pads[3].name, "Big Clap");
}

TEST_F(PadMenuTest, APastedLayerIsAnExactCopySwitchedOn) {
    // Marks the layer with a tune of its own, so a copy taken from another layer would not match
    // below.
    setLayer(0, 3, LayerField::Tune, 444);  // layer 4 of the kick is off
    ASSERT_EQ(kit().pads[0].layers[3][LayerField::On], 0);
    selectPad(0);
    panel->selectedLayer = 3;
    // A layer that is off can be copied like any other.
    layerMenu(3, 1);
    const Sound copied = kit().pads[0].layers[3];
    // The copied layer outlives a change of pad, and it goes to layer 2 here although it came from
    // layer 4.
    selectPad(5);
    layerMenu(1, 2);
    const Sound pasted = kit().pads[5].layers[1];
    // On is the one field that may differ: the source has 0 and the pasted layer must have 1, so
    // that it can be heard at once.
    for (int f = 0; f < kSoundFieldCount; ++f)
        EXPECT_EQ(pasted[f], f == LayerField::On ? 1.0f : copied[f]) << "layer field " << f;
    EXPECT_GE(host.count(HostCall::State), 1);
}

TEST_F(PadMenuTest, PasteLayerWaitsForACopyAndSplittingLeavesLayersThatAreOff) {
    selectPad(40);
    // Opens the menu without a pick, only to see that its second entry, the paste, is greyed.
    layerMenu(0, 0);
    EXPECT_TRUE(window().record().menus.back().items[1].disabled);
    // 0.3 is a value the split would not give, so it shows afterwards which layers were left
    // alone.
    for (int l = 0; l < kLayerCount; ++l) setLayer(40, l, LayerField::VelLow, 0.3f);
    setLayer(40, 0, LayerField::On, 1);
    // Layers 1 and 3 are on with an unused one between them. The split has to go by the layers
    // that are on: two of them get 1 / 2 each, so the third layer starts at 0.5 and not at 2 / 4
    // of a split into four.
    setLayer(40, 2, LayerField::On, 1);
    layerMenu(0, 3);
    const Pad pad = kit().pads[40];
    EXPECT_EQ(pad.layers[0][LayerField::VelLow], 0.0f);
    EXPECT_EQ(pad.layers[0][LayerField::VelHigh], 0.5f);
    EXPECT_EQ(pad.layers[2][LayerField::VelLow], 0.5f);
    EXPECT_EQ(pad.layers[2][LayerField::VelHigh], 1.0f);
    EXPECT_EQ(pad.layers[1][LayerField::VelLow], 0.3f) << "a layer that is off is not touched";
    EXPECT_EQ(pad.layers[3][LayerField::VelLow], 0.3f);
}

TEST_F(PadMenuTest, RoutingSendsPadsToTracksOrOutputs) {
    struct Case {
        int outputs;
        bool insideHX;
        int bank;
        int choice;
        int a1, a2, a14, b1, b16;  // Output of pads A1, A2, A14, B1, B16 afterwards
    };
    // Output 0 is the main one, so with 4 outputs the highest number is 3, and with 17 it is 16.
    // Pad A14 would go to 14 but ends at 3 when there are only 4.
    const Case cases[] = {
        {17, true, 1, 1, 0, 0, 0, 1, 16},    // bank B, each to its own track
        {17, false, 0, 1, 1, 2, 14, 0, 0},   // bank A, each to its own output
        {4, false, 0, 1, 1, 2, 3, 0, 0},     // capped by the outputs there are
        {17, false, 0, 2, 1, 4, 7, 8, 8},    // grouped
        {4, true, 0, 2, 1, 3, 3, 3, 3},      // grouped, capped
        {17, false, 0, 3, 0, 0, 0, 0, 0},    // everything back to the main output
    };
    for (const Case& c : cases) {
        host.outs = c.outputs;
        host.hx = c.insideHX;
        for (int p = 0; p < kPadCount; ++p) setPad(p, PadField::Output, 0);
        // A value no row expects from the routing, so a pad that was skipped can be told from one
        // that was sent to 0.
        setPad(1, PadField::Output, 9);
        // Choice 1 works on the bank on show, so the bank is pressed first.
        pressBox(box::BankA + c.bank);
        window().script().menus.push_back(MenuPick::byId(c.choice));
        pressBox(box::Routing);
        const Kit live = kit();
        const int got[] = {int(live.pads[0].fx[PadField::Output]), int(live.pads[1].fx[PadField::Output]),
                           int(live.pads[13].fx[PadField::Output]), int(live.pads[16].fx[PadField::Output]),
                           int(live.pads[31].fx[PadField::Output])};
        // With bank B routed pad by pad, pad A2 is not touched and keeps its 9, whatever the row
        // says. In the other rows it is routed anew.
        const int expected[] = {c.a1, c.bank == 1 && c.choice == 1 ? 9 : c.a2, c.a14, c.b1, c.b16};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], expected[i]) << c.outputs << " outputs, choice " << c.choice;
        const auto& items = window().record().menus.back().items;
        EXPECT_EQ(items[0].text, c.insideHX ? L"Each pad of this bank to its own mixer track (+1 to +16)"
                                            : L"Each pad of this bank to its own output (1 to 16)");
        EXPECT_EQ(items[1].text, c.insideHX ? L"Kicks, snares, hats... grouped on 8 tracks"
                                            : L"Kicks, snares, hats... grouped on 8 outputs");
    }
    // The last row left the host flag off, so this is the plain app with one output. Only the way
    // back to the main output makes sense there.
    host.outs = 1;
    const std::vector<MenuItem> single = menuOf(box::Routing);
    EXPECT_EQ(enabled(single), std::vector<std::wstring>{L"Every pad back to the main output"});
    setPad(0, PadField::Output, 0);
    window().script().menus.push_back(MenuPick::byId(1));
    // The scripted pick is made all the same, and the pad has to stay on 0.
    pressBox(box::Routing);
    EXPECT_EQ(kit().pads[0].fx[PadField::Output], 0) << "a greyed entry cannot be chosen";
}

TEST_F(PadMenuTest, APadRoutedToAnOutputPairIsRenderedThere) {
    // Each pad of bank A to its own output: pad n goes to n + 1, so the snare on pad 2 goes to
    // output 3.
    window().script().menus.push_back(MenuPick::byId(1));
    pressBox(box::Routing);
    ASSERT_EQ(kit().pads[2].fx[PadField::Output], 3);
    host.engine->postNoteOn(2, 1.0f, false);  // the snare, on output 3
    std::vector<float> buffers(2 * kMaxPairs * 64, 0.0f);
    float* pointers[2 * kMaxPairs];
    // Two channels to a pair, 64 samples each, one after the other in a single buffer: pair 3 is
    // channels 6 and 7, at offsets 384 and 448.
    for (int c = 0; c < 2 * kMaxPairs; ++c) pointers[c] = buffers.data() + c * 64;
    float peak[kMaxPairs] = {};
    // 128 blocks of 64 samples. Each block overwrites the last, so the peaks are gathered before
    // the next render.
    for (int done = 0; done < 8192; done += 64) {
        host.engine->render(pointers, kMaxPairs, 64);
        for (int pair = 0; pair < kMaxPairs; ++pair)
            for (int i = 0; i < 64; ++i)
                peak[pair] = std::max({peak[pair], std::fabs(pointers[2 * pair][i]), std::fabs(pointers[2 * pair + 1][i])});
    }
    EXPECT_GT(peak[3], 0.05f);
    // The pairs in between must be exactly silent: even a faint leak counts as a fault in routing.
    for (int pair = 1; pair < kMaxPairs; ++pair)
        if (pair != 3) {
            EXPECT_EQ(peak[pair], 0.0f) << "pair " << pair;
        }
    // The main pair is not required to be silent, only to stay below half the peak of pair 3.
    EXPECT_LT(peak[0], 0.5f * peak[3]) << "the dry snare is not on the main pair";
}

}  // namespace
}  // namespace qv::paneltest
