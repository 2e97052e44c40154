// Multi-playlists: laying items out on one timeline with containers expanded, the duration and
// regions of the result, CUE sheets, and the multi-source defaults of playback devices.
#include "playlist/multi_playlist.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "playlist/container_item.h"

namespace tarvok {
namespace {

// CUE sheets have no escape for a double quote inside a quoted text.
std::string CueText(std::string iText) {
  // A title such as 12" Mix goes out as 12' Mix, so the quoted text in the sheet does not end
  // early.
  std::replace(iText.begin(), iText.end(), '"', '\'');
  return iText;
}

// The name after the last folder delimiter of either kind: stored paths may be Windows paths.
std::string NameWithoutFolder(const std::string& iPath) {
  // Either delimiter counts, whichever comes last: "C:\music\a.wav" and "/music/a.wav" both give
  // "a.wav", and a path without a folder comes back whole.
  const size_t slash = iPath.find_last_of("/\\");
  return slash == std::string::npos ? iPath : iPath.substr(slash + 1);
}

// Takes the file type of the FILE line from the extension, in upper case: "a.mp3" gives "MP3" and
// "a.wav" gives "WAVE". A name without a dot gives an empty type. The caller strips the folder
// first, so a dot in a folder name is not mistaken for an extension.
std::string CueFileType(const std::string& iName) {
  const size_t dot = iName.rfind('.');
  std::string type = dot == std::string::npos ? std::string() : iName.substr(dot + 1);
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  return type == "WAV" ? "WAVE" : type;
}

}  // namespace

// ---- entry metadata --------------------------------------------------------------------------------

void TMultiPlaylistItemMetadata::DeclareFields(TFieldDeclarations<TMultiPlaylistItemMetadata>& f) {
  using T = TMultiPlaylistItemMetadata;
  f.Integer("Level", &T::fLevel);
  f.Integer("Region", &T::fRegion);
  f.OnOff("Expanded", &T::fExpanded);
  f.TimeValue("Offset", &T::fOffset);
}

// ---- the list --------------------------------------------------------------------------------------

TRef<IPlaylistItem> TMultiPlaylist::GetItem(int iIndex) {
  // Held over both the check and the access, so the index that was checked is still the one that
  // is read.
  TListReadLock lock(this);
  CheckIndex(iIndex, Count());
  return Supports<IPlaylistItem>(Entry(iIndex).Item);
}

TRef<IMultiPlaylistItemMetadata> TMultiPlaylist::GetMetadata(int iIndex) {
  TListReadLock lock(this);
  CheckIndex(iIndex, Count());
  return Supports<IMultiPlaylistItemMetadata>(Entry(iIndex).Metadata);
}

TSetOfByte TMultiPlaylist::GetRegions() {
  TListReadLock lock(this);
  TSetOfByte regions;
  for (int i = 0; i < Count(); ++i) {
    const int region = Supports<IMultiPlaylistItemMetadata>(Entry(i).Metadata)->GetRegion();
    // The set has places for 0 to 255 only, so the range is checked before the bit is set.
    // CreateCueSheet skips such an entry instead of throwing.
    if (region < 0 || region > 255) throw ERangeError(Format("Region out of range (%d)", region));
    regions.set(region);
  }
  return regions;
}

TRef<IInterface> TMultiPlaylist::CreateMetadata(const TRef<IInterface>&) {
  return TRef<IInterface>(MakeRef<TMultiPlaylistItemMetadata>(fInstance, this).Get());
}

// Works the duration out afresh as the latest end of the entries, not as their sum, because
// entries may overlap. Items at 0 lasting 30 and at 20 lasting 15 give 35. An empty list gives 0.
void TMultiPlaylist::IncUpdateState() {
  TPersistentList::IncUpdateState();
  TTimeValue duration = 0;
  for (int i = 0; i < Count(); ++i) {
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(Entry(i).Item);
    TRef<IMultiPlaylistItemMetadata> metadata = Supports<IMultiPlaylistItemMetadata>(Entry(i).Metadata);
    if (item && metadata) duration = std::max(duration, metadata->GetOffset() + item->GetEffectivePlaybackDuration());
  }
  fDuration = duration;
}

void TMultiPlaylist::AddItem(const TRef<IPlaylistItem>& iItem, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                             int32_t iLevel) {
  // The whole expansion runs inside one InUpdate call, however many entries a container turns
  // into.
  InUpdate([&] { DoAddItem(iItem, iOffset, iExpand, iRegion, iLevel); });
}

void TMultiPlaylist::AddPlaylist(const TRef<IPlaylist>& iList, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                                 int32_t iLevel, TTimeValue iExtraOffset) {
  InUpdate([&] { DoAddPlaylist(iList, iOffset, iExpand, iRegion, iLevel, iExtraOffset); });
}

void TMultiPlaylist::DoAddItem(const TRef<IPlaylistItem>& iItem, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                               int32_t iLevel) {
  if (iExpand) {
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
      // The container gets no entry of its own; its items take its place, one level deeper and in
      // the same region. As the level is then above 0, the first inner item is also moved back by
      // its cue-in.
      DoAddPlaylist(container->GetPlaylist(), iOffset, true, iRegion, iLevel + 1, 0);
      return;
    }
    if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
      // Every region starts at the same offset, so their contents run side by side, and the region
      // number replaces the one passed in. The counter is an int because a uint8_t would wrap from
      // 255 to 0 and the loop would not end.
      for (int r = 1; r <= 255; ++r)
        if (regions->HasContent(static_cast<uint8_t>(r)))
          DoAddPlaylist(regions->GetContent(static_cast<uint8_t>(r)), iOffset, true, static_cast<uint8_t>(r),
                        iLevel + 1, 0);
      return;
    }
  }
  TRef<TMultiPlaylistItemMetadata> metadata;
  {
    // The entry's data is new and filled before it goes in, perhaps under a container's lock.
    TLockOrderPrivateBuild building;
    metadata = MakeRef<TMultiPlaylistItemMetadata>(fInstance);
    metadata->SetOffset(iOffset);
    metadata->SetRegion(iRegion);
    metadata->SetLevel(iLevel);
  }
  AddWithMetadata(TRef<IInterface>(iItem.Get()), TRef<IInterface>(metadata.Get()));
}

