// The file dialogs over QFileDialog, and the provider that stands in for them.
#include "gui/base/file_dialogs.h"

#include <QFileDialog>
#include <QStringList>

#include <algorithm>

namespace tarvok::gui {

namespace {

// The static is built on first use, so a call made during another file's static initialisation
// already finds it. Callers assign through the reference.
TFileDialogProvider& FileDialogProvider() {
  static TFileDialogProvider provider;
  return provider;
}

// iIndex counts from 1, as FilterIndex does. With Extensions {".qzp", "*"}, index 1 gives "qzp",
// while 2 (a wildcard), 0 and 3 (out of range) give an empty suffix.
QString ExtensionSuffix(const TFileDialogRequest& iRequest, int iIndex) {
  if (iIndex < 1 || iIndex > static_cast<int>(iRequest.Extensions.size())) return {};
  QString extension = QString::fromStdString(iRequest.Extensions[static_cast<size_t>(iIndex - 1)]);
  if (extension.startsWith('.')) extension.remove(0, 1);
  // "*" and the like are no extension a name can get.
  return extension.contains('*') || extension.contains('?') ? QString() : extension;
}

TFileDialogAnswer RunQtFileDialog(const TFileDialogRequest& iRequest, QWidget* iParent) {
  QFileDialog dialog(iParent, QString::fromStdString(iRequest.Title));
  dialog.setAcceptMode(iRequest.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(iRequest.Save ? QFileDialog::AnyFile
                                   : (iRequest.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
  QStringList filters;
  for (const std::string& line : iRequest.Filters) filters.append(QString::fromStdString(line));
  dialog.setNameFilters(filters);
  // The request counts entries from 1 and the list from 0. An index out of range leaves the
  // dialog's own selection.
  if (iRequest.FilterIndex >= 1 && iRequest.FilterIndex <= filters.size())
    dialog.selectNameFilter(filters[iRequest.FilterIndex - 1]);
  if (!iRequest.Directory.empty()) dialog.setDirectory(QString::fromStdString(iRequest.Directory));
  if (!iRequest.Filename.empty()) dialog.selectFile(QString::fromStdString(iRequest.Filename));
  // filterSelected reports only later choices, so the entry selected at opening needs its suffix
  // set here.
  dialog.setDefaultSuffix(ExtensionSuffix(iRequest, iRequest.FilterIndex));
  if (iRequest.Folder) {
    // This must come after the file mode set above, which it replaces: Folder wins over Save and
    // MultiSelect.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  }
  // A name typed without extension gets the one of the format chosen, so the file is read back by
  // the same filter.
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& iFilter) {
    // A filter that isn't in the list gives -1 + 1 = 0, which ExtensionSuffix turns into no
    // suffix.
    dialog.setDefaultSuffix(ExtensionSuffix(iRequest, static_cast<int>(filters.indexOf(iFilter)) + 1));
  });
  TFileDialogAnswer answer;
  answer.Accepted = dialog.exec() == QDialog::Accepted;
  answer.FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  // Without a match, as when the request has no filters, the answer repeats the requested index,
  // raised to at least 1.
  if (answer.FilterIndex < 1) answer.FilterIndex = std::max(iRequest.FilterIndex, 1);
  if (answer.Accepted)
    for (const QString& file : dialog.selectedFiles()) answer.Files.push_back(file.toStdString());
  // Callers may rely on an accepted answer holding at least one file.
  answer.Accepted = answer.Accepted && !answer.Files.empty();
  return answer;
}

}  // namespace

void SetFileDialogProvider(TFileDialogProvider iProvider) { FileDialogProvider() = std::move(iProvider); }
bool FileDialogProviderSet() { return static_cast<bool>(FileDialogProvider()); }

TFileDialogAnswer RunFileDialog(const TFileDialogRequest& iRequest, QWidget* iParent) {
  // The provider gets the request alone; iParent matters only to the Qt dialog.
  if (FileDialogProvider()) return FileDialogProvider()(iRequest);
  return RunQtFileDialog(iRequest, iParent);
}

// Empty pieces are dropped, so "a;;;;b" gives "a" and "b", and FilterIndex counts only the lines
// kept.
std::vector<std::string> SplitFileFilter(const std::string& iFilter) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < iFilter.size()) {
    size_t end = iFilter.find(";;", start);
    if (end == std::string::npos) end = iFilter.size();
    if (end > start) lines.push_back(iFilter.substr(start, end - start));
    // After the last piece this lands two past the size, which the loop condition takes as the
    // end.
    start = end + 2;
  }
  return lines;
}

}  // namespace tarvok::gui
