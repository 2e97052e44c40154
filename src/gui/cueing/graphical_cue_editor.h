// TGraphicalCueEditorForm: the cue editor with the item's waveform above its tool bar, zoom and
// reload buttons at the tool bar's right and the "CUEEDITOR ZOOM ..." commands. The graphical cueing
// module registers it under ICueEditor (InstallGraphicalCueEditor); its class priority 1 puts it
// before the plain editor while that module is loaded.
//
// The waveform's options are "Waveform" + option key in "gui"/"CueEditor"; its colours and sizes may
// be overridden there with the prefix "Waveform". GUI thread only.
#pragma once

#include "gui/base/player_types.h"
#include "gui/cueing/cue_editor_base.h"

namespace tarvok::gui {

class TWaveformDisplay;

class TGraphicalCueEditorForm : public TBaseCueEditorForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TGraphicalCueEditorForm, ClassIDAttribute("GraphicalCueEditor"),
                          ClassDescriptionAttribute("Graphical Cue Editor"), ClassPriorityAttribute(1))

 public:
  // The waveform options of a configuration without the keys.
  static TWaveformOptions DefaultWaveformOptions();

  TGraphicalCueEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;

  void SetItem(const TRef<IPlaylistItem>& iItem) override;
  void ReleaseFile() override;

  void ZoomInClick();
  void ZoomOutClick();
  void ZoomOutFullClick();
  void ReloadClick();

  TWaveformDisplay* WaveformDisplay() const { return fWaveformDisplay; }
  TALGraphicButton* ZoomInButton() const { return btnZoomIn; }
  TALGraphicButton* ZoomOutButton() const { return btnZoomOut; }
  TALGraphicButton* ZoomOutFullButton() const { return btnZoomOutFull; }
  TALGraphicButton* ReloadButton() const { return btnReload; }

 protected:
  bool DoExecuteCommand(const std::string& iCommand) override;

 private:
  TWaveformDisplay* fWaveformDisplay = nullptr;
  TALGraphicButton *btnZoomOutFull = nullptr, *btnZoomOut = nullptr, *btnZoomIn = nullptr, *btnReload = nullptr;
};

// Adds the editor to the classes that the module "GraphicalCueing" registers when it is loaded.
void InstallGraphicalCueEditor();

}  // namespace tarvok::gui
