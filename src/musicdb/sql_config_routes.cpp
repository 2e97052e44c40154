// The configuration routes of the SQL back end: the database's and the stations' configuration
// values, the stations, the storages, the folder tree with its configuration and its items, and
// the artist groups.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "musicdb/request_values.h"
#include "musicdb/sql_db_backend.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// Whether a configuration name, or the key of a "key=value" part of a value, names a secret.
bool SecretName(std::string_view iName) {
  // The cast to unsigned char matters, as std::tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  std::string lower(iName);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // A word counts anywhere in the name: "SMTPPassword" becomes "smtppassword" and matches
  // "password". In doubt this hides too much: "TokenCount" is taken for a secret as well.
  for (const char* word : {"password", "passwd", "pwd", "secret", "token", "apikey", "api_key", "privatekey"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// Whether a value is in the stored password form.
bool StoredPassword(std::string_view iValue) {
  while (!iValue.empty() && (iValue.front() == ' ' || iValue.front() == '\t')) iValue.remove_prefix(1);
  // rfind with position 0 tests for a prefix. Unlike the names, the prefixes are compared with
  // their case.
  return iValue.rfind("base64:", 0) == 0 || iValue.rfind("pbkdf2-", 0) == 0;
}

// A configuration value as a login that may not change it sees it: empty under a secret name or in
// the stored password form; otherwise each "key=value" part (lines, or parts between ";" as in
// connection strings) whose key names a secret or whose value is a stored password keeps only
// "key=".
std::string ShownConfigValue(const std::string& iName, const std::string& iValue) {
  // Here the whole value goes, without looking at its parts.
  if (SecretName(iName) || StoredPassword(iValue)) return {};
  std::string shown;
  size_t at = 0;
  for (;;) {
    // The last part has no separator after it; find_first_of then returns npos, which min cuts
    // down to the size. "Server=db;Password=x;Port=1" is handled as three parts and becomes
    // "Server=db;Password=;Port=1".
    const size_t end = std::min(iValue.find_first_of(";\n", at), iValue.size());
    std::string_view part(iValue.data() + at, end - at);
    const size_t equals = part.find('=');
    // The first "=" separates key and value; further ones belong to the value. A part without "="
    // has no key and is shown as it is.
    if (equals != std::string_view::npos && (SecretName(part.substr(0, equals)) || StoredPassword(part.substr(equals + 1)))) {
      shown.append(part.substr(0, equals + 1));
      // In a text with CRLF line ends the part includes the "\r", which would be lost with the
      // value. part cannot be empty here, since it contains an "=".
      if (part.back() == '\r') shown += '\r';
    } else {
      shown.append(part);
    }
    if (end == iValue.size()) break;
    // Separators are copied unchanged, so a reader without the right still sees how many parts
    // there are and in which order.
    shown += iValue[end];
    at = end + 1;
  }
  return shown;
}

// The level that may change the database's and the stations' values (POST "/config", PUT of a
// station's value), and the folders' (PUT of a folder's values).
constexpr TDBUserLevel kChangesConfig = ulAdmin;
// Lower than the level for the other values, so a manager sees folder values unhidden that the
// configuration routes would hide from the same login.
constexpr TDBUserLevel kChangesFolderConfig = ulManager;

// name → value of the rows (name, value); secrets hidden below iChanges, the level that may change
// them.
TRef<IPersistentObject> NameValueObject(const TRef<ISQLPreparedStatement>& iSelect, const TSQLRequest& iRequest,
                                        TDBUserLevel iChanges) {
  // The select must deliver the name as column 1 and the value as column 2. No row at all gives an
  // empty object, not an error.
  TRef<IPersistentObject> reply = MakeRef<TPersistentObject>();
  TRef<ISQLResultSet> rows = iSelect->ExecuteQueryPrepared();
  while (rows->Next()) {
    const std::string name = rows->GetString(1), value = rows->GetMemo(2);
    // Decided row by row, because the name takes part in the decision.
    reply->SetString(name, iRequest.UserLevel >= iChanges ? value : ShownConfigValue(name, value));
  }
  return reply;
}

// The first row's value as text, "" without one; a secret as NameValueObject shows it.
TRef<IPersistentStorage> FirstValueText(const TRef<ISQLPreparedStatement>& iSelect, const TSQLRequest& iRequest,
                                        const std::string& iName) {
  // Here the value is column 1; the name is passed in separately because the row does not carry
  // it. A setting that does not exist and one that is empty both answer "".
  TRef<ISQLResultSet> rows = iSelect->ExecuteQueryPrepared();
  const std::string value = rows->First() ? rows->GetMemo(1) : std::string();
  return MakeRef<TPersistentString>(iRequest.UserLevel >= kChangesConfig ? value : ShownConfigValue(iName, value));
}

TRef<IPersistentObject> UploadObject(const TSQLRequest& iRequest) { return iRequest.UploadDocument->AsObject(); }

// A missing member reads as "", so a PUT that leaves one out empties its column; clients have to
// send the whole storage.
std::string StorageMember(const TRef<IPersistentObject>& iDocument, const char* iName) {
  return iDocument->FindString(iName, "");
}

// Shared by the insert and the update, which must therefore use these four parameter names. The
// update binds :idx itself.
void BindStorageColumns(const TRef<ISQLPreparedStatement>& iStatement, const TRef<IPersistentObject>& iDocument) {
  iStatement->SetStringByName("name", StorageMember(iDocument, "Name"));
  iStatement->SetStringByName("description", StorageMember(iDocument, "Description"));
  iStatement->SetStringByName("defaultLocation", StorageMember(iDocument, "DefaultLocation"));
  iStatement->SetStringByName("importfolder", StorageMember(iDocument, "ImportFolder"));
}

// StorageList reads the columns by position, so their order is fixed. The callers append WHERE or
// ORDER BY, which is why the text ends right after the table. The subquery counts 0 for a storage
// without items.
const char* const kStorageSelect =
    "SELECT s.idx, s.name, s.description, s.defaultLocation, s.importfolder, (SELECT COUNT(*) FROM items WHERE "
    "storage=s.idx) FROM storages s";

// Serves the list and the single storage alike; the single route takes the first element.
TRef<IPersistentArray> StorageList(const TRef<ISQLPreparedStatement>& iSelect) {
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  TRef<ISQLResultSet> rows = iSelect->ExecuteQueryPrepared();
  while (rows->Next()) {
    TRef<IPersistentObject> storage = reply->AddObject();
    SetReplyID(storage, "_id", rows->GetValue(1).AsInt64());
    SetReplyText(storage, "Name", rows, 2);
    SetReplyText(storage, "Description", rows, 3);
    SetReplyText(storage, "DefaultLocation", rows, 4);
    SetReplyText(storage, "ImportFolder", rows, 5);
    storage->SetNumber("ItemCount", static_cast<double>(rows->GetValue(6).AsInt64()));
  }
  return reply;
}

// The folders of one level with the number of their direct subfolders; siblings by name, without
// regard to case on SQLite, by the database's collation elsewhere.
TRef<IPersistentArray> FolderLevel(TSQLDBBackend& iBackend, const std::string& iParent) {
  const bool root = iParent == "root";
  // "root" is no number, so only other texts are converted.
  const int32_t parent = root ? 0 : RequestInt(iParent);
  // Top-level folders have a NULL parent, which "=" never matches, hence the two conditions. The
  // LEFT JOIN keeps folders without children, and COUNT(cf.idx) skips the NULL it gives them: such
  // a folder counts 0, where COUNT(*) would say 1.
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      "SELECT f.idx, f.name, COUNT(cf.idx) FROM folders f LEFT JOIN folders cf ON cf.parent=f.idx WHERE " +
      std::string(root ? "f.parent IS NULL" : "f.parent=:parent") +
      " GROUP BY f.idx, f.name ORDER BY f.name {IF SQLite}COLLATE NOCASE{FI}");
  // The statement for "root" has no :parent to bind.
  if (!root) select->SetIntByName("parent", parent);
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  while (rows->Next()) {
    TRef<IPersistentObject> folder = reply->AddObject();
    SetReplyID(folder, "_id", rows->GetValue(1).AsInt64());
    SetReplyText(folder, "Name", rows, 2);
    folder->SetNumber("SubfolderCount", static_cast<double>(rows->GetValue(3).AsInt64()));
  }
  return reply;
}

struct TFolderRow {
  int64_t ID;
  std::string Name;
};

// Builds the level below iParent and calls itself for each folder in it. The rows are all in
// memory already, so the depth of the tree costs no further queries.
TRef<IPersistentArray> FolderTreeLevel(const std::map<int64_t, std::vector<TFolderRow>>& iByParent, int64_t iParent) {
  TRef<IPersistentArray> level = MakeRef<TPersistentArray>();
  auto children = iByParent.find(iParent);
  // A folder without children ends the recursion with an empty array, so "Subfolders" is present
  // on every folder.
  if (children == iByParent.end()) return level;
  for (const TFolderRow& row : children->second) {
    TRef<IPersistentObject> folder = level->AddObject();
    SetReplyID(folder, "_id", row.ID);
    folder->SetString("Name", row.Name);
    // Only levels below a top-level folder are reached, so a loop in the stored parents, which can
    // hold no top-level folder, is never walked.
    folder->SetArray("Subfolders", FolderTreeLevel(iByParent, row.ID));
  }
  return level;
}

TRef<IPersistentArray> BuildFolderTree(TSQLDBBackend& iBackend) {
  // Key 0 stands for the NULL parent of top-level folders. The rows (1, "Music", NULL) and (2,
  // "Jazz", 1) give 0 → [Music] and 1 → [Jazz].
  std::map<int64_t, std::vector<TFolderRow>> byParent;
  // One query reads all folders. They arrive sorted by name, and appending keeps that order within
  // each parent, so the levels need no sorting of their own.
  TRef<ISQLResultSet> rows =
      iBackend.Prepare("SELECT idx, name, parent FROM folders ORDER BY name {IF SQLite}COLLATE NOCASE{FI}")
          ->ExecuteQueryPrepared();
  while (rows->Next())
    byParent[rows->IsNull(3) ? 0 : rows->GetValue(3).AsInt64()].push_back(
        TFolderRow{rows->GetValue(1).AsInt64(), rows->GetString(2)});
  return FolderTreeLevel(byParent, 0);
}

// EInvalidRequest "Invalid parent: %s" when iParent is no folder, or iFolder itself or one of its
// descendants: the folder would leave the tree with its subtree.
void CheckFolderParent(TSQLDBBackend& iBackend, int32_t iFolder, int32_t iParent, const std::string& iText) {
  // Folder to parent, with 0 for the top level. The walk below then runs in memory instead of with
  // one query per level.
  std::map<int64_t, int64_t> parentOf;
  TRef<ISQLResultSet> rows = iBackend.Prepare("SELECT idx, parent FROM folders")->ExecuteQueryPrepared();
  while (rows->Next()) parentOf[rows->GetValue(1).AsInt64()] = rows->IsNull(2) ? 0 : rows->GetValue(2).AsInt64();
  const auto invalid = [&] { return EInvalidRequest(Format("Invalid parent: %s", iText.c_str())); };
  // This is the only check that can fail for a new folder: PostFolderRoute passes 0 as iFolder,
  // and the walk ends before it would compare 0.
  if (!parentOf.count(iParent)) throw invalid();
  // Stops the walk when the stored parents already form a loop; without it the walk would never
  // end.
  std::set<int64_t> seen;
  // Goes from the new parent up to the top. With 3 below 2 below 1, moving 1 under 3 visits 3, 2
  // and 1, meets the folder itself and is refused; moving 3 under 1 visits only 1 and is accepted.
  for (int64_t at = iParent; at != 0 && seen.insert(at).second;) {
    if (at == iFolder) throw invalid();
    // A parent that has no row of its own ends the walk like the top level.
    auto up = parentOf.find(at);
    at = up == parentOf.end() ? 0 : up->second;
  }
}

// Call it in the same transaction as the change that relies on the folder. iText is the id as the
// request wrote it, for the message.
void RequireFolder(TSQLDBBackend& iBackend, int32_t iFolder, const std::string& iText) {
  TRef<ISQLPreparedStatement> select = iBackend.Prepare("SELECT idx FROM folders WHERE idx=:idx");
  select->SetIntByName("idx", iFolder);
  if (!select->ExecuteQueryPrepared()->First()) throw E404(Format("Invalid ID: %s", iText.c_str()));
}

// Each element of the upload array through BatchExecute, with :folder set for every row.
void FolderItemsBatch(TSQLDBBackend& iBackend, const TSQLRequest& iRequest, const std::string& iSQL,
                      const std::string* iFolder) {
  TRef<ISQLPreparedStatement> statement = iBackend.Prepare(iSQL);
  // iFolder is null for a statement without :folder, where there is nothing to bind.
  if (iFolder) statement->SetIntByName("folder", RequestInt(*iFolder));
  iBackend.BatchExecute(statement, iRequest.UploadDocument);
}

}  // namespace

// ---- configuration -------------------------------------------------------------------------------

void GetConfigRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  ioRequest.Reply = NameValueObject(iBackend.Prepare("SELECT name, value FROM config"), ioRequest, kChangesConfig);
}

void GetConfigValueRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // The name also goes to FirstValueText, which needs it to tell whether the value is a secret.
  TRef<ISQLPreparedStatement> select = iBackend.Prepare("SELECT value FROM config WHERE name=:name");
  select->SetStringByName("name", ioRequest.Group(1));
  ioRequest.Reply = FirstValueText(select, ioRequest, ioRequest.Group(1));
}

// Changes only the names in the document; other settings keep their values. Unlike a station's
// setting, an empty value is stored here and does not remove the row.
void PostConfigRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentObject> document = UploadObject(ioRequest);
  TRef<IStrings> names = document->GetNames();
  // Checked before the transaction, so an empty document is an error and not a silent success.
  if (names->GetCount() == 0) throw ERangeError("The configuration document holds no value");
  // Every member, and only strings: a document with another type writes nothing.
  std::vector<std::pair<std::string, std::string>> values;
  for (int i = 0; i < names->GetCount(); ++i)
    values.emplace_back(names->GetItem(i), DocumentMemberText(document, names->GetItem(i)));
  iBackend.InTransaction([&] {
    // Both statements are prepared once and bound anew for each member.
    TRef<ISQLPreparedStatement> update = iBackend.Prepare("UPDATE config SET value=:value WHERE name=:name");
    TRef<ISQLPreparedStatement> insert = iBackend.Prepare("INSERT INTO config (name, value) VALUES (:name, :value)");
    for (const auto& [name, value] : values) {
      update->SetStringByName("name", name);
      update->SetMemoByName("value", value);
      // The number of updated rows tells whether the setting existed; only a new name goes on to
      // the insert. This needs no upsert syntax, which differs between the dialects.
      if (update->ExecuteUpdatePrepared() > 0) continue;
      insert->SetStringByName("name", name);
      insert->SetMemoByName("value", value);
      insert->ExecuteUpdatePrepared();
    }
  });
}

