// Fixtures for the tests of source controls and what plays through them: a cueable source the test
// moves by hand (position, markers, end, end of fade), an item whose source the test decides, a
// recorder of the controls' and players' notifications, a test mix device and a player command
// handler.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/player_control.h"
#include "engine/source_control.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "sound/source_fixtures.h"

namespace tarvok::test {

// A cueable source without a sound: the test sets where it stands and what it reaches. It cannot
// loop by itself unless told to.
class TFakeCueSource : public TBaseAudioSource, public virtual ILevelInfo {
 public:
  TFakeCueSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, TTimeValue iDuration)
      : TBaseAudioSource(iInstance, iItem), fDuration(iDuration) {
    ++Live;
  }
  ~TFakeCueSource() override { --Live; }
  TAudioSourceCapabilities GetCapabilities() override {
    return CanLoop ? TAudioSourceCapabilities{ascCueable, ascLoop} : TAudioSourceCapabilities{ascCueable};
  }
  int32_t GetLevelChannelCount() override { return 2; }
  bool GetLevels(TLevelArray& oLevels) override {
    oLevels = {0.25f, 0.5f};
    return true;
  }

  // Playback passes a cue point, the file ends, a fade ends: the notification the source sends.
  void Reach(TCuePositionType iType) {
    InUpdate(*this, [&] { QueueNotification("AUDIOSOURCE_MARKER", {Variant(static_cast<int32_t>(iType))}); });
  }
  // The end and a fade's end as a real source's event handler meets them: the item's read lock
  // first, then the source's (the order the engine keeps is playlist, control, source).
  void EndOfFile() { InItemThenSource([&] { DoEOF(); }); }
  // The end as a real source meets it: through its own queue, on the dispatch thread.
  void PostEndOfFile() { fInstance->GetMessageDispatcher()->PostMessage(GetMessageHandle(), NewMessage("FAKE_EOF", 0)); }
  void EndOfFade() { InItemThenSource([&] { DoEndOfFade(); }); }
  template <class F>
  void InItemThenSource(F&& iWork) {
    TReadLock item(*fItem);
    InUpdate(*this, std::forward<F>(iWork));
  }
  // The warning marker in the cue data the source was given, or none.
  TRef<ICueDataItem> WarningMarker() {
    TRef<ICueData> markers = GetOwnCueData();
    for (int i = 0; i < markers->GetCount(); ++i)
      if (Supports<IEOFWarningCueDataItem>(markers->GetItem(i))) return markers->GetItem(i);
    return nullptr;
  }

  // How many fake sources exist: a test sees its sources go.
  static inline std::atomic<int> Live{0};
  bool CanLoop = false;
  std::atomic<bool> EndPosted{false};  // the handler of PostEndOfFile has started
  // Guarded by the source's lock.
  std::vector<TTimeValue> Fades;
  int Starts = 0, Pauses = 0, Stops = 0;

 protected:
  void DoStart() override { ++Starts; }
  void DoPause() override { ++Pauses; }
  void DoStop() override { ++Stops; }
  void DoFadeOut(TTimeValue iDuration) override { Fades.push_back(iDuration); }
  TTimeValue DoGetDuration() override { return fDuration; }
  TTimeValue DoGetPosition() override { return fPosition; }
  void DoSetPosition(TTimeValue iValue) override { fPosition = iValue; }
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    TBaseAudioSource::DoProcessMessage(iMessage);
    if (Deleting() || iMessage->GetSender() != 0 || iMessage->GetMessageType() != "FAKE_EOF") return;
    EndPosted = true;
    DeliverOwnEvent(iMessage);
  }
  void OwnEvent(const TRef<IBaseMessage>&) override { DoEOF(); }

 private:
  TTimeValue fDuration;
  TTimeValue fPosition = 0;
};

// A cueable item whose source the test's builder makes (a fake, a file on a test device, a failure).
class TSourceItem : public TCueItem {
  TARVOK_CLASS_ATTRIBUTES(TSourceItem, ClassIDAttribute("SourceItem"), ClassDescriptionAttribute("Source Item"))
  TARVOK_SERIALIZABLE(TSourceItem, TCueItem)
 public:
  using TBuilder = std::function<TRef<IAudioSource>(TSourceItem& iItem, const TRef<IPlaybackDevice>& iDevice)>;
  using TCueItem::TCueItem;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) override {
    ++Builds;
    if (!Builder) throw EMessage("No builder");
    return Builder(*this, iDevice);
  }
  TRef<IPlaylistItem> AsItem() { return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(this)); }

  TBuilder Builder;
  std::atomic<int> Builds{0};
};

// Records, as lines, the notifications of the controls it observes, synchronously; change
// notifications of controls and players are left out. Data values follow the type, separated by spaces.
class TControlRecorder {
 public:
  explicit TControlRecorder(IMessageDispatcher& iDispatcher) : fDispatcher(iDispatcher) {
    fHandle = fDispatcher.CreateQueue(
        [this](const TRef<IBaseMessage>& m) {
          if (m->GetMessageType().ends_with("CONTROL_CHANGE")) return;
          std::string line = m->GetMessageType();
          for (int i = 0; i < m->GetDataCount(); ++i) {
            const Variant& v = m->GetData(i);
            line += " " + (v.Type() == TVarType::Interface ? std::string("<item>") : v.AsString());
          }
          std::lock_guard guard(fLock);
          fLines.push_back(line);
        },
        true);
  }
  ~TControlRecorder() { fDispatcher.DeleteQueue(fHandle); }
  void Observe(IObservable& iObject) { iObject.AddObserver(fHandle); }
  std::vector<std::string> Take() {
    std::lock_guard guard(fLock);
    return std::exchange(fLines, {});
  }

