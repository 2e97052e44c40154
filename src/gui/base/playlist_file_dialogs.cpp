// The playlist open and save dialogs, and the playlist made of a list of files.
#include "gui/base/playlist_file_dialogs.h"

#include <algorithm>
#include <exception>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/progress.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/file_dialog_filters.h"
#include "playlist/file_storage.h"
#include "services/default_directories.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Runs the playlist file dialogs and turns their answers into loads or a save. A request is built
// from the factory's filters and the instance's settings, and the accepted entry picks an importer
// or exporter from the class list filled by the same filter call. OpenPlaylistFiles does the
// loading, OpenPlaylistInto merges its result before touching the target, and the WithProgress
// variants add a progress window. The settings are optional: without a configuration the dialogs
// start at entry 1 with no folder.
constexpr const char* kPreferencesCategory = "preferences";
constexpr const char* kOpenPlaylistSection = "OpenPlaylist";
constexpr const char* kSavePlaylistSection = "SavePlaylist";
constexpr const char* kFilterIndexKey = "FilterIndex";

// Null when the instance does not support ITarvokInstance; the helpers below accept that and use
// defaults or skip the write.
TRef<IConfiguration> DialogConfig(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// The stored entry of a dialog, within 1..iCount.
int ReadFilterIndex(const TRef<IConfiguration>& iConfig, const char* iSection, int iCount) {
  // The stored number may not fit the present filters: a stored 9 with 5 entries gives 5, a stored
  // 0 gives 1. With iCount 0 the inner max keeps the upper bound at 1, since std::clamp needs its
  // bounds in order.
  const int stored = iConfig ? iConfig->ReadInteger(kPreferencesCategory, iSection, kFilterIndexKey, 1) : 1;
  return std::clamp(stored, 1, std::max(iCount, 1));
}

void WriteFilterIndex(const TRef<IConfiguration>& iConfig, const char* iSection, int iIndex) {
  if (iConfig) iConfig->WriteInteger(kPreferencesCategory, iSection, kFilterIndexKey, iIndex);
}

std::string StartFolder(const TRef<IConfiguration>& iConfig, TDefaultDirectory iDirectory) {
  return iConfig ? ReadDefaultDirectory(iConfig, iDirectory, "") : std::string();
}

// One file through the chosen importer, or the one its extension names. Null when the load was
// cancelled through iProgress.
TRef<IPlaylist> LoadOnePlaylist(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistImporter>& iImporter,
                                const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                const TRef<IProgressIndicator>& iProgress) {
  // iProgress must not be null here, as the handler asks it whether the load was cancelled.
  try {
    if (iImporter) return iImporter->LoadPlaylist(iFilename, iReferenceDatabase, iProgress);
    TRef<TTemporaryPlaylist> playlist = MakeRef<TTemporaryPlaylist>(iInstance, true);
    playlist->LoadFromFileEx(iFilename, iReferenceDatabase, iProgress);
    return TRef<IPlaylist>(playlist.Get());
  } catch (...) {
    // A filter that stops on a cancelled indicator may say so by raising.
    if (iProgress->WasCanceled()) return nullptr;
    // Not a cancellation, so the caller gets the original exception.
    throw;
  }
}

}  // namespace

