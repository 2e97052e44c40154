// The database base object: the connect thread with its rounds, activation, the synchronous connect
// and the locked item and playlist operations.
#include "musicdb/base_database.h"

#include <utility>

#include "classes/config_values.h"
#include "classes/factory.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "musicdb/database_search.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// Keeps a database connected from a background thread and runs the item and playlist operations
// against it. Activation only sets the state to dsConnecting and wakes the thread, whose rounds
// check the connection, connect when needed and do idle work. The state is written through
// SetState alone, under the update lock, and the operations test it under that same lock. The slow
// DoConnect runs outside the update lock under fConnectLock, and a count of activations tells
// afterwards whether its result is still wanted.
TBaseDatabase::TBaseDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs)
    : TConfigObject(iInstance), fRoundMs(iRoundMs) {
  fChangeMessage = kDatabaseChangeMessage;
  fStandardAttributes = TRef<IStandardAttributeList>(MakeRef<TStandardAttributeList>(iInstance).Get());
  // The unique id is not known yet (the descendant makes it); the thread does nothing until the
  // object is activated, so it never meets a half-made object.
  fConnectThread = std::make_unique<TSimpleThread>(
      false, [this](TSimpleThread& iThread) { ConnectThreadExecute(iThread); }, "ConnectThread");
}

// The thread calls virtual methods such as DoConnect and DoCheckConnection, so it has to finish
// while the descendant is still whole. A join in the base destructor would come after the
// descendant's part is gone.
void TBaseDatabase::BeforeDestruction() {
  TConfigObject::BeforeDestruction();
  if (fConnectThread) fConnectThread->WaitFor();
}

// ---- connect thread ------------------------------------------------------------------------------

void TBaseDatabase::ConnectThreadExecute(TSimpleThread& iThread) {
  // A round begins after each wait: nothing is to be done before the first activation.
  while (!iThread.Terminated()) {
    // Returns after fRoundMs or as soon as WakeConnectThread signals. The object may be ending by
    // then, hence the second test before the round starts.
    iThread.WaitForEvent(fRoundMs);
    if (iThread.Terminated()) break;
    try {
      ConnectRound();
    } catch (const std::exception& e) {
      // An error costs one round, not the thread: it is logged, the round still counts in fRounds,
      // and the loop goes on waiting.
      Log(lcError, e.what());
    } catch (...) {
      Log(lcError, "Connect thread: unknown error");
    }
    ++fRounds;
  }
}

void TBaseDatabase::WakeConnectThread() {
  if (fConnectThread) fConnectThread->SignalEvent();
}

// The state is read again before each step, so one round can carry a database all the way: a loss
// found by the check leaves dsConnecting, the attempt follows at once, and a success is followed
// by the idle work.
void TBaseDatabase::ConnectRound() {
  if (fState.load() == dsConnected) CheckConnectionRound();
  if (fState.load() == dsConnecting) ConnectAttempt();
  if (fState.load() == dsConnected) {
    InUpdate(*this, [&] {
      // Tested again now that the lock is held, because a deactivation may have come in since the
      // test outside.
      if (fState.load() == dsConnected) DoConnectedIdle();
    });
  }
}

// The text of the loss is collected under the update lock but logged only after it is released. A
// check that raises counts as a loss, with the exception's message as its reason.
void TBaseDatabase::CheckConnectionRound() {
  std::string lost;
  InUpdate(*this, [&] {
    if (fState.load() != dsConnected) return;
    try {
      if (!DoCheckConnection()) lost = Tr("connection lost");
    } catch (const std::exception& e) {
      lost = e.what();
    }
    if (lost.empty()) return;
    SetState(dsConnecting);
    Notify("DATABASE_DISCONNECTED");
  });
  if (!lost.empty()) Log(lcError, Format(Tr("Lost connection to %s: %s"), GetCaption().c_str(), lost.c_str()));
}

// Makes one connection attempt without the update lock, then takes that lock to decide whether the
// result is kept.
void TBaseDatabase::ConnectAttempt() {
  std::unique_lock connecting(fConnectLock);
  // Read before the state, so that any activation or deactivation from here on shows as a changed
  // count. The state alone would not do: with the count at 1, a deactivation and a new activation
  // during DoConnect leave dsConnecting as before, but the count is 3.
  const uint64_t activation = fActivations.load();
  if (fState.load() != dsConnecting) return;
  try {
    DoConnect();
  } catch (const std::exception& e) {
    // The state is left as DoConnect left it, which is what decides whether the next round tries
    // again.
    SetErrorMessage(e.what());
    Log(lcError, Format(Tr("Error connecting to %s: %s"), GetCaption().c_str(), e.what()));
    return;
  }
  bool connected = false;
  InUpdate(*this, [&] {
    if (fActivations.load() != activation) {
      // Deactivated (and perhaps activated again) while connecting: that connection is not wanted.
      DoDisconnect();
      SetState(Running() ? dsConnecting : dsDisconnected);
      return;
    }
    SetState(dsConnected);
    Notify("DATABASE_CONNECTED");
    connected = true;
  });
  if (connected) Log(lcInfo, Format(Tr("Connected to %s"), GetCaption().c_str()));
}

