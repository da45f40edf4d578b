// Writing and reading the state blob, each tagged record validated on its own.
#include "library/state_blob.h"

#include <cmath>

#include "groove/reader.h"
#include "library/byte_io.h"
#include "library/kit_record.h"

namespace qv {

namespace {

void appendFlair(Bytes& out, const Flair& flair) {
    appendI32(out, flair.on);
    appendI32(out, flair.seed);
    for (const FlairPart& part : flair.parts) {
        appendI32(out, part.howOften);
        appendI32(out, part.howLong);
        appendI32(out, part.where);
        appendF32(out, part.amount);
    }
}

// Reads the 18 flair fields; false when any of them is out of range (nothing is taken alone).
bool readFlair(const unsigned char* p, Flair& flair) {
    Flair read;
    read.on = static_cast<int32_t>(peekU32(p));
    read.seed = static_cast<int32_t>(peekU32(p + 4));
    p += 8;
    for (FlairPart& part : read.parts) {
        const uint32_t howOften = peekU32(p), howLong = peekU32(p + 4), where = peekU32(p + 8);
        const float amount = peekF32(p + 12);
        p += 16;
        if (howOften > 8 || howLong < 1 || howLong > 16 || where > 2 || !(amount >= 0 && amount <= 1)) return false;
        part = {static_cast<int32_t>(howOften), static_cast<int32_t>(howLong), static_cast<int32_t>(where), amount};
    }
    flair = read;
    return true;
}

}  // namespace

void rebuildPattern(Drums& drums, int32_t grooveId) {
    readGroove(grooveId, drums.pattern, drums.speed, drums.swingSetting, drums.feelSetting, &drums.flair,
               drums.kit.padMask());
    drums.sequencer.resync();
}

std::vector<unsigned char> saveState(Drums& drums) {
    Kit kit;
    int32_t grooveId = -1;
    bool withSong = true;
    int32_t speed = 1;
    float swing = 99, feel = 99;
    Flair flair;
    {
        // The shaping and flair settings change under the lock, so they are copied with the kit.
        std::lock_guard<std::mutex> guard(drums.lock);
        std::lock_guard<std::mutex> fxGuard(drums.fxLock);  // never half an FX state switch
        copyKitShared(kit, drums.kit);
        grooveId = drums.pattern.id;
        withSong = drums.withSong.load(std::memory_order_relaxed);
        speed = drums.speed;
        swing = drums.swingSetting;
        feel = drums.feelSetting;
        flair = drums.flair;
    }
    Bytes out = saveKit(kit);
    out.reserve(kStateBlobBytes);
    appendTag(out, "GRV1");
    appendI32(out, grooveId);
    appendI32(out, withSong ? 1 : 0);
    appendTag(out, "AGR1");
    appendF32(out, kit.aggro);
    appendTag(out, "GRC1");
    appendI32(out, speed);
    appendF32(out, swing);
    appendF32(out, feel);
    appendTag(out, "FLR1");
    appendFlair(out, flair);
    appendFxRecord(out, kit);
    return out;
}

bool loadState(Drums& drums, const unsigned char* data, size_t size) {
    Kit kit;
    size_t used = 0;
    if (!loadKit(kit, data, size, &used)) return false;
    const unsigned char* p = data + used;
    const size_t rest = size - used;

    int32_t grooveId = -1;
    bool withSong = true;
    int32_t speed = 1;
    float swing = 99, feel = 99;
    Flair flair;

    if (rest >= 12 && hasTag(p, "GRV1")) {
        grooveId = static_cast<int32_t>(peekU32(p + 4));
        withSong = peekU32(p + 8) != 0;
    }
    if (rest >= 20 && hasTag(p + 12, "AGR1")) {
        const float aggro = peekF32(p + 16);
        if (aggro >= 0 && aggro <= 1) kit.aggro = aggro;
    }
    if (rest >= 36 && hasTag(p + 20, "GRC1")) {
        const uint32_t storedSpeed = peekU32(p + 24);
        const float storedSwing = peekF32(p + 28), storedFeel = peekF32(p + 32);
        if (storedSpeed <= 2 && storedSwing >= 0 && storedFeel >= 0) {
            speed = static_cast<int32_t>(storedSpeed);
            swing = storedSwing;
            feel = storedFeel;
        }
    }
    if (rest >= kStateTailBytes) {
        if (hasTag(p + 36, "FLR1")) readFlair(p + 40, flair);
        getFx(kit, p + kStateTailBytes, rest - kStateTailBytes);
    }

    {
        std::lock_guard<std::mutex> guard(drums.lock);
        std::lock_guard<std::mutex> fxGuard(drums.fxLock);
        copyKitShared(drums.kit, kit);
        drums.flair = flair;
        drums.speed = speed;
        drums.swingSetting = swing;
        drums.feelSetting = feel;
        rebuildPattern(drums, grooveId);
        drums.ownPlay.exchange(false);
        drums.withSong.exchange(withSong);
    }
    drums.kitSerial.fetch_add(1, std::memory_order_release);
    return true;
}

}  // namespace qv
