// The play log of a music-database connection: every start and stop of an item of this database is
// sent to the database. Documents that could not be sent wait in memory, in their order, until a
// request succeeds again or the connection is made again.
#include <string>

#include "classes/messages.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/variant.h"
#include "musicdb/db_connection.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// Bounds the memory a long outage can take: with 1000 documents waiting, the oldest one leaves
// before the next is added.
constexpr size_t kPlayLogQueueLimit = 1000;

TRef<IPersistentStorage> PlayLogText(const std::string& iText) { return MakeRef<TPersistentString>(iText); }

}  // namespace

// Each start or stop becomes a document at the back of the queue, and sending works from its
// front, so that a new entry cannot overtake those still waiting. DATABASE_CONNECTED adds nothing
// and only sends what has piled up.
void TBaseDBConnection::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseDatabase::DoProcessMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == "DATABASE_CONNECTED") {
    SendPendingPlayLog();
    return;
  }
  const bool start = type == "ITEM_START";
  if (!start && type != "ITEM_STOP") return;
  // Data 0 is the item, data 2 the playback ID; both are needed, so shorter messages are ignored.
  // Data 3, the duration of a stop, is optional and counts as 0 when absent.
  if (GetOptions().Contains(dboDisableInternalLogging) || iMessage->GetDataCount() < 3) return;
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iMessage->GetData(0).AsInterface());
  if (!item || item->GetDatabase() != GetUniqueID() || item->GetOptions().Contains(pioNoLogging)) return;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<TPersistentObject> document = MakeRef<TPersistentObject>();
  document->Add("Item", PlayLogText(item->GetDatabaseID()));
  if (start) {
    if (instance && !instance->GetOnAir() && (instance->GetOptions() & Bit(goNoLoggingOffAir))) return;
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(instance ? instance->FakeNow() : LocalClockNow(), year, month, day, hour, minute, second, msec);
    document->Add("Time", PlayLogText(Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", year, month, day, hour, minute, second)));
    document->Add("Studio", PlayLogText(instance ? instance->GetName() : std::string()));
    document->Add("Station", PlayLogText(GetStation()));
    document->Add("PlaybackID", PlayLogText(iMessage->GetData(2).AsString()));
  } else {
    document->Add("PlaybackID", PlayLogText(iMessage->GetData(2).AsString()));
    const double duration = iMessage->GetDataCount() > 3 ? iMessage->GetData(3).AsDouble() : 0.0;
    document->Add("Duration", MakeRef<TPersistentNumber>(duration));
  }
  {
    // This block must end before SendPendingPlayLog is called, because that method locks the same
    // mutex itself.
    std::lock_guard lock(fPlayLogMutex);
    if (fPendingPlayLog.size() >= kPlayLogQueueLimit) {
      fPendingPlayLog.pop_front();
      // One warning covers a whole run of dropped entries; the flag is cleared when the queue has
      // been emptied.
      if (!fPlayLogOverflowWarned) {
        fPlayLogOverflowWarned = true;
        InstanceSystemLog(fInstance, lcWarning,
                          Format(Tr("Too many play log entries wait for %s: the oldest are dropped"),
                                 GetCaption().c_str()));
      }
    }
    fPendingPlayLog.push_back({start ? "/playlistlog/start" : "/playlistlog/stop",
                               TRef<IPersistentStorage>(document.Get())});
  }
  SendPendingPlayLog();
}

// Sends entry after entry until the queue is empty or a request throws. Without a connection the
// entries simply stay queued for the next call.
void TBaseDBConnection::SendPendingPlayLog() {
  if (GetState() != dsConnected) return;
  while (true) {
    TPendingPlayLog next;
    {
      std::lock_guard lock(fPlayLogMutex);
      if (fPendingPlayLog.empty()) {
        fPlayLogOverflowWarned = false;
        fPlayLogFailing = false;
        return;
      }
      // Copied, not removed: a request that throws leaves the queue as it is, and the same entry
      // is tried first next time.
      next = fPendingPlayLog.front();
    }
    // The mutex is free during the request, so other threads can queue entries while the database
    // answers.
    try {
      ProcessRequest("POST", next.URL, next.Document, nullptr, nullptr);
    } catch (const std::exception& e) {
      std::lock_guard lock(fPlayLogMutex);
      // Later failures stay out of the log until the queue has been emptied once, otherwise each
      // start and stop during an outage would add an error.
      if (!fPlayLogFailing) {
        fPlayLogFailing = true;
        InstanceSystemLog(fInstance, lcError, Format(Tr("Error writing log entry into database %s: %s"),
                                                     GetCaption().c_str(), e.what()));
      }
      return;
    }
    std::lock_guard lock(fPlayLogMutex);
    if (!fPendingPlayLog.empty()) fPendingPlayLog.pop_front();
  }
}

}  // namespace tarvok
