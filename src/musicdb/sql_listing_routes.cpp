// The item listings of the SQL back end: the summaries of a set of items with their attributes, the
// listing filters, the search, the reverse lookup of a file, the items of a folder, the artists and
// titles with their last use and the attribute names and values.
#include <algorithm>
#include <cstdint>
#include <future>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "musicdb/item_list_reply.h"
#include "musicdb/listing_index.h"
#include "musicdb/request_values.h"
#include "musicdb/search_index.h"
#include "musicdb/sql_db_backend.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/parallel_work.h"
#include "platform/strformat.h"
#include "playlist/database.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// A prefix that LIKE takes literally, followed by "%"; the statement says ESCAPE '\'.
std::string LiteralPrefixPattern(const std::string& iPrefix) {
  std::string pattern;
  pattern.reserve(iPrefix.size() + 2);
  for (char c : iPrefix) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}
constexpr const char* kLiteralEscape = " ESCAPE '\\'";

// The column's value is one of the ids of the table. PostgreSQL gets them as one array: a single
// index scan then visits them in key order, where a join looks each one up on its own.
std::string InIDTable(const std::string& iColumn, const std::string& iTable) {
  return iColumn + " {IIF (PG, = ANY(ARRAY(SELECT idx FROM " + iTable + ")), IN (SELECT idx FROM " + iTable + "))}";
}

// The last use of each item at or before "now" and its next use from "now" on, on one station.
struct TItemUses {
  TDateTime Last = 0;
  TDateTime Next = 0;
};

// Values by item id, for the listings of up to every item: a plain array over the ids' range when
// they lie close together (a library's ids mostly do), else the pairs sorted by id. Ids never added
// give the missing value; of an id added twice the first value holds. Add all, then Seal, then Find.
template <class T>
class TItemIDMap {
 public:
  explicit TItemIDMap(T iMissing = T{}) : fMissing(iMissing) {}
  void Add(int64_t iID, T iValue) { fPairs.push_back({iID, iValue}); }
  bool Empty() const { return fPairs.empty() && fDense.empty(); }
  void Seal() {
    if (fPairs.empty()) return;
    if (!std::is_sorted(fPairs.begin(), fPairs.end(), ByID))
      std::stable_sort(fPairs.begin(), fPairs.end(), ByID);
    fPairs.erase(std::unique(fPairs.begin(), fPairs.end(), [](const TPair& a, const TPair& b) { return a.ID == b.ID; }),
                 fPairs.end());
    const uint64_t range = static_cast<uint64_t>(fPairs.back().ID) - static_cast<uint64_t>(fPairs.front().ID);
    if (range > 4 * static_cast<uint64_t>(fPairs.size()) + 1024) return;
    fFirst = fPairs.front().ID;
    fDense.assign(static_cast<size_t>(range) + 1, fMissing);
    for (const TPair& pair : fPairs) fDense[static_cast<size_t>(pair.ID - fFirst)] = pair.Value;
    fPairs = {};
  }
  const T& Find(int64_t iID) const {
    if (!fDense.empty()) {
      if (iID < fFirst || static_cast<uint64_t>(iID - fFirst) >= fDense.size()) return fMissing;
      return fDense[static_cast<size_t>(iID - fFirst)];
    }
    auto it = std::lower_bound(fPairs.begin(), fPairs.end(), iID, [](const TPair& a, int64_t id) { return a.ID < id; });
    return it != fPairs.end() && it->ID == iID ? it->Value : fMissing;
  }

 private:
  struct TPair {
    int64_t ID;
    T Value;
  };
  static bool ByID(const TPair& a, const TPair& b) { return a.ID < b.ID; }
  T fMissing;
  std::vector<TPair> fPairs;
  int64_t fFirst = 0;
  std::vector<T> fDense;
};
using TItemUseMap = TItemIDMap<TItemUses>;

// The statement of the uses per item of the rows "p" (columns station, item and slot) that the text
// after FROM selects; :station and :now are set by ReadItemUses.
std::string ItemUsesSQL(const std::string& iFrom) {
  return "SELECT p.item, MAX(CASE WHEN p.slot <= :now THEN p.slot END) {IF SQLite}AS \"last_use::DATETIME\"{FI}, "
         "MIN(CASE WHEN p.slot >= :now THEN p.slot END) {IF SQLite}AS \"next_use::DATETIME\"{FI} FROM " + iFrom +
         " GROUP BY p.item";
}

// Rows of a statement in pages: the statement's first column is a unique integer key, and its text
// ends "<key> > :after ORDER BY <key> LIMIT <iPageRows>". Each page's rows fit the blocks that the
// thread keeps from one result to the next: a listing of millions of rows never holds all of them
// twice (fetched and in its reply), nor touches fresh memory for them. iRow(ISQLResultSet&) per row.
template <class F>
void ForEachRowInPages(const TRef<ISQLPreparedStatement>& iSelect, int iPageRows, F&& iRow) {
  int64_t after = std::numeric_limits<int64_t>::min();
  for (;;) {
    iSelect->SetValueByName("after", Variant(after));
    TRef<ISQLResultSet> rows = iSelect->ExecuteQueryPrepared();
    int count = 0;
    while (rows->Next()) {
      after = rows->GetValue(1).AsInt64();
      iRow(*rows);
      ++count;
    }
    if (count < iPageRows) return;
  }
}

