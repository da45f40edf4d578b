// The prepared layouts of a kit's cymbal layers, built off the audio thread and looked up by a hit.
#pragma once

#include <memory>
#include <vector>

#include "kit/kit.h"
#include "voices/cymbal_bank.h"

namespace qv {

// Any thread: the key of a cymbal layer's layout, from the layer as it plays (after the engine's
// pad and Aggro shaping, before the voice's own checks, which this applies the same way).
CymbalLayout::Key cymbalLayoutKey(const Sound& playedLayer, float sampleRate);

class CymbalLayoutSet {
public:
    CymbalLayoutSet() = default;
    CymbalLayoutSet(const CymbalLayoutSet&) = delete;
    CymbalLayoutSet& operator=(const CymbalLayoutSet&) = delete;

    // Non-audio thread (allocates, and builds a layout in about a tenth of a millisecond): the
    // layouts of `keys`, taking those that `reuse` (another set, not changed meanwhile) or this
    // set already holds instead of building them again. Duplicate keys share one layout.
    void prepare(const std::vector<CymbalLayout::Key>& keys, const CymbalLayoutSet* reuse);
    // Any thread: the layout of a key, or null.
    const CymbalLayout* find(const CymbalLayout::Key& key) const;
    int size() const { return static_cast<int>(layouts_.size()); }

private:
    std::vector<std::unique_ptr<CymbalLayout>> layouts_;
};

}  // namespace qv
