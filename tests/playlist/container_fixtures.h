// Fixtures of the container and multi-playlist tests: a cueable test item with a measurable source,
// a region container, an output device that records what it is asked to build, a list of region
// devices, and an instance with the item classes registered.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/list_fixtures.h"
#include "platform/exceptions.h"
#include "playlist/container_item.h"
#include "playlist/multi_playlist.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"
#include "test_util.h"

namespace tarvok::test {

// A cueable source of a fixed duration.
class TMeasuredSource : public TBaseAudioSource {
 public:
  TMeasuredSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, TTimeValue iDuration)
      : TBaseAudioSource(iInstance, iItem), fLength(iDuration) {}
  TAudioSourceCapabilities GetCapabilities() override { return {ascCueable}; }

 protected:
  TTimeValue DoGetDuration() override { return fLength; }

 private:
  TTimeValue fLength;
};

// A cueable item whose source measures SourceDuration seconds; a comment "broken" makes the build fail.
class TToneItem : public TCueablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TToneItem, ClassIDAttribute("Tone"), ClassDescriptionAttribute("Tone"))
  TARVOK_SERIALIZABLE(TToneItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override {
    ++Builds;
    if (GetComment() == "broken") throw EMessage("Cannot open the tone");
    return TRef<IAudioSource>(MakeRef<TMeasuredSource>(fInstance, TRef<IPlaylistItem>(this), SourceDuration).Get());
  }
  std::atomic<int> Builds{0};
  std::atomic<double> SourceDuration{60};
};

// One playlist per region it was given content for.
class TRegionsItem : public TCueablePlaylistItem, public virtual IRegionContainerPlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TRegionsItem, ClassIDAttribute("Regions"), ClassDescriptionAttribute("Regions"))
  TARVOK_SERIALIZABLE(TRegionsItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
  bool HasContent(uint8_t iRegion) override { return Content.count(iRegion) > 0; }
  TRef<IPlaylist> GetContent(uint8_t iRegion) override { return Content.at(iRegion); }
  TAutoFillMethod GetAutoFillMethod() override { return afmNone; }
  void SetAutoFillMethod(TAutoFillMethod) override {}
  TRef<IPlaylistItem> GetFiller() override { return nullptr; }
  void SetFiller(const TRef<IPlaylistItem>&) override {}
  // The content shares the item's lock and moves with it, as a region container's does.
  void SetContent(uint8_t iRegion, const TRef<IPlaylist>& iList) {
    iList->SetSharedLock(CurrentLock());
    Content[iRegion] = iList;
  }
  std::map<uint8_t, TRef<IPlaylist>> Content;

 protected:
  void DoSetSharedLock(const TRef<IMutex>& iValue) override {
    TCueablePlaylistItem::DoSetSharedLock(iValue);
    for (const auto& [region, list] : Content) list->SetSharedLock(iValue);
  }
};

// A multi source as the audio layer would build it.
class TFakeMultiSource : public TBaseAudioSource, public virtual IMultiAudioSource {
 public:
  TFakeMultiSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem)
      : TBaseAudioSource(iInstance, iItem) {}
  TTimeValue GetMinCueIn() override { return 0; }
  TTimeValue FindPreviousOffset(TTimeValue, TTimeValue) override { return 0; }
  TTimeValue FindNextOffset(TTimeValue, TTimeValue) override { return 0; }
  TTimeValue GetItemOffset(int) override { return 0; }
  void SyncPlaylist(const TRef<IMultiPlaylist>&) override {}
};

