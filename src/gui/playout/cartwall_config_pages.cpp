// The cartwall pages of the configuration utility.
#include "gui/playout/cartwall_config_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <functional>

#include "classes/configuration.h"
#include "engine/cartwall_interfaces.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/gui_tools.h"
#include "gui/base/gui_types.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/player_types.h"
#include "gui/base/translated_text.h"
#include "gui/playout/gui_config_pages.h"
#include "gui/playout/main_form.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Provides three configuration pages for the cartwall: general settings, display options and a
// list of favourites. Constructors build the controls, AfterConstruction fills them from the
// configuration, and SavePermanently writes them back; the settings are divided between the ccMain
// and ccGUI configurations. The general page also keeps the last accepted grid size in fGridX and
// fGridY and passes it on to the engine information and the audio device nodes as soon as it
// changes, before saving. Without a configuration the pages keep their initial contents and save
// nothing.
constexpr const char* kCartwallPageSection = "Cartwall";
constexpr const char* kFavoritesPageSection = "Cartwall Favorites";

QString CwQ(const std::string& iText) { return QString::fromStdString(iText); }
std::string CwS(const QString& iText) { return iText.toStdString(); }

// Gives null when the instance data does not support ITarvokInstance, so callers test the result
// before using it.
TRef<IConfiguration> CwConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// QSpinBox forces later values into this range. A stored EOF warning of 5000 shows as 1000, and
// saving the page then writes 1000.
QSpinBox* CwSpin(QWidget* iParent, const char* iName, int iMin, int iMax, int iStep = 1) {
  auto* box = new QSpinBox(iParent);
  box->setObjectName(iName);
  box->setRange(iMin, iMax);
  box->setSingleStep(iStep);
  return box;
}

QListWidget* CwCheckList(QWidget* iParent, const char* iName) {
  auto* list = new QListWidget(iParent);
  list->setObjectName(iName);
  return list;
}

// A grid size: iDefault when missing, at least 1 when stored as text below 1 or unreadable.
int ReadGridSize(const TRef<IConfiguration>& iConfig, const char* iKey, int iDefault) {
  const std::string text = iConfig->ReadString(ccMain, kCartwallPageSection, iKey, "");
  if (text.empty()) return iDefault;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits an int. "12" gives 12, while "4x", " 4" and a number
  // too large for int give 1. "0" and "-2" parse, and are raised to 1 below.
  if (error != std::errc() || end != text.data() + text.size()) return 1;
  return std::max(1, value);
}

// A list whose drags stay inside it; the page decides what a drop does.
class TFavoritesListWidget : public QListWidget {
 public:
  TFavoritesListWidget(QWidget* iParent, std::function<void(int)> iOnPress, std::function<void(int)> iOnDrop)
      : QListWidget(iParent), fOnPress(std::move(iOnPress)), fOnDrop(std::move(iOnDrop)) {
    // Lets the user mark several entries and remove them in one step.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::InternalMove);
  }

 protected:
  void mousePressEvent(QMouseEvent* iEvent) override {
    // Reports the row before the base class handles the press, so the page knows the start row
    // when a drag begins. The row is -1 when the press is not on an entry.
    fOnPress(indexAt(iEvent->position().toPoint()).row());
    QListWidget::mousePressEvent(iEvent);
  }
  void dragEnterEvent(QDragEnterEvent* iEvent) override {
    // Entries dragged from another widget are refused here, while moving and on dropping, because
    // the page can exchange just its own rows.
    if (iEvent->source() == this)
      iEvent->acceptProposedAction();
    else
      iEvent->ignore();
  }
  void dragMoveEvent(QDragMoveEvent* iEvent) override {
    if (iEvent->source() == this)
      iEvent->acceptProposedAction();
    else
      iEvent->ignore();
  }
  void dropEvent(QDropEvent* iEvent) override {
    if (iEvent->source() != this) {
      iEvent->ignore();
      return;
    }
    // The row is the entry under the pointer, or -1 in the empty area below the last one; DragDrop
    // ignores -1.
    fOnDrop(indexAt(iEvent->position().toPoint()).row());
    // The page has exchanged the entries; the view must not move them as well.
    iEvent->setDropAction(Qt::IgnoreAction);
    // With IgnoreAction, the drag does not end as a move, and the view therefore does not remove
    // the dragged rows afterwards.
    iEvent->accept();
  }

