// The item records of the SQL back end: loading an item from its rows and saving it back, the rows
// of container contents, and the routes of single items, their attributes, folders and restrictions,
// the batch type change and the deletion of items.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "classes/update_object.h"
#include "musicdb/request_values.h"
#include "musicdb/sql_db_backend.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "playlist/container_item.h"
#include "playlist/cue_data.h"
#include "playlist/file_playlist_item.h"
#include "playlist/inline_data.h"
#include "playlist/item_creation.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/bug_report.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// What items save of themselves into their row's XML, and what a customized container keeps of
// the database entries it holds.
constexpr uint32_t kItemXMLFilter = 0x27FFBF;
// SaveContainerContent applies this only when the saved container is customized. The XML it lets
// through is what ItemOfRow later finds beside a non-null item column, and there it means
// "database item with changed fields".
constexpr uint32_t kCustomizedEntryFilter = 144;
// The content positions of region r start at r times this; the filler's at 0.
constexpr int32_t kRegionPositionStep = 1000000;
// The columns of an item's row, as ItemOfItemRow reads them, before the WHERE clause.
constexpr const char* kItemRowSelect =
    "SELECT i.xmldata, i.title, i.storage, i.filename, i.totalduration, i.comment, i.xmltype, i.type, i.artist, "
    "i.fadeduration, i.endtype, i.color, ii.filename, ii.data, i.amplification, i.pitch, i.tempo, i.externalid, "
    "i.idx FROM items i LEFT JOIN item_icons ii ON ii.item=i.idx ";
// Cue-data rows of this class belong to the metadata of playlists, not to the item.
constexpr const char* kContainerMetadataClass = "TContainerPlaylistItemMetadata";

// SaveItemDetails and ItemOfItemRow both walk this list, so a position that is missing here is
// neither stored nor loaded. A marker row whose type matches no key of the list is passed over
// when an item is read.
constexpr TCuePositionType kCuePositions[] = {ptCueIn,    ptFadeIn,   ptRamp1,     ptRamp2,   ptRamp3,
                                              ptHookIn,   ptHookFade, ptHookOut,   ptLoopIn,  ptLoopOut,
                                              ptOutro,    ptStartNext, ptFadeOut,  ptCueOut,  ptAnchor};

IFactory& ItemFactory(TSQLDBBackend& iBackend) { return FactoryOf(iBackend.Instance()); }

// The stored identifier goes through MapLegacyItemClassID before the lookup. The result can be
// null, so ItemOfItemRow checks it before it applies any column.
TRef<IPlaylistItem> CreateItemOfClass(TSQLDBBackend& iBackend, const std::string& iClassID) {
  IFactory& factory = ItemFactory(iBackend);
  return Supports<IPlaylistItem>(
      CreateByClassID(iBackend.Instance(), factory.GetClasses(IPlaylistItem::IID), MapLegacyItemClassID(iClassID)));
}

TRef<IPlaylist> NewPlaylist(TSQLDBBackend& iBackend) {
  return ItemFactory(iBackend).GetModelCreators()->CreatePlaylist(iBackend.Instance());
}

// Runs iWork under the read lock of iObject.
template <class T, class F>
void UnderRead(const TRef<T>& iObject, F&& iWork) {
  // The lock is held until this function returns, also when iWork raises. A return inside the
  // passed lambda ends only the lambda, not the method that called UnderRead.
  TReadLock lock(*iObject);
  iWork();
}

// The item of the current row (item, xmldata, timing, fixtime, ...): a free item from its XML, a
// database item as stored, or a database item with its changed fields.
TRef<IPlaylistItem> ItemOfRow(TSQLDBBackend& iBackend, const TRef<ISQLResultSet>& iRows) {
  // The nulls of columns 1 and 2 pick the form: no item ID means a free entry that exists only as
  // XML, an ID without XML means the stored item, and both together mean a customized entry.
  // Columns count from 1. Since LoadItem comes back here for the content of a container, nested
  // containers load recursively.
  TRef<IPlaylistItem> item;
  if (iRows->IsNull(1)) {
    item = CreatePlaylistItemFromXMLString(iBackend.Instance(), iRows->GetMemo(2));
  } else if (iRows->IsNull(2)) {
    // A reference to an item that has no row raises EInvalidItem out of LoadItem, which ends the
    // loading of the surrounding container or playlist too.
    item = iBackend.LoadItem(iRows->GetString(1), false);
  } else {
    // Here the item is built from the entry's own XML and not from the item row, and then gets the
    // database ID, so that saving it again writes a reference and not a free entry.
    item = CreatePlaylistItemFromXMLString(iBackend.Instance(), iRows->GetMemo(2));
    item->SetDatabaseID(iRows->GetString(1));
    // The stored file name always wins over the one of the changed fields.
    if (item->IsFile()) {
      TRef<IPlaylistItem> stored = iBackend.LoadItem(iRows->GetString(1), false);
      if (stored->IsFile()) item->AsFile()->SetFilename(stored->AsFile()->GetFilename());
    }
  }
  if (!iRows->IsNull(3)) {
    // A key that is not known counts as timNormal. The fix time in column 4 is read only for hard
    // and soft timing; for the other timings it is ignored.
    item->SetTiming(TEnum<TTiming>::FromKey(iRows->GetString(3), timNormal));
    if (item->GetTiming() == timHard || item->GetTiming() == timSoft) item->SetFixTime(iRows->GetTimestamp(4));
  }
  return item;
}

// The items of content rows (subitem, xmldata, ...) of the statement, in row order.
std::vector<TRef<IPlaylistItem>> LoadContentItems(TSQLDBBackend& iBackend, const TRef<ISQLPreparedStatement>& iSelect) {
  // All rows are turned into items before this returns, so the caller may bind new values to the
  // same statement and run it again, as the region loop of ItemOfItemRow does.
  std::vector<TRef<IPlaylistItem>> items;
  TRef<ISQLResultSet> rows = iSelect->ExecuteQueryPrepared();
  while (rows->Next()) items.push_back(ItemOfRow(iBackend, rows));
  return items;
}

