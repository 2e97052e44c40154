// Fixtures of the import and export filter tests: a started instance with the core classes, files
// written into a test folder, a progress indicator that records what it is told, and short views of
// a playlist's entries.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/list_fixtures.h"
#include "classes/progress_indicator.h"
#include "services/service_lists.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/filter_registration.h"
#include "playlist/playlist.h"
#include "support/memory_database.h"
#include "test_util.h"

namespace tarvok::test {

struct TImportTest : ::testing::Test {
  TempDir Root;
  TRef<TFileTestInstance> Instance = TFileTestInstance::Create(Root.Path().string());

  // The classes and filters the core and import modules register, in their order.
  std::unique_ptr<TCoreItemClasses> CoreClasses;
  void SetUp() override {
    CoreClasses = std::make_unique<TCoreItemClasses>(Factory());
    RegisterTextFilters(Factory());
    RegisterImportProFilters(Factory());
  }
  // The items' last notices are delivered before the instance goes, so that none of them holds the
  // last reference to it on the dispatch thread.
  void TearDown() override {
    Quiesce(Instance->GetMessageDispatcher().Get());
    CoreClasses.reset();
    Instance->Finalize();
    Quiesce(Instance->GetMessageDispatcher().Get());
  }

  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  IFactory& Factory() { return *Instance->GetFactory(); }
  // Writes the bytes to a file of the test folder; its path.
  std::string Write(const std::string& iName, const std::string& iBytes) {
    const std::string path = (Root / iName).string();
    WriteFile(path, iBytes);
    return path;
  }
  TRef<TMemoryDBConnection> AddConnection() {
    TRef<TMemoryDBConnection> db = MakeRef<TMemoryDBConnection>(Data());
    Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(db.Get())));
    return db;
  }
};

// Records the calls of a progress indicator; cancels at the step given.
class TRecordingProgress : public TDummyProgressIndicator {
 public:
  void SetMax(int64_t iMax) override { Calls.push_back("max " + std::to_string(iMax)); }
  void StartProgress() override { Calls.push_back("start"); }
  void StopProgress() override { Calls.push_back("stop"); }
  void StepIt() override {
    if (++Steps == CancelAtStep) Cancel();
  }
  std::vector<std::string> Calls;
  int Steps = 0;
  int CancelAtStep = -1;
};

inline std::vector<std::string> Titles(const TRef<IPlaylist>& iPlaylist) {
  std::vector<std::string> titles;
  for (int i = 0; i < iPlaylist->GetCount(); ++i) titles.push_back(iPlaylist->GetItem(i)->GetTitle());
  return titles;
}

inline std::vector<std::string> Artists(const TRef<IPlaylist>& iPlaylist) {
  std::vector<std::string> artists;
  for (int i = 0; i < iPlaylist->GetCount(); ++i) artists.push_back(iPlaylist->GetItem(i)->GetArtist());
  return artists;
}

}  // namespace tarvok::test
