// The request frame of the SQL back end: construction with the schema check, matching, checks,
// the retry of conflicting transactions and the temporary id tables.
#include "musicdb/sql_db_backend.h"

#include <chrono>
#include <random>
#include <thread>
#include <utility>

#include "classes/log_hooks.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "db/sql_errors.h"
#include "musicdb/request_values.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// The schema version this build reads and writes.
constexpr int kSchemaVersion = 22;
// The software named in the message for a database newer than this build.
constexpr const char* kSchemaSoftwareCaption = "J&T BRENLO";

// Temporary table names and retry pauses; each thread draws from its own generator.
std::mt19937& ThreadRandom() {
  thread_local std::mt19937 random(std::random_device{}());
  return random;
}

// The position in kMethods doubles as the slot in fByMethod, and both the table's constructor and
// Match go through here, so the two sides agree. The comparison is exact: "GET" gives 0 and
// "DELETE" gives 3, while "get" gives -1, which the callers turn into an exception.
int MethodIndex(const std::string& iMethod) {
  static const char* const kMethods[] = {"GET", "PUT", "POST", "DELETE"};
  for (int i = 0; i < 4; ++i)
    if (iMethod == kMethods[i]) return i;
  return -1;
}

}  // namespace

// ---- request -------------------------------------------------------------------------------------

std::string TSQLRequest::Parameter(const std::string& iName) const {
  // A missing name and a name with an empty value both come back as an empty string, so a handler
  // that must tell them apart has to ask Parameters itself.
  const int index = Parameters->IndexOfName(iName);
  return index < 0 ? std::string() : Parameters->GetValueFromIndex(index);
}

const std::string& TSQLRequest::Group(size_t n) const {
  // Static because the method returns a reference: the empty string for an index past the end must
  // outlive the call.
  static const std::string kNone;
  return n < Groups.size() ? Groups[n] : kNone;
}

// Has the signature of a route handler, so a route can stand in the table before its work is
// written. Matching, the user level and the document check still come first; a request that passes
// them ends here.
void NotImplementedRoute(TSQLDBBackend&, TSQLRequest& ioRequest) {
  throw EInvalidRequest(Format("Not implemented: %s %s", ioRequest.Method.c_str(), ioRequest.URL.c_str()));
}

// ---- route table ---------------------------------------------------------------------------------

TSQLRouteTable::TSQLRouteTable(const std::vector<TSQLRoute>& iRoutes) {
  for (const TSQLRoute& route : iRoutes) {
    const int method = MethodIndex(route.Method);
    if (method < 0) throw EAssertionFailed(Format("Route of an unknown method: %s", route.Method));
    // The pattern is compiled once, here, and the order of iRoutes is kept within each method,
    // which Match depends on.
    fByMethod[method].push_back(TEntry{route, TRegExprPattern(route.Pattern)});
  }
}

// Tries the method's routes in table order and the first hit wins, so a narrow pattern must stand
// before a wider one that also fits its URLs. The result points into this table and must not
// outlive it.
TSQLRouteMatch TSQLRouteTable::Match(const std::string& iMethod, const std::string& iURL) const {
  const int method = MethodIndex(iMethod);
  if (method < 0) throw EInvalidRequest(Format("Invalid method: %s", iMethod.c_str()));
  TSQLRouteMatch match;
  const std::vector<TEntry>& entries = fByMethod[method];
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Pattern.Find(iURL, match.Groups)) {
      match.Route = &entries[i].Route;
      // Counted from 1 within the method, not over the whole table: the third GET route is number
      // 3 even when PUT routes are listed between.
      match.Number = static_cast<int>(i) + 1;
      return match;
    }
  }
  throw EInvalidRequest(Format("Invalid document: %s", iURL.c_str()));
}

// ---- back end ------------------------------------------------------------------------------------

// What the route running on this thread works with; routes may run requests of their own inside,
// so the scopes stack.
struct TSQLDBBackend::TRouteScope {
  const TSQLDBBackend* Backend;
  ISQLConnection* Connection;
  // Names that CreateTemporaryIDTable adds and DropTemporaryTables removes when the route ends.
  std::vector<std::string> TemporaryTables;
  // The scope that was current when this one was opened, null for the outermost.
  TRouteScope* Outer;
};

