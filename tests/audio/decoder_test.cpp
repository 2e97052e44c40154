// Decoding channels: lengths against ffprobe, exact seeking, user file procedures and bad input.
#include <fcntl.h>

#include <cstring>
#include <fstream>

#include "audio/bass_tools.h"
#include "audio_fixtures.h"
#include "classes/stream.h"

namespace tarvok {
namespace {

using test::DecodeAll;
using test::ErrorDB;
using test::TFixture;

// Each test runs once per format name; the parameter picks the fixture file and Open makes a new
// decoding channel over it. The class does not free channels, so every test frees the handles it
// opens.
class DecoderTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The fixture is kept by address, not copied. An entry with an empty name means the file is
    // missing; the fatal assertion in SetUp then keeps the test body from running with an unusable
    // path.
    fFixture = &test::FixtureNamed(GetParam());
    ASSERT_FALSE(fFixture->name.empty()) << test::MissingFixture(GetParam());
  }
  // Googletest allows ASSERT macros only in functions that return void, so a failed open is
  // recorded with EXPECT and the handle 0 still goes back to the caller.
  HSTREAM Open(DWORD flags = 0) {
    // The float flag fixes samples at 4 bytes. With two channels a frame is 8 bytes, and all
    // conversions between bytes and frames in these tests rest on that.
    HSTREAM h = BASS_StreamCreateFile(false, fFixture->path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | flags);
    EXPECT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
    return h;
  }
  const TFixture* fFixture = nullptr;
};

// Checks the length twice: as reported after opening, and again after decoding to the end, when it
// must equal what was really delivered.
TEST_P(DecoderTest, FormatAndLengthMatchTheProbe) {
  const int64_t probe = test::ProbeFrames(fFixture->path);
  ASSERT_GT(probe, 0);
  for (DWORD flags : {0u, BASS_STREAM_PRESCAN}) {
    SCOPED_TRACE(flags ? "prescan" : "no prescan");
    HSTREAM h = Open(flags);
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(info.chans, 2u);
    EXPECT_TRUE(info.flags & BASS_SAMPLE_FLOAT);
    // Bytes to frames: 44100 stereo float frames are 352800 bytes, and 352800 / 8 gives 44100
    // again.
    const int64_t length = int64_t(BASS_ChannelGetLength(h, BASS_POS_BYTE) / 8);
    // Before decoding, formats not marked exact may be off by up to one codec frame either way.
    if (fFixture->exact)
      EXPECT_EQ(length, probe);
    else
      EXPECT_LE(std::abs(length - probe), fFixture->codecFrame);
    // DecodeAll returns interleaved samples, two per frame. The error code is read straight after
    // it, because a further BASS call could replace the code that tells why decoding stopped.
    const int64_t decoded = int64_t(DecodeAll(h).size() / 2);
    EXPECT_EQ(BASS_ErrorGetCode(), beEnded);
    // Whatever length was reported at opening, after the end it must agree with the frames
    // delivered, and so must the position.
    EXPECT_EQ(int64_t(BASS_ChannelGetLength(h, BASS_POS_BYTE) / 8), decoded);
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), QWORD(decoded) * 8);
    if (fFixture->exact) {
      EXPECT_EQ(decoded, test::kFrames);
    }
    EXPECT_LE(std::abs(decoded - probe), fFixture->codecFrame);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_TRUE(BASS_StreamFree(h));
  }
}

