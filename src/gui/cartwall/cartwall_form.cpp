// The cartwall window: its toolbar and tabs, following the cartwall's page list, opening, saving and
// closing pages, the favourites, design mode, drops and the show/hide commands.
#include "gui/cartwall/cartwall_form.h"

#include <QAction>
#include <QActionGroup>
#include <QDragEnterEvent>
#include <QIcon>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QRadialGradient>
#include <QStyleOptionTab>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <utility>

#include "classes/common_subsequence.h"
#include "classes/configuration.h"
#include "classes/remote_controller.h"
#include "engine/cartwall/cartwall_page.h"
#include "engine/cartwall/cartwall_page_list.h"
#include "gui/base/clipboard.h"
#include "gui/base/color_dialog.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/cartwall/cartwall_page_form.h"
#include "gui/cartwall/cartwall_page_view.h"
#include "gui/waveform/waveform_display.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "processing/peak_data.h"
#include "services/module.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

namespace fs = std::filesystem;

// TColor holds red in its lowest byte, so 0x0000FF is full red here, while the QColor calls in
// this code take red first.
constexpr TColor kCartwallRed = 0x0000FF;
constexpr TColor kCartwallWhite = 0xFFFFFF;
constexpr TColor kCartwallLime = 0x00FF00;
constexpr int kCartwallTabFontPixels = 13;
constexpr const char* kCartwallPageFilter = "Cartwall Page (*.qcp)";
constexpr const char* kCartSetFilter = "Cart Set (*.qzc)";
constexpr const char* kCartwallAllFilter = "All Files (*)";

// Identity of a page whichever of its interfaces is at hand.
const void* PageIdentity(ICartwallPageControl* iPage) { return iPage ? dynamic_cast<const void*>(iPage) : nullptr; }

// A 16-pixel tab light: the station's picture of the name when its images folder has one, else a
// lit lamp drawn in the colour.
QIcon CartwallTabLight(const char* iName, QColor iColor) {
  // Any std::exception from the lookup or the conversion counts as "no picture": the handler is
  // empty and control falls through to the drawn lamp, so a tab gets an icon in either case.
  try {
    return QIcon(QPixmap::fromImage(PNGStore()->GetPNG(iName, 16)));
  } catch (const std::exception&) {
  }
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The glow starts at (6, 6) while the lamp drawn below spans 2.5 to 13.5 and so has its centre
  // at (8, 8). The shift to the upper left makes the flat circle look lit.
  QRadialGradient glow(QPointF(6, 6), 8);
  glow.setColorAt(0, iColor.lighter(170));
  glow.setColorAt(1, iColor.darker(130));
  p.setBrush(glow);
  p.setPen(QPen(iColor.darker(200), 1));
  p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  // The painter has to let go of the pixmap before the icon takes it, since p would otherwise
  // still be active on it when QIcon copies it.
  p.end();
  return QIcon(pixmap);
}

// Draws the caption of a tab whose page has active carts in bold.
class TCartwallTabStyle : public QProxyStyle {
 public:
  explicit TCartwallTabStyle(TCartwallTabBar* iBar) : fBar(iBar) {}
  void drawControl(ControlElement iElement, const QStyleOption* iOption, QPainter* iPainter,
                   const QWidget* iWidget) const override {
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(iOption);
    // Only the label of a bold tab on this very bar takes the special path; shapes, close buttons
    // and other widgets go to the wrapped style unchanged.
    if (iElement != CE_TabBarTabLabel || !tab || iWidget != fBar || !Bold(tab->rect)) {
      QProxyStyle::drawControl(iElement, iOption, iPainter, iWidget);
      return;
    }
    // The option is const, so a copy carries the change. Both the metrics and the painter's font
    // must be bold: one measures the caption for eliding, the other draws it. The save and restore
    // keep the bold face from spreading to whatever the painter draws next.
    QStyleOptionTab bold(*tab);
    QFont font = iPainter->font();
    font.setBold(true);
    bold.fontMetrics = QFontMetrics(font);
    iPainter->save();
    iPainter->setFont(font);
    QProxyStyle::drawControl(iElement, &bold, iPainter, iWidget);
    iPainter->restore();
  }

 private:
  bool Bold(const QRect& iRect) const {
    // The tab is recognised by comparing its rectangle with that of each tab in the strip. A
    // rectangle that matches none of them draws in the normal face.
    for (int i = 0; i < fBar->count(); ++i)
      if (fBar->tabRect(i) == iRect) return fBar->TabBold(i);
    return false;
  }
  TCartwallTabBar* fBar;
};

// The page control: a tab widget over the cartwall's tab strip.
class TCartwallPageTabs : public QTabWidget {
 public:
  // QTabWidget::setTabBar is protected, which is why a subclass is needed. Qt wants the strip
  // replaced before the first page is added, so it happens in the constructor.
  TCartwallPageTabs(QWidget* iParent, TCartwallTabBar* iBar) : QTabWidget(iParent) { setTabBar(iBar); }
};

}  // namespace

TToolbarAttributes TToolbarTraits<TCartwallToolbarButtons>::Attributes() {
  TToolbarAttributes a;
  a.ImagePrefix = "cartwall";
  a.ImageSize = 22;
  a.DefaultWidth = 40;
  a.FontSize = 16;
  a.ShowCaptions = false;
  a.FullWidth = false;
  // The colour button has no image because its face is the information: UpdateToolbar paints it in
  // the selected cart's colour. On-air and PFL likewise show a caption instead of an image.
  a.Buttons = {
      {ctbMenu, {.MarginRight = 4}},
      {ctbFavorites, {.MarginRight = 4}},
      {ctbClosePage, {.MarginRight = 4}},
      {ctbDesignMode, {.MarginRight = 4}},
      {ctbColor, {.MarginRight = 4, .NoImage = true}},
      {ctbWaveform, {.MarginRight = 4, .PanelOnly = true, .DoubleBuffered = true}},
      {ctbOnAir, {.Align = TToolbarAlign::Right, .Width = 120, .NoImage = true, .ShowCaption = true}},
      {ctbPFL, {.Align = TToolbarAlign::Right, .Width = 100, .MarginRight = 4, .NoImage = true, .ShowCaption = true}},
      {ctbNext, {.Align = TToolbarAlign::Right, .Width = 80}},
  };
  return a;
}

