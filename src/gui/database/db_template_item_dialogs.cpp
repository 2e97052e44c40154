// The hour-template item dialogs and their registrations.
#include "gui/database/db_template_item_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QPainter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/standard_attributes.h"
#include "gui/base/color_box.h"
#include "gui/base/combo_box_edit_link.h"
#include "gui/base/gui_tools.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_routines.h"
#include "playlist/database.h"
#include "scheduler/advertising_config.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Builds the dialogs that edit one hour-template item: a base form with duration, timing, opener
// and closer, options and a grid of week hours, and derived forms that add groups for their own
// kind of item. Constructors create the controls, DoLoad fills them from the item and DoSave
// writes them back, each override calling its base first. Picked item IDs, restriction hours,
// attribute filters and region numbers live in members beside the controls, which merely show
// them. The choice lists come from TEditDBTemplateData, and some constructors read it at once, so
// it has to be filled before a dialog is created.
constexpr int kDaysPerWeek = 7;
constexpr int kHoursPerDay = 24;
constexpr int kSecondsPerDay = 86400;

// The format names the seconds explicitly because durations and fixed times are both kept to the
// second.
QTimeEdit* NewTimeEdit(QWidget* iParent, const char* iName) {
  auto* edit = new QTimeEdit(iParent);
  edit->setObjectName(iName);
  edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  return edit;
}

// Rounds to whole seconds and clamps to what a QTime can hold, 0 to 86399. For example 12.6 gives
// 00:00:13, and a negative value gives 00:00:00. A full day of 86400 becomes 23:59:59, since
// addSecs would otherwise wrap around to midnight.
QTime TimeOfSeconds(double iSeconds) {
  const int seconds = std::clamp(static_cast<int>(std::lround(iSeconds)), 0, kSecondsPerDay - 1);
  return QTime(0, 0).addSecs(seconds);
}

// Returns a double on purpose: DoSave divides the result by the integer kSecondsPerDay, and with
// an int result every time of day would come out as 0.
double SecondsOfTime(const QTime& iTime) { return QTime(0, 0).secsTo(iTime); }

QComboBox* NewCombo(QWidget* iParent, const char* iName) {
  auto* box = new QComboBox(iParent);
  box->setObjectName(iName);
  box->setMaxVisibleItems(24);
  return box;
}

QLineEdit* NewLineEdit(QWidget* iParent, const char* iName) {
  auto* edit = new QLineEdit(iParent);
  edit->setObjectName(iName);
  return edit;
}

// The 31 item types with their icons, the first (pitUnknown) captioned iFirst.
void FillItemTypes(QComboBox* iBox, const char* iFirst) {
  // Only the caption of entry 0 changes, not its position, so a combo index can still be cast to
  // and from TPlaylistItemType.
  FillItemTypeComboBox(iBox);
  if (iBox->count() > 0) iBox->setItemText(0, TrQ(iFirst));
}

// The configured region names: the instance's list without the main region.
TRef<IStrings> ConfiguredRegions(const TRef<IInstanceData>& iInstance) {
  // The result is never null: without an instance or a region list it is simply empty. Skipping
  // index 0 shifts the numbering, so entry 0 here is region 1; the region dialog adds 1 to its tab
  // index to undo this.
  TRef<IStrings> names = NewStrings();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IStrings> regions = instance ? instance->GetRegions() : nullptr;
  for (int i = 1; regions && i < regions->GetCount(); ++i) names->Add(regions->GetItem(i));
  return names;
}

// The restriction grid's day cells: the check mark centred in the cell.
class TCenteredCheckDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Draws the cell in two passes. The style first paints the item with the HasCheckIndicator
  // feature removed, so it puts no check box at its usual place at the side; then a separate
  // indicator is painted in the middle of the cell. The check state has to come from the option
  // after initStyleOption, which is what copies it from the model.
  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    QStyleOptionViewItem option = iOption;
    initStyleOption(&option, iIndex);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const bool checked = option.checkState == Qt::Checked;
    option.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawControl(QStyle::CE_ItemViewItem, &option, iPainter, widget);
    QStyleOptionButton check;
    // Only the size of this rectangle matters, because the next line moves it to the centre of the
    // cell.
    check.rect = style->subElementRect(QStyle::SE_CheckBoxIndicator, &check, widget);
    check.rect.moveCenter(iOption.rect.center());
    check.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, iPainter, widget);
  }
};

// The cast relies on the group having come from AddGroup, which installs a QVBoxLayout; a group
// with another layout, or none, must not be passed. Each call appends a new form to the group, so
// rows that belong together need the form returned by one call.
QFormLayout* FormIn(QGroupBox* iGroup) {
  auto* form = new QFormLayout();
  static_cast<QVBoxLayout*>(iGroup->layout())->addLayout(form);
  return form;
}

// The title, artist and item type of the container an item makes (sub-playlist and region
// containers).
QFormLayout* AddContainerFields(QGroupBox* iGroup, QLineEdit*& oTitle, QLineEdit*& oArtist, QComboBox*& oType) {
  // The type box keeps its standard first caption, unlike the boxes filled by FillItemTypes. The
  // form is returned so that a caller can add rows below these three, as the region container does
  // with its auto-fill method.
  QFormLayout* form = FormIn(iGroup);
  oTitle = NewLineEdit(iGroup, "edTitle");
  form->addRow(QStringLiteral("Title:"), oTitle);
  oArtist = NewLineEdit(iGroup, "edArtist");
  form->addRow(QStringLiteral("Artist:"), oArtist);
  oType = NewCombo(iGroup, "cbItemType");
  FillItemTypeComboBox(oType);
  form->addRow(QStringLiteral("Type:"), oType);
  return form;
}

// A template because the sub-playlist and region container interfaces offer the same getters
// without a shared type being named here. The type's enum value serves directly as the combo
// index, so the entries have to stay in enum order.
template <class I>
void LoadContainerFields(I& iItem, QLineEdit* iTitle, QLineEdit* iArtist, QComboBox* iType) {
  iTitle->setText(QString::fromStdString(iItem.GetTitle()));
  iArtist->setText(QString::fromStdString(iItem.GetArtist()));
  iType->setCurrentIndex(static_cast<int>(iItem.GetItemType()));
}

template <class I>
void SaveContainerFields(I& iItem, QLineEdit* iTitle, QLineEdit* iArtist, QComboBox* iType) {
  iItem.SetTitle(iTitle->text().toStdString());
  iItem.SetArtist(iArtist->text().toStdString());
  // A combo with nothing selected reports -1, which is no valid enum value; it is stored as type 0
  // instead.
  iItem.SetItemType(static_cast<TPlaylistItemType>(std::max(iType->currentIndex(), 0)));
}

}  // namespace

