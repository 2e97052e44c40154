// The navigation pane, and the pane and tab layouts of the browser host.
#include "gui/browsers/browser_host_forms.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "classes/configuration.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/browsers/base_browser.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

constexpr int kPaneHeaderHeight = 24;
// Also the base of the splitter's grip: the resizable pane makes its handle two pixels higher, 4 +
// 2 = 6.
constexpr int kPaneDividerHeight = 4;
constexpr int kPaneIconStripHeight = 28;

// Packs the colour with red in the lowest byte and blue in the third, so red 0x11, green 0x22,
// blue 0x33 gives 0x332211. The alpha is dropped.
TColor ToSkinColor(const QColor& iColor) {
  return static_cast<TColor>(iColor.red() | (iColor.green() << 8) | (iColor.blue() << 16));
}

// Gives an empty icon when there is no store or the store throws, so a missing picture never stops
// a browser from being added. The navigation button tests for an empty icon and then starts its
// caption further left.
QIcon BrowserPageIcon(TBrowserImage iImage) {
  try {
    if (TPNGStore* store = PNGStore()) return QIcon(QPixmap::fromImage(store->GetPNG(BrowserImageName(iImage), 16)));
  } catch (const std::exception&) {
  }
  return QIcon();
}

void FillGradient(QPainter& iPainter, const QRect& iRect, const QColor& iFrom, const QColor& iTo) {
  // The gradient runs down the left edge of the rectangle, so colours change from top to bottom
  // and each row has one colour.
  QLinearGradient gradient(iRect.topLeft(), iRect.bottomLeft());
  gradient.setColorAt(0, iFrom);
  gradient.setColorAt(1, iTo);
  iPainter.fillRect(iRect, gradient);
}

// A strip painted with one of the pane's gradients.
class TGradientStrip : public QWidget {
 public:
  // Keeps pointers to the pane's colours, not copies: SetColors assigns into the same record, and
  // a repaint then shows the new values. Pass addresses that live as long as the strip, not those
  // of temporaries.
  TGradientStrip(QWidget* iParent, const QColor* iFrom, const QColor* iTo) : QWidget(iParent), fFrom(iFrom), fTo(iTo) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    FillGradient(painter, rect(), *fFrom, *fTo);
  }

 private:
  const QColor* fFrom;
  const QColor* fTo;
};

// The header over the active page: its caption on the header gradient; a right click opens the
// host's header menu.
class TNavPaneHeader : public QWidget {
 public:
  // The menu callback gets the position in screen coordinates, which is what ShowHeaderMenu hands
  // to the popup.
  TNavPaneHeader(QWidget* iParent, const TNavigationPaneColors* iColors, std::function<void(const QPoint&)> iMenu)
      : QWidget(iParent), fColors(iColors), fMenu(std::move(iMenu)) {
    setFixedHeight(kPaneHeaderHeight);
  }
  void SetCaption(const QString& iCaption) {
    fCaption = iCaption;
    update();
  }
  const QString& Caption() const { return fCaption; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    FillGradient(painter, rect(), fColors->HeaderFrom, fColors->HeaderTo);
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(palette().color(QPalette::WindowText));
    // The text has 6 pixels free on both sides, so it is cut to the width less 12. The bold font
    // is set before this, because the cut is measured with the painter's current font.
    painter.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(fCaption, Qt::ElideRight, width() - 12));
  }
  void contextMenuEvent(QContextMenuEvent* iEvent) override {
    if (fMenu) fMenu(iEvent->globalPos());
  }

 private:
  const TNavigationPaneColors* fColors;
  std::function<void(const QPoint&)> fMenu;
  QString fCaption;
};

// The splitter between the page and the buttons, its handle on the splitter gradient.
class TNavPaneSplitterHandle : public QSplitterHandle {
 public:
  TNavPaneSplitterHandle(Qt::Orientation iOrientation, QSplitter* iParent, const TNavigationPaneColors* iColors)
      : QSplitterHandle(iOrientation, iParent), fColors(iColors) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    FillGradient(painter, rect(), fColors->SplitterFrom, fColors->SplitterTo);
  }

 private:
  const TNavigationPaneColors* fColors;
};

