// The playlist cache of a music-database connection: the hour playlists of the coming hours are kept
// in local playlist files, read when the request for an hour fails while connected, and the files
// of past hours are removed again.
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>

#include "classes/factory.h"
#include "classes/update_object.h"
#include "musicdb/db_connection.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

namespace fs = std::filesystem;

// TDateTime counts days, so 1/24 is one hour; the limits below divide it further into minutes and
// seconds.
constexpr double kCacheHour = 1.0 / 24.0;

// One folder name below the cache folder: a database id or a station may name one folder only.
void CheckCacheFolderName(const std::string& iName) {
  // "." and ".." would lead to the cache folder itself or above it, a "/" would add levels, and a
  // zero character would end the path early.
  if (iName.empty() || iName == "." || iName == ".." || iName.find('/') != std::string::npos ||
      iName.find('\0') != std::string::npos)
    throw EMessage(Format(Tr("\"%s\" cannot name a folder of the playlist cache."), iName.c_str()));
}

TDateTime CacheHourStart(TDateTime iTime) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(iTime, year, month, day, hour, minute, second, msec);
  return EncodeDate(year, month, day) + EncodeTime(hour, 0, 0, 0);
}

}  // namespace

// Throws EMessage when the id or the station cannot name a folder. RunPlaylistCache calls this
// with the read lock already held, so one thread takes that lock twice. Minutes are dropped: slots
// at 14:00 and 14:20 both give a name ending in "-14.qzp".
std::string TBaseDBConnection::GetPlaylistCacheFilename(const std::string& iStation, TDateTime iSlot) {
  std::string databaseID;
  {
    TReadLock lock(*this);
    databaseID = fDatabaseID;
  }
  // A database without an id (a library file) keeps its stations' folders right below the cache's.
  if (!databaseID.empty()) CheckCacheFolderName(databaseID);
  CheckCacheFolderName(iStation);
  std::string root;
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) root = instance->GetRootFolder();
  if (!root.empty() && root.back() != '/') root += '/';
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(iSlot, year, month, day, hour, minute, second, msec);
  return root + "PlaylistCache/" + (databaseID.empty() ? "" : databaseID + "/") + iStation + "/" +
         Format("%.4d-%.2d-%.2d-%.2d.qzp", year, month, day, hour);
}

// Writes the files of the current and the following hours first, then deletes those of past hours.
// Without iThread nothing ends the run early.
void TBaseDBConnection::RunPlaylistCache(TDateTime iNow, const TSimpleThread* iThread) {
  auto terminated = [&] { return iThread && iThread->Terminated(); };
  const int32_t hours = GetPlaylistCacheHours();
  if (hours <= 0) return;
  InstanceSystemLog(fInstance, lcDebug, Format(Tr("Caching playlists for %s"), GetCaption().c_str()));
  const TDateTime start = CacheHourStart(iNow);
  for (int32_t i = 0; i < hours && !terminated(); ++i) {
    // The half hour added before truncation absorbs rounding: 14:00 plus 3/24 may fall just short
    // of 17:00 and would be cut to 16:00, while 17:30 is cut to 17:00.
    const TDateTime slot = CacheHourStart(start + i * kCacheHour + kCacheHour / 2);
    std::string filename;
    try {
      std::string station;
      {
        // Read under one lock so that station and filename agree; GetPlaylistEx throws if the
        // connection serves another station by then.
        TReadLock lock(*this);
        station = fStation;
        filename = GetPlaylistCacheFilename(station, slot);
      }
      fs::create_directories(fs::path(filename).parent_path());
      // Not DoGetPlaylist, which would answer a failed request from this very cache. When the
      // request throws, an earlier file of the hour stays as it was.
      GetPlaylistEx(slot, station, 0)->SaveToFile(filename);
    } catch (const std::exception& e) {
      InstanceSystemLog(fInstance, lcError,
                        Format(Tr("Error creating playlist cache file %s: %s"), filename.c_str(), e.what()));
    }
  }
  if (terminated()) return;

  std::string folder;
  try {
    folder = fs::path(GetPlaylistCacheFilename(GetStation(), start)).parent_path().string();
  } catch (const std::exception& e) {
    InstanceSystemLog(fInstance, lcError, Format(Tr("Error deleting playlist cache file %s: %s"), "", e.what()));
    return;
  }
  static const std::regex pattern(R"(^(\d\d\d\d)-(\d\d)-(\d\d)-(\d\d)\.qzp$)");
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::smatch m;
    if (!std::regex_match(name, m, pattern)) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    TDateTime hour;
    // The pattern lets through values such as month 13 or hour 24; files with such names are left
    // alone.
    if (!TryEncodeDate(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), hour) || std::stoi(m[4]) > 23) continue;
    hour += EncodeTime(std::stoi(m[4]), 0, 0, 0);
    // kCacheHour / 120 is 30 seconds, so rounding cannot make the current hour's file look past,
    // while the previous hour lies 60 minutes back.
    if (hour >= start - kCacheHour / 120) continue;
    const std::string path = it->path().string();
    InstanceSystemLog(fInstance, lcDebug, Format(Tr("Deleting playlist cache file %s"), path.c_str()));
    std::error_code removeError;
    // remove returns false without an error when the file is already gone, which needs no message.
    if (!fs::remove(it->path(), removeError) && removeError)
      InstanceSystemLog(fInstance, lcError, Format(Tr("Error deleting playlist cache file %s: %s"), path.c_str(),
                                                   removeError.message().c_str()));
  }
}

