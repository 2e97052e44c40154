// TPlaylistDatabase: the base of item sources that build their items in memory. The items lie in a
// playlist of the source's own; an item is known by its position there, in decimal ("0" is the
// first), and search, tree, item copies and saving all work on that playlist.
//
//   class TFolderSource : public TPlaylistDatabase {
//    protected:
//     void DoConnect() override {              // no lock held: may read the disk for long
//       TRef<IPlaylist> found = ReadFolder();
//       InUpdate(*this, [&] { Items()->Assign(TRef<ISerializable>(found.Get())); });
//     }
//   };
//
// Threads: as the database base; the operations run under the update lock.
#pragma once

#include <string>

#include "musicdb/base_database.h"

namespace tarvok {

class TPlaylistDatabase : public TBaseDatabase {
 public:
  explicit TPlaylistDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs = 5000);

 protected:
  // Empties the playlist; the descendant's DoConnect fills it.
  void DoDisconnect() override;
  // A copy of the item at that position, carrying this source's unique ID and the position. An ID
  // that is no integer raises EConvertError, a position outside the playlist the list's ERangeError.
  TRef<IPlaylistItem> DoCreatePlaylistItem(const std::string& iID) override;
  // The item at the position of iItem's database ID takes over all of iItem's values.
  void DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) override;
  // Copies of the items whose title, artist or any attribute value contains the text (without case;
  // every item for an empty text), in playlist order; done when the call returns.
  TRef<IDatabaseSearchHandler> DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                             const TRef<IPlaylist>& iResultPlaylist) override;
  // Root: "Artists" and "All Files"; "Artists": one node per artist (without case) and "(no
  // artist)"; an artist: its items by title; "All Files": every item as "artist - title". Each list
  // is sorted without case, and every item has its node, also when its caption equals another's.
  void DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                          const TDatabaseNodeData& iParentData) override;

  // The backing playlist (never null).
  const TRef<IPlaylist>& Items() const { return fItems; }

 private:
  TRef<IPlaylistItem> CopyOf(int iPosition);

  TRef<IPlaylist> fItems;
};

}  // namespace tarvok
