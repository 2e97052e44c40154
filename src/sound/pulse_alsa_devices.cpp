// The endpoint outputs and inputs: settings, opening and closing by use count, the callbacks that
// feed and drain the endpoint, the meters, and the logical devices they publish.
#include "sound/pulse_alsa_devices.h"

#include <utility>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"
#include "sound/device_roles.h"
#include "sound/mixer_channel.h"
#include "sound/mixing_outputs.h"
#include "sound/record_device.h"

namespace tarvok {

namespace {


// Both physical devices call this before they touch a lock or a use count, so a wrong sub-device
// number raises and changes nothing.
void CheckEndpointSubDevice(int iSubDevice) {
  if (iSubDevice != 0) throw EAssertionFailed(Format("An endpoint has no sub-device %d", iSubDevice));
}

// Raises instead of returning null, so callers use the result without a check of their own.
TRef<ITarvokInstance> EndpointProgram(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (!instance) throw EMessage("An endpoint device needs the program's instance");
  return instance;
}

}  // namespace

// ---- common part ---------------------------------------------------------------------------------

TBaseBassWASAPIPhysicalDevice::TBaseBassWASAPIPhysicalDevice(const TRef<IInstanceData>& iInstance,
                                                             int32_t iDeviceIndex, bool iIsDefault, bool iInput,
                                                             int32_t iDefaultBufferSize)
    : TUpdateObject(iInstance), fDeviceIndex(iDeviceIndex), fIsInput(iInput), fIsDefault(iIsDefault) {
  BASS_WASAPI_DEVICEINFO info;
  // A negative index fails here without asking the layer, since the cast would turn it into a
  // large unsigned number.
  BassCheck("BASS_WASAPI_GetDeviceInfo", iDeviceIndex >= 0 && BASS_WASAPI_GetDeviceInfo(DWORD(iDeviceIndex), &info));
  fDeviceName = info.name;
  fDeviceID = info.id;
  fSharedSampleRate = int32_t(info.mixfreq);
  fSharedChannels = int32_t(info.mixchans);
  // Only the shown name gets the suffix; the ID, and with it the settings section, stays as the
  // layer gave it.
  if (info.flags & BASS_DEVICE_LOOPBACK) fDeviceName += " (loopback)";

  TRef<IConfiguration> config = EndpointProgram(iInstance)->GetConfig();
  // The section name is built from fIsInput and fDeviceID, so both must be set before this call.
  const std::string section = GetConfigSectionName();
  fMode = TEnum<TWASAPIMode>::FromKey(config->ReadString(ccBASS, section, "Mode", "Shared"), wmShared);
  // A negative value would reach the endpoint as a huge unsigned one.
  const auto read = [&](const char* iKey, int32_t iDefault, int32_t iLowest) {
    // A value equal to the default passes even below the lowest one, so an unset key never warns.
    // With a shared rate of 48000, SampleRate=-1 logs the warning and yields 48000, while
    // BufferSize=0 is accepted as it stands.
    const int32_t value = config->ReadInteger(ccBASS, section, iKey, iDefault);
    if (value >= iLowest || value == iDefault) return value;
    SystemLog(lcWarning, Format(Tr("%s: %s=%d is out of range; %d is used"), section.c_str(), iKey, value, iDefault));
    return iDefault;
  };
  fSampleRate = read("SampleRate", fSharedSampleRate, 1);
  fChannels = read("Channels", 0, 0);
  fBufferSize = read("BufferSize", iDefaultBufferSize, 0);
  fUpdatePeriod = read("UpdatePeriod", 0, 0);
  fOptions = TEnumSet<TWASAPIOptions>::FromConfig(config, ccBASS, section, "", "", {});

  // From here on the format in force is separate from the stored settings. With SampleRate=44100
  // on a 48000 Hz stereo sink, shared mode keeps 48000/2 and ignores the setting; exclusive mode
  // takes 44100 and the Channels setting, which is 0 unless configured.
  fEffectiveMode = fMode;
  fEffectiveSampleRate = fMode == wmExclusive ? fSampleRate : fSharedSampleRate;
  fEffectiveChannels = fMode == wmExclusive ? fChannels : fSharedChannels;
}

std::string TBaseBassWASAPIPhysicalDevice::GetConfigSectionName() {
  return Format(fIsInput ? "WASAPI Record Device %s" : "WASAPI Playback Device %s", fDeviceID.c_str());
}

// Shows the stored settings, not the format in force, so in shared mode the rate printed can
// differ from the one played. One read lock spans all the fields, so the text does not mix values
// from before and after a setter.
std::string TBaseBassWASAPIPhysicalDevice::GetSummary() {
  TReadLock lock(*this);
  return Format("%s, Mode=%s, SampleRate=%d, Channels=%d, BufferSize=%d, Options=%s", fDeviceName.c_str(),
                TEnum<TWASAPIMode>::ToKey(fMode).c_str(), fSampleRate, fChannels, fBufferSize,
                TEnumSet<TWASAPIOptions>::ToString(fOptions).c_str());
}

bool TBaseBassWASAPIPhysicalDevice::StartEndpoint() { return BASS_WASAPI_Start(); }

// On success the endpoint is initialised but not started: the caller builds its streams from the
// returned format, then calls StartEndpoint, and must free the endpoint itself if any of that
// fails.
BASS_WASAPI_INFO TBaseBassWASAPIPhysicalDevice::OpenEndpoint(WASAPIPROC iProc, void* iUser, const char* iWarning) {
  const bool exclusive = fEffectiveMode == wmExclusive;
  DWORD flags = BASS_WASAPI_AUTOFORMAT;
  if (exclusive) flags |= BASS_WASAPI_EXCLUSIVE;
  // Event-driven buffering is a request of the other platform's endpoints; the layer takes the flag
  // and paces every endpoint by its sound system.
  if (fOptions.Contains(woEventDrivenBuffering)) flags |= BASS_WASAPI_EVENT;
  // Zero asks the layer for the endpoint's own shared format, so only exclusive mode passes a rate
  // and channel count.
  const DWORD rate = exclusive ? DWORD(fEffectiveSampleRate) : 0;
  const DWORD chans = exclusive ? DWORD(fEffectiveChannels) : 0;
  // The layer takes seconds: a BufferSize of 50 becomes 0.05. Buffer size, update period and
  // options come from the stored settings, so a changed value already counts at the next opening,
  // unlike mode, rate and channels.
  BassCheck("BASS_WASAPI_Init", BASS_WASAPI_Init(fDeviceIndex, rate, chans, flags, float(fBufferSize) / 1000.0f,
                                                 float(fUpdatePeriod) / 1000.0f, iProc, iUser));
  BASS_WASAPI_INFO info;
  try {
    BassCheck("BASS_WASAPI_GetInfo", BASS_WASAPI_GetInfo(&info));
  } catch (...) {
    // The callers' own cleanup begins only after this method has returned, so the endpoint
    // initialised above has to be freed here.
    BASS_WASAPI_Free();
    throw;
  }
  // A different format is no error, because automatic format selection was requested. The text
  // gets the actual rate and channels first, then the expected ones.
  if (int32_t(info.freq) != fEffectiveSampleRate || int32_t(info.chans) != fEffectiveChannels)
    SystemLog(lcWarning, Format(Tr(iWarning), fDeviceName.c_str(), int(info.freq), int(info.chans),
                                fEffectiveSampleRate, fEffectiveChannels));
  return info;
}

void TBaseBassWASAPIPhysicalDevice::CloseEndpoint() {
  // The layer's stop and free act on the calling thread's current device, and the last release may
  // come from another thread than the opening.
  BassCheck("BASS_WASAPI_SetDevice", BASS_WASAPI_SetDevice(DWORD(fDeviceIndex)));
  std::string failure;
  // The error text is taken before the free, which could replace the layer's error code, and is
  // raised only once the endpoint is gone.
  if (!BASS_WASAPI_Stop(true)) failure = "BASS_WASAPI_Stop: " + BassErrorText(BASS_ErrorGetCode());
  BASS_WASAPI_Free();
  if (!failure.empty()) throw EBassAudio(failure);
}

// ---- output --------------------------------------------------------------------------------------

TBassWASAPIPhysicalPlaybackDevice::TBassWASAPIPhysicalPlaybackDevice(const TRef<IInstanceData>& iInstance,
                                                                     int32_t iDeviceIndex, bool iIsDefault)
    : TBaseBassWASAPIPhysicalDevice(iInstance, iDeviceIndex, iIsDefault, false, 50) {
  Publish();
}

TBassWASAPIPhysicalPlaybackDevice::~TBassWASAPIPhysicalPlaybackDevice() {
  // A mixer handle other than 0 marks an endpoint that is still open; without one there is nothing
  // to undo.
  if (fMixerChannel.load() == 0) return;
  fClockMixer.store(0, std::memory_order_release);
  fLevelInfo = nullptr;
  // An exception must not leave a destructor, so a failed close is logged and the mixer is still
  // freed afterwards.
  try {
    CloseEndpoint();
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
  BASS_StreamFree(fMixerChannel.exchange(0));
}

void TBassWASAPIPhysicalPlaybackDevice::Publish() {
  // The count is 0, for example, in exclusive mode without a Channels setting; the device object
  // then exists but publishes no outputs.
  const int c = fEffectiveChannels;
  if (c == 0) return;
  TRef<IPlaybackDeviceList> list = EndpointProgram(fInstance)->GetPlaybackDevices();
  PublishMixerOutputs(fInstance, *list, TRef<IAudioDeviceAccess>(static_cast<IAudioDeviceAccess*>(this)),
                      kEndpointDeviceClass, std::string(kEndpointDeviceClass) + ":" + fDeviceID, kEndpointDeviceClass,
                      fDeviceName, c, GetSummary());
}

// A failed pull (a mixer that is gone) plays as silence: the layer fills what is not given.
DWORD TBassWASAPIPhysicalPlaybackDevice::OutputProc(void* iBuffer, DWORD iLength, void* iUser) {
  auto* self = static_cast<TBassWASAPIPhysicalPlaybackDevice*>(iUser);
  // The mixer is a decoding channel, so this pull is what makes it render. The acquire load pairs
  // with the release store in AcquireDevice.
  const DWORD got = BASS_ChannelGetData(self->fMixerChannel.load(std::memory_order_acquire), iBuffer, iLength);
  return got == 0xFFFFFFFF ? 0 : got;
}

// Every holder gets the same mixer handle. The count rises only after a complete opening, so after
// a failure the next call tries again from the start.
DWORD TBassWASAPIPhysicalPlaybackDevice::AcquireDevice(int iSubDevice) {
  CheckEndpointSubDevice(iSubDevice);
  DWORD channel = 0;
  InUpdate(*this, [&] {
    if (fMixerUseCount == 0) {
      const BASS_WASAPI_INFO info =
          OpenEndpoint(&OutputProc, this, "WASAPI device %s using different parameters (%d/%d) than expected (%d/%d)");
      try {
        // The mixer takes the format the layer reported, not the expected one, so the callback's
        // blocks fit the endpoint. The nonstop flag keeps it delivering silence while no source is
        // attached.
        const DWORD mixer =
            BASS_Mixer_StreamCreate(info.freq, info.chans, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_MIXER_NONSTOP);
        BassCheck("BASS_Mixer_StreamCreate", mixer != 0);
        // Stored before the start, because the callback may run as soon as the endpoint does.
        fMixerChannel.store(mixer, std::memory_order_release);
        // The mixer is the output's clock: every period stamps where it stands.
        BassCheck("WasapiSetClock", WasapiSetClock(mixer));
        BassCheck("BASS_WASAPI_Start", StartEndpoint());
        // The period is written before the release store of fClockMixer, so a clock reader that
        // sees the mixer also sees its period.
        fClockPeriod.store(info.period, std::memory_order_relaxed);
        fClockMixer.store(mixer, std::memory_order_release);
      } catch (...) {
        // The endpoint goes before the mixer its callback pulls. fClockMixer needs no reset, as it
        // is set only after the last call that can raise.
        BASS_WASAPI_Stop(true);
        BASS_WASAPI_Free();
        fLevelInfo = nullptr;
        if (const DWORD mixer = fMixerChannel.exchange(0)) BASS_StreamFree(mixer);
        throw;
      }
    }
    ++fMixerUseCount;
    channel = fMixerChannel.load();
  });
  return channel;
}

void TBassWASAPIPhysicalPlaybackDevice::ReleaseDevice(int iSubDevice) {
  CheckEndpointSubDevice(iSubDevice);
  InUpdate(*this, [&] {
    if (fMixerUseCount <= 0)
      throw EAssertionFailed(Format("WASAPI device %s was released more often than acquired", fDeviceName.c_str()));
    // Leaves only the lambda. The count is already 0 when the closing below starts, so even if
    // that raises, the next acquisition opens afresh.
    if (--fMixerUseCount > 0) return;
    // Cleared first, so that clock queries stop finding the mixer before it is torn down.
    fClockMixer.store(0, std::memory_order_release);
    fLevelInfo = nullptr;
    // Frees the mixer when the lambda is left, thus after CloseEndpoint and also when that raises.
    struct TFreeMixer {
      std::atomic<DWORD>& Mixer;
      ~TFreeMixer() { BASS_StreamFree(Mixer.exchange(0)); }
    } freeAtEnd{fMixerChannel};
    CloseEndpoint();
  });
}

TRef<ILevelInfo> TBassWASAPIPhysicalPlaybackDevice::GetLevelInfo(int iSubDevice) {
  CheckEndpointSubDevice(iSubDevice);
  TRef<ILevelInfo> levels;
  InUpdate(*this, [&] {
    // Made once per opening and dropped on closing, so a later opening gets a meter on its own new
    // mixer.
    if (!fLevelInfo && fMixerChannel.load() != 0)
      fLevelInfo = TRef<ILevelInfo>(MakeRef<TBassLevelInfo>(fInstance, fMixerChannel.load(), -999).Get());
    levels = fLevelInfo;
  });
  return levels;
}

bool TBassWASAPIPhysicalPlaybackDevice::GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) {
  CheckEndpointSubDevice(iSubDevice);
  if (!MixerSoundingFrame(fClockMixer.load(std::memory_order_acquire), oNow)) return false;
  // The relaxed load is enough because the acquire load of fClockMixer above already orders it.
  oNow.Period = fClockPeriod.load(std::memory_order_relaxed);
  return true;
}

// ---- input ---------------------------------------------------------------------------------------

TBassWASAPIPhysicalRecordDevice::TBassWASAPIPhysicalRecordDevice(const TRef<IInstanceData>& iInstance,
                                                                 int32_t iDeviceIndex, bool iIsDefault)
    : TBaseBassWASAPIPhysicalDevice(iInstance, iDeviceIndex, iIsDefault, true, 1000) {
  // One logical input covers the whole endpoint: offset 0 and all channels in force.
  TBassRecordDeviceSetup setup;
  setup.Parent = TRef<IAudioDeviceAccess>(static_cast<IAudioDeviceAccess*>(this));
  setup.ParentSubDevice = 0;
  setup.ChannelOffset = 0;
  setup.ChannelCount = fEffectiveChannels;
  setup.RegionCount = 1;
  setup.SlaveMode = false;
  setup.DeviceClass = kEndpointDeviceClass;
  // Built from the endpoint ID, not the device number, so it stays the same when endpoints are
  // renumbered.
  setup.ID = std::string(kEndpointDeviceClass) + ":" + fDeviceID;
  setup.DisplayName = std::string(kEndpointDeviceClass) + ": " + fDeviceName;
  setup.Summary = GetSummary();
  TRef<TBassRecordDevice> input = MakeRef<TBassRecordDevice>(fInstance, setup);
  EndpointProgram(fInstance)->GetRecordDevices()->Add(TRef<IRecordDevice>(input.Get()));
}

TBassWASAPIPhysicalRecordDevice::~TBassWASAPIPhysicalRecordDevice() {
  if (fChannelPair.RecordChannel == 0) return;
  fLevelInfo = nullptr;
  // The free is skipped when the device cannot be selected, as it would hit whichever endpoint is
  // current on this thread.
  if (BASS_WASAPI_SetDevice(DWORD(fDeviceIndex))) BASS_WASAPI_Free();
  FreeStreams();
}

DWORD TBassWASAPIPhysicalRecordDevice::InputProc(void* iBuffer, DWORD iLength, void* iUser) {
  // The user pointer is the channel pair, not the device, and must match what AcquireDevice hands
  // to OpenEndpoint.
  PushRecordData(*static_cast<const TRecordChannelPair*>(iUser), iBuffer, iLength);
  // A result of 0 would tell the layer to stop capturing.
  return 1;
}

// Copes with a half-finished opening by skipping handles that are 0. The splitter goes before its
// source, and the reset pair marks the input as closed for the destructor.
void TBassWASAPIPhysicalRecordDevice::FreeStreams() {
  if (fChannelPair.SplitChannel != 0) BASS_StreamFree(fChannelPair.SplitChannel);
  if (fChannelPair.RecordChannel != 0) BASS_StreamFree(fChannelPair.RecordChannel);
  fChannelPair = TRecordChannelPair{};
}

DWORD TBassWASAPIPhysicalRecordDevice::AcquireDevice(int iSubDevice) {
  CheckEndpointSubDevice(iSubDevice);
  DWORD channel = 0;
  InUpdate(*this, [&] {
    if (fUseCount == 0) {
      const BASS_WASAPI_INFO info = OpenEndpoint(
          &InputProc, &fChannelPair, "WASAPI record device %s using different parameters (%d/%d) than expected (%d/%d)");
      try {
        // A push stream has no callback of its own; it holds what InputProc puts in. Both handles
        // must be set before the start, since the capture thread reads the pair without a lock.
        fChannelPair.RecordChannel =
            BASS_StreamCreate(info.freq, info.chans, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
        BassCheck("BASS_StreamCreate", fChannelPair.RecordChannel != 0);
        fChannelPair.SplitChannel = BASS_Split_StreamCreate(fChannelPair.RecordChannel, BASS_STREAM_DECODE, nullptr);
        BassCheck("BASS_Split_StreamCreate", fChannelPair.SplitChannel != 0);
        fLevelInfo = TRef<ILevelInfo>(MakeRef<TBassLevelInfo>(fInstance, fChannelPair.RecordChannel, -999).Get());
        BassCheck("BASS_WASAPI_Start", StartEndpoint());
      } catch (...) {
        // The capture ends before the streams it pushes into are freed, and the use count is still
        // 0.
        BASS_WASAPI_Stop(true);
        BASS_WASAPI_Free();
        fLevelInfo = nullptr;
        FreeStreams();
        throw;
      }
    }
    ++fUseCount;
    channel = fChannelPair.RecordChannel;
  });
  return channel;
}

void TBassWASAPIPhysicalRecordDevice::ReleaseDevice(int iSubDevice) {
  CheckEndpointSubDevice(iSubDevice);
  InUpdate(*this, [&] {
    if (fUseCount <= 0)
      throw EAssertionFailed(
          Format("WASAPI record device %s was released more often than acquired", fDeviceName.c_str()));
    if (--fUseCount > 0) return;
    // The capture stops before the streams it pushes into are freed.
    struct TFreeAtEnd {
      TBassWASAPIPhysicalRecordDevice& Device;
      // Runs after CloseEndpoint, also when that raises, so a failed stop leaves no streams or
      // meter behind.
      ~TFreeAtEnd() {
        Device.fLevelInfo = nullptr;
        Device.FreeStreams();
      }
    } freeAtEnd{*this};
    CloseEndpoint();
  });
}

TRef<ILevelInfo> TBassWASAPIPhysicalRecordDevice::GetLevelInfo(int iSubDevice) {
  CheckEndpointSubDevice(iSubDevice);
  // Unlike the output, nothing is created here: AcquireDevice makes the meter, so a plain locked
  // read is enough.
  return GetValue(fLevelInfo);
}

}  // namespace tarvok
