// Error texts, the check of a library call, option flags, speaker pairs and channel masks.
#include <gtest/gtest.h>

#include "audio/bass_tools.h"

namespace tarvok {
namespace {

// Checks the helpers that turn BASS error codes, option sets and speaker or channel numbers into
// texts and flag bits. Two tests walk tables of expected texts, and the flag test adds the edges
// of the accepted ranges. The test of BassCheck lets a real connection fail, so that the error
// code comes from the library itself. The tests share no state.
TEST(BassTools, ErrorTextTable) {
  const std::pair<int, const char*> table[] = {
      {1, "memory error (BASS error 1)"},
      {2, "can't open the file (BASS error 2)"},
      {3, "can't find a free sound driver (BASS error 3)"},
      {4, "the sample buffer was lost (BASS error 4)"},
      {5, "invalid handle (BASS error 5)"},
      {6, "unsupported sample format (BASS error 6)"},
      {7, "invalid position (BASS error 7)"},
      {8, "BASS_Init has not been successfully called (BASS error 8)"},
      {9, "BASS_Start has not been successfully called (BASS error 9)"},
      {14, "already initialized/paused/whatever (BASS error 14)"},
      {18, "can't get a free channel (BASS error 18)"},
      {19, "an illegal type was specified (BASS error 19)"},
      {20, "an illegal parameter was specified (BASS error 20)"},
      {21, "no 3D support (BASS error 21)"},
      {22, "no EAX support (BASS error 22)"},
      {23, "illegal device number (BASS error 23)"},
      {24, "not playing (BASS error 24)"},
      {25, "illegal sample rate (BASS error 25)"},
      {27, "the stream is not a file stream (BASS error 27)"},
      {29, "no hardware voices available (BASS error 29)"},
      {31, "the MOD music has no sequence data (BASS error 31)"},
      {32, "no internet connection could be opened (BASS error 32)"},
      {33, "couldn't create the file (BASS error 33)"},
      {34, "effects are not enabled (BASS error 34)"},
      {37, "requested data is not available (BASS error 37)"},
      {38, "the channel is a \"decoding channel\" (BASS error 38)"},
      {39, "a sufficient DirectX version is not installed (BASS error 39)"},
      {40, "connection timedout (BASS error 40)"},
      {41, "unsupported file format (BASS error 41)"},
      {42, "unavailable speaker (BASS error 42)"},
      {43, "invalid BASS version (used by add-ons) (BASS error 43)"},
      {44, "codec is not available/supported (BASS error 44)"},
      {45, "the channel/file has ended (BASS error 45)"},
      {2000, "ACM codec selection cancelled (BASS error 2000)"},
      {2100, "access denied (invalid password) (BASS error 2100)"},
      {4000, "Not a decoding channel (BASS error 4000)"},
      {4001, "BPM/Beat detection is in use (BASS error 4001)"},
      // Codes without a text of their own.
      {0, "BASS error 0"},
      {26, "BASS error 26"},
      {-1, "BASS error -1"},
      {46, "BASS error 46"},
  };
  // EXPECT goes on after a mismatch, and the appended code tells which row failed.
  for (const auto& [code, text] : table) EXPECT_EQ(BassErrorText(code), text) << code;
}

TEST(BassTools, CheckRaisesWithTheOperationAndTheThreadsErrorText) {
  EXPECT_NO_THROW(BassCheck("BASS_StreamCreateURL", true));
  // A URL that no server answers on: port 1 of this machine refuses the connection.
  HSTREAM h = BASS_StreamCreateURL("http://127.0.0.1:1/stream", 0, BASS_STREAM_DECODE, nullptr, nullptr);
  // Comparing the handle makes no BASS call, so the error code of the failed creation is still
  // there for BassCheck to read.
  EXPECT_EQ(h, 0u);
  try {
    BassCheck("BASS_StreamCreateURL", h != 0);
    // Without this the test would pass when nothing is thrown. An exception of another type is not
    // caught below and fails the test too.
    FAIL() << "no exception";
  } catch (const EBassAudio& e) {
    // The text is the operation, a colon and what BassErrorText gives for code 32.
    EXPECT_STREQ(e.what(), "BASS_StreamCreateURL: no internet connection could be opened (BASS error 32)");
  }
}

TEST(BassTools, FlagConversions) {
  EXPECT_EQ(BassOptionsToCreateFlags(0), 0u);
  // Options without a creation flag add no bits and raise nothing.
  EXPECT_EQ(BassOptionsToCreateFlags(OptionBit(boPitching) | OptionBit(boCacheRemoteFiles)), 0u);
  EXPECT_EQ(BassOptionsToCreateFlags(OptionBit(boStreamPrescan) | OptionBit(boAsyncFileReading)),
            BASS_STREAM_PRESCAN | BASS_ASYNCFILE);
  // The device options follow the same rule: these two have no sample flag, the next two have one
  // each.
  EXPECT_EQ(DeviceOptionsToSampleFlags(OptionBit(bnpdoForceMultichannel) | OptionBit(bnpdoKeepOpen)), 0u);
  EXPECT_EQ(DeviceOptionsToSampleFlags(OptionBit(bnpdoSampleSoftware) | OptionBit(bnpdoSampleFloat)),
            BASS_SAMPLE_SOFTWARE | BASS_SAMPLE_FLOAT);
  EXPECT_EQ(SpeakerFlags(0), 0u);
  // The number lands in the top byte: 2 shifted left by 24 bits is 0x02000000. 127 fills bits 24
  // to 30; 128 would reach bit 31 and is refused.
  EXPECT_EQ(SpeakerFlags(2), 0x02000000u);
  EXPECT_EQ(SpeakerFlags(127), 0x7F000000u);
  EXPECT_THROW(SpeakerFlags(128), ERangeError);
  EXPECT_EQ(ChannelMask(1), 1u);
  // Channels count from 1, so channel n sets bit n - 1: channel 6 gives 1 << 5, which is 0x20.
  // Channel 32 takes the top bit, and 0 and 33 have no bit in a 32-bit mask.
  EXPECT_EQ(ChannelMask(6), 0x20u);
  EXPECT_EQ(ChannelMask(32), 0x80000000u);
  EXPECT_THROW(ChannelMask(0), ERangeError);
  EXPECT_THROW(ChannelMask(33), ERangeError);
}

TEST(BassTools, SpeakerPairNames) {
  // Pair n covers speakers 2n - 1 and 2n, so pair 4 is 7/8. Pair 0 stands for no particular pair,
  // and from pair 4 on the name is just the numbers.
  const std::pair<int, const char*> table[] = {
      {0, "default"}, {1, "front (1/2)"}, {2, "rear (3/4)"}, {3, "sub/center (5/6)"}, {4, "7/8"}, {5, "9/10"},
  };
  for (const auto& [pair, name] : table) EXPECT_EQ(SpeakerPairName(pair), name);
}

}  // namespace
}  // namespace tarvok
