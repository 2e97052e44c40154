// The creators of playlist items: from audio files (with the import tasks the caller asks for and
// the instance's file-import options), from ".txt" item files, from stored XML elements and value
// trees, the configured repository items and the hook container built out of items' hook sections.
//
//   TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(instance, "/srv/music/Artist - Title.mp3",
//                                                         AllFileImportTasks());
//   item->GetArtist();                              // "Artist" with fioArtistTitleFromFilename
//   CreatePlaylistItemFromFile(instance, "/srv/news/desk.txt", {});   // a dummy item: #TITLE, #ARTIST,
//                                                                     // #DURATION lines, the rest its comment
//   CreatePlaylistItemFromXMLString(instance, "<MP3File>..</MP3File>");   // the "File" class
//   TRef<IContainerPlaylistItem> hooks = CreateHookContainer(instance, playlist);
//
// The core module installs CreatePlaylistItemFromFile as the playlists' file creator, so that
// inserting a file into any playlist goes through it.
#pragma once

#include <string>

#include "classes/enums.h"
#include "classes/interfaces.h"
#include "playlist/playlist.h"

namespace tarvok {

class IContainerPlaylistItem;
class IFilePlaylistItem;
class IInstanceData;
class IPersistentObject;
class ISXMLNode;

// The items a station configures once (section "Repository" of the main configuration, keys without
// "ri", each a file name).
TARVOK_ENUM(TRepositoryItem, "ri", (riHookOpener, riHookSweeper, riHookCloser), "Hook Opener", "Hook Sweeper",
            "Hook Closer");

// Every import task.
TFileImportTasks AllFileImportTasks();

// A file item for the file, with what the tasks ask for:
// - fitDatabaseLookup: the first file item that a database with dcReverseLookup finds for the file,
//   in database-list order, is the result as it is;
// - the title is the file name without folder and extension; with fioArtistTitleFromFilename it is
//   split into artist and title ("Artist - Title", "Artist -- Title~x", "Artist - Title - 1999" with
//   the attribute "Year", "(Artist) 05 Title") and "Name [A-B-C-D]" gives cue points in tenths of a
//   second; with fioFilenameAsExternalID the file name becomes the external identifier;
// - fitMMD: a ".mmd" side file that loads ends the import there;
// - else, in order: fitTags (a file that carries a complete item description ends the import),
//   the default item type (key "DefaultItemType" of section "FileImport"), fitDuration,
//   fitNativeTags, fitTilde, the bracketed cue points, fitNormalize (with fioNormalize, to
//   "PeakTargetLevel" of section "Normalization") and fitAutoCue through the first auto-cue engine
//   for the positions nothing else set, and the track markers of a "<file>.cue" side file.
// An error in these last steps ends them: the item keeps what was done before and the error is
// logged as a warning.
TRef<IFilePlaylistItem> CreateFilePlaylistItem(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                               const TFileImportTasks& iTasks);

// A ".txt" file (any letter case) gives a dummy item: the file name without folder and extension is
// its title until a line "#TITLE <text>" sets it; "#ARTIST <text>" sets the artist, "#DURATION
// <duration>" the duration (0 for text that is none); the other lines, each followed by CR LF, are
// its comment. A ".txt" file that cannot be read raises EOSError. Any other file: CreateFilePlaylistItem.
TRef<IPlaylistItem> CreatePlaylistItemFromFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                               const TFileImportTasks& iTasks);

// An item of the first class registered for IPlaylistItem whose identifier is the element's name
// ("PlaylistItem" elements: their "Class"; old file classes such as "MP3File" mean "File"), loaded
// from the element. EMessage "Invalid PlaylistItem Class: %s" when no class has the identifier. In
// debug mode a failure also saves a bug report.
TRef<IPlaylistItem> CreatePlaylistItemFromXML(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iNode);
// The same from the text of an XML document (its document element).
TRef<IPlaylistItem> CreatePlaylistItemFromXMLString(const TRef<IInstanceData>& iInstance, const std::string& iXML);
// The same from a value tree whose string member "Class" names the class; null when no class has
// that identifier.
TRef<IPlaylistItem> CreatePlaylistItemFromPersistentObject(const TRef<IInstanceData>& iInstance,
                                                           const TRef<IPersistentObject>& iValue);

// The configured repository item, made from its file with every import task; null when no file is
// configured.
TRef<IPlaylistItem> GetRepositoryItem(const TRef<IInstanceData>& iInstance, TRepositoryItem iItem);

// A container that plays the hooks of the items (in reverse order with goReverseHookContainers):
// the hook opener, then a copy of each cueable item cut to its hook (cue-in at its hook-in, fade-out
// at its hook fade, cue-out at its hook out, every other position of the hook, ramps, outro, start
// next and anchor cleared, no markers, no database link) with a hook sweeper between two of them,
// then the hook closer; repository items that are not configured are left out and items that are
// not cueable are passed over. Its title is the copies' titles joined with ", ", its artist "Hook
// Container", and it is not logged (pioNoLogging). Errors of the repository items reach the caller.
TRef<IContainerPlaylistItem> CreateHookContainer(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems);

}  // namespace tarvok
