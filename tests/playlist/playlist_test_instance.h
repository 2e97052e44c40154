// The stand-in for the running instance in the model's tests: the one of the services tests with the
// model's lists added, a database list and a recycle bin made as the instance makes them.
//
//   TRef<test::TPlaylistTestInstance> instance = test::TPlaylistTestInstance::Create(root);
//   instance->GetFactory()->RegisterClass(IPlaylistItem::IID, CreateAdapter<TToneItem>(), 0);
//   ...
//   instance->Finalize();
#pragma once

#include <string>
#include <utility>

#include "playlist/database.h"
#include "playlist/file_manager.h"
#include "playlist/model_creators.h"
#include "playlist/recycle_bin.h"
#include "services/test_tarvok_instance.h"

namespace tarvok::test {

class TPlaylistTestInstance : public TTestTarvokInstance {
 public:
  static TRef<TPlaylistTestInstance> Create(const std::string& iRootFolder, const std::string& iMode = "playout") {
    return TRef<TPlaylistTestInstance>::Adopt(new TPlaylistTestInstance(iRootFolder, iMode));
  }

  TRef<IDatabaseList> GetDatabases() override { return Get(fDatabases); }
  TRef<IRecycleBinPlaylist> GetRecycleBin() override { return Get(fRecycleBin); }
  void Finalize() override {
    if (TRef<IDatabaseList> databases = GetDatabases()) {
      databases->SetActive(false);
      databases->Clear();
    }
    // Let go of outside the instance's lock (see TTestTarvokInstance::Finalize).
    TRef<IDatabaseList> databases;
    TRef<IRecycleBinPlaylist> recycleBin;
    Locked([&] {
      databases = std::exchange(fDatabases, nullptr);
      recycleBin = std::exchange(fRecycleBin, nullptr);
    });
    databases = nullptr;
    recycleBin = nullptr;
    TTestTarvokInstance::Finalize();
  }

 protected:
  TPlaylistTestInstance(const std::string& iRootFolder, const std::string& iMode)
      : TTestTarvokInstance(iRootFolder, iMode) {
    TRef<IInstanceData> self(static_cast<IInstanceData*>(this));
    fDatabases = TRef<IDatabaseList>(MakeRef<TDatabaseList>(self).Get());
    fRecycleBin = TRef<IRecycleBinPlaylist>(MakeRef<TRecycleBinPlaylist>(self, false).Get());
    // The model's typed creators, as the core module installs them.
    GetFactory()->SetModelCreators(MakeRef<TPlaylistModelCreators>());
    // Off, so that items play local files where they lie unless a test switches it on.
    TRef<IFileManager> files(MakeRef<TFileManager>(self).Get());
    files->SetEnabled(false);
    SetFileManager(files);
  }

 private:
  TRef<IDatabaseList> fDatabases;
  TRef<IRecycleBinPlaylist> fRecycleBin;
};

}  // namespace tarvok::test
