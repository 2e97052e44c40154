// The streaming encoder: configuration, mixer graph, local output, inputs, ducking and commands.
#include "processing/streaming_encoder.h"

#include <algorithm>
#include <cmath>

#include "audio/bass.h"
#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "classes/remote_controller.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/simple_items.h"
#include "playlist/templates.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"
#include "sound/audio_manager.h"
#include "sound/file_source.h"
#include "sound/mixer_channel.h"
#include "sound/mixing_outputs.h"
#include "sound/record_device.h"
#include "sound/stream_data.h"
#include "sound/stream_data_source.h"

namespace tarvok {

namespace {

// Decoding mixers produce data only when something reads them, so the rate of the whole graph is
// set by whoever pulls at its end. BASS_MIXER_NONSTOP keeps them delivering silence while no
// source is playing; without it a mixer with nothing to play would end and stall its readers.
constexpr DWORD kEncoderMixerFlags = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_MIXER_NONSTOP;
constexpr int kMaxEncoderRegions = 255;

// The position is the hook's index into fDSPPlugins, so the order must stay that of
// TEncoderDSPHook. ReadConfiguration appends "DSPPlugin" to form the section prefix, e.g.
// "MasterDSPPlugin".
const char* const kHookKeys[] = {"Master", "Player", "Mic", "Line"};

// The text as a whole decimal number (the store's forms as well); false for anything else.
bool StrictInteger(const std::string& iText, int32_t& oValue) {
  // The text is converted twice with different fallbacks. Text that is no number yields INT32_MIN
  // once and INT32_MAX once, and the difference gives it away; "2147483647" yields the same value
  // both times and is accepted.
  const int32_t low = ConfigTextToInteger(iText, INT32_MIN);
  const int32_t high = ConfigTextToInteger(iText, INT32_MAX);
  if (low != high) return false;
  oValue = low;
  return true;
}

// An integer of "encoder"/"General" within iMin..iMax; a stored text that is no such number gives a
// warning and the default.
int32_t ReadRangedSetting(IConfiguration& iConfig, const char* iKey, int32_t iDefault, int32_t iMin, int32_t iMax) {
  // Read as text so that a missing setting, which quietly gives the default, can be told from a
  // wrong one, which is reported.
  const std::string text = iConfig.ReadString(ccEncoder, "General", iKey, "");
  if (text.empty()) return iDefault;
  int32_t value = 0;
  if (StrictInteger(text, value) && value >= iMin && value <= iMax) return value;
  SystemLog(lcWarning, Format(Tr("Encoder setting %s=%s is not valid (%d..%d); %d is used"), iKey, text.c_str(), iMin,
                              iMax, iDefault));
  return iDefault;
}

// Only these two options decide what the local output taps. Comparing just them lets every other
// option change without interrupting the playback.
TEncoderOptions PlaybackBits(const TEncoderOptions& iOptions) {
  return iOptions & TEncoderOptions{eoNoMicPlayback, eoPreDSPPlayback};
}

// The twelve commands: which switch and what they do with it.
enum class TSwitchKind { Mic, Line, LocalOutput, Connection };
enum class TSwitchAction { On, Off, Toggle };
struct TEncoderCommandRow {
  const char* Text;
  TSwitchKind Kind;
  TSwitchAction Action;
};
constexpr TEncoderCommandRow kEncoderCommands[] = {
    {"ENCODER MIC ON", TSwitchKind::Mic, TSwitchAction::On},
    {"ENCODER MIC OFF", TSwitchKind::Mic, TSwitchAction::Off},
    {"ENCODER MIC ON/OFF", TSwitchKind::Mic, TSwitchAction::Toggle},
    {"ENCODER LINE ON", TSwitchKind::Line, TSwitchAction::On},
    {"ENCODER LINE OFF", TSwitchKind::Line, TSwitchAction::Off},
    {"ENCODER LINE ON/OFF", TSwitchKind::Line, TSwitchAction::Toggle},
    {"ENCODER LOCALOUTPUT ON", TSwitchKind::LocalOutput, TSwitchAction::On},
    {"ENCODER LOCALOUTPUT OFF", TSwitchKind::LocalOutput, TSwitchAction::Off},
    {"ENCODER LOCALOUTPUT ON/OFF", TSwitchKind::LocalOutput, TSwitchAction::Toggle},
    {"ENCODER CONNECT", TSwitchKind::Connection, TSwitchAction::On},
    {"ENCODER DISCONNECT", TSwitchKind::Connection, TSwitchAction::Off},
    {"ENCODER CONNECT/DISCONNECT", TSwitchKind::Connection, TSwitchAction::Toggle},
};

// Gives the state the switch should have afterwards: Toggle with iCurrent true gives false, On
// gives true whatever iCurrent is.
bool Switched(TSwitchAction iAction, bool iCurrent) {
  switch (iAction) {
    case TSwitchAction::On: return true;
    case TSwitchAction::Off: return false;
    case TSwitchAction::Toggle: return !iCurrent;
  }
  // Reached only with a value outside the enumeration; the switch then stays as it is.
  return iCurrent;
}

// Connections are read from "Connection0" up to the first missing number: a section after a gap
// would be left out without a word. One warning names the lowest-numbered one of them.
void WarnOfUnreadConnections(IConfiguration& iConfig, int iRead) {
  const std::string prefix = "Connection";
  long first = -1;
  TRef<IStrings> sections = iConfig.GetSections(ccEncoder);
  for (int i = 0; i < sections->GetCount(); ++i) {
    const std::string name = sections->GetItem(i);
    // At most nine digits are let through, so the largest number is 999999999 and std::stol cannot
    // overflow even where long has 32 bits. The bare word "Connection" is skipped as well.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 || name.size() > prefix.size() + 9)
      continue;
    const std::string digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const long number = std::stol(digits);
    // With Connection0, 1, 3 and 5 stored, iRead is 2 and first ends as 3: the warning names
    // Connection3 as not read and Connection2 as missing. The sections may come in any order.
    if (number >= iRead && (first < 0 || number < first)) first = number;
  }
  if (first < 0) return;
  SystemLog(lcWarning, Format(Tr("Section \"Connection%ld\" of encoder.ini is not read: connections are numbered "
                                 "from 0 without gaps, and \"Connection%d\" is missing"),
                              first, iRead));
}

}  // namespace

// Converts decibels to a linear gain: -12 gives 10^(-0.6), about 0.25, and 0 gives 1. From -999
// down the gain is exactly 0, true silence, which the formula itself would only approach.
float DuckGain(int32_t iLevel) {
  if (iLevel <= -999) return 0.0f;
  return float(std::pow(10.0, double(iLevel) / 20.0));
}

// ---- creation and destruction ------------------------------------------------------------------------

TBassStreamingEncoder::TBassStreamingEncoder(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
  fChangeMessage = "ENCODER_CHANGE";
  TRef<IBassManager> manager = GetBassManager(iInstance);
  fConnections = MakeRef<TEncoderConnectionList>(iInstance);
  // The connection list and the DSP chains are given the encoder's own lock, so their state and
  // the encoder's are guarded together.
  fConnections->SetSharedLock(CurrentLock());
  for (auto& list : fDSPPlugins) {
    list = MakeRef<TBassStreamDSPPluginList>(iInstance);
    list->SetSharedLock(CurrentLock());
  }
  // Must come after the DSP lists exist, because it configures them, and before BuildGraph, which
  // takes the sample rate, region count and channel count from it.
  ReadConfiguration();

  // The silent output is required: its mixer drives the graph, and it also stands in whenever the
  // local output has no usable device.
  TRef<IBassMixPlaybackDevice> silent = Supports<IBassMixPlaybackDevice>(manager->GetNoPlaybackDevice());
  if (!silent) throw EMessage(Tr("The encoder needs the silent output \"NOAUDIO\", which is missing"));
  fNoAudioMixer = silent->GetMixer();

  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  try {
    BuildGraph();
    if (instance)
      if (TRef<IConfiguration> config = instance->GetConfig()) {
        TRef<IConfigValuesList> sections = config->ReadMultiSectionValues(ccEncoder, "Connection");
        fConnections->SetConfig(sections);
        WarnOfUnreadConnections(*config, sections->GetCount());
      }
    // The connections and the DSP chains are tied to mixer channels, so this can only follow
    // BuildGraph.
    fConnections->SetEncoderStream(fMixers[smMaster].MixerInterface);
    fDSPPlugins[dspMaster]->Attach(fMixers[smMaster].Channel);
    fDSPPlugins[dspPlayer]->Attach(fMixers[smPlayer].Channel);
    // Forced, because nothing is built yet and there is no earlier device or option to compare
    // with.
    UpdatePlaybackOutput(true);
    UpdateInput(fMic, fMicInputEnabled);
    UpdateInput(fLine, fLineInputEnabled);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the BASS channels
    // made so far have to be freed here.
    FreeGraph();
    throw;
  }
  // Everything has just been built from the current settings, so the first update must not find
  // rebuild flags pending.
  fChanged = 0;
}

// Without a configuration only the region count is set here, and the other settings keep the
// values the members were initialised with.
void TBassStreamingEncoder::ReadConfiguration() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  int regions = 1;
  if (instance)
    if (TRef<IStrings> names = instance->GetRegions()) regions = names->GetCount();
  // At least one region, even if the list is empty, since the mixers' channel count is a multiple
  // of it. 300 regions would be cut to 255.
  fEffectiveRegionCount = std::clamp(regions, 1, kMaxEncoderRegions);
  if (!config) return;
  fSamplerate = ReadRangedSetting(*config, "SampleRate", 44100, kMinEncoderSamplerate, kMaxEncoderSamplerate);
  fEffectiveChannelCount = ReadRangedSetting(*config, "ChannelCount", 2, 1, 8);
  fDuckLevel = config->ReadInteger(ccEncoder, "General", "DuckLevel", -12);
  // A negative speed becomes 0, which SetPlayerVolume takes as a change without a slide.
  fDuckSpeed = std::max(0, config->ReadInteger(ccEncoder, "General", "DuckSpeed", 200));
  fOptions = TEnumSet<TEncoderOptions>::FromConfig(config, ccEncoder, "Options", "", "", TEncoderOptions{});
  const bool playout = PlayoutMode();
  for (int hook = 0; hook < 4; ++hook) {
    // The chains are active only in playout mode, the same condition under which UpdateInput opens
    // the record devices.
    fDSPPlugins[size_t(hook)]->SetActive(playout);
    fDSPPlugins[size_t(hook)]->SetConfig(
        config->ReadMultiSectionValues(ccEncoder, std::string(kHookKeys[hook]) + "DSPPlugin"));
  }
}

