// The music-database connection's operations on items, hour playlists, configuration values,
// folders, templates and uploads, each a short run of requests plus the translation of file names
// between storage names and this computer's folders.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "musicdb/database_search.h"
#include "musicdb/db_connection.h"
#include "musicdb/db_functions.h"
#include "musicdb/db_helpers.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/db_templates.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/region_container_item.h"
#include "playlist/templates.h"
#include "services/logging.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// iVisit on every item of the playlist and, depth first, on the items inside its containers (a
// region container's filler and regions included).
template <class F>
void VisitPlaylistItemsDeep(const TRef<IPlaylist>& iPlaylist, const F& iVisit);

// Visits an item before its contents. It and VisitPlaylistItemsDeep call each other, one level of
// nesting at a time, which is why the other is declared first. A null item, such as a missing
// filler, is skipped.
template <class F>
void VisitItemDeep(const TRef<IPlaylistItem>& iItem, const F& iVisit) {
  if (!iItem) return;
  iVisit(iItem);
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    VisitPlaylistItemsDeep(container->GetPlaylist(), iVisit);
  } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    VisitItemDeep(regions->GetFiller(), iVisit);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end; each call casts it back.
    for (int region = 1; region <= 255; ++region)
      if (regions->HasContent(static_cast<uint8_t>(region)))
        VisitPlaylistItemsDeep(regions->GetContent(static_cast<uint8_t>(region)), iVisit);
  }
}

template <class F>
void VisitPlaylistItemsDeep(const TRef<IPlaylist>& iPlaylist, const F& iVisit) {
  if (!iPlaylist) return;
  // The lock is held while iVisit runs and while nested playlists are walked, each of which adds
  // its own lock. The visitor should therefore change items, not the list it is being walked
  // through.
  TReadLock lock(*iPlaylist);
  for (int i = 0; i < iPlaylist->GetCount(); ++i) VisitItemDeep(iPlaylist->GetItem(i), iVisit);
}

// The path of an hour: "/playlists/yyyy/mm/dd/hh/<sub-playlist>".
std::string HourPlaylistPath(TDateTime iSlot, int32_t iSubPlaylist) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  // Any time within the hour gives the same path: a slot at 14:20 with sub-playlist 2 ends in
  // "/14/2".
  DecodeDateTime(StartOfHour(iSlot), year, month, day, hour, minute, second, ms);
  return Format("/playlists/%.4d/%.2d/%.2d/%.2d/%d", year, month, day, hour, iSubPlaylist);
}

// The fields text of a search: "-" for none, "All" for every field, else the keys joined by ",".
std::string SearchFieldsParameter(TDatabaseSearchFields iFields) {
  // The empty and the full set are handled before the loop, since an empty set would otherwise
  // give an empty text and a full one the whole list of keys.
  if (iFields.Empty()) return "-";
  if (iFields == TDatabaseSearchFields::All()) return "All";
  std::string text;
  // Walks the enum by value from 0, so the keys come out in the order of the enum, whatever order
  // the set was built in.
  for (int i = 0; i < TEnum<TDatabaseSearchField>::kCount; ++i) {
    const auto field = static_cast<TDatabaseSearchField>(i);
    if (!iFields.Contains(field)) continue;
    if (!text.empty()) text += ",";
    text += TEnum<TDatabaseSearchField>::ToKey(field);
  }
  return text;
}

// The folders an import-folder template gives, each followed by "/": a Windows "\" separates as
// "/" does, and empty and "." parts go, so that an empty value adds no folder and no leading "/".
std::string ImportSubfolder(const std::string& iExpanded) {
  // For example "Music\.\Pop" becomes "Music/Pop/": the first "\" flushes "Music", the second
  // finds only "." and drops it, and the end of the text flushes "Pop".
  std::string result, part;
  auto flush = [&] {
    if (!part.empty() && part != ".") result += part + "/";
    part.clear();
  };
  for (char c : iExpanded) {
    if (c == '/' || c == '\\')
      flush();
    else
      part += c;
  }
  // The last part has no separator behind it and would be lost without this call.
  flush();
  return result;
}

