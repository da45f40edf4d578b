// Writing 24-bit PCM and 32-bit float stereo WAV files.
#include "library/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "files/safe_file.h"
#include "library/byte_io.h"

namespace qv {

namespace {

constexpr int32_t kFullScale = 8388607;  // the largest 24-bit sample; -1 maps to its negative

void appendU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

// round(min(x, 1) x full scale) with halves away from zero, below -1 the negative full scale,
// NaN 0. The product is exact in double and so is adding the half, so truncating rounds.
inline int32_t toSample(float x) {
    const double scaled = static_cast<double>(x < 1 ? x : 1.0f) * kFullScale;
    const int32_t rounded = static_cast<int32_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
    return x == x ? (x < -1 ? -kFullScale : rounded) : 0;
}

}  // namespace

std::vector<unsigned char> wavBytes(const std::vector<float>& samples, int sampleRate) {
    const size_t frames = samples.size() / 2;
    constexpr size_t kMaxData = std::numeric_limits<uint32_t>::max() - 36;
    if (sampleRate < 1 || static_cast<uint64_t>(sampleRate) * 6 > std::numeric_limits<uint32_t>::max() ||
        frames > kMaxData / 6)
        return {};
    const auto dataBytes = static_cast<uint32_t>(frames * 6);
    const auto rate = static_cast<uint32_t>(sampleRate);
    Bytes out;
    out.reserve(44 + static_cast<size_t>(dataBytes));
    appendRaw(out, "RIFF", 4);
    appendU32(out, 36 + dataBytes);
    appendRaw(out, "WAVEfmt ", 8);
    appendU32(out, 16);
    appendU16(out, 1);
    appendU16(out, 2);
    appendU32(out, rate);
    appendU32(out, rate * 6);
    appendU16(out, 6);
    appendU16(out, 24);
    appendRaw(out, "data", 4);
    appendU32(out, dataBytes);
    // A trailing odd sample has no partner channel and is left out, so the data matches D.
    const size_t header = out.size();
    out.resize(header + dataBytes);
    unsigned char* to = out.data() + header;
    const float* from = samples.data();
    for (size_t i = 0; i < frames * 2; ++i, to += 3) {
        const auto sample = static_cast<uint32_t>(toSample(from[i]));
        to[0] = static_cast<unsigned char>(sample);
        to[1] = static_cast<unsigned char>(sample >> 8);
        to[2] = static_cast<unsigned char>(sample >> 16);
    }
    return out;
}

bool writeWav(const std::string& path, const std::vector<float>& samples, int sampleRate, const std::string& library) {
    const Bytes bytes = wavBytes(samples, sampleRate);
    return !bytes.empty() && writeFile(path, bytes.data(), bytes.size(), {library, !library.empty()}).ok();
}

std::vector<unsigned char> floatWavBytes(const std::vector<float>& samples, int sampleRate) {
    constexpr uint16_t kIeeeFloat = 3;
    constexpr uint32_t kHeaderBytes = 58;  // RIFF, an 18-byte format chunk, a fact chunk and the data chunk's head
    const size_t frames = samples.size() / 2;
    constexpr size_t kMaxData = std::numeric_limits<uint32_t>::max() - (kHeaderBytes - 8);
    if (sampleRate < 1 || static_cast<uint64_t>(sampleRate) * 8 > std::numeric_limits<uint32_t>::max() ||
        frames > kMaxData / 8)
        return {};
    const auto dataBytes = static_cast<uint32_t>(frames * 8);
    const auto rate = static_cast<uint32_t>(sampleRate);
    Bytes out;
    out.reserve(kHeaderBytes + dataBytes);
    appendRaw(out, "RIFF", 4);
    appendU32(out, kHeaderBytes - 8 + dataBytes);
    appendRaw(out, "WAVEfmt ", 8);
    appendU32(out, 18);
    appendU16(out, kIeeeFloat);
    appendU16(out, 2);
    appendU32(out, rate);
    appendU32(out, rate * 8);
    appendU16(out, 8);
    appendU16(out, 32);
    appendU16(out, 0);  // no extension
    appendRaw(out, "fact", 4);
    appendU32(out, 4);
    appendU32(out, static_cast<uint32_t>(frames));
    appendRaw(out, "data", 4);
    appendU32(out, dataBytes);
    for (size_t i = 0; i < frames * 2; ++i) appendF32(out, std::isfinite(samples[i]) ? samples[i] : 0.0f);
    return out;
}

}  // namespace qv