bool TBassStreamingEncoder::PlayoutMode() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  return instance && instance->GetRunMode() == rmPlayout;
}

// Builds the graph from its end towards its sources. Audio flows from smPlayer and smPlayerNoDSP
// into smPlayerLine, then smMasterPreDSP, then smMaster, and from there into the silent output.
// The links after smPlayerLine go through splits: a decoding channel hands out each piece of data
// once, so a second reader, such as the local output, would otherwise take data away from the
// first.
void TBassStreamingEncoder::BuildGraph() {
  // Every region has its own set of channels in one stream: 2 regions with 2 channels each make a
  // 4-channel mixer.
  const DWORD chans = DWORD(fEffectiveRegionCount * fEffectiveChannelCount);
  auto mixer = [&](TBassStreamingMixer iMixer) {
    const DWORD channel = BASS_Mixer_StreamCreate(DWORD(fSamplerate), chans, kEncoderMixerFlags);
    BassCheck("BASS_MixerStreamCreate", channel != 0);
    // Stored before the wrapper is made, so that FreeGraph finds the channel if making the wrapper
    // fails.
    fMixers[iMixer].Channel = channel;
    // OnRelease stays empty: the channel belongs to fMixers and is freed by FreeGraph, not when
    // the last reference to the wrapper goes.
    fMixers[iMixer].MixerInterface = TRef<IBassMixer>(
        MakeRef<TBassMixer>(fInstance, TBassMixerSetup{.Channel = channel, .RegionCount = fEffectiveRegionCount, .OnRelease = {}, .MixerID = 0}).Get());
    return channel;
  };
  auto split = [](DWORD iSource) {
    const DWORD channel = BASS_Split_StreamCreate(iSource, BASS_STREAM_DECODE, nullptr);
    BassCheck("BASS_Split_StreamCreate", channel != 0);
    return channel;
  };
  auto link = [](DWORD iMixer, DWORD iChannel) {
    BassCheck("BASS_Mixer_StreamAddChannel", BASS_Mixer_StreamAddChannel(iMixer, iChannel, 0));
  };
  const DWORD master = mixer(smMaster);
  fMasterPullChannel = split(master);
  // The silent output pulls the whole graph in real time without making it audible.
  BASS_ChannelSetAttribute(fMasterPullChannel, BASS_ATTRIB_VOL, 0);
  link(fNoAudioMixer->GetChannel(), fMasterPullChannel);
  const DWORD preDSP = mixer(smMasterPreDSP);
  fMasterPreDSPPullChannel = split(preDSP);
  link(master, fMasterPreDSPPullChannel);
  const DWORD playerLine = mixer(smPlayerLine);
  fPlayerLinePullChannel = split(playerLine);
  link(preDSP, fPlayerLinePullChannel);
  // Only smPlayer gets the player's DSP chain. What is played into smPlayerNoDSP bypasses that
  // chain but still passes through the master's.
  link(playerLine, mixer(smPlayer));
  link(playerLine, mixer(smPlayerNoDSP));
}