// ---- activation ----------------------------------------------------------------------------------

void TBaseDatabase::DoActivate() {
  TConfigObject::DoActivate();
  // Counted even when the state below needs no change, since a running attempt compares only the
  // count.
  ++fActivations;
  if (fState.load() != dsDisconnected) return;
  Log(lcInfo, Format(Tr("Connecting to %s"), GetCaption().c_str()));
  SetState(dsConnecting);
  // Without the signal the first attempt could wait for a whole round, 5000 ms by default.
  WakeConnectThread();
}

// Does not take fConnectLock, so it never waits for a slow attempt; the raised count makes that
// attempt discard its own connection.
void TBaseDatabase::DoDeactivate() {
  TConfigObject::DoDeactivate();
  ++fActivations;
  const TDatabaseState state = fState.load();
  if (state != dsConnecting && state != dsConnected) return;
  DoDisconnect();
  SetState(dsDisconnected);
  Notify("DATABASE_DISCONNECTED");
}

void TBaseDatabase::SetActiveSync() {
  // Waits for an attempt of the thread to end. The order is fConnectLock first and the update lock
  // inside it, as in ConnectAttempt; calling this with the update lock held would reverse the
  // order and could deadlock.
  std::unique_lock connecting(fConnectLock);
  bool active = false, enabled = true;
  InUpdate(*this, [&] {
    active = fActive;
    enabled = fEnabled;
  });
  // Active does not mean connected: the thread may still be trying, and the caller then returns
  // without a connection.
  if (active) return;
  if (!enabled) throw EMessage(Tr("Cannot connect to database because connection is disabled."));
  try {
    DoConnect();
  } catch (const std::exception& e) {
    SetErrorMessage(e.what());
    InUpdate(*this, [&] { SetState(dsDisconnected); });
    throw;
  }
  InUpdate(*this, [&] {
    SetState(dsConnected);
    Notify("DATABASE_CONNECTED");
    // Straight to active: the activation hook would begin a connect of its own.
    if (!fActive) {
      fActive = true;
      fChanged |= cdCOStatus;
    }
  });
}

// Callers such as CheckConnectionRound are already inside an update, so this one nests in theirs.
void TBaseDatabase::SetState(TDatabaseState iState) {
  InUpdate(*this, [&] {
    fState.store(iState);
    fChanged |= cdDBState;
  });
}

// ---- texts ---------------------------------------------------------------------------------------

void TBaseDatabase::SetErrorMessage(const std::string& iText) {
  std::lock_guard lock(fTextLock);
  fErrorMessage = iText;
}

std::string TBaseDatabase::GetErrorMessage() {
  std::lock_guard lock(fTextLock);
  return fErrorMessage;
}

std::string TBaseDatabase::GetCustomCaption() {
  std::lock_guard lock(fTextLock);
  return fCustomCaption;
}

std::string TBaseDatabase::GetCaption() {
  std::string custom = GetCustomCaption();
  // The text lock is free again by now, so a descendant's DoGetDefaultCaption runs without it.
  return custom.empty() ? DoGetDefaultCaption() : custom;
}

void TBaseDatabase::SetCustomCaption(const std::string& iValue) {
  InUpdate(*this, [&] {
    std::lock_guard lock(fTextLock);
    // An equal caption leaves fChanged alone, so setting the same text twice marks no second
    // change.
    if (fCustomCaption == iValue) return;
    fCustomCaption = iValue;
    fChanged |= 1;
  });
}

std::string TBaseDatabase::DoGetDefaultCaption() { return GetObjectClassDescription(); }

std::string TBaseDatabase::GetID() { return GetObjectClassID(); }

TRef<IConfigValues> TBaseDatabase::DoGetConfig() {
  TRef<IConfigValues> values = TConfigObject::DoGetConfig();
  values->WriteString("CustomCaption", GetCustomCaption());
  return values;
}

void TBaseDatabase::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TConfigObject::DoSetConfig(iConfig);
  if (!iConfig) return;
  // A configuration without the key clears the custom caption, and GetCaption falls back to the
  // default. The value is read before the lock is taken, so the lock covers only the assignment.
  const std::string caption = iConfig->ReadString("CustomCaption", "");
  std::lock_guard lock(fTextLock);
  fCustomCaption = caption;
}

void TBaseDatabase::Log(TLogCategory iCategory, const std::string& iText) {
  InstanceSystemLog(fInstance, iCategory, iText);
}

