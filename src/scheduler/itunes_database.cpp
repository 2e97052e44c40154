// The media library source: connect, items, search, hour playlists and the browse tree.
#include "scheduler/itunes_database.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "classes/factory.h"
#include "classes/strings.h"
#include "musicdb/request_values.h"
#include "platform/exceptions.h"
#include "platform/ini_reader.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// The node types of the tree (ntCustom + 1 to + 15), by what their children are.
constexpr TDatabaseTreeNodeType kLibArtists = ntCustom + 1;        // "All" and the artists
constexpr TDatabaseTreeNodeType kLibArtist = ntCustom + 2;         // data: artist
constexpr TDatabaseTreeNodeType kLibAlbums = ntCustom + 3;         // "All" and the albums
constexpr TDatabaseTreeNodeType kLibAlbum = ntCustom + 4;          // data: album
constexpr TDatabaseTreeNodeType kLibSongs = ntCustom + 5;          // every track
constexpr TDatabaseTreeNodeType kLibArtistSongs = ntCustom + 6;    // data: artist
// From here on, types with more than one value keep them in the node's data as one comma text, in
// the order given. The cases in DoFillDatabaseTree index the parts by that order.
constexpr TDatabaseTreeNodeType kLibArtistAlbum = ntCustom + 7;    // data: artist, album
constexpr TDatabaseTreeNodeType kLibGenres = ntCustom + 8;         // "All" and the genres
constexpr TDatabaseTreeNodeType kLibGenre = ntCustom + 9;          // data: genre
constexpr TDatabaseTreeNodeType kLibGenreAlbums = ntCustom + 10;   // data: genre
constexpr TDatabaseTreeNodeType kLibGenreArtist = ntCustom + 11;   // data: genre, artist
constexpr TDatabaseTreeNodeType kLibGenreArtistAlbum = ntCustom + 12;  // data: genre, artist, album
constexpr TDatabaseTreeNodeType kLibGenreArtistSongs = ntCustom + 13;  // data: genre, artist
constexpr TDatabaseTreeNodeType kLibGenreSongs = ntCustom + 14;    // data: genre
constexpr TDatabaseTreeNodeType kLibGenreAlbum = ntCustom + 15;    // data: genre, album

using TTrack = TiTunesLibrary::TTrack;

// A Windows path as the library stores it: a drive letter or a share.
bool IsStoredWindowsPath(const std::string& iPath) {
  // The size is tested before the characters are read, and the cast keeps std::isalpha defined for
  // bytes above 127. "C:\Music" and "\\server\music" match, "/srv/music" does not.
  return (iPath.size() >= 2 && std::isalpha(static_cast<unsigned char>(iPath[0])) && iPath[1] == ':') ||
         iPath.starts_with("\\\\");
}

// Packs several values into the single string a tree node can carry; FromCommaText takes it apart
// again. The pair must stay in step, since the text written for a node is read back when that node
// is opened.
std::string CommaText(std::initializer_list<std::string> iValues) {
  TRef<IStrings> list = NewStrings();
  for (const std::string& value : iValues) list->Add(value);
  return list->GetCommaText();
}

// The number of values returned matters to the caller: DoFillDatabaseTree compares it with what
// the node type needs.
std::vector<std::string> FromCommaText(const std::string& iText) {
  TRef<IStrings> list = NewStrings();
  list->SetCommaText(iText);
  std::vector<std::string> values;
  for (int i = 0; i < list->GetCount(); ++i) values.push_back(list->GetItem(i));
  return values;
}

// The values in a list sorted without case, one per value whatever its case (the first met), no
// empty one.
std::vector<std::string> Distinct(const std::vector<const std::string*>& iValues) {
  // Exact repeats go first, cheaply: the sort without case then has one entry per spelling.
  std::unordered_set<std::string_view> seen;
  // The views in the set point at the source strings, not into this vector, whose elements move
  // when it grows. The source strings must therefore outlive the call.
  std::vector<std::string> values;
  for (const std::string* value : iValues)
    if (!value->empty() && seen.insert(*value).second) values.push_back(*value);
  // The stable sort leaves spellings that differ only in case in the order they were met. "Rock",
  // "jazz", "ROCK" becomes "jazz", "Rock", "ROCK", and the next step keeps "Rock".
  std::stable_sort(values.begin(), values.end(),
                   [](const std::string& a, const std::string& b) { return CompareNamesIgnoreCase(a, b) < 0; });
  // std::unique drops only neighbours, so it depends on the sort above using the same comparison.
  values.erase(std::unique(values.begin(), values.end(),
                           [](const std::string& a, const std::string& b) { return CompareNamesIgnoreCase(a, b) == 0; }),
               values.end());
  return values;
}

}  // namespace