// Turns one favourites entry into the files it stands for. A folder gives its pages first and then
// its sets, each group sorted, without going into subfolders: b.qcp, a.QZC and A.qcp come back as
// A.qcp, b.qcp, a.QZC. An existing path that is no folder is returned as it is, whatever its
// extension. Only a path that does not exist sets oMissing; an empty folder gives an empty list
// without it.
std::vector<std::string> CartwallFavoriteFiles(const std::string& iPath, bool& oMissing) {
  oMissing = false;
  std::error_code error;
  const fs::path path(iPath);
  if (fs::is_directory(path, error)) {
    std::vector<std::string> pages, sets;
    // The error_code overloads keep a folder that cannot be read from throwing. A failed open or
    // step ends the loop, and the files found up to then are still returned.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      // A separate error code for the single entry: sharing the loop's one would let a single
      // unreadable entry end the whole listing instead of being skipped.
      std::error_code fileError;
      if (!it->is_regular_file(fileError)) continue;
      // Upper-casing makes the match independent of case, so page.qcp and PAGE.QCP are both taken.
      const std::string extension = UpperAscii(it->path().extension().string());
      if (extension == ".QCP")
        pages.push_back(it->path().string());
      else if (extension == ".QZC")
        sets.push_back(it->path().string());
    }
    std::sort(pages.begin(), pages.end());
    std::sort(sets.begin(), sets.end());
    pages.insert(pages.end(), sets.begin(), sets.end());
    return pages;
  }
  if (fs::exists(path, error)) return {iPath};
  oMissing = true;
  return {};
}

// ---- TCartwallTabBar ---------------------------------------------------------------------------------

TCartwallTabBar::TCartwallTabBar(QWidget* iParent) : QTabBar(iParent) {
  setObjectName("pcPagesTabs");
  auto* style = new TCartwallTabStyle(this);
  // setStyle does not take ownership of the style, so the bar becomes its parent and deletes it.
  style->setParent(this);
  setStyle(style);
  QFont tabFont("Tahoma");
  tabFont.setPixelSize(kCartwallTabFontPixels);
  setFont(tabFont);
  setTabsClosable(true);
  setMovable(true);
  setElideMode(Qt::ElideRight);
  setExpanding(false);
  setUsesScrollButtons(true);
}

// The flag is kept in the tab's own data, so it travels with the tab when the user drags it
// elsewhere. An unchanged value returns early and costs no repaint, which matters because
// UpdateTabs calls this for each tab on each page change.
void TCartwallTabBar::SetTabBold(int iIndex, bool iBold) {
  if (TabBold(iIndex) == iBold) return;
  setTabData(iIndex, iBold);
  update(tabRect(iIndex));
}

// A tab without data, or an index outside the strip, yields an invalid QVariant, which reads as
// false.
bool TCartwallTabBar::TabBold(int iIndex) const { return tabData(iIndex).toBool(); }

// The width is the same for all tabs and only the height comes from Qt, so a longer caption or the
// bold face does not shift the neighbours; a caption that does not fit is elided.
QSize TCartwallTabBar::tabSizeHint(int iIndex) const {
  return {kTabWidth, QTabBar::tabSizeHint(iIndex).height()};
}

// With the minimum equal to the hint, tabs do not shrink when the strip gets crowded; the scroll
// buttons take over instead.
QSize TCartwallTabBar::minimumTabSizeHint(int iIndex) const { return tabSizeHint(iIndex); }

// ---- TCartwallForm: creation ---------------------------------------------------------------------------

TCartwallForm::TCartwallForm(QWidget* iOwner, bool iStandalone, const TRef<ICartwallControl>& iCartwallControl,
                             const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance), fStandalone(iStandalone), fCartwallControl(iCartwallControl) {
  setObjectName("CartwallForm");
  // Its own top-level window standalone; docked, a part of its owner.
  if (fStandalone) setWindowFlags(Qt::Window);
  setWindowTitle("Cartwall");
  resize(690, 408);
  BuildControls();
}

// Defined here because unique_ptr members need their complete types where the destructor is
// generated. The actual teardown is done in BeforeDestruction.
TCartwallForm::~TCartwallForm() = default;

// Creates the fixed widgets and menus only. Signals, toolbar buttons and page tabs follow in
// FormCreate, and the numbering and options submenus stay empty until the popup opens.
void TCartwallForm::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlToolbar = new QWidget(this);
  pnlToolbar->setObjectName("pnlToolbar");
  pnlToolbar->setFixedHeight(40);
  pnlToolbar->setContentsMargins(3, 3, 3, 3);
  layout->addWidget(pnlToolbar);

  fTabBar = new TCartwallTabBar(this);
  pcPages = new TCartwallPageTabs(this, fTabBar);
  pcPages->setObjectName("pcPages");
  pcPages->setDocumentMode(true);
  layout->addWidget(pcPages, 1);

  poPopup = new QMenu(this);
  poPopup->setObjectName("poPopup");
  miRename = poPopup->addAction("Rename Page");
  miRename->setObjectName("miRename");
  miPageSettings = poPopup->addAction("Page Settings...");
  miPageSettings->setObjectName("miPageSettings");
  poPopup->addSeparator();
  miNumbering = poPopup->addMenu("Numbering");
  miNumbering->setObjectName("miNumbering");
  miOptions = poPopup->addMenu("Options");
  miOptions->setObjectName("miOptions");
  poFavorites = new QMenu(this);
  poFavorites->setObjectName("poFavorites");
}

void TCartwallForm::AfterConstruction() {
  TBaseInstanceForm::AfterConstruction();
  FormCreate();
}