// The page sizes of the listings of every item: within the 16 blocks of 16,384 cells that a thread
// keeps (sql_driver.h), by the columns of each statement.
constexpr int kUsePageRows = 65536;        // 3 columns
constexpr int kItemPageRows = 16384;       // 10 columns
constexpr int kAttributePageRows = 65536;  // 4 columns

// Runs a statement of ItemUsesSQL, in pages when iPaged (the statement then pages by p.item);
// items never used on the station have no entry.
TItemUseMap ReadItemUses(TSQLDBBackend& iBackend, const TSQLRequest& iRequest, const TRef<ISQLPreparedStatement>& iSelect,
                         bool iPaged = false) {
  iSelect->SetIntByName("station", iRequest.Station);
  // The instance's corrected clock, so that listings follow one clock whatever the server's zone.
  iSelect->SetTimestampByName("now", iBackend.Now());
  TItemUseMap uses;
  auto add = [&](ISQLResultSet& iRows) {
    TItemUses entry;
    if (!iRows.IsNull(2)) entry.Last = iRows.GetTimestamp(2);
    if (!iRows.IsNull(3)) entry.Next = iRows.GetTimestamp(3);
    uses.Add(iRows.GetValue(1).AsInt64(), entry);
  };
  if (iPaged) {
    ForEachRowInPages(iSelect, kUsePageRows, add);
  } else {
    TRef<ISQLResultSet> rows = iSelect->ExecuteQueryPrepared();
    while (rows->Next()) add(*rows);
  }
  uses.Seal();
  return uses;
}

// The uses of the items whose ids the table holds (the items table: every item), read in one pass
// over the play history: one index look-up per item for both uses, where a look-up per use and item
// costs twice the index pages. iPaged (SQLite) reads every item's in pages.
TItemUseMap ReadTableItemUses(TSQLDBBackend& iBackend, const TSQLRequest& iRequest, const std::string& iTable,
                              bool iFiltered, int32_t iFilterID, bool iPaged) {
  std::string from = "playlist p WHERE p.station=:station";
  if (iTable != "items") from += " AND " + InIDTable("p.item", iTable);
  if (iFiltered) from += " AND p.item=:filterid";
  const bool paged = iPaged && iTable == "items" && !iFiltered;
  if (paged) from += " AND p.item > :after";
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      ItemUsesSQL(from) + (paged ? " ORDER BY p.item LIMIT " + std::to_string(kUsePageRows) : std::string()));
  if (iFiltered) select->SetIntByName("filterid", iFilterID);
  return ReadItemUses(iBackend, iRequest, select, paged);
}

// The columns of the text members in the plain listing's rows (after the id; the duration in
// column 6), by member.
constexpr std::pair<TItemSummaryText, int> kSummaryTextColumns[] = {
    {TItemSummaryText::ExternalID, 2}, {TItemSummaryText::Title, 3},   {TItemSummaryText::Artist, 4},
    {TItemSummaryText::Type, 5},       {TItemSummaryText::Color, 7},   {TItemSummaryText::Storage, 8},
    {TItemSummaryText::Filename, 9},   {TItemSummaryText::Class, 10},
};

// Sets the last and next use of the item; the texts stay in the buffers.
void SetItemUses(TItemSummaryTexts& ioTexts, int64_t iID, const TItemUseMap& iUses, std::string& oLast,
                 std::string& oNext) {
  const TItemUses& uses = iUses.Find(iID);
  oLast = DateTimeToISO(uses.Last, true);
  oNext = DateTimeToISO(uses.Next, true);
  ioTexts[TItemSummaryText::LastUse] = oLast;
  ioTexts[TItemSummaryText::NextUse] = oNext;
}

// The summary of the current row at the end of the reply; its index there.
int AddItemSummary(TItemListReply& ioReply, ISQLResultSet& iRows, int64_t iID, const TItemUseMap& iUses) {
  std::string columns[std::size(kSummaryTextColumns)];
  TItemSummaryTexts texts;
  for (size_t c = 0; c < std::size(kSummaryTextColumns); ++c) {
    columns[c] = iRows.GetString(kSummaryTextColumns[c].second);
    texts[kSummaryTextColumns[c].first] = columns[c];
  }
  const std::string idText = std::to_string(iID);
  texts[TItemSummaryText::ID] = idText;
  std::string lastUse, nextUse;
  SetItemUses(texts, iID, iUses, lastUse, nextUse);
  return ioReply.AddSummary(texts, iRows.IsNull(6) ? 0.0 : iRows.GetFloat(6));
}

