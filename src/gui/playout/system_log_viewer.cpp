// The system log viewer: its category icons, the list view of the log entries and its window.
#include "gui/playout/system_log_viewer.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <memory>

#include "classes/configuration.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/column_layout.h"
#include "gui/base/natural_compare.h"
#include "instance/instance.h"
#include "instance/logger.h"
#include "platform/datetime_format.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// Shows the logger's entries in a sortable, filtered list and hosts that list in a window with
// clear and filter commands. The view is bound to the logger's own entry list and supplies the
// cell data, row filter and row order through overrides of the base list view. The window changes
// the view through SetFilter and Resync, and restores and saves its column layout when it is made
// and destroyed. ShowStartupErrors reports the number of errors first and then runs the same
// window modally. The category icons are drawn once and shared by the rows and the filter menu.
constexpr const char* kLayoutSection = "SystemLog";

QString Q(const std::string& iText) { return QString::fromStdString(iText); }

// The icons are drawn rather than loaded, so the viewer needs no image files.
QPixmap DrawCategoryIcon(TLogCategory iCategory) {
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the antialiased edge, from 0.5 to 15.5, inside the 16 pixels.
  const QRectF disc(0.5, 0.5, 15, 15);
  QPen white(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (iCategory) {
    case lcInfo:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x2a, 0x6f, 0xdb));
      p.drawEllipse(disc);
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(6.75, 3, 2.5, 2.5));
      p.drawRect(QRectF(7, 6.5, 2, 6.5));
      break;
    case lcError:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xd2, 0x2b, 0x2b));
      p.drawEllipse(disc);
      p.setPen(white);
      p.drawLine(QPointF(5, 5), QPointF(11, 11));
      p.drawLine(QPointF(11, 5), QPointF(5, 11));
      break;
    case lcWarning: {
      QPainterPath triangle;
      triangle.moveTo(8, 0.5);
      triangle.lineTo(15.5, 15);
      triangle.lineTo(0.5, 15);
      triangle.closeSubpath();
      p.setPen(QPen(QColor(0x9a, 0x6a, 0x00), 1));
      p.setBrush(QColor(0xf5, 0xb7, 0x00));
      p.drawPath(triangle);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      // An exclamation mark: a bar from y = 5 to 10.5 with a dot below it.
      p.drawRect(QRectF(7, 5, 2, 5.5));
      p.drawEllipse(QRectF(7, 11.5, 2, 2));
      break;
    }
    case lcStatus:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x2e, 0x9e, 0x44));
      p.drawEllipse(disc);
      p.setPen(white);
      p.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5.5)}));
      break;
    case lcPlaylist:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x7b, 0x3f, 0xb5));
      p.drawRoundedRect(disc, 3, 3);
      p.setBrush(Qt::white);
      // Two note heads, each with a stem at its right side, joined by a beam at y = 3.
      p.drawEllipse(QRectF(3.5, 9.5, 4.5, 3.5));
      p.drawRect(QRectF(6.5, 3, 1.5, 8));
      p.drawRect(QRectF(6.5, 3, 5.5, 1.5));
      p.drawEllipse(QRectF(8.5, 8, 4.5, 3.5));
      p.drawRect(QRectF(11.5, 3, 1.5, 6.5));
      break;
    case lcDebug:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x55, 0x5b, 0x63));
      p.drawRoundedRect(disc, 3, 3);
      p.setPen(QPen(QColor(0x7f, 0xe0, 0x7f), 1.5, Qt::SolidLine, Qt::RoundCap));
      // A prompt sign with a cursor line to its right.
      p.drawPolyline(QPolygonF({QPointF(3.5, 5), QPointF(6.5, 8), QPointF(3.5, 11)}));
      p.drawLine(QPointF(8, 11), QPointF(12.5, 11));
      break;
    // Takes the unknown category and every value without a case of its own, so each ordinal gets a
    // picture.
    default: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x8a, 0x8f, 0x96));
      p.drawEllipse(disc);
      QPainterPath question;
      // The hook of a question mark: an arc from (5.5, 6) over to (10.5, 6), then down to (8, 10),
      // with the dot drawn below it.
      question.moveTo(5.5, 6);
      question.cubicTo(5.5, 2.5, 10.5, 2.5, 10.5, 6);
      question.cubicTo(10.5, 8, 8, 8, 8, 10);
      p.setPen(white);
      // The disc's brush is still set and would fill the open curve, so it is taken off first.
      p.setBrush(Qt::NoBrush);
      p.drawPath(question);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(7, 11.5, 2, 2));
      break;
    }
  }
  // The painter has to finish with the image before the image is converted.
  p.end();
  return QPixmap::fromImage(image);
}

