// The sound-card output: settings, opening and closing, the device mixer and its meter, the buffer
// length of what is opened next, and the logical outputs it publishes.
#include "sound/portaudio_output.h"

#include <algorithm>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"
#include "sound/device_roles.h"
#include "sound/mixer_channel.h"
#include "sound/mixing_outputs.h"
#include "sound/portaudio_direct_output.h"

namespace tarvok {

namespace {

// Holding it keeps the output open; it releases only what it acquired.
class TBassNativePhysicalPlaybackDeviceLocker final : public TInterfacedObject {
 public:
  // When Acquire throws, the constructor is left before fSuccess is set, so no Release follows an
  // acquisition that never happened.
  TBassNativePhysicalPlaybackDeviceLocker(const TRef<IBassNativePhysicalPlaybackDevice>& iDevice, DWORD iExtraFlags)
      : fDevice(iDevice) {
    fDevice->Acquire(iExtraFlags);
    fSuccess = true;
  }
  ~TBassNativePhysicalPlaybackDeviceLocker() override {
    if (!fSuccess) return;
    // An exception leaving a destructor would end the program, so a failed closing is only logged.
    try {
      fDevice->Release();
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("Closing audio device %d failed: %s"), fDevice->GetDeviceIndex(), e.what()));
    }
  }

 private:
  bool fSuccess = false;
  TRef<IBassNativePhysicalPlaybackDevice> fDevice;
};

void CheckCardSubDevice(int iSubDevice) {
  if (iSubDevice != 0) throw EAssertionFailed(Format("A sound-card output has no sub-device %d", iSubDevice));
}

}  // namespace

// The settings come first because Publish opens the output at fSampleRate. An index the layer does
// not know raises out of the constructor, whereas a failure in Publish is logged and the object
// lives on.
TBassNativePhysicalPlaybackDevice::TBassNativePhysicalPlaybackDevice(const TRef<IInstanceData>& iInstance,
                                                                     int32_t iDeviceIndex)
    : TUpdateObject(iInstance), fDeviceIndex(iDeviceIndex) {
  ReadSettings();
  BASS_DEVICEINFO info;
  BassCheck("BASS_GetDeviceInfo()", BASS_GetDeviceInfo(DWORD(fDeviceIndex), &info));
  fDeviceName = info.name;
  fDriverName = info.driver;
  try {
    Publish();
  } catch (const std::exception& e) {
    SystemLog(lcError, Format(Tr("Initializing audio device %d failed: %s"), fDeviceIndex, e.what()));
  }
}

TBassNativePhysicalPlaybackDevice::~TBassNativePhysicalPlaybackDevice() {
  if (fMixerChannel != 0) BASS_StreamFree(fMixerChannel);
}

void TBassNativePhysicalPlaybackDevice::ReadSettings() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) return;
  TRef<IConfiguration> config = instance->GetConfig();
  const std::string section = Format("Device %d", fDeviceIndex);
  fSampleRate = config->ReadInteger(ccBASS, section, "Samplerate", 44100);
  // A stored 0 counts as not set for the sample rate and the buffer size. The mixer's buffer size
  // keeps its 0, which UseBufferSize later ignores.
  if (fSampleRate == 0) fSampleRate = 44100;
  fBufferSize = config->ReadInteger(ccBASS, section, "BufferSize", 500);
  if (fBufferSize == 0) fBufferSize = 500;
  fMixerBufferSize = config->ReadInteger(ccBASS, section, "MixerBufferSize", 100);
  fMode = TEnum<TBassNativePlaybackDeviceMode>::FromKey(config->ReadString(ccBASS, section, "Mode", "HardwareMixing"),
                                                         bndmHardwareMixing);
  fOptions = TEnumSet<TBassNativePlaybackDeviceOptionSet>::FromConfig(
                 config, ccBASS, section, "", "",
                 TBassNativePlaybackDeviceOptionSet::FromMask(kDefaultNativePlaybackDeviceOptions))
                 .ToMask();
}

