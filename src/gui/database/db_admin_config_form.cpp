// "Database Configuration" and "Edit Artist Group".
#include "gui/database/db_admin_config_form.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <charconv>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>

#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_admin_pages.h"
#include "gui/database/db_config_dialogs.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_tree_view.h"
#include "musicdb/db_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Lets an administrator edit a music database's storages, stations, sub-playlists, scheduler
// settings, attributes and artist groups. The constructor builds the pages and posts one request
// for the data; DataArrived copies the reply into members, fills the widgets and enables the
// pages. Station and storage changes go to the database at once, while the rest waits in members
// and widgets until Confirm sends it. fBusy counts the requests under way and holds OK back, and
// fFilling marks cell changes made by code.
constexpr int kDefaultTargetDuration = 3600;

// The archived filenames combo: each drop-down lists the names of the edited standard attributes.
class TAttributeNameComboBox : public QComboBox {
 public:
  // The list comes through a function because DataArrived replaces fStandardAttributes with a new
  // object. A list taken here would go on offering the names of the old one.
  TAttributeNameComboBox(QWidget* iParent, std::function<TRef<IStandardAttributeList>()> iList)
      : QComboBox(iParent), fList(std::move(iList)) {}
  void showPopup() override {
    // Emptying and refilling the combo changes its edit text, so the text is saved before and put
    // back after. It need not be one of the listed names.
    const QString text = currentText();
    clear();
    if (TRef<IStandardAttributeList> list = fList()) {
      TRef<IStrings> names = list->GetNames();
      for (int i = 0; i < names->GetCount(); ++i) addItem(QString::fromStdString(names->GetItem(i)));
    }
    setEditText(text);
    QComboBox::showPopup();
  }

 private:
  std::function<TRef<IStandardAttributeList>()> fList;
};

QPushButton* AddButton(QBoxLayout* iLayout, QWidget* iParent, const char* iCaption, const char* iName) {
  auto* button = new QPushButton(TrQ(iCaption), iParent);
  button->setObjectName(iName);
  iLayout->addWidget(button);
  return button;
}

QTableWidgetItem* Cell(const std::string& iText, bool iEditable) {
  auto* item = new QTableWidgetItem(QString::fromStdString(iText));
  // The flags are set as a whole because a new table item is editable by default.
  // EditFocusedCellLater reads the editable flag to decide whether a cell may open.
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (iEditable) flags |= Qt::ItemIsEditable;
  item->setFlags(flags);
  return item;
}

std::string HMS(int iSeconds) {
  // 5025 seconds give "01:23:45": 5025 / 3600 is 1, 83 minutes modulo 60 are 23, and 45 seconds
  // remain. Hours are not wrapped at a day, so 90000 gives "25:00:00".
  return Format("%.2d:%.2d:%.2d", iSeconds / 3600, iSeconds / 60 % 60, iSeconds % 60);
}

// An integer setting's text as a number; false for text that is no whole number.
bool ParseInteger(const std::string& iText, int& oValue) {
  // from_chars skips no blanks, so they are cut off at both ends first; text of blanks alone is
  // refused.
  size_t begin = iText.find_first_not_of(" \t");
  size_t end = iText.find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  const char* first = iText.data() + begin;
  const char* last = iText.data() + end + 1;
  // The number must reach the end of the text: " 12 " gives 12, "12h" is refused. For "12h" oValue
  // has already been set to 12, so a caller must not use it after false.
  auto [ptr, ec] = std::from_chars(first, last, oValue);
  return ec == std::errc() && ptr == last;
}

TRef<IPersistentObject> CopyObject(const TRef<IPersistentObject>& iObject) {
  // Going through JSON text gives an independent copy, nested values included, so changes to it do
  // not reach iObject.
  return PersistentFromJSON(iObject->AsJSon(false, false))->AsObject();
}

}  // namespace

// Turns a typed duration into whole seconds, dropping fractions. The result is 0 for text that
// cannot be read as well as for a real zero, so callers cannot tell the two apart.
int ParseTargetDuration(const std::string& iText) {
  double seconds = 0;
  try {
    seconds = StrToDuration(iText);
  } catch (const std::exception&) {
    return 0;
  }
  // Written as a negated comparison so that a NaN, which fails every comparison, gives 0 like a
  // negative value. The upper bound has to be tested before the cast, because converting a double
  // outside the range of int is undefined.
  if (!(seconds >= 0) || seconds >= static_cast<double>(INT_MAX)) return 0;
  return static_cast<int>(std::trunc(seconds));
}

// ---- TDBAdminGrid --------------------------------------------------------------------------------

