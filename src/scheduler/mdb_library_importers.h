// The library import of stations moving from a system that keeps its music and its jingles in two
// database files of the Access format: each row of the file's table updates the item the music
// database holds for the row's "path"; no item is ever made.
//
//   MakeRef<TCarmenJinglesDBImporter>(instance)->ImportFile(connection, "/import/jingles.mdb", modified, added, progress);
//   // a row path=/srv/jingles/id.wav, Titel=Station, Omschrijving=ID 1, Intro=1500, Outtro=2000, Mix=500
//   // sets artist "Station", title "ID 1", Ramp1 1.5 s, Outro and FadeOut 2 s and 0.5 s before the end
//
// The rows come through IMDBTableReader (libmdb); millisecond columns are divided by 1000, and an
// end-relative position is the item's duration less the value.
#pragma once

#include <memory>
#include <string>

#include "classes/factory.h"
#include "playlist/db_importers.h"
#include "scheduler/mdb_table_reader.h"

namespace tarvok {

class TPlaylistBatch;

// Walks the rows of the format's table, stepping the progress and showing each row's caption when
// it is not empty. Errors of the file, of the table or of a row end the import and reach the caller;
// the progress is stopped in every case.
class TBaseMDBDBImporter : public TBaseDBImporter {
 public:
  using TBaseDBImporter::TBaseDBImporter;
  void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename, const TRef<IPlaylist>& iModified,
                  const TRef<IPlaylist>& iNew, const TRef<IProgressIndicator>& iProgressIndicator) override;

  // One row of the table; the result is the caption the progress shows for it.
  virtual std::string ImportRecord(const TRef<IDBConnection>& iDatabase, IMDBTableReader& iRecord,
                                   const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew) = 0;
  // The table the format's rows are in.
  virtual std::string GetTableName() = 0;

 protected:
  // The reader of the file; libmdb's here.
  virtual std::unique_ptr<IMDBTableReader> CreateTableReader();

  // The changed items of the running import, added to their playlist at its end.
  TPlaylistBatch* fModified = nullptr;
};

// One column of a table and what it sets on the item.
struct TCarmenColumn;

// A row finds its item by the text of "path"; no match skips it with an empty caption. The caption
// of a row read is the item's summary text.
class TBaseCarmenDBImporter : public TBaseMDBDBImporter {
 public:
  using TBaseMDBDBImporter::TBaseMDBDBImporter;
  std::string ImportRecord(const TRef<IDBConnection>& iDatabase, IMDBTableReader& iRecord,
                           const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew) override;

 protected:
  // The columns of the format, applied in this order.
  struct TColumns {
    const TCarmenColumn* Begin;
    const TCarmenColumn* End;
  };
  virtual TColumns Columns() = 0;
};

// The music: table "audio". Cue columns count only when greater than 0.
class TCarmenDigitalDBImporter : public TBaseCarmenDBImporter {
  TARVOK_CLASS_ATTRIBUTES(TCarmenDigitalDBImporter, ClassIDAttribute("CarmenDigital"),
                          ClassDescriptionAttribute("Carmen digital.mdb"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TCarmenDigitalDBImporter, SupportsExtensionAttribute("mdb"))
 public:
  using TBaseCarmenDBImporter::TBaseCarmenDBImporter;
  std::string GetTableName() override { return "audio"; }

 protected:
  TColumns Columns() override;
};

// The jingles: table "Jingles". Cue columns count always, 0 included; an empty one leaves the
// position as it is.
class TCarmenJinglesDBImporter : public TBaseCarmenDBImporter {
  TARVOK_CLASS_ATTRIBUTES(TCarmenJinglesDBImporter, ClassIDAttribute("CarmenJingles"),
                          ClassDescriptionAttribute("Carmen jingles.mdb"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TCarmenJinglesDBImporter, SupportsExtensionAttribute("mdb"))
 public:
  using TBaseCarmenDBImporter::TBaseCarmenDBImporter;
  std::string GetTableName() override { return "Jingles"; }

 protected:
  TColumns Columns() override;
};

// Registers both importers under IDBImporter (priority 0, appended), the music first.
void RegisterMDBLibraryImporters(IFactory& iFactory);

}  // namespace tarvok
