// The remote-command vocabulary: every command line that the objects of a station layout answer,
// for the pick lists of remote and command-action configuration.
#pragma once

#include "classes/strings.h"

namespace tarvok {

class IEngineInfo;
class IModuleList;

// A new sorted list without duplicates (ignoring case): the commands of the players, playlists,
// cart players and instance that iInfo describes (all counted from 1), then every line of each
// module's GetCommandList in module order. iModules may be null.
TRef<IStrings> BuildCommandList(IEngineInfo& iInfo, IModuleList* iModules);

}  // namespace tarvok
