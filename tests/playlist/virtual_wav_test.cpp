// Tests of virtual WAV files and silence data: the RF64 header byte for byte, reads across the
// header and the samples, whole-frame silence, creation errors and what outside readers make of it.
#include "playlist/virtual_wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "audio/bass_tools.h"
#include "classes/instance_data.h"
#include "classes/run_tool.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "services/file_data_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::ReadAll;
using test::TTestFileData;

// Data of a given size that reads as zeros, without holding it.
class TZeroData : public TInterfacedObject, public IFileData {
 public:
  // The size is just a number here, so tests can claim sizes beyond 4 GiB or close to the int64
  // limit without using memory.
  explicit TZeroData(int64_t iSize) : fSize(iSize) {}
  int64_t GetSize() override { return fSize; }
  int64_t GetDownloadPosition() override { return fSize; }
  void WaitForPosition(int64_t) override {}
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override {
    // Past this check at least one byte remains, so the count computed below is positive.
    if (iOffset < 0 || iOffset >= fSize || iCount <= 0) return 0;
    // The minimum is taken in 64 bits before narrowing. With 0x100000008 bytes left and 84 wanted
    // it gives 84; narrowing the remainder first would turn it into 8.
    const int32_t n = int32_t(std::min<int64_t>(iCount, fSize - iOffset));
    std::memset(iBuffer, 0, size_t(n));
    return n;
  }
  bool IsIncomplete() override { return false; }

 private:
  int64_t fSize;
};

// Bytes spelled out in the order they stand in the file.
std::string Concatenated(std::initializer_list<std::string> iParts) {
  std::string all;
  // The parts are strings built with explicit lengths, because the header literals contain zero
  // bytes and a plain C string would end at the first one.
  for (const std::string& p : iParts) all += p;
  return all;
}

// The header is 12 bytes of RF64 and WAVE, 40 of ds64, 24 of fmt and 8 of data, 84 in total. It
// must be readable in one call even when no sample data follows.
std::string Header(IFileData& iData) {
  std::string header(84, '\0');
  EXPECT_EQ(iData.Read(0, header.data(), 84), 84);
  return header;
}

// A pattern in which every byte position differs from its neighbours.
std::string Pattern(size_t iSize) {
  std::string s(iSize, '\0');
  // The cast keeps the low 8 bits: 7, 138, then 269 - 256 = 13. As 131 is odd, the sequence
  // repeats only after 256 bytes, so data shifted by fewer bytes is noticed.
  for (size_t i = 0; i < iSize; ++i) s[i] = char(i * 131 + 7);
  return s;
}

