// The mass edit dialog: its layout, filling the fields from the working items, the apply rows, and
// the re-reads and exports of file tags, MMD files and databases.
#include "gui/items/mass_edit_item.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <utility>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "gui/base/color_dialog.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/gui_tools.h"
#include "gui/base/instance_form.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/progress.h"
#include "gui/base/translated_text.h"
#include "gui/items/text_playlist_view.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/sync_annotations.h"
#include "platform/translate.h"
#include "playlist/database.h"
#include "playlist/file_playlist_item.h"
#include "playlist/file_type_handlers.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Changes many playlist items at once through a dialog that works on its own playlist, fPlaylist,
// and writes to the original one only in OkClick. Apply and the file re-reads change the working
// items directly, while database work runs item by item on a thread pool. A run goes from
// StartDatabaseRun to NextDatabaseStep, a worker, DatabaseStepDone and back, until
// FinishDatabaseRun. A non-null fRun means that such work is under way: UpdateButtons then
// disables the editing buttons, and Apply, ReRead, Export and OkClick return at once. fChanged
// records that there is something for OK to write.
constexpr const char* kMassEditColumnSection = "MassEditPlaylist";

// Compares byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes outside ASCII have where char is signed.
bool MassEditLessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// Equality is derived from the same ordering that sorts the names, so names that count as equal
// are neighbours when std::unique looks for them.
bool MassEditEqualNoCase(const std::string& a, const std::string& b) {
  return !MassEditLessNoCase(a, b) && !MassEditLessNoCase(b, a);
}

// Sorted without letter case, each name once (the first spelling wins).
void SortNamesOnce(std::vector<std::string>& ioNames) {
  // Stability decides which spelling survives: FillFields adds the items' own names before the
  // standard ones, so "mood" from an item wins over a standard "Mood".
  std::stable_sort(ioNames.begin(), ioNames.end(), MassEditLessNoCase);
  ioNames.erase(std::unique(ioNames.begin(), ioNames.end(), MassEditEqualNoCase), ioNames.end());
}

TRef<IPlaylistItem> MassEditClone(const TRef<IPlaylistItem>& iItem) {
  return Supports<IPlaylistItem>(Supports<ISerializable>(iItem)->Clone());
}

QString MassEditText(const std::string& iText) { return QString::fromStdString(iText); }

// Runs iWork inside one update of iList; EndUpdate runs also when it raises.
template <class F>
void InListUpdate(const TRef<IPlaylist>& iList, F&& iWork) {
  iList->BeginUpdate();
  try {
    iWork();
  } catch (...) {
    iList->EndUpdate();
    throw;
  }
  iList->EndUpdate();
}

// Re-reads a file item's tags (or, failing those, the file's native tags), keeping its database link.
void ReReadTagsOf(const TRef<IPlaylistItem>& iItem) {
  // Taken before the read and set again afterwards, so that whatever the tags bring in, the item
  // still points to its database entry.
  const std::string database = iItem->GetDatabase(), id = iItem->GetDatabaseID();
  TRef<IFileTypeHandler> handler = Supports<IFilePlaylistItem>(iItem)->GetFileTypeHandler();
  const TFileTypeHandlerCapabilities capabilities = handler->GetCapabilities();
  bool read = false;
  if (capabilities.Contains(fthcReadTags)) read = handler->ReadTags();
  // The second choice is used when the handler cannot read tags at all and also when ReadTags
  // answered false.
  if (!read && capabilities.Contains(fthcReadNativeTags)) handler->ReadNativeTags();
  iItem->SetDatabase(database);
  iItem->SetDatabaseID(id);
}

}  // namespace

// A database re-read or export under way: the items still to go, and for an export its progress
// window.
struct TMassEditItemForm::TDatabaseRun {
  bool Export = false;
  std::vector<TRef<IPlaylistItem>> Items;
  // Index of the item being handled. It moves on when an item is skipped or its answer has been
  // taken, so it still names the right item when DatabaseStepDone runs.
  size_t Next = 0;
  // Re-reads: the working items and what the database answered for them, taken over together at
  // the end, so that the working copy is never held in an update while the GUI waits.
  std::vector<std::pair<TRef<IPlaylistItem>, TRef<IPlaylistItem>>> Results;
  // The summary of the item under way (exports).
  std::string Summary;
  // Null for re-reads. Code that uses it must first know that Export is set.
  TRef<IProgressIndicator> Progress;
};

