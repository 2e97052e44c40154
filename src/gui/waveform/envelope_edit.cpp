// The envelope edit of the waveform controls.
#include "gui/waveform/envelope_edit.h"

#include <chrono>
#include <cmath>

#include "classes/update_object.h"
#include "gui/waveform/waveform_paint.h"
#include "playlist/envelope.h"

namespace tarvok::gui {

namespace {
// Carries one drag of an envelope point from press to release. A Begin call clones the envelope
// and picks the dragged point in the clone, DragTo changes the clone alone, and Commit writes the
// outcome to the envelope it is given and clears the state. Whether the dragged point is still in
// the clone tells Commit a move from a deletion.
constexpr int kEnvelopeSnapPixels = 5;
}  // namespace

int BusySpinnerStepNow() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // The fraction of the current turn picks the step: at 1.0 s, 1.5 turns leave 0.5, and 0.5 * 12
  // gives step 6.
  return static_cast<int>(std::trunc((seconds * 1.5 - std::floor(seconds * 1.5)) * 12)) % 12;
}

void TEnvelopeEdit::BeginAddPoint(const TRef<IEnvelope>& iEnvelope, double iPosition, float iValue) {
  {
    TReadLock lock(*iEnvelope);
    TempEnvelope = Supports<IEnvelope>(iEnvelope->Clone());
  }
  TempEnvelopePoint = TempEnvelope->AddPoint(iPosition, iValue, "");
  OriginalTempEnvelopePoint = nullptr;
}

void TEnvelopeEdit::BeginMovePoint(const TRef<IEnvelope>& iEnvelope, const TRef<IEnvelopePoint>& iPoint) {
  int index = -1;
  {
    TReadLock lock(*iEnvelope);
    // Index and clone are taken under one lock, so the index still fits the clone's order.
    index = iEnvelope->IndexOf(TRef<IInterface>(iPoint.Get()));
    TempEnvelope = Supports<IEnvelope>(iEnvelope->Clone());
  }
  // The copy's lock is a list's, taken before an item's: it is used only once the item's is free.
  OriginalTempEnvelopePoint = iPoint;
  TempEnvelopePoint = index >= 0 && index < TempEnvelope->GetCount() ? TempEnvelope->GetItem(index) : nullptr;
}

void TEnvelopeEdit::DragTo(const QRect& iRect, int iY, double iPosition, bool iBelow) {
  if (!TempEnvelope || !TempEnvelopePoint) return;
  int y = iY;
  // With rows 10 to 109, y 6 becomes 10, while y 4 stays outside and takes the point out below.
  if (y < iRect.top() && y >= iRect.top() - kEnvelopeSnapPixels) y = iRect.top();
  if (y > iRect.bottom() && y <= iRect.bottom() + kEnvelopeSnapPixels) y = iRect.bottom();
  const TRef<IInterface> point(TempEnvelopePoint.Get());
  if (y < iRect.top() || y > iRect.bottom()) {
    if (TempEnvelope->IndexOf(point) >= 0) TempEnvelope->Remove(point);
    return;
  }
  const float value = HeightToEnvelopeValue(iRect, y, iBelow);
  // A point dragged out and back in must rejoin the clone before it gets its new place.
  if (TempEnvelope->IndexOf(point) < 0) TempEnvelope->Add(point);
  TempEnvelope->BeginUpdate();
  TempEnvelopePoint->SetPosition(iPosition);
  TempEnvelopePoint->SetValue(value);
  TempEnvelope->EndUpdate();
}

TEnvelopeChange TEnvelopeEdit::Commit(const TRef<IEnvelope>& iEnvelope, bool iMoved) {
  TEnvelopeChange change = TEnvelopeChange::None;
  const bool inCopy = TempEnvelope && TempEnvelopePoint &&
                      TempEnvelope->IndexOf(TRef<IInterface>(TempEnvelopePoint.Get())) >= 0;
  if (TempEnvelope && OriginalTempEnvelopePoint) {
    if (!inCopy) {
      iEnvelope->Remove(TRef<IInterface>(OriginalTempEnvelopePoint.Get()));
      change = TEnvelopeChange::Deleted;
    } else if (iMoved) {
      iEnvelope->BeginUpdate();
      // The existing point takes the new values instead of being replaced, so references to it
      // stay good.
      OriginalTempEnvelopePoint->SetPosition(TempEnvelopePoint->GetPosition());
      OriginalTempEnvelopePoint->SetValue(TempEnvelopePoint->GetValue());
      iEnvelope->EndUpdate();
      change = TEnvelopeChange::Moved;
    }
  } else if (TempEnvelope && iMoved && inCopy) {
    iEnvelope->AddPoint(TempEnvelopePoint->GetPosition(), TempEnvelopePoint->GetValue(), "");
    change = TEnvelopeChange::Added;
  }
  Clear();
  return change;
}

void TEnvelopeEdit::Clear() {
  TempEnvelope = nullptr;
  TempEnvelopePoint = OriginalTempEnvelopePoint = nullptr;
}

}  // namespace tarvok::gui
