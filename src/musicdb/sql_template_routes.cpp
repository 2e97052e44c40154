// The template, template-assignment and sub-playlist routes of the SQL back end: the three kinds of
// scheduler templates (hour, music, transition), the weekly grids that assign them to the hours of
// a station's sub-playlists, and the list of sub-playlists with their target durations.
#include <functional>
#include <string>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/serializable.h"
#include "classes/strings.h"
#include "classes/sxml.h"
#include "musicdb/request_values.h"
#include "musicdb/sql_db_backend.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/db_connection.h"
#include "playlist/db_templates.h"

namespace tarvok {

namespace {

// The routes take their input from the request, run prepared statements through the back end and,
// when they have something to answer, leave it in Reply. The template routes are function
// templates over the kind: TablesOf picks the tables and TTemplateObject levels out the differing
// object interfaces, so one body serves three kinds. A template is stored as XML beside name and
// description columns, and on reading the columns win over the XML. Writing a grid or the
// sub-playlist list replaces what was stored, deleting first and inserting after, inside one
// InTransaction call.
struct TTemplateTables {
  const char* Templates;
  const char* Assignments;
};

// Table names cannot be bound as statement parameters, so the routes join these constants into
// their SQL text; values from the request are bound by name instead.
constexpr TTemplateTables TablesOf(TTemplateKind iKind) {
  switch (iKind) {
    case TTemplateKind::Hour: return {"templates", "template_assignment"};
    case TTemplateKind::Music: return {"musictemplates", "musictemplate_assignment"};
    case TTemplateKind::Transition: return {"transitiontemplates", "transitiontemplate_assignment"};
  }
  // Reached only by a value outside the three cases. A new kind needs a case above, one in
  // TTemplateObject's constructor and an instantiation further down.
  return {"", ""};
}

// A template object of one kind, made by the class factory, with the operations the routes use.
class TTemplateObject {
 public:
  // Fills either fHour alone or fFields together with fSetID. The other methods test fHour to
  // choose the branch, so exactly one of the two sets has to be in place.
  TTemplateObject(TSQLDBBackend& iBackend, TTemplateKind iKind) {
    IFactory& factory = FactoryOf(iBackend.Instance());
    switch (iKind) {
      case TTemplateKind::Hour: fHour = CreateFactoryObject<IDBTemplate>(&factory); break;
      case TTemplateKind::Music: {
        TRef<IDBMusicTemplate> music = CreateFactoryObject<IDBMusicTemplate>(&factory);
        fFields = music;
        // fFields keeps the object as a plain ISerializable, so the setter captures the typed
        // reference to reach SetID later.
        fSetID = [music](const std::string& iID) { music->SetID(iID); };
        break;
      }
      case TTemplateKind::Transition: {
        TRef<IDBTransitionTemplate> transition = CreateFactoryObject<IDBTransitionTemplate>(&factory);
        fFields = transition;
        fSetID = [transition](const std::string& iID) { transition->SetID(iID); };
        break;
      }
    }
  }

  void Load(const TRef<IPersistentStorage>& iSource) { fHour ? fHour->Load(iSource) : fFields->Load(iSource); }
  void LoadFromXML(const TRef<ISXMLNode>& iXML) { fHour ? fHour->LoadFromXML(iXML) : fFields->LoadFromXML(iXML); }
  TRef<IPersistentStorage> Save() { return fHour ? fHour->Save(0) : fFields->Save(0); }
  std::string GetXML() { return fHour ? fHour->GetXML(false) : fFields->GetXML(false); }
  void SetID(const std::string& iID) { fHour ? fHour->SetID(iID) : fSetID(iID); }
  // For an hour template every field name other than "Name" yields the description, so a further
  // field needs its own branch here and in Set. The other kinds look the field up by name.
  std::string Get(const std::string& iField) {
    if (!fHour) return fFields->GetField(iField).AsString();
    return iField == "Name" ? fHour->GetName() : fHour->GetDescription();
  }
  void Set(const std::string& iField, const std::string& iValue) {
    if (!fHour)
      fFields->SetField(iField, Variant(iValue));
    else if (iField == "Name")
      fHour->SetName(iValue);
    else
      fHour->SetDescription(iValue);
  }

