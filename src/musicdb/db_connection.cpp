// The music-database connection: settings, connecting with its checks, the storage lookups and
// the request interface.
#include "musicdb/db_connection.h"

#include <cmath>
#include <regex>
#include <utility>

#include "classes/config_values.h"
#include "classes/message_queue.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "classes/sxml.h"
#include "musicdb/db_helpers.h"
#include "musicdb/request_values.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// Paired by position with kOptionMembers: entry 3, "UseExternalIDs", belongs to dboUseExternalIDs.
// The loops of DoGetConfig and DoSetConfig run over the size of this array and index both, so a
// new option needs an entry at the same place in each. The texts are keys of saved configurations;
// under a changed key an old setting is no longer found, and the option keeps its present value.
const char* const kOptionKeys[] = {"ManagementLogin",        "DBServerLogin",      "DatabaseButtonInPlayoutWindow",
                                   "UseExternalIDs",         "DisableInternalLogging", "ImportVoiceTracks",
                                   "ImportVoiceTracksPlayout"};
constexpr TDBOption kOptionMembers[] = {dboManagementLogin,        dboDBServerLogin,      dboDatabaseButtonInPlayoutWindow,
                                        dboUseExternalIDs,         dboDisableInternalLogging, dboImportVoiceTracks,
                                        dboImportVoiceTracksPlayout};

// Null becomes an empty list, so the fields set through this function can be used without a null
// test. The getters return copies, which lets a caller change or keep its list without the lock
// and without touching the connection.
TRef<IStrings> CopyOf(const TRef<IStrings>& iList) { return iList ? iList->Clone() : NewStrings(); }

// "12" passes; an empty text, "-1" and "1a" do not. The text is not converted to a number, so its
// length has no limit here.
bool IsDecimalID(const std::string& iText) {
  if (iText.empty()) return false;
  for (char c : iText)
    if (c < '0' || c > '9') return false;
  return true;
}

// An attribute list from its stored XML; null (with one warning) when the text does not load.
TRef<IStandardAttributeList> AttributesFromXML(const TRef<IInstanceData>& iInstance, const std::string& iName,
                                               const std::string& iXML) {
  // A text that does not parse, one without a root element and one whose content fails to load end
  // the same way. The null result lets the connect go on, and ConnectInternal then keeps the
  // attributes it had before.
  try {
    TRef<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
    TRef<ISXMLNode> root = document ? document->GetDocumentElement() : nullptr;
    if (!root) throw Exception(Tr("no document element"));
    TRef<TStandardAttributeList> list = MakeRef<TStandardAttributeList>(iInstance);
    list->LoadFromXML(root);
    return TRef<IStandardAttributeList>(list.Get());
  } catch (const std::exception& e) {
    InstanceSystemLog(iInstance, lcWarning,
                      Format(Tr("The database's %s could not be read and are not used: %s"), iName.c_str(), e.what()));
    return nullptr;
  }
}

}  // namespace

TBaseDBConnection::TBaseDBConnection(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs)
    : TBaseDatabase(iInstance, iRoundMs) {
  // These are also the defaults of the configuration: DoSetConfig keeps an option's present value
  // when its key is missing.
  fOptions = {dboDatabaseButtonInPlayoutWindow, dboImportVoiceTracks};
  // Until a connect succeeds a placeholder takes the back end's place, so fBackend is not null and
  // code such as DoCheckConnection can call it without a test.
  fBackend = TRef<IDBBackend>(MakeRef<TDisconnectedDBBackend>(iInstance, TDBBackendOptions{}).Get());
  // The lists exist from the start because they are used before the first connect too:
  // GetStorageLocation, for one, searches fStorageLocations without a null test.
  fStations = NewStrings();
  fStorages = NewStrings();
  fStorageLocations = NewStrings();
  fOverrideLocations = NewStrings();
  fBackupLocations = NewStrings();
  fStorageLookupForward = NewStrings();
  fStorageLookupBackward = NewStrings();
  fStorageLookupBackup = NewStrings();
  fPlaylistStandardAttributes = TRef<IStandardAttributeList>(MakeRef<TStandardAttributeList>(iInstance).Get());
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance))
    fAdvertisingModuleAvailable = FindModule<IDBAdvertisingModule>(instance, false) != nullptr;
}