// Also cleans up a half-built graph: handles that are still 0 are skipped, and freed ones are set
// to 0, so a second call does nothing. Readers go before what they read: the local output, then
// the splits, then the mixers.
void TBassStreamingEncoder::FreeGraph() {
  if (fPlaybackChannel != 0) {
    BASS_Mixer_ChannelRemove(fPlaybackChannel);
    BASS_StreamFree(fPlaybackChannel);
    fPlaybackChannel = 0;
  }
  fPlaybackMixer = nullptr;
  fLastPlaybackDevice = nullptr;
  for (DWORD* split : {&fMasterPullChannel, &fMasterPreDSPPullChannel, &fPlayerLinePullChannel}) {
    if (*split == 0) continue;
    BASS_Mixer_ChannelRemove(*split);
    BASS_StreamFree(*split);
    *split = 0;
  }
  // GetLevelInfo creates its objects under this lock alone, so holding it here keeps a new level
  // meter from being made on a channel that is being freed.
  std::lock_guard levels(fLevelLock);
  for (TMixerInfo& info : fMixers) {
    // The objects that use the channel are let go before the stream itself is freed.
    info.LevelInfo = nullptr;
    info.MixerInterface = nullptr;
    if (info.Channel != 0) BASS_StreamFree(info.Channel);
    info.Channel = 0;
  }
}

