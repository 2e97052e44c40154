// The voice-track recorder's logic: players, recording, rides, takes and the live waveform.
#include "processing/vt_recording.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "classes/mutex.h"
#include "classes/configuration.h"
#include "classes/messages.h"
#include "classes/progress_indicator.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_type_handlers.h"
#include "playlist/virtual_wav.h"
#include "processing/dsp_interfaces.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// The base class owns the memory stream, while iPeaks is only borrowed and must outlive the
// adapter. TVTRecorder declares fPeaks ahead of fSampleData, so its own reference goes first on
// destruction.
TVTMemoryStreamAdapter::TVTMemoryStreamAdapter(TVTLivePeaks* iPeaks)
    : TStreamFileData(std::make_unique<TMemoryStream>()), fPeaks(iPeaks) {}

int32_t TVTMemoryStreamAdapter::Append(const void* iBuffer, int32_t iCount) {
  const int32_t written = TStreamFileData::Append(iBuffer, iCount);
  // The waveform gets the count that was really stored, not the count asked for, so it shows no
  // audio that the take lacks. This runs on the thread that delivers the recording.
  if (fPeaks) fPeaks->HandleStreamData(iBuffer, written);
  return written;
}

// ---- helpers -----------------------------------------------------------------------------------------

bool VTFaderLevel(int64_t iNumerator, int64_t iDenominator, float& oLevel) {
  if (iDenominator == 0) return false;
  // Positions past the top count as the top: 30/100 gives 0.3, and 150/100 is cut to 1.0 before
  // the conversion to dB.
  const double position = std::clamp(double(iNumerator) / double(iDenominator), 0.0, 1.0);
  oLevel = ScaleToDB(float(position));
  return true;
}

bool ParseVTVolumeCommand(const std::string& iCommand, TVTSlot& oSlot, float& oLevel) {
  TRef<IStrings> m;
  // Item 0 is the whole match, item 1 the letter and item 2 the complete number with sign and
  // fraction, hence at least three items. The closing "$" keeps "30/100" from being taken here as
  // the level 30.
  if (RegExMatch(R"(VT PLAYER (A|B) VOLUME\s+((\-)?\d+(\.\d+)?)$)", iCommand, true, m) && m->GetCount() >= 3) {
    oSlot = m->GetItem(1) == "A" ? slotA : slotB;
    oLevel = std::stof(m->GetItem(2));
    return true;
  }
  if (RegExMatch(R"(VT PLAYER (A|B) VOLUME\s+(\d+)/(\d+)$)", iCommand, true, m) && m->GetCount() >= 4) {
    try {
      // The outputs are assigned only once the level is known, so a zero denominator or a number
      // too large for 64 bits leaves both untouched.
      float level;
      if (!VTFaderLevel(std::stoll(m->GetItem(2)), std::stoll(m->GetItem(3)), level)) return false;
      oSlot = m->GetItem(1) == "A" ? slotA : slotB;
      oLevel = level;
      return true;
    } catch (const std::out_of_range&) {
      return false;
    }
  }
  return false;
}

// Thins the list in place. The values 0, 0, -6, -6, -6, 0 become 0, -6, -6, 0: the first 0 and the
// middle -6 go, while the points at each change stay. A list of nothing but zeros ends up empty,
// which MergeRides then takes as no ride at all.
void SimplifyVTEnvelope(IEnvelope& ioEnvelope) {
  int i = 0;
  // After a deletion the index stays, because the next point has moved into its place; the
  // previous value is therefore that of the last point kept.
  while (i < ioEnvelope.GetCount()) {
    const float previous = i > 0 ? ioEnvelope.GetItem(i - 1)->GetValue() : 0.0f;
    const float next = i + 1 < ioEnvelope.GetCount() ? ioEnvelope.GetItem(i + 1)->GetValue() : 0.0f;
    const float value = ioEnvelope.GetItem(i)->GetValue();
    if (value == previous && value == next)
      ioEnvelope.Delete(i);
    else
      ++i;
  }
}

// The item's volume envelope becomes its merge with iRides over the item's duration. The item keeps
// its envelope object (it shares the item's lock); its content is replaced.
static void MergeRides(IPlaylistItem& ioItem, const TRef<IEnvelope>& iRides) {
  const TRef<IEnvelope> envelope = ioItem.GetVolumeEnvelope();
  if (!envelope || !iRides || iRides->GetCount() == 0) return;
  // The merge is built as a separate envelope first, since it reads the content that AssignCopy
  // then replaces.
  const TRef<IEnvelope> merged = envelope->Merge(iRides, ioItem.GetDuration());
  Supports<ISerializable>(envelope)->AssignCopy(Supports<ISerializable>(merged));
}

