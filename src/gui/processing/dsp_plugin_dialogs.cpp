// The plug-in dialogs: the Enable box and meters, the parameter rows and the downmix matrix.
#include "gui/processing/dsp_plugin_dialogs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "classes/factory.h"
#include "classes/text_functions.h"
#include "classes/update_object.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/peakmeter.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/module.h"

namespace tarvok::gui {

namespace {

// Provides the dialogs that edit a DSP plug-in live: a shared base with the enable box and meters,
// and two derived dialogs, one with a slider and edit box per parameter and one with a matrix of
// check marks. Edits go to the plug-in at once, so DoLoad keeps a copy of the state it found and
// DoCancel writes that copy back. The derived versions of both call the base version first. Slider
// and edit box both lead to StoreValue, which clamps the value, stores it, forwards it and
// refreshes the two controls while fUpdating blocks the echo.
QString Q(const std::string& iText) { return QString::fromStdString(iText); }

// A value that cannot be converted throws, and the default stands in for it, so one odd bound or
// value does not stop the dialog from loading.
double Number(const Variant& iValue, double iDefault = 0) {
  try {
    return iValue.AsDouble();
  } catch (...) {
    return iDefault;
  }
}

// Both types share the dB slider scale and the unit label. Values of ptDBAsLinear are treated as
// dB throughout this dialog, with no conversion.
bool IsDBType(TDSPParameterType iType) { return iType == ptDB || iType == ptDBAsLinear; }

}  // namespace

namespace {

// The panel owns the meter through its Qt parent, so oMeter is a plain pointer that is valid only
// as long as the panel.
QGroupBox* DSPMeterPanel(QWidget* iOwner, const char* iName, const char* iCaption, TPeakmeter*& oMeter,
                         const TRef<IInstanceData>& iInstance) {
  auto* panel = new QGroupBox(Q(Tr(iCaption)), iOwner);
  panel->setObjectName(iName);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(4, 4, 4, 4);
  oMeter = new TPeakmeter(panel, iInstance);
  oMeter->SetOrientation(poHorizontal);
  oMeter->setMinimumHeight(14);
  layout->addWidget(oMeter);
  return panel;
}

}  // namespace

// Shared by the chain page and the plug-in dialogs, which pass their own members to be filled. The
// row owns the panels and they own the meters, so deleting the row invalidates all four pointers.
QWidget* DSPMeterRow(QWidget* iOwner, QGroupBox*& oPanelIn, QGroupBox*& oPanelOut, TPeakmeter*& oMeterIn,
                     TPeakmeter*& oMeterOut, const TRef<IInstanceData>& iInstance) {
  auto* meters = new QWidget(iOwner);
  auto* layout = new QHBoxLayout(meters);
  layout->setContentsMargins(0, 0, 0, 0);
  oPanelIn = DSPMeterPanel(meters, "pnlLevelIn", "In", oMeterIn, iInstance);
  oPanelOut = DSPMeterPanel(meters, "pnlLevelOut", "Out", oMeterOut, iInstance);
  layout->addWidget(oPanelIn);
  layout->addWidget(oPanelOut);
  return meters;
}

// ---- TBaseBassDSPPluginConfigForm ----------------------------------------------------------------

TBaseBassDSPPluginConfigForm::TBaseBassDSPPluginConfigForm(QWidget* iOwner, void* iData,
                                                           const TRef<IInterface>& iObject,
                                                           const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
  setWindowTitle(Q(Tr("Sound Processing Configuration")));
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  tsSettings = new QWidget(pcMain);
  tsSettings->setObjectName("tsSettings");
  lytSettings = new QVBoxLayout(tsSettings);
  cbEnabled = new QCheckBox(Q(Tr("Enable (uncheck to bypass)")), tsSettings);
  cbEnabled->setObjectName("cbEnabled");
  lytSettings->addWidget(cbEnabled);
  pcMain->addTab(tsSettings, Q(Tr("Settings")));
  lytMain->addWidget(pcMain, 1);

  lytMain->addWidget(DSPMeterRow(pnlMain, pnlLevelIn, pnlLevelOut, fPeakmeterIn, fPeakmeterOut, iInstance));

  // Uses clicked because setChecked does not emit it: DoLoad can set the box without sending
  // SetEnabled to the plug-in.
  connect(cbEnabled, &QCheckBox::clicked, this, [this] { RunGuarded([this] { cbEnabledClick(); }, this); });
}

TBaseBassDSPPluginConfigForm::~TBaseBassDSPPluginConfigForm() = default;

// Asks fObject anew on each call and gives null when it is no DSP plug-in, so callers test the
// result.
TRef<IBassDSPPlugin> TBaseBassDSPPluginConfigForm::Plugin() const { return Supports<IBassDSPPlugin>(fObject); }

void TBaseBassDSPPluginConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IBassDSPPlugin> plugin = Plugin();
  if (!plugin) return;
  // Remembered before the user can touch the box, since cbEnabledClick changes the plug-in itself
  // and DoCancel needs the former state.
  fWasEnabled = plugin->GetEnabled();
  cbEnabled->setChecked(fWasEnabled);
  fPeakmeterIn->SetLevelInfo(plugin->GetLevelBefore());
  fPeakmeterOut->SetLevelInfo(plugin->GetLevelAfter());
  std::string description;
  // The description stays empty for a plug-in that is no IUpdateObject.
  if (auto* object = dynamic_cast<IUpdateObject*>(plugin.Get())) description = object->GetObjectClassDescription();
  setWindowTitle(Q(std::string(Tr("Sound Processing Configuration")) + " - " + description));
}