// Points to a local of RunRouteOnce, so it has to be set back before that function leaves, by
// return or by exception.
thread_local TSQLDBBackend::TRouteScope* TSQLDBBackend::tRouteScope = nullptr;

// Finds the innermost route of this very back end. A route of another back end may be nested in
// between on the same thread, and its scope is passed over. With no route of this back end
// running, the main connection serves.
ISQLConnection* TSQLDBBackend::RouteConnection() const {
  for (TRouteScope* scope = tRouteScope; scope; scope = scope->Outer)
    if (scope->Backend == this) return scope->Connection;
  return fConnection.Get();
}

// Dropping the kept connections along with the old opener makes each thread open its next one with
// the new opener. An empty opener turns reader connections off: GET requests then run on the main
// connection like the rest.
void TSQLDBBackend::SetReaderConnections(TConnectionOpener iOpen) {
  std::lock_guard guard(fReadersLock);
  fOpenReader = std::move(iOpen);
  fReaders.clear();
  fSideReaders.clear();
}

// Only puts the opener aside. ProcessRequest looks at fOpenReader, so reads stay on the main
// connection until StartReaderConnections is called.
void TSQLDBBackend::DeferReaderConnections(TConnectionOpener iOpen) {
  std::lock_guard guard(fReadersLock);
  fDeferredReader = std::move(iOpen);
}

void TSQLDBBackend::StartReaderConnections() {
  TConnectionOpener open;
  {
    std::lock_guard guard(fReadersLock);
    // Taking the opener out makes a second call do nothing, so it can't throw away connections
    // opened since. The block ends the lock here because SetReaderConnections takes it again.
    open = std::exchange(fDeferredReader, {});
  }
  if (open) SetReaderConnections(std::move(open));
}

// Keeps one connection per thread, under the thread's id. A thread looks up and adds only its own
// entry, so two threads reading at once don't open a connection for each other. The result is a
// counted reference, usable after the lock is gone.
TRef<ISQLConnection> TSQLDBBackend::ReaderConnection() {
  TConnectionOpener open;
  {
    std::lock_guard guard(fReadersLock);
    if (auto it = fReaders.find(std::this_thread::get_id()); it != fReaders.end()) return it->second;
    open = fOpenReader;
  }
  return OpenReaderConnection(open, fReaders);
}

TRef<ISQLConnection> TSQLDBBackend::OpenReaderConnection(const TConnectionOpener& iOpen,
                                                         std::map<std::thread::id, TRef<ISQLConnection>>& ioKept) {
  // Opening takes a round trip or more: never under the lock.
  TRef<ISQLConnection> connection = iOpen();
  // Set before the connection is stored, so a connection found in the map already has its
  // isolation level. If opening or this call throws, nothing is kept and the next request tries
  // again.
  connection->SetIsolationLevel(ilSerializable);
  std::lock_guard guard(fReadersLock);
  ioKept[std::this_thread::get_id()] = connection;
  return connection;
}

void TSQLDBBackend::ForgetReaderConnection() noexcept {
  TRef<ISQLConnection> gone, goneSide;  // closed after the lock is released
  std::lock_guard guard(fReadersLock);
  if (auto it = fReaders.find(std::this_thread::get_id()); it != fReaders.end()) {
    // The local reference keeps the connection from being closed by the erase, which happens under
    // the lock.
    gone = it->second;
    fReaders.erase(it);
  }
  if (auto it = fSideReaders.find(std::this_thread::get_id()); it != fSideReaders.end()) {
    goneSide = it->second;
    fSideReaders.erase(it);
  }
}

TRef<ISQLConnection> TSQLDBBackend::SideReaderConnection() {
  TConnectionOpener open;
  {
    std::lock_guard guard(fReadersLock);
    const auto reader = fReaders.find(std::this_thread::get_id());
    // A second connection is given only while this thread's route runs on its reader connection.
    // In a route on the main connection, or with readers off, the result is null and the caller
    // has to cope with that.
    if (!fOpenReader || reader == fReaders.end() || reader->second.Get() != RouteConnection()) return nullptr;
    if (auto it = fSideReaders.find(std::this_thread::get_id()); it != fSideReaders.end()) return it->second;
    open = fOpenReader;
  }
  return OpenReaderConnection(open, fSideReaders);
}

