/*
 * Serves cover pictures from an SQLite table and falls back to the file's ID3v2 tag, storing what
 * it finds there for the next call. ExtractArtwork leads: Connection gives the calling thread a
 * database connection of its own, a row no older than the file is returned and its stamp renewed,
 * and otherwise ReadCover parses the tag and the row is replaced. An error on that path goes to
 * LoadFailed, which drops the thread's connection and logs a warning. A set of living services and
 * a thread-local record of the services used let an ending thread close its connections without
 * touching a destroyed service.
 */
#include "instance/album_art_service.h"

#include <sys/stat.h>

#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/bug_report.h"
#include "services/logging.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

constexpr int kAlbumArtKeepDays = 30;

// The file's modification time in local time; 0 when it cannot be read.
TDateTime AlbumArtFileTime(const std::string& iFilename) {
  struct stat info{};
  if (::stat(iFilename.c_str(), &info) != 0) return 0;
  std::tm local{};
  time_t secs = info.st_mtim.tv_sec;
  if (!localtime_r(&secs, &local)) return 0;
  TDateTime date, time;
  if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date)) return 0;
  const int msec = static_cast<int>(info.st_mtim.tv_nsec / 1000000);
  // tm_sec can be 60 in a leap second, so it is capped at 59 to stay within an ordinary minute.
  if (!TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), msec, time)) return 0;
  return ComposeDateTime(date, time);
}

std::string AlbumArtLower(std::string iText) {
  // Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 characters stay as
  // they are.
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return iText;
}

}  // namespace

namespace {

// The services alive, so that a thread that ends can let go of its connections in each of them.
std::mutex& AlbumArtServicesLock() {
  static std::mutex lock;
  return lock;
}
std::set<TAlbumArtService*>& AlbumArtServices() {
  static std::set<TAlbumArtService*> services;
  return services;
}

}  // namespace

// Ends with its thread: closes the thread's connection in every service it used that still lives.
struct TAlbumArtThreadEnd {
  std::set<TAlbumArtService*> used;
  ~TAlbumArtThreadEnd() {
    // Holding the lock across DropConnection makes a service's destructor wait until this thread
    // is done with it. The pointers in used may be stale, so they are looked up among the living
    // services before one is followed. The order is this lock first, then the service's
    // fConnectionsLock; taking them the other way round elsewhere could deadlock.
    std::lock_guard guard(AlbumArtServicesLock());
    for (TAlbumArtService* service : used)
      if (AlbumArtServices().count(service) != 0) service->DropConnection();
  }
};

namespace {
thread_local TAlbumArtThreadEnd tAlbumArtThreadEnd;
}  // namespace

TAlbumArtService::TAlbumArtService(const TRef<IInstanceData>& iInstance) : TInstanceObject(iInstance) {
  {
    std::lock_guard guard(AlbumArtServicesLock());
    AlbumArtServices().insert(this);
  }
  try {
    TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(iInstance);
    std::string root = tarvok ? tarvok->GetRootFolder() : std::string();
    fCacheFile = (std::filesystem::path(root) / "AlbumArt.db").string();
  } catch (const std::exception& e) {
    Warn(Format(Tr("Error pruning album art cache: %s"), e.what()));
    return;
  }
  // Prune opens a connection for the constructing thread, so the service must already have its
  // path and be registered by now.
  Prune();
}

TAlbumArtService::~TAlbumArtService() {
  // Once the service is out of the set, no ending thread will touch it; connections still open are
  // released with the map.
  std::lock_guard guard(AlbumArtServicesLock());
  AlbumArtServices().erase(this);
}

size_t TAlbumArtService::ConnectionCount() {
  std::lock_guard lock(fConnectionsLock);
  return fConnections.size();
}

std::string TAlbumArtService::CacheFilename() const { return fCacheFile; }