// ---- TBaseDBTemplateItemConfigForm ------------------------------------------------------------------------

TBaseDBTemplateItemConfigForm::TBaseDBTemplateItemConfigForm(QWidget* iOwner, void* iData,
                                                             const TRef<IInterface>& iObject,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance),
      fEditData(static_cast<TEditDBTemplateData*>(iData)),
      fDatabase(fEditData ? fEditData->Database : nullptr) {
  // iData arrives as an untyped pointer and is cast without a check, so a caller must pass a
  // TEditDBTemplateData or null. Null leaves the dialog without a database, and item picking is
  // then off. The initialiser of fDatabase reads fEditData, so fEditData has to be declared before
  // it in the class.
  setWindowTitle(QStringLiteral("Edit Template Item"));
  resize(520, 520);
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain, 1);

  tsGeneral = AddPage("General", "tsGeneral");
  gbDuration = AddGroup(tsGeneral, "Duration", "gbDuration");
  dtpDuration = NewTimeEdit(gbDuration, "dtpDuration");
  FormIn(gbDuration)->addRow(QStringLiteral("Estimated duration:"), dtpDuration);
  cbInfinite = new QCheckBox(QStringLiteral("Infinite/fill"), gbDuration);
  cbInfinite->setObjectName("cbInfinite");
  gbDuration->layout()->addWidget(cbInfinite);
  // The slot also touches the timing controls, which are created further down. That works because
  // nothing toggles the box until DoLoad.
  connect(cbInfinite, &QCheckBox::toggled, this, [this] { UpdateControls(); });

  tsSettings = AddPage("Settings", "tsSettings");
  gbTiming = AddGroup(tsSettings, "Timing", "gbTiming");
  auto* timing = FormIn(gbTiming);
  cbTiming = NewCombo(gbTiming, "cbTiming");
  FillTimingComboBox(cbTiming);
  timing->addRow(QStringLiteral("Timing:"), cbTiming);
  dtpFixTime = NewTimeEdit(gbTiming, "dtpFixTime");
  timing->addRow(QStringLiteral("Fixed time:"), dtpFixTime);
  auto* frame = new QHBoxLayout();
  edFixTimeFrame = NewLineEdit(gbTiming, "edFixTimeFrame");
  frame->addWidget(edFixTimeFrame);
  frame->addWidget(new QLabel(QStringLiteral("seconds"), gbTiming));
  timing->addRow(QStringLiteral("Time frame:"), frame);
  // Connected after the combo is filled and the time frame edit exists. Adding the first entry
  // makes it current and emits currentIndexChanged, so an earlier connection would run
  // UpdateControls on controls not yet created.
  connect(cbTiming, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });

  gbOpenerCloser = AddGroup(tsSettings, "Opener and Closer", "gbOpenerCloser");
  auto* openerCloser = FormIn(gbOpenerCloser);
  // The edit only displays the item; the ID itself is in fOpenerID, which picking and clearing
  // change and DoSave writes. The same holds for edCloser and fCloserID.
  edOpener = NewItemEdit(gbOpenerCloser, "edOpener", fOpenerID);
  openerCloser->addRow(QStringLiteral("Opener:"), edOpener);
  edCloser = NewItemEdit(gbOpenerCloser, "edCloser", fCloserID);
  openerCloser->addRow(QStringLiteral("Closer:"), edCloser);

  gbOptions = AddGroup(tsSettings, "Options", "gbOptions");
  clbOptions = new QListWidget(gbOptions);
  clbOptions->setObjectName("clbOptions");
  // One row per option in enum order, so DoLoad and DoSave can cast a row number straight to
  // TDBTemplateItemOption.
  for (int i = 0; i < TEnum<TDBTemplateItemOption>::kCount; ++i) {
    auto* entry = new QListWidgetItem(
        QString::fromStdString(TEnum<TDBTemplateItemOption>::ToCaption(static_cast<TDBTemplateItemOption>(i))),
        clbOptions);
    entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
    entry->setCheckState(Qt::Unchecked);
  }
  clbOptions->setMaximumHeight(60);
  gbOptions->layout()->addWidget(clbOptions);
  static_cast<QVBoxLayout*>(tsSettings->layout())->addStretch(1);

  tsRestrictions = AddPage("Restrictions", "tsRestrictions");
  gbRestrictions = AddGroup(tsRestrictions, "Hour Restrictions", "gbRestrictions");
  gbRestrictions->layout()->addWidget(
      new QLabel(QStringLiteral("Only use this template item on the following days and hours:"), gbRestrictions));
  // One row per hour and eight columns: column 0 holds the hour labels and columns 1 to 7 the
  // days. Code that goes from a column to fRestrictionHours therefore subtracts 1.
  vstRestrictions = new QTableWidget(kHoursPerDay, kDaysPerWeek + 1, gbRestrictions);
  vstRestrictions->setObjectName("vstRestrictions");
  vstRestrictions->verticalHeader()->hide();
  vstRestrictions->verticalHeader()->setDefaultSectionSize(20);
  // The table is given as parent because setItemDelegateForColumn takes no ownership. Column 0
  // keeps the normal delegate, since it shows text and has no check mark.
  auto* checks = new TCenteredCheckDelegate(vstRestrictions);
  for (int day = 1; day <= kDaysPerWeek; ++day) vstRestrictions->setItemDelegateForColumn(day, checks);
  vstRestrictions->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstRestrictions->setSelectionMode(QAbstractItemView::NoSelection);
  vstRestrictions->horizontalHeader()->setSectionsClickable(true);
  vstRestrictions->setHorizontalHeaderItem(0, new QTableWidgetItem(QString()));
  vstRestrictions->setColumnWidth(0, 64);
  // The first letter of each day's short name, Monday first (Qt counts Monday as 1).
  const QLocale locale;
  for (int day = 1; day <= kDaysPerWeek; ++day) {
    vstRestrictions->setHorizontalHeaderItem(day, new QTableWidgetItem(locale.dayName(day, QLocale::ShortFormat).left(1)));
    vstRestrictions->setColumnWidth(day, 48);
  }
  for (int hour = 0; hour < kHoursPerDay; ++hour) {
    vstRestrictions->setItem(hour, 0, new QTableWidgetItem(QString::number(hour)));
    for (int day = 1; day <= kDaysPerWeek; ++day) {
      auto* cell = new QTableWidgetItem();
      // Enabled but not user-checkable, so the view never flips a mark by itself. A click goes
      // through cellClicked into fRestrictionHours, and ShowRestrictions then brings the marks in
      // line; a mark changed directly in the table would not be saved.
      cell->setFlags(Qt::ItemIsEnabled);
      vstRestrictions->setItem(hour, day, cell);
    }
  }
  gbRestrictions->layout()->addWidget(vstRestrictions);
  // The signal carries no modifiers, so the Shift state is read from the application while the
  // click is being handled and passed on, which leaves ClickRestrictionCell free of global state.
  connect(vstRestrictions, &QTableWidget::cellClicked, this, [this](int iRow, int iColumn) {
    ClickRestrictionCell(iRow, iColumn, QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
  });
  connect(vstRestrictions->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int iColumn) { ClickRestrictionHeader(iColumn); });
  pcMain->setCurrentIndex(0);
}

