// The server connections: settings, connection strings and back ends of PostgreSQL and MS SQL.
#include "musicdb/server_db_connection.h"

#include <vector>

#include "classes/config_values.h"
#include "classes/message_queue.h"
#include "classes/update_object.h"
#include "db/sql_connection.h"
#include "musicdb/db_helpers.h"
#include "musicdb/mssql_db_backend.h"
#include "musicdb/postgresql_db_backend.h"
#include "platform/regexpr.h"

namespace tarvok {

namespace {

constexpr const char* kDefaultPGPort = "5432";

// A back end of the dialect on a connection that iOpen makes; once connected, its reads run on
// connections of their own per thread made the same way.
template <class TBackend, class TOpen>
TRef<IDBBackend> MakeServerBackend(const TRef<IInstanceData>& iInstance, TOpen iOpen) {
  // The first connection opens here, on the calling thread, so a refused login raises before there
  // is a back end. The same iOpen is kept for later calls from other threads and must own
  // everything it uses.
  TRef<TBackend> backend = MakeRef<TBackend>(iInstance, iOpen(), TDBBackendOptions{});
  backend->DeferReaderConnections(iOpen);
  return TRef<IDBBackend>(backend.Get());
}

}  // namespace

// ---- TDBConnectionPro ----------------------------------------------------------------------------

std::string TDBConnectionPro::GetHost() {
  // The lock covers the copying of the string, which a concurrent SetHost could otherwise change
  // midway.
  TReadLock lock(*this);
  return fHost;
}

void TDBConnectionPro::SetHost(const std::string& iValue) {
  InUpdate(*this, [&] { SetValueDetails(fHost, iValue, cdDBConnectionDetails); });
}

std::string TDBConnectionPro::GetDatabase() {
  TReadLock lock(*this);
  return fDatabase;
}

void TDBConnectionPro::SetDatabase(const std::string& iValue) {
  InUpdate(*this, [&] { SetValueDetails(fDatabase, iValue, cdDBConnectionDetails); });
}

void TDBConnectionPro::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, TThreadPriority::tpLower, this);
}

TRef<IConfigValues> TDBConnectionPro::DoGetConfig() {
  // The base adds its values first and has returned before the lock is taken here.
  TRef<IConfigValues> values = TBaseLocalDBConnection::DoGetConfig();
  TReadLock lock(*this);
  values->WriteString("Host", fHost);
  values->WriteString("Database", fDatabase);
  return values;
}

void TDBConnectionPro::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseLocalDBConnection::DoSetConfig(iConfig);
  // The base is called even with a null configuration; only the reads below need one.
  if (!iConfig) return;
  InUpdate(*this, [&] {
    // The fields are assigned directly and not through the setters, so that host and database
    // change within one update.
    fHost = iConfig->ReadString("Host", fHost);
    fDatabase = iConfig->ReadString("Database", fDatabase);
  });
}

// ---- PostgreSQL ----------------------------------------------------------------------------------

std::string TDBConnectionProPG::BuildConnectionString(const std::string& iHost, const std::string& iDatabase,
                                                      const std::string& iUser, const std::string& iPassword) {
  // The first group is greedy, so the last ":" before the digits splits the text: "studio-db:6543"
  // gives "studio-db" and "6543". "studio-db:" has no digits after the colon, does not match and
  // stays the host as a whole, with the default port.
  static const TRegExprPattern kHostAndPort("(.*):(\\d+)$");
  std::string host = iHost, port = kDefaultPGPort;
  std::vector<std::string> groups;
  if (kHostAndPort.Find(iHost, groups)) {
    host = groups[1];
    port = groups[2];
  }
  return "DriverID=PG;Server=" + QuotedConnectionValue(host) + ";Port=" + QuotedConnectionValue(port) +
         ";Database=" + QuotedConnectionValue(iDatabase) + ";User_Name=" + QuotedConnectionValue(iUser) +
         ";Password=" + QuotedConnectionValue(iPassword);
}

TRef<ISQLConnection> TDBConnectionProPG::CreateConnection(const std::string& iHost, const std::string& iDatabase,
                                                          const std::string& iUser, const std::string& iPassword) {
  return CreateSQLConnection(BuildConnectionString(iHost, iDatabase, iUser, iPassword));
}

TRef<IDBBackend> TDBConnectionProPG::CreateBackend(const std::string& iUser, const std::string& iPassword) {
  // Copies of the settings go into the lambda. Connections opened later for other threads thus use
  // the same host, database and login as the first one, and need neither this object nor its lock.
  const std::string host = GetHost(), database = GetDatabase();
  return MakeServerBackend<TPostgreSQLDBBackend>(
      fInstance, [host, database, iUser, iPassword] { return CreateConnection(host, database, iUser, iPassword); });
}

// ---- MS SQL --------------------------------------------------------------------------------------

std::string TDBConnectionProMSSQL::BuildConnectionString(const std::string& iHost, const std::string& iDatabase,
                                                         const std::string& iUser, const std::string& iPassword) {
  std::string text = "DriverID=MSSQL;Server=" + QuotedConnectionValue(iHost) +
                     ";Database=" + QuotedConnectionValue(iDatabase);
  // Without a user the password is left out as well, whatever was passed.
  if (iUser.empty()) return text + ";OSAuthent=True";
  return text + ";User_Name=" + QuotedConnectionValue(iUser) + ";Password=" + QuotedConnectionValue(iPassword);
}

TRef<ISQLConnection> TDBConnectionProMSSQL::CreateConnection(const std::string& iHost, const std::string& iDatabase,
                                                             const std::string& iUser, const std::string& iPassword) {
  return CreateSQLConnection(BuildConnectionString(iHost, iDatabase, iUser, iPassword));
}

TRef<IDBBackend> TDBConnectionProMSSQL::CreateBackend(const std::string& iUser, const std::string& iPassword) {
  // Copied for the same reason as in the PostgreSQL form: the lambda outlives this call and runs
  // on other threads.
  const std::string host = GetHost(), database = GetDatabase();
  return MakeServerBackend<TMSSQLDBBackend>(
      fInstance, [host, database, iUser, iPassword] { return CreateConnection(host, database, iUser, iPassword); });
}

}  // namespace tarvok
