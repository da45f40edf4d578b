// WAV files: the 44-byte header and 24-bit samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <sys/stat.h>

#include "format_fixtures.h"
#include "library/wav.h"
#include "tests/instruction_sets.h"

namespace qv {
namespace {

using test::Bytes;

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// result, which the size checks of the callers then catch.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Samples are little-endian and three bytes long, and index counts samples, not frames. Shifting
// up by 8 puts the sign bit 23 at bit 31, and shifting back copies it down: bytes 01 00 80 give
// 0x800001, then 0x80000100, then -8388607. The caller must have checked the size first, as
// nothing here guards the end.
int32_t sampleAt(const Bytes& wav, size_t index) {
    const size_t at = 44 + 3 * index;
    const uint32_t raw = wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16;
    return static_cast<int32_t>(raw << 8) >> 8;
}

TEST(Wav, HeaderDescribes24BitStereo) {
    test::TempFolder root;
    const std::string path = root / "two.wav";
    ASSERT_TRUE(writeWav(path, {0, 0, 0.25f, -0.25f}, 48000));
    const Bytes wav = readFile(path);
    // Four samples of three bytes make 12 bytes of data behind the header.
    ASSERT_EQ(wav.size(), 44u + 12);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out the first eight bytes of the file: 56 - 8 = 48.
    EXPECT_EQ(test::getU32(wav, 4), 36u + 12);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(test::getU32(wav, 16), 16u);
    // Two 16-bit fields are read as one 32-bit number, with the first field in the low half.
    EXPECT_EQ(test::getU32(wav, 20), 1u | 2u << 16);  // PCM, two channels
    EXPECT_EQ(test::getU32(wav, 24), 48000u);
    // Bytes per second: 48000 frames of 6 bytes.
    EXPECT_EQ(test::getU32(wav, 28), 288000u);
    EXPECT_EQ(test::getU32(wav, 32), 6u | 24u << 16);  // bytes per frame, bits per sample
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(test::getU32(wav, 40), 12u);
}

TEST(Wav, SamplesAreClampedAndRoundedAwayFromZero) {
    test::TempFolder root;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> samples = {1.5f, -1.5f, 1, -1, 0.5f, -0.5f, 0, nan, -1e-9f, 3.0f / 8388607};
    // Full scale is 8388607 on both sides, so -1 does not reach -8388608. 0.5 gives 4194303.5 and
    // goes up to 4194304, its negative mirrors it, and NaN becomes silence.
    const std::vector<int32_t> expected = {8388607, -8388607, 8388607, -8388607, 4194304, -4194304, 0, 0, 0, 3};
    ASSERT_TRUE(writeWav(root / "clamp.wav", samples, 44100));
    const Bytes wav = readFile(root / "clamp.wav");
    ASSERT_EQ(wav.size(), 44 + 3 * samples.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(sampleAt(wav, i), expected[i]) << i;
}

TEST(Wav, EverySampleRoundsAsTheDoubleProductDoes) {
    // Values on and around every kind of half step, the ends of the range and random ones: each
    // must come out as round(x x 8388607) of the exact product, halves away from zero.
    std::vector<float> samples;
    // Each k gives the half step between k and k + 1, taken as the nearest float and its
    // neighbours on both sides. For 4194303 the half step is exactly 0.5, a true tie, while the
    // neighbours must round to different sides of it.
    for (int k : {0, 1, 2, 3, 1000, 4194303, 8388605, 8388606})
        for (float sign : {1.0f, -1.0f}) {
            const double half = (k + 0.5) / 8388607.0;
            for (float x : {static_cast<float>(half), std::nextafter(static_cast<float>(half), 0.0f),
                            std::nextafter(static_cast<float>(half), 2.0f)})
                samples.push_back(sign * x);
        }
    // A fixed seed gives the same samples on each run, so a failing index can be found again. The
    // factor 1.02 pushes some of them past full scale to reach the clamp.
    uint32_t state = 12345;
    for (int i = 0; i < 100000; ++i) {
        state = state * 1664525u + 1013904223u;
        samples.push_back(static_cast<float>(static_cast<int32_t>(state)) * 0x1p-31f * 1.02f);
    }
    for (float x : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::infinity(), -1e30f, 1e30f, -1.0f, 1.0f, -0.0f})
        samples.push_back(x);
    // An odd last sample would not be written, and the size check below would fail. The lists
    // above add up to an even count now, so this matters when they change.
    if (samples.size() % 2 != 0) samples.push_back(0);
    // Each listed set is held to the same expected numbers, so the sets must also agree with one
    // another.
    for (InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetScope scope(set);
        const Bytes wav = wavBytes(samples, 48000);
        ASSERT_EQ(wav.size(), 44 + 3 * samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            const float x = samples[i];
            // The double product is exact: a float has 24 significant bits and 8388607 has 23, and
            // 47 fit in a double. So lround sees the true value and takes halves away from zero.
            // NaN is the one value unequal to itself, and the infinities are caught by the two
            // limits.
            const long want = x != x ? 0
                              : x < -1 ? -8388607
                                       : std::lround(static_cast<double>(std::min(x, 1.0f)) * 8388607);
            ASSERT_EQ(sampleAt(wav, i), want) << instructionSetName(set) << " " << i << " " << x;
        }
    }
}

// No samples is a valid render and not a failure: the sizes are 0 for the data and 36 for RIFF.
TEST(Wav, EmptyRenderIsAHeaderAlone) {
    test::TempFolder root;
    ASSERT_TRUE(writeWav(root / "empty.wav", {}, 48000));
    const Bytes wav = readFile(root / "empty.wav");
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(test::getU32(wav, 40), 0u);
    EXPECT_EQ(test::getU32(wav, 4), 36u);
}

// Three samples hold one stereo frame of 6 bytes. The third sample is dropped, and the data size
// counts what was written.
TEST(Wav, OddSampleCountWritesWholeFramesOnly) {
    test::TempFolder root;
    ASSERT_TRUE(writeWav(root / "odd.wav", {0.1f, 0.2f, 0.3f}, 22050));
    const Bytes wav = readFile(root / "odd.wav");
    EXPECT_EQ(wav.size(), 44u + 6);
    EXPECT_EQ(test::getU32(wav, 40), 6u);
}

TEST(Wav, FailuresReportFalse) {
    test::TempFolder root;
    EXPECT_FALSE(writeWav(root / "rate.wav", {0, 0}, 0));
    EXPECT_FALSE(writeWav(root / "no/such/folder/x.wav", {0, 0}, 48000));
    EXPECT_FALSE(writeWav(root.path.string(), {0, 0}, 48000));
    // A refused rate must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(root / "rate.wav"));
}

// Counts whatever lies directly in the folder, so a temporary shows up without the test knowing
// its name.
size_t entriesIn(const std::filesystem::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// Frames given in pieces of any size make the file the whole samples make at once, and the old
// file stays whole until the writer finishes.
TEST(WavFileWriter, PiecesMakeTheWholeFileAndReplaceOnlyWhenFinished) {
    test::TempFolder root;
    // 70001 frames divide evenly by neither 512 nor 4095, so the last piece is short: 369 frames
    // in the first case and 386 in the second.
    std::vector<float> samples(2 * 70001);
    uint32_t state = 12345;
    for (float& x : samples) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(state)) * (1.2f / 2147483648.0f);  // some past full scale
    }
    const Bytes whole = wavBytes(samples, 44100);
    const std::string path = root / "mix.wav";
    const Bytes old = {'o', 'l', 'd'};
    for (const size_t piece : {size_t{1}, size_t{512}, size_t{4095}, samples.size() / 2}) {
        // The stream is gone at the end of the statement, so the old bytes are on file before the
        // writer opens. It also cuts down the full file left by the previous piece size.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 3);
        WavFileWriter writer(44100);
        ASSERT_TRUE(writer.open(path).ok());
        // Positions count frames, hence the factor 2 when pointing into the samples.
        for (size_t at = 0; at < samples.size() / 2; at += piece) {
            ASSERT_TRUE(writer.add(samples.data() + 2 * at, std::min(piece, samples.size() / 2 - at)).ok());
            // For the largest piece this single look comes after all the frames were added, so
            // adding the last frame does not replace the file; finish does.
            if (at == 0) {
                EXPECT_TRUE(readFile(path) == old) << "the old file stays until the end";
            }
        }
        EXPECT_EQ(writer.frames(), samples.size() / 2);
        ASSERT_TRUE(writer.finish().ok());
        EXPECT_TRUE(readFile(path) == whole) << "pieces of " << piece;
        EXPECT_EQ(entriesIn(root.path), 1u) << "no temporary left";
    }
}

TEST(WavFileWriter, UnfinishedOrFailedWritesLeaveTheOldFileAndNoTemporary) {
    test::TempFolder root;
    const std::string path = root / "keep.wav";
    const Bytes old = {'o', 'l', 'd'};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 3);
    const std::vector<float> samples(2 * 1000, 0.5f);
    {
        // The inner block makes the writer's destructor run without finish, and the checks after
        // it look at what that leaves.
        WavFileWriter writer(48000);
        ASSERT_TRUE(writer.open(path).ok());
        ASSERT_TRUE(writer.add(samples.data(), 1000).ok());
        EXPECT_EQ(entriesIn(root.path), 2u) << "the temporary beside the old file";
    }  // ends without finishing, as a render that fails or is interrupted
    EXPECT_TRUE(readFile(path) == old);
    EXPECT_EQ(entriesIn(root.path), 1u);