void SetItemID(const TRef<ISQLPreparedStatement>& iStatement, int32_t iItemID) {
  iStatement->SetIntByName("item", iItemID);
}

// Binds the columns of the item row; raises for a file name that no storage row can hold.
void BindItemColumns(const TRef<ISQLPreparedStatement>& iStatement, const TRef<IPlaylistItem>& iItem,
                     const std::string& iXML, bool iXMLEmpty) {
  // Shared by the UPDATE of PutItemRoute and the INSERT of PostItemRoute, so both texts must
  // contain each parameter named here. Every column gets either a value or an explicit null; on an
  // update, a property the item no longer has is thereby cleared. The row's ID and its time stamps
  // are bound by the routes.
  iStatement->SetStringByName("title", iItem->GetTitle());
  // Two lengths are stored: the effective playback duration and the full one. Only totalduration
  // is among the columns of kItemRowSelect, and it is what ItemOfItemRow passes to SetDuration.
  iStatement->SetFloatByName("duration", iItem->GetEffectivePlaybackDuration());
  iStatement->SetFloatByName("totalduration", iItem->GetDuration());
  iStatement->SetMemoByName("comment", iItem->GetComment());
  iStatement->SetStringByName("xmltype", iItem->GetObjectClassID());
  // A null here makes ItemOfItemRow create the item from xmltype alone, without parsing any XML.
  if (iXMLEmpty)
    iStatement->SetNullByName("xmldata", ftWideMemo);
  else
    iStatement->SetMemoByName("xmldata", iXML);
  iStatement->SetStringByName("artist", iItem->GetArtist());
  if (iItem->GetItemType() == pitUnknown)
    iStatement->SetNullByName("type", ftString);
  else
    iStatement->SetStringByName("type", TEnum<TPlaylistItemType>::ToKey(iItem->GetItemType()));
  // The same two flags guard these columns when the row is read. A value of 0 is stored as null,
  // and on loading a null leaves the item with what its class or its XML gave it.
  const bool playable = iItem->IsPlayable(), cueable = iItem->IsCueable();
  if (playable && iItem->GetFadeDuration() > 0)
    iStatement->SetFloatByName("fadeduration", iItem->GetFadeDuration());
  else
    iStatement->SetNullByName("fadeduration", ftFloat);
  iStatement->SetStringByName("endtype", iItem->GetEndType());
  if (iItem->GetColor() == clNone)
    iStatement->SetNullByName("color", ftString);
  else
    iStatement->SetStringByName("color", ColorToHTML(iItem->GetColor()));
  if (playable && iItem->GetAmplification() != 0)
    iStatement->SetFloatByName("amplification", iItem->GetAmplification());
  else
    iStatement->SetNullByName("amplification", ftFloat);
  if (cueable && iItem->GetPitch() != 0)
    iStatement->SetFloatByName("pitch", iItem->GetPitch());
  else
    iStatement->SetNullByName("pitch", ftFloat);
  if (cueable && iItem->GetTempo() != 0)
    iStatement->SetFloatByName("tempo", iItem->GetTempo());
  else
    iStatement->SetNullByName("tempo", ftFloat);
  // An empty external ID becomes null, so a lookup by external ID, which compares with "=", can't
  // match the items that have none.
  if (iItem->GetExternalID().empty())
    iStatement->SetNullByName("externalid", ftString);
  else
    iStatement->SetStringByName("externalid", iItem->GetExternalID());

  TRef<IFilePlaylistItem> file = iItem->IsFile() ? iItem->AsFile() : nullptr;
  // Items that are not files have neither storage nor file name; both columns are still bound,
  // because the statement names them.
  if (!file) {
    iStatement->SetNullByName("storage", ftInteger);
    iStatement->SetNullByName("filename", ftString);
    return;
  }
  const std::string name = file->GetFilename();
  // A file name is split by its kind: a local one into storage number and path, a network one kept
  // whole. Any other kind raises, and since this happens before the statement runs, the row stays
  // as it was.
  switch (GetFilenameKind(name)) {
    case fltLocal: {
      static const TRegExprPattern kStorageName(R"(^storage:///(\d+)/(.*)$)");
      std::vector<std::string> groups;
      if (!kStorageName.Find(name, groups)) throw Exception(Format("Invalid filename: %s", name.c_str()));
      iStatement->SetIntByName("storage", RequestInt(groups[1]));
      iStatement->SetStringByName("filename", groups[2]);
      break;
    }
    // The null storage marks the file name as complete: ItemOfItemRow then uses the column as it
    // stands, and PostDeleteItemsRoute leaves such files out of its reply.
    case fltNetwork:
      iStatement->SetNullByName("storage", ftInteger);
      iStatement->SetStringByName("filename", name);
      break;
    default:
      throw Exception("Invalid location type");
  }
}

// The item of the upload document with its row XML; raises "Unknown class: %s" when no class has
// the document's identifier.
TRef<IPlaylistItem> ItemOfDocument(TSQLDBBackend& iBackend, const TSQLRequest& iRequest, std::string& oXML,
                                   bool& oXMLEmpty) {
  // Both writing routes call this before they open their transaction, so a document of an unknown
  // class is refused before any row is touched.
  TRef<IPersistentObject> document = iRequest.UploadDocument->AsObject();
  TRef<IPlaylistItem> item = CreatePlaylistItemFromPersistentObject(iBackend.Instance(), document);
  if (!item) throw EMessage(Format("Unknown class: %s", document->FindString("Class", "").c_str()));
  TRef<ISXMLDocument> xml = CreateXMLDoc();
  TRef<ISXMLNode> root = item->SaveAsXML(xml, kItemXMLFilter);
  xml->SetDocumentElement(root);
  // A root without child nodes counts as no XML at all. The flag is passed on separately because
  // BindItemColumns stores null in that case, not an empty text.
  oXMLEmpty = root->GetChildNodes()->GetCount() == 0;
  oXML = oXMLEmpty ? std::string() : xml->GetXML(false);
  return item;
}

}  // namespace

// ---- the clock and the regions -------------------------------------------------------------------

