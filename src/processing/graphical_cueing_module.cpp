// The graphical cueing module and its peak-data cache over the SQL layer.
#include "processing/graphical_cueing_module.h"

#include <cstring>
#include <filesystem>

#include "classes/configuration.h"
#include "classes/strings.h"
#include "db/sql_connection.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// SQLite's primary result codes for a damaged file and for a file that is no database.
constexpr int kSQLiteCorrupt = 11;
constexpr int kSQLiteNotADatabase = 26;

// "yyyy-mm-dd hh:nn:ss.zzz" of a UTC date-time: text that sorts as the times do.
std::string UTCText(TDateTime iValue) {
  // Each part is padded with zeros to a fixed width because the SQL compares these texts character
  // by character; unpadded, hour 9 would sort after hour 10.
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(iValue, y, mo, d, h, mi, s, ms);
  return Format("%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
}

// The blob is the block's memory image in the machine's own byte order, always sizeof(TPeakData)
// bytes long. A change to the layout of TPeakData therefore changes what stored rows mean.
std::string BlockBytes(const TPeakData& iBlock) {
  std::string bytes(sizeof(TPeakData), '\0');
  std::memcpy(bytes.data(), iBlock.data(), bytes.size());
  return bytes;
}

// Guards the copies into a fixed-size TPeakData: a longer blob would write past the block and a
// shorter one would leave part of it stale. The exception ends in the caller's handler, like a
// database error.
void CheckBlockSize(const std::string& iBytes) {
  if (iBytes.size() != sizeof(TPeakData))
    throw EMessage(Format(Tr("Invalid peak data size: %d"), int(iBytes.size())));
}

}  // namespace

// Opens no database; the first cache operation does that through Connection.
TGraphicalCueingModule::TGraphicalCueingModule(const TRef<IInstanceData>& iInstance) : TBaseModule(iInstance) {}

TGraphicalCueingModule::~TGraphicalCueingModule() = default;

std::string TGraphicalCueingModule::GetDescription() { return Tr("Graphical Cueing"); }

TRef<IStrings> TGraphicalCueingModule::GetCommandList() {
  TRef<IStrings> list = TBaseModule::GetCommandList();
  for (const char* command :
       {"CUEEDITOR ZOOM IN", "CUEEDITOR ZOOM OUT", "CUEEDITOR ZOOM OUT FULL", "MIXEDITOR ZOOM IN",
        "MIXEDITOR ZOOM OUT", "MIXEDITOR ZOOM OUT FULL", "MIXEDITOR PLAY", "MIXEDITOR PAUSE", "MIXEDITOR PREVIOUS",
        "MIXEDITOR NEXT", "MIXEDITOR REDO", "MIXEDITOR UNDO", "MIXEDITOR CLOSE", "MIXEDITOR CANCEL"})
    list->Add(command);
  return list;
}

void TGraphicalCueingModule::Initialize() {
  TBaseModule::Initialize();
  // Without an instance or a device configuration the playback node is left out, and the
  // registrations below still run.
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
  if (TRef<IAudioDeviceConfig> devices = instance ? instance->GetDeviceConfig() : nullptr)
    devices->AddNode(TAudioDeviceType::adtPlayback, "MixEditor", "DefaultPFL",
                     std::string(Tr("PFL")) + "\\" + Tr("Mix Editor"), IPlaybackDevice::IID, true);
  // The GUI's graphical cue editor, when the GUI is part of the program.
  RunModuleRegistrations(GetID(), *Factory());
}

void TGraphicalCueingModule::Finalize() {
  BeginUpdate();
  // The connection is taken out under the lock but released after it, so that closing the database
  // does not hold up other users of the module. The path may stay behind, because Connection tests
  // the pointer first.
  TRef<ISQLConnection> connection = std::exchange(fConnection, nullptr);
  EndUpdate();
  connection = nullptr;
  TBaseModule::Finalize();
}

double TGraphicalCueingModule::GetCacheThreshold() {
  BeginRead();
  const double value = fCacheThreshold;
  EndRead();
  return value;
}

void TGraphicalCueingModule::SetCacheThreshold(double iValue) {
  BeginUpdate();
  fCacheThreshold = iValue;
  EndUpdate();
}

void TGraphicalCueingModule::SetClock(TClock iClock) {
  BeginUpdate();
  fClock = std::move(iClock);
  EndUpdate();
}

// Takes no lock itself: GetPeakData and SetPeakData call it inside their update, which also keeps
// SetClock from replacing fClock during the call. The correction is added to a date-time, so it
// counts in days.
TDateTime TGraphicalCueingModule::Now() {
  if (fClock) return fClock();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
  return UTCClockNow() + (instance ? instance->GetTimeCorrection() : 0.0);
}