// Decodes the whole file once as the reference, then seeks to each target on one channel and
// compares the data there with the same slice of the reference.
TEST_P(DecoderTest, SeekEqualsDecodingFromStartAndDropping) {
  HSTREAM ref = Open();
  const std::vector<float> all = DecodeAll(ref);
  BASS_StreamFree(ref);
  const int64_t total = int64_t(all.size() / 2);
  // Keeps the fixed targets in range: the farthest, 77777, plus a read of 4096 frames ends at
  // 81873, and total - 5000 stays positive.
  ASSERT_GT(total, 100000);

  // One channel visits the targets in this order, so that every way of seeking is taken: inside the
  // decoded frame, short hops forward, long jumps forward and back, the start and the very end.
  const int64_t targets[] = {1, 1151, 1152, 77777, 3000, 100, 0, 44101, 1000, total - 5000, 60000, 12345, total};
  for (DWORD flags : {BASS_STREAM_PRESCAN, 0u}) {
    SCOPED_TRACE(flags ? "prescan" : "no prescan");
    HSTREAM h = Open(flags);
    std::vector<float> got(4096 * 2);
    for (int64_t n : targets) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(BASS_ChannelSetPosition(h, QWORD(n) * 8, BASS_POS_BYTE)) << BASS_ErrorGetCode();
      EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), QWORD(n) * 8);
      DWORD bytes = BASS_ChannelGetData(h, got.data(), DWORD(got.size() * 4));
      // The end itself is a valid position, but a read there yields the error value and not a
      // count of 0 bytes.
      if (n == total) {
        EXPECT_EQ(bytes, 0xFFFFFFFFu);
        continue;
      }
      // Counted in floats, limited to what is left. At total - 5000 there are 5000 frames left and
      // 4096 are asked for, so the read is still full: 8192 floats, 32768 bytes.
      const size_t count = std::min<size_t>(got.size(), size_t(total - n) * 2);
      ASSERT_EQ(bytes, count * 4);
      // Exact formats must match bit for bit after a seek; the others may differ from the straight
      // decode by an error below -80 dB. Frame n starts at float n * 2, so target 1151 compares
      // from float 2302.
      if (fFixture->exact) {
        EXPECT_EQ(0, std::memcmp(got.data(), all.data() + n * 2, count * 4));
      } else {
        EXPECT_LT(ErrorDB(all.data() + n * 2, got.data(), count), -80.0);
      }
    }
    BASS_StreamFree(h);
  }
}

// Googletest numbers the instances in this order, so a failure ending in /0 is wav and one ending
// in /5 is m4a.
INSTANTIATE_TEST_SUITE_P(Formats, DecoderTest, ::testing::Values("wav", "flac", "mp3cbr", "mp3vbr", "ogg", "m4a"));

// User file procedures over a byte string that hand out short and uneven reads.
struct TShortReadSource {
  // Must stay the first member: the tests initialise the struct with the file's bytes alone and
  // leave the rest at their defaults.
  std::string data;
  size_t pos = 0;
  size_t calls = 0;
  size_t failAfter = SIZE_MAX;  // bytes after which reads fail
  // Set by the close procedure, so a test can see when the channel lets go of its source.
  bool closed = false;
};

// The user pointer must be a live TShortReadSource until the channel is freed, since close writes
// to it.
const BASS_FILEPROCS kShortReadProcs = {
    [](void* u) { static_cast<TShortReadSource*>(u)->closed = true; },
    [](void* u) -> QWORD { return static_cast<TShortReadSource*>(u)->data.size(); },
    [](void* buffer, DWORD length, void* u) -> DWORD {
      auto* s = static_cast<TShortReadSource*>(u);
      if (s->pos >= s->failAfter) return 0xFFFFFFFF;
      // Sizes depend only on the call count, so runs repeat: 1, 38, 75 and so on up to 1000 at the
      // 28th call, then 37. The caller's length and the remaining data cap them; at the end of the
      // data the result is 0.
      size_t n = std::min<size_t>({length, 1 + (s->calls++ * 37) % 1000, s->data.size() - s->pos});
      std::memcpy(buffer, s->data.data() + s->pos, n);
      s->pos += n;
      return DWORD(n);
    },
    [](QWORD offset, void* u) {
      auto* s = static_cast<TShortReadSource*>(u);
      // An offset equal to the size is accepted; the next read then returns 0 bytes.
      if (offset > s->data.size()) return false;
      s->pos = size_t(offset);
      return true;
    },
};

