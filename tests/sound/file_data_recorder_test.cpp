// Tests of the file-data recorder over inputs made of streams the test feeds: what it writes and
// counts in both sample formats, its pauses while the input has nothing, its failures, and that it
// gives its client stream back.
#include "sound/file_data_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/bass_tools.h"
#include "classes/test_instance.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;
using test::TLogCapture;
using test::TTestInstance;

// A physical input over one stream of the test: a push stream it fills before the recording, or a
// procedure stream that never has anything and counts how often it is asked.
class TFedInput : public TInterfacedObject, public virtual IAudioDeviceAccess {
 public:
  TFedInput(DWORD iRate, DWORD iChans, bool iFloat, bool iStalled) {
    const DWORD flags = BASS_STREAM_DECODE | (iFloat ? BASS_SAMPLE_FLOAT : 0);
    fStream = BASS_StreamCreate(iRate, iChans, flags, iStalled ? &Nothing : STREAMPROC_PUSH, this);
  }
  ~TFedInput() override { BASS_StreamFree(fStream); }
  DWORD AcquireDevice(int) override {
    if (!OpenError.empty()) throw EBassAudio(OpenError);
    ++Opens;
    return fStream;
  }
  void ReleaseDevice(int) override { ++Closes; }
  TRef<ILevelInfo> GetLevelInfo(int) override { return nullptr; }
  DWORD Stream() const { return fStream; }
  std::atomic<int> Asked{0};
  int Opens = 0, Closes = 0;
  std::string OpenError;

 private:
  static DWORD Nothing(HSTREAM, void*, DWORD, void* user) {
    ++static_cast<TFedInput*>(user)->Asked;
    return 0;
  }
  DWORD fStream = 0;
};

// File data in memory that refuses appends while Full is set.
class TFillingData : public TStreamFileData {
 public:
  TFillingData() : TStreamFileData(std::make_unique<TMemoryStream>()) {}
  int32_t Append(const void* iBuffer, int32_t iCount) override {
    if (Full) throw EOSError("No space left on device", 28);
    return TStreamFileData::Append(iBuffer, iCount);
  }
  std::atomic<bool> Full{false};
};

struct TRecording {
  TRef<TTestInstance> Instance = MakeRef<TTestInstance>();
  TRef<TFedInput> Physical;
  TRef<TBassRecordDevice> Input;
  TRef<TFillingData> Data = MakeRef<TFillingData>();

  TRecording(DWORD iRate, DWORD iChans, bool iFloat, bool iStalled = false)
      : Physical(MakeRef<TFedInput>(iRate, iChans, iFloat, iStalled)) {
    TBassRecordDeviceSetup setup;
    setup.Parent = TRef<IAudioDeviceAccess>(Physical.Get());
    setup.ChannelCount = int(iChans);
    setup.DeviceClass = "TEST";
    setup.ID = "TEST:0";
    setup.DisplayName = "Test input";
    Input = MakeRef<TBassRecordDevice>(Instance, setup);
  }
  TRef<IFileDataRecorder> Start() { return Input->RecordToFileData(TRef<IWritableFileData>(Data.Get())); }
  std::string Written() {
    std::string bytes(size_t(Data->GetSize()), '\0');
    Data->Read(0, bytes.data(), int32_t(bytes.size()));
    return bytes;
  }
};

