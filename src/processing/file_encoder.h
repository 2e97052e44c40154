// The file encoder and its settings: everything that writes audio into a file (aircheck, mixdown, voice
// tracking) says here which format, bit rate, stereo mode and encoder options it wants, and the encoder
// starts the audio layer's encoder on a decoding channel: "lame", "oggenc" or "opusenc" fed with raw
// 16-bit PCM, or a WAV file written directly.
//
//   auto settings = CreateFactoryObject<IFileEncoderSettings>(factory);   // MP3, 128 kbps, joint stereo
//   auto encoder = CreateFactoryObject<IFileEncoder>(factory);
//   std::string name = "/takes/take";                                      // becomes /takes/take.mp3
//   encoder->EncodeFileData(settings, fileData, name, progress);
//
// EncodeFileData writes a temporary file beside the target and renames it over the target only when
// the encoder ended well (exit status 0) and wrote something; a failure raises with the encoder's own
// error text and a cancel raises EAbort, and in both cases the target keeps what it held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes/config_object.h"
#include "classes/enums.h"
#include "classes/progress_indicator.h"
#include "services/file_data.h"

namespace tarvok {

class ITarvokInstance;

TARVOK_ENUM(TEncoderFileFormat, "eff", (effMP3, effOggVorbis, effWAV16, effWAV32, effWMA, effOpus));
TARVOK_ENUM(TEncoderStereoMode, "esm", (esmMono, esmStereo, esmLRStereo, esmMSStereo, esmDualMono));
TARVOK_ENUM(TEncoderWMAOption, "ewo", (ewoWMAPro, ewoVariableBitrate));
using TEncoderWMAOptions = TSet<TEncoderWMAOption>;

// The configuration words of the formats ("mp3", "ogg", "wav16", "wav32", "wma", "opus") and of the
// stereo modes ("mono", "stereo", "lrstereo", "msstereo", "dualmono"); the extension of a format.
std::string EncoderFormatWord(TEncoderFileFormat iFormat);
std::string EncoderModeWord(TEncoderStereoMode iMode);
std::string EncoderFormatExtension(TEncoderFileFormat iFormat);
// Exact comparison, letter case included; false for an unknown word.
bool ParseEncoderFormatWord(const std::string& iWord, TEncoderFileFormat& oFormat);
bool ParseEncoderModeWord(const std::string& iWord, TEncoderStereoMode& oMode);

// An external encoder's command: the text shown and logged, and the argument vector it is started
// with. The vector is built from the same parts, never by splitting the text: the file name is always
// one argument, whatever it holds; the mode word and the options are split by shell quoting rules.
struct TEncoderCommand {
  std::string Text;
  std::vector<std::string> Args;
};

// The command of a file encoder for MP3, Ogg Vorbis and Opus, writing iFilename. Raises EMessage
// "Invalid channel count %d for LAME" (MP3 from other than one or two channels), "Unhandled format"
// (WAV, WMA), EConvertError for options with an unbalanced quote.
TEncoderCommand BuildFileEncoderCommand(TEncoderFileFormat iFormat, TEncoderStereoMode iMode, int32_t iBitrate,
                                        const std::string& iOptions, uint32_t iRate, uint32_t iChans,
                                        const std::string& iFilename);
// 44100 gives "44.1", 48000 "48", 22050 "22.05".
std::string SampleRateKHzText(uint32_t iRate);

class IFileEncoderSettings : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F2F36A64-1692-4AC5-BF8E-122F901C75A6}");
  // The format's extension without the dot.
  virtual std::string GetExtension() = 0;
  virtual std::string GetSummary() = 0;
  // Makes 16-bit WAV the format without telling observers (a default before configuration is read).
  virtual void PreferLinear() = 0;
};

class IBassFileEncoderSettings : public virtual IFileEncoderSettings {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F064CF5D-6F24-4112-BFC9-4CE7ECEEEDCB}");
  // The configuration without "Enabled", for an owner that keeps the settings in its own section.
  virtual TRef<IConfigValues> GetEmbeddedConfig() = 0;
  virtual TEncoderFileFormat GetAudioFormat() = 0;
  virtual void SetAudioFormat(TEncoderFileFormat iValue) = 0;
  virtual int32_t GetBitrate() = 0;
  virtual void SetBitrate(int32_t iValue) = 0;
  virtual TEncoderStereoMode GetMode() = 0;
  virtual void SetMode(TEncoderStereoMode iValue) = 0;
  virtual std::string GetEncoderOptions() = 0;
  virtual void SetEncoderOptions(const std::string& iValue) = 0;
  virtual TEncoderWMAOptions GetWMAOptions() = 0;
  virtual void SetWMAOptions(TEncoderWMAOptions iValue) = 0;
};

class IFileEncoder : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D26E3F91-F576-4B29-9AC4-D9B87A8DA4DC}");
  // Encodes the audio of iData into a file named oFilename (the format's extension added when it has
  // none; the final name comes back). Blocks until done; see the top of this file for failures.
  virtual void EncodeFileData(const TRef<IFileEncoderSettings>& iSettings, const TRef<IFileData>& iData,
                              std::string& oFilename, TRef<IProgressIndicator> iProgressIndicator) = 0;
};

