/*
 * Runs the album art service against real MP3 files and a real SQLite cache, and checks both what
 * it serves and how often it had to read a tag. Each test gets its own temporary folder with a
 * music folder and the AlbumArt.db cache. Files are copied in with a modification time in the
 * past, the service is asked for their artwork, and the cache is then inspected or altered through
 * a separate SQL connection. A counting subclass tells a cache hit from a tag read. The sample
 * files are made with ffmpeg once and shared, and the tests are skipped if that fails.
 */
#include "instance/album_art_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/sql_connection.h"
#include "instance/modules.h"
#include "services/test_tarvok_instance.h"
#include "support/peer_tools.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using test::Tool;

// The service with its tag reads counted.
class TCountingAlbumArtService : public TAlbumArtService {
 public:
  using TAlbumArtService::TAlbumArtService;
  // Atomic because ThreadsExtractAtOnce reaches ReadCover from several threads at once.
  std::atomic<int> Reads{0};

 protected:
  // The count goes up before the real read, so a read that finds no cover or fails is counted too.
  // A cache hit never gets here, which is what the tests use to recognise one.
  std::optional<TPicture> ReadCover(const std::string& iFilename) override {
    ++Reads;
    return TAlbumArtService::ReadCover(iFilename);
  }
};

// A tone without a cover, a small PNG, and the tone with the PNG as its front cover, made once.
struct TArtFiles {
  std::string Plain, Png, WithCover, PngBytes, Error;
};
const TArtFiles& ArtFiles() {
  // Static and declared before the files, so the folder outlives every test that copies from it.
  static test::TempDir dir;
  static const TArtFiles files = [] {
    TArtFiles f;
    // A failure is kept as text instead of leaving the initializer. An exception that escaped
    // would leave the static unset, and the next call would run ffmpeg all over again.
    try {
      f.Plain = (dir / "plain.mp3").string();
      Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:a",
            "libmp3lame", "-b:a", "64k", f.Plain});
      f.Png = (dir / "cover.png").string();
      Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1", f.Png});
      f.WithCover = (dir / "cover.mp3").string();
      // Both inputs are mapped and copied without re-encoding, so the embedded picture keeps the
      // exact bytes of the PNG and can be compared with PngBytes. The comment "Cover (front)" is
      // what makes ffmpeg write the picture as a front cover.
      Tool({"ffmpeg", "-v", "error", "-y", "-i", f.Plain, "-i", f.Png, "-map", "0", "-map", "1", "-c", "copy",
            "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)", f.WithCover});
      f.PngBytes = test::ReadFile(f.Png);
    } catch (const std::exception& e) {
      f.Error = e.what();
    }
    return f;
  }();
  return files;
}

// Sets the file's modification time iSeconds from now.
void SetFileAge(const std::string& iFile, int iSeconds) {
  // A negative number gives a time in the past: -3600 is an hour ago.
  fs::last_write_time(iFile, fs::file_time_type::clock::now() + std::chrono::seconds(iSeconds));
}

class AlbumArtServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves instance null, and GoogleTest still calls TearDown, hence the check
    // there.
    if (!ArtFiles().Error.empty()) GTEST_SKIP() << ArtFiles().Error;
    fs::create_directories(root / "config");
    fs::create_directories(root / "music");
    instance = test::TServicesTestInstance::Create(root.Path().string(), "");
  }
  void TearDown() override {
    if (instance) instance->Finalize();
  }
  // A copy of iSource in the music folder, changed an hour ago.
  std::string Copy(const std::string& iSource, const std::string& iName) {
    std::string target = (root / "music" / iName).string();
    fs::copy_file(iSource, target, fs::copy_options::overwrite_existing);
    // The cache compares the file's change time with the time its row was stored. Ageing the copy
    // keeps a row stored right afterwards clearly newer than the file, so a second request counts
    // as a hit.
    SetFileAge(target, -3600);
    return target;
  }
  TRef<TCountingAlbumArtService> Service() { return MakeRef<TCountingAlbumArtService>(instance); }
  // The cache rows: file name, last access text, size of the data.
  struct TRow {
    std::string Filename, LastAccess;
    int64_t Size;
  };
  std::vector<TRow> Rows() {
    // A connection separate from the service's, so the rows seen are those that really reached the
    // database file.
    TRef<ISQLConnection> db = CreateSQLConnection("DriverID=SQLite;Database=" + (root / "AlbumArt.db").string());
    TRef<ISQLResultSet> rows =
        db->PrepareStatement("SELECT filename, CAST(lastaccess AS TEXT), length(data) FROM albumart ORDER BY filename")
            ->ExecuteQueryPrepared();
    std::vector<TRow> result;
    while (rows->Next()) result.push_back({rows->GetString(1), rows->GetString(2), rows->GetInt(3)});
    return result;
  }
  void Sql(const std::string& iSQL) {
    CreateSQLConnection("DriverID=SQLite;Database=" + (root / "AlbumArt.db").string())
        ->PrepareStatement(iSQL)
        ->ExecuteUpdatePrepared();
  }
  test::TempDir root;
  TRef<test::TServicesTestInstance> instance;
};

