// Whole-show imports of other systems: the Zillenbiller day file with its spot-block side file, the
// DigAS show XML and the Carmen commercial log.
//
//   Zillenbiller: "10:00:00M---" top of the hour, "..D-M-..." music, "..D-B..." other elements; the
//     side file "<name>.sa1" holds spot blocks that go in at their soft fixed times. Settings:
//     "MusicFolder" and "TOHDuration" of section "Zillenbiller".
//   DigAS:  <SHOW><ITEM><AUDIO><FILENAME>..</FILENAME></AUDIO><TITLE>..</TITLE><AUTHOR>..</AUTHOR>
//           <FLAGS><STARTTYPE>0</STARTTYPE></FLAGS></ITEM>...</SHOW>   (STARTTYPE 0: linked to the next)
//   Carmen: "Break name=1234;1235" per line; section "CarmenCommercialImport" maps a break name to
//     "hour-block" for loading hours and blocks.
#pragma once

#include <functional>
#include <string>

#include "playlist/playlist_storage.h"

namespace tarvok {

class TZillenbillerPlaylistImporter : public TBasePlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TZillenbillerPlaylistImporter, ClassIDAttribute("Zillenbiller"),
                          ClassDescriptionAttribute("Zillenbiller"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TZillenbillerPlaylistImporter, SupportsExtensionAttribute("pl1"))
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;

 protected:
  TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                 const TRef<IProgressIndicator>& iProgressIndicator) override;

 private:
  TRef<IPlaylistItem> ImportLine(const std::string& iLine, const std::string& iMusicFolder, int32_t iTOHDuration);
  // The spot blocks of the side file, inserted at their times.
  void InsertSpotBlocks(const TRef<IPlaylist>& iPlaylist, const std::string& iSideFile);
};

class TDigASPlaylistImporter : public TBasePlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TDigASPlaylistImporter, ClassIDAttribute("DigASImport"), ClassDescriptionAttribute("DigAS"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TDigASPlaylistImporter, SupportsExtensionAttribute("xml"))
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;

 protected:
  TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                 const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Needs a reference database for every load, and keeps the connection it prepared for itself.
class TCarmenCommercialPlaylistImporter : public TBasePlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TCarmenCommercialPlaylistImporter, ClassIDAttribute("CarmenCommercial"),
                          ClassDescriptionAttribute("Carmen Commercial log (*.rec)"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TCarmenCommercialPlaylistImporter, SupportsExtensionAttribute("rec"),
                                 SupportsHourFilterAttribute(), SupportsBlockFilterAttribute())
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;

 protected:
  TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                 const TRef<IProgressIndicator>& iProgressIndicator) override;
  TRef<IPlaylist> LoadPlaylistPart(const std::string& iFilename, int32_t iHour, int32_t iBlock,
                                   const TRef<IDatabase>& iReferenceDatabase,
                                   const TRef<IProgressIndicator>& iProgressIndicator) override;

 private:
  // The breaks of the file in order, those for which iWanted (the break name) is true.
  TRef<IPlaylist> LoadBreaks(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                             const TRef<IProgressIndicator>& iProgressIndicator,
                             const std::function<bool(const std::string&)>& iWanted);

  bool fUseExternalIDs = false;
  TRef<IDBConnection> fDBConnection;
};

}  // namespace tarvok
