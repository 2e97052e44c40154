// The filters of the own files: the playlist file (".qzp": the "Playlist" element as the document
// element) and the first playlist of a desktop or template (".qzd", ".qzt").
//
// A playlist loads and saves files only through the first filter class whose SupportsExtension
// accepts the file's extension; it parses no file itself:
//
//   RegisterPlaylistFilters(*factory);                // the core module, before any other filter
//   playlist->SaveToFile("/srv/hours/0800.qzp");      // TQZPPlaylistExporter writes the playlist
//   playlist->LoadFromFile("/srv/hours/0800.qzp");    // TQZPPlaylistImporter reads it whole
//   playlist->LoadFromFile("/srv/studio.qzd");        // TQZDPlaylistImporter: the desktop's first
//
// The filter classes answer extension and file-dialog questions through the adapter of their
// framework (TBaseFileStorageAdapter), without a filter being made.
#pragma once

#include <string>

#include "playlist/file_storage.h"
#include "playlist/playlist_storage.h"

namespace tarvok {

class IFactory;

// Reads a ".qzp" file: the document element loads into a new playlist (LoadFromXML).
class TQZPPlaylistImporter : public TBasePlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TQZPPlaylistImporter, ClassIDAttribute("QZP"), ClassDescriptionAttribute("Playlist"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TQZPPlaylistImporter, SupportsExtensionAttribute("qzp"))
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;
  // The parsed file (kept in oDocument) and its document element; EMessage "%s holds no playlist"
  // when it has none. A playlist loading such a file reads it straight into itself.
  static TRef<ISXMLNode> ReadPlaylistElement(const std::string& iFilename, TRef<ISXMLDocument>& oDocument);

 protected:
  bool TrustsStoredActions() const override { return true; }
  TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                 const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Writes a ".qzp" file: the playlist's whole element (no field filter), indented, replacing the file
// atomically.
class TQZPPlaylistExporter : public TBasePlaylistExporter, public virtual ISnapshotPlaylistExporter {
  TARVOK_CLASS_ATTRIBUTES(TQZPPlaylistExporter, ClassIDAttribute("QZP"), ClassDescriptionAttribute("Playlist"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TQZPPlaylistExporter, SupportsExtensionAttribute("qzp"))
 public:
  using TBasePlaylistExporter::TBasePlaylistExporter;
  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                    const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Reads the first playlist of a desktop or desktop template (".qzd", ".qzt"): the first
// "/Tarvok/PlaybackControl/Playlist" element; "Cannot find playlist in desktop file." when there is
// none. The other playlists and the desktop's own settings are passed over.
class TQZDPlaylistImporter : public TBasePlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TQZDPlaylistImporter, ClassIDAttribute("QZD"), ClassDescriptionAttribute("Desktop"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TQZDPlaylistImporter, SupportsExtensionAttribute("qzd"),
                                 SupportsExtensionAttribute("qzt"))
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;

 protected:
  bool TrustsStoredActions() const override { return true; }
  TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                 const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Registers the filters of the own files before any other filter, so that they win their
// extensions: the playlist and desktop importers under IPlaylistImporter, the playlist exporter
// under IPlaylistExporter (priority 0, appended).
void RegisterPlaylistFilters(IFactory& iFactory);

}  // namespace tarvok