// ---- construction --------------------------------------------------------------------------------

TMassEditItemForm::TMassEditItemForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                     const TRef<IPlaylist>& iOriginalPlaylist, bool iAllowDatabaseImportExport)
    : QDialog(iOwner),
      fInstance(iInstance),
      fOriginalPlaylist(iOriginalPlaylist),
      fAllowDatabaseImportExport(iAllowDatabaseImportExport) {
  if (!fInstance || !fOriginalPlaylist) throw EMessage("The mass editor needs an instance and a selection");
  fPlaylist = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  // All editing happens in this list, so Cancel leaves the original alone. OkClick pairs the two
  // lists by position, which means the working items must keep the order they have here.
  fPlaylist->Copy(TRef<IPersistentList>(fOriginalPlaylist.Get()));

  setObjectName("MassEditItemForm");
  setWindowTitle("Mass Edit");
  resize(860, 560);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(6, 6, 6, 6);
  auto* top = new QHBoxLayout();
  main->addLayout(top, 1);

  fTreeView = MakeForm<TTextPlaylistTreeView>(this, fInstance, kMassEditColumnSection, fPlaylist);
  fTreeView->setObjectName("MassEditPlaylist");
  fTreeView->SetPlaylistOptions({});
  fTreeView->UseColumns({TTextPlaylistTreeViewColumn::colTitle, TTextPlaylistTreeViewColumn::colArtist});
  fTreeView->SetReadOnly(true);
  top->addWidget(fTreeView, 1);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setMinimumWidth(430);
  auto* fields = new QWidget(scroll);
  auto* grid = new QGridLayout(fields);
  scroll->setWidget(fields);
  top->addWidget(scroll);

  int row = 0;
  // Adds one caption, editor and Apply button and moves on to the next grid row. Each TApplyRow
  // value below arCount needs such a row, because UpdateButtons goes through fApplyButtons without
  // null tests. iApply is captured by value since the click comes long after this call.
  const auto addRow = [&](const char* iCaption, QWidget* iEditor, TApplyRow iApply) {
    const Qt::Alignment vertical = iApply == arComment ? Qt::AlignTop : Qt::AlignVCenter;
    grid->addWidget(new QLabel(iCaption, fields), row, 0, Qt::AlignLeft | vertical);
    grid->addWidget(iEditor, row, 1);
    auto* apply = new QPushButton("Apply", fields);
    // Push buttons in a QDialog are auto-default, so Enter in a field could press an Apply button.
    // With this off, Enter stays with OK, the default button.
    apply->setAutoDefault(false);
    fApplyButtons[iApply] = apply;
    grid->addWidget(apply, row, 2, Qt::AlignTop);
    connect(apply, &QPushButton::clicked, this, [this, iApply] { RunGuarded([&] { Apply(iApply); }, this); });
    ++row;
  };
  edtTitle = new QLineEdit(fields);
  addRow("Title:", edtTitle, arTitle);
  edtArtist = new QLineEdit(fields);
  addRow("Artist:", edtArtist, arArtist);
  edtEnding = new QLineEdit(fields);
  addRow("Ending:", edtEnding, arEnding);
  cbType = new QComboBox(fields);
  cbType->setMaxVisibleItems(20);
  // The row number serves as the ordinal of TPlaylistItemType: FillFields selects by ToOrd and
  // Apply converts back with FromOrd.
  FillItemTypeComboBox(cbType);
  addRow("Type:", cbType, arType);
  memComment = new QPlainTextEdit(fields);
  memComment->setFixedHeight(60);
  addRow("Comment:", memComment, arComment);

  auto* attribute = new QWidget(fields);
  auto* attributeLayout = new QHBoxLayout(attribute);
  attributeLayout->setContentsMargins(0, 0, 0, 0);
  cbAttributeName = new QComboBox(attribute);
  cbAttributeName->setEditable(true);
  // A name typed and confirmed with Enter stays in the edit field and does not become an entry of
  // the list.
  cbAttributeName->setInsertPolicy(QComboBox::NoInsert);
  cbAttributeValue = new QComboBox(attribute);
  cbAttributeValue->setEditable(true);
  cbAttributeValue->setInsertPolicy(QComboBox::NoInsert);
  attributeLayout->addWidget(cbAttributeName, 1);
  attributeLayout->addWidget(new QLabel("=", attribute));
  attributeLayout->addWidget(cbAttributeValue, 1);
  addRow("Set Attribute:", attribute, arAttribute);

  auto* color = new QWidget(fields);
  auto* colorLayout = new QHBoxLayout(color);
  colorLayout->setContentsMargins(0, 0, 0, 0);
  pnlColor = new QLabel(color);
  pnlColor->setFrameShape(QFrame::Box);
  // A label does not paint its background by default. Without this the Window colour set by
  // PickColor would not show.
  pnlColor->setAutoFillBackground(true);
  pnlColor->setMinimumSize(80, 22);
  pnlColor->setCursor(Qt::PointingHandCursor);
  // QLabel has no clicked signal, so mouse presses are caught in eventFilter.
  pnlColor->installEventFilter(this);
  btnColorReset = new QPushButton("Reset", color);
  btnColorReset->setAutoDefault(false);
  colorLayout->addWidget(pnlColor, 1);
  colorLayout->addWidget(btnColorReset);
  addRow("Color:", color, arColor);

  seAmplification = new QSpinBox(fields);
  seAmplification->setRange(-100, 100);
  seAmplification->setValue(0);
  addRow("Amplification (dB):", seAmplification, arAmplification);

  // Builds the re-read or export row. The captions must follow the order of TMetadataPlace,
  // because the position p is cast to the place that the button works on.
  const auto addPlaces = [&](const char* iCaption, QPushButton* (&oButtons)[mpCount], bool iExport) {
    grid->addWidget(new QLabel(iCaption, fields), row, 0);
    auto* buttons = new QWidget(fields);
    auto* layout = new QHBoxLayout(buttons);
    layout->setContentsMargins(0, 0, 0, 0);
    const char* const captions[mpCount] = {"File Tag", "MMD", "Database"};
    for (int p = 0; p < mpCount; ++p) {
      oButtons[p] = new QPushButton(captions[p], buttons);
      oButtons[p]->setAutoDefault(false);
      layout->addWidget(oButtons[p]);
      const auto place = static_cast<TMetadataPlace>(p);
      if (iExport)
        connect(oButtons[p], &QPushButton::clicked, this, [this, place] { RunGuarded([&] { Export(place); }, this); });
      else
        connect(oButtons[p], &QPushButton::clicked, this, [this, place] { RunGuarded([&] { ReRead(place); }, this); });
    }
    grid->addWidget(buttons, row, 1, 1, 2);
    ++row;
  };
  addPlaces("Re-read:", fReReadButtons, false);
  addPlaces("Export:", fExportButtons, true);
  btnNormalize = new QPushButton("Normalize", fields);
  btnNormalize->setAutoDefault(false);
  grid->addWidget(btnNormalize, row++, 1, Qt::AlignLeft);
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(1, 1);

  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  btnOK = new QPushButton("OK", this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setAutoDefault(false);
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  main->addLayout(bottom);

  connect(cbAttributeName, &QComboBox::currentTextChanged, this, [this] { AttributeNameChanged(); });
  connect(btnColorReset, &QPushButton::clicked, this, [this] { ResetColor(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded([this] { OkClick(); }, this); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

  // Runs after all widgets exist, since the captions above were set as untranslated text.
  form_detail::TranslateFormTexts(this);
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    LoadCustomColors(instance->GetConfig());
  if (TRef<IFactory> factory = fInstance->GetFactory()) {
    // The first registered engine is taken.
    const std::vector<TRef<IFactoryClass>> engines = factory->GetClasses(IAutoCueEngine::IID);
    if (!engines.empty()) fAutoCueEngine = Supports<IAutoCueEngine>(engines.front()->CreateInstance(fInstance));
  }
  // ResetColor comes first because UpdateButtons reads fPickedColor. UpdateButtons comes last and
  // sets every button for the filled fields.
  ResetColor();
  FillFields();
  UpdateButtons();
}

TMassEditItemForm::~TMassEditItemForm() {
  *fAlive = false;
  // Gives up a run still under way. Its worker may finish later, but the callback finds *fAlive
  // false and does not touch the form.
  fRun.reset();
  // An exception must not leave a destructor, because that would end the program.
  try {
    if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
      SaveCustomColors(instance->GetConfig());
  } catch (const std::exception&) {
    // A configuration that cannot be written loses the colours only.
  }
}

int TMassEditItemForm::ShowModal() { return exec() == QDialog::Accepted ? 1 : 0; }

// ---- filling -------------------------------------------------------------------------------------

std::vector<TRef<IPlaylistItem>> TMassEditItemForm::WorkingItems() {
  // The lock is held only while the references are copied. Callers loop over this snapshot and can
  // start an update of the list without holding the read lock.
  TListReadLock lock(fPlaylist.Get());
  std::vector<TRef<IPlaylistItem>> items;
  const int count = fPlaylist->GetCount();
  items.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) items.push_back(fPlaylist->GetItem(i));
  return items;
}

// Shows a value where all items agree and leaves the field empty where they differ. It also
// collects the attribute names for the name box.
void TMassEditItemForm::FillFields() {
  const std::vector<TRef<IPlaylistItem>> items = WorkingItems();
  std::string title, artist, ending;
  int type = 0;
  std::vector<std::string> names;
  for (size_t i = 0; i < items.size(); ++i) {
    IPlaylistItem& item = *items[i];
    const int itemType = TEnum<TPlaylistItemType>::ToOrd(item.GetItemType());
    if (i == 0) {
      title = item.GetTitle();
      artist = item.GetArtist();
      ending = item.GetEndType();
      type = itemType;
    } else {
      // Once cleared, a field stays empty: with titles "A", "B", "A" the second item clears it,
      // and the third differs from the empty text and clears it again. Type works the same way
      // with 0.
      if (title != item.GetTitle()) title.clear();
      if (artist != item.GetArtist()) artist.clear();
      if (ending != item.GetEndType()) ending.clear();
      if (type != itemType) type = 0;
    }
    TRef<IStrings> attributes = item.GetAttributes();
    for (int a = 0; attributes && a < attributes->GetCount(); ++a) {
      const std::string name = attributes->GetName(a);
      if (!name.empty()) names.push_back(name);
    }
  }
  edtTitle->setText(MassEditText(title));
  edtArtist->setText(MassEditText(artist));
  edtEnding->setText(MassEditText(ending));
  cbType->setCurrentIndex(items.empty() ? 0 : type);

  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<IStandardAttributeList> standard = GetAllStandardAttributes(instance))
      if (TRef<IStrings> standardNames = standard->GetNames())
        for (int i = 0; i < standardNames->GetCount(); ++i) names.push_back(standardNames->GetItem(i));
  SortNamesOnce(names);
  {
    // Clearing and filling the box would otherwise send currentTextChanged, and each signal would
    // walk through all items. AttributeNameChanged is called once at the end instead.
    const QSignalBlocker block(cbAttributeName);
    cbAttributeName->clear();
    for (const std::string& name : names) cbAttributeName->addItem(MassEditText(name));
    // Adding to an empty combo box selects the first entry, so the selection is taken back to
    // leave the name blank.
    cbAttributeName->setCurrentIndex(-1);
    cbAttributeName->setEditText(QString());
  }
  cbAttributeValue->clear();
  cbAttributeValue->setEditText(QString());
  AttributeNameChanged();
}

// Offers the values that the working items have for the chosen name. It runs at each change of the
// name text, so the Apply button follows the typing.
void TMassEditItemForm::AttributeNameChanged() {
  const std::string name = cbAttributeName->currentText().toStdString();
  fApplyButtons[arAttribute]->setEnabled(!name.empty() && !fRun);
  cbAttributeValue->clear();
  if (name.empty()) {
    cbAttributeValue->setEditText(QString());
    return;
  }
  std::vector<std::string> values;
  for (const TRef<IPlaylistItem>& item : WorkingItems()) {
    TRef<IStrings> attributes = item->GetAttributes();
    values.push_back(attributes ? attributes->GetValue(name) : std::string());
  }
  // Ignores case first and breaks ties by exact bytes. Without the tie-break, "Rock", "rock",
  // "Rock" could stay in that order, and the exact comparison in std::unique would leave "Rock"
  // twice.
  std::sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
    return MassEditLessNoCase(a, b) || (!MassEditLessNoCase(b, a) && a < b);
  });
  values.erase(std::unique(values.begin(), values.end()), values.end());
  for (const std::string& value : values) cbAttributeValue->addItem(MassEditText(value));
  cbAttributeValue->setCurrentIndex(-1);
  // A value shared by all items is filled in. With "Rock" and "rock" there are two values, so the
  // field stays blank and the user has to choose.
  cbAttributeValue->setEditText(values.size() == 1 ? MassEditText(values.front()) : QString());
}

