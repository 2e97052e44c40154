// The option sets of a playlist with players and of one player: stored as one on/off key per
// member, and named in the remote commands that switch them.
#pragma once

#include "classes/enums.h"

namespace tarvok {

// Declares two independent sets of switches, one for a playlist with players and one for a single
// player, each as an enum with a set type over it. The macro takes the members first and their
// display texts after them, matched by position. A member added, removed or moved therefore needs
// the same change at the same place among the texts, or the later options show the wrong wording.
// For example, plcoUseRecycleBin is eighth and so is "Move deleted items into Recycle Bin".
TARVOK_ENUM(TPlaybackControlOption, "plco",
            (plcoAllowAutomation, plcoAutomationSinglePlayer, plcoCleanUpHistory, plcoCleanUpHistoryTop,
             plcoCleanUpNonPlayables, plcoSaveEvents, plcoAutoSaveEvents, plcoUseRecycleBin, plcoHandleFixedTime,
             plcoFixedTimeWaitHard, plcoFixedTimeWaitSoft, plcoLiveBacktiming),
            "Allow automation mode", "Use only a single player in automation mode", "Move played items to Recycle Bin",
            "Only move played items at the top of the playlist to Recycle Bin",
            "Automatically mark non-playable items as played in assist mode",
            "Save event list contents in desktop files and templates (.qzd/.qzt)",
            "Automatically save event list at shutdown", "Move deleted items into Recycle Bin",
            "Automatically jump to fixed time items in automation mode", "Wait for hard fixed time items",
            "Wait for soft fixed time items", "Update backtiming with current time when idle");
using TPlaybackControlOptions = TSet<TPlaybackControlOption>;

// The texts tell similar members apart: the poAutoUnload pair closes the player, while
// poAutoStopOnEOF, sixth in both lists, rewinds it at EOF. Some members only qualify another, as
// poAutoLoadSingle limits auto-loading to the case where all other players are empty.
TARVOK_ENUM(TPlayerControlOption, "po",
            (poAutoLoad, poAutoLoadOnDemand, poAutoLoadSingle, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF,
             poAutoReleasePause, poAutoPFLOff, poAutoStopPFL, poAutoFadeOut, poUseInAutomation, poHistoryOnClose,
             poHistoryOnCloseLoaded, poLogging, poIndependentPFL, poPFLOutputPlayback, poIndependentPFLEndMon,
             poLoopAudio, poHookMode, poResetLoop, poResetHook),
            "Auto load in assist mode", "Auto load on demand", "Only auto-load if all other players are empty",
            "Auto close on STOP in assist mode", "Auto close at EOF in assist mode", "Auto rewind at EOF in assist mode",
            "Auto release PAUSE when other player is playing or started", "Auto PFL OFF on START",
            "Auto close PFL at EOF", "Auto fadeout at Fade Out marker in assist mode", "Use in automation mode",
            "Move item to history when closing paused/EOF player", "Move item to history when closing loaded player",
            "Include in logging", "Allow simultaneous playback and PFL",
            "Only use PFL audio device while player is playing", "PFL during playback starts End Mon", "Loop audio",
            "Hook mode", "Switch off loop mode when player is closed", "Switch off hook mode when player is closed");
using TPlayerControlOptions = TSet<TPlayerControlOption>;

}  // namespace tarvok
