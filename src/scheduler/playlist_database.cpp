// The playlist-backed item source: item copies by position, saving back, search and the tree.
#include "scheduler/playlist_database.h"

#include <algorithm>
#include <vector>

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "musicdb/request_values.h"
#include "classes/strings.h"
#include "platform/exceptions.h"
#include "platform/ini_reader.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"

namespace tarvok {

namespace {

// The tree is built one level at a time: DoFillDatabaseTree gives the nodes it adds these types
// and switches on them again when the node comes back as the parent.
constexpr TDatabaseTreeNodeType kArtists = ntCustom + 1;
constexpr TDatabaseTreeNodeType kAllFiles = ntCustom + 2;
constexpr TDatabaseTreeNodeType kArtist = ntCustom + 3;
// The sub-type of the "(no artist)" node, so that an artist of that name stays an artist.
constexpr int32_t kNoArtistSubType = 1;

// The sorting here, the dropping of duplicate artists and the matching under an artist node must
// use the same comparison. If they differed, two spellings could share a node that lists only the
// items of one.
bool LessIgnoringCase(const std::string& iA, const std::string& iB) { return CompareNamesIgnoreCase(iA, iB) < 0; }

// Position is the item's index in fItems and becomes the node's item ID. It travels with the
// caption, so sorting the entries does not lose track of the item.
struct TNodeEntry {
  std::string Caption;
  int Position;
  double Duration;
};

}  // namespace

TPlaylistDatabase::TPlaylistDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs)
    : TBaseDatabase(iInstance, iRoundMs) {
  fItems = iInstance->GetFactory()->GetModelCreators()->CreatePlaylist(iInstance);
}

void TPlaylistDatabase::DoDisconnect() { fItems->Clear(); }

// Clones the item, so changes to the copy reach the list only through DoSavePlaylistItem. The ID
// is the position at the time of copying (the third item gets "2") and names that item only while
// the list keeps its order.
TRef<IPlaylistItem> TPlaylistDatabase::CopyOf(int iPosition) {
  TRef<IPlaylistItem> copy = Supports<IPlaylistItem>(fItems->GetItem(iPosition)->Clone());
  InUpdate(*copy, [&] {
    copy->SetDatabase(GetUniqueID());
    copy->SetDatabaseID(std::to_string(iPosition));
  });
  return copy;
}

TRef<IPlaylistItem> TPlaylistDatabase::DoCreatePlaylistItem(const std::string& iID) {
  return CopyOf(RequestInt(iID));
}

void TPlaylistDatabase::DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) {
  TRef<IPlaylistItem> stored = fItems->GetItem(RequestInt(iItem->GetDatabaseID()));
  stored->Assign(TRef<ISerializable>(iItem.Get()));
}

TRef<IDatabaseSearchHandler> TPlaylistDatabase::DoSearchItems(const std::string& iSearchString,
                                                              TDatabaseSearchFields iFields,
                                                              const TRef<IPlaylist>& iResultPlaylist) {
  // The text is turned into a literal pattern, so characters with a meaning in regular expressions
  // stand for themselves: "a.b" does not find "axb".
  TTarvokRegExpr expr(LiteralRegExprPattern(iSearchString));
  expr.SetModifierI(true);
  auto found = [&](const TRef<IPlaylistItem>& iItem) {
    if (iSearchString.empty()) return true;
    if (expr.Exec(iItem->GetTitle()) || expr.Exec(iItem->GetArtist())) return true;
    TRef<IStrings> attributes = iItem->GetAttributes();
    attributes->BeginRead();
    bool any = false;
    // The loop stops at the first hit through its condition instead of returning, so that EndRead
    // still follows BeginRead.
    for (int i = 0; i < attributes->GetCount() && !any; ++i) any = expr.Exec(attributes->GetValueFromIndex(i));
    attributes->EndRead();
    return any;
  };
  // The copies are gathered before the result playlist is touched, so an error while searching or
  // copying leaves it as it was, and all hits go in within one update.
  std::vector<TRef<IPlaylistItem>> copies;
  const int count = fItems->GetCount();
  for (int i = 0; i < count; ++i)
    if (found(fItems->GetItem(i))) copies.push_back(CopyOf(i));
  InUpdate(*iResultPlaylist, [&] {
    for (const TRef<IPlaylistItem>& copy : copies) iResultPlaylist->Add(TRef<IInterface>(copy.Get()));
  });
  return TBaseDatabase::DoSearchItems(iSearchString, iFields, iResultPlaylist);
}