class TNavPaneSplitter : public QSplitter {
 public:
  TNavPaneSplitter(QWidget* iParent, const TNavigationPaneColors* iColors)
      : QSplitter(Qt::Vertical, iParent), fColors(iColors) {}

 protected:
  // QSplitter calls this when a widget is added, not in its own constructor, so fColors is already
  // set by then.
  QSplitterHandle* createHandle() override { return new TNavPaneSplitterHandle(orientation(), this, fColors); }

 private:
  const TNavigationPaneColors* fColors;
};

// The panel of the big buttons: fits them to its height whenever it changes.
class TNavPaneButtonPanel : public QWidget {
 public:
  TNavPaneButtonPanel(QWidget* iParent, TMyNavigationPane* iPane) : QWidget(iParent), fPane(iPane) {}
  // The wished height follows the number of pages, so AddPage and DeletePage must call
  // updateGeometry after the count changes.
  QSize sizeHint() const override {
    return QSize(100, std::max(0, fPane->PageCount()) * TMyNavigationPane::kButtonHeight);
  }
  // A minimum of zero lets the user drag the splitter over the buttons. Without it their fixed
  // heights would hold the panel open and none could move to the icon strip.
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  // Dragging the splitter changes only this panel's height, not the pane's, so the pane's own
  // resize event would miss it.
  void resizeEvent(QResizeEvent* iEvent) override {
    QWidget::resizeEvent(iEvent);
    fPane->LayoutButtons();
  }

 private:
  TMyNavigationPane* fPane;
};

}  // namespace

// Starts from the defaults and overlays the values of the "Browser" skin section. Without a
// configuration the defaults come back unchanged.
TNavigationPaneColors ReadNavigationPaneColors(const TRef<IConfiguration>& iConfig,
                                               const TNavigationPaneColors& iDefaults) {
  TNavigationPaneColors colors = iDefaults;
  if (!iConfig) return colors;
  // Ties a configuration key to the colour field it fills, so one loop can read them. A new colour
  // needs its field and a row in the table below.
  struct TKey {
    const char* Name;
    QColor TNavigationPaneColors::*Field;
  };
  static constexpr TKey kKeys[] = {
      {"ButtonColorFrom", &TNavigationPaneColors::ButtonFrom},
      {"ButtonColorTo", &TNavigationPaneColors::ButtonTo},
      {"ButtonHotColorFrom", &TNavigationPaneColors::ButtonHotFrom},
      {"ButtonHotColorTo", &TNavigationPaneColors::ButtonHotTo},
      {"ButtonSelectedColorFrom", &TNavigationPaneColors::ButtonSelectedFrom},
      {"ButtonSelectedColorTo", &TNavigationPaneColors::ButtonSelectedTo},
      {"ButtonSeparatorColor", &TNavigationPaneColors::ButtonSeparator},
      {"SplitterColorFrom", &TNavigationPaneColors::SplitterFrom},
      {"SplitterColorTo", &TNavigationPaneColors::SplitterTo},
      {"DividerColorFrom", &TNavigationPaneColors::DividerFrom},
      {"DividerColorTo", &TNavigationPaneColors::DividerTo},
      {"HeaderColorFrom", &TNavigationPaneColors::HeaderFrom},
      {"HeaderColorTo", &TNavigationPaneColors::HeaderTo},
      {"FrameColor", &TNavigationPaneColors::Frame},
      {"ToolPanelColorFrom", &TNavigationPaneColors::ToolPanelFrom},
      {"ToolPanelColorTo", &TNavigationPaneColors::ToolPanelTo},
      {"ToolPanelHeaderColorFrom", &TNavigationPaneColors::ToolPanelHeaderFrom},
      {"ToolPanelHeaderColorTo", &TNavigationPaneColors::ToolPanelHeaderTo},
  };
  // The default is turned into a TColor for the call and the result back into a QColor, so even an
  // unchanged default loses its alpha here.
  for (const TKey& key : kKeys)
    colors.*key.Field = SkinColor(iConfig->ReadColor(ccSkin, "Browser", key.Name, ToSkinColor(iDefaults.*key.Field)));
  return colors;
}

// ---- TMyNavPanelPage --------------------------------------------------------------------------------

