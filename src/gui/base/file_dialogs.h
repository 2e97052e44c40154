// The program's file dialogs (QFileDialog), behind a provider that tests and headless runs replace:
// a provider answers a request with the chosen files and filter entry, without a window.
//
//   TFileDialogRequest request;
//   request.Title = "Open Playlist";
//   request.Filters = SplitFileFilter(GetPlaylistImportFilterString(instance));
//   TFileDialogAnswer answer = RunFileDialog(request);
//   if (answer.Accepted) Load(answer.Files);
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tarvok::gui {

struct TFileDialogRequest {
  // A save dialog asks before it overwrites a file; an open dialog takes existing files only.
  bool Save = false;
  bool MultiSelect = false;
  std::string Title;
  // Qt filter lines, "Description (*.x *.y)".
  std::vector<std::string> Filters;
  // The entry selected when the dialog opens, from 1.
  int FilterIndex = 1;
  // The start folder; empty for the dialog's own choice.
  std::string Directory;
  // The proposed file name (save).
  std::string Filename;
  // Per entry, the extension a typed name without one gets (".qzp"); none where empty or missing.
  std::vector<std::string> Extensions;
  // A folder chooser: folders only, the answer is one folder.
  bool Folder = false;
};

struct TFileDialogAnswer {
  bool Accepted = false;
  // In the order the user chose them.
  std::vector<std::string> Files;
  // The entry selected when the dialog closed, from 1.
  int FilterIndex = 1;
};

using TFileDialogProvider = std::function<TFileDialogAnswer(const TFileDialogRequest&)>;
// While set, every file dialog goes to the provider; null restores QFileDialog.
void SetFileDialogProvider(TFileDialogProvider iProvider);
bool FileDialogProviderSet();

TFileDialogAnswer RunFileDialog(const TFileDialogRequest& iRequest, QWidget* iParent = nullptr);

// The lines of a filter text joined by ";;".
std::vector<std::string> SplitFileFilter(const std::string& iFilter);

}  // namespace tarvok::gui
