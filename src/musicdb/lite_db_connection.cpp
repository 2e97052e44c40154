// The SQLite file connection: its connection string, its back end and its two settings.
#include "musicdb/lite_db_connection.h"

#include <sys/stat.h>

#include "classes/config_values.h"
#include "classes/update_object.h"
#include "db/sql_connection.h"
#include "musicdb/db_helpers.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// What a stored file name starts with when it lies below the root folder; Windows stations wrote
// the same marker, so the stored form keeps the backslash.
constexpr std::string_view kDataFolder = "$DATAFOLDER\\";

// Follows symbolic links, so a link to a regular file passes, while a folder, a device or an empty
// name does not.
bool IsExistingFile(const std::string& iFilename) {
  struct stat info {};
  return !iFilename.empty() && ::stat(iFilename.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool HasLibraryExtension(const std::string& iFilename) {
  const std::size_t slash = iFilename.rfind('/');
  const std::size_t dot = iFilename.rfind('.');
  // A dot before the last slash belongs to a folder name: in "/data/v1.2/library" the dot is at 8
  // and the slash at 10, so the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return SameTextAscii(std::string_view(iFilename).substr(dot), ".qzdb");
}

}  // namespace

std::string TDBConnectionLite::BuildConnectionString(const std::string& iFilename, const std::string& iSynchronousMode,
                                                     const std::string& iOptions) {
  // Each parameter ends with its own semicolon, so the optional "Synchronous" and the caller's
  // iOptions can follow without a separator.
  std::string text = "DriverID=SQLite;Database=" + QuotedConnectionValue(iFilename) + ";";
  if (!iSynchronousMode.empty()) text += "Synchronous=" + QuotedConnectionValue(iSynchronousMode) + ";";
  text += "OpenMode=CreateUTF8;SharedCache=False;LockingMode=Normal;StringFormat=Unicode;DateTimeFormat=String;";
  return text + iOptions;
}

TRef<ISQLConnection> TDBConnectionLite::CreateConnection(const std::string& iFilename,
                                                         const std::string& iSynchronousMode,
                                                         const std::string& iOptions) {
  return CreateSQLConnection(BuildConnectionString(iFilename, iSynchronousMode, iOptions));
}

std::string TDBConnectionLite::GetFilename() {
  TReadLock lock(*this);
  return fFilename;
}

void TDBConnectionLite::SetFilename(const std::string& iValue) {
  InUpdate(*this, [&] { SetValueDetails(fFilename, iValue, cdDBConnectionDetails); });
}

std::string TDBConnectionLite::GetSynchronousMode() {
  TReadLock lock(*this);
  return fSynchronousMode;
}

void TDBConnectionLite::SetSynchronousMode(const std::string& iValue) {
  InUpdate(*this, [&] { SetValueDetails(fSynchronousMode, iValue, cdDBConnectionDetails); });
}

TRef<IDBBackend> TDBConnectionLite::CreateBackend(const std::string&, const std::string&) {
  std::string filename, mode;
  {
    // Both settings are copied under one lock, so they belong together, and the file checks and
    // the opening below run without holding it.
    TReadLock lock(*this);
    filename = fFilename;
    mode = fSynchronousMode;
  }
  // This check has to come before the connection is made: the open mode creates missing files, so
  // a mistyped name would otherwise yield a new, empty database.
  if (!IsExistingFile(filename)) throw EMessage(Tr("File not found."));
  if (!HasLibraryExtension(filename))
    throw EMessage(Tr("This does not seem to be a Unicode database file. Please perform a Unicode conversion from "
                      "the database connection properties dialog."));
  TRef<TSQLiteDBBackend> backend =
      MakeRef<TSQLiteDBBackend>(fInstance, CreateConnection(filename, mode, ""), TDBBackendOptions{});
  // The lambda holds its own copies of name and mode, so connections opened later use the same
  // file as the first one, even if the settings have changed since.
  backend->DeferReaderConnections([filename, mode] { return CreateConnection(filename, mode, ""); });
  return TRef<IDBBackend>(backend.Get());
}

std::string TDBConnectionLite::RootFolder() {
  std::string root;
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) root = instance->GetRootFolder();
  // The closing slash makes the prefix test in DoGetConfig stop at a folder boundary:
  // "/srv/music/" does not match "/srv/music2/a.qzdb".
  if (!root.empty() && root.back() != '/') root += '/';
  return root;
}

TRef<IConfigValues> TDBConnectionLite::DoGetConfig() {
  TRef<IConfigValues> values = TBaseLocalDBConnection::DoGetConfig();
  const std::string root = RootFolder();
  TReadLock lock(*this);
  std::string stored = fFilename;
  // With the root "/srv/music/", "/srv/music/db/a.qzdb" is stored as "$DATAFOLDER\db/a.qzdb"; only
  // the marker has a backslash. Names outside the root, or with no root known, are stored
  // unchanged.
  if (!root.empty() && stored.size() > root.size() && stored.compare(0, root.size(), root) == 0)
    stored = std::string(kDataFolder) + stored.substr(root.size());
  values->WriteString("Filename", stored);
  if (!fSynchronousMode.empty()) values->WriteString("Synchronous", fSynchronousMode);
  return values;
}

void TDBConnectionLite::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseLocalDBConnection::DoSetConfig(iConfig);
  if (!iConfig) return;
  std::string filename = iConfig->ReadString("Filename", "");
  // Only names with the marker have their backslashes turned: "$DATAFOLDER\db\a.qzdb" becomes
  // "db/a.qzdb" below the current root, so a configuration survives a move of the root folder.
  // Without a root the result is a relative name.
  if (filename.compare(0, kDataFolder.size(), kDataFolder) == 0) {
    std::string rest = filename.substr(kDataFolder.size());
    for (char& c : rest)
      if (c == '\\') c = '/';
    filename = RootFolder() + rest;
  }
  const std::string mode = iConfig->ReadString("Synchronous", "");
  // Name and mode change within one update, so no reader that takes the lock sees the new name
  // with the old mode.
  InUpdate(*this, [&] {
    fFilename = filename;
    fSynchronousMode = mode;
  });
}

}  // namespace tarvok
