// The factory's view of playlist import and export filters: the GUIDs they are registered under and
// the class-level questions a file dialog asks of them.
#pragma once

#include <string>

#include "classes/factory_class.h"
#include "classes/strings.h"

namespace tarvok {

class IDatabase;
class IPlaylist;
class IProgressIndicator;

// Playlist import filters are registered with the factory under this GUID.
class IPlaylistImporter : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1136BC59-4818-45FC-8081-BB6BBC121E17}");
  // Reads the file in the filter's format into a new playlist; raises on any error. The reference
  // database and the progress indicator may be null.
  virtual TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                       const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

// Playlist export filters are registered with the factory under this GUID.
class IPlaylistExporter : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D843028E-068C-4B91-8064-EB89D5413EFA}");
  // Writes the playlist in the filter's format; raises on any error.
  virtual void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                            const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

// The registered class of an import or export filter.
class IFileStorageClass : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FCB6EDF8-98A7-4556-B005-F2F313C1B108}");
  // iExtension without its dot; letter case does not count.
  virtual bool SupportsExtension(const std::string& iExtension) = 0;
  // One name=value line per supported extension: "M3U Playlist (*.m3u)=*.m3u".
  virtual TRef<IStrings> GetFileFilter() = 0;
  // The first supported extension; empty when none.
  virtual std::string GetDefaultExtension() = 0;
};

}  // namespace tarvok
