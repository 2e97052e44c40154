// Encoder connections: the destinations of the streaming encoder's master signal (servers, the built-in
// server, aircheck files, local outputs), each with its own copy of the signal, and the list that
// holds them and hands them the master.
//
// A connection takes a slave split of the master (it reads what the encoder's graph has made and never
// drives it), mixes the regions it uses down to its own channel count in a mixer of its own, runs its
// own DSP chain on that mixer and hands the mixer to what its kind does (encode, play). The mixer is
// pulled by the silent output at volume 0 (a kind that plays it audibly unmutes it), so it runs in
// real time whether or not anything else reads it. A kind implements DoConnect and DoDisconnect:
//
//   class TAircheckConnection : public TBaseEncoderConnection, ... {
//     void DoConnect() override { ... start an encoder on GetDownmixChannel(); SetState(ecsConnected); }
//     void DoDisconnect() override { ... }
//   };
//   list->SetEncoderStream(masterMixer);   // every connection builds its split and mixer
//   list->SetActive(true);                 // every enabled one connects
#pragma once

#include <cstdint>
#include <string>

#include "audio/bass_tools.h"
#include "classes/config_object.h"
#include "classes/enums.h"
#include "classes/set_of_byte.h"
#include "processing/dsp_interfaces.h"
#include "playlist/templates.h"
#include "processing/dsp_plugin_list.h"

namespace tarvok {

class IPlaylistItem;

TARVOK_ENUM(TEncoderConnectionState, "ecs", (ecsConnected, ecsConnecting, ecsDisconnected, ecsError));

// Change bits of connections (data[0] of "CHANGE"), besides cdCOGeneral and cdCORestartCritical.
inline constexpr uint32_t cdECSettings = 0x1000;
inline constexpr uint32_t cdECState = 0x2000;  // replaces the bits collected in the same update
inline constexpr uint32_t cdECServer = 0x4000;
inline constexpr uint32_t cdECStreamInfo = 0x8000;
inline constexpr uint32_t cdECListeners = 0x10000;

class IEncoderConnection : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FA54A2F5-EB50-43D1-ABCE-91782E7DD920}");
  virtual TRef<IBassMixer> GetEncoderStream() = 0;
  // A new stream replaces the split and mixer (none removes them); the same stream changes nothing.
  virtual void SetEncoderStream(const TRef<IBassMixer>& iValue) = 0;
  virtual std::string GetCustomCaption() = 0;
  virtual void SetCustomCaption(const std::string& iValue) = 0;
  virtual TSetOfByte GetRegions() = 0;
  // Takes effect at the next block of a running split.
  virtual void SetRegions(const TSetOfByte& iValue) = 0;
  virtual TRef<IBassDSPPluginList> GetDSPPlugins() = 0;
  virtual TEncoderConnectionState GetState() = 0;
  virtual int32_t GetListeners() = 0;
  virtual void SetStreamTitle(const std::string& iTitle, bool iImmediately) = 0;
  // Reaches the kind only when the connection uses iRegion. iUpcoming: the item and those due after
  // it as they stood when it started (null: as they stand now).
  virtual void ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion,
                           const TRef<IUpcomingItems>& iUpcoming = nullptr) = 0;
};

class IEncoderConnectionList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{61DA99D4-48CF-4F25-BF6A-8E632F637FD7}");
  virtual TRef<IEncoderConnection> GetItem(int32_t iIndex) = 0;
  virtual TRef<IBassMixer> GetEncoderStream() = 0;
  virtual void SetEncoderStream(const TRef<IBassMixer>& iValue) = 0;
  // Passed to every connection in list order.
  virtual void SetStreamTitle(const std::string& iTitle, bool iImmediately) = 0;
  virtual void ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion,
                           const TRef<IUpcomingItems>& iUpcoming = nullptr) = 0;
};

// The mixing matrix of a connection: M = iOutChans rows, one column per channel of the master
// (iRegionCount regions of iChansPerRegion channels); each used region below iRegionCount gets the
// standard routing of its channels onto M (BuildChannelMatrix), the rest stay 0.
TFloatArray BuildRegionMatrix(const TSetOfByte& iRegions, int iRegionCount, int iChansPerRegion, int iOutChans);

class TBaseEncoderConnection : public TConfigObject, public virtual IEncoderConnection {
  TARVOK_CLASS_ATTRIBUTES(TBaseEncoderConnection, ClassIDAttribute("BaseEncoderConnection"),
                          ClassDescriptionAttribute("Encoder connection"))
  TARVOK_SERIALIZABLE(TBaseEncoderConnection, TConfigObject)
 public:
  // The playback mixer is the silent output's (when the audio module has built it); the DSP chain is
  // active in playout mode only.
  explicit TBaseEncoderConnection(const TRef<IInstanceData>& iInstance);
  // Stops, then frees the split and the mixer.
  void BeforeDestruction() override;

