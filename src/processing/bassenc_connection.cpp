// The base of the connections that run an external encoder.
#include "processing/bassenc_connection.h"

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "platform/exceptions.h"
#include "platform/shell_words.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// Turns a connection's settings into the command text and argument vector of an external encoder,
// and stores format and mode as words. The two tables pair enum values with those words and serve
// both directions, so a written configuration reads back to the same value. GetEncoderArgs splits
// what GetEncoderCommandLine builds, and that needs the rate of the downmix channel, so both raise
// while there is no such channel.
struct TStreamingFormatRow {
  TBassStreamingFormat Format;
  const char* Key;
};
constexpr TStreamingFormatRow kStreamingFormats[] = {
    {sfMP3, "MP3"}, {sfOggVorbis, "OggVorbis"}, {sfOpus, "Opus"}, {sfCustom, "Custom"}};

struct TAudioModeRow {
  TAudioMode Mode;
  const char* Word;
  const char* LameMode;
};
// LameMode is spliced in after "-m ", so mono's "m -a" gives "-m m -a": the input has two
// channels, and -a makes lame mix them down.
constexpr TAudioModeRow kAudioModes[] = {{amMono, "mono", "m -a"}, {amStereo, "stereo", "s"}, {amJointStereo, "jointstereo", "j"}};

const TAudioModeRow& AudioModeRow(TAudioMode iMode) {
  for (const auto& r : kAudioModes)
    if (r.Mode == iMode) return r;
  // A mode without a row falls back to the second one, stereo, so the row order matters.
  return kAudioModes[1];
}

}  // namespace

bool ParseStreamingFormatKey(const std::string& iWord, TBassStreamingFormat& oFormat) {
  for (const auto& r : kStreamingFormats)
    if (iWord == r.Key) {
      // Written only on a match, which lets DoSetConfig pass the field itself without losing its
      // value to an unknown word.
      oFormat = r.Format;
      return true;
    }
  return false;
}

bool ParseAudioModeWord(const std::string& iWord, TAudioMode& oMode) {
  for (const auto& r : kAudioModes)
    if (iWord == r.Word) {
      oMode = r.Mode;
      return true;
    }
  return false;
}

std::string StreamingFormatKey(TBassStreamingFormat iFormat) {
  for (const auto& r : kStreamingFormats)
    if (r.Format == iFormat) return r.Key;
  return "";
}

std::string AudioModeWord(TAudioMode iMode) { return AudioModeRow(iMode).Word; }

std::string BuildStreamingCommandLine(TBassStreamingFormat iFormat, TAudioMode iMode, int32_t iRate, int32_t iBitrate,
                                      const std::string& iOptions) {
  const char* downmix = "";
  switch (iFormat) {
    case sfMP3:
      return Format("lame -m %s -r -s %d -b %d %s -", AudioModeRow(iMode).LameMode, iRate, iBitrate, iOptions.c_str());
    case sfOggVorbis:
      if (iMode == amMono) downmix = "--downmix";
      // The bit rate goes in as both minimum and maximum, which holds the encoder close to a
      // constant rate. Only mono changes the text here; joint stereo gives the same command as
      // stereo.
      return Format("oggenc -r -R %d -m %d -M %d %s %s -", iRate, iBitrate, iBitrate, downmix, iOptions.c_str());
    case sfOpus:
      if (iMode == amMono) downmix = "--downmix-mono";
      // opusenc always reads two channels: the connection's signal is stereo whatever the mode.
      return Format("opusenc --raw --raw-bits 16 --raw-rate %d --raw-chan 2 --bitrate %d %s %s - -", iRate, iBitrate,
                    downmix, iOptions.c_str());
    default:
      // The options are the whole command for a custom encoder; mode, rate and bit rate don't
      // enter it.
      return iOptions;
  }
}

TBaseBassEncEncoderConnection::TBaseBassEncEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseEncoderConnection(iInstance) {
  // Must agree with the fixed "--raw-chan 2" above, since raw samples carry no header that tells
  // opusenc their layout.
  fForcedChannelCount = 2;
}

TBassStreamingFormats TBaseBassEncEncoderConnection::GetAllowedAudioFormats() {
  return TBassStreamingFormats{sfMP3, sfOggVorbis, sfOpus, sfCustom};
}

int32_t TBaseBassEncEncoderConnection::GetStreamSamplerate() {
  const DWORD mixer = GetDownmixChannel();
  BASS_CHANNELINFO info{};
  if (mixer == 0 || !BASS_ChannelGetInfo(mixer, &info)) {
    // With a zero handle no BASS call was made, so BASS_ErrorGetCode would report on some earlier
    // call; the handle error is used instead.
    const int error = mixer == 0 ? int(beHandle) : BASS_ErrorGetCode();
    throw EMessage(Format("Error determining stream samplerate for encoder %s: %s", GetCaption().c_str(),
                          BassErrorText(error).c_str()));
  }
  return int32_t(info.freq);
}

std::string TBaseBassEncEncoderConnection::GetEncoderCommandLine() {
  // Fetched before the lock is taken, so the mixer query and its possible exception stay outside
  // it; the lock then gives one consistent set of the four fields.
  const int32_t rate = GetStreamSamplerate();
  TReadLock lock(*this);
  return BuildStreamingCommandLine(fAudioFormat, fMode, rate, fBitrate, fEncoderOptions);
}

std::vector<std::string> TBaseBassEncEncoderConnection::GetEncoderArgs() { return SplitShellWords(GetEncoderCommandLine()); }

TRef<IConfigValues> TBaseBassEncEncoderConnection::DoGetConfig() {
  TRef<IConfigValues> values = TBaseEncoderConnection::DoGetConfig();
  values->WriteString("Format", StreamingFormatKey(fAudioFormat));
  values->WriteString("Mode", AudioModeWord(fMode));
  return values;
}

void TBaseBassEncEncoderConnection::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseEncoderConnection::DoSetConfig(iConfig);
  if (!iConfig) return;
  ParseStreamingFormatKey(iConfig->ReadString("Format", ""), fAudioFormat);
  ParseAudioModeWord(iConfig->ReadString("Mode", ""), fMode);
}

}  // namespace tarvok