bool OpenPlaylistFiles(const TRef<IInstanceData>& iInstance, std::vector<TRef<IPlaylist>>& oPlaylists,
                       const std::string& iTitle, const TRef<IStrings>& oFilenames,
                       const TRef<IDatabase>& iReferenceDatabase, const TRef<IProgressIndicator>& iProgress,
                       bool iMultiSelect) {
  TRef<IProgressIndicator> progress = iProgress;
  EnsureProgressIndicator(progress);
  const TRef<IConfiguration> config = DialogConfig(iInstance);

  std::vector<TRef<IFactoryClass>> classes;
  TFileDialogRequest request;
  request.Title = iTitle;
  request.MultiSelect = iMultiSelect;
  request.Filters = SplitFileFilter(GetPlaylistImportFilter(iInstance, classes));
  request.FilterIndex = ReadFilterIndex(config, kOpenPlaylistSection, static_cast<int>(request.Filters.size()));
  request.Directory = StartFolder(config, ddOpenPlaylist);
  const TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted) return false;

  // Remembered as soon as the dialog is accepted, so a load that fails later still keeps the
  // choice.
  WriteFilterIndex(config, kOpenPlaylistSection, answer.FilterIndex);
  progress->SetMax(static_cast<int64_t>(answer.Files.size()));
  progress->StartProgress();
  // Entry 1 ("All supported files"), the last ("All files") and any beyond: the extension decides.
  TRef<IPlaylistImporter> importer;
  const int entry = answer.FilterIndex;
  // Entries 2 to size + 1 map to classes[entry - 2]: with 3 classes, entries 2, 3 and 4 give
  // indexes 0, 1 and 2, while 1 and 5 leave importer null.
  if (entry >= 2 && entry <= static_cast<int>(classes.size()) + 1) {
    importer = Supports<IPlaylistImporter>(classes[static_cast<size_t>(entry - 2)]->CreateInstance(iInstance));
    if (!importer) throw EMessage(Tr("The chosen file type cannot be read"));
  }

  try {
    for (const std::string& file : answer.Files) {
      progress->SetCurrentItem(file);
      // Added before the load, so after a failure or cancellation the list holds the names tried
      // so far, including the last one.
      if (oFilenames) oFilenames->Add(file);
      TRef<IPlaylist> playlist;
      bool subCanceled = false;
      {
        // The sub-indicator covers one file. Its cancelled state is read while it is still held,
        // and the block lets go of it before the main progress steps on.
        TRef<IProgressIndicator> sub = progress->CreateSubIndicator();
        playlist = LoadOnePlaylist(iInstance, importer, file, iReferenceDatabase, sub);
        subCanceled = sub->WasCanceled();
      }
      if (playlist) oPlaylists.push_back(playlist);
      progress->StepIt();
      // A loader may return a playlist in spite of a cancellation, so the flags count as well as a
      // null result. Clearing also drops entries the caller already had in oPlaylists.
      if (!playlist || subCanceled || progress->WasCanceled()) {
        oPlaylists.clear();
        progress->StopProgress();
        return false;
      }
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  return true;
}

bool OpenPlaylistInto(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget, const std::string& iTitle,
                      const TRef<IStrings>& oFilenames, const TRef<IDatabase>& iReferenceDatabase,
                      const TRef<IProgressIndicator>& iProgress, bool iMultiSelect) {
  std::vector<TRef<IPlaylist>> loaded;
  // An accepted dialog without files yields true and an empty vector; the second test keeps
  // front() from being called on that.
  if (!OpenPlaylistFiles(iInstance, loaded, iTitle, oFilenames, iReferenceDatabase, iProgress, iMultiSelect) ||
      loaded.empty())
    return false;
  // The others join the first, which is ours, so that the target changes in one assignment: a
  // failure before it leaves the target as it was.
  TRef<IPlaylist> content = loaded.front();
  // Joins in the order of the dialog's answer: files A, B and C become A followed by B, then C.
  // Each source reference is dropped once its playlist is appended.
  for (size_t i = 1; i < loaded.size(); ++i) {
    content->Append(TRef<IBaseList>(loaded[i].Get()), true);
    loaded[i] = nullptr;
  }
  iTarget->Assign(TRef<ISerializable>(content.Get()));
  return true;
}

bool OpenPlaylistIntoWithProgress(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                                  const std::string& iTitle, const TRef<IStrings>& oFilenames,
                                  const TRef<IDatabase>& iReferenceDatabase, bool iMultiSelect) {
  TRef<IProgressIndicator> progress(MakeRef<TProgressFormWrapper>(iInstance, true).Get());
  return OpenPlaylistInto(iInstance, iTarget, iTitle, oFilenames, iReferenceDatabase, progress, iMultiSelect);
}

bool OpenPlaylistFilesWithProgress(const TRef<IInstanceData>& iInstance, std::vector<TRef<IPlaylist>>& oPlaylists,
                                   const std::string& iTitle, const TRef<IStrings>& oFilenames,
                                   const TRef<IDatabase>& iReferenceDatabase, bool iMultiSelect) {
  TRef<IProgressIndicator> progress(MakeRef<TProgressFormWrapper>(iInstance, true).Get());
  return OpenPlaylistFiles(iInstance, oPlaylists, iTitle, oFilenames, iReferenceDatabase, progress, iMultiSelect);
}

bool SavePlaylistDialog(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                        const std::string& iTitle, const TRef<IProgressIndicator>& iProgress, std::string& ioFilename) {
  const TRef<IConfiguration> config = DialogConfig(iInstance);
  std::vector<TRef<IFactoryClass>> classes;
  TFileDialogRequest request;
  request.Save = true;
  request.Title = iTitle;
  request.Filters = SplitFileFilter(GetPlaylistExportFilter(iInstance, classes, request.Extensions));
  // Export entries map one to one to classes, with no extra entry for all files, so differing
  // counts would make the index below pick the wrong exporter. The empty check also keeps count at
  // 1 or more for the clamp.
  if (request.Filters.size() != classes.size() || classes.empty())
    throw EMessage(Tr("No file type to save playlists in is available"));
  const int count = static_cast<int>(classes.size());
  request.FilterIndex = ReadFilterIndex(config, kSavePlaylistSection, count);
  request.Directory = StartFolder(config, ddSavePlaylist);
  request.Filename = ioFilename;
  const TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return false;

  // With 4 exporters, an answer of 0 becomes 1 and uses classes[0], while 4 uses classes[3].
  const int entry = std::clamp(answer.FilterIndex, 1, count);
  WriteFilterIndex(config, kSavePlaylistSection, entry);
  TRef<IPlaylistExporter> exporter =
      Supports<IPlaylistExporter>(classes[static_cast<size_t>(entry - 1)]->CreateInstance(iInstance));
  if (!exporter) throw EMessage(Tr("The chosen file type cannot be written"));
  TRef<IProgressIndicator> progress = iProgress;
  // Made after the dialog was accepted, so cancelling the dialog creates no progress window.
  if (!progress) progress = TRef<IProgressIndicator>(MakeRef<TProgressFormWrapper>(iInstance, true).Get());
  const std::string& filename = answer.Files.front();
  exporter->SavePlaylist(iPlaylist, filename, progress);
  // Set last, so when SavePlaylist raises, the caller keeps the name it passed in.
  ioFilename = filename;
  return true;
}

void CreatePlaylistFromFiles(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles,
                             const TFileImportTasks& iTasks, TRef<IPlaylist>& oPlaylist) {
  TRef<IProgressIndicator> progress(MakeRef<TProgressFormWrapper>(iInstance, true).Get());
  CreatePlaylistFromFiles(iInstance, iFiles, iTasks, oPlaylist, progress);
}

void CreatePlaylistFromFiles(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles,
                             const TFileImportTasks& iTasks, TRef<IPlaylist>& oPlaylist,
                             const TRef<IProgressIndicator>& iProgress) {
  // Replaced before the insertion, so an exception from InsertFilesEx leaves the caller with the
  // new playlist, not the former one.
  oPlaylist = FactoryOf(iInstance).GetModelCreators()->CreatePlaylist(iInstance);
  oPlaylist->InsertFilesEx(0, iFiles, iTasks, iProgress);
}

}  // namespace tarvok::gui