 private:
  TRef<IDBTemplate> fHour;
  TRef<ISerializable> fFields;
  std::function<void(const std::string&)> fSetID;
};

// Shared by the update and the insert, whose SQL must therefore both contain :name, :description
// and :xmldata. Name and description get columns of their own so that the template list can be
// read without parsing XML.
void BindTemplate(const TRef<ISQLPreparedStatement>& iStatement, TTemplateObject& iTemplate) {
  iStatement->SetStringByName("name", iTemplate.Get("Name"));
  iStatement->SetStringByName("description", iTemplate.Get("Description"));
  iStatement->SetMemoByName("xmldata", iTemplate.GetXML());
}

}  // namespace

template <TTemplateKind K>
void GetTemplatesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // The COLLATE NOCASE block is marked for SQLite, whose default comparison goes by bytes and
  // would put "Beta" before "alpha". NOCASE folds ASCII letters only.
  TRef<ISQLResultSet> rows = iBackend.Prepare(std::string("SELECT idx, name, description FROM ") + TablesOf(K).Templates +
                                              " ORDER BY name {IF SQLite}COLLATE NOCASE{FI}")
                                 ->ExecuteQueryPrepared();
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  while (rows->Next()) {
    TRef<IPersistentObject> entry = reply->AddObject();
    SetReplyText(entry, "_id", rows, 1);
    SetReplyText(entry, "Name", rows, 2);
    SetReplyText(entry, "Description", rows, 3);
  }
  ioRequest.Reply = reply;
}

template <TTemplateKind K>
void GetTemplateRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const std::string& id = ioRequest.Group(1);
  // No station condition here or in the other statements on the template tables: templates are
  // addressed by idx alone, while assignments also carry a station.
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(std::string("SELECT name, description, xmldata FROM ") +
                                                        TablesOf(K).Templates + " WHERE idx=:idx");
  select->SetIntByName("idx", RequestInt(id));
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  if (!rows->First()) throw EMessage(Format("Invalid ID: %s", id.c_str()));
  TTemplateObject object(iBackend, K);
  TRef<ISXMLDocument> document = CreateXMLDocFromXML(rows->GetMemo(3));
  // A null document and a document without a root element both end in the same error below, before
  // anything is loaded into the object.
  TRef<ISXMLNode> root = document ? document->GetDocumentElement() : nullptr;
  if (!root) throw EMessage(Format(Tr("The stored template %s cannot be read."), id.c_str()));
  object.LoadFromXML(root);
  // The id and both columns are set after LoadFromXML, so they replace whatever the stored XML
  // says. The XML cannot be relied on for the id, because PostTemplateRoute writes it before the
  // row exists.
  object.SetID(id);
  object.Set("Name", rows->GetString(1));
  object.Set("Description", rows->GetString(2));
  ioRequest.Reply = object.Save();
}

template <TTemplateKind K>
void PutTemplateRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const std::string& id = ioRequest.Group(1);
  TTemplateObject object(iBackend, K);
  // The upload is loaded into an object of this kind and written back as that object's own XML, so
  // the column holds what the object understood, not the uploaded text.
  object.Load(ioRequest.UploadDocument);
  TRef<ISQLPreparedStatement> update = iBackend.Prepare(std::string("UPDATE ") + TablesOf(K).Templates +
                                                        " SET name=:name, description=:description, xmldata=:xmldata "
                                                        "WHERE idx=:idx");
  BindTemplate(update, object);
  update->SetIntByName("idx", RequestInt(id));
  // A write that finds no template says so rather than reporting success.
  if (update->ExecuteUpdatePrepared() == 0) throw E404(Format("Invalid ID: %s", id.c_str()));
}

template <TTemplateKind K>
void PostTemplateRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TTemplateObject object(iBackend, K);
  object.Load(ioRequest.UploadDocument);
  // The id column is named for dialects that need it to hand back the new row's number; the
  // statement has to be run by ExecuteInsert, not by ExecuteUpdatePrepared.
  TRef<ISQLPreparedStatement> insert =
      iBackend.PrepareInsert(std::string("INSERT INTO ") + TablesOf(K).Templates +
                                 " (name, description, xmldata) VALUES (:name, :description, :xmldata)",
                             "idx");
  BindTemplate(insert, object);
  const std::string id = std::to_string(iBackend.ExecuteInsert(insert));
  object.SetID(id);
  // The template's stored forms do not carry its row, so the caller learns it from "_id".
  TRef<IPersistentStorage> reply = object.Save();
  reply->AsObject()->SetString("_id", id);
  ioRequest.Reply = reply;
}

template <TTemplateKind K>
void DeleteTemplateRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t id = RequestInt(ioRequest.Group(1));
  iBackend.InTransaction([&] {
    // Assignments go first, so that at no point does a grid row refer to a template already
    // deleted. Neither row count is checked: an id without rows passes without an error.
    TRef<ISQLPreparedStatement> assignments =
        iBackend.Prepare(std::string("DELETE FROM ") + TablesOf(K).Assignments + " WHERE template=:idx");
    assignments->SetIntByName("idx", id);
    assignments->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> templates =
        iBackend.Prepare(std::string("DELETE FROM ") + TablesOf(K).Templates + " WHERE idx=:idx");
    templates->SetIntByName("idx", id);
    templates->ExecuteUpdatePrepared();
  });
}

