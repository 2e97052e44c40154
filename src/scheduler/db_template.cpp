// The hour template: its stored forms, the kinds of old documents, and the timeline of the hour that
// the template editor shows beside the items.
#include "scheduler/db_template.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "classes/sxml.h"
#include "scheduler/db_template_item.h"

namespace tarvok {

// ---- the timeline entry -----------------------------------------------------------------------------

TTimeValue TDBTemplateItemMetadata::GetCalculatedDuration(TDBTemplateItemDurationType iType) {
  // A type outside the three slots raises std::out_of_range from at().
  TReadLock lock(*this);
  return fCalculatedDurations.at(static_cast<size_t>(iType));
}

// The write runs inside an update, so the entry takes its snapshot before it and compares after
// it; storing the value already held therefore reports no timeline change.
void TDBTemplateItemMetadata::SetCalculatedDuration(TDBTemplateItemDurationType iType, TTimeValue iValue) {
  InUpdate(*this, [&] { fCalculatedDurations.at(static_cast<size_t>(iType)) = iValue; });
}

void TDBTemplateItemMetadata::SetStatusFlags(TDBTemplateItemStatusFlags iValue) {
  InUpdate(*this, [&] { fStatusFlags = iValue; });
}

// The copies taken here are what DoEndUpdate compares with. CalculateTimeline writes the fields
// directly, so it must begin an update on the entry before its first write.
void TDBTemplateItemMetadata::DoBeginUpdate() {
  TPersistentListItemMetadata::DoBeginUpdate();
  fLastCalculatedDurations = fCalculatedDurations;
  fLastStatusFlags = fStatusFlags;
}

void TDBTemplateItemMetadata::DoEndUpdate() {
  TPersistentListItemMetadata::DoEndUpdate();
  // Comparing only at the end lets a pass clear and rebuild values freely: a flag excluded and
  // then included again counts as unchanged.
  if (fLastCalculatedDurations != fCalculatedDurations || fLastStatusFlags != fStatusFlags)
    fChanged |= cdTemplateItemTimeline;
}

// ---- the template -------------------------------------------------------------------------------------

void TDBTemplate::DeclareFields(TFieldDeclarations<TDBTemplate>& f) {
  f.NodeName("DBTemplate");
  f.String("Name", &TDBTemplate::fName).XMLAttribute();
  f.String("Description", &TDBTemplate::fDescription).XMLAttribute();
}

TRef<IDBTemplateItem> TDBTemplate::GetItem(int iIndex) {
  TListReadLock lock(this);
  return Supports<IDBTemplateItem>(DoGetPersistentListItem(iIndex));
}

TRef<IDBTemplateItemMetadata> TDBTemplate::GetMetadata(int iIndex) {
  TListReadLock lock(this);
  return Supports<IDBTemplateItemMetadata>(DoGetPersistentListItemMetadata(iIndex));
}

TRef<IInterface> TDBTemplate::CreateMetadata(const TRef<IInterface>&) {
  TRef<TDBTemplateItemMetadata> metadata = MakeRef<TDBTemplateItemMetadata>(fInstance, this);
  return TRef<IInterface>(static_cast<IDBTemplateItemMetadata*>(metadata.Get()));
}

// Only the three old names are translated, so Class="CategoryContainer" loads as
// "SubPlaylistContainer"; other names pass through unchanged.
std::string TDBTemplate::DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) {
  const std::string name = TPersistentList::DoGetClassNameFromXML(iNode);
  if (name.empty()) return "Random";
  if (name == "AllFromCategory") return "AllFromSubPlaylist";
  if (name == "NextFromCategory") return "NextFromSubPlaylist";
  if (name == "CategoryContainer") return "SubPlaylistContainer";
  return name;
}

void TDBTemplate::IncUpdateState() {
  TPersistentList::IncUpdateState();
  CalculateTimeline();
}

namespace {

using TTimelineFields = TBaseDBTemplateItem::TTimelineFields;

// The base class hands over all five fields under one lock. Another implementation is asked getter
// by getter, so its values may come from different moments. A null or foreign object gives the
// defaults: normal timing and no duration, which takes no time in the hour.
TTimelineFields ReadTimelineFields(IInterface* iItem) {
  if (auto* base = dynamic_cast<TBaseDBTemplateItem*>(iItem)) return base->GetTimelineFields();
  auto* item = dynamic_cast<IDBTemplateItem*>(iItem);
  if (item == nullptr) return {};
  return {item->GetTiming(), item->GetFixTime(), item->GetFixTimeFrame(), item->GetDuration(), item->GetInfinite()};
}

// Backtimed items do not count as fixed: the forward pass gives them a provisional start, and the
// next fixed item pulls them in front of itself.
bool IsFixedTime(TTiming iTiming) { return iTiming == timHard || iTiming == timSoft; }

}  // namespace

