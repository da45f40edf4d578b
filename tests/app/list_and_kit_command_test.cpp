// The list and kit commands run as a program: tab-separated tables, kit text and kit files.
#include <gtest/gtest.h>

#include <sstream>

#include "groove/library.h"
#include "kit/factory_kits.h"
#include "library/kit_text.h"
#include "library/library_files.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

// Splits the tool's tab-separated output into rows of cells, which the tests of the list command
// then compare with the library's own tables. Row 0 is the header, so data starts at row 1 and
// expected sizes are one more than the number of entries. The kit tests write a kit as text and as
// a file and feed both back to the tool, and the last test compares the help texts. Each test
// starts the tool anew through runTool, so nothing carries over between runs but the files
// written.
std::vector<std::vector<std::string>> table(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        size_t start = 0;
        // Empty cells are kept, so columns hold their places: "D16", "63", two empty cells, "123"
        // and "no" still make six. A line without tabs gives one cell, and one that ends in a tab
        // gives an empty last cell.
        for (;;) {
            const size_t tab = line.find('\t', start);
            cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(ListCommand, KitsInMenuOrderWithIndexNameAndKind) {
    const ToolRun run = runTool({"list", "kits"});
    ASSERT_EQ(run.status, 0);
    const auto rows = table(run.out);
    ASSERT_EQ(rows.size(), 1u + kFactoryKitCount);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"index", "name", "kind"}));
    for (int i = 0; i < kFactoryKitCount; ++i) {
        // Rows follow the menu, while the index column holds the kit's own number, so the position
        // i has to be translated first.
        const int index = kFactoryDisplayOrder[i];
        // Kits 12 to 19, both included, are the percussion kits; the rest are drums.
        EXPECT_EQ(rows[1 + i], (std::vector<std::string>{std::to_string(index), kFactoryKits[index].name,
                                                         index >= 12 && index <= 19 ? "percussion" : "drums"}));
    }
}

TEST(ListCommand, GroovesWithTheirFieldsAndHitCounts) {
    const ToolRun run = runTool({"list", "grooves"});
    ASSERT_EQ(run.status, 0);
    const auto rows = table(run.out);
    ASSERT_EQ(rows.size(), 1 + factoryGrooves().size());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"index", "id", "style", "family", "name", "variation", "tempo",
                                                 "swing", "feel", "steps", "hits"}));
    // House Main: 32 steps; its rows hold 76 marks.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"0", "0", "0", "0", "House Main", "Main", "124", "0.1", "0.25",
                                                 "32", "76"}));
    // A style filter keeps only that style, by number or by kit name.
    for (const std::vector<std::string>& filter : {std::vector<std::string>{"--style", "0"},
                                                    std::vector<std::string>{"--style", "house"},
                                                    std::vector<std::string>{"--kit", "House"}}) {
        std::vector<std::string> args = {"list", "grooves"};
        args.insert(args.end(), filter.begin(), filter.end());
        const auto filtered = table(runTool(args).out);
        // Asks for at least one groove below the header, since the loop after it would pass on an
        // empty list without checking a thing.
        ASSERT_GE(filtered.size(), 2u);
        for (size_t i = 1; i < filtered.size(); ++i) EXPECT_EQ(filtered[i][2], "0");
    }
    const auto none = table(runTool({"list", "grooves", "--style", "22"}).out);
    // Counted from the library and not written as a number, so the test holds however many grooves
    // style 22 has; with none, the header alone is expected.
    size_t metal = 0;
    for (const GrooveRecord& record : factoryGrooves()) metal += record.style == 22 ? 1 : 0;
    EXPECT_EQ(none.size(), 1 + metal);
}

