// "Advertising Settings": the block list with its fields and the import source tabs.
#include "gui/database/db_advertising_settings_form.h"

#include <QAbstractListModel>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <tuple>
#include <utility>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "gui/base/color_box.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_admin_pages.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_routines.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_storage.h"
#include "scheduler/advertising_config.h"

namespace tarvok::gui {

namespace {

// Edits the advertising configuration of one station, kept as a single text value in the database.
// The constructor builds the controls disabled and posts a request for the value; ValueArrived
// then fills them from fConfig, the working copy that the edits change directly. Blocks and import
// sources are shown one at a time, and fDontUpdate and fLoadingSource tell filling a control apart
// from a user's edit. Apply serialises fConfig, compares it with fStored and posts a write only
// when they differ. Blocks and import sources are numbered from 1, rows and tabs from 0, so the
// methods convert between the two.
constexpr const char* kConfigName = "AdvertisingConfig";
// The source box: the internal scheduler and the import sources; the import tabs have the same captions.
constexpr int kSourceEntries = kAdImportSourceCount + 1;

std::string DefaultBlockName(int iBlock) { return Format(Tr("Block %d"), iBlock); }

std::string ImportSourceCaption(int iSource) { return Format(Tr("Import Source %d"), iSource); }

// An alias as typed: digits only, within 32 bits; anything else is no alias (0).
int32_t ParseAlias(const std::string& iText) {
  // The digit test comes first because from_chars would accept a minus sign: "-5" is no alias.
  if (iText.empty() || !std::all_of(iText.begin(), iText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  int32_t value = 0;
  auto [ptr, ec] = std::from_chars(iText.data(), iText.data() + iText.size(), value);
  // Digits alone may still be too large: "2147483648" is one above the 32-bit maximum, from_chars
  // reports it as out of range, and the result is 0.
  return ec == std::errc() && ptr == iText.data() + iText.size() ? value : 0;
}

// Entry i is the enum value with ordinal i. LoadImportSource and EnumOfCombo rely on this, so the
// entries must be neither sorted nor filtered.
template <class T>
void FillEnumCombo(QComboBox* iCombo) {
  for (int i = 0; i < TEnum<T>::kCount; ++i)
    iCombo->addItem(QString::fromStdString(TEnum<T>::ToCaption(TEnum<T>::FromOrd(i))));
}

template <class T>
T EnumOfCombo(QComboBox* iCombo) {
  // A box with nothing selected has the index -1, which becomes the first enum value. Where that
  // would overwrite a stored value, the caller has to test the index first, as BlockFieldChanged
  // does.
  return TEnum<T>::FromOrd(std::clamp(iCombo->currentIndex(), 0, TEnum<T>::kCount - 1));
}

QLineEdit* NewEdit(QWidget* iParent, const char* iName) {
  auto* edit = new QLineEdit(iParent);
  edit->setObjectName(iName);
  return edit;
}

QComboBox* NewCombo(QWidget* iParent, const char* iName) {
  auto* combo = new QComboBox(iParent);
  combo->setObjectName(iName);
  return combo;
}

// oForm is overwritten with the new group's layout. The constructor reuses one variable for
// successive groups, so a group's rows must be added before the next group is created.
QGroupBox* NewGroup(QWidget* iParent, const char* iCaption, const char* iName, QFormLayout*& oForm) {
  auto* group = new QGroupBox(TrQ(iCaption), iParent);
  group->setObjectName(iName);
  oForm = new QFormLayout(group);
  return group;
}

// Rows two lines high: as high as their text plus 5 pixels.
class TAdBlockDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(iOption, iIndex);
    const QString text = iIndex.data(Qt::DisplayRole).toString();
    // The display text holds a line break, and boundingRect measures both lines. A text 30 pixels
    // high gives a row of 35; the width stays as the base class computed it.
    size.setHeight(QFontMetrics(iOption.font).boundingRect(QRect(), Qt::AlignLeft, text).height() + 5);
    return size;
  }
};

}  // namespace

// One row per block of the form's configuration.
class TAdBlockListModel : public QAbstractListModel {
 public:
  // The form is both the parent that deletes the model and the source of the row texts.
  explicit TAdBlockListModel(TDBAdvertisingSettingsForm* iForm) : QAbstractListModel(iForm), fForm(iForm) {}