// Derives the enabled state from fRun, fChanged, the picked colour and the attribute name. Call it
// after changing one of the first three; AttributeNameChanged looks after the attribute button
// itself.
void TMassEditItemForm::UpdateButtons() {
  const bool idle = !fRun;
  for (int r = 0; r < arCount; ++r) fApplyButtons[r]->setEnabled(idle);
  // Must come after the loop, which enables this row's button without looking at the name.
  fApplyButtons[arAttribute]->setEnabled(idle && !cbAttributeName->currentText().isEmpty());
  for (int p = 0; p < mpCount; ++p) {
    const bool allowed = p != mpDatabase || fAllowDatabaseImportExport;
    fReReadButtons[p]->setEnabled(idle && allowed);
    fExportButtons[p]->setEnabled(idle && allowed);
  }
  // Normalizing needs the auto-cue engine's normalization, which this build's engines do not offer
  // yet; the button waits for it even where an engine is registered.
  btnNormalize->setEnabled(false);
  btnColorReset->setEnabled(fPickedColor != clNone);
  btnOK->setEnabled(idle && fChanged);
}

// Used after direct edits. The re-reads set fChanged themselves, item by item, and update the
// buttons once at the end.
void TMassEditItemForm::SetChanged() {
  fChanged = true;
  UpdateButtons();
}

