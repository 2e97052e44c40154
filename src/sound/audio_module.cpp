// The audio module's start and end, its settings, the published extensions and the BASS manager.
#include "sound/audio_module.h"

#include <algorithm>
#include <cstdint>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/audio_file_type_handler.h"
#include "playlist/playlist_item.h"
#include "services/service_lists.h"
#include "services/tarvok_instance.h"
#include "sound/device_roles.h"
#include "sound/portaudio_input.h"

namespace tarvok {

namespace {

// The library settings of "bass"/"General", passed on in this order.
struct TGeneralSetting {
  const char* Key;
  DWORD Option;
};
constexpr TGeneralSetting kGeneralSettings[] = {
    {"NetworkBuffer", BASS_CONFIG_NET_BUFFER},
    {"NetworkPreBuffer", BASS_CONFIG_NET_PREBUF},
    {"NetworkConnectionTimeout", BASS_CONFIG_NET_TIMEOUT},
    {"NetworkReadTimeout", BASS_CONFIG_NET_READTIMEOUT},
    {"UpdatePeriod", BASS_CONFIG_UPDATEPERIOD},
    {"UpdateThreads", BASS_CONFIG_UPDATETHREADS},
    {"AsyncFileBuffer", BASS_CONFIG_ASYNCFILE_BUFFER},
};

// The options, each an on/off key of "bass"/"Options" named without the "bo".
struct TOptionKey {
  TBassOption Member;
  const char* Key;
};
constexpr TOptionKey kOptionKeys[] = {
    {boPitching, "Pitching"},
    {boStreamPrescan, "StreamPrescan"},
    {boCacheRemoteFiles, "CacheRemoteFiles"},
    {boAsyncFileReading, "AsyncFileReading"},
};

// What the library decodes by itself, published first and in this order.
constexpr const char* kFixedExtensions[] = {".mp3", ".mp2", ".mus", ".00", ".01", ".02", ".03", ".mpa",
                                            ".ogg", ".wav", ".aif", ".m4a", ".m4b", ".aac", ".3gp"};

// Audio files FFmpeg reads besides those: published when this build has the demuxer and the decoder.
struct TExtraFormat {
  const char* Extension;
  const char* Demuxer;
  const char* Decoder;
};
constexpr TExtraFormat kExtraFormats[] = {
    {".flac", "flac", "flac"},       {".opus", "ogg", "opus"},     {".oga", "ogg", "vorbis"},
    {".wma", "asf", "wmav2"},        {".ape", "ape", "ape"},       {".wv", "wv", "wavpack"},
    {".ac3", "ac3", "ac3"},          {".eac3", "eac3", "eac3"},    {".dts", "dts", "dca"},
    {".aiff", "aiff", "pcm_s16be"},  {".w64", "w64", "pcm_s16le"}, {".au", "au", "pcm_s16be"},
    {".tta", "tta", "tta"},          {".tak", "tak", "tak"},       {".mpc", "mpc", "mpc7"},
    {".spx", "ogg", "libspeex"},
};

// The text as an integer in the store's forms (decimal, "$" or "0x" hexadecimal); false for other text.
bool ParseInteger(const std::string& iText, int32_t& oValue) {
  const int32_t low = ConfigTextToInteger(iText, INT32_MIN);
  const int32_t high = ConfigTextToInteger(iText, INT32_MAX);
  if (low != high) return false;
  oValue = low;
  return true;
}

TRef<ITarvokInstance> AudioModuleProgram(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (!instance) throw EMessage("The audio module needs the program's instance");
  return instance;
}

}  // namespace

// Called from the players' load threads too, while the engine may add or remove itself as a client:
// the walk goes over a copy of the list.
TRef<IBassManager> GetBassManager(const TRef<IInstanceData>& iInstance) {
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance)) {
    if (TRef<IClientList> clients = instance->GetClients()) {
      const TRef<IInterfaceList> copy = clients->CloneStrong();
      const int count = copy->GetCount();
      for (int i = 0; i < count; ++i)
        if (TRef<IBassManager> manager = Supports<IBassManager>(copy->Get(i))) return manager;
    }
  }
  throw Exception("BassManager module not found");
}

std::string TBassAudioModule::GetDescription() { return Tr("WDM Audio"); }