  // The count is the model's own and not the configuration's, because Qt expects rowCount to
  // change only between the begin and end calls of SetCount, while fConfig may already have
  // changed. A list has no children, so a valid parent has no rows.
  int rowCount(const QModelIndex& iParent) const override { return iParent.isValid() ? 0 : fRows; }
  QVariant data(const QModelIndex& iIndex, int iRole) const override {
    if (iRole != Qt::DisplayRole || !iIndex.isValid() || iIndex.row() >= fRows) return {};
    // Row 0 is block 1.
    return QString::fromStdString(fForm->BlockRowText(iIndex.row() + 1));
  }
  // Rows follow the block count; the rows that stay keep their selection.
  void SetCount(int iCount) {
    if (iCount > fRows) {
      // Qt wants the first and last new row, both inclusive: growing from 3 to 5 blocks announces
      // rows 3 and 4. An unchanged count announces nothing.
      beginInsertRows({}, fRows, iCount - 1);
      fRows = iCount;
      endInsertRows();
    } else if (iCount < fRows) {
      // Shrinking from 5 to 3 removes rows 3 and 4. The selection model drops a selected row among
      // them and signals it, which runs BlockSelected during this call.
      beginRemoveRows({}, iCount, fRows - 1);
      fRows = iCount;
      endRemoveRows();
    }
  }
  void Repaint() {
    // With no rows there is no valid first or last index to report.
    if (fRows > 0) emit dataChanged(index(0), index(fRows - 1), {Qt::DisplayRole});
  }

