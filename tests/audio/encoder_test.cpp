// Encoders on channels: what the tap hands over (limits, pausing, 16-bit conversion), how an encoder
// ends (its program exits or stops reading, it is stopped), and the device-thread rule: a tap whose
// program stops reading drops blocks there instead of waiting, and allocates nothing.
#include "audio/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/channel.h"
#include "audio/device_thread.h"
#include "support/alloc_guard.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;

// An endless ramp of known samples: sample i of channel c is ((i * 7 + c) % 2001 - 1000) / 1000.
class TEncodeRamp final : public audio::TChannel {
 public:
  TEncodeRamp(DWORD rate, DWORD chans) { SetFormat(rate, chans, BASS_STREAM_DECODE, BASS_CTYPE_UNKNOWN); }
  static float Sample(int64_t frame, DWORD c) { return float((frame * 7 + c) % 2001 - 1000) / 1000.0f; }

 protected:
  int64_t DoRead(float* out, int64_t frames) override {
    const DWORD chans = Info().chans;
    for (int64_t f = 0; f < frames; ++f)
      for (DWORD c = 0; c < chans; ++c) out[f * chans + c] = Sample(fAt + f, c);
    fAt += frames;
    return frames;
  }
  bool DoSeek(int64_t& frame) override {
    fAt = frame;
    return true;
  }

 private:
  int64_t fAt = 0;
};

HSTREAM EncodeRamp(DWORD rate = 44100, DWORD chans = 2) {
  return audio::RegisterChannel(std::make_shared<TEncodeRamp>(rate, chans));
}

void PullFrames(HSTREAM ch, int64_t frames, DWORD chans = 2) {
  std::vector<float> buf(4096 * chans);
  while (frames > 0) {
    const int64_t n = std::min<int64_t>(frames, 4096);
    ASSERT_EQ(BASS_ChannelGetData(ch, buf.data(), DWORD(n * chans * 4)), DWORD(n * chans * 4));
    frames -= n;
  }
}

// Collects an encoder's notifications and its program's output.
struct TEncoderSpy {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<DWORD> statuses;
  std::string output;

  static void Notify(HENCODE, DWORD status, void* user) {
    auto* spy = static_cast<TEncoderSpy*>(user);
    std::lock_guard guard(spy->lock);
    spy->statuses.push_back(status);
    spy->changed.notify_all();
  }
  static void Output(HENCODE, DWORD, const void* buffer, DWORD length, void* user) {
    auto* spy = static_cast<TEncoderSpy*>(user);
    std::lock_guard guard(spy->lock);
    spy->output.append(static_cast<const char*>(buffer), length);
  }
  bool WaitFor(DWORD status) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 60s, [&] { return std::count(statuses.begin(), statuses.end(), status) > 0; });
  }
  int Count(DWORD status) {
    std::lock_guard guard(lock);
    return int(std::count(statuses.begin(), statuses.end(), status));
  }
};

TEST(EncoderTest, LimitEndsTheEncoderAtTheExactByteCountThenNotifies) {
  // 60 s of 44.1 kHz stereo as 16-bit: 44100 x 2 x 2 x 60 bytes.
  const QWORD limit = 10'584'000;
  HSTREAM ch = EncodeRamp();
  TEncoderSpy spy;
  HENCODE enc = BASS_Encode_StartLimit(ch, "cat", BASS_ENCODE_NOHEAD | BASS_ENCODE_FP_16BIT, &TEncoderSpy::Output,
                                       &spy, limit);
  ASSERT_NE(enc, 0u) << BASS_ErrorGetCode();
  BASS_Encode_SetNotify(enc, &TEncoderSpy::Notify, &spy);
  PullFrames(ch, 44100 * 61 + 123);
  ASSERT_TRUE(spy.WaitFor(BASS_ENCODE_NOTIFY_FREE));
  EXPECT_EQ(BASS_Encode_GetCount(enc, BASS_ENCODE_COUNT_IN), limit);
  EXPECT_EQ(BASS_Encode_GetCount(enc, BASS_ENCODE_COUNT_OUT), limit);
  EXPECT_EQ(BASS_Encode_IsActive(enc), BASS_ACTIVE_STOPPED);
  {
    std::lock_guard guard(spy.lock);
    ASSERT_EQ(spy.output.size(), limit);
    // The 16-bit conversion of the ramp, frame 12345 (both channels), and the clipping of full scale.
    int16_t s[2];
    std::memcpy(s, spy.output.data() + 12345 * 4, 4);
    EXPECT_EQ(s[0], int16_t(std::lrint(TEncodeRamp::Sample(12345, 0) * 32768.0f)));
    EXPECT_EQ(s[1], int16_t(std::lrint(TEncodeRamp::Sample(12345, 1) * 32768.0f)));
  }
  EXPECT_EQ(spy.Count(BASS_ENCODE_NOTIFY_FREE), 1);
  int status = -2;
  ASSERT_TRUE(BASS_Encode_Stop(enc));
  ASSERT_TRUE(BASS_Encode_GetExitStatus(enc, &status, nullptr));
  EXPECT_EQ(status, 0);
  BASS_StreamFree(ch);
}

