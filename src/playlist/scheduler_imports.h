// Line-based playlist imports of other systems: the music schedulers that name items by database or
// external ID (Powergold, MusicMaster, MusicGen/NexGen, uki.dispo) and the generic TPI text format
// with timing letters and block headers.
//
//   09:58:30 4711                 Powergold: a time and an ID anywhere in the line
//   09:00,4711                    MusicMaster: time, ID (commas, blanks and tabs separate)
//   4711  09:58:30                MusicGen: ID, time (":" or blanks between its parts)
//   09:58,x,4711,x,x,x            uki.dispo: time, -, ID and at least three more values
//   07:30:15<TAB>H<TAB>F<TAB>/srv/news.mp3    TPI: time, timing, line type (B, D, F, I), payload
//
// In a whole file the first item of every hour (uki.dispo: every minute) is hard fixed there; a
// line of the wrong form becomes an "ERROR" entry, an unknown ID an "Error" entry and a warning.
#pragma once

#include <string>

#include "playlist/playlist_storage.h"

namespace tarvok {

// The four ID-based formats differ only in how a line gives its time and ID.
class TPowergoldPlaylistImporter : public TLineBasedPlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TPowergoldPlaylistImporter, ClassIDAttribute("Powergold"),
                          ClassDescriptionAttribute("Powergold Automation File"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TPowergoldPlaylistImporter, SupportsExtensionAttribute("ptm"),
                                 SupportsHourFilterAttribute(), RequiresDatabaseAttribute())
 public:
  using TLineBasedPlaylistImporter::TLineBasedPlaylistImporter;

 protected:
  void ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour, int32_t iBlock,
                  const TRef<IDatabase>& iReferenceDatabase,
                  const TRef<IProgressIndicator>& iProgressIndicator) override;
};

class TMusicMasterPlaylistImporter : public TLineBasedPlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TMusicMasterPlaylistImporter, ClassIDAttribute("MusicMaster"),
                          ClassDescriptionAttribute("MusicMaster Playlist File"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TMusicMasterPlaylistImporter, SupportsExtensionAttribute("txt"),
                                 SupportsHourFilterAttribute(), RequiresDatabaseAttribute())
 public:
  using TLineBasedPlaylistImporter::TLineBasedPlaylistImporter;

 protected:
  void ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour, int32_t iBlock,
                  const TRef<IDatabase>& iReferenceDatabase,
                  const TRef<IProgressIndicator>& iProgressIndicator) override;
};

class TMusicGenPlaylistImporter : public TLineBasedPlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TMusicGenPlaylistImporter, ClassIDAttribute("MusicGen"),
                          ClassDescriptionAttribute("MusicGen/NexGen Log"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TMusicGenPlaylistImporter, SupportsExtensionAttribute("log"),
                                 SupportsHourFilterAttribute(), RequiresDatabaseAttribute())
 public:
  using TLineBasedPlaylistImporter::TLineBasedPlaylistImporter;

 protected:
  void ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour, int32_t iBlock,
                  const TRef<IDatabase>& iReferenceDatabase,
                  const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// A block asked of the line handler is a minute: lines of other minutes are skipped.
class TUkimediaPlaylistImporter : public TLineBasedPlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TUkimediaPlaylistImporter, ClassIDAttribute("Ukimedia"),
                          ClassDescriptionAttribute("uki.dispo Export File"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TUkimediaPlaylistImporter, SupportsExtensionAttribute("txt"),
                                 SupportsHourFilterAttribute(), RequiresDatabaseAttribute())
 public:
  using TLineBasedPlaylistImporter::TLineBasedPlaylistImporter;

 protected:
  void ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour, int32_t iBlock,
                  const TRef<IDatabase>& iReferenceDatabase,
                  const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Values split at tabs when the line has one, else at commas; blanks never separate. Block headers
// ("B") without a number count up within the hours read.
class TTPIPlaylistImporter : public TLineBasedPlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TTPIPlaylistImporter, ClassIDAttribute("TPI"),
                          ClassDescriptionAttribute("TPI Text Playlist Import File"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TTPIPlaylistImporter, SupportsExtensionAttribute("txt"),
                                 SupportsExtensionAttribute("tpi"), SupportsHourFilterAttribute(),
                                 SupportsBlockFilterAttribute())
 public:
  using TLineBasedPlaylistImporter::TLineBasedPlaylistImporter;

 protected:
  void ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour, int32_t iBlock,
                  const TRef<IDatabase>& iReferenceDatabase,
                  const TRef<IProgressIndicator>& iProgressIndicator) override;
};

}  // namespace tarvok