void TBassAudioModule::Initialize() {
  TBaseModule::Initialize();
  TRef<ITarvokInstance> instance = AudioModuleProgram(fInstance);
  TRef<IConfiguration> config = instance->GetConfig();

  CheckVersions();
  // Device 0 is the no-sound device that all decoding without an output uses.
  BASS_Init(0, 44100, 0);
  ApplyLibrarySettings(*config);

  BeginUpdate();
  fOptions = 0;
  for (const TOptionKey& option : kOptionKeys)
    if (config->ReadOnOff(ccBASS, "Options", option.Key, false)) fOptions |= OptionBit(option.Member);
  fDefaultRecordingPrebufferLength = config->ReadInteger(ccBASS, "General", "DefaultRecordingPrebufferLength", 0);
  EndUpdate();

  if (TRef<IAudioDeviceConfig> devices = instance->GetDeviceConfig()) {
    InUpdate(*devices, [&] {
      for (int n = 1; n <= 8; ++n)
        devices->AddNode(TAudioDeviceType::adtRecording, Format("Aircheck_Input%d", n), cNoAudioDevice,
                         std::string(Tr("Aircheck")) + "\\" + Format(Tr("Aircheck Input %d"), n),
                         IBassRecordDevice::IID, false);
    });
  }

  // The classes of the engine's audio side register here as they are built.
  Factory()->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TBassFileTypeHandler>(), 0);
  instance->GetClients()->Add(static_cast<IBassManager*>(this));
  fRegistered = true;

  CreateOutputs(*config);
  PublishExtensions(*instance);
  CreateInputs();
  CreateNoAudioDevices(*instance);
  // What the layers above add: processing's plug-in kinds.
  RunModuleRegistrations(GetID(), *Factory());
}

void TBassAudioModule::CheckVersions() {
  const DWORD version = LibraryVersion();
  if ((version >> 16) != 0x0204)
    throw EBassAudio(Format("Invalid BASS version: expected %4x, got %8x", 0x204u, version));
  for (const audio::TCodecLibraryVersion& library : CodecLibraryVersions()) {
    if (library.BuiltMajor != library.RunningMajor)
      throw EBassAudio(Format(Tr("%s has major version %u, but this program was built for major version %u"),
                              library.Name.c_str(), library.RunningMajor, library.BuiltMajor));
  }
}

void TBassAudioModule::ApplyLibrarySettings(IConfiguration& iConfig) {
  BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 10);
  for (const TGeneralSetting& setting : kGeneralSettings) {
    const std::string text = iConfig.ReadString(ccBASS, "General", setting.Key, "");
    if (text.empty()) continue;
    int32_t value = 0;
    const char* problem = nullptr;
    if (!ParseInteger(text, value))
      problem = "not a number";
    else if (value < 0)
      problem = "negative";  // the library takes unsigned values: -1 would be a huge buffer or time-out
    else if (!BASS_SetConfig(setting.Option, static_cast<DWORD>(value)))
      problem = "refused by the audio library";
    if (problem)
      SystemLog(lcWarning, Format(Tr("Audio setting %s=%s is ignored (%s)"), setting.Key, text.c_str(), Tr(problem)));
  }
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
  BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, ("Tarvok/" + GetVersionString(false, true)).c_str());
  // Network streams trust what the program's HTTP requests trust.
  BASS_SetConfigPtr(BASS_CONFIG_NET_CAFILE, iConfig.ReadString(ccMain, "Options", "HTTPSCAFile", "").c_str());
  BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1);
}

// A device that cannot be made is left out; the ones before and after it still come.
void TBassAudioModule::CreateOutputs(IConfiguration& iConfig) {
  BASS_DEVICEINFO info;
  for (int i = 1; GetPlaybackDeviceInfo(i, info); ++i) {
    if (iConfig.ReadOnOff(ccDevices, "IgnoreDevice", Format("%s:%d", kSoundCardDeviceClass, i), false)) continue;
    try {
      if (TRef<IBassNativePhysicalPlaybackDevice> device = CreatePlaybackDevice(i)) fPlaybackDevices.push_back(device);
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("Error initializing native audio device %d: %s"), i, e.what()));
    }
  }
}

void TBassAudioModule::CreateInputs() {
  BASS_DEVICEINFO info;
  for (int i = 0; GetRecordDeviceInfo(i, info); ++i) {
    try {
      if (TRef<IBassNativeRecordDevice> device = CreateRecordDevice(i)) fRecordDevices.push_back(device);
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("Error initializing native record device %d: %s"), i, e.what()));
    }
  }
}