TEST(EncoderTest, PausedStartDeliversNothingUntilResumed) {
  HSTREAM ch = EncodeRamp(48000, 2);
  HENCODE enc = BASS_Encode_Start(ch, "cat", BASS_ENCODE_NOHEAD | BASS_ENCODE_PAUSE, nullptr, nullptr);
  ASSERT_NE(enc, 0u);
  EXPECT_EQ(BASS_Encode_IsActive(enc), BASS_ACTIVE_PAUSED);
  PullFrames(ch, 48000);
  EXPECT_EQ(BASS_Encode_GetCount(enc, BASS_ENCODE_COUNT_IN), 0u);
  ASSERT_TRUE(BASS_Encode_SetPaused(enc, false));
  EXPECT_EQ(BASS_Encode_IsActive(enc), BASS_ACTIVE_PLAYING);
  PullFrames(ch, 4800);
  EXPECT_EQ(BASS_Encode_GetCount(enc, BASS_ENCODE_COUNT_IN), 4800u * 2 * 4);  // float, unconverted
  ASSERT_TRUE(BASS_Encode_Stop(enc));
  EXPECT_EQ(BASS_Encode_IsActive(enc), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
  BASS_StreamFree(ch);
}

TEST(EncoderTest, StoppingAChannelHandleStopsItsEncodersOnly) {
  HSTREAM ch = EncodeRamp(), other = EncodeRamp();
  HENCODE a = BASS_Encode_Start(ch, "cat", BASS_ENCODE_NOHEAD, nullptr, nullptr);
  HENCODE b = BASS_Encode_Start(ch, "cat", BASS_ENCODE_NOHEAD | BASS_ENCODE_FP_16BIT, nullptr, nullptr);
  HENCODE c = BASS_Encode_Start(other, "cat", BASS_ENCODE_NOHEAD, nullptr, nullptr);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, ch) << "encoder handles never look like channel handles";
  ASSERT_TRUE(BASS_Encode_Stop(ch));
  EXPECT_EQ(BASS_Encode_IsActive(a), 0u);
  EXPECT_EQ(BASS_Encode_IsActive(b), 0u);
  EXPECT_EQ(BASS_Encode_IsActive(c), BASS_ACTIVE_PLAYING);
  EXPECT_FALSE(BASS_Encode_Stop(ch)) << "nothing left to stop";
  ASSERT_TRUE(BASS_Encode_Stop(c));
  BASS_StreamFree(ch);
  BASS_StreamFree(other);
}