TEST(VirtualWAV, HeaderBytes) {
  struct Case {
    const char* Name;
    // A factory rather than a finished file, so creation runs inside the loop, under the trace
    // naming its case.
    std::function<TRef<TBaseVirtualWAVFile>()> Make;
    std::string Expected;
    int64_t Size;
  };
  // The 32-bit size fields hold FFFFFFFF and the real sizes stand in ds64. The RIFF size leaves
  // out the first 8 bytes of the file, so it is the data size + 84 - 8: 176,400 + 76 = 176,476.
  const Case cases[] = {
      {"one second of silence", [] { return TRef<TBaseVirtualWAVFile>(MakeRef<TSilenceFileData>(nullptr, 1.0)); },
       Concatenated({std::string("RF64\xFF\xFF\xFF\xFFWAVE", 12),
                     std::string("ds64\x20\x00\x00\x00", 8),
                     std::string("\x5C\xB1\x02\x00\x00\x00\x00\x00", 8),   // RIFF size 176,476
                     std::string("\x10\xB1\x02\x00\x00\x00\x00\x00", 8),   // data size 176,400
                     std::string(16, '\0'),                                  // sample count, table length, table
                     std::string("fmt \x10\x00\x00\x00", 8),
                     std::string("\x01\x00\x02\x00", 4),                     // PCM, 2 channels
                     std::string("\x44\xAC\x00\x00\x10\xB1\x02\x00", 8),   // 44100 Hz, 176,400 bytes/s
                     std::string("\x04\x00\x10\x00", 4),                     // block 4, 16 bits
                     std::string("data\xFF\xFF\xFF\xFF", 8)}),
       84 + 176400},
      {"float, 2 channels, 48 kHz over more than 4 GiB",
       [] {
         // The data size does not fit in 32 bits, so the upper halves of both ds64 sizes must be
         // 1. The RIFF size is 0x100000008 + 0x4C = 0x100000054.
         return TRef<TBaseVirtualWAVFile>(
             MakeRef<TVirtualWAVFile>(nullptr, MakeRef<TZeroData>(0x100000008ll), sfFloat, 2, 48000));
       },
       Concatenated({std::string("RF64\xFF\xFF\xFF\xFFWAVE", 12),
                     std::string("ds64\x20\x00\x00\x00", 8),
                     std::string("\x54\x00\x00\x00\x01\x00\x00\x00", 8),   // RIFF size 0x1_00000054
                     std::string("\x08\x00\x00\x00\x01\x00\x00\x00", 8),   // data size 0x1_00000008
                     std::string(16, '\0'),
                     std::string("fmt \x10\x00\x00\x00", 8),
                     std::string("\x03\x00\x02\x00", 4),                     // IEEE float, 2 channels
                     std::string("\x80\xBB\x00\x00\x00\xDC\x05\x00", 8),   // 48000 Hz, 384,000 bytes/s
                     std::string("\x08\x00\x20\x00", 4),                     // block 8, 32 bits
                     std::string("data\xFF\xFF\xFF\xFF", 8)}),
       84 + 0x100000008ll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TBaseVirtualWAVFile> file = c.Make();
    // Checks the table itself: a part given a wrong length stops here instead of showing up as a
    // header mismatch.
    ASSERT_EQ(c.Expected.size(), 84u);
    EXPECT_EQ(Header(*file), c.Expected);
    EXPECT_EQ(file->GetSize(), c.Size);
    // The download position counts the header too, so for complete data it equals the full size.
    EXPECT_EQ(file->GetDownloadPosition(), c.Size);
    EXPECT_FALSE(file->IsIncomplete());
  }
}

TEST(VirtualWAV, ReadsAcrossHeaderAndSamplesAtAnyOffset) {
  const std::string samples = Pattern(400);
  TRef<TVirtualWAVFile> file = MakeRef<TVirtualWAVFile>(nullptr, MakeRef<TTestFileData>(samples), sfFloat, 1, 8000);
  const std::string whole = Header(*file) + samples;
  ASSERT_EQ(ReadAll(*file, 7), whole);
  // The whole is 84 + 400 = 484 bytes. The offsets sit on and beside both borders, 84 and 484, and
  // 600 lies past the end. Offset 83 with count 2 takes the last header byte and the first sample
  // byte.
  for (int64_t offset : {0, 1, 2, 83, 84, 85, 301, 483, 484, 485, 600}) {
    for (int32_t count : {1, 2, 83, 84, 85, 333, 1000}) {
      std::string got(size_t(count), '\0');
      const int32_t n = file->Read(offset, got.data(), count);
      // Cuts the buffer to what was read, so a short read is compared by its length too. Offset
      // 301 with count 333 must give 484 - 301 = 183 bytes.
      got.resize(size_t(std::max(n, 0)));
      // The offset is limited to the size because substr throws beyond it; at the size itself it
      // gives the empty string expected there.
      EXPECT_EQ(got, whole.substr(size_t(std::min<int64_t>(offset, int64_t(whole.size()))), size_t(count)))
          << "offset " << offset << " count " << count;
    }
  }
  char byte = 'x';
  EXPECT_EQ(file->Read(-1, &byte, 1), 0);
  EXPECT_EQ(file->Read(0, &byte, 0), 0);
  // Neither refused read may touch the buffer.
  EXPECT_EQ(byte, 'x');
}

TEST(VirtualWAV, HeaderKeepsTheSizeSeenAtCreation) {
  TRef<TTestFileData> data = MakeRef<TTestFileData>(Pattern(8));
  TRef<TVirtualWAVFile> file = MakeRef<TVirtualWAVFile>(nullptr, data, sf16bit, 1, 8000);
  const std::string before = Header(*file);
  data->Append(Pattern(12));
  // The data size in the header still says 8, although the source now holds 20 bytes; GetSize and
  // the reads below follow the growth.
  EXPECT_EQ(Header(*file), before);
  EXPECT_EQ(file->GetSize(), 84 + 20);
  // Pattern starts over at its first byte, so the appended part has to be compared as a second
  // pattern, not as part of Pattern(20).
  EXPECT_EQ(ReadAll(*file).substr(84), Pattern(8) + Pattern(12));
}

TEST(SilenceFileData, WholeFramesOnly) {
  struct Case {
    double Duration;
    int64_t DataSize;
  };
  // The byte count is duration × 176,400 truncated, then rounded down to whole 4-byte frames.
  const Case cases[] = {
      {1.0, 176400}, {0.5, 88200},   {0.00001, 0},     {0.0001, 16},  {1.00001, 176400},
      {2.5, 441000}, {0.0, 0},       {-3.0, 0},        {3600.0, 635040000},
  };
  // For 0.0001 s, 17.64 is cut to 17 and then to 16, four frames. For 1.00001 s, 176,401 goes down
  // to 176,400. A negative duration counts as empty and does not raise.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Duration);
    TRef<TSilenceFileData> silence = MakeRef<TSilenceFileData>(nullptr, c.Duration);
    EXPECT_EQ(silence->GetSampleDataSize(), c.DataSize);
    EXPECT_EQ(silence->GetSize(), 84 + c.DataSize);
    const std::string header = Header(*silence);
    int64_t dataSize, riffSize;
    // In the header the RIFF size starts at byte 20 and the data size at byte 28. Copying avoids
    // reading an int64 from an address that may not be aligned for it.
    std::memcpy(&riffSize, header.data() + 20, 8);
    std::memcpy(&dataSize, header.data() + 28, 8);
    EXPECT_EQ(dataSize, c.DataSize);
    EXPECT_EQ(riffSize, c.DataSize + 76);
  }
}