void TAlbumArtService::Warn(const std::string& iText) {
  // Warn runs inside exception handlers and in the constructor, so a failing log must not raise a
  // second error.
  try {
    InstanceSystemLog(Instance(), lcWarning, iText);
  } catch (...) {
  }
}

TRef<ISQLConnection> TAlbumArtService::Connection() {
  const std::thread::id self = std::this_thread::get_id();
  {
    // The lock guards the lookup and, further down, the insertion, but not the opening, so a slow
    // open does not block other threads. No second connection can slip in between, because the key
    // is the calling thread's own id.
    std::lock_guard lock(fConnectionsLock);
    auto it = fConnections.find(self);
    if (it != fConnections.end()) return it->second;
  }
  // The path goes in double quotes so that a ";" in the root folder cannot end the value.
  TRef<ISQLConnection> connection =
      CreateSQLConnection("Database=\"" + fCacheFile + "\";Synchronous=off;SharedCache=False;LockingMode=Normal;"
                          "DateTimeFormat=String;DriverID=SQLite");
  // Runs for each new connection and changes nothing once the table exists. If it raises, the
  // connection has not entered the map, and the next call tries again.
  connection
      ->PrepareStatement("CREATE TABLE IF NOT EXISTS albumart (filename VARCHAR NOT NULL PRIMARY KEY, "
                         "mimetype VARCHAR NOT NULL, lastaccess TIMESTAMP NOT NULL, data BLOB)")
      ->ExecuteUpdatePrepared();
  // Noted before the connection enters the map, so that the thread's end is sure to find it. An
  // entry left behind could be picked up by a later thread that is given the same id.
  tAlbumArtThreadEnd.used.insert(this);
  std::lock_guard lock(fConnectionsLock);
  fConnections[self] = connection;
  return connection;
}

void TAlbumArtService::DropConnection() {
  // Declared outside the locked block so that the reference is released, and the connection
  // possibly closed, after the lock is gone.
  TRef<ISQLConnection> dropped;
  {
    std::lock_guard lock(fConnectionsLock);
    auto it = fConnections.find(std::this_thread::get_id());
    if (it == fConnections.end()) return;
    dropped = std::move(it->second);
    fConnections.erase(it);
  }
}

void TAlbumArtService::Prune() {
  try {
    // date() yields a day without a time, so rows expire by whole days. A hit in ExtractArtwork
    // renews lastaccess, which keeps pictures in use from being pruned.
    Connection()
        ->PrepareStatement(Format("DELETE FROM albumart WHERE lastaccess < date('now', '-%d days')", kAlbumArtKeepDays))
        ->ExecuteUpdatePrepared();
  } catch (const std::exception& e) {
    DropConnection();
    Warn(Format(Tr("Error pruning album art cache: %s"), e.what()));
  }
}

std::optional<TAlbumArtService::TPicture> TAlbumArtService::ReadCover(const std::string& iFilename) {
  // The false skips reading the audio properties, which are not needed for a picture.
  TagLib::MPEG::File file(iFilename.c_str(), false);
  if (!file.isOpen()) throw EMessage(Tr("The file cannot be opened"));
  if (!file.isValid()) throw EMessage(Tr("The file is not a valid MPEG file"));
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
  if (!tag) return std::nullopt;
  // A tag that claims more bytes than the file holds is damaged or cut off; its frames are not trusted.
  if (static_cast<long long>(tag->header()->completeTagSize()) > static_cast<long long>(file.length()))
    throw EMessage(Tr("The ID3v2 tag is damaged or incomplete"));
  for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
    auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    // The cast gives null for a frame that TagLib did not parse as a picture. Pictures of other
    // types are passed over even when they are the only ones, and the first front cover wins.
    if (!picture || picture->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover) continue;
    const TagLib::ByteVector& bytes = picture->picture();
    // Copied into strings because the frame and its bytes belong to file, which is destroyed on
    // return.
    return TPicture{picture->mimeType().to8Bit(true), std::string(bytes.data(), bytes.size())};
  }
  return std::nullopt;
}