void TDBAdminGrid::EndEdit() {
  if (!Editing()) return;
  // commitData writes the editor's text into the cell. If the text differs, cellChanged runs
  // StationEdited or SubPlaylistEdited before this method returns, so the members are up to date
  // afterwards. NoHint closes the editor without opening one in a neighbouring cell.
  if (QWidget* editor = indexWidget(currentIndex())) {
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

// ---- TDBAdminArtistGroupEditForm -----------------------------------------------------------------

TDBAdminArtistGroupEditForm::TDBAdminArtistGroupEditForm(QWidget* iOwner, const TRef<IPersistentArray>& iGroup,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance), fGroup(iGroup) {
  // fGroup is the caller's array, not a copy. It stays untouched until accept, so a cancelled
  // dialog changes nothing.
  setObjectName("DBAdminArtistGroupEditForm");
  setWindowTitle("Edit Artist Group");
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(TrQ("Artists within the same group will be treated as the same artist by the artist "
                               "separation rules. Enter one artist name per line."),
                           this);
  label->setWordWrap(true);
  layout->addWidget(label);
  memArtists = new QPlainTextEdit(this);
  memArtists->setObjectName("memArtists");
  layout->addWidget(memArtists, 1);
  AddOkCancelButtons(this, layout, btnOk, btnCancel);
  QStringList lines;
  for (int i = 0; fGroup && i < fGroup->GetCount(); ++i) {
    TRef<IPersistentStorage> name = fGroup->GetItem(i);
    // Entries of other types have no line in the text.
    if (name->GetType() == TPersistentType::ptString) lines << QString::fromStdString(name->AsString()->GetValue());
  }
  memArtists->setPlainText(lines.join('\n'));
  resize(400, 300);
}

// Refills the caller's array in place, one entry per line. Lines that are empty or hold just
// blanks are dropped, but a kept line keeps its outer blanks: "A", an empty line and " B" become
// the two entries "A" and " B".
void TDBAdminArtistGroupEditForm::accept() {
  if (fGroup) {
    fGroup->Clear();
    for (QString line : memArtists->toPlainText().split('\n')) {
      line.remove('\r');
      if (!line.trimmed().isEmpty()) fGroup->AddString(line.toStdString());
    }
  }
  TBaseInstanceDialog::accept();
}

// ---- TDBAdminConfigForm --------------------------------------------------------------------------

struct TDBAdminConfigForm::TLoaded {
  // Setting names with their values, both as text. DataArrived moves this list into fConfig and
  // looks the settings up there.
  std::vector<std::pair<std::string, std::string>> Config;
  // The station's ID comes first and its name second, as in fStations.
  std::vector<std::pair<std::string, std::string>> Stations;
  // The position in this array is the number of the sub-playlist.
  TRef<IPersistentArray> SubPlaylists;
  TRef<IPersistentArray> ArtistGroups;
};

TDBAdminConfigForm::TDBAdminConfigForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                       const TRef<IInstanceData>& iInstance)
    : TBaseDBDialog(iOwner, iInstance, iDatabase) {
  setObjectName("DBAdminConfigForm");
  setWindowTitle("Database Configuration");
  // Decided once for the life of the window. Without a database it is false, and the short circuit
  // keeps GetUserLevel from being called on null.
  fWritable = fDatabase && fDatabase->GetUserLevel() == ulAdmin;
  fStandardAttributes = TRef<IStandardAttributeList>(MakeRef<TStandardAttributeList>(iInstance).Get());
  fPlaylistAttributes = TRef<IStandardAttributeList>(MakeRef<TStandardAttributeList>(iInstance).Get());
  fArtistGroups = MakeRef<TPersistentArray>();
  fSubPlaylistDurations.fill(kDefaultTargetDuration);

  auto* layout = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  layout->addWidget(pcMain, 1);
  const auto addPage = [this](const char* iCaption, const char* iName) {
    auto* page = new QWidget(pcMain);
    page->setObjectName(iName);
    pcMain->addTab(page, TrQ(iCaption));
    return page;
  };
  tsStorages = addPage("Storages", "tsStorages");
  tsStations = addPage("Stations", "tsStations");
  tsSubPlaylists = addPage("Sub-Playlists", "tsSubPlaylists");
  tsMiniScheduler = addPage("Mini Scheduler", "tsMiniScheduler");
  tsStandardAttributes = addPage("Standard Attributes", "tsStandardAttributes");
  tsPlaylistAttributes = addPage("Playlist Attributes", "tsPlaylistAttributes");

  // Storages.
  {
    auto* page = new QVBoxLayout(tsStorages);
    vstStorages = new TDBStorageTreeView(tsStorages, iInstance, iDatabase);
    page->addWidget(vstStorages, 1);
    auto* buttons = new QHBoxLayout();
    page->addLayout(buttons);
    btnAddStorage = AddButton(buttons, tsStorages, "Add...", "btnAddStorage");
    btnRemoveStorage = AddButton(buttons, tsStorages, "Remove", "btnRemoveStorage");
    btnEditStorage = AddButton(buttons, tsStorages, "Edit...", "btnEditStorage");
    buttons->addStretch(1);
    connect(btnAddStorage, &QPushButton::clicked, this, [this] { RunGuarded([this] { AddStorage(); }, this); });
    connect(btnRemoveStorage, &QPushButton::clicked, this, [this] { RunGuarded([this] { RemoveStorage(); }, this); });
    connect(btnEditStorage, &QPushButton::clicked, this, [this] { RunGuarded([this] { EditStorage(); }, this); });
    connect(vstStorages, &QAbstractItemView::doubleClicked, this,
            [this] { RunGuarded([this] { EditStorage(); }, this); });
  }

  // Stations.
  {
    auto* page = new QVBoxLayout(tsStations);
    vstStations = new TDBAdminGrid(0, 2, tsStations);
    vstStations->setObjectName("vstStations");
    vstStations->setHorizontalHeaderLabels({TrQ("ID"), TrQ("Name")});
    vstStations->horizontalHeader()->setStretchLastSection(true);
    vstStations->verticalHeader()->setVisible(false);
    vstStations->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstStations->setSelectionMode(QAbstractItemView::SingleSelection);
    vstStations->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
    page->addWidget(vstStations, 1);
    auto* buttons = new QHBoxLayout();
    page->addLayout(buttons);
    btnAddStation = AddButton(buttons, tsStations, "Add...", "btnAddStation");
    btnRemoveStation = AddButton(buttons, tsStations, "Remove", "btnRemoveStation");
    btnRenameStation = AddButton(buttons, tsStations, "Rename...", "btnRenameStation");
    buttons->addStretch(1);
    connect(btnAddStation, &QPushButton::clicked, this, [this] { RunGuarded([this] { AddStation(); }, this); });
    connect(btnRemoveStation, &QPushButton::clicked, this, [this] { RunGuarded([this] { RemoveStation(); }, this); });
    connect(btnRenameStation, &QPushButton::clicked, this, [this] { RenameStation(); });
    connect(vstStations, &QTableWidget::cellChanged, this, [this](int r, int c) { StationEdited(r, c); });
    connect(vstStations, &QTableWidget::currentCellChanged, this, [this] {
      UpdateStationButtons();
      EditFocusedCellLater(vstStations);
    });
    // The selection can change while the current cell stays the same, and UpdateStationButtons
    // looks at both, so both signals are connected.
    connect(vstStations, &QTableWidget::itemSelectionChanged, this, [this] { UpdateStationButtons(); });
  }

  // Sub-playlists.
  {
    auto* page = new QVBoxLayout(tsSubPlaylists);
    vstSubPlaylists = new TDBAdminGrid(kSubPlaylistCount, 4, tsSubPlaylists);
    vstSubPlaylists->setObjectName("vstSubPlaylists");
    vstSubPlaylists->setHorizontalHeaderLabels({TrQ("ID"), TrQ("Name"), TrQ("Group"), TrQ("Target Duration")});
    vstSubPlaylists->verticalHeader()->setVisible(false);
    vstSubPlaylists->setColumnWidth(0, 50);
    vstSubPlaylists->setColumnWidth(1, 200);
    vstSubPlaylists->setColumnWidth(2, 150);
    vstSubPlaylists->horizontalHeader()->setStretchLastSection(true);
    vstSubPlaylists->setSelectionMode(QAbstractItemView::SingleSelection);
    vstSubPlaylists->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                     QAbstractItemView::AnyKeyPressed);
    page->addWidget(vstSubPlaylists, 1);
    connect(vstSubPlaylists, &QTableWidget::cellChanged, this, [this](int r, int c) { SubPlaylistEdited(r, c); });
    connect(vstSubPlaylists, &QTableWidget::currentCellChanged, this,
            [this] { EditFocusedCellLater(vstSubPlaylists); });
  }

  // Mini scheduler: separation and artist groups.
  {
    auto* page = new QVBoxLayout(tsMiniScheduler);
    gbSeparation = new QGroupBox(TrQ("Settings"), tsMiniScheduler);
    gbSeparation->setObjectName("gbSeparation");
    auto* grid = new QGridLayout(gbSeparation);
    const char* kCaptions[] = {"Track separation:", "Artist separation:", "Title separation:"};
    for (int i = 0; i < 3; ++i) {
      grid->addWidget(new QLabel(TrQ(kCaptions[i]), gbSeparation), i, 0);
      for (int j = 0; j < 2; ++j) {
        // The settings lie in pairs: entry 2 * i is the hours of row i and entry 2 * i + 1 its
        // penalty. For "Artist separation:" (i = 1) these are entries 2 and 3, placed in columns 1
        // and 4. DataArrived and Confirm use the same index for udSeparation and
        // kSeparationSettings.
        const TSeparationSetting& setting = kSeparationSettings[static_cast<size_t>(2 * i + j)];
        auto* box = new QSpinBox(gbSeparation);
        box->setObjectName(QStringLiteral("ud") + QString::fromLatin1(setting.Key));
        box->setRange(0, setting.Maximum);
        box->setValue(setting.Default);
        udSeparation[static_cast<size_t>(2 * i + j)] = box;
        if (j == 0) {
          grid->addWidget(box, i, 1);
          grid->addWidget(new QLabel(TrQ("hours"), gbSeparation), i, 2);
        } else {
          grid->addWidget(new QLabel(TrQ("Penalty:"), gbSeparation), i, 3);
          grid->addWidget(box, i, 4);
        }
      }
    }
    grid->setColumnStretch(5, 1);
    page->addWidget(gbSeparation);

    gbOptions = new QGroupBox(TrQ("Options"), tsMiniScheduler);
    gbOptions->setObjectName("gbOptions");
    auto* options = new QVBoxLayout(gbOptions);
    clbOptions = new QListWidget(gbOptions);
    clbOptions->setObjectName("clbOptions");
    // Row i of the list stands for the option with ordinal i. DataArrived and Confirm address the
    // rows by that number, so the list must not be sorted or given other rows.
    for (int i = 0; i < TEnum<TDBSchedulerOption>::kCount; ++i) {
      const TDBSchedulerOption option = TEnum<TDBSchedulerOption>::FromOrd(i);
      const QString caption = QString::fromStdString(TEnum<TDBSchedulerOption>::ToCaption(option));
      auto* entry = new QListWidgetItem(caption, clbOptions);
      entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      entry->setCheckState(Qt::Unchecked);
    }
    options->addWidget(clbOptions);
    // The group is hidden, but DataArrived still sets its check marks and Confirm still writes
    // them, so options stored as on or off keep their value through a save.
    gbOptions->setVisible(false);
    page->addWidget(gbOptions);

    auto* groups = new QGroupBox(TrQ("Artist Groups"), tsMiniScheduler);
    groups->setObjectName("gbArtistGroups");
    auto* groupLayout = new QVBoxLayout(groups);
    vstArtistGroups = new TDBAdminGrid(0, 1, groups);
    vstArtistGroups->setObjectName("vstArtistGroups");
    vstArtistGroups->setHorizontalHeaderLabels({TrQ("Artists")});
    vstArtistGroups->horizontalHeader()->setStretchLastSection(true);
    vstArtistGroups->verticalHeader()->setVisible(false);
    vstArtistGroups->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstArtistGroups->setSelectionMode(QAbstractItemView::SingleSelection);
    vstArtistGroups->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vstArtistGroups->setWordWrap(true);
    groupLayout->addWidget(vstArtistGroups, 1);
    auto* buttons = new QHBoxLayout();
    groupLayout->addLayout(buttons);
    btnAddGroup = AddButton(buttons, groups, "Add Group", "btnAddGroup");
    btnEditGroup = AddButton(buttons, groups, "Edit Group", "btnEditGroup");
    btnDeleteGroup = AddButton(buttons, groups, "Delete Group", "btnDeleteGroup");
    buttons->addStretch(1);
    page->addWidget(groups, 1);
    connect(btnAddGroup, &QPushButton::clicked, this, [this] { RunGuarded([this] { AddArtistGroup(); }, this); });
    connect(btnEditGroup, &QPushButton::clicked, this, [this] { RunGuarded([this] { EditArtistGroup(); }, this); });
    connect(btnDeleteGroup, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { DeleteArtistGroup(); }, this); });
    connect(vstArtistGroups, &QTableWidget::itemSelectionChanged, this, [this] { UpdateArtistGroupButtons(); });
    connect(vstArtistGroups, &QTableWidget::cellDoubleClicked, this, [this] {
      // The button's state already combines the right to write with a selected row, so a double
      // click opens the dialog just when the button would.
      if (btnEditGroup->isEnabled()) RunGuarded([this] { EditArtistGroup(); }, this);
    });
  }

  // Attributes.
  {
    auto* page = new QVBoxLayout(tsStandardAttributes);
    fStandardAttributesPage = MakeForm<TEditStandardAttributesForm>(tsStandardAttributes, true, iInstance);
    fStandardAttributesPage->setObjectName("fStandardAttributesPage");
    // The list is still empty here. DataArrived puts a new list object in its place and has to
    // call SetList again.
    fStandardAttributesPage->SetList(TRef<IBaseList>(fStandardAttributes.Get()));
    page->addWidget(fStandardAttributesPage, 1);
    auto* archived = new QGroupBox(TrQ("Attribute to store archived filenames in"), tsStandardAttributes);
    archived->setObjectName("gbArchivedFilenamesAttribute");
    auto* archivedLayout = new QVBoxLayout(archived);
    cbArchivedFilenamesAttribute = new TAttributeNameComboBox(archived, [this] { return fStandardAttributes; });
    cbArchivedFilenamesAttribute->setObjectName("cbArchivedFilenamesAttribute");
    cbArchivedFilenamesAttribute->setEditable(true);
    archivedLayout->addWidget(cbArchivedFilenamesAttribute);
    page->addWidget(archived);

    auto* playlistPage = new QVBoxLayout(tsPlaylistAttributes);
    fPlaylistAttributesPage = MakeForm<TEditStandardAttributesForm>(tsPlaylistAttributes, true, iInstance);
    fPlaylistAttributesPage->setObjectName("fPlaylistAttributesPage");
    fPlaylistAttributesPage->SetList(TRef<IBaseList>(fPlaylistAttributes.Get()));
    fPlaylistAttributesPage->SetAutoSetupVisible(false);
    playlistPage->addWidget(fPlaylistAttributesPage, 1);
  }

  AddOkCancelButtons(this, layout, btnOk, btnCancel);

  // Until the data arrives, only the storage list (which asks for itself) is live.
  for (QWidget* page : {tsStations, tsSubPlaylists, tsMiniScheduler, tsStandardAttributes, tsPlaylistAttributes})
    page->setEnabled(false);
  // ChangeBusy is what enables OK later, once the data has arrived and no request is under way.
  btnOk->setEnabled(false);
  btnAddStorage->setEnabled(fWritable);
  btnRemoveStorage->setEnabled(fWritable);
  pcMain->setCurrentWidget(tsStorages);
  resize(720, 560);

  // Without a database nothing is posted, so fLoaded stays false and neither the disabled pages
  // nor OK come alive.
  if (!fDatabase) return;
  // The first function captures nothing of the window: it collects its results in a TLoaded of its
  // own, and the widgets are touched in the second. Should the data not arrive, fLoaded stays
  // false and OK cannot be used.
  TDBRequestQueue::Of(fDatabase)->Post<TLoaded>(
      this,
      [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TLoaded data;
        TRef<IPersistentObject> config = iDB->ProcessRequest("GET", "/config/", nullptr, nullptr, nullptr)->AsObject();
        TRef<IStrings> names = config->GetNames();
        for (int i = 0; i < names->GetCount(); ++i)
          data.Config.emplace_back(names->GetItem(i), config->FindString(names->GetItem(i), ""));
        TRef<IStrings> stations = iDB->GetStations();
        // The station lines have the form ID=Name, so the name part of a line is the ID and its
        // value the station's name.
        for (int i = 0; stations && i < stations->GetCount(); ++i)
          data.Stations.emplace_back(stations->GetName(i), stations->GetValueFromIndex(i));
        data.SubPlaylists = iDB->ProcessRequest("GET", "/subplaylists/", nullptr, nullptr, nullptr)->AsArray();
        data.ArtistGroups = iDB->ProcessRequest("GET", "/artistgroups/", nullptr, nullptr, nullptr)->AsArray();
        return data;
      },
      [this](TLoaded& iData) { DataArrived(iData); });
}