 private:
  TDBAdvertisingSettingsForm* fForm;
  int fRows = 0;
};

TDBAdvertisingSettingsForm::TDBAdvertisingSettingsForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                                       const TRef<IInstanceData>& iInstance)
    : TBaseDBDialog(iOwner, iInstance, iDatabase), fConfig(std::make_unique<TDBAdvertisingConfig>()) {
  setObjectName("DBAdvertisingSettingsForm");
  setWindowTitle(TrQ("Advertising Settings"));
  // Without a connection the form is never writable. The methods that change fConfig test this
  // flag themselves and do not rely on disabled controls alone.
  fWritable = fDatabase && fDatabase->GetUserLevel() >= ulAdmin;

  auto* layout = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  layout->addWidget(pcMain, 1);
  tsBlocks = new QWidget(pcMain);
  tsBlocks->setObjectName("tsBlocks");
  pcMain->addTab(tsBlocks, TrQ("Block Definition"));
  tsImportSources = new QWidget(pcMain);
  tsImportSources->setObjectName("tsImportSources");
  pcMain->addTab(tsImportSources, TrQ("Import Sources"));

  // Caption 0 is the internal scheduler and caption i is import source i, so an index in the
  // source box is the very number stored in a block's Source.
  QStringList sourceCaptions{TrQ("Internal scheduler")};
  for (int i = 1; i <= kAdImportSourceCount; ++i) sourceCaptions << QString::fromStdString(ImportSourceCaption(i));

  // Block Definition.
  {
    auto* page = new QVBoxLayout(tsBlocks);
    auto* countRow = new QHBoxLayout();
    countRow->addWidget(new QLabel(TrQ("Number of available blocks:"), tsBlocks));
    udBlockCount = new QSpinBox(tsBlocks);
    udBlockCount->setObjectName("udBlockCount");
    // The range keeps counts above MAX_DB_AD_BLOCK from reaching SetBlockCount.
    udBlockCount->setRange(0, MAX_DB_AD_BLOCK);
    udBlockCount->setValue(0);
    // A count being typed is taken when it is complete, not digit by digit.
    udBlockCount->setKeyboardTracking(false);
    countRow->addWidget(udBlockCount);
    countRow->addStretch(1);
    page->addLayout(countRow);

    auto* columns = new QHBoxLayout();
    page->addLayout(columns, 1);
    vstBlocks = new QListView(tsBlocks);
    vstBlocks->setObjectName("vstBlocks");
    fBlockModel = new TAdBlockListModel(this);
    vstBlocks->setModel(fBlockModel);
    vstBlocks->setItemDelegate(new TAdBlockDelegate(vstBlocks));
    vstBlocks->setSelectionMode(QAbstractItemView::SingleSelection);
    vstBlocks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vstBlocks->setMinimumWidth(200);
    columns->addWidget(vstBlocks, 2);

    auto* right = new QVBoxLayout();
    columns->addLayout(right, 3);
    QFormLayout* form = nullptr;
    gbGeneral = NewGroup(tsBlocks, "General", "gbGeneral", form);
    edBlockName = NewEdit(gbGeneral, "edBlockName");
    form->addRow(TrQ("Name:"), edBlockName);
    cbBlockSource = NewCombo(gbGeneral, "cbBlockSource");
    cbBlockSource->addItems(sourceCaptions);
    form->addRow(TrQ("Source:"), cbBlockSource);
    right->addWidget(gbGeneral);

    gbOpenerCloser = NewGroup(tsBlocks, "Opener and Closer", "gbOpenerCloser", form);
    // Both edits are read-only and only display the item; its ID is held in the block's Opener or
    // Closer. The event filter installed here turns a click or a key into a pick.
    for (auto [edit, caption, name] : {std::tuple{&edBlockOpener, "Opener:", "edBlockOpener"},
                                       std::tuple{&edBlockCloser, "Closer:", "edBlockCloser"}}) {
      *edit = NewEdit(gbOpenerCloser, name);
      (*edit)->setReadOnly(true);
      (*edit)->setPlaceholderText(TrQ("Select..."));
      (*edit)->setToolTip(TrQ("Select..."));
      (*edit)->installEventFilter(this);
      form->addRow(TrQ(caption), *edit);
    }
    connect(ItemEditClearAction(edBlockOpener), &QAction::triggered, this, [this] { ClearOpener(); });
    connect(ItemEditClearAction(edBlockCloser), &QAction::triggered, this, [this] { ClearCloser(); });
    right->addWidget(gbOpenerCloser);

    gbContainer = NewGroup(tsBlocks, "Container Settings", "gbContainer", form);
    edBlockContainerArtist = NewEdit(gbContainer, "edBlockContainerArtist");
    edBlockContainerArtist->setPlaceholderText(TrQ("Advertising"));
    form->addRow(TrQ("Artist:"), edBlockContainerArtist);
    edBlockContainerTitle = NewEdit(gbContainer, "edBlockContainerTitle");
    form->addRow(TrQ("Title:"), edBlockContainerTitle);
    cbBlockContainerItemType = NewCombo(gbContainer, "cbBlockContainerItemType");
    FillItemTypeComboBox(cbBlockContainerItemType);
    cbBlockContainerItemType->setMaxVisibleItems(24);
    form->addRow(TrQ("Type:"), cbBlockContainerItemType);
    cbBlockContainerColor = new TColorBox(gbContainer);
    cbBlockContainerColor->setObjectName("cbBlockContainerColor");
    cbBlockContainerColor->AddNoneEntry();
    cbBlockContainerColor->AddCustomEntry();
    form->addRow(TrQ("Color:"), cbBlockContainerColor);
    cbBlockAlwaysContainer = new QCheckBox(TrQ("Always create a container"), gbContainer);
    cbBlockAlwaysContainer->setObjectName("cbBlockAlwaysContainer");
    form->addRow(cbBlockAlwaysContainer);
    right->addWidget(gbContainer);

    gbAdvanced = NewGroup(tsBlocks, "Advanced", "gbAdvanced", form);
    edBlockAliasNumber = NewEdit(gbAdvanced, "edBlockAliasNumber");
    // Nine digits at most keep the typed number at 999999999 or below, within 32 bits, so
    // ParseAlias does not turn an overlong entry into 0.
    edBlockAliasNumber->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), edBlockAliasNumber));
    form->addRow(TrQ("Block number alias:"), edBlockAliasNumber);
    right->addWidget(gbAdvanced);
    right->addStretch(1);

    connect(udBlockCount, &QSpinBox::valueChanged, this, [this](int iCount) { BlockCountChanged(iCount); });
    // User clicks, SelectBlock and removed rows all arrive through this one signal, so the fields
    // follow the selection whatever caused the change.
    connect(vstBlocks->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { BlockSelected(); });
    // One handler serves all these controls and writes the whole block again. That is why
    // BlockSelected must hold fDontUpdate while it fills them one by one.
    const auto changed = [this] { BlockFieldChanged(); };
    for (QLineEdit* edit : {edBlockName, edBlockContainerArtist, edBlockContainerTitle, edBlockAliasNumber})
      connect(edit, &QLineEdit::textChanged, this, changed);
    // The cast gives the three list elements one type; without it the loop's initializer list
    // could not be deduced.
    for (QComboBox* combo : {cbBlockSource, cbBlockContainerItemType, static_cast<QComboBox*>(cbBlockContainerColor)})
      connect(combo, &QComboBox::currentIndexChanged, this, changed);
    connect(cbBlockAlwaysContainer, &QCheckBox::toggled, this, changed);
    connect(edBlockName, &QLineEdit::textChanged, this, [this] { UpdateTitleHint(); });
  }

  // Import Sources.
  {
    auto* page = new QVBoxLayout(tsImportSources);
    tcImportSources = new QTabBar(tsImportSources);
    tcImportSources->setObjectName("tcImportSources");
    tcImportSources->setDrawBase(true);
    // Starting at 1 leaves out the internal scheduler, so tab 0 is import source 1.
    for (int i = 1; i <= kAdImportSourceCount; ++i) tcImportSources->addTab(sourceCaptions[i]);
    page->addWidget(tcImportSources);

    QFormLayout* form = nullptr;
    gbFileStyle = NewGroup(tsImportSources, "File Style and Format", "gbFileStyle", form);
    cbFileFormat = NewCombo(gbFileStyle, "cbFileFormat");
    for (const TRef<IFactoryClass>& c : FactoryOf(iInstance).GetClasses(IPlaylistImporter::IID)) {
      // fFileFormats and the box grow together: position i in both is the same importer class. The
      // box shows the description, while the class ID is what gets stored.
      fFileFormats.push_back(c->GetClassID());
      cbFileFormat->addItem(QString::fromStdString(c->GetClassDescription()));
    }
    form->addRow(TrQ("File format:"), cbFileFormat);
    cbImportStyle = NewCombo(gbFileStyle, "cbImportStyle");
    FillEnumCombo<TPlaylistImportStyle>(cbImportStyle);
    form->addRow(TrQ("File style:"), cbImportStyle);
    // Builds a row with a split mode and its parameter side by side. It adds to whatever form
    // points to at the time of the call, so both calls must come before the File Location group is
    // created.
    const auto splitRow = [&](const char* iCaption, QComboBox*& oMode, const char* iModeName, QLineEdit*& oParameter,
                              const char* iParameterName) {
      auto* row = new QHBoxLayout();
      oMode = NewCombo(gbFileStyle, iModeName);
      FillEnumCombo<TPlaylistSplitMode>(oMode);
      oParameter = NewEdit(gbFileStyle, iParameterName);
      row->addWidget(oMode, 1);
      row->addWidget(oParameter, 1);
      form->addRow(TrQ(iCaption), row);
    };
    splitRow("Split hour by:", cbHourSplitMode, "cbHourSplitMode", edHourSplitParameter, "edHourSplitParameter");
    splitRow("Split block by:", cbBlockSplitMode, "cbBlockSplitMode", edBlockSplitParameter, "edBlockSplitParameter");
    cbRegionalized = new QCheckBox(TrQ("Regionalized content (separate file for each region)"), gbFileStyle);
    cbRegionalized->setObjectName("cbRegionalized");
    form->addRow(cbRegionalized);
    page->addWidget(gbFileStyle);

    gbFileLocation = NewGroup(tsImportSources, "File Location", "gbFileLocation", form);
    auto* folderRow = new QHBoxLayout();
    edSourceFolder = NewEdit(gbFileLocation, "edSourceFolder");
    btnSourceFolder = new QPushButton(QStringLiteral("..."), gbFileLocation);
    btnSourceFolder->setObjectName("btnSourceFolder");
    btnSourceFolder->setMaximumWidth(40);
    folderRow->addWidget(edSourceFolder, 1);
    folderRow->addWidget(btnSourceFolder);
    form->addRow(TrQ("Source folder:"), folderRow);
    edFilenameFormat = NewEdit(gbFileLocation, "edFilenameFormat");
    form->addRow(TrQ("Filename Format:"), edFilenameFormat);
    page->addWidget(gbFileLocation);
    page->addStretch(1);

    // Nothing has to be saved before the switch, because each control has already written its
    // value to the source shown until now.
    connect(tcImportSources, &QTabBar::currentChanged, this, [this] {
      LoadImportSource();
      UpdateEnabling();
    });
    // Each control writes its one field of the shown source.
    const auto field = [this](auto iWrite) {
      return [this, iWrite] {
        if (fLoadingSource || !fLoaded || !fWritable) return;
        iWrite(fConfig->ImportSource(CurrentImportSource()));
      };
    };
    connect(cbFileFormat, &QComboBox::currentIndexChanged, this, field([this](TAdBlockImportSource& s) {
              const int i = cbFileFormat->currentIndex();
              // The index is -1 while no format is selected; the check keeps it from being used as
              // a position in fFileFormats.
              if (i >= 0 && i < static_cast<int>(fFileFormats.size())) s.FileFormat = fFileFormats[size_t(i)];
            }));
    connect(cbImportStyle, &QComboBox::currentIndexChanged, this, field([this](TAdBlockImportSource& s) {
              s.ImportStyle = EnumOfCombo<TPlaylistImportStyle>(cbImportStyle);
            }));
    connect(cbHourSplitMode, &QComboBox::currentIndexChanged, this, field([this](TAdBlockImportSource& s) {
              s.HourSplitMode = EnumOfCombo<TPlaylistSplitMode>(cbHourSplitMode);
            }));
    connect(cbBlockSplitMode, &QComboBox::currentIndexChanged, this, field([this](TAdBlockImportSource& s) {
              s.BlockSplitMode = EnumOfCombo<TPlaylistSplitMode>(cbBlockSplitMode);
            }));
    connect(edHourSplitParameter, &QLineEdit::textChanged, this, field([this](TAdBlockImportSource& s) {
              s.HourSplitParameter = edHourSplitParameter->text().toStdString();
            }));
    connect(edBlockSplitParameter, &QLineEdit::textChanged, this, field([this](TAdBlockImportSource& s) {
              s.BlockSplitParameter = edBlockSplitParameter->text().toStdString();
            }));
    connect(cbRegionalized, &QCheckBox::toggled, this,
            field([this](TAdBlockImportSource& s) { s.Regionalized = cbRegionalized->isChecked(); }));
    connect(edSourceFolder, &QLineEdit::textChanged, this,
            field([this](TAdBlockImportSource& s) { s.SourceFolder = edSourceFolder->text().toStdString(); }));
    connect(edFilenameFormat, &QLineEdit::textChanged, this,
            field([this](TAdBlockImportSource& s) { s.FilenameFormat = edFilenameFormat->text().toStdString(); }));
    connect(btnSourceFolder, &QPushButton::clicked, this, [this] { BrowseSourceFolder(); });
  }

  AddOkCancelButtons(this, layout, btnOk, btnCancel);
  // The helper returns only the two buttons, so the box is found as the parent of OK. This depends
  // on AddOkCancelButtons putting them into a QDialogButtonBox; any other parent would give null
  // here.
  auto* buttons = qobject_cast<QDialogButtonBox*>(btnOk->parentWidget());
  btnApply = buttons->addButton(TrQ("Apply"), QDialogButtonBox::ApplyRole);
  btnApply->setObjectName("btnApply");
  // A button with the apply role triggers neither accepted nor rejected of the box, so it needs
  // its own connection.
  connect(btnApply, &QPushButton::clicked, this, [this] { RunGuarded([this] { Apply(false); }, this); });

  pcMain->setCurrentWidget(tsBlocks);
  LoadImportSource();
  // Nothing is loaded yet, so this leaves the editing controls, OK and Apply disabled until
  // ValueArrived.
  UpdateEnabling();
  resize(760, 560);

  // Without a connection no request is sent, fLoaded stays false and the form remains disabled.
  if (!fDatabase) return;
  TDBRequestQueue::Of(fDatabase)->Post<std::pair<std::string, std::string>>(
      this,
      [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        // Station and value are read in the same request and travel as one pair. This function
        // runs on the worker, so it captures nothing of the form and uses the connection it is
        // given.
        return std::pair{iDB->GetStation(), iDB->GetStationConfigValue(kConfigName, "")};
      },
      [this](std::pair<std::string, std::string>& iValue) {
        // The pair is station first, value second, while the configuration takes the value first.
        // It must be in place before ValueArrived, which reads fConfig only.
        fConfig = std::make_unique<TDBAdvertisingConfig>(iValue.second, iValue.first);
        ValueArrived(iValue.second);
      },
      // Without the stored value the window stays disabled: nothing can be written over it.
      [this](std::exception_ptr iError) { ShowRequestError(iError, this); });
}

