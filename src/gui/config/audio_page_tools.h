// Pieces that the audio device pages share: an edit with an up-down, the panel that shows a device's
// level meter while the device runs (and a caption while it does not), and the "Info..." request
// that asks a device on a worker and shows the answer in a message box. GUI thread only, unless
// said otherwise.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "classes/interfaces.h"

class QLabel;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace tarvok {
class IInstanceData;
class ILevelInfo;
}  // namespace tarvok

namespace tarvok::gui {

class TPeakmeter;

// The whole number the text holds (white space around it allowed); false for anything else.
bool AudioPageInteger(const QString& iText, int32_t& oValue);

// An up-down over its own edit (0 .. iMax by iStep); the edit is oEdit, named iEditName.
QSpinBox* NewAudioPageUpDown(QWidget* iParent, int iMax, int iStep, const char* iUpDownName, const char* iEditName,
                             QLineEdit*& oEdit);

// Step 5 of the edits with an up-down: the edit's whole number, or the up-down's position when the
// text is none, becomes the up-down's position; returns that position.
int32_t TakeAudioPageUpDownText(QSpinBox* iUpDown, QLineEdit* iEdit);

// A panel named iName holding a horizontal meter and the caption "Peakmeter is only available when
// the device is active."; the meter is hidden until ShowDeviceMeter gives it a level source.
QWidget* NewDeviceMeterPanel(QWidget* iParent, const TRef<IInstanceData>& iInstance, const char* iName,
                             QLabel*& oCaption, TPeakmeter*& oMeter);
// Shows the meter over iLevels, or the caption when iLevels is null.
void ShowDeviceMeter(TPeakmeter* iMeter, QLabel* iCaption, const TRef<ILevelInfo>& iLevels);

// Runs iAsk on a worker thread and shows the text it returns as an information box over iPage, if
// the page is still alive then. An exception of iAsk is logged to the system log as an error,
// "<iWhat>: <message>", and shows no box. ioPending is true from the call until the answer was
// handled on the GUI thread.
void AskDeviceOnWorker(QWidget* iPage, const std::shared_ptr<bool>& iAlive, const std::shared_ptr<bool>& ioPending,
                       std::function<std::string()> iAsk, const std::string& iWhat);

}  // namespace tarvok::gui
