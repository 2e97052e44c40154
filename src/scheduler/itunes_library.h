// The reading of a media library's exported property list ("iTunes Music Library.xml"): its tracks
// with local files and its playlists, read as a stream so that a library of a hundred thousand
// tracks never lies in memory as a document.
//
//   TiTunesLibrary library = ReadiTunesLibrary("/home/studio/Music/iTunes/iTunes Music Library.xml",
//                                              [](const std::string& warning) { ... });
//   library.Tracks.at(1041).Filename;        // "C:\Music\Band\Song.mp3" or "/srv/music/Song.mp3"
//
// The values mean what the property-list reader of the value trees gives them (dictionary, array,
// string, date and data as text, integer and real as numbers, true and false): the same element
// names are accepted and the same number forms. Members that no record uses (a track's play count,
// the library's other sections) are passed over unread, and external entities are never read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarvok {

// One playlist of the library (the Part's own record, apart from the playlist class of the model).
struct TiTunesPlaylistRecord {
  int32_t PlaylistID = 0;
  std::string Name;
  // In playlist order; only tracks of the library's track map.
  std::vector<int32_t> Tracks;
};

struct TiTunesLibrary {
  struct TTrack {
    int32_t TrackID = 0;
    std::string Name;
    std::string Artist;
    std::string Album;
    int32_t DiscNumber = 0;
    int32_t TrackNumber = 0;
    int64_t TotalTime = 0;  // milliseconds
    std::string Filename;
    std::string Genre;
  };
  std::map<int32_t, TTrack> Tracks;
  std::map<int32_t, TiTunesPlaylistRecord> Playlists;
};

// The file name of a track's location: percent escapes decoded ("+" stays: it is literal in file
// URLs); only "file://localhost/" locations give one. A rest with a drive letter ("C:/...") or a
// share ("/server/share/...") is the Windows path it names, with "\" (mapped when a file is opened);
// any other rest is a POSIX path "/...". False for other locations.
bool iTunesLocationToFilename(const std::string& iLocation, std::string& oFilename);

// Reads the whole file. Raises EMessage for a file that cannot be read or is no well-formed XML
// (with the line), "Not a property list file" for a root other than "plist", "Property list is
// empty" for a root without child elements, "Property list has no %s" without "Tracks" (a
// dictionary) or "Playlists" (an array), and the value reader's errors (an invalid number, an
// unknown element) with their line. A duplicate track or playlist ID gives iWarn "iTunes: duplicate
// track ID: %s" or "iTunes: duplicate playlist ID: %s", and the first one stays.
TiTunesLibrary ReadiTunesLibrary(const std::string& iFilename, const std::function<void(const std::string&)>& iWarn);

}  // namespace tarvok