// How many IDs one batch request of CreatePlaylistItems carries.
constexpr size_t kItemBatchRequest = 500;

TRef<IPersistentString> PersistentText(const std::string& iText) { return MakeRef<TPersistentString>(iText); }

}  // namespace

// ---- helpers -------------------------------------------------------------------------------------

TRef<IPersistentStorage> TBaseDBConnection::Request(const std::string& iMethod, const std::string& iURL,
                                                    const TRef<IPersistentStorage>& iDocument,
                                                    const TRef<IStrings>& iParameters) {
  return ProcessRequest(iMethod, iURL, iDocument, iParameters, nullptr);
}

// Marks the item as belonging to this connection, the mark by which SaveItemInternal later chooses
// an update over a new entry, and turns its storage names into paths on this computer.
void TBaseDBConnection::AdoptItem(const TRef<IPlaylistItem>& iItem) {
  iItem->SetDatabase(GetUniqueID());
  AdjustItemFilePaths(iItem, GetStorageLookupForward(), GetStorageLookupBackup());
}

// ---- items ---------------------------------------------------------------------------------------

TRef<IPlaylistItem> TBaseDBConnection::CreateItemInternal(const std::string& iID, bool iExternal) {
  // With iExternal set, the parameter tells the server that iID is an external id; otherwise no
  // parameters are sent.
  TRef<IStrings> parameters = iExternal ? NewStrings({"externalid=1"}) : nullptr;
  TRef<IPersistentStorage> reply = Request("GET", "/items/" + iID, nullptr, parameters);
  TRef<IPlaylistItem> item = CreatePlaylistItemFromPersistentObject(fInstance, reply->AsObject());
  AdoptItem(item);
  return item;
}

TRef<IPlaylistItem> TBaseDBConnection::CreatePlaylistItemEx(const std::string& iID, bool iExternal) {
  TRef<IPlaylistItem> item;
  // The item leaves the lambda through the captured variable. CreateItemInternal does not check
  // the connection itself, so the check comes first here.
  InUpdate(*this, [&] {
    CheckConnected();
    item = CreateItemInternal(iID, iExternal);
  });
  return item;
}

// The result has the length and order of iIDs, with a null reference where the server answered
// null. 1200 ids go out as requests of 500, 500 and 200, and an empty list sends none. An
// exception in a later batch discards the items of the earlier ones as well.
std::vector<TRef<IPlaylistItem>> TBaseDBConnection::CreatePlaylistItems(const std::vector<std::string>& iIDs) {
  std::vector<TRef<IPlaylistItem>> items;
  items.reserve(iIDs.size());
  for (size_t start = 0; start < iIDs.size(); start += kItemBatchRequest) {
    const size_t end = std::min(iIDs.size(), start + kItemBatchRequest);
    InUpdate(*this, [&] {
      CheckConnected();
      TRef<IPersistentArray> ids = MakeRef<TPersistentArray>();
      for (size_t i = start; i < end; ++i) ids->AddString(iIDs[i]);
      TRef<IPersistentArray> reply = Request("GET", "/batch/items/", ids)->AsArray();
      // Ids and answers are matched by position alone, so a reply of another length could assign
      // items to the wrong ids.
      if (static_cast<size_t>(reply->GetCount()) != end - start)
        throw EMessage(Format("The batch of %d items answered %d", static_cast<int>(end - start), reply->GetCount()));
      for (int i = 0; i < reply->GetCount(); ++i) {
        TRef<IPersistentStorage> document = reply->GetItem(i);
        // The empty entry keeps the place of this id; leaving it out would shift the items after
        // it.
        if (document->GetType() == TPersistentType::ptNull) {
          items.emplace_back();
          continue;
        }
        TRef<IPlaylistItem> item = CreatePlaylistItemFromPersistentObject(fInstance, document->AsObject());
        AdoptItem(item);
        items.push_back(item);
      }
    });
  }
  return items;
}

TRef<IPlaylistItem> TBaseDBConnection::DoCreatePlaylistItem(const std::string& iID) {
  return CreateItemInternal(iID, false);
}