// The order matters: skin and icons come first because SyncPages hands them to the page forms and
// tabs, the toolbar comes before the code that shows or hides its buttons, and the first SyncPages
// runs last, when signals and observers are in place. An instance that is no ITarvokInstance, or
// one without configuration, leaves the built-in defaults.
void TCartwallForm::FormCreate() {
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  const TRef<IConfiguration> config = tarvok ? tarvok->GetConfig() : nullptr;
  if (config) fSkin.Load(*config);
  fIdleIcon = std::make_unique<QIcon>(CartwallTabLight("ledlightgreen", QColor(0x40, 0xE0, 0x40)));
  fActiveIcon = std::make_unique<QIcon>(CartwallTabLight("ledred", QColor(0xE0, 0x20, 0x20)));

  fToolbar = std::make_unique<TALButtonToolbarController<TCartwallToolbarButtons>>(pnlToolbar);
  fToolbar->SetOnButtonClick([this](TCartwallToolbarButtons iButton) {
    RunGuarded([&] { ToolbarButtonClick(iButton); }, this);
  });
  // Only the two active states are recoloured, so a button that is off keeps its normal look.
  // On-air becomes red with white text, PFL becomes lime with its font colour untouched.
  for (TButtonState state : {bsActive, bsActiveHover}) {
    TALButtonSkin& onAir = fToolbar->GetSkin(ctbOnAir);
    onAir.SetColor(state, kCartwallRed);
    onAir.GetFont(state).Color = kCartwallWhite;
    fToolbar->GetSkin(ctbPFL).SetColor(state, kCartwallLime);
  }
  fToolbar->SetPopupMenu(ctbMenu, poPopup);
  fToolbar->SetPopupMenu(ctbFavorites, poFavorites);

  pnlToolbar->setVisible(!config || config->ReadOnOff(ccSkin, "Cartwall", "ToolbarVisible", true));
  fWaveformOptions = TWaveformOptions{woVisible, woCurrentPositionLine, woCurrentPositionColor, woCueData, woMouseNavigation};
  // The set just built doubles as the default passed to the configuration.
  if (config)
    fWaveformOptions = TEnumSet<TWaveformOptions>::FromConfig(config, ccGUI, "Cartwall", "Waveform", "", fWaveformOptions);
  // The waveform of the current cart comes with the graphical cueing module; without it its panel
  // stays hidden, whatever the options say.
  fToolbar->SetVisible(ctbWaveform, false);
  if (QWidget* panel = fToolbar->GetButtonPanel(ctbWaveform);
      panel != nullptr && tarvok && FindModule<IGraphicalCueingModule>(tarvok, false)) {
    fWaveformDisplay = new TWaveformDisplay(panel, fInstance);
    fWaveformDisplay->setObjectName("WaveformDisplay");
    fWaveformDisplay->SetOptions(fWaveformOptions);
    // The display asks for the position through this callback, so the window does not have to push
    // each change of the playing cart to it.
    fWaveformDisplay->OnGetPosition = [this](TWaveformDisplay&) { return GetWaveformPosition(); };
    auto* fill = new QVBoxLayout(panel);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(fWaveformDisplay);
    fToolbar->SetVisible(ctbWaveform, fWaveformOptions.Contains(woVisible));
  }

  if (config) {
    const TRef<IStrings> items = config->ReadSectionItems(ccGUI, "Cartwall Favorites");
    std::vector<std::string> paths;
    // A missing section can come back as a null list, which the loop condition treats as empty.
    for (int i = 0; items && i < items->GetCount(); ++i) paths.push_back(items->GetItem(i));
    AddFavorites(paths);
  }
  // AddFavorites sets this too, but it is not called without configuration; this line hides the
  // button in that case.
  fToolbar->SetVisible(ctbFavorites, !fFavorites.empty());

  connect(poPopup, &QMenu::aboutToShow, this, [this] { PopupMenuAboutToShow(); });
  connect(miRename, &QAction::triggered, this, [this] { RunGuarded([this] { RenamePage(); }, this); });
  connect(miPageSettings, &QAction::triggered, this, [this] { RunGuarded([this] { EditPageSettings(); }, this); });
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& iAt) { poPopup->popup(mapToGlobal(iAt)); });
  // The strip needs its own policy and handler because the requested point is relative to the
  // widget that sends it; mapping it with the form's mapToGlobal would open the menu in the wrong
  // place.
  fTabBar->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(fTabBar, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& iAt) { poPopup->popup(fTabBar->mapToGlobal(iAt)); });

  connect(pcPages, &QTabWidget::currentChanged, this, [this](int) {
    // While SyncPages inserts and removes tabs, Qt reports current-tab changes at moments when
    // fPages and the tabs do not match. Those are ignored, and SyncPages makes the updates itself
    // at the end.
    if (fSyncing) return;
    UpdateActivePage();
    UpdateCurrentItem();
    UpdateToolbar();
  });
  connect(fTabBar, &QTabBar::tabCloseRequested, this,
          [this](int iIndex) { RunGuarded([&] { ClosePage(iIndex); }, this); });
  connect(fTabBar, &QTabBar::tabMoved, this, [this](int iFrom, int iTo) {
    // The strip and the stack moved already; the forms and the page list follow.
    if (fSyncing || iFrom == iTo || iFrom < 0 || iTo < 0 || iFrom >= static_cast<int>(fPages.size()) ||
        iTo >= static_cast<int>(fPages.size()))
      return;
    TCartwallPageForm* form = fPages[static_cast<size_t>(iFrom)];
    // Taking the form out first makes iTo the final position: moving tab 0 to 2 in A, B, C leaves
    // B, C after the erase, and inserting at 2 gives B, C, A, the same order the strip shows.
    fPages.erase(fPages.begin() + iFrom);
    fPages.insert(fPages.begin() + iTo, form);
    RunGuarded(
        [&] {
          const TRef<ICartwallPageControlList> list = fCartwallControl->GetPages();
          InUpdate(*list, [&] {
            // The page is looked up in the list rather than assumed to be at iFrom. One that has
            // meanwhile left the list gives a negative index and is not moved.
            const int from = list->IndexOf(TRef<IInterface>(form->PageControl().Get()));
            if (from >= 0) list->Move(from, iTo);
          });
        },
        this);
    // When the list took the move, the orders agree and all forms are kept. When it did not, this
    // brings the tabs back to the list's order.
    SyncPages();
  });

  // Observing starts before the first SyncPages, so a page added or removed in between still gets
  // reported. BeforeDestruction ends both observations.
  if (fCartwallControl) fMessageQueue->BeginObserve(fCartwallControl.Get());
  if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) fMessageQueue->BeginObserve(remotes);
  SyncPages();
  UpdateToolbar();
  // Arms showEvent, which sets up the drop handling the first time the window appears.
  fFirstShow = true;
}

