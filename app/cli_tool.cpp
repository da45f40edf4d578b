// The tool's entry: picks the command, runs it and turns every error into a message and an exit status.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/cli_args.h"
#include "app/cli_commands.h"
#include "app/cli_interrupt.h"
#include "app/cli_output.h"

namespace qv::cli {

namespace {

// Picks a command from the first word of the command line and turns its outcome into an exit
// status. runTool wraps dispatch, which answers help and version requests itself and otherwise
// looks the word up in kCommands and calls that entry. Errors rise as exceptions to runTool, which
// prints them through report and chooses the status.
constexpr const char* kVersion = "quorvanta 0.1";
constexpr const char* kCommandsHint = "'quorvanta --help' lists the commands.";

struct CommandEntry {
    const char* name;
    int (*run)(int argc, char** argv, int first);
};

// commandNames keeps this order, and dispatch uses an index into those names to pick the entry
// here. A row added here is found by dispatch and named in its messages.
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
        // Without a command the help is an answer to a usage mistake, so it goes to stderr with
        // the usage status.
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
        // "help", "help --help" and "help help" all show the tool's own help.
        if (argc < 3) return printHelp("");
        const std::string topic = argv[2];
        if (argc > 3) usageError("help takes one command, not '" + std::string(argv[3]) + "' as well", kCommandsHint);
        if (topic == "--help" || topic == "-h" || topic == "help") return printHelp("");
        const int index = matchName(names, topic);
        // A negative index means no match and must be ruled out before the cast below, which would
        // turn it into a huge index.
        if (index < 0) {
            const auto near = nearNames(names, topic, 1);
            usageError("no command is called '" + topic + "'; the commands are " + listOfNames(names),
                       near.empty() ? kCommandsHint : "Did you mean 'quorvanta help " + near[0] + "'?");
        }
        return printHelp(names[static_cast<size_t>(index)]);
    }
    const int index = matchName(names, word);
    if (index < 0) {
        // A lone "-" is too short to count as an option and is reported as an unknown command.
        if (word.size() > 1 && word[0] == '-')
            usageError("unknown option '" + word + "'; options come after the command", kCommandsHint);
        const auto near = nearNames(names, word, 1);
        usageError("unknown command '" + word + "'",
                   near.empty() ? kCommandsHint : "Did you mean '" + near[0] + "'? Try 'quorvanta --help'.");
    }
    // The arguments of the command itself start at 2, after the program's name and the command
    // word.
    return kCommands[index].run(argc, argv, 2);
}

void report(const std::string& message, const std::string& hint, const std::string& note = {}) {
    // Flushing stdout first keeps earlier output ahead of the message when both go to the same
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "quorvanta: %s\n", message.c_str());
    if (!note.empty()) std::fprintf(stderr, "quorvanta: %s\n", note.c_str());
    if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

}  // namespace

int runTool(int argc, char** argv) {
    try {
        const int status = dispatch(argc, argv);
        // Called inside the try, so an error it raises is reported like one from the command.
        checkStandardOutput();
        return status;
    } catch (const CliError& error) {
        report(error.message, error.hint, error.note);
        return error.code;
    } catch (const Interrupted& stop) {
        report(std::string("interrupted by ") + signalName(stop.signal) +
                   (stop.removed.empty() ? "; nothing was written" : "; removed " + stop.removed),
               {});
        // A process ended by a signal does not flush its stdio buffers, so the message has to go
        // out first.
        std::fflush(stderr);
        dieOfSignal(stop.signal);
    } catch (const std::bad_alloc&) {
        // This handler stands before the one for std::exception, the base class of std::bad_alloc,
        // which would otherwise take it.
        report("out of memory", {});
    } catch (const std::exception& error) {
        report(std::string("unexpected failure: ") + error.what(), {});
    }
    return kExitFailure;
}

}  // namespace qv::cli