// The output is opened only to ask how many channels it has. In software mixing the logical outputs
// feed its mixer; in direct access each speaker pair is a logical output whose sources play on the
// output by themselves.
void TBassNativePhysicalPlaybackDevice::Publish() {
  BassCheck("BASS_Init", BASS_Init(fDeviceIndex, DWORD(fSampleRate), 0));
  // Declared after the check of BASS_Init, so it frees only an output that was really opened, and
  // does so on every way out, exceptions included.
  struct TFree {
    ~TFree() { BASS_Free(); }
  } freeAtEnd;
  // fDeviceInfo outlives this short opening: AcquireDevice takes the mixer's channel count from
  // it.
  BassCheck("BASS_GetInfo", BASS_GetInfo(&fDeviceInfo));
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) return;
  TRef<IPlaybackDeviceList> list = instance->GetPlaybackDevices();
  const int speakers = int(fDeviceInfo.speakers);
  if (fMode == bndmHardwareMixing) {
    TRef<IBassNativePhysicalPlaybackDevice> self(static_cast<IBassNativePhysicalPlaybackDevice*>(this));
    // The bound is inclusive because 0 is the default entry and the pairs count from 1: six
    // speakers give k = 0 to 3, the default and three pairs.
    for (int k = 0; k <= speakers / 2; ++k)
      list->Add(TRef<IPlaybackDevice>(MakeRef<TBassNativeDirectPlaybackDevice>(fInstance, self, k).Get()));
    return;
  }
  PublishMixerOutputs(fInstance, *list, TRef<IAudioDeviceAccess>(static_cast<IAudioDeviceAccess*>(this)), kSoundCardDeviceClass,
                      Format("%s:%d", kSoundCardDeviceClass, fDeviceIndex), kSoundCardRoleName, fDeviceName, speakers, GetSummary());
}

std::string TBassNativePhysicalPlaybackDevice::GetSummary() {
  TReadLock lock(*this);
  return Format("%s, SampleRate=%d, BufferSize=%d, MixerBufferSize=%d, Options=%s", fDeviceName.c_str(), fSampleRate,
                fBufferSize, fMixerBufferSize,
                TEnumSet<TBassNativePlaybackDeviceOptionSet>::ToString(
                    TBassNativePlaybackDeviceOptionSet::FromMask(fOptions))
                    .c_str());
}

// The flags matter only for the call that finds the count at 0; later callers share the output as
// it was opened, and their iExtraFlags have no effect. A failed opening raises before the count
// changes.
void TBassNativePhysicalPlaybackDevice::Acquire(DWORD iExtraFlags) {
  InUpdate(*this, [&] {
    if (fUseCount == 0) {
      DWORD flags = iExtraFlags;
      if (fOptions & OptionBit(bnpdoForceMultichannel)) flags |= BASS_DEVICE_SPEAKERS;
      if (fOptions & OptionBit(bnpdoIgnoreSpeakers)) flags |= BASS_DEVICE_NOSPEAKER;
      // "Already open" counts as success: with bnpdoKeepOpen the output stays open after the count
      // has fallen to 0, and the next Acquire meets it in that state.
      if (!BASS_Init(fDeviceIndex, DWORD(fSampleRate), flags) && BASS_ErrorGetCode() != BASS_ERROR_ALREADY)
        RaiseBassError(Format("BASS_Init(%d,%d)", fDeviceIndex, fSampleRate));
    }
    ++fUseCount;
  });
}

void TBassNativePhysicalPlaybackDevice::Release() {
  InUpdate(*this, [&] {
    if (fUseCount <= 0) {
      SystemLog(lcWarning, Format(Tr("Audio device %d was released more often than acquired"), fDeviceIndex));
      return;
    }
    // With bnpdoKeepOpen the count still reaches 0, only the closing is left out.
    if (--fUseCount > 0 || (fOptions & OptionBit(bnpdoKeepOpen))) return;
    // BASS_Free closes the current device of the calling thread, which may be another one, so this
    // device is selected first.
    BASS_SetDevice(DWORD(fDeviceIndex));
    BASS_Free();
  });
}

// Acquires at once and raises what Acquire raises; dropping the last reference to the returned
// object releases the output.
TRef<IInterface> TBassNativePhysicalPlaybackDevice::CreateLocker(DWORD iExtraFlags) {
  TRef<IBassNativePhysicalPlaybackDevice> self(static_cast<IBassNativePhysicalPlaybackDevice*>(this));
  return TRef<IInterface>(MakeRef<TBassNativePhysicalPlaybackDeviceLocker>(self, iExtraFlags).Get());
}

DWORD TBassNativePhysicalPlaybackDevice::GetMixerChannel() {
  TReadLock lock(*this);
  if (fMixerChannel == 0) throw EAssertionFailed(Format("Audio device %d has no open mixer", fDeviceIndex));
  return fMixerChannel;
}