// Takes things down against the direction of data flow: messages stop first so that none reaches a
// deleted page form, then the drop handling goes, then the pages, and the toolbar and references
// last. The message queue is tested because it may be null here.
void TCartwallForm::BeforeDestruction() {
  if (fMessageQueue) {
    if (fCartwallControl) fMessageQueue->EndObserve(fCartwallControl.Get());
    if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) fMessageQueue->EndObserve(remotes);
  }
  // Qt ignores the removal of a filter that was not installed, so a form that was never shown
  // needs no special case.
  removeEventFilter(this);
  fDropTarget.reset();
  // Stays set from here on: deleting a page form removes its tab and changes the current one, and
  // the handler must not run over the half-deleted fPages.
  fSyncing = true;
  for (TCartwallPageForm* form : fPages) delete form;
  fPages.clear();
  // With the toolbar gone, UpdateToolbar returns at once if something still calls it.
  fToolbar.reset();
  fCurrentItem = nullptr;
  fCurrentPlayerControl = nullptr;
  fActivePageControl = nullptr;
  TBaseInstanceForm::BeforeDestruction();
}

void TCartwallForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceForm::showEvent(iEvent);
  if (!fFirstShow) return;
  fFirstShow = false;
  // Drops on the window outside the pages (toolbar, tab strip) make a new page.
  fDropTarget = std::make_unique<TPlaylistDropTarget>(fInstance, this);
  fDropTarget->OnCanDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>&, bool& oAccept) {
    // Files from other programs always; the program's own playlist items only onto an empty cartwall,
    // where there is no page to drop them on.
    oAccept = !fOwnPlaylistDrag || fPages.empty();
  };
  fDropTarget->OnDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems) { DropItemsOnNewPage(iItems); };
  // Installed after the drop target's filter, so it sees each drag first.
  installEventFilter(this);
}

bool TCartwallForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched == this && iEvent->type() == QEvent::DragEnter) {
    const QMimeData* data = static_cast<QDragEnterEvent*>(iEvent)->mimeData();
    // The drop callback receives a playlist but not the mime data, so the origin of the drag is
    // noted on entry and read by OnCanDrop for the rest of that drag. The event then goes on
    // through the base class and is not consumed here.
    fOwnPlaylistDrag = data && data->hasFormat(RegisterClipboardFormatName("Tarvok Playlist"));
  }
  return TBaseInstanceForm::eventFilter(iWatched, iEvent);
}

void TCartwallForm::setVisible(bool iVisible) {
  // The state is compared before and after the base call, so only a real change is broadcast:
  // showing a visible window again sends nothing. isHidden looks at this widget's own state, so a
  // docked cartwall inside a hidden owner does not count as hidden.
  const bool wasHidden = isHidden();
  TBaseInstanceForm::setVisible(iVisible);
  if (!fMessageQueue || !fInstance || wasHidden == isHidden()) return;
  fInstance->GetMessageDispatcher()->BroadcastMessage(
      MakeRef<TBaseMessage>(isHidden() ? "CARTWALL_HIDE" : "CARTWALL_SHOW", TObjectID(0)));
}

// ---- pages -------------------------------------------------------------------------------------------

bool TCartwallForm::PageActive(const TRef<ICartwallPageControl>& iPage) {
  // A page is active exactly when the page list's own rule forbids closing it, which keeps the
  // bold tab, the disabled close button and the refusal in ClosePage in agreement. A null page is
  // not active.
  return iPage && !TCartwallPageControlList::CanClosePage(iPage);
}

TCartwallPageForm* TCartwallForm::PageFormAt(int iIndex) const {
  // Callers pass currentIndex() straight in, which is -1 without tabs; that and any other index
  // outside the range gives null.
  if (iIndex < 0 || iIndex >= static_cast<int>(fPages.size())) return nullptr;
  return fPages[static_cast<size_t>(iIndex)];
}

void TCartwallForm::SyncPages() {
  // Brings tabs and forms in line with the cartwall's page list while keeping as many forms as
  // possible. The longest common run of old and new order survives; everything else is deleted or
  // built. With forms A, B, C and list A, C, D the run is A, C: B goes and D is built at index 2.
  // For list B, C, A the run is B, C, so A's form is deleted and made anew at the end.
  if (!fCartwallControl) return;
  // Noted before any tab is removed, since removal lets Qt choose another current tab. The
  // reference also keeps the page alive for the comparison further down.
  const TRef<ICartwallPageControl> remembered = fActivePageControl;
  std::vector<TRef<ICartwallPageControl>> pages;
  {
    const TRef<ICartwallPageControlList> list = fCartwallControl->GetPages();
    // The pages are copied under the lock and the lock ends with this block, so it is not held
    // while forms are deleted and built.
    TReadLock lock(*list);
    for (int i = 0; i < list->GetCount(); ++i) pages.push_back(list->GetItem(i));
  }
  std::vector<const void*> a, b;
  for (TCartwallPageForm* form : fPages) a.push_back(PageIdentity(form->PageControl().Get()));
  for (const auto& page : pages) b.push_back(PageIdentity(page.Get()));
  const std::vector<const void*> common = LongestCommonSubsequence(a, b);

  fSyncing = true;
  // Forms whose page left the common run go with their tabs.
  std::vector<TCartwallPageForm*> kept;
  size_t k = 0;
  // tab counts only the tabs that stay, because each removal moves the following ones down. Going
  // from A, B, C to A, C, B is removed at 1 and C is then found at 1, not 2.
  int tab = 0;
  for (size_t i = 0; i < fPages.size(); ++i) {
    if (k < common.size() && a[i] == common[k]) {
      kept.push_back(fPages[i]);
      ++k;
      ++tab;
      continue;
    }
    // removeTab takes the page out of the widget without deleting it, hence the delete that
    // follows.
    pcPages->removeTab(tab);
    delete fPages[i];
  }
  fPages.clear();

  k = 0;
  for (size_t j = 0; j < pages.size(); ++j) {
    if (k < kept.size() && PageIdentity(kept[k]->PageControl().Get()) == b[j]) {
      fPages.push_back(kept[k++]);
      continue;
    }
    TCartwallPageForm* form = nullptr;
    RunGuarded(
        [&] {
          form = MakeForm<TCartwallPageForm>(nullptr, &fSkin, pages[j], fCartwallControl, fInstance);
          form->SetDesignMode(fDesignMode);
          // One page's request switches the whole window: SetDesignMode passes the new value to
          // all page forms, including the one that asked.
          form->OnToggleDesignMode = [this](TCartwallPageForm*) { SetDesignMode(!fDesignMode); };
          form->OnSelectionChange = [this](TCartwallPageForm*) { UpdateToolbar(); };
          // The position is the number of forms so far and not j, so a page whose form could not
          // be made leaves no gap and tab i keeps belonging to fPages[i].
          pcPages->insertTab(static_cast<int>(fPages.size()), form, *fIdleIcon, QString());
          form->ForceResize();
        },
        this);
    if (form) fPages.push_back(form);
  }
  if (remembered)
    for (size_t i = 0; i < fPages.size(); ++i)
      if (fPages[i]->PageControl().Get() == remembered.Get()) pcPages->setCurrentIndex(static_cast<int>(i));
  fSyncing = false;

  // Done once here in place of the updates that were suppressed during the rebuild. If the
  // remembered page is gone, whichever tab Qt made current becomes the active page.
  UpdateActivePage();
  UpdateTabs();
  UpdateToolbar();
}

