// The tool's entry: picks the command, runs it and turns every error into a message and an exit status.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/cli_args.h"
#include "app/cli_commands.h"
#include "app/cli_output.h"

namespace qv::cli {

namespace {

constexpr const char* kVersion = "quorvanta 0.1";

struct CommandEntry {
    const char* name;
    int (*run)(int argc, char** argv, int first);
};

constexpr CommandEntry kCommands[] = {
    {"render", runRender}, {"pad", runPad}, {"midi", runMidi}, {"list", runList}, {"kit", runKit}, {"app", runApp},
    {"shot", runShot},
};

std::vector<std::string> commandNames() {
    std::vector<std::string> names;
    for (const CommandEntry& entry : kCommands) names.emplace_back(entry.name);
    return names;
}

int dispatch(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(helpText(""), stderr);
        return kExitUsage;
    }
    const std::string word = argv[1];
    if (word == "--help" || word == "-h") return printHelp("");
    if (word == "--version") {
        print("%s\n", kVersion);
        return kExitOk;
    }
    const std::vector<std::string> names = commandNames();
    if (word == "help") {
        if (argc < 3) return printHelp("");
        const int index = matchName(names, argv[2]);
        if (index < 0)
            usageError("no command is called '" + std::string(argv[2]) + "'; the commands are " + listOfNames(names),
                       "Try 'quorvanta --help'.");
        return printHelp(names[static_cast<size_t>(index)]);
    }
    const int index = matchName(names, word);
    if (index < 0) {
        std::string hint = "Try 'quorvanta --help'.";
        const auto near = closestNames(names, word, 1);
        if (!near.empty() && !word.empty() && word[0] != '-') hint = "Did you mean '" + near[0] + "'? " + hint;
        usageError("unknown command '" + word + "'", hint);
    }
    return kCommands[index].run(argc, argv, 2);
}

void report(const std::string& message, const std::string& hint) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvanta: %s\n", message.c_str());
    if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
}

}  // namespace

int runTool(int argc, char** argv) {
    try {
        const int status = dispatch(argc, argv);
        checkStandardOutput();
        return status;
    } catch (const CliError& error) {
        report(error.message, error.hint);
        return error.code;
    } catch (const std::bad_alloc&) {
        report("out of memory", {});
    } catch (const std::exception& error) {
        report(std::string("unexpected failure: ") + error.what(), {});
    }
    return kExitFailure;
}

}  // namespace qv::cli