TMyNavPanelPage::TMyNavPanelPage(QWidget* iParent) : QWidget(iParent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

// The page becomes the widget's Qt parent and would delete it along with itself. An owner that
// wants to keep the widget must call TakeContent first.
void TMyNavPanelPage::SetContent(QWidget* iContent) {
  fContent = iContent;
  iContent->setParent(this);
  layout()->addWidget(iContent);
}

// Hands the content back without a parent, so deleting the page afterwards leaves it alive and the
// caller has to free it. A second call returns null.
QWidget* TMyNavPanelPage::TakeContent() {
  QWidget* content = fContent;
  fContent = nullptr;
  if (content) {
    layout()->removeWidget(content);
    // A widget without a parent is a window of its own, so it is hidden before it is detached.
    content->hide();
    content->setParent(nullptr);
  }
  return content;
}

// The button exists only once AddPage has run; before that the caption is just stored and AddPage
// copies it through UpdatePage. The pane's header is not touched here, so a caption changed later
// needs UpdatePage as well.
void TMyNavPanelPage::SetCaption(const QString& iCaption) {
  fCaption = iCaption;
  if (fButton) {
    fButton->setText(iCaption);
    fButton->update();
  }
}

void TMyNavPanelPage::SetHint(const QString& iHint) {
  fHint = iHint;
  if (fButton) fButton->setToolTip(iHint);
  if (fIcon) fIcon->setToolTip(iHint);
}

// ---- TMyNavPaneButton -------------------------------------------------------------------------------

TMyNavPaneButton::TMyNavPaneButton(TMyNavigationPane* iPane, QWidget* iParent) : QAbstractButton(iParent), fPane(iPane) {
  // The checked state mirrors the active page and is set by SetActivePageIndex; it is not a choice
  // the button keeps for itself.
  setCheckable(true);
  // LayoutButtons divides the panel's height by this same constant, so the buttons must not grow
  // or shrink.
  setFixedHeight(TMyNavigationPane::kButtonHeight);
  setIconSize(QSize(16, 16));
}

QSize TMyNavPaneButton::sizeHint() const { return QSize(100, TMyNavigationPane::kButtonHeight); }

void TMyNavPaneButton::enterEvent(QEnterEvent* iEvent) {
  fHot = true;
  update();
  QAbstractButton::enterEvent(iEvent);
}

void TMyNavPaneButton::leaveEvent(QEvent* iEvent) {
  fHot = false;
  update();
  QAbstractButton::leaveEvent(iEvent);
}

// The selected look wins over the hot one: the active page's button does not change its gradient
// under the mouse.
void TMyNavPaneButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const TNavigationPaneColors& c = fPane->Colors();
  if (isChecked())
    FillGradient(painter, rect(), c.ButtonSelectedFrom, c.ButtonSelectedTo);
  else if (fHot)
    FillGradient(painter, rect(), c.ButtonHotFrom, c.ButtonHotTo);
  else
    FillGradient(painter, rect(), c.ButtonFrom, c.ButtonTo);
  painter.setPen(c.ButtonSeparator);
  painter.drawLine(0, 0, width() - 1, 0);
  // The caption starts at 6, or at 28 after an icon (6 + 16 + 6 of gap), and ends 4 pixels before
  // the right edge. A button 100 wide with an icon leaves 100 - 28 - 4 = 68 pixels for the text.
  int x = 6;
  if (!icon().isNull()) {
    icon().paint(&painter, QRect(x, (height() - 16) / 2, 16, 16));
    x += 22;
  }
  // Set before the text is shortened, since a bold caption is wider and has to be measured in
  // bold.
  QFont bold = font();
  bold.setBold(isChecked());
  painter.setFont(bold);
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(QRect(x, 0, width() - x - 4, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   painter.fontMetrics().elidedText(text(), Qt::ElideRight, width() - x - 4));
}

// ---- TMyNavigationPane ------------------------------------------------------------------------------

TMyNavigationPane::TMyNavigationPane(QWidget* iParent, bool iResizable) : QWidget(iParent) {
  setObjectName(QStringLiteral("NavigationPane"));
  // The palette's colours are in place before the children are made; those keep pointers into
  // fColors. TNewBrowserHostForm later replaces the values with the skin's.
  fColors = PaletteColors();
  auto* layout = new QVBoxLayout(this);
  // The one-pixel margin keeps the children off the edge where paintEvent draws the frame.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);

  auto* top = new QWidget(this);
  auto* topLayout = new QVBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->setSpacing(0);
  fHeader = new TNavPaneHeader(top, &fColors, [this](const QPoint& iGlobal) { ShowHeaderMenu(iGlobal); });
  fHeader->setObjectName(QStringLiteral("NavigationPaneHeader"));
  topLayout->addWidget(fHeader);
  fStack = new QStackedWidget(top);
  // The blank page is the stack's first widget, so a page's place in the stack is one higher than
  // its index in fPages. That is why pages are switched by widget and not by stack index.
  fBlank = new QWidget(fStack);
  QPalette white = fBlank->palette();
  white.setColor(QPalette::Window, Qt::white);
  fBlank->setPalette(white);
  fBlank->setAutoFillBackground(true);
  fStack->addWidget(fBlank);
  topLayout->addWidget(fStack, 1);

  fButtonPanel = new TNavPaneButtonPanel(this, this);
  fButtonPanel->setObjectName(QStringLiteral("NavigationPaneButtons"));
  fButtonLayout = new QVBoxLayout(fButtonPanel);
  fButtonLayout->setContentsMargins(0, 0, 0, 0);
  fButtonLayout->setSpacing(0);
  // The stretch stays the last item and pushes the buttons to the top. AddPage counts on it when
  // it inserts at the page's index.
  fButtonLayout->addStretch(1);

  // The resizable pane puts the buttons in a splitter and adds a strip that shows the pages whose
  // buttons do not fit. The fixed pane has neither: fSplitter and fIconStrip stay unset, and the
  // other methods test them to tell the two kinds apart.
  if (iResizable) {
    fSplitter = new TNavPaneSplitter(this, &fColors);
    fSplitter->setObjectName(QStringLiteral("NavigationPaneSplitter"));
    fSplitter->setHandleWidth(kPaneDividerHeight + 2);
    fSplitter->setChildrenCollapsible(false);
    fSplitter->addWidget(top);
    fSplitter->addWidget(fButtonPanel);
    // When the pane changes size, the page area takes the difference and the button panel keeps
    // its height.
    fSplitter->setStretchFactor(0, 1);
    fSplitter->setStretchFactor(1, 0);
    layout->addWidget(fSplitter, 1);
    fIconStrip = new TGradientStrip(this, &fColors.ToolPanelFrom, &fColors.ToolPanelTo);
    fIconStrip->setObjectName(QStringLiteral("NavigationPaneIcons"));
    fIconStrip->setFixedHeight(kPaneIconStripHeight);
    fIconLayout = new QHBoxLayout(fIconStrip);
    fIconLayout->setContentsMargins(4, 2, 4, 2);
    fIconLayout->setSpacing(2);
    fIconLayout->addStretch(1);
    layout->addWidget(fIconStrip);
  } else {
    layout->addWidget(top, 1);
    fDivider = new TGradientStrip(this, &fColors.DividerFrom, &fColors.DividerTo);
    fDivider->setFixedHeight(kPaneDividerHeight);
    layout->addWidget(fDivider);
    layout->addWidget(fButtonPanel);
  }
  // Shows the blank page and hides the header. It has to come after both are made, as the method
  // uses them without a check.
  SetActivePageIndex(-1);
}

// Derives the colours from the widget's palette; they serve as the first colours and as the
// defaults for the skin. The factors are percentages: lighter(108) is 8% brighter, darker(104)
// slightly darker.
TNavigationPaneColors TMyNavigationPane::PaletteColors() const {
  const QPalette p = palette();
  TNavigationPaneColors c;
  c.ButtonFrom = p.color(QPalette::Button).lighter(108);
  c.ButtonTo = p.color(QPalette::Button).darker(104);
  c.ButtonHotFrom = p.color(QPalette::Light);
  c.ButtonHotTo = p.color(QPalette::Midlight);
  c.ButtonSelectedFrom = p.color(QPalette::Highlight).lighter(170);
  c.ButtonSelectedTo = p.color(QPalette::Highlight).lighter(130);
  c.ButtonSeparator = p.color(QPalette::Mid);
  c.SplitterFrom = p.color(QPalette::Button);
  c.SplitterTo = p.color(QPalette::Mid);
  c.DividerFrom = p.color(QPalette::Midlight);
  c.DividerTo = p.color(QPalette::Mid);
  c.HeaderFrom = p.color(QPalette::Button).lighter(110);
  c.HeaderTo = p.color(QPalette::Mid);
  c.Frame = p.color(QPalette::Dark);
  c.ToolPanelFrom = p.color(QPalette::Window);
  c.ToolPanelTo = p.color(QPalette::Button);
  c.ToolPanelHeaderFrom = p.color(QPalette::Midlight);
  c.ToolPanelHeaderTo = p.color(QPalette::Mid);
  return c;
}

void TMyNavigationPane::SetColors(const TNavigationPaneColors& iColors) {
  fColors = iColors;
  update();
  // The children read fColors when they paint, so a repaint is enough and no colours are passed
  // on.
  for (QWidget* w : findChildren<QWidget*>()) w->update();
}

void TMyNavigationPane::ShowHeaderMenu(const QPoint& iGlobal) {
  // The header menu works on the active browser, so it stays closed while no page is active.
  if (fHeaderMenu && fActive >= 0) fHeaderMenu->popup(iGlobal);
}

// The pane takes the page over through the stack and gives it a button and, with the splitter, a
// small icon. The page is not made active; the host's AddBrowser does that next.
void TMyNavigationPane::AddPage(TMyNavPanelPage* iPage) {
  iPage->setParent(fStack);
  fStack->addWidget(iPage);
  fPages.push_back(iPage);
  auto* button = new TMyNavPaneButton(this, fButtonPanel);
  iPage->fButton = button;
  button->setToolTip(iPage->Hint());
  // Before the stretch, after the buttons there are.
  fButtonLayout->insertWidget(int(fPages.size()) - 1, button);
  // Captures the page and looks its index up at the click, because deleting a page shifts the
  // later ones. With pages A, B, C and A deleted, C's button finds index 1, where a stored 2 would
  // be out of range.
  connect(button, &QAbstractButton::clicked, this, [this, iPage] {
    auto at = std::find(fPages.begin(), fPages.end(), iPage);
    if (at != fPages.end()) SetActivePageIndex(int(at - fPages.begin()));
  });
  button->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(button, &QWidget::customContextMenuRequested, this, [this, iPage, button](const QPoint& iPos) {
    auto at = std::find(fPages.begin(), fPages.end(), iPage);
    if (at == fPages.end()) return;
    // Activates the page before opening the menu, so that Rename applies to the browser that was
    // clicked.
    SetActivePageIndex(int(at - fPages.begin()));
    ShowHeaderMenu(button->mapToGlobal(iPos));
  });
  if (fIconStrip) {
    auto* icon = new QToolButton(fIconStrip);
    icon->setAutoRaise(true);
    icon->setCheckable(true);
    icon->setIconSize(QSize(16, 16));
    iPage->fIcon = icon;
    fIconLayout->insertWidget(int(fPages.size()) - 1, icon);
    connect(icon, &QAbstractButton::clicked, this, [this, iPage] {
      auto at = std::find(fPages.begin(), fPages.end(), iPage);
      if (at != fPages.end()) SetActivePageIndex(int(at - fPages.begin()));
    });
  }
  // Caption, image and hint were set while the page had no button, so they are copied to it now.
  UpdatePage(int(fPages.size()) - 1);
  if (fSplitter) {
    // A new page shows its button: the panel grows to hold them all.
    const QList<int> sizes = fSplitter->sizes();
    const int want = int(fPages.size()) * kButtonHeight;
    // Takes the missing height from the page area and keeps the sum: sizes 400 and 60 with 90
    // wanted become 370 and 90. The page area is never asked to go below 1. A panel that is
    // already high enough keeps its size.
    if (sizes.size() == 2 && sizes[1] < want) fSplitter->setSizes({std::max(1, sizes[0] - (want - sizes[1])), want});
  }
  fButtonPanel->updateGeometry();
  LayoutButtons();
  // Applies the unchanged active index again, so the new button and icon start with the right
  // checked state.
  SetActivePageIndex(fActive);
}

// Deletes the page with its button and icon, and also any content still inside. The host calls
// TakeContent first to keep the browser alive.
void TMyNavigationPane::DeletePage(int iIndex) {
  if (iIndex < 0 || iIndex >= PageCount()) return;
  TMyNavPanelPage* page = fPages[size_t(iIndex)];
  // Leaves the list before anything is deleted, so the loops over fPages no longer meet the page's
  // dead button.
  fPages.erase(fPages.begin() + iIndex);
  fStack->removeWidget(page);
  delete page->fButton;
  delete page->fIcon;
  delete page;
  // Keeps the same page active when an earlier one goes: active 2 with page 0 deleted becomes 1.
  // Deleting the active page itself gives -1 for the moment, which the call below turns into 0 if
  // pages remain.
  if (fActive == iIndex)
    fActive = -1;
  else if (fActive > iIndex)
    --fActive;
  // Pages remain but none is active: the first one is.
  SetActivePageIndex(fActive < 0 && !fPages.empty() ? 0 : fActive);
  fButtonPanel->updateGeometry();
  LayoutButtons();
  update();
}

// The one place where fActive takes effect: stack, header, buttons and icons follow it here. -1
// means no page; other values out of range are ignored and change nothing.
void TMyNavigationPane::SetActivePageIndex(int iIndex) {
  if (iIndex < -1 || iIndex >= PageCount()) return;
  fActive = iIndex;
  // The cast holds because the constructor makes fHeader as a TNavPaneHeader.
  auto* header = static_cast<TNavPaneHeader*>(fHeader);
  if (iIndex < 0) {
    fStack->setCurrentWidget(fBlank);
    header->SetCaption(QString());
  } else {
    fStack->setCurrentWidget(fPages[size_t(iIndex)]);
    header->SetCaption(fPages[size_t(iIndex)]->Caption());
  }
  fHeader->setVisible(iIndex >= 0);
  // A click toggles a checkable button before its handler runs, so clicking the active page's
  // button unchecks it. Setting the state for every page here checks it again.
  for (size_t i = 0; i < fPages.size(); ++i) {
    if (fPages[i]->fButton) fPages[i]->fButton->setChecked(int(i) == iIndex);
    if (fPages[i]->fIcon) static_cast<QToolButton*>(fPages[i]->fIcon)->setChecked(int(i) == iIndex);
  }
  update();
}

// Copies the page's caption, image and hint to the widgets that show them; call it after changing
// a page that is already in the pane. The header follows only if the page is the active one.
void TMyNavigationPane::UpdatePage(int iIndex) {
  if (iIndex < 0 || iIndex >= PageCount()) return;
  TMyNavPanelPage* page = fPages[size_t(iIndex)];
  if (page->fButton) {
    page->fButton->setText(page->Caption());
    page->fButton->setIcon(page->Image());
    page->fButton->setToolTip(page->Hint());
  }
  if (page->fIcon) {
    page->fIcon->setIcon(page->Image());
    page->fIcon->setToolTip(page->Hint());
  }
  if (iIndex == fActive) static_cast<TNavPaneHeader*>(fHeader)->SetCaption(page->Caption());
}

// Decides for each page whether its button or its small icon shows. It must run after a change of
// the page count or of the panel's height.
void TMyNavigationPane::LayoutButtons() {
  const int count = PageCount();
  // Without the splitter the panel is as high as all buttons; with it, as many as fit show.
  int fit = count;
  // Only whole buttons count. With buttons 30 high, a panel of 100 fits 3, so of 5 pages the first
  // 3 show buttons and the last 2 show icons.
  if (fSplitter) fit = std::clamp(fButtonPanel->height() / kButtonHeight, 0, count);
  if (!fSplitter) fButtonPanel->setFixedHeight(count * kButtonHeight);
  fVisibleButtons = fit;
  for (int i = 0; i < count; ++i) {
    TMyNavPanelPage* page = fPages[size_t(i)];
    if (page->fButton) page->fButton->setVisible(i < fit);
    if (page->fIcon) page->fIcon->setVisible(i >= fit);
  }
}

void TMyNavigationPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (fActive < 0) {
    // No page: the whole pane is white.
    painter.fillRect(rect(), Qt::white);
    return;
  }
  painter.setPen(fColors.Frame);
  // Drawn one pixel smaller, since a one-pixel pen puts the right and bottom lines just outside
  // the given rectangle.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TMyNavigationPane::resizeEvent(QResizeEvent* iEvent) {
  QWidget::resizeEvent(iEvent);
  LayoutButtons();
}

