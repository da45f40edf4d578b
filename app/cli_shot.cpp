// The shot command: draws the editor panel headless and writes it as a PNG file.
#include <cstdio>
#include <string>

#include "app/cli_args.h"
#include "app/cli_commands.h"
#include "app/cli_lookup.h"
#include "app/cli_output.h"
#include "panel/panel_picture.h"

namespace qv::cli {

// Reads the options into a PanelPicture, resolves the kit, has drawPanelPicture turn both into PNG
// bytes and writes those to the output. Arguments and the output path are checked before the kit
// is looked up and the panel drawn, so a mistake in them costs no drawing. The closing message is
// skipped with --quiet.
int runShot(int argc, char** argv, int first) {
    static const OptionSpec options[] = {{"output", 'o', true}, {"tab", 0, true},     {"kit", 0, true},
                                         {"pad", 0, true},      {"skin", 0, true},    {"scale", 0, true},
                                         {"groove", 0, true},   {"quiet", 'q', false}, {"help", 'h', false}};
    const Arguments args = parseArguments(argc, argv, first, options, "shot");
    if (args.has("help")) return printHelp("shot");
    expectWords(args, 0);
    if (!args.has("output")) usageError("shot needs a file to write: -o FILE.png", "Try 'quorvanta shot --help'.");
    // In the order the panel shows its tabs; kTabNumbers gives the panel's own tab numbers.
    static const std::string tabs[] = {"quick", "sound", "pad", "master", "flair"};
    // Indexed by the position in tabs, so both arrays must keep the same length and order:
    // "master" is entry 3 there and selects the panel's tab 2.
    static constexpr int kTabNumbers[] = {3, 0, 1, 2, 4};
    static const std::string skins[] = {"classic", "light", "dark"};
    PanelPicture picture;
    picture.tab = kTabNumbers[choiceOption(args, "tab", tabs, 0)];
    picture.skin = choiceOption(args, "skin", skins, 0);
    picture.scalePercent = static_cast<int>(intOption(args, "scale", 100, 200, 100));
    const std::string& path = *args.value("output");
    checkOutputPath(path, "--output", "shot");
    const KitChoice choice = resolveKit(args.has("kit") ? *args.value("kit") : std::string("House"));
    // The pad is looked up in the chosen kit, so the kit has to be resolved first.
    picture.pad = args.has("pad") ? resolvePad(choice.kit, *args.value("pad"), "shot") : 0;
    if (args.has("groove")) picture.grooveId = resolveGroove(*args.value("groove"));

    const std::vector<unsigned char> png = drawPanelPicture(choice.kit, picture);
    // Empty bytes mean a failed drawing; stopping here keeps an empty result from being written.
    if (png.empty()) failure("the panel could not be drawn");
    writeOutputFile(path, png);
    if (!args.has("quiet"))
        printWritten(isStandardOutput(path), "wrote %s (%s)\n", path == "-" ? "standard output" : absolutePath(path).c_str(),
                     fieldText(choice.kit.name).c_str());
    return kExitOk;
}

}  // namespace qv::cli