// ---- the recorder ------------------------------------------------------------------------------------

TVTRecorder::TVTRecorder(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItemA,
                         const TRef<IPlaylistItem>& iItemB)
    : fInstance(iInstance) {
  const TRef<IPlaylistItem> given[2] = {iItemA, iItemB};
  for (int s = 0; s < 2; ++s) {
    TVTSlotData& slot = fSlots[size_t(s)];
    // Made for an empty slot too, because MakeTake simplifies both envelopes without a null check.
    slot.Envelope = MakeRef<TEnvelope>(fInstance);
    // A missing or uncueable item leaves the slot without Item; OpenPlayer then opens no player
    // and the take gets no clone for that side.
    if (!given[s] || !given[s]->IsCueable()) continue;
    slot.GivenItem = given[s];
    // Work goes on with a clone, so old rides can be removed without touching the item that was
    // handed in; GivenItem keeps the reference to that one.
    slot.Item = Supports<IPlaylistItem>(given[s]->Clone());
    if (const TRef<IEnvelope> envelope = slot.Item ? slot.Item->GetVolumeEnvelope() : nullptr)
      envelope->RemoveByTag(kVTEnvelopeTags[size_t(s)]);
  }
}

TVTRecorder::~TVTRecorder() {
  try {
    // The recorder goes before the device it records from is released further down.
    fRecorder = nullptr;
    fIsRecording = false;
    for (TVTSlotData& slot : fSlots) {
      if (slot.SourceControl) slot.SourceControl->Stop();
      slot.Source = nullptr;
      slot.SourceControl = nullptr;
    }
    if (fMonitorSource) fMonitorSource->Stop();
    fMonitorSource = nullptr;
    if (fRecordDeviceAcquired && fRecordDevice) fRecordDevice->Release();
    fRecordDeviceAcquired = false;
  } catch (const std::exception&) {
    // Closing goes on: the devices are released with their objects.
  }
  // Stands outside the try block, so the window is counted as closed even when releasing a device
  // threw. fCounted is set only after VTStarted, so a recorder that was never opened does not
  // lower the count.
  if (fCounted && fModule) fModule->VTStopped();
}

void TVTRecorder::Error(const std::string& iText) {
  if (fHooks.ShowError) fHooks.ShowError(iText);
}

void TVTRecorder::Open(THooks iHooks, TObjectID iSender) {
  fHooks = std::move(iHooks);
  fSender = iSender;
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  const TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  if (config) fPreroll = config->ReadInteger(ccVoiceTracking, "Recorder", "Preroll", 10);
  fModule = FindModule<IVTModule>(instance, true);
  // Counted before a device is opened, so TVTModule already drops "NOVT " lines while the players
  // are being set up. A missing module throws one line earlier, with nothing to count back.
  fModule->VTStarted();
  fCounted = true;

  const TRef<IAudioDeviceConfig> devices = instance ? instance->GetDeviceConfig() : nullptr;
  if (devices) fRecordDevice = devices->GetRecordDevice("VT_Mic");
  const TRef<IPlaybackDevice> monitor = devices ? devices->GetPlaybackDevice("VT_Mic") : nullptr;

  // Only A can get the automatic fade-out; with that option set, MakeTake also leaves the fade-out
  // point of A's clone alone when no fade was commanded.
  TSourceControlOptions optionsA{scoAutoCueOut};
  if (fModule->GetOptions().Contains(vtoAutoFadeOutPlayerA)) optionsA.Include(scoAutoFadeOut);
  OpenPlayer(slotA, "VT_PlayerA", optionsA);
  OpenPlayer(slotB, "VT_PlayerB", {scoAutoCueOut});

  if (fRecordDevice) {
    try {
      fRecordDevice->Acquire();
      // Set only after Acquire has succeeded: vtaRecordStart depends on it, and the destructor
      // releases the device only when it is set.
      fRecordDeviceAcquired = true;
    } catch (const std::exception& e) {
      Error(Format(Tr("Error opening record device %s: %s"), fRecordDevice->GetID().c_str(), e.what()));
    }
  } else {
    Error(Format(Tr("Error opening record device %s: %s"), "VT_Mic", Tr("No device")));
  }
  if (fRecordDeviceAcquired) {
    // The format is taken from the acquired device. Every conversion from bytes to frames and from
    // frames to seconds rests on these three values.
    fRecordRate = fRecordDevice->GetSamplerate();
    fRecordChannels = fRecordDevice->GetChannelCount();
    fRecordFormat = fRecordDevice->GetSampleFormat();
    try {
      // Thrown into the handler below, so a missing monitor device is reported like one that
      // fails. Recording stays possible without monitoring.
      if (!monitor) throw EMessage(Tr("No device"));
      // The source builder wants a playlist item, and the microphone has none, so an empty one
      // stands in.
      TRef<TFilePlaylistItem> dummy = MakeRef<TFilePlaylistItem>(fInstance);
      fMonitorSource = monitor->BuildRecordDeviceSource(TRef<IPlaylistItem>(dummy.Get()), fRecordDevice, 0);
      fMonitorSource->Start();
    } catch (const std::exception& e) {
      fMonitorSource = nullptr;
      Error(Format(Tr("Error setting up monitoring on device %s: %s"), "VT_Mic", e.what()));
    }
  }
  // The window may have set its width before the device's format was known, so the waveform is
  // sized again with the real rate and channels.
  if (fPeakColumns > 0) ResizePeaks(fPeakColumns);
}