void TBaseDBConnection::CreateMessageQueue() {
  // Its own worker: the play log waits on the database there, never on the dispatcher thread.
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, TThreadPriority::tpNormal, this);
}

void TBaseDBConnection::AfterConstruction() {
  TBaseDatabase::AfterConstruction();
  // The play log is observed just when the program instance, its logger and the message queue
  // exist; without one of them the connection still works, but gets no log entries through the
  // queue.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<ILogger> logger = instance->GetLogger())
      if (fMessageQueue) fMessageQueue->BeginObserve(logger.Get());
  StartPlaylistCache();
}

void TBaseDBConnection::BeforeDestruction() {
  // Stopped first, while the rest of the object is still whole; the reverse of AfterConstruction,
  // which starts the cache last.
  StopPlaylistCache();
  TBaseDatabase::BeforeDestruction();
}

// ---- settings ------------------------------------------------------------------------------------

std::string TBaseDBConnection::GetUser() {
  TReadLock lock(*this);
  return fUser;
}

void TBaseDBConnection::SetUser(const std::string& iValue) {
  // User and password share the change detail cdDBConnectionDetails with the host, port and SSL
  // setting of TDBClientDatabase, while the station has one of its own. The new login is used by
  // the next DoConnect or GetBackend, which read it when they start.
  InUpdate(*this, [&] { SetValueDetails(fUser, iValue, cdDBConnectionDetails); });
}

std::string TBaseDBConnection::GetPassword() {
  TReadLock lock(*this);
  return fPassword;
}

void TBaseDBConnection::SetPassword(const std::string& iValue) {
  InUpdate(*this, [&] { SetValueDetails(fPassword, iValue, cdDBConnectionDetails); });
}

std::string TBaseDBConnection::GetDatabaseID() {
  TReadLock lock(*this);
  return fDatabaseID;
}

void TBaseDBConnection::SetDatabaseID(const std::string& iValue) {
  InUpdate(*this, [&] { SetValueDetails(fDatabaseID, iValue, fDefaultChangedDetails); });
}

std::string TBaseDBConnection::GetStation() {
  TReadLock lock(*this);
  return fStation;
}

void TBaseDBConnection::SetStation(const std::string& iValue) {
  InUpdate(*this, [&] { SetValueDetails(fStation, iValue, cdDBStation); });
}

TDBOptions TBaseDBConnection::GetOptions() {
  TReadLock lock(*this);
  return fOptions;
}

void TBaseDBConnection::SetOptions(TDBOptions iValue) {
  InUpdate(*this, [&] { SetValueDetails(fOptions, iValue, cdDBOther); });
}

int32_t TBaseDBConnection::GetPlaylistCacheHours() {
  TReadLock lock(*this);
  return fPlaylistCacheHours;
}

void TBaseDBConnection::SetPlaylistCacheHours(int32_t iValue) {
  InUpdate(*this, [&] { SetValueDetails(fPlaylistCacheHours, iValue, 1); });
}

int32_t TBaseDBConnection::GetPlaylistCacheInterval() {
  TReadLock lock(*this);
  return fPlaylistCacheInterval;
}

void TBaseDBConnection::SetPlaylistCacheInterval(int32_t iValue) {
  InUpdate(*this, [&] { SetValueDetails(fPlaylistCacheInterval, iValue, 1); });
}

TDBUserLevel TBaseDBConnection::GetUserLevel() {
  TReadLock lock(*this);
  return fUserLevel;
}

// Makes a new back end for the caller with the stored login; the connection's own fBackend is
// neither returned nor changed. The login is copied first and the lock released, because
// CreateBackend may wait for the network, as the ping of TDBClientDatabase does.
TRef<IDBBackend> TBaseDBConnection::GetBackend() {
  std::string user, password;
  {
    TReadLock lock(*this);
    user = fUser;
    password = fPassword;
  }
  return CreateBackend(user, password);
}

TRef<IStrings> TBaseDBConnection::GetStations() {
  TReadLock lock(*this);
  return CopyOf(fStations);
}

TRef<IStrings> TBaseDBConnection::GetStorages() {
  TReadLock lock(*this);
  return CopyOf(fStorages);
}