TEST(DecoderProcs, ShortReadsDecodeTheSameSamplesAsTheFile) {
  for (const char* name : {"flac", "mp3vbr", "ogg", "m4a"}) {
    const TFixture& f = test::FixtureNamed(name);
    // Records the failure and goes on, so one missing fixture does not hide the results of the
    // other formats.
    if (f.name.empty()) {
      ADD_FAILURE() << test::MissingFixture(name);
      continue;
    }
    SCOPED_TRACE(name);
    HSTREAM file = BASS_StreamCreateFile(false, f.path.c_str(), 0, 0, BASS_STREAM_DECODE);
    const std::vector<float> expected = DecodeAll(file);
    BASS_StreamFree(file);

    TShortReadSource src{test::ReadFile(f.path)};
    HSTREAM h = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_STREAM_DECODE, &kShortReadProcs, &src);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    // Both channels decode from the start without a seek, so the samples must be equal even for
    // formats not marked exact.
    EXPECT_EQ(DecodeAll(h), expected);
    // Seeking through the procedures as well.
    ASSERT_TRUE(BASS_ChannelSetPosition(h, 20000 * 8, BASS_POS_BYTE));
    std::vector<float> part(1000 * 2);
    // 8000 bytes are 1000 stereo float frames. They start at frame 20000, which is float 40000 of
    // the reference.
    ASSERT_EQ(BASS_ChannelGetData(h, part.data(), 8000), 8000u);
    if (f.exact)
      EXPECT_EQ(0, std::memcmp(part.data(), expected.data() + 40000, 8000));
    else
      EXPECT_LT(ErrorDB(expected.data() + 40000, part.data(), part.size()), -80.0);
    // Neither reaching the end nor seeking may close the source; only freeing the channel does.
    EXPECT_FALSE(src.closed);
    BASS_StreamFree(h);
    EXPECT_TRUE(src.closed);
  }
}

TEST(DecoderProcs, DataThatCannotSeekDecodesInOrder) {
  // Neither size nor seeking, as with data that is still arriving.
  const BASS_FILEPROCS procs = {nullptr, [](void*) -> QWORD { return 0; }, kShortReadProcs.read,
                                [](QWORD, void*) { return false; }};
  for (const char* name : {"mp3vbr", "ogg", "flac"}) {
    const TFixture& f = test::FixtureNamed(name);
    if (f.name.empty()) {
      ADD_FAILURE() << test::MissingFixture(name);
      continue;
    }
    SCOPED_TRACE(name);
    HSTREAM file = BASS_StreamCreateFile(false, f.path.c_str(), 0, 0, BASS_STREAM_DECODE);
    const std::vector<float> expected = DecodeAll(file);
    BASS_StreamFree(file);
    TShortReadSource src{test::ReadFile(f.path)};
    // Prescan is asked for although the source cannot seek; opening must succeed all the same.
    HSTREAM h = BASS_StreamCreateFileUser(STREAMFILE_BUFFER, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN, &procs, &src);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    // Past the first codec frame, so that going back needs the data again.
    std::vector<float> head(5000 * 2);
    // 40000 bytes are 5000 frames, or 10000 floats, well beyond one MP3 frame of 1152.
    ASSERT_EQ(BASS_ChannelGetData(h, head.data(), 40000), 40000u);
    EXPECT_FALSE(BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ErrorGetCode(), bePosition);
    // Forward is possible: decoding and dropping.
    ASSERT_TRUE(BASS_ChannelSetPosition(h, 8000 * 8, BASS_POS_BYTE));
    // The channel stood at frame 5000 and dropped 3000 frames to reach 8000, so this begins at
    // float 16000 of the reference. It also shows that the refused seek left the channel usable.
    std::vector<float> rest = DecodeAll(h);
    EXPECT_EQ(0, std::memcmp(head.data(), expected.data(), head.size() * 4));
    // Must come before the comparison and the subtraction below: a shorter result would be read
    // past its end, and the unsigned difference would wrap.
    ASSERT_GE(rest.size() + 16000, expected.size());
    EXPECT_EQ(0, std::memcmp(rest.data(), expected.data() + 16000, (expected.size() - 16000) * 4));
    // FFmpeg trims an MP3 encoder's end padding only when it can seek to read the file's end.
    const size_t extra = rest.size() + 16000 - expected.size();
    EXPECT_LE(extra, std::string(name) == "mp3vbr" ? 1152u * 2 : 0u);
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), QWORD(rest.size() + 16000) * 4);
    BASS_StreamFree(h);
  }
}

