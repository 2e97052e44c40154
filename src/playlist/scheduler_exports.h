// Database export filters for the music schedulers whose playlists come back through the imports
// of other systems: the line-based exporter's per-item hooks and the Powergold, MusicMaster and
// MusicGen import files.
//
//   TRef<TMusicMasterDBExporter> exporter = MakeRef<TMusicMasterDBExporter>(instance);
//   exporter->ExportItem(connection, item);   // "00000042\tArtist\tTitle\t03:25\t03:20\t..."
//
// An item's ID in these files is its external ID when the connection's options contain
// dboUseExternalIDs, else its database ID. The lines are written in the ANSI code page
// (Windows-1252), so column widths count characters.
#pragma once

#include <string>

#include "playlist/db_connection.h"
#include "playlist/playlist_storage.h"

namespace tarvok {

// Marker of the database filters.
class IDBStorage : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5343B272-BD7B-4403-A1D3-349DA6A7D72E}");
};

// Database export filters are registered with the factory under this GUID. The export of all or
// chosen items of a database joins with the database windows.
class IDBExporter : public virtual IDBStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C961AA37-0D69-4FE4-813F-C9265FDE6AED}");
};

class TBaseDBExporter : public TBaseFileStorage, public virtual IDBExporter {
 public:
  using TBaseFileStorage::TBaseFileStorage;
  static std::string GetClassTypeDescription(const std::string& iClassName);
};

// Writes one line per item.
class TLineBasedDBExporter : public TBaseDBExporter {
 public:
  using TBaseDBExporter::TBaseDBExporter;
  // Before the first item, with the number of items and the output so far; does nothing here.
  virtual void BeginExport(int32_t iCount, const TRef<IStrings>& iLines);
  // The line of one item.
  virtual std::string ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) = 0;

 protected:
  // The file name of a file item, else empty.
  static std::string FilenameOf(const TRef<IPlaylistItem>& iItem);
};

// One comma list per item: ID (a database ID as at least 8 digits), title, artist, file name and
// duration in whole milliseconds (empty for 0); values with blanks, control characters, commas or
// quotes are quoted with inner quotes doubled.
class TPowergoldDBExporter : public TLineBasedDBExporter {
  TARVOK_CLASS_ATTRIBUTES(TPowergoldDBExporter, ClassIDAttribute("Powergold"),
                          ClassDescriptionAttribute("Powergold Import File"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TPowergoldDBExporter, SupportsExtensionAttribute("txt"))
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;
  std::string ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;
};

// Nine tab-separated values per item: ID, artist, title, duration and effective playback duration
// as minutes and seconds ("65:00" for 65 minutes), the three ramp positions of cueable items (empty
// when not set) and the file name.
class TMusicMasterDBExporter : public TLineBasedDBExporter {
  TARVOK_CLASS_ATTRIBUTES(TMusicMasterDBExporter, ClassIDAttribute("MusicMaster"),
                          ClassDescriptionAttribute("MusicMaster Import File"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TMusicMasterDBExporter, SupportsExtensionAttribute("txt"))
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;
  std::string ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;
};

// Fixed-width columns under a header line; every item line is 449 characters.
class TMusicGenDBExporter : public TLineBasedDBExporter {
  TARVOK_CLASS_ATTRIBUTES(TMusicGenDBExporter, ClassIDAttribute("MusicGen"),
                          ClassDescriptionAttribute("MusicGen Import File"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TMusicGenDBExporter, SupportsExtensionAttribute("txt"))
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;
  // Adds the header line.
  void BeginExport(int32_t iCount, const TRef<IStrings>& iLines) override;
  std::string ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;
};

}  // namespace tarvok