// The order of a reply's summaries, read by id, by artist, then title, then id, as SQLite's BINARY
// collation orders them in a UTF-8 file: a NULL before every text, the texts by their bytes. iNulls
// holds per summary 1 for a NULL artist and 2 for a NULL title. Answers [new index] = old index.
std::vector<uint32_t> ArtistTitleOrder(const TItemListReply& iReply, const std::vector<uint8_t>& iNulls) {
  struct TRanked {
    uint64_t Head;  // the artist's first 8 bytes: they decide most pairs
    uint32_t Summary;
    uint32_t Nulls;
  };
  const size_t count = iNulls.size();
  std::vector<TRanked> ranked(count);
  for (size_t s = 0; s < count; ++s) {
    const std::string_view artist = iReply.SummaryText(static_cast<int>(s), TItemSummaryText::Artist);
    uint64_t head = 0;
    for (size_t b = 0; b < std::min<size_t>(8, artist.size()); ++b)
      head |= static_cast<uint64_t>(static_cast<unsigned char>(artist[b])) << (56 - 8 * b);
    ranked[s] = {head, static_cast<uint32_t>(s), iNulls[s]};
  }
  // std::string_view compares its characters as unsigned bytes, as memcmp does.
  auto compare = [&](const TRanked& a, const TRanked& b, TItemSummaryText iText, uint32_t iNull) {
    const bool nullA = (a.Nulls & iNull) != 0, nullB = (b.Nulls & iNull) != 0;
    if (nullA || nullB) return nullA == nullB ? 0 : nullA ? -1 : 1;
    return iReply.SummaryText(static_cast<int>(a.Summary), iText)
        .compare(iReply.SummaryText(static_cast<int>(b.Summary), iText));
  };
  ParallelSort(ranked.begin(), ranked.end(), [&](const TRanked& a, const TRanked& b) {
    const bool nullA = (a.Nulls & 1) != 0, nullB = (b.Nulls & 1) != 0;
    if (nullA != nullB) return nullA;
    if (!nullA && a.Head != b.Head) return a.Head < b.Head;
    if (const int artist = compare(a, b, TItemSummaryText::Artist, 1); artist != 0) return artist < 0;
    if (const int title = compare(a, b, TItemSummaryText::Title, 2); title != 0) return title < 0;
    return a.Summary < b.Summary;
  });
  std::vector<uint32_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = ranked[i].Summary;
  return order;
}

