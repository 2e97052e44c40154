// The cueable source that plays a file, a URL or file data through a device's mixer, with an
// optional tempo and pitch stage (TBassFxMixCueableSource).
//
//   TRef<TBassMixCueableSource> source =
//       CreateFromURL<TBassMixCueableSource>(instance, item, path, device->GetMixer(), 2000);
//   source->Start();   // joins the mixer (through the region matrix where the formats differ)
//   source->Pause();   // leaves it at the frame the mixer's output reached
//
// With a read-ahead length the decoder sits behind the layer's buffered source, so that a mixer
// pulled in real time only copies resident frames; the next jump of a loop or of cue mode is
// hinted to it. Without one (offline renders) the mixer pulls the decoder itself.
#pragma once

#include <atomic>
#include <string>

#include "services/file_data.h"
#include "sound/device_access.h"
#include "sound/file_source.h"
#include "sound/mixer_channel.h"

namespace tarvok {

// What a mix source plays: a location (URL set) or file data (Data set).
struct TMixSourceInput {
  std::string URL;
  TRef<IFileData> Data;
};

// Opens the decoding channel of a file source with iFlags (data still arriving through the layer's
// buffer when the manager caches remote files; oStream then holds the adapter the channel reads).
// Raises Exception "Invalid file location type" for locations other than local files and network
// URLs, EBassAudio "BASS_ChannelGetLength: error %d" for network files of unknown length, and
// EBassAudio with the layer's error text for what it cannot open.
DWORD OpenSourceDecoder(const TMixSourceInput& iInput, DWORD iFlags, IBassManager& iManager, TRef<IStream>& oStream);

// What a source in a device's mixer does at exact frames of its own time line, so that a transition
// sounds on its frame however late the threads that react to it come. All of it runs in mix-time
// syncs, which only flip mixer flags and start a slide.
//
//   next->ArmStart();                                          // in the mixer, paused at its cue-in
//   current->SetStartTrigger(2.5, next->GetArmedChannel());   // next sounds from current's 2.5 s on
//   current->SetTimedEnd(2.6, 0.4, 3.0);                      // fade from 2.6 s over 0.4 s, out at 3.0 s
//   ...
//   next->Start();                                             // the engine's start: it sounds already
class IBassMixTransitions : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C41F7A2E-93B5-4D0C-A86E-2F17B5D9E3C4}");
  // Joins the mixer paused at the current position (a stopped source stands at its cue-in); false
  // when the source plays or cannot join. Armed until it starts, stops or is disarmed.
  virtual bool ArmStart() = 0;
  // Leaves the mixer when armed; one that a trigger started already goes back to where it was armed.
  virtual void DisarmStart() = 0;
  // The channel a trigger starts and the mixer it is in; 0 while not armed.
  virtual DWORD GetArmedChannel() = 0;
  virtual DWORD GetMixerChannel() = 0;
  // Armed and started by a trigger, before the engine's Start.
  virtual bool StartedByTrigger() = 0;
  // When playback reaches iPosition (item seconds) the mixer starts iTarget, an armed source of the
  // same mixer, on that very frame. iTarget 0 removes the trigger.
  virtual void SetStartTrigger(TTimeValue iPosition, DWORD iTarget) = 0;
  // The automatic end: a fade to silence from iFadeAt over iFadeDuration seconds, and leaving the
  // mixer at iCutAt (item seconds; 0 or less: none). The engine's fade at iFadeAt then finds the
  // fade running and keeps it; its end of fade comes as from any fade.
  virtual void SetTimedEnd(TTimeValue iFadeAt, TTimeValue iFadeDuration, TTimeValue iCutAt) = 0;

  // Starts and ends at frames of the output (a fixed time mapped through IOutputClock), in frames
  // of the output's own mixer iClock.Mixer:
  //   TSoundingFrame now;  next->GetSoundingFrame(now);
  //   next->SetOutputStart(now, now.Frame + 5 * now.Rate);         // heard 5 s from now
  //   current->SetOutputEnd(now, now.Frame + 5 * now.Rate, 2.0);   // faded from 3 s, gone at 5 s
  // Where the source's output is now; false when it cannot tell.
  virtual bool GetSoundingFrame(TSoundingFrame& oNow) = 0;
  // An armed source starts at output frame iFrame. False, with nothing set, when the source is not
  // armed or the output has mixed that frame already. The engine's start near that frame (within
  // half a second) leaves the start to it; an earlier one starts at once.
  virtual bool SetOutputStart(const TSoundingFrame& iClock, int64_t iFrame) = 0;
  // A fade to silence over iFadeDuration seconds that ends at output frame iEnd, where the source
  // leaves the mix. The engine's fade near its start finds it planned and keeps it; an earlier one
  // replaces it. False, with nothing set, when the output has mixed the fade's start already; false,
  // leaving the end as it was, while an output end set before is fading.
  virtual bool SetOutputEnd(const TSoundingFrame& iClock, int64_t iEnd, TTimeValue iFadeDuration) = 0;
  // Takes back the output start (unless the engine started the source meanwhile) and end (unless its
  // fade has begun: that one ends where it was set).
  virtual void ClearOutputEvents() = 0;
  // The output frame the start is set for, -1 for none.
  virtual int64_t GetOutputStart() = 0;
};

