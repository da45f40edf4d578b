// Reading the kit-wide bus and master settings for one chunk.
#include "effects/master_settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace qv {

MasterSettings::MasterSettings() { std::copy(std::begin(kMasterDefaults), std::end(kMasterDefaults), master); }

// NaN is tested first because std::clamp would let it through. An aggro of 0.25 gives soft 0.5 and
// hard 0; at 0.5 both are 0.
float MasterSettings::soft() const { return std::isnan(aggro) ? 0.0f : std::clamp((0.5f - aggro) * 2, 0.0f, 1.0f); }

float MasterSettings::hard() const { return std::isnan(aggro) ? 0.0f : std::clamp((aggro - 0.5f) * 2, 0.0f, 1.0f); }

MasterSettings masterSettings(const Kit& kit) {
    MasterSettings settings;
    for (int i = 0; i < kMasterFieldCount; ++i) settings.master[i] = loadRelaxed(kit.master[i]);
    settings.aggro = loadRelaxed(kit.aggro);
    const float fx = loadRelaxed(kit.fx);
    // Rounds to the nearest state, so 1.6 gives 2; the clamp keeps the index within 0..3 for the
    // lookup below, and NaN falls back to 0.
    settings.fxState = std::isnan(fx) ? 0 : static_cast<int>(std::clamp(std::lround(fx), 0L, 3L));
    settings.stateTrim = loadRelaxed(kit.fxStates[settings.fxState][FxSnapshot::kTrim]);
    return settings;
}

}  // namespace qv
