// Comparing two versions of a playlist item by item: the comparer is itself a playlist whose entries
// are the union of both versions in diff order, each entry's metadata telling whether the item
// stayed, was added, was deleted or only moved. Items are identified by the CRC-32 of their summary,
// so two entries with equal title, artist and other summary fields count as one item.
//
//   TRef<IPlaylistComparer> comparer = CreatePlaylistComparer(instance);
//   comparer->Compare(oldList, newList);       // old A B C, new A C B
//   comparer->GetComparerMetadata(2)->GetCompareStatus();   // csMoved, left = old B, right = new B
//
// The entries are the source playlists' item objects (the old list's for deleted entries, the new
// list's for all others); the comparer owns none of them.
#pragma once

#include <cstdint>
#include <string_view>

#include "classes/enums.h"
#include "playlist/item_metadata.h"
#include "playlist/playlist.h"

namespace tarvok {

// csNormal: in both versions, in common order; csAdded: only in the new one; csDeleted: only in the
// old one; csMoved: in both, not in common order.
TARVOK_ENUM(TCompareStatus, "cs", (csNormal, csAdded, csDeleted, csMoved));
TARVOK_ENUM(TCompareFlag, "cd", (cdModified));
using TCompareFlags = TSet<TCompareFlag>;

// zlib's CRC-32 (start value 0) of iSummary (UTF-8) taken as UTF-16 code units, low byte first.
uint32_t PlaylistItemCompareHash(std::string_view iSummary);

class IPlaylistComparerItemMetadata : public virtual IPlaylistItemMetadata {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7F6F87D2-DE1C-409B-AA06-50852433B6CA}");
  // Left: the old version's item and its metadata there; right: the new version's. Null where absent.
  virtual TRef<IPlaylistItem> GetLeftItem() = 0;
  virtual void SetLeftItem(const TRef<IPlaylistItem>& iValue) = 0;
  virtual TRef<IPlaylistItem> GetRightItem() = 0;
  virtual void SetRightItem(const TRef<IPlaylistItem>& iValue) = 0;
  virtual TRef<IPlaylistItemMetadata> GetLeftMetadata() = 0;
  virtual void SetLeftMetadata(const TRef<IPlaylistItemMetadata>& iValue) = 0;
  virtual TRef<IPlaylistItemMetadata> GetRightMetadata() = 0;
  virtual void SetRightMetadata(const TRef<IPlaylistItemMetadata>& iValue) = 0;
  virtual TCompareStatus GetCompareStatus() = 0;
  virtual void SetCompareStatus(TCompareStatus iValue) = 0;
  virtual TCompareFlags GetCompareFlags() = 0;
  virtual void SetCompareFlags(const TCompareFlags& iValue) = 0;
  virtual uint32_t GetCompareHash() = 0;
  virtual void SetCompareHash(uint32_t iValue) = 0;
};

class IPlaylistComparer : public virtual IPlaylist {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7A4142CA-F1E9-4E19-9F8A-B1CEFA4A4A94}");
  // Replaces the content by the comparison of iLeft (old) with iRight (new), in one update.
  virtual void Compare(const TRef<IPlaylist>& iLeft, const TRef<IPlaylist>& iRight) = 0;
  // The comparison metadata of entry iIndex.
  virtual TRef<IPlaylistComparerItemMetadata> GetComparerMetadata(int iIndex) = 0;
};

class TPlaylistComparerItemMetadata : public TPlaylistItemMetadata, public virtual IPlaylistComparerItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TPlaylistComparerItemMetadata, ClassIDAttribute("PlaylistComparerItemMetadata"))
  TARVOK_SERIALIZABLE(TPlaylistComparerItemMetadata, TPlaylistItemMetadata)
 public:
  using TPlaylistItemMetadata::TPlaylistItemMetadata;

  TRef<IPlaylistItem> GetLeftItem() override { return GetValue(fLeftItem); }
  void SetLeftItem(const TRef<IPlaylistItem>& iValue) override { SetValue(fLeftItem, iValue); }
  TRef<IPlaylistItem> GetRightItem() override { return GetValue(fRightItem); }
  void SetRightItem(const TRef<IPlaylistItem>& iValue) override { SetValue(fRightItem, iValue); }
  TRef<IPlaylistItemMetadata> GetLeftMetadata() override { return GetValue(fLeftMetadata); }
  void SetLeftMetadata(const TRef<IPlaylistItemMetadata>& iValue) override { SetValue(fLeftMetadata, iValue); }
  TRef<IPlaylistItemMetadata> GetRightMetadata() override { return GetValue(fRightMetadata); }
  void SetRightMetadata(const TRef<IPlaylistItemMetadata>& iValue) override { SetValue(fRightMetadata, iValue); }
  TCompareStatus GetCompareStatus() override { return GetValue(fCompareStatus); }
  void SetCompareStatus(TCompareStatus iValue) override { SetValue(fCompareStatus, iValue); }
  TCompareFlags GetCompareFlags() override { return GetValue(fCompareFlags); }
  void SetCompareFlags(const TCompareFlags& iValue) override { SetValue(fCompareFlags, iValue); }
  uint32_t GetCompareHash() override { return GetValue(fCompareHash); }
  void SetCompareHash(uint32_t iValue) override { SetValue(fCompareHash, iValue); }

 protected:
  // After the inherited metadata, from another comparer metadata: both items, both metadata, the
  // status and the flags (not the hash). Plain playlist metadata gives the inherited part only.
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;

 private:
  TRef<IPlaylistItem> fLeftItem, fRightItem;
  TRef<IPlaylistItemMetadata> fLeftMetadata, fRightMetadata;
  TCompareStatus fCompareStatus = csNormal;
  TCompareFlags fCompareFlags;
  uint32_t fCompareHash = 0;
};

class TPlaylistComparer : public TTemporaryPlaylist, public virtual IPlaylistComparer {
  TARVOK_CLASS_ATTRIBUTES(TPlaylistComparer, ClassIDAttribute("PlaylistComparer"), ClassDescriptionAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TPlaylistComparer, TTemporaryPlaylist)
 public:
  // Owns no items: they stay with their playlists.
  explicit TPlaylistComparer(const TRef<IInstanceData>& iInstance) : TTemporaryPlaylist(iInstance, false) {}

  void Compare(const TRef<IPlaylist>& iLeft, const TRef<IPlaylist>& iRight) override;
  TRef<IPlaylistComparerItemMetadata> GetComparerMetadata(int iIndex) override {
    return DoGetPlaylistComparerItemMetadata(iIndex);
  }

 protected:
  TRef<IPlaylistComparerItemMetadata> DoGetPlaylistComparerItemMetadata(int iIndex);
  TRef<IInterface> CreateMetadata(const TRef<IInterface>& iItem) override;
};

TRef<IPlaylistComparer> CreatePlaylistComparer(const TRef<IInstanceData>& iInstance);

}  // namespace tarvok
