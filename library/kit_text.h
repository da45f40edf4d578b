// Kit text "QUORVANTA:" and pad text "QUORPAD:": kit bytes, zero-run packed, in Base64.
#pragma once

#include <cstddef>
#include <string>

#include "kit/kit.h"
#include "library/kit_record.h"

namespace qv {

// Unpacked kit bytes a text may stand for; longer bodies are refused.
constexpr size_t kMaxUnpackedText = 4194304;

// Main thread: the kit text of a kit (its FX states and current state included).
std::string kitToText(const Kit& kit);

// Main thread: reads the first "QUORVANTA:" text found anywhere in `text`, skipping bytes
// outside the Base64 alphabet. On true `kit` is replaced whole; on false it is untouched.
bool kitFromText(const std::string& text, Kit& kit);

// Main thread: what is wrong with the first kit text in `text` (see KitBytesFault): the fault of
// the kit bytes it stands for (Damaged for bytes that are no kit record at all), NotKitBytes
// when it holds no "QUORVANTA:".
KitBytesFault kitTextFault(const std::string& text);

// Main thread: the pad text of a pad (its carrier kit's kit text under "QUORPAD:").
std::string padToText(const Pad& pad);

// Main thread: reads the first "QUORPAD:" text in `text`. True only when its pad has a
// layer that is on; then `pad` becomes that pad (Note 60); on false it is untouched.
bool padFromText(const std::string& text, Pad& pad);

// Any thread: the kit that carries one pad in sound files and pad text: an empty kit with
// the pad as A1 on note 60, named after the pad or "Sound".
Kit carrierKit(const Pad& pad);

}  // namespace qv
