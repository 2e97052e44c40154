// The mixdown routine, the mixdown job and the module.
#include "processing/mixdown.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "audio/encoder.h"
#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "classes/message_dispatcher.h"
#include "classes/messages.h"
#include "classes/simple_thread.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist.h"
#include "services/tarvok_instance.h"
#include "sound/mixer_channel.h"
#include "sound/multi_item_source.h"
#include "sound/source_callbacks.h"

namespace tarvok {

namespace {

// Renders a playlist into one audio file by pulling a decoding mixer block by block while an
// encoder attached to that mixer takes the sound. Prepare builds the whole chain in fRun, PullOnce
// reads one block, Finish decides whether the temporary file becomes the target, and FreeRun takes
// the chain down. The pulling happens on the caller's thread under Run and on fThread under Start,
// where the owner must still call End or Stop afterwards. The two threads share the atomic frame
// count, and Finish ends the pull thread before it looks at the rest of the run.
TRef<IConfiguration> MixdownConfig(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  if (!config) throw EMessage("Mixdown: no configuration");
  return config;
}

constexpr const char* kMixdownSection = "Mixdown";
constexpr const char* kMixdownDSPPrefix = "MixdownDSPPlugin";

}  // namespace

TMixdownItems SplitMixdownItems(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems) {
  TMixdownItems result;
  // The new playlist only lists the items: they stay with their own playlist and owner.
  TRef<TPlaylist> cueable = MakeRef<TPlaylist>(iInstance, false);
  std::vector<TRef<IPlaylistItem>> taken;
  {
    TListReadLock lock(iItems.Get());
    for (int i = 0; i < iItems->GetCount(); ++i) {
      TRef<IPlaylistItem> item = iItems->GetItem(i);
      if (item->IsCueable())
        taken.push_back(item);
      else
        result.LeftOut.push_back(item->GetSummary());
    }
  }
  // Outside the source's lock: one playlist's lock is never taken under another's.
  for (const auto& item : taken) cueable->Add(TRef<IInterface>(item.Get()));
  result.Cueable = TRef<IPlaylist>(cueable.Get());
  return result;
}

std::string MixdownAudioFilename(const std::string& iOutputFilename, const TRef<IFileEncoderSettings>& iSettings) {
  // Only the last path component counts, and whatever extension it has is kept: "show" becomes
  // "show.mp3" for MP3, while "show.v2" stays as it is.
  if (std::filesystem::path(iOutputFilename).has_extension()) return iOutputFilename;
  return iOutputFilename + "." + iSettings->GetExtension();
}

void MixdownPlaylist(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems,
                     const std::string& iOutputFilename, TEncoderFileFormat iFileFormat, int32_t iBitrate,
                     TEncoderStereoMode iStereoMode, int32_t iSampleRate, const std::string& iEncoderOptions,
                     const TSetOfByte& iIncludedRegions) {
  TMixdownItems items = SplitMixdownItems(iInstance, iItems);
  if (!items.LeftOut.empty()) {
    SystemLog(lcWarning, Tr("The following items cannot be mixed down and will be ignored:"));
    for (const std::string& summary : items.LeftOut) SystemLog(lcWarning, summary);
  }
  TMixdownJob job(iInstance, items.Cueable);
  // This is the job's own settings object, not a copy, so the setters below configure the run.
  TRef<IBassFileEncoderSettings> settings = job.GetEncoderSettings();
  settings->SetAudioFormat(iFileFormat);
  settings->SetBitrate(iBitrate);
  settings->SetMode(iStereoMode);
  settings->SetEncoderOptions(iEncoderOptions);
  // These must be set before Run, because Prepare reads them when it creates the mixer and the
  // multiplexer.
  job.Regions = iIncludedRegions;
  job.SampleRate = iSampleRate;
  job.Channels = iStereoMode == esmMono ? 1 : 2;
  job.Run(iOutputFilename);
}

// ---- TMixdownJob --------------------------------------------------------------------------------

// What exists while a mixdown runs.
struct TMixdownJob::TRun {
  // 0 until Prepare has created it; FreeRun frees the channel only when it is not 0.
  DWORD Mixer = 0;
  TRef<IBassMixer> MixerObject;
  // The entries' syncs need one; without an instance they post nothing.
  TBassCallbackInfo CallbackInfo;
  std::unique_ptr<TBassStreamMultiplexer> Multiplexer;
  // Set only after Attach has returned, so that FreeRun detaches nothing that was never attached.
  bool DSPAttached = false;
  TRef<TBassFileEncoder> Encoder;
  // Finish sets this back to 0 once it has stopped the encoder, so that FreeRun does not stop it a
  // second time.
  HENCODE Handle = 0;
  // The temporary file beside the target, removed unless committed.
  std::unique_ptr<TAtomicFileWriter> Target;
  std::vector<char> Buffer;
  // Set by the pulling thread: the mixer's error, when reading it failed.
  std::string PullError;
};

TMixdownJob::TMixdownJob(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist)
    : fInstance(iInstance),
      fMulti(CreateMultiPlaylist(iInstance)),
      fSettings(MakeRef<TBassFileEncoderSettings>(iInstance).Get()),
      fDSPPlugins(MakeRef<TBassStreamDSPPluginList>(iInstance)) {
  fMulti->AddPlaylist(iPlaylist, 0, true, 0, 0, 0);
  fDuration = fMulti->GetDuration();
}

TMixdownJob::~TMixdownJob() {
  // Stop can raise, for instance when putting the file in place fails, and no exception may leave
  // a destructor. After a Stop the FreeRun below finds no run and returns at once.
  try {
    if (fRunning) Stop();
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
  FreeRun();
}

void TMixdownJob::LoadSettings() {
  TRef<IConfiguration> config = MixdownConfig(fInstance);
  TRef<IConfigValues> values = config->ReadSectionValues(ccPreferences, kMixdownSection);
  fSettings->SetConfig(values);
  Regions = StringToSetOfByte(values->ReadString("Regions", "0"), SetOfByteRange(0, 255));
  CueSheet = values->ReadOnOff("CueSheet", false);
  CueSheetItemTypes = TEnumSet<TPlaylistItemTypes>::FromString(values->ReadString("CueSheetItemTypes", ""),
                                                                TPlaylistItemTypes::All());
  fDSPPlugins->SetConfig(config->ReadMultiSectionValues(ccPreferences, kMixdownDSPPrefix));
}

void TMixdownJob::SaveSettings() {
  TRef<IConfiguration> config = MixdownConfig(fInstance);
  // The encoder settings' keys come first and the job's own keys are added to the same values, so
  // one write stores the complete section.
  TRef<IConfigValues> values = fSettings->GetEmbeddedConfig();
  values->WriteString("Regions", SetOfByteToString(Regions));
  values->WriteOnOff("CueSheet", CueSheet);
  values->WriteString("CueSheetItemTypes", TEnumSet<TPlaylistItemTypes>::ToString(CueSheetItemTypes));
  config->WriteSectionValues(ccPreferences, kMixdownSection, values);
  config->WriteMultiSectionValues(ccPreferences, kMixdownDSPPrefix, fDSPPlugins->GetConfig());
}

TTimeValue TMixdownJob::GetPosition() const {
  // With a start position of 12 s and 88,200 frames pulled at 44,100 Hz this gives 14 s. The lower
  // bound of 1 keeps a rate of 0 from dividing by zero.
  return fStartPosition + double(fFramesPulled.load()) / double(std::max(1, SampleRate));
}

TRef<IPlaylistItem> TMixdownJob::GetCurrentItem() const {
  const int64_t frame = fFramesPulled.load();
  TRef<IPlaylistItem> current;
  for (const auto& [start, item] : fStarts) {
    // fStarts is sorted, so the first later start ends the search. With starts at frames 0 and
    // 441,000 and 500,000 frames pulled, the second item is current.
    if (start > frame) break;
    current = item;
  }
  return current;
}

void TMixdownJob::Prepare(const std::string& iFilename) {
  if (fRunning) throw EMessage(Tr("A mixdown is running"));
  if (iFilename.empty()) throw EMessage(Tr("Please select an output file first."));
  // A job can be run again after it has finished, so the progress of the previous run is cleared
  // here.
  fFramesPulled = 0;
  fEndPosted = false;
  fStarts.clear();
  fAudioFilename = MixdownAudioFilename(iFilename, fSettings);
  fRun = std::make_unique<TRun>();
  TRun& run = *fRun;
  try {
    // Device 0 is the BASS "no sound" device. BASS keeps the choice per thread, so it is made
    // right before the stream is created.
    BASS_SetDevice(0);
    // BASS_STREAM_DECODE means nothing is played and the data is fetched by PullOnce, which also
    // relies on the four bytes per sample of BASS_SAMPLE_FLOAT. BASS_MIXER_END lets the mixer end
    // with its sources instead of giving silence for ever. Negative settings become 0, since as a
    // DWORD they would turn into huge values.
    run.Mixer = BASS_Mixer_StreamCreate(DWORD(std::max(0, SampleRate)), DWORD(std::max(0, Channels)),
                                        BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_END);
    if (run.Mixer == 0)
      throw EMessage(Format(Tr("Error creating BASS mixer channel: %s"), BassErrorText(BASS_ErrorGetCode()).c_str()));
    run.MixerObject = TRef<IBassMixer>(
        MakeRef<TBassMixer>(fInstance, TBassMixerSetup{.Channel = run.Mixer, .RegionCount = 1, .OnRelease = nullptr,
                                                       .MixerID = 0})
            .Get());
    // Without failsafe: an item that cannot be opened ends the mixdown with its error.
    run.Multiplexer = std::make_unique<TBassStreamMultiplexer>(TMultiplexerSetup{.Instance = fInstance,
                                                                                 .Mixer = run.MixerObject,
                                                                                 .HeardChannel = 0,
                                                                                 .Items = fMulti,
                                                                                 .Regions = Regions,
                                                                                 .Failsafe = false,
                                                                                 .CallbackInfo = &run.CallbackInfo,
                                                                                 .OnItemStarted = nullptr,
                                                                                 .OnItemStopped = nullptr});
    run.Multiplexer->ResetAllChannels(run.Multiplexer->MinCueIn());
    fStartPosition = run.Multiplexer->StartPosition();
    for (int i = 0; i < run.Multiplexer->ItemCount(); ++i) {
      const TItemInfo& info = run.Multiplexer->GetItemInfo(i);
      // Entries with a negative start frame are left out, so GetCurrentItem never names them.
      if (info.StartFrame >= 0) fStarts.emplace_back(info.StartFrame, info.Item);
    }
    // A stable sort keeps entries with the same start frame in the multiplexer's order;
    // GetCurrentItem then returns the last of them.
    std::stable_sort(fStarts.begin(), fStarts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (CueSheet) {
      // The sheet gets the same MinCueIn that the multiplexer was reset to, so its times and the
      // audio count from one point.
      TRef<IStrings> sheet = fMulti->CreateCueSheet(fAudioFilename, run.Multiplexer->MinCueIn(), Regions, CueSheetItemTypes);
      sheet->SaveToFile(iFilename + ".cue");
    }
    fDSPPlugins->Attach(run.Mixer);
    run.DSPAttached = true;
    // The encoder writes beside the target; the target is replaced at the end (Finish).
    run.Target = std::make_unique<TAtomicFileWriter>(fAudioFilename);
    // A WAV file is written through an atomic writer of the encoder's own, which renames its complete
    // file onto the temporary name: the placeholder goes.
    const TEncoderFileFormat format = fSettings->GetAudioFormat();
    if (format == effWAV16 || format == effWAV32) std::filesystem::remove(run.Target->TempPath());
    run.Encoder = MakeRef<TBassFileEncoder>(fInstance);
    std::string temporary = run.Target->TempPath();
    // The encoder sits on the mixer before the first block is pulled; otherwise the beginning
    // would be missing from the file.
    run.Handle = run.Encoder->SetupEncoder(TRef<IFileEncoderSettings>(fSettings.Get()), run.Mixer, temporary, 0, false);
    run.Buffer.resize(kMixdownBufferSize);
  } catch (...) {
    // A failure can come at any step above. FreeRun copes with a half-built run, and destroying
    // the uncommitted Target removes the temporary file.
    FreeRun();
    throw;
  }
  // Set last, so a failed Prepare leaves the job idle and ready for another try.
  fRunning = true;
}

TMixdownResult TMixdownJob::Run(const std::string& iFilename) {
  Prepare(iFilename);
  while (PullOnce()) {
  }
  return Finish(false);
}

void TMixdownJob::Start(const std::string& iFilename) {
  Prepare(iFilename);
  fThread = std::make_unique<TSimpleThread>(
      false,
      [this](TSimpleThread& iThread) {
        // One block per call; returning without Terminate lets the thread call again for the next
        // one.
        if (PullOnce()) return;
        // The exchange lets the message go out at most once per run. fRunning stays true here,
        // because the file is put in place only by End or Stop.
        if (!fEndPosted.exchange(true) && fObserver != 0)
          if (TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher())
            dispatcher->PostMessage(fObserver, NewMessage("MIXDOWN_ENDED", 0));
        iThread.Terminate();
      },
      "MixdownThread");
}

bool TMixdownJob::PullOnce() {
  TRun& run = *fRun;
  // The bytes in the buffer are not looked at: the encoder takes the sound from the mixer while
  // this call decodes it.
  const DWORD got = BASS_ChannelGetData(run.Mixer, run.Buffer.data(), kMixdownBufferSize);
  // 0xFFFFFFFF is the BASS error return. With beEnded it only means that the mixer has run out,
  // and the code goes on to mark the multiplexer as ended.
  if (got != 0xFFFFFFFF) {
    // A full read of 1,048,576 bytes in stereo is 1,048,576 / (2 * 4) = 131,072 frames, about 3 s
    // at 44,100 Hz. Progress therefore advances in steps of that size.
    fFramesPulled += int64_t(got / (DWORD(std::max(1, Channels)) * 4));
  } else if (const int error = BASS_ErrorGetCode(); error != beEnded) {
    // Needs no lock: Finish reads it only after the pull thread is gone.
    run.PullError = BassErrorText(error);
    return false;
  }
  if (got == 0xFFFFFFFF || BASS_ChannelIsActive(run.Mixer) == BASS_ACTIVE_STOPPED) run.Multiplexer->SetEnded();
  // An encoder that ended takes nothing more: pulling on would only decode into nowhere.
  if (BASS_Encode_IsActive(run.Handle) == BASS_ACTIVE_STOPPED) return false;
  return !run.Multiplexer->Ended();
}

TMixdownResult TMixdownJob::Stop() {
  // Stopping an idle job is harmless, whereas End raises, because it would have no result to
  // report.
  if (!fRunning) return mdCanceled;
  return Finish(true);
}

TMixdownResult TMixdownJob::End() {
  if (!fRunning) throw EMessage(Tr("No mixdown is running"));
  return Finish(false);
}

TMixdownResult TMixdownJob::Finish(bool iCanceled) {
  // The pull thread first: nothing reads the mixer while the audio objects go.
  fThread.reset();
  fRunning = false;
  TRun& run = *fRun;
  try {
    // Taken while the multiplexer still exists; it is false when the encoder ended before the
    // playlist did.
    const bool completed = run.Multiplexer->Ended();
    // The encoder has to be stopped before its exit status and the file size are read, since until
    // then it may still be writing.
    BASS_Encode_Stop(run.Handle);
    int status = -1;
    std::string errorTail;
    BASS_Encode_GetExitStatus(run.Handle, &status, &errorTail);
    run.Handle = 0;
    std::error_code ec;
    // With ec a missing file raises nothing here; it is treated below like an empty one.
    const auto written = std::filesystem::file_size(run.Target->TempPath(), ec);
    // Cancel is decided before the error checks, so neither a read error nor the encoder's exit
    // status raises after a Stop. If nothing was written, the target is left alone.
    if (iCanceled) {
      // What was encoded up to the cancel is kept, as a file of its own.
      if (!ec && written > 0) run.Target->Commit();
      FreeRun();
      return mdCanceled;
    }
    // Checked before the encoder's result: a failed read also leaves the playlist unfinished and
    // would otherwise be blamed on the encoder.
    if (!run.PullError.empty())
      throw EMessage(Format(Tr("Error mixing down into %s: %s"), fAudioFilename.c_str(), run.PullError.c_str()));
    if (status != 0 || !completed || ec || written == 0) {
      // The encoder's own last output is preferred. Without it the first failed condition gives
      // the text: exit status 0 and a completed playlist but 0 bytes gives "the encoder wrote
      // nothing".
      if (errorTail.empty())
        errorTail = status != 0  ? Format(Tr("exit status %d"), status)
                    : !completed ? Tr("the encoder ended before the playlist")
                                 : Tr("the encoder wrote nothing");
      throw EMessage(Format(Tr("Error encoding %s: %s"), fAudioFilename.c_str(), errorTail.c_str()));
    }
    // Must come before FreeRun, which destroys Target and with it a temporary file that was not
    // committed.
    run.Target->Commit();
  } catch (...) {
    FreeRun();
    throw;
  }
  FreeRun();
  return mdCompleted;
}

// Takes the chain down in an order where nothing uses a part already gone: first the thread that
// reads the mixer, then the encoder, the multiplexer and the DSP chain, and last the mixer channel
// they work on. Each part is checked or reset, so the method can be called on a half-built run and
// again after it has finished.
void TMixdownJob::FreeRun() {
  fThread.reset();
  if (!fRun) return;
  TRun& run = *fRun;
  if (run.Handle != 0) BASS_Encode_Stop(run.Handle);
  run.Handle = 0;
  run.Multiplexer.reset();
  if (run.DSPAttached) fDSPPlugins->Detach();
  run.DSPAttached = false;
  // The encoder, were it still there, goes with its channel.
  if (run.Mixer != 0) BASS_StreamFree(run.Mixer);
  run.Mixer = 0;
  run.MixerObject = nullptr;
  fRun.reset();
  fRunning = false;
}

// ---- TMixdownModule -----------------------------------------------------------------------------

namespace {
std::mutex gMixdownRunnerMutex;
TMixdownModule::TInteractiveRunner& MixdownRunner() {
  // A local static is constructed on first use, so the runner can be set even while other static
  // objects are being initialized.
  static TMixdownModule::TInteractiveRunner runner;
  return runner;
}
}  // namespace

std::string TMixdownModule::GetDescription() { return Tr("Mixdown"); }

void TMixdownModule::MixdownPlaylistInteractive(const TRef<IPlaylist>& iItems) {
  // The runner is copied under the lock and called outside it, so a dialog that stays open does
  // not block SetInteractiveRunner.
  TInteractiveRunner runner;
  {
    std::lock_guard lock(gMixdownRunnerMutex);
    runner = MixdownRunner();
  }
  if (!runner) throw EMessage(Tr("Mixdown is not available in this program"));
  runner(Instance(), iItems);
}

void TMixdownModule::SetInteractiveRunner(TInteractiveRunner iRunner) {
  // A later call replaces the earlier runner, and an empty function makes the mixdown dialog
  // unavailable again.
  std::lock_guard lock(gMixdownRunnerMutex);
  MixdownRunner() = std::move(iRunner);
}

}  // namespace tarvok
