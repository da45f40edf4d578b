// WAV files: 24-bit PCM stereo (and 32-bit float stereo) from interleaved float frames.
#pragma once

#include <string>
#include <vector>

namespace qv {

// Any thread: the bytes of a 24-bit stereo WAV file of interleaved samples (left, right),
// full scale +-1 (clamped; NaN is written as silence). Empty when the rate is not 1 or more
// or the data would not fit a WAV file.
std::vector<unsigned char> wavBytes(const std::vector<float>& samples, int sampleRate);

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