// The layout is installed here because AddGroup casts the page's layout to QVBoxLayout and inserts
// into it. The page becomes the last tab, so the order of the calls is the order of the tabs.
QWidget* TBaseDBTemplateItemConfigForm::AddPage(const char* iCaption, const char* iName) {
  auto* page = new QWidget(pcMain);
  page->setObjectName(iName);
  new QVBoxLayout(page);
  pcMain->addTab(page, TrQ(iCaption));
  return page;
}

// iIndex is the position among the page's groups. Derived dialogs pass 0 to put their own group
// above "Duration", which the base constructor has already added. The new group gets a
// QVBoxLayout, which FormIn depends on.
QGroupBox* TBaseDBTemplateItemConfigForm::AddGroup(QWidget* iPage, const char* iCaption, const char* iName,
                                                   int iIndex) {
  auto* group = new QGroupBox(TrQ(iCaption), iPage);
  group->setObjectName(iName);
  new QVBoxLayout(group);
  static_cast<QVBoxLayout*>(iPage->layout())->insertWidget(iIndex, group);
  return group;
}

// For dialogs whose General page has room for the timing; the options stay on the Settings page.
// Call it before adding the stretch to the General page, or the two groups end up below the empty
// space. Controls and their connections are unaffected, since the same widgets are moved.
void TBaseDBTemplateItemConfigForm::MoveTimingToGeneral() {
  auto* general = static_cast<QVBoxLayout*>(tsGeneral->layout());
  for (QGroupBox* group : {gbTiming, gbOpenerCloser}) {
    tsSettings->layout()->removeWidget(group);
    group->setParent(tsGeneral);
    general->addWidget(group);
  }
}

// The clear action captures iDatabase and ioID by reference, so both must live as long as iOwner,
// whose destruction ends the connection; members of iOwner fit, a temporary does not. The edit is
// read-only, so its text cannot drift away from the ID by typing. Opening the picker is left to
// iOwner, which gets the edit's events and has to handle them in its eventFilter.
QLineEdit* NewSelectItemEdit(QWidget* iParent, const char* iName, QObject* iOwner, const TRef<IDBConnection>& iDatabase,
                             std::string& ioID) {
  QLineEdit* edit = NewLineEdit(iParent, iName);
  edit->setReadOnly(true);
  edit->setPlaceholderText(TrQ("Select..."));
  edit->setToolTip(TrQ("Select..."));
  edit->installEventFilter(iOwner);
  QObject::connect(ItemEditClearAction(edit), &QAction::triggered, iOwner,
                   [&iDatabase, edit, &ioID] { ClearItemEdit(iDatabase, edit, ioID); });
  return edit;
}

// Remembers which ID string belongs to the edit, so that eventFilter can serve any number of
// edits. The map holds the string's address, so ioID has to be a member that stays in place while
// the dialog lives.
QLineEdit* TBaseDBTemplateItemConfigForm::NewItemEdit(QWidget* iParent, const char* iName, std::string& ioID) {
  QLineEdit* edit = NewSelectItemEdit(iParent, iName, this, fDatabase, ioID);
  fItemEdits[edit] = &ioID;
  return edit;
}

// Opens the item picker when the mouse is released over a registered edit, and consumes the event.
// The cast pointer serves only as a lookup key, so an object of another type is harmless: it is
// not found and the event goes on to the base class. The same happens when there is no database to
// pick from.
bool TBaseDBTemplateItemConfigForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iEvent->type() == QEvent::MouseButtonRelease) {
    auto found = fItemEdits.find(static_cast<QLineEdit*>(iWatched));
    if (found != fItemEdits.end() && fDatabase) {
      PickItemIntoEdit(fInstance, fDatabase, found->first, *found->second);
      return true;
    }
  }
  return TBaseConfigForm::eventFilter(iWatched, iEvent);
}

// A fixed time applies to hard and soft timing, a time frame to soft timing alone, and the
// duration only to an item that is not infinite. Disabling a field does not clear it: DoSave
// stores its value all the same, so switching the timing back and forth loses nothing.
void TBaseDBTemplateItemConfigForm::UpdateControls() {
  const auto timing = static_cast<TTiming>(std::max(cbTiming->currentIndex(), 0));
  dtpFixTime->setEnabled(timing == timHard || timing == timSoft);
  edFixTimeFrame->setEnabled(timing == timSoft);
  dtpDuration->setEnabled(!cbInfinite->isChecked());
}

// Derived forms call this first and then load their own fields. Without an IDBTemplateItem in
// fObject the controls keep the state the constructor gave them.
void TBaseDBTemplateItemConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IDBTemplateItem> item = Supports<IDBTemplateItem>(fObject);
  if (!item) return;
  cbTiming->setCurrentIndex(static_cast<int>(item->GetTiming()));
  // The item holds the fixed time as a fraction of a day, while its duration is in seconds. 0.5 *
  // 86400 is 43200, shown as 12:00:00.
  dtpFixTime->setTime(TimeOfSeconds(item->GetFixTime() * kSecondsPerDay));
  const int32_t frame = item->GetFixTimeFrame();
  // Zero and negative frames appear as an empty field, and an empty field is saved as 0.
  edFixTimeFrame->setText(frame < 1 ? QString() : QString::number(frame));
  dtpDuration->setTime(TimeOfSeconds(item->GetDuration()));
  cbInfinite->setChecked(item->GetInfinite());
  // An ID of "0" means no item, as an empty ID does. Both become empty here, so the edits show
  // their placeholder and DoSave writes an empty ID.
  auto noneForZero = [](const std::string& iID) { return iID == "0" ? std::string() : iID; };
  fOpenerID = noneForZero(item->GetOpener());
  fCloserID = noneForZero(item->GetCloser());
  const TDBTemplateItemOptions options = item->GetOptions();
  for (int i = 0; i < clbOptions->count(); ++i)
    clbOptions->item(i)->setCheckState(options.Contains(static_cast<TDBTemplateItemOption>(i)) ? Qt::Checked
                                                                                              : Qt::Unchecked);
  StrToWeekHours(item->GetHourRestrictions(), true, fRestrictionHours);
  ShowRestrictions();
  // For an item without this capability the group is hidden, yet its IDs are still loaded and
  // saved, so they pass through the dialog unchanged.
  gbOpenerCloser->setVisible(item->GetCapabilities().Contains(ticOpenerCloser));
  ShowItemInEdit(fDatabase, edOpener, fOpenerID);
  ShowItemInEdit(fDatabase, edCloser, fCloserID);
  // Called explicitly because the setters above emit a signal only when a value really changes. An
  // item whose timing and infinite flag match the initial state would otherwise leave the fields
  // wrongly enabled.
  UpdateControls();
}

void TBaseDBTemplateItemConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IDBTemplateItem> item = Supports<IDBTemplateItem>(fObject);
  if (!item) return;
  item->SetTiming(static_cast<TTiming>(std::max(cbTiming->currentIndex(), 0)));
  // The reverse of DoLoad: 12:00:00 is 43200 seconds, and 43200 / 86400 gives 0.5.
  item->SetFixTime(SecondsOfTime(dtpFixTime->time()) / kSecondsPerDay);
  bool number = false;
  // toInt clears the flag for empty text, for text that is no number and for one too large for an
  // int; in each case 0 is stored. " 30 " gives 30.
  const int frame = edFixTimeFrame->text().trimmed().toInt(&number);
  item->SetFixTimeFrame(number ? frame : 0);
  item->SetDuration(SecondsOfTime(dtpDuration->time()));
  item->SetInfinite(cbInfinite->isChecked());
  // The IDs come from the members and not from the edits, whose text is just a caption for the
  // user.
  item->SetOpener(fOpenerID);
  item->SetCloser(fCloserID);
  TDBTemplateItemOptions options;
  for (int i = 0; i < clbOptions->count(); ++i)
    if (clbOptions->item(i)->checkState() == Qt::Checked) options.Include(static_cast<TDBTemplateItemOption>(i));
  item->SetOptions(options);
  // The hours are saved from the array, not from the check marks in the grid.
  item->SetHourRestrictions(WeekHoursToStr(fRestrictionHours));
}

// Copies the whole array to the grid, swapping the axes: the array is indexed by day and then
// hour, the grid by hour row and day column. Wednesday 14:00 is fRestrictionHours[2][14] and the
// cell in row 14, column 3. Every change to the array must be followed by this call to become
// visible.
void TBaseDBTemplateItemConfigForm::ShowRestrictions() {
  for (int hour = 0; hour < kHoursPerDay; ++hour)
    for (int day = 0; day < kDaysPerWeek; ++day)
      vstRestrictions->item(hour, day + 1)->setCheckState(
          fRestrictionHours[static_cast<size_t>(day)][static_cast<size_t>(hour)] ? Qt::Checked : Qt::Unchecked);
}

// A day cell flips that single hour. The hour label in column 0 works on the hour across the week:
// with Shift it becomes the only hour left on every day, without Shift it is switched on all days
// together. Positions outside the grid are ignored.
void TBaseDBTemplateItemConfigForm::ClickRestrictionCell(int iHour, int iColumn, bool iShift) {
  if (iHour < 0 || iHour >= kHoursPerDay || iColumn < 0 || iColumn > kDaysPerWeek) return;
  const auto hour = static_cast<size_t>(iHour);
  if (iColumn > 0) {
    bool& flag = fRestrictionHours[static_cast<size_t>(iColumn - 1)][hour];
    flag = !flag;
  } else if (iShift) {
    for (auto& day : fRestrictionHours)
      for (size_t h = 0; h < day.size(); ++h) day[h] = h == hour;
  } else {
    // The hour is cleared only if all seven days have it, otherwise it is set everywhere. With
    // 8:00 set from Monday to Friday, the first click adds the weekend and the second clears the
    // whole row.
    const bool all = std::all_of(fRestrictionHours.begin(), fRestrictionHours.end(),
                                 [hour](const auto& iDay) { return iDay[hour]; });
    for (auto& day : fRestrictionHours) day[hour] = !all;
  }
  ShowRestrictions();
}

// Applies the same rule to larger ranges: a day's header switches its 24 hours, and the empty
// header above the hour labels switches all 168. A range that is only partly set is filled first,
// and cleared by the next click.
void TBaseDBTemplateItemConfigForm::ClickRestrictionHeader(int iColumn) {
  if (iColumn < 0 || iColumn > kDaysPerWeek) return;
  if (iColumn > 0) {
    auto& day = fRestrictionHours[static_cast<size_t>(iColumn - 1)];
    const bool all = std::all_of(day.begin(), day.end(), [](bool b) { return b; });
    day.fill(!all);
  } else {
    const bool all = std::all_of(fRestrictionHours.begin(), fRestrictionHours.end(), [](const auto& iDay) {
      return std::all_of(iDay.begin(), iDay.end(), [](bool b) { return b; });
    });
    for (auto& day : fRestrictionHours) day.fill(!all);
  }
  ShowRestrictions();
}

// ---- random items -----------------------------------------------------------------------------------------

