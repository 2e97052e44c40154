// The process-wide record of the derived data that was found current in library files.
#include "musicdb/lite_file_checks.h"

#include <sys/stat.h>

#include <atomic>
#include <list>
#include <map>
#include <mutex>

#include "db/sql_connection.h"
#include "musicdb/db_helpers.h"
#include "musicdb/sql_db_backend.h"

namespace tarvok {

namespace {

std::atomic<int64_t> gSkipped{0};

// Files whose state the record follows; the one least recently used goes first.
constexpr std::size_t kFollowedFiles = 8;

struct TFollowedFile {
  std::string File;
  TRef<ISQLConnection> Watch;  // never writes; its data_version moves with others' commits
  std::map<std::string, int64_t> Current;  // kind -> the state at which it was found current
};

class TLiteFileRecord {
 public:
  static TLiteFileRecord& Shared() {
    static TLiteFileRecord* record = new TLiteFileRecord();  // lives to the end of the process
    return *record;
  }

  // The mark of the file at iPath, known to be iFile (device, inode, path) when it was looked at.
  TLiteFileMark Read(const std::string& iFile, const std::string& iPath) {
    TLiteFileMark mark;
    mark.File = iFile;
    std::unique_lock guard(fLock);
    TFollowedFile* followed = Find(iFile);
    if (!followed) {
      guard.unlock();
      TRef<ISQLConnection> watch;
      try {
        // A short busy wait: whoever asks holds the write lock, so only a recovery can be in the way.
        watch = CreateSQLConnection("DriverID=SQLite;OpenMode=ReadWrite;BusyTimeout=1000;Database=" +
                                    QuotedConnectionValue(iPath));
      } catch (const std::exception&) {
        return mark;
      }
      guard.lock();
      followed = Find(iFile);
      if (!followed) {
        fFiles.push_front(TFollowedFile{iFile, watch, {}});
        if (fFiles.size() > kFollowedFiles) fFiles.pop_back();
        followed = &fFiles.front();
      }
    }
    try {
      // A record of a file that has since been replaced under its name tells nothing.
      if (SQLFileHasMoved(*followed->Watch)) return mark;
      TRef<ISQLResultSet> rows = followed->Watch->PrepareStatement("PRAGMA data_version")->ExecuteQueryPrepared();
      if (!rows->First()) return mark;
      mark.Version = rows->GetValue(1).AsInt64();
      mark.Known = true;
    } catch (const std::exception&) {
      // Not known: the caller checks in full.
    }
    return mark;
  }

  bool IsCurrent(const TLiteFileMark& iMark, const std::string& iKind) {
    if (!iMark.Known) return false;
    std::lock_guard guard(fLock);
    const TFollowedFile* followed = Find(iMark.File);
    if (!followed) return false;
    auto it = followed->Current.find(iKind);
    return it != followed->Current.end() && it->second == iMark.Version;
  }

  void Remember(const TLiteFileMark& iMark, const std::string& iKind) {
    if (!iMark.Known) return;
    std::lock_guard guard(fLock);
    if (TFollowedFile* followed = Find(iMark.File)) followed->Current[iKind] = iMark.Version;
  }

 private:
  // Under the lock; moves the file to the front.
  TFollowedFile* Find(const std::string& iFile) {
    for (auto it = fFiles.begin(); it != fFiles.end(); ++it)
      if (it->File == iFile) {
        fFiles.splice(fFiles.begin(), fFiles, it);
        return &fFiles.front();
      }
    return nullptr;
  }

  // A leaf lock: the record's connections are used only under it.
  std::mutex fLock;
  std::list<TFollowedFile> fFiles;
};

// The device, inode and path of the file at iPath; empty when there is none.
std::string FileIdentity(const std::string& iPath) {
  struct stat info {};
  if (iPath.empty() || ::stat(iPath.c_str(), &info) != 0) return {};
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(info.st_ino)) + ":" + iPath;
}

}  // namespace

TLiteFileMark ReadLiteFileMark(TSQLDBBackend& iBackend) {
  std::string path;
  try {
    TRef<ISQLResultSet> rows = iBackend.Prepare("PRAGMA database_list")->ExecuteQueryPrepared();
    while (rows->Next())
      if (rows->GetString(2) == "main") path = rows->GetString(3);
  } catch (const std::exception&) {
    return {};
  }
  // The device and inode tell a file that was replaced under the same name from the one before. The
  // back end's connection must have the file at the path open, before and after the record's
  // connection looked at it; else (a file renamed into place meanwhile) nothing is known.
  const std::string file = FileIdentity(path);
  if (file.empty() || SQLFileHasMoved(*iBackend.GetConnection())) return {};
  TLiteFileMark mark = TLiteFileRecord::Shared().Read(file, path);
  if (SQLFileHasMoved(*iBackend.GetConnection()) || FileIdentity(path) != file) return {};
  return mark;
}

bool IsLiteDataCurrent(const TLiteFileMark& iMark, const std::string& iKind) {
  if (!TLiteFileRecord::Shared().IsCurrent(iMark, iKind)) return false;
  gSkipped.fetch_add(1, std::memory_order_relaxed);
  return true;
}

int64_t LiteDataChecksSkipped() { return gSkipped.load(std::memory_order_relaxed); }

void RememberLiteDataCurrent(const TLiteFileMark& iMark, const std::string& iKind) {
  TLiteFileRecord::Shared().Remember(iMark, iKind);
}

}  // namespace tarvok