TiTunesDatabase::TiTunesDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs)
    : TBaseDatabase(iInstance, iRoundMs) {}

void TiTunesDatabase::AfterConstruction() {
  TBaseDatabase::AfterConstruction();
  const std::string music = GetSpecialFolder(TSpecialFolder::Music);
  // With no music folder known, fFilename keeps the value it had.
  if (music.empty()) return;
  // The parts are joined without a delimiter, so the folder has to end with its own.
  const std::string library = music + "iTunes/iTunes Music Library.xml";
  std::error_code error;
  // The overload with an error code returns false for a missing or unreadable path instead of
  // throwing, so construction goes on without a default library.
  if (std::filesystem::is_regular_file(library, error)) fFilename = library;
}

// The ID follows the file name, so pointing the source at another file changes its identity.
// MakeItem stores this ID in each item, and items made earlier keep the old one.
std::string TiTunesDatabase::GetUniqueID() { return "iTunes:" + GetFilename(); }

void TiTunesDatabase::DoConnect() {
  const std::string filename = GetFilename();
  // The library is read into a local first. If reading raises, the tracks and playlists held so
  // far stay as they were.
  TiTunesLibrary library =
      ReadiTunesLibrary(filename, [this](const std::string& iWarning) { Log(lcWarning, iWarning); });
  // Both members are replaced within one update, since the playlists refer to tracks by ID and
  // must belong to the same library.
  InUpdate(*this, [&] {
    fTrackList = std::move(library.Tracks);
    fPlaylists = std::move(library.Playlists);
  });
}

void TiTunesDatabase::DoDisconnect() {
  // The file name is left alone, so a later connect reads the same library again.
  fTrackList.clear();
  fPlaylists.clear();
}

std::string TiTunesDatabase::TrackFilename(const TTrack& iTrack) {
  std::string from, to;
  {
    // The two settings are copied under one lock, so they form a matching pair; the string work
    // below runs without it.
    TReadLock lock(*this);
    from = fSubstPathFrom;
    to = fSubstPathTo;
  }
  const std::string& stored = iTrack.Filename;
  // The length test comes first, so the prefix is never compared with a shorter path. An empty
  // "from" switches the replacement off.
  if (from.empty() || stored.size() < from.size() || !IniNamesEqual(std::string_view(stored).substr(0, from.size()), from))
    return stored;
  // The prefix is cut as plain text, so both settings should end the same way, either with or
  // without a delimiter. With "C:\Music" and "/srv/music", "C:\Music\a\b.mp3" leaves "\a\b.mp3",
  // which becomes "/srv/music/a/b.mp3".
  std::string rest = stored.substr(from.size());
  // A Windows folder replaced by a local one: the rest of the path takes the local delimiter.
  if (IsStoredWindowsPath(stored) && !IsStoredWindowsPath(to))
    std::replace(rest.begin(), rest.end(), '\\', '/');
  return to + rest;
}

TRef<IPlaylistItem> TiTunesDatabase::MakeItem(int32_t iID, const TTrack& iTrack) {
  static const TFileImportTasks kTasks{fitTags, fitNativeTags, fitDuration, fitAutoCue, fitNormalize, fitDatabaseLookup};
  // The item gets the substituted path, not the stored one, so the path settings take effect on
  // items made after they change.
  TRef<IFilePlaylistItem> file =
      fInstance->GetFactory()->GetModelCreators()->CreateFilePlaylistItem(fInstance, TrackFilename(iTrack), kTasks);
  TRef<IPlaylistItem> item(file.Get());
  // The setters run as one update of the item. Title, artist and duration come from the library's
  // own record.
  InUpdate(*item, [&] {
    item->SetTitle(iTrack.Name);
    item->SetArtist(iTrack.Artist);
    // The library counts in milliseconds and the item in seconds: 215500 becomes 215.5.
    item->SetDuration(static_cast<double>(iTrack.TotalTime) / 1000.0);
    item->SetDatabase(GetUniqueID());
    // Written as decimal text, the form DoCreatePlaylistItem turns back into the key of
    // fTrackList.
    item->SetDatabaseID(std::to_string(iID));
  });
  return item;
}