// Every pushed byte reaches the file data in order, counted in the input's own sample size; the
// figures come from the client stream's format.
TEST(FileDataRecorder, WritesWhatTheInputDeliversAndCountsItsSampleSize) {
  struct Case {
    DWORD Rate, Chans;
    bool Float;
    int64_t Bytes;
    double Seconds;
  };
  const Case cases[] = {
      {44100, 2, false, 1764000, 10.0},  // 16-bit stereo: 2 bytes a sample
      {48000, 4, true, 192000, 0.25},
      {22050, 1, false, 22050, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Rate << " Hz, " << c.Chans << " channels, float " << c.Float);
    TRecording recording(c.Rate, c.Chans, c.Float);
    std::string pushed(size_t(c.Bytes), '\0');
    for (size_t i = 0; i < pushed.size(); ++i) pushed[i] = char((i * 131) >> 3);
    if (c.Float)  // whole floats: no bit pattern that a float could not carry through
      for (size_t i = 0; i + 4 <= pushed.size(); i += 4) {
        const float v = float(i % 1000) / 1000.0f;
        std::memcpy(&pushed[i], &v, 4);
      }
    ASSERT_EQ(BASS_StreamPutData(recording.Physical->Stream(), pushed.data(), DWORD(pushed.size())), DWORD(c.Bytes));
    TRef<IFileDataRecorder> recorder = recording.Start();
    EXPECT_EQ(recorder->GetSamplerate(), int32_t(c.Rate));
    EXPECT_EQ(recorder->GetChannelCount(), int32_t(c.Chans));
    EXPECT_EQ(recorder->GetSampleFormat(), c.Float ? sfFloat : sf16bit);
    EXPECT_EQ(recording.Input->GetSampleFormat(), c.Float ? sfFloat : sf16bit);
    ASSERT_TRUE(test::WaitFor([&] { return recorder->GetBytesWritten() >= c.Bytes; }, 30000));
    std::this_thread::sleep_for(30ms);  // nothing more comes
    EXPECT_EQ(recorder->GetBytesWritten(), c.Bytes);
    EXPECT_DOUBLE_EQ(recorder->GetDuration(), c.Seconds);
    EXPECT_TRUE(recording.Written() == pushed);
    recorder = nullptr;
    EXPECT_EQ(recording.Input->GetUseCount(), 0) << "the recorder gave its client stream back";
    EXPECT_EQ(recording.Physical->Closes, 1);
  }
}

TEST(FileDataRecorder, AStalledInputIsAskedEveryFewMillisecondsNotAtOnceAgain) {
  TRecording recording(48000, 2, true, /*iStalled=*/true);
  TRef<IFileDataRecorder> recorder = recording.Start();
  const int before = recording.Physical->Asked.load();
  std::this_thread::sleep_for(500ms);
  const int asked = recording.Physical->Asked.load() - before;
  recorder = nullptr;
  EXPECT_GT(asked, 0) << "it keeps asking";
  // At most one read every 5 ms; a thread that read again at once would ask many thousands of times.
  EXPECT_LT(asked, 150);
  EXPECT_EQ(recording.Data->GetSize(), 0);
}

TEST(FileDataRecorder, AFailingAppendIsLoggedOnceAndTheRecordingGoesOn) {
  TLogCapture log;
  TRecording recording(8000, 1, true);
  recording.Data->Full = true;
  std::vector<float> second(8000, 0.5f);
  BASS_StreamPutData(recording.Physical->Stream(), second.data(), 8000 * 4);
  TRef<IFileDataRecorder> recorder = recording.Start();
  std::this_thread::sleep_for(200ms);  // many reads fail meanwhile
  recording.Data->Full = false;
  BASS_StreamPutData(recording.Physical->Stream(), second.data(), 8000 * 4);
  ASSERT_TRUE(test::WaitFor([&] { return recorder->GetBytesWritten() > 0; }));
  recorder = nullptr;
  EXPECT_THAT(log.Entries(),
              ::testing::ElementsAre(::testing::Pair(lcError, "Error recording from Test input: No space left on device")));
}

TEST(FileDataRecorder, AnInputThatCannotOpenGivesItsErrorAndStaysClosed) {
  TRecording recording(48000, 2, true);
  recording.Physical->OpenError = "BASS_RecordInit(3): illegal device number (BASS error 23)";
  EXPECT_THAT([&] { recording.Start(); },
              ::testing::ThrowsMessage<EBassAudio>(
                  ::testing::StrEq("BASS_RecordInit(3): illegal device number (BASS error 23)")));
  EXPECT_EQ(recording.Input->GetUseCount(), 0);
  EXPECT_EQ(recording.Physical->Opens, 0);
  EXPECT_EQ(recording.Physical->Closes, 0);
}

}  // namespace
}  // namespace tarvok
