// The local connections' schema check, storage uploads and deletions, and storage file listing.
#include "musicdb/local_db_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "classes/update_object.h"
#include "musicdb/db_helpers.h"
#include "musicdb/db_server_protocol.h"
#include "musicdb/request_values.h"
#include "musicdb/sql_db_backend.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/path_functions.h"

namespace fs = std::filesystem;

namespace tarvok {

namespace {


// Closes the descriptor and removes the temporary file unless the copy was linked in.
class TUploadTemporary {
 public:
  TUploadTemporary(std::string iPath, int iFD) : fPath(std::move(iPath)), fFD(iFD) {}
  ~TUploadTemporary() {
    if (fFD >= 0) ::close(fFD);
    if (!fPath.empty()) ::unlink(fPath.c_str());
  }
  TUploadTemporary(const TUploadTemporary&) = delete;
  TUploadTemporary& operator=(const TUploadTemporary&) = delete;
  int FD() const { return fFD; }
  const std::string& Path() const { return fPath; }
  // Closes the file; the system's error, or 0.
  int Close() {
    const int result = ::close(fFD);
    fFD = -1;
    return result == 0 ? 0 : errno;
  }
  void Keep() { fPath.clear(); }

 private:
  std::string fPath;
  int fFD;
};

// Writes all of the source into iTarget's descriptor and flushes it to disk; the system's error, or 0.
int CopyInto(int iSource, int iTarget) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(iSource, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(iTarget, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
  return ::fsync(iTarget) == 0 ? 0 : errno;
}

// Links the finished temporary file in under iTarget unless a file of that name exists: EEXIST then,
// the system's error on other failures, 0 on success.
int LinkInWithoutReplacing(const std::string& iTemporary, const std::string& iTarget) {
  if (::renameat2(AT_FDCWD, iTemporary.c_str(), AT_FDCWD, iTarget.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: link refuses an existing name as well.
  if (::link(iTemporary.c_str(), iTarget.c_str()) != 0) return errno;
  ::unlink(iTemporary.c_str());
  return 0;
}

// Whether iPath is iFolder or lies beneath it; both canonical.
bool LiesInside(const fs::path& iPath, const fs::path& iFolder) {
  auto folder = iFolder.begin(), path = iPath.begin();
  for (; folder != iFolder.end(); ++folder, ++path) {
    if (folder->empty()) continue;  // the empty last element of a trailing delimiter
    if (path == iPath.end() || *path != *folder) return false;
  }
  return true;
}

}  // namespace

TRef<IDBPermissions> TBaseLocalDBConnection::GetPermissions() { return TRef<IDBPermissions>(this); }

void TBaseLocalDBConnection::GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames,
                                                    TRef<IStrings>& oIDs) {
  oFilenames = NewStrings();
  oIDs = NewStrings();
  InUpdate(*this, [&] {
    CheckConnected();
    TRef<ISQLDBBackend> backend = Supports<ISQLDBBackend>(CurrentBackend());
    if (!backend) throw Exception(Tr("The connection has no SQL back end."));
    backend->GetFilenamesForStorage(iStorage, oFilenames, oIDs);
  });
}

void TBaseLocalDBConnection::AfterConnect(TConnectState& ioState) {
  TBaseDBConnection::AfterConnect(ioState);
  // The configuration value as GetConfigValue reads it: a string reply, else empty.
  TRef<IPersistentStorage> reply = BackendRequest(ioState.Backend, "GET", "/config/schemaversion", ioState.UserLevel);
  const std::string text = reply && reply->GetType() == TPersistentType::ptString ? reply->AsString()->GetValue() : "";
  const int found = RequestIntDef(text, 0);
  if (found == 0) throw EDBSchemaVersion(Tr("Unable to retrieve schema version"));
  CheckDBSchemaVersion(found);
  // From now on the back end serves every thread of the program: reads get connections of their own.
  if (auto* sql = dynamic_cast<TSQLDBBackend*>(ioState.Backend.Get())) sql->StartReaderConnections();
}

void TBaseLocalDBConnection::DoConnect() {
  try {
    TBaseDBConnection::DoConnect();
  } catch (const EDBSchemaVersion&) {
    InUpdate(*this, [&] { SetState(dsDisconnected); });
    throw;
  }
}

void TBaseLocalDBConnection::DoUploadFile(const std::string& iSourceFilename, const TRef<IFilePlaylistItem>&,
                                          const TRef<IProgressIndicator>&, const std::string& iRelativeName,
                                          const std::string& iStorage) {
  Trace("Upload %s to %s in storage %s", iSourceFilename.c_str(), iRelativeName.c_str(), iStorage.c_str());
  const std::string location = GetStorageLocation(iStorage);
  if (GetFilenameKind(location) != fltLocal || location.rfind("storage:", 0) == 0 || location.front() != '/')
    throw EMessage(Format(Tr("Invalid location for storage %s: %s"), iStorage.c_str(), location.c_str()));
  const auto invalidName = [&] {
    return EMessage(Format(Tr("Invalid file name for storage %s: %s"), iStorage.c_str(), iRelativeName.c_str()));
  };
  if (!IsStorageRelativePath(iRelativeName)) throw invalidName();
  if (iSourceFilename.empty()) throw EMessage(Tr("No file to upload."));

  const std::string target = IncludeTrailingDelimiter(location) + iRelativeName;
  // Symbolic links are followed as far as the path exists; what does not exist yet cannot lead
  // out, as the name holds no "..".
  std::error_code error;
  fs::path root = fs::weakly_canonical(location, error);
  if (error) throw EMessage(Format(Tr("Cannot copy to %s: %s"), target.c_str(), error.message().c_str()));
  const auto checkInside = [&] {
    const fs::path resolved = fs::weakly_canonical(target, error);
    if (error) throw EMessage(Format(Tr("Cannot copy to %s: %s"), target.c_str(), error.message().c_str()));
    if (!LiesInside(resolved, root) || resolved == root) throw invalidName();
  };
  checkInside();
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0)
    throw EMessage(Format(Tr("Cannot copy to %s: file exists."), target.c_str()));

  const int source = ::open(iSourceFilename.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) throw EMessage(Format(Tr("Cannot read %s: %s"), iSourceFilename.c_str(), SystemErrorText(errno).c_str()));
  struct stat sourceInfo {};
  const int statError = ::fstat(source, &sourceInfo) == 0 ? 0 : errno;
  const auto closeSource = [&] { ::close(source); };
  if (statError != 0 || !S_ISREG(sourceInfo.st_mode)) {
    closeSource();
    throw EMessage(Format(Tr("Cannot read %s: %s"), iSourceFilename.c_str(),
                          SystemErrorText(statError != 0 ? statError : EISDIR).c_str()));
  }

  const fs::path folder = fs::path(target).parent_path();
  fs::create_directories(folder, error);
  // A folder made meanwhile by someone else may lead elsewhere: checked again once it exists.
  if (!error) {
    try {
      checkInside();
    } catch (...) {
      closeSource();
      throw;
    }
  }
  if (error) {
    closeSource();
    throw EMessage(Format(Tr("Cannot copy to %s: %s"), target.c_str(), error.message().c_str()));
  }

  std::string temporaryName = (folder / ".tarvok-upload-XXXXXX").string();
  const int fd = ::mkostemp(temporaryName.data(), O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    closeSource();
    throw EMessage(Format(Tr("Cannot copy to %s: %s"), target.c_str(), SystemErrorText(e).c_str()));
  }
  TUploadTemporary temporary(temporaryName, fd);
  int failure = CopyInto(source, temporary.FD());
  closeSource();
  if (failure == 0) failure = ::fchmod(temporary.FD(), sourceInfo.st_mode & 0777) == 0 ? 0 : errno;
  if (failure == 0) failure = temporary.Close();
  if (failure == 0) failure = LinkInWithoutReplacing(temporary.Path(), target);
  if (failure == EEXIST) throw EMessage(Format(Tr("Cannot copy to %s: file exists."), target.c_str()));
  if (failure != 0) throw EMessage(Format(Tr("Cannot copy to %s: %s"), target.c_str(), SystemErrorText(failure).c_str()));
  temporary.Keep();
  // The new name itself survives a crash once its folder is on disk.
  const int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFD >= 0) {
    ::fsync(folderFD);
    ::close(folderFD);
  }
}

void TBaseLocalDBConnection::DoDeleteFile(const std::string& iFilename) {
  if (GetFilenameKind(iFilename) != fltLocal || iFilename.front() != '/')
    throw EMessage(
        Format(Tr("The file %s cannot be deleted because it is not a local file."), iFilename.c_str()));
  const std::string full = fs::path(iFilename).lexically_normal().string();
  if (MapStoragePrefix(full, GetStorageLookupBackward()) == full)
    throw EMessage(Format(Tr("The file %s cannot be deleted because it is not located in one of the registered "
                             "storages."),
                          full.c_str()));
  if (::unlink(full.c_str()) != 0)
    throw EMessage(Format(Tr("Error deleting %s: %s"), full.c_str(), SystemErrorText(errno).c_str()));
}

}  // namespace tarvok
