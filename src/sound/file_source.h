// The sources over channels of the audio layer: volume, amplification and fades (TBaseBassSource),
// and for files the cue points as channel syncs, automatic loops, the fade-in ramp, the volume
// envelope, the end signal and cue mode (TBaseBassCueableSource).
//
// How a concrete source plugs in (the mixer sources do so): it makes the channel in CreateChannel
// and decides how the channel reaches an output in DoStart, DoPause and DoStop:
//
//   class TCardSource : public TBaseBassCueableSource {
//    protected:
//     void CreateChannel() override {
//       fChannel = BASS_StreamCreateFile(false, fPath.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
//     }                                            // 0 is fine: the preparation raises the layer's error
//     void DoStart() override { ... }             // plug the channel in, set the volume
//   };
//   TRef<TCardSource> source = MakeRef<TCardSource>(instance, item);   // channel made and prepared
//
// Two channels may be involved. fChannel is the one an output pulls: volume, slides, the end of the
// audio and levels live there. fCueChannel carries the item's own time line: cue syncs, loop jumps,
// the amplification and the envelopes. It is fChannel itself unless a tempo stage sits on top, whose
// own frame count no longer is item time; then it is the stage's source.
//
// The layer reports on its threads; the callbacks post "BASS_EOF", "BASS_ENDOFFADE",
// "BASS_MARKERSYNC" and "BASS_CUESYNC" to the source's own queue (bass_callbacks.h), and the source
// turns them into "AUDIOSOURCE_EOF", "AUDIOSOURCE_ENDOFFADE", "AUDIOSOURCE_MARKER" [cue position
// type] and the cue-data notifications of its base, on the dispatcher thread, under its lock.
#pragma once

#include <array>
#include <atomic>

#include "audio/bass.h"
#include "classes/stream.h"
#include "playlist/audio_source.h"
#include "sound/audio_manager.h"
#include "sound/cue_syncs.h"
#include "sound/source_callbacks.h"

namespace tarvok {

class IBassAudioSource : public virtual IAudioSource {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8F3C2B7E-61D4-4B0F-9E2A-5C7D13A84F60}");
  // The channel an output pulls.
  virtual DWORD GetChannel() = 0;
};

class TBaseBassSource : public TBaseAudioSource, public virtual ILevelInfo, public virtual IBassAudioSource {
  TARVOK_CLASS_ATTRIBUTES(TBaseBassSource, ClassIDAttribute("BaseBassSource"))
 public:
  // Raises Exception "BassManager module not found" without the audio module.
  TBaseBassSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem);
  ~TBaseBassSource() override;
  // Makes the channel (CreateChannel) and prepares it; raises EBassAudio when either fails, and the
  // source is then freed with what it had made.
  void AfterConstruction() override;
  // Marks the source deleting, clears its markers, frees the channel (its syncs and effects go with
  // it, a running callback is waited for), then the base goes.
  void BeforeDestruction() override;

  DWORD GetChannel() override { return GetValue(fChannel); }

  // ILevelInfo: left and right, scaled by the volume; false while the channel has no level.
  int32_t GetLevelChannelCount() override { return 2; }
  bool GetLevels(TLevelArray& oLevels) override;

 protected:
  // Sets fChannel (0 with the layer's error code set when it failed, or raises) and, when a stage
  // on top of it changes its time, fCueChannel. Runs once, from AfterConstruction.
  virtual void CreateChannel() = 0;
  // Reads the channel's format, attaches the amplification, applies the item; under the lock.
  virtual void PrepareChannel();
  // Flags added to the marker and cue-data syncs. 0: the posting callbacks never run at mix time
  // (the layer delivers them at their exact frame all the same).
  virtual DWORD ExtraSyncFlags() { return 0; }

  TRef<ICueData> CreateCueData() override;
  // The marker syncs are set at the copied positions.
  void MarkerPositionsTaken() override;
  void DoFadeOut(TTimeValue iDuration) override;
  void DoSetVolume(float iValue) override;
  void DoSetAmplification(float iValue) override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void OwnEvent(const TRef<IBaseMessage>& iMessage) override;

  // Ends a running fade-out without its end of fade: the sync goes, the volume is set to the
  // source's volume. A stop calls it, so that no end of fade stops a later playback.
  void CancelFade();
  // The gain of the source's volume.
  float VolumeGain() const;
  // A sync the layer refused: a warning naming the item and what the sync was for.
  void WarnSyncRefused(const std::string& iWhat, int iError);

  // Guarded by the lock.
  DWORD fChannel = 0;
  DWORD fCueChannel = 0;
  BASS_CHANNELINFO fChannelInfo;
  TRef<IBassManager> fManager;
  // The channel is a mixer's source: its levels are read through the mixer.
  bool fMixed = false;
  HSYNC fEOFSync = 0;
  HSYNC fEndOfFadeOutSync = 0;
  TBassCallbackInfo fCallbackInfo;
  HFX fAmplificationFX = 0;
};