TEST(EncoderTest, ProgramThatFailsMidStreamEndsTheEncoderWithItsStatusAndErrorText) {
  HSTREAM ch = EncodeRamp();
  TEncoderSpy spy;
  HENCODE enc = BASS_Encode_Start(ch, "sh -c 'head -c 1000 >/dev/null; echo \"bad input at byte 1000\" >&2; exit 3'",
                                  BASS_ENCODE_NOHEAD | BASS_ENCODE_FP_16BIT, nullptr, nullptr);
  ASSERT_NE(enc, 0u);
  BASS_Encode_SetNotify(enc, &TEncoderSpy::Notify, &spy);
  // A caller's pull never hangs on the broken pipe: it goes on while the encoder ends.
  for (int i = 0; i < 600 && BASS_Encode_IsActive(enc) != BASS_ACTIVE_STOPPED; ++i) {
    PullFrames(ch, 44100);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(spy.WaitFor(BASS_ENCODE_NOTIFY_FREE));
  int status = -2;
  std::string tail;
  ASSERT_TRUE(BASS_Encode_GetExitStatus(enc, &status, &tail));
  EXPECT_EQ(status, 3);
  EXPECT_EQ(tail, "bad input at byte 1000\n");
  ASSERT_TRUE(BASS_Encode_Stop(enc));
  BASS_StreamFree(ch);
}

TEST(EncoderTest, StartFailuresSetTheirErrorCodes) {
  HSTREAM ch = EncodeRamp();
  struct TCase {
    const char* command;
    DWORD flags;
    int error;
  } cases[] = {
      {"tarvok-no-such-encoder --quiet -", BASS_ENCODE_NOHEAD, beFileOpen},
      {"lame \"unbalanced -", BASS_ENCODE_NOHEAD, beIllegalParam},
      {"", BASS_ENCODE_NOHEAD, beIllegalParam},
      {"/no/such/folder/take.wav", BASS_ENCODE_PCM, beFileOpen},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BASS_Encode_Start(ch, c.command, c.flags, nullptr, nullptr), 0u) << c.command;
    EXPECT_EQ(BASS_ErrorGetCode(), c.error) << c.command;
  }
  EXPECT_EQ(BASS_Encode_Start(987654321u, "cat", 0, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
  BASS_StreamFree(ch);
}

TEST(EncoderTest, AutoFreeEncoderEndsWithItsChannel) {
  HSTREAM ch = EncodeRamp();
  TEncoderSpy spy;
  HENCODE enc = BASS_Encode_Start(ch, "cat", BASS_ENCODE_NOHEAD | BASS_ENCODE_AUTOFREE, &TEncoderSpy::Output, &spy);
  ASSERT_NE(enc, 0u);
  BASS_Encode_SetNotify(enc, &TEncoderSpy::Notify, &spy);
  PullFrames(ch, 1000);
  BASS_StreamFree(ch);
  ASSERT_TRUE(spy.WaitFor(BASS_ENCODE_NOTIFY_FREE));
  for (int i = 0; i < 500 && BASS_Encode_IsActive(enc) != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(BASS_Encode_IsActive(enc), 0u) << "the handle goes with the channel";
  std::lock_guard guard(spy.lock);
  EXPECT_EQ(spy.output.size(), 1000u * 2 * 4) << "what was queued is written first";
}

// A split recording: each encoder ends at its limit's exact frame, and the next, started from the
// ended one (in another sample format), goes on from the frame after, with what was queued meanwhile.
TEST(EncoderTest, NextEncoderOfASplitGoesOnFromTheExactFrame) {
  test::TempDir dir;
  HSTREAM ch = EncodeRamp();
  TEncoderSpy first, second;
  const QWORD limit = 1000 * 2 * 4;  // 1000 frames of float
  HENCODE a = BASS_Encode_StartLimit(ch, "cat", BASS_ENCODE_NOHEAD | BASS_ENCODE_CARRY, &TEncoderSpy::Output, &first,
                                     limit);
  ASSERT_NE(a, 0u);
  BASS_Encode_SetNotify(a, &TEncoderSpy::Notify, &first);
  EXPECT_EQ(BASS_Encode_StartNext(a, {"cat"}, BASS_ENCODE_NOHEAD, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beNotAvailable) << "a running encoder hands nothing on";
  PullFrames(ch, 2500);  // the tap goes on queueing past the limit
  ASSERT_TRUE(first.WaitFor(BASS_ENCODE_NOTIFY_FREE));
  EXPECT_EQ(BASS_Encode_GetCount(a, BASS_ENCODE_COUNT_LIMIT_LEFT), 0u);
  HENCODE b = BASS_Encode_StartNext(a, {"cat"}, BASS_ENCODE_NOHEAD | BASS_ENCODE_FP_16BIT, &TEncoderSpy::Output,
                                    &second, 0);
  ASSERT_NE(b, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_Encode_StartNext(a, {"cat"}, BASS_ENCODE_NOHEAD, nullptr, nullptr, 0), 0u) << "once only";
  ASSERT_TRUE(BASS_Encode_Stop(a));
  EXPECT_EQ(BASS_Encode_IsActive(b), BASS_ACTIVE_PLAYING) << "stopping the ended one leaves the tap to the next";
  PullFrames(ch, 500);
  ASSERT_TRUE(BASS_Encode_Stop(b));
  std::lock_guard g1(first.lock), g2(second.lock);
  ASSERT_EQ(first.output.size(), size_t(limit));
  float last[2];
  std::memcpy(last, first.output.data() + 999 * 8, 8);
  EXPECT_EQ(last[0], TEncodeRamp::Sample(999, 0));
  ASSERT_EQ(second.output.size(), 2000u * 2 * 2) << "frames 1000 to 2999, 16-bit";
  int16_t next[2];
  std::memcpy(next, second.output.data(), 4);
  EXPECT_EQ(next[0], int16_t(std::lrint(TEncodeRamp::Sample(1000, 0) * 32768.0f)));
  std::memcpy(next, second.output.data() + 1999 * 4, 4);
  EXPECT_EQ(next[1], int16_t(std::lrint(TEncodeRamp::Sample(2999, 1) * 32768.0f)));
  BASS_StreamFree(ch);
}

// A growing WAV file is readable while it is written (its header at most a second old), and a file
// with content under its name is never overwritten.
TEST(EncoderTest, GrowingWavFileIsReadableWhileItIsWritten) {
  test::TempDir dir;
  const std::string path = (dir / "take.wav").string();
  test::WriteFile(dir / "taken.wav", "keep");
  HSTREAM ch = EncodeRamp(48000, 2);
  EXPECT_EQ(BASS_Encode_Start(ch, (dir / "taken.wav").c_str(), BASS_ENCODE_PCM | BASS_ENCODE_GROWING, nullptr, nullptr),
            0u);
  EXPECT_EQ(test::ReadFile(dir / "taken.wav"), "keep");
  HENCODE enc = BASS_Encode_Start(ch, path.c_str(), BASS_ENCODE_PCM | BASS_ENCODE_GROWING, nullptr, nullptr);
  ASSERT_NE(enc, 0u);
  PullFrames(ch, 48000, 2);
  uint32_t dataBytes = 0;
  for (int i = 0; i < 300 && dataBytes != 48000u * 8; ++i) {
    std::this_thread::sleep_for(10ms);
    const std::string bytes = test::ReadFile(path);
    if (bytes.size() >= 58) std::memcpy(&dataBytes, bytes.data() + 54, 4);
  }
  EXPECT_EQ(dataBytes, 48000u * 8) << "the header follows the data within a second";
  EXPECT_EQ(test::ReadFile(path).size(), 58u + 48000 * 8);
  ASSERT_TRUE(BASS_Encode_Stop(enc));
  BASS_StreamFree(ch);
}

// The device-thread rule: a program that stops reading fills the pipe and then the queue; the tap
// drops whole blocks from then on, counts them, allocates nothing and never waits, and the encoder
// stays active. Stopping it then ends the program (which never reads) by signal after its grace.
TEST(EncoderTest, DevicePulledTapDropsInsteadOfWaitingWhenTheProgramStopsReading) {
  const DWORD rate = 48000;
  HSTREAM ch = EncodeRamp(rate, 2);
  HSTREAM other = EncodeRamp(rate, 2);
  TEncoderSpy spy;
  HENCODE enc = BASS_Encode_Start(ch, "sleep 600", BASS_ENCODE_NOHEAD | BASS_ENCODE_FP_16BIT, nullptr, nullptr);
  ASSERT_NE(enc, 0u);
  BASS_Encode_SetNotify(enc, &TEncoderSpy::Notify, &spy);
  auto channel = audio::FindChannel(ch);
  auto otherChannel = audio::FindChannel(other);
  const int64_t period = rate / 100;
  std::vector<float> buf(size_t(period) * 2);
  int64_t otherFrames = 0;
  int allocations = -1;
  std::string report;
  std::thread device([&] {
    test::SetAllocationWatch(&audio::OnMixingThread);
    test::TAllocationGuard guard;
    {
      audio::TMixingScope mixing;
      audio::TDeviceThreadScope deviceScope;
      for (int i = 0; i < 2000; ++i) {  // 20 s of periods against a 10 s queue
        channel->GetData(buf.data(), period);
        otherFrames += otherChannel->GetData(buf.data(), period);
      }
    }
    allocations = guard.Count();
    report = guard.Report();
  });
  device.join();
  EXPECT_EQ(allocations, 0) << report;
  EXPECT_EQ(otherFrames, 2000 * period);
  const QWORD in = BASS_Encode_GetCount(enc, BASS_ENCODE_COUNT_IN);
  const QWORD dropped = BASS_Encode_GetCount(enc, BASS_ENCODE_COUNT_QUEUE_FAIL);
  const QWORD blockBytes = QWORD(period) * 2 * 2;
  EXPECT_EQ(in + dropped, 2000 * blockBytes);
  // The queue holds 10 s (rounded up to a power of two: 10.9 s here), the pipe up to 1 MiB.
  EXPECT_LE(in, QWORD(11 * rate * 4) + (1 << 20));
  EXPECT_GE(dropped, QWORD(8 * rate * 4)) << "the rest had to go";
  EXPECT_EQ(dropped % blockBytes, 0u) << "whole blocks are dropped";
  EXPECT_LE(BASS_Encode_GetCount(enc, BASS_ENCODE_COUNT_QUEUE), QWORD(11 * rate * 4)) << "the queue is bounded";
  EXPECT_EQ(BASS_Encode_GetCount(enc, BASS_ENCODE_COUNT_OUT), 0u);
  EXPECT_EQ(BASS_Encode_IsActive(enc), BASS_ACTIVE_PLAYING);
  ASSERT_TRUE(spy.WaitFor(BASS_ENCODE_NOTIFY_QUEUE_FULL));
  EXPECT_EQ(spy.Count(BASS_ENCODE_NOTIFY_QUEUE_FULL), 1) << "one notification per episode";
  ASSERT_TRUE(BASS_Encode_Stop(enc));
  int status = 0;
  ASSERT_TRUE(BASS_Encode_GetExitStatus(enc, &status, nullptr));
  EXPECT_EQ(status, 256 + SIGTERM);
  channel.reset();
  otherChannel.reset();
  BASS_StreamFree(ch);
  BASS_StreamFree(other);
}

}  // namespace
}  // namespace tarvok
