// Push streams, split streams, the record helpers and their bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "audio/bass_tools.h"
#include "audio/mixer.h"

namespace tarvok {
namespace {

constexpr DWORD kDecodeFloat = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;

// Frame f of channel c of the ramp: distinct in every sample, exact in float.
float Ramp(int64_t f, int c) { return float(f * 4 + c) / 1048576.0f; }

// from is the stream position of the first frame, so successive blocks join into one ramp. Up to
// four channels give distinct values, and the divisor is a power of two, so the tests can compare
// samples with ==.
std::vector<float> RampFrames(int64_t from, int64_t frames, int chans) {
  std::vector<float> v(size_t(frames * chans));
  for (int64_t f = 0; f < frames; ++f)
    for (int c = 0; c < chans; ++c) v[size_t(f * chans + c)] = Ramp(from + f, c);
  return v;
}

// Returns what BASS_StreamPutData returns: the bytes now queued in total, not just those of this
// call.
DWORD Push(HSTREAM h, const std::vector<float>& v) { return BASS_StreamPutData(h, v.data(), DWORD(v.size() * 4)); }

// Running dry and ending are different states: a dry stream returns 0 bytes and stays active, and
// only BASS_STREAMPROC_END makes reads fail with beEnded.
TEST(PushStream, QueuesDeliversAndEndsOnlyWhenTold) {
  HSTREAM h = BASS_StreamCreate(48000, 2, kDecodeFloat, STREAMPROC_PUSH, nullptr);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(Push(h, RampFrames(0, 100, 2)), 800u);
  EXPECT_EQ(BASS_StreamPutData(h, nullptr, 0), 800u);  // asks only
  std::vector<float> out(400);
  // Asks for 200 frames and gets the 100 that are queued (100 x 2 x 4 = 800 bytes).
  EXPECT_EQ(BASS_ChannelGetData(h, out.data(), 1600), 800u);
  EXPECT_EQ(0, std::memcmp(out.data(), RampFrames(0, 100, 2).data(), 800));
  // Dry: nothing now, but not ended.
  EXPECT_EQ(BASS_ChannelGetData(h, out.data(), 1600), 0u);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
  // Wrapping the ring after it was drained keeps the order.
  EXPECT_EQ(Push(h, RampFrames(100, 60, 2)), 480u);
  // 480 bytes were still queued, so the same amount again makes 960.
  EXPECT_EQ(Push(h, RampFrames(160, 60, 2)), 960u);
  EXPECT_EQ(BASS_ChannelGetData(h, out.data(), 960), 960u);
  EXPECT_EQ(0, std::memcmp(out.data(), RampFrames(100, 120, 2).data(), 960));
  // Nothing is queued at this point, so the end takes effect at the very next read. Later pushes
  // are refused too.
  EXPECT_EQ(BASS_StreamPutData(h, nullptr, BASS_STREAMPROC_END), 0u);
  EXPECT_EQ(BASS_ChannelGetData(h, out.data(), 960), 0xFFFFFFFFu);
  EXPECT_EQ(BASS_ErrorGetCode(), beEnded);
  EXPECT_EQ(Push(h, RampFrames(0, 1, 2)), 0xFFFFFFFFu);
  EXPECT_EQ(BASS_ErrorGetCode(), beEnded);
  EXPECT_TRUE(BASS_StreamFree(h));
}

// A stream made without BASS_SAMPLE_FLOAT and its splits deliver 16-bit samples exactly as they went
// in, and count 2 bytes a sample in every byte figure; a mixer that pulls them still mixes floats.
TEST(PushStream, SixteenBitStreamsAndTheirSplitsDeliverTheSamplesAsTheyWentIn) {
  HSTREAM h = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  // A channel map lists source channels and is closed by -1; this one makes a mono split of
  // channel 1.
  const int rightOnly[] = {1, -1};
  // The float flag has no effect here: a split takes the sample format of its source, as the loop
  // over the infos confirms.
  HSTREAM right = BASS_Split_StreamCreate(h, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, rightOnly);
  HSTREAM both = BASS_Split_StreamCreate(h, BASS_STREAM_DECODE, nullptr);
  ASSERT_NE(right, 0u);
  ASSERT_NE(both, 0u);
  // The arguments are the new value and the mask of flags to change. As a slave, this split gets
  // only what the other one has pulled into the shared buffer.
  BASS_ChannelFlags(right, BASS_SPLIT_SLAVE, BASS_SPLIT_SLAVE);  // a flag change keeps the format
  for (HSTREAM channel : {h, right, both}) {
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(channel, &info));
    EXPECT_EQ(info.flags & BASS_SAMPLE_FLOAT, 0u) << channel;
  }
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, 1.0), 44100u * 4);
  // One channel of 2 bytes, against two for the source: the byte figures follow the split's own
  // channel count.
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(right, 1.0), 44100u * 2);

  // One second of samples running through the whole 16-bit range, the extremes included.
  std::vector<int16_t> in(44100 * 2);
  // 7919 is odd, so 65536 successive indices give each 16-bit value once, and the 88200 samples
  // here cover the whole range.
  for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(int32_t(i * 7919 % 65536) - 32768);
  in[0] = -32768;
  in[1] = 32767;
  EXPECT_EQ(BASS_StreamPutData(h, in.data(), DWORD(in.size() * 2)), 44100u * 4) << "queued, in its own bytes";
  std::vector<int16_t> out(in.size());
  // Has to come before the slave is read: this pull moves the second from the push queue into the
  // shared buffer.
  ASSERT_EQ(BASS_ChannelGetData(both, out.data(), DWORD(out.size() * 2)), 44100u * 4);
  EXPECT_EQ(out, in);
  EXPECT_EQ(BASS_ChannelGetPosition(both, BASS_POS_BYTE), 44100u * 4);
  EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(both, 44100 * 4), 1.0);
  EXPECT_EQ(BASS_Split_StreamGetAvailable(right), 44100u * 2);
  std::vector<int16_t> r(44100);
  ASSERT_EQ(BASS_ChannelGetData(right, r.data(), DWORD(r.size() * 2)), 44100u * 2);
  // Interleaved stereo: the right sample of frame f is at 2 * f + 1.
  for (size_t f = 0; f < r.size(); ++f) ASSERT_EQ(r[f], in[2 * f + 1]) << f;

  HSTREAM mono = BASS_StreamCreate(44100, 1, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 1, kDecodeFloat);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, mono, 0));
  const int16_t samples[4] = {0, 16384, -32768, 32767};
  BASS_StreamPutData(mono, samples, sizeof samples);
  // The mixer scales by 1 / 32768, so 16384 becomes 0.5 and -32768 exactly -1, while 32767 stays
  // just below 1.
  float mixed[4];
  ASSERT_EQ(BASS_ChannelGetData(mixer, mixed, sizeof mixed), 16u);
  EXPECT_EQ(mixed[0], 0.0f);
  EXPECT_EQ(mixed[1], 0.5f);
  EXPECT_EQ(mixed[2], -1.0f);
  EXPECT_FLOAT_EQ(mixed[3], 32767.0f / 32768.0f);
  for (HSTREAM channel : {right, both, h, mixer, mono}) BASS_StreamFree(channel);
}