// Updates an item that already carries this database's mark and an id, and otherwise adds it as a
// new one if soAddItem allows. It works on a clone, so the caller's item keeps its paths and ids;
// the returned copy holds the new id. oStored, if given, tells whether the item reached the
// database even when an exception leaves the method.
TRef<IPlaylistItem> TBaseDBConnection::SaveItemInternal(const TRef<IPlaylistItem>& iItem, TDBSaveOptions iOptions,
                                                        const std::string& iDefaultFolder, bool* oStored) {
  // Set before the first throw, so that the caller reads false after an early failure.
  if (oStored) *oStored = false;
  if (!iItem) throw EInvalidItem(Tr("Invalid item."));
  TRef<IPlaylistItem> copy = Supports<IPlaylistItem>(iItem->Clone());
  // The database holds storage names, not this computer's paths, so the mapping has to come before
  // Save.
  AdjustItemFilePaths(copy, GetStorageLookupBackward(), nullptr);
  const std::string uniqueID = GetUniqueID();
  // An item with this database's mark but no id cannot be addressed by a PUT and takes the other
  // branch.
  if (copy->GetDatabase() == uniqueID && !copy->GetDatabaseID().empty()) {
    Request("PUT", "/items/" + copy->GetDatabaseID(), copy->Save(0));
    if (oStored) *oStored = true;
  } else {
    if (!iOptions.Contains(soAddItem)) throw EInvalidItem(Tr("Invalid item."));
    const std::string id = Request("POST", "/items/", copy->Save(0))->AsString()->GetValue();
    copy->SetDatabase(uniqueID);
    copy->SetDatabaseID(id);
    // Set before the folder request: if that one throws, the item exists all the same, and
    // UploadFile must not delete the file it names.
    if (oStored) *oStored = true;
    // "unsorted" is treated like no folder at all, so the new item is assigned to none.
    if (!iDefaultFolder.empty() && iDefaultFolder != "unsorted") {
      TRef<IPersistentArray> ids = MakeRef<TPersistentArray>();
      ids->AddString(id);
      Request("POST", "/folders/" + iDefaultFolder + "/items/", ids);
    }
  }
  // Undoes the mapping made for the request, so that the caller gets usable local paths.
  AdjustItemFilePaths(copy, GetStorageLookupForward(), GetStorageLookupBackup());
  return copy;
}

TRef<IPlaylistItem> TBaseDBConnection::SavePlaylistItemEx(const TRef<IPlaylistItem>& iItem, TDBSaveOptions iOptions,
                                                          const std::string& iDefaultFolder) {
  TRef<IPlaylistItem> stored;
  InUpdate(*this, [&] {
    CheckConnected();
    stored = SaveItemInternal(iItem, iOptions, iDefaultFolder);
  });
  return stored;
}

// Without soAddItem only items already in this database can be saved; a new one ends in
// EInvalidItem.
void TBaseDBConnection::DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) { SaveItemInternal(iItem, {}, ""); }

void TBaseDBConnection::DeleteItem(const TRef<IPlaylistItem>& iItem) {
  // An id counts only within its own database; the same id here could belong to a different item.
  if (!iItem || iItem->GetDatabase() != GetUniqueID()) throw EMessage("DeleteItem: Invalid database");
  DeleteItemByID(iItem->GetDatabaseID());
}

void TBaseDBConnection::DeleteItemByID(const std::string& iID) {
  // DeleteItemsByID needs somewhere to put the filenames, which are dropped here.
  TRef<IStrings> filenames;
  DeleteItemsByID(NewStrings({iID}), filenames);
}

// Only asks the server to delete the items and hands back the filenames it answers, mapped to
// local paths; no file is removed here. oFilenames is a new list before the request starts, so it
// is empty rather than stale if that throws. A null iIDs sends an empty array.
void TBaseDBConnection::DeleteItemsByID(const TRef<IStrings>& iIDs, TRef<IStrings>& oFilenames) {
  oFilenames = NewStrings();
  TRef<IPersistentArray> ids = MakeRef<TPersistentArray>();
  for (int i = 0; iIDs && i < iIDs->GetCount(); ++i) ids->AddString(iIDs->GetItem(i));
  TRef<IPersistentArray> reply = Request("POST", "/delete/items/", ids)->AsArray();
  TRef<IStrings> forward = GetStorageLookupForward();
  for (int i = 0; i < reply->GetCount(); ++i)
    oFilenames->Add(MapStoragePrefix(reply->GetItem(i)->AsString()->GetValue(), forward));
}

