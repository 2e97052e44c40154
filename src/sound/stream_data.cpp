// Stream data over a provider's client stream, its timeout watcher, and the provider of an input.
#include "sound/stream_data.h"

#include <cstring>
#include <exception>

#include "audio/bass_tools.h"
#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// How often the watcher looks for a timeout that GetData saw.
constexpr uint32_t kWatchIntervalMs = 50;

}  // namespace

// Feeds a BASS stream procedure with live samples from a provider's client stream and fills any
// shortfall with silence. StreamDataProc passes the request to GetData on the pulling thread,
// which notes when data last came and leaves a timeout in an atomic. The watcher thread takes it
// from there and does the logging and notifying. The user pointer must have been an
// IBassStreamData* when it became void*, since the cast back adjusts nothing. The provider of an
// input pairs acquiring the device with releasing it.
DWORD StreamDataProc(HSTREAM, void* iBuffer, DWORD iLength, void* iUser) {
  return static_cast<IBassStreamData*>(iUser)->GetData(iBuffer, iLength);
}

TBassStreamData::TBassStreamData(const TRef<IInstanceData>& iInstance, const TRef<IBassStreamDataProvider>& iProvider,
                                 int32_t iTimeout)
    : TUpdateObject(iInstance), fProvider(iProvider), fTimeout(iTimeout) {
  if (!fProvider) throw EMessage("Stream data needs a provider");
  fProviderDescription = fProvider->GetDescription();
  fSourceStream = fProvider->GetClientStream();
  // An object whose constructor throws is never destroyed, so BeforeDestruction cannot give the
  // stream back.
  try {
    // The clock starts at creation; from 0, the first short read would count all the time since
    // system start as silence.
    fLastGoodBuffer.store(int64_t(TickCount64()));
    BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(fSourceStream, &fChannelInfo));
    if (fChannelInfo.flags & BASS_SAMPLE_8BITS) throw EMessage(Tr("Cannot handle 8-bit streams"));
    if (fTimeout > 0)
      fWatcher = std::make_unique<TSimpleThread>(
          false, [this](TSimpleThread& iThread) { Watch(iThread); }, "StreamData Watch");
  } catch (...) {
    fProvider->FreeClientStream(fSourceStream);
    throw;
  }
}

void TBassStreamData::BeforeDestruction() {
  // The watcher goes first because it uses the description and Notify of this object.
  fWatcher.reset();
  if (fSourceStream != 0) {
    try {
      fProvider->FreeClientStream(fSourceStream);
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("Error closing %s: %s"), fProviderDescription.c_str(), e.what()));
    }
    fSourceStream = 0;
  }
  TUpdateObject::BeforeDestruction();
}

DWORD TBassStreamData::GetDataAvailable() {
  // A null buffer of length 0 queues nothing and returns the bytes already queued.
  const DWORD queued = BASS_StreamPutData(fSourceStream, nullptr, 0);
  if (queued == 0xFFFFFFFF) return 0;
  // For 44100 Hz stereo float, 176400 queued bytes are 0.5 s and give 500.
  return DWORD(BASS_ChannelBytes2Seconds(fSourceStream, queued) * 1000);
}

DWORD TBassStreamData::GetData(void* iBuffer, DWORD iCount) {
  const DWORD got = BASS_ChannelGetData(fSourceStream, iBuffer, iCount);
  const int64_t now = int64_t(TickCount64());
  if (got == iCount) {
    fLastGoodBuffer.store(now, std::memory_order_relaxed);
    fTimeoutSent.store(false, std::memory_order_relaxed);
    return iCount;
  }
  const int64_t silent = now - fLastGoodBuffer.load(std::memory_order_relaxed);
  // With fTimeout 10 the limit is 10000 ms, computed in 64 bits so that a large setting cannot
  // overflow. The sent flag keeps one stall to one report.
  if (fTimeout > 0 && silent >= int64_t(fTimeout) * 1000 && !fTimeoutSent.load(std::memory_order_relaxed)) {
    fTimeoutSent.store(true, std::memory_order_relaxed);
    fTimeoutPending.store(silent, std::memory_order_release);
  }
  // The error value must be caught here, before got serves as an offset into the buffer.
  if (got == 0 || got == 0xFFFFFFFF) {
    // Zero bytes are silence in 16-bit and float samples, but not in the unsigned 8-bit ones that
    // the constructor refuses.
    std::memset(iBuffer, 0, iCount);
  } else {
    // What came goes out first and unchanged; a partial delivery counts as data.
    std::memset(static_cast<uint8_t*>(iBuffer) + got, 0, iCount - got);
    fLastGoodBuffer.store(now, std::memory_order_relaxed);
  }
  return iCount;
}

void TBassStreamData::Watch(TSimpleThread& iThread) {
  while (!iThread.Terminated()) {
    try {
      // Taking the value and clearing it is one step, so a timeout stored meanwhile is not lost.
      const int64_t silent = fTimeoutPending.exchange(-1, std::memory_order_acquire);
      if (silent >= 0) {
        SystemLog(lcWarning, Format(Tr("%s: timeout waiting for data after %d milliseconds"),
                                    fProviderDescription.c_str(), int(silent)));
        Notify("STREAMDATA_TIMEOUT");
      }
    } catch (const std::exception& e) {
      Trace("StreamData Watch: %s", e.what());
    }
    iThread.WaitForEvent(kWatchIntervalMs);
  }
}

// ---- TBassRecordStreamDataProvider -------------------------------------------------------------------

TBassRecordStreamDataProvider::TBassRecordStreamDataProvider(const TRef<IInstanceData>& iInstance,
                                                             const TRef<IBassRecordDevice>& iDevice,
                                                             int32_t iPreBufferAmount)
    : TUpdateObject(iInstance), fDevice(iDevice) {
  if (!fDevice) throw EMessage("A record stream needs an input");
  fDevice->Acquire();
  // Records that one Release is owed; the catch below pays it itself.
  fSuccess = true;
  try {
    fClientStream = fDevice->CreateClientStream(iPreBufferAmount);
  } catch (...) {
    fDevice->Release();
    throw;
  }
}

void TBassRecordStreamDataProvider::BeforeDestruction() {
  try {
    if (fClientStream != 0) fDevice->FreeClientStream(fClientStream);
    fClientStream = 0;
    if (fSuccess) fDevice->Release();
    fSuccess = false;
  } catch (const std::exception& e) {
    SystemLog(lcError, Format(Tr("Error closing input %s: %s"), fDevice->GetDisplayName().c_str(), e.what()));
  }
  TUpdateObject::BeforeDestruction();
}

}  // namespace tarvok
