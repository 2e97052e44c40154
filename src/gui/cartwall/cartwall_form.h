// TCartwallForm: the cartwall's window. One tab per page of the cartwall's page list, each holding
// the page's carts (TCartwallPageForm), and above the tabs a toolbar for the pages, design mode, the
// colour of the selected cart, the on-air mode and the NEXT function.
//
//   TCartwallForm* cartwall = MakeForm<TCartwallForm>(mainWindow, standalone, engine->GetCartwallControl(), instance);
//   cartwall->OpenPage("/srv/carts/Jingles.qcp");   // a tab for the page, or the tab it already has
//   if (!cartwall->SaveConfirmation()) return;      // before the program ends
//
// The page list is the cartwall's: the window adds, moves and removes pages only there and follows
// its notifications, so its tabs always stand in the list's order. A page is never closed while one
// of its carts plays or fades out. Standalone the window is a top-level window of its own; docked it
// is a child of the main window, which places it. "EXECUTE" commands "CARTWALL SHOW", "CARTWALL HIDE"
// and "CARTWALL SHOW/HIDE" (exact text) show and hide it; every change of its visibility is announced
// as "CARTWALL_SHOW" or "CARTWALL_HIDE" through the instance's dispatcher. GUI thread only.
#pragma once

#include <QTabBar>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "engine/cartwall/cartwall_interfaces.h"
#include "gui/base/instance_form.h"
#include "gui/base/player_types.h"
#include "gui/base/button_toolbar.h"
#include "gui/cartwall/cartwall_skin.h"

class QAction;
class QIcon;
class QMenu;
class QTabWidget;

namespace tarvok::gui {

class TCartwallPageForm;
class TPlaylistDropTarget;
class TWaveformDisplay;

TARVOK_ENUM(TCartwallToolbarButtons, "ctb",
            (ctbMenu, ctbFavorites, ctbNewPage, ctbOpenPage, ctbSavePage, ctbClosePage, ctbDesignMode, ctbColor,
             ctbWaveform, ctbOnAir, ctbPFL, ctbNext),
            "Menu", "Favorites", "New Page", "Open Page", "Save Page", "Close Page", "Design Mode", "Color",
            "Waveform", "ON AIR", "PFL", "NEXT");

template <>
struct TToolbarTraits<TCartwallToolbarButtons> {
  static TToolbarAttributes Attributes();
};

// The file names a favourites entry stands for: a folder gives its "*.qcp" files, then its "*.qzc"
// files (not searched below), each group sorted by name, the extension compared without case; a
// file gives itself. A path that is neither gives nothing, and oMissing is set.
std::vector<std::string> CartwallFavoriteFiles(const std::string& iPath, bool& oMissing);

// The tab strip: tabs of a fixed width whose caption is bold while a cart of the page is active.
class TCartwallTabBar : public QTabBar {
  Q_OBJECT
 public:
  static constexpr int kTabWidth = 200;
  explicit TCartwallTabBar(QWidget* iParent);
  void SetTabBold(int iIndex, bool iBold);
  bool TabBold(int iIndex) const;

 protected:
  QSize tabSizeHint(int iIndex) const override;
  QSize minimumTabSizeHint(int iIndex) const override;
};

class TCartwallForm : public TBaseInstanceForm {
  Q_OBJECT

 public:
  // The tab images: the green light of a page at rest and the red one of a page with carts active.
  static constexpr int kImageIdle = 0, kImageActive = 1;

  TCartwallForm(QWidget* iOwner, bool iStandalone, const TRef<ICartwallControl>& iCartwallControl,
                const TRef<IInstanceData>& iInstance);
  ~TCartwallForm() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Activates the tab whose page has exactly this file name; otherwise loads the file into a new page
  // of the cartwall and activates its tab. A file that cannot be read shows its error and adds nothing.
  void OpenPage(const std::string& iFilename);
  // A new empty page, its tab activated.
  void NewPage();
  // Closes the page of tab iIndex, asking about unsaved changes (and, with the cartwall's option,
  // about a page with carts); false while a cart of the page plays or fades out, or when refused.
  bool ClosePage(int iIndex);
  // The save question for every tab in order, stopping at the first refusal; true without tabs.
  bool SaveConfirmation();
  // Saves the page of tab iIndex through the save dialog; false when cancelled or failed.
  bool SavePage(int iIndex);
  // Whether tab iIndex's page may close: the save question for a modified page, and with
  // iAskWhenNotEmpty and the cartwall's option the question "Close page?" for one with carts.
  bool CanClosePage(int iIndex, bool iAskWhenNotEmpty);

  void SetDesignMode(bool iValue);
  bool DesignMode() const { return fDesignMode; }
  // The client height for the cartwall's rows: rows x 96 + 73 pixels.
  void ResizeVertically();
  void ResizeHorizontally() {}
  static int HeightForRows(int iRows) { return iRows * 96 + 73; }

