// M3U playlist files: plain lists of file names, one per line, with "#Tarvok" directive lines for the
// item kinds and settings a bare M3U cannot carry. Other players take the directives for comments.
//
//   #Tarvok FIXTIME 18:00:00              the next item: hard fixed at 18:00:00
//   #Tarvok COLOR #FF0000                 the next item: red
//   news/top.mp3                          relative names resolve against the M3U file's folder
//   #Tarvok BEGINCONTAINER Hour opener
//   /srv/jingles/a.mp3
//   #Tarvok SILENCE 30 Pause
//   #Tarvok ENDCONTAINER
//   #Tarvok STREAM - [News] http://radio.example/news    "-": an endless stream
//   #Tarvok ID 1234 studio-db             an item of the database whose unique ID is "studio-db"
//
// Files are read by their byte-order mark, else as UTF-8 when valid, else as Windows-1252; they are
// written as UTF-8 without byte-order mark, which players would take for part of the first name.
// A line that cannot be read becomes a dummy item titled "M3U IMPORT ERROR: <line>" and the import
// goes on; an end directive at the top level ends the import.
#pragma once

#include <string>

#include "classes/strings.h"
#include "playlist/playlist_storage.h"

namespace tarvok {

class TM3UPlaylistImporter : public TBasePlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TM3UPlaylistImporter, ClassIDAttribute("M3U"), ClassDescriptionAttribute("M3U Playlist"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TM3UPlaylistImporter, SupportsExtensionAttribute("m3u"))
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;

 protected:
  // Raises "Error loading <file>: <cause>" when the file cannot be read, includes itself (also
  // through other files) or the lines cannot be taken; errors of single lines become items.
  TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                 const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Reads the playlist under its lock into lines and writes the file after, so a playlist hands it
// itself rather than a copy.
class TM3UPlaylistExporter : public TBasePlaylistExporter, public virtual ISnapshotPlaylistExporter {
  TARVOK_CLASS_ATTRIBUTES(TM3UPlaylistExporter, ClassIDAttribute("M3U"), ClassDescriptionAttribute("M3U Playlist"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TM3UPlaylistExporter, SupportsExtensionAttribute("m3u"))
 public:
  using TBasePlaylistExporter::TBasePlaylistExporter;
  // Replaces the file atomically.
  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                    const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Reads M3U lines from the front of iLines into iPlaylist, removing each line it reads, until the
// list is empty or an end directive ends the level (the lines after it stay in iLines). Relative
// file names and INCLUDE files resolve against iFolder (empty: the process's current folder);
// Windows paths and URLs stay as they are. The reference database (may be null) finds file lines
// by reverse lookup and serves ID lines that name no database. The text of every error item also
// goes to ioWarnings (may be null). Raises only when iLines cannot be read or written.
void LoadFromM3UData(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                     const TRef<IStrings>& iLines, const TRef<IDatabase>& iReferenceDatabase,
                     const std::string& iFolder = std::string(), const TRef<IStrings>& ioWarnings = nullptr);

// Appends the lines of every item of iPlaylist (read under its lock), containers and regions
// recursively; items of kinds the format has no line for are left out. Texts keep to one line:
// line breaks in them become blanks.
void SaveAsM3UData(const TRef<IPlaylist>& iPlaylist, const TRef<IStrings>& iLines);

// Registers the importer under IPlaylistImporter and the exporter under IPlaylistExporter
// (priority 0, appended): the core module calls it after the own playlist file's filters.
void RegisterM3UFilters(IFactory& iFactory);

}  // namespace tarvok