TRef<IPlaylistItem> TBaseDBConnection::DoReverseLookup(const std::string& iFilename) {
  // The innermost storage: with nested locations the first in list order may be an outer one.
  int best = -1;
  // Only a strictly longer match replaces the best one, so of two equal locations the first in the
  // list wins.
  size_t bestLength = 0;
  for (int i = 0; i < fStorageLocations->GetCount(); ++i) {
    const std::string location = fStorageLocations->GetValueFromIndex(i);
    if (location.empty() || location.size() <= bestLength) continue;
    // A filename shorter than the location simply compares unequal, so no length check is needed.
    if (iFilename.compare(0, location.size(), location) == 0) {
      best = i;
      bestLength = location.size();
    }
  }
  // A file outside all storages cannot be asked for, so the answer is null without a request.
  if (best < 0) return nullptr;
  TRef<IStrings> parameters = NewStrings();
  parameters->AddValue("storage", fStorageLocations->GetName(best));
  // The name is sent relative to its storage. With locations "/music/" (7 characters) and
  // "/music/jingles/" (15), the file "/music/jingles/a.wav" picks the second and sends "a.wav".
  parameters->AddValue("filename", iFilename.substr(bestLength));
  TRef<IPersistentStorage> reply = Request("GET", "/reverselookup", nullptr, parameters);
  // A reply that is not an object counts as not found. UploadFile relies on the null to go on with
  // a new file.
  if (!reply || reply->GetType() != TPersistentType::ptObject) return nullptr;
  TRef<IPlaylistItem> item = CreatePlaylistItemFromPersistentObject(fInstance, reply->AsObject());
  AdoptItem(item);
  return item;
}

TRef<IDatabaseSearchHandler> TBaseDBConnection::DoSearchItems(const std::string& iSearchString,
                                                              TDatabaseSearchFields iFields,
                                                              const TRef<IPlaylist>& iResultPlaylist) {
  TRef<IStrings> parameters = NewStrings();
  parameters->AddValue("term", iSearchString);
  parameters->AddValue("fields", SearchFieldsParameter(iFields));
  TRef<IPersistentArray> reply = Request("GET", "/search", nullptr, parameters)->AsArray();
  // The search request yields ids only; the handler gets them together with this connection and
  // the result playlist.
  TRef<IStrings> ids = NewStrings();
  for (int i = 0; i < reply->GetCount(); ++i) ids->Add(reply->GetItem(i)->AsObject()->FindString("_id", ""));
  return TRef<IDatabaseSearchHandler>(
      MakeRef<TDatabaseSearchHandler>(fInstance, ids, TRef<IDatabase>(this), iResultPlaylist).Get());
}

// ---- hour playlists --------------------------------------------------------------------------------

TRef<IPlaylist> TBaseDBConnection::DoGetPlaylistEx(TDateTime iSlot, int32_t iSubPlaylist) {
  TRef<IPlaylist> playlist = FactoryOf(fInstance).GetModelCreators()->CreatePlaylist(fInstance);
  TRef<IPersistentStorage> reply = Request("GET", HourPlaylistPath(iSlot, iSubPlaylist));
  playlist->Load(TRef<IPersistentStorage>(reply->AsObject().Get()));
  const std::string uniqueID = GetUniqueID();
  VisitPlaylistItemsDeep(playlist, [&](const TRef<IPlaylistItem>& iItem) {
    // Items without an id are not entries of the database and stay unmarked. The mark lets
    // SavePlaylist keep the ids of the others.
    if (!iItem->GetDatabaseID().empty()) iItem->SetDatabase(uniqueID);
  });
  // Runs after loading, since the reply carries storage names that have to become local paths.
  AdjustFilePaths(playlist, GetStorageLookupForward(), GetStorageLookupBackup());
  return playlist;
}