  TRef<IBassMixer> GetEncoderStream() override { return GetValue(fEncoderStream); }
  void SetEncoderStream(const TRef<IBassMixer>& iValue) override;
  std::string GetCustomCaption() override { return GetValue(fCustomCaption); }
  void SetCustomCaption(const std::string& iValue) override { SetValueDetails(fCustomCaption, iValue, cdECSettings); }
  TSetOfByte GetRegions() override { return GetValue(fRegions); }
  void SetRegions(const TSetOfByte& iValue) override;
  TRef<IBassDSPPluginList> GetDSPPlugins() override;
  TEncoderConnectionState GetState() override { return GetValue(fState); }
  int32_t GetListeners() override { return GetValue(fListeners); }
  void SetStreamTitle(const std::string& iTitle, bool iImmediately) override {}
  void ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion,
                   const TRef<IUpcomingItems>& iUpcoming = nullptr) override;
  // The custom caption unless it is empty, else the kind's.
  std::string GetCaption() override;

  // The connection's mixer (0 without an encoder stream), its channel count and when it was made
  // (milliseconds of the steady clock).
  uint32_t GetDownmixChannel() { return GetValue(fDownmix); }
  uint32_t GetSplitterChannel() { return GetValue(fSplitter); }
  int32_t GetEffectiveChannelCount() { return GetValue(fEffectiveChannelCount); }
  int64_t GetDownmixStartTime() { return GetValue(fDownmixStartTime); }
  // The mixer that pulls the connection's mixer (set before the encoder stream).
  void SetPlaybackMixer(const TRef<IBassMixer>& iValue);

 protected:
  void DoActivate() override;
  void DoDeactivate() override;
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual void DoItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const TRef<IUpcomingItems>& iUpcoming) {}

  // Stores the state; a change replaces the bits collected in the update by cdECState.
  void SetState(TEncoderConnectionState iValue);
  void SetListeners(int32_t iValue) { SetValueDetails(fListeners, iValue, cdECListeners); }

  // Unlocked.
  void FreeGraph();
  void BuildGraph();
  void ApplyMatrix();

  TEncoderConnectionState fState = ecsDisconnected;
  int32_t fListeners = 0;
  std::string fCustomCaption;
  TRef<IBassMixer> fPlaybackMixer;
  bool fMuteChannel = true;
  TRef<IBassMixer> fEncoderStream;
  uint32_t fSplitter = 0;
  uint32_t fDownmix = 0;
  int32_t fForcedChannelCount = 0;
  int32_t fEffectiveChannelCount = 0;
  int64_t fDownmixStartTime = 0;
  TSetOfByte fRegions;
  BASS_CHANNELINFO fChannelInfo{};
  TRef<TBassStreamDSPPluginList> fDSPPlugins;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseEncoderConnection>& f) {
    f.NodeName("EncoderConnection");
    f.String("CustomCaption", &TBaseEncoderConnection::fCustomCaption).Change(cdECSettings);
  }
};

class TEncoderConnectionList : public TConfigObjectList, public virtual IEncoderConnectionList {
  TARVOK_CLASS_ATTRIBUTES(TEncoderConnectionList, ClassIDAttribute("EncoderConnectionList"))
  TARVOK_SERIALIZABLE(TEncoderConnectionList, TConfigObjectList)
  TARVOK_PERSISTENT_LIST_GUIDS(IEncoderConnectionList::IID, IEncoderConnection::IID)
 public:
  using TConfigObjectList::TConfigObjectList;

  TRef<IEncoderConnection> GetItem(int32_t iIndex) override;
  TRef<IBassMixer> GetEncoderStream() override { return GetValue(fEncoderStream); }
  void SetEncoderStream(const TRef<IBassMixer>& iValue) override;
  void SetStreamTitle(const std::string& iTitle, bool iImmediately) override;
  void ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion,
                   const TRef<IUpcomingItems>& iUpcoming = nullptr) override;

 protected:
  // A connection gets the list's stream before it goes in (not in a passive list).
  void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override;

 private:
  static void DeclareFields(TFieldDeclarations<TEncoderConnectionList>& f) { f.NodeName("EncoderConnections"); }
  TRef<IBassMixer> fEncoderStream;
};

}  // namespace tarvok