void TCartwallForm::UpdateActivePage() {
  TCartwallPageForm* form = PageFormAt(pcPages->currentIndex());
  // Without tabs the form is null, and the cartwall is told that no page is active.
  fActivePageControl = form ? form->PageControl() : nullptr;
  if (fCartwallControl) fCartwallControl->SetActivePage(fActivePageControl);
}

void TCartwallForm::UpdateTabs() {
  // Which side of a tab carries the close button depends on the style, so it is asked for rather
  // than assumed.
  const auto closeSide = static_cast<QTabBar::ButtonPosition>(
      fTabBar->style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, fTabBar));
  // Relies on tab i showing fPages[i]. The image list is rebuilt to the current number of pages,
  // so no entry of a removed tab remains.
  fTabImages.assign(fPages.size(), kImageIdle);
  for (int i = 0; i < static_cast<int>(fPages.size()); ++i) {
    const TRef<ICartwallPageControl> page = fPages[static_cast<size_t>(i)]->PageControl();
    std::string caption = page->GetCaption();
    if (caption.empty()) caption = Tr("(Untitled)");
    // The star goes before the replacement caption too: an unnamed, modified page shows as
    // "*(Untitled)".
    if (page->GetModified()) caption = "*" + caption;
    const bool busy = PageActive(page);
    pcPages->setTabText(i, QString::fromStdString(caption));
    pcPages->setTabIcon(i, busy ? *fActiveIcon : *fIdleIcon);
    pcPages->setTabToolTip(i, QString::fromStdString(page->GetFilename()));
    fTabBar->SetTabBold(i, busy);
    fTabImages[static_cast<size_t>(i)] = busy ? kImageActive : kImageIdle;
    if (QWidget* close = fTabBar->tabButton(i, closeSide)) close->setEnabled(!busy);
  }
  UpdateCurrentItem();
}

int TCartwallForm::TabImage(int iIndex) const {
  // Gives -1 for an index without a tab, which is distinct from an image index.
  return iIndex >= 0 && iIndex < static_cast<int>(fTabImages.size()) ? fTabImages[static_cast<size_t>(iIndex)] : -1;
}

bool TCartwallForm::TabCloseEnabled(int iIndex) const {
  const auto closeSide = static_cast<QTabBar::ButtonPosition>(
      fTabBar->style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, fTabBar));
  QWidget* close = fTabBar->tabButton(iIndex, closeSide);
  return close && close->isEnabled();
}

void TCartwallForm::AddPageAndShow(const TRef<ICartwallPageControl>& iPage) {
  const TRef<ICartwallPageControlList> list = fCartwallControl->GetPages();
  // Syncing right after the change makes the new form exist before its tab is selected. A page
  // list notification that arrives later finds the tabs already in line and rebuilds nothing.
  InUpdate(*list, [&] { list->Add(TRef<IInterface>(iPage.Get())); });
  SyncPages();
  for (size_t i = 0; i < fPages.size(); ++i)
    if (fPages[i]->PageControl().Get() == iPage.Get()) pcPages->setCurrentIndex(static_cast<int>(i));
}

void TCartwallForm::NewPage() {
  if (!fCartwallControl) return;
  AddPageAndShow(fCartwallControl->CreatePage());
}

void TCartwallForm::OpenPage(const std::string& iFilename) {
  if (!fCartwallControl) return;
  // A file that is already open is brought to the front instead of being loaded twice. The names
  // are compared as plain strings.
  for (size_t i = 0; i < fPages.size(); ++i)
    if (fPages[i]->PageControl()->GetFilename() == iFilename) {
      pcPages->setCurrentIndex(static_cast<int>(i));
      return;
    }
  const TRef<ICartwallPageControl> page = fCartwallControl->CreatePage();
  // The page is loaded before it joins the list, so a failed load shows an error and leaves
  // neither a tab nor a list entry behind.
  try {
    page->LoadFromFile(iFilename);
    // A document of another kind loads nothing and leaves the page without file name and caption.
    if (page->GetFilename().empty() && page->GetCaption().empty())
      throw EMessage(Format(Tr("%s is no cartwall page or cart set"), iFilename.c_str()));
  } catch (const std::exception& e) {
    ShowError(e.what());
    return;
  }
  AddPageAndShow(page);
}

bool TCartwallForm::ClosePage(int iIndex) {
  TCartwallPageForm* form = PageFormAt(iIndex);
  if (!form) return false;
  // Held in a reference of its own because SyncPages deletes the form before this method is done.
  const TRef<ICartwallPageControl> page = form->PageControl();
  // A cart still sounding would be cut off the air, a fading one as much as a playing one.
  if (PageActive(page)) return false;
  if (!CanClosePage(iIndex, true)) return false;
  const TRef<ICartwallPageControlList> list = fCartwallControl->GetPages();
  bool deleted = false;
  InUpdate(*list, [&] {
    // The index is looked up after the questions, not before: the list can change while a dialog
    // is open, and a page no longer in it gives false.
    const int index = list->IndexOf(TRef<IInterface>(page.Get()));
    deleted = index >= 0 && list->Delete(index);
  });
  SyncPages();
  return deleted;
}

