// The cue editor with the waveform display.
#include "gui/cueing/graphical_cue_editor.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/skinned_button.h"
#include "gui/waveform/waveform_display.h"
#include "services/module.h"

namespace tarvok::gui {

// Puts a waveform display into the base cue editor and lets the two drive each other. The
// constructor builds the buttons and the display; AfterConstruction then ties the display's
// callbacks to the base's marker selection and position and applies the configured options.
// SetItem and ReleaseFile pass item changes on to the display after the base has handled them.
// Zoom buttons and text commands end in the same click methods.
TWaveformOptions TGraphicalCueEditorForm::DefaultWaveformOptions() {
  return TWaveformOptions{woCurrentPositionLine, woCueData,   woCueDataLabel, woCueDataPosition, woFadeEnvelope,
                          woVolumeEnvelope,      woTimeline,  woScrollbar,    woMouseNavigation};
}

TGraphicalCueEditorForm::TGraphicalCueEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseCueEditorForm(iOwner, iInstance) {
  setObjectName("GraphicalCueEditorForm");
  // Right-aligned after the base's stretch, left to right.
  btnZoomOutFull = AddToolButton("btnZoomOutFull", 30, "Zoom out full", -1);
  btnZoomOut = AddToolButton("btnZoomOut", 30, "Zoom out", -1);
  btnZoomIn = AddToolButton("btnZoomIn", 30, "Zoom in", -1);
  btnReload = AddToolButton("btnReload", 30, "Reload waveform", -1);
  btnZoomOutFull->setText("[ ]");
  btnZoomOut->setText("-");
  btnZoomIn->setText("+");
  btnReload->setText("R");
  connect(btnZoomOutFull, &QAbstractButton::clicked, this, [this] { ZoomOutFullClick(); });
  connect(btnZoomOut, &QAbstractButton::clicked, this, [this] { ZoomOutClick(); });
  connect(btnZoomIn, &QAbstractButton::clicked, this, [this] { ZoomInClick(); });
  // An exception must not unwind through Qt's event loop, so the reload, unlike the plain zoom
  // calls, runs inside RunGuarded.
  connect(btnReload, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { ReloadClick(); }, this); });

  fWaveformDisplay = new TWaveformDisplay(pnlTop, iInstance);
  fWaveformDisplay->setObjectName("WaveformDisplay");
  // Above the tool bar, in place of the base's filler.
  delete pnlTopLayout->takeAt(0);
  // Index 0 is the slot just vacated, and stretch 1 gives the display the spare room in the
  // layout.
  pnlTopLayout->insertWidget(0, fWaveformDisplay, 1);
  pnlTopLayout->setContentsMargins(3, 3, 3, 0);
}

void TGraphicalCueEditorForm::AfterConstruction() {
  TBaseCueEditorForm::AfterConstruction();
  fWaveformDisplay->OnSelectCueMarker = [this](TWaveformDisplay&, TCuePositionType iType) { SelectCueMarker(iType); };
  // An empty handler: picking a cue data item changes nothing in this form.
  fWaveformDisplay->OnSelectCueDataItem = [](TWaveformDisplay&, const TRef<ICueDataItem>&) {};
  fWaveformDisplay->OnGetPosition = [this](TWaveformDisplay&) { return GetPosition(); };
  fWaveformDisplay->OnSetPosition = [this](TWaveformDisplay&, double iValue) { SetPosition(iValue); };
  // The options are collected in a local and applied once at the end, so an instance without a
  // configuration still gets the defaults.
  TWaveformOptions options = DefaultWaveformOptions();
  if (TRef<IConfiguration> config = Config()) {
    options = TEnumSet<TWaveformOptions>::FromConfig(config, ccGUI, kCueEditorSection, "Waveform", "", options);
    fWaveformDisplay->Skin().LoadSkin(*config, ccGUI, "Waveform", {kCueEditorSection});
    // The skin just loaded can change sizes as well as colours, so the layout has to be worked out
    // again.
    fWaveformDisplay->UpdateLayout();
  }
  fWaveformDisplay->SetOptions(options);
}

void TGraphicalCueEditorForm::SetItem(const TRef<IPlaylistItem>& iItem) {
  TBaseCueEditorForm::SetItem(iItem);
  // The base's SetItem runs from the create step too, before the display is wired.
  if (fWaveformDisplay) fWaveformDisplay->SetItem(iItem);
}

void TGraphicalCueEditorForm::ReleaseFile() {
  TBaseCueEditorForm::ReleaseFile();
  // There is no null check here as there is in SetItem: the constructor must have made the display
  // before this is called.
  fWaveformDisplay->ReleasePeakAnalyzer();
}

void TGraphicalCueEditorForm::ZoomInClick() { fWaveformDisplay->ZoomIn(-1); }
void TGraphicalCueEditorForm::ZoomOutClick() { fWaveformDisplay->ZoomOut(-1); }
void TGraphicalCueEditorForm::ZoomOutFullClick() { fWaveformDisplay->ZoomOutFull(); }
void TGraphicalCueEditorForm::ReloadClick() { fWaveformDisplay->ReloadWaveform(); }

// Matches the whole command text exactly and returns false for everything else. The reload button
// has no command of its own.
bool TGraphicalCueEditorForm::DoExecuteCommand(const std::string& iCommand) {
  if (iCommand == "CUEEDITOR ZOOM IN")
    ZoomInClick();
  else if (iCommand == "CUEEDITOR ZOOM OUT")
    ZoomOutClick();
  else if (iCommand == "CUEEDITOR ZOOM OUT FULL")
    ZoomOutFullClick();
  else
    return false;
  return true;
}

namespace {

void RegisterGraphicalCueEditor(IFactory& iFactory) {
  iFactory.RegisterClass(ICueEditor::IID, TRef<IFactoryClass>(InstanceFormAdapterOf<TGraphicalCueEditorForm>().Get()),
                         0);
}

}  // namespace

// Only files the callback under the module's name; the factory learns of the form when the
// callback is run with it.
void InstallGraphicalCueEditor() { AddModuleRegistration("GraphicalCueing", &RegisterGraphicalCueEditor); }

}  // namespace tarvok::gui