 private:
  std::function<void(int)> fOnPress, fOnDrop;
};

}  // namespace

// ---- TCartwallGeneralConfigPageForm ----------------------------------------------------------------

TCartwallGeneralConfigPageForm::TCartwallGeneralConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                               const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  cbEnabled = new QCheckBox(TrQ("Enable Cartwall"), pnlMain);
  cbEnabled->setObjectName("cbEnabled");
  lytMain->addWidget(cbEnabled);

  auto* settings = new QGroupBox(TrQ("Settings"), pnlMain);
  auto* form = new QFormLayout(settings);
  udEOFWarning = CwSpin(settings, "udEOFWarning", 0, 1000);
  udEOFWarning->setSuffix(TrQ(" s"));
  form->addRow(TrQ("EOF warning:"), udEOFWarning);
  udFadeDuration = CwSpin(settings, "udFadeDuration", 0, 20000, 100);
  udFadeDuration->setSuffix(TrQ(" ms"));
  form->addRow(TrQ("Fade duration:"), udFadeDuration);
  cbTimeFormat = new QComboBox(settings);
  cbTimeFormat->setObjectName("cbTimeFormat");
  // Editable, so a format that is not in the list can be typed, loaded and saved.
  cbTimeFormat->setEditable(true);
  TRef<IStrings> formats = NewStrings();
  FillTimeFormatList(formats);
  for (int i = 0; i < formats->GetCount(); ++i) cbTimeFormat->addItem(CwQ(formats->GetItem(i)));
  form->addRow(TrQ("Time Format:"), cbTimeFormat);
  cbNumbering = new QComboBox(settings);
  cbNumbering->setObjectName("cbNumbering");
  // Items are added in ordinal order, so the combo index is the ordinal of the value. Loading and
  // saving rely on this, here and for the start mode.
  for (int i = 0; i < TEnum<TCartwallNumbering>::kCount; ++i)
    cbNumbering->addItem(CwQ(TEnum<TCartwallNumbering>::ToCaption(TEnum<TCartwallNumbering>::FromOrd(i))));
  form->addRow(TrQ("Numbering:"), cbNumbering);
  cbDefaultOnAirMode = new QComboBox(settings);
  cbDefaultOnAirMode->setObjectName("cbDefaultOnAirMode");
  for (int i = 0; i < TEnum<TCartwallOnAirMode>::kCount; ++i)
    cbDefaultOnAirMode->addItem(CwQ(TEnum<TCartwallOnAirMode>::ToCaption(TEnum<TCartwallOnAirMode>::FromOrd(i))));
  form->addRow(TrQ("Start in mode:"), cbDefaultOnAirMode);
  lytMain->addWidget(settings);

  auto* position = new QGroupBox(TrQ("Position and Window Options"), pnlMain);
  auto* positionLayout = new QVBoxLayout(position);
  cbPosition = new QComboBox(position);
  cbPosition->setObjectName("cbPosition");
  cbPosition->addItem(TrQ("Embedded in main window"));
  cbPosition->addItem(TrQ("Separate window - restore last position or use layout"));
  const int screens = ConfigScreenCount();
  // Monitor m lands at index m + 1, after the embedded entry at 0 and the restoring entry at 1.
  // Loading and saving use the same offset.
  for (int m = 1; m <= screens; ++m)
    cbPosition->addItem(CwQ(Format(Tr("Separate window - maximize on monitor %d"), m)));
  positionLayout->addWidget(cbPosition);
  clbWindowOptions = CwCheckList(position, "clbWindowOptions");
  clbWindowOptions->setMaximumHeight(90);
  positionLayout->addWidget(clbWindowOptions);
  lytMain->addWidget(position);

  auto* grid = new QGroupBox(TrQ("Grid Size (Maximum Player Count)"), pnlMain);
  auto* gridLayout = new QHBoxLayout(grid);
  // Each box alone may go up to the full limit, for example for a single row. The limit on the
  // product is checked in GridChanged.
  udPlayerCountX = CwSpin(grid, "udPlayerCountX", 1, kMaxCartwallCarts);
  udPlayerCountY = CwSpin(grid, "udPlayerCountY", 1, kMaxCartwallCarts);
  lblPlayerCount = new QLabel(grid);
  lblPlayerCount->setObjectName("lblPlayerCount");
  gridLayout->addWidget(new QLabel(TrQ("Width:"), grid));
  gridLayout->addWidget(udPlayerCountX);
  gridLayout->addWidget(new QLabel(TrQ("Height:"), grid));
  gridLayout->addWidget(udPlayerCountY);
  gridLayout->addWidget(lblPlayerCount);
  gridLayout->addStretch(1);
  lytMain->addWidget(grid);
  lytMain->addStretch(1);
}