// Read from the configuration at each call, so a changed path takes effect with the next
// operation. A root of "/data" gives "/data/peakdata.db"; an empty root leaves the relative name
// "peakdata.db".
std::string TGraphicalCueingModule::GetCacheFile() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
  if (!instance) throw EMessage("Graphical Cueing: no instance");
  std::string root = instance->GetRootFolder();
  if (!root.empty() && root.back() != '/') root += '/';
  return instance->GetConfig()->ReadString("Tarvok", "Options", "PeakdataFile", root + "peakdata.db");
}

TRef<ISQLConnection> TGraphicalCueingModule::Open(const std::string& iPath) {
  // Semicolons separate the parts of the connection text, so a path that holds one is put in
  // quotes.
  const std::string database = iPath.find(';') != std::string::npos ? "\"" + iPath + "\"" : iPath;
  TRef<ISQLConnection> connection =
      CreateSQLConnection("Database=" + database + ";" + "Synchronous=off;" + "SharedCache=False;" +
                          "LockingMode=Normal;" + "DateTimeFormat=String;" + "StringFormat=Unicode;" +
                          "DriverID=SQLite");
  // No statement here reads a table named peakdata, so a file that still holds one loses it on
  // opening.
  connection->PrepareStatement("DROP TABLE IF EXISTS peakdata")->ExecuteUpdatePrepared();
  // The primary key allows one row for each URL, level and index, which is what lets INSERT OR
  // REPLACE in SetPeakData overwrite a block instead of adding a second.
  connection
      ->PrepareStatement(
          "CREATE TABLE IF NOT EXISTS peakdata2 (url VARCHAR NOT NULL, level INT NOT NULL, idx INT NOT NULL, "
          "lastaccess TIMESTAMP NOT NULL, data BLOB, PRIMARY KEY (url,level,idx))")
      ->ExecuteUpdatePrepared();
  // The purge selects by lastaccess alone, and the primary key cannot help there because it starts
  // with the URL.
  connection->PrepareStatement("CREATE INDEX IF NOT EXISTS peakdata2_lastaccess ON peakdata2(lastaccess)")
      ->ExecuteUpdatePrepared();
  return connection;
}

// Call it inside an update, since it changes fConnection and fConnectionPath. The old connection
// is let go before Open runs, so an opening that raises leaves none behind and the next call tries
// again.
TRef<ISQLConnection> TGraphicalCueingModule::Connection() {
  const std::string path = GetCacheFile();
  if (fConnection && path == fConnectionPath) return fConnection;
  fConnection = nullptr;
  fConnection = Open(path);
  fConnectionPath = path;
  return fConnection;
}

bool TGraphicalCueingModule::Forget(const std::exception& iError) {
  // The path is taken before the fields are cleared; it is empty when no opening has succeeded
  // yet, and then the configuration names the file.
  const std::string path = fConnectionPath.empty() ? GetCacheFile() : fConnectionPath;
  fConnection = nullptr;
  fConnectionPath.clear();
  const auto* sql = dynamic_cast<const ESQLError*>(&iError);
  // SQLite's extended codes carry the primary code in their low byte: 267 & 0xFF is 11, a damaged
  // file. An exception that is no ESQLError gives 0, so a wrong block size never deletes the file.
  const int code = sql ? (sql->NativeCode() & 0xFF) : 0;
  if (code != kSQLiteCorrupt && code != kSQLiteNotADatabase) return false;
  std::error_code ignored;
  // The side files go with the database, because SQLite could apply a journal left behind to the
  // new file. The error code keeps a failed removal from raising.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ignored);
  InstanceSystemLog(Instance(), lcWarning,
                    Format(Tr("The peak data cache %s was damaged and is created afresh: %s"), path.c_str(),
                           iError.what()));
  return true;
}

// A miss and a failure both return false, so the caller can simply compute the block again. Use
// oBlock only after true: if the refresh fails after the copy, it has been filled although the
// result is false.
bool TGraphicalCueingModule::GetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex,
                                         TDateTime iNotBefore, TPeakData& oBlock) {
  BeginUpdate();
  bool found = false;
  try {
    TRef<ISQLConnection> db = Connection();
    const std::string notBefore = UTCText(iNotBefore);
    TRef<ISQLPreparedStatement> select = db->PrepareStatement(
        "SELECT data, lastaccess FROM peakdata2 WHERE url=:url AND level=:level AND idx=:idx AND "
        "lastaccess >= :notBefore");
    select->SetStringByName("url", iURL);
    select->SetIntByName("level", iLevel);
    select->SetIntByName("idx", iIndex);
    select->SetStringByName("notBefore", notBefore);
    TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
    if (rows->Next()) {
      const std::string bytes = rows->GetBinaryStream(1);
      CheckBlockSize(bytes);
      std::memcpy(oBlock.data(), bytes.data(), bytes.size());
      // Only the rows that are still valid: a block older than the file must not come back to life.
      TRef<ISQLPreparedStatement> touch = db->PrepareStatement(
          "UPDATE peakdata2 SET lastaccess=:now WHERE url=:url AND lastaccess >= :notBefore");
      // The refresh covers all valid rows of the URL, not just the block that was read, so the
      // blocks of a file in use age together and the purge does not take some of them.
      touch->SetStringByName("now", UTCText(Now()));
      touch->SetStringByName("url", iURL);
      touch->SetStringByName("notBefore", notBefore);
      touch->ExecuteUpdatePrepared();
      found = true;
    }
  } catch (const std::exception& e) {
    if (!Forget(e))
      InstanceSystemLog(Instance(), lcWarning,
                        Format(Tr("Error reading peak data for %s: %s"), iURL.c_str(), e.what()));
    found = false;
  }
  EndUpdate();
  return found;
}

