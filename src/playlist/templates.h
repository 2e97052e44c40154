// The %-template engine that expands every user-configured text (log file names and lines, HTTP
// query values, stream titles, export names), the list of an item and those due after it, the
// display texts of an item (artist and title, times to the ramps) and the "$DATAFOLDER\" variable.
//
//   ExpandTemplate("%Y-%M-%D %h:%m:%s %a - %b", instance, item, "", instance->FakeNow(), 0);
//   TRef<IPlaylist> list = BuildUpcomingItemList(instance, item, TPlaylistItemTypes::All());
//   ExpandPlaylistTemplate("Now: %b, next: %+b", instance, list, uniqueID, instance->FakeNow(), 0);
//   ExpandPlaylistTemplate(folder + "/%b.txt", ..., SanitizeFileNameValue);   // values stay in folder
//
// A placeholder is "%", one non-blank character (the letter) and an optional "{parameter}" right
// after it; in the list form a run of "+" between "%" and the letter picks the entry. A "%" before a
// blank or at the end stays; every unknown letter (also "%") gives the empty text. Substituted
// values are never expanded again. The functions keep no state and may run on any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "classes/configuration.h"
#include "platform/datetime.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {

class IAudioSource;

// Applied to every substituted value before it goes into the result; not to the template's own text
// and not to the date and time letters, whose text the clock and the template's pattern make.
using TTemplateValueFilter = std::function<std::string(const std::string&)>;

// The text of one placeholder; empty for an unknown letter, for an item letter without an item and
// for a file letter with an item that is no file item.
std::string ExpandTemplateVariable(const TRef<IPlaylistItem>& iItem, const TRef<ITarvokInstance>& iInstance,
                                   std::string_view iLetter, const std::string& iParameter, const std::string& iText,
                                   TDateTime iDateTime, TTimeValue iDuration);

std::string ExpandTemplate(const std::string& iTemplate, const TRef<ITarvokInstance>& iInstance,
                           const TRef<IPlaylistItem>& iItem, const std::string& iText, TDateTime iDateTime,
                           TTimeValue iDuration, const TTemplateValueFilter& iValueFilter = {});

// The number of "+" picks the entry of iPlaylist (0: the first); beyond its end (or without a list)
// the letter is expanded without an item, so date, time and instance letters still work.
std::string ExpandPlaylistTemplate(const std::string& iTemplate, const TRef<ITarvokInstance>& iInstance,
                                   const TRef<IPlaylist>& iPlaylist, const std::string& iText, TDateTime iDateTime,
                                   TTimeValue iDuration, const TTemplateValueFilter& iValueFilter = {});

// A value that becomes part of a file name cannot leave the folder the template names: "/" and "\"
// become "_", control characters go, and a leading "." becomes "_" (so no value is "." or ".."
// or hides the file).
std::string SanitizeFileNameValue(const std::string& iValue);

// A new playlist (not owning its items): iItem, then the entries of the engine's playlist that holds
// it from that playlist's next index on whose type is in iTypes, that did not overflow and that are
// no history. Without an engine, or with an engine without playlists, iItem alone.
TRef<IPlaylist> BuildUpcomingItemList(const TRef<ITarvokInstance>& iInstance, const TRef<IPlaylistItem>& iItem,
                                      const TPlaylistItemTypes& iTypes);

// An item and the entries due after it, as they stood when they were taken. It has no lock of its
// own, so the thread that takes it may let it go under any lock; the items keep theirs.
class IUpcomingItems : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{BCCD6823-BFF2-4170-85BE-F133B955E48E}");
  // The item first.
  virtual const std::vector<TRef<IPlaylistItem>>& GetItems() = 0;
};

TRef<IUpcomingItems> MakeUpcomingItems(std::vector<TRef<IPlaylistItem>> iItems);

// The list of BuildUpcomingItemList as it stands at this moment, of every type, for a report made
// where an item starts or stops (the caller may hold the item's, its source's or its player's lock):
// the entries after iItem in the engine's playlist that holds it (else those from playlist 1's next
// index on) that did not overflow and are no history. The engine and the playlists are taken with a
// try, retried for a few milliseconds; one that stays busy gives iItem alone.
TRef<IUpcomingItems> CaptureUpcomingItems(const TRef<ITarvokInstance>& iInstance, const TRef<IPlaylistItem>& iItem);

// A new playlist (not owning its items) of iCaptured's items whose type is in iTypes; the first item
// always stays.
TRef<IPlaylist> FilterUpcomingItems(const TRef<IInstanceData>& iInstance, const TRef<IUpcomingItems>& iCaptured,
                                    const TPlaylistItemTypes& iTypes);

// "title - artist"; the title alone when the artist is empty.
std::string FormatArtistTitle(const TRef<IPlaylistItem>& iItem);

// From iPosition to the ramp cue points (Ramp1 to Ramp3; 0 or less is unset), each ramp taken no later
// than the display end and no earlier than the cue-in, formatted with the date-time pattern. Nearest
// only: the first ramp after the position, else empty; else every ramp after the position, joined
// with iSeparator. Empty for an item that is not cueable.
std::string FormatRampTime(const TRef<IPlaylistItem>& iItem, bool iNearestOnly, std::string_view iPattern,
                           const std::string& iSeparator, TTimeValue iPosition);
// FormatRampTime at the source's position when the source is cueable, else at the cue-in.
std::string FormatSourceRampTime(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource,
                                 bool iNearestOnly, std::string_view iPattern, const std::string& iSeparator);
// The same through FormatTimeValue; with iShowZero a ramp that is not ahead shows as 0.
std::string FormatRampDurations(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource,
                                std::string_view iPattern, const std::string& iSeparator, bool iShowZero,
                                bool iTruncate, bool iNearestOnly);

// The path with the instance's root folder at its start (case counts) replaced by "$DATAFOLDER\".
std::string MakeDataFolderRelative(const TRef<ITarvokInstance>& iInstance, const std::string& iPath);
// The path with a leading "$DATAFOLDER\" replaced by the root folder.
std::string ExpandDataFolder(const TRef<ITarvokInstance>& iInstance, const std::string& iPath);

}  // namespace tarvok
