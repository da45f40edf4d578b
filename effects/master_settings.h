// One chunk's view of the kit-wide settings that the buses and the master chain read.
#pragma once

#include "kit/kit.h"

namespace qv {

struct MasterSettings {
    float master[kMasterFieldCount];  // the kit's master fields, by MasterField number
    float aggro = 0.5f;               // the Aggro macro, 0..1 (0.5 neutral)
    int fxState = 0;                  // current FX state 0 Dry .. 3 Big
    float stateTrim = 0;              // output level trim of the current FX state, dB

    // Defaults: the master field defaults, neutral Aggro, Dry, no trim.
    MasterSettings();
    // The lower and upper halves of the Aggro macro, each 0..1.
    float soft() const;
    float hard() const;
};

// Audio thread: the settings of the live kit, read with relaxed loads (fields may be edited meanwhile).
MasterSettings masterSettings(const Kit& kit);

}  // namespace qv
