// The database window's pre-listen bar: the source control on the output "TarvokDB", made on a
// worker; the bar, the time and the buttons; drops of other list views; the double-click modes.
#include <QApplication>
#include <QLabel>
#include <QSlider>
#include <QThreadPool>
#include <QToolButton>

#include <cmath>
#include <exception>
#include <functional>

#include "classes/text_functions.h"
#include "engine/source_control.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/list_view.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/pfl_loading.h"
#include "gui/database/db_item_tree_view.h"
#include "gui/database/db_main_form.h"
#include "gui/database/db_text_playlist_view.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/sync_annotations.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/item_creation.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// A copy of an item to pre-listen: the worker reads it, and an entry of the hour stays untouched.
TRef<IPlaylistItem> PFLCopyOf(const TRef<IPlaylistItem>& iItem) {
  // Cloning goes through ISerializable. An item without that interface, or whose clone is no
  // playlist item, comes back itself, so callers must not assume the result is a separate object.
  TRef<ISerializable> source = Supports<ISerializable>(iItem);
  TRef<IPlaylistItem> copy = source ? Supports<IPlaylistItem>(source->Clone()) : nullptr;
  return copy ? copy : iItem;
}

}  // namespace

// The focused view decides the source: rows of the item list must first be made into items
// asynchronously, while the playlist view hands over its entry at once. With the focus anywhere
// else the click does nothing.
void TDBMainForm::PFLStartClick() {
  const TDBMainFocus focus = CurrentState().Focus;
  if (focus == TDBMainFocus::ItemList) {
    PFLItemListSelection();
    return;
  }
  if (focus == TDBMainFocus::Playlist) {
    TRef<IPlaylist> selection = Supports<IPlaylist>(fPlaylistView->GetSelection());
    if (selection && selection->GetCount() > 0) StartPFL(PFLCopyOf(selection->GetItem(0)));
  }
}

// The running pre-listen ends before iItem is checked, so a null item amounts to a plain stop. The
// device lookup and the choice of regions happen here; only the making of the control goes to the
// worker.
void TDBMainForm::StartPFL(const TRef<IPlaylistItem>& iItem) {
  StopPFL();
  if (!iItem) return;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IAudioDeviceConfig> config = instance ? instance->GetDeviceConfig() : nullptr;
  TRef<IPlaybackDevice> device = config ? config->GetPlaybackDevice(kDBPFLOutput) : nullptr;
  if (!device) {
    PFLFailed(Tr("No playback device for pre-listening"));
    return;
  }
  TRef<IPlaybackDeviceList> regions = config->GetRegionDevices(kDBPFLOutput);
  const uint64_t generation = ++fPFLGeneration;
  // Must follow StopPFL, which clears the flag. It keeps the stop button enabled while there is no
  // control yet.
  fPFLLoading = true;
  UpdatePFLControls();
  MakePFLControlOnWorker(fInstance, iItem, device, regions, fAlive,
                         [this, generation](TRef<ISourceControl> iControl, std::string iError) {
                           // A newer start: the control goes unused (released here, on the GUI thread).
                           if (generation == fPFLGeneration) InstallPFLResult(iControl, iError);
                         });
}

void TDBMainForm::InstallPFLResult(const TRef<ISourceControl>& iControl, const std::string& iError) {
  fPFLLoading = false;
  if (!iError.empty() || !iControl) {
    PFLFailed(iError.empty() ? std::string("Unknown error") : iError);
    return;
  }
  // Stored before Play, so that a failing Play lets PFLFailed release the control through StopPFL.
  fPFLSourceControl = iControl;
  try {
    fPFLSourceControl->Play();
  } catch (const std::exception& e) {
    PFLFailed(e.what());
    return;
  }
  PFLTick();
}

void TDBMainForm::PFLFailed(const std::string& iError) {
  // Stopping comes first, so the bar is already at rest while the message is shown.
  StopPFL();
  MessageDialogEx(Format(Tr("Error playing item: %s"), iError.c_str()), TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")},
                  this);
}