// Follows one file through a miss, a hit and a stale row, with Reads going 1, 1, 2.
TEST_F(AlbumArtServiceTest, ReadsTheFrontCoverOnceAndAgainAfterTheFileChanges) {
  const std::string song = Copy(ArtFiles().WithCover, "song.mp3");
  auto service = Service();
  std::string mime;
  TRef<IInlineData> data;
  ASSERT_TRUE(service->ExtractArtwork(song, mime, data));
  EXPECT_EQ(mime, "image/png");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->AsString(), ArtFiles().PngBytes);
  EXPECT_EQ(service->Reads, 1);

  // From the cache: no tag read, the same picture.
  mime.clear();
  data = nullptr;
  ASSERT_TRUE(service->ExtractArtwork(song, mime, data));
  EXPECT_EQ(service->Reads, 1);
  EXPECT_EQ(mime, "image/png");
  EXPECT_EQ(data->AsString(), ArtFiles().PngBytes);

  // The row was stored an hour after the file's change; a change after the store makes it stale.
  std::vector<TRow> before = Rows();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].Filename, song);
  // The stored time has whole seconds only, so the row is moved back a minute. That makes the
  // file's new change time clearly later than the row, and the time written by the next store
  // strictly greater than this one. Local time is used to match what the service writes.
  Sql("UPDATE albumart SET lastaccess = datetime('now', 'localtime', '-1 minutes')");
  const std::string storedBefore = Rows()[0].LastAccess;
  SetFileAge(song, 0);
  ASSERT_TRUE(service->ExtractArtwork(song, mime, data));
  EXPECT_EQ(service->Reads, 2);
  EXPECT_EQ(data->AsString(), ArtFiles().PngBytes);
  std::vector<TRow> after = Rows();
  // Still one row: the new picture replaced the stale one instead of being added next to it.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GT(after[0].LastAccess, storedBefore);
  EXPECT_EQ(after[0].Size, static_cast<int64_t>(ArtFiles().PngBytes.size()));
}

TEST_F(AlbumArtServiceTest, ServesNoPictureWhereThereIsNone) {
  const std::string plain = Copy(ArtFiles().Plain, "plain.mp3");
  const std::string wav = (root / "music" / "tone.wav").string();
  Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.2", wav});
  auto service = Service();
  // Both outputs start out filled, to show that a request without a result clears them instead of
  // leaving an earlier picture in place.
  std::string mime = "stale";
  TRef<IInlineData> data = MakeRef<TInlineData>(instance).Get();
  EXPECT_FALSE(service->ExtractArtwork(plain, mime, data));
  EXPECT_EQ(mime, "");
  EXPECT_FALSE(data);
  // Nothing stored: the next request reads the tag again.
  EXPECT_FALSE(service->ExtractArtwork(plain, mime, data));
  EXPECT_EQ(service->Reads, 2);
  EXPECT_FALSE(service->ExtractArtwork(wav, mime, data));
  // The count stays at 2, so the WAV file was turned down without a tag read.
  EXPECT_EQ(service->Reads, 2);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(instance->LogTexts(lcWarning).empty());
}

TEST_F(AlbumArtServiceTest, OtherNamesAreServedWithoutTheCache) {
  auto service = Service();
  fs::remove(root / "AlbumArt.db");
  // A thread of its own would open its own connection, which would make the file again.
  std::thread worker([&] {
    for (const std::string& name : {std::string("http://radio/a.mp3"), std::string("ram:a.mp3"), std::string(""),
                                    std::string("dbserver:12")}) {
      std::string mime;
      TRef<IInlineData> data;
      EXPECT_FALSE(service->ExtractArtwork(name, mime, data)) << name;
    }
  });
  worker.join();
  // Neither the cache file nor a tag was touched, so these names are turned away before the
  // service opens a connection for the thread.
  EXPECT_FALSE(fs::exists(root / "AlbumArt.db"));
  EXPECT_EQ(service->Reads, 0);
}