// Records the multi-source builds asked of it: "multi <regions> <failsafe> <entries>" and
// "multiregion <failsafe> <entries>".
class TRecordingContainerDevice : public TInterfacedObject, public virtual IPlaybackDevice {
 public:
  explicit TRecordingContainerDevice(TRef<IInstanceData> iInstance, bool iMultiRegion = false)
      : fInstance(std::move(iInstance)), fMultiRegion(iMultiRegion) {}
  TPlaybackDeviceCapabilities GetCapabilities() override {
    return fMultiRegion ? TPlaybackDeviceCapabilities{pdcMultiRegion} : TPlaybackDeviceCapabilities{};
  }
  TRef<IMultiAudioSource> BuildMultiSource(const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
                                           const TSetOfByte& iRegions, bool iFailsafe) override {
    return Record("multi " + SetOfByteToString(iRegions) + (iFailsafe ? " failsafe " : " strict ") +
                      std::to_string(iItems->GetCount()),
                  iItem);
  }
  TRef<IMultiAudioSource> BuildMultiRegionSource(const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
                                                 bool iFailsafe) override {
    return Record(std::string("multiregion") + (iFailsafe ? " failsafe " : " strict ") +
                      std::to_string(iItems->GetCount()),
                  iItem);
  }
  TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>&, const TRef<IFileData>&) override {
    throw EMessage("not used here");
  }
  TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>&, const std::string&) override {
    throw EMessage("not used here");
  }

  std::vector<std::string> Calls;
  std::vector<TRef<IAudioSource>> Built;

 private:
  TRef<IMultiAudioSource> Record(const std::string& iCall, const TRef<IPlaylistItem>& iItem) {
    Calls.push_back(iCall);
    TRef<TFakeMultiSource> source = MakeRef<TFakeMultiSource>(fInstance, iItem);
    Built.push_back(TRef<IAudioSource>(source.Get()));
    return TRef<IMultiAudioSource>(source.Get());
  }

  TRef<IInstanceData> fInstance;
  bool fMultiRegion;
};

// The region outputs of a player, as the device assignment hands them to an item.
class TRegionDevices : public TBaseList, public virtual IPlaybackDeviceList {
 public:
  using TBaseList::Equals;
  using TBaseList::TBaseList;
  int IndexOfID(const std::string&) override { return -1; }
  TRef<IAudioDevice> GetAudioDevice(int) override { return nullptr; }
  bool Equals(const TRef<IAudioDeviceList>&) override { return false; }
  void DeleteByDeviceClass(const std::string&) override {}
  TRef<IPlaybackDevice> GetItem(int iIndex) override { return Supports<IPlaybackDevice>(GetListItem(iIndex)); }
  std::vector<TRef<TRecordingContainerDevice>> Devices;
};

inline TRef<TRegionDevices> MakeRegionDevices(const TRef<IInstanceData>& iInstance,
                                              std::vector<TRef<TRecordingContainerDevice>> iDevices) {
  TRef<TRegionDevices> list = MakeRef<TRegionDevices>(iInstance);
  list->Devices = std::move(iDevices);
  for (const auto& device : list->Devices) list->Add(TRef<IPlaybackDevice>(device.Get()));
  return list;
}

// An instance without modules: the item classes the tests need are registered by hand.
struct ContainerInstance : ::testing::Test {
  TempDir Root;
  TRef<test::TPlaylistTestInstance> Instance;

  ContainerInstance() {
    std::filesystem::create_directories(Root / "config");
    Instance = test::TPlaylistTestInstance::Create(Root.Path().string(), "playout");
    Instance->SetOptions(0);
    IFactory* factory = Instance->GetFactory();
    factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TToneItem>(), 0);
    factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TContainerPlaylistItem>(), 0);
    factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TBreakPlaylistItem>(), 0);
    factory->RegisterClass(ICueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);
  }
  void TearDown() override {
    Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }

  // A tone of iDuration seconds with the given cue-in and start next (0: not set).
  TRef<TToneItem> Tone(const std::string& iTitle, TTimeValue iDuration, TTimeValue iCueIn = 0,
                       TTimeValue iStartNext = 0) {
    TRef<TToneItem> item = MakeRef<TToneItem>(Data());
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    item->SetCuePosition(ptCueIn, iCueIn);
    item->SetCuePosition(ptStartNext, iStartNext);
    return item;
  }
  TRef<IPlaylist> PlaylistOf(const std::vector<TRef<IPlaylistItem>>& iItems) {
    TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Data());
    for (const TRef<IPlaylistItem>& item : iItems) playlist->Add(TRef<IInterface>(item.Get()));
    return TRef<IPlaylist>(playlist.Get());
  }
};

inline TRef<IPlaylistItem> AsItem(IPlaylistItem* iItem) { return TRef<IPlaylistItem>(iItem); }

}  // namespace tarvok::test
