// The file-data recorder: its client stream, its pull thread and its figures.
#include "sound/file_data_recorder.h"

#include <exception>
#include <string>
#include <vector>

#include "audio/bass_tools.h"
#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// Milliseconds. This is half of the 20 ms that one read can take, so the thread is back before a
// whole new piece has built up.
constexpr uint32_t kPauseAfterDataMs = 10;
constexpr uint32_t kPauseWhenIdleMs = 5;

}  // namespace

TBassFileDataRecorder::TBassFileDataRecorder(const TRef<IInstanceData>& iInstance,
                                             const TRef<IBassRecordDevice>& iDevice,
                                             const TRef<IWritableFileData>& iData)
    : TUpdateObject(iInstance), fDevice(iDevice), fFileData(iData) {
  // Checked before the client stream exists, so a raise here leaves nothing to give back.
  if (!fDevice || !fFileData) throw EBassAudio("A recorder needs an input and file data");
  fStream = fDevice->CreateClientStream(kPrebufferMs);
  // When a constructor throws, the object's destructor does not run, so the stream has to be given
  // back here before the error goes on.
  try {
    BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(fStream, &fChannelInfo));
    fSampleSize = (fChannelInfo.flags & BASS_SAMPLE_FLOAT) ? 4 : 2;
    // Made last, because Pull uses the stream, the device and the file data as soon as it runs.
    fPullThread = std::make_unique<TSimpleThread>(
        false, [this](TSimpleThread& iThread) { Pull(iThread); }, "BassFileDataRecorder PullThread");
  } catch (...) {
    fDevice->FreeClientStream(fStream);
    throw;
  }
}

void TBassFileDataRecorder::BeforeDestruction() {
  // Goes before the stream is given back, because Pull reads from fStream.
  fPullThread.reset();
  if (fStream != 0) {
    // A failure to close is logged and goes no further, so the base's own teardown below still
    // runs.
    try {
      fDevice->FreeClientStream(fStream);
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("Error closing input %s: %s"), fDevice->GetDisplayName().c_str(), e.what()));
    }
    fStream = 0;
  }
  TUpdateObject::BeforeDestruction();
}

double TBassFileDataRecorder::GetDuration() {
  // For example 44100 Hz, 2 channels and 4 bytes give 352800 bytes per second, so 705600 bytes
  // written are 2.0 seconds.
  const double bytesPerSecond = double(fChannelInfo.freq) * fChannelInfo.chans * fSampleSize;
  return bytesPerSecond > 0 ? double(GetBytesWritten()) / bytesPerSecond : 0.0;
}

void TBassFileDataRecorder::Pull(TSimpleThread& iThread) {
  const QWORD pieceBytes = BASS_ChannelSeconds2Bytes(fStream, kPrebufferMs / 1000.0);
  // At 48000 Hz stereo float, 20 ms are 960 frames of 8 bytes, or 7680 bytes. A failed conversion
  // returns all bits set, which the upper bound turns into 4096.
  std::vector<uint8_t> buffer(pieceBytes > 0 && pieceBytes < 0x1000000 ? size_t(pieceBytes) : 4096);
  std::string lastError;
  while (!iThread.Terminated()) {
    uint32_t pause = kPauseWhenIdleMs;
    try {
      const DWORD got = BASS_ChannelGetData(fStream, buffer.data(), DWORD(buffer.size()));
      // 0xFFFFFFFF is the layer's error return. It is handled like an empty read: nothing is
      // logged and the short pause stays.
      if (got != 0xFFFFFFFF && got > 0) {
        const int32_t written = fFileData->Append(buffer.data(), int32_t(got));
        // Counts what Append reports, not what was read. The update lock pairs with
        // GetBytesWritten, which other threads call.
        InUpdate(*this, [&] { fBytesWritten += written; });
        // Forgetting the text lets the same failure be logged again if it returns after a good
        // read.
        lastError.clear();
        pause = kPauseAfterDataMs;
      }
    } catch (const std::exception& e) {
      // One line per failure, not one every few milliseconds while it lasts.
      if (lastError != e.what()) {
        lastError = e.what();
        SystemLog(lcError, Format(Tr("Error recording from %s: %s"), fDevice->GetDisplayName().c_str(), e.what()));
      }
    }
    iThread.WaitForEvent(pause);
  }
}

}  // namespace tarvok
