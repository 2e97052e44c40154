// Fixtures of the GUI's playlist tests: an instance with the item classes and playlist filters of
// the core modules (and the stream item), playlists built in a line, and an indicator that records
// what the work reported.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classes/progress_indicator.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/m3u_filters.h"
#include "playlist/stream_items.h"
#include "test_util.h"

namespace tarvok::test {

struct TPlaylistGuiHost {
  // iCoreClasses off: only the items, no filters, so a test registers the filters it wants.
  // iMainIni: the text of "Tarvok.ini" (regions, options), written before the instance starts.
  explicit TPlaylistGuiHost(bool iCoreClasses = true, const std::string& iMainIni = "")
      : Instance(TFileTestInstance::Create(PreparedRoot(Root, iMainIni))) {
    IFactory& factory = *Instance->GetFactory();
    if (iCoreClasses) {
      Classes = std::make_unique<TCoreItemClasses>(factory);
      RegisterM3UFilters(factory);
    } else {
      factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TFilePlaylistItem>(), 0);
      factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TDummyPlaylistItem>(), 0);
    }
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TStreamPlaylistItem>(), 0);
  }
  ~TPlaylistGuiHost() {
    Classes.reset();
    Instance->Finalize();
  }
  TPlaylistGuiHost(const TPlaylistGuiHost&) = delete;
  TPlaylistGuiHost& operator=(const TPlaylistGuiHost&) = delete;

  static std::string PreparedRoot(const TempDir& iRoot, const std::string& iMainIni) {
    if (!iMainIni.empty()) {
      std::filesystem::create_directories(iRoot.Path() / "config");
      WriteFile(iRoot.Path() / "config" / "Tarvok.ini", iMainIni);
    }
    return iRoot.Path().string();
  }

  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(Instance.Get()); }
  IConfiguration& Config() const { return *Instance->GetConfig(); }
  std::string Path(const std::string& iName) const { return (Root.Path() / iName).string(); }

  TRef<IPlaylist> NewPlaylist() const { return TRef<IPlaylist>(MakeRef<TPlaylist>(Data()).Get()); }
  TRef<IPlaylistItem> FileItem(const std::string& iFilename) const {
    auto item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(iFilename);
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylistItem> StreamItem(const std::string& iURL) const {
    auto item = MakeRef<TStreamPlaylistItem>(Data());
    item->SetURL(iURL);
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylistItem> Dummy(const std::string& iTitle) const {
    auto item = MakeRef<TDummyPlaylistItem>(Data());
    item->SetTitle(iTitle);
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylist> PlaylistOf(const std::vector<TRef<IPlaylistItem>>& iItems) const {
    TRef<IPlaylist> playlist = NewPlaylist();
    for (const TRef<IPlaylistItem>& item : iItems) playlist->Add(TRef<IInterface>(item.Get()));
    return playlist;
  }

  TempDir Root;
  TRef<TFileTestInstance> Instance;
  std::unique_ptr<TCoreItemClasses> Classes;
};

// The titles of a playlist's items, in order.
inline std::vector<std::string> ItemTitles(const TRef<IPlaylist>& iPlaylist) {
  std::vector<std::string> titles;
  for (int i = 0; i < iPlaylist->GetCount(); ++i) titles.push_back(iPlaylist->GetItem(i)->GetTitle());
  return titles;
}

// The class identifier of an item, as its XML stores it.
inline std::string ClassIDOf(const TRef<IPlaylistItem>& iItem) {
  auto* object = dynamic_cast<TInstanceObject*>(iItem.Get());
  return object != nullptr ? object->GetObjectClassID() : std::string();
}

// Records the calls of the work, and cancels itself at a step when asked to; its sub-indicators
// record into the same log, their calls marked "sub ".
class TRecordingIndicator : public TInterfacedObject, public IProgressIndicator {
 public:
  explicit TRecordingIndicator(int iCancelAtStep = 0, std::shared_ptr<std::vector<std::string>> iLog = nullptr,
                               std::string iPrefix = "")
      : fLog(iLog ? std::move(iLog) : std::make_shared<std::vector<std::string>>()),
        fPrefix(std::move(iPrefix)),
        fCancelAtStep(iCancelAtStep) {}

  void StartProgress() override { Log("start"); }
  void StopProgress() override { Log("stop"); }
  void SetRateMode(TProgressRateMode) override {}
  void SetMax(int64_t iMax) override { Log("max " + std::to_string(iMax)); }
  void SetPosition(int64_t iPosition) override { fPosition = iPosition; }
  void StepIt() override {
    Log("step");
    if (++fPosition == fCancelAtStep) fCanceled = true;
  }
  void SetTitle(const std::string&) override {}
  void SetCurrentItem(const std::string& iItem) override { Log("item " + iItem); }
  void AddMessage(const std::string& iMessage) override { Log("message " + iMessage); }
  TSkipRetryAbort SkipRetryAbort(const std::string&) override { return srtAbort; }
  void Cancel() override { fCanceled = true; }
  bool WasCanceled() override { return fCanceled; }
  TRef<IProgressIndicator> CreateSubIndicator() override {
    return TRef<IProgressIndicator>(MakeRef<TRecordingIndicator>(0, fLog, "sub ").Get());
  }

  const std::vector<std::string>& Calls() const { return *fLog; }

 private:
  void Log(const std::string& iCall) { fLog->push_back(fPrefix + iCall); }
  std::shared_ptr<std::vector<std::string>> fLog;
  std::string fPrefix;
  int fCancelAtStep;
  int64_t fPosition = 0;
  bool fCanceled = false;
};

}  // namespace tarvok::test