TSQLDBBackend::TSQLDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                             TDBBackendOptions iOptions, const TSQLRouteTable& iRoutes)
    : TBaseDBBackend(iInstance, iOptions), fConnection(iConnection), fRoutes(iRoutes) {
  fConnection->SetIsolationLevel(ilSerializable);
  CheckSchemaVersion();
}

void TSQLDBBackend::CheckSchemaVersion() {
  TRef<ISQLResultSet> rows = Prepare("SELECT value FROM config WHERE name='schemaversion'")->ExecuteQueryPrepared();
  if (!rows->First()) throw EDBSchemaVersion(Tr("Unable to retrieve schema version"));
  CheckDBSchemaVersion(RequestIntDef(rows->GetString(1), 0));
}

// Only an exact match returns. With version 22 needed, 21 asks for an upgrade of the database and
// 23 for an upgrade of the software.
void CheckDBSchemaVersion(int iFound) {
  if (iFound < kSchemaVersion)
    throw EDBSchemaVersion(Format(Tr("Invalid schema version (found %d, need %d). Please upgrade your database."),
                                  iFound, kSchemaVersion));
  if (iFound > kSchemaVersion)
    throw EDBSchemaVersion(Format(Tr("Invalid schema version (found %d, need %d). Please upgrade the %s software on "
                                     "this computer."),
                                  iFound, kSchemaVersion, kSchemaSoftwareCaption));
}

TRef<IPersistentStorage> TSQLDBBackend::ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                                       const std::string& iStation, TDBUserLevel iUserLevel,
                                                       const TRef<IDBPermissions>& iPermissions,
                                                       const TRef<IPersistentStorage>& iUploadDocument,
                                                       const TRef<IStrings>& iParameters,
                                                       const TRef<IProgressIndicator>& iProgressIndicator) {
  TSQLRequest request;
  request.Method = iMethod;
  request.URL = iURL;
  request.UserLevel = iUserLevel;
  request.UploadDocument = iUploadDocument;
  // Absent parameters, progress indicator and permissions are replaced by empty or dummy objects,
  // so handlers can use them without a null test. The upload document stays null if none was sent;
  // only routes that declare a document type are sure to have one.
  request.Parameters = iParameters ? iParameters : NewStrings();
  request.ProgressIndicator =
      iProgressIndicator ? iProgressIndicator : TRef<IProgressIndicator>(MakeRef<TDummyProgressIndicator>());
  request.Permissions = iPermissions ? iPermissions : TRef<IDBPermissions>(MakeRef<TDummyPermissions>());
  // A handler that sets no reply thus answers with a null document, not a null reference.
  request.Reply = MakeRef<TPersistentNull>();
  // Before anything else: a station that is no number fails every request.
  request.Station = RequestInt(iStation);

  // Matching and the checks touch nothing shared; only the route runs under the lock.
  TSQLRouteMatch match = fRoutes.Match(iMethod, iURL);
  request.Groups = std::move(match.Groups);
  const TSQLRoute& route = *match.Route;
  // A route without a level gets no level check here.
  if (route.Level) CheckUserLevel(request, *route.Level);
  switch (route.Document) {
    case TSQLRouteDocument::None: break;
    case TSQLRouteDocument::String: CheckUploadDocument(request, TPersistentType::ptString); break;
    case TSQLRouteDocument::Array: CheckUploadDocument(request, TPersistentType::ptArray); break;
    case TSQLRouteDocument::Object: CheckUploadDocument(request, TPersistentType::ptObject); break;
  }

  bool readers;
  {
    std::lock_guard guard(fReadersLock);
    readers = static_cast<bool>(fOpenReader);
  }
  // Only GET requests with readers on leave the main connection. Their handlers can run on several
  // threads at once, so a GET handler must not count on the exclusion that InUpdate gives the
  // others.
  RunRoute(route, request, readers && iMethod == "GET");
  return request.Reply;
}