bool TCartwallForm::CanClosePage(int iIndex, bool iAskWhenNotEmpty) {
  TCartwallPageForm* form = PageFormAt(iIndex);
  // Answers whether the page may go, and may save it on the way. A modified page is asked about
  // whatever iAskWhenNotEmpty says; that flag only governs the plain "Close page?" question for an
  // unmodified page with carts, which also needs coPageCloseConfirmation. An index without a page
  // has nothing to lose and gives true.
  if (!form) return true;
  const TRef<ICartwallPageControl> page = form->PageControl();
  if (page->GetModified()) {
    const std::string filename = page->GetFilename();
    const std::string question = filename.empty() ? Tr("Cartwall page has been modified. Save it?")
                                                  : Format(Tr("Save changes to %s?"), filename.c_str());
    // Brings the page to the front so that the user sees which one the question is about.
    pcPages->setCurrentIndex(iIndex);
    const int answer = MessageDialogEx(question, TMsgDlgType::Custom, Tr("Confirmation"), 2, 0,
                                       {Tr("Yes"), Tr("No"), Tr("Cancel")}, this);
    // Answers follow the button order: 0 saves, 1 discards, and anything else keeps the page. A
    // save that is cancelled or fails returns false too, so the changes are not lost by closing.
    if (answer == 0) return SavePage(iIndex);
    return answer == 1;
  }
  const TRef<ICartwallItemList> items = page->GetItems();
  if (!iAskWhenNotEmpty || !items || items->GetCount() == 0) return true;
  if (!fCartwallControl || !fCartwallControl->GetOptions().Contains(coPageCloseConfirmation)) return true;
  return ConfirmYesNo(Tr("Close page?"), false, this);
}

bool TCartwallForm::SaveConfirmation() {
  // Stops at the first page the user refuses to give up; pages saved before that stay saved.
  // Unmodified pages raise no question because the flag is false.
  for (int i = 0; i < static_cast<int>(fPages.size()); ++i)
    if (!CanClosePage(i, false)) return false;
  return true;
}

bool TCartwallForm::SavePage(int iIndex) {
  TCartwallPageForm* form = PageFormAt(iIndex);
  if (!form) return false;
  const TRef<ICartwallPageControl> page = form->PageControl();
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Tr("Save Cartwall Page");
  request.Filters = {Tr(kCartwallPageFilter), Tr(kCartwallAllFilter)};
  request.Extensions = {".qcp", ""};
  // The file dialog appears on each save, filled with the page's file name or, for a page without
  // one, its caption.
  request.Filename = page->GetFilename().empty() ? page->GetCaption() : page->GetFilename();
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return false;
  std::string filename = answer.Files.front();
  // With filter index 1, "Morning" becomes "Morning.qcp", while a name that already has some
  // extension stays as typed.
  if (answer.FilterIndex == 1 && !fs::path(filename).has_extension()) filename += ".qcp";

  // Saving is called on the concrete class rather than on the page interface, so a page of another
  // implementation is refused with a message.
  auto* concrete = dynamic_cast<TCartwallPageControl*>(page.Get());
  if (!concrete) {
    ShowError(Tr("This page cannot be saved"));
    return false;
  }
  // The caption is part of what is saved, so it comes first.
  const std::string oldCaption = page->GetCaption();
  // A page without caption takes the file name without folder and extension, so Morning.qcp gives
  // "Morning". If writing then fails, the empty caption is put back.
  if (oldCaption.empty()) page->SetCaption(fs::path(filename).stem().string());
  try {
    concrete->SaveToFile(filename);
  } catch (const std::exception& e) {
    if (oldCaption.empty()) page->SetCaption(oldCaption);
    ShowError(e.what());
    return false;
  }
  UpdateTabs();
  return true;
}

void TCartwallForm::MoveTab(int iFrom, int iTo) {
  const int count = static_cast<int>(fPages.size());
  // The bounds are those of fPages; a move onto itself or outside them does nothing.
  if (iFrom == iTo || iFrom < 0 || iTo < 0 || iFrom >= count || iTo >= count) return;
  // The strip moves the tab and tells (tabMoved), which moves the page in the list.
  fTabBar->moveTab(iFrom, iTo);
}

void TCartwallForm::DropItemsOnNewPage(const TRef<IPlaylist>& iItems) {
  if (!fCartwallControl || !iItems || iItems->GetCount() == 0) return;
  const TRef<ICartwallPageControl> page = fCartwallControl->CreatePage();
  AddPageAndShow(page);
  // The page is new and empty: the items take its cells from the first on, wherever the mouse was.
  TRef<IPlaylist> copy = Supports<IPlaylist>(iItems->CloneList());
  // The page is given a clone, so the dropped list itself is not handed over. If the clone is no
  // IPlaylist, the new page stays empty.
  if (copy) page->AddPlaylistItems(copy, TPoint{0, 0}, true);
}

// ---- design mode, size -----------------------------------------------------------------------------

void TCartwallForm::SetDesignMode(bool iValue) {
  // The value is stored as well as passed on, because SyncPages gives it to page forms made later.
  // The final UpdateToolbar shows or hides the colour button, which is visible in design mode
  // only.
  fDesignMode = iValue;
  if (fToolbar) fToolbar->SetActive(ctbDesignMode, iValue);
  for (TCartwallPageForm* form : fPages) form->SetDesignMode(iValue);
  UpdateToolbar();
}

void TCartwallForm::ResizeVertically() {
  if (!fCartwallControl) return;
  const int height = HeightForRows(fCartwallControl->GetGridHeight());
  // As a window it gets a new size the user can still change. Docked, the height is fixed, since
  // the owner's layout would otherwise be free to override a plain resize.
  if (isWindow())
    resize(width(), height);
  else
    setFixedHeight(height);
}

// ---- toolbar -----------------------------------------------------------------------------------------

TColor TCartwallForm::SelectedCartColor(const TRef<IPlaylistItem>& iItem) const {
  // A cart without a colour of its own, or no item at all, falls back to the skin's on-air player
  // colour, so both the button and the colour dialog start from a real colour.
  const TColor own = iItem ? iItem->GetColor() : kCartColorNone;
  return own == kCartColorNone ? fSkin.OnAirModeColors[oamOnAir][ccPlayer] : own;
}