void TBassAudioModule::PublishExtensions(ITarvokInstance& iInstance) {
  std::vector<std::string> published(std::begin(kFixedExtensions), std::end(kFixedExtensions));
  for (const TExtraFormat& format : kExtraFormats) {
    if (std::find(published.begin(), published.end(), format.Extension) != published.end()) continue;
    if (CanDemuxAndDecode(format.Demuxer, format.Decoder)) published.push_back(format.Extension);
  }
  for (const std::string& extension : published) iInstance.AddSupportedFileExtension(extension);
  TReadLock lock(*this);
  fPublishedExtensions = std::move(published);
}

void TBassAudioModule::CreateNoAudioDevices(ITarvokInstance& iInstance) {
  TRef<IConfiguration> config = iInstance.GetConfig();
  int32_t bufferMs = config->ReadInteger(ccBASS, "NoAudio", "BufferSize", 500);
  int32_t intervalMs = config->ReadInteger(ccBASS, "NoAudio", "UpdateInterval", 100);
  if (intervalMs < 1 || intervalMs > 1000) {
    SystemLog(lcWarning, Format(Tr("NoAudio UpdateInterval %d ms is out of range; using 100 ms"), intervalMs));
    intervalMs = 100;
  }
  if (bufferMs < intervalMs) {
    // A pass must take more than the time between passes, or the silent output falls behind for good.
    SystemLog(lcWarning, Format(Tr("NoAudio BufferSize %d ms is shorter than UpdateInterval %d ms; using %d ms"),
                                bufferMs, intervalMs, 5 * intervalMs));
    bufferMs = 5 * intervalMs;
  }
  fNoAudioMixer = CreateNoAudioMixer(bufferMs, intervalMs);
  TBassMixerDeviceSetup output;
  output.Parent = TRef<IAudioDeviceAccess>(fNoAudioMixer.Get());
  output.ChannelCount = 2;
  output.DeviceClass = cNoAudioDevice;
  output.ID = cNoAudioDevice;
  output.DisplayName = Tr("No audio output");
  output.SourceBufferMs = NoAudioSourceBufferMs();
  TRef<TBassNoPlaybackDevice> silent = MakeRef<TBassNoPlaybackDevice>(fInstance, output);
  InUpdate(*this, [&] { fNoPlaybackDevice = TRef<IPlaybackDevice>(silent.Get()); });
  iInstance.GetPlaybackDevices()->Add(TRef<IPlaybackDevice>(silent.Get()));

  fNoRecordPhysicalDevice = TRef<IAudioDeviceAccess>(MakeRef<TBassNoRecordDeviceAccess>(fInstance, 44100).Get());
  TBassRecordDeviceSetup setup;
  setup.Parent = fNoRecordPhysicalDevice;
  setup.ChannelCount = 2;
  setup.DeviceClass = cNoAudioDevice;
  setup.ID = cNoAudioDevice;
  setup.DisplayName = Tr("No audio input");
  TRef<TBassNoRecordDevice> input = MakeRef<TBassNoRecordDevice>(fInstance, setup);
  iInstance.GetRecordDevices()->Add(TRef<IRecordDevice>(input.Get()));
}

void TBassAudioModule::Finalize() {
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) {
    if (fRegistered) instance->GetClients()->Remove(static_cast<IBassManager*>(this));
    fRegistered = false;
    TRef<IPlaybackDeviceList> outputs = instance->GetPlaybackDevices();
    TRef<IRecordDeviceList> inputs = instance->GetRecordDevices();
    for (const char* deviceClass : {kSoundCardDeviceClass, kSilentDeviceClass}) {
      if (outputs) outputs->DeleteByDeviceClass(deviceClass);
      if (inputs) inputs->DeleteByDeviceClass(deviceClass);
    }
  }
  fPlaybackDevices.clear();
  fRecordDevices.clear();
  fNoPlaybackDevice = nullptr;
  // Its thread ends here, not with the last reference: one that a message or a copy on another
  // thread still holds would let a device thread of the ended instance pull on, up to the process's
  // exit and the audio layer's end.
  if (fNoAudioMixer) fNoAudioMixer->StopPulling();
  fNoAudioMixer = nullptr;
  fNoRecordPhysicalDevice = nullptr;
  TBaseModule::Finalize();
}

// ---- the manager and the module's interface ----------------------------------------------------------

TBassOptions TBassAudioModule::GetOptions() { return GetValue(fOptions); }

void TBassAudioModule::SetOptions(TBassOptions iValue) {
  BeginUpdate();
  fOptions = iValue;
  EndUpdate();
}