TRandomDBTemplateItemConfigForm::TRandomDBTemplateItemConfigForm(QWidget* iOwner, void* iData,
                                                                 const TRef<IInterface>& iObject,
                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseDBTemplateItemConfigForm(iOwner, iData, iObject, iInstance),
      fAttributeNames(NewStrings()),
      fAttributeValues(NewStrings()) {
  // cbRecursive is tied to the item's field by name through LinkTo, which is why the DoLoad and
  // DoSave of this class do not mention it. The timing stays on the Settings page here, so the
  // stretch can follow the groups directly.
  gbFolder = AddGroup(tsGeneral, "Folder", "gbFolder", 0);
  cbFolder = NewCombo(gbFolder, "cbFolder");
  gbFolder->layout()->addWidget(cbFolder);
  cbRecursive = new QCheckBox(QStringLiteral("Include subfolders"), gbFolder);
  cbRecursive->setObjectName("cbRecursive");
  LinkTo(cbRecursive, "Recursive");
  gbFolder->layout()->addWidget(cbRecursive);
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);

  tsFilters = AddPage("Filters", "tsFilters");
  gbTypeFilter = AddGroup(tsFilters, "Type Filter", "gbTypeFilter");
  cbItemType = NewCombo(gbTypeFilter, "cbItemType");
  FillItemTypes(cbItemType, "(any)");
  gbTypeFilter->layout()->addWidget(cbItemType);
  gbAttributeFilter = AddGroup(tsFilters, "Attribute Filter", "gbAttributeFilter");
  vstAttributes = new QTreeWidget(gbAttributeFilter);
  vstAttributes->setObjectName("vstAttributes");
  vstAttributes->setRootIsDecorated(false);
  vstAttributes->setColumnCount(2);
  vstAttributes->setHeaderLabels({TrQ("Attribute"), TrQ("Filter")});
  vstAttributes->setColumnWidth(0, 150);
  vstAttributes->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gbAttributeFilter->layout()->addWidget(vstAttributes);
  connect(vstAttributes, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* iItem) {
    // The current item is null when the grid is emptied. The row is passed on as a number and not
    // as a pointer, because the item may be deleted before the queued call runs; EditFilterOfRow
    // checks it again.
    if (!iItem) return;
    const int row = vstAttributes->indexOfTopLevelItem(iItem);
    // After the selection's own work.
    QMetaObject::invokeMethod(this, [this, row] { EditFilterOfRow(row); }, Qt::QueuedConnection);
  });
  connect(vstAttributes, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* iItem, int iColumn) {
    // Filling the grid also changes items, and fFilling keeps those changes from being taken for
    // user input. Column 0 holds the attribute name, which is not written back.
    if (fFilling || iColumn != 1) return;
    SetFilterOfRow(vstAttributes->indexOfTopLevelItem(iItem), iItem->text(1).toStdString());
  });

  // The names known to the instance get a row each, with or without a filter. Without an instance
  // or a list the grid starts empty, and DoLoad adds the names that the item itself uses.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<IStandardAttributeList> attributes = GetAllStandardAttributes(instance))
      if (TRef<IStrings> names = attributes->GetNames()) fAttributeNames->AddStrings(names);
  // A double-click on the filter column of the template tree opens the dialog directly on the
  // Filters page.
  if (fEditData && fEditData->ClickedColumn == TDBTemplateTreeView::colFilters) pcMain->setCurrentWidget(tsFilters);
}

// Row i always stands for fAttributeNames entry i; SetFilterOfRow and EditFilterOfRow depend on
// that, so the grid must not be sorted, and a change to the names calls for refilling it.
void TRandomDBTemplateItemConfigForm::FillAttributeGrid() {
  fFilling = true;
  vstAttributes->clear();
  for (int i = 0; i < fAttributeNames->GetCount(); ++i) {
    const std::string name = fAttributeNames->GetItem(i);
    auto* row = new QTreeWidgetItem(vstAttributes, {QString::fromStdString(name),
                                                    QString::fromStdString(fAttributeValues->GetValue(name))});
    // Tree items are not editable by default, and editItem would do nothing without this flag.
    // With NoEditTriggers set on the tree, the editor still opens only when the code asks for it.
    row->setFlags(row->flags() | Qt::ItemIsEditable);
  }
  fFilling = false;
}

// Changes the dialog's own copy of the filters; the item sees it in DoSave. The range check also
// catches the -1 that indexOfTopLevelItem returns for an item no longer in the tree.
void TRandomDBTemplateItemConfigForm::SetFilterOfRow(int iRow, const std::string& iText) {
  if (iRow < 0 || iRow >= fAttributeNames->GetCount()) return;
  fAttributeValues->SetValue(fAttributeNames->GetItem(iRow), iText);
}

// Reads the attribute's known values on the worker and then opens the filter cell with a combo box
// offering them. The call returns before that happens, and the tree stays usable meanwhile. The
// callbacks hold plain pointers, so iTree has to exist until the answer arrives.
void EditAttributeFilterCell(QObject* iContext, QTreeWidget* iTree, QTreeWidgetItem* iRow, const std::string& iName,
                             const TRef<IDBConnection>& iDatabase) {
  auto edit = [iTree, iRow](const TRef<IStrings>& iValues) {
    iTree->setItemDelegateForColumn(1, new TComboBoxEditLink(iValues, iTree));
    // The user may have moved on, or the row may be gone, by the time the values arrive. Comparing
    // the pointers does not touch the row, so a deleted one is not accessed unless it is still the
    // current item.
    if (iTree->currentItem() == iRow) iTree->editItem(iRow, 1);
  };
  if (!iDatabase) {
    // Without a connection there is nothing to ask, so the cell opens at once without a list of
    // values.
    edit(nullptr);
    return;
  }
  TDBRequestQueue::Of(iDatabase)->Post<TRef<IStrings>>(
      iContext,
      [iName](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        // Runs on the worker, so it uses only its own copy of the name and the connection passed
        // in, and no widgets. For an attribute "Genre" the request is a GET on /attributevalues/
        // with attribute=Genre.
        TRef<IStrings> parameters = NewStrings();
        parameters->AddValue("attribute", iName);
        TRef<IStrings> values = NewStrings();
        values->Load(iDB->ProcessRequest("GET", "/attributevalues/", nullptr, parameters, nullptr));
        return values;
      },
      [edit](TRef<IStrings>& iValues) { edit(iValues); },
      // Without the known values the filter is typed freely.
      [edit](std::exception_ptr) { edit(nullptr); });
}

void TRandomDBTemplateItemConfigForm::EditFilterOfRow(int iRow) {
  QTreeWidgetItem* row = vstAttributes->topLevelItem(iRow);
  // This call was queued, so the selection may have changed since. Checking here means that a row
  // left before the call runs causes no request.
  if (!row || vstAttributes->currentItem() != row) return;
  EditAttributeFilterCell(this, vstAttributes, row, fAttributeNames->GetItem(iRow), fDatabase);
}

void TRandomDBTemplateItemConfigForm::DoLoad() {
  TBaseDBTemplateItemConfigForm::DoLoad();
  TRef<IBaseRandomDBTemplateItem> item = Supports<IBaseRandomDBTemplateItem>(fObject);
  if (!item) return;
  fLoadedFolder = item->GetFolder();
  TRef<IStrings> folders = fEditData ? fEditData->Folders : nullptr;
  FillFolderCombo(folders, cbFolder, fLoadedFolder);
  // Records whether the list contains the item's folder, and the next line which entry the combo
  // shows for it. Suppose folder 17 is missing from the list: if the index is the same at saving,
  // DoSave skips SetFolder and 17 stays; if another entry was chosen, that one is stored.
  fFolderKnown = folders && folders->IndexOfName(fLoadedFolder) >= 0;
  fFolderShownIndex = cbFolder->currentIndex();
  cbItemType->setCurrentIndex(static_cast<int>(item->GetItemType()));
  // The filters are edited in a separate list, so the item's own list stays untouched until
  // DoSave.
  fAttributeValues = NewStrings();
  if (TRef<IStrings> filters = item->GetAttributes()) fAttributeValues->Assign(filters);
  for (int i = 0; i < fAttributeValues->GetCount(); ++i) {
    const std::string name = fAttributeValues->GetName(i);
    // A filter on an attribute outside the standard list gets a row too, or the user could neither
    // see nor change it. The lookup prevents a second row for a name that is already there.
    if (fAttributeNames->IndexOf(name) < 0) fAttributeNames->Add(name);
  }
  FillAttributeGrid();
}

