// Writing 24-bit PCM and 32-bit float stereo WAV files.
#include "library/wav.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "files/safe_file.h"
#include "dsp/simd.h"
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
QV_INLINE int32_t toSample(float x) {
    const double scaled = static_cast<double>(x < 1 ? x : 1.0f) * kFullScale;
    const int32_t rounded = static_cast<int32_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
    return x == x ? (x < -1 ? -kFullScale : rounded) : 0;
}

constexpr int kChunkSamples = 4096;  // samples converted at a time

// n samples to 24-bit little-endian, three bytes each: the conversion first (in vector lanes), then
// the bytes (kShuffle: four samples' low three bytes picked out by one byte shuffle, where the
// processor has one).
template <bool kShuffle>
QV_INLINE void pack(const float* from, int n, unsigned char* to) {
    int32_t converted[kChunkSamples];
    int i = 0;
    // toSample eight at a time: the same products and sums in double lanes.
    using D4 = double __attribute__((vector_size(32)));
    using I4 = int32_t __attribute__((vector_size(16)));
    using F4 = float __attribute__((vector_size(16)));
    for (; i + 8 <= n; i += 8) {
        for (int part = 0; part < 2; ++part) {
            F4 x;
            std::memcpy(&x, from + i + 4 * part, sizeof x);
            const F4 one = {1, 1, 1, 1};
            const F4 below = x < one ? x : one;
            const D4 scaled = __builtin_convertvector(below, D4) * static_cast<double>(kFullScale);
            const D4 half = {0.5, 0.5, 0.5, 0.5};
            const D4 rounded = scaled + (scaled < 0 ? -half : half);
            I4 whole = __builtin_convertvector(rounded, I4);
            const F4 low = {-1, -1, -1, -1};
            const I4 full = {-kFullScale, -kFullScale, -kFullScale, -kFullScale};
            whole = x < low ? full : whole;
            whole = x == x ? whole : I4{};
            std::memcpy(converted + i + 4 * part, &whole, sizeof whole);
        }
    }
    for (; i < n; ++i) converted[i] = toSample(from[i]);
    int k = 0;
    if constexpr (kShuffle && std::endian::native == std::endian::little) {
        // Sixteen bytes stored for twelve: the next four samples' bytes overwrite the rest, and
        // the loop stops while they are still to come.
        using Bytes16 = unsigned char __attribute__((vector_size(16)));
        for (; k + 8 <= n; k += 4, to += 12) {
            Bytes16 words;
            std::memcpy(&words, converted + k, sizeof words);
            const Bytes16 low =
                __builtin_shufflevector(words, words, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0);
            std::memcpy(to, &low, sizeof low);
        }
    }
    // Four samples' low three bytes make three little-endian words (on a little-endian machine).
    for (; std::endian::native == std::endian::little && k + 4 <= n; k += 4, to += 12) {
        const auto* s = reinterpret_cast<const uint32_t*>(converted + k);
        const uint32_t first = (s[0] & 0xFFFFFFu) | s[1] << 24, second = ((s[1] >> 8) & 0xFFFFu) | s[2] << 16,
                       third = ((s[2] >> 16) & 0xFFu) | s[3] << 8;
        std::memcpy(to, &first, 4);
        std::memcpy(to + 4, &second, 4);
        std::memcpy(to + 8, &third, 4);
    }
    for (; k < n; ++k, to += 3) {
        const auto sample = static_cast<uint32_t>(converted[k]);
        to[0] = static_cast<unsigned char>(sample);
        to[1] = static_cast<unsigned char>(sample >> 8);
        to[2] = static_cast<unsigned char>(sample >> 16);
    }
}

void packBaseline(const float* from, int n, unsigned char* to) { pack<false>(from, n, to); }
QV_TARGET_AVX2 void packAvx2(const float* from, int n, unsigned char* to) { pack<true>(from, n, to); }

}  // namespace

namespace {

constexpr size_t kHeaderBytes = 44;
constexpr size_t kMaxFrames = (std::numeric_limits<uint32_t>::max() - 36) / 6;

bool rateFits(int sampleRate) {
    return sampleRate >= 1 && static_cast<uint64_t>(sampleRate) * 6 <= std::numeric_limits<uint32_t>::max();
}

// The 44 bytes before the samples of a 24-bit stereo file of `frames` frames.
Bytes header(size_t frames, int sampleRate) {
    const auto dataBytes = static_cast<uint32_t>(frames * 6);
    const auto rate = static_cast<uint32_t>(sampleRate);
    Bytes out;
    out.reserve(kHeaderBytes);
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
    return out;
}

// n samples (n <= kChunkSamples) to their 24-bit bytes.
void packChunk(const float* from, int n, unsigned char* to) {
    if (useAvx2())
        packAvx2(from, n, to);
    else
        packBaseline(from, n, to);
}

}  // namespace

std::vector<unsigned char> wavBytes(const std::vector<float>& samples, int sampleRate) {
    const size_t frames = samples.size() / 2;
    if (!rateFits(sampleRate) || frames > kMaxFrames) return {};
    Bytes out = header(frames, sampleRate);
    out.reserve(kHeaderBytes + frames * 6);
    // A trailing odd sample has no partner channel and is left out, so the data matches D.
    const size_t count = frames * 2;
    unsigned char chunk[3 * kChunkSamples];
    for (size_t done = 0; done < count; done += kChunkSamples) {
        const int n = static_cast<int>(std::min<size_t>(kChunkSamples, count - done));
        packChunk(samples.data() + done, n, chunk);
        out.insert(out.end(), chunk, chunk + 3 * n);
    }
    return out;
}

WavFileWriter::WavFileWriter(int sampleRate) : rate_(sampleRate) {}

WavFileWriter::~WavFileWriter() = default;

FileResult WavFileWriter::open(const std::string& path) {
    frames_ = 0;
    used_ = 0;
    if (!rateFits(rate_)) return {FileError::TooLarge, 0, 0};
    const FileResult opened = file_.open(path);
    if (!opened.ok()) return opened;
    // The sizes are filled in once the last frame is known.
    const Bytes start = header(0, rate_);
    return file_.write(start.data(), start.size());
}

FileResult WavFileWriter::add(const float* interleaved, size_t frames) {
    if (!file_.isOpen()) return {FileError::System, EBADF, 0};
    if (frames > kMaxFrames - frames_) {
        file_.abandon();
        return {FileError::TooLarge, 0, 0};
    }
    frames_ += frames;
    const size_t count = 2 * frames;
    for (size_t done = 0; done < count;) {
        if (used_ + 3 * kChunkSamples > sizeof buffer_) {
            const FileResult written = file_.write(buffer_, used_);
            used_ = 0;
            if (!written.ok()) return written;
        }
        const int n = static_cast<int>(std::min<size_t>(kChunkSamples, count - done));
        packChunk(interleaved + done, n, buffer_ + used_);
        used_ += 3 * static_cast<size_t>(n);
        done += static_cast<size_t>(n);
    }
    return {};
}

FileResult WavFileWriter::finish() {
    if (!file_.isOpen()) return {FileError::System, EBADF, 0};
    if (used_ > 0) {
        const FileResult written = file_.write(buffer_, used_);
        used_ = 0;
        if (!written.ok()) return written;
    }
    const Bytes start = header(frames_, rate_);
    const FileResult patched = file_.writeAt(0, start.data(), start.size());
    if (!patched.ok()) return patched;
    return file_.commit();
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