void TBaseBassDSPPluginConfigForm::cbEnabledClick() {
  if (TRef<IBassDSPPlugin> plugin = Plugin()) plugin->SetEnabled(cbEnabled->isChecked());
}

// Undoes cbEnabledClick: if the plug-in was on at loading and the user unchecked the box,
// cancelling switches it on again.
void TBaseBassDSPPluginConfigForm::DoCancel() {
  TBaseConfigForm::DoCancel();
  if (TRef<IBassDSPPlugin> plugin = Plugin()) plugin->SetEnabled(fWasEnabled);
}

// ---- TReturnKeyEdit ------------------------------------------------------------------------------

// Claiming Return in the shortcut override keeps the dialog's default button from seeing it.
bool TReturnKeyEdit::event(QEvent* iEvent) {
  if (iEvent->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(iEvent);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      iEvent->accept();
      return true;
    }
  }
  return QLineEdit::event(iEvent);
}

// Return does not reach QLineEdit, so its own returnPressed and editingFinished are not emitted
// for that key and returnKeyPressed takes their place. Accepting the event keeps it from
// travelling on to the dialog.
void TReturnKeyEdit::keyPressEvent(QKeyEvent* iEvent) {
  if (iEvent->key() == Qt::Key_Return || iEvent->key() == Qt::Key_Enter) {
    emit returnKeyPressed();
    iEvent->accept();
    return;
  }
  QLineEdit::keyPressEvent(iEvent);
}

// ---- TBaseParameterizedDSPPluginConfigForm -------------------------------------------------------

TBaseParameterizedDSPPluginConfigForm::TBaseParameterizedDSPPluginConfigForm(QWidget* iOwner, void* iData,
                                                                             const TRef<IInterface>& iObject,
                                                                             const TRef<IInstanceData>& iInstance)
    : TBaseBassDSPPluginConfigForm(iOwner, iData, iObject, iInstance) {
  pnlParameters = new QWidget(tsSettings);
  pnlParameters->setObjectName("pnlParameters");
  lytSettings->addWidget(pnlParameters, 1);
  pnlPresets = new QWidget(tsSettings);
  pnlPresets->setObjectName("pnlPresets");
  auto* presets = new QHBoxLayout(pnlPresets);
  presets->setContentsMargins(0, 0, 0, 0);
  btnDefaultValues = new QPushButton(Q(Tr("Load Defaults")), pnlPresets);
  btnDefaultValues->setObjectName("btnDefaultValues");
  // Push buttons in a QDialog are auto-default by default, which would let Return trigger this
  // one.
  btnDefaultValues->setAutoDefault(false);
  presets->addWidget(btnDefaultValues);
  presets->addStretch(1);
  lytSettings->addWidget(pnlPresets);
  connect(btnDefaultValues, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { btnDefaultValuesClick(); }, this); });
}

int TBaseParameterizedDSPPluginConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return Supports<IParameterizedDSPPlugin>(iObject) ? 2 : 0;
}

TRef<IParameterizedDSPPlugin> TBaseParameterizedDSPPluginConfigForm::ParameterizedPlugin() const {
  return Supports<IParameterizedDSPPlugin>(fObject);
}

// Maps a value to a slider position from 0 to kTrackBarMax. dB types follow the DBToScale curve up
// to kTopDB, rounded to the nearest step; other types are linear between their bounds, so 5 in a
// range of -10 to 10 lands at three quarters of the track, truncated.
int TBaseParameterizedDSPPluginConfigForm::PositionOf(const TDSPParameter& iParameter, double iValue) {
  if (IsDBType(iParameter.ParamType))
    return std::clamp(int(std::lround(kTrackBarMax * DBToScale(float(iValue), kTopDB))), 0, kTrackBarMax);
  const double low = Number(iParameter.MinValue);
  const double range = Number(iParameter.MaxValue) - low;
  // Equal or reversed bounds, or two that are not numeric and so count as 0, would otherwise cause
  // a division by zero or a reversed scale.
  if (range <= 0) return 0;
  const double position = std::trunc(kTrackBarMax * (iValue - low) / range);
  // Clamped while still a double, because casting a value outside the int range is undefined.
  return int(std::clamp(position, 0.0, double(kTrackBarMax)));
}

double TBaseParameterizedDSPPluginConfigForm::ValueOf(const TDSPParameter& iParameter, int iPosition) {
  const double fraction = double(iPosition) / kTrackBarMax;
  if (IsDBType(iParameter.ParamType)) return ScaleToDB(float(fraction), kTopDB);
  const double low = Number(iParameter.MinValue);
  return low + fraction * (Number(iParameter.MaxValue) - low);
}

void TBaseParameterizedDSPPluginConfigForm::DoLoad() {
  TBaseBassDSPPluginConfigForm::DoLoad();
  TRef<IParameterizedDSPPlugin> plugin = ParameterizedPlugin();
  if (!plugin) return;
  fParameterList = plugin->GetParameterList();
  fCurrentParameters = plugin->GetAllParameters();
  // Copied before the resize below, so that cancelling returns exactly the list the plug-in
  // delivered, without padding.
  fOriginalParameters = fCurrentParameters;
  // Ensures one value per parameter, which the indexing in StoreValue, EditCommit and
  // btnDefaultValuesClick relies on. With five parameters and three values, the last two become 0;
  // surplus values are cut off.
  fCurrentParameters.resize(fParameterList.size(), Variant(0.0));
  BuildParameterControls();
  UpdateParameterControls();
}