// The image list of the categories, indexed by ordinal: made on first use, freed when the
// application object goes (pixmaps must not outlive it).
std::unique_ptr<std::array<QIcon, TEnum<TLogCategory>::kCount>> gCategoryIcons;

// Qt runs this while the application object is being destroyed. The pointer is null afterwards, so
// a later LogCategoryIcon call would draw the icons anew and register the routine again.
void FreeCategoryIcons() { gCategoryIcons.reset(); }

bool AskYesNo(QWidget* iParent, const QString& iQuestion, bool iYesDefault) {
  QMessageBox box(QMessageBox::Question, Q(Tr("Confirmation")), iQuestion, QMessageBox::Yes | QMessageBox::No,
                  iParent);
  box.button(QMessageBox::Yes)->setText(Q(Tr("Yes")));
  box.button(QMessageBox::No)->setText(Q(Tr("No")));
  box.setDefaultButton(iYesDefault ? QMessageBox::Yes : QMessageBox::No);
  // Escape and the window's close button count as No, so only a deliberate Yes returns true.
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

// Null for an item that is not a log entry; the callers test for that.
TRef<ILogEntry> EntryOf(const TRef<IInterface>& iItem) { return Supports<ILogEntry>(iItem); }

// The view's constructor measures its sample text with the same format string, so a change here
// belongs there too.
QString TimeText(const TRef<ILogEntry>& iEntry) { return Q(FormatDateTime("ddddd tt", iEntry->GetTime())); }

}  // namespace

QIcon LogCategoryIcon(TLogCategory iCategory) {
  // The check and the filling run without a lock, so calls belong to the GUI thread, as pixmaps
  // do.
  if (!gCategoryIcons) {
    gCategoryIcons = std::make_unique<std::array<QIcon, TEnum<TLogCategory>::kCount>>();
    for (int i = 0; i < TEnum<TLogCategory>::kCount; ++i)
      (*gCategoryIcons)[static_cast<size_t>(i)] = QIcon(DrawCategoryIcon(static_cast<TLogCategory>(i)));
    qAddPostRoutine(FreeCategoryIcons);
  }
  const int index = static_cast<int>(iCategory);
  // An ordinal outside the enumeration gets the unknown icon instead of reading past the array.
  if (index < 0 || index >= TEnum<TLogCategory>::kCount) return (*gCategoryIcons)[lcUnknown];
  return (*gCategoryIcons)[static_cast<size_t>(index)];
}

// ---- TSystemLogTreeView --------------------------------------------------------------------------

TSystemLogTreeView::TSystemLogTreeView(QWidget* iOwner, const TRef<ITarvokInstance>& iInstance)
    : TBaseListTreeView(iOwner, TRef<IInstanceData>(iInstance.Get())), fFilter(InitialFilter()) {
  setSortingEnabled(true);
  // Set before the columns, because the width of the time column counts the icon.
  setIconSize(QSize(16, 16));
  // 136 pixels hold the time at the classic screen font; a larger font gets room for the whole time.
  const QString sample = Q(FormatDateTime("ddddd tt", 47120.875));
  // Text, icon and 24 pixels of room: a sample of 120 pixels gives 120 + 16 + 24 = 160, while one
  // of 90 gives 130 and the minimum of 136 holds.
  AddColumn(Q(Tr("Time")), std::max(136, fontMetrics().horizontalAdvance(sample) + iconSize().width() + 24));
  AddColumn(Q(Tr("Message")), 400);
  header()->setSortIndicatorShown(true);
  sortByColumn(0, Qt::DescendingOrder);

  fMICopy = new QAction(Q(Tr("Copy")), this);
  fMICopy->setShortcut(QKeySequence::Copy);
  fMICopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // Copy and a separator go above the entries the base class put in the menu. On an empty menu
  // value(0) is null, and Qt then appends instead.
  QAction* first = fPopupMenu->actions().value(0);
  fPopupMenu->insertAction(first, fMICopy);
  fPopupMenu->insertSeparator(first);
  // The shortcut works only for widgets that own the action; being in the popup menu alone would
  // not bind Ctrl+C to the view.
  addAction(fMICopy);
  connect(fMICopy, &QAction::triggered, this, [this] { CopySelection(); });

  if (iInstance) {
    // The list is attached after the columns, the sort order and the filter are set, so its rows
    // are shown by them from the start.
    if (TRef<ILogger> logger = iInstance->GetLogger()) SetList(TRef<IBaseList>(logger->GetEntries().Get()));
  }
  UpdatePopupMenu();
}

void TSystemLogTreeView::SetFilter(TLogCategories iValue) {
  // An unchanged set of categories spares the pass over the rows.
  if (iValue.ToMask() == fFilter.ToMask()) return;
  fFilter = iValue;
  RefilterRows();
}

