// WAV files: 24-bit PCM stereo (and 32-bit float stereo) from interleaved float frames.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "files/safe_file.h"

namespace qv {

// Any thread: the bytes of a 24-bit stereo WAV file of interleaved samples (left, right),
// full scale +-1 (clamped; NaN is written as silence). Empty when the rate is not 1 or more
// or the data would not fit a WAV file.
std::vector<unsigned char> wavBytes(const std::vector<float>& samples, int sampleRate);

// Main thread: a 24-bit stereo WAV file (the bytes wavBytes makes) written while its frames
// come, through the safe writer: the destination changes only when finish() succeeds, and a
// failure or the end of the writer before that leaves the old file whole and no temporary.
class WavFileWriter {
public:
    explicit WavFileWriter(int sampleRate);
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Starts the file (see StreamedFile::open: NotRegular for a device or pipe, which is written
    // whole with writeFile instead). TooLarge when the rate cannot be stored.
    FileResult open(const std::string& path);
    // Appends interleaved frames (left, right); TooLarge, abandoning the file, once they would not
    // fit a WAV file.
    FileResult add(const float* interleaved, size_t frames);
    // Writes what is buffered and the header's sizes, and puts the file in place.
    FileResult finish();
    size_t frames() const { return frames_; }
    bool isOpen() const { return file_.isOpen(); }

private:
    StreamedFile file_;
    int rate_;
    size_t frames_ = 0;
    size_t used_ = 0;
    unsigned char buffer_[size_t{1} << 16];  // packed bytes waiting to be written
};

// Main thread: writes a WAV file safely (an old file of that name survives a failure).
// False when the rate or length cannot be stored or the file cannot be written. With a
// `library` folder (the Exports folder) the path must stay inside it, as for saveKitFile,
// and its missing folders are created.
bool writeWav(const std::string& path, const std::vector<float>& samples, int sampleRate,
              const std::string& library = {});

// Any thread: the bytes of a 32-bit float stereo WAV file (IEEE float format, with the fact
// chunk such files carry) of interleaved samples, unclamped, so levels above full scale survive;
// values that are not finite are written as silence. Empty when it cannot be stored, as above.
std::vector<unsigned char> floatWavBytes(const std::vector<float>& samples, int sampleRate);

}  // namespace qv
