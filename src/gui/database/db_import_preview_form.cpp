// "Import Preview".
#include "gui/database/db_import_preview_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "classes/configuration.h"
#include "gui/base/gui_tools.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_routines.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Shows the outcome of matching an import against the library, modified and unidentified items on
// two tabs, and asks what to do with the unidentified ones. Both tabs share one tree view, to
// which ShowTab assigns the list of the chosen tab. The constructor builds the controls,
// AfterConstruction fills them from the preferences and BeforeDestruction saves them. The dialog
// imports nothing itself: after OK the opener reads GetAddNew, GetAddFolder and GetAddType while
// the form still exists.
TRef<IConfiguration> PreviewConfig(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// A missing list counts as empty, so its tab reads "(0)".
int CountOf(const TRef<IPlaylist>& iList) { return iList ? iList->GetCount() : 0; }

}  // namespace

TTextPlaylistTreeViewColumns TPreviewTextPlaylistTreeView::GetDefaultVisibleColumns() const {
  using enum TTextPlaylistTreeViewColumn;
  return {colID, colExternalID, colTitle, colArtist, colDuration, colFilename};
}

// iDatabase must not be null, as its unique ID names the preferences section. Both lists and
// iFolders may be null.
TDBImportPreviewForm::TDBImportPreviewForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                           const TRef<IDBConnection>& iDatabase, const TRef<IPlaylist>& iPlaylistModified,
                                           const TRef<IPlaylist>& iPlaylistNew, const TRef<IStrings>& iFolders)
    : TBaseDBDialog(iOwner, iInstance, iDatabase),
      fPlaylistModified(iPlaylistModified),
      fPlaylistNew(iPlaylistNew),
      fFolders(iFolders),
      fPreferencesSection("DBImportPreview " + iDatabase->GetUniqueID()) {
  setObjectName("DBImportPreview");
  setWindowTitle(TrQ("Import Preview"));
  resize(760, 520);
  auto* main = new QVBoxLayout(this);
  tcLists = new QTabBar(this);
  tcLists->addTab(QString::fromStdString(std::string(Tr("Modified Items")) + " (" + std::to_string(CountOf(fPlaylistModified)) + ")"));
  tcLists->addTab(QString::fromStdString(std::string(Tr("Unidentified Items")) + " (" + std::to_string(CountOf(fPlaylistNew)) + ")"));
  main->addWidget(tcLists);
  fTreeView = MakeForm<TPreviewTextPlaylistTreeView>(this, fInstance);
  fTreeView->setObjectName("fTreeView");
  // Without poEditItem the rows are for viewing only.
  fTreeView->SetPlaylistOptions({});
  main->addWidget(fTreeView, 1);

  cbAddNew = new QCheckBox(TrQ("Add unidentified item as new items to Library"), this);
  main->addWidget(cbAddNew);
  auto* form = new QFormLayout;
  cbFolder = new QComboBox(this);
  cbFolder->setObjectName("cbFolder");
  cbType = new QComboBox(this);
  cbType->setObjectName("cbType");
  form->addRow(TrQ("Add to folder:"), cbFolder);
  form->addRow(TrQ("Set type:"), cbType);
  main->addLayout(form);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = new QPushButton(TrQ("OK"), this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(TrQ("Cancel"), this);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  main->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(cbAddNew, &QCheckBox::toggled, this, [this] { UpdateControls(); });
  connect(tcLists, &QTabBar::currentChanged, this, [this](int i) { ShowTab(i); });
}

void TDBImportPreviewForm::AfterConstruction() {
  TBaseDBDialog::AfterConstruction();
  // Asked for directly on the calling thread, so an opener that already has the folders avoids the
  // wait by passing them.
  if (!fFolders) fFolders = fDatabase->GetFolders(true);
  TRef<IConfiguration> config = PreviewConfig(fInstance);
  bool addNew = true;
  std::string folder, type;
  if (config) {
    addNew = config->ReadOnOff(ccPreferences, fPreferencesSection, "AddNew", true);
    folder = config->ReadString(ccPreferences, fPreferencesSection, "AddFolder", "");
    type = config->ReadString(ccPreferences, fPreferencesSection, "AddType", "");
  }
  FillFolderCombo(fFolders, cbFolder, folder);
  FillItemTypeComboBox(cbType);
  // An empty or unknown key selects pitUnknown.
  cbType->setCurrentIndex(TEnum<TPlaylistItemType>::ToOrd(TEnum<TPlaylistItemType>::FromKey(type, pitUnknown)));
  cbAddNew->setChecked(addNew);
  // Only unidentified items: their tab comes first.
  const int start = CountOf(fPlaylistModified) == 0 && CountOf(fPlaylistNew) > 0 ? 1 : 0;
  {
    // Moving the tab emits currentChanged, which would call ShowTab once more besides the call
    // below.
    const QSignalBlocker block(tcLists);
    // With 0 modified and 5 unidentified items this is tab 1; with 3 and 5, or with both lists
    // empty, it is tab 0.
    tcLists->setCurrentIndex(start);
  }
  ShowTab(start);
  // toggled is emitted only when the check box changes, so an unticked "AddNew" that was unticked
  // already would leave the combo boxes enabled without this call.
  UpdateControls();
}

void TDBImportPreviewForm::BeforeDestruction() {
  // Kept whether or not the dialog was confirmed.
  if (TRef<IConfiguration> config = PreviewConfig(fInstance)) {
    // The values are read from the widgets, so this comes before the base class's own cleanup.
    config->WriteOnOff(ccPreferences, fPreferencesSection, "AddNew", GetAddNew());
    config->WriteString(ccPreferences, fPreferencesSection, "AddFolder", GetAddFolder());
    const TPlaylistItemType type = GetAddType();
    // pitUnknown is stored as an empty key, which the next opening turns into pitUnknown again.
    config->WriteString(ccPreferences, fPreferencesSection, "AddType",
                        type == pitUnknown ? "" : TEnum<TPlaylistItemType>::ToKey(type));
  }
  TBaseDBDialog::BeforeDestruction();
}

void TDBImportPreviewForm::ShowTab(int iIndex) {
  // When called with another index, moving the tab emits currentChanged and enters this method
  // again. There the index already matches, so it ends after one level.
  if (tcLists->currentIndex() != iIndex) tcLists->setCurrentIndex(iIndex);
  // Index 1 is the unidentified list; every other value, also -1 for no tab, falls back to the
  // modified one.
  const TRef<IPlaylist>& list = iIndex == 1 ? fPlaylistNew : fPlaylistModified;
  fTreeView->AssignList(TRef<IBaseList>(list.Get()));
}

// Folder and type apply only to items that are added, so both follow the check box.
void TDBImportPreviewForm::UpdateControls() {
  cbFolder->setEnabled(cbAddNew->isChecked());
  cbType->setEnabled(cbAddNew->isChecked());
}

bool TDBImportPreviewForm::GetAddNew() const { return cbAddNew->isChecked(); }

// Returns the chosen folder even when the check box is off, so a caller has to ask GetAddNew
// first.
std::string TDBImportPreviewForm::GetAddFolder() const { return FolderComboID(cbFolder, cbFolder->currentIndex()); }

TPlaylistItemType TDBImportPreviewForm::GetAddType() const {
  const int index = cbType->currentIndex();
  // Row 0, no selection (-1) and an index past the last type all give pitUnknown, so FromOrd sees
  // only valid ordinals.
  return index <= 0 || index >= TEnum<TPlaylistItemType>::kCount ? pitUnknown : TEnum<TPlaylistItemType>::FromOrd(index);
}

}  // namespace tarvok::gui