void TDBMainForm::StopPFL() {
  // A control still being made is forgotten.
  ++fPFLGeneration;
  fPFLLoading = false;
  if (fPFLSourceControl) {
    // The member is emptied before the control is stopped, so code that runs meanwhile finds no
    // pre-listen. An error while stopping is only logged, because StartPFL and PFLFailed must be
    // able to go on after this call.
    TRef<ISourceControl> control = std::move(fPFLSourceControl);
    fPFLSourceControl = nullptr;
    try {
      control->StopWithoutRewind();
    } catch (const std::exception& e) {
      InstanceSystemLog(fInstance, lcError, e.what());
    }
  }
  if (btnPFLStop) UpdatePFLControls();
}

void TDBMainForm::PFLEndMon() {
  if (fPFLSourceControl && fPFLSourceControl->IsCueable()) fPFLSourceControl->EndMon(-1);
  UpdatePFLControls();
}

void TDBMainForm::PFLBarMoved(int iValue) {
  if (fDontSeek || !fPFLSourceControl || !fPFLSourceControl->IsCueable()) return;
  // The bar reaches 1001, but the seek is capped at the item's end. The target is cut to a whole
  // number: with a duration of 187.5 and the bar at 500, 93.75 becomes 93.
  const int value = std::min(iValue, 1000);
  fPFLSourceControl->SetPosition(std::trunc(fPFLSourceControl->GetDuration() * value / 1000));
  fPFLSourceControl->Play();
  UpdatePFLControls();
}

void TDBMainForm::PFLTick() {
  if (fPFLSourceControl && fPFLSourceControl->IsCueable()) {
    const TTimeValue duration = fPFLSourceControl->GetDuration();
    // Guards the division below; without a duration the bar and the time keep what they showed.
    if (duration > 0) {
      const TTimeValue position = fPFLSourceControl->GetPosition();
      // PFLBarMoved returns at once while this flag is set, so moving the bar to follow playback
      // never turns into a seek.
      fDontSeek = true;
      // Rounded up to thousandths: position 50.03 of 200 gives 250.15 and shows as 251. The text
      // beside it pairs the elapsed time with the remaining time, not with the total.
      tbPFLPosition->setValue(static_cast<int>(std::ceil(position / duration * 1000)));
      fDontSeek = false;
      pnlPFLTime->setText(QString::fromStdString(FormatTimeValue("hh:nn:ss", true, position) + " / " +
                                                 FormatTimeValue("hh:nn:ss", true, duration - position)));
    }
  }
  UpdatePFLControls();
}

void TDBMainForm::UpdatePFLControls() {
  // The flag is a plain bool, not a counter, and is false again on return. A caller that sets it
  // itself cannot rely on it after calling this method.
  fDontSeek = true;
  if (fPFLSourceControl) {
    const bool cueable = fPFLSourceControl->IsCueable();
    tbPFLPosition->setEnabled(cueable);
    btnPFLEndMon->setEnabled(cueable);
    if (!cueable) pnlPFLTime->setText(QStringLiteral("---"));
    btnPFLStart->setChecked(true);
    btnPFLStop->setEnabled(true);
    std::string hint;
    // The title is only a tooltip, so a failure to read it leaves the hint empty and playback
    // untouched.
    try {
      hint = FormatArtistTitle(fPFLSourceControl->GetItem());
    } catch (const std::exception&) {
    }
    pnlLibraryPFL->setToolTip(QString::fromStdString(hint));
  } else {
    // No pre-listen runs: the bar rests (a start still being made may be stopped).
    tbPFLPosition->setEnabled(false);
    tbPFLPosition->setValue(0);
    btnPFLEndMon->setEnabled(false);
    btnPFLStop->setEnabled(fPFLLoading);
    btnPFLStop->setChecked(true);
    pnlPFLTime->setText(QStringLiteral("---"));
    pnlLibraryPFL->setToolTip(QString());
  }
  fDontSeek = false;
}

