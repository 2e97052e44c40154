// The song-list exports of another playout system, in its older layout (45 fields under a header
// whose first field is "ID") and its newer one (50 fields under "songID"). A line updates the item
// the music database holds for the line's file; no item is ever made.
//
//   MakeRef<TSAM4DBImporter>(instance)->ImportFile(connection, "/import/songs.csv", modified, added, progress);
//   // 1,"/srv/music/a.mp3",...,"Artist","Title",...,"c=1500 i=12000 f=230000",...
//   // finds the item of /srv/music/a.mp3 and, when the line changes it, adds it to `modified`;
//   // the cue text gives CueIn 1.5 s, Ramp1 12 s and FadeOut 230 s
//
// What is taken over is switched in category "Tarvok", section "SAM4Import" (keys "ImportArtist",
// "ImportTitle", "ImportComment", "ImportCueIn", "ImportRamp", "ImportFadeOut", "ImportAttributes",
// and "ImportSongtype" for the newer layout; each on/off, default on), read at the start of every
// import.
#pragma once

#include <memory>
#include <string>

#include "classes/factory.h"
#include "playlist/db_importers.h"

namespace tarvok {

class TPlaylistBatch;

// Where a layout keeps what the import reads: field positions counted from 0, -1 for none.
struct TSongListLayout {
  size_t FieldCount;
  const char* HeaderWord;
  // The caption of the header line.
  const char* HeaderCaption;
  int Filename, Artist, Title, Comment, CueText, Album, ISRC, Year, Genre, Picture, SongType;
};

// The line import of both layouts. A line is comma text, so an unquoted blank also ends a field.
class TBaseSAM4DBImporter : public TLineBasedDBImporter {
 public:
  explicit TBaseSAM4DBImporter(const TRef<IInstanceData>& iInstance);
  ~TBaseSAM4DBImporter() override;

  // Reads the switches, then the lines.
  void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename, const TRef<IPlaylist>& iModified,
                  const TRef<IPlaylist>& iNew, const TRef<IProgressIndicator>& iProgressIndicator) override;
  // The caption is field 1 of a line the import read, "[wrong column count]" for a line of another
  // field count, the layout's header caption for the header, and empty for a file the database
  // does not know. Raises what the database raises.
  std::string ImportLine(const TRef<IDBConnection>& iDatabase, const std::string& iLine,
                         const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew) override;

  // The switches from the configuration (all on without one).
  void ReadSettings();

 protected:
  virtual const TSongListLayout& Layout() const = 0;

 private:
  struct TCuePatterns;
  bool fImportArtist = true;
  bool fImportTitle = true;
  bool fImportComment = true;
  bool fImportCueIn = true;
  bool fImportRamp = true;
  bool fImportFadeOut = true;
  bool fImportAttributes = true;
  bool fImportSongType = true;
  std::unique_ptr<TCuePatterns> fCuePatterns;
  // The changed items of the running import, added to their playlist at its end.
  TPlaylistBatch* fModified = nullptr;
};

class TSAM4DBImporter : public TBaseSAM4DBImporter {
  TARVOK_CLASS_ATTRIBUTES(TSAM4DBImporter, ClassIDAttribute("SAM4"), ClassDescriptionAttribute("SAM4 CSV"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TSAM4DBImporter, SupportsExtensionAttribute("csv"))
 public:
  using TBaseSAM4DBImporter::TBaseSAM4DBImporter;

 protected:
  const TSongListLayout& Layout() const override;
};

class TSAM4NewDBImporter : public TBaseSAM4DBImporter {
  TARVOK_CLASS_ATTRIBUTES(TSAM4NewDBImporter, ClassIDAttribute("SAM4New"), ClassDescriptionAttribute("SAM4 CSV New"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TSAM4NewDBImporter, SupportsExtensionAttribute("csv"))
 public:
  using TBaseSAM4DBImporter::TBaseSAM4DBImporter;

 protected:
  const TSongListLayout& Layout() const override;
};

// Registers both importers under IDBImporter (priority 0, appended), the older layout first.
void RegisterSongListImporters(IFactory& iFactory);

}  // namespace tarvok