// The summaries of the items whose ids the table holds (its column idx), ordered by artist and title,
// each with its "Attributes". With an id filter only that item (0 for text that is no number) stays.
// The items table itself may stand for the table: then every item. The reply keeps the summaries
// flat and writes its JSON text from them: a listing of thousands of items makes no tree of them.
void BuildItemList(TSQLDBBackend& iBackend, TSQLRequest& ioRequest, const std::string& iTable,
                   const std::string& iIDFilter) {
  const bool allItems = iTable == "items";
  const bool filtered = !iIDFilter.empty();
  const int32_t filterID = RequestIntDef(iIDFilter, 0);
  // Where the database orders texts by their bytes, the rows come in the table's own order (its
  // rowid, a sequential read) and are sorted here: ordered by artist, the table would be read a
  // random page per row. Every item's rows then come in pages.
  const bool sortHere = iBackend.TextsOrderAsBytes();
  const bool paged = sortHere && allItems && !filtered;
  // Every item's attributes, in the table's own order: read on a second connection while the uses
  // and the items are read here (where the route reads on a reader connection of its own), and
  // taken over by id once all are in (an id beyond what a summary's number holds leaves that to the
  // pass below).
  const std::string attributeSelect = "SELECT rowid, item, name, value FROM item_attributes WHERE rowid > :after "
                                      "ORDER BY rowid LIMIT " + std::to_string(kAttributePageRows);
  struct TSideAttributes {
    TRef<TItemListReply> Attributes = MakeRef<TItemListReply>();
    bool Complete = true;
  };
  std::future<TSideAttributes> sideAttributes;
  if (paged) {
    if (TRef<ISQLConnection> side = iBackend.SideReaderConnection()) {
      sideAttributes = std::async(std::launch::async, [side, attributeSelect] {
        TSideAttributes read;
        ForEachRowInPages(side->PrepareStatement(attributeSelect), kAttributePageRows, [&](ISQLResultSet& iRows) {
          const int64_t item = iRows.GetValue(2).AsInt64();
          if (item < 0 || item > std::numeric_limits<int>::max()) read.Complete = false;
          if (read.Complete)
            read.Attributes->AddAttribute(static_cast<int>(item), iRows.GetString(3), iRows.GetMemo(4));
        });
        return read;
      });
    }
  }

  const TItemUseMap uses = ReadTableItemUses(iBackend, ioRequest, iTable, filtered, filterID, paged);

  TRef<TItemListReply> reply = MakeRef<TItemListReply>();
  TItemIDMap<int> summaryOf(-1);
  std::vector<int64_t> ids;
  std::vector<uint8_t> nulls;
  auto addItem = [&](ISQLResultSet& iRows) {
    const int64_t id = iRows.GetValue(1).AsInt64();
    const int summary = AddItemSummary(*reply, iRows, id, uses);
    if (sortHere) {
      ids.push_back(id);
      nulls.push_back(static_cast<uint8_t>((iRows.IsNull(4) ? 1 : 0) | (iRows.IsNull(3) ? 2 : 0)));
    } else {
      summaryOf.Add(id, summary);
    }
  };
  const std::string itemSelect =
      "SELECT i.idx, i.externalid, i.title, i.artist, i.type, i.duration, i.color, i.storage, i.filename, "
      "i.xmltype FROM items i";
  if (paged) {
    ForEachRowInPages(
        iBackend.Prepare(itemSelect + " WHERE i.idx > :after ORDER BY i.idx LIMIT " + std::to_string(kItemPageRows)),
        kItemPageRows, addItem);
  } else {
    std::string itemWhere = allItems ? "" : " WHERE " + InIDTable("i.idx", iTable);
    if (filtered) itemWhere += allItems ? " WHERE i.idx=:filterid" : " AND i.idx=:filterid";
    TRef<ISQLPreparedStatement> select = iBackend.Prepare(
        itemSelect + itemWhere + (sortHere ? " ORDER BY i.idx" : " ORDER BY i.artist, i.title, i.idx"));
    if (filtered) select->SetIntByName("filterid", filterID);
    TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
    while (rows->Next()) addItem(*rows);
  }
  // Where the summaries are sorted here, their order is found on another thread while the attributes
  // are read (AddAttribute leaves the summaries' texts alone, which the sort reads); the attributes
  // name the summaries as read, by id, and go with them when the order is put in place after both.
  std::future<std::vector<uint32_t>> order;
  if (sortHere) {
    // By id, as read: the map needs no sort.
    for (size_t s = 0; s < ids.size(); ++s) summaryOf.Add(ids[s], static_cast<int>(s));
    ids = {};
    if (!nulls.empty())
      order = std::async(std::launch::async | std::launch::deferred,
                         [&reply, &nulls] { return ArtistTitleOrder(*reply, nulls); });
  }
  summaryOf.Seal();
  if (summaryOf.Empty()) {
    ioRequest.Reply = TRef<IPersistentStorage>(reply.Get());
    return;
  }

  // The attributes' item in column iFirst, name and value after it.
  int64_t current = 0;
  int target = -1;
  bool first = true;
  auto addAttributes = [&](int iFirst) {
    return [&, iFirst](ISQLResultSet& iRows) {
      const int64_t item = iRows.GetValue(iFirst).AsInt64();
      if (first || item != current) {
        first = false;
        current = item;
        target = summaryOf.Find(item);
      }
      if (target >= 0) reply->AddAttribute(target, iRows.GetString(iFirst + 1), iRows.GetMemo(iFirst + 2));
    };
  };
  std::optional<TSideAttributes> sideRead;
  if (sideAttributes.valid()) sideRead = sideAttributes.get();
  if (sideRead && sideRead->Complete) {
    reply->AdoptAttributes(sideRead->Attributes, [&](int iItem) { return summaryOf.Find(iItem); });
  } else if (paged) {
    // In the table's own order: the reply sorts them by item and name and keeps equal names in the
    // order they came, which is the rowid order either way.
    ForEachRowInPages(iBackend.Prepare(attributeSelect), kAttributePageRows, addAttributes(2));
  } else {
    std::string attributeWhere = allItems ? "" : " WHERE " + InIDTable("item", iTable);
    if (filtered) attributeWhere += allItems ? " WHERE item=:filterid" : " AND item=:filterid";
    TRef<ISQLPreparedStatement> attributes =
        iBackend.Prepare("SELECT item, name, value FROM item_attributes" + attributeWhere + " ORDER BY item, name");
    if (filtered) attributes->SetIntByName("filterid", filterID);
    TRef<ISQLResultSet> values = attributes->ExecuteQueryPrepared();
    auto add = addAttributes(1);
    while (values->Next()) add(*values);
  }
  if (order.valid()) reply->OrderSummaries(order.get());
  ioRequest.Reply = TRef<IPersistentStorage>(reply.Get());
}

