// The driver-role device (settings, channel groups, its logical outputs and inputs, starting and
// stopping the client with its mixer and record stream) and the module that makes one per server.
#include "sound/jack_module.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/service_lists.h"
#include "services/tarvok_instance.h"
#include "sound/device_roles.h"
#include "sound/mixer_channel.h"
#include "sound/mixing_outputs.h"
#include "sound/record_device.h"

namespace tarvok {

namespace {

// These two numbers are the iSubDevice values: PublishSide stores them as ParentSubDevice, and
// AcquireDevice, ReleaseDevice, GetLevelInfo and GetSoundingFrame reject other numbers.
constexpr int kOutputSide = 0;
constexpr int kInputSide = 1;

// Reads the layer's last error code, so it has to run directly after the failing call; another
// BASS_ASIO call in between could replace the code.
[[noreturn]] void RaiseASIOError(const std::string& iOperation) {
  throw EBassAudio(Format("%s: %s", iOperation.c_str(), BassErrorText(BASS_ASIO_ErrorGetCode()).c_str()));
}

void ASIOCheck(const std::string& iOperation, bool iSuccess) {
  if (!iSuccess) RaiseASIOError(iOperation);
}

// A whole number of at least 1, nothing else around it.
int ChannelNumber(const std::string& iPiece) {
  size_t used = 0;
  long value = 0;
  try {
    // stol throws both for text without a number and for one too large for a long; both end as
    // used = 0 and so fail the length test below.
    value = std::stol(iPiece, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stol stops quietly at the first foreign character and skips leading white space. Comparing
  // used with the length catches "3x" (1 of 2 characters used), and the isspace test catches " 3",
  // which would otherwise pass.
  if (iPiece.empty() || used != iPiece.size() || std::isspace(static_cast<unsigned char>(iPiece[0])))
    throw EConvertError(Format("'%s' is not a valid integer value", iPiece.c_str()));
  // Zero and negative numbers parse without error, so the range needs its own test. The lower
  // bound also keeps the caller's subtraction of 1 from giving a negative channel.
  if (value < 1 || value > 1024) throw EConvertError(Format("%ld is not a channel number (they count from 1)", value));
  return static_cast<int>(value);
}

// Text of nothing but white space becomes empty, which PublishSide takes as the request for
// default pairs. For " 1,2 " from is 1 and to is 3, so three characters are kept.
std::string Trimmed(const std::string& iText) {
  const size_t from = iText.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return "";
  const size_t to = iText.find_last_not_of(" \t\r\n");
  return iText.substr(from, to - from + 1);
}

// The input procedure: the captured block goes into the record stream and the device's own split is
// drained, so the push stream never fills up.
DWORD InputProc(bool, DWORD, void* iBuffer, DWORD iLength, void* iUser) {
  // The user pointer is the address of the device's fRecordChannelPair member, so the pair must
  // stay in place and unchanged for as long as the client can call back.
  PushRecordData(*static_cast<const TRecordChannelPair*>(iUser), iBuffer, iLength);
  return 0;
}

}  // namespace

std::vector<std::vector<int>> ParseChannelGroups(const std::string& iText) {
  std::vector<std::vector<int>> groups;
  const std::string text = Trimmed(iText);
  // Has to be tested before splitting: "-" is no channel number and would raise in ChannelNumber.
  // The test uses the trimmed text, so " - " also means no groups.
  if (text == "-") return groups;
  try {
    TTarvokRegExpr groupSeparator("\\s*;\\s*");
    TTarvokRegExpr channelSeparator("\\s*,\\s*");
    for (const std::string& part : groupSeparator.Split(text)) {
      std::vector<int> group;
      // The text counts channels from 1 and the layer from 0, so "1,2;7,8" becomes {0,1} and
      // {6,7}. An empty piece raises in ChannelNumber, so no empty group is returned.
      for (const std::string& piece : channelSeparator.Split(part)) group.push_back(ChannelNumber(piece) - 1);
      groups.push_back(std::move(group));
    }
  } catch (const std::exception& e) {
    throw Exception(Format("Error parsing channel group configuration \"%s\": %s", iText.c_str(), e.what()));
  }
  return groups;
}

// ---- the physical device ---------------------------------------------------------------------------

TBassASIOPhysicalDevice::TBassASIOPhysicalDevice(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex)
    : TUpdateObject(iInstance),
      fDeviceIndex(iDeviceIndex),
      fOutputChannelNames(NewStrings()),
      fInputChannelNames(NewStrings()) {
  // Must come first: the options decide whether the device is published at all, and Publish takes
  // the group texts from the settings read here.
  ReadSettings();
  // An ignored device opens no client and adds nothing to the device lists, but the object still
  // exists, so the positions in the module's list keep matching the layer's device numbers.
  if (fOptions.Contains(badoIgnoreDevice)) {
    BASS_ASIO_DEVICEINFO info;
    fDeviceName = BASS_ASIO_GetDeviceInfo(DWORD(fDeviceIndex), &info) ? info.name : "?";
    fDeviceName += std::string(" ") + Tr("(ignored)");
    return;
  }
  // The error ends here instead of leaving the constructor, so one server that fails does not keep
  // the module's Initialize from making the devices after it.
  try {
    Publish();
  } catch (const std::exception& e) {
    SystemLog(lcError, Format(Tr("Error initializing ASIO device %d: %s"), fDeviceIndex, e.what()));
  }
}

void TBassASIOPhysicalDevice::BeforeDestruction() {
  InUpdate(*this, [&] {
    // Holders may not have released yet, so the count is forced to 0 and the client stopped at
    // once. With a count of 0 already, the last Release has done the stopping.
    if (fUseCount > 0) {
      fUseCount = 0;
      Stop();
    }
  });
  TUpdateObject::BeforeDestruction();
}

void TBassASIOPhysicalDevice::ReadSettings() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // Without an instance the member defaults stay in force: 44100 Hz, buffer size 0, floating point
  // samples and empty group texts.
  if (!instance) return;
  TRef<IConfiguration> config = instance->GetConfig();
  const std::string section = Format("ASIO Device %d", fDeviceIndex);
  fSampleRate = config->ReadInteger(ccBASS, section, "Samplerate", 44100);
  fBufferSize = config->ReadInteger(ccBASS, section, "BufferSize", 0);
  fOptions = TEnumSet<TBassASIODeviceOptions>::FromConfig(config, ccBASS, section, "", "", kDefaultASIODeviceOptions);
  fOutputChannelGroups = config->ReadString(ccBASS, section, "OutputChannelGroups", "");
  fInputChannelGroups = config->ReadString(ccBASS, section, "InputChannelGroups", "");
}

// The client is opened here only to ask for its ports; it is closed again before the devices are
// published, so nothing of this program stays on the server until a device is used.
void TBassASIOPhysicalDevice::Publish() {
  BASS_ASIO_DEVICEINFO info;
  ASIOCheck("BASS_ASIO_GetDeviceInfo()", BASS_ASIO_GetDeviceInfo(DWORD(fDeviceIndex), &info));
  fDeviceName = info.name;
  fDriverName = info.driver;
  Trace("Trying physical ASIO device: %s, %s", fDeviceName.c_str(), fDriverName.c_str());
  ASIOCheck("BASS_ASIO_Init", BASS_ASIO_Init(fDeviceIndex, BASS_ASIO_THREAD));
  {
    // The guard is made only after BASS_ASIO_Init succeeded, so a failed start frees nothing. It
    // closes the client at the end of the block, also when BASS_ASIO_GetInfo fails and ASIOCheck
    // throws.
    struct TFree {
      ~TFree() { BASS_ASIO_Free(); }
    } freeAtEnd;
    ASIOCheck("BASS_ASIO_GetInfo", BASS_ASIO_GetInfo(&fDeviceInfo));
    Trace("Found physical ASIO device: %s, %u outputs, %u inputs", fDeviceName.c_str(), fDeviceInfo.outputs,
          fDeviceInfo.inputs);
    for (bool input : {false, true}) {
      const DWORD count = input ? fDeviceInfo.inputs : fDeviceInfo.outputs;
      TRef<IStrings> names = input ? fInputChannelNames : fOutputChannelNames;
      for (DWORD c = 0; c < count; ++c) {
        BASS_ASIO_CHANNELINFO channel;
        // A port that cannot be asked still gets an entry, because PublishSide looks names up by
        // channel index and a gap would shift the later ones. Index 0 becomes "Channel 1".
        names->Add(BASS_ASIO_ChannelGetInfo(input, c, &channel) ? channel.name : Format("Channel %u", c + 1));
      }
    }
  }
  // The sides are published in turn and an exception ends the sequence: a bad output text also
  // keeps the inputs from being published, while a bad input text leaves the finished outputs in
  // the list.
  PublishSide(false, fOutputChannelGroups, fDeviceInfo.outputs);
  PublishSide(true, fInputChannelGroups, fDeviceInfo.inputs);
}

void TBassASIOPhysicalDevice::PublishSide(bool iInput, const std::string& iGroupText, DWORD iChannelCount) {
  std::vector<std::vector<int>> groups;
  if (Trimmed(iGroupText).empty()) {
    // The division drops an odd last channel: 5 channels give {0,1} and {2,3}, and channel 4 stays
    // unused. With fewer than 2 channels there are no groups.
    for (int pair = 0; pair < int(iChannelCount) / 2; ++pair) groups.push_back({2 * pair, 2 * pair + 1});
  } else {
    groups = ParseChannelGroups(iGroupText);
  }
  const char* side = iInput ? "input" : "output";
  // Checked whole before any channel is enabled: a bad group leaves none of its side's enabled.
  std::vector<int> enabled;
  // The groups are flattened in text order into one list. A channel's place in that list is its
  // place in the mixer or record stream, which the offsets handed out below rely on.
  for (const std::vector<int>& group : groups)
    for (int channel : group) {
      // The search covers the earlier groups as well as the current one: "1,2;2,3" fails at the
      // second 2 with "Channel 2 is used twice".
      if (std::find(enabled.begin(), enabled.end(), channel) != enabled.end())
        throw Exception(Format("Channel %d is used twice in %s configuration", channel + 1, side));
      // The channel counts from 0 here, so the count itself is already out of range: with 2 ports
      // the text "3" gives index 2 and is refused, and the message adds 1 to show the configured
      // number.
      if (channel >= int(iChannelCount))
        throw Exception(Format("Invalid channel %d in %s configuration", channel + 1, side));
      enabled.push_back(channel);
    }
  (iInput ? fEnabledInputChannels : fEnabledOutputChannels) = std::move(enabled);

  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // The enabled channels are stored by now, so without an instance the device can still be
  // acquired; only the logical devices are not made.
  if (!instance) return;
  TRef<IStrings> names = iInput ? fInputChannelNames : fOutputChannelNames;
  const std::string summary = GetSummary();
  TRef<IAudioDeviceAccess> self(static_cast<IAudioDeviceAccess*>(this));
  // Counts positions in the flattened list, not port numbers. With "3,4;1,2" the group 3/4 gets
  // offset 0 and the group 1/2 gets offset 2.
  int offset = 0;
  for (const std::vector<int>& group : groups) {
    std::string numbers, channelNames;
    for (int channel : group) {
      numbers += (numbers.empty() ? "" : "/") + std::to_string(channel + 1);
      channelNames += (channelNames.empty() ? "" : ", ") + names->GetItem(channel);
    }
    // The ID holds the configured numbers, counted from 1, in their configured order. Regrouping
    // the channels therefore changes the IDs of the logical devices.
    const std::string id = Format("%s:%d:%s", kDriverDeviceClass, fDeviceIndex, numbers.c_str());
    const std::string displayName = Format("%s: %s (%s)", kDriverDeviceClass, fDeviceName.c_str(), channelNames.c_str());
    const int count = int(group.size());
    // One generic lambda serves both setup types, so the two sides cannot drift apart. It captures
    // by reference and reads offset at the call, which is why offset may only be advanced after
    // the device is made.
    const auto fill = [&](auto& ioSetup, int iSide) {
      ioSetup.Parent = self;
      ioSetup.ParentSubDevice = iSide;
      ioSetup.ChannelOffset = offset;
      ioSetup.ChannelCount = count;
      ioSetup.DeviceClass = kDriverDeviceClass;
      ioSetup.ID = id;
      ioSetup.DisplayName = displayName;
      ioSetup.Summary = summary;
    };
    if (iInput) {
      TBassRecordDeviceSetup setup;
      fill(setup, kInputSide);
      instance->GetRecordDevices()->Add(TRef<IRecordDevice>(MakeRef<TBassRecordDevice>(fInstance, setup).Get()));
    } else {
      TBassMixerDeviceSetup setup;
      fill(setup, kOutputSide);
      instance->GetPlaybackDevices()->Add(
          TRef<IPlaybackDevice>(MakeRef<TBassMixerPlaybackDevice>(fInstance, setup).Get()));
    }
    offset += count;
  }
}

// Shows the stored settings, so SampleRate can differ from the rate the client really runs at.
// Channels is the number of output ports alone.
std::string TBassASIOPhysicalDevice::GetSummary() {
  TReadLock lock(*this);
  return Format("%s, SampleRate=%d, Channels=%u, BufferSize=%d, Options=%s", fDeviceName.c_str(), fSampleRate,
                fDeviceInfo.outputs, fBufferSize, TEnumSet<TBassASIODeviceOptions>::ToString(fOptions).c_str());
}

// Hands out a new list made under the read lock, so a caller that edits it does not change the
// names held here.
TRef<IStrings> TBassASIOPhysicalDevice::GetOutputChannelNames() {
  TReadLock lock(*this);
  return NewStrings(StringsToVector(fOutputChannelNames));
}

TRef<IStrings> TBassASIOPhysicalDevice::GetInputChannelNames() {
  TReadLock lock(*this);
  return NewStrings(StringsToVector(fInputChannelNames));
}

// Only the step from 0 to 1 opens the client, and it sets up both sides whichever one was asked
// for. A later holder of the other side finds its stream already running and just raises the
// count.
void TBassASIOPhysicalDevice::Acquire() {
  InUpdate(*this, [&] {
    if (fUseCount == 0) {
      // The separate-thread option has nothing to choose here: the server's thread runs the outputs
      // and a capture thread of the layer the inputs.
      ASIOCheck("BASS_ASIO_Init", BASS_ASIO_Init(fDeviceIndex, BASS_ASIO_JOINORDER));
      // Starts after BASS_ASIO_Init, since a failed init leaves nothing to undo. From here on, any
      // failure has to pass through Stop.
      try {
        ASIOCheck("BASS_ASIO_SetDevice", BASS_ASIO_SetDevice(DWORD(fDeviceIndex)));
        // The server's rate is the only one; a stored rate that differs would make every start fail.
        const int32_t rate = int32_t(BASS_ASIO_GetRate());
        // A failed query shows as a rate that is not positive, and the streams created below could
        // not use it.
        if (rate <= 0) RaiseASIOError("BASS_ASIO_GetRate");
        // The stored value is left as it is and only reported. The flag lives as long as this
        // object, so repeated starts do not repeat the warning.
        if (rate != fSampleRate && !fRateWarned) {
          fRateWarned = true;
          SystemLog(lcWarning, Format(Tr("ASIO device %d (%s) runs at the server's rate of %d Hz, not at the "
                                         "configured Samplerate of %d Hz"),
                                      fDeviceIndex, fDeviceName.c_str(), rate, fSampleRate));
        }
        const bool sampleFloat = fOptions.Contains(badoSampleFloat);
        const DWORD streamFlag = sampleFloat ? BASS_SAMPLE_FLOAT : 0;
        // InputProc pushes the captured bytes unconverted, so the capture format must match the
        // sample type the record stream is created with: float with BASS_SAMPLE_FLOAT, 16 bit
        // without it.
        const DWORD inputFormat = sampleFloat ? BASS_ASIO_FORMAT_FLOAT : BASS_ASIO_FORMAT_16BIT;
        // The layer's mixers always carry float samples, so the outputs always take float.
        auto enableSide = [&](bool iInput, const std::vector<int>& iChannels, ASIOPROC iProc, void* iUser,
                              DWORD iFormat) {
          // The first channel carries the procedure and the others are joined to it, so one
          // callback handles the interleaved samples of the whole side. The list must not be
          // empty; both calls below check that.
          const DWORD head = DWORD(iChannels[0]);
          ASIOCheck(Format("BASS_ASIO_ChannelEnable(%u)", head), BASS_ASIO_ChannelEnable(iInput, head, iProc, iUser));
          // BASS_ASIO_JOINORDER makes the joining order the sample order, where otherwise the port
          // number would decide. For "3,4;1,2" the head is 2 and 3, 0, 1 follow, which matches the
          // offsets from PublishSide.
          for (size_t j = 1; j < iChannels.size(); ++j)
            ASIOCheck(Format("BASS_ASIO_ChannelJoin(%d)", iChannels[j]),
                      BASS_ASIO_ChannelJoin(iInput, DWORD(iChannels[j]), int(head)));
          ASIOCheck("BASS_ASIO_ChannelSetFormat", BASS_ASIO_ChannelSetFormat(iInput, head, iFormat));
          ASIOCheck("BASS_ASIO_SetRate", BASS_ASIO_ChannelSetRate(iInput, head, rate));
          ASIOCheck("BASS_ASIO_ChannelReset", BASS_ASIO_ChannelReset(iInput, int(head), BASS_ASIO_RESET_PAUSE));
        };
        if (!fEnabledOutputChannels.empty()) {
          // One mixer spans all enabled outputs: "1,2,3,4,5,6;7,8" gives 8 channels. It is a
          // decoding stream because OutputProc pulls its data, and BASS_MIXER_NONSTOP keeps it
          // delivering while no source is plugged in.
          fMixerChannel = BASS_Mixer_StreamCreate(DWORD(rate), DWORD(fEnabledOutputChannels.size()),
                                                  streamFlag | BASS_STREAM_DECODE | BASS_MIXER_NONSTOP);
          BassCheck("BASS_Mixer_StreamCreate", fMixerChannel != 0);
          // The mixer handle travels by value in the user pointer, so the callback needs neither
          // this object nor its lock.
          enableSide(false, fEnabledOutputChannels, &TBassASIOPhysicalDevice::OutputProc,
                     reinterpret_cast<void*>(uintptr_t(fMixerChannel)), BASS_ASIO_FORMAT_FLOAT);
          // The mixer is the output's clock: every cycle stamps where it stands.
          ASIOCheck("JackSetGroupClock",
                    JackSetGroupClock(DWORD(fEnabledOutputChannels[0]), fMixerChannel));
        }
        if (!fEnabledInputChannels.empty()) {
          // Both streams must exist before the input channels are enabled, because the procedure
          // receives the pair that holds their handles.
          fRecordChannelPair.RecordChannel = BASS_StreamCreate(
              DWORD(rate), DWORD(fEnabledInputChannels.size()), streamFlag | BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
          BassCheck("BASS_StreamCreate", fRecordChannelPair.RecordChannel != 0);
          fRecordChannelPair.SplitChannel =
              BASS_Split_StreamCreate(fRecordChannelPair.RecordChannel, BASS_STREAM_DECODE, nullptr);
          BassCheck("BASS_Split_StreamCreate", fRecordChannelPair.SplitChannel != 0);
          enableSide(true, fEnabledInputChannels, &InputProc, &fRecordChannelPair, inputFormat);
        }
        // Comes after both sides are complete, as callbacks begin with it. A negative stored size
        // is passed as 0, the preferred length; cast directly, -1 would become 4294967295.
        ASIOCheck("BASS_ASIO_Start", BASS_ASIO_Start(DWORD(std::max(fBufferSize, 0)), 0));
        BASS_ASIO_INFO info;
        // The period is stored before the mixer handle. The release store of the handle pairs with
        // the acquire load in GetSoundingFrame, so a reader that sees the handle also sees its
        // period. A failed query gives period 0.
        fClockPeriod.store(BASS_ASIO_GetInfo(&info) ? info.bufpref : 0, std::memory_order_relaxed);
        fClockMixer.store(fMixerChannel, std::memory_order_release);
      } catch (...) {
        // Works on a half-finished start too, because Stop skips streams whose handle is still 0.
        // The exception goes on to the caller, and the count has not been raised.
        Stop();
        throw;
      }
    }
    ++fUseCount;
  });
}

void TBassASIOPhysicalDevice::Release() {
  InUpdate(*this, [&] {
    // Tested before the decrement, so one release too many leaves the count at 0 rather than at
    // -1, from which the next Acquire would not start the client.
    if (fUseCount <= 0) throw EAssertionFailed(Format("ASIO device %d was released more often than acquired",
                                                      fDeviceIndex));
    if (--fUseCount == 0) Stop();
  });
}

// The client goes first, so that no callback pulls or pushes a stream that is being freed.
void TBassASIOPhysicalDevice::Stop() {
  // Withdrawn before the mixer is freed, so that a clock query beginning after this gets 0 instead
  // of the old handle.
  fClockMixer.store(0, std::memory_order_release);
  // The meters were made for the streams freed below. Dropping them lets GetLevelInfo make new
  // ones for the handles of the next start.
  fPlaybackLevelInfo = nullptr;
  fRecordLevelInfo = nullptr;
  // BASS_ASIO_Free acts on the thread's current device, so without a successful selection it could
  // close the client of another server.
  if (BASS_ASIO_SetDevice(DWORD(fDeviceIndex))) BASS_ASIO_Free();
  // The split goes before the record stream it reads from. Each handle is set to 0 as it is freed,
  // so a second Stop frees nothing twice.
  for (DWORD* stream : {&fMixerChannel, &fRecordChannelPair.SplitChannel, &fRecordChannelPair.RecordChannel})
    if (*stream != 0) BASS_StreamFree(std::exchange(*stream, 0));
}

DWORD TBassASIOPhysicalDevice::OutputProc(bool, DWORD, void* iBuffer, DWORD iLength, void* iUser) {
  DWORD got = BASS_ChannelGetData(DWORD(uintptr_t(iUser)), iBuffer, iLength);
  // The error value is the largest DWORD. Left as it is, the minimum below would turn it into the
  // full length and no silence would be written over the buffer.
  if (got == DWORD(-1)) got = 0;
  got = std::min(got, iLength);
  // Lengths are in bytes: with 4096 asked and 1024 delivered, bytes 1024 to 4095 are cleared. A
  // full delivery clears nothing.
  std::memset(static_cast<char*>(iBuffer) + got, 0, iLength - got);
  return iLength;
}

DWORD TBassASIOPhysicalDevice::AcquireDevice(int iSubDevice) {
  if (iSubDevice != kOutputSide && iSubDevice != kInputSide) throw Exception("Invalid ASIO subdevice ID");
  DWORD channel = 0;
  InUpdate(*this, [&] {
    const bool input = iSubDevice == kInputSide;
    // Checked before Acquire, so that a side without a stream neither starts the client nor raises
    // the count.
    if ((input ? fEnabledInputChannels : fEnabledOutputChannels).empty())
      throw EAssertionFailed(Format("ASIO device %d has no %s channels", fDeviceIndex, input ? "input" : "output"));
    Acquire();
    // Read in the same update as the Acquire, so the handle belongs to the client this holder has
    // just counted on.
    channel = input ? fRecordChannelPair.RecordChannel : fMixerChannel;
  });
  return channel;
}

void TBassASIOPhysicalDevice::ReleaseDevice(int iSubDevice) {
  if (iSubDevice != kOutputSide && iSubDevice != kInputSide)
    throw EAssertionFailed(Format("ASIO device %d has no sub-device %d", fDeviceIndex, iSubDevice));
  // Both sides share one count, so the side number is only validated. Releasing the last input
  // leaves the client running while an output is still held.
  Release();
}

TRef<ILevelInfo> TBassASIOPhysicalDevice::GetLevelInfo(int iSubDevice) {
  if (iSubDevice != kOutputSide && iSubDevice != kInputSide) throw Exception("Invalid ASIO subdevice ID");
  TRef<ILevelInfo> levels;
  // An update and not a read lock, because the first call may store a new meter. While the client
  // is stopped the stream is 0 and the result stays null.
  InUpdate(*this, [&] {
    const bool input = iSubDevice == kInputSide;
    TRef<ILevelInfo>& meter = input ? fRecordLevelInfo : fPlaybackLevelInfo;
    const DWORD stream = input ? fRecordChannelPair.RecordChannel : fMixerChannel;
    if (!meter && stream != 0) meter = TRef<ILevelInfo>(MakeRef<TBassLevelInfo>(fInstance, stream, -999).Get());
    levels = meter;
  });
  return levels;
}

bool TBassASIOPhysicalDevice::GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) {
  if (iSubDevice != kOutputSide && iSubDevice != kInputSide) throw Exception("Invalid ASIO subdevice ID");
  // The input side has no clock and passes 0, the same value that stands for a stopped client, so
  // both take the path that returns false.
  const DWORD mixer = iSubDevice == kOutputSide ? fClockMixer.load(std::memory_order_acquire) : 0;
  if (!MixerSoundingFrame(mixer, oNow)) return false;
  oNow.Period = fClockPeriod.load(std::memory_order_relaxed);
  return true;
}

// ---- the module ------------------------------------------------------------------------------------

std::string TBassASIOModule::GetDescription() { return Tr("ASIO Audio"); }

void TBassASIOModule::Initialize() {
  TBaseModule::Initialize();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // Fetched before any device is made, so a missing audio module ends the start with nothing
  // published.
  fBassModule = FindModule<IBassAudioModule>(instance, true);
  int count = 0;
  BASS_ASIO_DEVICEINFO info;
  while (BASS_ASIO_GetDeviceInfo(DWORD(count), &info)) ++count;
  // The devices are built in a local list outside the module's update, because their constructors
  // open clients and add to the instance's lists. The finished list is then moved in as one step.
  std::vector<TRef<IBassASIOPhysicalDevice>> devices;
  for (int n = 0; n < count; ++n)
    devices.push_back(TRef<IBassASIOPhysicalDevice>(MakeRef<TBassASIOPhysicalDevice>(fInstance, n).Get()));
  InUpdate(*this, [&] { fPhysicalDevices = std::move(devices); });
  RunModuleRegistrations(GetID(), *Factory());
}

void TBassASIOModule::Finalize() {
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) {
    // The logical devices go first, since they hold the physical devices as Parent; as long as
    // they stay listed, clearing the vector below would not let those go.
    if (TRef<IPlaybackDeviceList> outputs = instance->GetPlaybackDevices()) outputs->DeleteByDeviceClass(kDriverDeviceClass);
    if (TRef<IRecordDeviceList> inputs = instance->GetRecordDevices()) inputs->DeleteByDeviceClass(kDriverDeviceClass);
  }
  std::vector<TRef<IBassASIOPhysicalDevice>> devices;
  // Moved out under the update but cleared outside it, so devices whose last reference is dropped
  // are destroyed without the module's update being held.
  InUpdate(*this, [&] { devices = std::move(fPhysicalDevices); });
  // Taken before the clear, as the loop below needs it. Initialize numbered the devices from 0
  // without gaps, so the count covers their indices.
  const DWORD count = DWORD(devices.size());
  devices.clear();
  // A client still held by a source that outlives the lists is stopped all the same: no client of
  // this program stays on a server after the end.
  for (DWORD n = 0; n < count; ++n)
    if (BASS_ASIO_SetDevice(n)) BASS_ASIO_Free();
  fBassModule = nullptr;
  TBaseModule::Finalize();
}

int32_t TBassASIOModule::GetDeviceCount() {
  TReadLock lock(*this);
  return int32_t(fPhysicalDevices.size());
}

TRef<IBassASIOPhysicalDevice> TBassASIOModule::GetDevice(int32_t iIndex) {
  TReadLock lock(*this);
  // The negative test has to precede the size_t cast below, which would turn -1 into a huge index.
  if (iIndex < 0 || iIndex >= int32_t(fPhysicalDevices.size()))
    throw ERangeError(Format(Tr("List index out of bounds (%d)"), iIndex));
  return fPhysicalDevices[size_t(iIndex)];
}

}  // namespace tarvok
