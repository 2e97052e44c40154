// The recorder that writes an input into file data: one client stream of the input, read by a
// thread of its own and appended to the data for as long as the recorder is held.
//
//   TRef<IFileDataRecorder> recorder = input->RecordToFileData(data);   // opens the input
//   ...                                                                 // data grows in real time
//   double seconds = recorder->GetDuration();
//   recorder = nullptr;                                                 // stops; the input closes
#pragma once

#include <cstdint>
#include <memory>

#include "classes/simple_thread.h"
#include "classes/update_object.h"
#include "playlist/stream_file_data.h"
#include "sound/record_device.h"

namespace tarvok {

// The thread "BassFileDataRecorder PullThread" reads up to 20 ms of the client stream at a time and
// appends what it gets. After data it pauses 10 ms; after an empty read (the input has nothing new)
// or a failure it pauses 5 ms, so a stalled input costs no processor time. It never raises: a
// failure (the file data is full, for instance) is logged once until a read succeeds again.
class TBassFileDataRecorder : public TUpdateObject, public virtual IFileDataRecorder {
  TARVOK_CLASS_ATTRIBUTES(TBassFileDataRecorder, ClassIDAttribute("BassFileDataRecorder"))
 public:
  // How far back the recording starts: the client stream is created with this much buffered audio.
  static constexpr int32_t kPrebufferMs = 20;

  // Opens a client stream of iDevice and starts the thread; raises what the input raises when it
  // cannot be opened (the input is then released again).
  TBassFileDataRecorder(const TRef<IInstanceData>& iInstance, const TRef<IBassRecordDevice>& iDevice,
                        const TRef<IWritableFileData>& iData);
  // Stops the thread, then gives the client stream back to the input.
  void BeforeDestruction() override;

  // The client stream's format.
  int32_t GetSamplerate() override { return static_cast<int32_t>(fChannelInfo.freq); }
  int32_t GetChannelCount() override { return static_cast<int32_t>(fChannelInfo.chans); }
  TSampleFormat GetSampleFormat() override { return fSampleSize == 4 ? sfFloat : sf16bit; }
  int64_t GetBytesWritten() override { return GetValue(fBytesWritten); }
  // Bytes written / (rate x channels x bytes per sample).
  double GetDuration() override;

 private:
  void Pull(TSimpleThread& iThread);

  TRef<IBassRecordDevice> fDevice;
  TRef<IWritableFileData> fFileData;
  HSTREAM fStream = 0;
  BASS_CHANNELINFO fChannelInfo;
  int32_t fSampleSize = 4;
  int64_t fBytesWritten = 0;  // guarded by the object's lock
  std::unique_ptr<TSimpleThread> fPullThread;
};

}  // namespace tarvok
