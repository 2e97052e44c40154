// The voice-track recorder without its window: the two players A (the item that ends) and B (the item
// that starts), the microphone recorded into memory, the volume rides recorded as envelope points
// tagged "VT_END" (A) and "VT_BEGIN" (B), and the takes that a recording leaves.
//
//   TVTRecorder recorder(instance, itemA, itemB);   // clones; A's "VT_END" and B's "VT_BEGIN" points go
//   recorder.Open(hooks);                           // players, microphone, monitor; "VT_START" when first
//   recorder.ExecuteCommand("VT RECORD START");     // plays A and records
//   recorder.ExecuteCommand("VT PLAYER B START");   // B's start is taken from the audio clock
//   recorder.ExecuteCommand("VT RECORD STOP");      // a take: the voice item and A and B with its cue points
//
// Event times come from the recording's captured frames: a command handled while recording takes the
// frame count the recorder has written at that moment, so a take's cue points fall on the sample the
// recording had reached. Everything but TVTLivePeaks::HandleStreamData runs on the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/source_control.h"
#include "playlist/envelope.h"
#include "playlist/file_playlist_item.h"
#include "playlist/stream_file_data.h"
#include "processing/vt_live_peaks.h"
#include "services/vt_module.h"

namespace tarvok {

class IProgressIndicator;

enum TVTSlot : int { slotA, slotB };
inline constexpr std::array<const char*, 2> kVTEnvelopeTags = {"VT_END", "VT_BEGIN"};

// The recorder's actions, in the order of the buttons.
enum TVTAction : int {
  vtaAStart, vtaAFadeOut, vtaAStop, vtaBStart, vtaBFadeOut, vtaBStop, vtaRecordStart, vtaRecordStop, vtaRecordCancel
};

// A player of the recorder: a plain source control under its own class.
class TVTPlayerSourceControl : public TBaseSourceControl {
  TARVOK_CLASS_ATTRIBUTES(TVTPlayerSourceControl, ClassIDAttribute("VTPlayerSourceControl"))
 public:
  using TBaseSourceControl::TBaseSourceControl;
};

// The memory data a recording writes: every block appended also goes to the live waveform.
class TVTMemoryStreamAdapter : public TStreamFileData {
 public:
  explicit TVTMemoryStreamAdapter(TVTLivePeaks* iPeaks);
  int32_t Append(const void* iBuffer, int32_t iCount) override;

 private:
  TVTLivePeaks* fPeaks;
};

// What one recording left: the voice item and clones of A and B with its cue points and rides.
struct TVTTake {
  int TakeNo = 0;
  TRef<IPlaylistItem> ItemA;
  TRef<IPlaylistItem> ItemB;
  TRef<IFilePlaylistItem> ItemMic;
};

struct TVTSlotData {
  TRef<IPlaylistItem> Item;
  TRef<IPlaylistItem> GivenItem;
  TRef<ISourceControl> SourceControl;
  TRef<IAudioSource> Source;
  float Volume = 0;  // dB
  TRef<IEnvelope> Envelope;
};

// The level of a fader command "n/d" (0 dB at the top); false for d = 0.
bool VTFaderLevel(int64_t iNumerator, int64_t iDenominator, float& oLevel);
// "VT PLAYER A VOLUME -6" or "VT PLAYER B VOLUME 30/100": the slot and the level; false for other lines.
bool ParseVTVolumeCommand(const std::string& iCommand, TVTSlot& oSlot, float& oLevel);
// Deletes every point whose value equals both neighbours' (0 beyond the ends), in list order.
void SimplifyVTEnvelope(IEnvelope& ioEnvelope);

class TVTRecorder {
 public:
  // What the window supplies.
  struct THooks {
    // An error for the presenter (the window shows a message).
    std::function<void(const std::string&)> ShowError;
    // The progress window of the default effects; null: none.
    std::function<TRef<IProgressIndicator>()> Progress;
    // A volume changed by a command: the window moves the slot's bar.
    std::function<void(TVTSlot, float)> VolumeMoved;
  };

