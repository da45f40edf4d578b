// What every fuzz target shares: failing loudly, comparing kits, checking field ranges, inputs
// as files, and (for the render targets) a short pass of audio from whatever a reader accepted.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/drums.h"
#include "groove/pattern.h"
#include "kit/kit.h"
#include "library/kit_record.h"
#include "library/state_blob.h"

namespace qv::fuzz {

// A broken invariant: says which and stops, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
inline void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

inline bool sameBytes(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

inline bool inside(float value, const SoundField& row) { return value >= row.min && value <= row.max; }

// The ranges of a field table as two plain rows, so a whole pad is checked in tight loops.
template <int N>
struct Ranges {
    float min[N], max[N];
    explicit Ranges(const SoundField (&rows)[N]) {
        for (int i = 0; i < N; ++i) min[i] = rows[i].min, max[i] = rows[i].max;
    }
    bool hold(const float (&values)[N]) const {
        bool all = true;
        for (int i = 0; i < N; ++i) all &= values[i] >= min[i] && values[i] <= max[i];
        return all;
    }
};

// Every setting of an accepted pad is a number inside its field's range.
inline void requirePadInRange(const Pad& pad) {
    static const Ranges<kPadFieldCount> padRanges(kPadFields);
    static const Ranges<kSoundFieldCount> layerRanges(kSoundFields);
    bool all = padRanges.hold(pad.fx.values);
    for (const Sound& layer : pad.layers) all &= layerRanges.hold(layer.values);
    require(all, "pad and layer fields in range");
    require(pad.name[sizeof pad.name - 1] == 0, "pad name terminated");
}

// Every setting of an accepted kit is a number inside its field's range, and so is every FX state.
inline void requireKitInRange(const Kit& kit) {
    // A pad that is exactly the empty kit's (a record leaves most pads so) needs no look at each
    // field: those are in range, as the first call checks.
    static const Kit empty;
    static const bool emptyChecked = [] {
        for (const Pad& pad : empty.pads) requirePadInRange(pad);
        return true;
    }();
    require(emptyChecked, "the empty kit is in range");
    for (int i = 0; i < kMasterFieldCount; ++i) require(inside(kit.master[i], kMasterFields[i]), "master in range");
    for (int p = 0; p < kPadCount; ++p)
        if (std::memcmp(&kit.pads[p], &empty.pads[p], sizeof(Pad)) != 0) requirePadInRange(kit.pads[p]);
    require(kit.name[sizeof kit.name - 1] == 0, "kit name terminated");
    require(kit.kind >= 0 && kit.kind <= 2, "kind 0..2");
    require(kit.aggro >= 0 && kit.aggro <= 1, "aggro 0..1");
    require(kit.fx >= 0 && kit.fx <= 3 && kit.fx == std::floor(kit.fx), "FX state 0..3");
    for (const FxSnapshot& state : kit.fxStates) {
        for (int i = 0; i < 13; ++i) require(inside(state[i], kMasterFields[i + 1]), "FX master in range");
        for (int i = 13; i < FxSnapshot::kTrim; ++i) require(state[i] >= 0 && state[i] <= 1, "FX send 0..1");
        require(state[FxSnapshot::kTrim] >= -12 && state[FxSnapshot::kTrim] <= 12, "FX trim -12..12");
    }
}

// A pattern as the reader promises it: at most 512 hits, sorted by position then pad, each hit
// inside the pattern with a usable velocity and length.
inline void requirePattern(const Pattern& p) {
    require(p.count >= 0 && p.count <= kMaxGrooveHits, "0..512 hits");
    require(std::memchr(p.name, 0, sizeof p.name) != nullptr, "pattern name terminated");
    require(p.id >= 0 || (p.count == 0 && p.steps == 0), "no groove has no hits");
    require(p.count == 0 || p.steps > 0, "a pattern with hits has steps");
    for (int i = 0; i < p.count; ++i) {
        const GrooveHit& hit = p.hits[i];
        require(std::isfinite(hit.pos) && hit.pos >= 0 && hit.pos < static_cast<float>(p.steps), "hit inside the pattern");
        require(hit.velocity > 0 && hit.velocity <= 1, "hit velocity in 0..1");
        require(std::isfinite(hit.length) && hit.length > 0, "hit length positive");
        require(hit.pad < 100, "hit pad from a row number");
        if (i > 0) {
            const GrooveHit& last = p.hits[i - 1];
            require(last.pos < hit.pos || (last.pos == hit.pos && last.pad <= hit.pad), "hits sorted");
        }
    }
}

// A file held in memory (a memfd) and named by its /proc path, so the file readers run their
// whole way (stat, open, fstat, read) on every input without a disk in between.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("qv-fuzz-input", MFD_CLOEXEC)) {
        require(fd_ >= 0, "memory file opens");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    // The file now holds exactly these bytes; returns its path.
    const std::string& hold(const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t at = 0; at < size;) {
            const ssize_t written = ::pwrite(fd_, p + at, size - at, static_cast<off_t>(at));
            require(written > 0, "memory file written");
            at += static_cast<size_t>(written);
        }
        if (size < held_) require(::ftruncate(fd_, static_cast<off_t>(size)) == 0, "memory file cut");
        held_ = size;
        return path_;
    }

private:
    int fd_;
    size_t held_ = 0;
    std::string path_;
};

// A deterministic pick of about one input in `every` by its bytes, for checks too slow for all:
// an input always gets the same checks, so a finding reproduces from the input alone.
inline bool sampled(const uint8_t* data, size_t size, uint32_t every) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash % every == 0;
}

// The round trip of an accepted input (save again, read again, compare the bytes) reads a whole
// kit of 64 pads however small the input was, several times the reader's own work: the readers
// run it on this share of their accepted inputs (and every input is parsed and checked).
constexpr uint32_t kRoundTripEvery = 64;
inline bool roundTripDue(const uint8_t* data, size_t size) { return sampled(data, size, kRoundTripEvery); }

// One engine per process for the targets that render what a reader accepted, re-prepared for
// every input so that no input depends on the last. Its rendering lives in fuzz_support.cpp,
// which is built without coverage feedback.
class Stage {
public:
    static constexpr float kRate = 44100;
    static constexpr int kBlock = 512;
    // A pass of about a quarter second: every hit starts, rings, is let go and rings out a little.
    static constexpr int kPassBlocks = 24;

    static Stage& get();
    Drums& drums() { return *drums_; }

    // Puts a kit on the stage with a clean engine and no groove.
    void load(const Kit& kit);
    // A clean engine for a reader that fills the engine itself (the state blob).
    void reset();
    // Gives the engine a groove pattern of the caller's.
    void setPattern(const Pattern& pattern);
    // One block of kBlock frames of all 17 pairs; every sample must be finite.
    void renderBlock();
    // One pass of the engine as it stands: the groove plays when there is one, every pad in use
    // is hit once (unless hitPads is false), spread over the first half of the pass with
    // velocities from soft to hard and let go at its middle, and with cycleFx the FX states are
    // switched through on the way. Every sample of every output must be finite.
    void renderPass(bool cycleFx = false, bool hitPads = true);
    // A kit's pass: the kit on a clean stage, then rendered.
    void renderKit(const Kit& kit, bool cycleFx = false) {
        load(kit);
        renderPass(cycleFx);
    }

private:
    Stage();
    std::unique_ptr<Drums> drums_;
    std::vector<float> buffer_;
    float* outputs_[2 * kMaxPairs] = {};
    int hit_[kPadCount] = {};
};

}  // namespace qv::fuzz
