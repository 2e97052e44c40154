// Channel handles, error codes, sample-exact syncs and time conversions.
#include <cstring>
#include <thread>

#include "audio/bass_tools.h"
#include "audio_fixtures.h"

namespace tarvok {
namespace {

using test::DecodeAll;

// Checks decoding channels against a reference decode of one lossless file: handles, error codes,
// positions, syncs and freeing during a pull. Before each test, SetUp decodes the whole file into
// fAll, and tests open channels of their own to compare with it. The samples are stereo floats, so
// a frame is 8 bytes in a BASS position but two elements in fAll. The sync callbacks write to a
// log passed as their user pointer, which must live as long as the channel can call them.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const test::TFixture& f = test::FixtureNamed("wav");
    // A fatal failure in SetUp keeps the test body from running without its file.
    ASSERT_FALSE(f.name.empty()) << test::MissingFixture("wav");
    fPath = f.path.string();
    HSTREAM h = Open();
    fAll = DecodeAll(h);
    BASS_StreamFree(h);
  }
  HSTREAM Open() {
    HSTREAM h = BASS_StreamCreateFile(false, fPath.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    // EXPECT, because a fatal assertion returns without a value and does not compile in a function
    // that returns a handle.
    EXPECT_NE(h, 0u);
    return h;
  }
  std::string fPath;
  std::vector<float> fAll;
};

TEST_F(ChannelTest, FreedHandleIsInvalidAndBassCheckNamesTheCall) {
  HSTREAM h = Open();
  ASSERT_TRUE(BASS_StreamFree(h));
  BASS_CHANNELINFO info;
  EXPECT_FALSE(BASS_ChannelGetInfo(h, &info));
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
  try {
    // The failing call is an argument and so runs before BassCheck reads the error code.
    BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(h, &info));
    FAIL() << "no exception";
  } catch (const EBassAudio& e) {
    EXPECT_STREQ(e.what(), "BASS_ChannelGetInfo: invalid handle (BASS error 5)");
  }
  // Every call on a freed or never issued handle fails the same way.
  for (HSTREAM bad : {h, HSTREAM(0), HSTREAM(0xDEADBEEF)}) {
    float buf[4];
    EXPECT_EQ(BASS_ChannelGetData(bad, buf, sizeof buf), 0xFFFFFFFFu);
    EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
    // The length is 64 bits wide, so its error value is all ones in 64 bits, unlike the 32-bit one
    // of BASS_ChannelGetData.
    EXPECT_EQ(BASS_ChannelGetLength(bad, BASS_POS_BYTE), ~QWORD(0));
    EXPECT_FALSE(BASS_ChannelSetPosition(bad, 0, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelSetSync(bad, BASS_SYNC_END, 0, [](HSYNC, DWORD, DWORD, void*) {}, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
    EXPECT_FALSE(BASS_StreamFree(bad));
    EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
  }
  // A new channel never gets the old handle back.
  HSTREAM again = Open();
  // Were the number reused at once, a stale handle would silently reach the new channel.
  EXPECT_NE(again, h);
  BASS_StreamFree(again);
}

TEST_F(ChannelTest, ErrorCodeIsPerThreadAndClearedBySuccess) {
  EXPECT_EQ(BASS_StreamCreateFile(false, "/nonexistent/file.wav", 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beFileOpen);
  // Starts at a value that is neither code compared here, so the result must have come from the
  // thread. The join makes it readable without a race.
  int other = -2;
  std::thread([&] { other = BASS_ErrorGetCode(); }).join();
  EXPECT_EQ(other, beOK);
  HSTREAM h = Open();
  EXPECT_EQ(BASS_ErrorGetCode(), beOK);
  BASS_StreamFree(h);
}

TEST_F(ChannelTest, EndStatePositionsAndConversions) {
  HSTREAM h = Open();
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
  // One second is 44100 frames of 8 bytes, 352800 bytes.
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, 1.0), 44100u * 8);
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, 0.1), 4410u * 8);  // not 4409 for a time inexact in binary
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, -3.0), 0u);
  EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(h, 22050 * 8), 0.5);
  EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), QWORD(test::kFrames) * 8);
  // Byte positions round down to whole frames.
  EXPECT_TRUE(BASS_ChannelSetPosition(h, 1000 * 8 + 5, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 1000u * 8);
  // The length is 110250 frames; one frame more is refused, and the position stays at frame 1000.
  EXPECT_FALSE(BASS_ChannelSetPosition(h, QWORD(test::kFrames + 1) * 8, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ErrorGetCode(), bePosition);
  EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 1000u * 8);
  // A request for less than a frame delivers nothing but is no error.
  float one[2];
  EXPECT_EQ(BASS_ChannelGetData(h, one, 7), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beOK);
  ASSERT_TRUE(BASS_ChannelSetPosition(h, QWORD(test::kFrames - 3) * 8, BASS_POS_BYTE));
  float tail[16];
  // The buffer has room for 8 frames but only 3 are left, so 24 bytes come without an error. Only
  // the next pull reports the end.
  EXPECT_EQ(BASS_ChannelGetData(h, tail, sizeof tail), 3u * 8);
  EXPECT_EQ(BASS_ChannelGetData(h, tail, sizeof tail), 0xFFFFFFFFu);
  EXPECT_EQ(BASS_ErrorGetCode(), beEnded);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  // Rewinding revives the channel.
  ASSERT_TRUE(BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
  EXPECT_EQ(DecodeAll(h), fAll);
  // The second argument holds the new bits and the third the mask of bits to change; the result
  // shows the flags after the change.
  EXPECT_EQ(BASS_ChannelFlags(h, BASS_STREAM_AUTOFREE, BASS_STREAM_AUTOFREE) & BASS_STREAM_AUTOFREE,
            BASS_STREAM_AUTOFREE);
  EXPECT_EQ(BASS_ChannelFlags(h, 0, BASS_STREAM_AUTOFREE) & BASS_STREAM_AUTOFREE, 0u);
  BASS_StreamFree(h);
}

struct TChannelSyncLog {
  HSTREAM channel = 0;
  std::vector<std::pair<int, QWORD>> calls;  // (tag, position in bytes when called)
  // JumpSync needs a real position here; the default of all ones lies past the end of the file.
  QWORD jumpTo = ~QWORD(0);
};

void LogSync(HSYNC, DWORD channel, DWORD, void* user) {
  auto* log = static_cast<TChannelSyncLog*>(user);
  log->calls.emplace_back(0, BASS_ChannelGetPosition(channel, BASS_POS_BYTE));
}

void JumpSync(HSYNC, DWORD channel, DWORD, void* user) {
  auto* log = static_cast<TChannelSyncLog*>(user);
  // Logged before the jump, so the entry holds the position where the sync fired.
  log->calls.emplace_back(1, BASS_ChannelGetPosition(channel, BASS_POS_BYTE));
  BASS_ChannelSetPosition(channel, log->jumpTo, BASS_POS_BYTE);
}

TEST_F(ChannelTest, PositionSyncRunsExactlyAtItsFrameWhateverTheBlockSize) {
  // Blocks of 1, 64, 1000 and 65536 frames. Frame 1001 is no multiple of the last three, so there
  // the sync has to fire inside a block.
  for (DWORD block : {8u, 64u * 8, 1000u * 8, 65536u * 8}) {
    SCOPED_TRACE(block);
    HSTREAM h = Open();
    TChannelSyncLog log;
    BASS_ChannelSetSync(h, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 1001 * 8, &LogSync, &log);
    // Set second but due at frame 0, so it is the first entry in the log.
    BASS_ChannelSetSync(h, BASS_SYNC_POS | BASS_SYNC_ONETIME, 0, &LogSync, &log);
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &LogSync, &log);
    EXPECT_EQ(DecodeAll(h, block), fAll);
    ASSERT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[0].second, 0u);
    EXPECT_EQ(log.calls[1].second, 1001u * 8);
    EXPECT_EQ(log.calls[2].second, QWORD(test::kFrames) * 8);
    // Replayed from the start: the one-time sync is gone, the others run again.
    log.calls.clear();
    ASSERT_TRUE(BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE));
    DecodeAll(h, block);
    // The position sync and the end sync.
    EXPECT_EQ(log.calls.size(), 2u);
    BASS_StreamFree(h);
  }
}