  // Moves the page of tab iFrom to iTo in the cartwall's page list, in one update; nothing when both
  // are the same tab or either lies outside the tabs.
  void MoveTab(int iFrom, int iTo);
  // Makes the tabs follow the cartwall's page list, keeping the page forms of pages still there.
  void SyncPages();
  void UpdateTabs();
  void UpdateToolbar();
  // The cart started last over all pages (a tie goes to the later page), with its player.
  void UpdateCurrentItem();
  // The favourites' files, in menu order, from the paths of the list (see CartwallFavoriteFiles);
  // missing paths are written to the system log.
  void AddFavorites(const std::vector<std::string>& iPaths);
  // A new page for the items, its tab activated, the items placed from its first cell on.
  void DropItemsOnNewPage(const TRef<IPlaylist>& iItems);
  void ToolbarButtonClick(TCartwallToolbarButtons iButton);
  // What "EXECUTE" with iCommand does here.
  void ExecuteCommand(const std::string& iCommand);
  // The position of the current cart's source for the waveform; 0 without one.
  double GetWaveformPosition();

  void setVisible(bool iVisible) override;

  bool Standalone() const { return fStandalone; }
  QTabWidget* Pages() const { return pcPages; }
  TCartwallTabBar* TabBar() const { return fTabBar; }
  const std::vector<TCartwallPageForm*>& PageForms() const { return fPages; }
  TALButtonToolbarController<TCartwallToolbarButtons>& Toolbar() { return *fToolbar; }
  QMenu* PopupMenu() const { return poPopup; }
  QMenu* FavoritesMenu() const { return poFavorites; }
  const std::vector<std::string>& Favorites() const { return fFavorites; }
  const TRef<ICartwallPageControl>& ActivePageControl() const { return fActivePageControl; }
  const TRef<IAudioCartwallItem>& CurrentItem() const { return fCurrentItem; }
  // The current cart's waveform; present only when the graphical cueing module is loaded.
  TWaveformDisplay* WaveformDisplay() const { return fWaveformDisplay; }
  const TWaveformOptions& WaveformOptions() const { return fWaveformOptions; }
  const TRef<ICartPlayerControl>& CurrentPlayerControl() const { return fCurrentPlayerControl; }
  // The image of tab iIndex (kImageIdle or kImageActive).
  int TabImage(int iIndex) const;
  // Whether tab iIndex's close button may be pressed.
  bool TabCloseEnabled(int iIndex) const;
  TPlaylistDropTarget* DropTarget() const { return fDropTarget.get(); }
  const TCartwallSkin& Skin() const { return fSkin; }

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void showEvent(QShowEvent* iEvent) override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void FormCreate();
  void BuildControls();
  // Whether a cart of the page plays or fades out.
  static bool PageActive(const TRef<ICartwallPageControl>& iPage);
  TCartwallPageForm* PageFormAt(int iIndex) const;
  void UpdateActivePage();
  void AddPageAndShow(const TRef<ICartwallPageControl>& iPage);
  void PopupMenuAboutToShow();
  void RenamePage();
  void EditPageSettings();
  void ChooseColor();
  TColor SelectedCartColor(const TRef<IPlaylistItem>& iItem) const;
  void ToggleOnAirMode(TCartwallOnAirMode iMode);
  void ShowError(const std::string& iText);

  bool fStandalone;
  TRef<ICartwallControl> fCartwallControl;
  bool fFirstShow = true;
  TCartwallSkin fSkin;
  std::vector<TCartwallPageForm*> fPages;
  bool fDesignMode = false;
  std::unique_ptr<TALButtonToolbarController<TCartwallToolbarButtons>> fToolbar;
  TWaveformOptions fWaveformOptions;
  TWaveformDisplay* fWaveformDisplay = nullptr;
  TRef<IAudioCartwallItem> fCurrentItem;
  TRef<ICartPlayerControl> fCurrentPlayerControl;
  std::unique_ptr<TPlaylistDropTarget> fDropTarget;
  // Set while a drag of the program's own playlist items is over the window.
  bool fOwnPlaylistDrag = false;
  std::vector<std::string> fFavorites;
  TRef<ICartwallPageControl> fActivePageControl;
  std::vector<int> fTabImages;
  std::unique_ptr<QIcon> fIdleIcon, fActiveIcon;
  bool fSyncing = false;
  bool fMenuBuilt = false;

  QWidget* pnlToolbar = nullptr;
  QTabWidget* pcPages = nullptr;
  TCartwallTabBar* fTabBar = nullptr;
  QMenu* poPopup = nullptr;
  QMenu* miNumbering = nullptr;
  QMenu* miOptions = nullptr;
  QAction* miRename = nullptr;
  QAction* miPageSettings = nullptr;
  QMenu* poFavorites = nullptr;
};

}  // namespace tarvok::gui