TDBAdminConfigForm::~TDBAdminConfigForm() = default;

// Reads an attribute list from the stored text. oBaseline receives the text that Confirm later
// compares with the list's XML to decide whether the setting has to be written. Empty text gives
// an empty list and an empty baseline.
TRef<IStandardAttributeList> TDBAdminConfigForm::LoadAttributes(const std::string& iName, const std::string& iXML,
                                                                 std::string& oBaseline) {
  TRef<TStandardAttributeList> list = MakeRef<TStandardAttributeList>(fInstance);
  oBaseline = iXML;
  if (iXML.empty()) return TRef<IStandardAttributeList>(list.Get());
  try {
    TRef<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
    TRef<ISXMLNode> root = document ? document->GetDocumentElement() : nullptr;
    if (!root) throw Exception(Tr("no document element"));
    // Loading goes into a second list, so that a failure half way does not leave a partly filled
    // one: the handler below returns the untouched empty list.
    TRef<TStandardAttributeList> loaded = MakeRef<TStandardAttributeList>(fInstance);
    loaded->LoadFromXML(root);
    return TRef<IStandardAttributeList>(loaded.Get());
  } catch (const std::exception& e) {
    InstanceSystemLog(fInstance, lcWarning,
                      Format(Tr("The database's %s could not be read: %s"), iName.c_str(), e.what()));
    // Unchanged by the user, the list shown is not written over the stored text.
    oBaseline = list->GetXML(false);
    return TRef<IStandardAttributeList>(list.Get());
  }
}