QString TSystemLogTreeView::SelectionText() const {
  TRef<IBaseList> selection = GetSelection();
  QStringList lines;
  for (int i = selection->GetCount() - 1; i >= 0; --i) {
    TRef<ILogEntry> entry = EntryOf(selection->GetListItem(i));
    if (!entry) continue;
    // Padding only, never cutting: a caption of 5 characters gets 7 blanks, and one longer than 12
    // shifts its message to the right.
    lines << TimeText(entry) + u' ' + Q(TEnum<TLogCategory>::ToCaption(entry->GetCategory())).leftJustified(12) +
                 u' ' + Q(entry->GetMessage());
  }
  return lines.join(u'\n');
}

void TSystemLogTreeView::CopySelection() {
  if (!GetList()) return;
  const QString text = SelectionText();
  // With nothing selected the clipboard keeps what it held.
  if (text.isEmpty()) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

QVariant TSystemLogTreeView::ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const {
  TRef<ILogEntry> entry = EntryOf(iItem);
  if (!entry) return QVariant();
  if (iColumn == 0) {
    if (iRole == Qt::DisplayRole) return TimeText(entry);
    if (iRole == Qt::DecorationRole) return LogCategoryIcon(entry->GetCategory());
  } else if (iColumn == 1 && iRole == Qt::DisplayRole) {
    return Q(entry->GetMessage());
  }
  // An invalid variant for the other roles and columns leaves them to the view's defaults.
  return QVariant();
}

bool TSystemLogTreeView::IsItemVisible(const TRef<IInterface>& iItem) const {
  TRef<ILogEntry> entry = EntryOf(iItem);
  // An item that is no log entry is hidden whatever the filter says.
  return entry && fFilter.Contains(entry->GetCategory());
}

int TSystemLogTreeView::CompareItems(const TRef<IInterface>& iItem1, const TRef<IInterface>& iItem2,
                                     int iColumn) const {
  TRef<ILogEntry> entry1 = EntryOf(iItem1), entry2 = EntryOf(iItem2);
  if (!entry1 || !entry2) return 0;
  if (iColumn == 0) {
    const uint32_t serial1 = entry1->GetSerial(), serial2 = entry2->GetSerial();
    // Compared rather than subtracted, because the serials are unsigned: 1 - 2 would wrap to a
    // huge positive number. Serials also order entries whose displayed times are the same.
    return serial1 < serial2 ? -1 : serial1 > serial2 ? 1 : 0;
  }
  if (iColumn == 1) return NaturalCompareStr(Q(entry1->GetMessage()), Q(entry2->GetMessage()), false);
  return 0;
}

void TSystemLogTreeView::UpdatePopupMenu() {
  TBaseListTreeView::UpdatePopupMenu();
  // The base class updates its own entries first; only the state of Copy is added here.
  if (fMICopy) fMICopy->setEnabled(selectionModel() && selectionModel()->hasSelection());
}

// ---- TSystemLogViewerForm ------------------------------------------------------------------------

TSystemLogViewerForm::TSystemLogViewerForm(QWidget* iOwner, const TRef<ITarvokInstance>& iInstance)
    : QDialog(nullptr), fInstance(iInstance), fConfirmYesNo(AskYesNo) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  // The dialog has no Qt parent, so nothing would free it with its owner; this connection does.
  // With the dialog as context, the connection ends by itself if the dialog goes first.
  if (iOwner) connect(iOwner, &QObject::destroyed, this, [this] { delete this; });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  tbMain = new QToolBar(this);
  tbMain->setObjectName("tbMain");
  tbMain->setIconSize(QSize(16, 16));
  tbMain->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  acClear = new QAction(style()->standardIcon(QStyle::SP_DialogCancelButton), Q(Tr("Clear")), this);
  acClear->setObjectName("acClear");
  connect(acClear, &QAction::triggered, this, [this] { Clear(); });
  tbMain->addAction(acClear);
  tbMain->addSeparator();
  tbView = new QToolButton(tbMain);
  tbView->setObjectName("tbView");
  tbView->setText(Q(Tr("Filter")));
  tbView->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  tbView->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // A click anywhere on the button opens the menu, as the button has no action of its own.
  tbView->setPopupMode(QToolButton::InstantPopup);
  mnuView = new QMenu(tbView);
  mnuView->setObjectName("mnuView");
  tbView->setMenu(mnuView);
  tbMain->addWidget(tbView);
  layout->addWidget(tbMain);

  pnlTreeView = new QWidget(this);
  pnlTreeView->setObjectName("pnlTreeView");
  auto* treeLayout = new QVBoxLayout(pnlTreeView);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  // Made before the filter menu is filled, because UpdateViewMenu reads the view's filter.
  fTreeView = new TSystemLogTreeView(pnlTreeView, fInstance);
  treeLayout->addWidget(fTreeView);
  layout->addWidget(pnlTreeView, 1);

  pnlModalButtons = new QWidget(this);
  pnlModalButtons->setObjectName("pnlModalButtons");
  auto* buttonLayout = new QHBoxLayout(pnlModalButtons);
  buttonLayout->addStretch(1);
  btnClose = new QPushButton(Q(Tr("Close")), pnlModalButtons);
  btnClose->setObjectName("btnClose");
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  buttonLayout->addWidget(btnClose);
  layout->addWidget(pnlModalButtons);
  pnlModalButtons->setVisible(false);

  for (int i = 0; i < TEnum<TLogCategory>::kCount; ++i) {
    const auto category = static_cast<TLogCategory>(i);
    QAction* item = mnuView->addAction(LogCategoryIcon(category), Q(TEnum<TLogCategory>::ToCaption(category)));
    item->setCheckable(true);
    item->setData(i);
    // triggered comes from the user's choice and not from setChecked, so UpdateViewMenu can set
    // the check marks without changing the filter. Ticking Debug, for example, adds it to the
    // current set, and SetFilter then brings its rows in.
    connect(item, &QAction::triggered, this, [this, category](bool iChecked) {
      TLogCategories filter = fTreeView->Filter();
      if (iChecked) {
        filter.Include(category);
      } else {
        filter.Exclude(category);
      }
      fTreeView->SetFilter(filter);
    });
  }
  // The marks are read afresh at each opening, since SetFilter can also be called from outside
  // through TreeView().
  connect(mnuView, &QMenu::aboutToShow, this, [this] { UpdateViewMenu(); });
  UpdateViewMenu();

  resize(600, 420);
  // Runs once the view has its columns, so that the stored layout finds them in the header.
  if (fInstance) LoadColumnLayout(fInstance->GetConfig(), ccPreferences, kLayoutSection, "", fTreeView->header());
}

