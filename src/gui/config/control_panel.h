// The control panel: a dialog with the tree of all pages registered for it on the left and the
// selected page on the right, saving the pages to the running system and the configuration store.
#pragma once

#include <QDialog>

#include <vector>

#include "classes/interfaces.h"

class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarvok {
class ITarvokInstance;
}

namespace tarvok::gui {

class TBaseConfigPageForm;

class TControlPanelForm : public QDialog {
  Q_OBJECT

 public:
  // Creates every page registered under kControlPanelPageGUID (runtime pages) and builds the tree.
  // Auto-save follows the global option goControlPanelAutoSave.
  TControlPanelForm(QWidget* iOwner, const TRef<ITarvokInstance>& iInstance);
  ~TControlPanelForm() override;

  // The pages in creation order; the dialog owns them.
  const std::vector<TBaseConfigPageForm*>& Pages() const { return fPages; }
  bool AutoSave() const { return fAutoSave; }
  // The interface whose first page is selected when the panel is first shown.
  void SetDefaultPage(const TGUID& iIID) { fDefaultPage = iIID; }
  const TGUID& DefaultPage() const { return fDefaultPage; }

 protected:
  void showEvent(QShowEvent* iEvent) override;
  // Cancel, Escape and the close box: asks before discarding.
  void reject() override;

 private:
  void AddPage(TBaseConfigPageForm* iPage, const std::string& iPath);
  void PlaceInTree(const std::string& iPath, int iPageIndex);
  void SelectDefaultPage();
  void NodeChanged(QTreeWidgetItem* iNode);
  // Save on every page, and SavePermanently right after it when iPermanently; then Flush when
  // iPermanently. An error stops at the failing page and flushes nothing.
  void SavePages(bool iPermanently);

  void ApplyClick();
  void OkClick();
  void SaveConfigClick();

  TRef<ITarvokInstance> fInstance;
  std::vector<TBaseConfigPageForm*> fPages;
  TGUID fDefaultPage;
  bool fFirstShow = true;
  bool fAutoSave;

  QTreeWidget* tvMenu;
  QStackedWidget* pcConfig;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QPushButton* btnSaveConfig;
  QPushButton* btnApply;
};

}  // namespace tarvok::gui