TEST(SilenceFileData, Reads) {
  TRef<TSilenceFileData> silence = MakeRef<TSilenceFileData>(nullptr, 1.0);
  // Filled with 'x' so that the zeros found afterwards must have been written by the read.
  std::string got(200, 'x');
  ASSERT_EQ(silence->Read(0, got.data(), 200), 200);
  EXPECT_EQ(got.substr(0, 84), Header(*silence));
  EXPECT_EQ(got.substr(84), std::string(116, '\0'));
  const int64_t end = 84 + 176400;
  got.assign(100, 'x');
  EXPECT_EQ(silence->Read(end, got.data(), 100), 0);
  EXPECT_EQ(silence->Read(end + 1000, got.data(), 100), 0);
  // A read that runs over the end is shortened to the 10 bytes left; one that starts at the end or
  // later gives 0.
  EXPECT_EQ(silence->Read(end - 10, got.data(), 100), 10);
  EXPECT_EQ(got.substr(0, 10), std::string(10, '\0'));
}

TEST(VirtualWAV, ImpossibleFormatsRaiseAtCreation) {
  struct Case {
    const char* Name;
    std::function<void()> Make;
  };
  auto wav = [](TSampleFormat f, int32_t channels, int32_t rate) {
    // Returns a function holding copies of the arguments, so creation happens only when the check
    // calls it and an exception is caught there.
    return [=] { MakeRef<TVirtualWAVFile>(nullptr, MakeRef<TZeroData>(16), f, channels, rate); };
  };
  // Block alignment must fit 16 bits: 16384 float channels × 4 and 32768 channels × 2 both give
  // 65,536, one too many. The byte rate must fit 32 bits: 16383 × 4 × 96,000 is 6,291,072,000.
  // INT64_MAX - 10 leaves no room for the 84 header bytes.
  const Case cases[] = {
      {"no channels", wav(sf16bit, 0, 44100)},
      {"negative channels", wav(sf16bit, -2, 44100)},
      {"float block alignment beyond 16 bits", wav(sfFloat, 16384, 8000)},
      {"16-bit block alignment beyond 16 bits", wav(sf16bit, 32768, 8000)},
      {"negative sample rate", wav(sfFloat, 2, -44100)},
      {"zero sample rate", wav(sfFloat, 2, 0)},
      {"bytes per second beyond 32 bits", wav(sfFloat, 16383, 96000)},
      {"unknown sample format", wav(TSampleFormat(7), 2, 44100)},
      {"sample data beyond int64", [] { MakeRef<TVirtualWAVFile>(nullptr, MakeRef<TZeroData>(INT64_MAX - 10), sf16bit, 2, 44100); }},
      {"silence of NaN", [] { MakeRef<TSilenceFileData>(nullptr, std::nan("")); }},
      {"silence of infinity", [] { MakeRef<TSilenceFileData>(nullptr, INFINITY); }},
      {"silence of 1e300 s", [] { MakeRef<TSilenceFileData>(nullptr, 1e300); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THROW(c.Make(), ERangeError);
  }
  // A missing source raises its own error type, apart from the range errors above.
  EXPECT_THROW(MakeRef<TVirtualWAVFile>(nullptr, TRef<IFileData>(), sf16bit, 2, 44100), EInvalidPointer);
  // The largest that fit still work.
  EXPECT_NO_THROW(wav(sfFloat, 16383, 8000)());
  EXPECT_NO_THROW(wav(sf16bit, 32767, 8000)());
}

// Writes a virtual WAV file through the stream a decoder reads, to a real file for outside tools.
std::string WriteOut(const test::TempDir& iDir, const std::string& iName, const TRef<IFileData>& iData) {
  TRef<IStream> stream = MakeRef<TFileDataStream>(iData);
  std::string bytes;
  char buffer[1000];
  // Only the bytes received are appended, and the loop ends at the first result of 0 or less. The
  // first 1000 bytes can span the header and the samples.
  for (int32_t got; (got = stream->Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(got));
  const std::string path = (iDir / iName).string();
  test::WriteFile(path, bytes);
  return path;
}

TEST(VirtualWAV, OutsideReadersAcceptTheFiles) {
  struct Case {
    const char* Name;
    TRef<IFileData> Data;
    std::string Probe;  // ffprobe's codec, rate, channels and duration
    std::string Samples;  // sox's sample count per channel
  };
  // The duration is frames divided by rate: 4 / 44,100 gives 0.000091 s, and 4800 × 8 bytes in
  // frames of 8 give 4800 / 48,000 = 0.1 s.
  const Case cases[] = {
      {"silence 1 s", MakeRef<TSilenceFileData>(nullptr, 1.0),
       "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\nduration=1.000000\n", "44100"},
      {"silence of 4 frames and a part", MakeRef<TSilenceFileData>(nullptr, 0.0001),
       "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\nduration=0.000091\n", "4"},
      {"float stereo 48 kHz", MakeRef<TVirtualWAVFile>(nullptr, MakeRef<TZeroData>(4800 * 8), sfFloat, 2, 48000),
       "codec_name=pcm_f32le\nsample_rate=48000\nchannels=2\nduration=0.100000\n", "4800"},
  };
  test::TempDir dir;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = WriteOut(dir, "file" + std::to_string(index++) + ".wav", c.Data);
    test::TToolResult probe = test::RunTool({"ffprobe", "-v", "error", "-show_entries",
                                             "stream=codec_name,sample_rate,channels,duration", "-of",
                                             "default=noprint_wrappers=1", path});
    // A tool that cannot be started fails the test here, before its empty result is compared.
    ASSERT_TRUE(probe.started) << "ffprobe is not installed";
    EXPECT_EQ(probe.exit_code, 0);
    EXPECT_EQ(probe.output, c.Probe);
    // -V1: sox warns that a float format chunk lacks its extension size, which the 84-byte header leaves
    // out; the file still reads.
    test::TToolResult sox = test::RunTool({"sox", "--i", "-V1", "-s", path});
    ASSERT_TRUE(sox.started) << "sox is not installed";
    EXPECT_EQ(sox.exit_code, 0);
    EXPECT_EQ(sox.output, c.Samples + "\n");
  }
}

// Decodes all of a channel as floats.
std::vector<float> DecodeAll(HSTREAM iHandle) {
  std::vector<float> all;
  std::vector<float> buffer(4096);
  for (;;) {
    // Lengths are in bytes, both in the request and in the result, hence the factor 4. The samples
    // arrive as floats only if the channel was created with BASS_SAMPLE_FLOAT.
    DWORD got = BASS_ChannelGetData(iHandle, buffer.data(), DWORD(buffer.size() * 4));
    // This value signals the end as well as an error, so a decoding failure shows up as too few
    // samples in the caller's size check.
    if (got == 0xFFFFFFFF) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + got / 4);
  }
  return all;
}

TEST(VirtualWAV, AudioLayerDecodesKnownSamplesBitExactly) {
  struct Case {
    TSampleFormat Format;
    int32_t Channels;
    int32_t Rate;
  };
  const Case cases[] = {{sfFloat, 2, 48000}, {sf16bit, 1, 22050}, {sf16bit, 2, 44100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Format("format %d, %d channels, %d Hz", int(c.Format), c.Channels, c.Rate));
    // A tenth of a second of samples spread over the whole range, both ends included.
    const size_t count = size_t(c.Rate / 10 * c.Channels);
    std::string raw;
    std::vector<float> expected;
    for (size_t i = 0; i < count; ++i) {
      if (c.Format == sfFloat) {
        const float v = i == 0 ? -1.0f : i == 1 ? 1.0f : std::sin(float(i) * 0.37f) * 0.999f;
        raw.append(reinterpret_cast<const char*>(&v), 4);
        expected.push_back(v);
      } else {
        // The low 16 bits are read as a signed number: i = 2 gives 15,838, while i = 5 gives
        // 39,595, which becomes -25,941.
        const int16_t v = i == 0 ? INT16_MIN : i == 1 ? INT16_MAX : int16_t((i * 7919) & 0xFFFF);
        raw.append(reinterpret_cast<const char*>(&v), 2);
        // Dividing a 16-bit value by a power of two is exact in a float, which is what allows the
        // bytewise comparison below. INT16_MIN becomes -1.0, and INT16_MAX stays just under 1.0.
        expected.push_back(float(v) / 32768.0f);
      }
    }
    TRef<IFileData> wav = MakeRef<TVirtualWAVFile>(nullptr, MakeRef<TTestFileData>(raw), c.Format, c.Channels, c.Rate);
    TRef<IStream> stream = MakeRef<TFileDataStream>(wav);
    // The callbacks get the stream as a raw pointer, so the local reference must outlive the
    // handle. As a decoding channel it plays nothing and hands out samples on request.
    HSTREAM h = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT,
                                          &StreamFileProcs, stream.Get());
    ASSERT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(info.freq, DWORD(c.Rate));
    EXPECT_EQ(info.chans, DWORD(c.Channels));
    const std::vector<float> decoded = DecodeAll(h);
    // Must stop the test on a mismatch, since the memcmp below reads the expected length from both
    // buffers.
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(decoded.data(), expected.data(), expected.size() * 4));
    BASS_StreamFree(h);
  }
}

}  // namespace
}  // namespace tarvok