// Runs under the template's lock, which the timeline entries share: their fields are written
// directly, each entry inside one update of its own so that it reports at most one change.
void TDBTemplate::CalculateTimeline() {
  const int count = Count();
  std::vector<TTimelineFields> items(count);
  std::vector<TDBTemplateItemMetadata*> entries(count, nullptr);
  for (int i = 0; i < count; ++i) {
    auto* metadata = InterfaceCast<TDBTemplateItemMetadata>(Entry(i).Metadata.Get());
    if (metadata && IsOwnMetadata(*metadata)) entries[i] = metadata;
  }
  // Counts the positions whose update has begun. If BeginUpdate throws at position 3, begun stays
  // 3 and only positions 0 to 2 are ended.
  int begun = 0;
  std::exception_ptr error;
  try {
    for (; begun < count; ++begun)
      if (entries[begun]) entries[begun]->BeginUpdate();
    // Items are read once, before any calculation, so the forward and backward walks work on the
    // same values even if an item changes meanwhile.
    for (int i = 0; i < count; ++i) items[i] = ReadTimelineFields(Entry(i).Item.Get());
    // An entry whose metadata is not this template's own takes part with scratch values.
    std::vector<TDBTemplateItemMetadata::TDurations> scratchDurations(count);
    std::vector<TDBTemplateItemStatusFlags> scratchFlags(count);
    const auto durations = [&](int i) -> TDBTemplateItemMetadata::TDurations& {
      return entries[i] ? entries[i]->fCalculatedDurations : scratchDurations[i];
    };
    const auto flags = [&](int i) -> TDBTemplateItemStatusFlags& {
      return entries[i] ? entries[i]->fStatusFlags : scratchFlags[i];
    };
    const auto offset = [&](int i) -> TTimeValue& { return durations(i)[tidtOffset]; };
    const auto duration = [&](int i) -> TTimeValue& { return durations(i)[tidtDuration]; };
    const auto underrun = [&](int i) -> TTimeValue& { return durations(i)[tidtUnderrun]; };

    // The start of the next item in seconds from the start of the hour, valid while afterInfinite
    // is false.
    TTimeValue t = 0;
    bool afterInfinite = false;
    for (int i = 0; i < count; ++i) {
      const TTimelineFields& item = items[i];
      duration(i) = item.Duration;
      underrun(i) = 0;
      // Every pass computes the flags anew: an item that left a fixed-time block (its fixed item
      // deleted or moved) must not keep showing it.
      flags(i).Exclude(tisfFixedStart);
      flags(i).Exclude(tisfOverflow);
      if (!IsFixedTime(item.Timing)) {
        // Behind an infinite item no start can be known until the next fixed time, so -1 marks the
        // offset as unknown and t stays put.
        if (afterInfinite) {
          offset(i) = -1;
          flags(i).Include(tisfOverflow);
          duration(i) = 0;
        } else {
          offset(i) = t;
          t += item.Duration;
        }
      } else {
        // Whole milliseconds, so that 01:00:00 is exactly 3600.
        const TTimeValue fixed = std::round(item.FixTime * 86400.0 * 1000.0) / 1000.0;
        offset(i) = fixed;
        afterInfinite = false;
        TTimeValue blockStart = fixed;
        int first = i;
        bool backtiming = true;
        bool stopped = false;
        // Walks back from the fixed item: first over the backtimed items directly before it, then
        // to the nearest item that still has room. With a fixed time of 1800 and backtimed items
        // of 20 and 10 seconds, blockStart becomes 1770.
        for (int j = i - 1; j >= 0; --j) {
          const TTimelineFields& before = items[j];
          if (backtiming && before.Timing == timBacktimed && !before.Infinite) {
            blockStart -= before.Duration;
            first = j;
            continue;
          }
          // One other item ends the backtimed run for good; a backtimed item further back is
          // treated like an ordinary one.
          backtiming = false;
          // An item with no start, or one starting after the block, is squeezed out and the walk
          // goes on. The -1 needs its own test because it is not greater than a normal blockStart.
          if (offset(j) == -1 || offset(j) > blockStart) {
            flags(j).Include(tisfOverflow);
            flags(j).Exclude(tisfFixedStart);
            underrun(j) = 0;
            duration(j) = 0;
            continue;
          }
          // An infinite item fills the whole space up to the block: starting at 600 before a block
          // at 1800, it lasts 1200 and leaves no gap.
          if (before.Infinite) {
            underrun(first) = 0;
            duration(j) = blockStart - offset(j);
          } else {
            // An early end leaves a gap, stored on the block's first item: end 1700 before 1770
            // gives 70. On an overlap, a hard time stays and the earlier item is cut. A soft time
            // moves the block later, without limit if the frame is below 1: with frame 30, block
            // 1800 and end 1850, it moves to 1830.
            const TTimeValue end = offset(j) + before.Duration;
            if (end < blockStart)
              underrun(first) = blockStart - end;
            else if (item.Timing == timSoft)
              blockStart = item.FixTimeFrame < 1 ? end : std::min(blockStart + item.FixTimeFrame, end);
            duration(j) = std::min(duration(j), blockStart - offset(j));
          }
          stopped = true;
          break;
        }
        // Nothing before the block kept its place, so the gap runs from the start of the hour.
        // blockStart is negative when the backtimed items need more time than lies before the
        // fixed time.
        if (!stopped) underrun(first) = blockStart >= 0 ? blockStart : 0;
        // Lays the block out end to end from its final start, 1770, 1790 and 1800 in the example
        // above, and clears the overflow that backtimed items may have received behind an infinite
        // item.
        for (int k = first; k <= i; ++k) {
          offset(k) = blockStart;
          duration(k) = items[k].Duration;
          flags(k).Include(tisfFixedStart);
          flags(k).Exclude(tisfOverflow);
          blockStart += items[k].Duration;
        }
        // Continues from the final start, so a soft block that moved also shifts the items after
        // it.
        t = offset(i) + item.Duration;
      }
      if (item.Infinite) afterInfinite = true;
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Every entry that began ends, also after a failing getter; the first failure goes on.
  for (int i = 0; i < begun; ++i) {
    // Foreign entries were counted in begun but never started an update, so they are skipped here
    // too.
    if (!entries[i]) continue;
    try {
      entries[i]->EndUpdate();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace tarvok
