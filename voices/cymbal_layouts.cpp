// Cymbal layout sets: keys of played layers, building, reusing and finding layouts.
#include "voices/cymbal_layouts.h"

#include <cmath>

#include "voices/voice.h"

namespace qv {

// Turns a played layer into a layout key and keeps a set with one layout per distinct key. Tune
// and Spread are rounded to steps only for the seed: a sanitised Spread of 0.5 and Tune of 400
// give 8 * 31 + 3200 = 3448. prepare fills the set before find can return anything from it.
CymbalLayout::Key cymbalLayoutKey(const Sound& playedLayer, float sampleRate) {
    const Sound sound = sanitisedSound(playedLayer);
    const float tune = sound[LayerField::Tune];
    const float edge = sound[LayerField::Spread];
    const auto edgeStep = static_cast<uint32_t>(std::lround(edge * 16));
    const auto tuneStep = static_cast<uint32_t>(std::lround(tune * 8));
    CymbalLayout::Key key;
    key.tune = tune;
    key.wash = std::clamp(sound[LayerField::Char], 0.0f, 1.0f);
    key.edge = std::clamp(edge, 0.0f, 1.0f);
    key.rate = validSampleRate(sampleRate);
    key.seed = edgeStep * 31 + tuneStep;
    return key;
}

void CymbalLayoutSet::prepare(const std::vector<CymbalLayout::Key>& keys, const CymbalLayoutSet* reuse) {
    std::vector<std::unique_ptr<CymbalLayout>> next;
    next.reserve(keys.size());
    auto take = [&next](const CymbalLayout::Key& key, std::vector<std::unique_ptr<CymbalLayout>>& from) {
        // Taken entries stay behind as nulls, hence the null test.
        for (auto& layout : from)
            if (layout && layout->key == key) {
                next.push_back(std::move(layout));
                return true;
            }
        return false;
    };
    for (const CymbalLayout::Key& key : keys) {
        bool have = false;
        for (const auto& layout : next) have = have || layout->key == key;
        if (have || take(key, layouts_)) continue;
        auto layout = std::make_unique<CymbalLayout>();
        // A layout from the other set is copied, as that set keeps its own.
        const CymbalLayout* same = reuse != nullptr ? reuse->find(key) : nullptr;
        if (same != nullptr)
            *layout = *same;
        else
            layout->build(key);
        next.push_back(std::move(layout));
    }
    // Layouts not taken are destroyed here, so pointers find gave to them dangle; taken ones keep
    // their address. Until this line layouts_ may hold nulls, which find does not test for.
    layouts_ = std::move(next);
}

const CymbalLayout* CymbalLayoutSet::find(const CymbalLayout::Key& key) const {
    for (const auto& layout : layouts_)
        if (layout->key == key) return layout.get();
    return nullptr;
}

}  // namespace qv