void TRandomDBTemplateItemConfigForm::DoSave() {
  // An open cell edit is written first.
  if (QWidget* editor = vstAttributes->focusWidget(); editor && editor != vstAttributes)
    vstAttributes->setFocus();
  TBaseDBTemplateItemConfigForm::DoSave();
  TRef<IBaseRandomDBTemplateItem> item = Supports<IBaseRandomDBTemplateItem>(fObject);
  if (!item) return;
  const int index = cbFolder->currentIndex();
  // A folder missing from the list stays as it was unless another entry was chosen.
  if (index >= 0 && (fFolderKnown || index != fFolderShownIndex)) item->SetFolder(FolderComboID(cbFolder, index));
  item->SetItemType(static_cast<TPlaylistItemType>(std::max(cbItemType->currentIndex(), 0)));
  // The contents go into the list that the item hands out, replacing what it held; no setter is
  // involved. Filters the user did not touch are in fAttributeValues as well and are therefore
  // kept.
  if (TRef<IStrings> filters = item->GetAttributes()) filters->Assign(fAttributeValues);
}

// ---- specific items ---------------------------------------------------------------------------------------

TSpecificDBTemplateItemConfigForm::TSpecificDBTemplateItemConfigForm(QWidget* iOwner, void* iData,
                                                                     const TRef<IInterface>& iObject,
                                                                     const TRef<IInstanceData>& iInstance)
    : TBaseDBTemplateItemConfigForm(iOwner, iData, iObject, iInstance) {
  // The order counts: the item group is inserted above the duration, the timing groups are
  // appended after it, and the stretch goes last to take up the remaining height.
  gbItem = AddGroup(tsGeneral, "Item", "gbItem", 0);
  edItem = NewItemEdit(gbItem, "edItem", fItemID);
  FormIn(gbItem)->addRow(QStringLiteral("Item:"), edItem);
  MoveTimingToGeneral();
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);
}

void TSpecificDBTemplateItemConfigForm::DoLoad() {
  TBaseDBTemplateItemConfigForm::DoLoad();
  if (TRef<ISpecificDBTemplateItem> item = Supports<ISpecificDBTemplateItem>(fObject)) fItemID = item->GetItem();
  // The edit shows the item for fItemID. DoSave stores fItemID itself, which the picker and the
  // clear action change directly.
  ShowItemInEdit(fDatabase, edItem, fItemID);
}

void TSpecificDBTemplateItemConfigForm::DoSave() {
  TBaseDBTemplateItemConfigForm::DoSave();
  if (TRef<ISpecificDBTemplateItem> item = Supports<ISpecificDBTemplateItem>(fObject)) item->SetItem(fItemID);
}

// ---- dummy, start-of-hour and end-of-hour items -----------------------------------------------------------

TDummyDBTemplateItemConfigForm::TDummyDBTemplateItemConfigForm(QWidget* iOwner, void* iData,
                                                               const TRef<IInterface>& iObject,
                                                               const TRef<IInstanceData>& iInstance)
    : TBaseDBTemplateItemConfigForm(iOwner, iData, iObject, iInstance) {
  // All four fields are tied to the item by field name through LinkTo, so this dialog needs no
  // DoLoad or DoSave of its own.
  gbItemProperties = AddGroup(tsGeneral, "Item Properties", "gbItemProperties", 0);
  auto* form = FormIn(gbItemProperties);
  edItemTitle = NewLineEdit(gbItemProperties, "edItemTitle");
  form->addRow(QStringLiteral("Title:"), edItemTitle);
  edItemArtist = NewLineEdit(gbItemProperties, "edItemArtist");
  form->addRow(QStringLiteral("Artist:"), edItemArtist);
  cbItemType = NewCombo(gbItemProperties, "cbItemType");
  FillItemTypes(cbItemType, "(not set)");
  form->addRow(QStringLiteral("Type:"), cbItemType);
  cbItemColor = new TColorBox(gbItemProperties);
  cbItemColor->setObjectName("cbItemColor");
  form->addRow(QStringLiteral("Color:"), cbItemColor);
  LinkTo(edItemTitle, "ItemTitle");
  LinkTo(edItemArtist, "ItemArtist");
  LinkTo(cbItemType, "ItemType");
  LinkTo(cbItemColor, "ItemColor");
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);
}

// ---- music items ------------------------------------------------------------------------------------------

TBaseMusicDBTemplateItemConfigForm::TBaseMusicDBTemplateItemConfigForm(QWidget* iOwner, void* iData,
                                                                       const TRef<IInterface>& iObject,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseDBTemplateItemConfigForm(iOwner, iData, iObject, iInstance) {
  // The block number is shown twice, in a text edit and in a spin box. The spin box is the one
  // linked to the item's field, and the two connections below keep both showing the same number.
  gbBlock = AddGroup(tsGeneral, "Block", "gbBlock", 0);
  auto* row = new QHBoxLayout();
  edBlock = NewLineEdit(gbBlock, "edBlock");
  edBlock->setValidator(new QIntValidator(1, 32767, edBlock));
  // Set by hand because the spin box moves to its minimum of 1 in setRange below, before the
  // connections exist, and so would not pass the number on.
  edBlock->setText(QStringLiteral("1"));
  udBlock = new QSpinBox(gbBlock);
  udBlock->setObjectName("udBlock");
  udBlock->setRange(1, 32767);
  row->addWidget(edBlock, 1);
  row->addWidget(udBlock);
  FormIn(gbBlock)->addRow(QStringLiteral("Block number:"), row);
  LinkTo(udBlock, "Block");
  // The edit shows the up-down's number; a text that is no number keeps the number as it was.
  connect(edBlock, &QLineEdit::textChanged, this, [this](const QString& iText) {
    bool number = false;
    const int value = iText.toInt(&number);
    if (number && value >= udBlock->minimum() && value <= udBlock->maximum()) {
      // Without the blocker the spin box would answer by rewriting the edit during typing: "07"
      // would turn into "7" under the user's hands. The opposite direction is blocked for the same
      // reason, as the edit need not report back a number it has just received.
      QSignalBlocker blocker(udBlock);
      udBlock->setValue(value);
    }
  });
  connect(udBlock, &QSpinBox::valueChanged, this, [this](int iValue) {
    QSignalBlocker blocker(edBlock);
    edBlock->setText(QString::number(iValue));
  });
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);
}