void TVTRecorder::OpenPlayer(TVTSlot iSlot, const std::string& iDeviceID, const TSourceControlOptions& iOptions) {
  TVTSlotData& slot = fSlots[iSlot];
  if (!slot.Item) return;
  try {
    const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
    const TRef<IAudioDeviceConfig> devices = instance ? instance->GetDeviceConfig() : nullptr;
    if (!devices) throw EMessage(Tr("No device"));
    TRef<TVTPlayerSourceControl> control = MakeSourceControl<TVTPlayerSourceControl>(
        fInstance, slot.Item, devices->GetPlaybackDevice(iDeviceID), devices->GetRegionDevices(iDeviceID));
    // A starts shortly before its end but not before its cue-in. With a preroll of 10, an end at
    // 200 s gives 190 s; an item of 6 s with its cue-in at 0 would give -4 and starts at 0.
    if (iSlot == slotA)
      control->SetPosition(std::max(slot.Item->GetEffectivePlaybackEnd() - fPreroll,
                                    slot.Item->GetCuePosition(ptCueIn)));
    control->SetOptions(iOptions);
    slot.Source = control->GetSource();
    slot.SourceControl = TRef<ISourceControl>(control.Get());
  } catch (const std::exception& e) {
    // A null SourceControl is the sign for "no player" that the other methods test, so a
    // half-opened player is cleared completely.
    slot.SourceControl = nullptr;
    slot.Source = nullptr;
    Error(Format(Tr("Error opening %s: %s"), slot.Item->GetSummary().c_str(), e.what()));
  }
}

bool TVTRecorder::IsPlaying(TVTSlot iSlot) const {
  const TRef<ISourceControl>& control = fSlots[iSlot].SourceControl;
  return control && control->IsPlaying();
}

// Turns the bytes written into frames: float samples in stereo take 8 bytes a frame, so 384000
// bytes are 48000 frames, one second at 48 kHz. Once StopRecording has dropped fRecorder the
// result is 0.
int64_t TVTRecorder::CapturedFrames() const {
  if (!fRecorder || fRecordChannels <= 0) return 0;
  const int sampleSize = fRecordFormat == sfFloat ? 4 : 2;
  return fRecorder->GetBytesWritten() / (int64_t(sampleSize) * fRecordChannels);
}

double TVTRecorder::RecordedSeconds() const {
  return fRecordRate > 0 ? double(CapturedFrames()) / fRecordRate : 0.0;
}

double TVTRecorder::FrameSeconds(int64_t iFrame) const { return fRecordRate > 0 ? double(iFrame) / fRecordRate : 0.0; }

void TVTRecorder::ResizePeaks(int iColumns) {
  fPeakColumns = iColumns;
  fPeaks.Resize(iColumns, fRecordRate, fRecordChannels, fRecordFormat);
}