void TDBAdminConfigForm::DataArrived(TLoaded& ioData) {
  fConfig = std::move(ioData.Config);
  // Gives the value of the first setting with exactly this name, or the default. It searches
  // fConfig, so the move above has to come first.
  const auto config = [this](const std::string& iName, const std::string& iDefault) {
    for (const auto& [name, value] : fConfig)
      if (name == iName) return value;
    return iDefault;
  };

  for (size_t i = 0; i < kSeparationSettings.size(); ++i) {
    int value = kSeparationSettings[i].Default;
    // A refused text such as "12h" may already have stored 12 in value, hence the default is set
    // once more.
    if (!ParseInteger(config(kSeparationSettings[i].Key, ""), value)) value = kSeparationSettings[i].Default;
    // The spin box cuts the number to its range of 0 to the setting's maximum, so a stored -5
    // shows as 0.
    udSeparation[i]->setValue(value);
  }
  for (int i = 0; i < TEnum<TDBSchedulerOption>::kCount; ++i) {
    // Exactly "on" checks the option; other texts count as off, as does a missing setting.
    const bool on = config(TEnum<TDBSchedulerOption>::ToKey(TEnum<TDBSchedulerOption>::FromOrd(i)), "off") == "on";
    clbOptions->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }

  fStations = std::move(ioData.Stations);
  FillStations();

  fSubPlaylistNames.fill({});
  fSubPlaylistGroupNames.fill({});
  // The default of 3600 remains for numbers the reply has no object for, so a name typed there
  // later brings up "01:00:00". A row that is in the reply but has no "TargetDuration" gets 0
  // instead.
  fSubPlaylistDurations.fill(kDefaultTargetDuration);
  // The arrays and the grid have a fixed number of rows. A longer reply is cut to it, a shorter
  // one leaves the remaining rows empty, and a null reply counts as zero rows.
  const int count = ioData.SubPlaylists ? std::min(ioData.SubPlaylists->GetCount(), kSubPlaylistCount) : 0;
  for (int i = 0; i < count; ++i) {
    TRef<IPersistentStorage> element = ioData.SubPlaylists->GetItem(i);
    // A skipped element still uses up its number, so the elements after it keep their places.
    if (element->GetType() != TPersistentType::ptObject) continue;
    TRef<IPersistentObject> row = element->AsObject();
    fSubPlaylistNames[static_cast<size_t>(i)] = row->FindString("Name", "");
    fSubPlaylistGroupNames[static_cast<size_t>(i)] = row->FindString("Group", "");
    // The value is limited before it is narrowed to int: -5 becomes 0 and 5000000000 becomes
    // INT_MAX.
    fSubPlaylistDurations[static_cast<size_t>(i)] =
        static_cast<int>(std::clamp<int64_t>(row->FindInteger("TargetDuration", 0), 0, INT_MAX));
  }
  FillSubPlaylists();

  fStandardAttributes = LoadAttributes(Tr("standard attributes"), config("StandardAttributes", ""),
                                       fOrigStandardAttributesXML);
  fPlaylistAttributes = LoadAttributes(Tr("playlist attributes"), config("PlaylistAttributes", ""),
                                       fOrigPlaylistAttributesXML);
  // LoadAttributes returned new objects, while the pages still show the lists given to them in the
  // constructor. Without these calls edits would go to lists that Confirm does not read.
  fStandardAttributesPage->SetList(TRef<IBaseList>(fStandardAttributes.Get()));
  fPlaylistAttributesPage->SetList(TRef<IBaseList>(fPlaylistAttributes.Get()));
  cbArchivedFilenamesAttribute->setEditText(QString::fromStdString(config("ArchivedFilenamesAttribute", "")));

  fArtistGroups = MakeRef<TPersistentArray>();
  for (int i = 0; ioData.ArtistGroups && i < ioData.ArtistGroups->GetCount(); ++i) {
    TRef<IPersistentStorage> group = ioData.ArtistGroups->GetItem(i);
    // Letting in nothing but arrays allows FillArtistGroups and EditArtistGroup to call AsArray on
    // an entry without testing its type.
    if (group->GetType() == TPersistentType::ptArray) fArtistGroups->Add(group);
  }
  FillArtistGroups();

  // The pages themselves are enabled below for readers too, so what must not be changed is
  // disabled piece by piece. The cells of the grids are covered by the flags Cell gave them, and
  // the buttons to remove and rename stations by UpdateStationButtons.
  if (!fWritable) {
    for (QWidget* w : std::initializer_list<QWidget*>{btnAddStorage, btnRemoveStorage, gbSeparation, clbOptions,
                                                      btnAddStation, btnAddGroup, btnEditGroup, btnDeleteGroup,
                                                      cbArchivedFilenamesAttribute})
      w->setEnabled(false);
    fStandardAttributesPage->SetReadOnly(true);
    fPlaylistAttributesPage->SetReadOnly(true);
  }
  for (QWidget* page : {tsStations, tsSubPlaylists, tsMiniScheduler, tsStandardAttributes, tsPlaylistAttributes})
    page->setEnabled(true);
  // This has to precede the calls below, because each of them reads fLoaded. The updates made
  // while the grids were being filled still saw false and left the add buttons disabled.
  fLoaded = true;
  UpdateStationButtons();
  UpdateArtistGroupButtons();
  // Changes no count and just works out the state of OK again. A storage request may have been
  // started before the data came; OK then stays disabled until that one ends.
  ChangeBusy(0);
  pcMain->setCurrentWidget(tsStorages);
}