template <TTemplateKind K>
void GetTemplateAssignmentsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // -1 stands for "no filter", which leaves 0 usable as a real day or hour. With day=2 and no
  // hour, a row for day 2, hour 14 is kept and one for day 3, hour 14 is skipped.
  const int32_t day = RequestIntDef(ioRequest.Parameter("day"), -1);
  const int32_t hour = RequestIntDef(ioRequest.Parameter("hour"), -1);
  // The join drops assignments whose template row is gone. DISTINCT merges repeated rows only when
  // the template agrees too, so two templates in one cell both come back. No order is requested,
  // so callers must not depend on one.
  TRef<ISQLPreparedStatement> select = iBackend.Prepare(
      std::string("SELECT DISTINCT ta.weekday, ta.hour, ta.template FROM ") + TablesOf(K).Assignments + " ta JOIN " +
      TablesOf(K).Templates + " t ON t.idx=ta.template WHERE ta.station=:station AND ta.subplaylist=:subplaylist");
  select->SetIntByName("station", ioRequest.Station);
  select->SetIntByName("subplaylist", RequestInt(ioRequest.Group(1)));
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  while (rows->Next()) {
    const int32_t weekday = rows->GetInt(1), rowHour = rows->GetInt(2);
    if ((day != -1 && weekday != day) || (hour != -1 && rowHour != hour)) continue;
    TRef<IPersistentObject> entry = reply->AddObject();
    entry->SetNumber("Day", weekday);
    entry->SetNumber("Hour", rowHour);
    SetReplyText(entry, "Template", rows, 3);
  }
  ioRequest.Reply = reply;
}

template <TTemplateKind K>
void PutTemplateAssignmentsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  const int32_t subplaylist = RequestInt(ioRequest.Group(1));
  TRef<IPersistentArray> grid = ioRequest.UploadDocument->AsArray();
  iBackend.InTransaction([&] {
    // A grid of a sub-playlist or a template that does not exist would never show.
    iBackend.RequireSubPlaylist(subplaylist, ioRequest.Group(1));
    // Clears this station's grid for this one sub-playlist; other stations and sub-playlists keep
    // theirs. An empty upload therefore leaves the grid empty.
    TRef<ISQLPreparedStatement> remove = iBackend.Prepare(std::string("DELETE FROM ") + TablesOf(K).Assignments +
                                                          " WHERE station=:station AND subplaylist=:subplaylist");
    remove->SetIntByName("station", ioRequest.Station);
    remove->SetIntByName("subplaylist", subplaylist);
    remove->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> insert = iBackend.Prepare(
        std::string("INSERT INTO ") + TablesOf(K).Assignments +
        " (station, subplaylist, weekday, hour, template) VALUES (:station, :subplaylist, :weekday, :hour, :template)");
    // Station and sub-playlist are bound once and stay bound while the loop rebinds the other
    // three parameters for each row.
    insert->SetIntByName("station", ioRequest.Station);
    insert->SetIntByName("subplaylist", subplaylist);
    for (int i = 0; i < grid->GetCount(); ++i) {
      TRef<IPersistentObject> entry = DocumentArrayObject(grid, i, "the assignments");
      insert->SetIntByName("weekday", DocumentInteger(entry, "Day", 0));
      insert->SetIntByName("hour", DocumentInteger(entry, "Hour", 0));
      const std::string text = entry->FindString("Template", "");
      const int32_t templateID = RequestInt(text);
      // The check runs when the old grid is already deleted and earlier entries are inserted, so
      // keeping the old grid after a bad entry rests on InTransaction undoing the work when its
      // callback throws.
      if (!iBackend.RowExists(TablesOf(K).Templates, templateID))
        throw EInvalidRequest(Format("Invalid template: %s", text.c_str()));
      insert->SetIntByName("template", templateID);
      insert->ExecuteUpdatePrepared();
    }
  });
}

// The route bodies live in this source file, so other units can link only to the instantiations
// listed here. A new route template needs a line in the macro.
#define TARVOK_TEMPLATE_ROUTES(K)                                              \
  template void GetTemplatesRoute<K>(TSQLDBBackend&, TSQLRequest&);            \
  template void GetTemplateRoute<K>(TSQLDBBackend&, TSQLRequest&);             \
  template void PutTemplateRoute<K>(TSQLDBBackend&, TSQLRequest&);             \
  template void PostTemplateRoute<K>(TSQLDBBackend&, TSQLRequest&);            \
  template void DeleteTemplateRoute<K>(TSQLDBBackend&, TSQLRequest&);          \
  template void GetTemplateAssignmentsRoute<K>(TSQLDBBackend&, TSQLRequest&);  \
  template void PutTemplateAssignmentsRoute<K>(TSQLDBBackend&, TSQLRequest&);
