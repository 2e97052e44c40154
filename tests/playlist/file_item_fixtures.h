// Fixtures of the file item and file type handler tests: an instance whose import options, metadata
// folder, clock and file manager a test sets, a device that records what it is asked to build, and a
// file manager that serves downloads.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/exceptions.h"
#include "classes/sxml.h"
#include "instance/instance.h"
#include "instance/logger.h"
#include "platform/strformat.h"
#include "playlist/file_data.h"
#include "playlist/file_playlist_item.h"
#include "playlist/file_data_fixtures.h"
#include "test_util.h"

namespace tarvok::test {

class TFileTestInstance : public TTarvokInstance {
 public:
  static TRef<TFileTestInstance> Create(const std::string& iRoot) {
    std::filesystem::create_directories(std::filesystem::path(iRoot) / "config");
    return TRef<TFileTestInstance>::Adopt(new TFileTestInstance(iRoot));
  }

  TFileImportOptions GetFileImportOptions() override { return fImportOptions.load(); }
  void SetFileImportOptions(TFileImportOptions iValue) { fImportOptions = iValue; }
  std::string GetMMDFolder() override {
    std::lock_guard lock(fMutex);
    return fMMDFolder;
  }
  void SetMMDFolder(const std::string& iValue) {
    std::lock_guard lock(fMutex);
    fMMDFolder = iValue;
  }
  TRef<IFileManager> GetFileManager() override {
    std::lock_guard lock(fMutex);
    return fFileManager ? fFileManager : TTarvokInstance::GetFileManager();
  }
  void SetFileManager(const TRef<IFileManager>& iValue) {
    std::lock_guard lock(fMutex);
    fFileManager = iValue;
  }
  // A file manager a test put in may hold the instance: it goes with the other services.
  void Finalize() override {
    SetFileManager(nullptr);
    TTarvokInstance::Finalize();
  }
  // The corrected clock shows iTime now (and runs on from there).
  void SetClock(TDateTime iTime) { SetTimeCorrection(iTime - (FakeNow() - GetTimeCorrection())); }
  // The system-log entries of a category, oldest first.
  std::vector<std::string> LogTexts(TLogCategory iCategory) {
    std::vector<std::string> texts;
    TRef<ILogEntryList> entries = GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) texts.push_back(entries->GetItem(i)->GetMessage());
    return texts;
  }

 protected:
  explicit TFileTestInstance(const std::string& iRoot) : TTarvokInstance(iRoot, "playout") {}

 private:
  std::mutex fMutex;
  std::atomic<TFileImportOptions> fImportOptions{0};
  std::string fMMDFolder;
  TRef<IFileManager> fFileManager;
};

// Builds no sources; remembers what it was asked for. A local file that does not exist raises, as
// a real device does.
class TRecordingDevice : public TInterfacedObject, public IPlaybackDevice {
 public:
  struct TCall {
    std::string Kind;  // "file" or "data"
    std::string Filename;
    TRef<IFileData> Data;
  };

  TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>&, const std::string& iURL) override {
    if (!std::filesystem::exists(iURL)) throw EMessage(Format("File not found: %s", iURL.c_str()));
    Calls.push_back({"file", iURL, nullptr});
    return nullptr;
  }
  TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>&, const TRef<IFileData>& iData) override {
    Calls.push_back({"data", "", iData});
    return nullptr;
  }

  std::vector<TCall> Calls;
};

// A download that ends after it was asked a few times whether it is complete, in error when given
// an error text.
class TDownloadData : public TTestFileData, public IFileDataStatus {
 public:
  TDownloadData(std::string iData, std::string iError, int iPolls)
      : TTestFileData(iData, 0), fError(std::move(iError)), fPolls(iPolls) {}
  bool IsIncomplete() override {
    if (--fPolls == 0) {
      Arrive(GetSize());
      Finish();
    }
    return TTestFileData::IsIncomplete();
  }
  std::string GetErrorText() override { return fError; }

 private:
  std::string fError;
  std::atomic<int> fPolls;
};

// Serves the data registered for a name; other names are unreachable.
class TDownloadFileManager : public TUpdateObject, public virtual IFileManager {
 public:
  explicit TDownloadFileManager(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}
  bool FileExists(const std::string& iFilename) override { return fFiles.count(iFilename) != 0; }
  int64_t GetFileSize(const std::string&) override { return -1; }
  std::string ReadFile(const std::string& iFilename) override { throw EMessage("not served"); }
  bool GetEnabled() override { return Enabled; }
  void SetEnabled(bool iValue) override { Enabled = iValue; }
  TFileManagementOptions GetOptions() override { return {}; }
  void SetOptions(const TFileManagementOptions&) override {}
  int32_t GetMemoryFileLimit() override { return 0; }
  void SetMemoryFileLimit(int32_t) override {}
  TRef<IFileData> CreateStreamDataForFile(const std::string& iFilename) override {
    auto it = fFiles.find(iFilename);
    if (it == fFiles.end()) throw EMessage(Format("Host not found: %s", iFilename.c_str()));
    return it->second;
  }
  void Serve(const std::string& iFilename, const TRef<IFileData>& iData) { fFiles[iFilename] = iData; }

  bool Enabled = true;

 private:
  std::map<std::string, TRef<IFileData>> fFiles;
};

}  // namespace tarvok::test
