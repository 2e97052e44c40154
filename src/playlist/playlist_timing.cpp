// The playlist's time calculation: one pass that plans every entry's start from a running time,
// places hard and soft fixed-time chains with the backtimed items before them, marks overflow and
// underrun and keeps the totals; and the two edits built on it, BalanceFixTimes and SkipToTime.

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "classes/configuration.h"  // completes what instance.h names
#include "platform/datetime.h"
#include "playlist/playlist.h"
#include "playlist/simple_items.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

constexpr TDateTime kOneHour = 1.0 / HoursPerDay;
// Stored times and durations have millisecond resolution; date-time sums drift by microseconds. Two
// times closer than half a millisecond are the same moment, so a chain that ends exactly at a fixed
// time shows no gap and the same entry is not overflowing on one pass and fitting on the next.
constexpr TDateTime kSameMoment = 0.0005 / SecsPerDay;

// The candidate moved by whole periods into (iReference - half a period, iReference + half a
// period]: exactly half a period ahead counts as ahead.
TDateTime NearestInPeriod(TDateTime iCandidate, TDateTime iReference, TDateTime iPeriod) {
  while (iCandidate - iReference > iPeriod / 2 + kSameMoment) iCandidate -= iPeriod;
  while (iCandidate - iReference <= -iPeriod / 2 + kSameMoment) iCandidate += iPeriod;
  return iCandidate;
}

// Seconds from iFrom to iTo, to the millisecond: a date-time difference carries microseconds of
// rounding noise, and 119.9999995 s of underrun must not show as 119 s.
TTimeValue SecondsBetween(TDateTime iFrom, TDateTime iTo) {
  return std::round(DateTimeToSeconds(iTo - iFrom) * 1000.0) / 1000.0;
}

bool IsFixed(TTiming iTiming) { return iTiming == timHard || iTiming == timSoft; }

bool StillToPlay(TPlaylistItemState iState) { return iState == pisNormal || iState == pisPlaying; }

// What the pass knows of one entry while it runs; written into the entry's metadata at the end.
struct TEntryPlan {
  IPlaylistItem* Item = nullptr;
  IPlaylistItemMetadata* Metadata = nullptr;
  TPlaylistItemState State = pisNormal;
  TTiming Timing = timNormal;
  bool Playable = false;
  bool Cueable = false;
  bool Active = false;
  TTimeValue Duration = 0;  // the effective playback duration
  TTimeValue Offset = 0;
  TDateTime Start = -1.0;  // sttCalculated
  TDateTime SinceLastBreak = -1.0;
  TTimeValue Remaining = 0;
  TTimeValue Underrun = 0;
  TPlaylistItemStatusFlags Flags;
};

}  // namespace

TDateTime NearestDailyTime(TDateTime iTime, TDateTime iReference) {
  return NearestInPeriod(std::floor(iReference) + TimeOf(iTime), iReference, 1.0);
}

TDateTime NearestHourlyTime(TDateTime iTime, TDateTime iReference) {
  const int64_t msecOfHour = std::llround(TimeOf(iTime) * MSecsPerDay) % 3600000;
  const TDateTime day = std::floor(iReference);
  const TDateTime hourStart = day + std::floor((iReference - day) * HoursPerDay) / HoursPerDay;
  return NearestInPeriod(hourStart + static_cast<double>(msecOfHour) / MSecsPerDay, iReference, kOneHour);
}

TDateTime TPlaylist::Now() {
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) return instance->FakeNow();
  return LocalClockNow();
}