TARVOK_TEMPLATE_ROUTES(TTemplateKind::Hour)
TARVOK_TEMPLATE_ROUTES(TTemplateKind::Music)
TARVOK_TEMPLATE_ROUTES(TTemplateKind::Transition)
#undef TARVOK_TEMPLATE_ROUTES

// ---- sub-playlists -------------------------------------------------------------------------------

namespace {
// Key of the config row that the GET reads and the PUT writes; changing it would orphan durations
// already stored.
constexpr const char* kMasterDurationName = "MasterPlaylistTargetDuration";
}

void GetSubPlaylistsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<ISQLPreparedStatement> config = iBackend.Prepare("SELECT value FROM config WHERE name=:name");
  config->SetStringByName("name", kMasterDurationName);
  TRef<ISQLResultSet> value = config->ExecuteQueryPrepared();
  // A missing row gives 3600, which is also the fallback handed to RequestIntDef for the stored
  // text.
  const int32_t target = value->First() ? RequestIntDef(value->GetString(1), 3600) : 3600;
  TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
  // The master playlist is always entry 0, even with no sub-playlists, and comes from config
  // instead of the table. PutSubPlaylistsRoute counts on this position.
  TRef<IPersistentObject> master = reply->AddObject();
  master->SetString("Name", Tr("Master Playlist"));
  master->SetString("Group", "");
  master->SetNumber("TargetDuration", target);
  // Entries carry no id, so their position has to convey it: ordering by idx puts the rows
  // numbered 1, 2, 3 at those same indexes behind the master.
  TRef<ISQLResultSet> rows =
      iBackend.Prepare("SELECT idx, name, groupname, target_duration FROM subplaylists ORDER BY idx")
          ->ExecuteQueryPrepared();
  while (rows->Next()) {
    TRef<IPersistentObject> entry = reply->AddObject();
    SetReplyText(entry, "Name", rows, 2);
    SetReplyText(entry, "Group", rows, 3);
    entry->SetNumber("TargetDuration", rows->IsNull(4) ? 0.0 : rows->GetFloat(4));
  }
  ioRequest.Reply = reply;
}

void PutSubPlaylistsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  TRef<IPersistentArray> list = ioRequest.UploadDocument->AsArray();
  iBackend.InTransaction([&] {
    // The whole table is rebuilt from the upload, so a sub-playlist left out of the list is
    // removed.
    iBackend.Prepare("DELETE FROM subplaylists")->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> insert = iBackend.Prepare(
        "INSERT INTO subplaylists (idx, name, groupname, target_duration) VALUES (:idx, :name, :groupname, "
        ":target_duration)");
    // Starts at 1 because entry 0 is the master. The list index becomes idx: for master, A, B, A
    // gets 1 and B gets 2, so moving an entry changes its number.
    for (int i = 1; i < list->GetCount(); ++i) {
      TRef<IPersistentObject> entry = DocumentArrayObject(list, i, "the sub-playlists");
      insert->SetIntByName("idx", i);
      insert->SetStringByName("name", entry->FindString("Name", ""));
      insert->SetStringByName("groupname", entry->FindString("Group", ""));
      insert->SetIntByName("target_duration", DocumentInteger(entry, "TargetDuration", 0));
      insert->ExecuteUpdatePrepared();
    }
    // With an empty list the table ends up empty and the stored master duration stays as it was.
    // The return leaves only the callback.
    if (list->GetCount() == 0) return;
    // A master entry without TargetDuration stores 0, not the 3600 that the GET uses when no row
    // exists.
    const std::string master = std::to_string(DocumentInteger(DocumentArrayObject(list, 0, "the sub-playlists"), "TargetDuration", 0));
    TRef<ISQLPreparedStatement> update = iBackend.Prepare("UPDATE config SET value=:value WHERE name=:name");
    update->SetMemoByName("value", master);
    update->SetStringByName("name", kMasterDurationName);
    // The update count tells whether the config row existed; only when it touched none is the row
    // inserted, which avoids a second row of that name.
    if (update->ExecuteUpdatePrepared() > 0) return;
    TRef<ISQLPreparedStatement> insertConfig = iBackend.Prepare("INSERT INTO config (name, value) VALUES (:name, :value)");
    insertConfig->SetStringByName("name", kMasterDurationName);
    insertConfig->SetMemoByName("value", master);
    insertConfig->ExecuteUpdatePrepared();
  });
}

}  // namespace tarvok