// ---- colour --------------------------------------------------------------------------------------

bool TMassEditItemForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  // A press on the colour field opens the colour dialog. Cancelling it gives an invalid colour,
  // which leaves the present choice as it is.
  if (iWatched == pnlColor && iEvent->type() == QEvent::MouseButtonPress && pnlColor->isEnabled()) {
    const QColor start = pnlColor->palette().color(QPalette::Window);
    const QColor chosen = QColorDialog::getColor(start, this, TrQ("Color"));
    if (chosen.isValid())
      PickColor(static_cast<TColor>(chosen.red() | (chosen.green() << 8) | (chosen.blue() << 16)));
    // The press counts as handled and does not go on to the label.
    return true;
  }
  return QDialog::eventFilter(iWatched, iEvent);
}

void TMassEditItemForm::PickColor(TColor iColor) {
  // Red is in the lowest byte, then green, then blue: red 255, green 128, blue 0 is 0x0080FF. The
  // mask keeps these 24 bits. The items change only when the colour row is applied.
  fPickedColor = iColor & 0xFFFFFF;
  QPalette palette = pnlColor->palette();
  palette.setColor(QPalette::Window,
                   QColor(fPickedColor & 0xFF, (fPickedColor >> 8) & 0xFF, (fPickedColor >> 16) & 0xFF));
  pnlColor->setPalette(palette);
  UpdateButtons();
}