void TPlaylist::CalculateTimes(TDateTime iBaseTime) {
  InUpdate([&] {
    const TDateTime now = Now();
    const TBacktimingOptions options = DoGetBacktimingOptions();
    const int count = Count();

    // The pass plans into this table and writes nothing before every entry has been read: an item
    // that raises leaves the times of the last complete pass in place.
    std::vector<TEntryPlan> plans(count);
    for (int i = 0; i < count; ++i) {
      TEntryPlan& p = plans[i];
      p.Item = InterfaceCast<IPlaylistItem>(Entry(i).Item.Get());
      p.Metadata = InterfaceCast<IPlaylistItemMetadata>(Entry(i).Metadata.Get());
      if (p.Item == nullptr || p.Metadata == nullptr) continue;
      p.State = p.Metadata->GetState();
      p.Flags = p.Metadata->GetStatusFlags();
    }

    TDateTime backtimingBaseTime = 0;
    TDateTime running = 0;  // T
    bool absolute = false;  // K
    if (iBaseTime > 0) {
      backtimingBaseTime = NearestDailyTime(iBaseTime, now);
      running = backtimingBaseTime;
      absolute = true;
    }
    bool valid = true;  // V
    TTimeValue offset = 0;
    bool afterBreak = false;
    TDateTime lastBreak = 0;
    TTimeValue duration = 0, effectiveDuration = 0, activeDuration = 0;
    int32_t remainingCount = 0;

    for (int i = 0; i < count; ++i) {
      TEntryPlan& p = plans[i];
      if (p.Item == nullptr || p.Metadata == nullptr) continue;
      IPlaylistItem& item = *p.Item;
      const TPlaylistItemCapabilities capabilities = item.GetCapabilities();
      p.Playable = capabilities.Contains(picPlayable);
      p.Cueable = capabilities.Contains(picCueable);
      p.Timing = item.GetTiming();
      p.Duration = item.GetEffectivePlaybackDuration();

      effectiveDuration += p.Duration;
      duration += i == count - 1 ? item.GetHearableDuration() : p.Duration;
      if (StillToPlay(p.State)) {
        ++remainingCount;
        activeDuration += p.Duration;
      }
      p.Offset = offset;
      offset += p.Duration;

      TDateTime playbackStart = 0;
      TTimeValue startPosition = 0, position = 0;
      p.Active = GetActiveItemInfo(i, playbackStart, startPosition, position);
      if (!p.Active) startPosition = 0;

      p.Underrun = 0;
      p.Remaining = item.GetDuration();
      p.Flags.Exclude(pisfFixedStart);
      p.Flags.Exclude(pisfFixedStartWait);
      p.Flags.Exclude(pisfOverflow);

      p.SinceLastBreak = afterBreak ? running - lastBreak : -1.0;
      if (InterfaceCast<IBreakPlaylistItem>(p.Item) != nullptr) {
        afterBreak = true;
        lastBreak = running;
      }

      valid = valid || IsFixed(p.Timing) || (p.Active && p.Cueable);

      if (p.State == pisPlaying) {
        const TDateTime started = p.Metadata->GetStartTime(sttStarted);
        const TTimeValue left = item.GetEffectivePlaybackEnd() - startPosition;
        p.Start = started;
        running = started + SecondsToDateTime(left);
        absolute = true;
        if (options.Contains(btoLiveRemaining)) p.Remaining = left;
        // What is still waiting above the playing entry has missed its turn.
        for (int j = 0; j < i; ++j)
          if (plans[j].Metadata != nullptr && plans[j].State == pisNormal) {
            plans[j].Flags.Include(pisfOverflow);
            plans[j].Underrun = 0;
          }
      } else if (p.State == pisHistory) {
        p.Start = p.Metadata->GetStartTime(sttStarted);
      } else if (!valid || p.Timing == timExcluded) {
        p.Start = -1.0;
      } else if (!IsFixed(p.Timing)) {
        p.Start = running;
        running += SecondsToDateTime(p.Duration);
      } else {
        // A fixed-time chain: the fixed item and the backtimed items right before it.
        const TDateTime reference = absolute ? running : now + running;
        TDateTime start = item.GetOptions().Contains(pioHourlyFixTime) ? NearestHourlyTime(item.GetFixTime(), reference)
                                                                       : NearestDailyTime(item.GetFixTime(), reference);
        if (p.Cueable) start -= SecondsToDateTime(std::max(0.0, item.GetCuePosition(ptAnchor)));
        const bool wait = (p.Timing == timHard && options.Contains(btoWaitHard)) ||
                          (p.Timing == timSoft && options.Contains(btoWaitSoft));
        int head = i;
        bool absorbing = true;
        for (int j = i - 1;; --j) {
          if (j < 0) {
            // Nothing plays before the chain: the gap runs from the start of the list, which is
            // now for a list of relative times that a playing entry or a chain made absolute.
            const TDateTime listStart = iBaseTime > 0 ? backtimingBaseTime : now;
            if (absolute) plans[head].Underrun = std::max(0.0, SecondsBetween(listStart, start));
            break;
          }
          TEntryPlan& before = plans[j];
          if (before.Metadata == nullptr || before.State == pisHistory) continue;
          if (!before.Flags.Contains(pisfRealtime)) break;
          if (absorbing && !before.Active && before.Timing == timBacktimed && (before.Cueable || !before.Playable)) {
            start -= SecondsToDateTime(before.Duration);
            head = j;
            continue;
          }
          absorbing = false;
          if (!before.Active && (before.Start == -1.0 || before.Start > start + kSameMoment)) {
            before.Flags.Include(pisfOverflow);
            before.Flags.Exclude(pisfFixedStart);
            before.Underrun = 0;
            continue;
          }
          if (before.Playable && !before.Cueable) {
            plans[head].Underrun = 0;
            break;
          }
          const TDateTime end = before.Start + SecondsToDateTime(before.Duration);
          if (absolute && end < start - kSameMoment) {
            plans[head].Underrun = SecondsBetween(end, start);
            if (!wait) start = end;
          } else if (p.Timing == timSoft) {
            const int32_t frame = item.GetFixTimeFrame();
            start = absolute && frame > 0 ? std::min(start + SecondsToDateTime(frame), end) : end;
          }
          break;
        }
        // Played entries inside the chain keep their real start and take no time in it.
        for (int k = head; k <= i; ++k) {
          TEntryPlan& member = plans[k];
          if (member.Metadata == nullptr || member.State == pisHistory) continue;
          member.Start = start;
          start += SecondsToDateTime(member.Duration);
          if (k == head) {
            member.Flags.Include(pisfFixedStart);
            member.Flags.Exclude(pisfOverflow);
            if (wait)
              member.Flags.Include(pisfFixedStartWait);
            else
              member.Flags.Exclude(pisfFixedStartWait);
          } else {
            member.Flags.Include(pisfFixedStartWait);
          }
        }
        running = p.Start + SecondsToDateTime(p.Duration);
        absolute = true;
      }
      if (absolute)
        p.Flags.Include(pisfRealtime);
      else
        p.Flags.Exclude(pisfRealtime);

      // The end of a playable item without a timeline is open: nothing after it can be planned
      // until a fixed time gives a known moment again.
      if (p.Playable && !p.Cueable && p.State != pisHistory) valid = false;
    }

    // Publish: each entry's metadata takes all its values in one update, so it reports once. An
    // entry that holds its values already is left alone: most passes change a few entries or none.
    std::vector<IPlaylistItemMetadata*> opened;
    try {
      for (const TEntryPlan& p : plans) {
        if (p.Metadata == nullptr || p.Item == nullptr) continue;
        const IPlaylistItemMetadata::TCalculatedTimes times{p.Offset, p.Start, p.SinceLastBreak,
                                                            p.Remaining, p.Underrun, p.Flags};
        if (p.Metadata->HoldsCalculatedTimes(times)) continue;
        p.Metadata->BeginUpdate();
        opened.push_back(p.Metadata);
        p.Metadata->SetCalculatedTimes(times);
      }
    } catch (...) {
      for (IPlaylistItemMetadata* metadata : opened) metadata->EndUpdate();
      throw;
    }
    std::exception_ptr error;
    for (IPlaylistItemMetadata* metadata : opened) {
      try {
        metadata->EndUpdate();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);

    fDuration = duration;
    fEffectiveDuration = effectiveDuration;
    fActiveDuration = activeDuration;
    fRemainingCount = remainingCount;
    fBacktimingBaseTime = backtimingBaseTime;
    fFixedTime = -1.0;
    fFixedTimeItem = nullptr;
    for (int i = 0; i < count; ++i)
      if (plans[i].Metadata != nullptr && plans[i].Item != nullptr && plans[i].Flags.Contains(pisfFixedStart)) {
        fFixedTime = plans[i].Start;
        fFixedTimeItem = TRef<IPlaylistItem>(plans[i].Item);
        break;
      }
    if (valid) {
      fEndTime = running;
      fRemainingDuration = SecondsBetween(absolute ? now : backtimingBaseTime, running);
    } else {
      fEndTime = -1.0;
      fRemainingDuration = -1.0;
    }
    fChanged |= cdPLBacktiming;
  });
}

void TPlaylist::BalanceFixTimes() {
  // Entries taken out of the list while they wait for the next fixed item, with their metadata.
  std::vector<std::pair<TRef<IInterface>, TRef<IInterface>>> held;
  int i = 0;
  auto putBack = [&](int iIndex) {
    for (const auto& [item, metadata] : held) InsertWithMetadata(iIndex++, item, metadata);
    held.clear();
  };
  InUpdate([&] {
    try {
      bool pending = false;
      CalculateTimes(DoGetBaseTime());
      while (i < Count()) {
        TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(i);
        TRef<IPlaylistItem> item = DoGetPlaylistItem(i);
        if (!metadata || !item || metadata->GetState() != pisNormal) {
          ++i;
        } else if (pending) {
          pending = false;
          putBack(i);
          CalculateTimes(DoGetBaseTime());
        } else if (IsFixed(item->GetTiming())) {
          pending = true;
          ++i;
        } else if (item->GetTiming() == timNormal && metadata->GetStatusFlags().Contains(pisfOverflow)) {
          TRef<IInterface> entryItem = Entry(i).Item;
          TRef<IInterface> entryMetadata = Entry(i).Metadata;
          if (Delete(i)) {
            held.emplace_back(std::move(entryItem), std::move(entryMetadata));
            CalculateTimes(DoGetBaseTime());
          } else {
            ++i;
          }
        } else {
          ++i;
        }
      }
      putBack(Count());
    } catch (...) {
      // An entry taken out must not be lost: back where the walk stands, the place it was moving to.
      std::exception_ptr error = std::current_exception();
      try {
        putBack(std::min(i, Count()));
      } catch (...) {
      }
      std::rethrow_exception(error);
    }
  });
}

void TPlaylist::SkipToTime(TDateTime iTime) {
  InUpdate([&] {
    CalculateTimes(fBaseTime);
    // The entry on air at iTime: the last one planned to start at or before it. Entries without a
    // start (excluded items, entries after an open end) give no position on the clock.
    int target = -1;
    TDateTime targetStart = -1.0;
    for (int k = Count() - 1; k >= 0; --k) {
      TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(k);
      if (!metadata) continue;
      const TDateTime start = metadata->GetStartTime(sttCalculated);
      if (start != -1.0 && start <= iTime + kSameMoment) {
        target = k;
        targetStart = start;
        break;
      }
    }
    if (target < 0) return;
    TRef<IInterface> targetItem = Entry(target).Item;
    // A refused deletion leaves its entry in place; the next deletion tries the entry behind it.
    int index = 0;
    for (int k = 0; k < target; ++k)
      if (!Delete(index)) ++index;
    if (index >= Count() || Entry(index).Item.Get() != targetItem.Get()) return;
    TRef<IPlaylistItem> item = DoGetPlaylistItem(index);
    if (item && item->IsCueable()) {
      const TTimeValue passed = SecondsBetween(targetStart, iTime);
      if (passed > 0) item->SetCuePosition(ptCueIn, item->GetCuePosition(ptCueIn) + passed);
    }
  });
}

}  // namespace tarvok