int32_t TBassAudioModule::GetDefaultRecordingPrebufferLength() { return GetValue(fDefaultRecordingPrebufferLength); }

void TBassAudioModule::SetDefaultRecordingPrebufferLength(int32_t iValue) {
  SetValue(fDefaultRecordingPrebufferLength, iValue);
}

int32_t TBassAudioModule::GetPlaybackDeviceCount() {
  TReadLock lock(*this);
  return static_cast<int32_t>(fPlaybackDevices.size());
}

TRef<IBassNativePhysicalPlaybackDevice> TBassAudioModule::GetPlaybackDevice(int32_t iIndex) {
  TReadLock lock(*this);
  if (iIndex < 1 || iIndex > static_cast<int32_t>(fPlaybackDevices.size()))
    throw ERangeError(Format(Tr("List index out of bounds (%d)"), iIndex));
  return fPlaybackDevices[iIndex - 1];
}

int32_t TBassAudioModule::GetRecordDeviceCount() {
  TReadLock lock(*this);
  return static_cast<int32_t>(fRecordDevices.size());
}

TRef<IBassNativeRecordDevice> TBassAudioModule::GetRecordDevice(int32_t iIndex) {
  TReadLock lock(*this);
  if (iIndex < 0 || iIndex >= static_cast<int32_t>(fRecordDevices.size()))
    throw ERangeError(Format(Tr("List index out of bounds (%d)"), iIndex));
  return fRecordDevices[iIndex];
}

TRef<IStrings> TBassAudioModule::GetPlugins() { return NewStrings(); }

TRef<IPlaybackDevice> TBassAudioModule::GetNoPlaybackDevice() { return GetValue(fNoPlaybackDevice); }

DWORD TBassAudioModule::GetCreateFlags(const TRef<IPlaylistItem>& iItem) {
  // The item is asked before the module's lock is taken: a build thread holds the item's lock while
  // it asks for the flags.
  const bool vbr = iItem && iItem->GetOptions().Contains(pioVBR);
  DWORD flags = BassOptionsToCreateFlags(GetOptions());
  if (vbr) flags |= BASS_STREAM_PRESCAN;
  return flags;
}

std::vector<std::string> TBassAudioModule::GetPublishedExtensions() { return GetValue(fPublishedExtensions); }

TRef<TBassNoAudioMixer> TBassAudioModule::GetNoAudioMixer() { return GetValue(fNoAudioMixer); }

// ---- what the module asks of the layer ---------------------------------------------------------------

DWORD TBassAudioModule::LibraryVersion() { return BASS_GetVersion(); }

std::vector<audio::TCodecLibraryVersion> TBassAudioModule::CodecLibraryVersions() {
  return audio::CodecLibraryVersions();
}

bool TBassAudioModule::CanDemuxAndDecode(const std::string& iDemuxer, const std::string& iDecoder) {
  return audio::CanDemuxAndDecode(iDemuxer, iDecoder);
}

bool TBassAudioModule::GetPlaybackDeviceInfo(int iDevice, BASS_DEVICEINFO& oInfo) {
  return iDevice >= 1 && BASS_GetDeviceInfo(DWORD(iDevice), &oInfo);
}

bool TBassAudioModule::GetRecordDeviceInfo(int iDevice, BASS_DEVICEINFO& oInfo) {
  return iDevice >= 0 && BASS_RecordGetDeviceInfo(DWORD(iDevice), &oInfo);
}

TRef<IBassNativePhysicalPlaybackDevice> TBassAudioModule::CreatePlaybackDevice(int iDevice) {
  return TRef<IBassNativePhysicalPlaybackDevice>(MakeRef<TBassNativePhysicalPlaybackDevice>(fInstance, iDevice).Get());
}

TRef<IBassNativeRecordDevice> TBassAudioModule::CreateRecordDevice(int iDevice) {
  TRef<TBassNativeRecordDevice> device = MakeRef<TBassNativeRecordDevice>(fInstance, iDevice);
  device->AddRecordDevice();
  return TRef<IBassNativeRecordDevice>(device.Get());
}

TRef<TBassNoAudioMixer> TBassAudioModule::CreateNoAudioMixer(int32_t iBufferMs, int32_t iUpdateIntervalMs) {
  return MakeRef<TBassNoAudioMixer>(fInstance, iBufferMs, iUpdateIntervalMs);
}

DWORD TBassAudioModule::NoAudioSourceBufferMs() { return kRealTimeSourceBufferMs; }

}  // namespace tarvok
