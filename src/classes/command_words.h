// Cue positions with their display groups and colours, and the command words of player and
// cartwall-item commands.
#pragma once

#include <string>

#include "classes/class_attributes.h"
#include "classes/enums.h"

namespace tarvok {

TARVOK_ENUM(TCuePositionType, "pt",
            (ptCueIn, ptFadeIn, ptRamp1, ptRamp2, ptRamp3, ptHookIn, ptHookFade, ptHookOut, ptLoopIn, ptLoopOut,
             ptOutro, ptStartNext, ptFadeOut, ptCueOut, ptAnchor),
            "Cue In", "Fade In", "Ramp 1", "Ramp 2", "Ramp 3", "Hook In", "Hook Fade", "Hook Out", "Loop In",
            "Loop Out", "Outro", "Start Next", "Fade Out", "Cue Out", "Anchor");
using TCuePositionTypes = TSet<TCuePositionType>;

TARVOK_ENUM(TPlayerCommand, "pc",
            (pcNone, pcStart, pcPause, pcStop, pcFadeOut, pcStartPause, pcPauseStop, pcStartPauseStop, pcStartStop,
             pcStartFadeOut, pcPFLOn, pcPFLOff, pcPFLOnOff, pcReset, pcClose));

TARVOK_ENUM(TCartwallItemCommand, "cic",
            (cicClick, cicStart, cicPause, cicStop, cicFadeOut, cicStartPause, cicPauseStop, cicStartPauseStop,
             cicStartStop, cicStartFadeOut, cicReset, cicClose));

// The display group of a cue position: positions of one group share a colour (0 to 8).
int CuePositionTypeToGroup(TCuePositionType iType);
// The colour of a display group; black for a number that is no group.
TColor CueGroupToColor(int iGroup);
// The word of a cue position in cue commands: its key in upper case ("STARTNEXT").
std::string CuePositionTypeToCommand(TCuePositionType iType);

// "START", "PAUSE/STOP", "PFL ON", ...; pcNone gives the translation of "(none)".
std::string PlayerCommandToString(TPlayerCommand iCommand);
// "CLICK", "START", ..., "CLOSE".
std::string CartwallItemCommandToString(TCartwallItemCommand iCommand);

}  // namespace tarvok