TSystemLogViewerForm::~TSystemLogViewerForm() {
  // The instance may have released its store already at program end; then there is nothing to keep.
  if (fInstance) SaveColumnLayout(fInstance->GetConfig(), ccPreferences, kLayoutSection, "", fTreeView->header());
}

void TSystemLogViewerForm::UpdateViewMenu() {
  const TLogCategories filter = fTreeView->Filter();
  for (QAction* item : mnuView->actions())
    item->setChecked(filter.Contains(static_cast<TLogCategory>(item->data().toInt())));
}

void TSystemLogViewerForm::Clear() {
  // No is the default answer, and without a question function nothing is cleared at all.
  if (!fConfirmYesNo || !fConfirmYesNo(this, Q(Tr("Are you sure you want to clear the system log?")), false)) return;
  if (!fInstance) return;
  if (TRef<ILogger> logger = fInstance->GetLogger()) {
    logger->GetEntries()->Clear();
    // Brings this view up to date at once instead of waiting for the message queue to deliver the
    // list's change.
    fTreeView->Resync();
  }
}

void TSystemLogViewerForm::showEvent(QShowEvent* iEvent) {
  const std::string name = fInstance ? fInstance->GetName() : std::string();
  setWindowTitle(Q(Format(Tr("System Log - %s"), name.c_str())));
  // Decided here and not in the constructor, because exec() makes the dialog modal only just
  // before it shows it.
  pnlModalButtons->setVisible(isModal());
  QDialog::showEvent(iEvent);
}

// ---- the start-up's errors ----------------------------------------------------------------------

void ShowStartupErrors(QWidget* iOwner, const TRef<ITarvokInstance>& iInstance) {
  // Each step passes a null on, so a missing instance, logger or list counts as no errors.
  TRef<ILogger> logger = iInstance ? iInstance->GetLogger() : nullptr;
  TRef<ILogEntryList> entries = logger ? logger->GetEntries() : nullptr;
  const int errors = entries ? entries->GetEntryCount(lcError) : 0;
  if (errors <= 0) return;
  RunGuarded([&] {
    MessageDialogEx(Format(Tr("%d error(s) occured during initialization."), errors), TMsgDlgType::Error, Tr("Error"),
                    0, 0, {Tr("OK")}, nullptr);
  });
  // With no screen and no hook, nobody could close a modal window and the call would not return.
  if (!ModalDialogHookSet() && QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  // Modal use ends with this scope, which frees the viewer and so saves its column layout.
  std::unique_ptr<TSystemLogViewerForm> viewer(new TSystemLogViewerForm(iOwner, iInstance));
  RunModalDialog(viewer.get());
}

}  // namespace tarvok::gui