void TMassEditItemForm::ResetColor() {
  // With clNone picked, Apply passes clNone to each item's SetColor. The field takes the button
  // colour to show that nothing is chosen.
  fPickedColor = clNone;
  QPalette palette = pnlColor->palette();
  palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
  pnlColor->setPalette(palette);
  btnColorReset->setEnabled(false);
}

// ---- apply ---------------------------------------------------------------------------------------

void TMassEditItemForm::Apply(TApplyRow iRow) {
  if (fRun) return;
  if (iRow == arAttribute && cbAttributeName->currentText().isEmpty()) return;
  // The fields are read once before the update, so every item gets the same values.
  const std::string title = edtTitle->text().toStdString();
  const std::string artist = edtArtist->text().toStdString();
  const std::string ending = edtEnding->text().toStdString();
  // A box without a selection has index -1, which is raised to 0 here.
  const int type = std::max(0, cbType->currentIndex());
  const std::string comment = memComment->toPlainText().toStdString();
  const std::string name = cbAttributeName->currentText().toStdString();
  const std::string value = cbAttributeValue->currentText().toStdString();
  const TColor color = fPickedColor;
  const auto amplification = static_cast<float>(seAmplification->value());
  const std::vector<TRef<IPlaylistItem>> items = WorkingItems();
  InListUpdate(fPlaylist, [&] {
    for (const TRef<IPlaylistItem>& item : items) {
      switch (iRow) {
        case arTitle:
          item->SetTitle(title);
          break;
        case arArtist:
          item->SetArtist(artist);
          break;
        case arEnding:
          item->SetEndType(ending);
          break;
        case arType:
          item->SetItemType(TEnum<TPlaylistItemType>::FromOrd(type));
          break;
        case arComment:
          item->SetComment(comment);
          break;
        case arAttribute:
          item->GetAttributes()->SetValue(name, value);
          break;
        case arColor:
          item->SetColor(color);
          break;
        case arAmplification:
          // Items that cannot be played are passed over, and their amplification stays as it was.
          if (item->IsPlayable()) item->SetAmplification(amplification);
          break;
        case arCount:
          break;
      }
    }
  });
  SetChanged();
  // The items now hold a new value for this name, so the list of offered values is built again.
  if (iRow == arAttribute) AttributeNameChanged();
}