// Defined here because deleting the configuration requires its complete type, which this file
// includes.
TDBAdvertisingSettingsForm::~TDBAdvertisingSettingsForm() = default;

void TDBAdvertisingSettingsForm::ValueArrived(const std::string&) {
  // The baseline is the loaded configuration written out again, not the text that was read. A
  // stored text that differs only in layout therefore does not count as a change when Apply
  // compares.
  fStored = fConfig->Save()->AsJSon(false, true);
  fLoaded = true;
  // fLoaded is already true, so without this flag setting the count would be handled by
  // BlockCountChanged as if the user had typed it.
  fDontUpdate = true;
  udBlockCount->setValue(fConfig->GetBlockCount());
  fDontUpdate = false;
  // The spin box signal was ignored just above, so the rows have to be set explicitly.
  fBlockModel->SetCount(fConfig->GetBlockCount());
  ShowItemInEdit(fDatabase, edBlockOpener, "");
  ShowItemInEdit(fDatabase, edBlockCloser, "");
  tcImportSources->setCurrentIndex(0);
  // The first tab is usually current already, and then setCurrentIndex sends no signal; the source
  // is loaded by hand so that its fields show the new configuration.
  LoadImportSource();
  BlockSelected();
}

// ---- blocks --------------------------------------------------------------------------------------