void TBassStreamingEncoder::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

void TBassStreamingEncoder::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) return;
  // Observing starts only after construction, so no message can reach an encoder that is not
  // complete. An observable that is missing leaves its slot empty and is skipped below.
  fObserved[0] = instance->GetObservable();
  fObserved[1] = RemoteControllerOf(fInstance);
  fObserved[2] = Supports<IObservable>(instance->GetLogger());
  fObserved[3] = Supports<IObservable>(instance->GetDeviceConfig());
  // The encoder listens to its own connection list as well; DoProcessMessage recognises those
  // messages by their sender.
  fObserved[4] = TRef<IObservable>(static_cast<IEncoderConnectionList*>(fConnections.Get()));
  for (const TRef<IObservable>& observed : fObserved)
    if (observed) fMessageQueue->BeginObserve(observed.Get());
}

void TBassStreamingEncoder::StopObserving() {
  TRef<IObservable> observed[std::size(fObserved)];
  BeginUpdate();
  // The references are moved out inside the update, and EndObserve is called after it has ended,
  // so the queue is not called with the encoder's update still open.
  for (size_t i = 0; i < std::size(fObserved); ++i) observed[i] = std::move(fObserved[i]);
  EndUpdate();
  if (fMessageQueue)
    for (const TRef<IObservable>& o : observed)
      if (o) fMessageQueue->EndObserve(o.Get());
}

void TBassStreamingEncoder::BeforeDestruction() {
  // Messages are cut off first, since their handlers use the connections and switches that are
  // taken apart below.
  StopObserving();
  MarkDeleting();
  // The connections stop and let their splits go before the master does.
  TRef<TEncoderConnectionList> connections;
  std::array<TRef<TBassStreamDSPPluginList>, 4> chains;
  TRef<IAudioSource> mic, line;
  BeginRead();
  // The members move into locals, and the slow part, stopping and releasing, then works on the
  // locals after EndRead.
  connections = std::move(fConnections);
  chains = std::move(fDSPPlugins);
  mic = std::move(fMic.Source);
  line = std::move(fLine.Source);
  EndRead();
  try {
    if (connections) {
      connections->SetActive(false);
      connections->Clear();
    }
    // The input sources play into mixers of this graph, so they are released before FreeGraph
    // frees those mixers.
    mic = nullptr;
    line = nullptr;
    for (auto& chain : chains)
      if (chain) {
        chain->Detach();
        chain->Clear();
      }
    chains = {};
    connections = nullptr;
    FreeGraph();
    fNoAudioMixer = nullptr;
  } catch (const std::exception& e) {
    // A failure is logged and not passed on, so that the base class still gets to finish the
    // destruction.
    SystemLog(lcError, std::string("Encoder: ") + e.what());
  }
  TUpdateObject::BeforeDestruction();
}

// ---- the local output and the inputs -------------------------------------------------------------------

TRef<IAudioDevice> TBassStreamingEncoder::AssignedDevice(bool iPlayback, const std::string& iNode) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IAudioDeviceConfig> config = instance ? instance->GetDeviceConfig() : nullptr;
  if (!config) return nullptr;
  // A node not declared yet has no device (the assignment would answer the system default).
  const TAudioDeviceType type = iPlayback ? TAudioDeviceType::adtPlayback : TAudioDeviceType::adtRecording;
  bool declared = false;
  for (int32_t i = 0, n = config->GetNodeCount(); i < n && !declared; ++i) {
    const TAudioDeviceNodeInfo node = config->GetNode(i);
    // Both the type and the name must match: a recording node does not count as a playback node of
    // the same name.
    declared = node.DeviceType == type && node.ID == iNode;
  }
  if (!declared) return nullptr;
  return config->GetAudioDevice(iPlayback ? TAudioDeviceType::adtPlayback : TAudioDeviceType::adtRecording, iNode);
}

