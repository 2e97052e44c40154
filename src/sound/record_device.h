// The logical input: a range of channels of one physical input, handed to each consumer as a split
// stream of its own, with the physical input open from the first client stream to the last.
//
//   auto input = MakeRef<TBassRecordDevice>(instance, TBassRecordDeviceSetup{
//       .Parent = access, .ChannelOffset = 2, .ChannelCount = 2, .DeviceClass = "BASS",
//       .ID = "BASS:0:3/4", .DisplayName = "Card inputs 3/4"});
//   HSTREAM stream = input->CreateClientStream(20);   // opens the input; 20 ms already buffered
//   BASS_ChannelGetData(stream, buffer, bytes);        // channels 3 and 4 of the card
//   input->FreeClientStream(stream);                    // the last one closes the input
#pragma once

#include <string>
#include <vector>

#include "audio/bass.h"
#include "playlist/audio_source.h"
#include "playlist/stream_file_data.h"
#include "sound/device_access.h"
#include "sound/device_lists.h"

namespace tarvok {

// An input whose consumers read split streams of it.
class IBassRecordDevice : public virtual IRecordDevice {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FDBFB07A-D4E9-4A40-9D7A-2BD31A19E05B}");
  // Acquires the input and returns a decoding stream of the device's channels that starts up to
  // iPrebufferMs behind the newest captured data; raises EBassAudio when the input cannot be opened
  // or split (the input is then released again).
  virtual HSTREAM CreateClientStream(int32_t iPrebufferMs) = 0;
  // Frees a stream this device handed out and releases the input once.
  virtual void FreeClientStream(HSTREAM iStream) = 0;
};

// What a logical input is made of; named fields, so that offset, count and regions cannot be mixed up.
struct TBassRecordDeviceSetup {
  TRef<IAudioDeviceAccess> Parent;
  int ParentSubDevice = 0;
  // The first channel of the range (from 0) and how many; the count must be a multiple of the regions.
  int ChannelOffset = 0;
  int ChannelCount = 2;
  int RegionCount = 1;
  // Client streams read only what another reader pulled from the input.
  bool SlaveMode = false;
  std::string DeviceClass;
  std::string ID;
  std::string DisplayName;
  std::string Summary;
};

class TBassRecordDevice : public TBaseAudioDevice, public virtual IBassRecordDevice, public virtual ILevelInfo {
  TARVOK_CLASS_ATTRIBUTES(TBassRecordDevice, ClassIDAttribute("BassRecordDevice"))
 public:
  // Raises EBassAudio for a range that makes no sense (no parent, no channels, a count that is no
  // multiple of the regions).
  TBassRecordDevice(const TRef<IInstanceData>& iInstance, TBassRecordDeviceSetup iSetup);
  // Frees the client streams that were not given back.
  void BeforeDestruction() override;

  std::string GetID() override { return fSetup.ID; }
  std::string GetDisplayName() override { return fSetup.DisplayName; }
  std::string GetSummary() override { return fSetup.Summary; }
  std::string GetDeviceClass() override { return fSetup.DeviceClass; }

  // IRecordDevice. A release without an acquisition is refused with a warning in the system log.
  void Acquire() override;
  void Release() override;
  int32_t GetSamplerate() override;
  TSampleFormat GetSampleFormat() override;
  int32_t GetChannelCount() override { return fSetup.ChannelCount; }
  // A TBassFileDataRecorder of this input.
  TRef<IFileDataRecorder> RecordToFileData(const TRef<IWritableFileData>& iData) override;

  HSTREAM CreateClientStream(int32_t iPrebufferMs) override;
  // A stream the device did not hand out (or freed already) is left alone, with a warning.
  void FreeClientStream(HSTREAM iStream) override;

  // ILevelInfo: the parent's levels of the device's channels; false while the input is closed.
  int32_t GetLevelChannelCount() override { return fSetup.ChannelCount; }
  bool GetLevels(TLevelArray& oLevels) override;

  // How many acquisitions are outstanding.
  int32_t GetUseCount();

 private:
  void CheckOpen();

  const TBassRecordDeviceSetup fSetup;
  int32_t fUseCount = 0;
  DWORD fParentChannel = 0;
  BASS_CHANNELINFO fParentChannelInfo;
  TRef<ILevelInfo> fParentLevelInfo;
  std::vector<HSTREAM> fClientStreams;
};

}  // namespace tarvok