// ---- TNewBrowserHostForm ----------------------------------------------------------------------------

void TNewBrowserHostForm::AfterConstruction() {
  // The base step has to run first: the panel, its layout and the header menu used below are null
  // until the base makes them.
  TBaseBrowserHostForm::AfterConstruction();
  fPane = new TMyNavigationPane(MainPanel(), fOptions.Contains(boResizablePanes));
  fPane->SetHeaderMenu(HeaderMenu());
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // Colours the skin does not set fall back to the palette, and so do all of them when the
  // instance offers no configuration.
  fPane->SetColors(ReadNavigationPaneColors(instance ? instance->GetConfig() : nullptr, fPane->PaletteColors()));
  MainLayout()->addWidget(fPane);
}

void TNewBrowserHostForm::ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) {
  TBaseBrowserHostForm::ExecuteBrowserCommand(iCommand, iParameters);
  const int count = fPane->PageCount();
  if (count == 0) return;
  const int index = fPane->ActivePageIndex();
  // Both directions wrap around: with 3 pages, Previous goes from 0 to 2 and Next from 2 to 0.
  // With no active page (-1), Previous picks the last and Next the first.
  if (iCommand == bcPrevious)
    fPane->SetActivePageIndex(index <= 0 ? count - 1 : index - 1);
  else if (iCommand == bcNext)
    fPane->SetActivePageIndex(index + 1 >= count ? 0 : index + 1);
}