TRef<IPlaylistItem> TDBMainForm::PFLItemOfDrop(const TRef<IPlaylist>& iItems, bool iHooks) {
  if (!iItems || iItems->GetCount() == 0) return nullptr;
  // Tested before the count, so even a single item becomes a hook container when iHooks is set.
  if (iHooks) return TRef<IPlaylistItem>(CreateHookContainer(fInstance, iItems).Get());
  if (iItems->GetCount() == 1) return PFLCopyOf(iItems->GetItem(0));
  return TRef<IPlaylistItem>(CreateContainerFromPlaylist(fInstance, iItems, true).Get());
}

bool TDBMainForm::CanDropOnPFL(QObject* iSource) {
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  if (source == nullptr) return false;
  // Walks up the parents of the source; meeting this window means that the drag began in one of
  // its own views.
  for (QObject* object = iSource; object != nullptr; object = object->parent())
    if (object == this) return false;
  // Asking the source for its data may throw; that is logged and counts as a refusal, without a
  // message box. Only the first item has to be playable, whatever follows it.
  try {
    if (!source->HasDragData(IPlaylist::IID)) return false;
    TRef<IPlaylist> items = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
    return items && items->GetCount() > 0 && items->GetItem(0) && items->GetItem(0)->IsPlayable();
  } catch (const std::exception& e) {
    InstanceSystemLog(fInstance, lcError, e.what());
    return false;
  }
}

bool TDBMainForm::DropOnPFL(QObject* iSource, bool iHooks) {
  // Repeats the full check, which also guarantees that the cast below finds the interface. The
  // data is then fetched anew.
  if (!CanDropOnPFL(iSource)) return false;
  TRef<IPlaylistItem> item;
  try {
    TRef<IPlaylist> items =
        Supports<IPlaylist>(dynamic_cast<IPersistentListDragSource*>(iSource)->GetDragData(IPlaylist::IID));
    item = PFLItemOfDrop(items, iHooks);
  } catch (const std::exception& e) {
    PFLFailed(e.what());
    return false;
  }
  // Without this check a null item would reach StartPFL and stop the running pre-listen. True
  // means that a start was requested; a later failure is reported by StartPFL's own path.
  if (!item) return false;
  StartPFL(item);
  return true;
}

void TDBMainForm::ItemListDoubleClick() {
  if (fLibraryItemTreeView->SelectedRows().empty()) return;
  if (btnClickModeEdit->isChecked()) {
    // Editing needs only the ID, so the rows are not made into items here.
    TRef<IStrings> ids = fLibraryItemTreeView->GetSelectedIDs();
    if (ids->GetCount() > 0) OpenItemEditor(ids->GetItem(0));
    return;
  }
  PFLItemListSelection();
}

void TDBMainForm::PFLItemListSelection() {
  if (fLibraryItemTreeView->SelectedRows().empty()) return;
  // The rows become items on the connection's worker, with their progress in the status bar.
  fLibraryItemTreeView->GetSelectionAsync(
      true,
      [this](const TRef<IPlaylist>& iItems) {
        // An empty result leaves a running pre-listen alone, since it is StartPFL that stops it.
        if (iItems && iItems->GetCount() > 0) StartPFL(iItems->GetItem(0));
      },
      [this](std::exception_ptr iError) {
        // The error arrives as an exception_ptr and has to be rethrown to learn its type. EAbort
        // means a cancel and passes silently; other standard exceptions are shown.
        try {
          std::rethrow_exception(iError);
        } catch (const EAbort&) {
        } catch (const std::exception& e) {
          PFLFailed(e.what());
        }
      });
}

void TDBMainForm::PlaylistDoubleClick() {
  if (!fPlaylistView) return;
  if (btnClickModePFL->isChecked()) {
    TRef<IPlaylist> selection = Supports<IPlaylist>(fPlaylistView->GetSelection());
    if (selection && selection->GetCount() > 0) StartPFL(PFLCopyOf(selection->GetItem(0)));
    return;
  }
  // Properties need a current entry, so a view without one ignores the double-click.
  if (fPlaylistView->currentIndex().isValid()) fPlaylistView->PopupPropertiesClick();
}

}  // namespace tarvok::gui