    // A rate of 0 is reported by open, not by the constructor.
    WavFileWriter badRate(0);
    EXPECT_EQ(badRate.open(root / "rate.wav").error, FileError::TooLarge);
    WavFileWriter noFolder(48000);
    EXPECT_EQ(noFolder.open(root / "no/such/folder/x.wav").error, FileError::Missing);
    // After a failed open, add and finish must report failure too, so a caller that missed the
    // first error still learns of it.
    EXPECT_FALSE(noFolder.add(samples.data(), 1000).ok());
    EXPECT_FALSE(noFolder.finish().ok());
    WavFileWriter folder(48000);
    EXPECT_EQ(folder.open(root.path.string()).error, FileError::IsFolder);
    // A pipe is no file to put in place: the caller writes it as a stream.
    const std::string fifo = root / "pipe";
    // Opening a pipe for writing normally waits for a reader, and this one has none. The writer
    // must therefore see what kind of file it is before it opens it that way, or the test would
    // hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WavFileWriter pipe(48000);
    EXPECT_EQ(pipe.open(fifo).error, FileError::NotRegular);
    EXPECT_TRUE(readFile(path) == old);
    EXPECT_EQ(entriesIn(root.path), 2u) << "the old file and the pipe";
}

}  // namespace
}  // namespace qv