void TNewBrowserHostForm::UpdateBrowserCaption(int iIndex) {
  // Checks both counts because AddBrowser makes the page before the base lists the browser, so for
  // a moment the two differ.
  if (iIndex < 0 || iIndex >= fPane->PageCount() || iIndex >= GetCount()) return;
  TBaseBrowserForm* browser = GetBrowser(iIndex);
  TMyNavPanelPage* page = fPane->Page(iIndex);
  page->SetCaption(QString::fromStdString(browser->GetCaption()));
  page->SetHint(QString::fromStdString(browser->GetHintCaption()));
  fPane->UpdatePage(iIndex);
}

// Gives -1 while the create step has not made the pane yet, so the index can be asked for at any
// time.
int TNewBrowserHostForm::GetIndex() { return fPane ? fPane->ActivePageIndex() : -1; }

void TNewBrowserHostForm::SetIndex(int iIndex) { fPane->SetActivePageIndex(iIndex); }

// Wraps the browser in a page and activates it before the base takes it over. Pages and browsers
// are matched by index alone, so both lists must keep the same order.
void TNewBrowserHostForm::AddBrowser(TBaseBrowserForm* iForm) {
  if (!iForm) return;
  auto* page = new TMyNavPanelPage();
  page->SetCaption(QString::fromStdString(iForm->GetCaption()));
  page->SetImage(BrowserPageIcon(iForm->GetImage()));
  page->SetHint(QString::fromStdString(iForm->GetHintCaption()));
  page->SetContent(iForm);
  fPane->AddPage(page);
  // Changing a widget's parent hides it, so the browser has to be shown again inside its page.
  iForm->show();
  fPane->SetActivePageIndex(fPane->PageCount() - 1);
  TBaseBrowserHostForm::AddBrowser(iForm);
}