// Two things are checked separately: which device mixer plays, and which point of the graph is
// tapped. A change of either one reconnects the channel at the end; if neither changed, the
// running playback is not touched.
void TBassStreamingEncoder::UpdatePlaybackOutput(bool iForce) {
  TRef<IBassMixPlaybackDevice> device = Supports<IBassMixPlaybackDevice>(AssignedDevice(true, kEncoderOutputNode));
  bool changed = false;
  if (iForce || !fPlaybackMixer || device.Get() != fLastPlaybackDevice.Get()) {
    // A channel can be plugged into only one mixer at a time, so it has to leave the old one
    // before it is added to the new one below.
    if (fPlaybackChannel != 0) BASS_Mixer_ChannelRemove(fPlaybackChannel);
    fPlaybackMixer = nullptr;
    fLastPlaybackDevice = nullptr;
    if (device) {
      try {
        fPlaybackMixer = device->GetMixer();
        fLastPlaybackDevice = device;
      } catch (const std::exception& e) {
        // Not remembered: the next change of the assignment tries the device again.
        SystemLog(lcError, Format(Tr("Error starting encoder output on %s: %s"), Supports<IAudioDevice>(device)->GetID().c_str(), e.what()));
      }
    }
    // With no device, or one that failed, the output goes to the silent mixer. Something then
    // still reads the tap, which matters because a pull split depends on it, and fPlaybackMixer is
    // never null further down.
    if (!fPlaybackMixer) fPlaybackMixer = fNoAudioMixer;
    changed = true;
  }
  const TEncoderOptions bits = PlaybackBits(fOptions);
  if (iForce || !fPlaybackBuilt || bits != fLastPlaybackOptions) {
    // The source of a split is fixed when it is created, so tapping another point needs a new
    // channel.
    if (fPlaybackChannel != 0) {
      BASS_Mixer_ChannelRemove(fPlaybackChannel);
      BASS_StreamFree(fPlaybackChannel);
      fPlaybackChannel = 0;
    }
    fLastPlaybackOptions = bits;
    // The local playback drives its source; the pull split of that source follows it.
    TBassStreamingMixer source = smMaster;
    DWORD slave = fMasterPullChannel;
    // If both options are set, eoNoMicPlayback wins, and the tap is then smPlayerLine, the earlier
    // point in the graph.
    if (bits.Contains(eoNoMicPlayback)) {
      source = smPlayerLine;
      slave = fPlayerLinePullChannel;
    } else if (bits.Contains(eoPreDSPPlayback)) {
      source = smMasterPreDSP;
      slave = fMasterPreDSPPullChannel;
    }
    fPlaybackChannel = BASS_Split_StreamCreate(fMixers[source].Channel, BASS_STREAM_DECODE, nullptr);
    BassCheck("BASS_Split_StreamCreate", fPlaybackChannel != 0);
    // Exactly one pull split is the slave, and the flag is cleared on the other two so that a
    // former slave pulls for itself again. A slave takes only what the splitter has already
    // buffered and never reads the source itself: with eoNoMicPlayback that is
    // fPlayerLinePullChannel, fed by the local playback.
    for (DWORD pull : {fMasterPullChannel, fMasterPreDSPPullChannel, fPlayerLinePullChannel})
      BASS_ChannelFlags(pull, pull == slave ? BASS_SPLIT_SLAVE : 0, BASS_SPLIT_SLAVE);
    fPlaybackBuilt = true;
    changed = true;
  }
  if (!changed) return;
  ++fRebuildCount;
  // A rebuilt output keeps the switch: an output switched off stays silent across rebuilds.
  BASS_ChannelSetAttribute(fPlaybackChannel, BASS_ATTRIB_VOL, fLocalOutputEnabled ? 1.0f : 0.0f);
  // BASS_MIXER_DOWNMIX folds the encoder's channels into a device mixer that has fewer of them.
  BassCheck("BASS_Mixer_StreamAddChannel",
            BASS_Mixer_StreamAddChannel(fPlaybackMixer->GetChannel(), fPlaybackChannel, BASS_MIXER_DOWNMIX));
  // Starts the new channel at the source's current position instead of with older data still in
  // the splitter's buffer.
  BASS_Split_StreamReset(fPlaybackChannel);
}

// Chains the pieces of a live input: the record device feeds a provider, the provider feeds the
// stream data, and the source plays that into iMixer. Without an item the timeout is 10.
TRef<IAudioSource> TBassStreamingEncoder::BuildRecordDeviceSourceEx(const TRef<IPlaylistItem>& iItem,
                                                                    const TRef<IRecordDevice>& iDevice,
                                                                    const TRef<IBassMixer>& iMixer, int32_t iDelay,
                                                                    int32_t) {
  TRef<IBassRecordDevice> input = Supports<IBassRecordDevice>(iDevice);
  if (!input) throw EMessage(Tr("The record device is not compatible with this output device"));
  TRef<IBassManager> manager = GetBassManager(fInstance);
  auto provider = MakeRef<TBassRecordStreamDataProvider>(fInstance, input, manager->GetDefaultRecordingPrebufferLength());
  auto data = MakeRef<TBassStreamData>(fInstance, TRef<IBassStreamDataProvider>(provider.Get()),
                                       iItem ? iItem->GetTimeout() : 10);
  return TRef<IAudioSource>(
      MakeRef<TBassMixStreamDataSource>(fInstance, iItem, TRef<IBassStreamData>(data.Get()), iDelay, iMixer).Get());
}