// Writes a countdown from *left to 1, so the last sample shows that no frame was lost. With 1000
// left and room for 4096, it writes 1000 frames and returns 4000 bytes.
DWORD CountingProc(HSTREAM, void* buffer, DWORD length, void* user) {
  auto* left = static_cast<int64_t*>(user);
  const int64_t frames = std::min<int64_t>(*left, length / 4);
  auto* out = static_cast<float*>(buffer);
  for (int64_t i = 0; i < frames; ++i) out[i] = float(*left - i);
  *left -= frames;
  // The end flag is a high bit joined to the byte count, so the last data and the end go back in
  // one return value.
  return DWORD(frames * 4) | (*left == 0 ? BASS_STREAMPROC_END : 0);
}

TEST(PushStream, ProcedureStreamEndsWhenItsProcedureSaysSo) {
  int64_t left = 1000;
  HSTREAM h = BASS_StreamCreate(8000, 1, kDecodeFloat, CountingProc, &left);
  ASSERT_NE(h, 0u);
  std::vector<float> out(4096);
  // The reader gets the plain byte count without the flag; the end is reported by the next read.
  EXPECT_EQ(BASS_ChannelGetData(h, out.data(), 16384), 4000u);
  EXPECT_EQ(out[999], 1.0f);
  EXPECT_EQ(BASS_ChannelGetData(h, out.data(), 16384), 0xFFFFFFFFu);
  EXPECT_EQ(BASS_StreamPutData(h, out.data(), 4), 0xFFFFFFFFu);  // not a push stream
  EXPECT_EQ(BASS_ErrorGetCode(), beNotAvailable);
  BASS_StreamFree(h);
}

