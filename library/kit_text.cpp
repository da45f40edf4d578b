// Kit and pad text: zero-run packing, Base64, and the lenient text reader.
#include "library/kit_text.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "library/kit_record.h"

namespace qv {

namespace {

constexpr std::string_view kKitPrefix = "QUORVANTA:";
constexpr std::string_view kPadPrefix = "QUORPAD:";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Kit bytes are mostly zeros: each run of up to 255 zero bytes becomes 0x00, length.
std::vector<unsigned char> packZeroRuns(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> packed;
    packed.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        if (bytes[i] != 0) {
            packed.push_back(bytes[i++]);
            continue;
        }
        size_t run = 0;
        while (i < bytes.size() && bytes[i] == 0 && run < 255) ++run, ++i;
        packed.push_back(0);
        packed.push_back(static_cast<unsigned char>(run));
    }
    return packed;
}

// False for a dangling zero byte or when the result would pass the unpacking limit.
bool unpackZeroRuns(const std::vector<unsigned char>& packed, std::vector<unsigned char>& bytes) {
    bytes.clear();
    for (size_t i = 0; i < packed.size(); ++i) {
        if (packed[i] != 0) {
            bytes.push_back(packed[i]);
        } else {
            if (i + 1 >= packed.size()) return false;
            bytes.insert(bytes.end(), packed[++i], 0);
        }
        if (bytes.size() > kMaxUnpackedText) return false;
    }
    return true;
}

std::string encodeBase64(const std::vector<unsigned char>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kBase64[(group >> shift) & 63]);
    }
    const size_t left = bytes.size() - i;
    if (left > 0) {
        const uint32_t group = uint32_t{bytes[i]} << 16 | (left == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
        text.push_back(kBase64[(group >> 18) & 63]);
        text.push_back(kBase64[(group >> 12) & 63]);
        text.push_back(left == 2 ? kBase64[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes up to the first '=', skipping every byte outside the alphabet; leftover bits go.
std::vector<unsigned char> decodeBase64(std::string_view text) {
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int pending = 0;
    for (const char c : text) {
        if (c == '=') break;
        const int value = base64Value(static_cast<unsigned char>(c));
        if (value < 0) continue;
        bits = (bits << 6 | static_cast<uint32_t>(value)) & 0xFFFFFF;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes.push_back(static_cast<unsigned char>(bits >> pending));
        }
    }
    return bytes;
}

}  // namespace

std::string kitToText(const Kit& kit) {
    std::string text(kKitPrefix);
    text += encodeBase64(packZeroRuns(saveKitBytes(kit)));
    return text;
}

bool kitFromText(const std::string& text, Kit& kit) {
    if (text.size() < kKitPrefix.size()) return false;
    const size_t start = text.find(kKitPrefix);
    if (start == std::string::npos) return false;
    std::vector<unsigned char> bytes;
    if (!unpackZeroRuns(decodeBase64(std::string_view(text).substr(start + kKitPrefix.size())), bytes)) return false;
    return loadKitBytes(kit, bytes.data(), bytes.size());
}

KitBytesFault kitTextFault(const std::string& text) {
    const size_t start = text.find(kKitPrefix);
    if (start == std::string::npos) return KitBytesFault::NotKitBytes;
    const std::vector<unsigned char> packed = decodeBase64(std::string_view(text).substr(start + kKitPrefix.size()));
    std::vector<unsigned char> bytes;
    if (!unpackZeroRuns(packed, bytes)) {
        // A zero byte with no run length after it ends a text cut inside a run; the bytes
        // unpacked before it tell whether it was the text of a kit.
        const bool dangling = !packed.empty() && packed.back() == 0 && bytes.size() <= kMaxUnpackedText;
        return dangling && bytes.size() >= 4 && kitBytesFault(bytes.data(), bytes.size()) == KitBytesFault::CutShort
                   ? KitBytesFault::CutShort
                   : KitBytesFault::Damaged;
    }
    // The text says it is a kit's: bytes that are not a kit record are damage.
    const KitBytesFault fault = kitBytesFault(bytes.data(), bytes.size());
    return fault == KitBytesFault::NotKitBytes ? KitBytesFault::Damaged : fault;
}

Kit carrierKit(const Pad& pad) {
    Kit kit;
    kit.pads[0] = pad;
    kit.pads[0].fx[PadField::Note] = 60;
    char name[sizeof pad.name + 1] = {};  // terminated even if the pad's own name is not
    std::memcpy(name, pad.name, sizeof pad.name);
    kit.setName(name[0] != 0 ? name : "Sound");
    kit.fx = 2;
    return kit;
}

std::string padToText(const Pad& pad) {
    std::string text(kPadPrefix);
    text += kitToText(carrierKit(pad)).substr(kKitPrefix.size());
    return text;
}

bool padFromText(const std::string& text, Pad& pad) {
    if (text.size() <= 7) return false;
    const size_t start = text.find(kPadPrefix);
    if (start == std::string::npos) return false;
    std::string kitText(kKitPrefix);
    kitText.append(text, start + kPadPrefix.size(), std::string::npos);
    Kit kit;
    if (!kitFromText(kitText, kit)) return false;
    const Pad& carried = kit.pads[0];
    bool sounding = false;
    for (const Sound& layer : carried.layers) sounding = sounding || layer[LayerField::On] > 0.5f;
    if (!sounding) return false;
    pad = carried;
    return true;
}

}  // namespace qv
