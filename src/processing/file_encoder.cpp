// The file encoder and its settings.
#include "processing/file_encoder.h"

#include <cmath>
#include <filesystem>
#include <vector>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "audio/devices.h"
#include "audio/encoder.h"
#include "classes/log_hooks.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/shell_words.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"
#include "classes/remote_controller.h"

namespace tarvok {

namespace {

// Word is stored in the settings and read back by ParseEncoderFormatWord, so changing one makes
// saved settings unreadable for that format. The extension does not identify a format, since both
// WAV rows share "wav".
struct TFormatRow {
  TEncoderFileFormat Format;
  const char* Word;
  const char* Extension;
  const char* Summary;  // with the bit rate and the mode text; empty for none
};
// Summary is a format string given the bit rate and then the mode text, so placeholders must keep
// that order and type; the WAV texts use neither.
constexpr TFormatRow kFormats[] = {
    {effMP3, "mp3", "mp3", "MP3, %d kbps, %s"},
    {effOggVorbis, "ogg", "ogg", "Ogg Vorbis, %d kbps, %s"},
    {effWAV16, "wav16", "wav", "WAV (linear PCM, 16 bit)"},
    {effWAV32, "wav32", "wav", "WAV (linear PCM, 32 bit)"},
    {effWMA, "wma", "wma", ""},
    {effOpus, "opus", "opus", "Opus, %d kbps, %s"},
};

// LameMode is the value of LAME's -m option and may carry further options: "s -a" means stereo
// input mixed down to mono. BuildFileEncoderCommand therefore splits it into separate arguments.
struct TModeRow {
  TEncoderStereoMode Mode;
  const char* Word;
  const char* Summary;
  const char* LameMode;  // for a two-channel source
};
constexpr TModeRow kModes[] = {
    {esmMono, "mono", "mono", "s -a"},
    {esmStereo, "stereo", "stereo", "j"},
    {esmLRStereo, "lrstereo", "LR stereo", "s"},
    {esmMSStereo, "msstereo", "MS stereo", "f"},
    {esmDualMono, "dualmono", "dual mono", "d"},
};

// Null for a value without a row; the callers turn that into an empty text or leave the key out.
const TFormatRow* FormatRow(TEncoderFileFormat iFormat) {
  for (const auto& r : kFormats)
    if (r.Format == iFormat) return &r;
  return nullptr;
}

// An unknown mode counts as stereo, so the result is always a valid row. The index relies on
// esmStereo staying second in kModes.
const TModeRow& ModeRow(TEncoderStereoMode iMode) {
  for (const auto& r : kModes)
    if (r.Mode == iMode) return r;
  return kModes[1];
}

void Append(std::vector<std::string>& ioArgs, const std::vector<std::string>& iMore) {
  ioArgs.insert(ioArgs.end(), iMore.begin(), iMore.end());
}

// Only the interface's own implementation holds the values SetupEncoder reads.
TRef<IBassFileEncoderSettings> BassSettings(const TRef<IFileEncoderSettings>& iSettings) {
  TRef<IBassFileEncoderSettings> settings = Supports<IBassFileEncoderSettings>(iSettings);
  if (!settings) throw EMessage("Invalid encoder settings class");
  return settings;
}

// An extension that is already there is kept even when it belongs to another format: "show"
// becomes "show.ogg" for Ogg Vorbis, while "show.mp3" stays as it is.
std::string WithExtension(const std::string& iFilename, const std::string& iExtension) {
  if (std::filesystem::path(iFilename).has_extension()) return iFilename;
  return iFilename + "." + iExtension;
}

}  // namespace

std::string EncoderFormatWord(TEncoderFileFormat iFormat) {
  const TFormatRow* r = FormatRow(iFormat);
  return r ? r->Word : "";
}

std::string EncoderModeWord(TEncoderStereoMode iMode) { return ModeRow(iMode).Word; }

std::string EncoderFormatExtension(TEncoderFileFormat iFormat) {
  const TFormatRow* r = FormatRow(iFormat);
  return r ? r->Extension : "";
}

// On an unknown word oFormat is left untouched, so a caller can put its default there first, as
// DoSetConfig does.
bool ParseEncoderFormatWord(const std::string& iWord, TEncoderFileFormat& oFormat) {
  for (const auto& r : kFormats)
    if (iWord == r.Word) {
      oFormat = r.Format;
      return true;
    }
  return false;
}

bool ParseEncoderModeWord(const std::string& iWord, TEncoderStereoMode& oMode) {
  for (const auto& r : kModes)
    if (iWord == r.Word) {
      oMode = r.Mode;
      return true;
    }
  return false;
}

// "%g" drops trailing zeros: 44100 gives "44.1", 48000 gives "48" and 11025 gives "11.025".
std::string SampleRateKHzText(uint32_t iRate) { return Format("%g", double(iRate) / 1000.0); }

// Builds each command twice: Text is the readable line that StartEncoder puts into its error
// message, Args is what gets started. In Args the file name is one element, so spaces in it need
// no quotes. A changed option has to be changed in both.
TEncoderCommand BuildFileEncoderCommand(TEncoderFileFormat iFormat, TEncoderStereoMode iMode, int32_t iBitrate,
                                        const std::string& iOptions, uint32_t iRate, uint32_t iChans,
                                        const std::string& iFilename) {
  TEncoderCommand c;
  const std::string rate = std::to_string(iRate), chans = std::to_string(iChans), bitrate = std::to_string(iBitrate);
  switch (iFormat) {
    case effMP3: {
      std::string mode;
      // A one-channel source is encoded as mono whatever mode is set; the mode table applies to
      // two channels, and other counts are refused.
      if (iChans == 1)
        mode = "m";
      else if (iChans == 2)
        mode = ModeRow(iMode).LameMode;
      else
        throw EMessage(Format("Invalid channel count %d for LAME", int(iChans)));
      const std::string kHz = SampleRateKHzText(iRate);
      c.Text = Format("lame -m %s -r --bitwidth 16 -s %s -b %d %s - \"%s\"", mode.c_str(), kHz.c_str(), iBitrate,
                      iOptions.c_str(), iFilename.c_str());
      c.Args = {"lame", "-m"};
      // Splitting turns "s -a" into two arguments; as one element LAME would take it as the value
      // of -m.
      Append(c.Args, SplitShellWords(mode));
      Append(c.Args, {"-r", "--bitwidth", "16", "-s", kHz, "-b", bitrate});
      Append(c.Args, SplitShellWords(iOptions));
      Append(c.Args, {"-", iFilename});
      return c;
    }
    case effOggVorbis: {
      // Mono is the one mode that changes this command; the other modes leave the stereo coding to
      // oggenc. The input is raw, so channel count and rate have to be given.
      const bool mono = iMode == esmMono;
      c.Text = Format(mono ? "oggenc --downmix -r -C %d -R %d -b %d %s -o \"%s\" -"
                           : "oggenc -r -C %d -R %d -b %d %s -o \"%s\" -",
                      int(iChans), int(iRate), iBitrate, iOptions.c_str(), iFilename.c_str());
      c.Args = {"oggenc"};
      if (mono) c.Args.push_back("--downmix");
      Append(c.Args, {"-r", "-C", chans, "-R", rate, "-b", bitrate});
      Append(c.Args, SplitShellWords(iOptions));
      Append(c.Args, {"-o", iFilename, "-"});
      return c;
    }
    case effOpus: {
      const std::string downmix = iMode == esmMono ? "--downmix-mono" : "";
      c.Text = Format("opusenc --raw --raw-bits 16 --raw-rate %d --raw-chan %d --bitrate %d %s %s - \"%s\"",
                      int(iRate), int(iChans), iBitrate, downmix.c_str(), iOptions.c_str(), iFilename.c_str());
      c.Args = {"opusenc", "--raw", "--raw-bits", "16", "--raw-rate", rate, "--raw-chan", chans, "--bitrate", bitrate};
      // Added only when set, since an empty argument would be passed on as a file name; in Text an
      // empty value merely leaves a double space.
      if (!downmix.empty()) c.Args.push_back(downmix);
      Append(c.Args, SplitShellWords(iOptions));
      Append(c.Args, {"-", iFilename});
      return c;
    }
    // WAV files need no command, as StartEncoder has them written directly, and WMA has none here.
    default:
      throw EMessage("Unhandled format");
  }
}

// ---- TBassFileEncoderSettings ---------------------------------------------------------------------

std::string TBassFileEncoderSettings::GetExtension() {
  TReadLock lock(*this);
  return EncoderFormatExtension(fAudioFormat);
}

// Stereo is called "joint stereo" for MP3 because its LAME mode is "j": at 192 kbps the result is
// "MP3, 192 kbps, joint stereo", while Opus gives "Opus, 192 kbps, stereo". Formats without a
// summary give an empty text.
std::string TBassFileEncoderSettings::GetSummary() {
  TReadLock lock(*this);
  const TFormatRow* r = FormatRow(fAudioFormat);
  if (!r || !*r->Summary) return "";
  const std::string mode = fMode == esmStereo && fAudioFormat == effMP3 ? "joint stereo" : ModeRow(fMode).Summary;
  return Format(r->Summary, fBitrate, mode.c_str());
}

// Only the format changes; mode, bit rate and options stay for a later return to a compressed
// format.
void TBassFileEncoderSettings::PreferLinear() {
  BeginUpdate();
  fAudioFormat = effWAV16;
  EndUpdate();
}

// Leaves out "Enabled", so the embedded copy carries the encoder values without the settings
// object's own on/off state.
TRef<IConfigValues> TBassFileEncoderSettings::GetEmbeddedConfig() {
  TRef<IConfigValues> values = GetConfig();
  values->DeleteKey("Enabled");
  return values;
}

TRef<IConfigValues> TBassFileEncoderSettings::DoGetConfig() {
  TRef<IConfigValues> values = TConfigObject::DoGetConfig();
  if (const TFormatRow* r = FormatRow(fAudioFormat)) values->WriteString("Format", r->Word);
  values->WriteString("Mode", ModeRow(fMode).Word);
  return values;
}

void TBassFileEncoderSettings::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TConfigObject::DoSetConfig(iConfig);
  if (!iConfig) return;
  // A missing or unknown format word resets the format to MP3, while a missing or unknown mode
  // word keeps the mode the object already had.
  TEncoderFileFormat format = effMP3;
  ParseEncoderFormatWord(iConfig->ReadString("Format", ""), format);
  fAudioFormat = format;
  ParseEncoderModeWord(iConfig->ReadString("Mode", ""), fMode);
}

