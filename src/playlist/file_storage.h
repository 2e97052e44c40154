// The factory's view of playlist import and export filters: the GUIDs they are registered under,
// the operations callers use, and the class-level questions a file dialog asks of them.
#pragma once

#include <cstdint>
#include <string>

#include "classes/enums.h"
#include "classes/factory_class.h"
#include "classes/strings.h"
#include "platform/datetime.h"

namespace tarvok {

class IDatabase;
class IPlaylist;
class IProgressIndicator;

// How a batch import names its files: one per day, hour or block.
TARVOK_ENUM(TPlaylistImportStyle, "is", (isDay, isHour, isBlock), "One file per day", "One file per hour",
            "One file per block");
// How a day file is cut into hours, or an hour into blocks.
TARVOK_ENUM(TPlaylistSplitMode, "sm", (smAutomatic, smNone, smFixedTime, smDuration, smTitle, smExactTitle),
            "Automatic", "Don't split", "Fixed time", "Duration", "Title", "Exact title");

// Any file filter; one object serves one caller.
class IFileStorage : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8E4C1D2B-6F37-4A95-B0D8-3C7A52E9F146}");
  // A copy of the recoverable problems met so far, one per line.
  virtual TRef<IStrings> GetWarnings() = 0;
};

// A filter of playlists (a marker).
class IPlaylistStorage : public virtual IFileStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3A9F7E15-0C62-4B8D-A1E4-96D2B7C50F38}");
};

// Playlist import filters are registered with the factory under this GUID. The reference database
// and the progress indicator may be null in every load; loads raise on errors that end them and
// return null when the progress was cancelled.
class IPlaylistImporter : public virtual IPlaylistStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1136BC59-4818-45FC-8081-BB6BBC121E17}");
  // Whether the file name (without folder and extension) names a slot of the style: its date and
  // hour in oSlot and its block in oBlock; the outputs are untouched when it does not.
  virtual bool FilenameToSlot(const std::string& iFilename, TPlaylistImportStyle iStyle, TDateTime& oSlot,
                              int32_t& oBlock) = 0;
  // The whole file as a new playlist.
  virtual TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                       const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // Part iHour (from 0) of the file cut by the split mode; an empty playlist beyond the last part.
  virtual TRef<IPlaylist> LoadPlaylistHour(const std::string& iFilename, int32_t iHour, TPlaylistSplitMode iHourMode,
                                           const std::string& iHourParameter,
                                           const TRef<IDatabase>& iReferenceDatabase,
                                           const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // Part iBlock (from 1) of hour iHour (-1: the whole file) cut by the block split mode.
  virtual TRef<IPlaylist> LoadPlaylistBlock(const std::string& iFilename, int32_t iHour, int32_t iBlock,
                                            TPlaylistSplitMode iHourMode, const std::string& iHourParameter,
                                            TPlaylistSplitMode iBlockMode, const std::string& iBlockParameter,
                                            const TRef<IDatabase>& iReferenceDatabase,
                                            const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

// Playlist export filters are registered with the factory under this GUID.
class IPlaylistExporter : public virtual IPlaylistStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D843028E-068C-4B91-8064-EB89D5413EFA}");
  // Writes the playlist in the filter's format; raises on any error. The progress may be null.
  virtual void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                            const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

// An exporter that takes its own consistent snapshot: it reads the playlist it is given under the
// playlist's read lock into memory and writes the file outside it. A playlist hands such an exporter
// itself instead of a clone, so a save costs editors no more than the reading.
class ISnapshotPlaylistExporter : public virtual IPlaylistExporter {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F651AD7A-C5B1-4FE4-B073-FF3B3EE789A7}");
};

// The registered class of an import or export filter.
class IFileStorageClass : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FCB6EDF8-98A7-4556-B005-F2F313C1B108}");
  // iExtension without its dot; letter case does not count.
  virtual bool SupportsExtension(const std::string& iExtension) = 0;
  // One name=value line per supported extension: "M3U Playlist (*.m3u)=*.m3u".
  virtual TRef<IStrings> GetFileFilter() = 0;
  // The first supported extension; empty when none.
  virtual std::string GetDefaultExtension() = 0;
};

}  // namespace tarvok