TDateTime TSQLDBBackend::Now() {
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) return instance->FakeNow();
  return LocalClockNow();
}

// The common region counts too, so the result is at least 1 when no list of regions is available.
// The region loops run from 1 to below this number: a count of 4 covers regions 1, 2 and 3, and a
// count of 1 covers none.
int TSQLDBBackend::RegionCount() {
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<IStrings> regions = instance->GetRegions()) return regions->GetCount();
  return 1;
}

// ---- loading -------------------------------------------------------------------------------------

TRef<IPlaylistItem> TSQLDBBackend::LoadItem(const std::string& iID, bool iByExternalID) {
  TRef<ISQLPreparedStatement> select =
      Prepare(std::string(kItemRowSelect) + (iByExternalID ? "WHERE i.externalid=:id" : "WHERE i.idx=:id"));
  // Only a database ID is parsed as a number, and it raises when it is not one. An external ID is
  // compared as the text it is.
  if (iByExternalID)
    select->SetStringByName("id", iID);
  else
    select->SetIntByName("id", RequestInt(iID));
  TRef<ISQLResultSet> row = select->ExecuteQueryPrepared();
  // The join with item_icons can give several rows for one item, and several items could share an
  // external ID; the first row decides, the others are not looked at.
  if (!row->First()) throw EInvalidItem(Format("Invalid item ID: %s", iID.c_str()));
  // With null for the details, ItemOfItemRow reads attributes, cue markers and cue data by
  // statements of its own.
  return ItemOfItemRow(row, nullptr);
}

// Works in chunks: for each one it first collects the detail rows of all its items, then reads the
// item rows and puts each item at the places where its ID was asked for. The content of containers
// is not part of the batch; ItemOfItemRow still reads it container by container.
std::vector<TRef<IPlaylistItem>> TSQLDBBackend::LoadItems(const std::vector<std::string>& iIDs) {
  std::vector<int32_t> ids;
  ids.reserve(iIDs.size());
  // Every ID is checked before anything is read, as the single read checks its one.
  for (const std::string& id : iIDs) ids.push_back(RequestInt(id));
  // The places start out null, and a place whose ID has no row simply stays so.
  std::vector<TRef<IPlaylistItem>> items(iIDs.size());
  // One statement text for every chunk: the last one repeats its first ID in the unused places.
  std::string list;
  // Builds ":i0,:i1," and so on up to ":i199". The names must agree with those bound in the chunk
  // loop below.
  for (size_t k = 0; k < kItemBatchSize; ++k) list += (k == 0 ? ":i" : ",:i") + std::to_string(k);
  const std::string in = "IN (" + list + ")";
  TRef<ISQLPreparedStatement> select = Prepare(std::string(kItemRowSelect) + "WHERE i.idx " + in);
  // Sorted by item first and then exactly as the single read sorts, so that an item's attributes
  // come in the same order whichever way it is loaded.
  TRef<ISQLPreparedStatement> selectAttributes =
      Prepare("SELECT item, name, value FROM item_attributes WHERE item " + in +
              " ORDER BY item, name {IF SQLite}COLLATE NOCASE{FI}, value");
  TRef<ISQLPreparedStatement> selectMarkers = Prepare("SELECT item, type, value FROM item_cuemarkers WHERE item " + in);
  TRef<ISQLPreparedStatement> selectCueData = Prepare("SELECT item, class, xmldata FROM item_cuedata WHERE item " + in);
  // With 450 IDs the chunks start at 0, 200 and 400 and hold 200, 200 and 50 IDs. In the last one
  // the places i50 to i199 are all bound to ids[400]; a value repeated inside IN adds no rows.
  // With no IDs the loop doesn't run and the result is empty.
  for (size_t start = 0; start < ids.size(); start += kItemBatchSize) {
    const size_t count = std::min(kItemBatchSize, ids.size() - start);
    for (const TRef<ISQLPreparedStatement>& statement : {select, selectAttributes, selectMarkers, selectCueData})
      for (size_t k = 0; k < kItemBatchSize; ++k)
        statement->SetIntByName("i" + std::to_string(k), ids[start + (k < count ? k : 0)]);

    // Filled before the item rows are read, because ItemOfItemRow needs the complete details at
    // once. Markers and cue data are collected for any item here, and ItemOfItemRow uses them only
    // if the item is cueable.
    std::map<int32_t, TItemDetails> details;
    TRef<ISQLResultSet> rows = selectAttributes->ExecuteQueryPrepared();
    while (rows->Next()) details[rows->GetInt(1)].Attributes.push_back(rows->GetString(2) + "=" + rows->GetMemo(3));
    rows = selectMarkers->ExecuteQueryPrepared();
    while (rows->Next()) details[rows->GetInt(1)].CueMarkers.emplace_back(rows->GetString(2), rows->GetFloat(3));
    rows = selectCueData->ExecuteQueryPrepared();
    while (rows->Next()) details[rows->GetInt(1)].CueData.emplace_back(rows->GetString(2), rows->GetMemo(3));

    // Stands for "read, but nothing found". A null pointer would instead make ItemOfItemRow query
    // the three tables again for each item without details.
    static const TItemDetails kNoDetails;
    rows = select->ExecuteQueryPrepared();
    while (rows->Next()) {
      // Rows may come in any order, so the place is searched by ID. If an ID stands at places 3
      // and 7, its first row fills place 3 and, by the clone loop, place 7 as well.
      const int32_t id = rows->GetInt(19);
      // An item with several icon rows: the first one, as the single read takes it.
      size_t first = start;
      while (first < start + count && (ids[first] != id || items[first])) ++first;
      // Reached when all places of this ID are filled, which is the case for the second icon row
      // of an item.
      if (first == start + count) continue;
      auto found = details.find(id);
      TRef<IPlaylistItem> item = ItemOfItemRow(rows, found != details.end() ? &found->second : &kNoDetails);
      items[first] = item;
      // The same ID asked for again gets an object of its own.
      for (size_t k = first + 1; k < start + count; ++k)
        if (ids[k] == id && !items[k]) items[k] = Supports<IPlaylistItem>(item->Clone());
    }
  }
  return items;
}