 private:
  IMessageDispatcher& fDispatcher;
  TMessageHandle fHandle;
  std::mutex fLock;
  std::vector<std::string> fLines;
};

// A player command handler that does each basic command at once, as a playlist in assist mode would
// without its rules.
inline bool PassPlayerCommands(TPlayerControl& iPlayer, TPlayerCommand iCommand) {
  switch (iCommand) {
    case pcStart: return iPlayer.DoStart();
    case pcPause: return iPlayer.DoPause();
    case pcStop: iPlayer.DoStop(); return true;
    case pcReset: iPlayer.DoReset(); return true;
    case pcFadeOut: iPlayer.DoFadeOut(); return true;
    case pcClose: iPlayer.DoClose(); return true;
    case pcPFLOn: iPlayer.DoSetPFL(true); return true;
    case pcPFLOff: iPlayer.DoSetPFL(false); return true;
    default: return false;
  }
}

// A stereo mix device over channels iOffset and iOffset + 1 of an offline output, "TEST:<offset>".
inline TRef<TBassMixerPlaybackDevice> MakeTestMixDevice(const TRef<IInstanceData>& iInstance,
                                                        const TRef<TOfflineOutput>& iOutput, int iOffset) {
  return MakeRef<TBassMixerPlaybackDevice>(
      iInstance, TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(iOutput.Get()),
                                       .ChannelOffset = iOffset,
                                       .ChannelCount = 2,
                                       .RegionCount = 1,
                                       .DeviceClass = "TEST",
                                       .ID = "TEST:" + std::to_string(iOffset),
                                       .DisplayName = "Test output",
                                       .Summary = "",
                                       .SourceBufferMs = 0});
}

// The stereo mix device "NOAUDIO" over the first two channels of a silent output, added to the
// instance's playback devices and assigned, as the program's silent device is.
template <class TInstance>
TRef<TBassMixerPlaybackDevice> AddSilentStereoOutput(TInstance& ioInstance, const TRef<IInstanceData>& iData,
                                                     const TRef<TBassNoAudioMixer>& iSilent) {
  TRef<TBassMixerPlaybackDevice> device = MakeRef<TBassMixerPlaybackDevice>(
      iData, TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(iSilent.Get()),
                                   .ChannelOffset = 0,
                                   .ChannelCount = 2,
                                   .RegionCount = 1,
                                   .DeviceClass = "NOAUDIO",
                                   .ID = "NOAUDIO",
                                   .DisplayName = "No audio",
                                   .Summary = ""});
  ioInstance.GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.Get())));
  ioInstance.GetDeviceConfig()->UpdateDevices();
  return device;
}

// An engine instance with a recorder of control notifications and makers of items and controls.
struct TControlWorld : TSourceWorld {
  TControlRecorder Controls{*Instance->GetMessageDispatcher()};
  // The tick count the controls see, in ms.
  std::atomic<int64_t> Ticks{1000};

  // Waits until sources and controls have handled what reached them (a marker passes a source, then
  // its control, then whatever the control posts).
  void SettleAll() {
    audio::WaitForDeliveredSyncs();
    for (int round = 0; round < 3; ++round) Quiesce(Instance->GetMessageDispatcher().Get());
  }
  std::vector<std::string> TakeControls() {
    SettleAll();
    return Controls.Take();
  }
  TRef<TSourceItem> SourceItem(const std::string& iTitle = "Jingle") {
    TRef<TSourceItem> item = MakeRef<TSourceItem>(Data());
    item->SetTitle(iTitle);
    return item;
  }
  // An item of iDuration seconds whose source is a fake; the fake is stored in oSource.
  TRef<TSourceItem> FakeItem(TTimeValue iDuration, TRef<TFakeCueSource>& oSource,
                             std::initializer_list<std::pair<TCuePositionType, TTimeValue>> iCues = {}) {
    TRef<TSourceItem> item = SourceItem();
    item->SetDuration(iDuration);
    for (const auto& [type, position] : iCues) item->SetCuePosition(type, position);
    TRef<TFakeCueSource>* out = &oSource;
    item->Builder = [this, iDuration, out](TSourceItem& iItem, const TRef<IPlaybackDevice>&) {
      *out = MakeRef<TFakeCueSource>(Data(), iItem.AsItem(), iDuration);
      return TRef<IAudioSource>(out->Get());
    };
    return item;
  }
  // A control of class T over iItem, observed by the recorder and counting with the world's ticks.
  template <class T>
  TRef<T> Control(const TRef<TSourceItem>& iItem, const TRef<IPlaybackDevice>& iDevice = nullptr) {
    TRef<T> control = MakeSourceControl<T>(Data(), iItem->AsItem(), iDevice, nullptr);
    control->SetTickSource([this] { return Ticks.load(); });
    Controls.Observe(*control);
    return control;
  }
};

}  // namespace tarvok::test
