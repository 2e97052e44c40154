// The playlist comparer: hashing items by their summary, the walk along the longest common
// subsequence of both versions, and the pass that turns a deleted and re-added item into a move.
#include "playlist/playlist_comparer.h"

#include <zlib.h>

#include <deque>
#include <unordered_map>
#include <vector>

#include "classes/common_subsequence.h"
#include "platform/text_encoding.h"

namespace tarvok {

uint32_t PlaylistItemCompareHash(std::string_view iSummary) {
  const std::u16string text = Utf8ToUtf16(iSummary);
  std::vector<Bytef> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<Bytef>(unit & 0xFF));
    bytes.push_back(static_cast<Bytef>(unit >> 8));
  }
  return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// ---- entry metadata --------------------------------------------------------------------------------

void TPlaylistComparerItemMetadata::DoAssign(TSerializableObject& iSource, bool iCopy) {
  TPlaylistItemMetadata::DoAssign(iSource, iCopy);
  if (auto* source = InterfaceCast<IPlaylistComparerItemMetadata>(&iSource)) {
    fLeftItem = source->GetLeftItem();
    fRightItem = source->GetRightItem();
    fLeftMetadata = source->GetLeftMetadata();
    fRightMetadata = source->GetRightMetadata();
    fCompareStatus = source->GetCompareStatus();
    fCompareFlags = source->GetCompareFlags();
  }
}

// ---- the comparer ----------------------------------------------------------------------------------

namespace {

// One entry of a version, taken under that playlist's read lock.
struct TVersionEntry {
  TRef<IPlaylistItem> Item;
  TRef<IPlaylistItemMetadata> Metadata;
  uint32_t Hash = 0;
};

std::vector<TVersionEntry> Snapshot(const TRef<IPlaylist>& iList) {
  std::vector<TVersionEntry> entries;
  if (!iList) return entries;
  // The summaries are read after the walk: items take their own locks.
  {
    TListReadLock lock(iList.Get());
    const int count = iList->GetCount();
    entries.reserve(count);
    for (int i = 0; i < count; ++i) entries.push_back({iList->GetItem(i), iList->GetMetadata(i), 0});
  }
  for (TVersionEntry& entry : entries)
    entry.Hash = entry.Item ? PlaylistItemCompareHash(entry.Item->GetSummary()) : 0;
  return entries;
}

// One entry of the result before it goes into the comparer.
struct TResultEntry {
  TRef<IPlaylistItem> Left, Right;
  TRef<IPlaylistItemMetadata> LeftMetadata, RightMetadata;
  TCompareStatus Status = csNormal;
  uint32_t Hash = 0;
  bool Removed = false;
};

std::vector<TResultEntry> Diff(const std::vector<TVersionEntry>& iOld, const std::vector<TVersionEntry>& iNew) {
  std::vector<uint32_t> left, right;
  left.reserve(iOld.size());
  right.reserve(iNew.size());
  for (const TVersionEntry& e : iOld) left.push_back(e.Hash);
  for (const TVersionEntry& e : iNew) right.push_back(e.Hash);
  const std::vector<uint32_t> common = LongestCommonSubsequence(left, right);

  std::vector<TResultEntry> result;
  result.reserve(iOld.size() + iNew.size() - common.size());
  size_t l = 0, r = 0, c = 0;
  for (;;) {
    while (l < left.size() && (c >= common.size() || left[l] != common[c])) {
      result.push_back({iOld[l].Item, nullptr, iOld[l].Metadata, nullptr, csDeleted, left[l]});
      ++l;
    }
    while (r < right.size() && (c >= common.size() || right[r] != common[c])) {
      result.push_back({nullptr, iNew[r].Item, nullptr, iNew[r].Metadata, csAdded, right[r]});
      ++r;
    }
    if (c >= common.size()) break;
    result.push_back({iOld[l].Item, iNew[r].Item, iOld[l].Metadata, iNew[r].Metadata, csNormal, common[c]});
    ++c, ++l, ++r;
  }

  // Moves: each added entry, in order, pairs with the first deleted entry of the same hash that is
  // still there. A queue of the deleted entries per hash, in list order, finds it at once.
  std::unordered_map<uint32_t, std::deque<size_t>> deleted;
  for (size_t i = 0; i < result.size(); ++i)
    if (result[i].Status == csDeleted) deleted[result[i].Hash].push_back(i);
  if (!deleted.empty())
    for (TResultEntry& entry : result) {
      if (entry.Status != csAdded) continue;
      auto found = deleted.find(entry.Hash);
      if (found == deleted.end() || found->second.empty()) continue;
      TResultEntry& partner = result[found->second.front()];
      found->second.pop_front();
      entry.Left = partner.Left;
      entry.LeftMetadata = partner.LeftMetadata;
      entry.Status = csMoved;
      partner.Removed = true;
    }
  return result;
}

}  // namespace

void TPlaylistComparer::Compare(const TRef<IPlaylist>& iLeft, const TRef<IPlaylist>& iRight) {
  // Each version is taken whole under its own read lock before the comparer's update begins, so
  // that no lock of a source playlist is ever held together with the comparer's.
  const std::vector<TVersionEntry> oldEntries = Snapshot(iLeft);
  const std::vector<TVersionEntry> newEntries = Snapshot(iRight);
  const std::vector<TResultEntry> result = Diff(oldEntries, newEntries);
  InUpdate([&] {
    Clear();
    for (const TResultEntry& entry : result) {
      if (entry.Removed) continue;
      // The new list's item for every entry but a deleted one, with the metadata of its source.
      const bool deleted = entry.Status == csDeleted;
      const TRef<IPlaylistItem>& item = deleted ? entry.Left : entry.Right;
      const TRef<IPlaylistItemMetadata>& source = deleted ? entry.LeftMetadata : entry.RightMetadata;
      const int index = AddWithMetadata(TRef<IInterface>(item.Get()), TRef<IInterface>(source.Get()));
      TRef<IPlaylistComparerItemMetadata> metadata = DoGetPlaylistComparerItemMetadata(index);
      metadata->SetLeftItem(entry.Left);
      metadata->SetRightItem(entry.Right);
      metadata->SetLeftMetadata(entry.LeftMetadata);
      metadata->SetRightMetadata(entry.RightMetadata);
      metadata->SetCompareStatus(entry.Status);
      metadata->SetCompareHash(entry.Hash);
    }
  });
}

TRef<IPlaylistComparerItemMetadata> TPlaylistComparer::DoGetPlaylistComparerItemMetadata(int iIndex) {
  TListReadLock lock(this);
  CheckIndex(iIndex, Count());
  return Supports<IPlaylistComparerItemMetadata>(Entry(iIndex).Metadata);
}

TRef<IInterface> TPlaylistComparer::CreateMetadata(const TRef<IInterface>&) {
  return TRef<IInterface>(MakeRef<TPlaylistComparerItemMetadata>(fInstance, this).Get());
}

TRef<IPlaylistComparer> CreatePlaylistComparer(const TRef<IInstanceData>& iInstance) {
  return TRef<IPlaylistComparer>(MakeRef<TPlaylistComparer>(iInstance).Get());
}

}  // namespace tarvok
