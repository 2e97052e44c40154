// The prebuffering playlist: the per-entry source control and the thread that opens entries ahead.
#include "engine/prebuffering_playlist.h"

#include <exception>

#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

// Opens playlist entries before they are due, one per pass. The thread set up in AfterConstruction
// repeats PrebufferNext, which picks an entry under the read lock, opens it with no lock held and
// stores the result in an update. An entry's metadata carries both the control and the flags that
// say how its open went, so later passes steer by what earlier ones left there.
TBasePlaybackControl::TBasePlaybackControl(const TRef<IInstanceData>& iInstance, bool iRunThread)
    : TPlaylist(iInstance), fRunThread(iRunThread) {}

TBasePlaybackControl::~TBasePlaybackControl() = default;

void TBasePlaybackControl::AfterConstruction() {
  TPlaylist::AfterConstruction();
  // Not done in the constructor: a pass calls the pure virtual CreateSourceControl, which is there
  // only once the derived class is built.
  if (!fRunThread) return;
  fPrebufferThread = std::make_unique<TSimpleThread>(
      true,
      [this](TSimpleThread& iThread) {
        while (!iThread.Terminated() && !Deleting()) {
          bool opened = false;
          // Nothing that goes wrong in one pass may end the thread: the entries after it still
          // want to be opened ahead.
          try {
            opened = PrebufferNext();
          } catch (const std::exception& e) {
            SystemLog(lcError, Format(Tr("Prebuffering: %s"), e.what()));
          } catch (...) {
            SystemLog(lcError, Tr("Prebuffering: Unknown error"));
          }
          // An exception leaves opened false, so a pass that keeps raising waits too instead of
          // spinning.
          if (!opened) iThread.WaitForEvent(100);
        }
      },
      "Prebuffer");
  // Started after the member is assigned, because PrebufferNext reads fPrebufferThread on the
  // thread itself.
  fPrebufferThread->Start();
}

void TBasePlaybackControl::StopPrebuffering() {
  if (fPrebufferThread) fPrebufferThread->WaitFor();
}

void TBasePlaybackControl::BeforeDestruction() {
  // Set before the wait: the loop and PrebufferNext both check it, so a pass under way stores
  // nothing more.
  MarkDeleting();
  if (fPrebufferThread) fPrebufferThread->WaitFor();
  fPrebufferThread.reset();
  TPlaylist::BeforeDestruction();
}

TRef<IInterface> TBasePlaybackControl::CreateMetadata(const TRef<IInterface>&) {
  return TRef<IInterface>(static_cast<IPlaylistItemMetadata*>(MakeRef<TBasePlaybackControlItemMetadata>(fInstance, this).Get()));
}

TRef<IActivePlaylistItemMetadata> TBasePlaybackControl::GetActivePlaylistItemMetadata(int iIndex) {
  return Supports<IActivePlaylistItemMetadata>(GetMetadata(iIndex));
}

TRef<ISourceControl> TBasePlaybackControl::GetSourceControl(int iIndex) {
  TRef<IActivePlaylistItemMetadata> metadata = GetActivePlaylistItemMetadata(iIndex);
  return metadata ? metadata->GetSourceControl() : nullptr;
}

bool TBasePlaybackControl::PrebufferNext() {
  TRef<IPlaylistItem> item;
  TRef<IActivePlaylistItemMetadata> metadata;
  // Choose.
  BeginRead();
  try {
    if (fPrebufferCount > 0 && !Deleting()) {
      // With a count of 2 and qualifying entries A opened, B not, C opened, D not: A makes ready 1
      // and B is chosen. On the next pass A and B make ready 2, the loop breaks, and D stays
      // closed.
      int ready = 0;
      const int count = GetCount();
      for (int i = 0; i < count && !item; ++i) {
        TRef<IPlaylistItem> entry = DoGetPlaylistItem(i);
        TRef<IActivePlaylistItemMetadata> data = Supports<IActivePlaylistItemMetadata>(DoGetPlaylistItemMetadata(i));
        if (!entry || !data) continue;
        const bool history = data->GetState() == pisHistory;
        const TPlaylistItemStatusFlags flags = data->GetStatusFlags();
        const bool qualifies = !history && !entry->GetOptions().Contains(pioNoPrebuffering) &&
                               !flags.Contains(pisfOverflow) && !flags.Contains(pisfPrebufferError) &&
                               entry->IsPlayable() && GetEntryPlaybackState(i) == pbsNone;
        TRef<ISourceControl> control = data->GetSourceControl();
        if (!qualifies) {
          // A history entry gives up its control here; one that fails to qualify for another
          // reason, such as being held by a player, keeps it.
          if (history && control) data->SetSourceControl(nullptr);
          continue;
        }
        if (control) {
          if (control->GetState() != scsStopped) continue;
          if (++ready >= fPrebufferCount) break;
          continue;
        }
        item = entry;
        metadata = data;
      }
    }
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
  if (!item) return false;

  // Open, without the playlist's lock.
  metadata->SetStatusFlags(metadata->GetStatusFlags() | TPlaylistItemStatusFlags{pisfPrebuffering});
  TRef<ISourceControl> control;
  std::string error;
  try {
    control = CreateSourceControl(item);
  } catch (const std::exception& e) {
    error = e.what();
    // An empty text would pass for success below, where error.empty() decides.
    if (error.empty()) error = Tr("Unknown error");
  } catch (...) {
    error = Tr("Unknown error");
  }
  // Read afresh, since other flags may have changed during the open.
  TPlaylistItemStatusFlags flags = metadata->GetStatusFlags();
  flags.Exclude(pisfPrebuffering);
  metadata->SetStatusFlags(flags);
  if (Deleting() || (fPrebufferThread && fPrebufferThread->Terminated())) return false;

  // Store, when the entry still wants it.
  tarvok::InUpdate(*this, [&] {
    // The entry may have moved, gone or been given new metadata during the open, so neither the
    // old index nor the item alone is enough.
    const int index = IndexOf(TRef<IInterface>(item.Get()));
    if (index < 0 || DoGetPlaylistItemMetadata(index).Get() != static_cast<IPlaylistItemMetadata*>(metadata.Get()) ||
        metadata->GetState() == pisHistory || metadata->GetSourceControl())
      return;  // the new control is dropped
    // Checked after the tests above, so a failed open of a removed entry is neither logged nor
    // flagged.
    if (!error.empty()) {
      SystemLog(lcWarning, Format(Tr("Error prebuffering item \"%s\": %s"), item->GetTitle().c_str(), error.c_str()));
      metadata->SetStatusFlags(metadata->GetStatusFlags() | TPlaylistItemStatusFlags{pisfPrebufferError});
      return;
    }
    tarvok::InUpdate(*metadata, [&] {
      metadata->SetSourceControl(control);
      TPlaylistItemStatusFlags stored = metadata->GetStatusFlags();
      stored.Exclude(pisfError);
      stored.Exclude(pisfPrebufferError);
      metadata->SetStatusFlags(stored);
    });
    ItemChanged(0x20, item->GetObjectID());
  });
  // Also true after a failed open or a dropped control: the thread then looks for another entry
  // without waiting.
  return true;
}

}  // namespace tarvok