void TPlaylistDatabase::DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                           const TDatabaseNodeData& iParentData) {
  TRef<IDatabase> self(static_cast<IDatabase*>(this));
  auto addItems = [&](std::vector<TNodeEntry>& ioEntries) {
    // Stable: items of equal captions keep their playlist order, and each keeps its own node.
    std::stable_sort(ioEntries.begin(), ioEntries.end(),
                     [](const TNodeEntry& a, const TNodeEntry& b) { return LessIgnoringCase(a.Caption, b.Caption); });
    // With "beta" at position 0 and "Alpha" at position 1, the nodes come out as "Alpha" with ID
    // "1", then "beta" with ID "0".
    for (const TNodeEntry& entry : ioEntries)
      iTree->AddNode(iParent, self, ntItem, entry.Caption, false, entry.Duration, std::to_string(entry.Position), "",
                     0);
  };
  const int count = fItems->GetCount();
  switch (iParentData.NodeType) {
    case ntRoot:
      iTree->AddNode(iParent, self, kArtists, Tr("Artists"), true, 0, "", "", 0);
      iTree->AddNode(iParent, self, kAllFiles, Tr("All Files"), true, 0, "", "", 0);
      break;
    case kArtists: {
      std::vector<std::string> artists;
      bool withoutArtist = false;
      for (int i = 0; i < count; ++i) {
        std::string artist = fItems->GetItem(i)->GetArtist();
        if (artist.empty())
          withoutArtist = true;
        else
          artists.push_back(std::move(artist));
      }
      // Sorting puts spellings that differ only in case next to each other, which std::unique
      // needs. Being stable, it keeps the spelling that comes first in the playlist: "Echo" before
      // "ECHO" leaves "Echo".
      std::stable_sort(artists.begin(), artists.end(), LessIgnoringCase);
      artists.erase(std::unique(artists.begin(), artists.end(),
                                [](const std::string& a, const std::string& b) { return CompareNamesIgnoreCase(a, b) == 0; }),
                    artists.end());
      struct TArtistNode {
        std::string Caption;
        int32_t SubType;
      };
      std::vector<TArtistNode> nodes;
      for (std::string& artist : artists) nodes.push_back({std::move(artist), 0});
      if (withoutArtist) nodes.push_back({Tr("(no artist)"), kNoArtistSubType});
      // The second sort moves "(no artist)" to its alphabetical place. A real artist of that name
      // was added earlier, so the stable sort keeps it in front.
      std::stable_sort(nodes.begin(), nodes.end(),
                       [](const TArtistNode& a, const TArtistNode& b) { return LessIgnoringCase(a.Caption, b.Caption); });
      for (const TArtistNode& node : nodes) iTree->AddNode(iParent, self, kArtist, node.Caption, true, 0, "", "", node.SubType);
      break;
    }
    case kAllFiles: {
      std::vector<TNodeEntry> entries;
      for (int i = 0; i < count; ++i) {
        TRef<IPlaylistItem> item = fItems->GetItem(i);
        const std::string artist = item->GetArtist();
        const std::string title = item->GetTitle();
        // Artist "Echo" with title "Rain" gives "Echo - Rain"; without an artist the title stands
        // alone, with no leading dash.
        entries.push_back({artist.empty() ? title : artist + " - " + title, i, item->GetDuration()});
      }
      addItems(entries);
      break;
    }
    case kArtist: {
      const bool noArtist = iParentData.SubType == kNoArtistSubType;
      std::vector<TNodeEntry> entries;
      for (int i = 0; i < count; ++i) {
        TRef<IPlaylistItem> item = fItems->GetItem(i);
        const std::string artist = item->GetArtist();
        // Compares without case because the artist level merged such spellings into one node. The
        // "(no artist)" node is told by its sub-type, and its caption is not compared.
        const bool belongs = noArtist ? artist.empty() : !artist.empty() && CompareNamesIgnoreCase(artist, iParentData.Caption) == 0;
        if (belongs) entries.push_back({item->GetTitle(), i, item->GetDuration()});
      }
      addItems(entries);
      break;
    }
    default:
      break;
  }
}

}  // namespace tarvok