TEST_F(ChannelTest, SyncThatSetsThePositionLoopsSampleExactly) {
  // Loop-out at 30000, loop-in at 5000, taken once: the output is [0, 30000) + [5000, end).
  HSTREAM h = Open();
  TChannelSyncLog log;
  log.jumpTo = 5000 * 8;
  // One-time, because a lasting sync would jump back at each pass and DecodeAll would never
  // return.
  BASS_ChannelSetSync(h, BASS_SYNC_POS | BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME, 30000 * 8, &JumpSync, &log);
  // Two floats a frame: 60000 elements are frames 0 to 29999, and the rest starts at element
  // 10000, which is frame 5000. The whole is 30000 + 105250 = 135250 frames.
  std::vector<float> expected(fAll.begin(), fAll.begin() + 60000);
  expected.insert(expected.end(), fAll.begin() + 10000, fAll.end());
  EXPECT_EQ(DecodeAll(h, 4096 * 8), expected);

  // An end sync that rewinds makes an endless loop; the pull goes on through the end.
  ASSERT_TRUE(BASS_ChannelSetPosition(h, QWORD(test::kFrames - 10) * 8, BASS_POS_BYTE));
  log.jumpTo = 0;
  HSYNC end = BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &JumpSync, &log);
  std::vector<float> buf(30 * 2);
  // Starting 10 frames before the end, 30 frames take the last 10 and then the first 20 of the
  // file. The second part begins at element 20 of the buffer.
  ASSERT_EQ(BASS_ChannelGetData(h, buf.data(), 30 * 8), 30u * 8);
  EXPECT_EQ(0, std::memcmp(buf.data(), fAll.data() + (test::kFrames - 10) * 2, 10 * 8));
  EXPECT_EQ(0, std::memcmp(buf.data() + 20, fAll.data(), 20 * 8));
  EXPECT_TRUE(BASS_ChannelRemoveSync(h, end));
  EXPECT_FALSE(BASS_ChannelRemoveSync(h, end));
  EXPECT_EQ(BASS_ErrorGetCode(), beHandle);
  BASS_StreamFree(h);
}