TEST_F(AlbumArtServiceTest, LetterCaseMakesAnotherKey) {
  // The two names must be different files, so this needs a file system that tells letter case
  // apart.
  const std::string lower = Copy(ArtFiles().WithCover, "song.mp3");
  const std::string upper = Copy(ArtFiles().WithCover, "SONG.MP3");
  auto service = Service();
  std::string mime;
  TRef<IInlineData> data;
  EXPECT_TRUE(service->ExtractArtwork(lower, mime, data));
  EXPECT_TRUE(service->ExtractArtwork(upper, mime, data));
  EXPECT_EQ(service->Reads, 2);
  std::vector<TRow> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // SQLite compares text by bytes by default, so the capital S sorts before the small s.
  EXPECT_EQ(rows[0].Filename, upper);
  EXPECT_EQ(rows[1].Filename, lower);
}

TEST_F(AlbumArtServiceTest, PrunesRowsUnusedForThirtyDaysAtConstruction) {
  const std::string song = Copy(ArtFiles().WithCover, "song.mp3");
  {
    // The first service only fills the cache with one real row, which the statements below copy.
    // It is gone before the aged rows are added, so the pruning seen later is that of the second
    // service.
    auto service = Service();
    std::string mime;
    TRef<IInlineData> data;
    ASSERT_TRUE(service->ExtractArtwork(song, mime, data));
  }
  Sql("INSERT INTO albumart SELECT 'old', mimetype, datetime('now', 'localtime', '-31 days'), data FROM albumart");
  // By now the table holds two rows. Without the WHERE, the SELECT would return both and try to
  // insert 'recent' twice.
  Sql("INSERT INTO albumart SELECT 'recent', mimetype, datetime('now', 'localtime', '-29 days'), data FROM albumart"
      " WHERE filename <> 'old'");
  ASSERT_EQ(Rows().size(), 3u);
  // Constructing the service is the whole step, and the object is dropped at once. With a limit of
  // thirty days the 31-day row goes and the 29-day row stays.
  Service();
  std::vector<std::string> names;
  for (const TRow& row : Rows()) names.push_back(row.Filename);
  EXPECT_EQ(names, (std::vector<std::string>{song, "recent"}));
}

TEST_F(AlbumArtServiceTest, ThreadsExtractAtOnce) {
  std::vector<std::string> songs;
  for (int i = 0; i < 4; ++i) songs.push_back(Copy(ArtFiles().WithCover, "song" + std::to_string(i) + ".mp3"));
  auto service = Service();
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 4; ++i) {
          std::string mime;
          TRef<IInlineData> data;
          // Each thread starts at a different song, thread 1 with song1 and thread 3 with song3,
          // so misses on different files overlap while every thread still visits all four songs in
          // each round.
          if (service->ExtractArtwork(songs[(i + t) % 4], mime, data) && data->AsString() == ArtFiles().PngBytes)
            ++served;
        }
    });
  for (std::thread& thread : threads) thread.join();
  // Four threads, three rounds and four songs give 48 requests, and each must return the full
  // picture. Reads is not checked, since two threads may both miss the same song before either has
  // stored it.
  EXPECT_EQ(served, 4 * 3 * 4);
  EXPECT_EQ(Rows().size(), 4u);
  // The workers' connections ended with them; the one of the thread that made the service stays.
  EXPECT_EQ(service->ConnectionCount(), 1u);
  EXPECT_TRUE(instance->LogTexts(lcWarning).empty());
}

TEST_F(AlbumArtServiceTest, ServesALargeCoverWhole) {
  const std::string song = Copy(ArtFiles().Plain, "large.mp3");
  std::string big(10 * 1024 * 1024, '\0');
  // A varied pattern that includes zero bytes, so a copy that is cut short, shifted or ended at
  // the first zero does not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  {
    // The false skips reading the audio properties, which are not needed to edit the tag.
    TagLib::MPEG::File file(song.c_str(), false);
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setMimeType("image/jpeg");
    frame->setPicture(TagLib::ByteVector(big.data(), static_cast<unsigned>(big.size())));
    // A back cover first: only the front cover is served.
    auto* back = new TagLib::ID3v2::AttachedPictureFrame;
    back->setType(TagLib::ID3v2::AttachedPictureFrame::BackCover);
    back->setMimeType("image/png");
    back->setPicture(TagLib::ByteVector("back", 4));
    // The tag takes ownership of the frames added to it, so they are not deleted here.
    file.ID3v2Tag(true)->addFrame(back);
    file.ID3v2Tag(true)->addFrame(frame);
    ASSERT_TRUE(file.save());
  }
  // Saving set the change time to now. It is put back an hour so that the row stored in the first
  // pass is fresh for the second.
  SetFileAge(song, -3600);
  auto service = Service();
  for (int pass = 0; pass < 2; ++pass) {
    std::string mime;
    TRef<IInlineData> data;
    ASSERT_TRUE(service->ExtractArtwork(song, mime, data));
    EXPECT_EQ(mime, "image/jpeg");
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 10 MB strings on a mismatch.
    // Pass 0 reads the tag and pass 1 must get the same bytes from the cache.
    EXPECT_TRUE(data->AsString() == big) << "pass " << pass;
  }
  EXPECT_EQ(service->Reads, 1);
}

