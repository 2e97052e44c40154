// TFileManager, the instance's file manager: which file data serves a file name (a local file read
// in place or from a private copy, a download), and the registry through which requests for the
// same name at the same time share one.
//
//   TRef<IFileData> data = instance->GetFileManager()->CreateStreamDataForFile("/srv/music/a.mp3");
//   ... a second request for the same name, while `data` is held, gets the same object ...
//
// Settings come from category "Tarvok", section "FileManagement", read once; the setters change
// the running object only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/update_object.h"
#include "services/services.h"
#include "services/file_data.h"

namespace tarvok {

struct THTTPLogin;

class IConfiguration;

struct TFileManagerSettings {
  bool Enabled = true;
  TFileManagementOptions Options{fmoCacheNetworkFiles};
  // Kibibytes; files up to this size are held in memory. 0: none.
  int32_t MemoryFileLimit = 0;
  // The folder of cache files and downloads; empty: the instance's temporary folder.
  std::string CacheDirectory;
};

// "Enabled", one key per option ("CacheNetworkFiles", ...), "MemoryFileLimit" and "CacheDirectory".
TFileManagerSettings ReadFileManagerSettings(IConfiguration& iConfig);

// Where tests and benchmarks step in. Empty functions keep the ordinary behaviour.
struct TFileManagerSeams {
  // Whether a local file lies on another machine; default: a "//server/share" name or a file on a
  // network mount.
  std::function<bool(const std::string& iFilename)> IsNetworkFile;
  // Called outside every lock just before the data of a name is built.
  std::function<void(const std::string& iFilename)> BeforeOpen;
  // Called by a copying thread after each block, with the file name and the bytes copied so far.
  std::function<void(const std::string& iFilename, int64_t iCopied)> AfterCopyBlock;
};

struct TFileRegistry;

// What callers of the file manager hold: it forwards to the data that does the work, and its name
// stays registered (so that later requests share it) as long as anyone holds it.
class TFileManagerFileData final : public virtual IFileData, public virtual IFileDataStatus {
 public:
  TFileManagerFileData(std::shared_ptr<TFileRegistry> iRegistry, std::string iURL, TRef<IFileData> iChild);
  TFileManagerFileData(const TFileManagerFileData&) = delete;
  TFileManagerFileData& operator=(const TFileManagerFileData&) = delete;

  // The last release and a lookup of the name are serialised by the registry's lock, so a lookup
  // never revives an object that is being freed.
  int32_t _AddRef() noexcept override;
  int32_t _Release() noexcept override;

  int64_t GetSize() override { return fChild->GetSize(); }
  int64_t GetDownloadPosition() override { return fChild->GetDownloadPosition(); }
  void WaitForPosition(int64_t iPosition) override { fChild->WaitForPosition(iPosition); }
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override {
    return fChild->Read(iOffset, iBuffer, iCount);
  }
  bool IsIncomplete() override { return fChild->IsIncomplete(); }
  // The child's error text when it reports one (a download), else empty.
  std::string GetErrorText() override;

  const std::string& GetURL() const { return fURL; }
  const TRef<IFileData>& GetChild() const { return fChild; }

 private:
  ~TFileManagerFileData() override = default;

  std::atomic<int32_t> fRefCount{1};
  std::shared_ptr<TFileRegistry> fRegistry;
  const std::string fURL;
  const TRef<IFileData> fChild;
};

class TFileManager : public TUpdateObject, public virtual IFileManager {
  TARVOK_CLASS_ATTRIBUTES(TFileManager, ClassIDAttribute("FileManager"))
 public:
  static constexpr uint32_t cdEnabled = 0x01, cdOptions = 0x02, cdMemoryFileLimit = 0x04;

  // Reads the settings from the instance's configuration.
  explicit TFileManager(const TRef<IInstanceData>& iInstance);
  TFileManager(const TRef<IInstanceData>& iInstance, const TFileManagerSettings& iSettings,
               TFileManagerSeams iSeams = {});

  bool FileExists(const std::string& iFilename) override;
  int64_t GetFileSize(const std::string& iFilename) override;
  std::string ReadFile(const std::string& iFilename) override;
  bool GetEnabled() override { return GetValue(fEnabled); }
  void SetEnabled(bool iValue) override { SetValueDetails(fEnabled, iValue, cdEnabled); }
  TFileManagementOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(const TFileManagementOptions& iValue) override { SetValueDetails(fOptions, iValue, cdOptions); }
  int32_t GetMemoryFileLimit() override { return GetValue(fMemoryFileLimit); }
  void SetMemoryFileLimit(int32_t iValue) override { SetValueDetails(fMemoryFileLimit, iValue, cdMemoryFileLimit); }
  // Empty name: "No filename given"; "ram:" names: "Cannot access RAM data from here."; a
  // "dbserver:" name that no database resolves: "Cannot resolve URL: %s"; a local file that cannot
  // be opened: the system's text. The name's own work (opening, copying, connecting) runs outside
  // every lock; a second request for a name that is being opened waits for it and shares the result.
  TRef<IFileData> CreateStreamDataForFile(const std::string& iFilename) override;

  // The folder of cache files, with a trailing "/".
  std::string GetCacheDirectory() { return fCacheDir; }
  // The names whose data is held now.
  std::vector<std::string> GetRegisteredNames();

 private:
  // iLogin: the credentials of the database that resolved a "dbserver:" name into iFilename.
  TRef<IFileData> Open(const std::string& iFilename, int iDepth, const THTTPLogin& iLogin);
  TRef<IFileData> CreateChild(const std::string& iFilename, const THTTPLogin& iLogin);
  TRef<IFileData> CreateLocalChild(const std::string& iFilename, const TFileManagerSettings& iSnapshot);
  TRef<IFileData> CreateNetworkChild(const std::string& iFilename, const THTTPLogin& iLogin);
  // The address of the first database that resolves the name, and that database's download login.
  std::string ResolveDatabaseName(const std::string& iFilename, THTTPLogin& oLogin);
  // Where the data's warnings go: the instance's system log.
  std::function<void(const std::string&)> WarnFunction();

  bool fEnabled = true;
  TFileManagementOptions fOptions;
  int32_t fMemoryFileLimit = 0;
  std::string fCacheDir;  // set once in the constructor
  TFileManagerSeams fSeams;
  std::shared_ptr<TFileRegistry> fRegistry;
};

}  // namespace tarvok
