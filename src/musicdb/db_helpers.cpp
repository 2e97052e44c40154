// The connection-string quoting, the user-level roles and the storage name translation of the music database.
#include "musicdb/db_helpers.h"

#include <cctype>

#include "classes/enums.h"
#include "classes/strings.h"
#include "classes/update_object.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"

namespace tarvok {

namespace {

// Searching backwards from position 0 can only match at the start, so this is a prefix test.
bool IsStorageName(const std::string& iText) { return iText.rfind("storage:///", 0) == 0; }

// Either sign is enough: "a\b" counts through its backslash, "D:/music" through its drive letter.
// The cast is needed because isalpha is undefined for negative char values.
bool IsWindowsPath(const std::string& iPath) {
  if (iPath.find('\\') != std::string::npos) return true;
  return iPath.size() >= 2 && std::isalpha(static_cast<unsigned char>(iPath[0])) && iPath[1] == ':';
}

}  // namespace

// "a}b" becomes "{a}}b}", and an empty value becomes "{}".
std::string QuotedConnectionValue(const std::string& iValue) {
  std::string quoted = "{";
  for (char c : iValue) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  quoted += '}';
  return quoted;
}

std::string GetDBRoleName(TDBUserLevel iLevel) {
  std::string key = TEnum<TDBUserLevel>::ToKey(iLevel);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "tarvok_" + key;
}

// Relies on TDBUserLevel listing its levels from fewer to more rights; reordering the enum would
// change the result.
TDBUserLevel MinUserLevel(TDBUserLevel iA, TDBUserLevel iB) { return iA < iB ? iA : iB; }

std::string IncludeTrailingDelimiter(const std::string& iFolder) {
  if (iFolder.empty() || iFolder.back() == '/' || iFolder.back() == '\\') return iFolder;
  // "D:" becomes "D:\" and "/srv/music" becomes "/srv/music/".
  return iFolder + (IsWindowsPath(iFolder) ? "\\" : "/");
}

std::string MapStoragePrefix(const std::string& iName, const TRef<IStrings>& iLookup, std::string* oPrefix) {
  // Cleared before any return, so the caller never sees an old prefix when nothing matches.
  if (oPrefix) oPrefix->clear();
  if (!iLookup) return {};
  int best = -1;
  size_t bestLength = 0;
  for (int i = 0; i < iLookup->GetCount(); ++i) {
    const std::string prefix = iLookup->GetName(i);
    // An empty name would match every file, so it is skipped. Of two equally long prefixes the
    // first in the list stays.
    if (prefix.empty() || (best >= 0 && prefix.size() <= bestLength)) continue;
    if (iName.compare(0, prefix.size(), prefix) == 0) {
      best = i;
      bestLength = prefix.size();
    }
  }
  if (best < 0) return iName;
  const std::string prefix = iLookup->GetName(best);
  const std::string target = iLookup->GetValueFromIndex(best);
  // The rest keeps its backslashes when the target is itself a storage name, starts with
  // "dbserver:" or is a Windows path.
  std::string rest = iName.substr(prefix.size());
  // A storage name read on this computer: the path inside the storage may come from Windows.
  if (IsStorageName(prefix) && !IsStorageName(target) && target.rfind("dbserver:", 0) != 0 && !IsWindowsPath(target))
    for (char& c : rest)
      if (c == '\\') c = '/';
  if (oPrefix) *oPrefix = prefix;
  return target + rest;
}

std::string MapStorageFilename(const std::string& iName, const TRef<IStrings>& iLookup,
                               const TRef<IStrings>& iBackupLookup, std::string& oBackup) {
  oBackup.clear();
  std::string prefix;
  std::string mapped = MapStoragePrefix(iName, iLookup, &prefix);
  // An empty prefix means that nothing matched, and then there is no backup location to look for.
  if (!prefix.empty() && iBackupLookup) {
    const int index = iBackupLookup->IndexOfName(prefix);
    if (index >= 0) {
      const std::string backup = iBackupLookup->GetValueFromIndex(index);
      if (!backup.empty()) {
        // A list of just this line sends the backup through the same mapping, including the change
        // of slashes, and ties it to the prefix that won for the main name.
        TRef<IStrings> one = NewStrings();
        one->Add(prefix + "=" + backup);
        oBackup = MapStoragePrefix(iName, one);
      }
    }
  }
  return mapped;
}

// Calls AdjustFilePaths for the playlists inside containers, which calls back here for each item,
// so containers nested in containers are reached too.
void AdjustItemFilePaths(const TRef<IPlaylistItem>& iItem, const TRef<IStrings>& iLookup,
                         const TRef<IStrings>& iBackupLookup) {
  if (!iItem) return;
  if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem)) {
    std::string backup;
    const std::string mapped = MapStorageFilename(file->GetFilename(), iLookup, iBackupLookup, backup);
    file->SetFilename(mapped);
    // A backup equal to the main file would offer no second source, so none is set.
    file->SetBackupFilename(backup == mapped ? std::string() : backup);
  } else if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    AdjustFilePaths(container->GetPlaylist(), iLookup, iBackupLookup);
  } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    // The filler plays from a file as the regions' items do.
    AdjustItemFilePaths(regions->GetFiller(), iLookup, iBackupLookup);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int region = 1; region <= 255; ++region)
      if (regions->HasContent(static_cast<uint8_t>(region)))
        AdjustFilePaths(regions->GetContent(static_cast<uint8_t>(region)), iLookup, iBackupLookup);
  }
}

void AdjustFilePaths(const TRef<IPlaylist>& iPlaylist, const TRef<IStrings>& iLookup,
                     const TRef<IStrings>& iBackupLookup) {
  if (!iPlaylist) return;
  // Held over the whole loop, so that the count and the indexes stay valid while the items are
  // changed. Playlists of nested containers are locked in turn while this lock is still held.
  TReadLock lock(*iPlaylist);
  for (int i = 0; i < iPlaylist->GetCount(); ++i) AdjustItemFilePaths(iPlaylist->GetItem(i), iLookup, iBackupLookup);
}

}  // namespace tarvok
