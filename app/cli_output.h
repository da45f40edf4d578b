// The tool's output: files through the one safe writer, standard output checked to the last byte.
#pragma once

#include <string>
#include <vector>

#include "files/safe_file.h"

namespace qv::cli {

// Main thread of the tool: true for "-" and for a path naming the file standard output is open
// on (-o /dev/stdout, or the file the shell redirected it to): such output goes through
// standard output itself, and reports of what was written go to standard error.
bool isStandardOutput(const std::string& path);

// Main thread of the tool: writes an output file (standard output, see above; a device or
// pipe as a stream; a regular file replaced atomically) or raises a failure saying why.
void writeOutputFile(const std::string& path, const std::vector<unsigned char>& bytes);

// Main thread of the tool: raises the failure of a write to `path` that did not happen, saying why.
[[noreturn]] void failOutputFile(const std::string& path, const FileResult& result);

// Main thread of the tool: printf to standard output; a write that fails raises a failure at once.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Main thread of the tool: a line saying what was written: on standard output, or on standard
// error when the data itself went to standard output.
void printWritten(bool dataOnStandardOutput, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Main thread of the tool: flushes standard output and raises a failure when anything written
// to it was lost (its error flag is set or the flush fails).
void checkStandardOutput();

// Main thread of the tool, once at its very end: closes standard output; when the close
// reports a lost write and the command had succeeded, says so and returns failure.
int finishStandardOutput(int status);

}  // namespace qv::cli
