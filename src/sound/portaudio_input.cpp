// The sound-card input: its settings, the capture it opens and closes, and its logical input.
#include "sound/portaudio_input.h"

#include <exception>

#include "audio/devices.h"
#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"
#include "sound/device_roles.h"
#include "sound/mixer_channel.h"
#include "sound/record_device.h"

namespace tarvok {

namespace {

// The capture hands the layer's blocks to the push stream every 10 ms.
constexpr DWORD kCapturePeriod = 0x000A0000;

// iUser is the address of the device's fChannelPair, handed over in AcquireDevice, so the pair has
// to stay in place while the capture runs. Returning true tells the layer to go on recording.
bool RecordProc(HRECORD, const void* iBuffer, DWORD iLength, void* iUser) {
  PushRecordData(*static_cast<const TRecordChannelPair*>(iUser), iBuffer, iLength);
  return true;
}

}  // namespace

TBassNativeRecordDevice::TBassNativeRecordDevice(const TRef<IInstanceData>& iInstance, int iDevice)
    : TUpdateObject(iInstance), fDevice(iDevice) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (!instance) throw EMessage("A sound-card input needs the program's instance");
  TRef<IConfiguration> config = instance->GetConfig();
  const std::string section = Format("Record Device %d", iDevice);
  fSampleRate = config->ReadInteger(ccBASS, section, "Samplerate", 44100);
  fChannels = config->ReadInteger(ccBASS, section, "Channels", 2);
  fOptions = TEnumSet<TBassNativeRecordDeviceOptions>::FromConfig(config, ccBASS, section, "", "", {bnrdoSampleFloat});
  // Settled once here: AcquireDevice takes its float flag from fSampleFormat and not from
  // fOptions, so a later SetOptions cannot change the format of a living object.
  fSampleFormat = fOptions.Contains(bnrdoSampleFloat) ? sfFloat : sf16bit;
  BASS_DEVICEINFO info;
  if (!BASS_RecordGetDeviceInfo(DWORD(iDevice), &info)) RaiseBassError(Format("BASS_RecordDeviceInfo(%d)", iDevice));
  fDeviceName = info.name;
}

void TBassNativeRecordDevice::BeforeDestruction() {
  {
    TReadLock lock(*this);
    // Closes the capture whatever the count is: with three users left it drops from 3 to 0 in one
    // step, because RecordProc would otherwise go on reading fChannelPair of a destroyed object.
    if (fUseCount > 0) {
      fUseCount = 0;
      Close();
    }
  }
  TUpdateObject::BeforeDestruction();
}

std::string TBassNativeRecordDevice::GetSummary() {
  return Format("%s, Options=%s", fDeviceName.c_str(),
                TEnumSet<TBassNativeRecordDeviceOptions>::ToString(GetOptions()).c_str());
}

// The logical input gets this object as its Parent, through which the capture is acquired and
// released. Channel count and summary are read at this call; nothing is opened yet.
void TBassNativeRecordDevice::AddRecordDevice() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) throw EMessage("A sound-card input needs the program's instance");
  TBassRecordDeviceSetup setup;
  setup.Parent = TRef<IAudioDeviceAccess>(static_cast<IAudioDeviceAccess*>(this));
  setup.ChannelCount = GetChannels();
  setup.DeviceClass = kSoundCardDeviceClass;
  setup.ID = Format("%s:%d", kSoundCardDeviceClass, fDevice);
  setup.DisplayName = Format("%s: %s", kSoundCardRoleName, fDeviceName.c_str());
  setup.Summary = GetSummary();
  TRef<TBassRecordDevice> input = MakeRef<TBassRecordDevice>(fInstance, setup);
  instance->GetRecordDevices()->Add(TRef<IRecordDevice>(input.Get()));
}

void TBassNativeRecordDevice::CheckSubDevice(int iSubDevice) {
  if (iSubDevice != 0) throw EBassAudio(Format("Input %d has no sub-device %d", fDevice, iSubDevice));
}

