// The exported playlist package: a playlist file (".qzpe", the frame of the own playlist file) with
// copies of all its local audio files beside it, so that the folder can move to another computer.
//
//   exporter->SavePlaylist(playlist, "/media/usb/show/show.qzpe", progress);
//   // /media/usb/show/ now holds show.qzpe, a.mp3, x.mp3 and x (2).mp3; the package's items name
//   // their copies by bare name and keep no database reference
//   importer->LoadPlaylist("/home/anna/show/show.qzpe", nullptr, nullptr);
//   // the items name /home/anna/show/a.mp3 and so on, wherever the folder lies now
//
// The package never leaves its folder: two files of one name from different folders get distinct
// names ("x.mp3", "x (2).mp3"), and reading takes only the last part of a stored name.
#pragma once

#include <string>

#include "playlist/playlist_storage.h"

namespace tarvok {

class IFactory;

// Writes the package: a clone of the playlist loses every database reference at any depth
// (containers, region contents, fillers) and its local files are copied into the package file's
// folder, each replaced atomically. A failed copy asks the progress indicator to skip, retry or
// abort; abort raises EAbort "Process aborted." and writes no package file.
class TQZPEPlaylistExporter : public TBasePlaylistExporter {
  TARVOK_CLASS_ATTRIBUTES(TQZPEPlaylistExporter, ClassIDAttribute("QZPEExport"),
                          ClassDescriptionAttribute("Export Playlist"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TQZPEPlaylistExporter, SupportsExtensionAttribute("qzpe"))
 public:
  using TBasePlaylistExporter::TBasePlaylistExporter;
  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                    const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Reads a package: the local files of its items become files of the package's folder. A stored
// name without a last part (one ending in a folder delimiter) is cleared, with a warning.
class TQZPEPlaylistImporter : public TBasePlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TQZPEPlaylistImporter, ClassIDAttribute("QPZEImport"),
                          ClassDescriptionAttribute("Export Playlist"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TQZPEPlaylistImporter, SupportsExtensionAttribute("qzpe"))
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;

 protected:
  TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                 const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Registers the exporter under IPlaylistExporter, then the importer under IPlaylistImporter
// (priority 0, appended).
void RegisterPlaylistPackageFilters(IFactory& iFactory);

}  // namespace tarvok
