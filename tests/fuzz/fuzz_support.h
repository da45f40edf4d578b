// What every fuzz target shares: failing loudly, comparing kits, checking field ranges, and
// rendering one second of audio from whatever a reader accepted.
#pragma once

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

// Every setting of an accepted kit is a number inside its field's range, and so is every FX state.
inline void requireKitInRange(const Kit& kit) {
    auto inside = [](float value, const SoundField& row) { return value >= row.min && value <= row.max; };
    for (int i = 0; i < kMasterFieldCount; ++i) require(inside(kit.master[i], kMasterFields[i]), "master in range");
    for (const Pad& pad : kit.pads) {
        for (int f = 0; f < kPadFieldCount; ++f) require(inside(pad.fx[f], kPadFields[f]), "pad field in range");
        for (const Sound& layer : pad.layers)
            for (int f = 0; f < kSoundFieldCount; ++f)
                require(inside(layer[f], kSoundFields[f]), "layer field in range");
        require(pad.name[sizeof pad.name - 1] == 0, "pad name terminated");
    }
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

// A file in this process's own temporary folder holding the given bytes, removed afterwards.
class TempFile {
public:
    TempFile(const void* data, size_t size, const char* extension) {
        static const std::filesystem::path folder = [] {
            std::filesystem::path f = std::filesystem::temp_directory_path() / ("qv-fuzz-" + std::to_string(getpid()));
            std::filesystem::create_directories(f);
            return f;
        }();
        static unsigned counter = 0;
        path_ = (folder / ("input" + std::to_string(counter++ % 4) + extension)).string();
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        require(file != nullptr, "temporary file opens");
        require(size == 0 || std::fwrite(data, 1, size, file) == size, "temporary file written");
        std::fclose(file);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// One engine per process, re-prepared for every input so that no input depends on the last.
// Its rendering lives in fuzz_support.cpp, which is built without coverage feedback.
class Stage {
public:
    static constexpr float kRate = 44100;
    static constexpr int kBlock = 512;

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
    // One second of the engine as it stands: the groove plays when there is one, every pad in
    // use is hit once (unless hitPads is false), spread over the first half second with
    // velocities from soft to hard, and with cycleFx the FX states are switched through on the
    // way. Every sample of every output must be finite.
    void renderSecond(bool cycleFx = false, bool hitPads = true);
    // A kit's second: the kit on a clean stage, then rendered.
    void renderKit(const Kit& kit) {
        load(kit);
        renderSecond();
    }

private:
    Stage();
    std::unique_ptr<Drums> drums_;
    std::vector<float> buffer_;
    float* outputs_[2 * kMaxPairs] = {};
    int hit_[kPadCount] = {};
};

}  // namespace qv::fuzz