// The listing of a folder's items as BuildItemList makes it, from the folder listing data: the
// summaries with their attributes in one range of listing_items and the uses in one range of
// listing_uses, where the items' own tables cost a page per item in each. False, with the reply
// untouched, when a row's texts are not in the listing data's form.
bool BuildFolderListing(TSQLDBBackend& iBackend, TSQLRequest& ioRequest, int32_t iFolder, const std::string& iIDFilter) {
  const bool filtered = !iIDFilter.empty();
  const int32_t filterID = RequestIntDef(iIDFilter, 0);
  const std::string itemFilter = filtered ? " AND item=:filterid" : "";
  TRef<ISQLPreparedStatement> usesSelect = iBackend.Prepare(
      ItemUsesSQL("listing_uses p WHERE p.station=:station AND p.folder=:folder" + itemFilter));
  usesSelect->SetIntByName("folder", iFolder);
  if (filtered) usesSelect->SetIntByName("filterid", filterID);
  const TItemUseMap uses = ReadItemUses(iBackend, ioRequest, usesSelect);

  // The members of kListingTextColumns in their order.
  static constexpr TItemSummaryText kTextMembers[] = {TItemSummaryText::ExternalID, TItemSummaryText::Title,
                                                      TItemSummaryText::Artist,     TItemSummaryText::Type,
                                                      TItemSummaryText::Color,      TItemSummaryText::Filename,
                                                      TItemSummaryText::Class};
  static_assert(std::size(kTextMembers) == std::size(kListingTextColumns));
  TRef<ISQLPreparedStatement> select =
      iBackend.Prepare("SELECT item, duration, storage, texts, attributes FROM listing_items WHERE folder=:folder" +
                       itemFilter + " ORDER BY artist, title, item");
  select->SetIntByName("folder", iFolder);
  if (filtered) select->SetIntByName("filterid", filterID);
  TRef<TItemListReply> reply = MakeRef<TItemListReply>();
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  std::string storage, packedTexts, packedAttributes, lastUse, nextUse;
  while (rows->Next()) {
    const int64_t id = rows->GetValue(1).AsInt64();
    TItemSummaryTexts texts;
    packedTexts = rows->GetMemo(4);
    TListingFields fields(packedTexts);
    for (TItemSummaryText member : kTextMembers)
      if (!fields.Next(texts[member])) return false;
    storage = rows->GetString(3);
    texts[TItemSummaryText::Storage] = storage;
    const std::string idText = std::to_string(id);
    texts[TItemSummaryText::ID] = idText;
    SetItemUses(texts, id, uses, lastUse, nextUse);
    const int summary = reply->AddSummary(texts, rows->IsNull(2) ? 0.0 : rows->GetFloat(2));

    packedAttributes = rows->GetMemo(5);
    TListingFields attributes(packedAttributes);
    std::string_view name, value;
    while (attributes.Next(name)) {
      if (!attributes.Next(value)) return false;
      reply->AddAttribute(summary, name, value);
    }
    if (attributes.Malformed()) return false;
  }
  ioRequest.Reply = TRef<IPersistentStorage>(reply.Get());
  return true;
}

// Fills the table by the first filter of the listing's parameters that applies; false when none
// does (every item).
bool FillListingTable(TSQLDBBackend& iBackend, const TSQLRequest& iRequest, const std::string& iTable) {
  const std::string insert = "INSERT INTO " + iTable + " ";
  const std::string folder = iRequest.Parameter("folder"), artist = iRequest.Parameter("artist"),
                    attribute = iRequest.Parameter("attribute"), value = iRequest.Parameter("value"),
                    prefix = iRequest.Parameter("prefix"), storage = iRequest.Parameter("storage"),
                    type = iRequest.Parameter("type"), itemClass = iRequest.Parameter("class"),
                    campaign = iRequest.Parameter("withcampaign");
  TRef<ISQLPreparedStatement> fill;
  if (folder == "unsorted") {
    fill = iBackend.Prepare(insert + "SELECT idx FROM items EXCEPT SELECT item FROM item_folders");
  } else if (!folder.empty()) {
    const int32_t folderID = RequestInt(folder);
    fill = iBackend.Prepare(insert + "SELECT DISTINCT item FROM item_folders WHERE folder=:folder");
    fill->SetIntByName("folder", folderID);
  } else if (!artist.empty()) {
    fill = iBackend.Prepare(insert + "SELECT DISTINCT idx FROM items WHERE artist=:artist");
    fill->SetStringByName("artist", artist);
  } else if (!attribute.empty() && !value.empty()) {
    fill = iBackend.Prepare(insert + "SELECT DISTINCT item FROM item_attributes WHERE name=:name AND value=:value");
    fill->SetStringByName("name", attribute);
    fill->SetMemoByName("value", value);
  } else if (!attribute.empty() && !prefix.empty()) {
    // The prefix is literal: its "%" and "_" are characters of the value.
    fill = iBackend.Prepare(insert + "SELECT DISTINCT item FROM item_attributes WHERE name=:name AND value LIKE :value" +
                            kLiteralEscape);
    fill->SetStringByName("name", attribute);
    fill->SetMemoByName("value", LiteralPrefixPattern(prefix));
  } else if (!attribute.empty()) {
    fill = iBackend.Prepare(insert + "SELECT DISTINCT item FROM item_attributes WHERE name=:name");
    fill->SetStringByName("name", attribute);
  } else if (!storage.empty()) {
    const int32_t storageID = RequestInt(storage);
    fill = iBackend.Prepare(insert + "SELECT DISTINCT idx FROM items WHERE storage=:storage");
    fill->SetIntByName("storage", storageID);
  } else if (!type.empty()) {
    const TPlaylistItemType itemType = TEnum<TPlaylistItemType>::FromKey(type, pitUnknown);
    if (itemType == pitUnknown) {
      fill = iBackend.Prepare(insert + "SELECT DISTINCT idx FROM items WHERE type IS NULL");
    } else {
      fill = iBackend.Prepare(insert + "SELECT DISTINCT idx FROM items WHERE type=:type");
      fill->SetStringByName("type", TEnum<TPlaylistItemType>::ToKey(itemType));
    }
  } else if (!itemClass.empty()) {
    fill = iBackend.Prepare(insert + "SELECT DISTINCT idx FROM items WHERE xmltype=:xmltype");
    fill->SetStringByName("xmltype", itemClass);
  } else if (campaign == "all") {
    fill = iBackend.Prepare(insert + "SELECT DISTINCT item FROM item_campaigns");
  } else if (campaign == "current") {
    // The instance's clock rather than the server's NOW(): one clock for every listing.
    fill = iBackend.Prepare(insert +
                            "SELECT DISTINCT item FROM item_campaigns WHERE (not_before IS NULL OR not_before <= :now) "
                            "AND (not_after IS NULL OR not_after > :now)");
    fill->SetTimestampByName("now", iBackend.Now());
  } else {
    return false;
  }
  fill->ExecuteUpdatePrepared();
  return true;
}

