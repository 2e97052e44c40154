// The volume-envelope edit that every waveform control shares: a copy of the item's envelope takes
// the dragged point while the mouse moves, and the item's envelope changes only at the release.
//
//   TEnvelopeEdit edit;
//   edit.BeginAddPoint(envelope, position, value);     // a press on the envelope line
//   edit.BeginMovePoint(envelope, point);               // a press on a point
//   edit.DragTo(lane, x, y, position, below);            // each move
//   edit.Commit(envelope)                                // the release: the change made, or none
//
// GUI thread only.
#pragma once

#include <QRect>

#include "classes/interfaces.h"

namespace tarvok {
class IEnvelope;
class IEnvelopePoint;
}  // namespace tarvok

namespace tarvok::gui {

// The busy indicator's step (0 .. 11) now: one and a half turns a second, in twelve steps.
int BusySpinnerStepNow();

enum class TEnvelopeChange { None, Added, Moved, Deleted };

struct TEnvelopeEdit {
  TRef<IEnvelope> TempEnvelope;
  TRef<IEnvelopePoint> TempEnvelopePoint, OriginalTempEnvelopePoint;

  bool Active() const { return TempEnvelope != nullptr; }
  // A copy of iEnvelope with a new point (no tag) at iPosition.
  void BeginAddPoint(const TRef<IEnvelope>& iEnvelope, double iPosition, float iValue);
  // A copy of iEnvelope whose point at iPoint's index is the one dragged.
  void BeginMovePoint(const TRef<IEnvelope>& iEnvelope, const TRef<IEnvelopePoint>& iPoint);
  // The dragged point to the mouse at (iX, iY) in iRect (rows up to 5 pixels beyond its edges pin
  // to them; further out the point leaves the copy), at item time iPosition.
  void DragTo(const QRect& iRect, int iY, double iPosition, bool iBelow);
  // The edit made on iEnvelope; iMoved: the mouse moved while pressed. The edit ends either way.
  TEnvelopeChange Commit(const TRef<IEnvelope>& iEnvelope, bool iMoved);
  void Clear();
};

}  // namespace tarvok::gui
