// Multi-playlists: playlist items laid out flat on one timeline, each entry with the offset at which
// its audio starts, the region (output) it plays on and how deeply it was nested; built from
// playlists, with containers replaced by their contents on request, and written as CUE sheets.
//
//   TRef<IMultiPlaylist> mix = CreateMultiPlaylist(instance);   // shares the items, owns none
//   mix->AddPlaylist(playlist, 0, true, 0, 0, 0);   // each item butts at its cue-in where the one before ends
//   mix->GetMetadata(1)->GetOffset();                // 95: A ends at 100, B's cue-in is at 5
//   mix->GetDuration();                              // the latest offset + effective playback duration
//   mix->CreateCueSheet("/srv/mix/out.wav", 0, SetOfByteRange(0, 255), TPlaylistItemTypes::All());
//   // FILE "out.wav" WAVE / TRACK 01 AUDIO / TITLE ".." / PERFORMER ".." / INDEX 01 00:00:00 ...
//
// Stored form (kept for views; multi-playlists are built in memory): <MultiPlaylist> with one
// "PlaylistItem" element per entry holding "Level", "Region", "Expanded" and "Offset" children.
#pragma once

#include <cstdint>
#include <string>

#include "classes/persistent_list.h"
#include "classes/set_of_byte.h"
#include "classes/strings.h"
#include "playlist/audio_source.h"
#include "playlist/playlist.h"

namespace tarvok {

using TPlaylistItemTypes = TSet<TPlaylistItemType>;

class IMultiPlaylistItemMetadata : public virtual IPersistentListItemMetadata {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FF0A3014-83E7-4B02-AD5B-6A5A21EA2515}");
  // 0 for the items of the playlist given to AddPlaylist, one more inside each expanded container.
  virtual int32_t GetLevel() = 0;
  virtual void SetLevel(int32_t iValue) = 0;
  // 0 to 255.
  virtual int32_t GetRegion() = 0;
  virtual void SetRegion(int32_t iValue) = 0;
  // For views; the list itself never sets it.
  virtual bool GetExpanded() = 0;
  virtual void SetExpanded(bool iValue) = 0;
  // Seconds from the start of the timeline to position 0 of the item's audio.
  virtual TTimeValue GetOffset() = 0;
  virtual void SetOffset(TTimeValue iValue) = 0;
};

class IMultiPlaylist : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5F024A81-86EB-408A-9A4C-6E9B4CA13CA2}");
  virtual TRef<IPlaylistItem> GetItem(int iIndex) = 0;
  virtual TRef<IMultiPlaylistItemMetadata> GetMetadata(int iIndex) = 0;
  // As computed at the end of the last change.
  virtual TTimeValue GetDuration() = 0;
  // The union of the entries' regions; ERangeError for a region outside 0 to 255.
  virtual TSetOfByte GetRegions() = 0;
  // With iExpand, a container or region container is replaced by its content one level deeper.
  virtual void AddItem(const TRef<IPlaylistItem>& iItem, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                       int32_t iLevel) = 0;
  // Each item of iList in order, the first at iOffset (after it, each less its own cue-in, where the one
  // before reached its effective playback end, plus iExtraOffset). An item that is not cueable
  // raises EMessage "Item '%s' is not cueable."; the items added before it stay.
  virtual void AddPlaylist(const TRef<IPlaylist>& iList, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                           int32_t iLevel, TTimeValue iExtraOffset) = 0;
  // The lines of a CUE sheet for the audio file iFilename, one track per entry whose item type is in
  // iItemTypes and whose region is in iRegions, each at its cue-in less iMinCueIn.
  virtual TRef<IStrings> CreateCueSheet(const std::string& iFilename, TTimeValue iMinCueIn,
                                        const TSetOfByte& iRegions, const TPlaylistItemTypes& iItemTypes) = 0;
};

