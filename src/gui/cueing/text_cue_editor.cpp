// The plain cue editor.
#include "gui/cueing/text_cue_editor.h"

#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "engine/source_control.h"
#include "gui/base/message_dialogs.h"
#include "playlist/playlist_item.h"

namespace tarvok::gui {

// A slider stands in for a waveform: dragging it seeks the item, and the timer moves it along with
// the playback position. PositionChanged turns a bar value into a position and Tick turns the
// position back into a bar value. Both meet in fDontSeek, which is set while code moves the bar,
// so that valueChanged seeks just for moves by others.
TTextCueEditorForm::TTextCueEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseCueEditorForm(iOwner, iInstance) {
  setObjectName("TextCueEditorForm");
  tbPosition = new QSlider(Qt::Horizontal, pnlTop);
  tbPosition->setObjectName("tbPosition");
  tbPosition->setRange(0, 1001);
  tbPosition->setPageStep(10);
  tbPosition->setTickInterval(10);
  tbPosition->setTickPosition(QSlider::TicksBelow);
  tbPosition->setEnabled(false);
  pnlTopLayout->insertWidget(1, tbPosition);
  connect(tbPosition, &QSlider::valueChanged, this,
          [this](int iValue) { RunGuarded([&] { PositionChanged(iValue); }, this); });
}

void TTextCueEditorForm::SetItem(const TRef<IPlaylistItem>& iItem) {
  TBaseCueEditorForm::SetItem(iItem);
  if (!tbPosition) return;
  tbPosition->setEnabled(iItem != nullptr);
  if (!iItem) {
    fDontSeek = true;
    tbPosition->setValue(0);
    fDontSeek = false;
  }
}

void TTextCueEditorForm::PositionChanged(int iValue) {
  if (fDontSeek || !Item()) return;
  // The range ends at 1001, one past the full length, so the top step is cut to 1000. With a
  // duration of 200, value 500 gives position 100.
  const int p = std::min(iValue, 1000);
  SetPosition(std::trunc(Item()->GetDuration() * p / 1000.0));
}

void TTextCueEditorForm::Tick() {
  TBaseCueEditorForm::Tick();
  if (!tbPosition) return;
  fDontSeek = true;
  const TRef<ISourceControl>& control = SourceControl();
  if (control && control->IsCueable()) {
    const double duration = control->GetDuration();
    // Position 50 of 200 gives 250; a fraction is rounded up.
    if (duration > 0) tbPosition->setValue(static_cast<int>(std::ceil(GetPosition() / duration * 1000)));
  }
  fDontSeek = false;
}

}  // namespace tarvok::gui
