// Database import filters: the interface they are registered under, their base and the base of
// filters that read a text file line by line into items the music database already holds or new ones.
//
//   TRef<IDBImporter> importer = ...;                 // a class registered under IDBImporter::IID
//   importer->ImportFile(connection, "/import/HRDat.txt", modified, added, progress);
//   // the caller shows both playlists and saves what the user accepts; the filter writes nothing
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "classes/progress_indicator.h"
#include "platform/text_encoding.h"
#include "playlist/db_connection.h"
#include "playlist/playlist.h"
#include "playlist/playlist_storage.h"
#include "playlist/scheduler_exports.h"

namespace tarvok {

// Database import filters are registered with the factory under this GUID.
class IDBImporter : public virtual IDBStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{739C2C59-0585-44AA-A6D3-5F3CBDC37294}");
  // Reads the file: items of the database that the file changes go into iModified, items the
  // database does not hold yet into iNew. The progress may be null. Raises on errors that end it.
  virtual void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                          const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew,
                          const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

class TBaseDBImporter : public TBaseFileStorage, public virtual IDBImporter {
 public:
  using TBaseFileStorage::TBaseFileStorage;
  static std::string GetClassTypeDescription(const std::string& iClassName);
};

// Hands every line of the file to ImportLine, stepping the progress and showing the caption each
// line returns. A line's error ends the import and reaches the caller; the progress is stopped in
// every case.
class TLineBasedDBImporter : public TBaseDBImporter {
 public:
  using TBaseDBImporter::TBaseDBImporter;
  void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename, const TRef<IPlaylist>& iModified,
                  const TRef<IPlaylist>& iNew, const TRef<IProgressIndicator>& iProgressIndicator) override;

  // One line; the result is the caption the progress shows for it.
  virtual std::string ImportLine(const TRef<IDBConnection>& iDatabase, const std::string& iLine,
                                 const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew) = 0;
  // The lines of the file's text; this default ends a line at every CR, LF and CR LF.
  virtual std::vector<std::string> SplitLines(const std::string& iText);
  // The encoding of the file, whose byte-order mark of that encoding is skipped; none (this
  // default): the byte-order mark decides, else UTF-8 when valid, else Windows-1252.
  virtual std::optional<TTextEncoding> GetEncoding();
};

}  // namespace tarvok