// Raised by 1 before a request is posted and lowered by 1 in both its success and its error
// function. With two requests under way the first to end leaves the count at 1 and OK disabled. A
// missing -1 would block OK and Confirm for as long as the window is open.
void TDBAdminConfigForm::ChangeBusy(int iDelta) {
  fBusy += iDelta;
  btnOk->setEnabled(fLoaded && fBusy == 0);
}

// ---- stations ------------------------------------------------------------------------------------

void TDBAdminConfigForm::FillStations() {
  // setItem emits cellChanged, and the flag keeps StationEdited from treating the new cells as
  // typed names. Row i of the grid is fStations[i], which the handlers rely on when they use a row
  // as an index.
  fFilling = true;
  vstStations->setRowCount(static_cast<int>(fStations.size()));
  for (size_t i = 0; i < fStations.size(); ++i) {
    vstStations->setItem(static_cast<int>(i), 0, Cell(fStations[i].first, false));
    vstStations->setItem(static_cast<int>(i), 1, Cell(fStations[i].second, fWritable));
  }
  fFilling = false;
  UpdateStationButtons();
}

void TDBAdminConfigForm::UpdateStationButtons() {
  const int row = vstStations->currentRow();
  // The current row can remain set after the selection has been cleared, so both are tested.
  const bool selected = row >= 0 && !vstStations->selectionModel()->selectedRows().isEmpty();
  btnAddStation->setEnabled(fWritable && fLoaded);
  // The last station cannot be removed; RemoveStation tests the same limit again.
  btnRemoveStation->setEnabled(fWritable && selected && fStations.size() > 1);
  btnRenameStation->setEnabled(fWritable && selected);
}

void TDBAdminConfigForm::EditFocusedCellLater(TDBAdminGrid* iGrid) {
  // Only the user's own selection opens an editor.
  if (!fWritable || !iGrid->hasFocus()) return;
  // The call below runs later from the event loop. The guarded pointer turns null if the grid has
  // been destroyed by then.
  QPointer<TDBAdminGrid> grid(iGrid);
  // Queued because the signal arrives while the grid is still changing its current cell. The
  // function asks for the current item when it runs, so after several quick moves it is the last
  // cell that opens.
  QMetaObject::invokeMethod(
      this,
      [grid] {
        // An editor may have been opened in the meantime, for instance by AddStation, and is left
        // alone.
        if (!grid || grid->Editing()) return;
        QTableWidgetItem* item = grid->currentItem();
        if (item && (item->flags() & Qt::ItemIsEditable)) grid->editItem(item);
      },
      Qt::QueuedConnection);
}

// Creates a station under a default name and lets the user rename it. The database gives out the
// ID, so the row is added when the reply arrives and not before. A name typed then goes through
// StationEdited as a second request.
void TDBAdminConfigForm::AddStation() {
  if (!fWritable || !fLoaded) return;
  ChangeBusy(1);
  TDBRequestQueue::Of(fDatabase)->Post<TRef<IPersistentObject>>(
      this,
      [name = Tr("New station")](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRef<IPersistentObject> body = MakeRef<TPersistentObject>();
        body->SetString("Name", name);
        return iDB->ProcessRequest("POST", "/stations/", TRef<IPersistentStorage>(body.Get()), nullptr, nullptr)
            ->AsObject();
      },
      [this](TRef<IPersistentObject>& iReply) {
        ChangeBusy(-1);
        fStations.emplace_back(iReply->FindString("_id", ""), iReply->FindString("Name", ""));
        fStationsChanged = true;
        FillStations();
        // The new station was appended and the grid rebuilt, so its row is the last: with three
        // stations now, row 2.
        const int row = static_cast<int>(fStations.size()) - 1;
        vstStations->setCurrentCell(row, 1);
        vstStations->editItem(vstStations->item(row, 1));
        UpdateStationButtons();
      },
      [this](std::exception_ptr iError) {
        ChangeBusy(-1);
        ShowRequestError(iError, this);
      });
}