// ---- search

TDatabaseSearchFields ParseSearchFields(const std::string& iText) {
  TDatabaseSearchFields fields;
  if (iText.empty() || iText == "All") return TDatabaseSearchFields::All();
  if (iText == "-") return fields;
  TRef<IStrings> keys = RegExSplit(R"(\s*,\s*)", iText);
  for (int i = 0; i < keys->GetCount(); ++i) {
    const std::string key(TrimAsciiBlanks(keys->GetItem(i)));
    // Two defaults tell an unknown key, which is ignored, from a known one.
    const TDatabaseSearchField a = TEnum<TDatabaseSearchField>::FromKey(key, dbsfArtist);
    if (a == TEnum<TDatabaseSearchField>::FromKey(key, dbsfTitle)) fields.Include(a);
  }
  return fields;
}

// The standard attribute names of the instance, in list order.
std::vector<std::string> StandardAttributeNames(TSQLDBBackend& iBackend) {
  std::vector<std::string> names;
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iBackend.Instance()))
    if (TRef<IStandardAttributeList> list = instance->GetStandardAttributes()) {
      TRef<IStrings> all = list->GetNames();
      for (int i = 0; i < all->GetCount(); ++i) names.push_back(all->GetItem(i));
    }
  return names;
}

// The trigram tables' query for a term without wildcards, in the given columns (all without): one
// look-up for all columns, where LIKE asks the table once per column.
std::string TrigramPhrase(const std::string& iTerm, const std::string& iColumns) {
  std::string phrase = iColumns.empty() ? "\"" : "{" + iColumns + "} : \"";
  for (char c : iTerm) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
  return phrase + "\"";
}

bool HasLikeWildcards(const std::string& iTerm) { return iTerm.find_first_of("%_") != std::string::npos; }

void SearchTextFields(TSQLDBBackend& iBackend, const std::string& iTable, TDatabaseSearchFields iFields,
                      const std::string& iTerm, const std::string& iLike, bool iTrigrams) {
  // Column of items, column of search_items.
  struct TTextField {
    TDatabaseSearchField Field;
    const char* Column;
    const char* IndexColumn;
  };
  static const TTextField kTextFields[] = {
      {dbsfArtist, "artist", "artist"},          {dbsfTitle, "title", "title"},
      {dbsfComment, "comment", "comment"},       {dbsfID, "CAST(idx as VARCHAR)", "idtext"},
      {dbsfExternalID, "externalid", "externalid"},
  };
  std::string conditions, candidates, columns;
  for (const TTextField& field : kTextFields) {
    if (!iFields.Contains(field.Field)) continue;
    if (!conditions.empty()) conditions += " OR ";
    conditions += std::string(field.Column) + " {IIF (PG, ILIKE, LIKE)} :term";
    // With wildcards the trigram table answers one column's LIKE at a time: a union.
    if (!candidates.empty()) candidates += " UNION ";
    candidates += std::string("SELECT rowid FROM search_items WHERE ") + field.IndexColumn + " LIKE :term";
    columns += (columns.empty() ? "" : " ") + std::string(field.IndexColumn);
  }
  if (conditions.empty()) return;
  const bool phrase = iTrigrams && !HasLikeWildcards(iTerm);
  if (phrase) candidates = "SELECT rowid FROM search_items WHERE search_items MATCH :match";
  // The candidates of the index are checked by the conditions themselves, so the index changes how
  // fast the items are found, never which.
  const std::string where =
      iTrigrams ? "idx IN (" + candidates + ") AND (" + conditions + ")" : conditions;
  TRef<ISQLPreparedStatement> insert = iBackend.Prepare("INSERT INTO " + iTable + " SELECT idx FROM items WHERE " + where);
  insert->SetStringByName("term", iLike);
  if (phrase) insert->SetStringByName("match", TrigramPhrase(iTerm, columns));
  insert->ExecuteUpdatePrepared();
}