// A stream over a byte string whose reads may raise after a given number of bytes.
class TTestStream : public TInterfacedObject, public IStream {
 public:
  TTestStream(std::string data, size_t raiseAfter) : fData(std::move(data)), fRaiseAfter(raiseAfter) {}
  void Lock() override {}
  void Unlock() override {}
  // The result is clamped to the data: with 100 bytes, moving 20 on from 90 gives 100. Read relies
  // on this, as its subtraction would wrap if fPos passed the size.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? int64_t(fPos) : int64_t(fData.size());
    fPos = size_t(std::clamp<int64_t>(base + offset, 0, int64_t(fData.size())));
    return int64_t(fPos);
  }
  int32_t Read(void* buffer, int32_t count) override {
    // Tested on the position before reading, so a read that starts below the limit is delivered
    // whole even if it crosses it. Seeking back below the limit makes reads work again.
    if (fPos >= fRaiseAfter) throw EOSError("read failed", 5);
    size_t n = std::min<size_t>(size_t(count), fData.size() - fPos);
    std::memcpy(buffer, fData.data() + fPos, n);
    fPos += n;
    return int32_t(n);
  }
  int64_t GetSize() override { return int64_t(fData.size()); }

 private:
  std::string fData;
  size_t fPos = 0;
  size_t fRaiseAfter;
};

TEST(DecoderProcs, StreamFileProcsReadAStreamAndARaisingStreamEndsWithAnError) {
  // Big enough that a read fails long after the opening reads.
  const TFixture& f = test::FixtureNamed("wav");
  ASSERT_FALSE(f.name.empty()) << test::MissingFixture("wav");
  const std::string bytes = test::ReadFile(f.path);
  HSTREAM file = BASS_StreamCreateFile(false, f.path.c_str(), 0, 0, BASS_STREAM_DECODE);
  const std::vector<float> expected = DecodeAll(file);
  BASS_StreamFree(file);

  // SIZE_MAX is never reached, so this stream does not raise. The TRef keeps the object alive
  // while the channel uses the raw pointer.
  TRef<IStream> good = MakeRef<TTestStream>(bytes, SIZE_MAX);
  HSTREAM h = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_STREAM_DECODE, &StreamFileProcs, good.Get());
  ASSERT_NE(h, 0u);
  EXPECT_EQ(DecodeAll(h), expected);
  EXPECT_EQ(BASS_ErrorGetCode(), beEnded);
  BASS_StreamFree(h);

  TRef<IStream> bad = MakeRef<TTestStream>(bytes, bytes.size() / 2);
  h = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_STREAM_DECODE, &StreamFileProcs, bad.Get());
  ASSERT_NE(h, 0u);
  int ends = 0;
  // Counts end syncs: a failed read must end the channel just once, like a normal end. The counter
  // has to outlive the channel.
  BASS_ChannelSetSync(h, BASS_SYNC_END, 0, [](HSYNC, DWORD, DWORD, void* u) { ++*static_cast<int*>(u); }, &ends);
  const std::vector<float> partial = DecodeAll(h);
  // The code tells the two endings apart: beEnded for a complete file, beUnknown after the
  // exception.
  EXPECT_EQ(BASS_ErrorGetCode(), beUnknown);
  EXPECT_EQ(ends, 1);
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), expected.size());
  // What came before the failure is the file's own audio.
  EXPECT_EQ(0, std::memcmp(partial.data(), expected.data(), std::min(partial.size(), size_t(20000)) * 4));
  // The failure is lasting: even a request for no data reports it again until a seek restarts the
  // channel.
  EXPECT_EQ(BASS_ChannelGetData(h, nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(BASS_ErrorGetCode(), beUnknown);
  // A seek back restarts the channel; the failure comes again at the same place.
  EXPECT_TRUE(BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE));
  EXPECT_EQ(DecodeAll(h).size(), partial.size());
  BASS_StreamFree(h);
}