int TDBAdvertisingSettingsForm::SelectedBlock() const {
  const QModelIndexList rows = vstBlocks->selectionModel()->selectedRows();
  if (rows.isEmpty()) return 0;
  const int block = rows.front().row() + 1;
  // The list can briefly have more rows than there are blocks, because BlockCountChanged shortens
  // fConfig before the model. A selected row beyond the new count is reported as 0, no selection,
  // and not as a block that is gone.
  return block <= fConfig->GetBlockCount() ? block : 0;
}

void TDBAdvertisingSettingsForm::SelectBlock(int iBlock) {
  // Any number outside the rows, such as 0, clears the selection.
  if (iBlock < 1 || iBlock > fBlockModel->rowCount({})) {
    vstBlocks->selectionModel()->clearSelection();
    return;
  }
  const QModelIndex index = fBlockModel->index(iBlock - 1);
  // Setting the current index and selecting it in one step keeps the keyboard focus and the
  // selection on the same row; the selection signal then fills the fields.
  vstBlocks->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

std::string TDBAdvertisingSettingsForm::BlockRowText(int iBlock) const {
  if (iBlock < 1 || iBlock > fConfig->GetBlockCount()) return {};
  const TAdBlockInfo& block = fConfig->Blocks[size_t(iBlock)];
  // Block 2 named "Morning" with source 1 gives "Block 2: Morning" and "Source 1" below it, before
  // translation. An unnamed block shows its number alone, and source 0 reads "Internal". The
  // delegate takes the row height from these two lines.
  std::string text = DefaultBlockName(iBlock);
  if (!block.Name.empty()) text += ": " + block.Name;
  text += '\n';
  text += block.Source != 0 ? Format(Tr("Source %d"), block.Source) : Tr("Internal");
  return text;
}

void TDBAdvertisingSettingsForm::RepaintBlocks() { fBlockModel->Repaint(); }

void TDBAdvertisingSettingsForm::BlockCountChanged(int iCount) {
  if (fDontUpdate || !fLoaded || !fWritable) return;
  // The configuration changes before the model: new rows can then read their blocks at once, and
  // the selection signal sent while rows are removed sees the smaller count.
  fConfig->SetBlockCount(iCount);
  fBlockModel->SetCount(iCount);
  // Called even if the selection stayed the same, since the selection signal fires only when it
  // changes.
  BlockSelected();
}

void TDBAdvertisingSettingsForm::BlockSelected() {
  const int n = SelectedBlock();
  // Each setter below may fire a change signal. Without the flag, the first one would make
  // BlockFieldChanged write the still unchanged controls, holding the previous block's values,
  // into the newly selected block.
  fDontUpdate = true;
  if (n == 0) {
    for (QLineEdit* edit : {edBlockName, edBlockContainerArtist, edBlockContainerTitle, edBlockAliasNumber})
      edit->clear();
    edBlockName->setPlaceholderText({});
    edBlockContainerTitle->setPlaceholderText({});
    // The index -1 shows an empty box, so that no source or type appears to be chosen while there
    // is no block.
    cbBlockSource->setCurrentIndex(-1);
    cbBlockContainerItemType->setCurrentIndex(-1);
    cbBlockContainerColor->SetSelectedColor(clNone);
    cbBlockAlwaysContainer->setChecked(false);
    ShowItemInEdit(fDatabase, edBlockOpener, "");
    ShowItemInEdit(fDatabase, edBlockCloser, "");
  } else {
    const TAdBlockInfo& block = fConfig->Block(n);
    edBlockName->setText(QString::fromStdString(block.Name));
    edBlockName->setPlaceholderText(QString::fromStdString(DefaultBlockName(n)));
    const int source = std::clamp(block.Source, 0, 16);
    // A source beyond the entries of the box selects nothing instead of a wrong entry.
    // BlockFieldChanged skips the index -1, so the stored number survives edits to other fields.
    cbBlockSource->setCurrentIndex(source < cbBlockSource->count() ? source : -1);
    ShowItemInEdit(fDatabase, edBlockOpener, block.Opener);
    ShowItemInEdit(fDatabase, edBlockCloser, block.Closer);
    cbBlockAlwaysContainer->setChecked(block.AlwaysContainer);
    edBlockContainerArtist->setText(QString::fromStdString(block.ContainerArtist));
    edBlockContainerTitle->setText(QString::fromStdString(block.ContainerTitle));
    cbBlockContainerColor->SetSelectedColor(block.ContainerColor);
    // The enum value is used as the index, and BlockFieldChanged converts the index back the same
    // way, so the entries of this box must stand in enum order.
    cbBlockContainerItemType->setCurrentIndex(static_cast<int>(block.ContainerItemType));
    edBlockAliasNumber->setText(block.AliasNumber != 0 ? QString::number(block.AliasNumber) : QString());
    // The name edit signals only a changed text. Going from one unnamed block to another sends
    // nothing, and the hint would keep the old block's number without this call.
    UpdateTitleHint();
  }
  fDontUpdate = false;
  // Runs after the flag is cleared and enables the four groups only if a block is selected.
  UpdateEnabling();
}

void TDBAdvertisingSettingsForm::UpdateTitleHint() {
  const int n = SelectedBlock();
  if (n == 0) return;
  const QString name = edBlockName->text();
  // The hint reads the edit and not the configuration, so it follows the name while it is typed.
  // It is a placeholder only: the stored title stays empty.
  edBlockContainerTitle->setPlaceholderText(name.isEmpty() ? QString::fromStdString(DefaultBlockName(n)) : name);
}

void TDBAdvertisingSettingsForm::BlockFieldChanged() {
  const int n = SelectedBlock();
  // Programmatic filling, a missing selection and a read-only form all end here before fConfig is
  // touched. Before the value has arrived there are no rows, so the selection test covers that
  // case too.
  if (fDontUpdate || n == 0 || !fWritable) return;
  TAdBlockInfo& block = fConfig->Block(n);
  block.Name = edBlockName->text().toStdString();
  // A source this window cannot show (above 4) stays as it is.
  if (cbBlockSource->currentIndex() >= 0) block.Source = cbBlockSource->currentIndex();
  block.AlwaysContainer = cbBlockAlwaysContainer->isChecked();
  block.ContainerArtist = edBlockContainerArtist->text().toStdString();
  block.ContainerTitle = edBlockContainerTitle->text().toStdString();
  // An empty type box would otherwise be turned into the first item type by EnumOfCombo.
  if (cbBlockContainerItemType->currentIndex() >= 0)
    block.ContainerItemType = EnumOfCombo<TPlaylistItemType>(cbBlockContainerItemType);
  block.ContainerColor = cbBlockContainerColor->SelectedColor();
  block.AliasNumber = ParseAlias(edBlockAliasNumber->text().toStdString());
  // Name and source are part of the row text, so the list is refreshed after each edit.
  RepaintBlocks();
}

void TDBAdvertisingSettingsForm::PickOpener() {
  const int n = SelectedBlock();
  if (n == 0 || !fWritable) return;
  // The picker works on a copy of the ID, so the block keeps its opener when nothing is picked.
  std::string id = fConfig->Block(n).Opener;
  if (!PickItemIntoEdit(fInstance, fDatabase, edBlockOpener, id)) return;
  // The picker can let other events run before it returns, so the block is looked up again by
  // number and written only if that number still exists.
  if (n <= fConfig->GetBlockCount()) fConfig->Block(n).Opener = id;
  RepaintBlocks();
}

void TDBAdvertisingSettingsForm::PickCloser() {
  const int n = SelectedBlock();
  if (n == 0 || !fWritable) return;
  // The same steps as for the opener: pick into a copy, then write it back if the block still
  // exists.
  std::string id = fConfig->Block(n).Closer;
  if (!PickItemIntoEdit(fInstance, fDatabase, edBlockCloser, id)) return;
  if (n <= fConfig->GetBlockCount()) fConfig->Block(n).Closer = id;
  RepaintBlocks();
}

void TDBAdvertisingSettingsForm::ClearOpener() {
  const int n = SelectedBlock();
  if (n == 0 || !fWritable) return;
  // The block's own ID is passed along with the edit, so the helper deals with the shown text and
  // the stored item together.
  ClearItemEdit(fDatabase, edBlockOpener, fConfig->Block(n).Opener);
  RepaintBlocks();
}

void TDBAdvertisingSettingsForm::ClearCloser() {
  const int n = SelectedBlock();
  if (n == 0 || !fWritable) return;
  ClearItemEdit(fDatabase, edBlockCloser, fConfig->Block(n).Closer);
  RepaintBlocks();
}

bool TDBAdvertisingSettingsForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched == edBlockOpener || iWatched == edBlockCloser) {
    bool pick = iEvent->type() == QEvent::MouseButtonRelease;
    if (iEvent->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(iEvent)->key();
      // Return and Enter are taken here because in a line edit they would otherwise go on to the
      // dialog and press its default button, OK. Keys such as Tab are not in the list and keep
      // their usual effect.
      pick = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_F4;
    }
    if (pick && static_cast<QWidget*>(iWatched)->isEnabled()) {
      RunGuarded([this, iWatched] { iWatched == edBlockOpener ? PickOpener() : PickCloser(); }, this);
      // Returning true ends the handling of the event, so the edit does not see the click or key
      // that started the pick.
      return true;
    }
  }
  return TBaseDBDialog::eventFilter(iWatched, iEvent);
}