std::string TBaseDBConnection::GetStorageLocation(const std::string& iStorage) {
  TReadLock lock(*this);
  // An empty id, an unknown id and a storage with an empty location lead to the same error, so a
  // caller that gets a result can rely on a location that is not empty.
  const int index = iStorage.empty() ? -1 : fStorageLocations->IndexOfName(iStorage);
  const std::string location = index < 0 ? std::string() : fStorageLocations->GetValueFromIndex(index);
  if (location.empty()) throw EMessage(Tr("Invalid storage"));
  return location;
}

TRef<IStrings> TBaseDBConnection::GetOverrideLocations() {
  TReadLock lock(*this);
  return CopyOf(fOverrideLocations);
}

void TBaseDBConnection::SetOverrideLocations(const TRef<IStrings>& iValue) {
  // A connection without storage redirection drops the list silently. AfterConnect reads the list
  // when it builds the lookups, so a change made while connected shows in them after a new
  // connect.
  if (!GetDBCapabilities().Contains(dbcStorageRedirection)) return;
  InUpdate(*this, [&] { fOverrideLocations = CopyOf(iValue); });
}

TRef<IStrings> TBaseDBConnection::GetBackupLocations() {
  TReadLock lock(*this);
  return CopyOf(fBackupLocations);
}

void TBaseDBConnection::SetBackupLocations(const TRef<IStrings>& iValue) {
  // Unlike the override locations, backups do not depend on a capability, neither here nor in the
  // configuration.
  InUpdate(*this, [&] { fBackupLocations = CopyOf(iValue); });
}

TRef<IStrings> TBaseDBConnection::GetStorageLookupForward() {
  TReadLock lock(*this);
  return CopyOf(fStorageLookupForward);
}

TRef<IStrings> TBaseDBConnection::GetStorageLookupBackward() {
  TReadLock lock(*this);
  return CopyOf(fStorageLookupBackward);
}

// Holds just the storages that have a backup location, so a prefix missing here is a normal case
// and not an error.
TRef<IStrings> TBaseDBConnection::GetStorageLookupBackup() {
  TReadLock lock(*this);
  return CopyOf(fStorageLookupBackup);
}

std::string TBaseDBConnection::DoGetDefaultCaption() { return Tr("Database"); }

// ---- configuration -------------------------------------------------------------------------------

TRef<IConfigValues> TBaseDBConnection::DoGetConfig() {
  TRef<IConfigValues> values = TBaseDatabase::DoGetConfig();
  // Asked before the lock is taken, which keeps the code of a derived class's override out of the
  // locked part.
  const TDBCapabilities capabilities = GetDBCapabilities();
  TReadLock lock(*this);
  values->WriteString("DatabaseID", fDatabaseID);
  values->WriteString("Station", fStation);
  for (size_t i = 0; i < std::size(kOptionKeys); ++i)
    values->WriteOnOff(kOptionKeys[i], fOptions.Contains(kOptionMembers[i]));
  // Written just when there is a limit: DoSetConfig reads a missing key as ulAdmin, so the setting
  // survives the round trip.
  if (fLimitUserLevel != ulAdmin) values->WriteString("LimitUserLevel", TEnum<TDBUserLevel>::ToKey(fLimitUserLevel));
  if (capabilities.Contains(dbcLoginCredentials)) {
    values->WriteString("User", fUser);
    values->WritePassword("Password", fPassword);
  }
  if (capabilities.Contains(dbcPlaylistCaching)) {
    values->WriteInteger("PlaylistCacheInterval", fPlaylistCacheInterval);
    values->WriteInteger("PlaylistCacheHours", fPlaylistCacheHours);
  }
  // The storage id becomes part of the key: the entry "7=E:\Music" is saved as "StorageLocation7"
  // with the value "E:\Music". DoSetConfig takes the id out of the key again.
  if (capabilities.Contains(dbcStorageRedirection))
    for (int i = 0; i < fOverrideLocations->GetCount(); ++i)
      values->WriteString("StorageLocation" + fOverrideLocations->GetName(i), fOverrideLocations->GetValueFromIndex(i));
  for (int i = 0; i < fBackupLocations->GetCount(); ++i)
    values->WriteString("BackupStorageLocation" + fBackupLocations->GetName(i), fBackupLocations->GetValueFromIndex(i));
  return values;
}

