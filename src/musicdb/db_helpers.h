// Helpers of the music database: the quoting of connection-string values, the database roles of the
// user levels, and the translation of item file names between the database's storage names and the folders of this computer.
//
//   GetDBRoleName(ulDJ);                                        // "tarvok_dj"
//   // lookup: "storage:///2/=/srv/music/", "storage:///2/jingles/=/srv/jingles/"
//   MapStoragePrefix("storage:///2/jingles/a.mp3", lookup);    // "/srv/jingles/a.mp3"
//   MapStoragePrefix("storage:///2/Rock\\b.mp3", lookup);      // "/srv/music/Rock/b.mp3"
//
// Storage prefixes compare exactly (letter case counts) and the longest matching prefix wins, so
// that nested locations map to the innermost storage whatever the order of the list.
#pragma once

#include <string>

#include "classes/interfaces.h"
#include "db/db_user_level.h"

namespace tarvok {

class IPlaylist;
class IPlaylistItem;
class IStrings;

// iValue as a value of a connection string that the SQL layer reads back exactly, whatever it holds:
// in braces, with "}" doubled.
std::string QuotedConnectionValue(const std::string& iValue);

// "tarvok_" and the level's key in lower case.
std::string GetDBRoleName(TDBUserLevel iLevel);
// The one with fewer rights.
TDBUserLevel MinUserLevel(TDBUserLevel iA, TDBUserLevel iB);

// iFolder with a trailing delimiter: "\" for a Windows path (one holding "\" or starting with a
// drive letter), else "/"; "" stays "".
std::string IncludeTrailingDelimiter(const std::string& iFolder);

// The name with its longest prefix found among the names of iLookup replaced by that line's value;
// unchanged when no prefix matches; "" without a list. Where a storage name becomes a folder of
// this computer, a rest written with "\" (a Windows station's path) takes "/" instead. oPrefix, when
// given, receives the matched prefix ("" for none).
std::string MapStoragePrefix(const std::string& iName, const TRef<IStrings>& iLookup,
                             std::string* oPrefix = nullptr);
// The mapped name as above, and in oBackup the backup location of the matched prefix followed by
// the rest ("" when the prefix has no backup location or nothing matched).
std::string MapStorageFilename(const std::string& iName, const TRef<IStrings>& iLookup,
                               const TRef<IStrings>& iBackupLookup, std::string& oBackup);
// A file item's file name and backup file name (none when it equals the file name) through the
// lookups; a container's playlist and a region container's filler and regions 1 to 255 likewise;
// other items stay as they are. iBackupLookup may be null.
void AdjustItemFilePaths(const TRef<IPlaylistItem>& iItem, const TRef<IStrings>& iLookup,
                         const TRef<IStrings>& iBackupLookup);
// AdjustItemFilePaths on every item of the playlist, under its read lock.
void AdjustFilePaths(const TRef<IPlaylist>& iPlaylist, const TRef<IStrings>& iLookup,
                     const TRef<IStrings>& iBackupLookup);

}  // namespace tarvok
