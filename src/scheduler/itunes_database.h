// TiTunesDatabase: a media player's exported music library ("iTunes Music Library.xml") as an item
// source: browsable by artist, album and genre, searchable, and a source of hour playlists found by
// name. Each connect reads the whole file again; items are made from its tracks only on request.
//
//   [Database2]
//   Type=iTunes
//   MusicLibrary=/srv/library/iTunes Music Library.xml
//   SubstPathFrom=C:\Users\Studio\Music      ; a prefix of the stored paths, compared without case,
//   SubstPathTo=/srv/music                   ; replaced by this
//   PlaylistPattern=J&T BRENLO-%Y-%M-%D-%h   ; the name of an hour's playlist (the %-template engine)
//
// Item IDs are the track IDs in decimal; playlist IDs those of the library.
// Threads: the file is read without the object's lock and swapped in under a short hold; the
// requests run under the update lock.
#pragma once

#include <map>
#include <string>

#include "musicdb/base_database.h"
#include "scheduler/itunes_library.h"

namespace tarvok {

class IiTunesDatabase : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C4A2F7E1-58B3-4E6D-9A10-7D3E2B8F5C64}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  virtual std::string GetSubstPathFrom() = 0;
  virtual void SetSubstPathFrom(const std::string& iValue) = 0;
  virtual std::string GetSubstPathTo() = 0;
  virtual void SetSubstPathTo(const std::string& iValue) = 0;
  virtual std::string GetPlaylistPattern() = 0;
  virtual void SetPlaylistPattern(const std::string& iValue) = 0;
};

class TiTunesDatabase : public TBaseDatabase, public virtual IiTunesDatabase {
  TARVOK_CLASS_ATTRIBUTES(TiTunesDatabase, ClassIDAttribute("iTunes"), ClassDescriptionAttribute("iTunes library"))
  TARVOK_SERIALIZABLE(TiTunesDatabase, TBaseDatabase)
 public:
  using TTrack = TiTunesLibrary::TTrack;

  // The library file defaults to the user's music folder + "/iTunes/iTunes Music Library.xml" when
  // that file exists.
  explicit TiTunesDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs = 5000);
  void AfterConstruction() override;

  // "iTunes:" and the library file.
  std::string GetUniqueID() override;

  std::string GetFilename() override { return GetValue(fFilename); }
  void SetFilename(const std::string& iValue) override { SetValueDetails(fFilename, iValue, cdCOGeneral); }
  std::string GetSubstPathFrom() override { return GetValue(fSubstPathFrom); }
  void SetSubstPathFrom(const std::string& iValue) override { SetValueDetails(fSubstPathFrom, iValue, cdCOGeneral); }
  std::string GetSubstPathTo() override { return GetValue(fSubstPathTo); }
  void SetSubstPathTo(const std::string& iValue) override { SetValueDetails(fSubstPathTo, iValue, cdCOGeneral); }
  std::string GetPlaylistPattern() override { return GetValue(fPlaylistPattern); }
  void SetPlaylistPattern(const std::string& iValue) override { SetValueDetails(fPlaylistPattern, iValue, cdCOGeneral); }

  // The file an item of the track opens: its stored name with the path substitution applied.
  std::string TrackFilename(const TTrack& iTrack);

 protected:
  // Reads the library (itunes_library.h gives the errors); duplicate IDs are logged as warnings.
  void DoConnect() override;
  void DoDisconnect() override;
  // A file item of the track with the import tasks of a library track (no side file, no "~" cues),
  // its title, artist, duration and database link from the library. EConvertError for an ID that is
  // no integer, "Invalid track id: %s" for an unknown one.
  TRef<IPlaylistItem> DoCreatePlaylistItem(const std::string& iID) override;
  // Tracks whose name or artist contains the text (without case), in track ID order; done when the
  // call returns.
  TRef<IDatabaseSearchHandler> DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                             const TRef<IPlaylist>& iResultPlaylist) override;
  // The first playlist (in ID order) named as the pattern expands for the hour; else an empty one.
  TRef<IPlaylist> DoGetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override;
  // EConvertError for an ID that is no integer, "Invalid playlist id: %s" for an unknown one.
  TRef<IPlaylist> DoGetPlaylistByID(const std::string& iID) override;
  // Playlists, artists, albums, songs and genres (the node types of itunes_database.cpp).
  void DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                          const TDatabaseNodeData& iParentData) override;

 private:
  static void DeclareFields(TFieldDeclarations<TiTunesDatabase>& f) {
    f.String("MusicLibrary", &TiTunesDatabase::fFilename).Change(cdCOGeneral);
    f.String("SubstPathFrom", &TiTunesDatabase::fSubstPathFrom).Change(cdCOGeneral);
    f.String("SubstPathTo", &TiTunesDatabase::fSubstPathTo).Change(cdCOGeneral);
    f.String("PlaylistPattern", &TiTunesDatabase::fPlaylistPattern, "J&T BRENLO-%Y-%M-%D-%h").Change(cdCOGeneral);
  }
  TRef<IPlaylist> NewPlaylist();
  TRef<IPlaylistItem> MakeItem(int32_t iID, const TTrack& iTrack);
  TRef<IPlaylist> PlaylistOf(const TiTunesPlaylistRecord& iPlaylist);

  std::string fFilename;
  std::string fSubstPathFrom;
  std::string fSubstPathTo;
  std::string fPlaylistPattern;

  // Connected: the library; empty otherwise. Guarded by the update lock.
  std::map<int32_t, TTrack> fTrackList;
  std::map<int32_t, TiTunesPlaylistRecord> fPlaylists;
};

}  // namespace tarvok