TRef<IPlaylist> TBaseDBConnection::GetPlaylistEx(TDateTime iSlot, const std::string& iStation, int32_t iSubPlaylist) {
  TRef<IPlaylist> playlist;
  InUpdate(*this, [&] {
    const std::string station = GetStation();
    // The request path names no station, so another station's hour would silently come from this
    // one. An empty iStation stands for the connection's own.
    if (!iStation.empty() && iStation != station)
      throw EMessage(Format(Tr("The playlists of station %s cannot be read through this connection, which serves "
                               "station %s."),
                            iStation.c_str(), station.c_str()));
    playlist = DoGetPlaylistEx(iSlot, iSubPlaylist);
    // Only sub-playlist 0 is the hour as a whole and so starts at its beginning; the others get no
    // base time here.
    if (iSubPlaylist == 0) playlist->SetBaseTime(StartOfHour(iSlot));
  });
  return playlist;
}

void TBaseDBConnection::SavePlaylist(TDateTime iSlot, int32_t iSubPlaylist, const TRef<IPlaylist>& iPlaylist) {
  InUpdate(*this, [&] {
    CheckConnected();
    // Ids and paths are changed for the request only, so the work is done on a clone and the
    // caller's playlist stays as it is.
    TRef<IPlaylist> copy = Supports<IPlaylist>(iPlaylist->Clone());
    const std::string uniqueID = GetUniqueID();
    VisitPlaylistItemsDeep(copy, [&](const TRef<IPlaylistItem>& iItem) {
      // Ids from other databases are cleared because DoGetPlaylistEx marks every item with an id
      // as belonging to this database; a foreign id left in place would point to a wrong item on
      // the next read.
      if (iItem->GetDatabase() == uniqueID) return;
      iItem->SetDatabase("");
      iItem->SetDatabaseID("");
    });
    AdjustFilePaths(copy, GetStorageLookupBackward(), nullptr);
    Request("PUT", HourPlaylistPath(iSlot, iSubPlaylist), copy->Save(0));
  });
}

TRef<IStrings> TBaseDBConnection::GetPlaylistAttributes(TDateTime iSlot) {
  TRef<IPersistentObject> reply = Request("GET", HourPlaylistPath(iSlot, 0) + "/attributes")->AsObject();
  TRef<IStrings> attributes = NewStrings();
  TRef<IStrings> names = reply->GetNames();
  // Each attribute becomes a name and value pair; one without a text value falls back to an empty
  // text.
  for (int i = 0; i < names->GetCount(); ++i)
    attributes->AddValue(names->GetItem(i), reply->FindString(names->GetItem(i), ""));
  return attributes;
}

void TBaseDBConnection::SavePlaylistAttributes(TDateTime iSlot, const TRef<IStrings>& iAttributes) {
  TRef<IPersistentObject> document = MakeRef<TPersistentObject>();
  // A null list sends an empty document instead of failing.
  for (int i = 0; iAttributes && i < iAttributes->GetCount(); ++i)
    document->SetString(iAttributes->GetName(i), iAttributes->GetValueFromIndex(i));
  Request("PUT", HourPlaylistPath(iSlot, 0) + "/attributes", document);
}

// ---- templates -----------------------------------------------------------------------------------

TRef<IDBTemplate> TBaseDBConnection::LoadTemplate(const std::string& iID) {
  // The object comes from the factory and is filled from the server's document; an exception from
  // the request or from Load leaves without a result. LoadMusicTemplate works the same way.
  TRef<IDBTemplate> result = CreateFactoryObject<IDBTemplate>(&FactoryOf(fInstance));
  result->Load(Request("GET", "/hourtemplates/" + iID));
  return result;
}

TRef<IDBMusicTemplate> TBaseDBConnection::LoadMusicTemplate(const std::string& iID) {
  TRef<IDBMusicTemplate> result = CreateFactoryObject<IDBMusicTemplate>(&FactoryOf(fInstance));
  result->Load(Request("GET", "/musictemplates/" + iID));
  return result;
}