void TBassStreamingEncoder::UpdateInput(TInput& ioInput, bool iEnabled) {
  TRef<IBassRecordDevice> device = Supports<IBassRecordDevice>(AssignedDevice(false, ioInput.Node));
  // An unchanged device keeps running, so an update that concerns something else does not
  // interrupt the input.
  if (device.Get() == ioInput.LastDevice.Get()) return;
  ++fRebuildCount;
  // The chain sits on the old source's channel and has to come off before that source is released.
  fDSPPlugins[ioInput.Hook]->Detach();
  ioInput.Source = nullptr;
  // Remembered before the start is tried: a device that fails is not tried again until the
  // assignment changes, unlike the local output, which forgets a device that failed.
  ioInput.LastDevice = device;
  // The input then stays without a source. Its switch still works and is remembered, and is
  // applied when a usable device is assigned.
  if (!device || Supports<INoAudioDevice>(device) || !PlayoutMode()) return;
  try {
    TRef<IPlaylistItem> item(CreateDummyPlaylistItem(fInstance).Get());
    TRef<IAudioSource> source = BuildRecordDeviceSourceEx(item, TRef<IRecordDevice>(device.Get()),
                                                          fMixers[ioInput.Mixer].MixerInterface, 0, 0);
    // The chain is attached before the start, so the first samples already pass through it.
    if (TRef<IBassAudioSource> bass = Supports<IBassAudioSource>(source))
      fDSPPlugins[ioInput.Hook]->Attach(bass->GetChannel());
    // A switched-off input is prepared but not started; switching it on later only has to start
    // the source.
    if (iEnabled) source->Start();
    // Set only once everything has succeeded, so after a failure the switches find no source and
    // leave it alone.
    ioInput.Source = source;
  } catch (const std::exception& e) {
    fDSPPlugins[ioInput.Hook]->Detach();
    SystemLog(lcError, Format(Tr("Unable to start recording on %s: %s"), device->GetID().c_str(), e.what()));
  }
}

void TBassStreamingEncoder::UpdateDevices() {
  // Only marks the work; IncUpdateState does it, and leaves alone each device that is still the
  // same.
  InUpdate(*this, [&] { fChanged |= cdSEPlaybackOutput | cdSEMicInput | cdSELineInput; });
}

void TBassStreamingEncoder::IncUpdateState() {
  TUpdateObject::IncUpdateState();
  // The flags say what may have changed; the two functions below compare with what they last used
  // and rebuild only on a real difference.
  const uint32_t pending = fChanged;
  try {
    // A failing local output is caught on its own so that the inputs are still updated.
    if (pending & cdSEPlaybackOutput) UpdatePlaybackOutput(false);
  } catch (const std::exception& e) {
    SystemLog(lcError, Format(Tr("Error starting encoder output on %s: %s"), kEncoderOutputNode, e.what()));
  }
  if (pending & cdSEMicInput) UpdateInput(fMic, fMicInputEnabled);
  if (pending & cdSELineInput) UpdateInput(fLine, fLineInputEnabled);
}

// ---- switches and values ------------------------------------------------------------------------------

void TBassStreamingEncoder::SetPlayerVolume(float iGain, int32_t iSlideMs) {
  // Both player mixers get the same gain, so audio that bypasses the player's DSP chain is ducked
  // together with the rest. A slide time of 0 sets the gain at once.
  for (TBassStreamingMixer mixer : {smPlayer, smPlayerNoDSP}) {
    const DWORD channel = fMixers[mixer].Channel;
    if (iSlideMs > 0)
      BASS_ChannelSlideAttribute(channel, BASS_ATTRIB_VOL, iGain, DWORD(iSlideMs));
    else
      BASS_ChannelSetAttribute(channel, BASS_ATTRIB_VOL, iGain);
  }
}

void TBassStreamingEncoder::SetSamplerate(int32_t iValue) {
  if (iValue < kMinEncoderSamplerate || iValue > kMaxEncoderSamplerate) {
    SystemLog(lcWarning, Format(Tr("Encoder sample rate %d is not valid (%d..%d); %d is kept"), iValue,
                                kMinEncoderSamplerate, kMaxEncoderSamplerate, GetSamplerate()));
    return;
  }
  // Stores the value and reports it. The existing mixers keep the rate BuildGraph gave them, as
  // cdSEGeneral triggers no rebuild in IncUpdateState.
  SetValueDetails(fSamplerate, iValue, cdSEGeneral);
}

