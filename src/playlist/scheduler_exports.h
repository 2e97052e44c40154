// Database export filters: the interface they are registered under, the line-based exporter that
// writes a file of one line per item, and the import files of the music schedulers whose playlists
// come back through the imports of other systems (Powergold, MusicMaster, MusicGen).
//
//   TRef<TMusicMasterDBExporter> exporter = MakeRef<TMusicMasterDBExporter>(instance);
//   exporter->ExportItem(connection, item);   // "00000042\tArtist\tTitle\t03:25\t03:20\t..."
//   exporter->ExportAll(connection, "/export/library.txt", progress);   // every item of the library
//
// An item's ID in these files is its external ID when the connection's options contain
// dboUseExternalIDs, else its database ID. The lines are written in the ANSI code page
// (Windows-1252), so column widths count characters.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text_encoding.h"
#include "playlist/db_connection.h"
#include "playlist/playlist_storage.h"

namespace tarvok {

// Marker of the database filters.
class IDBStorage : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5343B272-BD7B-4403-A1D3-349DA6A7D72E}");
};

// Database export filters are registered with the factory under this GUID. Both operations write
// the file completely or not at all: a cancel through the progress indicator (which may be null)
// or an error writes nothing, and an error reaches the caller.
class IDBExporter : public virtual IDBStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C961AA37-0D69-4FE4-813F-C9265FDE6AED}");
  // Every item of the database, in the order of artist and title.
  virtual void ExportAll(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                         const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // The items of these database IDs.
  virtual void ExportIDs(const TRef<IDBConnection>& iDatabase, const TRef<IStrings>& iIDs,
                         const std::string& iFilename, const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

class TBaseDBExporter : public TBaseFileStorage, public virtual IDBExporter {
 public:
  using TBaseFileStorage::TBaseFileStorage;
  static std::string GetClassTypeDescription(const std::string& iClassName);
};

// Writes one line per item, each item made by the database's CreatePlaylistItem, in the order of
// the IDs or, when IsShuffled, in an order drawn from the process-wide random generator. The file
// is replaced atomically; every line, the last one too, ends with CR LF.
class TLineBasedDBExporter : public TBaseDBExporter {
 public:
  using TBaseDBExporter::TBaseDBExporter;
  // Asks the database for its item list (GET "/items/"), then ExportIDs.
  void ExportAll(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                 const TRef<IProgressIndicator>& iProgressIndicator) override;
  void ExportIDs(const TRef<IDBConnection>& iDatabase, const TRef<IStrings>& iIDs, const std::string& iFilename,
                 const TRef<IProgressIndicator>& iProgressIndicator) override;

  // Before the first item, with the number of items and the output so far; does nothing here.
  virtual void BeginExport(int32_t iCount, const TRef<IStrings>& iLines);
  // After the last item and the footer; does nothing here.
  virtual void EndExport(const TRef<IStrings>& iLines);
  // The last line when not empty; empty here.
  virtual std::string GetFooter();
  // The line of one item.
  virtual std::string ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) = 0;
  // False here.
  virtual bool IsShuffled();
  // The encoding of the file, with its byte-order mark when it has one; Windows-1252 here (a text
  // that code page cannot hold is written as UTF-8, as every legacy text file of the system).
  virtual TTextEncoding GetEncoding();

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