// What the mix-time syncs of IBassMixTransitions read: atomics only.
struct TMixTransitionInfo {
  std::atomic<DWORD> Channel{0};      // the source's channel in the mixer
  std::atomic<DWORD> StartTarget{0};  // what the start trigger starts
  std::atomic<DWORD> FadeMs{0};
  std::atomic<bool> FadeStarted{false};  // the timed fade or another one runs
  std::atomic<DWORD> OutputFadeMs{0};
  std::atomic<bool> OutputStarted{false};  // the output start's sync ran
  const TBassCallbackInfo* Callbacks = nullptr;
};

class TBassMixCueableSource : public TBaseBassCueableSource, public virtual IBassMixTransitions {
  TARVOK_CLASS_ATTRIBUTES(TBassMixCueableSource, ClassIDAttribute("BassMixCueableSource"))
 public:
  // iBufferMs: the read-ahead per source, 0 for none. The channel is made after construction:
  // Exception "Invalid file location type" for locations other than local files and network URLs,
  // EBassAudio with the layer's error text for files it cannot open, "BASS_ChannelGetLength: error
  // %d" for network files of unknown length. A source that fails releases its mixer again.
  TBassMixCueableSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, TMixSourceInput iInput,
                        const TRef<IBassMixer>& iMixer, DWORD iBufferMs);
  // Fills the read-ahead (at most a few seconds) before the source is handed out.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Plugged into the mixer (also in cue mode), and not armed and waiting for its trigger.
  bool GetIsPlaying() override;
  // Devices that mix (IBassMixPlaybackDevice).
  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  // Moves to the mixer of iDevice; a playing source plays on there from the frame it had reached,
  // with its syncs, volume and fade.
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;

  // For tests and meters: how the channel joins the mixer (0, BASS_MIXER_DOWNMIX or BASS_MIXER_MATRIX).
  DWORD GetMatrixFlags() { return GetValue(fMatrixFlags); }
  // The read-ahead's handle, 0 without one.
  DWORD GetBufferedChannel() { return GetValue(fBuffered); }

  // IBassMixTransitions
  bool ArmStart() override;
  void DisarmStart() override;
  DWORD GetArmedChannel() override;
  DWORD GetMixerChannel() override;
  bool StartedByTrigger() override;
  void SetStartTrigger(TTimeValue iPosition, DWORD iTarget) override;
  void SetTimedEnd(TTimeValue iFadeAt, TTimeValue iFadeDuration, TTimeValue iCutAt) override;
  bool GetSoundingFrame(TSoundingFrame& oNow) override;
  bool SetOutputStart(const TSoundingFrame& iClock, int64_t iFrame) override;
  bool SetOutputEnd(const TSoundingFrame& iClock, int64_t iEnd, TTimeValue iFadeDuration) override;
  void ClearOutputEvents() override;
  int64_t GetOutputStart() override;

 protected:
  void CreateChannel() override;
  // The cueable preparation, then the region matrix of region 0.
  void PrepareChannel() override;
  // A stage between the (buffered) decoder and the mixer; returns the channel the mixer pulls. None
  // here.
  virtual DWORD AddStage(DWORD iChannel) { return iChannel; }

  void DoStart() override;
  // An armed source sounds from where it was armed, however long before its start its trigger fired.
  TTimeValue SoundingSince() override;
  // A timed fade that runs already is kept.
  void DoFadeOut(TTimeValue iDuration) override;
  void DoSetVolume(float iValue) override;
  void OwnEvent(const TRef<IBaseMessage>& iMessage) override;
  // Leaves the mixer at the frame its output reached.
  void DoPause() override;
  // Leaves the mixer, ends a running fade without its end of fade, and rewinds.
  void DoStop() override;
  // Through the mixer while plugged in; a read-ahead that was moved is refilled before the call
  // returns when the source is out of the mixer.
  QWORD ChannelPosition() override;
  void SetChannelPosition(QWORD iBytes) override;
  void HintNextJump(QWORD iBytes) override;

  DWORD fFlags = 0;
  DWORD fBufferMs = 0;
  DWORD fBuffered = 0;

 private:
  void PlugIn(bool iPaused = false);
  void Unplug();
  void Prebuffer();
  // Sets or removes one timed sync on the cue channel.
  void SetTimedSync(HSYNC& ioSync, TTimeValue iPosition, SYNCPROC iProc);
  // A mix-time sync at frame iFrame of the output's mixer; false when the mixer has passed it.
  bool SetOutputSync(HSYNC& ioSync, const TSoundingFrame& iClock, int64_t iFrame, SYNCPROC iProc);
  void RemoveOutputSync(HSYNC& ioSync);
  void ClearOutputStart();
  void ClearOutputEnd();
  // The end-of-slide sync that tells a timed fade's end, while a timed fade is set.
  void UpdateFadeEndSync();
  // Whether the output is heard within half a second of iFrame, or past it.
  bool OutputNear(int64_t iFrame);

  // Armed: in the mixer paused, waiting for a trigger; fArmedAt the byte position it was armed at.
  bool fArmed = false;
  QWORD fArmedAt = 0;
  TMixTransitionInfo fTransitions;
  HSYNC fStartTriggerSync = 0;
  HSYNC fFadeSync = 0;
  HSYNC fFadeEndSync = 0;
  HSYNC fCutSync = 0;
  TTimeValue fFadeAt = 0;
  // The output events: all on the output's mixer fOutputMixer, at output frames.
  DWORD fOutputMixer = 0;
  HSYNC fOutputStartSync = 0;
  HSYNC fOutputFadeSync = 0;
  HSYNC fOutputCutSync = 0;
  int64_t fOutputStart = -1;
  int64_t fOutputFadeAt = -1;

  TMixSourceInput fInput;
  TRef<IBassMixer> fMixer;
  bool fPluggedIn = false;
  DWORD fMatrixFlags = 0;
  TFloatArray fMatrix;
};

