// The album-art service: the front-cover picture of an MP3 file's ID3v2 tag, kept in the cache
// "AlbumArt.db" in the root folder and served from there while the file has not changed.
//
//   TRef<IAlbumArtService> art = MakeRef<TAlbumArtService>(instance);   // prunes rows unused for 30 days
//   std::string mime;
//   TRef<IInlineData> picture;
//   if (art->ExtractArtwork("/srv/music/a.mp3", mime, picture)) show(mime, picture->AsString());
//
// Any thread may call ExtractArtwork. Each calling thread uses one cache connection of its own,
// opened (and the table created) at its first call and closed with the service; no connection is
// shared between threads. No error leaves the service: they become warnings in the system log.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "classes/instance_object.h"
#include "classes/interfaces.h"
#include "db/sql_connection.h"
#include "playlist/inline_data.h"

namespace tarvok {

class IAlbumArtService : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1A893630-C128-4B59-BF32-7A977057D640}");
  // True when a picture was found: oData then holds its bytes and oMimeType its MIME type; otherwise
  // both are cleared. Only local files are served.
  virtual bool ExtractArtwork(const std::string& iFilename, std::string& oMimeType, TRef<IInlineData>& oData) = 0;
};

class TAlbumArtService : public TInstanceObject, public virtual IAlbumArtService {
 public:
  // Prunes the cache; a failure is logged as a warning and the service is made all the same.
  explicit TAlbumArtService(const TRef<IInstanceData>& iInstance);
  ~TAlbumArtService() override;

  bool ExtractArtwork(const std::string& iFilename, std::string& oMimeType, TRef<IInlineData>& oData) override;

  // The cache file: "AlbumArt.db" in the root folder.
  std::string CacheFilename() const;
  // The cache connections open now, one per thread that asked and has not ended.
  size_t ConnectionCount();

 protected:
  struct TPicture {
    std::string MimeType;
    std::string Data;
  };
  // Reads the front cover of the file's ID3v2 tag; none when the tag has no front cover. Raises when
  // the file or its tag cannot be read.
  virtual std::optional<TPicture> ReadCover(const std::string& iFilename);

 private:
  friend struct TAlbumArtThreadEnd;
  // The calling thread's connection, opened (and the table created) at its first use; it is
  // closed when the thread ends.
  TRef<ISQLConnection> Connection();
  // Drops the calling thread's connection after an error, so that its next call opens a fresh one.
  void DropConnection();
  void Prune();
  void Warn(const std::string& iText);
  // Logs a failed extraction (and saves a bug report in debug mode); drops the thread's connection.
  void LoadFailed(const std::string& iFilename, const std::string& iError);
  TRef<IInlineData> MakeData(const std::string& iBytes);

  std::string fCacheFile;
  std::mutex fConnectionsLock;  // guards the map only; each connection is used by its own thread
  std::map<std::thread::id, TRef<ISQLConnection>> fConnections;
};

}  // namespace tarvok