// ---- stations ------------------------------------------------------------------------------------

void GetStationsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  TRef<ISQLResultSet> rows = iBackend.Prepare("SELECT idx, name FROM stations ORDER BY idx")->ExecuteQueryPrepared();
  while (rows->Next()) {
    TRef<IPersistentObject> station = reply->AddObject();
    SetReplyID(station, "_id", rows->GetValue(1).AsInt64());
    SetReplyText(station, "Name", rows, 2);
  }
  ioRequest.Reply = reply;
}

void GetStationConfigRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // The station itself is not looked up: an unknown one answers an empty object, as does one
  // without settings.
  TRef<ISQLPreparedStatement> select = iBackend.Prepare("SELECT name, value FROM station_config WHERE station=:station");
  select->SetIntByName("station", RequestInt(ioRequest.Group(1)));
  ioRequest.Reply = NameValueObject(select, ioRequest, kChangesConfig);
}

void GetStationConfigValueRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<ISQLPreparedStatement> select =
      iBackend.Prepare("SELECT value FROM station_config WHERE station=:station AND name=:name");
  select->SetIntByName("station", RequestInt(ioRequest.Group(1)));
  select->SetStringByName("name", ioRequest.Group(2));
  ioRequest.Reply = FirstValueText(select, ioRequest, ioRequest.Group(2));
}

void PutStationRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t station = RequestInt(ioRequest.Group(1));
  TRef<ISQLPreparedStatement> update = iBackend.Prepare("UPDATE stations SET name=:name WHERE idx=:idx");
  update->SetStringByName("name", UploadObject(ioRequest)->FindString("Name", ""));
  update->SetIntByName("idx", station);
  // The row count replaces a separate check for the station: no row updated means there is none
  // with this id.
  if (update->ExecuteUpdatePrepared() == 0) throw E404(Format("Invalid ID: %s", ioRequest.Group(1).c_str()));
}

void PutStationConfigValueRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t station = RequestInt(ioRequest.Group(1));
  // Read before the transaction starts, so an unsuitable document touches nothing.
  const std::string value = ioRequest.UploadDocument->AsString()->GetValue();
  iBackend.InTransaction([&] {
    // As PUT of the station does.
    if (!iBackend.RowExists("stations", station)) throw E404(Format("Invalid ID: %s", ioRequest.Group(1).c_str()));
    // Removing and inserting handles a new, a changed and an emptied setting alike. For an empty
    // value the return below leaves only the lambda, and the removal remains as the result.
    TRef<ISQLPreparedStatement> remove =
        iBackend.Prepare("DELETE FROM station_config WHERE station=:station AND name=:name");
    remove->SetIntByName("station", station);
    remove->SetStringByName("name", ioRequest.Group(2));
    remove->ExecuteUpdatePrepared();
    // An empty value removes the setting.
    if (value.empty()) return;
    TRef<ISQLPreparedStatement> insert =
        iBackend.Prepare("INSERT INTO station_config (station, name, value) VALUES (:station, :name, :value)");
    insert->SetIntByName("station", station);
    insert->SetStringByName("name", ioRequest.Group(2));
    insert->SetMemoByName("value", value);
    insert->ExecuteUpdatePrepared();
  });
}

void PostStationRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const std::string name = UploadObject(ioRequest)->FindString("Name", "");
  // "idx" names the key column whose new value ExecuteInsert returns for the reply.
  TRef<ISQLPreparedStatement> insert = iBackend.PrepareInsert("INSERT INTO stations (name) VALUES (:name)", "idx");
  insert->SetStringByName("name", name);
  TRef<IPersistentObject> reply = MakeRef<TPersistentObject>();
  SetReplyID(reply, "_id", iBackend.ExecuteInsert(insert));
  reply->SetString("Name", name);
  ioRequest.Reply = reply;
}

void DeleteStationRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t station = RequestInt(ioRequest.Group(1));
  // The checks and all deletes share one transaction, so a failure in a later statement does not
  // leave a station with half of its data gone.
  iBackend.InTransaction([&] {
    // The play log is the station's record of what went on air, and a campaign's stations are what
    // was sold: neither goes with the station. A server that holds the references would refuse the
    // delete part-way; the same refusal, said plainly, holds on every dialect.
    static const struct {
      // Has to return one number in column 1 and take :station, as the loop below treats all
      // entries alike.
      const char* Count;
      // Stored untranslated because the table is static and set up once; Tr is applied when the
      // refusal is raised.
      const char* Refusal;
    } kKept[] = {
        {"SELECT COUNT(*) FROM playlistlog WHERE station=:station",
         "The station cannot be removed because its playback history is kept."},
        {"SELECT COUNT(*) FROM item_campaign_stations WHERE station=:station",
         "The station cannot be removed because advertising campaigns are booked on it."},
    };
    // All checks run before the first delete. A further kind of data that must outlive its station
    // needs only another entry in the table.
    for (const auto& kept : kKept) {
      TRef<ISQLPreparedStatement> count = iBackend.Prepare(kept.Count);
      count->SetIntByName("station", station);
      TRef<ISQLResultSet> rows = count->ExecuteQueryPrepared();
      if (rows->First() && rows->GetValue(1).AsInt64() != 0) throw EInvalidRequest(Tr(kept.Refusal));
    }
    // The rows that refer to the station go first and the station last, since a server that
    // enforces foreign keys refuses the other order. A new table with a station column belongs
    // before the last entry. The last statement names its parameter :station too, so that one loop
    // can bind them all. An unknown station deletes nothing and raises no error.
    for (const char* sql : {
             "DELETE FROM folder_config WHERE station=:station",
             "DELETE FROM template_assignment WHERE station=:station",
             "DELETE FROM musictemplate_assignment WHERE station=:station",
             "DELETE FROM transitiontemplate_assignment WHERE station=:station",
             "DELETE FROM playlist_attributes WHERE station=:station",
             "DELETE FROM playlist WHERE station=:station",
             "DELETE FROM item_restrictions WHERE station=:station",
             "DELETE FROM station_config WHERE station=:station",
             "DELETE FROM stations WHERE idx=:station",
         }) {
      TRef<ISQLPreparedStatement> remove = iBackend.Prepare(sql);
      remove->SetIntByName("station", station);
      remove->ExecuteUpdatePrepared();
    }
  });
}

// ---- storages ------------------------------------------------------------------------------------

void GetStoragesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // Sorted by id, so the order stays the same when a storage is renamed.
  ioRequest.Reply = StorageList(iBackend.Prepare(std::string(kStorageSelect) + " ORDER BY s.idx"));
}

void GetStorageRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(std::string(kStorageSelect) + " WHERE s.idx=:idx");
  select->SetIntByName("idx", RequestInt(ioRequest.Group(1)));
  TRef<IPersistentArray> found = StorageList(select);
  // StorageList returns an empty array for an unknown id, which becomes the 404 here.
  if (found->GetCount() == 0) throw E404("Invalid storage ID");
  ioRequest.Reply = found->GetItem(0);
}

void PutStorageRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // Replaces all four columns at once; there is no partial update of a storage.
  TRef<ISQLPreparedStatement> update = iBackend.Prepare(
      "UPDATE storages SET name=:name, description=:description, defaultLocation=:defaultLocation, "
      "importfolder=:importfolder WHERE idx=:idx");
  BindStorageColumns(update, UploadObject(ioRequest));
  update->SetIntByName("idx", RequestInt(ioRequest.Group(1)));
  if (update->ExecuteUpdatePrepared() == 0) throw E404("Invalid storage ID");
}

void PostStorageRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentObject> document = UploadObject(ioRequest);
  TRef<ISQLPreparedStatement> insert = iBackend.PrepareInsert(
      "INSERT INTO storages (name, description, defaultLocation, importfolder) VALUES (:name, :description, "
      ":defaultLocation, :importfolder)",
      "idx");
  BindStorageColumns(insert, document);
  // The uploaded document itself becomes the reply with the new id added, so the client gets back
  // its members as it sent them.
  SetReplyID(document, "_id", iBackend.ExecuteInsert(insert));
  ioRequest.Reply = document;
}

void DeleteStorageRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t storage = RequestInt(ioRequest.Group(1));
  // Count and delete share a transaction so that the decision and the removal belong together.
  iBackend.InTransaction([&] {
    TRef<ISQLPreparedStatement> count = iBackend.Prepare("SELECT COUNT(*) FROM items WHERE storage=:storage");
    count->SetIntByName("storage", storage);
    TRef<ISQLResultSet> rows = count->ExecuteQueryPrepared();
    // Items refer to their storage, and removing it would leave them without one. An id that does
    // not exist passes this check and then deletes nothing, without an error.
    if (rows->First() && rows->GetValue(1).AsInt64() != 0)
      throw EInvalidRequest(Tr("The storage cannot be removed because it is in use."));
    TRef<ISQLPreparedStatement> remove = iBackend.Prepare("DELETE FROM storages WHERE idx=:storage");
    remove->SetIntByName("storage", storage);
    remove->ExecuteUpdatePrepared();
  });
}

// ---- folders -------------------------------------------------------------------------------------

void GetFoldersRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const std::string parent = ioRequest.Parameter("parent");
  // Without a parent the reply is the whole tree with nested "Subfolders"; with "root" or a folder
  // id it is that one level with "SubfolderCount", so a client can load the tree step by step.
  ioRequest.Reply = parent.empty() ? BuildFolderTree(iBackend) : FolderLevel(iBackend, parent);
}

void GetFolderConfigRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // Text that is no number falls back to 0 and is answered like an id of 0 or below: with an empty
  // object and without a query.
  const int32_t folder = RequestIntDef(ioRequest.Group(1), 0);
  if (folder <= 0) {
    ioRequest.Reply = MakeRef<TPersistentObject>();
    return;
  }
  // Rows with a NULL station apply to all stations and are returned together with those of the
  // requesting station.
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      "SELECT name, value FROM folder_config WHERE (station IS NULL OR station=:station) AND folder=:folder");
  select->SetIntByName("station", ioRequest.Station);
  select->SetIntByName("folder", folder);
  ioRequest.Reply = NameValueObject(select, ioRequest, kChangesFolderConfig);
}