// With the tempo and pitch stage for sources of one or two channels.
class TBassFxMixCueableSource : public TBassMixCueableSource {
  TARVOK_CLASS_ATTRIBUTES(TBassFxMixCueableSource, ClassIDAttribute("BassFxMixCueableSource"))
 public:
  using TBassMixCueableSource::TBassMixCueableSource;

  // Whether the tempo stage is there.
  bool HasTempoStage() { return GetValue(fChannel) != GetValue(fCueChannel); }

 protected:
  DWORD AddStage(DWORD iChannel) override;
  // Percent and semitones; a source without the stage keeps its tempo and pitch.
  void DoSetTempo(float iValue) override;
  void DoSetPitch(float iValue) override;
};

// The two ways of making a mix source of class T.
template <class T>
TRef<T> CreateFromURL(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                      const TRef<IBassMixer>& iMixer, DWORD iBufferMs) {
  return MakeRef<T>(iInstance, iItem, TMixSourceInput{iURL, nullptr}, iMixer, iBufferMs);
}
template <class T>
TRef<T> CreateFromFileData(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                           const TRef<IFileData>& iData, const TRef<IBassMixer>& iMixer, DWORD iBufferMs) {
  return MakeRef<T>(iInstance, iItem, TMixSourceInput{"", iData}, iMixer, iBufferMs);
}

}  // namespace tarvok
