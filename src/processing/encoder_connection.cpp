// The encoder connection base and the connection list.
#include "processing/encoder_connection.h"

#include <chrono>

#include "audio/bass.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "processing/dsp_plugin_list.h"
#include "services/tarvok_instance.h"
#include "sound/audio_manager.h"
#include "sound/mixing_outputs.h"

namespace tarvok {

namespace {

// The steady clock has an arbitrary start and ignores changes of the system time, so these values
// serve only for differences between each other.
int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The default set: region 0 alone. DoGetConfig leaves "Regions" out when the set equals this one,
// and DoSetConfig reads a missing key as "0", so the two defaults must stay equal.
TSetOfByte RegionZero() {
  TSetOfByte s;
  s.set(0);
  return s;
}

}  // namespace

// Both matrices are stored row by row, one row per output channel. With 2 regions of 2 channels
// and 2 outputs there are 4 columns; the right channel of region 1 goes to output 1 at index 1 * 4
// + 1 * 2 + 1 = 7 and takes its factor from standard[1 * 2 + 1 = 3].
TFloatArray BuildRegionMatrix(const TSetOfByte& iRegions, int iRegionCount, int iChansPerRegion, int iOutChans) {
  const int columns = iRegionCount * iChansPerRegion;
  TFloatArray matrix(size_t(iOutChans) * size_t(columns), 0.0f);
  TFloatArray standard(size_t(iOutChans) * size_t(iChansPerRegion), 0.0f);
  BuildChannelMatrix(iChansPerRegion, iOutChans, 0, standard);
  // Region numbers are byte values, so a region from 256 up cannot be in the set and its columns
  // stay 0.
  for (int r = 0; r < iRegionCount && r < 256; ++r) {
    if (!iRegions.test(size_t(r))) continue;
    for (int m = 0; m < iOutChans; ++m)
      for (int c = 0; c < iChansPerRegion; ++c)
        matrix[size_t(m * columns + r * iChansPerRegion + c)] = standard[size_t(m * iChansPerRegion + c)];
  }
  return matrix;
}

// ---- TBaseEncoderConnection ------------------------------------------------------------------------

TBaseEncoderConnection::TBaseEncoderConnection(const TRef<IInstanceData>& iInstance) : TConfigObject(iInstance) {
  fRegions = RegionZero();
  fDSPPlugins = MakeRef<TBassStreamDSPPluginList>(iInstance);
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  fDSPPlugins->SetActive(instance && instance->GetRunMode() == rmPlayout);
  // The silent output pulls the connection's mixer when the audio module is there; tests and tools
  // without it set a playback mixer of their own.
  try {
    // Without a silent device, or when the audio manager throws, fPlaybackMixer stays null;
    // BuildGraph then makes the connection's mixer but plugs it into nothing.
    if (TRef<IBassMixPlaybackDevice> silent = Supports<IBassMixPlaybackDevice>(GetBassManager(iInstance)->GetNoPlaybackDevice()))
      fPlaybackMixer = silent->GetMixer();
  } catch (const std::exception&) {
  }
}

// The base class goes first so that the connection has stopped using the mixer before FreeGraph
// removes it. An exception is logged and not passed on, so EndUpdate is reached and destruction
// goes on.
void TBaseEncoderConnection::BeforeDestruction() {
  TConfigObject::BeforeDestruction();
  BeginUpdate();
  try {
    FreeGraph();
    fDSPPlugins->Clear();
  } catch (const std::exception& e) {
    SystemLog(lcError, std::string("Encoder connection: ") + e.what());
  }
  EndUpdate();
}

void TBaseEncoderConnection::SetPlaybackMixer(const TRef<IBassMixer>& iValue) {
  BeginUpdate();
  fPlaybackMixer = iValue;
  EndUpdate();
}

// The old split and mixer are freed while the old stream is still referenced, because the split
// reads that stream's channel. Only then is the reference replaced.
void TBaseEncoderConnection::SetEncoderStream(const TRef<IBassMixer>& iValue) {
  BeginUpdate();
  try {
    if (iValue.Get() != fEncoderStream.Get()) {
      FreeGraph();
      fEncoderStream = iValue;
      if (fEncoderStream) BuildGraph();
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Also clears a half-built graph, which BuildGraph relies on when one of its steps fails. It works
// from the consumer back to the source: the plugins leave the mixer, the mixer leaves the playback
// mixer and is freed, then the split that fed it. With both handles 0 a repeated call does
// nothing.
void TBaseEncoderConnection::FreeGraph() {
  if (fSplitter == 0 && fDownmix == 0) return;
  fDSPPlugins->Detach();
  if (fDownmix != 0) {
    BASS_Mixer_ChannelRemove(fDownmix);
    BASS_StreamFree(fDownmix);
  }
  if (fSplitter != 0) BASS_StreamFree(fSplitter);
  fDownmix = 0;
  fSplitter = 0;
}

void TBaseEncoderConnection::BuildGraph() {
  const DWORD master = fEncoderStream->GetChannel();
  fSplitter = BASS_Split_StreamCreate(master, BASS_STREAM_DECODE | BASS_SPLIT_SLAVE, nullptr);
  BassCheck("BASS_Split_StreamCreate", fSplitter != 0);
  // The split exists from here on, so each failure has to pass through FreeGraph before it is
  // rethrown.
  try {
    BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(fSplitter, &fChannelInfo));
    const int regions = std::max(1, fEncoderStream->GetRegionCount());
    // The master carries the channels of its regions side by side: 8 channels in 4 regions give a
    // mixer of 2 channels. A forced count of 1 or more overrides this, and the matrix then
    // converts.
    fEffectiveChannelCount =
        fForcedChannelCount >= 1 ? fForcedChannelCount : std::max(1, fEncoderStream->GetChannelCount() / regions);
    fDownmix = BASS_Mixer_StreamCreate(DWORD(fEncoderStream->GetSamplerate()), DWORD(fEffectiveChannelCount),
                                       BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    BassCheck("BASS_Mixer_StreamCreate", fDownmix != 0);
    // The matrix flag is what lets ApplyMatrix set the routing on the split; the matrix is in
    // place before anything pulls the mixer.
    BassCheck("BASS_Mixer_StreamAddChannel", BASS_Mixer_StreamAddChannel(fDownmix, fSplitter, BASS_MIXER_MATRIX));
    ApplyMatrix();
    fDSPPlugins->Attach(fDownmix);
    // Muted before the mixer joins the playback mixer, so that no block of it is heard there.
    if (fMuteChannel) BASS_ChannelSetAttribute(fDownmix, BASS_ATTRIB_VOL, 0);
    // Comes after the matrix, the plugins and the volume, because the playback mixer may pull data
    // as soon as the channel is added.
    if (fPlaybackMixer)
      BassCheck("BASS_Mixer_StreamAddChannel", BASS_Mixer_StreamAddChannel(fPlaybackMixer->GetChannel(), fDownmix, 0));
    fDownmixStartTime = SteadyMilliseconds();
  } catch (...) {
    FreeGraph();
    throw;
  }
}

// Without a graph there is nothing to set; BuildGraph calls this again and then picks up the
// current regions. The columns follow the split's real channel count, the rows the mixer's: 4
// channels in 2 regions with a forced count of 1 give a matrix of 1 row and 4 columns.
void TBaseEncoderConnection::ApplyMatrix() {
  if (fSplitter == 0 || !fEncoderStream) return;
  const int regions = std::max(1, fEncoderStream->GetRegionCount());
  const int perRegion = std::max(1, int(fChannelInfo.chans) / regions);
  BassCheck("BASS_Mixer_ChannelSetMatrix",
            BASS_Mixer_ChannelSetMatrix(fSplitter, BuildRegionMatrix(fRegions, regions, perRegion, fEffectiveChannelCount)));
}

void TBaseEncoderConnection::SetRegions(const TSetOfByte& iValue) {
  BeginUpdate();
  try {
    if (iValue != fRegions) {
      fRegions = iValue;
      ApplyMatrix();
      fChanged |= cdECSettings;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TRef<IBassDSPPluginList> TBaseEncoderConnection::GetDSPPlugins() {
  TReadLock lock(*this);
  return TRef<IBassDSPPluginList>(fDSPPlugins.Get());
}

// Runs as an update, not under a read lock as in the list, because the kind may change the
// connection's state in DoItemStarted.
void TBaseEncoderConnection::ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion,
                                         const TRef<IUpcomingItems>& iUpcoming) {
  BeginUpdate();
  try {
    if (fRegions.test(iRegion)) DoItemStarted(iItem, iRegion, iUpcoming);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TBaseEncoderConnection::GetCaption() {
  TReadLock lock(*this);
  return fCustomCaption.empty() ? DoGetCaption() : fCustomCaption;
}

void TBaseEncoderConnection::SetState(TEncoderConnectionState iValue) {
  BeginUpdate();
  if (fState != iValue) {
    fState = iValue;
    fChanged = cdECState;
  }
  EndUpdate();
}

// Only a disconnected connection starts; one in the error state must be deactivated first. The
// state is already "connecting" when DoConnect runs, so the kind can set its own result there
// without it being overwritten.
void TBaseEncoderConnection::DoActivate() {
  if (fState != ecsDisconnected) return;
  SetState(ecsConnecting);
  DoConnect();
}

// The listener count is reset after the state, because SetState overwrites the change bits
// collected so far and would drop cdECListeners if both fall into one update.
void TBaseEncoderConnection::DoDeactivate() {
  if (fState == ecsDisconnected) return;
  DoDisconnect();
  SetState(ecsDisconnected);
  SetListeners(0);
}

TRef<IConfigValues> TBaseEncoderConnection::DoGetConfig() {
  TRef<IConfigValues> values = TConfigObject::DoGetConfig();
  if (fRegions != RegionZero()) values->WriteString("Regions", SetOfByteToString(fRegions));
  values->WriteSubSection("DSPPlugin", fDSPPlugins->GetConfig());
  return values;
}

// A null configuration goes to the base class only and leaves regions and plugins as they are. New
// regions are applied at once to a graph that already exists.
void TBaseEncoderConnection::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TConfigObject::DoSetConfig(iConfig);
  if (!iConfig) return;
  const TSetOfByte regions = StringToSetOfByte(iConfig->ReadString("Regions", "0"), SetOfByteRange(0, 255));
  if (regions != fRegions) {
    fRegions = regions;
    ApplyMatrix();
  }
  fDSPPlugins->SetConfig(iConfig->ReadSubSection("DSPPlugin"));
}

// ---- TEncoderConnectionList ------------------------------------------------------------------------

TRef<IEncoderConnection> TEncoderConnectionList::GetItem(int32_t iIndex) {
  return Supports<IEncoderConnection>(TConfigObjectList::GetItem(iIndex));
}

void TEncoderConnectionList::SetEncoderStream(const TRef<IBassMixer>& iValue) {
  BeginUpdate();
  try {
    if (iValue.Get() != fEncoderStream.Get()) {
      fEncoderStream = iValue;
      for (int i = 0; i < GetCount(); ++i)
        if (TRef<IEncoderConnection> c = Supports<IEncoderConnection>(InternalGetItem(i))) c->SetEncoderStream(iValue);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// The read lock is held over the whole walk, so the list cannot change between GetCount and
// InternalGetItem.
void TEncoderConnectionList::SetStreamTitle(const std::string& iTitle, bool iImmediately) {
  TReadLock lock(*this);
  for (int i = 0; i < GetCount(); ++i)
    if (TRef<IEncoderConnection> c = Supports<IEncoderConnection>(InternalGetItem(i))) c->SetStreamTitle(iTitle, iImmediately);
}

void TEncoderConnectionList::ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion,
                                         const TRef<IUpcomingItems>& iUpcoming) {
  TReadLock lock(*this);
  for (int i = 0; i < GetCount(); ++i)
    if (TRef<IEncoderConnection> c = Supports<IEncoderConnection>(InternalGetItem(i)))
      c->ItemStarted(iItem, iRegion, iUpcoming);
}

// A connection added before the list has a stream goes in without one and gets it later from
// SetEncoderStream.
void TEncoderConnectionList::BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                          int iIndex) {
  TConfigObjectList::BeforeInsert(iItem, iMetadata, iIndex);
  if (fPassive || !fEncoderStream) return;
  if (TRef<IEncoderConnection> c = Supports<IEncoderConnection>(iItem)) c->SetEncoderStream(fEncoderStream);
}

}  // namespace tarvok