// Only the step from 0 to 1 opens the capture; a second caller raises the count to 2 and gets the
// same push stream. The count rises after every opening step has succeeded, so an exception leaves
// it at 0.
DWORD TBassNativeRecordDevice::AcquireDevice(int iSubDevice) {
  CheckSubDevice(iSubDevice);
  DWORD channel = 0;
  InUpdate(*this, [&] {
    if (fUseCount == 0) {
      // Stands outside the try block: when this fails there is nothing to undo.
      if (!BASS_RecordInit(fDevice)) RaiseBassError(Format("BASS_RecordInit(%d)", fDevice));
      try {
        const DWORD floatFlag = fSampleFormat == sfFloat ? BASS_SAMPLE_FLOAT : 0;
        // Both streams are made before the recording starts, since RecordProc may run as soon as
        // BASS_RecordStart is called and needs their handles in the pair.
        fChannelPair.RecordChannel =
            BASS_StreamCreate(DWORD(fSampleRate), DWORD(fChannels), BASS_STREAM_DECODE | floatFlag, STREAMPROC_PUSH, nullptr);
        BassCheck("BASS_StreamCreate", fChannelPair.RecordChannel != 0);
        fChannelPair.SplitChannel = BASS_Split_StreamCreate(fChannelPair.RecordChannel, BASS_STREAM_DECODE, nullptr);
        BassCheck("BASS_Split_StreamCreate", fChannelPair.SplitChannel != 0);
        // The layer reads the period from the high word of the flags: 0x000A0000 holds 10 there,
        // which leaves the low word free for the float flag.
        fRecordHandle = BASS_RecordStart(DWORD(fSampleRate), DWORD(fChannels), floatFlag | kCapturePeriod,
                                         &RecordProc, &fChannelPair);
        BassCheck("BASS_RecordStart", fRecordHandle != 0);
      } catch (...) {
        // Copes with a half-finished opening, as handles still 0 are skipped.
        Close();
        throw;
      }
    }
    ++fUseCount;
    channel = fChannelPair.RecordChannel;
  });
  return channel;
}

void TBassNativeRecordDevice::ReleaseDevice(int iSubDevice) {
  CheckSubDevice(iSubDevice);
  InUpdate(*this, [&] {
    // A surplus release is logged and ignored, so the count never goes below 0 and the next
    // acquisition still opens the capture.
    if (fUseCount <= 0) {
      SystemLog(lcWarning, Format(Tr("Input %s released more often than acquired"), fDeviceName.c_str()));
      return;
    }
    if (--fUseCount == 0) Close();
  });
}

// The capture stops before the streams it pushes into are freed, so that it never pushes into a
// freed or reused handle.
void TBassNativeRecordDevice::Close() {
  fLevelInfo = nullptr;
  // BASS_RecordFree acts on the current recording device of the calling thread, so this one is
  // selected first; if that fails, no other input gets closed by mistake.
  if (BASS_RecordSetDevice(DWORD(fDevice))) BASS_RecordFree();
  fRecordHandle = 0;
  // The splitter goes before the stream it reads from.
  if (fChannelPair.SplitChannel != 0) BASS_StreamFree(fChannelPair.SplitChannel);
  if (fChannelPair.RecordChannel != 0) BASS_StreamFree(fChannelPair.RecordChannel);
  // Zeroed handles make GetLevelInfo return null and keep a repeated Close from freeing a stream
  // twice.
  fChannelPair = TRecordChannelPair{};
}

// The meter is built on the first request while the capture is open and shared by later callers
// until Close drops it.
TRef<ILevelInfo> TBassNativeRecordDevice::GetLevelInfo(int iSubDevice) {
  CheckSubDevice(iSubDevice);
  TRef<ILevelInfo> meter;
  InUpdate(*this, [&] {
    if (fChannelPair.RecordChannel != 0 && !fLevelInfo)
      fLevelInfo = TRef<ILevelInfo>(MakeRef<TBassLevelInfo>(fInstance, fChannelPair.RecordChannel, -999).Get());
    meter = fLevelInfo;
  });
  return meter;
}

}  // namespace tarvok
