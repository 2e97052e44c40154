// The library import of stations moving from Norvo: its "HRDat.txt" export (format version 3)
// updates the items the music database already holds for the same audio files.
//
//   importer->ImportFile(connection, "/import/HRDat.txt", modified, added, progress);
//   // "Artist","Title",x,"Rock","pop\a.mp3","Album","1999",x,"Fade","0:00:12",x,x,"0:03:20",x,"Note"
//   // finds the item of <first storage's folder>pop\a.mp3 and, when the line changes it, adds it
//   // to `modified`; `added` stays empty, as the import adds no items
//
// What is taken over is switched in category "Tarvok", section "NorvoImport" (keys "ImportArtist",
// "ImportTitle", "ImportAlbum", "ImportYear", "ImportComment", "ImportEndType", "ImportRamp",
// "ImportFadeOut", "ImportCategory", each on/off, default on), read at the start of every import.
#pragma once

#include <string>

#include "playlist/db_importers.h"

namespace tarvok {

class TNorvov3DBImporter : public TLineBasedDBImporter {
  TARVOK_CLASS_ATTRIBUTES(TNorvov3DBImporter, ClassIDAttribute("Norvov3"),
                          ClassDescriptionAttribute("Norvo v3 HRDat.txt"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TNorvov3DBImporter, SupportsExtensionAttribute("txt"))
 public:
  using TLineBasedDBImporter::TLineBasedDBImporter;

  // Reads the switches, then the lines.
  void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename, const TRef<IPlaylist>& iModified,
                  const TRef<IPlaylist>& iNew, const TRef<IProgressIndicator>& iProgressIndicator) override;
  // A comma list of exactly 15 values is an item line: its title is the caption ("?" for any other
  // line, empty for a file the database does not know). Raises "Cannot determine storage." when
  // the connection's first storage has no folder.
  std::string ImportLine(const TRef<IDBConnection>& iDatabase, const std::string& iLine,
                         const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew) override;
  // UTF-8.
  std::optional<TTextEncoding> GetEncoding() override;

  // The switches from the configuration (all on without one).
  void ReadSettings();

 private:
  bool fImportArtist = true;
  bool fImportTitle = true;
  bool fImportAlbum = true;
  bool fImportYear = true;
  bool fImportComment = true;
  bool fImportEndType = true;
  bool fImportRamp = true;
  bool fImportFadeOut = true;
  bool fImportCategory = true;
};

// Registers the importer under IDBImporter (priority 0, appended).
void RegisterNorvoFilters(IFactory& iFactory);

}  // namespace tarvok