void TNewBrowserHostForm::DeleteBrowser(int iIndex) {
  if (iIndex < 0 || iIndex >= GetCount()) return;
  if (iIndex < fPane->PageCount()) {
    // The browser is taken out before its page is deleted. Otherwise the page would delete it as a
    // child and the base would then free it a second time.
    fPane->Page(iIndex)->TakeContent();
    fPane->DeletePage(iIndex);
  }
  TBaseBrowserHostForm::DeleteBrowser(iIndex);
}

// ---- TOldBrowserHostForm ----------------------------------------------------------------------------

void TOldBrowserHostForm::AfterConstruction() {
  TBaseBrowserHostForm::AfterConstruction();
  pcMain = new QTabWidget(MainPanel());
  pcMain->setObjectName(QStringLiteral("pcMain"));
  pcMain->setDocumentMode(false);
  // The tabs stay on one line and scroll.
  pcMain->setUsesScrollButtons(true);
  pcMain->tabBar()->setExpanding(false);
  // Captions are shown in full; when the tabs no longer fit, the scroll buttons reach the rest.
  pcMain->setElideMode(Qt::ElideNone);
  pcMain->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pcMain->tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint& iPos) {
    const int tab = pcMain->tabBar()->tabAt(iPos);
    // A right click beside the tabs hits none and opens no menu.
    if (tab < 0) return;
    // The menu acts on the active browser, so the clicked tab is made current first.
    pcMain->setCurrentIndex(tab);
    HeaderMenu()->popup(pcMain->tabBar()->mapToGlobal(iPos));
  });
  MainLayout()->addWidget(pcMain);
}