// Just opens the name cell of the current row. The request is sent by StationEdited once the edit
// is committed.
void TDBAdminConfigForm::RenameStation() {
  const int row = vstStations->currentRow();
  if (!fWritable || row < 0) return;
  vstStations->setCurrentCell(row, 1);
  vstStations->editItem(vstStations->item(row, 1));
}

// Sends a changed station name to the database at once. fStations takes the new name when the
// request succeeds, while the grid shows it from the start.
void TDBAdminConfigForm::StationEdited(int iRow, int iColumn) {
  if (fFilling || iColumn != 1 || iRow < 0 || iRow >= static_cast<int>(fStations.size())) return;
  // The station is remembered by its ID, because rows can shift while the request is under way. If
  // row 0 is removed meanwhile, the station from row 2 is found in row 1 by rowOf, and a station
  // that is gone gives -1.
  const std::string id = fStations[static_cast<size_t>(iRow)].first;
  const std::string old = fStations[static_cast<size_t>(iRow)].second;
  const std::string name = vstStations->item(iRow, 1)->text().toStdString();
  if (name == old) return;
  ChangeBusy(1);
  const auto rowOf = [this](const std::string& iID) {
    for (size_t i = 0; i < fStations.size(); ++i)
      if (fStations[i].first == iID) return static_cast<int>(i);
    return -1;
  };
  TDBRequestQueue::Of(fDatabase)->Post<bool>(
      this,
      [id, name](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRef<IPersistentObject> body = MakeRef<TPersistentObject>();
        body->SetString("Name", name);
        iDB->ProcessRequest("PUT", "/stations/" + id, TRef<IPersistentStorage>(body.Get()), nullptr, nullptr);
        return true;
      },
      [this, id, name, rowOf](bool&) {
        ChangeBusy(-1);
        const int row = rowOf(id);
        if (row >= 0) fStations[static_cast<size_t>(row)].second = name;
        // Confirm reads this flag to decide whether to show the restart notice.
        fStationsChanged = true;
      },
      [this, id, old, rowOf](std::exception_ptr iError) {
        ChangeBusy(-1);
        // The grid shows what the database holds.
        const int row = rowOf(id);
        if (row >= 0) {
          // setText emits cellChanged as typing does, and the flag keeps the restored name from
          // being sent as another rename.
          fFilling = true;
          vstStations->item(row, 1)->setText(QString::fromStdString(old));
          fFilling = false;
        }
        ShowRequestError(iError, this);
      });
}

