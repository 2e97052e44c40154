// The states of a player, as playlist players, cart players, the automation and the views read them.
#pragma once

#include "classes/enums.h"

namespace tarvok {

// psPFL and the states after it are display states only; a player itself is in one of the first
// nine.
TARVOK_ENUM(TPlayerState, "ps",
            (psEmpty, psLoading, psLoaded, psPlaying, psFading, psEOF, psError, psPaused, psStopped, psPFL,
             psFlashEOF, psNext, psHistory, psOverflow, psUnderrun, psRegion, psOffAir));

}  // namespace tarvok