// ---- re-read -------------------------------------------------------------------------------------

TRef<IDatabase> TMassEditItemForm::DatabaseOf(const TRef<IPlaylistItem>& iItem) {
  // Returns null when the item names no database, when the instance is not an ITarvokInstance or
  // has no database list. Callers also treat a null answer from FindByUniqueID as not from a
  // database.
  const std::string unique = iItem->GetDatabase();
  if (unique.empty()) return nullptr;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
  return databases ? databases->FindByUniqueID(unique) : nullptr;
}

// File tags and MMD files are read here, one after another, in a single list update. Database
// items go to a run, and this call returns while that is still working.
void TMassEditItemForm::ReRead(TMetadataPlace iPlace) {
  if (fRun) return;
  if (iPlace == mpDatabase) {
    if (!fAllowDatabaseImportExport) return;
    auto run = std::make_unique<TDatabaseRun>();
    for (const TRef<IPlaylistItem>& item : WorkingItems())
      if (DatabaseOf(item)) run->Items.push_back(item);
    // With nothing to fetch, no run is started, so the buttons do not change.
    if (run->Items.empty()) return;
    StartDatabaseRun(std::move(run));
    return;
  }
  const std::vector<TRef<IPlaylistItem>> items = WorkingItems();
  try {
    InListUpdate(fPlaylist, [&] {
      for (const TRef<IPlaylistItem>& item : items) {
        if (!item->IsFile()) continue;
        if (iPlace == mpFileTag) {
          ReReadTagsOf(item);
          // Set after each item and not after the loop: if the third file raises, the first two
          // have already changed, and OK must be able to write them.
          fChanged = true;
        } else {
          // As with the tags, the database link is put back after loading, whether or not LoadMMD
          // succeeded.
          const std::string database = item->GetDatabase(), id = item->GetDatabaseID();
          const bool loaded = Supports<IFilePlaylistItem>(item)->LoadMMD();
          item->SetDatabase(database);
          item->SetDatabaseID(id);
          if (loaded) fChanged = true;
        }
      }
    });
  } catch (...) {
    // Needed on the failure path too, since items before the failing one may have set fChanged.
    UpdateButtons();
    throw;
  }
  UpdateButtons();
}

// ---- export --------------------------------------------------------------------------------------

void TMassEditItemForm::ExportFileStep(TMetadataPlace iPlace, const TRef<IPlaylistItem>& iItem,
                                       std::string& oResult) {
  // Handles one item and puts the outcome into oResult as text. Exceptions derived from
  // std::exception become that text, so one failing file does not end the export of the others.
  TRef<IFilePlaylistItem> file = iItem->IsFile() ? Supports<IFilePlaylistItem>(iItem) : nullptr;
  if (!file) {
    oResult = Tr("not a file");
    return;
  }
  try {
    if (iPlace == mpFileTag) {
      TRef<IFileTypeHandler> handler = file->GetFileTypeHandler();
      if (!handler || !handler->GetCapabilities().Contains(fthcWriteTags)) {
        oResult = Tr("not supported for this file type");
        return;
      }
      handler->WriteTags();
    } else {
      file->SaveMMD();
    }
    oResult = Tr("OK");
  } catch (const std::exception& e) {
    oResult = e.what();
  }
}