TRef<IPlaylist> TBaseDBConnection::GeneratePlaylist(const std::string& iTemplateID,
                                                    const std::string& iMusicTemplateID, double iTargetDuration) {
  TRef<IPlaylist> playlist;
  InUpdate(*this, [&] {
    CheckConnected();
    TRef<IDBPlaylistGenerator> generator = CreateFactoryObject<IDBPlaylistGenerator>(&FactoryOf(fInstance));
    // The generator has to know the connection before it is started, as it gets only the ids of
    // the templates and not the templates themselves.
    generator->SetConnection(TRef<IDBConnection>(this));
    playlist = generator->GenerateSinglePlaylist(iTemplateID, iMusicTemplateID, iTargetDuration);
  });
  return playlist;
}

// ---- configuration values ------------------------------------------------------------------------

std::string TBaseDBConnection::GetConfigValue(const std::string& iName, const std::string& iDefault) {
  TRef<IPersistentStorage> reply = Request("GET", "/config/" + iName);
  // The default covers a missing reply and one that is not a string, such as a number. An
  // exception from the request is not caught here and reaches the caller.
  return reply && reply->GetType() == TPersistentType::ptString ? reply->AsString()->GetValue() : iDefault;
}

void TBaseDBConnection::SetConfigValue(const std::string& iName, const std::string& iValue) {
  TRef<IPersistentObject> document = MakeRef<TPersistentObject>();
  // The name travels inside the document, whereas SetStationConfigValue puts it in the path and
  // sends the bare text.
  document->SetString(iName, iValue);
  Request("POST", "/config", document);
}

std::string TBaseDBConnection::GetStationConfigValue(const std::string& iName, const std::string& iDefault) {
  // The station is read at each call, so the value belongs to the station the connection serves at
  // that moment.
  TRef<IPersistentStorage> reply = Request("GET", "/stations/" + GetStation() + "/config/" + iName);
  return reply && reply->GetType() == TPersistentType::ptString ? reply->AsString()->GetValue() : iDefault;
}

void TBaseDBConnection::SetStationConfigValue(const std::string& iName, const std::string& iValue) {
  Request("PUT", "/stations/" + GetStation() + "/config/" + iName, PersistentText(iValue));
}

// ---- folders -------------------------------------------------------------------------------------

TRef<IStrings> TBaseDBConnection::GetFolders(bool iIncludeUnsorted) {
  return FolderArrayToStrings(Request("GET", "/folders/")->AsArray(), iIncludeUnsorted);
}

TRef<IPlaylist> TBaseDBConnection::GetFolderContent(const std::string& iID) {
  TRef<IPlaylist> playlist;
  InUpdate(*this, [&] {
    CheckConnected();
    playlist = FactoryOf(fInstance).GetModelCreators()->CreatePlaylist(fInstance);
    // This reply supplies only the ids; each item is then fetched by a request of its own, so a
    // folder of 200 items takes 201 requests. If one of them throws, no playlist is returned.
    TRef<IPersistentArray> reply = Request("GET", "/items/", nullptr, NewStrings({"folder=" + iID}))->AsArray();
    for (int i = 0; i < reply->GetCount(); ++i) {
      TRef<IPlaylistItem> item = CreateItemInternal(reply->GetItem(i)->AsObject()->FindString("_id", ""), false);
      playlist->Add(TRef<IInterface>(item.Get()));
    }
  });
  return playlist;
}

void TBaseDBConnection::DeleteAllItemsFromFolder(const std::string& iID) {
  Request("DELETE", "/folders/" + iID + "/items/all");
}

std::string TBaseDBConnection::CreateFolder(const std::string& iName, const std::string& iParent) {
  TRef<IPersistentObject> document = MakeRef<TPersistentObject>();
  document->SetString("Name", iName);
  document->SetString("Parent", iParent);
  // Returns the id of the new folder, or an empty text when the reply holds none.
  return Request("POST", "/folders/", document)->AsObject()->FindString("_id", "");
}

void TBaseDBConnection::AddItemToFolder(const std::string& iItem, const std::string& iFolder) {
  // The request takes a list, so a single item goes as an array of one, as for the default folder
  // in SaveItemInternal.
  TRef<IPersistentArray> ids = MakeRef<TPersistentArray>();
  ids->AddString(iItem);
  Request("POST", "/folders/" + iFolder + "/items/", ids);
}