void TBaseDBConnection::PlaylistCacheThreadExecute(TSimpleThread& iThread) {
  TDateTime lastRun = 0;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  while (!iThread.Terminated()) {
    const TDateTime now = instance ? instance->FakeNow() : LocalClockNow();
    // The interval is in minutes, and a lastRun of 0 makes the first run due at once. While the
    // other conditions fail lastRun stays, so a due run starts at the first check after they hold.
    const bool due = now - lastRun > GetPlaylistCacheInterval() * kCacheHour / 60;
    if (instance && instance->GetRunMode() == rmPlayout && GetState() == dsConnected &&
        GetPlaylistCacheHours() > 0 && due) {
      RunPlaylistCache(now, &iThread);
      // The clock is read again, so the interval counts from the end of a run: with 15 minutes, a
      // run from 14:00 to 14:04 is followed by one after 14:19. Hours that failed wait for it too.
      if (!iThread.Terminated()) lastRun = instance->FakeNow();
    }
    if (!iThread.Terminated()) iThread.WaitForEvent(10000);
  }
}

void TBaseDBConnection::StartPlaylistCache() {
  if (!GetDBCapabilities().Contains(dbcPlaylistCaching)) return;
  // The thread works on this connection through the captured pointer, so it must not outlive it.
  fPlaylistCacheThread = std::make_unique<TSimpleThread>(
      true, [this](TSimpleThread& iThread) { PlaylistCacheThreadExecute(iThread); }, "PlaylistCache");
  fPlaylistCacheThread->Start();
}

void TBaseDBConnection::StopPlaylistCache() { fPlaylistCacheThread.reset(); }

TRef<IPlaylist> TBaseDBConnection::DoGetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) {
  try {
    return DoGetPlaylistEx(iSlot, iSubPlaylist);
  } catch (const std::exception&) {
    // The cache holds the hours as a whole (sub-playlist 0) and serves only while connected.
    if (iSubPlaylist != 0 || GetState() != dsConnected || !GetDBCapabilities().Contains(dbcPlaylistCaching)) throw;
    // Kept because a plain throw inside the handlers below would pass on their own exception
    // instead of the request's.
    const std::exception_ptr requestError = std::current_exception();
    std::string filename;
    try {
      filename = GetPlaylistCacheFilename(GetStation(), iSlot);
    } catch (const std::exception&) {
      std::rethrow_exception(requestError);
    }
    std::error_code error;
    if (!fs::is_regular_file(filename, error)) std::rethrow_exception(requestError);
    InstanceSystemLog(fInstance, lcWarning, Format(Tr("Using playlist cache file %s"), filename.c_str()));
    TRef<IPlaylist> playlist = FactoryOf(fInstance).GetModelCreators()->CreatePlaylist(fInstance);
    try {
      playlist->LoadFromFile(filename);
    } catch (const std::exception& e) {
      InstanceSystemLog(fInstance, lcError, Format(Tr("Error reading playlist cache file %s: %s"), filename.c_str(),
                                                   e.what()));
      std::rethrow_exception(requestError);
    }
    // No path mapping follows here: RunPlaylistCache saved the playlist after DoGetPlaylistEx had
    // mapped its paths.
    return playlist;
  }
}

}  // namespace tarvok