class TBaseBassCueableSource : public TBaseBassSource {
  TARVOK_CLASS_ATTRIBUTES(TBaseBassCueableSource, ClassIDAttribute("BaseBassCueableSource"))
 public:
  TBaseBassCueableSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem);

  TAudioSourceCapabilities GetCapabilities() override { return {ascCueable, ascCueMode, ascLoop}; }
  // Repeats the 0.1 s from iPosition until CueModeOff, plugged in (DoStart) but not playing for the
  // base; positions read iPosition and position changes are ignored meanwhile.
  void CueModeOn(TTimeValue iPosition) override;
  // Ends the repetition. A source that the base does not count as playing is taken out (DoPause,
  // keeping the position), so that a preview never goes on sounding unnoticed; a Start then
  // continues from there.
  void CueModeOff() override;
  // Item time at channel position 0 (seconds); the cue syncs move with it.
  void SetCueOffset(TTimeValue iValue);

 protected:
  // The base's preparation, then the end syncs and the markers' channel.
  void PrepareChannel() override;
  // Cue syncs for the item's cue positions that changed, the loop values, the fade-in ramp.
  void ItemChanged() override;
  // Reads the item's cue points (waiting for its lock, or else only trying it) and moves the syncs
  // and the fade-in ramp to them and to the cue offset.
  void ApplyCuePositions(bool iWaitForItem);
  // Stores the options; asoLoop decides the loops.
  void DoSetOptions(const TAudioSourceOptions& iValue) override;
  TTimeValue DoGetDuration() override;
  // The cue-mode position in cue mode, else ChannelPosition.
  TTimeValue DoGetPosition() override;
  // Ignored in cue mode.
  void DoSetPosition(TTimeValue iValue) override;
  void DoSetVolumeEnvelope(const TRef<IEnvelope>& iValue) override;

  // The byte position heard (mixer sources: what the mixer's output reached while plugged in).
  virtual QWORD ChannelPosition();
  virtual void SetChannelPosition(QWORD iBytes);
  // Where the next jump (loop, cue mode) will land, in bytes of fCueChannel, or ~0 for none, so that
  // a read-ahead can keep that stretch loaded. Nothing here.
  virtual void HintNextJump(QWORD iBytes) {}

  TTimeValue BytesToSeconds(QWORD iBytes) const;
  QWORD SecondsToBytes(TTimeValue iSeconds) const;

  // Guarded by the lock, except fCueModePosition, which the cue-mode callback reads.
  bool fCueMode = false;
  std::atomic<QWORD> fCueModePosition{0};
  HSYNC fCueModeSync = 0;
  // The stream the channel reads when it was made from file data; kept as long as the channel.
  TRef<IStream> fStream;
  HFX fVolumeEnvelopeFX = 0;
  HFX fFadeInEnvelopeFX = 0;
  std::array<TTimeValue, 15> fLastCuePositions{};
  TTimeValue fCueOffset = 0;
  TTimeValue fLastCueOffset = 0;
  std::array<TMarkerSyncInfo, 15> fMarkerSyncInfo;
  // The mix-time jump at the end of the file of a source that loops without loop-out.
  HSYNC fEndLoopSync = 0;

 private:
  // The next jump as the loop values and cue mode say.
  void UpdateJumpHint();
};

// How much of a file a source reads ahead before it may start, and how long a start waits for it.
constexpr double kPrebufferSeconds = 0.5;
constexpr DWORD kPrebufferTimeoutMs = 3000;

// The audio layer's last error as the engine's exception, after freeing iFree (when not 0).
[[noreturn]] void RaiseChannelError(DWORD iFree);

}  // namespace tarvok