// Two splits of one source read the same second independently: one picks channels 2 and 3, the
// other takes all four.
TEST(SplitStream, ChannelMapOfAFourChannelRampIsBitExact) {
  HSTREAM src = BASS_StreamCreate(48000, 4, kDecodeFloat, STREAMPROC_PUSH, nullptr);
  const int map[] = {2, 3, -1};
  HSTREAM split = BASS_Split_StreamCreate(src, BASS_STREAM_DECODE, map);
  HSTREAM all = BASS_Split_StreamCreate(src, BASS_STREAM_DECODE, nullptr);
  ASSERT_NE(split, 0u);
  ASSERT_NE(all, 0u);
  EXPECT_EQ(BASS_Split_StreamGetSource(split), src);
  BASS_CHANNELINFO info;
  ASSERT_TRUE(BASS_ChannelGetInfo(split, &info));
  EXPECT_EQ(info.chans, 2u);
  EXPECT_EQ(info.freq, 48000u);
  // One second pushed in 10 ms blocks; the mapped split is pulled in odd sizes.
  for (int64_t b = 0; b < 100; ++b) Push(src, RampFrames(b * 480, 480, 4));
  std::vector<float> got;
  // 777 frames do not divide the 48000: 61 full reads leave 603 frames, so reads and pushed blocks
  // never line up for long.
  std::vector<float> buf(2 * 777);
  for (;;) {
    DWORD n = BASS_ChannelGetData(split, buf.data(), DWORD(buf.size() * 4));
    // The source was not told to end, so a dry read returns 0 rather than an error; without this
    // test the loop would not stop.
    if (n == 0 || n == 0xFFFFFFFF) break;
    got.insert(got.end(), buf.begin(), buf.begin() + n / 4);
  }
  ASSERT_EQ(got.size(), size_t(48000 * 2));
  for (int64_t f = 0; f < 48000; ++f) {
    ASSERT_EQ(got[size_t(2 * f)], Ramp(f, 2)) << f;
    ASSERT_EQ(got[size_t(2 * f + 1)], Ramp(f, 3)) << f;
  }
  // The other split reads the same second from the shared buffer, all four channels.
  EXPECT_EQ(BASS_Split_StreamGetAvailable(all), 48000u * 16);
  std::vector<float> four(4 * 48000);
  // Four float channels make 16 bytes a frame. This data left the push queue during the other
  // split's reads, so it can only come from the shared buffer.
  EXPECT_EQ(BASS_ChannelGetData(all, four.data(), DWORD(four.size() * 4)), 48000u * 16);
  EXPECT_EQ(four, RampFrames(0, 48000, 4));
  BASS_StreamFree(split);
  BASS_StreamFree(all);
  BASS_StreamFree(src);
}