TEST(ListCommand, PadsOfAKitWithPlaceNameCategoryNoteAndUse) {
    const ToolRun run = runTool({"list", "pads", "--kit", "House"});
    ASSERT_EQ(run.status, 0);
    const auto rows = table(run.out);
    // The header and 64 pads: four banks, A to D, of 16 each.
    ASSERT_EQ(rows.size(), 65u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"place", "index", "name", "category", "note", "in use"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"A1", "0", "Kick", "kick", "60", "yes"}));
    EXPECT_EQ(rows[7], (std::vector<std::string>{"A7", "6", "Closed Hat", "hat", "66", "yes"}));
    // Index and note follow from the place: B16 is 16 + 15 = 31, and notes count up from 60, which
    // gives 91.
    EXPECT_EQ(rows[32], (std::vector<std::string>{"B16", "31", "Noise Riser", "riser", "91", "yes"}));
    // A pad not in use still has its row, with its place, index and note (60 + 63 = 123) but no
    // name or category.
    EXPECT_EQ(rows[64], (std::vector<std::string>{"D16", "63", "", "", "123", "no"}));
}

TEST(KitCommand, TextAndSavedFileGiveTheKitBack) {
    ScratchFolder folder;
    const ToolRun text = runTool({"kit", "--kit", "Jazz", "--text"});
    ASSERT_EQ(text.status, 0);
    EXPECT_EQ(text.out.rfind("QUORVANTA:", 0), 0u);
    // Jazz is factory kit 21. The command prints exactly the library's text and ends it with a
    // newline, which the text file written below therefore holds too.
    EXPECT_EQ(text.out, kitToText(factoryKit(21)) + "\n");

    const ToolRun save = runTool({"kit", "--kit", "Jazz", "--save", folder / "jazz.quorvanta"});
    ASSERT_EQ(save.status, 0) << save.err;
    Kit loaded;
    ASSERT_TRUE(loadKitFile(folder / "jazz.quorvanta", loaded));
    EXPECT_STREQ(loaded.name, "Jazz");

    // Both forms are kits the other commands take, and they list the same pads.
    writeBytes(folder / "jazz.txt", std::vector<unsigned char>(text.out.begin(), text.out.end()));
    const std::string fromFactory = runTool({"list", "pads", "--kit", "Jazz"}).out;
    for (const char* file : {"jazz.quorvanta", "jazz.txt"}) {
        const ToolRun pads = runTool({"list", "pads", "--kit", folder / file});
        ASSERT_EQ(pads.status, 0) << pads.err;
        const auto a = table(pads.out), b = table(fromFactory);
        // Has to be fatal, because the loop reads b with indexes taken from a.
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 1; i < a.size(); ++i) {
            EXPECT_EQ(a[i][2], b[i][2]);  // names
            EXPECT_EQ(a[i][4], b[i][4]);  // notes
            // The factory listing does show categories, so column 3 is the one of these three that
            // is not compared with it.
            EXPECT_EQ(a[i][3], "");       // a file keeps no category words
        }
    }
    const ToolRun render = runTool({"pad", "-o", folder / "p.wav", "--kit", folder / "jazz.quorvanta", "--pad", "A1"});
    EXPECT_EQ(render.status, 0) << render.err;
}

TEST(ToolHelp, EveryCommandExplainsItsOptions) {
    const ToolRun main = runTool({"--help"});
    ASSERT_EQ(main.status, 0);
    for (const char* command : {"render", "pad", "midi", "list", "kit"}) {
        EXPECT_NE(main.out.find(command), std::string::npos) << command;
        const ToolRun help = runTool({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.out.find(std::string("Usage: quorvanta ") + command), std::string::npos) << command;
        // Both ways of asking must print the same text, byte for byte.
        EXPECT_EQ(runTool({"help", command}).out, help.out) << command;
    }
    // Checks the short form -h as well, and that each of these options is named somewhere in the
    // text.
    const ToolRun render = runTool({"render", "-h"});
    for (const char* option : {"--output", "--kit", "--groove", "--midi", "--bars", "--seconds", "--bpm", "--fx",
                               "--aggro", "--speed", "--swing", "--feel", "--flair", "--seed", "--rate", "--stems",
                               "--quiet"})
        EXPECT_NE(render.out.find(option), std::string::npos) << option;
    EXPECT_EQ(runTool({"RENDER", "--help"}).status, 0) << "commands match ignoring case too";
}

}  // namespace
}  // namespace qv::test