// Replaces the station's whole set for the folder: a name missing from the document is gone
// afterwards, in contrast to PostConfigRoute, which leaves such names alone.
void PutFolderConfigRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t folder = RequestInt(ioRequest.Group(1));
  TRef<IPersistentObject> document = UploadObject(ioRequest);
  iBackend.InTransaction([&] {
    RequireFolder(iBackend, folder, ioRequest.Group(1));
    // The values of this station only; those for all stations stay.
    TRef<ISQLPreparedStatement> remove =
        iBackend.Prepare("DELETE FROM folder_config WHERE station=:station AND folder=:folder");
    remove->SetIntByName("station", ioRequest.Station);
    remove->SetIntByName("folder", folder);
    remove->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> insert = iBackend.Prepare(
        "INSERT INTO folder_config (station, folder, name, value) VALUES (:station, :folder, :name, :value)");
    TRef<IStrings> names = document->GetNames();
    for (int i = 0; i < names->GetCount(); ++i) {
      TRef<IPersistentStorage> value = document->GetValue(names->GetItem(i));
      // Members of other types are passed over here, whereas PostConfigRoute refuses the document.
      if (value->GetType() != TPersistentType::ptString) continue;
      const std::string text = value->AsString()->GetValue();
      // The old rows are deleted already, so skipping an empty value is what removes the setting.
      if (text.empty()) continue;
      insert->SetIntByName("station", ioRequest.Station);
      insert->SetIntByName("folder", folder);
      insert->SetStringByName("name", names->GetItem(i));
      insert->SetMemoByName("value", text);
      insert->ExecuteUpdatePrepared();
    }
  });
}

// Name and Parent are independent of each other: an empty or missing one leaves that part
// unchanged. {"Parent": "root"} moves the folder to the top level and keeps its name.
void PutFolderRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t folder = RequestInt(ioRequest.Group(1));
  TRef<IPersistentObject> document = UploadObject(ioRequest);
  const std::string name = document->FindString("Name", ""), parent = document->FindString("Parent", "");
  // Renaming and moving belong to one transaction, so a refused parent also undoes the new name.
  iBackend.InTransaction([&] {
    // A PUT of an unknown folder must not answer success with the edit lost.
    RequireFolder(iBackend, folder, ioRequest.Group(1));
    if (!name.empty()) {
      TRef<ISQLPreparedStatement> update = iBackend.Prepare("UPDATE folders SET name=:name WHERE idx=:idx");
      update->SetStringByName("name", name);
      update->SetIntByName("idx", folder);
      update->ExecuteUpdatePrepared();
    }
    if (!parent.empty()) {
      TRef<ISQLPreparedStatement> update = iBackend.Prepare("UPDATE folders SET parent=:parent WHERE idx=:idx");
      if (parent == "root") {
        // The top level is stored as NULL, which is what FolderLevel and BuildFolderTree look for.
        update->SetNullByName("parent", ftInteger);
      } else {
        const int32_t parentID = RequestInt(parent);
        // Has to precede the update, as it judges the parents as they are before the move.
        CheckFolderParent(iBackend, folder, parentID, parent);
        update->SetIntByName("parent", parentID);
      }
      update->SetIntByName("idx", folder);
      update->ExecuteUpdatePrepared();
    }
  });
}

void PostFolderRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentObject> document = UploadObject(ioRequest);
  const std::string name = document->FindString("Name", ""), parent = document->FindString("Parent", "");
  // An empty parent, "root" and other text that is no number give 0. Together with the tests for >
  // 0 below, this places the folder at the top level.
  const int32_t parentID = RequestIntDef(parent, 0);
  TRef<IPersistentObject> reply = MakeRef<TPersistentObject>();
  iBackend.InTransaction([&] {
    // As PUT does: a folder below no folder would never show in the tree.
    if (parentID > 0) CheckFolderParent(iBackend, 0, parentID, parent);
    TRef<ISQLPreparedStatement> insert =
        iBackend.PrepareInsert("INSERT INTO folders (parent, name) VALUES (:parent, :name)", "idx");
    // Only a positive id is bound as the parent; a stored 0 would not be found by the "parent IS
    // NULL" of the top level.
    if (parentID > 0)
      insert->SetIntByName("parent", parentID);
    else
      insert->SetNullByName("parent", ftInteger);
    insert->SetStringByName("name", name);
    SetReplyID(reply, "_id", iBackend.ExecuteInsert(insert));
  });
  // Echoes the parent as the client wrote it, so "root" stays "root" and is not turned into an id.
  reply->SetString("Parent", parent);
  reply->SetString("Name", name);
  ioRequest.Reply = reply;
}

void DeleteFolderRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t folder = RequestInt(ioRequest.Group(1));
  iBackend.InTransaction([&] {
    // Its subfolders would stay behind, unreachable with their items.
    TRef<ISQLPreparedStatement> children = iBackend.Prepare("SELECT idx FROM folders WHERE parent=:folder");
    children->SetIntByName("folder", folder);
    if (children->ExecuteQueryPrepared()->First())
      throw EInvalidRequest(Tr("The folder cannot be removed because it has subfolders."));
    // Only the filing of the items is removed, not the items. The folder's own row goes last
    // because the other two tables refer to it. The folder's values go for all stations.
    for (const char* sql : {"DELETE FROM item_folders WHERE folder=:folder", "DELETE FROM folder_config WHERE folder=:folder",
                            "DELETE FROM folders WHERE idx=:folder"}) {
      TRef<ISQLPreparedStatement> remove = iBackend.Prepare(sql);
      remove->SetIntByName("folder", folder);
      remove->ExecuteUpdatePrepared();
    }
  });
}

void PostFolderItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // Only items that exist are filed, and only in a folder that exists.
  iBackend.InTransaction([&] {
    // The batch itself does not look at the folder, so an unknown id has to be stopped here.
    RequireFolder(iBackend, RequestInt(ioRequest.Group(1)), ioRequest.Group(1));
    TRef<IPersistentArray> items = ioRequest.UploadDocument->AsArray();
    // All items are checked before the first is filed, so one unknown item in the upload means
    // that none of them is filed.
    for (int i = 0; i < items->GetCount(); ++i)
      iBackend.RequireItem(RequestInt(DocumentArrayText(items, i, "the items")));
    FolderItemsBatch(iBackend, ioRequest, "INSERT INTO item_folders (item, folder) VALUES (:item, :folder)",
                     &ioRequest.Group(1));
  });
}

void PostDeleteFolderItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // Needs no checks as the insert does: an item that is not in the folder matches no row.
  FolderItemsBatch(iBackend, ioRequest, "DELETE FROM item_folders WHERE item=:item AND folder=:folder",
                   &ioRequest.Group(1));
}

void PostDeleteAllFolderItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // With no folder in the condition, each uploaded item is taken out of all folders it is in.
  FolderItemsBatch(iBackend, ioRequest, "DELETE FROM item_folders WHERE item=:item", nullptr);
}

void DeleteFolderItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // Empties the folder but keeps the folder, its values and the items.
  TRef<ISQLPreparedStatement> remove = iBackend.Prepare("DELETE FROM item_folders WHERE folder=:folder");
  remove->SetIntByName("folder", RequestInt(ioRequest.Group(1)));
  remove->ExecuteUpdatePrepared();
}

// ---- artist groups -------------------------------------------------------------------------------

void GetArtistGroupsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  // Stays null until the first row. The test for null below opens the first group even when its
  // idx is 0, which equals the starting value of current.
  TRef<IPersistentArray> group;
  int64_t current = 0;
  // The order is required, not cosmetic: a group ends where idx changes, so unsorted rows would
  // split it.
  TRef<ISQLResultSet> rows = iBackend.Prepare("SELECT idx, artist FROM artistgroups ORDER BY idx")->ExecuteQueryPrepared();
  while (rows->Next()) {
    const int64_t idx = rows->GetValue(1).AsInt64();
    // The rows (0, A), (0, B), (2, C) become [[A, B], [C]]; the numbers themselves do not appear
    // in the reply.
    if (!group || idx != current) {
      group = MakeRef<TPersistentArray>();
      // Added while still empty; the artists that follow go into the same array through group.
      reply->Add(TRef<IPersistentStorage>(group.Get()));
      current = idx;
    }
    group->AddString(rows->GetString(2));
  }
  ioRequest.Reply = reply;
}

// Replaces all groups at once, so the upload must hold every group that is to remain.
void PutArtistGroupsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentArray> groups = ioRequest.UploadDocument->AsArray();
  iBackend.InTransaction([&] {
    // In one transaction with the inserts, so that an exception at a later group also takes back
    // this delete.
    iBackend.Prepare("DELETE FROM artistgroups")->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> insert =
        iBackend.Prepare("INSERT INTO artistgroups (idx, artist) VALUES (:idx, :artist)");
    for (int i = 0; i < groups->GetCount(); ++i) {
      TRef<IPersistentArray> artists = DocumentArrayArray(groups, i, "the artist groups");
      for (int j = 0; j < artists->GetCount(); ++j) {
        // The position in the upload is the group's number. An empty group writes no row and does
        // not come back: [[A], [], [B]] is stored under 0 and 2 and read as [[A], [B]].
        insert->SetIntByName("idx", i);
        insert->SetStringByName("artist", DocumentArrayText(artists, j, "an artist group"));
        insert->ExecuteUpdatePrepared();
      }
    }
  });
}

}  // namespace tarvok