// ---- TBassFileEncoder -----------------------------------------------------------------------------

uint32_t TBassFileEncoder::SetupEncoder(const TRef<IFileEncoderSettings>& iSettings, uint32_t iStream,
                                        std::string& ioFilename, double iLimit, bool iPaused) {
  // The caller's name gets its extension before the start, so it names the file really written.
  // That name is passed both as the name for messages and as the target, because the encoder
  // writes straight to it.
  ioFilename = WithExtension(ioFilename, BassSettings(iSettings)->GetExtension());
  return StartEncoder(iSettings, iStream, ioFilename, ioFilename, iLimit, iPaused);
}

uint32_t TBassFileEncoder::SetupRecordingEncoder(const TRef<IFileEncoderSettings>& iSettings, uint32_t iStream,
                                                 std::string& ioFilename, double iLimit, uint32_t iPrevious) {
  ioFilename = WithExtension(ioFilename, BassSettings(iSettings)->GetExtension());
  return StartEncoder(iSettings, iStream, ioFilename, ioFilename, iLimit, false, true, iPrevious);
}

// iFilename appears in messages only; iTarget is the file written. They differ when EncodeFileData
// encodes into a temporary file. Returns a running encoder or throws, never 0.
uint32_t TBassFileEncoder::StartEncoder(const TRef<IFileEncoderSettings>& iSettings, uint32_t iStream,
                                        const std::string& iFilename, const std::string& iTarget, double iLimit,
                                        bool iPaused, bool iRecording, uint32_t iPrevious) {
  TRef<IBassFileEncoderSettings> settings = BassSettings(iSettings);
  // Held to the end so that format, mode, bit rate and options belong to the same state of the
  // settings.
  TReadLock lock(*settings);
  TEncoderFileFormat format = settings->GetAudioFormat();
  BASS_CHANNELINFO info{};
  if (!BASS_ChannelGetInfo(iStream, &info))
    throw EMessage(Format("Error determining stream samplerate for %s", iFilename.c_str()));
  TEncoderCommand command;
  DWORD flags = 0;
  // For WAV the single argument is the file name, not a program. The 16 bit format has the
  // floating-point samples converted; the 32 bit format takes them as they are.
  if (format == effWAV16 || format == effWAV32) {
    command.Text = iTarget;
    command.Args = {iTarget};
    flags = format == effWAV16 ? BASS_ENCODE_PCM | BASS_ENCODE_FP_16BIT : BASS_ENCODE_PCM;
  } else {
    command = BuildFileEncoderCommand(format, settings->GetMode(), settings->GetBitrate(),
                                      settings->GetEncoderOptions(), info.freq, info.chans, iTarget);
    // The command lines announce raw 16 bit input, so the samples must be converted to 16 bit and
    // no WAV header may precede them; it would be encoded as sound.
    flags = BASS_ENCODE_NOHEAD | BASS_ENCODE_FP_16BIT;
  }
  // Counted in what the encoder receives, not in what the channel delivers. Floating-point stereo
  // at 44100 Hz is 352800 bytes a second; converted to 16 bit it is 176400. A limit of 10 seconds
  // then becomes 1764000 bytes, and 0 or less means no limit.
  int32_t bytesPerSecond = int32_t(BASS_ChannelSeconds2Bytes(iStream, 1.0));
  if (flags & BASS_ENCODE_FP_16BIT) bytesPerSecond /= 2;
  fBytesPerSecond.store(bytesPerSecond);
  const QWORD limit = iLimit > 0 ? QWORD(double(bytesPerSecond) * iLimit) : 0;
  // With the autofree flag the encoder goes when its channel is freed.
  flags |= BASS_ENCODE_AUTOFREE | BASS_ENCODE_UNICODE;
  if (iPaused) flags |= BASS_ENCODE_PAUSE;
  if (iRecording) flags |= BASS_ENCODE_CARRY | ((flags & BASS_ENCODE_PCM) ? BASS_ENCODE_GROWING : 0);
  // With a previous encoder the new one first tries to take over from it. Only beNotAvailable
  // leads to a fresh start on the channel; another error is reported below. Without a previous
  // encoder the error code is not looked at, as no call has set it yet.
  HENCODE encoder = iPrevious != 0 ? BASS_Encode_StartNext(iPrevious, command.Args, flags, nullptr, nullptr, limit) : 0;
  // Nothing to take over (the last encoder's tap had closed): the file begins with the channel's next block.
  if (encoder == 0 && (iPrevious == 0 || BASS_ErrorGetCode() == beNotAvailable))
    encoder = BASS_Encode_StartArgs(iStream, command.Args, flags, nullptr, nullptr, limit);
  if (encoder != 0) return encoder;
  // Read before anything else runs, because the remote command or another library call could
  // replace the code.
  const int error = BASS_ErrorGetCode();
  // For these formats a file-open error is taken as the encoder program not being found, so the
  // message names the program. For MP3 the remote controller, if there is one, is told before the
  // exception leaves.
  if (error == BASS_ERROR_FILEOPEN && (format == effMP3 || format == effOggVorbis)) {
    if (format == effMP3) {
      if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance()))
        if (TRef<IRemoteController> remote = instance->GetRemoteController()) remote->ExecuteCommand("LAME_MISSING_NOTIFY");
    }
    const std::string missing = Format(Tr("%s missing?"), command.Args[0].c_str());
    throw EMessage(Format(Tr("Error starting encoder process %s: %s"), command.Text.c_str(), missing.c_str()));
  }
  throw EMessage(Format(Tr("Error starting encoder for %s: %s"), iFilename.c_str(), BassErrorText(error).c_str()));
}

