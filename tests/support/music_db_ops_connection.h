// A local music-database connection for the tests of its operations: the whole route table of the
// SQLite or PostgreSQL back end, behind a recorder that lists every request the connection makes and
// can make chosen requests fail (a batch read of items fails when it holds a staged single read).
//
//   TRef<test::TOpsConnection> db = MakeRef<test::TOpsConnection>(env.Data(), lib.ConnectionString());
//   db->SetActiveSync();
//   db->Recorder()->Clear();
//   db->GetFolders(true);
//   db->Recorder()->Calls();                       // {"GET /folders/"}
//   db->Recorder()->FailOn("POST /items/", "disk full");
//   db->Recorder()->AnswerWith("GET /artistgroups/", R"([["Alpha"], 5])");   // a reply the database never gives
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "db/sql_connection.h"
#include "musicdb/local_db_connection.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"

namespace tarvok::test {

class TRecordingBackend : public TBaseDBBackend {
 public:
  explicit TRecordingBackend(const TRef<IDBBackend>& iInner) : TBaseDBBackend(nullptr, TDBBackendOptions{}), fInner(iInner) {}

  // Each request as "METHOD path", then " name=value" per parameter; a request named in FailOn
  // raises Exception with its text instead of reaching the database.
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const std::string& iStation, TDBUserLevel iUserLevel,
                                          const TRef<IDBPermissions>& iPermissions,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters,
                                          const TRef<IProgressIndicator>& iProgressIndicator) override {
    const std::string request = iMethod + " " + iURL;
    std::string failure;
    std::string answer;
    bool answered = false;
    std::function<void()> before;
    {
      std::lock_guard lock(fMutex);
      std::string line = request;
      for (int i = 0; iParameters && i < iParameters->GetCount(); ++i) line += " " + iParameters->GetItem(i);
      fCalls.push_back(line);
      auto it = fFailures.find(request);
      if (it != fFailures.end()) failure = it->second;
      // A batch read of items whose single reads are staged (failing, answered or hooked) fails as
      // a whole, so that the caller's single reads meet what was staged for them.
      if (request == "GET /batch/items/" && iUploadDocument &&
          iUploadDocument->GetType() == TPersistentType::ptArray) {
        TRef<IPersistentArray> ids = iUploadDocument->AsArray();
        for (int i = 0; i < ids->GetCount() && failure.empty(); ++i) {
          if (ids->GetItem(i)->GetType() != TPersistentType::ptString) continue;
          const std::string single = "GET /items/" + ids->GetItem(i)->AsString()->GetValue();
          if (fFailures.count(single) || fAnswers.count(single) || fBefore.count(single))
            failure = "staged single read in a batch: " + single;
        }
      }
      if (auto canned = fAnswers.find(request); canned != fAnswers.end()) {
        answered = true;
        answer = canned->second;
      }
      auto hook = fBefore.find(request);
      if (hook != fBefore.end()) before = hook->second;
    }
    if (before) before();
    if (!failure.empty()) throw Exception(failure);
    if (answered) return PersistentFromJSON(answer);
    return fInner->ProcessRequest(iMethod, iURL, iStation, iUserLevel, iPermissions, iUploadDocument, iParameters,
                                  iProgressIndicator);
  }
  TDBUserLevel GetUserLevel() override { return fInner->GetUserLevel(); }
  bool IsConnectionAlive() override { return fInner->IsConnectionAlive(); }

  // The back end behind the recorder.
  const TRef<IDBBackend>& Inner() const { return fInner; }

  std::vector<std::string> Calls() {
    std::lock_guard lock(fMutex);
    return fCalls;
  }
  void Clear() {
    std::lock_guard lock(fMutex);
    fCalls.clear();
  }
  // Runs iCode (on the requesting thread) each time iRequest comes, before it reaches the database.
  void Before(const std::string& iRequest, std::function<void()> iCode) {
    std::lock_guard lock(fMutex);
    fBefore[iRequest] = std::move(iCode);
  }
  // iRequest is answered by the value tree of iJSON instead of the database.
  void AnswerWith(const std::string& iRequest, const std::string& iJSON) {
    std::lock_guard lock(fMutex);
    fAnswers[iRequest] = iJSON;
  }
  // iText "" lets the request through again.
  void FailOn(const std::string& iRequest, const std::string& iText) {
    std::lock_guard lock(fMutex);
    if (iText.empty())
      fFailures.erase(iRequest);
    else
      fFailures[iRequest] = iText;
  }

 private:
  TRef<IDBBackend> fInner;
  std::mutex fMutex;
  std::vector<std::string> fCalls;
  std::map<std::string, std::string> fFailures;
  std::map<std::string, std::string> fAnswers;
  std::map<std::string, std::function<void()>> fBefore;
};

class TOpsConnection : public TBaseLocalDBConnection {
 public:
  TOpsConnection(const TRef<IInstanceData>& iInstance, std::string iConnectionString)
      : TBaseLocalDBConnection(iInstance, 3600 * 1000), fConnectionString(std::move(iConnectionString)) {}

  TDBCapabilities GetDBCapabilities() override { return {dbcStorageRedirection}; }
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    TRef<ISQLConnection> sql = CreateSQLConnection(fConnectionString);
    TRef<IDBBackend> inner;
    if (fConnectionString.rfind("DriverID=PG", 0) == 0)
      inner = TRef<IDBBackend>(MakeRef<TPostgreSQLDBBackend>(fInstance, sql, TDBBackendOptions{}).Get());
    else
      inner = TRef<IDBBackend>(MakeRef<TSQLiteDBBackend>(fInstance, sql, TDBBackendOptions{}).Get());
    TRef<TRecordingBackend> recorder = MakeRef<TRecordingBackend>(inner);
    {
      std::lock_guard lock(fRecorderMutex);
      fRecorder = recorder;
    }
    return TRef<IDBBackend>(recorder.Get());
  }
  // The file list of a storage comes from the SQL back end behind the recorder.
  void GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames, TRef<IStrings>& oIDs) override {
    TRef<TRecordingBackend> recorder = Recorder();
    if (!recorder || GetState() != dsConnected) throw Exception("Not connected.");
    TRef<ISQLDBBackend> sql = Supports<ISQLDBBackend>(recorder->Inner());
    if (!sql) throw Exception("The connection has no SQL back end.");
    sql->GetFilenamesForStorage(iStorage, oFilenames, oIDs);
  }
  // The recorder of the last back end made.
  TRef<TRecordingBackend> Recorder() {
    std::lock_guard lock(fRecorderMutex);
    return fRecorder;
  }

 private:
  std::string fConnectionString;
  std::mutex fRecorderMutex;
  TRef<TRecordingBackend> fRecorder;
};

}  // namespace tarvok::test