TRef<IInlineData> TAlbumArtService::MakeData(const std::string& iBytes) {
  TRef<TInlineData> data = MakeRef<TInlineData>(Instance());
  data->BeginUpdate();
  try {
    data->Write(iBytes.data(), static_cast<int32_t>(iBytes.size()));
  } catch (...) {
    // The update has to be closed on the error path as well, or the object would be left inside
    // it.
    data->EndUpdate();
    throw;
  }
  data->EndUpdate();
  return TRef<IInlineData>(data.Get());
}

bool TAlbumArtService::ExtractArtwork(const std::string& iFilename, std::string& oMimeType,
                                      TRef<IInlineData>& oData) {
  oMimeType.clear();
  oData = nullptr;
  if (GetFilenameKind(iFilename) != fltLocal) return false;
  bool result = false;
  try {
    // Local time, like the LocalClockNow stamps it is compared with; mixing in UTC would shift the
    // test by the zone's offset.
    const TDateTime changed = AlbumArtFileTime(iFilename);
    TRef<ISQLConnection> db = Connection();
    // A row stamped 10:00 serves a file changed at 9:00. If the file changes at 11:00, the row no
    // longer matches and the tag is read again.
    TRef<ISQLPreparedStatement> lookUp = db->PrepareStatement(
        "SELECT mimetype, data FROM albumart WHERE filename=:filename AND lastaccess >= :lastaccess");
    lookUp->SetStringByName("filename", iFilename);
    lookUp->SetTimestampByName("lastaccess", changed);
    TRef<ISQLResultSet> rows = lookUp->ExecuteQueryPrepared();
    if (rows->First()) {
      oMimeType = rows->GetString(1);
      oData = MakeData(rows->GetBinaryStream(2));
      // Set before the stamp is renewed: if the UPDATE fails, the error is logged and the caller
      // still gets the picture. The store below follows the same order.
      result = true;
      TRef<ISQLPreparedStatement> touch =
          db->PrepareStatement("UPDATE albumart SET lastaccess=:lastaccess WHERE filename=:filename");
      touch->SetTimestampByName("lastaccess", LocalClockNow());
      touch->SetStringByName("filename", iFilename);
      touch->ExecuteUpdatePrepared();
      return true;
    }
    if (AlbumArtLower(ExtractFileExt(iFilename)) != ".mp3") return false;
    std::optional<TPicture> cover = ReadCover(iFilename);
    // The absence of a cover is not stored, so such a file has its tag read again at each call.
    if (!cover) return false;
    oMimeType = cover->MimeType;
    oData = MakeData(cover->Data);
    result = true;
    // A row that is too old for the file may still hold this filename, the primary key, so a plain
    // INSERT would fail.
    TRef<ISQLPreparedStatement> store =
        db->PrepareStatement("INSERT OR REPLACE INTO albumart (filename, mimetype, lastaccess, data) "
                             "VALUES (:filename, :mimetype, :lastaccess, :data)");
    store->SetStringByName("filename", iFilename);
    store->SetStringByName("mimetype", cover->MimeType);
    store->SetTimestampByName("lastaccess", LocalClockNow());
    store->SetBinaryStreamByName("data", cover->Data);
    store->ExecuteUpdatePrepared();
  } catch (const std::exception& e) {
    LoadFailed(iFilename, e.what());
  } catch (...) {
    LoadFailed(iFilename, "unknown error");
  }
  return result;
}

void TAlbumArtService::LoadFailed(const std::string& iFilename, const std::string& iError) {
  // The local references in ExtractArtwork's try block are gone by now, so the failed connection
  // is not kept alive by them.
  DropConnection();
  Warn(Format(Tr("Error loading album art for %s: %s"), iFilename.c_str(), iError.c_str()));
  try {
    SaveBugReport(Supports<ITarvokInstance>(Instance()));
  } catch (...) {
  }
}

}  // namespace tarvok
