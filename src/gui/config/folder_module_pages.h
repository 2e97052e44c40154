// Two information pages of "Advanced": "Data Folders", the root folder and its configuration folder
// with a button each that opens the folder in the desktop's file manager, and "Modules", the modules
// of the instance sorted by identifier. Neither saves anything.
#pragma once

#include <functional>
#include <string>

#include "gui/base/config_dialog.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QUrl;

namespace tarvok::gui {

// While set, "Explore Folder..." hands the folder's URL to the hook instead of the desktop (tests);
// null restores QDesktopServices.
using TExploreFolderHook = std::function<void(const QUrl&)>;
void SetExploreFolderHook(TExploreFolderHook iHook);

class TDataFoldersConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDataFoldersConfigPageForm, ClassIDAttribute("DataFoldersConfigPageForm"))

 public:
  TDataFoldersConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();

  QLineEdit* RootFolder() const { return edRootFolder; }
  QLineEdit* ConfigFolder() const { return edConfigFolder; }
  QPushButton* OpenRootFolderButton() const { return btnOpenRootFolder; }
  QPushButton* OpenConfigFolderButton() const { return btnOpenConfigFolder; }

 private:
  void OpenFolder(const QString& iFolder);

  QLineEdit* edRootFolder = nullptr;
  QLineEdit* edConfigFolder = nullptr;
  QPushButton* btnOpenRootFolder = nullptr;
  QPushButton* btnOpenConfigFolder = nullptr;
};

class TModulesConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TModulesConfigPageForm, ClassIDAttribute("ModulesConfigPageForm"))

 public:
  TModulesConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();

  QTreeWidget* EnabledModules() const { return lvEnabledModules; }

 private:
  QTreeWidget* lvEnabledModules = nullptr;
};

}  // namespace tarvok::gui
