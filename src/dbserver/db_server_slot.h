// The database server's slot: one local music database served over HTTP and HTTPS to the accounts
// of its user list, with its settings, storage folders and a log of recent lines.
//
//   TRef<TDBServerSlot> slot = MakeRef<TDBServerSlot>(instance, database);   // a connected database
//   slot->SetConfig(config->ReadSectionValues("dbserver", "Server"));          // "User" nested inside
//   slot->SetEnabled(true);
//   slot->SetActive(true);          // listens on Port and/or SSLPort; errors go to the log
//   slot->GetLog();                  // "HTTP Server started on port 8840", access lines, errors
//
// Requests run on the HTTP server's connection threads, several at a time. Each dispatched request
// checks a back end of the served database out of a pool for itself alone and returns it after the
// reply, so no SQL connection serves two requests at once. Paths of downloads and uploads stay
// inside the storage folders, also after symbolic links are followed.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classes/config_object.h"
#include "db/db_user_level.h"
#include "dbserver/db_server_user.h"

namespace tarvok {

class ILocalDBConnection;
class IDBBackend;
class IStrings;
class THTTPServer;
class THTTPRequest;
struct THTTPReply;

TARVOK_ENUM(TDBServerMode, "sm", (smHTTP, smHTTPS, smBoth), "HTTP only", "HTTPS only", "HTTP and HTTPS");

inline constexpr const char* kDBServerSlotLogMessage = "DBSERVERSLOT_LOG";
inline constexpr size_t kDBServerSlotLogLines = 1000;

class IDBServerSlot : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3F9C7A21-5B4E-4D8A-9E61-0C2B7D4F8A93}");
  virtual TRef<ILocalDBConnection> GetDatabase() = 0;
  virtual TRef<IDBServerUserList> GetUsers() = 0;
  // A copy of the log's lines, oldest first.
  virtual TRef<IStrings> GetLog() = 0;
};

class TDBServerSlot : public TConfigObject, public virtual IDBServerSlot {
  TARVOK_CLASS_ATTRIBUTES(TDBServerSlot, ClassIDAttribute("DBServerSlot"), ClassDescriptionAttribute("Database server"))
  TARVOK_SERIALIZABLE(TDBServerSlot, TConfigObject)
 public:
  // Without a database (the class table's own instance) the slot serves nothing.
  explicit TDBServerSlot(const TRef<IInstanceData>& iInstance);
  TDBServerSlot(const TRef<IInstanceData>& iInstance, const TRef<ILocalDBConnection>& iDatabase);
  ~TDBServerSlot() override;
  void BeforeDestruction() override;

  TRef<ILocalDBConnection> GetDatabase() override;
  TRef<IDBServerUserList> GetUsers() override;
  TRef<IStrings> GetLog() override;

  TDBServerMode GetServerMode() { return GetValue(fServerMode); }
  void SetServerMode(TDBServerMode iValue) { SetValueDetails(fServerMode, iValue, kRestart); }
  int32_t GetPort() { return GetValue(fPort); }
  void SetPort(int32_t iValue) { SetValueDetails(fPort, iValue, kRestart); }
  int32_t GetSSLPort() { return GetValue(fSSLPort); }
  void SetSSLPort(int32_t iValue) { SetValueDetails(fSSLPort, iValue, kRestart); }
  std::string GetSSLCertificateFile() { return GetValue(fSSLCertificateFile); }
  void SetSSLCertificateFile(const std::string& iValue) { SetValueDetails(fSSLCertificateFile, iValue, kRestart); }
  std::string GetSSLKeyFile() { return GetValue(fSSLKeyFile); }
  void SetSSLKeyFile(const std::string& iValue) { SetValueDetails(fSSLKeyFile, iValue, kRestart); }
  std::string GetSSLRootCertificateFile() { return GetValue(fSSLRootCertificateFile); }
  void SetSSLRootCertificateFile(const std::string& iValue) {
    SetValueDetails(fSSLRootCertificateFile, iValue, kRestart);
  }
  // How many requests work on the database at once; 0 (the default): as many as the computer has
  // processor cores. Further requests wait their turn in the order they came.
  int32_t GetMaxRunningRequests() { return GetValue(fMaxRunningRequests); }
  void SetMaxRunningRequests(int32_t iValue) { SetValueDetails(fMaxRunningRequests, iValue, kRestart); }

  // Whether a connection accepted on iPort speaks TLS: exactly when it is SSLPort.
  bool QuerySSLPort(int iPort);
  // Back ends waiting in the pool.
  size_t PooledBackends();

 protected:
  // The base's values and the user list's accounts as the nested list "User".
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;
  // Reads the storages and starts the server; a failure is logged, the slot stays active.
  void DoActivate() override;
  void DoDeactivate() override;
  std::string DoGetCaption() override;