// Removes the rows of an earlier load first, so loading again does not stack a second set of
// widgets on the panel. Values are not filled in here; UpdateParameterControls has to follow.
void TBaseParameterizedDSPPluginConfigForm::BuildParameterControls() {
  for (TParameterControlSet& set : fParameterControls) {
    delete set.NameLabel;
    delete set.TrackBar;
    delete set.EditBox;
    delete set.UnitLabel;
  }
  fParameterControls.clear();
  int bottom = 0;
  for (size_t i = 0; i < fParameterList.size(); ++i) {
    const TDSPParameter& parameter = fParameterList[i];
    // Rows are 33 pixels apart, starting at 16: the third one has y = 82 and ends at 115, which
    // makes the panel's minimum height 123 for three parameters.
    const int y = 16 + 33 * int(i);
    // The handlers capture this number instead of the set, which is a local that is copied into
    // fParameterControls at the end of the pass.
    const int index = int(i);
    TParameterControlSet set;
    set.NameLabel = new QLabel(Q(parameter.Description + ":"), pnlParameters);
    set.NameLabel->move(8, y + 6);
    set.NameLabel->adjustSize();
    set.TrackBar = new QSlider(Qt::Horizontal, pnlParameters);
    set.TrackBar->setGeometry(116, y, 250, 25);
    set.TrackBar->setRange(0, kTrackBarMax);
    set.TrackBar->setProperty("tag", index);
    connect(set.TrackBar, &QSlider::valueChanged, this,
            [this, index](int iPosition) { RunGuarded([&] { TrackBarChange(index, iPosition); }, this); });
    set.EditBox = new TReturnKeyEdit(pnlParameters);
    set.EditBox->setGeometry(366, y + 3, 50, 25);
    set.EditBox->setProperty("tag", index);
    // Covers leaving the box; Return needs the connection below, because TReturnKeyEdit withholds
    // that key from QLineEdit.
    connect(set.EditBox, &QLineEdit::editingFinished, this,
            [this, index] { RunGuarded([&] { EditCommit(index); }, this); });
    connect(set.EditBox, &TReturnKeyEdit::returnKeyPressed, this,
            [this, index] { RunGuarded([&] { EditCommit(index); }, this); });
    if (IsDBType(parameter.ParamType)) {
      set.UnitLabel = new QLabel("dB", pnlParameters);
      set.UnitLabel->move(424, y + 6);
      set.UnitLabel->adjustSize();
    }
    // Widgets added to a parent that is already visible stay hidden until shown. The unit label is
    // null for parameters that are not in dB.
    for (QWidget* control : {static_cast<QWidget*>(set.NameLabel), static_cast<QWidget*>(set.TrackBar),
                             static_cast<QWidget*>(set.EditBox), static_cast<QWidget*>(set.UnitLabel)})
      if (control) control->show();
    fParameterControls.push_back(set);
    bottom = y + 33;
  }
  // The controls are placed by hand without a layout, so the panel cannot work out its own size.
  pnlParameters->setMinimumSize(460, bottom + 8);
}

void TBaseParameterizedDSPPluginConfigForm::UpdateParameterControl(int iIndex) {
  const size_t i = size_t(iIndex);
  // A negative index turns into a huge size_t and is rejected by the same test.
  if (i >= fParameterControls.size() || i >= fCurrentParameters.size()) return;
  const bool wasUpdating = fUpdating;
  // setValue emits valueChanged, and without the flag TrackBarChange would replace the exact value
  // with the one the slider's whole step stands for.
  fUpdating = true;
  const double value = Number(fCurrentParameters[i]);
  fParameterControls[i].TrackBar->setValue(PositionOf(fParameterList[i], value));
  fParameterControls[i].EditBox->setText(Q(Format("%.3f", value)));
  // Restores the former state instead of clearing it, so a call made during another update does
  // not lift the block early.
  fUpdating = wasUpdating;
}

void TBaseParameterizedDSPPluginConfigForm::UpdateParameterControls() {
  for (size_t i = 0; i < fParameterControls.size(); ++i) UpdateParameterControl(int(i));
}

// The common end of slider and edit changes. The new value must be in fCurrentParameters before
// UpdateParameterControl runs, as that reads it from there.
void TBaseParameterizedDSPPluginConfigForm::StoreValue(int iIndex, double iValue) {
  const TDSPParameter& parameter = fParameterList[size_t(iIndex)];
  // Typing 12 where the maximum is 10 stores 10, and the edit then shows 10.000. std::clamp
  // requires the minimum not to exceed the maximum.
  const double value = std::clamp(iValue, Number(parameter.MinValue), Number(parameter.MaxValue));
  fCurrentParameters[size_t(iIndex)] = Variant(value);
  if (TRef<IParameterizedDSPPlugin> plugin = ParameterizedPlugin()) plugin->SetParameter(iIndex, Variant(value));
  UpdateParameterControl(iIndex);
}