// Runs the handler up to kConflictRetries + 1 times. Only conflicts are repeated; other exceptions
// leave at once. Each run gets the same ioRequest, and only Reply is reset, so a handler that
// alters other fields would see its own changes the second time.
void TSQLDBBackend::RunRoute(const TSQLRoute& iRoute, TSQLRequest& ioRequest, bool iReads) {
  for (int retry = 0;; ++retry) {
    try {
      if (iReads) {
        TRef<ISQLConnection> connection = ReaderConnection();
        try {
          RunRouteOnce(iRoute, ioRequest, *connection);
        } catch (const ESQLTransactionConflict&) {
          // A conflict says nothing against the connection, so it is kept and the next try uses it
          // again.
          throw;
        } catch (const ESQLError&) {
          // The connection may be the trouble (a server that restarted): the next read opens another.
          ForgetReaderConnection();
          throw;
        }
      } else {
        // InUpdate encloses a single try, not the loop, so other requests get their turn during
        // the pause.
        InUpdate(*this, [&] { RunRouteOnce(iRoute, ioRequest, *fConnection); });
      }
      return;
    } catch (const ESQLTransactionConflict& e) {
      if (retry >= kConflictRetries) throw;
      // The route's transaction was rolled back (routes that write more than one statement write in
      // one transaction), so running it again repeats nothing that was committed. A short pause that
      // grows, with some jitter, lets the other writer finish; no lock is held during it.
      Trace("Request %s %s met a transaction conflict, running it again: %s", ioRequest.Method.c_str(),
            ioRequest.URL.c_str(), e.what());
      // Discards whatever the failed try had already put into the reply.
      ioRequest.Reply = MakeRef<TPersistentNull>();
      std::uniform_int_distribution<int> jitter(0, 10);
      // The first pause takes 10 to 20 ms, the second 20 to 30 ms, and so on. The random part
      // keeps two requests that collided from meeting again in step.
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * (retry + 1) + jitter(ThreadRandom())));
    }
  }
}

// Makes iConnection the one RouteConnection finds for the length of the handler. Connections are
// reused by later requests, so the temporary tables are dropped on both ways out; otherwise they
// would pile up in the session.
void TSQLDBBackend::RunRouteOnce(const TSQLRoute& iRoute, TSQLRequest& ioRequest, ISQLConnection& iConnection) {
  TRouteScope scope{this, &iConnection, {}, tRouteScope};
  tRouteScope = &scope;
  try {
    iRoute.Handler(*this, ioRequest);
  } catch (...) {
    // Can't throw, so the handler's own exception is the one passed on and the scope is sure to be
    // restored.
    DropTemporaryTables(scope);
    tRouteScope = scope.Outer;
    throw;
  }
  DropTemporaryTables(scope);
  tRouteScope = scope.Outer;
}

void TSQLDBBackend::RollbackQuietly(ISQLConnection& iConnection) noexcept {
  try {
    iConnection.RollbackTransaction();
  } catch (const std::exception& e) {
    // The error that led here is the one the caller learns of.
    Trace("Rollback failed: %s", e.what());
  }
}

std::string TSQLDBBackend::NewTemporaryTableName(const std::string& iPrefix) {
  std::uniform_int_distribution<uint32_t> draw(0, 2147483646);
  const uint32_t a = draw(ThreadRandom()), b = draw(ThreadRandom());
  // Each draw fills exactly eight hex digits, so the suffix has a fixed length of 16: draws of 255
  // and 4096 after "temp" give temp000000FF00001000.
  return iPrefix + Format("%08X%08X", a, b);
}

// The table is not entered in a route scope, so nothing drops it at the end of the route;
// CreateTemporaryIDTable adds that.
std::string TSQLDBBackend::MakeTemporaryIDTable() {
  const std::string name = NewTemporaryTableName("temp");
  Prepare("CREATE TEMPORARY TABLE " + name + " (idx INT)")->ExecuteUpdatePrepared();
  return name;
}

std::string TSQLDBBackend::CreateTemporaryIDTable() {
  const std::string name = MakeTemporaryIDTable();
  // The same search as in RouteConnection, so the name lands in the scope that holds the
  // connection of this back end's current route. Outside such a route the table is not recorded
  // and dropping it falls to the caller.
  for (TRouteScope* scope = tRouteScope; scope; scope = scope->Outer) {
    if (scope->Backend == this) {
      scope->TemporaryTables.push_back(name);
      break;
    }
  }
  return name;
}

