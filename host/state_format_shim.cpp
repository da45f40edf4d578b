// Stand-in state blob until the library's state format is part of the build: a tag and the raw kit.
#include "host/state_format_shim.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/drums.h"

namespace qv {

namespace {
// Stores the kit as this tag followed by the raw bytes of Kit, so the blob's format is the memory
// layout of Kit. Both directions stage the kit on the heap and hold the engine's lock just for one
// assignment.
constexpr char kShimTag[8] = "QVSHIM1";
}

std::vector<unsigned char> saveState(Drums& drums) {
    auto kit = std::make_unique<Kit>();
    {
        std::lock_guard<std::mutex> guard(drums.lock);
        *kit = drums.kit;
    }
    std::vector<unsigned char> bytes(sizeof kShimTag + sizeof(Kit));
    std::memcpy(bytes.data(), kShimTag, sizeof kShimTag);
    std::memcpy(bytes.data() + sizeof kShimTag, kit.get(), sizeof(Kit));
    return bytes;
}

bool loadState(Drums& drums, const unsigned char* bytes, size_t size) {
    // The exact size keeps both the tag comparison and the copy inside the blob.
    if (bytes == nullptr || size != sizeof kShimTag + sizeof(Kit)) return false;
    if (std::memcmp(bytes, kShimTag, sizeof kShimTag) != 0) return false;
    auto kit = std::make_unique<Kit>();
    std::memcpy(static_cast<void*>(kit.get()), bytes + sizeof kShimTag, sizeof(Kit));
    {
        std::lock_guard<std::mutex> guard(drums.lock);
        drums.kit = *kit;
    }
    // Raised after the kit is replaced, with release order.
    drums.kitSerial.fetch_add(1, std::memory_order_release);
    return true;
}

}  // namespace qv