// Joins two translated parts with a backslash, as the device paths in UpdatePlayerCount do, so the
// page path follows the language.
std::string TCartwallGeneralConfigPageForm::GetPath() { return std::string(Tr("Cartwall")) + "\\" + Tr("General"); }

// Fills the controls first and connects the signals afterwards, so that loading does not rebuild
// the audio device nodes several times. One call at the end brings them up to date.
void TCartwallGeneralConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  if (TRef<IConfiguration> config = CwConfigOf(fInstance)) {
    cbEnabled->setChecked(config->ReadOnOff(ccMain, kCartwallPageSection, "Enabled", true));
    // A stored size below 1 or unreadable keeps the minimum of 1; one beyond the engine's limit
    // shows what the engine uses instead.
    fGridX = ReadGridSize(config, "PlayerCountX", 3);
    fGridY = ReadGridSize(config, "PlayerCountY", 1);
    // Multiplied in 64 bits because the stored sizes can be any positive int: 100000 by 100000
    // would overflow. If the product is too large, both sizes are replaced, not just one.
    if (static_cast<int64_t>(fGridX) * fGridY > kMaxCartwallCarts) {
      fGridX = 3;
      fGridY = 1;
    }
    cbNumbering->setCurrentIndex(TEnum<TCartwallNumbering>::ToOrd(TEnum<TCartwallNumbering>::FromKey(
        config->ReadString(ccMain, kCartwallPageSection, "Numbering", "LeftToRight"), cnLeftToRight)));
    cbDefaultOnAirMode->setCurrentIndex(TEnum<TCartwallOnAirMode>::ToOrd(TEnum<TCartwallOnAirMode>::FromKey(
        config->ReadString(ccMain, kCartwallPageSection, "DefaultOnAirMode", "OffAir"), oamOffAir)));
    udEOFWarning->setValue(config->ReadInteger(ccMain, kCartwallPageSection, "EOFWarning", 10));
    udFadeDuration->setValue(config->ReadInteger(ccMain, kCartwallPageSection, "FadeDuration", 0));

    // Sets the text instead of selecting an item, since the stored format may be missing from the
    // list.
    cbTimeFormat->setEditText(CwQ(config->ReadString(ccGUI, kCartwallPageSection, "TimeFormatRemain", "nn:ss")));
    if (config->ReadOnOff(ccGUI, kCartwallPageSection, "OwnWindow", false)) {
      const int monitor = std::max(0, config->ReadInteger(ccGUI, kCartwallPageSection, "Monitor", 0));
      // Monitor 0 means restoring the last position and has index 1. If monitor 2 was stored but
      // one screen is present, there are three items, and the index is limited from 3 to 2, which
      // is monitor 1.
      cbPosition->setCurrentIndex(std::min(monitor + 1, cbPosition->count() - 1));
    } else {
      cbPosition->setCurrentIndex(0);
    }
    TGUIEnumSet<TCartwallWindowOptions>::ToCheckListBox(
        clbWindowOptions, TEnumSet<TCartwallWindowOptions>::FromConfig(config, ccGUI, kCartwallPageSection, "", "",
                                                                       kDefaultCartwallWindowOptions));
  }
  {
    // Puts the accepted sizes into the boxes without sending valueChanged. Boxes and members must
    // agree from here on, as GridChanged takes the other dimension from the members.
    const QSignalBlocker blockX(udPlayerCountX), blockY(udPlayerCountY);
    udPlayerCountX->setValue(fGridX);
    udPlayerCountY->setValue(fGridY);
  }
  // Switching the cartwall on or off changes the player count reported to the engine information,
  // so it takes the same path as a new grid size.
  connect(cbEnabled, &QCheckBox::toggled, this, [this] { UpdatePlayerCount(); });
  connect(udPlayerCountX, &QSpinBox::valueChanged, this, [this](int iValue) { GridChanged(udPlayerCountX, iValue); });
  connect(udPlayerCountY, &QSpinBox::valueChanged, this, [this](int iValue) { GridChanged(udPlayerCountY, iValue); });
  UpdatePlayerCount();
}

