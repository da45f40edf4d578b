// Kit and pad text: zero-run packing, Base64, and the lenient text reader.
#include "library/kit_text.h"

#include <array>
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
    // A run grows by one byte at most, and only a run of one: the result is at most 3/2 as long.
    std::vector<unsigned char> packed(bytes.size() + bytes.size() / 2 + 2);
    unsigned char* out = packed.data();
    const unsigned char* in = bytes.data();
    const unsigned char* const end = in + bytes.size();
    while (in < end) {
        // The bytes up to the next zero go over as they are, in one copy.
        const auto* zero = static_cast<const unsigned char*>(std::memchr(in, 0, static_cast<size_t>(end - in)));
        const unsigned char* const stop = zero != nullptr ? zero : end;
        std::memcpy(out, in, static_cast<size_t>(stop - in));
        out += stop - in;
        in = stop;
        unsigned run = 0;
        while (in < end && *in == 0 && run < 255) ++run, ++in;
        if (run == 0) break;
        *out++ = 0;
        *out++ = static_cast<unsigned char>(run);
    }
    packed.resize(static_cast<size_t>(out - packed.data()));
    return packed;
}

// The next zero byte in [in, end), or end.
const unsigned char* nextZero(const unsigned char* in, const unsigned char* end) {
    const void* zero = std::memchr(in, 0, static_cast<size_t>(end - in));
    return zero != nullptr ? static_cast<const unsigned char*>(zero) : end;
}

// False for a dangling zero byte or when the result would pass the unpacking limit. The size
// is found first, so the bytes are written in one piece: the zero runs are the zeros it starts as.
bool unpackZeroRuns(const std::vector<unsigned char>& packed, std::vector<unsigned char>& bytes) {
    const unsigned char* const begin = packed.data();
    const unsigned char* const end = begin + packed.size();
    size_t total = 0;
    for (const unsigned char* in = begin; in < end;) {
        const unsigned char* const stop = nextZero(in, end);
        total += static_cast<size_t>(stop - in);
        if (stop == end) break;
        if (stop + 1 == end) return false;
        total += stop[1];
        if (total > kMaxUnpackedText) return false;
        in = stop + 2;
    }
    if (total > kMaxUnpackedText) return false;
    bytes.assign(total, 0);
    unsigned char* out = bytes.data();
    for (const unsigned char* in = begin; in < end;) {
        const unsigned char* const stop = nextZero(in, end);
        if (stop > in) std::memcpy(out, in, static_cast<size_t>(stop - in));
        out += stop - in;
        if (stop == end) break;
        out += stop[1];
        in = stop + 2;
    }
    return true;
}

// Appends the Base64 of `bytes` to `text`.
void appendBase64(std::string& text, const std::vector<unsigned char>& bytes) {
    const size_t start = text.size();
    text.resize(start + (bytes.size() + 2) / 3 * 4);
    char* out = text.data() + start;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        *out++ = kBase64[group >> 18];
        *out++ = kBase64[(group >> 12) & 63];
        *out++ = kBase64[(group >> 6) & 63];
        *out++ = kBase64[group & 63];
    }
    const size_t left = bytes.size() - i;
    if (left > 0) {
        const uint32_t group = uint32_t{bytes[i]} << 16 | (left == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
        *out++ = kBase64[(group >> 18) & 63];
        *out++ = kBase64[(group >> 12) & 63];
        *out++ = left == 2 ? kBase64[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
}

// The value of each byte in the alphabet (0..63); kEnd for '=', which ends the text; kSkip for
// any other byte. Both marks have bit 7 set, so four bytes are checked with one test.
constexpr uint8_t kEnd = 0x80, kSkip = 0xC0;
constexpr std::array<uint8_t, 256> kBase64Values = [] {
    std::array<uint8_t, 256> values{};
    values.fill(kSkip);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64[i])] = static_cast<uint8_t>(i);
    values['='] = kEnd;
    return values;
}();

// Decodes up to the first '=', skipping every byte outside the alphabet; leftover bits go.
std::vector<unsigned char> decodeBase64(std::string_view text) {
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    unsigned char* out = bytes.data();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = in + text.size();
    uint32_t bits = 0;  // the last bits read; the lowest `pending` of them are not written yet
    int pending = 0;
    while (in < end) {
        // Four letters of the alphabet in a row (nearly all of a text) give three bytes at once.
        if (in + 4 <= end) {
            const uint32_t a = kBase64Values[in[0]], b = kBase64Values[in[1]], c = kBase64Values[in[2]],
                           d = kBase64Values[in[3]];
            if (((a | b | c | d) & 0x80) == 0) {
                const uint64_t all = uint64_t{bits} << 24 | a << 18 | b << 12 | c << 6 | d;
                out[0] = static_cast<unsigned char>(all >> (pending + 16));
                out[1] = static_cast<unsigned char>(all >> (pending + 8));
                out[2] = static_cast<unsigned char>(all >> pending);
                out += 3;
                bits = static_cast<uint32_t>(all) & 0xFFFFFF;
                in += 4;
                continue;
            }
        }
        const uint8_t value = kBase64Values[*in++];
        if (value == kEnd) break;
        if (value == kSkip) continue;
        bits = (bits << 6 | value) & 0xFFFFFF;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            *out++ = static_cast<unsigned char>(bits >> pending);
        }
    }
    bytes.resize(static_cast<size_t>(out - bytes.data()));
    return bytes;
}

}  // namespace

std::string kitToText(const Kit& kit) {
    std::string text(kKitPrefix);
    appendBase64(text, packZeroRuns(saveKitBytes(kit)));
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