  // Clones the cueable items and removes their earlier rides (A's "VT_END", B's "VT_BEGIN" points).
  TVTRecorder(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItemA,
              const TRef<IPlaylistItem>& iItemB);
  // Releases the players, the monitor, the recorder and the microphone; the module counts the
  // window as closed.
  ~TVTRecorder();
  TVTRecorder(const TVTRecorder&) = delete;
  TVTRecorder& operator=(const TVTRecorder&) = delete;

  // Counts the window with the module (EMessage "Module not found" without it), opens the players,
  // acquires the microphone and starts the monitor; each failure is shown once and the rest goes on.
  // iSender is the object the "VT_VOLUME" notifications come from.
  void Open(THooks iHooks, TObjectID iSender);

  // Runs one action; a command that does not apply in the state is ignored.
  void Execute(TVTAction iAction);
  // The player and record commands and the two volume forms; false for any other line.
  bool ExecuteCommand(const std::string& iCommand);
  // Sets a slot's volume (dB) and broadcasts "VT_VOLUME" [letter, dB, source]; iSource "GUI" comes
  // from the window's bar, which is then not moved.
  void SetVolume(TVTSlot iSlot, const std::string& iSource, float iLevel);
  // Every 100 ms while recording: a point at each playing player's position with its volume.
  void EnvelopeTick();
  // The live waveform's width in columns (on resize).
  void ResizePeaks(int iColumns);

  const TVTSlotData& Slot(TVTSlot iSlot) const { return fSlots[iSlot]; }
  bool HasPlayer(TVTSlot iSlot) const { return bool(fSlots[iSlot].SourceControl); }
  bool IsPlaying(TVTSlot iSlot) const;
  bool IsRecording() const { return fIsRecording; }
  bool IsRecordingWithPlayback() const { return fIsRecordingWithPlayback; }
  bool RecordDeviceAcquired() const { return fRecordDeviceAcquired; }
  const TRef<IRecordDevice>& RecordDevice() const { return fRecordDevice; }
  const TRef<IAudioSource>& MonitorSource() const { return fMonitorSource; }
  const std::vector<std::unique_ptr<TVTTake>>& Takes() const { return fTakes; }
  const TRef<IVTModule>& VTModule() const { return fModule; }
  TVTLivePeaks& Peaks() { return fPeaks; }
  int Preroll() const { return fPreroll; }
  // Frames the recording has captured so far; 0 while none runs.
  int64_t CapturedFrames() const;
  // Seconds of audio recorded so far.
  double RecordedSeconds() const;
  // The frame counts at which B was started, A faded and A stopped during the recording; -1: not yet.
  int64_t BStartFrame() const { return fPlayerBStartFrame; }
  int64_t FadeOutFrame() const { return fFadeOutFrame; }
  int64_t StopFrame() const { return fStopFrame; }
  double RecordStartPos() const { return fRecordStartPos; }

 private:
  void OpenPlayer(TVTSlot iSlot, const std::string& iDeviceID, const TSourceControlOptions& iOptions);
  void StartRecording();
  void StopRecording();
  void MakeTake();
  TRef<IFileData> ProcessedTake(const TRef<IFileData>& iWav);
  double FrameSeconds(int64_t iFrame) const;
  void Error(const std::string& iText);

  TRef<IInstanceData> fInstance;
  TRef<IVTModule> fModule;
  bool fCounted = false;
  THooks fHooks;
  TObjectID fSender = 0;
  std::array<TVTSlotData, 2> fSlots;
  int fPreroll = 10;
  double fItemAStartPos = 0;
  TRef<IRecordDevice> fRecordDevice;
  bool fRecordDeviceAcquired = false;
  TRef<IAudioSource> fMonitorSource;
  TVTLivePeaks fPeaks;
  int fPeakColumns = 0;
  TRef<TVTMemoryStreamAdapter> fSampleData;
  TRef<IFileDataRecorder> fRecorder;
  int32_t fRecordRate = 0;
  int32_t fRecordChannels = 0;
  TSampleFormat fRecordFormat = sfFloat;
  bool fIsRecording = false;
  bool fIsRecordingWithPlayback = false;
  double fRecordStartPos = -1.0;
  int64_t fFadeOutFrame = -1;
  int64_t fStopFrame = -1;
  int64_t fPlayerBStartFrame = -1;
  int fTakeCounter = 0;
  std::vector<std::unique_ptr<TVTTake>> fTakes;
};

}  // namespace tarvok
