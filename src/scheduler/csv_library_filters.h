// The program's own library file: every item of the music database as one line of a CSV file whose
// first line names the columns, and the import that reads such a file (or a TAB-separated one under
// the same kind of header) back into changed and new items.
//
//   MakeRef<TCSVDBExporter>(instance)->ExportAll(connection, "/export/library.csv", progress);
//   // ID,ExternalID,Filename,Title,Artist,Comment,EndType,Duration,CueIn,...,Anchor,Genre
//   // 00000012,,/srv/music/a.wav,"Song, live",Band,,,187.250,,...,,Pop
//
//   MakeRef<TCSVDBImporter>(instance)->ImportFile(connection, "/import/library.csv", modified, added, progress);
//   // a line finds its item by ID, else by file name, else by external ID; a found item that the
//   // line changes goes into `modified`, an item the database lacks into `added`; "-" as a value
//   // keeps what the item has
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classes/factory.h"
#include "playlist/db_importers.h"
#include "playlist/scheduler_exports.h"

namespace tarvok {

class TCSVDBImporter : public TLineBasedDBImporter {
  TARVOK_CLASS_ATTRIBUTES(TCSVDBImporter, ClassIDAttribute("CSV"), ClassDescriptionAttribute("CSV file"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TCSVDBImporter, SupportsExtensionAttribute("csv"))
 public:
  using TLineBasedDBImporter::TLineBasedDBImporter;

  // The first line that is not empty is the header.
  void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename, const TRef<IPlaylist>& iModified,
                  const TRef<IPlaylist>& iNew, const TRef<IProgressIndicator>& iProgressIndicator) override;
  // One record: the caption is the item's title; the header and empty lines give none. Raises what
  // the database raises, but for an unknown ID or external ID, which is no match.
  std::string ImportLine(const TRef<IDBConnection>& iDatabase, const std::string& iLine,
                         const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew) override;
  // A line end inside a quoted value belongs to the value, so that a record may span several lines
  // of the file; a quote that is never closed leaves the rest of the file in plain lines.
  std::vector<std::string> SplitLines(const std::string& iText) override;

 private:
  // Reads ahead the items of the IDs of the lines from iFrom on, a chunk of them.
  void ReadAhead(size_t iFrom);

  bool fHeaderPending = false;
  std::vector<std::string> fColumns;
  // The file's lines as SplitLines gave them, the index of the line ImportLine takes next, and the
  // items of the coming lines' IDs read ahead in batches.
  std::vector<std::string> fLines;
  size_t fNextLine = 0;
  size_t fReadAheadEnd = 0;
  std::unique_ptr<TDBItemReadAhead> fAhead;
};

// The column list grows as names appear: the 23 fixed ones first, then the item attributes in the
// order they are first met; EndExport pads the shorter early lines and puts the header in front.
class TBaseCSVDBExporter : public TLineBasedDBExporter {
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;

  void BeginExport(int32_t iCount, const TRef<IStrings>& iLines) override;
  void EndExport(const TRef<IStrings>& iLines) override;
  std::string ExportItem(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;
  // UTF-8 with its byte-order mark.
  TTextEncoding GetEncoding() override;

 protected:
  // Whether the "ID" column holds the database IDs (else it is empty).
  virtual bool WritesIDs() = 0;

 private:
  // The index of the column of that name (names compare without regard to case), added when new.
  size_t ColumnOf(const std::string& iName);

  std::vector<std::string> fColumns;
  // The number of values of each line written since BeginExport.
  std::vector<size_t> fLineValues;
};

class TCSVDBExporter : public TBaseCSVDBExporter {
  TARVOK_CLASS_ATTRIBUTES(TCSVDBExporter, ClassIDAttribute("CSV"), ClassDescriptionAttribute("CSV file"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TCSVDBExporter, SupportsExtensionAttribute("csv"))
 public:
  using TBaseCSVDBExporter::TBaseCSVDBExporter;

 protected:
  bool WritesIDs() override { return true; }
};

class TCSVNoIDsDBExporter : public TBaseCSVDBExporter {
  TARVOK_CLASS_ATTRIBUTES(TCSVNoIDsDBExporter, ClassIDAttribute("CSVNoIDs"),
                          ClassDescriptionAttribute("CSV file (without IDs)"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TCSVNoIDsDBExporter, SupportsExtensionAttribute("csv"))
 public:
  using TBaseCSVDBExporter::TBaseCSVDBExporter;

 protected:
  bool WritesIDs() override { return false; }
};

// Registers the importer under IDBImporter and both exporters under IDBExporter (priority 0,
// appended), in that order.
void RegisterCSVLibraryFilters(IFactory& iFactory);

}  // namespace tarvok