 private:
  static constexpr uint32_t kRestart = cdCOGeneral | cdCORestartCritical;

  struct TRequestContext;
  // Every request; runs on the connection's thread and never raises.
  void HandleCommand(THTTPRequest& ioRequest, THTTPReply& oReply);
  void Answer(TRequestContext& ioContext, THTTPRequest& ioRequest, THTTPReply& oReply);
  void AnswerDownload(TRequestContext& ioContext, THTTPRequest& ioRequest, THTTPReply& oReply);
  void AnswerUpload(TRequestContext& ioContext, THTTPRequest& ioRequest, THTTPReply& oReply);
  void AnswerDispatch(TRequestContext& ioContext, THTTPRequest& ioRequest, THTTPReply& oReply);
  // The folder of a storage ("/" as delimiter, with a trailing one); EMessage "Invalid storage".
  std::string StorageFolder(const std::string& iStorage);
  struct TBackendWaiter;
  struct TTurnWaiter;
  class TTurn;
  // Waits until fewer than fRunningLimit requests work on the database, in the order of arrival.
  void BeginTurn();
  // Ends a request's work: its turn passes to the request that waits longest.
  void EndTurn();
  // A back end for one request alone: a pooled one, else a new one, else (while one is being made)
  // the next one returned.
  TRef<IDBBackend> CheckOutBackend();
  // Every checked-out back end comes back here; null for one whose request failed on it.
  void ReturnBackend(TRef<IDBBackend> iBackend);
  // Gives iBackend (null: make one) to the request that waits longest; fPoolLock held.
  void HandOver(TRef<IDBBackend> iBackend);
  void AddLog(const std::string& iLine);
  void AddAccessLine(const THTTPRequest& iRequest, const std::string& iLogin, int iStatus);

  static void DeclareFields(TFieldDeclarations<TDBServerSlot>& f) {
    f.Enum("ServerMode", &TDBServerSlot::fServerMode, smHTTP).Change(kRestart);
    f.Integer("Port", &TDBServerSlot::fPort, 8840).Change(kRestart);
    f.Integer("SSLPort", &TDBServerSlot::fSSLPort, 9840).Change(kRestart);
    f.String("SSLCertificateFile", &TDBServerSlot::fSSLCertificateFile, "").Change(kRestart);
    f.String("SSLKeyFile", &TDBServerSlot::fSSLKeyFile, "").Change(kRestart);
    f.String("SSLRootCertificateFile", &TDBServerSlot::fSSLRootCertificateFile, "").Change(kRestart);
    f.Integer("MaxRunningRequests", &TDBServerSlot::fMaxRunningRequests, 0).Change(kRestart);
  }

  TDBServerMode fServerMode = smHTTP;
  int32_t fPort = 8840;
  int32_t fSSLPort = 9840;
  std::string fSSLCertificateFile;
  std::string fSSLKeyFile;
  std::string fSSLRootCertificateFile;
  int32_t fMaxRunningRequests = 0;

  TRef<ILocalDBConnection> fDatabase;
  TRef<TDBServerUserList> fUsers;
  std::unique_ptr<THTTPServer> fHTTPServer;

  // What requests read of the running server, set in DoActivate before it listens and left alone
  // while it runs.
  std::map<std::string, std::string> fStorageLocations;
  int fServerPort = 8840;   // the server's default port: Port
  int fRunningSSLPort = 9840;
  std::string fSpoolFolder;  // where uploads are received: the temporary folder

  std::mutex fTurnLock;  // guards the turns' counts and waiters below; taken alone
  // Requests that work on the database (from the back end's check-out to the reply's text) and
  // those waiting for their turn, oldest first. Past as many as the computer has cores, more at
  // once only slice the processors between them: each takes longer and the slowest take far longer.
  size_t fRunningLimit = 1;
  size_t fWorking = 0;
  std::deque<TTurnWaiter*> fTurnWaiters;
  // Every waiter ever needed, kept until the slot goes and reused: a turn is passed on after the
  // lock is left, and the waiter it wakes must still be there then.
  std::deque<TTurnWaiter> fTurnWaiterStore;
  std::vector<TTurnWaiter*> fFreeTurnWaiters;

  std::mutex fPoolLock;  // guards fPool and the counts and waiters below; taken alone
  std::vector<TRef<IDBBackend>> fPool;
  size_t fRunningRequests = 0;
  size_t fPeakRequests = 1;  // the most requests that ran at once since the start
  size_t fMakingBackends = 0;
  std::deque<TBackendWaiter*> fWaiters;  // oldest first

  std::mutex fLogLock;  // guards fLog; taken alone, so a request never waits for a settings change
  std::deque<std::string> fLog;
};

}  // namespace tarvok