void TCartwallForm::UpdateToolbar() {
  // Works out the whole toolbar from the present state and keeps nothing between calls, so any
  // handler may call it after any change. Before the toolbar exists and after its teardown it does
  // nothing.
  if (!fToolbar) return;
  const TCartwallOnAirMode mode = fCartwallControl ? fCartwallControl->GetOnAirMode() : oamOffAir;
  fToolbar->SetActive(ctbOnAir, mode == oamOnAir);
  fToolbar->SetActive(ctbPFL, mode == oamPFL);
  fToolbar->SetEnabled(ctbNewPage, bool(fCartwallControl));
  fToolbar->SetEnabled(ctbOpenPage, bool(fCartwallControl));
  TCartwallPageForm* form = PageFormAt(pcPages->currentIndex());
  const TRef<ICartwallPageControl> page = form ? form->PageControl() : nullptr;
  fToolbar->SetEnabled(ctbSavePage, bool(page));
  fToolbar->SetEnabled(ctbClosePage, page && !PageActive(page));

  fToolbar->SetVisible(ctbColor, fDesignMode);
  TCartwallItemInfo* selected = form ? form->SelectedItemInfo() : nullptr;
  fToolbar->SetEnabled(ctbColor, selected != nullptr);
  if (selected)
    if (TRef<IAudioCartwallItem> cart = Supports<IAudioCartwallItem>(selected->Item()))
      if (TRef<IPlaylistItem> item = cart->GetPlaylistItem()) {
        const TColor color = SelectedCartColor(item);
        TALButtonSkin& skin = fToolbar->GetSkin(ctbColor);
        // All four states get the same colour so that hovering or activating the button does not
        // hide what it shows. Changing the skin is followed by an explicit repaint of the button.
        for (TButtonState state : {bsInactive, bsInactiveHover, bsActive, bsActiveHover}) skin.SetColor(state, color);
        if (TALGraphicButton* button = fToolbar->GetButton(ctbColor)) button->update();
      }

  bool next = false;
  // Next needs an on-air or PFL mode and a page with a sequence under way or about to start; a
  // current cart alone is enough, even without a following one.
  if (page && (mode == oamOnAir || mode == oamPFL)) next = page->GetCurrentInSequence() || page->GetNextInSequence();
  fToolbar->SetEnabled(ctbNext, next);
}

void TCartwallForm::ToolbarButtonClick(TCartwallToolbarButtons iButton) {
  switch (iButton) {
    case ctbNewPage:
      NewPage();
      break;
    case ctbOpenPage: {
      TFileDialogRequest request;
      request.Title = Tr("Open Page");
      request.Filters = {Tr(kCartwallPageFilter), Tr(kCartSetFilter), Tr(kCartwallAllFilter)};
      const TFileDialogAnswer answer = RunFileDialog(request, this);
      if (answer.Accepted && !answer.Files.empty()) OpenPage(answer.Files.front());
      break;
    }
    case ctbSavePage:
      SavePage(pcPages->currentIndex());
      break;
    case ctbClosePage:
      ClosePage(pcPages->currentIndex());
      break;
    case ctbDesignMode:
      SetDesignMode(!fDesignMode);
      break;
    case ctbColor:
      ChooseColor();
      break;
    case ctbOnAir:
      ToggleOnAirMode(oamOnAir);
      break;
    case ctbPFL:
      ToggleOnAirMode(oamPFL);
      break;
    case ctbNext:
      if (fActivePageControl) fActivePageControl->StartNext();
      break;
    // The menu and favourites buttons open popups set in FormCreate and need no action here.
    default:
      break;
  }
}

void TCartwallForm::ToggleOnAirMode(TCartwallOnAirMode iMode) {
  if (!fCartwallControl) return;
  // The modes exclude each other: pressing the lit button goes off air, pressing the other one
  // switches over directly. The buttons are not lit here; UpdateToolbar does that from the
  // cartwall's mode.
  fCartwallControl->SetOnAirMode(fCartwallControl->GetOnAirMode() == iMode ? oamOffAir : iMode);
}

void TCartwallForm::ChooseColor() {
  TCartwallPageForm* form = PageFormAt(pcPages->currentIndex());
  TCartwallItemInfo* selected = form ? form->SelectedItemInfo() : nullptr;
  if (!selected) return;
  const TRef<IAudioCartwallItem> cart = Supports<IAudioCartwallItem>(selected->Item());
  const TRef<IPlaylistItem> item = cart ? cart->GetPlaylistItem() : nullptr;
  if (!item) return;
  // The dialog starts with the colour on display, which may be the skin's. Only an accepted choice
  // is written, and from then on the item has a colour of its own.
  TColor color = SelectedCartColor(item);
  if (!RunColorDialog(color, this)) return;
  item->SetColor(color);
  UpdateToolbar();
}

// ---- the current cart --------------------------------------------------------------------------------

void TCartwallForm::UpdateCurrentItem() {
  // Finds the cart that started last across all pages and hands it to the waveform. Pages whose
  // current cart is no audio cart or has no playlist item do not compete. Start ticks 500, 700 and
  // 700 on three pages select the third. With nothing current, both references stay null and the
  // display gets a null item.
  fCurrentItem = nullptr;
  fCurrentPlayerControl = nullptr;
  if (fCartwallControl) {
    const TRef<ICartwallPageControlList> list = fCartwallControl->GetPages();
    TReadLock lock(*list);
    int64_t best = std::numeric_limits<int64_t>::min();
    for (int i = 0; i < list->GetCount(); ++i) {
      const TRef<ICartwallPageControl> page = list->GetItem(i);
      if (!page) continue;
      TRef<ICartwallItem> item;
      int64_t started = 0;
      page->GetCurrentItemEx(item, started);
      const TRef<IAudioCartwallItem> cart = Supports<IAudioCartwallItem>(item);
      if (!cart || !cart->GetPlaylistItem()) continue;
      // On equal start ticks the later page wins.
      if (fCurrentItem && started < best) continue;
      best = started;
      fCurrentItem = cart;
      // Kept beside the cart because GetWaveformPosition reads the position from this page's
      // player.
      fCurrentPlayerControl = page->GetPlayerControlOfItem(item);
    }
  }
  if (fWaveformDisplay != nullptr) {
    fWaveformDisplay->SetItem(fCurrentItem ? fCurrentItem->GetPlaylistItem() : nullptr);
    fWaveformDisplay->update();
  }
}