void TBaseDBConnection::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseDatabase::DoSetConfig(iConfig);
  if (!iConfig) return;
  const TDBCapabilities capabilities = GetDBCapabilities();
  InUpdate(*this, [&] {
    // Missing keys are not treated alike. DatabaseID, Station and LimitUserLevel fall back to
    // fixed defaults, "1" for the station and ulAdmin for the limit, whereas options, login and
    // cache settings keep their present values.
    fDatabaseID = iConfig->ReadString("DatabaseID", "");
    fStation = iConfig->ReadString("Station", "1");
    for (size_t i = 0; i < std::size(kOptionKeys); ++i) {
      if (iConfig->ReadOnOff(kOptionKeys[i], fOptions.Contains(kOptionMembers[i])))
        fOptions.Include(kOptionMembers[i]);
      else
        fOptions.Exclude(kOptionMembers[i]);
    }
    fLimitUserLevel = TEnum<TDBUserLevel>::FromKey(iConfig->ReadString("LimitUserLevel", ""), ulAdmin);
    if (capabilities.Contains(dbcLoginCredentials)) {
      fUser = iConfig->ReadString("User", fUser);
      fPassword = iConfig->ReadPassword("Password", fPassword);
    }
    if (capabilities.Contains(dbcPlaylistCaching)) {
      fPlaylistCacheInterval = iConfig->ReadInteger("PlaylistCacheInterval", fPlaylistCacheInterval);
      fPlaylistCacheHours = iConfig->ReadInteger("PlaylistCacheHours", fPlaylistCacheHours);
    }
    // Both patterns must match the whole key, so "BackupStorageLocation7" is not taken for an
    // override, and a key without a decimal id is passed over. Being static, they are compiled
    // once.
    static const std::regex kOverrideKey("^StorageLocation(\\d+)$");
    static const std::regex kBackupKey("^BackupStorageLocation(\\d+)$");
    // Emptied before reading, so that locations removed from the configuration do not linger.
    // Without storage redirection the override list stays as it is, since its keys are not read
    // either.
    if (capabilities.Contains(dbcStorageRedirection)) fOverrideLocations->Clear();
    fBackupLocations->Clear();
    std::smatch match;
    // The match refers to the characters of key, so the id is copied out of it within the same
    // round of the loop.
    for (int i = 0; i < iConfig->GetCount(); ++i) {
      const std::string key = iConfig->GetName(i);
      if (capabilities.Contains(dbcStorageRedirection) && std::regex_match(key, match, kOverrideKey))
        fOverrideLocations->AddValue(match[1].str(), iConfig->GetValueFromIndex(i));
      else if (std::regex_match(key, match, kBackupKey))
        fBackupLocations->AddValue(match[1].str(), iConfig->GetValueFromIndex(i));
    }
  });
}

// ---- connecting ----------------------------------------------------------------------------------

std::string TBaseDBConnection::WithoutSecret(const std::string& iText, const std::string& iPassword) const {
  // An empty password would be found at any position, and the loop would insert stars without end.
  if (iPassword.empty()) return iText;
  std::string text = iText;
  // With the password "ab", the text "x ab y" has its match at 2, becomes "x *** y", and the
  // search goes on at 5. Stepping over the three stars keeps a password such as "*" from being
  // found in its own replacement.
  for (size_t at = text.find(iPassword); at != std::string::npos; at = text.find(iPassword, at + 3))
    text.replace(at, iPassword.size(), "***");
  return text;
}

