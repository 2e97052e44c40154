// TTextCueEditorForm: the plain cue editor, for installations without the graphical cueing module: a
// position bar (0 to 1001) above the tool bar in place of the waveform. The core GUI module
// registers it under ICueEditor with class priority 0. GUI thread only.
#pragma once

#include "gui/cueing/cue_editor_base.h"

class QSlider;

namespace tarvok::gui {

class TTextCueEditorForm : public TBaseCueEditorForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TTextCueEditorForm, ClassIDAttribute("TextCueEditor"), ClassDescriptionAttribute("Cue Editor"),
                          ClassPriorityAttribute(0))

 public:
  TTextCueEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  void SetItem(const TRef<IPlaylistItem>& iItem) override;
  void Tick() override;

  QSlider* PositionBar() const { return tbPosition; }

 private:
  // The bar moved to iValue, by the user or by code other than the timer.
  void PositionChanged(int iValue);

  QSlider* tbPosition = nullptr;
};

}  // namespace tarvok::gui
