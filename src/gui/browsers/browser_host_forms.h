// The two layouts of the browser host: TNewBrowserHostForm stacks the browsers as pages of a
// navigation pane (TMyNavigationPane: a captioned page over selector buttons grouped at the bottom,
// one button per page), TOldBrowserHostForm puts them on the tabs of a tab widget. The main windows
// make the old one with "Show panes as tabs" (boOldStyle) and the new one otherwise:
//
//   TBaseBrowserHostForm* host = options.Contains(boOldStyle)
//       ? static_cast<TBaseBrowserHostForm*>(MakeForm<TOldBrowserHostForm>(owner, instance))
//       : MakeForm<TNewBrowserHostForm>(owner, instance);
//
// Both move from the last page to the first on "BROWSER NEXT" and from the first to the last on
// "BROWSER PREVIOUS". The pane's colours come from "skin"/"Browser" (ButtonColorFrom ... ToolPanelHeaderColorTo,
// each From/To pair a gradient), each defaulting to the pane's palette; with "Allow stack of panes to
// be minimized" (boResizablePanes) a splitter lets the buttons shrink, and the pages whose buttons no
// longer fit show as icons in a strip below them. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QWidget>

#include <string>
#include <vector>

#include "gui/browsers/browser_host.h"

class QHBoxLayout;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;

namespace tarvok {
class IConfiguration;
}  // namespace tarvok

namespace tarvok::gui {

// The pane's colours; each From/To pair is a vertical gradient.
struct TNavigationPaneColors {
  QColor ButtonFrom, ButtonTo, ButtonHotFrom, ButtonHotTo, ButtonSelectedFrom, ButtonSelectedTo, ButtonSeparator;
  QColor SplitterFrom, SplitterTo, DividerFrom, DividerTo, HeaderFrom, HeaderTo, Frame;
  QColor ToolPanelFrom, ToolPanelTo, ToolPanelHeaderFrom, ToolPanelHeaderTo;
};

// The colours over iDefaults from "skin"/"Browser", keys "ButtonColorFrom" ... "ToolPanelHeaderColorTo".
TNavigationPaneColors ReadNavigationPaneColors(const TRef<IConfiguration>& iConfig, const TNavigationPaneColors& iDefaults);

// A page of the pane: its caption, picture and hint, and the one widget that fills it.
class TMyNavPanelPage : public QWidget {
 public:
  explicit TMyNavPanelPage(QWidget* iParent = nullptr);
  void SetContent(QWidget* iContent);
  QWidget* Content() const { return fContent; }
  // Takes the content out of the page (without parent) and gives it.
  QWidget* TakeContent();
  const QString& Caption() const { return fCaption; }
  void SetCaption(const QString& iCaption);
  const QIcon& Image() const { return fImage; }
  void SetImage(const QIcon& iImage) { fImage = iImage; }
  const QString& Hint() const { return fHint; }
  void SetHint(const QString& iHint);

 private:
  friend class TMyNavigationPane;
  QWidget* fContent = nullptr;
  QString fCaption;
  QIcon fImage;
  QString fHint;
  class TMyNavPaneButton* fButton = nullptr;
  QAbstractButton* fIcon = nullptr;
};

// A selector button of the pane, drawn with the pane's gradients.
class TMyNavPaneButton : public QAbstractButton {
 public:
  TMyNavPaneButton(class TMyNavigationPane* iPane, QWidget* iParent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void enterEvent(QEnterEvent* iEvent) override;
  void leaveEvent(QEvent* iEvent) override;

 private:
  class TMyNavigationPane* fPane;
  bool fHot = false;
};

class TMyNavigationPane : public QWidget {
 public:
  static constexpr int kButtonHeight = 24;

  TMyNavigationPane(QWidget* iParent, bool iResizable);

  // The colours the palette gives.
  TNavigationPaneColors PaletteColors() const;
  const TNavigationPaneColors& Colors() const { return fColors; }
  void SetColors(const TNavigationPaneColors& iColors);
  // The menu of the page header (and of a button's right click).
  void SetHeaderMenu(QMenu* iMenu) { fHeaderMenu = iMenu; }

  // Appends the page (the pane owns it) with its button; it does not become active.
  void AddPage(TMyNavPanelPage* iPage);
  // Frees the page and its button; when pages remain and none is active, the first becomes active.
  void DeletePage(int iIndex);
  int PageCount() const { return int(fPages.size()); }
  TMyNavPanelPage* Page(int iIndex) const { return fPages.at(size_t(iIndex)); }
  // -1 while none is active.
  int ActivePageIndex() const { return fActive; }
  void SetActivePageIndex(int iIndex);
  // Shows the page's caption, hint and picture again.
  void UpdatePage(int iIndex);
  bool Resizable() const { return fSplitter != nullptr; }
  QWidget* ButtonPanel() const { return fButtonPanel; }
  QWidget* IconStrip() const { return fIconStrip; }
  QWidget* Header() const { return fHeader; }
  QSplitter* Splitter() const { return fSplitter; }
  // The pages whose buttons show (the rest are icons in the strip).
  int VisibleButtonCount() const { return fVisibleButtons; }
  // Fits the buttons into the button panel's height.
  void LayoutButtons();

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;

 private:
  friend class TMyNavPaneButton;
  void ShowHeaderMenu(const QPoint& iGlobal);

  TNavigationPaneColors fColors;
  std::vector<TMyNavPanelPage*> fPages;
  int fActive = -1;
  int fVisibleButtons = 0;
  QMenu* fHeaderMenu = nullptr;
  QWidget* fHeader = nullptr;
  QStackedWidget* fStack = nullptr;
  QWidget* fBlank = nullptr;
  QWidget* fDivider = nullptr;
  QSplitter* fSplitter = nullptr;
  QWidget* fButtonPanel = nullptr;
  QVBoxLayout* fButtonLayout = nullptr;
  QWidget* fIconStrip = nullptr;
  QHBoxLayout* fIconLayout = nullptr;
};

class TNewBrowserHostForm : public TBaseBrowserHostForm {
 public:
  using TBaseBrowserHostForm::TBaseBrowserHostForm;
  // The base's create step, then the pane with its colours.
  void AfterConstruction() override;

  void ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) override;
  void UpdateBrowserCaption(int iIndex) override;
  int GetIndex() override;
  void SetIndex(int iIndex) override;
  void AddBrowser(TBaseBrowserForm* iForm) override;
  void DeleteBrowser(int iIndex) override;

  TMyNavigationPane* Pane() const { return fPane; }

 private:
  TMyNavigationPane* fPane = nullptr;
};

class TOldBrowserHostForm : public TBaseBrowserHostForm {
 public:
  using TBaseBrowserHostForm::TBaseBrowserHostForm;
  // The base's create step, then the tabs; the header menu is the tab bar's context menu.
  void AfterConstruction() override;

  void ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) override;
  void UpdateBrowserCaption(int iIndex) override;
  int GetIndex() override;
  void SetIndex(int iIndex) override;
  void AddBrowser(TBaseBrowserForm* iForm) override;
  void DeleteBrowser(int iIndex) override;

  QTabWidget* Tabs() const { return pcMain; }

 private:
  QTabWidget* pcMain = nullptr;
};

// The host the browser options ask for: the tabs with boOldStyle, else the pane.
TBaseBrowserHostForm* CreateBrowserHost(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

}  // namespace tarvok::gui