// Accepts or refuses a new value of one spin box. fGridX and fGridY change after the check, so
// they hold the last accepted size throughout.
void TCartwallGeneralConfigPageForm::GridChanged(QSpinBox* iBox, int iValue) {
  // The changed dimension comes from the signal and the other from the member. With a grid of 3 by
  // 1 and the height set to 4, this tests 3 by 4, or 12 carts.
  const int x = iBox == udPlayerCountX ? iValue : fGridX;
  const int y = iBox == udPlayerCountY ? iValue : fGridY;
  if (static_cast<int64_t>(x) * y > kMaxCartwallCarts) {
    {
      // Without the blocker, putting the old value back would call GridChanged again from within
      // itself.
      const QSignalBlocker block(iBox);
      iBox->setValue(iBox == udPlayerCountX ? fGridX : fGridY);
    }
    // Shown after the box has its old value back, so the user sees a valid grid behind the
    // message.
    MessageDialogEx(Format(Tr("The cartwall holds at most %d carts (width × height)."), kMaxCartwallCarts),
                    TMsgDlgType::Error, "", 0, 0, {Tr("OK")}, this);
    return;
  }
  fGridX = x;
  fGridY = y;
  UpdatePlayerCount();
}

// Publishes the current grid: the label, the engine's player count and the playback device nodes.
// It runs on changes and not just on saving, so the device nodes already match the unsaved grid.
void TCartwallGeneralConfigPageForm::UpdatePlayerCount() {
  // A plain int product is enough, because loading and GridChanged keep it within
  // kMaxCartwallCarts.
  const int count = fGridX * fGridY;
  lblPlayerCount->setText(CwQ(Format(Tr("= %d players"), count)));
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) return;
  TRef<IAudioDeviceConfig> devices = instance->GetDeviceConfig();
  TRef<IEngineInfo> info = instance->GetEngineInfo();
  // Without a device configuration there are no nodes to build, but the engine information still
  // gets its count.
  if (!devices) {
    if (info) info->SetCartPlayerCount(cbEnabled->isChecked() ? count : 0);
    return;
  }
  const std::string cartwall = Tr("Cartwall");
  const std::string onAir = Tr("ON AIR device");
  const std::string pfl = Tr("PFL device");
  // The second argument names the device a node falls back on. Cartwall_3_OnAir refers to
  // Cartwall_OnAir, which in turn refers to Default, so one setting can serve all players.
  auto add = [&](const std::string& iID, const std::string& iDefault, const std::string& iPath) {
    devices->AddNode(TAudioDeviceType::adtPlayback, iID, iDefault, iPath, IPlaybackDevice::IID, true);
  };
  // One update for all: the engine information may rebuild its own nodes on the count change.
  devices->BeginUpdate();
  try {
    // A disabled cartwall counts as 0 players here, while the label and the nodes below keep using
    // the grid size.
    if (info) info->SetCartPlayerCount(cbEnabled->isChecked() ? count : 0);
    // Removes the nodes of the previous grid before adding new ones. Otherwise, going from 12
    // players to 6 would leave the nodes of players 7 to 12 behind. It comes after the count
    // change, which may rebuild nodes too.
    devices->DeleteNodesByPrefix(TAudioDeviceType::adtPlayback, "Cartwall");
    add("Cartwall_OnAir", "Default", cartwall + "\\" + onAir);
    add("Cartwall_PFL", "Default", cartwall + "\\" + pfl);
    // Numbers start at 1 and each player gets an ON AIR and a PFL node. A grid of 3 by 4 gives 24
    // of them, besides the two shared nodes and the two with number 0.
    for (int n = 1; n <= count; ++n) {
      const std::string player = cartwall + "\\" + Format(Tr("Player %d"), n) + "\\";
      add(Format("Cartwall_%d_OnAir", n), "Cartwall_OnAir", player + onAir);
      add(Format("Cartwall_%d_PFL", n), "Cartwall_PFL", player + pfl);
    }
    // The number 0 is free for this case because the loop above starts at 1.
    const std::string without = cartwall + "\\" + Tr("Player without number") + "\\";
    add("Cartwall_0_OnAir", "Cartwall_OnAir", without + onAir);
    add("Cartwall_0_PFL", "Cartwall_PFL", without + pfl);
  } catch (...) {
    // BeginUpdate must be matched on failure as well, or the device configuration would stay in
    // its update state. The exception then goes on to the caller.
    devices->EndUpdate();
    throw;
  }
  devices->EndUpdate();
}

void TCartwallGeneralConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = CwConfigOf(fInstance);
  if (!config) return;
  config->WriteOnOff(ccMain, kCartwallPageSection, "Enabled", cbEnabled->isChecked());
  // Writes the accepted sizes from the members, whose product has been checked, instead of asking
  // the spin boxes.
  config->WriteInteger(ccMain, kCartwallPageSection, "PlayerCountX", fGridX);
  config->WriteInteger(ccMain, kCartwallPageSection, "PlayerCountY", fGridY);
  // A combo box without a selection has index -1, which is no valid ordinal, so the first value is
  // written in that case. The start mode is treated the same way.
  config->WriteString(
      ccMain, kCartwallPageSection, "Numbering",
      TEnum<TCartwallNumbering>::ToKey(TEnum<TCartwallNumbering>::FromOrd(std::max(0, cbNumbering->currentIndex()))));
  config->WriteString(ccMain, kCartwallPageSection, "DefaultOnAirMode",
                      TEnum<TCartwallOnAirMode>::ToKey(
                          TEnum<TCartwallOnAirMode>::FromOrd(std::max(0, cbDefaultOnAirMode->currentIndex()))));
  config->WriteInteger(ccMain, kCartwallPageSection, "EOFWarning", udEOFWarning->value());
  config->WriteInteger(ccMain, kCartwallPageSection, "FadeDuration", udFadeDuration->value());
  config->WriteString(ccGUI, kCartwallPageSection, "TimeFormatRemain", CwS(cbTimeFormat->currentText()));
  // Covers the embedded entry and a missing selection. The monitor number has no use without a
  // separate window, so its key is removed instead of leaving an old value.
  if (cbPosition->currentIndex() <= 0) {
    config->WriteOnOff(ccGUI, kCartwallPageSection, "OwnWindow", false);
    config->DeleteKey(ccGUI, kCartwallPageSection, "Monitor");
  } else {
    config->WriteOnOff(ccGUI, kCartwallPageSection, "OwnWindow", true);
    // Reverses the offset used when loading: index 1 stores 0 for restoring the position, index 3
    // stores monitor 2.
    config->WriteInteger(ccGUI, kCartwallPageSection, "Monitor", cbPosition->currentIndex() - 1);
  }
  TEnumSet<TCartwallWindowOptions>::ToConfig(config, ccGUI, kCartwallPageSection, "", "",
                                             TGUIEnumSet<TCartwallWindowOptions>::FromCheckListBox(clbWindowOptions));
}

// ---- TCartwallOptionsConfigPageForm ----------------------------------------------------------------

namespace {

constexpr TCartwallOptions kDefaultCartwallOptions{coSaveWithTemplate, coLogging, coAlwaysShowGrid,
                                                   coAlwaysShowGridNumbers, coShowIcons};
constexpr TProgressBarOptions kCartwallProgressBarDefault{pboEnabled, pboRamp, pboSplit};
// Has pboNearestRamp in addition to the default set, so that option is offered but starts switched
// off.
constexpr TProgressBarOptions kCartwallProgressBarShown{pboEnabled, pboRamp, pboSplit, pboNearestRamp};
// As for a player: shown all but CueDataTest and Titles.
const TWaveformOptions kCartwallWaveformDefault = TWaveformOptions::FromMask(0x201D);
// Contains all bits of the default mask, as 0x201D & 0x777F is again 0x201D. Keep it so when
// changing either mask, or an option could be on by default without a row to switch it off.
const TWaveformOptions kCartwallWaveformShown = TWaveformOptions::FromMask(0x777F);

}  // namespace

TCartwallOptionsConfigPageForm::TCartwallOptionsConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                               const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  // The tabs hold one check list each. The lists stay empty until AfterConstruction fills them
  // with the options and their states.
  auto* tabs = new QTabWidget(pnlMain);
  tabs->setObjectName("pcCartwallOptions");
  clbCartwallControlOptions = CwCheckList(tabs, "clbCartwallControlOptions");
  tabs->addTab(clbCartwallControlOptions, TrQ("Options"));
  clbProgressBarOptions = CwCheckList(tabs, "clbProgressBarOptions");
  tabs->addTab(clbProgressBarOptions, TrQ("Progress Bar"));
  clbWaveformOptions = CwCheckList(tabs, "clbWaveformOptions");
  tabs->addTab(clbWaveformOptions, TrQ("Waveform"));
  lytMain->addWidget(tabs);
}