// At 1000 Hz mono a frame is 1 ms and 4 bytes, which keeps the byte figures easy to follow. The
// 100 frames move from the push queue to the shared buffer only when a split that is not a slave
// pulls them.
TEST(SplitStream, SlaveReadsOnlyBufferedDataAndResetsMoveItBehind) {
  HSTREAM src = BASS_StreamCreate(1000, 1, kDecodeFloat, STREAMPROC_PUSH, nullptr);
  HSTREAM master = BASS_Split_StreamCreate(src, BASS_STREAM_DECODE, nullptr);
  HSTREAM slave = BASS_Split_StreamCreate(src, BASS_STREAM_DECODE | BASS_SPLIT_SLAVE, nullptr);
  Push(src, RampFrames(0, 100, 1));
  float buf[200];
  EXPECT_EQ(BASS_ChannelGetData(slave, buf, sizeof buf), 0u);  // never drives its source
  EXPECT_EQ(BASS_ChannelIsActive(slave), BASS_ACTIVE_PLAYING);
  // Pulls frames 0 to 39 into the shared buffer, where the slave can now see them.
  EXPECT_EQ(BASS_ChannelGetData(master, buf, 160), 160u);
  EXPECT_EQ(BASS_Split_StreamGetAvailable(src), 160u);
  EXPECT_EQ(BASS_Split_StreamGetAvailable(slave), 160u);
  // The newest data ends at frame 40, so 40 bytes back is frame 30.
  EXPECT_TRUE(BASS_Split_StreamResetEx(slave, 40));  // 10 frames behind the newest
  EXPECT_EQ(BASS_ChannelGetData(slave, buf, sizeof buf), 40u);
  EXPECT_EQ(buf[0], Ramp(30, 0));
  // Slave mode switched off through the flags: it pulls the source itself.
  BASS_ChannelFlags(slave, 0, BASS_SPLIT_SLAVE);
  // The buffer was read up to frame 40, so these 10 frames (40 to 49) have to be pulled from the
  // source.
  EXPECT_EQ(BASS_ChannelGetData(slave, buf, 40), 40u);
  EXPECT_EQ(buf[0], Ramp(40, 0));
  // Reset of the source empties the buffer for every split.
  EXPECT_TRUE(BASS_Split_StreamReset(src));
  EXPECT_EQ(BASS_Split_StreamGetAvailable(src), 0u);
  EXPECT_EQ(BASS_Split_StreamGetAvailable(master), 0u);
  EXPECT_TRUE(BASS_Split_StreamResetEx(master, 400));  // nothing held: stays at the newest
  EXPECT_EQ(BASS_Split_StreamGetAvailable(master), 0u);
  // Once the source ends and is read up, the splits end.
  BASS_StreamPutData(src, nullptr, BASS_STREAMPROC_END);
  EXPECT_EQ(BASS_ChannelGetData(master, buf, sizeof buf), 200u);  // frames 50..99
  EXPECT_EQ(buf[0], Ramp(50, 0));
  // The end is reported only after the remaining 50 frames were delivered.
  EXPECT_EQ(BASS_ChannelGetData(master, buf, sizeof buf), 0xFFFFFFFFu);
  BASS_StreamFree(master);
  BASS_StreamFree(slave);
  BASS_StreamFree(src);
}

// The shared buffer keeps 100 frames. A split that falls further behind is not refused; it loses
// the oldest frames and goes on from the first one still held.
TEST(SplitStream, ALaggingSplitSkipsToTheOldestDataKept) {
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_SPLIT_BUFFER, 100));
  HSTREAM src = BASS_StreamCreate(1000, 1, kDecodeFloat, STREAMPROC_PUSH, nullptr);
  HSTREAM fast = BASS_Split_StreamCreate(src, BASS_STREAM_DECODE, nullptr);
  HSTREAM slow = BASS_Split_StreamCreate(src, BASS_STREAM_DECODE, nullptr);
  // Sets 2000 ms again before any data flows. The splits made above keep their 100 ms, and later
  // tests get the longer buffer.
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_SPLIT_BUFFER, 2000));
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_SPLIT_BUFFER), 2000u);
  Push(src, RampFrames(0, 250, 1));
  std::vector<float> buf(250);
  // The split that drives the source gets all 250 frames in one read, though the buffer holds only
  // 100.
  EXPECT_EQ(BASS_ChannelGetData(fast, buf.data(), 1000), 1000u);
  EXPECT_EQ(BASS_Split_StreamGetAvailable(src), 400u);  // 100 ms at 1000 Hz
  EXPECT_EQ(BASS_ChannelGetData(slow, buf.data(), 4), 4u);
  // 250 frames pulled less 100 kept leaves frame 150 as the oldest.
  EXPECT_EQ(buf[0], Ramp(150, 0));
  BASS_StreamFree(fast);
  BASS_StreamFree(slow);
  BASS_StreamFree(src);
}