void TOldBrowserHostForm::ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) {
  TBaseBrowserHostForm::ExecuteBrowserCommand(iCommand, iParameters);
  const int count = pcMain->count();
  if (count == 0) return;
  const int index = pcMain->currentIndex();
  // Wraps around as in the pane layout: with 3 tabs, Previous goes from 0 to 2 and Next from 2 to
  // 0.
  if (iCommand == bcPrevious)
    pcMain->setCurrentIndex(index <= 0 ? count - 1 : index - 1);
  else if (iCommand == bcNext)
    pcMain->setCurrentIndex(index + 1 >= count ? 0 : index + 1);
}

// Only the caption is shown on a tab; the hint caption is not used in this layout.
void TOldBrowserHostForm::UpdateBrowserCaption(int iIndex) {
  if (iIndex < 0 || iIndex >= pcMain->count() || iIndex >= GetCount()) return;
  pcMain->setTabText(iIndex, QString::fromStdString(GetBrowser(iIndex)->GetCaption()));
}

int TOldBrowserHostForm::GetIndex() { return pcMain ? pcMain->currentIndex() : -1; }

void TOldBrowserHostForm::SetIndex(int iIndex) {
  // Unlike the pane, the tabs cannot be set to no active page: -1 is ignored and the current tab
  // stays.
  if (iIndex >= 0 && iIndex < pcMain->count()) pcMain->setCurrentIndex(iIndex);
}

