// Opening and saving playlist files through the file dialog: the open dialog offers the registered
// import filters, the save dialog the export filters, each in factory order; the chosen entry is
// remembered per dialog ("preferences", "OpenPlaylist" or "SavePlaylist", "FilterIndex") and the
// dialogs start in the remembered folders of opening and saving playlists.
//
//   if (OpenPlaylistIntoWithProgress(instance, playlist, Tr("Open Playlist"), nullptr, nullptr, true)) ...
//
// Loading and saving errors reach the caller (after the progress was stopped); a load that fails or
// is cancelled changes no target.
#pragma once

#include <string>
#include <vector>

#include "classes/interfaces.h"
#include "playlist/playlist.h"

namespace tarvok {
class IDatabase;
class IInstanceData;
class IProgressIndicator;
class IStrings;
}  // namespace tarvok

namespace tarvok::gui {

// Shows the open dialog and loads each chosen file into a new playlist appended to oPlaylists, through
// the importer of the chosen entry, or for "All supported files" and "All files" the one its extension
// names. oFilenames (may be null) gets the chosen names. True when files were chosen and all loaded;
// false, with oPlaylists cleared, when the dialog or the progress was cancelled. iProgress may be null.
bool OpenPlaylistFiles(const TRef<IInstanceData>& iInstance, std::vector<TRef<IPlaylist>>& oPlaylists,
                       const std::string& iTitle, const TRef<IStrings>& oFilenames,
                       const TRef<IDatabase>& iReferenceDatabase, const TRef<IProgressIndicator>& iProgress,
                       bool iMultiSelect);
// OpenPlaylistFiles into iTarget, in one update of it: the first playlist replaces its content, the
// others are appended with their metadata. False leaves iTarget as it was.
bool OpenPlaylistInto(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget, const std::string& iTitle,
                      const TRef<IStrings>& oFilenames, const TRef<IDatabase>& iReferenceDatabase,
                      const TRef<IProgressIndicator>& iProgress, bool iMultiSelect);
// The same with a new self-closing progress window.
bool OpenPlaylistIntoWithProgress(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                                  const std::string& iTitle, const TRef<IStrings>& oFilenames,
                                  const TRef<IDatabase>& iReferenceDatabase, bool iMultiSelect);
bool OpenPlaylistFilesWithProgress(const TRef<IInstanceData>& iInstance, std::vector<TRef<IPlaylist>>& oPlaylists,
                                   const std::string& iTitle, const TRef<IStrings>& oFilenames,
                                   const TRef<IDatabase>& iReferenceDatabase, bool iMultiSelect);

// Shows the save dialog proposing ioFilename and writes the playlist with the exporter of the chosen
// entry (iProgress null: a self-closing progress window). True with the chosen name in ioFilename;
// false when cancelled, nothing written.
bool SavePlaylistDialog(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                        const std::string& iTitle, const TRef<IProgressIndicator>& iProgress, std::string& ioFilename);

// A new playlist of the files (folders with their content), inserted with a self-closing progress
// window.
void CreatePlaylistFromFiles(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles,
                             const TFileImportTasks& iTasks, TRef<IPlaylist>& oPlaylist);
// The same under iProgress (null: none); a cancelled progress keeps the files inserted until then.
void CreatePlaylistFromFiles(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles,
                             const TFileImportTasks& iTasks, TRef<IPlaylist>& oPlaylist,
                             const TRef<IProgressIndicator>& iProgress);

}  // namespace tarvok::gui
