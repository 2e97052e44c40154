// The base of the encoder connections that compress their signal with an external encoder program
// (the server connections and the built-in server): server address, audio format, bit rate, mode,
// options, the stream's metadata, and the encoder's command line. The kinds start the encoder in their
// DoConnect, from GetEncoderArgs (the argument vector made of GetEncoderCommandLine by the shell's
// quoting rules; no shell runs it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processing/encoder_connection.h"

namespace tarvok {

TARVOK_ENUM(TBassStreamingFormat, "sf", (sfMP3, sfOggVorbis, sfOpus, sfCustom), "MP3", "Ogg Vorbis", "Opus", "Custom");
using TBassStreamingFormats = TSet<TBassStreamingFormat>;
TARVOK_ENUM(TAudioMode, "am", (amMono, amStereo, amJointStereo));

// "MP3", "OggVorbis", "Opus", "Custom"; "mono", "stereo", "jointstereo". Exact words; false for others.
bool ParseStreamingFormatKey(const std::string& iWord, TBassStreamingFormat& oFormat);
bool ParseAudioModeWord(const std::string& iWord, TAudioMode& oMode);
std::string StreamingFormatKey(TBassStreamingFormat iFormat);
std::string AudioModeWord(TAudioMode iMode);

// The command text of a connection's encoder (blanks as they stand: it is shown and logged).
std::string BuildStreamingCommandLine(TBassStreamingFormat iFormat, TAudioMode iMode, int32_t iRate, int32_t iBitrate,
                                      const std::string& iOptions);

class IBassEncEncoderConnection : public virtual IEncoderConnection {
 public:
  static constexpr TGUID IID = TGUID::Parse("{CC741C76-F7DB-45F0-92FB-2901DA6968EC}");
  virtual std::string GetHostname() = 0;
  virtual void SetHostname(const std::string& iValue) = 0;
  virtual int32_t GetPort() = 0;
  virtual void SetPort(int32_t iValue) = 0;
  virtual TBassStreamingFormat GetAudioFormat() = 0;
  virtual void SetAudioFormat(TBassStreamingFormat iValue) = 0;
  virtual int32_t GetBitrate() = 0;
  virtual void SetBitrate(int32_t iValue) = 0;
  virtual TAudioMode GetMode() = 0;
  virtual void SetMode(TAudioMode iValue) = 0;
  virtual std::string GetMimeType() = 0;
  virtual void SetMimeType(const std::string& iValue) = 0;
  virtual std::string GetEncoderOptions() = 0;
  virtual void SetEncoderOptions(const std::string& iValue) = 0;
  virtual bool GetCountListeners() = 0;
  virtual void SetCountListeners(bool iValue) = 0;
  virtual TBassStreamingFormats GetAllowedAudioFormats() = 0;
};

class TBaseBassEncEncoderConnection : public TBaseEncoderConnection, public virtual IBassEncEncoderConnection {
  TARVOK_CLASS_ATTRIBUTES(TBaseBassEncEncoderConnection, ClassIDAttribute("BaseBassEncEncoderConnection"),
                          ClassDescriptionAttribute("Encoder connection"))
  TARVOK_SERIALIZABLE(TBaseBassEncEncoderConnection, TBaseEncoderConnection)
 public:
  // The signal is always two channels.
  explicit TBaseBassEncEncoderConnection(const TRef<IInstanceData>& iInstance);

  static constexpr uint32_t cdServer = cdECServer | cdCORestartCritical;
  static constexpr uint32_t cdStreamInfo = cdECStreamInfo | cdCORestartCritical;