void TMassEditItemForm::Export(TMetadataPlace iPlace) {
  if (fRun) return;
  if (iPlace == mpDatabase && !fAllowDatabaseImportExport) return;
  if (!ConfirmYesNo(Tr("Export metadata for all selected items?"), false, this)) return;
  // The working items are exported, so edits already applied here are included even though OK has
  // not been pressed.
  std::vector<TRef<IPlaylistItem>> items = WorkingItems();
  fExportMessages.clear();
  // The step total is taken from items here, before the database branch moves the vector away.
  TRef<IProgressIndicator> progress = MakeRef<TProgressFormWrapper>(
      fInstance, true, static_cast<int64_t>(items.size()), Tr("Export metadata"));
  if (iPlace == mpDatabase) {
    auto run = std::make_unique<TDatabaseRun>();
    run->Export = true;
    run->Items = std::move(items);
    run->Progress = progress;
    StartDatabaseRun(std::move(run));
    return;
  }
  for (const TRef<IPlaylistItem>& item : items) {
    const std::string summary = item->GetSummary();
    progress->SetCurrentItem(summary);
    std::string result;
    ExportFileStep(iPlace, item, result);
    // The message is added before the cancel test, so an item that was already written also
    // appears in the list.
    AddExportMessage(*progress, summary, result);
    if (progress->WasCanceled()) break;
  }
  progress->SetCurrentItem("");
}

// Called once for each item handled, which keeps the steps in line with the total given to the
// progress window. A line reads like "Some title: OK".
void TMassEditItemForm::AddExportMessage(IProgressIndicator& iProgress, const std::string& iSummary,
                                         const std::string& iResult) {
  fExportMessages.push_back(Format("%s: %s", iSummary.c_str(), iResult.c_str()));
  iProgress.AddMessage(fExportMessages.back());
  iProgress.StepIt();
}

// ---- database runs -------------------------------------------------------------------------------

void TMassEditItemForm::StartDatabaseRun(std::unique_ptr<TDatabaseRun> iRun) {
  fRun = std::move(iRun);
  // fRun is set by now, so this disables the editing buttons before the first worker starts.
  UpdateButtons();
  NextDatabaseStep();
}

// Starts a worker for the next item that has a database and returns; DatabaseStepDone calls it
// again. At most one item is in work at a time. When the loop ends without starting a worker, the
// run is over.
void TMassEditItemForm::NextDatabaseStep() {
  // Export items that come from no database are answered here, without a worker.
  while (fRun->Next < fRun->Items.size()) {
    const TRef<IPlaylistItem>& item = fRun->Items[fRun->Next];
    TRef<IDatabase> database = DatabaseOf(item);
    if (!fRun->Export) {
      // The items were chosen by their database, but the configuration may have changed since.
      if (!database) {
        ++fRun->Next;
        continue;
      }
    } else {
      // Kept in the run because DatabaseStepDone needs it for the message when the answer arrives.
      fRun->Summary = item->GetSummary();
      if (!database) {
        AddExportMessage(*fRun->Progress, fRun->Summary, Tr("not from a database"));
        ++fRun->Next;
        // Leaves the loop and so reaches FinishDatabaseRun, which closes the progress window.
        if (fRun->Progress->WasCanceled()) break;
        continue;
      }
    }
    const bool isExport = fRun->Export;
    const std::string id = item->GetDatabaseID();
    // The worker saves a clone, so it does not read the working item while the GUI thread may be
    // using it.
    TRef<IPlaylistItem> copy = isExport ? MassEditClone(item) : nullptr;
    // Shared with the worker so that the flag outlives the form. The form pointer may be used only
    // after this flag has been read as true on the GUI thread.
    std::shared_ptr<bool> alive = fAlive;
    TMassEditItemForm* form = this;
    // Qt's pool hands the task over out of ThreadSanitizer's sight, so the hand-over is declared once
    // the task is built; the token is a fixed address.
    static const char sMassEditToWorker = 0;
    // Everything is captured by value. The worker does not touch fRun, which reject may drop at
    // any moment.
    std::function<void()> task = [database, id, copy, isExport, alive, form] {
      ReceiveHandOver(&sMassEditToWorker);
      TRef<IPlaylistItem> result;
      std::string error;
      try {
        if (isExport)
          database->SavePlaylistItem(copy);
        else
          result = database->CreatePlaylistItem(id);
        // A missing item is turned into an error, so DatabaseStepDone stores only non-null results
        // for FinishDatabaseRun to assign.
        if (!isExport && !result) error = Tr("The database returned no item");
      } catch (const std::exception& e) {
        error = e.what();
        // An empty error text means success to DatabaseStepDone, so an exception without a message
        // needs a text of its own.
        if (error.empty()) error = Tr("Unknown error");
      } catch (...) {
        error = Tr("Unknown error");
      }
      // The answer returns to the GUI thread, where the form is also destroyed, so the flag cannot
      // change between the test and the call.
      RunOnGuiThread([alive, form, result, error] {
        if (*alive) form->DatabaseStepDone(result, error);
      });
    };
    // Declared after the task is built and before it starts; it pairs with ReceiveHandOver at the
    // top of the task.
    PublishHandOver(&sMassEditToWorker);
    QThreadPool::globalInstance()->start(std::move(task));
    return;
  }
  FinishDatabaseRun("");
}

