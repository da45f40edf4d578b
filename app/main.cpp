// The quorvanta command-line tool: renders, exports, lists and saves without a host.
#include "app/cli_commands.h"
#include "app/cli_output.h"

int main(int argc, char** argv) { return qv::cli::finishStandardOutput(qv::cli::runTool(argc, argv)); }