class IBassFileEncoder : public virtual IFileEncoder {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F4754E7D-48CE-4ACA-A1C2-D6C0456FCBCD}");
  // Starts an encoder on the decoding channel iStream and returns its handle (freed with the
  // channel). ioFilename gets the format's extension when it has none. iLimit: seconds, 0 = none;
  // iPaused: started paused (BASS_Encode_SetPaused resumes it).
  virtual uint32_t SetupEncoder(const TRef<IFileEncoderSettings>& iSettings, uint32_t iStream,
                                std::string& ioFilename, double iLimit, bool iPaused) = 0;
  // Bytes per second the encoder started last receives.
  virtual int32_t GetBytesPerSecond() = 0;
};

class TBassFileEncoderSettings : public TConfigObject, public virtual IBassFileEncoderSettings {
  TARVOK_CLASS_ATTRIBUTES(TBassFileEncoderSettings, ClassIDAttribute("BassFileEncoderSettings"),
                          ClassDescriptionAttribute("Output file format"))
  TARVOK_SERIALIZABLE(TBassFileEncoderSettings, TConfigObject)
 public:
  using TConfigObject::TConfigObject;

  std::string GetExtension() override;
  std::string GetSummary() override;
  void PreferLinear() override;
  TRef<IConfigValues> GetEmbeddedConfig() override;
  TEncoderFileFormat GetAudioFormat() override { return GetValue(fAudioFormat); }
  void SetAudioFormat(TEncoderFileFormat iValue) override { SetValueDetails(fAudioFormat, iValue, ~0u); }
  int32_t GetBitrate() override { return GetValue(fBitrate); }
  void SetBitrate(int32_t iValue) override { SetValue(fBitrate, iValue); }
  TEncoderStereoMode GetMode() override { return GetValue(fMode); }
  void SetMode(TEncoderStereoMode iValue) override { SetValueDetails(fMode, iValue, ~0u); }
  std::string GetEncoderOptions() override { return GetValue(fEncoderOptions); }
  void SetEncoderOptions(const std::string& iValue) override { SetValue(fEncoderOptions, iValue); }
  TEncoderWMAOptions GetWMAOptions() override { return GetValue(fWMAOptions); }
  void SetWMAOptions(TEncoderWMAOptions iValue) override { SetValueDetails(fWMAOptions, iValue, ~0u); }

 protected:
  // "Format" and "Mode" as their words (every mode has one), beside the table's fields.
  TRef<IConfigValues> DoGetConfig() override;
  // "Format": a missing or unknown word gives MP3; "Mode": an unknown word keeps the current mode.
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

 private:
  static void DeclareFields(TFieldDeclarations<TBassFileEncoderSettings>& f) {
    f.NodeName("EncoderSettings");
    f.Integer("Bitrate", &TBassFileEncoderSettings::fBitrate, 128);
    f.String("EncoderOptions", &TBassFileEncoderSettings::fEncoderOptions);
  }

  TEncoderFileFormat fAudioFormat = effMP3;
  int32_t fBitrate = 128;
  TEncoderStereoMode fMode = esmStereo;
  std::string fEncoderOptions;
  TEncoderWMAOptions fWMAOptions;  // in memory only
};

class TBassFileEncoder : public TUpdateObject, public virtual IBassFileEncoder {
  TARVOK_CLASS_ATTRIBUTES(TBassFileEncoder, ClassIDAttribute("BassFileEncoder"),
                          ClassDescriptionAttribute("File encoder"))
 public:
  using TUpdateObject::TUpdateObject;

  void EncodeFileData(const TRef<IFileEncoderSettings>& iSettings, const TRef<IFileData>& iData,
                      std::string& oFilename, TRef<IProgressIndicator> iProgressIndicator) override;
  uint32_t SetupEncoder(const TRef<IFileEncoderSettings>& iSettings, uint32_t iStream, std::string& ioFilename,
                        double iLimit, bool iPaused) override;
  int32_t GetBytesPerSecond() override { return fBytesPerSecond.load(); }

  // SetupEncoder for one file of a recording that goes on from file to file (the aircheck): the
  // encoder ends at iLimit exactly and leaves the audio after that frame (and whatever its program
  // did not take) queued for the next file's encoder, which names the ended one as iPrevious (0 for
  // the recording's first file). WAV is written under its own name as it grows, readable after a
  // crash. ioFilename gets the format's extension when it has none.
  uint32_t SetupRecordingEncoder(const TRef<IFileEncoderSettings>& iSettings, uint32_t iStream,
                                 std::string& ioFilename, double iLimit, uint32_t iPrevious);

 private:
  // SetupEncoder writing into iTarget (a temporary file) rather than the name given; iRecording
  // and iPrevious as SetupRecordingEncoder's.
  uint32_t StartEncoder(const TRef<IFileEncoderSettings>& iSettings, uint32_t iStream, const std::string& iFilename,
                        const std::string& iTarget, double iLimit, bool iPaused, bool iRecording = false,
                        uint32_t iPrevious = 0);

  std::atomic<int32_t> fBytesPerSecond{0};
};

}  // namespace tarvok