std::string TCartwallOptionsConfigPageForm::GetPath() { return std::string(Tr("Cartwall")) + "\\" + Tr("Options"); }

void TCartwallOptionsConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<IConfiguration> config = CwConfigOf(fInstance);
  if (!config) return;
  // Unfiltered, unlike the two lists below: no separate set of shown options is passed for the
  // cartwall options.
  TGUIEnumSet<TCartwallOptions>::ToCheckListBox(
      clbCartwallControlOptions,
      TEnumSet<TCartwallOptions>::FromConfig(config, ccMain, kCartwallPageSection, "", "", kDefaultCartwallOptions));
  // Reading, filling and saving are all given the same shown set. Change it in one place through
  // the constant, so that the rows in the list and the options written stay matched.
  TGUIEnumSet<TProgressBarOptions>::ToCheckListBoxFiltered(
      clbProgressBarOptions,
      TEnumSet<TProgressBarOptions>::FromConfigFiltered(config, ccGUI, kCartwallPageSection, "ProgressBar", "",
                                                        kCartwallProgressBarShown, kCartwallProgressBarDefault),
      kCartwallProgressBarShown);
  // Waveform and progress bar options share one ccGUI section, and the names passed here tell them
  // apart. Saving must use the same names.
  TGUIEnumSet<TWaveformOptions>::ToCheckListBoxFiltered(
      clbWaveformOptions,
      TEnumSet<TWaveformOptions>::FromConfigFiltered(config, ccGUI, kCartwallPageSection, "Waveform", "",
                                                     kCartwallWaveformShown, kCartwallWaveformDefault),
      kCartwallWaveformShown);
}

void TCartwallOptionsConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = CwConfigOf(fInstance);
  if (!config) return;
  // Goes to ccMain, where AfterConstruction reads these options, while the two display sets below
  // go to ccGUI.
  TEnumSet<TCartwallOptions>::ToConfig(config, ccMain, kCartwallPageSection, "", "",
                                       TGUIEnumSet<TCartwallOptions>::FromCheckListBox(clbCartwallControlOptions));
  TEnumSet<TProgressBarOptions>::ToConfigFiltered(
      config, ccGUI, kCartwallPageSection, "ProgressBar", "", kCartwallProgressBarShown,
      TGUIEnumSet<TProgressBarOptions>::FromCheckListBoxFiltered(clbProgressBarOptions, kCartwallProgressBarShown));
  TEnumSet<TWaveformOptions>::ToConfigFiltered(
      config, ccGUI, kCartwallPageSection, "Waveform", "", kCartwallWaveformShown,
      TGUIEnumSet<TWaveformOptions>::FromCheckListBoxFiltered(clbWaveformOptions, kCartwallWaveformShown));
}

// ---- TCartwallFavoritesConfigPageForm --------------------------------------------------------------

TCartwallFavoritesConfigPageForm::TCartwallFavoritesConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* group = new QGroupBox(TrQ("Favorite Cartwall Pages"), pnlMain);
  auto* layout = new QHBoxLayout(group);
  // The list reports rows and the page does the exchange, so the drag state is kept in the page's
  // fDragIndex and not in the widget.
  lbCartwallFavorites = new TFavoritesListWidget(
      group, [this](int iRow) { DragStart(iRow); }, [this](int iRow) { DragDrop(iRow); });
  lbCartwallFavorites->setObjectName("lbCartwallFavorites");
  layout->addWidget(lbCartwallFavorites, 1);
  auto* buttons = new QVBoxLayout();
  auto addButton = [&](const char* iCaption, const char* iName, void (TCartwallFavoritesConfigPageForm::*iSlot)()) {
    auto* button = new QPushButton(TrQ(iCaption), group);
    button->setObjectName(iName);
    // iSlot is captured by value because addButton's parameters are gone by the time the button is
    // clicked. The inner lambda may capture by reference, as it is used during the click.
    connect(button, &QPushButton::clicked, this, [this, iSlot] { RunGuarded([&] { (this->*iSlot)(); }, this); });
    buttons->addWidget(button);
  };
  addButton("Add Page...", "btnCartwallFavoritesAdd", &TCartwallFavoritesConfigPageForm::btnCartwallFavoritesAddClick);
  addButton("Add Folder...", "btnCartwallFavoritesAddFolder",
            &TCartwallFavoritesConfigPageForm::btnCartwallFavoritesAddFolderClick);
  addButton("Remove", "btnCartwallFavoritesDelete", &TCartwallFavoritesConfigPageForm::btnCartwallFavoritesDeleteClick);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  lytMain->addWidget(group);
}