void TVTRecorder::Execute(TVTAction iAction) {
  TVTSlotData& a = fSlots[slotA];
  TVTSlotData& b = fSlots[slotB];
  switch (iAction) {
    case vtaAStart:
      if (!a.SourceControl) return;
      // Remembered before playback starts, so that vtaAStop can return to this position.
      fItemAStartPos = a.SourceControl->GetPosition();
      if (!fIsRecording) a.SourceControl->Play();
      return;
    case vtaAFadeOut:
      // A player that is already fading is refused, so a repeated command does not move
      // fFadeOutFrame.
      if (!a.SourceControl || a.SourceControl->GetState() != scsPlaying) return;
      if (fIsRecording) fFadeOutFrame = CapturedFrames();
      a.SourceControl->FadeOut();
      return;
    case vtaAStop: {
      if (!a.SourceControl) return;
      const TSourceControlState state = a.SourceControl->GetState();
      if (state != scsPlaying && state != scsFading) return;
      // The frame count is read before the player is stopped, as close as possible to the moment
      // of the command.
      if (fIsRecording) fStopFrame = CapturedFrames();
      a.SourceControl->Stop();
      a.SourceControl->SetPosition(fItemAStartPos);
      return;
    }
    case vtaBStart:
      if (!b.SourceControl) return;
      if (fIsRecording) {
        // A second start during the same recording changes nothing, not even playback.
        if (fPlayerBStartFrame >= 0) return;
        fPlayerBStartFrame = CapturedFrames();
      }
      b.SourceControl->Play();
      return;
    case vtaBFadeOut:
      // While recording, B can only be started; a take has no cue point that would hold a fade or
      // stop of B.
      if (b.SourceControl && !fIsRecording) b.SourceControl->FadeOut();
      return;
    case vtaBStop:
      if (b.SourceControl && !fIsRecording) b.SourceControl->Stop();
      return;
    case vtaRecordStart:
      if (fIsRecording || !fRecordDeviceAcquired) return;
      fIsRecordingWithPlayback = bool(a.SourceControl);
      // A plays before StartRecording, which reads A's position as the origin for the take's cue
      // points and stops A again if the recording cannot start.
      if (a.SourceControl) a.SourceControl->Play();
      StartRecording();
      return;
    case vtaRecordStop:
      if (!fIsRecording) return;
      // Must precede MakeTake: it adds the closing points of the rides and lets go of the recorder
      // that fills the sample data.
      StopRecording();
      MakeTake();
      return;
    case vtaRecordCancel:
      // No take is made and no take number is used up.
      StopRecording();
      return;
  }
}

bool TVTRecorder::ExecuteCommand(const std::string& iCommand) {
  static const std::pair<const char*, TVTAction> kCommands[] = {
      {"VT PLAYER A START", vtaAStart},     {"VT PLAYER A FADEOUT", vtaAFadeOut}, {"VT PLAYER A STOP", vtaAStop},
      {"VT PLAYER B START", vtaBStart},     {"VT PLAYER B FADEOUT", vtaBFadeOut}, {"VT PLAYER B STOP", vtaBStop},
      {"VT RECORD START", vtaRecordStart},  {"VT RECORD STOP", vtaRecordStop},    {"VT RECORD CANCEL", vtaRecordCancel},
  };
  // The fixed commands must match exactly; other lines are then tried as a volume command, and
  // false tells the caller that the line is not for the recorder.
  for (const auto& [text, action] : kCommands)
    if (iCommand == text) {
      Execute(action);
      return true;
    }
  TVTSlot slot;
  float level;
  if (!ParseVTVolumeCommand(iCommand, slot, level)) return false;
  // Any source other than "GUI" makes SetVolume move the window's bar, which has to follow a level
  // set by command.
  SetVolume(slot, "REMOTE", level);
  return true;
}

void TVTRecorder::SetVolume(TVTSlot iSlot, const std::string& iSource, float iLevel) {
  TVTSlotData& slot = fSlots[iSlot];
  // Stored even when the player is not adjusted, because the rides are recorded from this value
  // and not from the player.
  slot.Volume = iLevel;
  if (slot.SourceControl && fModule && fModule->GetOptions().Contains(vtoAdjustPlayerVolume))
    slot.SourceControl->SetVolume(iLevel);
  if (iSource != "GUI" && fHooks.VolumeMoved) fHooks.VolumeMoved(iSlot, iLevel);
  if (const TRef<IMessageDispatcher> dispatcher = fInstance ? fInstance->GetMessageDispatcher() : nullptr)
    dispatcher->BroadcastMessage(NewMessage(
        "VT_VOLUME", fSender, {Variant(std::string(iSlot == slotA ? "A" : "B")), Variant(double(iLevel)), Variant(iSource)}));
}

