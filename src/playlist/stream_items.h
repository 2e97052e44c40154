// The items that play a network stream by its URL: the finite stream item, which plays the stream
// for its duration and then ends like a file, and the endless one, which plays until the stream
// ends, fails, is faded out or stopped.
//
//   auto item = MakeRef<TStreamPlaylistItem>(instance);
//   item->SetURL("http://radio.example/live");
//   item->SetDuration(30);
//   TRef<IAudioSource> source = item->BuildSource(device, nullptr);   // 30 s of the stream
//
// Every source of one URL shares one connection of the device. With pioExpandVariables the URL is
// a %-template, expanded when the source is built. An endless item with Timeout 0 plays silence for
// as long as a dead stream stays dead: nothing ends it but a fade or a stop.
#pragma once

#include <string>

#include "playlist/playable_item.h"

namespace tarvok {

class IURLPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{BFB5D018-66D4-4349-8638-C76ECCA907FE}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
};

class IStreamPlaylistItem : public virtual IURLPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9BAA87CB-EE1C-49FB-8007-4C458E5F5D6F}");
  // Seconds without data until the source reports a time-out; 0 never.
  virtual int32_t GetTimeout() override = 0;
  virtual void SetTimeout(int32_t iValue) = 0;
};

class TStreamPlaylistItem : public TCueablePlaylistItem,
                            public virtual IStreamPlaylistItem,
                            public virtual IAddablePlaylistItem,
                            public virtual IDBAddablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TStreamPlaylistItem, ClassIDAttribute("Stream"), ClassDescriptionAttribute("Stream"))
  TARVOK_SERIALIZABLE(TStreamPlaylistItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
  void AfterConstruction() override;

  TPlaylistItemCapabilities GetCapabilities() override;
  std::string GetURL() override { return GetValue(fURL); }
  void SetURL(const std::string& iValue) override { SetValueDetails(fURL, iValue, cdPIItemData); }
  int32_t GetTimeout() override { return GetValue(fTimeout); }
  void SetTimeout(int32_t iValue) override { SetValueDetails(fTimeout, iValue, cdPIItemData); }
  // The URL.
  std::string GetSummary() override { return GetURL(); }
  // The device's network stream source of the (expanded) URL, as long as the duration; raises what
  // the device raises when the stream cannot be opened.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  // "URL must not be empty.", then "Duration should be greater than 0 seconds.".
  TRef<IStrings> DoConsistencyCheck() override;

 private:
  static void DeclareFields(TFieldDeclarations<TStreamPlaylistItem>& f);
  int32_t fTimeout = 0;
  std::string fURL;
};

class TInfiniteStreamPlaylistItem : public TPlayablePlaylistItem,
                                    public virtual IStreamPlaylistItem,
                                    public virtual IAddablePlaylistItem,
                                    public virtual IDBAddablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TInfiniteStreamPlaylistItem, ClassIDAttribute("InfiniteStream"),
                          ClassDescriptionAttribute("Stream (infinite)"))
  TARVOK_SERIALIZABLE(TInfiniteStreamPlaylistItem, TPlayablePlaylistItem)
 public:
  using TPlayablePlaylistItem::TPlayablePlaylistItem;
  void AfterConstruction() override;

  std::string GetURL() override { return GetValue(fURL); }
  void SetURL(const std::string& iValue) override { SetValueDetails(fURL, iValue, cdPIItemData); }
  int32_t GetTimeout() override { return GetValue(fTimeout); }
  void SetTimeout(int32_t iValue) override { SetValueDetails(fTimeout, iValue, cdPIItemData); }
  // The device's network stream source of the (expanded) URL itself.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  // "URL must not be empty.".
  TRef<IStrings> DoConsistencyCheck() override;

 private:
  static void DeclareFields(TFieldDeclarations<TInfiniteStreamPlaylistItem>& f);
  std::string fURL;
  int32_t fTimeout = 0;
};

}  // namespace tarvok