// The column numbers follow kItemRowSelect and count from 1: xmldata is 1, title 2, storage 3,
// file name 4, the icon's name and data 13 and 14, external ID 18 and idx 19. A column added to
// the middle of that text shifts every number after it.
TRef<IPlaylistItem> TSQLDBBackend::ItemOfItemRow(const TRef<ISQLResultSet>& row, const TItemDetails* iDetails) {
  TRef<IPlaylistItem> item;
  if (row->IsNull(1)) {
    item = CreateItemOfClass(*this, row->GetString(7));
  } else {
    const std::string xml = row->GetMemo(1);
    // Unreadable XML costs only the properties kept in it: the item is made anew from its class in
    // column 7, and the columns and detail rows are then applied as usual. The XML goes to the log
    // with the message.
    try {
      item = CreatePlaylistItemFromXMLString(fInstance, xml);
    } catch (const Exception& e) {
      InstanceSystemLog(fInstance, lcWarning, std::string(e.what()) + ": " + xml);
      if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) SaveBugReport(instance);
      item = CreateItemOfClass(*this, row->GetString(7));
    }
  }
  // Covers both ways of creating an item by its class, the one for a row without XML and the one
  // after XML that did not load.
  if (!item) throw EMessage(Format("Unknown class: %s", row->GetString(7).c_str()));

  // One update for the whole item: a container works out its duration from its content once that
  // is complete, never from part of it.
  InUpdate(*item, [&] {
    const std::string id = std::to_string(row->GetValue(19).AsInt64());
    // From here on the columns are applied over what the XML set, so where both hold a property
    // the column wins.
    item->SetDatabaseID(id);
    item->SetTitle(row->GetString(2));
    item->SetArtist(row->GetString(9));
    // Both a null and a key that is not known give pitUnknown; BindItemColumns writes that type
    // back as null.
    item->SetItemType(row->IsNull(8) ? pitUnknown : TEnum<TPlaylistItemType>::FromKey(row->GetString(8), pitUnknown));
    if (!row->IsNull(5)) item->SetDuration(row->GetFloat(5));
    if (!row->IsNull(6)) item->SetComment(row->GetMemo(6));
    // Asked once the object exists, since both depend on the item and not on the row. They keep a
    // value in the row from being set on an item that does not support it.
    const bool playable = item->IsPlayable(), cueable = item->IsCueable();
    if (!row->IsNull(10) && playable) item->SetFadeDuration(row->GetFloat(10));
    if (!row->IsNull(11)) item->SetEndType(row->GetString(11));
    // The item's present color is the fallback for a text that is not a color.
    if (!row->IsNull(12)) item->SetColor(HTMLToColor(row->GetString(12), item->GetColor()));
    item->SetIconFilename(row->GetString(13));
    if (!row->IsNull(14)) item->GetIconData()->SetBase64String(row->GetMemo(14));
    if (!row->IsNull(15) && playable) item->SetAmplification(static_cast<float>(row->GetFloat(15)));
    if (!row->IsNull(16) && cueable) item->SetPitch(static_cast<float>(row->GetFloat(16)));
    if (!row->IsNull(17) && cueable) item->SetTempo(static_cast<float>(row->GetFloat(17)));
    item->SetExternalID(row->GetString(18));
    if (item->IsFile()) {
      TRef<IFilePlaylistItem> file = item->AsFile();
      if (row->IsNull(3))
        file->SetFilename(row->GetString(4));
      else
        file->SetFilename(Format("storage:///%d/%s", row->GetInt(3), row->GetString(4).c_str()));
    }
    const int32_t itemID = row->GetInt(19);

    // The details come from the batch that read the row, or are read here.
    TItemDetails read;
    if (!iDetails) {
      TRef<ISQLPreparedStatement> selectAttributes = Prepare(
          "SELECT name, value FROM item_attributes WHERE item=:item ORDER BY name {IF SQLite}COLLATE NOCASE{FI}, "
          "value");
      SetItemID(selectAttributes, itemID);
      TRef<ISQLResultSet> rows = selectAttributes->ExecuteQueryPrepared();
      while (rows->Next()) read.Attributes.push_back(rows->GetString(1) + "=" + rows->GetMemo(2));
      if (cueable) {
        TRef<ISQLPreparedStatement> markers = Prepare("SELECT type, value FROM item_cuemarkers WHERE item=:item");
        SetItemID(markers, itemID);
        rows = markers->ExecuteQueryPrepared();
        while (rows->Next()) read.CueMarkers.emplace_back(rows->GetString(1), rows->GetFloat(2));
        TRef<ISQLPreparedStatement> entries = Prepare("SELECT class, xmldata FROM item_cuedata WHERE item=:item");
        SetItemID(entries, itemID);
        rows = entries->ExecuteQueryPrepared();
        while (rows->Next()) read.CueData.emplace_back(rows->GetString(1), rows->GetMemo(2));
      }
      // Points to a local of this lambda, so iDetails must not be used after the lambda has ended.
      iDetails = &read;
    }

    TRef<IStrings> attributes = item->GetAttributes();
    // The rows are the full set of attributes; without clearing, those that came with the XML
    // would stay beside them.
    attributes->Clear();
    for (const std::string& line : iDetails->Attributes) attributes->Add(line);

    if (cueable) {
      TRef<ICueData> cueData = item->GetCueData();
      InUpdate(*cueData, [&] {
        // Each stored type is compared with the keys of kCuePositions. A type without a match sets
        // nothing and raises nothing.
        for (const auto& [type, value] : iDetails->CueMarkers)
          for (TCuePositionType position : kCuePositions)
            if (TEnum<TCuePositionType>::ToKey(position) == type) item->SetCuePosition(position, value);
        // Fetched once for all entries of the item, as the list of classes is the same for each of
        // them.
        const std::vector<TRef<IFactoryClass>> classes = ItemFactory(*this).GetClasses(ICueDataItem::IID);
        for (const auto& [className, xml] : iDetails->CueData) {
          if (className == kContainerMetadataClass) continue;
          // The try block stands around a single entry, so an entry that raises doesn't cost the
          // item its remaining cue data. A class that can't be created or XML without a root
          // element skips the entry as well.
          try {
            TRef<ICueDataItem> entry = Supports<ICueDataItem>(CreateByClassID(fInstance, classes, className));
            TRef<ISXMLDocument> document = CreateXMLDocFromXML(xml);
            if (!entry || !document || !document->GetDocumentElement()) continue;
            entry->LoadFromXML(document->GetDocumentElement());
            cueData->Add(TRef<IInterface>(entry.Get()));
          } catch (const Exception&) {
            // An entry this build cannot read is left out.
          }
        }
      });
    }

    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(item)) {
      // The three NULLs fill the places of timing, fixtime and metadata, so that ItemOfRow can
      // read these rows like those of an hour playlist; it finds no timing and leaves the entry's
      // own.
      TRef<ISQLPreparedStatement> content =
          Prepare("SELECT subitem, xmldata, NULL, NULL, NULL FROM item_containercontent WHERE item=:item ORDER BY pos");
      SetItemID(content, itemID);
      TRef<IPlaylist> playlist = container->GetPlaylist();
      playlist->Clear();
      for (const TRef<IPlaylistItem>& entry : LoadContentItems(*this, content)) playlist->Add(TRef<IInterface>(entry.Get()));
    } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(item)) {
      // The upper bound is exclusive, so neighbouring ranges never share a position. This one
      // statement serves the filler and then each region, with only the bounds bound anew.
      TRef<ISQLPreparedStatement> content =
          Prepare("SELECT subitem, xmldata, NULL, NULL, NULL FROM item_containercontent WHERE item=:item AND "
                  "pos>=:minpos AND pos<:maxpos ORDER BY pos");
      SetItemID(content, itemID);
      content->SetIntByName("minpos", 0);
      content->SetIntByName("maxpos", kRegionPositionStep);
      std::vector<TRef<IPlaylistItem>> filler = LoadContentItems(*this, content);
      // Only the first row of the range from 0 to 999999 is used; SaveItemDetails writes the
      // filler as a single entry at position 0.
      if (!filler.empty()) regions->SetFiller(filler.front());
      const int count = RegionCount();
      // Region 0 is the common one and has no content of its own here; its range belongs to the
      // filler. The limit of 255 is the largest number that fits the uint8_t region. Region 2
      // reads the positions from 2000000 to 2999999.
      for (int region = 1; region < count && region <= 255; ++region) {
        content->SetIntByName("minpos", region * kRegionPositionStep);
        content->SetIntByName("maxpos", (region + 1) * kRegionPositionStep);
        std::vector<TRef<IPlaylistItem>> entries = LoadContentItems(*this, content);
        // For a region without rows GetContent is not even called.
        if (entries.empty()) continue;
        TRef<IPlaylist> target = regions->GetContent(static_cast<uint8_t>(region));
        target->Clear();
        for (const TRef<IPlaylistItem>& entry : entries) target->Add(TRef<IInterface>(entry.Get()));
      }
    }
  });
  return item;
}

