// Playlist import and export filters as the playlist reaches them through the class factory, and
// the filters of the own playlist file (".qzp": the "Playlist" element as the document element).
//
// A playlist loads and saves files only through the first filter class whose SupportsExtension
// accepts the file's extension; it parses no file itself:
//
//   RegisterPlaylistFilters(*factory);                // the core module, before any other filter
//   playlist->SaveToFile("/srv/hours/0800.qzp");      // TQZPPlaylistExporter writes a clone
//   playlist->LoadFromFile("/srv/hours/0800.qzp");    // TQZPPlaylistImporter reads a new playlist
//
// A filter class is registered under IPlaylistImporter::IID or IPlaylistExporter::IID with an
// adapter that is an IFileStorageClass, so the extension is asked without creating a filter.
#pragma once

#include <string>
#include <vector>

#include "classes/factory_class.h"
#include "classes/instance_object.h"
#include "classes/strings.h"
#include "playlist/file_storage.h"
#include "playlist/playlist_storage.h"

namespace tarvok {

class IFactory;

// The factory's view of a filter class with its extensions (without dots, lower case).
class TFileStorageClassAdapter : public TFactoryClassAdapter, public virtual IFileStorageClass {
 public:
  TFileStorageClassAdapter(const TObjectClass& iClass, std::vector<std::string> iExtensions);
  bool SupportsExtension(const std::string& iExtension) override;
  TRef<IStrings> GetFileFilter() override;
  std::string GetDefaultExtension() override;

 private:
  std::vector<std::string> fExtensions;
};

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

// Registers the filters of the own playlist file, the importer under IPlaylistImporter and the
// exporter under IPlaylistExporter (priority 0, appended).
void RegisterPlaylistFilters(IFactory& iFactory);

}  // namespace tarvok