// Connects in three steps: make a back end, let AfterConnect check it and collect the database's
// data in a local state, then take over the whole state in one update. Until that update the
// lists, lookups and level keep their earlier values, so a failed attempt leaves no half-filled
// connection. Success does not set dsConnected here; ConnectWithLogin does that after the return.
void TBaseDBConnection::ConnectInternal(const std::string& iUser, const std::string& iPassword) {
  TConnectState state;
  try {
    state.Backend = CreateBackend(iUser, iPassword);
    if (!state.Backend) throw EMessage(Tr("No back end"));
  } catch (const std::exception& e) {
    // The back end may still be tried again: the state stays as it is.
    const std::string text = WithoutSecret(e.what(), iPassword);
    // When the password was in the text, an EMessage with the masked text replaces the exception.
    // Otherwise the original goes on, and callers can still tell its type.
    if (text != e.what()) throw EMessage(text);
    throw;
  }
  try {
    AfterConnect(state);
  } catch (const std::exception& e) {
    // Here the back end was made but its checks failed, for example on a wrong database id, so the
    // state becomes disconnected, unlike after a failed CreateBackend above.
    InUpdate(*this, [&] { SetState(dsDisconnected); });
    const std::string text = WithoutSecret(e.what(), iPassword);
    if (text != e.what()) throw EMessage(text);
    throw;
  } catch (...) {
    // An exception of another kind carries no text to mask, but the state must change for it as
    // well.
    InUpdate(*this, [&] { SetState(dsDisconnected); });
    throw;
  }
  // One update for the back end and what was read through it, so that a reader under the lock does
  // not see the new storages with the old level or lookups.
  InUpdate(*this, [&] {
    fBackend = state.Backend;
    fUserLevel = state.UserLevel;
    fStations = state.Stations;
    fStorages = state.Storages;
    fStorageLocations = state.StorageLocations;
    fStorageLookupForward = state.LookupForward;
    fStorageLookupBackward = state.LookupBackward;
    fStorageLookupBackup = state.LookupBackup;
    // The values are assigned into the existing list object, so whoever holds it sees the new
    // attributes. Null, for a missing or unreadable text, keeps the former ones.
    if (state.StandardAttributes) fStandardAttributes->Assign(TRef<ISerializable>(state.StandardAttributes.Get()));
    if (state.PlaylistStandardAttributes)
      fPlaylistStandardAttributes->Assign(TRef<ISerializable>(state.PlaylistStandardAttributes.Get()));
  });
}

TRef<IPersistentStorage> TBaseDBConnection::BackendRequest(const TRef<IDBBackend>& iBackend, const std::string& iMethod,
                                                           const std::string& iURL, TDBUserLevel iLevel) {
  // Goes to the back end handed in, because during the checks it is not yet in fBackend.
  // ProcessRequest cannot serve here: it uses fBackend and first requires a connected state.
  return iBackend->ProcessRequest(iMethod, iURL, GetStation(), iLevel, GetPermissions(), nullptr, nullptr, nullptr);
}

