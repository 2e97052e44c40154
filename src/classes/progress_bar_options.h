// The options of the item progress bar, shared by the GUI's painters and the modules that keep a
// progress bar's look in their settings (the voice-tracking module).
#pragma once

#include "classes/enums.h"

namespace tarvok {

// pboEnabled and pboAutoHide are the caller's to decide; the painter reads the other three.
TARVOK_ENUM(TProgressBarOption, "pbo", (pboEnabled, pboRamp, pboSplit, pboNearestRamp, pboAutoHide),
            "Enable progress bar", "Show ramp in progress bar", "Split progress bar during ramp",
            "Show only nearest ramp", "Auto-hide when inactive");
using TProgressBarOptions = TSet<TProgressBarOption>;

}  // namespace tarvok