// ---- import sources ------------------------------------------------------------------------------

int TDBAdvertisingSettingsForm::CurrentImportSource() const {
  // The tab bar gives -1 if no tab is current; the clamp makes that source 1, so the result is a
  // valid source number in each case.
  return std::clamp(tcImportSources->currentIndex(), 0, kAdImportSourceCount - 1) + 1;
}

void TDBAdvertisingSettingsForm::LoadImportSource() {
  const TAdBlockImportSource& source = fConfig->ImportSource(CurrentImportSource());
  // Marks the changes below as loading. Otherwise each setter would write its value back into the
  // source that is being read through the reference above.
  fLoadingSource = true;
  int format = 0;
  // Entry 0 is the fallback, so the search can start at 1. With three importers, a stored ID equal
  // to the third gives 2, and an ID found nowhere gives 0. The fallback is only shown:
  // fLoadingSource keeps it from being written.
  for (size_t i = 1; i < fFileFormats.size(); ++i)
    if (fFileFormats[i] == source.FileFormat) format = static_cast<int>(i);
  cbFileFormat->setCurrentIndex(fFileFormats.empty() ? -1 : format);
  cbRegionalized->setChecked(source.Regionalized);
  cbImportStyle->setCurrentIndex(static_cast<int>(source.ImportStyle));
  cbHourSplitMode->setCurrentIndex(static_cast<int>(source.HourSplitMode));
  edHourSplitParameter->setText(QString::fromStdString(source.HourSplitParameter));
  cbBlockSplitMode->setCurrentIndex(static_cast<int>(source.BlockSplitMode));
  edBlockSplitParameter->setText(QString::fromStdString(source.BlockSplitParameter));
  edSourceFolder->setText(QString::fromStdString(source.SourceFolder));
  edFilenameFormat->setText(QString::fromStdString(source.FilenameFormat));
  fLoadingSource = false;
}