TRef<IPlaylist> TSQLDBBackend::LoadPlaylistRows(const TRef<ISQLResultSet>& iRows) {
  // The order of the playlist is that of the caller's query. ItemOfRow reads the first four
  // columns only; the metadata column is left to the caller.
  TRef<IPlaylist> playlist = NewPlaylist(*this);
  while (iRows->Next()) playlist->Add(TRef<IInterface>(ItemOfRow(*this, iRows).Get()));
  return playlist;
}

// ---- saving --------------------------------------------------------------------------------------

void TSQLDBBackend::SaveItemDetails(int32_t iItemID, const TRef<IPlaylistItem>& iItem) {
  // This method only inserts, so an item that existed before must have lost its old detail rows
  // first, as PutItemRoute sees to. It opens no transaction itself; the routes call it inside
  // theirs, which keeps the item row and its details together. An icon is stored only if it has a
  // file name, with null data when there is none.
  if (!iItem->GetIconFilename().empty()) {
    TRef<ISQLPreparedStatement> icon =
        Prepare("INSERT INTO item_icons (item, filename, data) VALUES (:item, :filename, :data)");
    SetItemID(icon, iItemID);
    icon->SetStringByName("filename", iItem->GetIconFilename());
    TRef<IInlineData> data = iItem->GetIconData();
    if (data && data->HasData())
      icon->SetMemoByName("data", data->GetBase64String());
    else
      icon->SetNullByName("data", ftWideMemo);
    icon->ExecuteUpdatePrepared();
  }

  TRef<IStrings> attributes = iItem->GetAttributes();
  if (attributes->GetCount() > 0) {
    TRef<ISQLPreparedStatement> insert =
        Prepare("INSERT INTO item_attributes (item, name, value) VALUES (:item, :name, :value)");
    SetItemID(insert, iItemID);
    // The item stays bound from before the loop; only name and value change from one run to the
    // next.
    for (int i = 0; i < attributes->GetCount(); ++i) {
      insert->SetStringByName("name", attributes->GetName(i));
      insert->SetStringByName("value", attributes->GetValueFromIndex(i));
      insert->ExecuteUpdatePrepared();
    }
  }

  if (iItem->IsCueable()) {
    TRef<ISQLPreparedStatement> marker =
        Prepare("INSERT INTO item_cuemarkers (item, type, value) VALUES (:item, :type, :value)");
    SetItemID(marker, iItemID);
    for (TCuePositionType position : kCuePositions) {
      const double value = iItem->GetCuePosition(position);
      // Zero and negative values count as not set and get no row. On loading, a missing row leaves
      // the position as the new item has it.
      if (value <= 0) continue;
      marker->SetStringByName("type", TEnum<TCuePositionType>::ToKey(position));
      marker->SetFloatByName("value", value);
      marker->ExecuteUpdatePrepared();
    }
    TRef<ICueData> cueData = iItem->GetCueData();
    UnderRead(cueData, [&] {
      if (cueData->GetCount() == 0) return;
      TRef<ISQLPreparedStatement> entry =
          Prepare("INSERT INTO item_cuedata (item, class, xmldata) VALUES (:item, :class, :xmldata)");
      SetItemID(entry, iItemID);
      for (int i = 0; i < cueData->GetCount(); ++i) {
        TRef<ICueDataItem> cue = cueData->GetItem(i);
        // The class identifier stored here is what ItemOfItemRow creates the entry from before it
        // lets it load the XML.
        entry->SetStringByName("class", cue->GetObjectClassID());
        entry->SetMemoByName("xmldata", cue->GetXML(false));
        entry->ExecuteUpdatePrepared();
      }
    });
  }

  const bool customized = iItem->GetCustomized();
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    SaveContainerContent(iItemID, container->GetPlaylist(), 0, customized);
  } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    if (TRef<IPlaylistItem> filler = regions->GetFiller()) {
      // SaveContainerContent takes a playlist, so the filler travels in one with a single entry. A
      // clone is added, which leaves the container's own filler out of this temporary playlist.
      TRef<IPlaylist> one = NewPlaylist(*this);
      one->Add(TRef<IInterface>(filler->Clone().Get()));
      SaveContainerContent(iItemID, one, 0, customized);
    }
    const int count = RegionCount();
    // The same bounds and the same position step as in ItemOfItemRow; the two loops must stay
    // alike, or content would be written where it is not looked for.
    for (int region = 1; region < count && region <= 255; ++region)
      if (regions->HasContent(static_cast<uint8_t>(region)))
        SaveContainerContent(iItemID, regions->GetContent(static_cast<uint8_t>(region)), region * kRegionPositionStep,
                             customized);
  }
}