// Failures are logged and not raised: losing a cached block must not stop the caller.
void TGraphicalCueingModule::SetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex,
                                         const TPeakData& iBlock) {
  const std::string bytes = BlockBytes(iBlock);
  BeginUpdate();
  try {
    TRef<ISQLConnection> db = Connection();
    const TDateTime now = Now();
    TRef<ISQLPreparedStatement> insert = db->PrepareStatement(
        "INSERT OR REPLACE INTO peakdata2 (url,level,idx,lastaccess,data) VALUES (:url, :level, :idx, :lastaccess, "
        ":data)");
    insert->SetStringByName("url", iURL);
    insert->SetIntByName("level", iLevel);
    insert->SetIntByName("idx", iIndex);
    insert->SetStringByName("lastaccess", UTCText(now));
    insert->SetBinaryStreamByName("data", bytes);
    insert->ExecuteUpdatePrepared();
    // One hour is 1.0 / 24 of a day, so the purge runs at most hourly. fLastPurge starts at 0,
    // which makes the first write purge. With a lifetime of 14 days, a write on the 20th at noon
    // deletes rows last used before noon on the 6th.
    if (now > fLastPurge + 1.0 / 24) {
      TRef<ISQLPreparedStatement> purge = db->PrepareStatement("DELETE FROM peakdata2 WHERE lastaccess < :cutoff");
      purge->SetStringByName("cutoff", UTCText(now - fCacheLifetime));
      purge->ExecuteUpdatePrepared();
      fLastPurge = now;
    }
  } catch (const std::exception& e) {
    if (!Forget(e))
      InstanceSystemLog(Instance(), lcWarning,
                        Format(Tr("Error writing peak data for %s: %s"), iURL.c_str(), e.what()));
  }
  EndUpdate();
}

// Unlike reading and writing, a failure here reaches the caller, who would otherwise believe the
// old blocks gone. The update is ended before the rethrow, or the lock would stay held.
void TGraphicalCueingModule::DeletePeakData(const std::string& iURL) {
  BeginUpdate();
  try {
    TRef<ISQLPreparedStatement> drop = Connection()->PrepareStatement("DELETE FROM peakdata2 WHERE url=:url");
    drop->SetStringByName("url", iURL);
    drop->ExecuteUpdatePrepared();
  } catch (const std::exception& e) {
    Forget(e);
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Hands over all valid blocks of a URL at once and, unlike GetPeakData, does not refresh their
// time stamps. If reading fails halfway, the rows gathered until then are still delivered.
void TGraphicalCueingModule::FillCache(const std::string& iURL, const TRef<IPeakAnalyzer>& iAnalyzer,
                                       TDateTime iNotBefore) {
  struct TRow {
    int32_t Level, Index;
    std::string Bytes;  // moved from the result: no copy until delivery
  };
  std::vector<TRow> rows;
  BeginUpdate();
  try {
    TRef<ISQLPreparedStatement> select = Connection()->PrepareStatement(
        "SELECT level, idx, data FROM peakdata2 WHERE url=:url AND lastaccess >= :notBefore");
    select->SetStringByName("url", iURL);
    select->SetStringByName("notBefore", UTCText(iNotBefore));
    TRef<ISQLResultSet> result = select->ExecuteQueryPrepared();
    while (result->Next()) {
      std::string bytes = result->GetBinaryStream(3);
      CheckBlockSize(bytes);
      rows.push_back({result->GetInt(1), result->GetInt(2), std::move(bytes)});
    }
  } catch (const std::exception& e) {
    if (!Forget(e))
      InstanceSystemLog(Instance(), lcWarning,
                        Format(Tr("Error reading peak data for %s: %s"), iURL.c_str(), e.what()));
  }
  EndUpdate();
  // Delivered outside the module's lock: the analyzer takes its own.
  if (!iAnalyzer) return;
  TPeakData block;
  for (const TRow& row : rows) {
    // The size was checked when the row was read, so the copy fills the block exactly.
    std::memcpy(block.data(), row.Bytes.data(), sizeof(TPeakData));
    iAnalyzer->SetCacheData(row.Level, row.Index, block);
  }
}

}  // namespace tarvok
