// File lists for a playout system that plays from plain lists of files: an album file of one file
// name per line, and a rotation file in the form of a "[playlist]" section. Both list only file
// items; any other item ends the export with an error and no file.
//
//   MakeRef<TRadugaRotationDBExporter>(instance)->ExportIDs(connection, ids, "/export/a.rotation", progress);
//   // [playlist]
//   // NumberOfEntries=2
//   // NextIndex=1
//   // File1=/srv/music/a.mp3
//   // File2=/srv/music/b.mp3
//
// The files are Windows-1252 with CR LF line ends, replaced atomically.
#pragma once

#include <cstdint>
#include <string>

#include "classes/factory.h"
#include "playlist/scheduler_exports.h"

namespace tarvok {

// The file name of the item as the whole line.
class TBaseRadugaAlbumDBExporter : public TLineBasedDBExporter {
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;
  // Raises EMessage "Error: Cannot export the item "<title>" - only files are supported." for an
  // item that is not a file.
  std::string ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;
};

class TRadugaAlbumDBExporter : public TBaseRadugaAlbumDBExporter {
  TARVOK_CLASS_ATTRIBUTES(TRadugaAlbumDBExporter, ClassIDAttribute("RadugaAlbum"),
                          ClassDescriptionAttribute("Raduga Album"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TRadugaAlbumDBExporter, SupportsExtensionAttribute("alb"))
 public:
  using TBaseRadugaAlbumDBExporter::TBaseRadugaAlbumDBExporter;
};

class TShuffledRadugaAlbumDBExporter : public TBaseRadugaAlbumDBExporter {
  TARVOK_CLASS_ATTRIBUTES(TShuffledRadugaAlbumDBExporter, ClassIDAttribute("ShuffledRadugaAlbum"),
                          ClassDescriptionAttribute("Raduga Album, shuffled"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TShuffledRadugaAlbumDBExporter, SupportsExtensionAttribute("alb"))
 public:
  using TBaseRadugaAlbumDBExporter::TBaseRadugaAlbumDBExporter;
  bool IsShuffled() override { return true; }
};

// Three header lines, then "File<n>=<file name>" with n counted from 1 in every export.
class TBaseRadugaRotationDBExporter : public TLineBasedDBExporter {
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;
  // "[playlist]", "NumberOfEntries=<count>", "NextIndex=1"; restarts the entry numbers, so that a
  // second export through the same object counts from 1 again.
  void BeginExport(int32_t iCount, const TRef<IStrings>& iLines) override;
  // Raises as the album's for an item that is not a file.
  std::string ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;

 private:
  int32_t fEntry = 0;
};

class TRadugaRotationDBExporter : public TBaseRadugaRotationDBExporter {
  TARVOK_CLASS_ATTRIBUTES(TRadugaRotationDBExporter, ClassIDAttribute("RadugaRotation"),
                          ClassDescriptionAttribute("Raduga Rotation"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TRadugaRotationDBExporter, SupportsExtensionAttribute("rotation"))
 public:
  using TBaseRadugaRotationDBExporter::TBaseRadugaRotationDBExporter;
};

class TShuffledRadugaRotationDBExporter : public TBaseRadugaRotationDBExporter {
  TARVOK_CLASS_ATTRIBUTES(TShuffledRadugaRotationDBExporter, ClassIDAttribute("ShuffledRadugaRotation"),
                          ClassDescriptionAttribute("Raduga Rotation, shuffled"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TShuffledRadugaRotationDBExporter, SupportsExtensionAttribute("rotation"))
 public:
  using TBaseRadugaRotationDBExporter::TBaseRadugaRotationDBExporter;
  bool IsShuffled() override { return true; }
};

// Registers the four exporters under IDBExporter (priority 0, appended): album, shuffled album,
// rotation, shuffled rotation.
void RegisterFileListExporters(IFactory& iFactory);

}  // namespace tarvok
