// Database playlist actions: the database they name, the hour they fetch, the fixed time of its
// first entry, and how the fetched entries reach the playlist.
#include "engine/database_actions.h"

#include <algorithm>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "engine/network_actions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/database.h"
#include "playlist/playback_control.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "playlist/simple_items.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// ---- TBaseDatabaseAction ---------------------------------------------------------------------------

void TBaseDatabaseAction::DeclareFields(TFieldDeclarations<TBaseDatabaseAction>& f) {
  f.String("DatabaseID", &TBaseDatabaseAction::fDatabaseID);
  f.Integer("SubPlaylist", &TBaseDatabaseAction::fSubPlaylist);
}

TRef<IDatabase> TBaseDatabaseAction::GetDatabase() {
  const std::string id = GetDatabaseID();
  TRef<ITarvokInstance> instance = TarvokInstance();
  TRef<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
  TRef<IDatabase> database = databases ? databases->FindByUniqueID(id) : nullptr;
  if (!database) throw EMessage(Format(Tr("Unknown database: %s"), id.c_str()));
  return database;
}

// ---- TBaseDatabasePlaylistAction -------------------------------------------------------------------

void TBaseDatabasePlaylistAction::DeclareFields(TFieldDeclarations<TBaseDatabasePlaylistAction>& f) {
  f.EnumSet("PlaylistOptions", &TBaseDatabasePlaylistAction::fPlaylistOptions, "PlaylistOption");
}

TDateTime TBaseDatabasePlaylistAction::GetPlaylistSlot(int32_t iTimeOffset) {
  TRef<ITarvokInstance> instance = TarvokInstance();
  if (!instance) throw EMessage(Tr("No instance clock"));
  // In 64 bits, as the variables take it: two offsets near their ends must not wrap.
  const int64_t offset = static_cast<int64_t>(iTimeOffset) + GetTimeOffset();
  const TDateTime time = instance->FakeNow() + static_cast<double>(offset) / 86400.0;
  // Through the calendar rather than by truncating the fraction, which may lie a hair below the
  // full hour that the clock shows.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(time, year, month, day, hour, minute, second, msec);
  TDateTime slot = ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, 0, 0, 0));
  if (GetPlaylistOptions().Contains(paoNextPlaylist)) {
    // The next hour through the calendar as well: 23:00 becomes the next day's 00:00.
    if (hour < 23)
      slot = ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour + 1, 0, 0, 0));
    else
      slot = DateOf(slot) + 1;
  }
  return slot;
}

TRef<IPlaylist> TBaseDatabasePlaylistAction::GetDatabasePlaylist(int32_t iTimeOffset) {
  const TDateTime slot = GetPlaylistSlot(iTimeOffset);
  const TPlaylistActionOptions options = GetPlaylistOptions();
  TRef<IPlaylist> playlist = GetDatabase()->GetPlaylist(slot, GetSubPlaylist());
  // A database that answers nothing answers an empty hour.
  if (!playlist) playlist = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  if (options.Contains(paoErrorIfEmpty) && playlist->GetCount() == 0)
    throw EMessage(Tr("The retrieved database playlist is empty."));
  if (options.Contains(paoFixedTime) && playlist->GetCount() > 0) {
    if (options.Contains(paoFixedTimeDummy)) {
      TRef<IDummyPlaylistItem> dummy = fInstance->GetFactory()->GetModelCreators()->CreateDummyPlaylistItem(fInstance);
      std::string title = Tr("Top of the hour");
      if (TRef<ITarvokInstance> instance = TarvokInstance())
        if (TRef<IConfiguration> config = instance->GetConfig())
          title = config->ReadString(ccMain, "Options", "FixTimeDummyTitle", title);
      dummy->SetTitle(title);
      playlist->Insert(0, TRef<IInterface>(dummy.Get()));
    }
    TRef<IPlaylistItem> first = playlist->GetItem(0);
    first->SetTiming(options.Contains(paoSoftFixedTime) ? timSoft : timHard);
    first->SetFixTime(TimeOf(slot));
  }
  return playlist;
}

void TBaseDatabasePlaylistAction::PutPlaylist(int32_t iDefaultPlaylist, int32_t iTimeOffset, TPut iPut, bool iPlay) {
  TRef<IPlaybackControl> target = GetPlaybackControl(iDefaultPlaylist);
  // Fetched before the target's lock: a database answers slowly, and the players wait on that lock.
  TRef<IPlaylist> fetched = GetDatabasePlaylist(iTimeOffset);
  const TRef<IBaseList> entries(fetched.Get());
  InUpdate(*target, [&] {
    const bool playing = iPlay && target->IsPlaying();
    switch (iPut) {
      case putLoad: target->Assign(TRef<ISerializable>(fetched.Get())); break;
      case putInsert: target->InsertList(std::max(target->GetNextIndex(), 0), entries, true); break;
      case putAppend: target->Append(entries, true); break;
    }
    if (iPlay) StartNewEntries(*target, playing);
  });
}

}  // namespace tarvok
