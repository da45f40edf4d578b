// Running the built quorvanta program from the tests (no shell), a scratch folder, and a WAV reader.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace qv::test {

struct ToolRun {
    int status = -1;  // exit status; 128 + signal when the program was killed
    std::string out;
    std::string err;
};

// Runs the program with `args` (argv[1..]), in `folder` when given; stderr goes to `stderrFd`
// and stdout to `stdoutFd` instead of a pipe when those are not -1.
inline ToolRun runTool(const std::vector<std::string>& args, const std::string& folder = {}, int stderrFd = -1,
                       int stdoutFd = -1) {
    ToolRun run;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : outPipe[1], STDOUT_FILENO);
    if (stdoutFd >= 0) posix_spawn_file_actions_addclose(&actions, outPipe[1]);
    posix_spawn_file_actions_adddup2(&actions, stderrFd >= 0 ? stderrFd : errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    std::vector<std::string> words{QV_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QV_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }
    // Both pipes are drained together so a chatty program never blocks on a full pipe.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return run;
}

// Starts the program with `args` without waiting for it, its standard output and error going to
// files; the pid, or -1 when it could not be started.
inline pid_t startTool(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{QV_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, QV_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for a program startTool started: its exit status, or 128 + the signal that ended it.
inline int waitTool(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A fresh folder for one test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-app-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string operator/(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::vector<unsigned char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A stereo WAV file as the tool writes it (24-bit PCM, or 32-bit float with a fact chunk): its
// header fields and samples at full scale 1.
struct Wav {
    bool valid = false;
    uint32_t riffSize = 0, rate = 0, byteRate = 0, dataSize = 0, factFrames = 0;
    uint16_t format = 0, channels = 0, blockAlign = 0, bits = 0;
    size_t fileSize = 0, dataOffset = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return samples.size() / 2; }
};

inline Wav readWav(const std::string& path) {
    Wav wav;
    const std::vector<unsigned char> bytes = fileBytes(path);
    wav.fileSize = bytes.size();
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return wav;
    const unsigned char* p = bytes.data();
    wav.riffSize = le32(p + 4);
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = le32(p + at + 4);
        const unsigned char* body = p + at + 8;
        if (std::memcmp(p + at, "fmt ", 4) == 0 && size >= 16 && at + 8 + size <= bytes.size()) {
            wav.format = le16(body);
            wav.channels = le16(body + 2);
            wav.rate = le32(body + 4);
            wav.byteRate = le32(body + 8);
            wav.blockAlign = le16(body + 12);
            wav.bits = le16(body + 14);
            haveFormat = true;
        } else if (std::memcmp(p + at, "fact", 4) == 0 && size >= 4 && at + 12 <= bytes.size()) {
            wav.factFrames = le32(body);
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            wav.dataSize = size;
            wav.dataOffset = at + 8;
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (!haveFormat || wav.dataOffset == 0 || bytes.size() < wav.dataOffset + size_t{wav.dataSize}) return wav;
    const size_t end = wav.dataOffset + wav.dataSize;
    if (wav.format == 1 && wav.bits == 24) {
        for (size_t at = wav.dataOffset; at + 3 <= end; at += 3) {
            int32_t v = static_cast<int32_t>(uint32_t{p[at]} | (uint32_t{p[at + 1]} << 8) | (uint32_t{p[at + 2]} << 16));
            if (v & 0x800000) v -= 0x1000000;
            wav.samples.push_back(static_cast<float>(v) / 8388607.0f);
        }
    } else if (wav.format == 3 && wav.bits == 32) {
        for (size_t at = wav.dataOffset; at + 4 <= end; at += 4) {
            float v = 0;
            const uint32_t bitsOf = le32(p + at);
            std::memcpy(&v, &bitsOf, 4);
            wav.samples.push_back(v);
        }
    } else {
        return wav;
    }
    wav.valid = true;
    return wav;
}

// Energy of the difference of two renders relative to the first, with b shifted by `lag` frames.
inline double relativeError(const std::vector<float>& a, const std::vector<float>& b, int lag = 0) {
    const size_t frames = std::min(a.size(), b.size()) / 2;
    double signal = 0, error = 0;
    for (size_t i = 8; i + 8 < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double x = a[2 * i + c];
            const double y = b[2 * (i + static_cast<size_t>(lag)) + c];
            signal += x * x;
            error += (x - y) * (x - y);
        }
    }
    return signal > 0 ? error / signal : 0;
}

}  // namespace qv::test
