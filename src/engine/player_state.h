// The state of a player as the views and the cartwall see it, shared by playlist players and cart
// players.
#pragma once

#include "classes/enums.h"

namespace tarvok {

// psPFL and the states after it are for display only; no player holds them itself.
TARVOK_ENUM(TPlayerState, "ps",
            (psEmpty, psLoading, psLoaded, psPlaying, psFading, psEOF, psError, psPaused, psStopped, psPFL,
             psFlashEOF, psNext, psHistory, psOverflow, psUnderrun, psRegion, psOffAir));

}  // namespace tarvok