void TVTRecorder::EnvelopeTick() {
  if (!fIsRecording) return;
  for (int s = 0; s < 2; ++s) {
    TVTSlotData& slot = fSlots[size_t(s)];
    // Points lie on the item's own timeline, not the recording's, and a player that is not running
    // gets none.
    if (slot.SourceControl && slot.SourceControl->IsPlaying())
      slot.Envelope->AddPoint(slot.SourceControl->GetPosition(), slot.Volume, kVTEnvelopeTags[size_t(s)]);
  }
}

void TVTRecorder::StartRecording() {
  TVTSlotData& a = fSlots[slotA];
  TVTSlotData& b = fSlots[slotB];
  ResizePeaks(fPeakColumns);
  // Each recording starts with new envelopes, so rides of an earlier attempt do not reach the next
  // take.
  b.Envelope = MakeRef<TEnvelope>(fInstance);
  if (b.SourceControl) {
    b.SourceControl->Stop();
    // Puts B's present level at its very start, before the first tick. At 0 dB no point is needed,
    // since that is the level of an envelope without rides.
    if (b.Volume != 0) b.Envelope->AddPoint(0, b.Volume, kVTEnvelopeTags[slotB]);
  }
  a.Envelope = MakeRef<TEnvelope>(fInstance);
  if (a.SourceControl) {
    fRecordStartPos = a.SourceControl->GetPosition();
    if (a.Volume != 0) {
      // A 10 ms ramp down to the ride level.
      a.Envelope->AddPoint(fRecordStartPos, 0, kVTEnvelopeTags[slotA]);
      // With A at 190 s and a level of -6 dB the points are 190.00 at 0 and 190.01 at -6, so the
      // part before the recording keeps its level.
      a.Envelope->AddPoint(fRecordStartPos + 0.01, a.Volume, kVTEnvelopeTags[slotA]);
    }
  } else {
    // A negative value means that A did not take part; StopRecording and MakeTake test for it
    // before they use the position.
    fRecordStartPos = -1.0;
  }
  fSampleData = MakeRef<TVTMemoryStreamAdapter>(&fPeaks);
  try {
    fRecorder = fRecordDevice->RecordToFileData(TRef<IWritableFileData>(fSampleData.Get()));
  } catch (const std::exception& e) {
    fSampleData = nullptr;
    // vtaRecordStart has already started A, so a failed recording has to stop it. fIsRecording is
    // still false here.
    if (a.SourceControl) a.SourceControl->Stop();
    Error(Format(Tr("Error opening record device %s: %s"), fRecordDevice->GetID().c_str(), e.what()));
    return;
  }
  // Clears the marks of the previous recording before fIsRecording lets commands set new ones.
  fPlayerBStartFrame = -1;
  fFadeOutFrame = -1;
  fStopFrame = -1;
  fIsRecording = true;
}

void TVTRecorder::StopRecording() {
  TVTSlotData& a = fSlots[slotA];
  TVTSlotData& b = fSlots[slotB];
  if (a.SourceControl) {
    a.SourceControl->Stop();
    // Holds A's last level up to the end of the item, beyond the point where the recording
    // stopped.
    if (a.Volume != 0) a.Envelope->AddPoint(a.Item->GetDuration(), a.Volume, kVTEnvelopeTags[slotA]);
    // Returns A to where this recording began, ready for another attempt.
    if (fRecordStartPos >= 0) a.SourceControl->SetPosition(fRecordStartPos);
  }
  if (b.SourceControl) {
    // Brings B back to 0 dB where the recording ended, so the rest of the item plays at its normal
    // level. The position is read before Stop.
    if (b.Volume != 0) b.Envelope->AddPoint(b.SourceControl->GetPosition(), 0, kVTEnvelopeTags[slotB]);
    b.SourceControl->Stop();
  }
  fRecorder = nullptr;
  fIsRecording = false;
}

// The recording survives whatever the effects do: an empty chain, a null result, a cancel or an
// error all give back iWav.
TRef<IFileData> TVTRecorder::ProcessedTake(const TRef<IFileData>& iWav) {
  const TRef<IBassFileDSPPluginList> effects = fModule ? fModule->GetDefaultEffects() : nullptr;
  if (!effects || effects->GetCount() == 0) return iWav;
  try {
    const TRef<IProgressIndicator> progress = fHooks.Progress ? fHooks.Progress() : nullptr;
    if (TRef<IFileData> result = effects->ProcessFile(iWav, progress)) return result;
  } catch (const EAbort&) {
    // A cancel keeps the recording as it was.
  } catch (const std::exception& e) {
    Error(e.what());
  }
  return iWav;
}