void TSQLDBBackend::SaveContainerContent(int32_t iItemID, const TRef<IPlaylist>& iPlaylist, int32_t iStartPos,
                                         bool iCustomized) {
  UnderRead(iPlaylist, [&] {
    if (iPlaylist->GetCount() == 0) return;
    TRef<ISQLPreparedStatement> insert = Prepare(
        "INSERT INTO item_containercontent (item, pos, subitem, xmldata) VALUES (:item, :pos, :subitem, :xmldata)");
    SetItemID(insert, iItemID);
    for (int i = 0; i < iPlaylist->GetCount(); ++i) {
      TRef<IPlaylistItem> entry = iPlaylist->GetItem(i);
      // The sixth entry of region 2 gets 2000000 + 5 = 2000005. A region's entries stay within its
      // own range as long as it has no more than 1000000 of them.
      insert->SetIntByName("pos", iStartPos + i);
      const std::string databaseID = entry->GetDatabaseID();
      // Writes the three forms that ItemOfRow tells apart: a free entry as XML without an ID, a
      // reference as an ID without XML, and a changed reference with both. Both columns are bound
      // on each path, since the statement is reused and would otherwise keep the previous entry's
      // value.
      if (databaseID.empty()) {
        insert->SetNullByName("subitem", ftInteger);
        insert->SetMemoByName("xmldata", entry->GetXML(false));
      } else {
        insert->SetIntByName("subitem", RequestInt(databaseID));
        if (iCustomized)
          insert->SetMemoByName("xmldata", entry->GetFilteredXML(kCustomizedEntryFilter));
        else
          insert->SetNullByName("xmldata", ftMemo);
      }
      insert->ExecuteUpdatePrepared();
    }
  });
}

// ---- routes --------------------------------------------------------------------------------------

void GetItemRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // The other uses of the path are the item listings.
  const TRef<IStrings>& parameters = ioRequest.Parameters;
  // True only if "externalid" is the sole parameter. Any other parameter, also one beside it,
  // sends the request to the listings.
  const bool onlyExternal = parameters->GetCount() == 1 && parameters->IndexOfName("externalid") == 0;
  if (ioRequest.Group(1).empty() || (parameters->GetCount() > 0 && !onlyExternal)) {
    ListItemsRoute(iBackend, ioRequest);
    return;
  }
  // The parameter is just a switch and the ID still comes from the path: with externalid=1 the
  // path's text is taken as an external ID, while an empty value leaves it a database ID.
  TRef<IPlaylistItem> item = iBackend.LoadItem(ioRequest.Group(1), !ioRequest.Parameter("externalid").empty());
  ioRequest.Reply = item->Save(0);
}

void GetItemBatchRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentArray> document = ioRequest.UploadDocument->AsArray();
  std::vector<std::string> ids;
  ids.reserve(static_cast<size_t>(document->GetCount()));
  // An element that is no integer makes LoadItems raise and fails the whole request, whereas a
  // well-formed ID without an item only gives a null in the reply.
  for (int i = 0; i < document->GetCount(); ++i) ids.push_back(DocumentArrayText(document, i, "the items"));
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  // The null entry keeps the reply parallel to the uploaded IDs, so a caller can match them by
  // position.
  for (const TRef<IPlaylistItem>& item : iBackend.LoadItems(ids))
    reply->Add(item ? item->Save(0) : TRef<IPersistentStorage>(MakeRef<TPersistentNull>()));
  ioRequest.Reply = reply;
}

void GetItemAttributesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // The item itself is not looked up: an ID without item gives an empty object, not an error.
  TRef<ISQLPreparedStatement> select = iBackend.Prepare("SELECT name, value FROM item_attributes WHERE item=:item");
  SetItemID(select, RequestInt(ioRequest.Group(1)));
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  TRef<IPersistentObject> reply = MakeRef<TPersistentObject>();
  while (rows->Next()) reply->SetString(rows->GetString(1), rows->GetMemo(2));
  ioRequest.Reply = reply;
}

void GetItemFoldersRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<ISQLPreparedStatement> select = iBackend.Prepare("SELECT folder FROM item_folders WHERE item=:item");
  SetItemID(select, RequestInt(ioRequest.Group(1)));
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  while (rows->Next()) reply->Add(TRef<IPersistentStorage>(MakeRef<TPersistentString>(rows->GetString(1)).Get()));
  ioRequest.Reply = reply;
}

void GetItemRestrictionsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      "SELECT hours, not_before, not_after FROM item_restrictions WHERE item=:item AND station=:station");
  SetItemID(select, RequestInt(ioRequest.Group(1)));
  select->SetIntByName("station", ioRequest.Station);
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  TRef<IPersistentObject> reply = MakeRef<TPersistentObject>();
  // Only the first row counts, and its null columns are left out of the reply. Without a row for
  // this station the reply is an empty object.
  if (rows->First()) {
    if (!rows->IsNull(1)) SetReplyHourMask(reply, "Hours", rows, 1);
    if (!rows->IsNull(2)) SetReplyDateTime(reply, "NotBefore", rows, 2);
    if (!rows->IsNull(3)) SetReplyDateTime(reply, "NotAfter", rows, 3);
  }
  ioRequest.Reply = reply;
}

void PutItemRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t itemID = RequestInt(ioRequest.Group(1));
  std::string xml;
  bool xmlEmpty = true;
  // Builds the item and its XML before the transaction starts, so a document that can't be used
  // raises without having begun one.
  TRef<IPlaylistItem> item = ItemOfDocument(iBackend, ioRequest, xml, xmlEmpty);
  iBackend.InTransaction([&] {
    TRef<ISQLPreparedStatement> update = iBackend.Prepare(
        "UPDATE items SET title=:title, duration=:duration, totalduration=:totalduration, comment=:comment, "
        "xmltype=:xmltype, xmldata=:xmldata, artist=:artist, type=:type, fadeduration=:fadeduration, "
        "endtype=:endtype, color=:color, amplification=:amplification, pitch=:pitch, tempo=:tempo, "
        "externalid=:externalid, storage=:storage, filename=:filename, updated=:updated WHERE idx=:idx");
    BindItemColumns(update, item, xml, xmlEmpty);
    update->SetTimestampByName("updated", iBackend.Now());
    update->SetIntByName("idx", itemID);
    // Without its row the details would be stored for no item.
    if (update->ExecuteUpdatePrepared() == 0) throw EInvalidItem(Format("Invalid item ID: %s", ioRequest.Group(1).c_str()));
    // The old detail rows are deleted and written anew instead of being compared. Folders and
    // restrictions are not in this list: they have routes of their own and survive a change of the
    // item.
    for (const char* table : {"item_containercontent", "item_attributes", "item_cuemarkers", "item_cuedata",
                              "item_icons"}) {
      TRef<ISQLPreparedStatement> remove = iBackend.Prepare(std::string("DELETE FROM ") + table + " WHERE item=:item");
      SetItemID(remove, itemID);
      remove->ExecuteUpdatePrepared();
    }
    iBackend.SaveItemDetails(itemID, item);
  });
}

void PostItemRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  std::string xml;
  bool xmlEmpty = true;
  TRef<IPlaylistItem> item = ItemOfDocument(iBackend, ioRequest, xml, xmlEmpty);
  int64_t newID = 0;
  iBackend.InTransaction([&] {
    // :created stands in the text twice, so one bound time fills both created and updated and a
    // new item has the two equal.
    TRef<ISQLPreparedStatement> insert = iBackend.PrepareInsert(
        "INSERT INTO items (title, duration, totalduration, comment, xmltype, xmldata, artist, type, created, "
        "updated, fadeduration, endtype, color, amplification, pitch, tempo, externalid, storage, filename ) VALUES "
        "(:title, :duration, :totalduration, :comment, :xmltype, :xmldata, :artist, :type, :created, :created, "
        ":fadeduration, :endtype, :color, :amplification, :pitch, :tempo, :externalid, :storage, :filename)",
        "idx");
    BindItemColumns(insert, item, xml, xmlEmpty);
    insert->SetTimestampByName("created", iBackend.Now());
    newID = iBackend.ExecuteInsert(insert);
    // The detail rows bind the item as a 32-bit number. An ID outside 1 to 2147483647 raises
    // before the cast, and the transaction takes the inserted row back.
    if (newID < 1 || newID > 2147483647) throw ERangeError(Format("Item ID %lld is out of range", static_cast<long long>(newID)));
    iBackend.SaveItemDetails(static_cast<int32_t>(newID), item);
  });
  // Set only after the transaction has been committed, so the answered ID belongs to a stored
  // item.
  ioRequest.Reply = MakeRef<TPersistentString>(std::to_string(newID));
}

void PutBatchItemTypeRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentObject> document = ioRequest.UploadDocument->AsObject();
  TRef<IPersistentArray> items;
  if (!document->FindArray("Items", items)) throw Exception("The document has no \"Items\" array");
  // A "Type" that is absent or not known gives pitUnknown, and the update then sets the type of
  // the listed items to null.
  const TPlaylistItemType type = TEnum<TPlaylistItemType>::FromKey(document->FindString("Type", ""), pitUnknown);
  TRef<ISQLPreparedStatement> update = iBackend.Prepare("UPDATE items SET type=:type WHERE idx=:item");
  if (type == pitUnknown)
    update->SetNullByName("type", ftString);
  else
    update->SetStringByName("type", TEnum<TPlaylistItemType>::ToKey(type));
  // The type stays bound for all runs while BatchExecute sets :item from each element, in one
  // transaction for the whole array.
  iBackend.BatchExecute(update, TRef<IPersistentStorage>(items.Get()));
}

void PutItemFoldersRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t itemID = RequestInt(ioRequest.Group(1));
  TRef<IPersistentArray> folders = ioRequest.UploadDocument->AsArray();
  iBackend.InTransaction([&] {
    // Comes before the deletion, so an unknown item is reported instead of ending in folder rows
    // that refer to nothing.
    iBackend.RequireItem(itemID);
    TRef<ISQLPreparedStatement> remove = iBackend.Prepare("DELETE FROM item_folders WHERE item=:item");
    SetItemID(remove, itemID);
    remove->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> insert = iBackend.Prepare("INSERT INTO item_folders (item, folder) VALUES (:item, :folder)");
    SetItemID(insert, itemID);
    // The array replaces the item's folders completely, and an empty one leaves it in none. A
    // folder that does not exist raises, and the rollback brings back the rows deleted above.
    for (int i = 0; i < folders->GetCount(); ++i) {
      const std::string text = DocumentArrayText(folders, i, "the folders");
      const int32_t folder = RequestInt(text);
      if (!iBackend.RowExists("folders", folder)) throw EInvalidRequest(Format("Invalid folder: %s", text.c_str()));
      insert->SetIntByName("folder", folder);
      insert->ExecuteUpdatePrepared();
    }
  });
}

void PutItemRestrictionsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t itemID = RequestInt(ioRequest.Group(1));
  TRef<IPersistentObject> document;
  // Without a document, or with one of another type, all three values stay empty, which below
  // means that the restrictions of this station are removed.
  if (ioRequest.UploadDocument && ioRequest.UploadDocument->GetType() == TPersistentType::ptObject)
    document = ioRequest.UploadDocument->AsObject();
  // A date that is given but cannot be read is refused rather than stored as the zero date.
  auto date = [&](const std::string& iName, std::string& oText) {
    // The text is handed out beside the value because 0 alone can't tell "not given" from a date;
    // later steps test the text and bind the value only if there is one.
    oText = document ? document->FindString(iName, "") : std::string();
    if (oText.empty()) return 0.0;
    // The second argument is what comes back for a text that can't be read, so 0 for a text that
    // is not empty means failure.
    const TDateTime value = ISOToDateTime(oText, 0);
    if (value == 0) throw EConvertError(Format("'%s' is not a valid date and time", oText.c_str()));
    return value;
  };
  std::string notBeforeText, notAfterText;
  const TDateTime notBefore = date("NotBefore", notBeforeText), notAfter = date("NotAfter", notAfterText);
  const std::string hours = document ? document->FindString("Hours", "") : std::string();
  iBackend.InTransaction([&] {
    iBackend.RequireItem(itemID);
    TRef<ISQLPreparedStatement> remove =
        iBackend.Prepare("DELETE FROM item_restrictions WHERE item=:item AND station=:station");
    SetItemID(remove, itemID);
    remove->SetIntByName("station", ioRequest.Station);
    remove->ExecuteUpdatePrepared();
    // Leaves only the lambda, so InTransaction still commits the deletion. This is how the
    // restrictions of a station are cleared.
    if (hours.empty() && notBeforeText.empty() && notAfterText.empty()) return;
    TRef<ISQLPreparedStatement> insert = iBackend.Prepare(
        "INSERT INTO item_restrictions (item, station, hours, not_before, not_after) VALUES (:item, :station, "
        ":hours, :not_before, :not_after)");
    SetItemID(insert, itemID);
    insert->SetIntByName("station", ioRequest.Station);
    // What was not given is stored as null, and GetItemRestrictionsRoute leaves nulls out of its
    // reply.
    if (hours.empty())
      insert->SetNullByName("hours", ftString);
    else
      insert->SetStringByName("hours", hours);
    if (notBeforeText.empty())
      insert->SetNullByName("not_before", ftTimeStamp);
    else
      insert->SetTimestampByName("not_before", notBefore);
    if (notAfterText.empty())
      insert->SetNullByName("not_after", ftTimeStamp);
    else
      insert->SetTimestampByName("not_after", notAfter);
    insert->ExecuteUpdatePrepared();
  });
}

void PostDeleteItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentArray> ids = ioRequest.UploadDocument->AsArray();
  // Local to this run: if the transaction loses a conflict and the route runs again, the list
  // starts out empty and no file name is in it twice.
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  iBackend.InTransaction([&] {
    // The IDs go into a temporary table so that each statement below can refer to the same set,
    // however long the upload is.
    const std::string table = iBackend.CreateTemporaryIDTable();
    TRef<ISQLPreparedStatement> fill = iBackend.Prepare("INSERT INTO " + table + " VALUES (:item)");
    for (int i = 0; i < ids->GetCount(); ++i) {
      // An element that is no integer raises here, before anything has been deleted.
      SetItemID(fill, RequestInt(DocumentArrayText(ids, i, "the items")));
      fill->ExecuteUpdatePrepared();
    }
    // Must run before the deletions, as the file names are gone with the item rows. Items without
    // a storage, such as network files, are left out.
    TRef<ISQLResultSet> files = iBackend
                                    .Prepare("SELECT storage, filename FROM items WHERE idx IN (SELECT idx FROM " +
                                             table + ") AND storage IS NOT NULL")
                                    ->ExecuteQueryPrepared();
    while (files->Next())
      reply->Add(TRef<IPersistentStorage>(
          MakeRef<TPersistentString>(Format("storage:///%d/%s", files->GetInt(1), files->GetString(2).c_str())).Get()));
    // Each prefix is completed by the table name and a closing parenthesis. The item rows go last,
    // after the rows that refer to them. Campaigns of other items stay and only lose a reminder
    // that is being deleted. Container content goes both ways, as the content of a deleted
    // container and as a deleted entry in a surviving one; the gap this leaves in the positions
    // does no harm, since loading only sorts by them.
    for (const char* prefix : {"DELETE FROM playlist WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM item_folders WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM item_attributes WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM item_cuemarkers WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM item_cuedata WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM item_restrictions WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM item_campaign_entries WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM item_campaign_stations WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM item_campaign_regions WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM item_campaigns WHERE item IN (SELECT idx FROM ",
                               "UPDATE item_campaigns SET reminder=NULL WHERE reminder IN (SELECT idx FROM ",
                               "DELETE FROM item_containercontent WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM item_containercontent WHERE subitem IN (SELECT idx FROM ",
                               "DELETE FROM item_icons WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM playlistlog WHERE item IN (SELECT idx FROM ",
                               "DELETE FROM items WHERE idx IN (SELECT idx FROM "})
      iBackend.Prepare(prefix + table + ")")->ExecuteUpdatePrepared();
  });
  // Set after the commit, so the files named in the reply belong to items that are really gone
  // from the database.
  ioRequest.Reply = reply;
}

}  // namespace tarvok