void TMassEditItemForm::DatabaseStepDone(const TRef<IPlaylistItem>& iResult, const std::string& iError) {
  // The run may have been dropped by reject while the worker was busy. The late answer is then
  // ignored.
  if (!fRun) return;
  TDatabaseRun& run = *fRun;
  if (run.Export) {
    // An export notes a failure as this item's result and goes on with the next one, unlike a
    // re-read, which stops at its first error.
    const std::string result = iError.empty() ? Tr("OK") : iError;
    AddExportMessage(*run.Progress, run.Summary, result);
    ++run.Next;
    if (run.Progress->WasCanceled()) {
      FinishDatabaseRun("");
      return;
    }
  } else {
    if (!iError.empty()) {
      // Answers received earlier are still taken over: if the second of three items fails, the
      // first one's result is assigned, the third is not asked for, and then the error is shown.
      FinishDatabaseRun(iError);
      return;
    }
    run.Results.emplace_back(run.Items[run.Next], iResult);
    ++run.Next;
  }
  NextDatabaseStep();
}

void TMassEditItemForm::FinishDatabaseRun(const std::string& iError) {
  // Moved out of fRun first, so that UpdateButtons sees an idle form and enables the buttons
  // again. The local pointer keeps the results until the end.
  std::unique_ptr<TDatabaseRun> run = std::move(fRun);
  std::string error = iError;
  if (run->Export) {
    run->Progress->SetCurrentItem("");
    run->Progress = nullptr;  // closes the window
  } else if (!run->Results.empty()) {
    try {
      InListUpdate(fPlaylist, [&] {
        for (const auto& [item, result] : run->Results) {
          // Copies the contents into the existing working item instead of replacing it, so the
          // item keeps its place in the list.
          Supports<ISerializable>(item)->Assign(Supports<ISerializable>(result));
          fChanged = true;
        }
      });
    } catch (const std::exception& e) {
      // An error from the run itself comes first; a failure while assigning is reported only if
      // there was none.
      if (error.empty()) error = e.what();
    }
  }
  UpdateButtons();
  // Shown last, when the list update has ended, the progress window is gone and the buttons are
  // right, because the dialog waits for the user.
  if (!error.empty()) MessageDialogEx(error, TMsgDlgType::Error, "", 0, 0, {Tr("OK")}, this);
}

// ---- closing -------------------------------------------------------------------------------------

void TMassEditItemForm::OkClick() {
  if (fRun || !fChanged) return;
  const std::vector<TRef<IPlaylistItem>> working = WorkingItems();
  TRef<IPlaylist> original = fOriginalPlaylist;
  InListUpdate(original, [&] {
    // Items are paired by position, and the smaller count keeps the index inside both lists: with
    // 5 originals and 4 working items, the first 4 are written.
    const int count = std::min(original->GetCount(), static_cast<int>(working.size()));
    for (int i = 0; i < count; ++i)
      Supports<ISerializable>(original->GetItem(i))->Assign(Supports<ISerializable>(working[static_cast<size_t>(i)]));
  });
  // Reached only when all items were assigned. If one raises, the dialog stays open and fChanged
  // stays set.
  accept();
}

// Cancel, Escape and closing the window all come through here. The original playlist is not
// touched.
void TMassEditItemForm::reject() {
  // A re-read under way is dropped: its late result finds no run. (An export's progress window
  // keeps the dialog from closing until it ends.)
  if (fRun && !fRun->Export) fRun.reset();
  QDialog::reject();
}

}  // namespace tarvok::gui