// ---- sub-playlist items -----------------------------------------------------------------------------------

TBaseSubPlaylistDBTemplateItemConfigForm::TBaseSubPlaylistDBTemplateItemConfigForm(QWidget* iOwner, void* iData,
                                                                                   const TRef<IInterface>& iObject,
                                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseDBTemplateItemConfigForm(iOwner, iData, iObject, iInstance) {
  // The combo stays empty here and is filled in DoLoad, when the item's sub-playlist number is
  // known.
  gbSubPlaylist = AddGroup(tsGeneral, "Sub-Playlist", "gbSubPlaylist", 0);
  cbSubPlaylist = NewCombo(gbSubPlaylist, "cbSubPlaylist");
  gbSubPlaylist->layout()->addWidget(cbSubPlaylist);
  MoveTimingToGeneral();
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);
}

void TBaseSubPlaylistDBTemplateItemConfigForm::DoLoad() {
  TBaseDBTemplateItemConfigForm::DoLoad();
  TRef<ISubPlaylistDBTemplateItem> item = Supports<ISubPlaylistDBTemplateItem>(fObject);
  cbSubPlaylist->clear();
  // The combo's entries follow the sub-playlist list, where the index is the sub-playlist number,
  // so DoSave can store the current index as it is.
  if (item) FillComboFromStrings(fEditData ? fEditData->SubPlaylists : nullptr, cbSubPlaylist, item->GetSubPlaylist());
}

void TBaseSubPlaylistDBTemplateItemConfigForm::DoSave() {
  TBaseDBTemplateItemConfigForm::DoSave();
  if (TRef<ISubPlaylistDBTemplateItem> item = Supports<ISubPlaylistDBTemplateItem>(fObject))
    item->SetSubPlaylist(cbSubPlaylist->currentIndex());
}

TSubPlaylistContainerDBTemplateItemConfigForm::TSubPlaylistContainerDBTemplateItemConfigForm(
    QWidget* iOwner, void* iData, const TRef<IInterface>& iObject, const TRef<IInstanceData>& iInstance)
    : TBaseSubPlaylistDBTemplateItemConfigForm(iOwner, iData, iObject, iInstance) {
  // Position 1 places the group between "Sub-Playlist" at 0 and "Duration". It has to be inserted,
  // because the base constructor has already ended the page with its stretch.
  gbContainerProperties = AddGroup(tsGeneral, "Container Properties", "gbContainerProperties", 1);
  AddContainerFields(gbContainerProperties, edTitle, edArtist, cbItemType);
}

void TSubPlaylistContainerDBTemplateItemConfigForm::DoLoad() {
  TBaseSubPlaylistDBTemplateItemConfigForm::DoLoad();
  TRef<ISubPlaylistContainerDBTemplateItem> item = Supports<ISubPlaylistContainerDBTemplateItem>(fObject);
  if (item) LoadContainerFields(*item, edTitle, edArtist, cbItemType);
}

void TSubPlaylistContainerDBTemplateItemConfigForm::DoSave() {
  TBaseSubPlaylistDBTemplateItemConfigForm::DoSave();
  TRef<ISubPlaylistContainerDBTemplateItem> item = Supports<ISubPlaylistContainerDBTemplateItem>(fObject);
  if (item) SaveContainerFields(*item, edTitle, edArtist, cbItemType);
}

// ---- advertising items ------------------------------------------------------------------------------------

TAdvertisingDBTemplateItemConfigForm::TAdvertisingDBTemplateItemConfigForm(QWidget* iOwner, void* iData,
                                                                           const TRef<IInterface>& iObject,
                                                                           const TRef<IInstanceData>& iInstance)
    : TBaseDBTemplateItemConfigForm(iOwner, iData, iObject, iInstance) {
  // Without a configuration a default one takes its place, so the code below needs no null check.
  // The shared pointer keeps the blocks alive for the dialog even if the page receives new ones.
  fAdConfig = fEditData && fEditData->AdConfig ? fEditData->AdConfig : std::make_shared<const TDBAdvertisingConfig>();
  gbBlock = AddGroup(tsGeneral, "Block", "gbBlock", 0);
  cbBlock = NewCombo(gbBlock, "cbBlock");
  FormIn(gbBlock)->addRow(QStringLiteral("Block:"), cbBlock);
  // Blocks count from 1 and combo entries from 0, so block 3 is entry 2; DoLoad subtracts 1 and
  // DoSave adds it again.
  for (int block = 1; block <= fAdConfig->GetBlockCount(); ++block)
    cbBlock->addItem(QString::fromStdString(fAdConfig->GetBlockName(block, true)));
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);
}

void TAdvertisingDBTemplateItemConfigForm::DoLoad() {
  TBaseDBTemplateItemConfigForm::DoLoad();
  TRef<IDBTemplateItem> item = Supports<IDBTemplateItem>(fObject);
  if (!item) return;
  const int count = cbBlock->count();
  // A block number beyond the list selects the nearest entry: with 5 blocks, 9 selects entry 4 and
  // 0 selects entry 0. The empty list is handled first because std::clamp requires its lower bound
  // not to exceed the upper one, and here the upper one would be -1.
  cbBlock->setCurrentIndex(count == 0 ? -1 : std::clamp(item->GetField("Block").AsInt32() - 1, 0, count - 1));
}

void TAdvertisingDBTemplateItemConfigForm::DoSave() {
  TBaseDBTemplateItemConfigForm::DoSave();
  if (TRef<IDBTemplateItem> item = Supports<IDBTemplateItem>(fObject))
    item->SetField("Block", Variant(static_cast<int32_t>(cbBlock->currentIndex() + 1)));
}

// ---- region containers ------------------------------------------------------------------------------------

