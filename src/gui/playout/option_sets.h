// Where the option sets of a playlist and of a player live in the configuration, with the defaults
// the configuration utility assumes for missing keys and the members it shows and writes.
//
//   const TOptionSetStorage& s = OptionSetStorage(osPlayerButtons);
//   TPlayerButtons buttons = ReadOptionSet<TPlayerButtons>(config, osPlayerButtons, 0, 1);
//   WriteOptionSet(config, osPlayerButtons, 0, 1, buttons);   // "gui"/"Player0_1"/"ShowStartButton"=on ...
//
// A set is one on/off key per member (prefix + member key + postfix); reading takes the member's
// presence in the default as the default of its key; writing sets the keys of the members written
// (all, or the shown ones) and leaves every other key of the section as it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "classes/configuration.h"
#include "classes/enums.h"

namespace tarvok::gui {

enum TOptionSetID {
  osPlaybackControl,
  osPlaylistGUI,
  osControlBar,
  osPlaylistProgressBar,
  osPlayerControl,
  osPlayerGUI,
  osPlayerButtons,
  osPlayerProgressBar,
  osPlayerWaveform,
  osPlayerPeakmeter,
};

struct TOptionSetStorage {
  TOptionSetID ID;
  const char* Category;
  const char* SectionPattern;  // "Playlist%d" (playlist), "Player%d_%d" (playlist, player)
  const char* Prefix;
  const char* Postfix;
  uint32_t Default;    // member mask
  uint32_t Shown;      // member mask of what the utility lists
  bool WritesAll;      // false: only the shown members are written
};

std::span<const TOptionSetStorage> OptionSetStorages();
const TOptionSetStorage& OptionSetStorage(TOptionSetID iID);
// The section of a set for playlist iPlaylist and (player sets) player iPlayer, both zero-based.
std::string OptionSetSection(const TOptionSetStorage& iStorage, int iPlaylist, int iPlayer = 0);

template <class S>
S ReadOptionSet(const TRef<IConfiguration>& iConfig, TOptionSetID iID, int iPlaylist, int iPlayer = 0) {
  const TOptionSetStorage& s = OptionSetStorage(iID);
  return TEnumSet<S>::FromConfig(iConfig, s.Category, OptionSetSection(s, iPlaylist, iPlayer), s.Prefix, s.Postfix,
                                 S::FromMask(s.Default));
}

template <class S>
void WriteOptionSet(const TRef<IConfiguration>& iConfig, TOptionSetID iID, int iPlaylist, int iPlayer,
                    const S& iValue) {
  const TOptionSetStorage& s = OptionSetStorage(iID);
  const S filter = s.WritesAll ? S::All() : S::FromMask(s.Shown);
  TEnumSet<S>::ToConfigFiltered(iConfig, s.Category, OptionSetSection(s, iPlaylist, iPlayer), s.Prefix, s.Postfix,
                                filter, iValue);
}

// The single-value keys of a player: an empty or unknown text gives the fallback.
inline constexpr const char* kDisplayModeKey = "DisplayMode";
inline constexpr const char* kClickCommandKey = "ClickCommand";
inline constexpr const char* kAutoLoadItemTypesKey = "AutoLoadItemTypes";

}  // namespace tarvok::gui