// Copies the settings under the lock, then works without it, since the requests may take long. The
// order matters: station format, database id and station list are checked in turn, and a failure
// of any of them throws before the storages are read. Results go into ioState alone; the
// connection's own fields stay untouched.
void TBaseDBConnection::AfterConnect(TConnectState& ioState) {
  std::string databaseID, station, limitLevel;
  TRef<IStrings> overrides, backups;
  bool useDBUrls = false;
  TDBUserLevel limit = ulAdmin;
  {
    TReadLock lock(*this);
    databaseID = fDatabaseID;
    station = fStation;
    overrides = CopyOf(fOverrideLocations);
    backups = CopyOf(fBackupLocations);
    useDBUrls = fUseDBUrls;
    limit = fLimitUserLevel;
  }
  // Every request carries the station: one that is no station id fails before any of them.
  const auto invalidStation = [&] {
    return EMessage(Format(Tr("Invalid station ID: %s. Please check configuration."), station.c_str()));
  };
  if (!IsDecimalID(station)) throw invalidStation();
  const TRef<IDBBackend>& backend = ioState.Backend;
  const TDBUserLevel backendLevel = backend->GetUserLevel();

  // The configuration of the database, and its id.
  ioState.Config = NewStrings();
  // The object's fields become name=value entries, from which the database id and the attribute
  // texts are read below. The requests of this method run at the back end's own level, not at the
  // limited one.
  TRef<IPersistentObject> config = BackendRequest(backend, "GET", "/config/", backendLevel)->AsObject();
  TRef<IStrings> names = config->GetNames();
  for (int i = 0; i < names->GetCount(); ++i)
    ioState.Config->AddValue(names->GetItem(i), config->FindString(names->GetItem(i), ""));
  const std::string found = ioState.Config->GetValue("dbid");
  // Keeps a connection set up for one database from working on another that answers at the same
  // address.
  if (found != databaseID)
    throw EMessage(Format(Tr("Database ID does not match. Expected: %s. Found: %s"), databaseID.c_str(), found.c_str()));

  // The configured limit can lower the level but not raise it: an account at ulAdmin with the
  // limit ulManager works as ulManager. The result becomes fUserLevel, which later requests carry.
  ioState.UserLevel = MinUserLevel(backendLevel, limit);

  ioState.Stations = NewStrings();
  TRef<IPersistentArray> stations = BackendRequest(backend, "GET", "/stations/", backendLevel)->AsArray();
  for (int i = 0; i < stations->GetCount(); ++i) {
    TRef<IPersistentObject> entry = stations->GetItem(i)->AsObject();
    // Stored as "1=Main", so that IndexOfName can find a station by its id.
    ioState.Stations->Add(entry->FindString("_id", "") + "=" + entry->FindString("Name", ""));
  }
  // The second check of the station: with the stations 1 and 2 in the database, "4" passes the
  // test for digits and fails here.
  if (ioState.Stations->IndexOfName(station) < 0) throw invalidStation();

  ioState.Storages = NewStrings();
  ioState.StorageLocations = NewStrings();
  ioState.LookupForward = NewStrings();
  ioState.LookupBackward = NewStrings();
  ioState.LookupBackup = NewStrings();
  TRef<IPersistentArray> storages = BackendRequest(backend, "GET", "/storages/", backendLevel)->AsArray();
  for (int i = 0; i < storages->GetCount(); ++i) {
    TRef<IPersistentObject> entry = storages->GetItem(i)->AsObject();
    const std::string id = entry->FindString("_id", "");
    const int overrideIndex = overrides->IndexOfName(id);
    const std::string override = overrideIndex < 0 ? std::string() : overrides->GetValueFromIndex(overrideIndex);
    std::string location;
    // The first that applies decides: the configured override, then a name that ResolveDBUrl can
    // turn into a download address, then the database's default. File locations get a trailing
    // delimiter so that a relative path can be appended directly; the server form ends in ":" and
    // needs none.
    if (!override.empty())
      location = IncludeTrailingDelimiter(override);
    else if (useDBUrls)
      location = Format("dbserver:%s:%s:", databaseID.c_str(), id.c_str());
    else
      location = IncludeTrailingDelimiter(entry->FindString("DefaultLocation", ""));
    const std::string prefix = Format("storage:///%s/", id.c_str());
    ioState.Storages->AddValue(id, entry->FindString("Name", ""));
    ioState.StorageLocations->AddValue(id, location);
    ioState.LookupForward->AddValue(prefix, location);
    ioState.LookupBackward->AddValue(location, prefix);
    const int backupIndex = backups->IndexOfName(id);
    const std::string backup = backupIndex < 0 ? std::string() : backups->GetValueFromIndex(backupIndex);
    // Entered just for storages with a configured backup, under the same prefix as in the forward
    // lookup.
    if (!backup.empty()) ioState.LookupBackup->AddValue(prefix, IncludeTrailingDelimiter(backup));
  }

  const std::string standard = ioState.Config->GetValue("StandardAttributes");
  // An empty text leaves the state's list null, which ConnectInternal takes as a reason to keep
  // the present attributes.
  if (!standard.empty()) ioState.StandardAttributes = AttributesFromXML(fInstance, Tr("standard attributes"), standard);
  const std::string playlist = ioState.Config->GetValue("PlaylistAttributes");
  if (!playlist.empty())
    ioState.PlaylistStandardAttributes = AttributesFromXML(fInstance, Tr("playlist attributes"), playlist);
}

void TBaseDBConnection::DoConnect() {
  std::string user, password;
  {
    // The read lock ends with this block: ConnectInternal waits for the network and then opens
    // updates of its own, neither of which should happen under it.
    TReadLock lock(*this);
    user = fUser;
    password = fPassword;
  }
  ConnectInternal(user, password);
}

// Connects with a login that is not stored: fUser and fPassword stay as they are, and a later
// DoConnect uses them again. Unlike ConnectInternal alone, it ends disconnected even when no back
// end could be made.
void TBaseDBConnection::ConnectWithLogin(const std::string& iUser, const std::string& iPassword) {
  try {
    ConnectInternal(iUser, iPassword);
  } catch (const std::exception& e) {
    // Set before the state changes, so that whoever reacts to dsDisconnected finds the message of
    // this attempt. ConnectInternal has already masked the password in it.
    SetErrorMessage(e.what());
    InUpdate(*this, [&] { SetState(dsDisconnected); });
    throw;
  }
  // State and notification share one update. It comes after ConnectInternal has put the new back
  // end in place, so observers that react can send requests at once.
  InUpdate(*this, [&] {
    SetState(dsConnected);
    Notify("DATABASE_CONNECTED");
  });
  // Play-log entries that waited through an outage go out now, in their order.
  SendPendingPlayLog();
}