// PushRecordData queues a block and reads it out through SplitChannel, which carries it into the
// shared buffer. Clients can therefore be slaves, and the push queue does not grow.
TEST(RecordHelpers, PushRecordDataDrainsTheInputsOwnSplit) {
  TRecordChannelPair pair;
  pair.RecordChannel = BASS_StreamCreate(48000, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);  // 16-bit
  pair.SplitChannel = BASS_Split_StreamCreate(pair.RecordChannel, BASS_STREAM_DECODE, nullptr);
  HSTREAM client = BASS_Split_StreamCreate(pair.RecordChannel, BASS_STREAM_DECODE | BASS_SPLIT_SLAVE, nullptr);
  // 960 samples are 480 stereo frames, or 10 ms.
  std::vector<int16_t> block(960, 8192);
  PushRecordData(pair, block.data(), DWORD(block.size() * 2));
  PushRecordData(pair, block.data(), 0);  // nothing
  EXPECT_EQ(BASS_StreamPutData(pair.RecordChannel, nullptr, 0), 0u);  // drained
  EXPECT_EQ(BASS_Split_StreamGetAvailable(client), 480u * 4);
  int16_t first[2];
  ASSERT_EQ(BASS_ChannelGetData(client, first, 4), 4u);
  EXPECT_EQ(first[0], 8192);
  // A prebuffer counts in the 16-bit source's bytes: 5 ms is 240 frames.
  HSTREAM late = BASS_Split_StreamCreate(pair.RecordChannel, BASS_STREAM_DECODE | BASS_SPLIT_SLAVE, nullptr);
  // No capture thread runs here, so the 480 frames already held must be enough for the 240 asked
  // for.
  PrebufferSplitStream(late, 5);
  EXPECT_EQ(BASS_Split_StreamGetAvailable(late), 240u * 4);
  BASS_StreamFree(late);
  BASS_StreamFree(client);
  BASS_StreamFree(pair.SplitChannel);
  BASS_StreamFree(pair.RecordChannel);
}

// The capture thread alone drives the source, and the slave reads at the same time with a block
// size of its own. It writes without pausing, but its whole output is one second, which fits into
// a 2000 ms split buffer, so the client cannot be overtaken.
TEST(RecordHelpers, ASlaveClientOnAnotherThreadReadsEveryFrameInOrder) {
  TRecordChannelPair pair;
  pair.RecordChannel = BASS_StreamCreate(48000, 1, kDecodeFloat, STREAMPROC_PUSH, nullptr);
  pair.SplitChannel = BASS_Split_StreamCreate(pair.RecordChannel, BASS_STREAM_DECODE, nullptr);
  HSTREAM client = BASS_Split_StreamCreate(pair.RecordChannel, BASS_STREAM_DECODE | BASS_SPLIT_SLAVE, nullptr);
  std::thread capture([&] {
    for (int64_t b = 0; b < 100; ++b) {
      auto block = RampFrames(b * 480, 480, 1);
      PushRecordData(pair, block.data(), DWORD(block.size() * 4));
    }
  });
  std::vector<float> got;
  std::vector<float> buf(333);
  // Bounds the polling, so lost frames end in a failed comparison rather than a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < 48000 && std::chrono::steady_clock::now() < deadline) {
    // A read of 0 bytes means that the capture thread has not got further yet, so the loop simply
    // tries again.
    const DWORD n = BASS_ChannelGetData(client, buf.data(), DWORD(buf.size() * 4));
    if (n == 0xFFFFFFFF) break;
    got.insert(got.end(), buf.begin(), buf.begin() + n / 4);
  }
  capture.join();
  EXPECT_EQ(got, RampFrames(0, 48000, 1));
  BASS_StreamFree(client);
  BASS_StreamFree(pair.SplitChannel);
  BASS_StreamFree(pair.RecordChannel);
}