void TBaseParameterizedDSPPluginConfigForm::TrackBarChange(int iIndex, int iPosition) {
  // Ignores the signals caused by UpdateParameterControl, leaving only moves made by the user.
  if (fUpdating || size_t(iIndex) >= fParameterList.size()) return;
  StoreValue(iIndex, ValueOf(fParameterList[size_t(iIndex)], iPosition));
}

void TBaseParameterizedDSPPluginConfigForm::EditCommit(int iIndex) {
  if (fUpdating || size_t(iIndex) >= fParameterList.size()) return;
  const double current = Number(fCurrentParameters[size_t(iIndex)]);
  const std::string text = fParameterControls[size_t(iIndex)].EditBox->text().toStdString();
  // The stored value is the fallback for text that is no number; StoreValue then writes it back
  // into the edit, replacing the bad input.
  StoreValue(iIndex, StrToFloatDefAnySeparator(text, current));
}

void TBaseParameterizedDSPPluginConfigForm::btnDefaultValuesClick() {
  if (!ConfirmYesNo(Tr("Load default values?"), false, this)) return;
  // Fills the whole list first and sends it in one call, rather than going through StoreValue per
  // parameter. fOriginalParameters is untouched, so cancelling still undoes the defaults.
  for (size_t i = 0; i < fParameterList.size(); ++i)
    fCurrentParameters[i] = Variant(Number(fParameterList[i].DefaultValue));
  if (TRef<IParameterizedDSPPlugin> plugin = ParameterizedPlugin()) plugin->SetAllParameters(fCurrentParameters);
  UpdateParameterControls();
}

// The base call restores the enabled state, then the full parameter list from loading time
// replaces all slider, edit and default changes.
void TBaseParameterizedDSPPluginConfigForm::DoCancel() {
  TBaseBassDSPPluginConfigForm::DoCancel();
  if (TRef<IParameterizedDSPPlugin> plugin = ParameterizedPlugin()) plugin->SetAllParameters(fOriginalParameters);
}

// ---- TCustomDownmixDSPPluginConfigForm -----------------------------------------------------------

namespace {

// The one image of the matrix: a green check mark.
const QIcon& CheckMarkIcon() {
  // Built at the first call and then shared by all cells. Waiting until then matters because a
  // QPixmap needs a running GUI application.
  static const QIcon kIcon = [] {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x1E, 0x90, 0x2A), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
    // Painting has to be finished before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
  }();
  return kIcon;
}

}  // namespace

TCustomDownmixDSPPluginConfigForm::TCustomDownmixDSPPluginConfigForm(QWidget* iOwner, void* iData,
                                                                     const TRef<IInterface>& iObject,
                                                                     const TRef<IInstanceData>& iInstance)
    : TBaseBassDSPPluginConfigForm(iOwner, iData, iObject, iInstance) {
  // The extra column 0 holds the row numbers, so model column c stands for matrix index c - 1.
  fModel = new QStandardItemModel(kDownmixChannels, kDownmixChannels + 1, this);
  fModel->setHorizontalHeaderItem(0, new QStandardItem(QString()));
  for (int c = 1; c <= kDownmixChannels; ++c) fModel->setHorizontalHeaderItem(c, new QStandardItem(QString::number(c)));
  for (int r = 0; r < kDownmixChannels; ++r) {
    auto* number = new QStandardItem(QString::number(r + 1));
    number->setEditable(false);
    fModel->setItem(r, 0, number);
    for (int c = 1; c <= kDownmixChannels; ++c) {
      auto* cell = new QStandardItem();
      cell->setEditable(false);
      fModel->setItem(r, c, cell);
    }
  }
  vstMatrix = new QTableView(tsSettings);
  vstMatrix->setObjectName("vstMatrix");
  vstMatrix->setModel(fModel);
  vstMatrix->verticalHeader()->hide();
  vstMatrix->setSelectionBehavior(QAbstractItemView::SelectRows);
  vstMatrix->setSelectionMode(QAbstractItemView::SingleSelection);
  vstMatrix->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstMatrix->setIconSize(QSize(16, 16));
  vstMatrix->verticalHeader()->setDefaultSectionSize(20);
  vstMatrix->setColumnWidth(0, 32);
  for (int c = 1; c <= kDownmixChannels; ++c) vstMatrix->setColumnWidth(c, 24);
  vstMatrix->setMinimumSize(640, 360);
  lytSettings->addWidget(vstMatrix, 1);
  connect(vstMatrix, &QTableView::clicked, this, [this](const QModelIndex& iIndex) {
    RunGuarded([&] { vstMatrixColumnClick(iIndex.row(), iIndex.column()); }, this);
  });
}

int TCustomDownmixDSPPluginConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return Supports<ICustomDownmixDSPPlugin>(iObject) ? 2 : 0;
}

TRef<ICustomDownmixDSPPlugin> TCustomDownmixDSPPluginConfigForm::DownmixPlugin() const {
  return Supports<ICustomDownmixDSPPlugin>(fObject);
}

// Redraws one row from fCurrentMatrix: the cell in column 3 shows element [iRow][2]. An empty icon
// clears an earlier check mark.
void TCustomDownmixDSPPluginConfigForm::UpdateRow(int iRow) {
  for (int c = 1; c <= kDownmixChannels; ++c)
    fModel->item(iRow, c)->setIcon(fCurrentMatrix[size_t(iRow)][size_t(c - 1)] ? CheckMarkIcon() : QIcon());
}

void TCustomDownmixDSPPluginConfigForm::DoLoad() {
  TBaseBassDSPPluginConfigForm::DoLoad();
  TRef<ICustomDownmixDSPPlugin> plugin = DownmixPlugin();
  if (!plugin) return;
  fCurrentMatrix = plugin->GetMatrix();
  // The copy that DoCancel sends back, since clicks alter both fCurrentMatrix and the plug-in.
  fOriginalMatrix = fCurrentMatrix;
  for (int r = 0; r < kDownmixChannels; ++r) UpdateRow(r);
}

// A click acts on the focused row's cell of the clicked column; the number column is no source.
void TCustomDownmixDSPPluginConfigForm::vstMatrixColumnClick(int iRow, int iColumn) {
  // Also keeps the indexing below within the matrix.
  if (iRow < 0 || iRow >= kDownmixChannels || iColumn < 1 || iColumn > kDownmixChannels) return;
  // A reference, so the flip changes fCurrentMatrix itself: a click on row 0, column 5 inverts
  // element [0][4].
  bool& cell = fCurrentMatrix[size_t(iRow)][size_t(iColumn - 1)];
  cell = !cell;
  // The plug-in takes the matrix as a whole, while on screen only the clicked row needs redrawing.
  if (TRef<ICustomDownmixDSPPlugin> plugin = DownmixPlugin()) plugin->SetMatrix(fCurrentMatrix);
  UpdateRow(iRow);
}

// Sends the matrix from loading time, which reverts all clicks in one call.
void TCustomDownmixDSPPluginConfigForm::DoCancel() {
  TBaseBassDSPPluginConfigForm::DoCancel();
  if (TRef<ICustomDownmixDSPPlugin> plugin = DownmixPlugin()) plugin->SetMatrix(fOriginalMatrix);
}

// ---- registration --------------------------------------------------------------------------------

void RegisterDSPPluginDialogs(IFactory& iFactory) {
  // The shared base dialog is not registered here, only the two derived ones. Their SupportsObject
  // returns 0 for an object without the interface they edit.
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TBaseParameterizedDSPPluginConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TCustomDownmixDSPPluginConfigForm>(), 0);
}

void InstallDSPPluginDialogs() { AddModuleRegistration("BassAudio", &RegisterDSPPluginDialogs); }

}  // namespace tarvok::gui