void TVTRecorder::MakeTake() {
  TVTSlotData& a = fSlots[slotA];
  TVTSlotData& b = fSlots[slotB];
  // The ticks add a point every 100 ms even when the level stands still; this removes the repeats
  // before the rides are merged.
  for (TVTSlotData& slot : fSlots) SimplifyVTEnvelope(*slot.Envelope);
  if (!fSampleData) return;

  // Counted from the stored data, as CapturedFrames is already 0 after StopRecording.
  const int64_t capturedFrames =
      fRecordChannels > 0 ? fSampleData->GetSize() / (int64_t(fRecordFormat == sfFloat ? 4 : 2) * fRecordChannels) : 0;
  const TRef<IFileData> wav = ProcessedTake(MakeRef<TVirtualWAVFile>(
      fInstance, TRef<IFileData>(fSampleData.Get()), fRecordFormat, fRecordChannels, fRecordRate));
  fSampleData = nullptr;

  TRef<TFilePlaylistItem> mic = MakeRef<TFilePlaylistItem>(fInstance);
  InUpdate(*mic, [&] {
    mic->SetTitle(Tr("Voice Track"));
    mic->SetItemType(pitVoice);
    // The GUID gives each take its own name, so several takes can exist side by side. Name and
    // data are both set before the file type handler is asked for the duration.
    mic->SetFilename("ram:VoiceTrack-" + CreateGUIDString() + ".wav");
    mic->SetRAMFileData(wav);
    try {
      if (const TRef<IFileTypeHandler> handler = mic->GetFileTypeHandler()) handler->ReadDuration();
    } catch (const std::exception&) {
      // A recording too short to decode: the length of what was captured.
    }
    if (mic->GetDuration() <= 0) mic->SetDuration(FrameSeconds(capturedFrames));
    // The next item starts where B was started in the recording: 240000 frames at 48 kHz give 5 s.
    // If B was not started the mark is -1 and no point is set.
    if (fPlayerBStartFrame > 0) mic->SetCuePosition(ptStartNext, FrameSeconds(fPlayerBStartFrame));
  });

  auto take = std::make_unique<TVTTake>();
  take->TakeNo = ++fTakeCounter;
  if (a.Item) {
    // The copy reaches no other thread before the take is stored: what this block takes of it while
    // it reads the rides of the playlist's entry is no lock order.
    TLockOrderPrivateBuild building;
    // Each take gets its own clone, so the slot's item stays without rides and cue points for the
    // next recording.
    take->ItemA = Supports<IPlaylistItem>(a.Item->Clone());
    IPlaylistItem& item = *take->ItemA;
    if (fRecordStartPos >= 0) {
      InUpdate(item, [&] {
        MergeRides(item, a.Envelope);
        if (fRecordStartPos <= 0.001) {
          // The item takes a change below its 1 ms tolerance for none: from 0 to 0.001 goes by another value.
          item.SetCuePosition(ptStartNext, 1.0);
          item.SetCuePosition(ptStartNext, 0.001);
        } else {
          item.SetCuePosition(ptStartNext, fRecordStartPos);
        }
        // Frames count from the start of the recording, so A's start position is added: a fade
        // after 144000 frames at 48 kHz, with A started at 190 s, falls at 193 s. Without a
        // commanded fade the point is cleared, unless A fades automatically.
        if (fFadeOutFrame > 0)
          item.SetCuePosition(ptFadeOut, FrameSeconds(fFadeOutFrame) + fRecordStartPos);
        else if (!fModule || !fModule->GetOptions().Contains(vtoAutoFadeOutPlayerA))
          item.SetCuePosition(ptFadeOut, 0);
        if (fStopFrame > 0) item.SetCuePosition(ptCueOut, FrameSeconds(fStopFrame) + fRecordStartPos);
      });
    }
  }
  take->ItemMic = TRef<IFilePlaylistItem>(mic.Get());
  if (b.Item) {
    take->ItemB = Supports<IPlaylistItem>(b.Item->Clone());
    IPlaylistItem& item = *take->ItemB;
    // B's rides are already in B's own time and need no offset. Its start is held by the voice
    // item's start-next point, not by B.
    MergeRides(item, b.Envelope);
  }
  // Stored last, so an exception on the way leaves no half-built take in the list.
  fTakes.push_back(std::move(take));
}

}  // namespace tarvok