// The audio engine's source of several items with offsets.
class IMultiAudioSource : public virtual IAudioSource {
 public:
  static constexpr TGUID IID = TGUID::Parse("{228E5D50-6996-4701-9C13-46EB20F94159}");
  // The earliest entry start (offset + cue-in) on the container's time line.
  virtual TTimeValue GetMinCueIn() = 0;
  // The latest entry start before the current position (iFrom is not consulted) less iBefore, never
  // below GetMinCueIn.
  virtual TTimeValue FindPreviousOffset(TTimeValue iFrom, TTimeValue iBefore) = 0;
  // The earliest entry start after the current position, else the duration, less iBefore, never
  // below GetMinCueIn.
  virtual TTimeValue FindNextOffset(TTimeValue iFrom, TTimeValue iBefore) = 0;
  // The entry's offset.
  virtual TTimeValue GetItemOffset(int iIndex) = 0;
  // Takes over the offsets and cue points of iPlaylist's entries (matched by item) and plays on from
  // the same position.
  virtual void SyncPlaylist(const TRef<IMultiPlaylist>& iPlaylist) = 0;
};

class TMultiPlaylistItemMetadata : public TPersistentListItemMetadata, public virtual IMultiPlaylistItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TMultiPlaylistItemMetadata, ClassIDAttribute("MultiPlaylistItemMetadata"))
  TARVOK_SERIALIZABLE(TMultiPlaylistItemMetadata, TPersistentListItemMetadata)
 public:
  using TPersistentListItemMetadata::TPersistentListItemMetadata;

  int32_t GetLevel() override { return GetValue(fLevel); }
  void SetLevel(int32_t iValue) override { SetValue(fLevel, iValue); }
  int32_t GetRegion() override { return GetValue(fRegion); }
  void SetRegion(int32_t iValue) override { SetValue(fRegion, iValue); }
  bool GetExpanded() override { return GetValue(fExpanded); }
  void SetExpanded(bool iValue) override { SetValue(fExpanded, iValue); }
  TTimeValue GetOffset() override { return GetValue(fOffset); }
  void SetOffset(TTimeValue iValue) override { SetValue(fOffset, iValue); }

 private:
  static void DeclareFields(TFieldDeclarations<TMultiPlaylistItemMetadata>& f);

  int32_t fLevel = 0;
  int32_t fRegion = 0;
  bool fExpanded = false;
  TTimeValue fOffset = 0;
};

// The entries are playlist items; a multi-playlist made with iOwnsObjects false (as the creator
// below makes it) leaves them with their playlists, lock and owner untouched.
class TMultiPlaylist : public TPersistentList, public virtual IMultiPlaylist {
  TARVOK_CLASS_ATTRIBUTES(TMultiPlaylist, ClassIDAttribute("MultiPlaylist"))
  TARVOK_SERIALIZABLE(TMultiPlaylist, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IMultiPlaylist::IID, IPlaylistItem::IID)
 public:
  using TPersistentList::TPersistentList;

  TRef<IPlaylistItem> GetItem(int iIndex) override;
  TRef<IMultiPlaylistItemMetadata> GetMetadata(int iIndex) override;
  TTimeValue GetDuration() override { return GetValue(fDuration); }
  TSetOfByte GetRegions() override;
  void AddItem(const TRef<IPlaylistItem>& iItem, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
               int32_t iLevel) override;
  void AddPlaylist(const TRef<IPlaylist>& iList, TTimeValue iOffset, bool iExpand, uint8_t iRegion, int32_t iLevel,
                   TTimeValue iExtraOffset) override;
  TRef<IStrings> CreateCueSheet(const std::string& iFilename, TTimeValue iMinCueIn, const TSetOfByte& iRegions,
                                const TPlaylistItemTypes& iItemTypes) override;

 protected:
  // The duration anew after every change.
  void IncUpdateState() override;
  TRef<IInterface> CreateMetadata(const TRef<IInterface>& iItem) override;

  // The steps of AddItem and AddPlaylist, inside the list's update.
  void DoAddItem(const TRef<IPlaylistItem>& iItem, TTimeValue iOffset, bool iExpand, uint8_t iRegion, int32_t iLevel);
  void DoAddPlaylist(const TRef<IPlaylist>& iList, TTimeValue iOffset, bool iExpand, uint8_t iRegion, int32_t iLevel,
                     TTimeValue iExtraOffset);

  TTimeValue fDuration = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TMultiPlaylist>& f) { f.NodeName("MultiPlaylist"); }
};

// An empty multi-playlist that does not own its items, as the factory hands it out.
TRef<IMultiPlaylist> CreateMultiPlaylist(const TRef<IInstanceData>& iInstance);

}  // namespace tarvok