void TBaseDBConnection::DoDisconnect() {
  // The placeholder replaces the back end, so that fBackend stays usable. Stations, storages and
  // lookups are left as the last connect filled them.
  fBackend = TRef<IDBBackend>(MakeRef<TDisconnectedDBBackend>(fInstance, TDBBackendOptions{}).Get());
}

bool TBaseDBConnection::DoCheckConnection() { return fBackend->IsConnectionAlive(); }

// The default for connections without permissions of their own; TDBClientDatabase overrides it and
// passes itself.
TRef<IDBPermissions> TBaseDBConnection::GetPermissions() { return MakeRef<TDummyPermissions>(); }

void TBaseDBConnection::DoUploadFile(const std::string&, const TRef<IFilePlaylistItem>&,
                                     const TRef<IProgressIndicator>&, const std::string&, const std::string&) {
  throw Exception(Tr("Not implemented."));
}

void TBaseDBConnection::DoDeleteFile(const std::string&) { throw Exception(Tr("Not implemented.")); }

void TBaseDBConnection::DeleteFile(const std::string& iFilename) {
  InUpdate(*this, [&] {
    // The check and the deletion are in the same update, so the state that was checked is the one
    // the deletion works with.
    CheckConnected();
    DoDeleteFile(iFilename);
  });
}

// ---- IDatabase -----------------------------------------------------------------------------------

std::string TBaseDBConnection::GetUniqueID() { return "TarvokDB:" + GetDatabaseID(); }

TDatabaseCapabilities TBaseDBConnection::GetCapabilities() {
  TDatabaseCapabilities capabilities{dcReverseLookup};
  // Uses the level after the limit, so an account limited to ulFolderManager or below cannot
  // update items, whatever the database itself would allow.
  if (GetUserLevel() > ulFolderManager) capabilities.Include(dcUpdateItem);
  return capabilities;
}

TRef<IStrings> TBaseDBConnection::GetSubPlaylists() {
  // Without a connection there is nothing to ask, so generic names "Category 1" up to
  // DB_MAX_SUBPLAYLIST follow the base's names, with 3600 attached to each.
  if (GetState() != dsConnected) {
    TRef<IStrings> names = TBaseDatabase::GetSubPlaylists();
    for (int i = 1; i <= DB_MAX_SUBPLAYLIST; ++i) names->AddObject(Format(Tr("Category %d"), i), 3600);
    return names;
  }
  TRef<IPersistentArray> reply = ProcessRequest("GET", "/subplaylists/", nullptr, nullptr, nullptr)->AsArray();
  TRef<IStrings> names = NewStrings();
  for (int i = 0; i < reply->GetCount(); ++i) {
    TRef<IPersistentObject> entry = reply->GetItem(i)->AsObject();
    // The target duration is attached in whole seconds: 1799.9 becomes 1799. Missing, zero and
    // negative values become 0, which also keeps a negative number out of the unsigned conversion.
    const double seconds = std::trunc(entry->FindNumber("TargetDuration", 0));
    names->AddObject(entry->FindString("Name", ""), seconds > 0 ? static_cast<uint32_t>(seconds) : 0);
  }
  return names;
}

// ---- requests ------------------------------------------------------------------------------------

TRef<IPersistentStorage> TBaseDBConnection::ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                                           const TRef<IPersistentStorage>& iUploadDocument,
                                                           const TRef<IStrings>& iParameters,
                                                           const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IPersistentStorage> reply;
  // Back end, station and level are read in the same update that runs the exchange, so they belong
  // to one connection. The reply is declared outside because the function passed to InUpdate hands
  // it out by reference; if the request throws, nothing is returned.
  InUpdate(*this, [&] {
    CheckConnected();
    reply = fBackend->ProcessRequest(iMethod, iURL, fStation, fUserLevel, GetPermissions(), iUploadDocument,
                                     iParameters, iProgressIndicator);
  });
  return reply;
}

}  // namespace tarvok