void TMultiPlaylist::DoAddPlaylist(const TRef<IPlaylist>& iList, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                                   int32_t iLevel, TTimeValue iExtraOffset) {
  if (!iList) return;
  // Keeps the source list steady while its count and items are read, including during nested
  // expansion.
  TListReadLock lock(iList.Get());
  TTimeValue offset = iOffset;
  for (int i = 0; i < iList->GetCount(); ++i) {
    TRef<IPlaylistItem> item = iList->GetItem(i);
    if (!item->IsCueable()) throw EMessage(Format("Item '%s' is not cueable.", item->GetSummary().c_str()));
    // The first item of the top level keeps the given offset: its audio starts there.
    if (i > 0 || iLevel > 0) offset -= item->GetCuePosition(ptCueIn);
    // The offset is where the item's own zero lies, not its cue-in. With a start of 10 at level 0,
    // a first item ending at 30 is placed at 10 and moves the offset to 40; a second with cue-in 3
    // is placed at 37, so its cue-in falls exactly on 40.
    DoAddItem(item, offset, iExpand, iRegion, iLevel);
    offset += item->GetEffectivePlaybackEnd() + iExtraOffset;
  }
}

TRef<IStrings> TMultiPlaylist::CreateCueSheet(const std::string& iFilename, TTimeValue iMinCueIn,
                                              const TSetOfByte& iRegions, const TPlaylistItemTypes& iItemTypes) {
  TListReadLock lock(this);
  TRef<IStrings> lines = NewStrings();
  const std::string name = NameWithoutFolder(iFilename);
  lines->Add(Format("FILE \"%s\" %s", CueText(name).c_str(), CueFileType(name).c_str()));
  int track = 0;
  for (int i = 0; i < Count(); ++i) {
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(Entry(i).Item);
    TRef<IMultiPlaylistItemMetadata> metadata = Supports<IMultiPlaylistItemMetadata>(Entry(i).Metadata);
    const int region = metadata->GetRegion();
    // Skipped entries do not advance the track number, so tracks stay consecutive. The range tests
    // come before the lookup in the region set.
    if (!iItemTypes.Contains(item->GetItemType()) || region < 0 || region > 255 || !iRegions.test(region)) continue;
    // Items added one by one need not be cueable; their audio starts at their offset.
    const TTimeValue cueIn = item->IsCueable() ? item->GetCuePosition(ptCueIn) : 0;
    // Positions count from iMinCueIn and are held at 0 or above: offset 37, cue-in 3 and a minimum
    // of 2 give 38.
    const TTimeValue position = std::max<TTimeValue>(0, metadata->GetOffset() + cueIn - iMinCueIn);
    // Whole milliseconds first, so that a position given in milliseconds keeps its frame.
    const int64_t ms = std::llround(position * 1000);
    lines->Add(Format("  TRACK %.2d AUDIO", ++track));
    lines->Add(Format("    TITLE \"%s\"", CueText(item->GetTitle()).c_str()));
    lines->Add(Format("    PERFORMER \"%s\"", CueText(item->GetArtist()).c_str()));
    // The last field counts frames of 1/75 second, rounded down, so it stays at 74 or below: 61500
    // ms gives 01:01:37. Minutes are not carried into hours and may exceed 99.
    lines->Add(Format("    INDEX 01 %.2d:%.2d:%.2d", static_cast<int>(ms / 60000), static_cast<int>(ms / 1000 % 60),
                      static_cast<int>(ms % 1000 * 75 / 1000)));
  }
  return lines;
}

TRef<IMultiPlaylist> CreateMultiPlaylist(const TRef<IInstanceData>& iInstance) {
  TRef<TMultiPlaylist> list = MakeRef<TMultiPlaylist>(iInstance, false);
  return TRef<IMultiPlaylist>(list.Get());
}

}  // namespace tarvok
