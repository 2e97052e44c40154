// The row store of the library item list: an index into the flat item reply, the rows written from
// saved items, and the sorts and texts that the GUI thread and the connection's worker share.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "classes/attribute_kind.h"
#include "musicdb/item_list_reply.h"
#include "playlist/db_connection.h"

namespace tarvok::gui {

// A row written from an item: the members it writes, the others kept from the row it replaced.
struct TDBWrittenRow {
  std::array<std::string, static_cast<size_t>(TItemSummaryText::Count)> Texts;
  double Duration = 0;
  // By name.
  std::vector<std::pair<std::string, std::string>> Attributes;
  // The file name as shown: items write it whole.
  std::string FullFilename;
};

// One attribute column: its attribute's name and kind.
struct TDBAttributeColumn {
  std::string Name;
  TAttributeKind Kind;
};

// What the rows of one fill read from. Never changed once made, so the worker may sort over it while
// the GUI thread paints: an edit makes a new one that shares the reply.
struct TDBItemSource {
  TRef<TItemListReply> Reply;
  int ReplyCount = 0;
  std::vector<std::shared_ptr<const TDBWrittenRow>> Written;
  // Storage ID → the display form of its location; the unknown storages apart.
  std::unordered_map<std::string, std::string> Locations;
  std::unordered_set<std::string> UnknownStorages;
  std::unordered_map<std::string, std::string> StorageNames;
  std::string DatabaseID;
  std::shared_ptr<const std::vector<TDBAttributeColumn>> AttributeColumns;
  int FirstAttributeColumn = 9;

  // A row is a key: below ReplyCount a summary of the reply, from there one of Written.
  std::string_view Text(uint32_t iKey, TItemSummaryText iText) const {
    if (static_cast<int>(iKey) < ReplyCount) return Reply->SummaryText(static_cast<int>(iKey), iText);
    return Written[iKey - static_cast<uint32_t>(ReplyCount)]->Texts[static_cast<size_t>(iText)];
  }
  double Duration(uint32_t iKey) const;
  bool Attribute(uint32_t iKey, std::string_view iName, std::string_view& oValue) const;
  // "FullFilename": the display form of the storage's location and "Filename"; "Filename" alone
  // without a storage or with an unknown one; empty without a file name.
  std::string FullFilename(uint32_t iKey) const;
  // A dbserver name of this database as "<storage name>\path"; every other name unchanged.
  std::string DisplayFilename(const std::string& iName) const;
  std::string CellText(uint32_t iKey, int iColumn) const;
};

inline constexpr uint32_t kNoRow = UINT32_MAX;

// The rows as shown: the order, the place of each key and the keys by "_id".
struct TDBItemOrder {
  std::vector<uint32_t> Order;     // shown row → key
  std::vector<uint32_t> Position;  // key → shown row; kNoRow for a key that was deleted or replaced
  std::vector<uint32_t> ByID;      // the live keys by "_id" text, then by key
};

// The keys in order of the column (stable over iKeys' order); on the worker.
std::vector<uint32_t> SortItemKeys(const TDBItemSource& iSource, std::vector<uint32_t> iKeys, int iColumn,
                                   bool iAscending);
// Position and ByID for an order.
void IndexItemOrder(const TDBItemSource& iSource, TDBItemOrder& ioOrder);
// The first key (by shown row) of that "_id"; kNoRow when none.
uint32_t KeyOfID(const TDBItemSource& iSource, const TDBItemOrder& iOrder, std::string_view iID);
// The place in ByID where a key of that "_id" belongs.
size_t IDInsertPlace(const TDBItemSource& iSource, const TDBItemOrder& iOrder, std::string_view iID, uint32_t iKey);

// Reads a GET reply of items into a source: a flat item list as it is, any other array walked once
// into one (elements that are no object are skipped). Then the storages' display forms, once per
// storage. On the worker.
std::shared_ptr<TDBItemSource> LoadItemSource(const TRef<IDBConnection>& iConnection,
                                              const TRef<IPersistentStorage>& iReply);

}  // namespace tarvok::gui