void TBassNativePhysicalPlaybackDevice::UseBufferSize(DWORD iSize) {
  // 0 (a stored "MixerBufferSize" of 0) leaves the settings alone: halving the period to 0 would stop
  // every output of the process.
  if (iSize == 0) return;
  // The buffer has to be longer than the update period, otherwise the period is shortened. With a
  // period of 100, a size of 101 is set as the buffer length, while a size of 100 fails the strict
  // comparison and brings the period down to 50. Both settings belong to the whole process, not to
  // this device.
  InUpdate(*this, [&] {
    const DWORD period = BASS_GetConfig(BASS_CONFIG_UPDATEPERIOD);
    if (iSize > period) {
      BASS_SetConfig(BASS_CONFIG_BUFFER, iSize);
      return;
    }
    SystemLog(lcWarning, Format("BASS update period (%d) is too large for buffer size (%d) for device (%d) - decreasing",
                                period, iSize, fDeviceIndex));
    // A size of 1 halves to 0, which would switch the automatic updates off, hence the lower limit
    // of 1.
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, std::max<DWORD>(iSize / 2, 1));
  });
}

// Mixer users are counted apart from the users of the output: however many there are, together
// they hold a single Acquire, taken with the first and given back with the last.
DWORD TBassNativePhysicalPlaybackDevice::AcquireDevice(int iSubDevice) {
  CheckCardSubDevice(iSubDevice);
  DWORD channel = 0;
  InUpdate(*this, [&] {
    if (fMixerUseCount == 0) {
      // The output's callback pulls the mixer, so the length asked for applies to the opening.
      UseBufferSize(DWORD(std::max(fMixerBufferSize, 0)));
      // Before the try block, so that the handler's Release answers only an Acquire that
      // succeeded.
      Acquire(0);
      try {
        // A new stream belongs to the thread's current device, so this one must be selected before
        // the mixer is made.
        BASS_SetDevice(DWORD(fDeviceIndex));
        // BASS_MIXER_NONSTOP keeps the mixer running, with silence, while no source is plugged in.
        const DWORD mixer = BASS_Mixer_StreamCreate(DWORD(fSampleRate), fDeviceInfo.speakers,
                                                    DeviceOptionsToSampleFlags(fOptions) | BASS_MIXER_NONSTOP);
        BassCheck("BASS_Mixer_StreamCreate", mixer != 0);
        fMixerChannel = mixer;
        BASS_ChannelPlay(fMixerChannel, false);
        // Stored last, when the mixer exists and has been told to play: GetSoundingFrame reads
        // this handle without entering InUpdate, and the release store pairs with its acquire
        // load.
        fClockMixer.store(mixer, std::memory_order_release);
      } catch (...) {
        Release();
        throw;
      }
    }
    ++fMixerUseCount;
    channel = fMixerChannel;
  });
  return channel;
}

void TBassNativePhysicalPlaybackDevice::ReleaseDevice(int iSubDevice) {
  CheckCardSubDevice(iSubDevice);
  InUpdate(*this, [&] {
    if (fMixerUseCount <= 0) {
      SystemLog(lcWarning, Format(Tr("The mixer of audio device %d was released more often than acquired"),
                                  fDeviceIndex));
      return;
    }
    if (--fMixerUseCount > 0) return;
    // The meter and the clock's handle are withdrawn before the mixer is freed, so that later
    // calls do not start from a dead handle.
    fLevelInfo = nullptr;
    fClockMixer.store(0, std::memory_order_release);
    BASS_ChannelStop(fMixerChannel);
    // Setting the field to 0 makes GetMixerChannel raise and GetLevelInfo return null until the
    // next opening.
    BASS_StreamFree(std::exchange(fMixerChannel, 0));
    // Gives back the one Acquire of the mixer, after the mixer is gone, as this may close the
    // output.
    Release();
  });
}

bool TBassNativePhysicalPlaybackDevice::GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) {
  CheckCardSubDevice(iSubDevice);
  if (!MixerSoundingFrame(fClockMixer.load(std::memory_order_acquire), oNow)) return false;
  // The period the output was opened with: the layer's update period at this rate.
  oNow.Period = DWORD(uint64_t(oNow.Rate) * BASS_GetConfig(BASS_CONFIG_UPDATEPERIOD) / 1000);
  return true;
}

TRef<ILevelInfo> TBassNativePhysicalPlaybackDevice::GetLevelInfo(int iSubDevice) {
  CheckCardSubDevice(iSubDevice);
  TRef<ILevelInfo> levels;
  // Made on the first request while the mixer is open and kept until ReleaseDevice drops it;
  // without a mixer the result is null.
  InUpdate(*this, [&] {
    if (!fLevelInfo && fMixerChannel != 0)
      fLevelInfo = TRef<ILevelInfo>(MakeRef<TBassLevelInfo>(fInstance, fMixerChannel, -999).Get());
    levels = fLevelInfo;
  });
  return levels;
}

}  // namespace tarvok
