// TDBClientDatabase: a music database connection whose requests go over HTTP or HTTPS to a database
// server instead of to a SQL database. Everything a connection does comes from TBaseDBConnection;
// this adds the server's address, the back end TDBClientBackend that turns each request into one
// HTTP exchange, uploads of files to the server and the download addresses of "dbserver:" names.
//
//   TRef<TDBClientDatabase> db = MakeRef<TDBClientDatabase>(instance);
//   db->SetHost("studio-db");
//   db->SetPort(9840);
//   db->SetUseSSL(true);            // verified under the instance's "HTTPSVerify" and "HTTPSCAFile"
//   db->SetUser("dj1");
//   db->SetPassword(password);
//   db->SetActiveSync();            // the user level comes from the server's "/permissions/"
//   std::string url;
//   db->ResolveDBUrl("dbserver:" + db->GetDatabaseID() + ":7:Rock\\a.mp3", url);   // no login in it
//
// The login never travels in a URL: it goes to the transfer's authentication (Basic, sent with the
// first request; over plain http too, as the server's peers need it), so it reaches no address,
// thread name, error text or log. A back end keeps one HTTP client for its life, so that requests
// reuse the open connection and TLS session; its requests run one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "db/db_backend.h"
#include "musicdb/db_connection.h"

namespace tarvok {

class TCurlClient;

// The settings of a back end's transfers besides the address and the login.
struct TDBClientTransport {
  // A read that waits longer fails with "Read timed out."; 0: no limit.
  int32_t ReadTimeoutMs = 10000;
  bool VerifyTLS = true;
  std::string CAFile;  // empty: the system's store
};

// The instance's TLS settings ("HTTPSVerify", "HTTPSCAFile") with the read timeout of 10 s.
TDBClientTransport DBClientTransportOf(const TRef<IInstanceData>& iInstance);

class TDBClientBackend : public TBaseDBBackend {
 public:
  // iBaseURL: "http(s)://host:port/db", without user information.
  TDBClientBackend(const TRef<IInstanceData>& iInstance, std::string iBaseURL, std::string iUser,
                   std::string iPassword, TDBBackendOptions iOptions, TDBClientTransport iTransport);
  ~TDBClientBackend() override;

  // One HTTP exchange: the path below the base URL, the parameters and the station in the query,
  // the document as JSON for POST and PUT; the level and the permissions stay here (the server
  // decides them). EMessage "Invalid method: %s" for another method, EInvalidRequest "Missing upload
  // document" for a POST or PUT without one, both before anything is sent; EMessage with the status
  // line, ": " and the server's text for an error reply, "Invalid protocol version, need 11, got %s"
  // for a reply of another version, "Invalid reply from database server" for a body that is not
  // JSON. An empty body and every DELETE reply are null.
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const std::string& iStation, TDBUserLevel iUserLevel,
                                          const TRef<IDBPermissions>& iPermissions,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters,
                                          const TRef<IProgressIndicator>& iProgressIndicator) override;
  // The account's level from "/permissions/"; ulManager when the reply names none or an unknown one.
  TDBUserLevel GetUserLevel() override;
  // Whether the server answers "/ping".
  bool IsConnectionAlive() override;

  // Requests sent, and the connections (for https: TLS handshakes) they opened.
  int64_t RequestsSent();
  int64_t ConnectionsOpened();

 private:
  const std::string fBaseURL;
  const std::string fUser;
  const std::string fPassword;
  const TDBClientTransport fTransport;
  std::mutex fClientLock;  // one request at a time on fClient; taken last
  std::unique_ptr<TCurlClient> fClient;  // guarded by fClientLock
};

class TDBClientDatabase : public TBaseDBConnection, public virtual IDBClientDatabase, public virtual IDBPermissions {
 public:
  // iRoundMs: the connect thread's round (connection check, reconnect).
  explicit TDBClientDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs = 5000);

  // ---- IDBClientDatabase
  std::string GetHost() override;
  void SetHost(const std::string& iValue) override;
  int32_t GetPort() override;
  void SetPort(int32_t iValue) override;
  bool GetUseSSL() override;
  void SetUseSSL(bool iValue) override;
  // A name "dbserver:<database id>:<storage>:<relative path>" of this connection's database id
  // becomes the download address of the file; any other name is not resolved.
  bool ResolveDBUrl(const std::string& iFilename, std::string& oURL) override;
  void GetDownloadLogin(std::string& oUser, std::string& oPassword) override;

  // ---- IDBConnection
  TDBCapabilities GetDBCapabilities() override { return {dbcLoginCredentials, dbcStorageRedirection}; }
  // "dbclient:" and the database id.
  std::string GetUniqueID() override;
  // A back end on GetDBUrl with this login and the instance's TLS settings, once the server has
  // answered "/ping" through it; the error of the ping (network, TLS, login) otherwise.
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override;
  // One item request at a time: a server of an older version does not know the batch read, and a
  // request carries no document on a GET.
  std::vector<TRef<IPlaylistItem>> CreatePlaylistItems(const std::vector<std::string>& iIDs) override;

  // "http://host:port/db" ("https" with UseSSL), without user information.
  std::string GetDBUrl();

 protected:
  TRef<IDBPermissions> GetPermissions() override;
  // Sends the file with the item's values to the server's "/files/" (no read timeout: a large file
  // may take long); the item's file name becomes the location the server stored it under.
  // EMessage "Invalid upload reply" when the reply is no JSON string.
  void DoUploadFile(const std::string& iSourceFilename, const TRef<IFilePlaylistItem>& iItem,
                    const TRef<IProgressIndicator>& iProgressIndicator, const std::string& iRelativeName,
                    const std::string& iStorage) override;
  // Files on the server are never deleted by clients: "Not implemented.".
  void DoDeleteFile(const std::string& iFilename) override;
  // The message worker at a lowered priority (nice +5), as the other server connections have.
  void CreateMessageQueue() override;
  // "Host", "Port" and "UseSSL", always written; read with the current values as defaults.
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

 private:
  std::string fHost;
  int32_t fPort = 8840;
  bool fUseSSL = false;
};

}  // namespace tarvok
