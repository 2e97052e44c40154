/*
 * Deals the entries of loaded playlists out to new playlists of one hour slot each, by the mode of
 * a split rule. A running slot, counted in whole minutes, is the next hour to be made; opening an
 * hour stamps a new playlist with it and moves it on by sixty minutes. Entries are cloned and go
 * into the hour opened last, so the order of inputs and entries decides the result. A title rule
 * without text is refused before any playlist is made.
 */
#include "gui/database/db_batch_playlist_split.h"

#include <cmath>

#include "classes/base_list.h"
#include "classes/factory.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/translate.h"
#include "playlist/item_metadata.h"
#include "playlist/playlist_item.h"

namespace tarvok::gui {

namespace {

constexpr int64_t kSplitMinutesPerHour = 60;
constexpr int64_t kSplitMinutesPerDay = 24 * 60;

// Rounds down for negative values too, where plain division rounds towards zero: -30 minutes at 60
// to the hour give -1, not 0.
int64_t SplitFloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Slots are counted in whole minutes so that stepping by hours never drifts.
int64_t SplitMinutesOf(TDateTime iValue) { return static_cast<int64_t>(std::llround(iValue * kSplitMinutesPerDay)); }
// Whole days are split off first, so that only the rest is a fraction: 1500 minutes make day 1 and
// 60/1440.
TDateTime SplitDateTimeOf(int64_t iMinutes) {
  const int64_t days = SplitFloorDiv(iMinutes, kSplitMinutesPerDay);
  return double(days) + double(iMinutes - days * kSplitMinutesPerDay) / double(kSplitMinutesPerDay);
}

// The fixed time's hour of day when it lies exactly on a full hour; -1 otherwise.
int SplitFullHourOf(TDateTime iFixTime) {
  const double fraction = iFixTime - std::floor(iFixTime);
  // Rounding to seconds absorbs the error of the day fraction: 0.5833333 gives 50400 seconds, hour
  // 14. The remainder turns a fraction that rounds up to 86400 into midnight, hour 0.
  int64_t seconds = std::llround(fraction * 86400.0) % 86400;
  if (seconds % 3600 != 0) return -1;
  return static_cast<int>(seconds / 3600);
}

}  // namespace

std::vector<TOutputPlaylistInfo> SplitIntoHours(const TRef<IInstanceData>& iInstance,
                                                const std::vector<TRef<IPlaylist>>& iInputs, TDateTime iFirstSlot,
                                                const TBatchSplitRule& iRule) {
  if ((iRule.Mode == smTitle || iRule.Mode == smExactTitle) && iRule.Text.empty())
    throw EMessage(Tr("Please enter some text to be used for splitting."));
  std::vector<TOutputPlaylistInfo> outputs;
  if (iRule.Mode == smAutomatic) return outputs;
  IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr;
  if (factory == nullptr) throw EAssertionFailed("The instance has no class factory");
  const TRef<IModelCreators> creators = factory->GetModelCreators();

  int64_t slot = SplitFloorDiv(SplitMinutesOf(iFirstSlot), kSplitMinutesPerHour) * kSplitMinutesPerHour;
  // Leaves the slot at the hour after the one just opened.
  auto startHour = [&] {
    TOutputPlaylistInfo info;
    info.Slot = SplitDateTimeOf(slot);
    info.Playlist = creators->CreatePlaylist(iInstance);
    info.Playlist->SetBaseTime(info.Slot);
    outputs.push_back(info);
    slot += kSplitMinutesPerHour;
  };
  auto copyOf = [](const TRef<IPlaylistItem>& iItem) { return Supports<IPlaylistItem>(iItem->Clone()); };

  if (iRule.Mode == smNone) {
    for (const TRef<IPlaylist>& input : iInputs) {
      // Opened before the entries are counted, so an empty input still takes up an hour.
      startHour();
      TListReadLock lock(input.Get());
      for (int i = 0; i < input->GetCount(); ++i)
        outputs.back().Playlist->Add(TRef<IInterface>(copyOf(input->GetItem(i)).Get()));
    }
    return outputs;
  }

  // "Title" ignores letter case in every script; a title that is no valid UTF-8 is compared in its
  // ASCII letters.
  const std::string upperText = UpperAscii(iRule.Text);
  TRegExprPattern titlePattern;
  if (iRule.Mode == smTitle) titlePattern.Prepare("(?i)" + LiteralRegExprPattern(iRule.Text));
  auto titleContains = [&](const std::string& iTitle) {
    try {
      return titlePattern.Find(iTitle);
    } catch (const ERegExpr&) {
      return UpperAscii(iTitle).find(upperText) != std::string::npos;
    }
  };
  bool full = true;  // smDuration: the next entry opens a new hour
  for (const TRef<IPlaylist>& input : iInputs) {
    TListReadLock lock(input.Get());
    for (int i = 0; i < input->GetCount(); ++i) {
      TRef<IPlaylistItem> item = copyOf(input->GetItem(i));
      TRef<IPlaylistItemMetadata> metadata;
      switch (iRule.Mode) {
        case smDuration:
          if (full) startHour();
          break;
        case smFixedTime: {
          metadata = input->GetMetadata(i);
          const TTiming timing = item->GetTiming();
          const int hour = (timing == timHard || timing == timSoft) ? SplitFullHourOf(item->GetFixTime()) : -1;
          // The slot is the next free hour: if that is 10:00, an entry fixed at 14:00 skips four
          // hours, and one fixed at 09:00 goes to the next day.
          if (hour >= 0) {
            while (SplitFloorDiv(slot, kSplitMinutesPerHour) % 24 != hour) slot += kSplitMinutesPerHour;
            startHour();
            item->SetTiming(timNormal);
            item->SetFixTime(0);
          } else if (outputs.empty()) {
            startHour();
          }
          break;
        }
        case smTitle:
          if (outputs.empty() || titleContains(item->GetTitle())) startHour();
          break;
        case smExactTitle:
          if (outputs.empty() || item->GetTitle() == iRule.Text) startHour();
          break;
        default:
          break;
      }
      if (outputs.empty()) startHour();
      IPlaylist& target = *outputs.back().Playlist;
      if (metadata)
        target.AddWithMetadata(TRef<IInterface>(item.Get()), TRef<IInterface>(metadata.Get()));
      else
        target.Add(TRef<IInterface>(item.Get()));
      // Tested after the entry is in, so the one that reaches the limit stays: with 3600 seconds,
      // entries of 2000, 1500 and 300 share an hour. The flag outlives the input, so the next
      // input goes on filling an unfinished hour.
      if (iRule.Mode == smDuration) full = target.GetDuration() >= iRule.Duration;
    }
  }
  return outputs;
}

}  // namespace tarvok::gui
