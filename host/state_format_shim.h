// Stand-in declarations of the engine state blob functions until the library's state format is part of the build.
#pragma once

#include <cstddef>
#include <vector>

namespace qv {

class Drums;

// Host thread: the engine's whole state as bytes.
std::vector<unsigned char> saveState(Drums& drums);
// Host thread: loads a state blob; false (engine unchanged) when the bytes are not a state.
bool loadState(Drums& drums, const unsigned char* bytes, size_t size);

}  // namespace qv
