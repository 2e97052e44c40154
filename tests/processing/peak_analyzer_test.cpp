// Tests of the peak analyzer: its values against the definition, what GetData answers from memory
// while the worker computes, the decoder's duration, files that cannot be read, and stopping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "peak_fixtures.h"
#include "playlist/simple_items.h"
#include "processing/recent_peak_blocks.h"

namespace tarvok {
namespace {

using test::TPeakFixture;

using TPeakAnalyzerTest = TPeakFixture;

TEST_F(TPeakAnalyzerTest, LevelZeroOfTwoLevelsChangesAtTheMiddle) {
  const std::filesystem::path file = TwoLevels();
  TRef<IPeakAnalyzer> analyzer = Analyzer(Item(file.string()));
  TSingleArray values(4096);
  ASSERT_TRUE(Complete(*analyzer, 0, 409.6, values));  // 4096 values over 10 s: level 0 as it is
  EXPECT_EQ(analyzer->GetState(), pasReady);
  for (size_t i = 0; i < 4096; ++i) ASSERT_NEAR(values[i], i < 2048 ? 0.5 : 0.25, 0.01) << "value " << i;
}

TEST_F(TPeakAnalyzerTest, AChunkAfterASeekEqualsTheSameChunkOfAScanFromTheStart) {
  // Noise, so that every value differs; a WAV at level 6 and an MP3 at level 5.
  const std::filesystem::path wav = Sox("noise.wav", {"synth", "1", "whitenoise", "vol", "0.8"});
  const std::filesystem::path mp3 = Mp3("noise.mp3", Sox("long_noise.wav", {"synth", "20", "whitenoise", "vol", "0.8"}));
  struct Case {
    std::filesystem::path File;
    int Level;
    int64_t Index;
    double Tolerance;  // a lossy decoder resumes after a seek within its own noise
  };
  for (const Case& c : {Case{wav, 6, 37, 0}, Case{mp3, 5, 21, 2e-3}}) {
    SCOPED_TRACE(c.File.filename().string());
    int chans = 0;
    const std::vector<float> floats = test::DecodeWhole(c.File, chans);
    const TPeakData expected = test::ReferenceChunk(floats, chans, c.Level, c.Index);
    TRef<TFilePlaylistItem> item = Item(c.File.string(), 1.0);
    TRef<IPeakAnalyzer> analyzer = Analyzer(item);
    // One value per level value, from the chunk's first: the resolution makes the level's count.
    const double duration = double(floats.size() / size_t(chans)) / 44100.0;
    item->SetDuration(duration);
    const double count = double(int64_t(PEAKDATA_LENGTH) << c.Level);
    double resolution = count / duration;
    while (std::ceil(duration * resolution) > count) resolution = std::nextafter(resolution, 0.0);
    TSingleArray values(PEAKDATA_LENGTH);
    ASSERT_TRUE(Complete(*analyzer, double(c.Index * PEAKDATA_LENGTH) / resolution + 1e-9, resolution, values));
    int differing = 0;
    for (size_t j = 0; j < values.size(); ++j)
      if (std::fabs(values[j] - expected[j]) > c.Tolerance && differing++ < 5)
        ADD_FAILURE() << "value " << j << ": " << values[j] << " against " << expected[j];
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(TPeakAnalyzerTest, GetDataAnswersFromMemoryWhileTheWorkerComputes) {
  const std::filesystem::path file = TwoLevels();
  TRef<TFilePlaylistItem> item = Item(file.string());
  TRef<IPeakAnalyzer> analyzer = Analyzer(item);
  test::TNotificationCount notes(*Instance->GetMessageDispatcher(), *analyzer);

  // A fresh analyzer has nothing: zeros and false; one pass of the worker, one "DATA_READY".
  TSingleArray level0(4096, 7.0f);
  EXPECT_FALSE(analyzer->GetData(0, 409.6, level0));
  EXPECT_THAT(level0, ::testing::Each(0.0f));
  ASSERT_TRUE(test::WaitFor([&] { return notes.Of("DATA_READY") > 0; }, 30000));
  EXPECT_TRUE(analyzer->GetData(0, 409.6, level0));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(notes.Of("DATA_READY"), 1);

  // One level finer: each coarse value stands for two fine ones at once; the fine ones are asked for.
  TSingleArray level1(8192);
  EXPECT_FALSE(analyzer->GetData(0, 819.2, level1));
  for (size_t k = 0; k < 8192; ++k) ASSERT_EQ(level1[k], level0[k / 2]) << "value " << k;
  ASSERT_TRUE(Complete(*analyzer, 0, 819.2, level1));

  // One level coarser from a complete view, with no block of the coarser level (a new analyzer
  // without the cached level 0): means of pairs, complete, nothing computed.
  analyzer->ClearCache();
  TRef<IPeakAnalyzer> zoomed = Analyzer(item);
  test::TNotificationCount zoomedNotes(*Instance->GetMessageDispatcher(), *zoomed);
  ASSERT_TRUE(Complete(*zoomed, 0, 819.2, level1));
  ASSERT_TRUE(test::WaitFor([&] { return zoomedNotes.Of("DATA_READY") > 0; }, 30000));
  const int before = zoomedNotes.Of("DATA_READY");
  TSingleArray coarse(4096);
  EXPECT_TRUE(zoomed->GetData(0, 409.6, coarse));
  for (size_t k = 0; k < 4096; ++k) ASSERT_FLOAT_EQ(coarse[k], (level1[2 * k] + level1[2 * k + 1]) / 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(zoomedNotes.Of("DATA_READY"), before);

  // Past the end of the item: 0.
  TSingleArray tail(100, 7.0f);
  EXPECT_TRUE(analyzer->GetData(9.9, 409.6, tail));
  const int64_t first = int64_t(409.6 * 9.9);
  for (int64_t i = 0; i < 100; ++i)
    if (first + i >= 4096) EXPECT_EQ(tail[size_t(i)], 0.0f) << i;
    else EXPECT_GT(tail[size_t(i)], 0.2f) << i;

  // An item of no duration: true, and the array stays as it was.
  item->SetDuration(0);
  TSingleArray untouched(10, 7.0f);
  EXPECT_TRUE(analyzer->GetData(0, 100, untouched));
  EXPECT_THAT(untouched, ::testing::Each(7.0f));
}

TEST_F(TPeakAnalyzerTest, AnotherAnalyzerOfTheFileTakesTheBlocksMadeLatelyUntilTheFileChanges) {
  const std::filesystem::path file = TwoLevels();
  // Level 1 of 10 s: 5 s a block, far too short for the persistent cache.
  TSingleArray first(8192), second(8192);
  ASSERT_TRUE(Complete(*Analyzer(Item(file.string())), 0, 819.2, first));
  TRef<IPeakAnalyzer> again = Analyzer(Item(file.string()));
  ASSERT_TRUE(Complete(*again, 0, 819.2, second));
  EXPECT_EQ(second, first);
  EXPECT_EQ(again->GetState(), pasUninitialized) << "the file was not even opened";

  // The file changed: its blocks are made afresh from the new audio.
  const std::filesystem::path quiet = Sox("quiet10.wav", {"synth", "10", "sine", "1000", "vol", "0.25"});
  std::filesystem::copy_file(quiet, file, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(10));
  TRef<IPeakAnalyzer> changed = Analyzer(Item(file.string()));
  ASSERT_TRUE(Complete(*changed, 0, 819.2, second));
  EXPECT_EQ(changed->GetState(), pasReady);
  EXPECT_NEAR(second[100], 0.25, 0.01);
}

TEST(TRecentPeakBlocks, KeepsTheMostRecentlyUsedBlocksOfTheirFileDate) {
  TRecentPeakBlocks recent(2);
  TPeakData a{}, b{}, c{}, out{};
  a.fill(1);
  b.fill(2);
  c.fill(3);
  recent.Put("file:///a", 10, 0, 0, a);
  recent.Put("file:///a", 10, 1, 0, b);
  ASSERT_TRUE(recent.Get("file:///a", 10, 0, 0, out));  // now the most recent
  recent.Put("file:///b", 10, 0, 0, c);                  // the least recent goes
  EXPECT_FALSE(recent.Get("file:///a", 10, 1, 0, out));
  ASSERT_TRUE(recent.Get("file:///a", 10, 0, 0, out));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_FALSE(recent.Get("file:///b", 11, 0, 0, out)) << "made from another date of the file";
  EXPECT_FALSE(recent.Get("file:///b", 10, 0, 0, out)) << "and dropped for it";
  recent.Put("file:///b", 10, 0, 0, c);
  recent.Forget("file:///a");
  EXPECT_EQ(recent.Count(), 1u);
  EXPECT_TRUE(recent.Get("file:///b", 10, 0, 0, out));
}

TEST_F(TPeakAnalyzerTest, TheDecoderSetsTheDurationAndUnreadableFilesGiveFullBars) {
  const std::filesystem::path tone = Sox("tone.wav", {"synth", "3.25", "sine", "440"});
  const std::filesystem::path kept = Root / "kept.wav";  // another file: the first one's block is cached
  std::filesystem::copy_file(tone, kept);
  const std::filesystem::path garbage = Root / "garbage.mp3";
  test::WriteFile(garbage, std::string(50000, '\x5a'));
  const std::filesystem::path truncated = Root / "truncated.mp3";
  const std::filesystem::path whole = Mp3("whole.mp3", Sox("six.wav", {"synth", "6", "sine", "440"}));
  test::WriteFile(truncated, test::ReadFile(whole).substr(0, size_t(std::filesystem::file_size(whole) / 2)));
  struct Case {
    const char* What;
    std::string Filename;
    TPlaylistItemOptions Options;
    TPeakAnalyzerState State;
    double Duration;  // after the first block, from 1.0 before it
    double Tolerance = 0.001;
  };
  const std::vector<Case> cases = {
      {"a WAV file", tone.string(), {}, pasReady, SoxDuration(tone)},
      {"a WAV file whose duration is kept", kept.string(), {pioDontUpdateDuration}, pasReady, 1.0},
      {"half an MP3 file", truncated.string(), {}, pasReady, SoxDuration(whole) / 2, 0.1},
      {"no audio", garbage.string(), {}, pasError, 1.0},
      {"an unreachable URL", "http://127.0.0.1:9/none.mp3", {}, pasError, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TRef<TFilePlaylistItem> item = Item(c.Filename, 1.0, c.Options);
    TRef<IPeakAnalyzer> analyzer = Analyzer(item);
    TSingleArray values(1000);
    ASSERT_TRUE(Complete(*analyzer, 0, 1000, values));
    EXPECT_EQ(analyzer->GetState(), c.State);
    EXPECT_NEAR(item->GetDuration(), c.Duration, c.Tolerance);
    if (c.State == pasError) {
      EXPECT_THAT(values, ::testing::Each(1.0f));
    } else {
      EXPECT_GT(*std::max_element(values.begin(), values.end()), 0.5f);
    }
  }
  EXPECT_THAT(Rows(), ::testing::Not(::testing::Contains(::testing::HasSubstr("garbage")))) << "never cached";
  EXPECT_THAT(Rows(), ::testing::Not(::testing::Contains(::testing::HasSubstr("http"))));
}

TEST_F(TPeakAnalyzerTest, OnlyFileItemsCanBeAnalyzed) {
  TRef<IPeakAnalyzer> analyzer = CreateFactoryObject<IPeakAnalyzer>(Instance->GetFactory());
  TRef<TBreakPlaylistItem> item = MakeRef<TBreakPlaylistItem>(Data());
  try {
    analyzer->Initialize(TRef<IPlaylistItem>(item.Get()));
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "BassPeakAnalyzer: Invalid item class: Break");
  }
}

TEST_F(TPeakAnalyzerTest, DestroyingDuringAComputationReturnsPromptly) {
  const std::filesystem::path file = Sox("long.wav", {"synth", "600", "sine", "440"});
  TRef<IPeakAnalyzer> analyzer = Analyzer(Item(file.string(), 600));
  TSingleArray values(4096);
  analyzer->GetData(0, 4096 / 600.0, values);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto start = std::chrono::steady_clock::now();
  analyzer = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace tarvok