void TDBAdvertisingSettingsForm::BrowseSourceFolder() {
  if (!fLoaded || !fWritable) return;
  TFileDialogRequest request;
  request.Folder = true;
  request.Title = Tr("Source folder");
  request.Directory = edSourceFolder->text().toStdString();
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // The edit's change signal carries the folder into fConfig, so there is no separate write here.
  if (answer.Accepted && !answer.Files.empty()) edSourceFolder->setText(QString::fromStdString(answer.Files.front()));
}

// ---- enabling and storing ------------------------------------------------------------------------

void TDBAdvertisingSettingsForm::UpdateEnabling() {
  const bool edit = fLoaded && fWritable;
  // The block groups need a selected block as well, since there is nothing their fields could be
  // written to without one.
  const bool block = edit && SelectedBlock() != 0;
  udBlockCount->setEnabled(edit);
  // The list and the source tabs depend on loading alone, so a user who may not edit can still
  // look through the blocks and sources.
  vstBlocks->setEnabled(fLoaded);
  for (QWidget* w : {gbGeneral, gbOpenerCloser, gbContainer, gbAdvanced}) w->setEnabled(block);
  tcImportSources->setEnabled(fLoaded);
  for (QWidget* w : {gbFileStyle, gbFileLocation}) w->setEnabled(edit);
  // Only the two storing buttons react to a running write; the fields remain editable meanwhile.
  btnOk->setEnabled(edit && !fBusy);
  btnApply->setEnabled(edit && !fBusy);
}