TRegionContainerDBTemplateItemConfigForm::TRegionContainerDBTemplateItemConfigForm(
    QWidget* iOwner, void* iData, const TRef<IInterface>& iObject, const TRef<IInstanceData>& iInstance)
    : TBaseDBTemplateItemConfigForm(iOwner, iData, iObject, iInstance) {
  gbContainerProperties = AddGroup(tsGeneral, "Container Properties", "gbContainerProperties", 0);
  // Reuses the form with title, artist and type, so the auto-fill row lines up below them in the
  // same group.
  QFormLayout* form = AddContainerFields(gbContainerProperties, edTitle, edArtist, cbItemType);
  cbAutoFillMethod = NewCombo(gbContainerProperties, "cbAutoFillMethod");
  for (int i = 0; i < TEnum<TAutoFillMethod>::kCount; ++i)
    cbAutoFillMethod->addItem(
        QString::fromStdString(TEnum<TAutoFillMethod>::ToCaption(static_cast<TAutoFillMethod>(i))));
  form->addRow(QStringLiteral("Auto fill:"), cbAutoFillMethod);
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);

  tsContent = AddPage("Content", "tsContent");
  // A bare tab bar without pages: the tabs only choose the region whose number cbCategory shows,
  // and a single combo serves them all.
  tcRegion = new QTabBar(tsContent);
  tcRegion->setObjectName("tcRegion");
  tcRegion->setExpanding(false);
  tsContent->layout()->addWidget(tcRegion);
  TRef<IStrings> regions = ConfiguredRegions(fInstance);
  // The tabs are added before currentChanged is connected. The first tab becomes current at once,
  // and ShowRegion would otherwise use cbCategory before it is created.
  for (int i = 0; i < regions->GetCount(); ++i) tcRegion->addTab(QString::fromStdString(regions->GetItem(i)));
  gbSubPlaylist = AddGroup(tsContent, "Sub-Playlist", "gbSubPlaylist");
  cbCategory = NewCombo(gbSubPlaylist, "cbCategory");
  gbSubPlaylist->layout()->addWidget(cbCategory);
  // Also filled before its signal is connected, so that selecting the first entry here does not
  // write a number into fSubPlaylist.
  FillComboFromStrings(fEditData ? fEditData->SubPlaylists : nullptr, cbCategory, 0);
  static_cast<QVBoxLayout*>(tsContent->layout())->addStretch(1);
  connect(tcRegion, &QTabBar::currentChanged, this, [this] { ShowRegion(); });
  connect(cbCategory, &QComboBox::currentIndexChanged, this, [this](int iIndex) {
    const int tab = tcRegion->currentIndex();
    // Stores each choice at once, so switching to another tab loses nothing. Tab 0 is region 1,
    // and the limit of 255 keeps the last usable tab, 254, at array index 255.
    if (tab >= 0 && tab < 255) fSubPlaylist[static_cast<size_t>(tab + 1)] = iIndex;
  });
}

void TRegionContainerDBTemplateItemConfigForm::ShowRegion() {
  const int tab = tcRegion->currentIndex();
  if (tab < 0 || tab >= 255) return;
  const int number = fSubPlaylist[static_cast<size_t>(tab + 1)];
  // A number that names no entry selects nothing, and stays as it is unless another is chosen.
  QSignalBlocker blocker(cbCategory);
  cbCategory->setCurrentIndex(number >= 0 && number < cbCategory->count() ? number : -1);
}

void TRegionContainerDBTemplateItemConfigForm::DoLoad() {
  TBaseDBTemplateItemConfigForm::DoLoad();
  TRef<IRegionContainerDBTemplateItem> item = Supports<IRegionContainerDBTemplateItem>(fObject);
  if (!item) return;
  // Loads all 255 regions, not just those with a tab, so the numbers of regions that are not
  // configured survive the round trip through DoSave. The counter is an int because a uint8_t can
  // never exceed 255 and the loop would not end.
  for (int region = 1; region <= 255; ++region)
    fSubPlaylist[static_cast<size_t>(region)] = item->GetSubPlaylist(static_cast<uint8_t>(region));
  LoadContainerFields(*item, edTitle, edArtist, cbItemType);
  cbAutoFillMethod->setCurrentIndex(static_cast<int>(item->GetAutoFillMethod()));
  // Loading does not change the current tab, so no signal refreshes the combo and it has to be
  // done here.
  ShowRegion();
}

void TRegionContainerDBTemplateItemConfigForm::DoSave() {
  TBaseDBTemplateItemConfigForm::DoSave();
  TRef<IRegionContainerDBTemplateItem> item = Supports<IRegionContainerDBTemplateItem>(fObject);
  if (!item) return;
  for (int region = 1; region <= 255; ++region)
    item->SetSubPlaylist(static_cast<uint8_t>(region), fSubPlaylist[static_cast<size_t>(region)]);
  SaveContainerFields(*item, edTitle, edArtist, cbItemType);
  item->SetAutoFillMethod(static_cast<TAutoFillMethod>(std::max(cbAutoFillMethod->currentIndex(), 0)));
}

// ---- registrations ----------------------------------------------------------------------------------------

namespace {

// Wraps the form class T in its adapter and registers it under the interface ID shared by all
// config form adapters. A new item dialog needs such a call in one of the functions below.
template <class T>
void RegisterDialog(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<T>(), 0);
}

void RegisterLiteDialogs(IFactory& iFactory) {
  RegisterDialog<TBaseDBTemplateItemConfigForm>(iFactory);
  RegisterDialog<TRandomDBTemplateItemConfigForm>(iFactory);
  RegisterDialog<TSpecificDBTemplateItemConfigForm>(iFactory);
  RegisterDialog<TDummyDBTemplateItemConfigForm>(iFactory);
  RegisterDialog<TBaseMusicDBTemplateItemConfigForm>(iFactory);
}

void RegisterProDialogs(IFactory& iFactory) {
  RegisterDialog<TBaseSubPlaylistDBTemplateItemConfigForm>(iFactory);
  RegisterDialog<TSubPlaylistContainerDBTemplateItemConfigForm>(iFactory);
}

void RegisterAdvertisingDialog(IFactory& iFactory) { RegisterDialog<TAdvertisingDBTemplateItemConfigForm>(iFactory); }

void RegisterRegionContainerDialog(IFactory& iFactory) {
  RegisterDialog<TRegionContainerDBTemplateItemConfigForm>(iFactory);
}

}  // namespace

// Ties each group of dialogs to a module name. Function pointers are handed over, so nothing is
// registered here directly; a group's dialogs enter a factory when its function is called with
// that factory.
void InstallDBTemplateItemDialogs() {
  AddModuleRegistration("DBLite", &RegisterLiteDialogs);
  AddModuleRegistration("DBPro", &RegisterProDialogs);
  AddModuleRegistration("DBAdvertising", &RegisterAdvertisingDialog);
  AddModuleRegistration("Regions", &RegisterRegionContainerDialog);
}

}  // namespace tarvok::gui