// Takes the instance's own clock when fInstance is a full instance, else the local one; the
// current and next playlist are chosen by it.
TDateTime TBaseDatabase::Now() {
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) return instance->FakeNow();
  return LocalClockNow();
}

// ---- operations ----------------------------------------------------------------------------------

void TBaseDatabase::CheckConnected() {
  // Has to be called inside the update that runs the operation. State changes need the same lock,
  // so the connection state cannot change between this test and the work.
  if (fState.load() != dsConnected) throw Exception(Tr("Not connected."));
}

TRef<IDatabaseSearchHandler> TBaseDatabase::SearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                                        const TRef<IPlaylist>& iResultPlaylist) {
  TRef<IDatabaseSearchHandler> handler;
  InUpdate(*this, [&] {
    CheckConnected();
    handler = DoSearchItems(iSearchString, iFields, iResultPlaylist);
  });
  return handler;
}

TRef<IPlaylistItem> TBaseDatabase::CreatePlaylistItem(const std::string& iID) {
  TRef<IPlaylistItem> item;
  InUpdate(*this, [&] {
    CheckConnected();
    item = DoCreatePlaylistItem(iID);
  });
  return item;
}

void TBaseDatabase::SavePlaylistItem(const TRef<IPlaylistItem>& iItem) {
  InUpdate(*this, [&] {
    CheckConnected();
    DoSavePlaylistItem(iItem);
  });
}

TRef<IPlaylist> TBaseDatabase::GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) {
  TRef<IPlaylist> playlist;
  InUpdate(*this, [&] {
    CheckConnected();
    playlist = DoGetPlaylist(iSlot, iSubPlaylist);
  });
  return playlist;
}

TRef<IPlaylist> TBaseDatabase::GetCurrentPlaylist(int32_t iSubPlaylist) {
  return GetPlaylist(StartOfHour(Now()), iSubPlaylist);
}

TRef<IPlaylist> TBaseDatabase::GetNextPlaylist(int32_t iSubPlaylist) {
  // Times count in days, so one hour is 1.0 / 24. At 14:37 the sum is 15:37 and the slot 15:00; at
  // 23:10 it is 00:00 of the next day.
  return GetPlaylist(StartOfHour(Now() + 1.0 / HoursPerDay), iSubPlaylist);
}

TRef<IPlaylist> TBaseDatabase::GetPlaylistByID(const std::string& iID) {
  TRef<IPlaylist> playlist;
  InUpdate(*this, [&] {
    CheckConnected();
    playlist = DoGetPlaylistByID(iID);
  });
  return playlist;
}

void TBaseDatabase::ExecuteSQL(const std::string& iSQL) {
  InUpdate(*this, [&] {
    CheckConnected();
    DoExecuteSQL(iSQL);
  });
}

void TBaseDatabase::FillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                     const TDatabaseNodeData& iParentData) {
  InUpdate(*this, [&] {
    CheckConnected();
    DoFillDatabaseTree(iTree, iParent, iParentData);
  });
}

// Tests the state itself instead of calling CheckConnected, so being disconnected is an ordinary
// empty answer and costs no exception.
TRef<IPlaylistItem> TBaseDatabase::ReverseLookup(const std::string& iFilename) {
  TRef<IPlaylistItem> item;
  try {
    InUpdate(*this, [&] {
      if (fState.load() == dsConnected) item = DoReverseLookup(iFilename);
    });
  } catch (...) {
    return nullptr;
  }
  return item;
}

TRef<IStrings> TBaseDatabase::GetSubPlaylists() {
  TRef<IStrings> names = NewStrings();
  names->AddObject(Tr("Master Playlist"), 3600);
  return names;
}

// ---- base operations -----------------------------------------------------------------------------

TRef<IPlaylistItem> TBaseDatabase::DoCreatePlaylistItem(const std::string&) { throw Exception(Tr("not implemented")); }

TRef<IPlaylist> TBaseDatabase::DoGetPlaylist(TDateTime, int32_t) {
  return fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
}

TRef<IPlaylist> TBaseDatabase::DoGetPlaylistByID(const std::string&) {
  return fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
}

TRef<IDatabaseSearchHandler> TBaseDatabase::DoSearchItems(const std::string&, TDatabaseSearchFields,
                                                          const TRef<IPlaylist>&) {
  return MakeRef<TSyncDatabaseSearchHandler>(fInstance);
}

void TBaseDatabase::DoSavePlaylistItem(const TRef<IPlaylistItem>&) { throw Exception(Tr("not implemented")); }

void TBaseDatabase::DoFillDatabaseTree(const TRef<IDatabaseTree>&, uint32_t, const TDatabaseNodeData&) {}

void TBaseDatabase::DoExecuteSQL(const std::string&) { throw Exception(Tr("not implemented")); }

TRef<IPlaylistItem> TBaseDatabase::DoReverseLookup(const std::string&) { return nullptr; }

}  // namespace tarvok
