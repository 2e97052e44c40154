// The regionalization pages: TRegionContainerEditPlaylistItemPageForm, the item editor's "Region
// Content" page of a region container (one tab per configured region over the region's content
// list, the auto-fill method and the filler), and TRegionsConfigPageForm, the configuration page
// "Regionalization" that edits the names of the regions. The regions module registers both
// (InstallRegionPages).
//
// The content view is bound to the edited clone's content lists themselves, so content edits need
// no save step; a tab creates its region's list only when it is shown. The filler takes a drop of
// exactly one item from another program, or the first of the items dragged from a list view of
// this one. GUI thread only.
#pragma once

#include "gui/base/config_dialog.h"
#include "gui/items/edit_item_page.h"

#include <memory>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;

namespace tarvok {
class IFactory;
}

namespace tarvok::gui {

class TPlaylistDropTarget;
class TTextPlaylistTreeView;

class TRegionContainerEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TRegionContainerEditPlaylistItemPageForm, ClassIDAttribute("RegionContainer"),
                          ClassDescriptionAttribute("Region Content"), ClassPriorityAttribute(1))
 public:
  TRegionContainerEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TRegionContainerEditPlaylistItemPageForm() override;
  void AfterConstruction() override;

  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) override;

  // Shows the content of the selected tab's region (none without an item or a tab).
  void ShowSelectedRegion();
  void FillerEditClick();
  void FillerClearClick();
  // The in-program drag: the source offers playlist items; the drop takes the first of them.
  bool CanDropFrom(QObject* iSource);
  void DropFrom(QObject* iSource);

  const TRef<IPlaylistItem>& Filler() const { return fFiller; }
  QTabBar* RegionTabs() const { return tcRegionContainer; }
  TTextPlaylistTreeView* ContentView() const { return fRegionContainerContent; }
  QComboBox* AutoFillBox() const { return cbAutoFillMethod; }
  QLineEdit* FillerEdit() const { return edFiller; }
  QPushButton* FillerEditButton() const { return btnFillerEdit; }
  QPushButton* FillerClearButton() const { return btnFillerClear; }
  TPlaylistDropTarget* FillerDropTarget() const { return fFillerDropTarget.get(); }

 protected:
  void DoLoad() override;
  void DoSave() override;
  void DoCancel() override;
  void showEvent(QShowEvent* iEvent) override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void RefreshFiller();

  QTabBar* tcRegionContainer = nullptr;
  TTextPlaylistTreeView* fRegionContainerContent = nullptr;
  QComboBox* cbAutoFillMethod = nullptr;
  QLineEdit* edFiller = nullptr;
  QPushButton* btnFillerEdit = nullptr;
  QPushButton* btnFillerClear = nullptr;
  TRef<IPlaylistItem> fFiller;
  std::unique_ptr<TPlaylistDropTarget> fFillerDropTarget;
  bool fFirstShow = true;
  bool fDragFromList = false;
  bool fDragFromListAccepted = false;
};

class TRegionsConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TRegionsConfigPageForm, ClassIDAttribute("RegionsConfigPage"))
 public:
  TRegionsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);

  static std::string GetPath();
  // Rewrites "Tarvok"/"Regions": the memo's lines, trimmed, as "Item1".."ItemN"; empty lines are
  // skipped, since the region list ends at the first missing name.
  void SavePermanently() override;

  QPlainTextEdit* Memo() const { return memRegions; }

 private:
  QPlainTextEdit* memRegions = nullptr;
};

// Registers the region pages with the regions module.
void InstallRegionPages();

}  // namespace tarvok::gui