void TSQLDBBackend::DropTemporaryTables(TRouteScope& ioScope) noexcept {
  // The list is emptied before the first drop, so no name is tried twice. The try sits inside the
  // loop so that one failure doesn't keep the remaining tables alive.
  for (const std::string& name : std::exchange(ioScope.TemporaryTables, {})) {
    try {
      // Gone already when a rolled-back transaction made it.
      ioScope.Connection->PrepareStatement("DROP TABLE IF EXISTS " + name)->ExecuteUpdatePrepared();
    } catch (const std::exception& e) {
      Trace("Temporary table %s not dropped: %s", name.c_str(), e.what());
    }
  }
}

bool TSQLDBBackend::RowExists(const char* iTable, int32_t iID) {
  // A placeholder can't stand for a table name, so iTable goes into the SQL text as it is: pass
  // literals only, never text from a request.
  TRef<ISQLPreparedStatement> select = Prepare(std::string("SELECT 1 FROM ") + iTable + " WHERE idx=:idx");
  select->SetIntByName("idx", iID);
  return select->ExecuteQueryPrepared()->First();
}

void TSQLDBBackend::RequireItem(int32_t iID) {
  if (!RowExists("items", iID)) throw EInvalidItem(Format("Invalid item ID: %d", static_cast<int>(iID)));
}

void TSQLDBBackend::RequireSubPlaylist(int32_t iID, const std::string& iText) {
  // ID 0 passes without a query. The message shows the text as the request gave it, not the parsed
  // number.
  if (iID != 0 && !RowExists("subplaylists", iID)) throw E404(Format("Invalid ID: %s", iText.c_str()));
}

// The statement must have a parameter named item; any others have to be bound by the caller
// beforehand. One transaction around the whole array is what lets RunRoute repeat a batch after a
// conflict without writing rows twice. An empty array executes nothing.
void TSQLDBBackend::BatchExecute(const TRef<ISQLPreparedStatement>& iStatement,
                                 const TRef<IPersistentStorage>& iDocument) {
  TRef<IPersistentArray> items = iDocument->AsArray();
  InTransaction([&] {
    for (int i = 0; i < items->GetCount(); ++i) {
      iStatement->SetIntByName("item", RequestInt(DocumentArrayText(items, i, "the items")));
      iStatement->ExecuteUpdatePrepared();
    }
  });
}

void TSQLDBBackend::CheckUserLevel(const TSQLRequest& iRequest, TDBUserLevel iRequired) {
  // Relies on the enumerators of TDBUserLevel standing in ascending order of rights.
  if (iRequest.UserLevel < iRequired)
    throw E403(Format("You must be %s to perform this operation", TEnum<TDBUserLevel>::ToCaption(iRequired).c_str()));
}

void TSQLDBBackend::CheckUploadDocument(const TSQLRequest& iRequest, TPersistentType iRequired) {
  // The null test has to come first, as the type is read through the same reference.
  if (!iRequest.UploadDocument) throw Exception("Missing upload document");
  if (iRequest.UploadDocument->GetType() != iRequired) throw Exception("Invalid upload document type");
}

bool TSQLDBBackend::IsConnectionAlive() {
  BeginUpdate();
  // Asks the main connection only; the threads' reader connections are not tested.
  const bool alive = fConnection->PingServer();
  EndUpdate();
  return alive;
}

void TSQLDBBackend::GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames,
                                           TRef<IStrings>& oIDs) {
  // Cleared first, so that after an exception the caller holds two null references and no lists
  // from an earlier call.
  oFilenames = nullptr;
  oIDs = nullptr;
  // Parsed ahead of InUpdate, so a malformed number fails without waiting for the connection.
  const int32_t storage = RequestInt(iStorage);
  InUpdate(*this, [&] {
    TRef<IStrings> filenames = NewStrings(), ids = NewStrings();
    TRef<ISQLPreparedStatement> statement =
        Prepare("SELECT filename, idx FROM items WHERE storage=:storage ORDER BY filename");
    statement->SetIntByName("storage", storage);
    TRef<ISQLResultSet> rows = statement->ExecuteQueryPrepared();
    // Both lists grow by one entry per row, so the same index in each belongs to the same item.
    while (rows->Next()) {
      filenames->Add(rows->GetString(1));
      ids->Add(rows->GetString(2));
    }
    // Handed over only after the last row is read, so a failure midway never yields partial lists.
    oFilenames = filenames;
    oIDs = ids;
  });
}

}  // namespace tarvok