double TCartwallForm::GetWaveformPosition() {
  // Gives 0 when no cart is current, when its player has no source control, or when the source
  // cannot be cued.
  if (!fCurrentItem || !fCurrentPlayerControl) return 0;
  const TRef<ISourceControl> control = fCurrentPlayerControl->GetCurrentSourceControl();
  return control && control->IsCueable() ? control->GetPosition() : 0;
}

// ---- favourites and menus ------------------------------------------------------------------------------

void TCartwallForm::AddFavorites(const std::vector<std::string>& iPaths) {
  for (const std::string& path : iPaths) {
    bool missing = false;
    const std::vector<std::string> files = CartwallFavoriteFiles(path, missing);
    if (missing) {
      // A missing path is logged and skipped, so one stale entry does not cost the user the
      // remaining favourites.
      InstanceSystemLog(fInstance, lcWarning, Format(Tr("Cartwall favorite not found: %s"), path.c_str()));
      continue;
    }
    for (const std::string& file : files) {
      fFavorites.push_back(file);
      QAction* entry = poFavorites->addAction(QString::fromStdString(fs::path(file).stem().string()));
      entry->setData(static_cast<int>(fFavorites.size() - 1));
      // The file name is captured by value, since the loop's variable no longer exists when the
      // entry is chosen.
      connect(entry, &QAction::triggered, this, [this, file] { RunGuarded([&] { OpenPage(file); }, this); });
    }
  }
  if (fToolbar) fToolbar->SetVisible(ctbFavorites, !fFavorites.empty());
}

void TCartwallForm::PopupMenuAboutToShow() {
  const bool tabs = !fPages.empty();
  miRename->setVisible(tabs);
  miPageSettings->setVisible(tabs);
  if (!fCartwallControl) return;
  // The numbering entries are made once, on the first opening. The check marks below are set on
  // each opening, because the numbering can change by other ways than this menu.
  if (!fMenuBuilt) {
    fMenuBuilt = true;
    auto* group = new QActionGroup(miNumbering);
    group->setExclusive(true);
    for (int n = 0; n < TEnum<TCartwallNumbering>::kCount; ++n) {
      const auto numbering = static_cast<TCartwallNumbering>(n);
      QAction* entry = miNumbering->addAction(QString::fromStdString(Tr(TEnum<TCartwallNumbering>::ToCaption(numbering))));
      entry->setCheckable(true);
      group->addAction(entry);
      connect(entry, &QAction::triggered, this, [this, numbering] { fCartwallControl->SetNumbering(numbering); });
    }
  }
  const QList<QAction*> numberings = miNumbering->actions();
  const int current = static_cast<int>(fCartwallControl->GetNumbering());
  // Entries were added in ordinal order, so the position n is also the enum value. setChecked does
  // not emit triggered, so refreshing the marks does not call SetNumbering.
  for (int n = 0; n < numberings.size(); ++n) numberings[n]->setChecked(n == current);
  // The callback reads the complete set back from the submenu and writes it as a whole, rather
  // than changing a single option.
  TGUIEnumSet<TCartwallOptions>::ToSubMenu(miOptions, fCartwallControl->GetOptions(), [this] {
    fCartwallControl->SetOptions(TGUIEnumSet<TCartwallOptions>::FromSubMenu(miOptions));
  });
}

void TCartwallForm::RenamePage() {
  TCartwallPageForm* form = PageFormAt(pcPages->currentIndex());
  if (!form) return;
  bool ok = false;
  const QString caption =
      QInputDialog::getText(this, TrQ("Rename Page"), TrQ("Page title"), QLineEdit::Normal,
                            QString::fromStdString(form->PageControl()->GetCaption()), &ok);
  // The flag tells Cancel from an accepted empty text. An empty caption is allowed, and the tab
  // then shows "(Untitled)".
  if (ok) form->PageControl()->SetCaption(caption.toStdString());
}

void TCartwallForm::EditPageSettings() {
  TCartwallPageForm* form = PageFormAt(pcPages->currentIndex());
  if (!form) return;
  // The editor has this window as parent, yet the unique_ptr deletes it as soon as exec returns;
  // otherwise each closed editor would live on until the window goes.
  std::unique_ptr<TEditCartwallPageForm> editor(MakeForm<TEditCartwallPageForm>(this, form->PageControl(), fInstance));
  editor->exec();
}

void TCartwallForm::ShowError(const std::string& iText) {
  MessageDialogEx(iText, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
}

// ---- notifications and commands --------------------------------------------------------------------------

void TCartwallForm::ExecuteCommand(const std::string& iCommand) {
  // Commands must match exactly, including case; other texts are ignored without an error. All
  // three go through setVisible, so a change made by command is broadcast like any other.
  if (iCommand == "CARTWALL SHOW")
    setVisible(true);
  else if (iCommand == "CARTWALL HIDE")
    setVisible(false);
  else if (iCommand == "CARTWALL SHOW/HIDE")
    setVisible(isHidden());
}

void TCartwallForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // A page change only refreshes what is there, and just the list change goes through the costlier
  // SyncPages. UpdateTabs ends with UpdateCurrentItem, so the first branch need not call it, while
  // the control change does so itself.
  const std::string& type = iMessage->GetMessageType();
  if (type == "CARTWALLPAGE_CHANGE" || type == "CARTWALLCONTROL_PAGECHANGE") {
    UpdateToolbar();
    UpdateTabs();
  } else if (type == "CARTWALLCONTROL_PAGELISTCHANGE") {
    SyncPages();
  } else if (type == "CARTWALLCONTROL_CHANGE") {
    UpdateToolbar();
    UpdateCurrentItem();
  } else if (type == "EXECUTE") {
    // An EXECUTE message without data carries no command and is skipped before its first element
    // is read.
    if (iMessage->GetDataCount() > 0) ExecuteCommand(iMessage->GetData(0).AsString());
  }
}

}  // namespace tarvok::gui