void TOldBrowserHostForm::AddBrowser(TBaseBrowserForm* iForm) {
  if (!iForm) return;
  // The browser itself is the tab's page, without a wrapper, so the tab widget becomes its Qt
  // parent until DeleteBrowser detaches it.
  const int tab = pcMain->addTab(iForm, BrowserPageIcon(iForm->GetImage()), QString::fromStdString(iForm->GetCaption()));
  iForm->show();
  pcMain->setCurrentIndex(tab);
  TBaseBrowserHostForm::AddBrowser(iForm);
}

void TOldBrowserHostForm::DeleteBrowser(int iIndex) {
  if (iIndex < 0 || iIndex >= GetCount()) return;
  if (iIndex < pcMain->count()) {
    // Fetched before the tab is removed, since afterwards the same index means the next tab or
    // none.
    QWidget* page = pcMain->widget(iIndex);
    pcMain->removeTab(iIndex);
    if (page) {
      page->hide();
      // removeTab does not delete the page widget but leaves it a child of the tab widget.
      // Detaching it leaves the base as the only one to free it.
      page->setParent(nullptr);
    }
  }
  TBaseBrowserHostForm::DeleteBrowser(iIndex);
}

// ---- the choice -------------------------------------------------------------------------------------

TBaseBrowserHostForm* CreateBrowserHost(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  // Read here only to choose the class; the form reads the options for itself when it is
  // constructed.
  const TBrowserOptions options = ReadBrowserOptions(instance ? instance->GetConfig() : nullptr);
  if (options.Contains(boOldStyle)) return MakeForm<TOldBrowserHostForm>(iOwner, iInstance);
  return MakeForm<TNewBrowserHostForm>(iOwner, iInstance);
}

}  // namespace tarvok::gui