void SearchDuration(TSQLDBBackend& iBackend, const std::string& iTable, const std::string& iTerm) {
  TRef<IStrings> match;
  if (!RegExMatch(R"(^((>|<)?=?)?\s*(\d.*))", iTerm, true, match) || match->GetCount() < 4) return;
  const double seconds = StrToDuration(match->GetItem(3));
  if (!(seconds > 0)) return;
  // The operator is one of "", "=", ">", ">=", "<", "<=" by the pattern.
  const std::string op = match->GetItem(1);
  TRef<ISQLPreparedStatement> insert;
  if (op.empty() || op == "=") {
    insert = iBackend.Prepare("INSERT INTO " + iTable + " SELECT idx FROM items WHERE duration >= :dur1 AND duration < :dur2");
    insert->SetFloatByName("dur1", seconds);
    insert->SetFloatByName("dur2", seconds + 1);
  } else {
    insert = iBackend.Prepare("INSERT INTO " + iTable + " SELECT idx FROM items WHERE duration " + op + " :dur");
    insert->SetFloatByName("dur", seconds);
  }
  insert->ExecuteUpdatePrepared();
}

void SearchAttributes(TSQLDBBackend& iBackend, const std::string& iTable, TDatabaseSearchFields iFields,
                      const std::string& iTerm, const std::string& iLike, bool iTrigrams) {
  std::vector<std::string> names;
  if (!iFields.Contains(dbsfAllAttributes)) {
    if (!iFields.Contains(dbsfStandardAttributes)) return;
    names = StandardAttributeNames(iBackend);
    if (names.empty()) return;
  }
  std::string sql = "INSERT INTO " + iTable + " SELECT DISTINCT item FROM item_attributes WHERE ";
  const bool phrase = iTrigrams && !HasLikeWildcards(iTerm);
  if (phrase)
    sql += "rowid IN (SELECT rowid FROM search_attributes WHERE search_attributes MATCH :match) AND ";
  else if (iTrigrams)
    sql += "rowid IN (SELECT rowid FROM search_attributes WHERE value LIKE :value) AND ";
  sql += "value {IIF (PG, ILIKE, LIKE)} :value";
  if (!names.empty()) {
    sql += " AND (";
    for (size_t i = 0; i < names.size(); ++i) sql += (i ? " OR name=:name" : "name=:name") + std::to_string(i);
    sql += ")";
  }
  TRef<ISQLPreparedStatement> insert = iBackend.Prepare(sql);
  insert->SetMemoByName("value", iLike);
  if (phrase) insert->SetStringByName("match", TrigramPhrase(iTerm, ""));
  for (size_t i = 0; i < names.size(); ++i) insert->SetStringByName("name" + std::to_string(i), names[i]);
  insert->ExecuteUpdatePrepared();
}

TDateTime ReferenceParameter(const TSQLRequest& iRequest) {
  return RequestDateTimeParameter(iRequest.Parameter("reference"));
}

// Reply of the last-use lists: objects "Name" and "LastUse", for the names of items used before the
// reference. Each item's last use is one look-up in the index on (station, item, slot), so the cost
// follows the number of items, not the length of the play history.
void LastUseList(TSQLDBBackend& iBackend, TSQLRequest& ioRequest, const char* iColumn) {
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      std::string("SELECT u.name, MAX(u.last) {IF SQLite}AS \"slot::DATETIME\"{FI} FROM (SELECT i.") + iColumn +
      " AS name, (SELECT MAX(p.slot) FROM playlist p WHERE p.station=:station AND p.item=i.idx AND p.slot<:slot) AS "
      "last FROM items i) u GROUP BY u.name");
  select->SetIntByName("station", ioRequest.Station);
  select->SetTimestampByName("slot", ReferenceParameter(ioRequest));
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  while (rows->Next()) {
    // Filtered here: a condition on the statement's maximum would run the look-ups a second time.
    if (rows->IsNull(2)) continue;
    TRef<IPersistentObject> entry = reply->AddObject();
    SetReplyText(entry, "Name", rows, 1);
    SetReplyDateTime(entry, "LastUse", rows, 2);
  }
  ioRequest.Reply = reply;
}

TRef<IPersistentArray> TextColumnList(const TRef<ISQLPreparedStatement>& iSelect) {
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  TRef<ISQLResultSet> rows = iSelect->ExecuteQueryPrepared();
  while (rows->Next()) reply->AddString(rows->GetString(1));
  return reply;
}

}  // namespace

// ---- routes --------------------------------------------------------------------------------------

void ListItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // A folder, the first filter that applies, from the folder listing data when it is there.
  const std::string folder = ioRequest.Parameter("folder");
  if (!folder.empty() && folder != "unsorted" && iBackend.GetListingIndex() == TListingIndex::Current) {
    if (BuildFolderListing(iBackend, ioRequest, RequestInt(folder), ioRequest.Group(1))) return;
    InstanceSystemLog(iBackend.Instance(), lcWarning,
                      "The folder listing data of the music database holds texts in a form this version does not "
                      "read; the folder's items were read from their own tables");
  }
  const std::string table = iBackend.CreateTemporaryIDTable();
  const bool filled = FillListingTable(iBackend, ioRequest, table);
  BuildItemList(iBackend, ioRequest, filled ? table : "items", ioRequest.Group(1));
}

void SearchRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const std::string term = ioRequest.Parameter("term");
  const std::string like = "%" + term + "%";
  const TDatabaseSearchFields fields = ParseSearchFields(ioRequest.Parameter("fields"));
  const std::string table = iBackend.CreateTemporaryIDTable();
  // PostgreSQL's indexes serve the conditions as they stand; SQLite's trigram tables are asked
  // first when the term has something they can look up.
  const bool trigrams = iBackend.GetSearchIndex() == TSearchIndex::SQLiteTrigram && SearchTermUsesTrigrams(term);
  SearchTextFields(iBackend, table, fields, term, like, trigrams);
  if (fields.Contains(dbsfDuration)) SearchDuration(iBackend, table, term);
  SearchAttributes(iBackend, table, fields, term, like, trigrams);
  BuildItemList(iBackend, ioRequest, table, ioRequest.Group(2));
}

void ReverseLookupRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t storage = RequestInt(ioRequest.Parameter("storage"));
  // An exact match of the path inside the storage, its case folded and "\" and "/" one separator;
  // "%" and "_" are characters of file names here, never patterns.
  TRef<ISQLPreparedStatement> select =
      iBackend.Prepare("SELECT idx FROM items WHERE storage=:storage AND " + FoldedFilenameSQL("filename") + " = " +
                       FoldedFilenameSQL(":filename") + " ORDER BY idx");
  select->SetIntByName("storage", storage);
  select->SetStringByName("filename", ioRequest.Parameter("filename"));
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  if (!rows->First()) return;
  ioRequest.Reply = iBackend.LoadItem(rows->GetString(1), false)->Save(0);
}

void GetFolderItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t folder = RequestIntDef(ioRequest.Group(1), 0);
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      "SELECT i.idx, i.type, i.artist, i.title, ir.hours, ir.not_before, ir.not_after, (SELECT MAX(slot) FROM "
      "playlist WHERE station=:station AND slot<:slot AND item=i.idx) {IF SQLite}AS \"slot::DATETIME\"{FI} FROM "
      "items i LEFT JOIN item_folders i_f ON i_f.item=i.idx LEFT JOIN item_restrictions ir ON ir.item=i.idx AND "
      "ir.station=:station WHERE " +
      std::string(folder == 0 ? "i_f.folder IS NULL" : "i_f.folder=:folder"));
  select->SetIntByName("station", ioRequest.Station);
  select->SetTimestampByName("slot", ReferenceParameter(ioRequest));
  if (folder != 0) select->SetIntByName("folder", folder);
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  while (rows->Next()) {
    TRef<IPersistentObject> entry = reply->AddObject();
    SetReplyID(entry, "_id", rows->GetValue(1).AsInt64());
    SetReplyText(entry, "Type", rows, 2);
    SetReplyText(entry, "Artist", rows, 3);
    SetReplyText(entry, "Title", rows, 4);
    SetReplyDateTime(entry, "LastUse", rows, 8);
    TRef<IPersistentObject> restrictions = entry->CreateObject("Restrictions");
    SetReplyHourMask(restrictions, "Hours", rows, 5);
    if (!rows->IsNull(6)) SetReplyDateTime(restrictions, "NotBefore", rows, 6);
    if (!rows->IsNull(7)) SetReplyDateTime(restrictions, "NotAfter", rows, 7);
  }
  ioRequest.Reply = reply;
}

void GetArtistsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  if (ioRequest.Parameter("get") == "lastuse") {
    LastUseList(iBackend, ioRequest, "artist");
    return;
  }
  ioRequest.Reply = TextColumnList(iBackend.Prepare("SELECT DISTINCT artist FROM items ORDER BY artist"));
}

void GetTitlesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  if (ioRequest.Parameter("get") != "lastuse") throw EInvalidRequest("Invalid parameters");
  LastUseList(iBackend, ioRequest, "title");
}

void GetAttributeNamesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  ioRequest.Reply = TextColumnList(
      iBackend.Prepare("SELECT DISTINCT name FROM item_attributes ORDER BY name {IF SQLite}COLLATE NOCASE{FI}"));
}

void GetAttributeValuesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const std::string prefix = ioRequest.Parameter("prefix");
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      prefix.empty() ? "SELECT DISTINCT value FROM item_attributes WHERE name=:name ORDER BY value"
                     : std::string("SELECT DISTINCT value FROM item_attributes WHERE name=:name AND value LIKE :value") +
                           kLiteralEscape + " ORDER BY value");
  select->SetStringByName("name", ioRequest.Parameter("attribute"));
  if (!prefix.empty()) select->SetMemoByName("value", LiteralPrefixPattern(prefix));
  ioRequest.Reply = TextColumnList(select);
}

}  // namespace tarvok