// ---- upload --------------------------------------------------------------------------------------

TRef<IFilePlaylistItem> TBaseDBConnection::UploadFile(const TRef<IFilePlaylistItem>& iItem, const std::string& iStorage,
                                                      const std::string& iDefaultFolder,
                                                      const std::string& iReplacesID,
                                                      const TRef<IProgressIndicator>& iProgressIndicator) {
  // Checks the item, builds its name within the storage, copies the file and only then saves the
  // item. If saving fails before the item is stored, the copied file is removed again. The
  // caller's item is not changed, since the work is done on a clone.
  TRef<IFilePlaylistItem> result;
  InUpdate(*this, [&] {
    CheckConnected();
    TRef<IProgressIndicator> progress =
        iProgressIndicator ? iProgressIndicator : TRef<IProgressIndicator>(MakeRef<TDummyProgressIndicator>().Get());
    TRef<IFilePlaylistItem> copy = Supports<IFilePlaylistItem>(iItem->Clone());
    const std::string uniqueID = GetUniqueID();
    // An item of this database may be uploaded only to replace an entry; otherwise the same item
    // would be registered twice.
    if (iReplacesID.empty() && copy->GetDatabase() == uniqueID)
      throw EMessage(Tr("Item is already registered in this database."));
    const std::string source = copy->GetFilename();
    // Also finds files whose item lacks the database mark but whose path lies in a storage and is
    // registered there. It applies to replacements too.
    if (ReverseLookup(source)) throw EMessage(Tr("Item is already registered in this database"));
    if (GetFilenameKind(source) != fltLocal) throw EMessage(Format(Tr("Cannot upload %s"), source.c_str()));

    TRef<IPersistentObject> storage = Request("GET", "/storages/" + iStorage)->AsObject();
    const std::string importFolder = storage->FindString("ImportFolder", "");
    std::string relative;
    if (!importFolder.empty()) {
      // Tag values become names of folders: none may add a separator or be "." or "..".
      TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
      const TDateTime now = instance ? instance->FakeNow() : LocalClockNow();
      // The expanded folder ends in "/" or is empty, so the filename can be appended directly:
      // "Music\Pop" and "a.wav" give "Music/Pop/a.wav".
      relative = ImportSubfolder(ExpandTemplate(importFolder, instance, TRef<IPlaylistItem>(copy.Get()), "", now, 0,
                                                SanitizeFileNameValue));
    }
    relative += ExtractFileName(source);
    const std::string storageName = Format("storage:///%s/", iStorage.c_str()) + relative;
    copy->SetFilename(storageName);
    // The file goes first, so that no item is saved for a file that failed to arrive.
    DoUploadFile(source, copy, progress, relative, iStorage);

    bool stored = false;
    try {
      TRef<IPlaylistItem> saved;
      if (!iReplacesID.empty()) {
        // Database and id together lead SaveItemInternal to its PUT branch, so the existing entry
        // is overwritten under its id and neither soAddItem nor a default folder is needed.
        copy->SetDatabase(uniqueID);
        copy->SetDatabaseID(iReplacesID);
        saved = SaveItemInternal(TRef<IPlaylistItem>(copy.Get()), {}, "", &stored);
      } else {
        saved = SaveItemInternal(TRef<IPlaylistItem>(copy.Get()), {soAddItem}, iDefaultFolder, &stored);
      }
      result = Supports<IFilePlaylistItem>(saved);
    } catch (const std::exception& e) {
      // No item names the copied file: it goes, so that the upload can be tried again.
      if (!stored) {
        // DoDeleteFile gets the path on this computer, while the item carries the storage name.
        const std::string local = MapStoragePrefix(storageName, GetStorageLookupForward());
        // A failed removal is only logged; its handler ends before the throw below, which
        // therefore passes on the error from saving.
        try {
          DoDeleteFile(local);
        } catch (const std::exception& removal) {
          Log(lcWarning, Format(Tr("The uploaded file %s could not be removed after an error: %s"), local.c_str(),
                                removal.what()));
        }
      }
      throw;
    }
  });
  return result;
}

}  // namespace tarvok