std::string TCartwallFavoritesConfigPageForm::GetPath() { return std::string(Tr("Cartwall")) + "\\" + Tr("Favorites"); }

void TCartwallFavoritesConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  if (TRef<IConfiguration> config = CwConfigOf(fInstance))
    lbCartwallFavorites->addItems(ReadGUISectionItems(config, kFavoritesPageSection));
}

void TCartwallFavoritesConfigPageForm::btnCartwallFavoritesAddClick() {
  TFileDialogRequest request;
  request.Title = Tr("Load cart set");
  // "All Files" is "*": on Linux a file name need not have an extension.
  request.Filters = {std::string(Tr("Cartwall Page")) + " (*.qcp)", std::string(Tr("Cart Set")) + " (*.qzc)",
                     std::string(Tr("All Files")) + " (*)"};
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // Takes the first file of the answer. The path is appended as plain text without looking for an
  // equal entry, so the same page can be listed twice.
  if (answer.Accepted && !answer.Files.empty()) lbCartwallFavorites->addItem(CwQ(answer.Files.front()));
}

void TCartwallFavoritesConfigPageForm::btnCartwallFavoritesAddFolderClick() {
  TFileDialogRequest request;
  request.Title = Tr("Add folder");
  // Asks for a folder instead of a file. The result goes into the same list as the files and is
  // stored in the same way.
  request.Folder = true;
  request.Directory = CwS(StandardDesktopFolder());
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (answer.Accepted && !answer.Files.empty()) lbCartwallFavorites->addItem(CwQ(answer.Files.front()));
}

void TCartwallFavoritesConfigPageForm::btnCartwallFavoritesDeleteClick() {
  // Runs from the end because taking an item moves the later ones up by one; going forward would
  // skip the entry after a removed one. takeItem hands the item to the caller, so it must be
  // deleted here.
  for (int i = lbCartwallFavorites->count() - 1; i >= 0; --i)
    if (lbCartwallFavorites->item(i)->isSelected()) delete lbCartwallFavorites->takeItem(i);
}

// Remembers the pressed row for a following drop. A press on empty space stores -1, which DragDrop
// refuses.
void TCartwallFavoritesConfigPageForm::DragStart(int iRow) { fDragIndex = iRow; }

// Exchanges the dragged entry with the one under the pointer instead of inserting it. With A, B,
// C, dragging A onto C gives C, B, A, and B keeps its place.
void TCartwallFavoritesConfigPageForm::DragDrop(int iRow) {
  const int count = lbCartwallFavorites->count();
  // Also covers a drop below the last entry, which gives -1 and leaves the order as it was.
  if (iRow < 0 || iRow >= count || fDragIndex < 0 || fDragIndex >= count) return;
  if (iRow != fDragIndex) {
    QListWidgetItem* dragged = lbCartwallFavorites->item(fDragIndex);
    QListWidgetItem* target = lbCartwallFavorites->item(iRow);
    const QString text = dragged->text();
    // Exchanges the texts and leaves the items where they are, which is enough because an entry
    // consists of its text alone.
    dragged->setText(target->text());
    target->setText(text);
    // The old selection belongs to rows whose texts have changed. It is cleared, and the selection
    // follows the dragged entry to its new row.
    lbCartwallFavorites->clearSelection();
    lbCartwallFavorites->setCurrentRow(iRow);
  }
  // The dragged entry is now at iRow, so the index follows it.
  fDragIndex = iRow;
}

// Writes the list in its displayed order, so exchanges made by dragging last. Until then,
// additions, removals and exchanges exist in the list widget alone.
void TCartwallFavoritesConfigPageForm::SavePermanently() {
  if (TRef<IConfiguration> config = CwConfigOf(fInstance))
    WriteGUISectionItems(config, kFavoritesPageSection, lbCartwallFavorites);
}

}  // namespace tarvok::gui
