// Output files through the safe writer, and standard output written and closed with every error seen.
#include "app/cli_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "app/cli_args.h"
#include "app/cli_write_errors.h"
#include "files/safe_file.h"

namespace qv::cli {

namespace {

// A code of 0 means that the cause is not known, and the message then gives no reason.
[[noreturn]] void standardOutputFailed(int code) {
    FileResult result{FileError::System, code, 0};
    failure(code != 0 ? "cannot write to standard output: " + result.reason() : "cannot write to standard output");
}

}  // namespace

bool isStandardOutput(const std::string& path) {
    if (path == "-") return true;
    // Device and inode are compared rather than names, so a file reached by another path is still
    // recognised. A path that cannot be examined, such as one that does not exist yet, counts as a
    // different file.
    struct stat named {}, out {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}

void writeOutputFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    if (isStandardOutput(path)) {
        errno = 0;
        // Text already printed may still sit in the stdio buffer. It has to go out first, because
        // the bytes below go straight to the descriptor and would otherwise overtake it.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) standardOutputFailed(errno);
        const FileResult result = writeAllTo(STDOUT_FILENO, bytes.data(), bytes.size());
        if (!result.ok()) standardOutputFailed(result.code);
        return;
    }
    const FileResult result = writeFile(path, bytes.data(), bytes.size());
    if (!result.ok()) failOutputFile(path, result);
}

void failOutputFile(const std::string& path, const FileResult& result) {
    if (result.error == FileError::System) failWrite(path, result.code);
    failure("cannot write '" + path + "': " + result.reason());
}

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(stdout, format, args);
    // Saved at once, before a later call can change errno.
    const int code = errno;
    va_end(args);
    if (written < 0) standardOutputFailed(code);
}

void printWritten(bool dataOnStandardOutput, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(dataOnStandardOutput ? stderr : stdout, format, args);
    const int code = errno;
    va_end(args);
    // A failed report on standard error is let pass, since it says nothing about the data on
    // standard output.
    if (written < 0 && !dataOnStandardOutput) standardOutputFailed(code);
}

void checkStandardOutput() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int code = errno;
    // If the flush succeeds but the error flag is set, an earlier write failed; errno no longer
    // tells why, so 0 is passed.
    if (!flushed || std::ferror(stdout)) standardOutputFailed(flushed ? 0 : code);
}

int finishStandardOutput(int status) {
    errno = 0;
    // The error flag has to be read before fclose, after which the stream may not be used. The
    // close runs even when the flush failed.
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const bool closed = std::fclose(stdout) == 0;
    const int code = errno;
    // A status that already reports a failure is returned unchanged, without a second message.
    if ((written && closed) || status != kExitOk) return status;
    const FileResult result{FileError::System, code, 0};
    std::fprintf(stderr, "quorvanta: cannot write to standard output%s%s\n", code != 0 ? ": " : "",
                 code != 0 ? result.reason().c_str() : "");
    return kExitFailure;
}

}  // namespace qv::cli
