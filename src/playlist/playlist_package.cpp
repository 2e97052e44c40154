// The exported playlist package: its export with the copying of the audio files, and its import.
#include "playlist/playlist_package.h"

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "classes/factory.h"
#include "classes/progress_indicator.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "services/path_functions.h"

namespace tarvok {
namespace {

// Stored names may come from Windows, so both delimiters end a folder.
size_t LastDelimiter(const std::string& iPath) { return iPath.find_last_of("/\\"); }

// The folder of a path with its trailing delimiter; empty for a bare name.
std::string FolderOf(const std::string& iPath) {
  const size_t delimiter = LastDelimiter(iPath);
  return delimiter == std::string::npos ? std::string() : iPath.substr(0, delimiter + 1);
}

std::string BareName(const std::string& iPath) {
  const size_t delimiter = LastDelimiter(iPath);
  return delimiter == std::string::npos ? iPath : iPath.substr(delimiter + 1);
}

// iName with " (n)" before its extension ("x.mp3" gives "x (2).mp3"); a leading dot starts none.
std::string NumberedName(const std::string& iName, int iNumber) {
  const size_t dot = iName.rfind('.');
  const size_t stem = dot == std::string::npos || dot == 0 ? iName.size() : dot;
  return iName.substr(0, stem) + Format(" (%d)", iNumber) + iName.substr(stem);
}

// Every item of the playlist and, below each, the items of container content, of every region
// content (1 to 255) and the region filler.
void ForEachItem(const TRef<IPlaylist>& iPlaylist, const std::function<void(const TRef<IPlaylistItem>&)>& iVisit) {
  for (int i = 0; i < iPlaylist->GetCount(); ++i) {
    TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
    iVisit(item);
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(item))
      ForEachItem(container->GetPlaylist(), iVisit);
    if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(item)) {
      for (int region = 1; region <= 255; ++region)
        if (regions->HasContent(static_cast<uint8_t>(region)))
          ForEachItem(regions->GetContent(static_cast<uint8_t>(region)), iVisit);
      if (TRef<IPlaylistItem> filler = regions->GetFiller()) {
        iVisit(filler);
        if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(filler))
          ForEachItem(container->GetPlaylist(), iVisit);
      }
    }
  }
}

// Clears the item's database reference; its file item when it names a local file, else null.
TRef<IFilePlaylistItem> ForgetDatabase(const TRef<IPlaylistItem>& iItem) {
  iItem->SetDatabase("");
  iItem->SetDatabaseID("");
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem);
  return file && GetFilenameKind(file->GetFilename()) == fltLocal ? file : nullptr;
}

// Copies iSource to iDestination until it succeeds or the user skips; raises EAbort on abort.
void CopyIntoPackage(const std::string& iSource, const std::string& iDestination, IProgressIndicator& iProgress) {
  for (;;) {
    std::string error;
    try {
      CopyFileChecked(iSource, iDestination, true);
      return;
    } catch (const EOSError& e) {
      error = SystemErrorText(e.ErrorCode());
    } catch (const std::exception& e) {
      error = e.what();
    }
    switch (iProgress.SkipRetryAbort(
        Format(Tr("Error copying %s to %s: %s"), iSource.c_str(), iDestination.c_str(), error.c_str()))) {
      case srtSkip:
        return;
      case srtRetry:
        break;
      case srtAbort:
        throw EAbort(Tr("Process aborted."));
    }
  }
}

}  // namespace

void TQZPEPlaylistExporter::SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                                         const TRef<IProgressIndicator>& iProgressIndicator) {
  if (!iPlaylist) throw EMessage("No playlist to save");
  TRef<IProgressIndicator> progress = iProgressIndicator;
  EnsureProgressIndicator(progress);
  const std::string target = FolderOf(iFilename);
  TRef<IPlaylist> clone = Supports<IPlaylist>(iPlaylist->CloneList());

  std::vector<TRef<IFilePlaylistItem>> files;
  ForEachItem(clone, [&](const TRef<IPlaylistItem>& iItem) {
    if (TRef<IFilePlaylistItem> file = ForgetDatabase(iItem)) files.push_back(file);
  });

  // Files of the package's folder keep their names; each other file gets the first free name of
  // its bare name, in sorted order, so that no two files share one copy.
  std::set<std::string> taken;
  std::set<std::string> sources;
  for (const TRef<IFilePlaylistItem>& file : files) {
    const std::string name = file->GetFilename();
    if (FolderOf(name) == target)
      taken.insert(BareName(name));
    else
      sources.insert(name);
  }
  std::map<std::string, std::string> copies;
  for (const std::string& source : sources) {
    std::string name = BareName(source);
    for (int number = 2; taken.count(name) != 0; ++number) name = NumberedName(BareName(source), number);
    taken.insert(name);
    copies[source] = name;
  }
  for (const TRef<IFilePlaylistItem>& file : files) {
    const std::string name = file->GetFilename();
    auto copy = copies.find(name);
    file->SetFilename(copy == copies.end() ? BareName(name) : copy->second);
  }

  progress->SetMax(static_cast<int64_t>(copies.size()));
  progress->SetTitle(Tr("Copy files..."));
  progress->StartProgress();
  try {
    for (const auto& [source, name] : copies) {
      progress->SetCurrentItem(source);
      CopyIntoPackage(source, target + name, *progress);
      progress->StepIt();
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();

  TRef<ISXMLDocument> document = Factory().CreateXMLDocument();
  document->SetDocumentElement(clone->SaveAsXML(document, 0));
  document->SaveToFile(iFilename, true);
}

TRef<IPlaylist> TQZPEPlaylistImporter::DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                                      const TRef<IProgressIndicator>&) {
  const std::string folder = FolderOf(iFilename);
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> root = document->GetDocumentElement();
  if (!root) throw EMessage(Format(Tr("%s holds no playlist"), iFilename.c_str()));
  TRef<IPlaylist> playlist = Creators()->CreatePlaylist(fInstance);
  playlist->LoadFromXML(root);
  ForEachItem(playlist, [&](const TRef<IPlaylistItem>& iItem) {
    TRef<IFilePlaylistItem> file = ForgetDatabase(iItem);
    if (!file) return;
    // Only the last part counts: a package names no file outside its folder.
    const std::string stored = file->GetFilename();
    const std::string name = BareName(stored);
    if (name.empty() || name == "." || name == "..") {
      AddWarning(Format(Tr("%s: \"%s\" names no file of the package"), iItem->GetTitle().c_str(), stored.c_str()));
      file->SetFilename("");
    } else {
      file->SetFilename(folder + name);
    }
  });
  return playlist;
}

void RegisterPlaylistPackageFilters(IFactory& iFactory) {
  iFactory.RegisterClass(IPlaylistExporter::IID, CreateAdapter<TQZPEPlaylistExporter>(), 0);
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TQZPEPlaylistImporter>(), 0);
}

}  // namespace tarvok