TRef<IPlaylistItem> TiTunesDatabase::DoCreatePlaylistItem(const std::string& iID) {
  const int32_t id = RequestInt(iID);
  auto track = fTrackList.find(id);
  // An ID that was asked for directly raises when it is unknown, while PlaylistOf passes over
  // unknown IDs in silence.
  if (track == fTrackList.end()) throw EMessage(Format(Tr("Invalid track id: %s"), iID.c_str()));
  return MakeItem(id, track->second);
}

TRef<IPlaylist> TiTunesDatabase::NewPlaylist() {
  return fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
}

TRef<IDatabaseSearchHandler> TiTunesDatabase::DoSearchItems(const std::string& iSearchString,
                                                            TDatabaseSearchFields iFields,
                                                            const TRef<IPlaylist>& iResultPlaylist) {
  // The user's text is turned into a literal pattern first, so characters with a meaning in
  // expressions are looked for as they stand.
  TTarvokRegExpr expr(LiteralRegExprPattern(iSearchString));
  expr.SetModifierI(true);
  std::vector<TRef<IPlaylistItem>> items;
  // Title and artist are both searched whatever iFields says; that argument is only handed on to
  // the base class. An empty search text accepts each track without running the expression.
  for (const auto& [id, track] : fTrackList)
    if (iSearchString.empty() || expr.Exec(track.Name) || expr.Exec(track.Artist)) items.push_back(MakeItem(id, track));
  // The items were all made beforehand, so the result playlist's update covers nothing but the
  // adding.
  InUpdate(*iResultPlaylist, [&] {
    for (const TRef<IPlaylistItem>& item : items) iResultPlaylist->Add(TRef<IInterface>(item.Get()));
  });
  // The inherited method supplies the handler; by then the matches are already in the result
  // playlist.
  return TBaseDatabase::DoSearchItems(iSearchString, iFields, iResultPlaylist);
}

TRef<IPlaylist> TiTunesDatabase::PlaylistOf(const TiTunesPlaylistRecord& iPlaylist) {
  std::vector<TRef<IPlaylistItem>> items;
  // The playlist's own order is kept, and a track listed twice gives two separate items. IDs with
  // no track in the library are left out.
  for (int32_t id : iPlaylist.Tracks)
    if (auto track = fTrackList.find(id); track != fTrackList.end()) items.push_back(MakeItem(id, track->second));
  TRef<IPlaylist> playlist = NewPlaylist();
  InUpdate(*playlist, [&] {
    for (const TRef<IPlaylistItem>& item : items) playlist->Add(TRef<IInterface>(item.Get()));
  });
  return playlist;
}

TRef<IPlaylist> TiTunesDatabase::DoGetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) {
  // The pattern is expanded for the requested slot, and the result has to equal a library
  // playlist's name exactly, case included.
  const std::string name =
      ExpandTemplate(fPlaylistPattern, Supports<ITarvokInstance>(fInstance), nullptr, "", iSlot, 0);
  for (const auto& [id, playlist] : fPlaylists)
    if (playlist.Name == name) return PlaylistOf(playlist);
  // An hour without a matching playlist is no error and gives an empty one. DoGetPlaylistByID
  // raises instead, because there a particular playlist was named.
  return NewPlaylist();
}

TRef<IPlaylist> TiTunesDatabase::DoGetPlaylistByID(const std::string& iID) {
  auto playlist = fPlaylists.find(RequestInt(iID));
  if (playlist == fPlaylists.end()) throw EMessage(Format(Tr("Invalid playlist id: %s"), iID.c_str()));
  return PlaylistOf(playlist->second);
}

