// Fixtures of the file item and file type handler tests: an instance whose import options, metadata
// folder, clock and file manager a test sets, the classes the core modules register, a device that
// records what it is asked to build, and a file manager that serves downloads.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "playlist/container_item.h"
#include "playlist/cue_data.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/playlist_filters.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"
#include "services/file_data.h"
#include "services/file_data_fixtures.h"
#include "services/logging.h"
#include "test_util.h"

namespace tarvok::test {

// Import options none unless a test sets them.
class TFileTestInstance : public TPlaylistTestInstance {
 public:
  static TRef<TFileTestInstance> Create(const std::string& iRoot) {
    std::filesystem::create_directories(std::filesystem::path(iRoot) / "config");
    return TRef<TFileTestInstance>::Adopt(new TFileTestInstance(iRoot));
  }

  // The corrected clock shows iTime now (and runs on from there).
  void SetClock(TDateTime iTime) { SetTimeCorrection(iTime - (FakeNow() - GetTimeCorrection())); }

 protected:
  explicit TFileTestInstance(const std::string& iRoot) : TPlaylistTestInstance(iRoot, "playout") {
    SetFileImportOptions(0);
  }
};

// The item classes, filters and hooks that the core modules register, registered by hand in their
// order (the modules themselves are the instance's); the hooks go again with the returned guard.
struct TCoreItemClasses {
  explicit TCoreItemClasses(IFactory& iFactory) {
    iFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TFilePlaylistItem>(), 0);
    iFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TDummyPlaylistItem>(), 0);
    iFactory.RegisterClass(IAddablePlaylistItem::IID, CreateAdapter<TDummyPlaylistItem>(), 0);
    iFactory.RegisterClass(IDBAddablePlaylistItem::IID, CreateAdapter<TDummyPlaylistItem>(), 0);
    iFactory.RegisterClass(ICueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);
    iFactory.RegisterClass(IAddableCueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);
    RegisterPlaylistFilters(iFactory);
    SetTrackItemCreator([](const TRef<IInstanceData>& iInstance, const std::string& iFilename) {
      auto item = MakeRef<TFilePlaylistItem>(iInstance);
      item->SetFilename(iFilename);
      return TRef<IFilePlaylistItem>(item.Get());
    });
    iFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TBreakPlaylistItem>(), 0);
    iFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TCommandPlaylistItem>(), 0);
    iFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TContainerPlaylistItem>(), 0);
    iFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TSilencePlaylistItem>(), 0);
    for (const TGUID& addable : {IAddablePlaylistItem::IID, IDBAddablePlaylistItem::IID}) {
      iFactory.RegisterClass(addable, CreateAdapter<TBreakPlaylistItem>(), 0);
      iFactory.RegisterClass(addable, CreateAdapter<TCommandPlaylistItem>(), 0);
      iFactory.RegisterClass(addable, CreateAdapter<TSilencePlaylistItem>(), 0);
      iFactory.RegisterClass(addable, CreateAdapter<TContainerPlaylistItem>(), 0);
    }
  }
  ~TCoreItemClasses() {
    SetTrackItemCreator(nullptr);
  }
  TCoreItemClasses(const TCoreItemClasses&) = delete;
  TCoreItemClasses& operator=(const TCoreItemClasses&) = delete;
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
