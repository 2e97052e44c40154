// The split rules of the batch playlist import: playlists loaded from files are cut into consecutive
// hour playlists, one per slot from a first slot on. No Qt here, so the rules are tested alone.
//
//   TBatchSplitRule rule{smDuration, 3600, ""};
//   std::vector<TOutputPlaylistInfo> hours = SplitIntoHours(instance, inputs, firstSlot, rule);
//   for (const TOutputPlaylistInfo& h : hours) connection->SavePlaylist(h.Slot, sub, h.Playlist);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes/instance_data.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "playlist/file_storage.h"
#include "playlist/playlist.h"

namespace tarvok::gui {

// One generated hour: its slot (the start of the hour) and a new playlist whose base time is that slot.
struct TOutputPlaylistInfo {
  TDateTime Slot = 0;
  TRef<IPlaylist> Playlist;
};

struct TBatchSplitRule {
  TPlaylistSplitMode Mode = smNone;
  // smDuration: an hour is full once its playlist lasts at least this many seconds.
  TTimeValue Duration = 3600;
  // smTitle (contained, any letter case) and smExactTitle (equal): the title that opens an hour.
  std::string Text;
};

// The hours the rule makes of the inputs' entries (copies; the inputs stay as they are), slot after
// slot from iFirstSlot (rounded down to its whole hour). smFixedTime moves forward hour by hour to
// the hour of day of an entry fixed on a full hour, which opens that hour as a normal entry without
// fixed time; smAutomatic makes no hours. EMessage "Please enter some text to be used for
// splitting." for a title rule without text.
std::vector<TOutputPlaylistInfo> SplitIntoHours(const TRef<IInstanceData>& iInstance,
                                                const std::vector<TRef<IPlaylist>>& iInputs, TDateTime iFirstSlot,
                                                const TBatchSplitRule& iRule);

}  // namespace tarvok::gui