void TiTunesDatabase::DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                         const TDatabaseNodeData& iParentData) {
  TRef<IDatabase> self(static_cast<IDatabase*>(this));
  // Adds a node that can be opened. iData comes back as iParentData.Data when its children are
  // asked for, so it must hold all that the child level needs.
  auto branch = [&](TDatabaseTreeNodeType iType, const std::string& iCaption, const std::string& iData = "") {
    iTree->AddNode(iParent, self, iType, iCaption, true, 0, iData, "", 0);
  };
  // The tracks that iWanted accepts, as item nodes: by name, or by disc, track number and name.
  auto tracks = [&](const std::function<bool(const TTrack&)>& iWanted, bool iByNumber) {
    // Pointers avoid copying the tracks while sorting; they stay valid because fTrackList is not
    // changed in here.
    std::vector<const TTrack*> found;
    for (const auto& [id, track] : fTrackList)
      if (iWanted(track)) found.push_back(&track);
    // By number, disc 1 track 9 comes before disc 2 track 1, and the name decides between equal
    // numbers. Tracks equal in everything compared keep their order from fTrackList.
    std::stable_sort(found.begin(), found.end(), [&](const TTrack* a, const TTrack* b) {
      if (iByNumber) {
        if (a->DiscNumber != b->DiscNumber) return a->DiscNumber < b->DiscNumber;
        if (a->TrackNumber != b->TrackNumber) return a->TrackNumber < b->TrackNumber;
      }
      return a->Name < b->Name;
    });
    for (const TTrack* track : found) {
      // A track number of 0 or less is left out of the caption: track 7 shows as "7 - Name", an
      // unnumbered one as "Name".
      const std::string caption = iByNumber && track->TrackNumber > 0
                                      ? Format("%d - %s", track->TrackNumber, track->Name.c_str())
                                      : track->Name;
      iTree->AddNode(iParent, self, ntItem, caption, false, static_cast<double>(track->TotalTime) / 1000.0,
                     std::to_string(track->TrackID), "", 0);
    }
  };
  // One branch per distinct value of iField among the tracks iWanted accepts; iData makes its data.
  auto values = [&](TDatabaseTreeNodeType iType, std::string TTrack::*iField,
                    const std::function<bool(const TTrack&)>& iWanted,
                    const std::function<std::string(const std::string&)>& iData) {
    std::vector<const std::string*> found;
    for (const auto& [id, track] : fTrackList)
      if (iWanted(track)) found.push_back(&(track.*iField));
    // Distinct drops empty values, so tracks without an artist, album or genre get no branch for
    // that field.
    for (const std::string& value : Distinct(found)) branch(iType, value, iData(value));
  };
  const auto every = [](const TTrack&) { return true; };
  // A node with a single value carries it bare, not as comma text.
  const auto itself = [](const std::string& iValue) { return iValue; };
  // Cases with one value compare against this raw text, because a name that contains a comma would
  // be split in the parts below.
  const std::string& data = iParentData.Data;
  // The parent's values: the types with several need exactly their number.
  const std::vector<std::string> parts = FromCommaText(data);
  // The cases that index the parts ask this first; data with another number of values then gives
  // no children rather than a read past the end.
  auto has = [&](size_t iCount) { return parts.size() == iCount; };

  // Each case adds one level only, and the node types lead from one to the next. One way down is
  // genres, genre, genre and artist, then genre, artist and album, whose children are tracks.
  switch (iParentData.NodeType) {
    case ntRoot:
      branch(ntPlaylistRoot, Tr("Playlists"));
      branch(kLibArtists, Tr("Artists"));
      branch(kLibAlbums, Tr("Albums"));
      branch(kLibSongs, Tr("Songs"));
      branch(kLibGenres, Tr("Genres"));
      break;
    case ntPlaylistRoot:
      for (const auto& [id, playlist] : fPlaylists) branch(ntPlaylist, playlist.Name, std::to_string(id));
      break;
    case ntPlaylist: {
      auto playlist = fPlaylists.find(RequestIntDef(data, 0));
      // Empty data would read as 0 above, so it is refused here and cannot open a playlist whose
      // ID is 0.
      if (playlist == fPlaylists.end() || data.empty()) break;
      // The tracks appear in the playlist's order, unsorted, and as in PlaylistOf an ID without a
      // track is skipped.
      for (int32_t id : playlist->second.Tracks)
        if (auto track = fTrackList.find(id); track != fTrackList.end())
          iTree->AddNode(iParent, self, ntItem,
                         Format("%s - %s", track->second.Artist.c_str(), track->second.Name.c_str()), false,
                         static_cast<double>(track->second.TotalTime) / 1000.0, std::to_string(id), "", 0);
      break;
    }
    case kLibArtists:
      // This "All" needs no data, since it opens the list of every track.
      branch(kLibSongs, Tr("All"));
      values(kLibArtist, &TTrack::Artist, every, itself);
      break;
    case kLibArtist:
      branch(kLibArtistSongs, Tr("All"), data);
      // The artist goes first and the album second, the order in which the artist album case reads
      // its parts.
      values(kLibArtistAlbum, &TTrack::Album, [&](const TTrack& t) { return t.Artist == data; },
             [&](const std::string& album) { return CommaText({data, album}); });
      break;
    case kLibAlbums:
      branch(kLibSongs, Tr("All"));
      values(kLibAlbum, &TTrack::Album, every, itself);
      break;
    case kLibAlbum:
      tracks([&](const TTrack& t) { return t.Album == data; }, true);
      break;
    case kLibSongs:
      tracks(every, false);
      break;
    case kLibArtistSongs:
      tracks([&](const TTrack& t) { return t.Artist == data; }, false);
      break;
    case kLibArtistAlbum:
      if (has(2)) tracks([&](const TTrack& t) { return t.Artist == parts[0] && t.Album == parts[1]; }, true);
      break;
    case kLibGenres:
      // "All" genres leads to the list of artists, not straight to the songs, so the levels below
      // remain.
      branch(kLibArtists, Tr("All"));
      values(kLibGenre, &TTrack::Genre, every, itself);
      break;
    case kLibGenre:
      // Within one genre, "All" drops the artist level and goes on to the genre's albums, where a
      // further "All" lists its songs.
      branch(kLibGenreAlbums, Tr("All"), data);
      values(kLibGenreArtist, &TTrack::Artist, [&](const TTrack& t) { return t.Genre == data; },
             [&](const std::string& artist) { return CommaText({data, artist}); });
      break;
    case kLibGenreAlbums:
      branch(kLibGenreSongs, Tr("All"), data);
      values(kLibGenreAlbum, &TTrack::Album, [&](const TTrack& t) { return t.Genre == data; },
             [&](const std::string& album) { return CommaText({data, album}); });
      break;
    case kLibGenreArtist:
      // Leaving before the first branch means malformed data does not even get an "All" node.
      if (!has(2)) break;
      // The data already holds genre and artist in the order the songs case expects, so it is
      // passed on unchanged.
      branch(kLibGenreArtistSongs, Tr("All"), data);
      // The filter tests both values, so an album title shared with another artist is listed here
      // only if this artist has it in this genre.
      values(kLibGenreArtistAlbum, &TTrack::Album,
             [&](const TTrack& t) { return t.Genre == parts[0] && t.Artist == parts[1]; },
             [&](const std::string& album) { return CommaText({parts[0], parts[1], album}); });
      break;
    case kLibGenreArtistAlbum:
      if (has(3))
        tracks([&](const TTrack& t) { return t.Genre == parts[0] && t.Artist == parts[1] && t.Album == parts[2]; },
               true);
      break;
    case kLibGenreArtistSongs:
      if (has(2)) tracks([&](const TTrack& t) { return t.Genre == parts[0] && t.Artist == parts[1]; }, true);
      break;
    case kLibGenreSongs:
      tracks([&](const TTrack& t) { return t.Genre == data; }, false);
      break;
    case kLibGenreAlbum:
      if (has(2)) tracks([&](const TTrack& t) { return t.Genre == parts[0] && t.Album == parts[1]; }, true);
      break;
    // Node types not handled above, track items among them, get no children.
    default:
      break;
  }
}

}  // namespace tarvok