  std::string GetHostname() override { return GetValue(fHostname); }
  void SetHostname(const std::string& iValue) override { SetValueDetails(fHostname, iValue, cdServer); }
  int32_t GetPort() override { return GetValue(fPort); }
  void SetPort(int32_t iValue) override { SetValueDetails(fPort, iValue, cdServer); }
  TBassStreamingFormat GetAudioFormat() override { return GetValue(fAudioFormat); }
  void SetAudioFormat(TBassStreamingFormat iValue) override { SetValueDetails(fAudioFormat, iValue, cdServer); }
  int32_t GetBitrate() override { return GetValue(fBitrate); }
  void SetBitrate(int32_t iValue) override { SetValueDetails(fBitrate, iValue, cdServer); }
  TAudioMode GetMode() override { return GetValue(fMode); }
  void SetMode(TAudioMode iValue) override { SetValueDetails(fMode, iValue, cdServer); }
  std::string GetMimeType() override { return GetValue(fMimeType); }
  void SetMimeType(const std::string& iValue) override { SetValueDetails(fMimeType, iValue, cdServer); }
  std::string GetEncoderOptions() override { return GetValue(fEncoderOptions); }
  void SetEncoderOptions(const std::string& iValue) override { SetValueDetails(fEncoderOptions, iValue, cdServer); }
  bool GetCountListeners() override { return GetValue(fCountListeners); }
  void SetCountListeners(bool iValue) override { SetValueDetails(fCountListeners, iValue, cdCOGeneral); }
  // All four here; a kind that supports fewer narrows it.
  TBassStreamingFormats GetAllowedAudioFormats() override;

  std::string GetTitle() { return GetValue(fTitle); }
  void SetTitle(const std::string& iValue) { SetValueDetails(fTitle, iValue, cdStreamInfo); }
  std::string GetURL() { return GetValue(fURL); }
  void SetURL(const std::string& iValue) { SetValueDetails(fURL, iValue, cdStreamInfo); }
  std::string GetGenre() { return GetValue(fGenre); }
  void SetGenre(const std::string& iValue) { SetValueDetails(fGenre, iValue, cdStreamInfo); }
  std::string GetAIM() { return GetValue(fAIM); }
  void SetAIM(const std::string& iValue) { SetValueDetails(fAIM, iValue, cdStreamInfo); }
  std::string GetIRC() { return GetValue(fIRC); }
  void SetIRC(const std::string& iValue) { SetValueDetails(fIRC, iValue, cdStreamInfo); }
  std::string GetICQ() { return GetValue(fICQ); }
  void SetICQ(const std::string& iValue) { SetValueDetails(fICQ, iValue, cdStreamInfo); }
  std::string GetDescription() { return GetValue(fDescription); }
  void SetDescription(const std::string& iValue) { SetValueDetails(fDescription, iValue, cdStreamInfo); }

  // The sample rate of the connection's mixer; raises "Error determining stream samplerate for encoder
  // %s: %s" (caption, the layer's error text) without one.
  int32_t GetStreamSamplerate();
  // The encoder's command text, exactly as the format's template makes it.
  std::string GetEncoderCommandLine();
  // The argument vector the encoder is started with: the command text split by the shell's quoting
  // rules, so empty options leave no empty argument. Raises EConvertError for an unbalanced quote.
  std::vector<std::string> GetEncoderArgs();

 protected:
  // "Format" and "Mode" by their words (an empty or unknown word keeps the current value).
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

  std::string fHostname;
  int32_t fPort = 8000;
  TBassStreamingFormat fAudioFormat = sfMP3;
  int32_t fBitrate = 128;
  TAudioMode fMode = amStereo;
  std::string fEncoderOptions;
  std::string fMimeType;
  std::string fTitle, fURL, fGenre, fAIM, fIRC, fICQ, fDescription;
  bool fCountListeners = true;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseBassEncEncoderConnection>& f) {
    using T = TBaseBassEncEncoderConnection;
    f.String("Hostname", &T::fHostname).Change(cdServer);
    f.Integer("Port", &T::fPort, 8000).Change(cdServer);
    f.Integer("Bitrate", &T::fBitrate, 128).Change(cdServer);
    f.String("MIMEType", &T::fMimeType).Change(cdServer);
    f.String("EncoderOptions", &T::fEncoderOptions).Change(cdServer);
    f.String("Title", &T::fTitle).Change(cdStreamInfo);
    f.String("URL", &T::fURL).Change(cdStreamInfo);
    f.String("Genre", &T::fGenre).Change(cdStreamInfo);
    f.String("AIM", &T::fAIM).Change(cdStreamInfo);
    f.String("IRC", &T::fIRC).Change(cdStreamInfo);
    f.String("ICQ", &T::fICQ).Change(cdStreamInfo);
    f.String("Description", &T::fDescription).Change(cdStreamInfo);
    f.OnOff("CountListeners", &T::fCountListeners, true).Change(cdCOGeneral);
  }
};

}  // namespace tarvok
