// Why an output file cannot be written, in words, from the system's own error number.
#pragma once

#include <string>

namespace qv::cli {

// Any thread: the reason a write of `path` failed, from the errno of the step that failed:
// "the file name is 300 bytes long; this file system takes names of at most 255",
// "permission denied: you may not write into the folder 'out'", "the disk is full" ...
std::string writeFailureReason(int code, const std::string& path);

// Any thread: what to do about that reason, one sentence; empty when there is nothing to suggest.
std::string writeFailureHint(int code);

// Main thread of the tool: raises the failure "cannot write 'path': <reason>" with its hint.
[[noreturn]] void failWrite(const std::string& path, int code);

// Main thread of the tool: before any work is done, refuses an output the system would refuse
// for certain: a name too long for its file system, or a folder it may not write into (no
// permission, a read-only file system). A full disk shows only once the file is written.
void checkWritable(const std::string& path);

}  // namespace qv::cli
