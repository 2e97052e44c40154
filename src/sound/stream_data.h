// Live sample streams pulled by outputs: the providers that hand out client streams (network streams,
// inputs), the stream data between a provider and a source's stream procedure, and the provider of
// an input.
//
//   auto provider = MakeRef<TBassRecordStreamDataProvider>(instance, input, 150);  // input acquired
//   auto data = MakeRef<TBassStreamData>(instance, provider, 10);   // "STREAMDATA_TIMEOUT" after 10 s
//   HSTREAM channel = BASS_StreamCreate(data->GetSamplerate(), data->GetChannelCount(),
//                                       BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, &StreamDataProc, data.Get());
//
// GetData runs on an output's mixing thread: it takes no lock, allocates and logs nothing. A timeout
// it sees is reported by the stream data's watcher thread (a warning and "STREAMDATA_TIMEOUT").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/bass.h"
#include "classes/simple_thread.h"
#include "classes/update_object.h"
#include "sound/record_device.h"

namespace tarvok {

// Hands out decoding streams of one live input, one per consumer.
class IBassStreamDataProvider : public virtual IObservable {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2E0C5E51-7B8A-4C3E-9A0B-6D4F1E2A7C95}");
  virtual std::string GetDescription() = 0;
  virtual DWORD GetClientStream() = 0;
  virtual void FreeClientStream(DWORD iHandle) = 0;
  virtual bool HasDynamicTitle() = 0;
  virtual std::string GetDynamicTitle() = 0;
};

class IBassStreamData : public virtual IObservable {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8C9D1A47-2F63-4E0B-B1D8-57A3C6E2F014}");
  virtual int32_t GetSamplerate() = 0;
  virtual int32_t GetChannelCount() = 0;
  virtual TSampleFormat GetSampleFormat() = 0;
  // Milliseconds queued in the client stream.
  virtual DWORD GetDataAvailable() = 0;
  // Always iCount bytes: what the client stream had, then silence.
  virtual DWORD GetData(void* iBuffer, DWORD iCount) = 0;
  virtual bool HasDynamicTitle() = 0;
  virtual std::string GetDynamicTitle() = 0;
  // Lets the next stall report a timeout again.
  virtual void ResetTimeout() = 0;
};

// The stream procedure of sources over stream data (user: IBassStreamData*).
DWORD StreamDataProc(HSTREAM iHandle, void* iBuffer, DWORD iLength, void* iUser);

class TBassStreamData : public TUpdateObject, public virtual IBassStreamData {
  TARVOK_CLASS_ATTRIBUTES(TBassStreamData, ClassIDAttribute("BassStreamData"))
 public:
  // iTimeout: seconds without data until the timeout is reported; 0 or less never. Raises EMessage
  // "Cannot handle 8-bit streams" for an 8-bit client stream and EBassAudio when the stream's format
  // cannot be read; the client stream is given back then.
  TBassStreamData(const TRef<IInstanceData>& iInstance, const TRef<IBassStreamDataProvider>& iProvider,
                  int32_t iTimeout);
  // Stops the watcher and gives the client stream back.
  void BeforeDestruction() override;

  int32_t GetSamplerate() override { return int32_t(fChannelInfo.freq); }
  int32_t GetChannelCount() override { return int32_t(fChannelInfo.chans); }
  TSampleFormat GetSampleFormat() override { return (fChannelInfo.flags & BASS_SAMPLE_FLOAT) ? sfFloat : sf16bit; }
  DWORD GetDataAvailable() override;
  DWORD GetData(void* iBuffer, DWORD iCount) override;
  bool HasDynamicTitle() override { return fProvider->HasDynamicTitle(); }
  std::string GetDynamicTitle() override { return fProvider->GetDynamicTitle(); }
  void ResetTimeout() override { fTimeoutSent.store(false); }

  TRef<IBassStreamDataProvider> GetProvider() const { return fProvider; }
  DWORD GetSourceStream() const { return fSourceStream; }

 private:
  void Watch(TSimpleThread& iThread);

  DWORD fSourceStream = 0;
  BASS_CHANNELINFO fChannelInfo;
  TRef<IBassStreamDataProvider> fProvider;
  std::string fProviderDescription;
  const int32_t fTimeout;
  // Written on the mixing thread.
  std::atomic<int64_t> fLastGoodBuffer{0};
  std::atomic<bool> fTimeoutSent{false};
  // A timeout seen by GetData and not yet reported: the milliseconds without data, else -1.
  std::atomic<int64_t> fTimeoutPending{-1};
  std::unique_ptr<TSimpleThread> fWatcher;
};

// The provider of an input: holds the input acquired for its life and hands out its one client stream.
class TBassRecordStreamDataProvider : public TUpdateObject, public virtual IBassStreamDataProvider {
  TARVOK_CLASS_ATTRIBUTES(TBassRecordStreamDataProvider, ClassIDAttribute("BassRecordStreamDataProvider"))
 public:
  // Raises what the input raises when it cannot be opened, with the input released again.
  TBassRecordStreamDataProvider(const TRef<IInstanceData>& iInstance, const TRef<IBassRecordDevice>& iDevice,
                                int32_t iPreBufferAmount);
  void BeforeDestruction() override;

  std::string GetDescription() override { return fDevice->GetDisplayName(); }
  // The same stream on every call.
  DWORD GetClientStream() override { return fClientStream; }
  // Nothing: the stream goes with the provider.
  void FreeClientStream(DWORD) override {}
  bool HasDynamicTitle() override { return false; }
  std::string GetDynamicTitle() override { return ""; }

 private:
  TRef<IBassRecordDevice> fDevice;
  bool fSuccess = false;
  DWORD fClientStream = 0;
};

}  // namespace tarvok
