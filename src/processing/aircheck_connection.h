// The aircheck connection: records the streaming encoder's signal into files, the station's record
// of what went on air. Each file is named from a %-template with the time it begins, lies in the
// connection's folder (the template may name sub-folders, "\" as the stored templates write them)
// and is encoded by the file encoder with the connection's settings.
//
// A split recording loses no frame: the file encoder's tap ends each file at the exact frame where
// the split duration ends and queues what follows for the next file's encoder, whose name is
// expanded for its planned start (the recording's start plus k split durations). Files grow under
// their final names (WAV headers are kept current), an existing name is never overwritten ("-1",
// "-2" … before the extension), and every finished file's exit status is checked. An encoder that
// dies within a second of its start is not restarted: the state becomes ecsError.
//
//   TRef<IAircheckEncoderConnection> c = ...;          // "Type=Aircheck" in the encoder's sections
//   c->SetSplitDuration(60);                           // from the next file on
//   c->SetDirectory("/srv/aircheck");                  // restarts a running connection there
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime.h"
#include "processing/encoder_connection.h"
#include "processing/file_encoder.h"

namespace tarvok {

class IFactory;

class IAircheckEncoderConnection : public virtual IEncoderConnection {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6C0E7B3A-3F1D-4E29-9A57-2B8D4C61F0E4}");
  virtual std::string GetDirectory() = 0;
  virtual void SetDirectory(const std::string& iValue) = 0;
  virtual std::string GetFilenameFormat() = 0;
  virtual void SetFilenameFormat(const std::string& iValue) = 0;
  // Minutes per file; 0 records one file until the connection stops.
  virtual int32_t GetSplitDuration() = 0;
  virtual void SetSplitDuration(int32_t iValue) = 0;
  // Edited in place; changes apply from the next file on.
  virtual TRef<IFileEncoderSettings> GetEncoderSettings() = 0;
};

// The change bit of the split duration: it restarts nothing.
inline constexpr uint32_t cdACSplitDuration = 0x400;

class TAircheckEncoderConnection : public TBaseEncoderConnection, public virtual IAircheckEncoderConnection {
  TARVOK_CLASS_ATTRIBUTES(TAircheckEncoderConnection, ClassIDAttribute("Aircheck"),
                          ClassDescriptionAttribute("Record to file"))
  TARVOK_SERIALIZABLE(TAircheckEncoderConnection, TBaseEncoderConnection)
 public:
  static constexpr uint32_t cdPlace = cdECServer | cdCORestartCritical;

  // MP3 at 128 kbps, stereo; the folder "Aircheck" in the root folder once constructed.
  explicit TAircheckEncoderConnection(const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  // Stops observing the settings and ends the file being written.
  void BeforeDestruction() override;

  std::string GetDirectory() override { return GetValue(fDirectory); }
  void SetDirectory(const std::string& iValue) override { SetValueDetails(fDirectory, iValue, cdPlace); }
  std::string GetFilenameFormat() override { return GetValue(fFilenameFormat); }
  void SetFilenameFormat(const std::string& iValue) override { SetValueDetails(fFilenameFormat, iValue, cdPlace); }
  int32_t GetSplitDuration() override { return GetValue(fSplitDuration); }
  void SetSplitDuration(int32_t iValue) override { SetValueDetails(fSplitDuration, iValue, cdACSplitDuration); }
  TRef<IFileEncoderSettings> GetEncoderSettings() override;

  // The file being written; empty when none.
  std::string GetCurrentFile() { return GetValue(fCurrentFile); }

  // The path of a file that begins at iStart: the folder, then the template expanded for iStart with
  // "\" as "/", the settings' extension when the name has none. Raises EMessage for a name that is
  // empty or leaves the folder.
  std::string BuildFilePath(TDateTime iStart);

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  // The settings' keys follow the connection's own, in the same section.
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;
  void CreateMessageQueue() override;
  // The end of an encoder (posted from its thread) and changes of the settings.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void DoSetSharedLock(const TRef<IMutex>& iValue) override;

 private:
  static void DeclareFields(TFieldDeclarations<TAircheckEncoderConnection>& f) {
    using T = TAircheckEncoderConnection;
    f.String("Directory", &T::fDirectory).Change(cdPlace);
    f.String("FilenameFormat", &T::fFilenameFormat, "Aircheck-%Y-%M-%D-%h-%m-%s").Change(cdPlace);
    f.Integer("SplitDuration", &T::fSplitDuration, 0).Change(cdACSplitDuration);
  }

  // Begins the file that starts at iStart; iPrevious (an ended encoder of this recording, or 0)
  // hands its queued audio on. Unlocked; sets ecsConnected, or ecsError with the reason logged.
  bool StartFile(TDateTime iStart, uint32_t iPrevious);
  // Stops the current encoder (its file ends where the stop came) and checks how it ended.
  void StopEncoder();
  void EncoderWasNotified(uint32_t iHandle, int64_t iEndedMs);
  // Logs a finished file whose encoder failed.
  void CheckExitStatus(uint32_t iHandle, const std::string& iFile);
  // The folder "Aircheck" in the root folder (also for an empty setting).
  std::string DefaultDirectory();
  static void EncoderNotifyProc(uint32_t iHandle, DWORD iStatus, void* iUser);

  std::string fDirectory;
  std::string fFilenameFormat = "Aircheck-%Y-%M-%D-%h-%m-%s";
  int32_t fSplitDuration = 0;
  uint32_t fEncoderHandle = 0;  // the running file encoder, 0 when none
  TRef<TBassFileEncoderSettings> fEncoderSettings;
  TRef<TBassFileEncoder> fEncoder;
  int64_t fEncodeStartTime = 0;  // steady milliseconds of the current file's start
  std::string fCurrentFile;
  // The recording's first planned start, the split duration it runs on and the current file's index.
  TDateTime fRecordingStart = 0;
  int32_t fRecordingSplit = 0;
  int64_t fFileIndex = 0;
};

// Registers the aircheck connection under IEncoderConnection (the streaming module calls it).
void RegisterAircheckConnection(IFactory& iFactory);

}  // namespace tarvok