// Decodes the file data as fast as it can be read, with the encoder attached to the decoding
// channel, and puts the result in place only when the encoder succeeded. oFilename is also an
// input: it holds the wanted name and gets the one with the extension once the encoder has
// started.
void TBassFileEncoder::EncodeFileData(const TRef<IFileEncoderSettings>& iSettings, const TRef<IFileData>& iData,
                                      std::string& oFilename, TRef<IProgressIndicator> iProgressIndicator) {
  EnsureProgressIndicator(iProgressIndicator);
  const std::string filename = WithExtension(oFilename, BassSettings(iSettings)->GetExtension());
  // The channel's callbacks get a bare pointer to this stream, so the reference must live until
  // the channel is freed; being local to the function, it does so on each way out.
  TRef<IStream> stream(MakeRef<TFileDataStream>(iData).Get());
  // Device 0 is BASS's "no sound" device, so converting needs no sound card.
  BASS_SetDevice(0);
  // A decoding channel moves only when data is pulled from it. Floating-point samples are what
  // StartEncoder's halving of the byte rate expects.
  const HSTREAM channel = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT,
                                                    &StreamFileProcs, static_cast<IStream*>(stream.Get()));
  BassCheck("BASS_StreamCreateFileUser", channel != 0);
  HENCODE encoder = 0;
  bool progressStarted = false;
  try {
    // An unknown length is an error here, because the progress is computed from it.
    const QWORD length = BASS_ChannelGetLength(channel, BASS_POS_BYTE);
    if (length == ~QWORD(0)) RaiseBassError("BASS_ChannelGetLength");
    // The encoder writes beside the target; the target is replaced only by a complete file.
    TAtomicFileWriter target(filename);
    // A WAV file is written through an atomic writer of its own, which renames its complete file onto
    // this temporary name: the placeholder goes so that the file gets a new file's mode.
    const TEncoderFileFormat format = BassSettings(iSettings)->GetAudioFormat();
    if (format == effWAV16 || format == effWAV32) std::filesystem::remove(target.TempPath());
    encoder = StartEncoder(iSettings, channel, filename, target.TempPath(), 0, false);
    oFilename = filename;

    iProgressIndicator->SetTitle(Format(Tr("Converting into %s"), filename.c_str()));
    // The scale is tenths of a percent: position 333 is shown as "33.3%".
    iProgressIndicator->SetMax(1000);
    iProgressIndicator->StartProgress();
    progressStarted = true;
    // 131072 bytes are about 0.37 seconds of floating-point stereo at 44100 Hz; a cancel is
    // noticed between two such blocks.
    std::vector<char> buffer(0x20000);
    while (!iProgressIndicator->WasCanceled() && BASS_ChannelIsActive(channel) == BASS_ACTIVE_PLAYING &&
           BASS_Encode_IsActive(encoder) != BASS_ACTIVE_STOPPED) {
      // The data in the buffer is not used: pulling it through the channel is what feeds the
      // attached encoder.
      if (BASS_ChannelGetData(channel, buffer.data(), DWORD(buffer.size())) == 0xFFFFFFFF) break;
      const QWORD position = BASS_ChannelGetPosition(channel, BASS_POS_BYTE);
      // An empty source counts as finished, which also avoids dividing by 0. Clamping keeps
      // rounding and inexact lengths within the scale.
      const int64_t at = length == 0 ? 1000 : std::clamp<int64_t>(std::llround(double(position) / double(length) * 1000.0), 0, 1000);
      iProgressIndicator->SetPosition(at);
      iProgressIndicator->SetCurrentItem(Format("%.1f", double(at) / 10.0) + "%");
    }
    iProgressIndicator->StopProgress();
    // Cleared so that the handler below does not stop the progress a second time when a later step
    // throws.
    progressStarted = false;
    const bool canceled = iProgressIndicator->WasCanceled();
    // Must be read before BASS_Encode_Stop, after which the encoder is stopped in any case. An
    // encoder that has stopped while the source still plays ended before it had all the data.
    const bool endedEarly = BASS_Encode_IsActive(encoder) == BASS_ACTIVE_STOPPED &&
                            BASS_ChannelIsActive(channel) == BASS_ACTIVE_PLAYING;
    BASS_Encode_Stop(encoder);
    // Starts as a failure, so a status that cannot be obtained is not taken for success.
    int status = -1;
    std::string errorTail;
    BASS_Encode_GetExitStatus(encoder, &status, &errorTail);
    // The handle is done with; 0 keeps the handler below from stopping it again.
    encoder = 0;
    BASS_StreamFree(channel);
    // Thrown after the encoder and channel are gone and before Commit, so a canceled conversion
    // leaves an existing target file as it was.
    if (canceled) throw EAbort();
    std::error_code ec;
    const auto written = std::filesystem::file_size(target.TempPath(), ec);
    // An exit status of 0 is not enough: the encoder must also have lasted to the end of the
    // source and left a file that exists and is not empty. The encoder's own error text is
    // preferred for the message.
    if (status != 0 || endedEarly || ec || written == 0) {
      if (errorTail.empty()) errorTail = status == 0 ? Tr("the encoder wrote nothing") : Format(Tr("exit status %d"), status);
      throw EMessage(Format(Tr("Error encoding %s: %s"), filename.c_str(), errorTail.c_str()));
    }
    target.Commit();
  } catch (...) {
    if (progressStarted) iProgressIndicator->StopProgress();
    if (encoder != 0) BASS_Encode_Stop(encoder);
    BASS_StreamFree(channel);
    throw;
  }
}

}  // namespace tarvok
