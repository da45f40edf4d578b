// The commands of the quorvanta tool and its entry point.
#pragma once

#include <string>

namespace qv::cli {

// Main thread of the tool. Each command reads argv[first..argc) and returns the exit status;
// a CliError it raises carries the status and the message.
int runRender(int argc, char** argv, int first);
int runPad(int argc, char** argv, int first);
int runMidi(int argc, char** argv, int first);
int runList(int argc, char** argv, int first);
int runKit(int argc, char** argv, int first);
int runShot(int argc, char** argv, int first);
// The standalone app: the panel in its own window, audio out, MIDI in (app/standalone_app.cpp).
int runApp(int argc, char** argv, int first);

// The help text of a command ("render" ...), or the tool's own for any other word.
const char* helpText(const std::string& command);
// Prints a help text to standard output; returns success.
int printHelp(const std::string& command);

// Main thread of the tool: runs a whole command line and returns the exit status. Never
// throws: errors are printed to standard error as "quorvanta: ..." with a hint.
int runTool(int argc, char** argv);

}  // namespace qv::cli
