// Fake devices for the tests of the device lists, the assignment and the audio module: outputs and
// inputs that only know their identifier, their silence and how many lockers are alive.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "classes/message_queue.h"
#include "classes/test_instance.h"
#include "platform/exceptions.h"
#include "sound/device_lists.h"

namespace tarvok::test {

// Counts how many of its lockers are alive: "open" while any is.
class TFakeOutput : public TBaseAudioDevice, public virtual IPlaybackDevice {
 public:
  // Devices made without a class share "FAKE", so DeleteByDeviceClass("FAKE") removes them
  // together.
  TFakeOutput(const TRef<IInstanceData>& iInstance, std::string iID, std::string iClass = "FAKE")
      : TBaseAudioDevice(iInstance), fID(std::move(iID)), fClass(std::move(iClass)) {}
  std::string GetID() override { return fID; }
  std::string GetDisplayName() override { return "Fake " + fID; }
  std::string GetDeviceClass() override { return fClass; }
  TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>&, const TRef<IFileData>&) override {
    throw EMessage("Not supported.");
  }
  TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>&, const std::string&) override {
    throw EMessage("Not supported.");
  }
  // Reads the number of living lockers; the device has no separate open state that could disagree
  // with it.
  bool Open() const { return fLockers.load() > 0; }
  // Set: CreateLocker raises this text.
  std::string fOpenError;

 protected:
  // The error is raised before a locker exists, so a failed opening leaves the count unchanged. In
  // the return, the temporary reference lives until the end of the statement, so the locker is
  // already held by the result when it goes.
  TRef<IInterface> CreateLocker() override {
    if (!fOpenError.empty()) throw EMessage(fOpenError);
    return TRef<IInterface>(MakeRef<TLocker>(fLockers).Get());
  }

 private:
  class TLocker final : public TInterfacedObject {
   public:
    // The count is raised here and lowered in the destructor. The locker has only a reference to
    // the device's counter and does not keep the device alive, so the device must outlive it.
    explicit TLocker(std::atomic<int>& iCount) : fCount(iCount) { ++fCount; }
    ~TLocker() override { --fCount; }

   private:
    std::atomic<int>& fCount;
  };
  std::string fID, fClass;
  std::atomic<int> fLockers{0};
};

// Differs from a plain output by its INoAudioDevice interface alone, so a test can give it a free
// identifier such as "~second".
class TFakeSilentOutput final : public TFakeOutput, public virtual INoAudioDevice {
 public:
  using TFakeOutput::TFakeOutput;
};

class TFakeInput : public TBaseAudioDevice, public virtual IRecordDevice {
 public:
  TFakeInput(const TRef<IInstanceData>& iInstance, std::string iID) : TBaseAudioDevice(iInstance), fID(std::move(iID)) {}
  std::string GetID() override { return fID; }
  std::string GetDisplayName() override { return "Fake input " + fID; }
  // Nothing is opened and uses are not counted, so the calls need not be paired.
  void Acquire() override {}
  void Release() override {}
  int32_t GetSamplerate() override { return 44100; }
  TSampleFormat GetSampleFormat() override { return sfFloat; }
  int32_t GetChannelCount() override { return 2; }
  TRef<IFileDataRecorder> RecordToFileData(const TRef<IWritableFileData>&) override {
    throw EMessage("Not supported.");
  }

 private:
  std::string fID;
};

class TFakeSilentInput final : public TFakeInput, public virtual INoAudioDevice {
 public:
  using TFakeInput::TFakeInput;
};

// "NOAUDIO" and "~x" make silent devices; any other text a plain one.
inline TRef<IInterface> MakeFakeOutput(const TRef<IInstanceData>& iInstance, const std::string& iSpec) {
  // An empty spec gives a plain device: reading index 0 of an empty string yields the null
  // character. The cast to IAudioDevice settles which base the conversion to IInterface goes
  // through.
  if (iSpec == "NOAUDIO" || iSpec[0] == '~')
    return TRef<IInterface>(static_cast<IAudioDevice*>(MakeRef<TFakeSilentOutput>(iInstance, iSpec).Get()));
  return TRef<IInterface>(static_cast<IAudioDevice*>(MakeRef<TFakeOutput>(iInstance, iSpec).Get()));
}
inline TRef<IInterface> MakeFakeInput(const TRef<IInstanceData>& iInstance, const std::string& iSpec) {
  if (iSpec == "NOAUDIO" || iSpec[0] == '~')
    return TRef<IInterface>(static_cast<IAudioDevice*>(MakeRef<TFakeSilentInput>(iInstance, iSpec).Get()));
  return TRef<IInterface>(static_cast<IAudioDevice*>(MakeRef<TFakeInput>(iInstance, iSpec).Get()));
}

// The identifier of a device, "" for none.
inline std::string IDOf(const TRef<IAudioDevice>& iDevice) { return iDevice ? iDevice->GetID() : ""; }
// Asks the object for IAudioDevice, which has the identifier. No device stays no device, so the
// result is "" as above.
inline std::string IDOf(const TRef<IPlaybackDevice>& iDevice) { return IDOf(Supports<IAudioDevice>(iDevice)); }
inline std::string IDOf(const TRef<IRecordDevice>& iDevice) { return IDOf(Supports<IAudioDevice>(iDevice)); }

// Records the change bits of every notification of one type from one object, synchronously.
class TChangeRecorder {
 public:
  TChangeRecorder(IMessageDispatcher& iDispatcher, IObservable& iObject, std::string iType)
      : fDispatcher(iDispatcher), fObject(iObject) {
    // The last argument makes the queue synchronous: a notice is recorded before the change that
    // caused it returns, so a test can call Take at once without waiting.
    fHandle = fDispatcher.CreateQueue(
        [this, type = std::move(iType)](const TRef<IBaseMessage>& m) {
          // The type is checked before the data is read, since other messages need not carry
          // change bits in item 0.
          if (m->GetMessageType() != type) return;
          fBits.push_back(m->GetData(0).AsUInt32());
          fLast = m;
        },
        true);
    fObject.AddObserver(fHandle);
  }
  ~TChangeRecorder() {
    // The queue is taken off the object before it is deleted, so the object never notifies a
    // deleted queue. Dispatcher and object are held by reference and must outlive the recorder.
    fObject.RemoveObserver(fHandle);
    fDispatcher.DeleteQueue(fHandle);
  }
  // Empties the bits but leaves the last notice alone, so Last still works after a Take.
  std::vector<uint32_t> Take() { return std::exchange(fBits, {}); }
  // The last notice recorded.
  TRef<IBaseMessage> Last() const { return fLast; }

 private:
  IMessageDispatcher& fDispatcher;
  IObservable& fObject;
  TMessageHandle fHandle;
  std::vector<uint32_t> fBits;
  TRef<IBaseMessage> fLast;
};

}  // namespace tarvok::test
