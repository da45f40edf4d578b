// The list and kit commands: tab-separated tables of kits, grooves and pads; kit text and kit files.
#include "app/cli_commands.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/cli_args.h"
#include "app/cli_lookup.h"
#include "app/cli_notes.h"
#include "app/cli_output.h"
#include "groove/library.h"
#include "groove/reader.h"
#include "kit/factory_kits.h"
#include "library/kit_record.h"
#include "library/kit_text.h"
#include "library/library_files.h"

namespace qv::cli {

namespace {

// Runs the list and kit commands: turns their arguments into tables on standard output, or into
// kit text or a kit file. Both follow the same path: parse the options, answer --help, refuse
// wrong combinations, resolve the kit through resolveKit, then print or write. Mistakes in the
// command line go to usageError and other failures to failure, neither of which comes back, so the
// code after such a call relies on the check having passed. The order matters, as cheap checks of
// the command line come before kit files are read.
std::string helpHint(const std::string& command) { return "Try 'quorvanta " + command + " --help'."; }

// Table cells never hold the separators of the table.
std::string cell(std::string text) {
    // Each separator becomes one space, so a name with a tab in it cannot shift the later columns
    // of its row.
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// %g keeps six significant digits and drops trailing zeros: 120.0 becomes "120" and 0.125 stays
// "0.125". The longest such text fits easily in 32 bytes.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void listKits() {
    print("index\tname\tkind\n");
    for (int i : kFactoryDisplayOrder)
        print("%d\t%s\t%s\n", i, cell(kFactoryKits[i].name).c_str(),
                    kFactoryKits[i].kind == 1 ? "percussion" : "drums");
}

// A negative style lists every groove. The index column counts positions in the whole library, so
// a filtered table keeps the original numbers and shows gaps.
void listGrooves(int style) {
    print("index\tid\tstyle\tfamily\tname\tvariation\ttempo\tswing\tfeel\tsteps\thits\n");
    // One pattern on the heap serves all rows; readGroove writes each groove into it, and its
    // count is read before the next one is loaded.
    auto pattern = std::make_unique<Pattern>();
    const auto grooves = factoryGrooves();
    for (size_t i = 0; i < grooves.size(); ++i) {
        const GrooveRecord& record = grooves[i];
        if (style >= 0 && record.style != style) continue;
        // The hits as written: normal speed, the groove's own swing and feel, no flair, every pad present.
        readGroove(record.id, *pattern, 1, kOwnSetting, kOwnSetting, nullptr, ~uint64_t{0});
        print("%zu\t%d\t%d\t%d\t%s\t%s\t%s\t%s\t%s\t%d\t%d\n", i, record.id, record.style, record.family,
                    cell(record.name != nullptr ? record.name : "").c_str(),
                    cell(record.variation != nullptr ? record.variation : "").c_str(), number(record.tempo).c_str(),
                    number(record.swing).c_str(), number(record.feel).c_str(), record.steps, pattern->count);
    }
}

void listPads(const KitChoice& choice) {
    print("place\tindex\tname\tcategory\tnote\tin use\n");
    for (int p = 0; p < kPadCount; ++p) {
        const Pad& pad = choice.kit.pads[p];
        // The note is stored as a float. A value that is not finite is printed as 0, because
        // converting it to int would be undefined; a fraction is cut off, so 36.9 prints as 36.
        const float note = pad.fx[PadField::Note];
        const std::string category = choice.hasCategories ? choice.categories[static_cast<size_t>(p)] : std::string();
        print("%s\t%d\t%s\t%s\t%d\t%s\n", padPlace(p).c_str(), p, cell(fieldText(pad.name)).c_str(),
                    cell(category).c_str(), std::isfinite(note) ? static_cast<int>(note) : 0,
                    pad.inUse() ? "yes" : "no");
    }
}

}  // namespace

int runList(int argc, char** argv, int first) {
    static const OptionSpec options[] = {{"kit", 0, true}, {"style", 0, true}, {"help", 'h', false}};
    const Arguments args = parseArguments(argc, argv, first, options, "list");
    if (args.has("help")) return printHelp("list");
    if (args.words.empty()) usageError("list needs what to list: kits, grooves or pads", helpHint("list"));
    expectWords(args, 1);
    const std::string whats[] = {"kits", "grooves", "pads"};
    const int what = matchName(whats, args.words[0]);
    if (what < 0)
        usageError("cannot list '" + args.words[0] + "'; the lists are 'kits', 'grooves' and 'pads'",
                   helpHint("list"));
    if (what == 0) {
        if (args.has("kit") || args.has("style")) usageError("list kits takes no options", helpHint("list"));
        listKits();
    } else if (what == 1) {
        if (args.has("kit") && args.has("style"))
            usageError("--kit and --style both choose a style; give one of them", helpHint("list"));
        // -1 means no filter, and stays so when neither option is given.
        int style = -1;
        if (const std::string* spec = args.value("style")) style = resolveStyle(*spec, "list");
        if (const std::string* spec = args.value("kit")) {
            const KitChoice choice = resolveKit(*spec);
            if (choice.factoryIndex < 0)
                failure("the kit '" + fieldText(choice.kit.name) + "' is not a factory kit, so it has no groove style",
                        "Choose a style with --style.");
            // A factory kit's index doubles as the number of its groove style, so a kit file only
            // works here when it is recognised as a factory kit.
            style = choice.factoryIndex;
        }
        listGrooves(style);
    } else {
        if (args.has("style")) usageError("list pads takes --kit, not --style", helpHint("list"));
        if (!args.has("kit")) usageError("list pads needs a kit: --kit K", helpHint("list"));
        const KitChoice choice = resolveKit(*args.value("kit"));
        // Never quiet, since list has no --quiet option.
        warnAbout(choice, false);
        listPads(choice);
    }
    return kExitOk;
}

int runKit(int argc, char** argv, int first) {
    static const OptionSpec options[] = {{"kit", 0, true},    {"text", 0, false},    {"save", 0, true},
                                         {"notes", 0, true}, {"quiet", 'q', false}, {"help", 'h', false}};
    const Arguments args = parseArguments(argc, argv, first, options, "kit");
    if (args.has("help")) return printHelp("kit");
    expectWords(args, 0);
    if (!args.has("kit")) usageError("kit needs a kit: --kit K", helpHint("kit"));
    // The two are equal when both or neither is given, so one comparison refuses both mistakes.
    if (args.has("text") == args.has("save"))
        usageError("kit needs one of --text (print kit text) or --save FILE (write a kit file)", helpHint("kit"));
    const NoteLayout layout = noteLayoutOption(args);
    // Checked before the kit is read, so a bad target is reported first.
    if (args.has("save")) checkOutputPath(*args.value("save"), "--save", "kit", false);
    KitChoice choice = resolveKit(*args.value("kit"));
    warnAbout(choice, args.has("quiet"));
    // Changes only the copy in memory, ahead of both outputs, so the text and the file carry the
    // new notes while the source kit stays as it was.
    applyNoteLayout(choice.kit, layout);
    if (args.has("text")) {
        print("%s\n", kitToText(choice.kit).c_str());
        return kExitOk;
    }
    const std::string& path = *args.value("save");
    writeOutputFile(path, saveKitBytes(choice.kit));
    if (!args.has("quiet"))
        printWritten(isStandardOutput(path), "wrote %s (%s)\n", absolutePath(path).c_str(),
                     fieldText(choice.kit.name).c_str());
    return kExitOk;
}

}  // namespace qv::cli