TEST_F(ChannelTest, SyncArgumentsAreChecked) {
  HSTREAM h = Open();
  EXPECT_EQ(BASS_ChannelSetSync(h, 99, 0, &LogSync, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalType);
  EXPECT_EQ(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalParam);
  // LogSync would dereference its null user pointer, so the channel is freed without a pull that
  // could run it.
  HSYNC a = BASS_ChannelSetSync(h, BASS_SYNC_META, 0, &LogSync, nullptr);
  HSYNC b = BASS_ChannelSetSync(h, BASS_SYNC_DOWNLOAD, 0, &LogSync, nullptr);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
  BASS_StreamFree(h);
}

TEST_F(ChannelTest, FreeWhileAnotherThreadPullsIsSafe) {
  // Repeated because the free may come before the first pull, during one or between two, as the
  // threads happen to run.
  for (int round = 0; round < 20; ++round) {
    HSTREAM h = Open();
    std::thread puller([h] {
      std::vector<float> buf(2048);
      // The loop ends on the error value, which comes from the freed handle or from the end of the
      // file.
      while (BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4)) != 0xFFFFFFFF) {
      }
    });
    EXPECT_TRUE(BASS_StreamFree(h));
    puller.join();
    // The puller's failed call sets the error code of its own thread only; this thread still has
    // the success of the free.
    EXPECT_EQ(BASS_ErrorGetCode(), beOK);
  }
}

}  // namespace
}  // namespace tarvok