// Damaged files, an unusable cache: warnings, false, never an exception.
TEST_F(AlbumArtServiceTest, BadFilesAndCachesBecomeWarnings) {
  const std::string cover = test::ReadFile(ArtFiles().WithCover);
  const std::string truncated = (root / "music" / "truncated.mp3").string();
  // 200 bytes keep the start of the tag but cut it off long before its end.
  test::WriteFile(truncated, cover.substr(0, 200));
  const std::string corrupt = (root / "music" / "corrupt.mp3").string();
  // A tag header that claims 256 MB.
  test::WriteFile(corrupt, std::string("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10) + std::string(100, '\xff'));
  const std::string garbage = (root / "music" / "garbage.mp3").string();
  test::WriteFile(garbage, std::string(5000, 'x'));

  auto service = Service();
  for (const std::string& file : {truncated, corrupt, garbage, (root / "music" / "missing.mp3").string()}) {
    std::string mime;
    TRef<IInlineData> data;
    EXPECT_FALSE(service->ExtractArtwork(file, mime, data)) << file;
    EXPECT_FALSE(data) << file;
  }
  // The garbage file is not in this list: for it, the test asks only for false and no data.
  for (const std::string& file : {truncated, corrupt, (root / "music" / "missing.mp3").string()})
    EXPECT_TRUE(instance->Logged(lcWarning, "Error loading album art for " + file + ": ")) << file;
  EXPECT_TRUE(Rows().empty());

  // A damaged cache file.
  const std::string song = Copy(ArtFiles().WithCover, "song.mp3");
  // The old service is let go before its database is overwritten, so the next one starts with the
  // damaged file.
  service = nullptr;
  test::WriteFile(root / "AlbumArt.db", std::string(4096, 'z'));
  service = Service();
  // The constructor prunes, so the damage shows up there first, as a warning and with a service
  // that can still be called.
  EXPECT_TRUE(instance->Logged(lcWarning, "Error pruning album art cache: "));
  std::string mime;
  TRef<IInlineData> data;
  // The song itself has a good cover, but with an unusable cache the request fails instead of
  // falling back to the tag.
  EXPECT_FALSE(service->ExtractArtwork(song, mime, data));
  EXPECT_TRUE(instance->Logged(lcWarning, "Error loading album art for " + song + ": "));
}

TEST_F(AlbumArtServiceTest, ACacheThatCannotBeOpenedGivesWarnings) {
  // A folder where the cache file belongs: no database opens there, whoever runs the test.
  fs::create_directories(root / "AlbumArt.db");
  const std::string song = Copy(ArtFiles().WithCover, "song.mp3");
  auto service = Service();
  EXPECT_TRUE(instance->Logged(lcWarning, "Error pruning album art cache: "));
  std::string mime;
  TRef<IInlineData> data;
  // As with a damaged cache, the service can be constructed and called, but even a file with a
  // good cover gets false.
  EXPECT_FALSE(service->ExtractArtwork(song, mime, data));
  EXPECT_TRUE(instance->Logged(lcWarning, "Error loading album art for " + song + ": "));
}

TEST_F(AlbumArtServiceTest, TheCoreGUIModuleOwnsTheServiceFromInitializeToFinalize) {
  auto module = MakeRef<TCoreGUIModule>(TRef<IInstanceData>(instance.Get()));
  EXPECT_FALSE(module->GetAlbumArtService());
  module->Initialize();
  // Fetched through the module interface, the way a caller holding only an IModule would get it.
  TRef<IAlbumArtService> service = Supports<ICoreGUIModule>(TRef<IModule>(module.Get()))->GetAlbumArtService();
  ASSERT_TRUE(service);
  EXPECT_TRUE(fs::exists(root / "AlbumArt.db"));  // pruned once
  const std::string song = Copy(ArtFiles().WithCover, "song.mp3");
  std::string mime;
  TRef<IInlineData> data;
  EXPECT_TRUE(service->ExtractArtwork(song, mime, data));
  module->Finalize();
  // The module gives up its own reference in Finalize. The local one still keeps the object alive,
  // so this checks what the module hands out and not whether the service was destroyed.
  EXPECT_FALSE(module->GetAlbumArtService());
}

}  // namespace
}  // namespace tarvok