void TDBAdminConfigForm::RemoveStation() {
  const int row = vstStations->currentRow();
  if (!fWritable || row < 0 || row >= static_cast<int>(fStations.size()) || fStations.size() <= 1) return;
  const std::string id = fStations[static_cast<size_t>(row)].first;
  const std::string name = fStations[static_cast<size_t>(row)].second;
  // True for the first button, "Yes", whose index is 0. Both questions have to be answered that
  // way before the request is posted.
  const auto ask = [this](const std::string& iText) {
    return MessageDialogEx(iText, TMsgDlgType::Confirmation, Tr("Confirmation"), 1, 1, {Tr("Yes"), Tr("No")}, this) ==
           0;
  };
  if (!ask(Format(Tr("Do you really want to remove the station \"%s\"? This cannot be undone."), name.c_str())))
    return;
  if (!ask(Format(Tr("All data related to the station \"%s\" will be removed, including playlists, playlist "
                     "history and hour template assignments. Do you really want to continue?"),
                  name.c_str())))
    return;
  ChangeBusy(1);
  TDBRequestQueue::Of(fDatabase)->Post<bool>(
      this,
      [id](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        iDB->ProcessRequest("DELETE", "/stations/" + id, nullptr, nullptr, nullptr);
        return true;
      },
      [this, id, name](bool&) {
        ChangeBusy(-1);
        // The station is looked up again by its ID, since the row read before the questions may no
        // longer be the right one.
        for (size_t i = 0; i < fStations.size(); ++i)
          if (fStations[i].first == id) {
            fStations.erase(fStations.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        // Rebuilding brings the grid rows back in line with fStations, and disables the remove
        // button when a single station is left.
        FillStations();
        fStationsChanged = true;
        MessageDialogEx(Format(Tr("The station \"%s\" was removed successfully. You should restart the software "
                                  "immediately for the changes to take effect."),
                               name.c_str()),
                        TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")}, this);
      },
      [this](std::exception_ptr iError) {
        ChangeBusy(-1);
        ShowRequestError(iError, this);
      });
}

// ---- sub-playlists -------------------------------------------------------------------------------

void TDBAdminConfigForm::FillSubPlaylists() {
  fFilling = true;
  for (int i = 0; i < kSubPlaylistCount; ++i) {
    const auto at = static_cast<size_t>(i);
    // A row without a name shows no duration, although fSubPlaylistDurations holds a number for
    // it.
    const bool named = !fSubPlaylistNames[at].empty();
    vstSubPlaylists->setItem(i, 0, Cell(std::to_string(i), false));
    vstSubPlaylists->setItem(i, 1, Cell(fSubPlaylistNames[at], fWritable));
    vstSubPlaylists->setItem(i, 2, Cell(fSubPlaylistGroupNames[at], fWritable));
    vstSubPlaylists->setItem(i, 3, Cell(named ? HMS(fSubPlaylistDurations[at]) : std::string(), fWritable));
  }
  fFilling = false;
}

// Takes an edited cell over into the member arrays. Nothing is sent here: fSubPlaylistsChanged
// makes Confirm send the list, and a cell left with its old content does not set it.
void TDBAdminConfigForm::SubPlaylistEdited(int iRow, int iColumn) {
  if (fFilling || iRow < 0 || iRow >= kSubPlaylistCount) return;
  const auto at = static_cast<size_t>(iRow);
  const std::string text = vstSubPlaylists->item(iRow, iColumn)->text().toStdString();
  bool changed = false;
  if (iColumn == 1 && text != fSubPlaylistNames[at]) {
    fSubPlaylistNames[at] = text;
    changed = true;
  } else if (iColumn == 2 && text != fSubPlaylistGroupNames[at]) {
    fSubPlaylistGroupNames[at] = text;
    changed = true;
  } else if (iColumn == 3) {
    // Text that cannot be read becomes 0 and shows as "00:00:00" on a named row. The comparison is
    // made in seconds, so another spelling of the same duration is no change.
    const int seconds = ParseTargetDuration(text);
    if (seconds != fSubPlaylistDurations[at]) {
      fSubPlaylistDurations[at] = seconds;
      changed = true;
    }
  }
  if (changed) fSubPlaylistsChanged = true;
  // The duration shows formatted, and only on a named row.
  fFilling = true;
  // This runs after edits of other columns too: naming an empty row makes its duration appear and
  // clearing the name hides it. Without fFilling the text set here would come back as an edit of
  // column 3.
  vstSubPlaylists->item(iRow, 3)->setText(
      QString::fromStdString(fSubPlaylistNames[at].empty() ? std::string() : HMS(fSubPlaylistDurations[at])));
  fFilling = false;
}

// ---- artist groups -------------------------------------------------------------------------------

void TDBAdminConfigForm::FillArtistGroups() {
  // No cellChanged handler is connected to this grid, so it can be filled without fFilling. Its
  // rows follow the order of fArtistGroups, which lets a row number serve as the index there.
  vstArtistGroups->setRowCount(fArtistGroups->GetCount());
  for (int i = 0; i < fArtistGroups->GetCount(); ++i) {
    TRef<IPersistentArray> group = fArtistGroups->GetItem(i)->AsArray();
    std::string text;
    for (int j = 0; j < group->GetCount(); ++j) {
      TRef<IPersistentStorage> name = group->GetItem(j);
      if (name->GetType() != TPersistentType::ptString) continue;
      // The separator goes in front of a name once there is text before it, giving "A, B" with
      // none at the end.
      if (!text.empty()) text += ", ";
      text += name->AsString()->GetValue();
    }
    vstArtistGroups->setItem(i, 0, Cell(text, false));
  }
  // The names wrap within the cell, so the heights can be worked out only after the texts are in
  // place.
  vstArtistGroups->resizeRowsToContents();
  UpdateArtistGroupButtons();
}

void TDBAdminConfigForm::UpdateArtistGroupButtons() {
  const bool selected = vstArtistGroups->currentRow() >= 0 &&
                        !vstArtistGroups->selectionModel()->selectedRows().isEmpty();
  btnAddGroup->setEnabled(fWritable && fLoaded);
  btnEditGroup->setEnabled(fWritable && selected);
  btnDeleteGroup->setEnabled(fWritable && selected);
}

void TDBAdminConfigForm::AddArtistGroup() {
  if (!fWritable || !fLoaded) return;
  TRef<IPersistentArray> group = MakeRef<TPersistentArray>();
  // The smart pointer deletes the dialog when the method ends. As a child alone it would live on
  // until this window is destroyed.
  std::unique_ptr<TDBAdminArtistGroupEditForm> form(MakeForm<TDBAdminArtistGroupEditForm>(this, group, fInstance));
  if (RunDBDialog(form.get()) != QDialog::Accepted || form->result() != QDialog::Accepted) return;
  // The dialog has written the names into group by now. After a cancel the array is dropped
  // without having been added.
  fArtistGroups->Add(TRef<IPersistentStorage>(group.Get()));
  fArtistGroupsChanged = true;
  FillArtistGroups();
}

void TDBAdminConfigForm::EditArtistGroup() {
  const int row = vstArtistGroups->currentRow();
  if (!fWritable || row < 0 || row >= fArtistGroups->GetCount()) return;
  // This is the group's own array and not a copy. The dialog changes it in place when it is
  // accepted, so nothing has to be put back into fArtistGroups, and cancelling leaves it as it
  // was.
  TRef<IPersistentArray> group = fArtistGroups->GetItem(row)->AsArray();
  std::unique_ptr<TDBAdminArtistGroupEditForm> form(MakeForm<TDBAdminArtistGroupEditForm>(this, group, fInstance));
  if (RunDBDialog(form.get()) != QDialog::Accepted || form->result() != QDialog::Accepted) return;
  fArtistGroupsChanged = true;
  FillArtistGroups();
  // Editing keeps the number and order of the groups, so the row still names the same one.
  vstArtistGroups->selectRow(row);
}

void TDBAdminConfigForm::DeleteArtistGroup() {
  const int row = vstArtistGroups->currentRow();
  if (!fWritable || row < 0 || row >= fArtistGroups->GetCount()) return;
  if (!ConfirmYesNo(Tr("Delete selected artist group?"), false, this)) return;
  // Removes the group from the window's list; the database learns of it when Confirm sends the
  // whole list.
  fArtistGroups->Delete(row);
  fArtistGroupsChanged = true;
  FillArtistGroups();
}

// ---- storages ------------------------------------------------------------------------------------

TRef<IPersistentObject> TDBAdminConfigForm::FocusedStorage() const {
  TRef<IPersistentObject> row = vstStorages->GetObject(vstStorages->currentIndex());
  // The caller gets a copy, so changes made in the edit dialog do not show in the tree's own data.
  // Null when the current row has no object.
  return row ? CopyObject(row) : nullptr;
}

// The common path of adding, editing and removing a storage; iBody is null for a removal. The tree
// is not changed by hand: after a success it is loaded again from the database, and after an error
// it keeps showing what it had.
void TDBAdminConfigForm::SendStorageRequest(const std::string& iMethod, const std::string& iURL,
                                            const TRef<IPersistentObject>& iBody) {
  ChangeBusy(1);
  TDBRequestQueue::Of(fDatabase)->Post<bool>(
      this,
      [iMethod, iURL, iBody](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        iDB->ProcessRequest(iMethod, iURL, iBody ? TRef<IPersistentStorage>(iBody.Get()) : nullptr, nullptr, nullptr);
        return true;
      },
      [this](bool&) {
        ChangeBusy(-1);
        fStoragesChanged = true;
        vstStorages->Reload();
      },
      [this](std::exception_ptr iError) {
        ChangeBusy(-1);
        ShowRequestError(iError, this);
      });
}

void TDBAdminConfigForm::AddStorage() {
  if (!fWritable) return;
  TRef<IPersistentObject> storage = MakeRef<TPersistentObject>();
  std::unique_ptr<TAdminStoragesEditForm> form(
      MakeForm<TAdminStoragesEditForm>(this, storage, fDatabase, fInstance));
  // An accepted dialog is not enough: the data is sent only if the form also reports it as saved.
  if (RunDBDialog(form.get()) != QDialog::Accepted || !form->Saved()) return;
  SendStorageRequest("POST", "/storages/", form->Data());
}

void TDBAdminConfigForm::EditStorage() {
  TRef<IPersistentObject> storage = FocusedStorage();
  if (!storage) return;
  const std::string id = storage->FindString("_id", "");
  std::unique_ptr<TAdminStoragesEditForm> form(
      MakeForm<TAdminStoragesEditForm>(this, storage, fDatabase, fInstance));
  // Finds the storage's line by its ID in a list of ID=location lines. A missing list or line
  // gives an empty text.
  const auto lookup = [&id](const TRef<IStrings>& iLines) {
    const int index = iLines ? iLines->IndexOfName(id) : -1;
    return index < 0 ? std::string() : iLines->GetValueFromIndex(index);
  };
  // Both locations come from the connection and not from the storage's object, so they are handed
  // over separately, before the dialog runs.
  form->SetOverrideLocation(lookup(fDatabase->GetOverrideLocations()));
  form->SetBackupLocation(lookup(fDatabase->GetBackupLocations()));
  if (RunDBDialog(form.get()) != QDialog::Accepted || !form->Saved()) return;
  SendStorageRequest("PUT", "/storages/" + id, form->Data());
}

void TDBAdminConfigForm::RemoveStorage() {
  if (!fWritable) return;
  const std::string id = vstStorages->GetDatabaseID(vstStorages->currentIndex());
  // An empty ID would leave "/storages/" as the address, which names the whole collection and not
  // one storage.
  if (id.empty()) return;
  SendStorageRequest("DELETE", "/storages/" + id, nullptr);
}

// ---- OK ------------------------------------------------------------------------------------------

void TDBAdminConfigForm::accept() { RunGuarded([this] { Confirm(); }, this); }

// Gathers what is to be saved and sends it as one queued request. The window closes when that
// succeeds; after an error it stays open with the edits and change flags intact, so that OK can be
// pressed again.
void TDBAdminConfigForm::Confirm() {
  // The same conditions as for the OK button, tested again because accept can be reached without
  // it.
  if (!fLoaded || fBusy > 0) return;
  // Text still standing in an open editor counts as entered. For a station this may post a rename,
  // which happens before the request below is posted and adds to fBusy.
  vstStations->EndEdit();
  vstSubPlaylists->EndEdit();

  // Stays null when no sub-playlist was changed, which makes the request leave that part out.
  TRef<IPersistentArray> subPlaylists;
  if (fSubPlaylistsChanged) {
    subPlaylists = MakeRef<TPersistentArray>();
    // Named sub-playlists have to run from number 0 without a hole. Names for 0 and 1 alone are
    // fine, and the empty rows after them are simply left out; names for 0 and 2 stop the save
    // before anything is sent.
    bool gap = false;
    for (int i = 0; i < kSubPlaylistCount; ++i) {
      const auto at = static_cast<size_t>(i);
      if (fSubPlaylistNames[at].empty()) {
        gap = true;
        continue;
      }
      if (gap) {
        pcMain->setCurrentWidget(tsSubPlaylists);
        vstSubPlaylists->setFocus();
        MessageDialogEx(Format(Tr("You must specify a name for sub-playlist %d"), i), TMsgDlgType::Error, Tr("Error"),
                        0, 0, {Tr("OK")}, this);
        return;
      }
      TRef<IPersistentObject> row = subPlaylists->AddObject();
      // The ID is the row number, the same number DataArrived takes from the position in the
      // reply.
      row->SetNumber("_id", i);
      row->SetString("Name", fSubPlaylistNames[at]);
      row->SetString("Group", fSubPlaylistGroupNames[at]);
      row->SetNumber("TargetDuration", fSubPlaylistDurations[at]);
    }
  }

  std::vector<std::pair<std::string, std::string>> values;
  bool attributesChanged = false;
  if (fWritable) {
    // Separation values and options are sent whether they were changed or not, unlike the two
    // attribute lists, which are compared with their baselines. A user without write access sends
    // none of them.
    for (size_t i = 0; i < kSeparationSettings.size(); ++i)
      values.emplace_back(kSeparationSettings[i].Key, std::to_string(udSeparation[i]->value()));
    for (int i = 0; i < TEnum<TDBSchedulerOption>::kCount; ++i)
      values.emplace_back(TEnum<TDBSchedulerOption>::ToKey(TEnum<TDBSchedulerOption>::FromOrd(i)),
                          clbOptions->item(i)->checkState() == Qt::Checked ? "on" : "off");
    const std::string standard = fStandardAttributes->GetXML(false);
    if (standard != fOrigStandardAttributesXML) {
      values.emplace_back("StandardAttributes", standard);
      attributesChanged = true;
    }
    const std::string playlist = fPlaylistAttributes->GetXML(false);
    if (playlist != fOrigPlaylistAttributesXML) {
      values.emplace_back("PlaylistAttributes", playlist);
      attributesChanged = true;
    }
    values.emplace_back("ArchivedFilenamesAttribute", cbArchivedFilenamesAttribute->currentText().toStdString());
  }
  // A copy is sent, so the queued function shares no array with the window. Null when the groups
  // are unchanged.
  TRef<IPersistentArray> artistGroups =
      fArtistGroupsChanged ? PersistentFromJSON(fArtistGroups->AsJSon(false, false))->AsArray() : nullptr;
  // Worked out before posting because the success function clears fSubPlaylistsChanged before it
  // needs the answer. Changes to artist groups or separation values alone call for no restart.
  const bool restart = fSubPlaylistsChanged || fStationsChanged || fStoragesChanged || attributesChanged;

  ChangeBusy(1);
  TDBRequestQueue::Of(fDatabase)->Post<bool>(
      this,
      [subPlaylists, values, artistGroups](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        // The parts are sent one after the other, and an exception skips the ones behind it. As
        // the flags and baselines are updated on success alone, the next OK sends everything
        // again, including parts that got through.
        if (subPlaylists)
          iDB->ProcessRequest("PUT", "/subplaylists/", TRef<IPersistentStorage>(subPlaylists.Get()), nullptr, nullptr);
        for (const auto& [name, value] : values) iDB->SetConfigValue(name, value);
        if (artistGroups)
          iDB->ProcessRequest("PUT", "/artistgroups/", TRef<IPersistentStorage>(artistGroups.Get()), nullptr, nullptr);
        return true;
      },
      [this, restart, values](bool&) {
        ChangeBusy(-1);
        // What was sent is what the database holds now.
        for (const auto& [name, value] : values) {
          if (name == "StandardAttributes") fOrigStandardAttributesXML = value;
          if (name == "PlaylistAttributes") fOrigPlaylistAttributesXML = value;
        }
        fSubPlaylistsChanged = fArtistGroupsChanged = false;
        if (restart)
          MessageDialogEx(Format(Tr("You must restart all running %s instances for the changes to take effect."),
                                 kProductName),
                          TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")}, this);
        // The base class method closes the window. This class's own accept would start Confirm
        // over again.
        TBaseDBDialog::accept();
      },
      [this](std::exception_ptr iError) {
        ChangeBusy(-1);
        ShowRequestError(iError, this);
      });
}

}  // namespace tarvok::gui