void TBassStreamingEncoder::SetDuckLevel(int32_t iValue) {
  InUpdate(*this, [&] {
    if (iValue == fDuckLevel) return;
    fDuckLevel = iValue;
    fChanged |= cdSEGeneral;
    // The new level is heard at once, without a slide, but only while ducking is in force;
    // otherwise it waits for the microphone to be switched on.
    if (fMicInputEnabled && fOptions.Contains(eoDuckPlayerVolumeMic)) SetPlayerVolume(DuckGain(fDuckLevel), 0);
  });
}

// Used from the next microphone switch on; a slide already running keeps its time.
void TBassStreamingEncoder::SetDuckSpeed(int32_t iValue) { SetValueDetails(fDuckSpeed, std::max(0, iValue), cdSEGeneral); }

void TBassStreamingEncoder::SetMicInputEnabled(bool iValue) {
  InUpdate(*this, [&] {
    if (iValue == fMicInputEnabled) return;
    fMicInputEnabled = iValue;
    fChanged |= cdSEGeneral;
    if (fMic.Source) {
      if (iValue)
        fMic.Source->Start();
      else
        fMic.Source->Stop();
    }
    // The switch ducks, not the presence of a microphone.
    if (fOptions.Contains(eoDuckPlayerVolumeMic)) SetPlayerVolume(iValue ? DuckGain(fDuckLevel) : 1.0f, fDuckSpeed);
  });
}

void TBassStreamingEncoder::SetLineInputEnabled(bool iValue) {
  InUpdate(*this, [&] {
    if (iValue == fLineInputEnabled) return;
    fLineInputEnabled = iValue;
    fChanged |= cdSEGeneral;
    if (fLine.Source) {
      if (iValue)
        fLine.Source->Start();
      else
        fLine.Source->Stop();
    }
  });
}

void TBassStreamingEncoder::SetLocalOutputEnabled(bool iValue) {
  InUpdate(*this, [&] {
    if (iValue == fLocalOutputEnabled) return;
    fLocalOutputEnabled = iValue;
    fChanged |= cdSEGeneral;
    // Only the volume changes. The channel stays in its mixer, because the pull split of the same
    // source is its slave and gets data only while this channel is being read.
    if (fPlaybackChannel != 0) BASS_ChannelSetAttribute(fPlaybackChannel, BASS_ATTRIB_VOL, iValue ? 1.0f : 0.0f);
  });
}

void TBassStreamingEncoder::SetOptions(const TEncoderOptions& iValue) {
  InUpdate(*this, [&] {
    if (iValue == fOptions) return;
    const TEncoderOptions old = fOptions;
    fOptions = iValue;
    fChanged |= cdSEGeneral;
    const bool duck = iValue.Contains(eoDuckPlayerVolumeMic);
    // The player's volume is touched only if the ducking option itself changed while the
    // microphone is on: turning it on ducks at once, turning it off restores full volume.
    if (fMicInputEnabled && duck != old.Contains(eoDuckPlayerVolumeMic))
      SetPlayerVolume(duck ? DuckGain(fDuckLevel) : 1.0f, 0);
    // The output is not rebuilt here; the flag leaves that to IncUpdateState, which then reads the
    // options stored above.
    if (PlaybackBits(iValue) != PlaybackBits(old)) fChanged |= cdSEPlaybackOutput;
  });
}

void TBassStreamingEncoder::Connect(bool) {
  InUpdate(*this, [&] {
    // A repeated call does nothing, so neither the connections nor the on-air state are switched
    // twice.
    if (fState != esDisconnected) return;
    fConnections->SetActive(true);
    // Set before SetOnAir: with eoLinkOnAir also on, the resulting INSTANCE_ONAIRCHANGE calls
    // Connect again and ends at the state check instead of going in circles.
    fState = esConnected;
    fChanged |= cdSEState;
    if (fOptions.Contains(eoLinkOnAirReverse))
      if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) instance->SetOnAir(true);
  });
}

// The mirror of Connect, with the same protection against a message coming back.
void TBassStreamingEncoder::Disconnect() {
  InUpdate(*this, [&] {
    if (fState != esConnected) return;
    fConnections->SetActive(false);
    fState = esDisconnected;
    fChanged |= cdSEState;
    if (fOptions.Contains(eoLinkOnAirReverse))
      if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) instance->SetOnAir(false);
  });
}

TRef<IEncoderConnectionList> TBassStreamingEncoder::GetConnections() {
  TReadLock lock(*this);
  return TRef<IEncoderConnectionList>(fConnections.Get());
}

TRef<IBassMixer> TBassStreamingEncoder::GetMixerInterface(TBassStreamingMixer iMixer) {
  if (iMixer < 0 || iMixer >= kStreamingMixerCount) throw ERangeError(Format(Tr("Invalid encoder mixer %d"), int(iMixer)));
  TReadLock lock(*this);
  return fMixers[iMixer].MixerInterface;
}