// OK does not close the dialog by itself. Apply calls the base accept once there is nothing to
// write or the write has succeeded, so a failed write leaves the dialog open with its edits.
void TDBAdvertisingSettingsForm::accept() { RunGuarded([this] { Apply(true); }, this); }

void TDBAdvertisingSettingsForm::Apply(bool iClose) {
  // A second call during a running write is dropped, so two writes of this form never overlap.
  if (!fLoaded || !fWritable || fBusy) return;
  const std::string text = fConfig->Save()->AsJSon(false, true);
  if (text == fStored) {
    // Nothing was changed: the stored value stays as it is, whatever version wrote it.
    if (iClose) TBaseDBDialog::accept();
    return;
  }
  // Set before posting, so the buttons are disabled at once; both outcomes below have to clear it
  // again, or the form could not store anything more.
  fBusy = true;
  UpdateEnabling();
  TDBRequestQueue::Of(fDatabase)->Post<bool>(
      this,
      [text](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        iDB->SetStationConfigValue(kConfigName, text);
        return true;
      },
      [this, text, iClose](bool&) {
        fBusy = false;
        // The baseline becomes the text that was sent and not the present configuration. After
        // Apply, an edit made during the write therefore still counts as a change the next time.
        fStored = text;
        UpdateEnabling();
        if (iClose) TBaseDBDialog::accept();
      },
      [this](std::exception_ptr iError) {
        // fStored keeps its old value on failure, so pressing OK or Apply again finds the
        // difference and sends the text once more.
        fBusy = false;
        UpdateEnabling();
        ShowRequestError(iError, this);
      });
}

}  // namespace tarvok::gui
