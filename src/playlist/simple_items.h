// The four item kinds that carry no audio file: silence of a duration, the automation break point,
// the command the engine executes when the automation reaches it, and the dummy placeholder.
//
//   TRef<ICommandPlaylistItem> item = CreateCommandPlaylistItem(instance);
//   item->SetCommand("PLAYER 1-1 START;PLAYER 1-2 STOP");
//   item->GetFilteredXML(0);
//   // <PlaylistItem Class="Command"><Command>PLAYER 1-1 START;PLAYER 1-2 STOP</Command><Title>COMMAND</Title>
//   //   <Type>Command</Type><Timing>Excluded</Timing></PlaylistItem>
//
// Break, command and dummy items are neither playable nor cueable: the engine acts on their kind
// and runs their start and stop actions. The silence item plays through the device's file-data
// source over generated silence.
#pragma once

#include <string>

#include "playlist/playable_item.h"

namespace tarvok {

class ISilencePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DA02B967-3352-4158-B11E-DE91B3D5FB2C}");
};

class IBreakPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{100FEBDC-5A8F-4BA6-9300-2A71CC878A2E}");
};

class ICommandPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9407BADF-A30E-43DC-A438-3EC7A3C1573F}");
  // One or more remote commands separated by ";".
  virtual std::string GetCommand() = 0;
  virtual void SetCommand(const std::string& iValue) = 0;
};

class IDummyPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9EEAA260-FBB4-46C4-9078-89CE1C5A119C}");
};

// Silence as long as the duration, with the cue positions, markers, fade and gain of any cueable item.
class TSilencePlaylistItem : public TCueablePlaylistItem,
                             public virtual ISilencePlaylistItem,
                             public virtual IAddablePlaylistItem,
                             public virtual IDBAddablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TSilencePlaylistItem, ClassIDAttribute("Silence"), ClassDescriptionAttribute("Silence"))
  TARVOK_SERIALIZABLE(TSilencePlaylistItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
  // Stored fields take their defaults first, so the kind's own starting values are set here.
  void AfterConstruction() override;

  TPlaylistItemCapabilities GetCapabilities() override;
  // The device's file-data source over silence of the duration; the region devices are not used.
  // Raises EMessage without a device.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  // Adds "Duration should be greater than 0 seconds." for a duration of exactly 0.
  TRef<IStrings> DoConsistencyCheck() override;
};

// Where automatic playback stops.
class TBreakPlaylistItem : public TPlaylistItem,
                           public virtual IBreakPlaylistItem,
                           public virtual IAddablePlaylistItem,
                           public virtual IDBAddablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TBreakPlaylistItem, ClassIDAttribute("Break"),
                          ClassDescriptionAttribute("Automation Break Point"))
  TARVOK_SERIALIZABLE(TBreakPlaylistItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
  void AfterConstruction() override;
};

// Starts excluded from backtiming: it takes no air time.
class TCommandPlaylistItem : public TPlaylistItem,
                             public virtual ICommandPlaylistItem,
                             public virtual IAddablePlaylistItem,
                             public virtual IDBAddablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TCommandPlaylistItem, ClassIDAttribute("Command"), ClassDescriptionAttribute("Command"))
  TARVOK_SERIALIZABLE(TCommandPlaylistItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
  void AfterConstruction() override;

  TPlaylistItemCapabilities GetCapabilities() override { return {}; }
  std::string GetCommand() override { return GetValue(fCommand); }
  void SetCommand(const std::string& iValue) override { SetValueDetails(fCommand, iValue, cdPIItemData); }

 private:
  static void DeclareFields(TFieldDeclarations<TCommandPlaylistItem>& f);
  std::string fCommand;
};

// A placeholder with a title and a duration; it plays nothing.
class TDummyPlaylistItem : public TPlaylistItem,
                           public virtual IDummyPlaylistItem,
                           public virtual IAddablePlaylistItem,
                           public virtual IDBAddablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TDummyPlaylistItem, ClassIDAttribute("Dummy"), ClassDescriptionAttribute("Dummy"))
  TARVOK_SERIALIZABLE(TDummyPlaylistItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
  void AfterConstruction() override;

  TPlaylistItemCapabilities GetCapabilities() override { return {picEditDuration}; }
};

// New items with their default fields, as the typed creators of the factory hand them out.
TRef<ISilencePlaylistItem> CreateSilencePlaylistItem(const TRef<IInstanceData>& iInstance);
TRef<IBreakPlaylistItem> CreateBreakPlaylistItem(const TRef<IInstanceData>& iInstance);
TRef<ICommandPlaylistItem> CreateCommandPlaylistItem(const TRef<IInstanceData>& iInstance);
TRef<IDummyPlaylistItem> CreateDummyPlaylistItem(const TRef<IInstanceData>& iInstance);

}  // namespace tarvok