// An input capturing 10 ms blocks of a mono ramp at 48 kHz in real time on its own thread.
class TFakeInput {
 public:
  // The same pair as a real input has: a push stream, and a split that PushRecordData drains.
  // Start must be called separately, so a test can also have an input that delivers nothing.
  TFakeInput() {
    fPair.RecordChannel = BASS_StreamCreate(48000, 1, kDecodeFloat, STREAMPROC_PUSH, nullptr);
    fPair.SplitChannel = BASS_Split_StreamCreate(fPair.RecordChannel, BASS_STREAM_DECODE, nullptr);
  }
  // The thread has to be gone before the channels it pushes to are freed, and the split is freed
  // before its source.
  ~TFakeInput() {
    Stop();
    BASS_StreamFree(fPair.SplitChannel);
    BASS_StreamFree(fPair.RecordChannel);
  }
  void Start() {
    fThread = std::thread([this] {
      while (!fStop.load()) {
        // The count of frames pushed so far is also the ramp position of the next block, so a
        // sample's value tells which frame it is.
        auto block = RampFrames(fPushed.load(), kBlock, 1);
        PushRecordData(fPair, block.data(), DWORD(block.size() * 4));
        // Raised only after the push, so the count never includes frames that have not arrived.
        fPushed.fetch_add(kBlock);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  // May be called twice or without Start, since only a joinable thread is joined. fStop stays set,
  // so an input cannot be started again.
  void Stop() {
    fStop.store(true);
    if (fThread.joinable()) fThread.join();
  }
  static constexpr int64_t kBlock = 480;
  TRecordChannelPair fPair;
  std::atomic<int64_t> fPushed{0};

 private:
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// 200 ms at 48 kHz are 9600 frames. PrebufferSplitStream waits for them to arrive and then sets
// the client that far behind the newest data.
TEST(RecordHelpers, PrebufferStartsTheClientBehindTheSource) {
  TFakeInput input;
  HSTREAM client = BASS_Split_StreamCreate(input.fPair.RecordChannel, BASS_STREAM_DECODE, nullptr);
  ASSERT_NE(client, 0u);
  input.Start();
  PrebufferSplitStream(client, 200);
  input.Stop();  // at most one more block after the reset
  // Read after the thread was joined, so this count and the available data describe the same
  // moment.
  const int64_t pushed = input.fPushed.load();
  const int64_t avail = BASS_Split_StreamGetAvailable(client) / 4;
  EXPECT_GE(avail, 9600);
  EXPECT_LE(avail, 9600 + TFakeInput::kBlock);
  float first;
  ASSERT_EQ(BASS_ChannelGetData(client, &first, 4), 4u);
  // The client's position is the frames pushed less those it has yet to read, and the ramp value
  // there proves it.
  EXPECT_EQ(first, Ramp(pushed - avail, 0));
  BASS_StreamFree(client);
}

// With no data arriving, the wait must end by itself and leave the client empty. The 20 s limit is
// generous; it only tells giving up from hanging.
TEST(RecordHelpers, PrebufferOfAStalledSourceGivesUp) {
  TFakeInput input;  // never started: nothing arrives
  HSTREAM client = BASS_Split_StreamCreate(input.fPair.RecordChannel, BASS_STREAM_DECODE, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  PrebufferSplitStream(client, 20);  // gives up after 80 polls without progress
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(BASS_Split_StreamGetAvailable(client), 0u);
  PrebufferSplitStream(client, 0);  // nothing at all
  BASS_StreamFree(client);
}

// A live source that has nothing to deliver gives silence and stays in the mixer. Only its real
// end, here the freeing of the input, stops it.
TEST(LiveStreams, AMixerKeepsALiveSourceThatRanDry) {
  HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 1, kDecodeFloat | BASS_MIXER_NONSTOP);
  HSTREAM input = BASS_StreamCreate(48000, 1, kDecodeFloat, STREAMPROC_PUSH, nullptr);
  HSTREAM split = BASS_Split_StreamCreate(input, BASS_STREAM_DECODE, nullptr);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, split, 0));
  // Filled with 1 so that the silence checked below must have been written by the mixer.
  std::vector<float> out(480, 1.0f);
  ASSERT_EQ(BASS_ChannelGetData(mixer, out.data(), 480 * 4), 480u * 4);
  EXPECT_EQ(out[0], 0.0f);  // silence while nothing came
  // Half a block: the mixer uses the 240 frames and fills the other 240 with silence.
  Push(input, std::vector<float>(240, 0.5f));
  ASSERT_EQ(BASS_ChannelGetData(mixer, out.data(), 480 * 4), 480u * 4);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[239], 0.5f);
  EXPECT_EQ(out[240], 0.0f);
  EXPECT_EQ(BASS_ChannelIsActive(split), BASS_ACTIVE_PLAYING);
  // Freeing the source ends its splits.
  BASS_StreamFree(input);
  // The mixer still returns a full block after its only source is gone, because of
  // BASS_MIXER_NONSTOP.
  ASSERT_EQ(BASS_ChannelGetData(mixer, out.data(), 480 * 4), 480u * 4);
  EXPECT_EQ(BASS_ChannelIsActive(split), BASS_ACTIVE_STOPPED);
  BASS_StreamFree(split);
  BASS_StreamFree(mixer);
}

TEST(LiveStreams, BadInput) {
  HSTREAM src = BASS_StreamCreate(48000, 2, kDecodeFloat, STREAMPROC_PUSH, nullptr);
  HSTREAM freed = BASS_StreamCreate(48000, 2, kDecodeFloat, STREAMPROC_PUSH, nullptr);
  BASS_StreamFree(freed);
  // The source is stereo, so index 2 is the first one out of range.
  static const int outOfRange[] = {0, 2, -1};
  // Uses -2 because -1 would be taken as the end of the map.
  static const int negative[] = {-2, -1};
  static const int empty[] = {-1};
  struct TCase {
    const char* what;
    // Returns true if the call reported failure in its own way, which is 0, false or 0xFFFFFFFF
    // depending on the function.
    std::function<bool()> failed;  // the call failed as it should
    int code;
  };
  // Each case breaks one rule and names its error code. The partial frame, for instance, is 3
  // bytes where a stereo float frame takes 8.
  const TCase cases[] = {
      {"8-bit push stream", [] { return BASS_StreamCreate(48000, 2, BASS_SAMPLE_8BITS, STREAMPROC_PUSH, nullptr) == 0; },
       beFormat},
      {"rate 0", [] { return BASS_StreamCreate(0, 2, 0, STREAMPROC_PUSH, nullptr) == 0; }, beFrequency},
      {"no channels", [] { return BASS_StreamCreate(48000, 0, 0, STREAMPROC_PUSH, nullptr) == 0; }, beIllegalParam},
      {"no procedure", [] { return BASS_StreamCreate(48000, 2, 0, nullptr, nullptr) == 0; }, beIllegalParam},
      {"8-bit split", [&] { return BASS_Split_StreamCreate(src, BASS_SAMPLE_8BITS, nullptr) == 0; }, beFormat},
      {"map index beyond the source", [&] { return BASS_Split_StreamCreate(src, 0, outOfRange) == 0; }, beIllegalParam},
      {"negative map index", [&] { return BASS_Split_StreamCreate(src, 0, negative) == 0; }, beIllegalParam},
      {"empty map", [&] { return BASS_Split_StreamCreate(src, 0, empty) == 0; }, beIllegalParam},
      {"split of a freed channel", [&] { return BASS_Split_StreamCreate(freed, 0, nullptr) == 0; }, beHandle},
      {"push after free", [&] { return BASS_StreamPutData(freed, nullptr, 0) == 0xFFFFFFFF; }, beHandle},
      {"partial frame", [&] { return BASS_StreamPutData(src, "abc", 3) == 0xFFFFFFFF; }, beIllegalParam},
      {"source of a non-split", [&] { return BASS_Split_StreamGetSource(src) == 0; }, beHandle},
      {"reset of a channel without splits", [&] { return !BASS_Split_StreamReset(src); }, beHandle},
      {"seek of a push stream", [&] { return !BASS_ChannelSetPosition(src, 800, BASS_POS_BYTE); }, beNotAvailable},
      {"split buffer of 0 ms", [] { return !BASS_SetConfig(BASS_CONFIG_SPLIT_BUFFER, 0); }, beIllegalParam},
      {"other setting", [] { return !BASS_SetConfig(0x1234, 1); }, beIllegalType},
  };
  for (const TCase& c : cases) {
    EXPECT_TRUE(c.failed()) << c.what;
    // The code must be read right after the case's call, before the next case replaces it.
    EXPECT_EQ(BASS_ErrorGetCode(), c.code) << c.what;
  }
  // A map index out of range raises through the check the callers use.
  try {
    // BassCheck turns a failed call into an EBassAudio that holds the given function name, the
    // error text and the code, 20 for an illegal parameter. The next line is reached only if it
    // did not raise.
    BassCheck("BASS_Split_StreamCreate", BASS_Split_StreamCreate(src, BASS_STREAM_DECODE, outOfRange) != 0);
    ADD_FAILURE() << "no error";
  } catch (const EBassAudio& e) {
    EXPECT_STREQ(e.what(), "BASS_Split_StreamCreate: an illegal parameter was specified (BASS error 20)");
  }
  BASS_StreamFree(src);
}

}  // namespace
}  // namespace tarvok
