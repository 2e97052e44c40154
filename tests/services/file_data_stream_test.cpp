// Tests of the stream over file data: clamped seeks, reads at the end, and readers that wait for
// data still downloading.
#include "services/file_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "file_data_fixtures.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

using test::TTestFileData;

// Reads from and seeks in a TFileDataStream over data whose bytes follow from their index, so a
// piece read from the stream can be compared with the same slice of the source string. The
// single-threaded tests hand over all the data at the start. The download test keeps its own
// reference to the data object, so it can let bytes arrive while a reader thread is blocked inside
// Read. The stream has one position for all threads, and the threaded tests check that a Read or a
// Lock keeps another thread's Seek from changing it halfway.
std::string Pattern(size_t iSize) {
  std::string s(iSize, '\0');
  for (size_t i = 0; i < iSize; ++i) s[i] = char(i * 131 + 7);
  return s;
}

TEST(FileDataStream, SeekIsClampedToTheData) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t Start;
    int64_t Offset;
    TSeekOrigin Origin;
    int64_t Expected;
  };
  // From 500, kMax gives a sum that does not fit in int64_t, so that row checks that clamping
  // works without an overflow. Offsets from soEnd count from the size: 1000 - 10 = 990.
  const Case cases[] = {
      {0, 300, soBeginning, 300},   {0, -5, soBeginning, 0},    {0, 2000, soBeginning, 1000},
      {500, 100, soCurrent, 600},   {500, -1000, soCurrent, 0}, {500, kMax, soCurrent, 1000},
      {500, kMin, soCurrent, 0},    {0, -10, soEnd, 990},       {0, 5, soEnd, 1000},
      {0, kMin, soEnd, 0},          {700, 0, soCurrent, 700},
  };
  TRef<IStream> stream = MakeRef<TFileDataStream>(MakeRef<TTestFileData>(Pattern(1000)));
  EXPECT_EQ(stream->GetSize(), 1000);
  EXPECT_EQ(stream->Seek(0, soCurrent), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Start << " + " << c.Offset << " from " << int(c.Origin));
    // The position carries over from the previous row, so each row first sets its own start.
    stream->Seek(c.Start, soBeginning);
    EXPECT_EQ(stream->Seek(c.Offset, c.Origin), c.Expected);
    // A zero step from the current position reads it back without moving, which shows that the
    // clamped value was stored and not just returned.
    EXPECT_EQ(stream->Seek(0, soCurrent), c.Expected);
  }
}

TEST(FileDataStream, ReadsAdvanceAndStopAtTheEnd) {
  const std::string data = Pattern(1000);
  TRef<IStream> stream = MakeRef<TFileDataStream>(MakeRef<TTestFileData>(data));
  char buffer[100];
  stream->Seek(990, soBeginning);
  EXPECT_EQ(stream->Read(buffer, 100), 10);
  EXPECT_EQ(std::string(buffer, 10), data.substr(990));
  // At the end a read returns 0 at once and leaves the position at 1000.
  EXPECT_EQ(stream->Read(buffer, 100), 0);
  EXPECT_EQ(stream->Seek(0, soCurrent), 1000);
  stream->Seek(3, soBeginning);
  EXPECT_EQ(stream->Read(buffer, 0), 0);
  // Counts of zero or less read nothing and leave the position at 3, so the next read takes bytes
  // 3 to 7 and ends at 8.
  EXPECT_EQ(stream->Read(buffer, -4), 0);
  EXPECT_EQ(stream->Read(buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), data.substr(3, 5));
  EXPECT_EQ(stream->Seek(0, soCurrent), 8);
  EXPECT_THROW(MakeRef<TFileDataStream>(TRef<IFileData>()), EInvalidPointer);
}

TEST(FileDataStream, ReaderWaitsForDownloadingData) {
  const std::string data = Pattern(1000);
  // Ten bytes are there from the start and Arrive adds 200, which makes 210. The first read takes
  // 100 of them and leaves 110 for the second.
  TRef<TTestFileData> download = MakeRef<TTestFileData>(data, 10);
  TRef<IStream> stream = MakeRef<TFileDataStream>(download);

  std::string first(100, '\0');
  int32_t firstCount = -1;
  std::thread reader([&] { firstCount = stream->Read(first.data(), 100); });
  // The seeker may start only after the reader is blocked; if it ran first, it would see position
  // 0 instead of 100.
  download->AwaitWaiter();
  // A seek of another thread waits for the blocked read, then sees the position it left.
  std::atomic<bool> seekDone{false};
  int64_t seekPosition = -1;
  std::thread seeker([&] {
    seekPosition = stream->Seek(0, soCurrent);
    seekDone = true;
  });
  // Gives a seek that nothing holds back the time to finish. A slow machine cannot make the check
  // below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(seekDone.load());
  download->Arrive(200);
  reader.join();
  seeker.join();
  // The counts and positions are plain variables, so they are read only after the joins.
  EXPECT_EQ(firstCount, 100);
  EXPECT_EQ(first, data.substr(0, 100));
  EXPECT_EQ(seekPosition, 100);

  // The download ends early: the waiting reader gets what came.
  std::string rest(1000, '\0');
  int32_t restCount = -1;
  // The thread object can be used again because it was joined; assigning to a joinable one would
  // end the process.
  reader = std::thread([&] { restCount = stream->Read(rest.data(), 1000); });
  download->AwaitWaiter();
  download->Finish();
  reader.join();
  EXPECT_EQ(restCount, 110);
  EXPECT_EQ(rest.substr(0, 110), data.substr(100, 110));
  EXPECT_EQ(stream->GetSize(), 210);
}

TEST(FileDataStream, LockHoldsOtherThreadsOff) {
  TRef<IStream> stream = MakeRef<TFileDataStream>(MakeRef<TTestFileData>(Pattern(1000)));
  stream->Lock();
  std::atomic<bool> seekDone{false};
  std::thread other([&] {
    // Far from the 11 expected below, so a seek that slipped in would show in the position.
    stream->Seek(900, soBeginning);
    seekDone = true;
  });
  // One seek and read as a single step, with the lock taken again inside them.
  stream->Seek(10, soBeginning);
  char byte;
  EXPECT_EQ(stream->Read(&byte, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(seekDone.load());
  EXPECT_EQ(stream->Seek(0, soCurrent), 11);
  stream->Unlock();
  other.join();
  // The seek that was held back is not lost: it takes effect once the lock is released.
  EXPECT_EQ(stream->Seek(0, soCurrent), 900);
}

}  // namespace
}  // namespace tarvok