TRef<IBassDSPPluginList> TBassStreamingEncoder::GetDSPPlugins(TEncoderDSPHook iHook) {
  if (iHook < 0 || iHook > dspLine) throw ERangeError(Format(Tr("Invalid encoder DSP hook %d"), int(iHook)));
  TReadLock lock(*this);
  return TRef<IBassDSPPluginList>(fDSPPlugins[iHook].Get());
}

int32_t TBassStreamingEncoder::GetListeners() {
  TReadLock lock(*this);
  int32_t sum = 0;
  // The list is gone once BeforeDestruction has taken it; there are no listeners then.
  if (!fConnections) return 0;
  for (int i = 0; i < fConnections->GetCount(); ++i)
    if (TRef<IEncoderConnection> connection = fConnections->GetItem(i)) sum += connection->GetListeners();
  return sum;
}

// ---- the encoder as a parent device ----------------------------------------------------------------------

DWORD TBassStreamingEncoder::AcquireDevice(int iSubDevice) {
  // The sub-device number is the index of a mixer. The channel returned still belongs to the
  // encoder, so the caller must not free it.
  if (iSubDevice < 0 || iSubDevice >= kStreamingMixerCount)
    throw EAssertionFailed(Format("Invalid encoder sub-device %d", iSubDevice));
  return fMixers[size_t(iSubDevice)].Channel;
}

TRef<ILevelInfo> TBassStreamingEncoder::GetLevelInfo(int iSubDevice) {
  if (iSubDevice < 0 || iSubDevice >= kStreamingMixerCount)
    throw EAssertionFailed(Format("Invalid encoder sub-device %d", iSubDevice));
  // Held over both the check and the creation, so two callers at once get the same object rather
  // than one each.
  std::lock_guard lock(fLevelLock);
  TMixerInfo& info = fMixers[size_t(iSubDevice)];
  // Created on first use and kept. After FreeGraph the channel is 0, and the result is null
  // instead of a meter on a freed channel.
  if (!info.LevelInfo && info.Channel != 0)
    info.LevelInfo = TRef<ILevelInfo>(MakeRef<TBassLevelInfo>(fInstance, info.Channel, -999).Get());
  return info.LevelInfo;
}

// ---- notifications ----------------------------------------------------------------------------------------

void TBassStreamingEncoder::ExecuteCommand(const std::string& iCommand) {
  // The text must match exactly, including upper case; anything else is ignored without a message.
  for (const TEncoderCommandRow& command : kEncoderCommands) {
    if (iCommand != command.Text) continue;
    switch (command.Kind) {
      case TSwitchKind::Mic: SetMicInputEnabled(Switched(command.Action, fMicInputEnabled)); break;
      case TSwitchKind::Line: SetLineInputEnabled(Switched(command.Action, fLineInputEnabled)); break;
      case TSwitchKind::LocalOutput: SetLocalOutputEnabled(Switched(command.Action, fLocalOutputEnabled)); break;
      case TSwitchKind::Connection:
        // "ENCODER CONNECT/DISCONNECT" while connected makes Switched return false, which leads to
        // Disconnect.
        if (Switched(command.Action, fState == esConnected))
          Connect(true);
        else
          Disconnect();
        break;
    }
    return;
  }
}

void TBassStreamingEncoder::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  // The on-air state drives the connections only with eoLinkOnAir; eoLinkOnAirReverse works the
  // other way, in Connect and Disconnect.
  if (type == "INSTANCE_ONAIRCHANGE" && fOptions.Contains(eoLinkOnAir)) {
    if (iMessage->GetDataCount() < 1) return;
    if (iMessage->GetData(0).AsBoolean())
      Connect(true);
    else
      Disconnect();
  } else if (type == "ITEM_START") {
    // Messages with too little data are dropped before anything is read from them; here both the
    // item and the value after it are needed.
    if (iMessage->GetDataCount() < 2) return;
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iMessage->GetData(0).AsInterface());
    // The logger's report carries what was due after the item when it started (data[4]).
    TRef<IUpcomingItems> upcoming =
        iMessage->GetDataCount() > 4 ? Supports<IUpcomingItems>(iMessage->GetData(4).AsInterface()) : nullptr;
    fConnections->ItemStarted(item, uint8_t(iMessage->GetData(1).AsInt32()), upcoming);
  } else if (fConnections && iMessage->GetSender() == fConnections->GetObjectID()) {
    // Whatever the connection list reports is passed on as a change of the encoder, so observers
    // need to watch only the encoder.
    fChanged |= cdSEConnections;
  } else if (type == "EXECUTE") {
    if (iMessage->GetDataCount() >= 1) ExecuteCommand(iMessage->GetData(0).AsString());
  } else if (type == "AUDIODEVICECONFIG_CHANGE") {
    // Marks all three devices, since the message is not examined for which node changed; those
    // whose assignment is the same keep running.
    fChanged |= cdSEPlaybackOutput | cdSEMicInput | cdSELineInput;
  }
}

}  // namespace tarvok
