// The WAV writer: blocks streamed into the file with the sizes completed at the end, and a target
// left untouched until the file is complete.
#include "audio/wav_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "test_util.h"

namespace tarvok {
namespace {

// Copies four bytes out in the host's byte order, which matches the little-endian header fields on
// a little-endian machine; memcpy avoids reading through a misaligned pointer.
uint32_t U32At(const std::string& iBytes, size_t iAt) {
  uint32_t v = 0;
  std::memcpy(&v, iBytes.data() + iAt, 4);
  return v;
}

TEST(WavWriter, BlocksAndTheSizesOfTheHeader) {
  test::TempDir dir;
  const auto file = dir / "take.wav";
  audio::TWavFileWriter wav(file, 44100, 2);
  const std::vector<float> first{0.5f, -0.5f, 0.25f, -0.25f}, second{1.0f, -1.0f};
  wav.Write(first.data(), 2);
  wav.Write(second.data(), 1);
  // A null pointer with zero frames has to be accepted and must leave the count at three.
  wav.Write(nullptr, 0);
  EXPECT_EQ(wav.Frames(), 3);
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing before the commit";
  wav.Commit();

  const std::string bytes = test::ReadFile(file);
  // The header takes 58 bytes and each stereo frame 2 * 4 = 8, so three frames give 58 + 24 = 82
  // bytes. The RIFF size leaves out its own first 8 bytes and reads 74.
  ASSERT_EQ(bytes.size(), 58u + 3 * 8);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(U32At(bytes, 24), 44100u);
  EXPECT_EQ(bytes.substr(38, 4), "fact");
  EXPECT_EQ(U32At(bytes, 46), 3u) << "frames";
  EXPECT_EQ(bytes.substr(50, 4), "data");
  EXPECT_EQ(U32At(bytes, 54), 3u * 8);
  std::vector<float> samples(6);
  std::memcpy(samples.data(), bytes.data() + 58, 24);
  EXPECT_EQ(samples, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f}));
}

TEST(WavWriter, WithoutCommitTheOldFileStaysAndNoTemporaryRemains) {
  test::TempDir dir;
  const auto file = dir / "take.wav";
  test::WriteFile(file, "the last good take");
  {
    // The inner scope destroys the writer without a commit, so the checks below see what its
    // destructor leaves behind.
    audio::TWavFileWriter wav(file, 48000, 1);
    const float block[4] = {};
    wav.Write(block, 4);
    // Four frames are already counted, so the largest permitted number on top of them exceeds the
    // limit. The block holds only four floats, which means the refusal must come before any sample
    // is read.
    EXPECT_THROW(wav.Write(block, audio::TWavFileWriter::MaxFrames(1)), ERangeError) << "past 4 GB";
  }
  EXPECT_EQ(test::ReadFile(file), "the last good take");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace
}  // namespace tarvok