TEST(DecoderBadInput, OpenErrors) {
  test::TempDir dir;
  test::WriteFile(dir / "empty.mp3", "");
  test::WriteFile(dir / "text.mp3", "This is not audio at all.\nJust a few lines of text.\n");
  std::string noise(4096, '\0');
  // A fixed formula, so the bytes are the same on every run: 0, 221, 187 and so on. They form no
  // WAV header, so the file's name alone must not get it opened.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919u) >> 3);
  test::WriteFile(dir / "noise.wav", noise);
  struct TCase {
    std::string path;
    int code;
  } cases[] = {
      {(dir / "missing.flac").string(), beFileOpen},
      {dir.Path().string(), beFileOpen},
      {(dir / "empty.mp3").string(), beFileFormat},
      {(dir / "text.mp3").string(), beFileFormat},
      {(dir / "noise.wav").string(), beFileFormat},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BASS_StreamCreateFile(false, c.path.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), c.code);
  }
  EXPECT_EQ(BASS_StreamCreateFile(false, nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalParam);
  // The unknown system value 7 must be refused before any procedure is called, as each would
  // dereference the null user pointer.
  EXPECT_EQ(BASS_StreamCreateFileUser(7, 0, &kShortReadProcs, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beIllegalParam);
}

TEST(DecoderBadInput, TruncatedMP3DecodesWhatExistsWithAConsistentLength) {
  const TFixture& f = test::FixtureNamed("mp3vbr");
  ASSERT_FALSE(f.name.empty()) << test::MissingFixture("mp3vbr");
  test::TempDir dir;
  const std::string bytes = test::ReadFile(f.path);
  // The cut takes no account of MP3 frame borders, so it may fall inside a frame: 100000 bytes
  // would leave 60017.
  test::WriteFile(dir / "cut.mp3", bytes.substr(0, bytes.size() * 3 / 5 + 17));
  for (DWORD flags : {0u, BASS_STREAM_PRESCAN}) {
    SCOPED_TRACE(flags);
    HSTREAM h = BASS_StreamCreateFile(false, (dir / "cut.mp3").c_str(), 0, 0, BASS_STREAM_DECODE | flags);
    ASSERT_NE(h, 0u);
    const int64_t before = int64_t(BASS_ChannelGetLength(h, BASS_POS_BYTE) / 8);
    const int64_t delivered = int64_t(DecodeAll(h).size() / 2);
    EXPECT_EQ(BASS_ErrorGetCode(), beEnded);
    // Wide bounds around three fifths, because in a variable bitrate file the share of bytes is
    // not the share of playing time.
    EXPECT_GT(delivered, test::kFrames / 3);
    EXPECT_LT(delivered, test::kFrames * 4 / 5);
    EXPECT_EQ(int64_t(BASS_ChannelGetLength(h, BASS_POS_BYTE) / 8), delivered);
    // Only prescan has to know the shortened length before decoding, to within one MP3 frame.
    if (flags) {
      EXPECT_LE(std::abs(before - delivered), 1152);
    }
    // Positions up to the delivered length are valid; a stale estimate beyond it ends at the end.
    EXPECT_TRUE(BASS_ChannelSetPosition(h, QWORD(delivered - 100) * 8, BASS_POS_BYTE));
    // The last 100 frames are 200 floats. One frame past the end is refused below, which relies on
    // the length having been corrected by the full decode above.
    EXPECT_EQ(DecodeAll(h).size(), 200u);
    EXPECT_FALSE(BASS_ChannelSetPosition(h, QWORD(delivered + 1) * 8, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ErrorGetCode(), bePosition);
    BASS_StreamFree(h);
  }
}

TEST(DecoderMemory, MemoryAndFilePartsDecodeLikeTheFile) {
  const TFixture& f = test::FixtureNamed("flac");
  ASSERT_FALSE(f.name.empty()) << test::MissingFixture("flac");
  const std::string bytes = test::ReadFile(f.path);
  HSTREAM file = BASS_StreamCreateFile(false, f.path.c_str(), 0, 0, BASS_STREAM_DECODE);
  const std::vector<float> expected = DecodeAll(file);
  BASS_StreamFree(file);
  // The channel reads from the string's memory, which stays alive and unchanged until after the
  // free.
  HSTREAM mem = BASS_StreamCreateFile(true, bytes.data(), 0, bytes.size(), BASS_STREAM_DECODE);
  ASSERT_NE(mem, 0u);
  EXPECT_EQ(DecodeAll(mem), expected);
  BASS_StreamFree(mem);

  // The same file behind 1000 bytes of something else, opened with an offset.
  test::TempDir dir;
  test::WriteFile(dir / "wrapped.bin", std::string(1000, 'x') + bytes + std::string(500, 'y'));
  // Offset and length together must confine the decoder to the embedded file: ignoring the first
  // would show it the leading filler, ignoring the second the 500 bytes behind.
  HSTREAM part = BASS_StreamCreateFile(false, (dir / "wrapped.bin").c_str(), 1000, bytes.size(), BASS_STREAM_DECODE);
  ASSERT_NE(part, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(DecodeAll(part), expected);
  BASS_StreamFree(part);
}

}  // namespace
}  // namespace tarvok
