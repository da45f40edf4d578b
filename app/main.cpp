// The quorvanta command-line tool: renders, exports, lists and saves without a host.
#include "app/cli_commands.h"

int main(int argc, char** argv) { return qv::cli::runTool(argc, argv); }
