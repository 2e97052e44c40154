// Sources that run on a clock of their own: the silence source, which plays nothing for a given
// duration, and the slave source, such a clock that drives other sources (a stream, a live input,
// the parts of a container) and gives them a fixed duration.
//
//   TRef<TSilenceAudioSource> pause = MakeRef<TSilenceAudioSource>(instance, 2.0, item);
//   pause->Start();       // "AUDIOSOURCE_EOF" about 2 s later, position then 2.0
//   pause->FadeOut(0.5);  // or, while playing: "AUDIOSOURCE_ENDOFFADE" 0.5 s on, and no end after it
//
//   TRef<TSlaveAudioSource> timed = MakeRef<TSlaveAudioSource>(instance, streamSource, 180.0, item);
//   timed->Start();     // starts the stream; after 180 s stops it and posts "AUDIOSOURCE_EOF"
//
// The clock thread sleeps until the next moment something is due (the end, the end of a fade, the
// next marker) and is woken whenever start, position, fade or markers change; its position, fade
// and end checks run inside the source's update lock, so they never interleave with the engine's
// calls. Destroying the source ends the thread first and waits for it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classes/simple_thread.h"
#include "playlist/audio_source.h"

namespace tarvok {

class TSilenceAudioSource : public TBaseAudioSource, public virtual ILevelInfo {
  TARVOK_CLASS_ATTRIBUTES(TSilenceAudioSource, ClassIDAttribute("SilenceAudioSource"))
 public:
  // iDuration in seconds; iItem may be null.
  TSilenceAudioSource(const TRef<IInstanceData>& iInstance, TTimeValue iDuration, const TRef<IPlaylistItem>& iItem);
  ~TSilenceAudioSource() override;
  // Starts the clock thread.
  void AfterConstruction() override;
  // Marks the source deleting, then ends the clock thread and waits for it.
  void BeforeDestruction() override;

  TAudioSourceCapabilities GetCapabilities() override { return {ascCueable}; }
  bool CanChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override { return true; }
  void ChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override {}
  void SetCueData(const TRef<ICueData>& iValue) override;
  void SetTickSource(TTickSource iValue) override;

  // ILevelInfo: one channel, always silent.
  int32_t GetLevelChannelCount() override { return 1; }
  bool GetLevels(TLevelArray& oLevels) override;

  // One pass of the clock on the calling thread, as the clock thread runs it at each deadline:
  // markers passed since the last pass, the end of a fade, the end of the audio. Tests that give
  // the source their own tick source step time with it.
  void RunClock();

 protected:
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoFadeOut(TTimeValue iDuration) override;
  TTimeValue DoGetDuration() override;
  // While playing, the position the clock has reached by now.
  TTimeValue DoGetPosition() override;
  void DoSetPosition(TTimeValue iValue) override;
  // Also wakes the clock: a message may be a change of the markers.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;

  // Wakes the clock thread so that it computes its next deadline anew.
  void WakeClock();

  // Guarded by the lock. Seconds; fLastPosition and fFadeEnd are -1 when unset.
  TTimeValue fDuration;
  TTimeValue fPosition = 0;
  TTimeValue fLastPosition = -1;
  TTimeValue fFadeEnd = -1;
  // The tick at which position 0 would have been (signed: a position set beyond the ticks run so
  // far puts it before tick 0).
  int64_t fVirtualStartTime = 0;

 private:
  // The clock's pass with the lock held; returns the milliseconds until the next deadline
  // (kNoDeadline when nothing is due).
  uint32_t ClockPass();
  // The position by the clock at tick iNow.
  TTimeValue ClockPosition(uint64_t iNow) const;

  std::unique_ptr<TSimpleThread> fThread;
};

class TSlaveAudioSource : public TSilenceAudioSource {
  TARVOK_CLASS_ATTRIBUTES(TSlaveAudioSource, ClassIDAttribute("SlaveAudioSource"))
 public:
  TSlaveAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IAudioSource>& iSlave, TTimeValue iDuration,
                    const TRef<IPlaylistItem>& iItem);
  TSlaveAudioSource(const TRef<IInstanceData>& iInstance, std::vector<TRef<IAudioSource>> iSlaves,
                    TTimeValue iDuration, const TRef<IPlaylistItem>& iItem);

  // ascCueable, and ascDynamicTitle when the first slave has it.
  TAudioSourceCapabilities GetCapabilities() override;
  // True when every slave can change (also with none).
  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;

  // The channels of the slaves that have level meters, in slave order.
  int32_t GetLevelChannelCount() override;
  // The slaves' levels joined; a slave without levels adds nothing. Always true.
  bool GetLevels(TLevelArray& oLevels) override;

 protected:
  // The clock's start, then each slave's; when a slave cannot start, those already started are
  // stopped again before the error goes on, so that none plays on unattended.
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoFadeOut(TTimeValue iDuration) override;
  // Each slave stops, then the base behaviour.
  void DoEOF() override;
  void DoEndOfFade() override;
  void DoSetVolume(float iValue) override;
  // The clock's position, then each cueable slave's.
  void DoSetPosition(TTimeValue iValue) override;
  // Each slave gets the options without asoLoop.
  void DoSetOptions(const TAudioSourceOptions& iValue) override;
  std::string DoGetDynamicTitle() override;

 private:
  // Calls iCall for every slave in order; an error of one does not keep the others from their
  // turn, and the first error goes on afterwards.
  template <class F>
  void ForEachSlave(F&& iCall);

  // Fixed at creation.
  const std::vector<TRef<IAudioSource>> fSlaveSources;
  std::vector<TRef<ILevelInfo>> fSlaveSourcesLevelInfo;
};

}  // namespace tarvok
