// The items that relay a live input (one of the instance's record devices) into a playlist: the
// finite live feed, which relays the input for its duration and then ends like a file, and the
// endless one, which relays it until it is faded out or stopped.
//
//   auto item = MakeRef<TFiniteLiveFeedPlaylistItem>(instance);
//   item->SetRecordDevice("BASS:0");
//   item->SetDelay(2.5);
//   item->SetDuration(120);
//   TRef<IAudioSource> source = item->BuildSource(device, nullptr);   // 120 s, heard 2.5 s late
//
// The source holds the input open for its life; the item itself never opens it. The data time-out
// is the item's "$TIMEOUT" attribute (default 10 s).
#pragma once

#include <string>

#include "playlist/playable_item.h"

namespace tarvok {

class ILiveFeedPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F60108C3-8935-49CF-B406-F71A5DD7C970}");
  // The input's device ID; empty: none chosen.
  virtual std::string GetRecordDevice() = 0;
  virtual void SetRecordDevice(const std::string& iValue) = 0;
  // Seconds the input is heard late.
  virtual TTimeValue GetDelay() = 0;
  virtual void SetDelay(TTimeValue iValue) = 0;
};

class IFiniteLiveFeedPlaylistItem : public virtual ILiveFeedPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C5E89B38-42FD-477D-9ADD-07872F9155C8}");
};

class IInfiniteLiveFeedPlaylistItem : public virtual ILiveFeedPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F5C1F595-11FD-4281-A6F1-260561AB025D}");
};

// The source of the input an item names: EMessage "Record device is not set." without one,
// "Invalid record device: %s" for an ID the instance does not list, else what the device raises.
TRef<IAudioSource> BuildLiveFeedSource(ILiveFeedPlaylistItem& iItem, const TRef<IInstanceData>& iInstance,
                                       const TRef<IPlaybackDevice>& iDevice);

class TFiniteLiveFeedPlaylistItem : public TCueablePlaylistItem,
                                    public virtual IFiniteLiveFeedPlaylistItem,
                                    public virtual IAddablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TFiniteLiveFeedPlaylistItem, ClassIDAttribute("LiveFeed"),
                          ClassDescriptionAttribute("Live Feed"))
  TARVOK_SERIALIZABLE(TFiniteLiveFeedPlaylistItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
  void AfterConstruction() override;

  TPlaylistItemCapabilities GetCapabilities() override;
  std::string GetRecordDevice() override { return GetValue(fRecordDevice); }
  void SetRecordDevice(const std::string& iValue) override { SetValueDetails(fRecordDevice, iValue, cdPIItemData); }
  TTimeValue GetDelay() override { return GetValue(fDelay); }
  void SetDelay(TTimeValue iValue) override { SetValueDetails(fDelay, iValue, cdPIItemData); }
  // The input's source, as long as the duration.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  // "Duration should be greater than 0 seconds.".
  TRef<IStrings> DoConsistencyCheck() override;

 private:
  static void DeclareFields(TFieldDeclarations<TFiniteLiveFeedPlaylistItem>& f);
  std::string fRecordDevice;
  TTimeValue fDelay = 0;
};

class TInfiniteLiveFeedPlaylistItem : public TPlayablePlaylistItem,
                                      public virtual IInfiniteLiveFeedPlaylistItem,
                                      public virtual IAddablePlaylistItem,
                                      public virtual IDBAddablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TInfiniteLiveFeedPlaylistItem, ClassIDAttribute("InfiniteLiveFeed"),
                          ClassDescriptionAttribute("Live Feed (infinite)"))
  TARVOK_SERIALIZABLE(TInfiniteLiveFeedPlaylistItem, TPlayablePlaylistItem)
 public:
  using TPlayablePlaylistItem::TPlayablePlaylistItem;
  void AfterConstruction() override;

  std::string GetRecordDevice() override { return GetValue(fRecordDevice); }
  void SetRecordDevice(const std::string& iValue) override { SetValueDetails(fRecordDevice, iValue, cdPIItemData); }
  TTimeValue GetDelay() override { return GetValue(fDelay); }
  void SetDelay(TTimeValue iValue) override { SetValueDetails(fDelay, iValue, cdPIItemData); }
  // The input's source itself.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 private:
  static void DeclareFields(TFieldDeclarations<TInfiniteLiveFeedPlaylistItem>& f);
  std::string fRecordDevice;
  TTimeValue fDelay = 0;
};

}  // namespace tarvok
