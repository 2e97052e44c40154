// Tests of the multi-item source, rendered offline at 48 kHz on 48 kHz fixtures so that frames are
// exact: entries at their offsets, positioning, fades and envelopes, failsafe silence, the logging
// of audible runs, regions (and a region container played on them), following a changed playlist,
// scheduling errors and the read-ahead path.
#include "sound/multi_item_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "playlist/envelope.h"
#include "playlist/file_playlist_item.h"
#include "playlist/region_container_item.h"
#include "sound/mixing_outputs.h"
#include "source_fixtures.h"
#include "support/sanitized_build.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int kRenderRate = 48000;
// Adding 0.5 before the truncating cast rounds to the nearest frame, so a product a hair under a
// whole number still names the intended frame: F(10.5) is 504000. The cast truncates toward zero,
// so this holds for times from zero up.
constexpr int64_t F(double iSeconds) { return int64_t(iSeconds * kRenderRate + 0.5); }

// A physical output rendered by the test: one 48 kHz mixer of the given channels.
class TOutput48 : public TUpdateObject, public virtual IAudioDeviceAccess {
 public:
  TOutput48(const TRef<IInstanceData>& iInstance, int iChannels)
      : TUpdateObject(iInstance),
        fChannels(iChannels),
        fMixer(BASS_Mixer_StreamCreate(kRenderRate, DWORD(iChannels), 0)) {}
  // The mixer belongs to this object. ReleaseDevice leaves it alone, so it lives until the last
  // reference to the output goes.
  ~TOutput48() override { BASS_StreamFree(fMixer); }
  // Each caller gets the same mixer whatever index it passes, so what several sources put into it
  // comes out summed in one Render.
  DWORD AcquireDevice(int) override { return fMixer; }
  void ReleaseDevice(int) override {}
  TRef<ILevelInfo> GetLevelInfo(int) override { return nullptr; }
  // Pulls the next iFrames frames; a later call goes on where the last one ended. Samples are
  // interleaved: channel c of frame f is at f * Channels() + c, which is why the stereo tests
  // index with 2 * frame.
  std::vector<float> Render(int64_t iFrames) { return audio::RenderFrames(fMixer, iFrames, 480); }
  int Channels() const { return fChannels; }

 private:
  int fChannels;
  DWORD fMixer;
};

// Records the logger's item reports as "START <title>" and "STOP <title> <seconds>". The reports
// arrive on the thread that plays, under the source's lock: the titles are read when the lines are
// taken, as a real logging target reads its items on a thread of its own.
struct TLogRecorder {
  struct TReport {
    bool Start;
    // The reference keeps the item alive until Take reads its title, even if the source has gone
    // by then.
    TRef<IPlaylistItem> Item;
    double Seconds;
  };
  // The queue has to exist before its handle can be given to the logger as an observer. The
  // callback captures this, so the recorder must stay where it is while the queue exists.
  TLogRecorder(test::TSourceWorld& iWorld) : World(iWorld) {
    Handle = World.Instance->GetMessageDispatcher()->CreateQueue(
        [this](const TRef<IBaseMessage>& m) {
          const std::string& type = m->GetMessageType();
          if (type != "ITEM_START" && type != "ITEM_STOP") return;
          // Data value 3, the seconds heard, is read for stops alone; a start carries 0.0, which
          // Take leaves out of its line.
          TReport report{type == "ITEM_START", Supports<IPlaylistItem>(m->GetData(0).AsInterface()),
                         type == "ITEM_STOP" ? m->GetData(3).AsDouble() : 0.0};
          // Reports arrive on the playing thread while Take may run on the test's thread, so both
          // touch the list under Lock.
          std::lock_guard guard(Lock);
          Reports.push_back(std::move(report));
          IDs.push_back(m->GetData(2).AsString());
        },
        true);
    World.Instance->GetLogger()->AddObserver(Handle);
  }
  // The reverse of the constructor: the logger forgets the handle first, so it is not left
  // reporting to a queue that has been deleted.
  ~TLogRecorder() {
    World.Instance->GetLogger()->RemoveObserver(Handle);
    World.Instance->GetMessageDispatcher()->DeleteQueue(Handle);
  }
  // Hands over the reports since the last call and empties the list, so each expectation covers
  // just its own stretch of playing. Settling first lets reports still under way arrive.
  std::vector<std::string> Take() {
    World.Settle();
    std::vector<TReport> reports;
    {
      std::lock_guard guard(Lock);
      IDs.clear();
      // The list is swapped out under the lock and turned into text after it is released, so
      // reading titles does not hold up a playing thread that wants to add a report.
      reports = std::exchange(Reports, {});
    }
    std::vector<std::string> lines;
    for (const TReport& r : reports) {
      // An object that is not a playlist item shows as "?" instead of crashing the test. A stop of
      // A after one and a half seconds becomes "STOP A 1.500".
      std::string line = (r.Start ? "START " : "STOP ") + (r.Item ? r.Item->GetTitle() : "?");
      if (!r.Start) line += Format(" %.3f", r.Seconds);
      lines.push_back(line);
    }
    return lines;
  }
  // A reference, not an owner: the world must outlive the recorder, whose destructor still uses
  // it.
  test::TSourceWorld& World;
  TMessageHandle Handle = 0;
  std::mutex Lock;
  std::vector<TReport> Reports;
  std::vector<std::string> IDs;
};

struct MultiSource : ::testing::Test {
  test::TSourceWorld World;
  test::TempDir Files;
  // Numbers the files so that a test can make several without one overwriting another that is
  // already in use.
  int FileCount = 0;

  TRef<TOutput48> Output(int iChannels = 2) { return MakeRef<TOutput48>(World.Data(), iChannels); }
  // The device spans all channels of the output, and iRegions divides them: four channels in two
  // regions put region 1 on channels 2 and 3. A non-zero iBufferMs selects the read-ahead path.
  TRef<TBassMixerPlaybackDevice> Device(const TRef<TOutput48>& iParent, int iRegions = 1, DWORD iBufferMs = 0) {
    return MakeRef<TBassMixerPlaybackDevice>(
        World.Data(), TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(iParent.Get()),
                                            .ChannelOffset = 0,
                                            .ChannelCount = iParent->Channels(),
                                            .RegionCount = iRegions,
                                            .DeviceClass = "TEST",
                                            .ID = "TEST:48",
                                            .DisplayName = "Test output",
                                            .Summary = "",
                                            .SourceBufferMs = iBufferMs});
  }
  // A 48 kHz stereo float file: iValue throughout, or (iRamp) frame f holding f / 1e6.
  std::string Wav(double iSeconds, float iValue, bool iRamp = false) {
    const std::string path = (Files / ("f" + std::to_string(FileCount++) + ".wav")).string();
    std::vector<float> samples(size_t(F(iSeconds)) * 2, iValue);
    // The ramp writes each frame's own number into the sound, so a rendered sample tells which
    // file frame it came from: frame 96000 reads 0.096. It overwrites iValue on both channels.
    if (iRamp)
      for (size_t f = 0; f < samples.size() / 2; ++f) samples[2 * f] = samples[2 * f + 1] = float(f) / 1e6f;
    test::WriteFloatWav(path, kRenderRate, 2, samples);
    return path;
  }
  TRef<IPlaylistItem> File(const std::string& iPath, const std::string& iTitle = "entry") {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(World.Data());
    item->SetFilename(iPath);
    item->SetTitle(iTitle);
    item->SetDuration(99);  // the decoded length replaces it
    return TRef<IPlaylistItem>(item.Get());
  }
  struct TEntry {
    TRef<IPlaylistItem> Item;
    double Offset;
    uint8_t Region = 0;
  };
  TRef<IMultiPlaylist> Mix(std::initializer_list<TEntry> iEntries) {
    TRef<IMultiPlaylist> mix = CreateMultiPlaylist(World.Data());
    for (const TEntry& e : iEntries) mix->AddItem(e.Item, e.Offset, false, e.Region, 0);
    return mix;
  }
  // Builds through the device, as a caller would. Without iAllRegions the source is asked for
  // region 0 alone; with it, the entries' own regions choose the channels.
  TRef<TBassMultiAudioSource> Build(const TRef<TBassMixerPlaybackDevice>& iDevice, const TRef<IMultiPlaylist>& iMix,
                                    bool iFailsafe = false, const TRef<IPlaylistItem>& iContainer = nullptr,
                                    bool iAllRegions = false) {
    TSetOfByte regions;
    regions.set(0);
    TRef<IMultiAudioSource> source = iAllRegions ? iDevice->BuildMultiRegionSource(iContainer, iMix, iFailsafe)
                                                 : iDevice->BuildMultiSource(iContainer, iMix, regions, iFailsafe);
    // Observing starts before playback, so that notifications such as EOF can be collected with
    // World.Take.
    World.Observe(source.Get());
    // The tests need methods of the concrete class, such as GetItemInfo and GetMixerChannel. A
    // source of another type would give a null reference here.
    return TRef<TBassMultiAudioSource>(dynamic_cast<TBassMultiAudioSource*>(source.Get()));
  }
};

// Root-mean-square level of channel iChannel over a window, in dB of full scale.
double LevelDB(const std::vector<float>& iOut, int iChans, int iChannel, int64_t iFrom, int64_t iCount) {
  // The window must lie inside iOut, as nothing checks the index. A constant 0.5 gives about -6.02
  // dB.
  double sum = 0;
  for (int64_t f = iFrom; f < iFrom + iCount; ++f) {
    const double v = iOut[size_t(f * iChans + iChannel)];
    sum += v * v;
  }
  // The floor of 1e-12 keeps the logarithm finite: pure silence measures -240 dB, which is why
  // tests for silence can ask for less than -200.
  return 20 * std::log10(std::max(1e-12, std::sqrt(sum / double(iCount))));
}

// The level of a window on a channel that sounds throughout it, as LevelDB measures it. In a
// sanitizer's build a pull may find an entry's channel taken by a preempted thread and play silence
// for that period: there the periods the output lost (runs of at least 64 silent frames) are left
// out, and what sounds must still be most of the window.
double SoundingLevelDB(const std::vector<float>& iOut, int iChans, int iChannel, int64_t iFrom, int64_t iCount) {
  if (!test::kSanitizedBuild) return LevelDB(iOut, iChans, iChannel, iFrom, iCount);
  // Silent means exactly zero, so quiet sound still counts as sound.
  const auto silent = [&](int64_t t) { return iOut[size_t(t * iChans + iChannel)] == 0.0f; };
  double sum = 0;
  int64_t counted = 0;
  for (int64_t f = iFrom; f < iFrom + iCount;) {
    // Frames up to the next lost period are summed, then the zeros of that period are skipped.
    // Shorter silent runs stay in the sum and lower the level, as they should.
    const int64_t lost = test::FirstLostPeriod(f, iFrom + iCount, silent, [](int64_t) { return true; });
    for (; f < lost; ++f) {
      const double v = iOut[size_t(f * iChans + iChannel)];
      sum += v * v;
      ++counted;
    }
    while (f < iFrom + iCount && silent(f)) ++f;
  }
  // Without this check a few surviving frames at the right level would pass: of a window of 24000
  // frames, more than 12000 must sound.
  EXPECT_GT(counted, iCount / 2) << "the output lost most of the window";
  // The divisor is at least 1, so a window in which nothing sounded yields -240 dB and not a
  // division by zero.
  return 20 * std::log10(std::max(1e-12, std::sqrt(sum / double(std::max<int64_t>(counted, 1)))));
}

// The first entry fills 0 to 4 s and the second 10 to 14 s, so there is a gap of silence to check
// between them, and the duration is the end of the last entry.
TEST_F(MultiSource, EntriesPlayAtTheirOffsetsAndPositioningJoinsThemPartWay) {
  TRef<IPlaylistItem> first = File(Wav(4.0, 0.25f)), second = File(Wav(4.0, 0.0f, true));
  TRef<TOutput48> output = Output();
  TRef<TBassMultiAudioSource> source = Build(Device(output), Mix({{first, 0.0}, {second, 10.0}}));
  EXPECT_DOUBLE_EQ(first->GetDuration(), 4.0);  // the decoded length
  EXPECT_DOUBLE_EQ(source->GetDuration(), 14.0);
  EXPECT_DOUBLE_EQ(source->FindPreviousOffset(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(source->FindNextOffset(0, 0), 10.0);
  // The second argument is a lead in seconds taken off the start found: 10 - 3 = 7.
  EXPECT_DOUBLE_EQ(source->FindNextOffset(0, 3), 7.0);

  source->Start();
  std::vector<float> out = output->Render(F(10.5));
  // The last frame of the first entry and the one after it are checked as a pair, which pins its
  // end to a single frame.
  EXPECT_EQ(out[2 * (F(4.0) - 1)], 0.25f);
  EXPECT_EQ(out[2 * F(4.0)], 0.0f);
  EXPECT_EQ(out[2 * (F(10.0) - 1)], 0.0f);
  // Frame 0 of the ramp holds zero and cannot be told from silence, so frame 1 is the earliest
  // that proves the start.
  EXPECT_EQ(out[2 * F(10.0) + 2], 1e-6f);  // the second's frame 1 lies at frame 480,001
  EXPECT_EQ(out[2 * F(10.0) + 200], 100e-6f);

  source->SetPosition(12.0);
  EXPECT_DOUBLE_EQ(source->GetPosition(), 12.0);
  EXPECT_DOUBLE_EQ(source->FindNextOffset(0, 0), 14.0);  // stops at the duration
  EXPECT_DOUBLE_EQ(source->FindPreviousOffset(0, 0), 10.0);
  EXPECT_DOUBLE_EQ(source->FindPreviousOffset(0, 20), 0.0);  // never before the first start
  out = output->Render(F(3.0));
  // Position 12 lies 2 s into the entry that starts at 10, so its file frame 96000 comes first.
  EXPECT_EQ(out[0], float(F(2.0)) / 1e6f);  // two seconds into the second, nothing of the first
  EXPECT_EQ(out[2 * (F(2.0) - 1)], float(F(4.0) - 1) / 1e6f);
  EXPECT_EQ(out[2 * F(2.0)], 0.0f);
  EXPECT_THAT(World.Take(), ElementsAre("EOF"));  // reported once
}

// Each gain is given in decibels and they add up. A fade's midpoint halves the signal (-6.02 dB),
// so the file's own -6.02 becomes -12.04, and an envelope of -6 dB takes it to -18.04.
TEST_F(MultiSource, FadesAndTheItemsEnvelopeAddInDecibels) {
  struct Case {
    const char* Name;
    double CueIn, FadeIn, FadeOut, FadeDuration;
    float EnvelopeDB, AmplificationDB;
    double ProbeItemTime, ExpectedDB;
  };
  const double half = 20 * std::log10(0.5);  // the file's level
  const Case cases[] = {
      {"fade-out midpoint", 0, 0, 6, 2, 0, 0, 7.0, half - 6.02},
      {"fade-out with an envelope of -6 dB", 0, 0, 6, 2, -6, 0, 7.0, half - 12.02},
      {"fade-in from cue-in", 1, 3, 0, 0, 0, 0, 2.0, half - 6.02},
      {"fade-in start is silent", 1, 3, 0, 0, 0, 0, 1.0, -120},
      {"before the fade-out", 0, 0, 6, 2, 0, 0, 5.0, half},
      {"amplification", 0, 0, 0, 0, 0, 6, 5.0, half + 6},
  };
  const std::string path = Wav(10.0, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<IPlaylistItem> item = File(path);
    item->SetCuePosition(ptCueIn, c.CueIn);
    item->SetCuePosition(ptFadeIn, c.FadeIn);
    item->SetCuePosition(ptFadeOut, c.FadeOut);
    item->SetFadeDuration(c.FadeDuration);
    item->SetAmplification(c.AmplificationDB);
    if (c.EnvelopeDB != 0) {
      // Equal points at both ends of the file keep the envelope flat, so its share is the same
      // wherever the probe lies.
      item->GetVolumeEnvelope()->AddPoint(0.0, c.EnvelopeDB, "");
      item->GetVolumeEnvelope()->AddPoint(10.0, c.EnvelopeDB, "");
    }
    TRef<TOutput48> output = Output();
    TRef<TBassMultiAudioSource> source = Build(Device(output), Mix({{item, 0.0}}));
    source->Start();
    const std::vector<float> out = output->Render(F(10.0));
    // The source begins at the cue-in; 10 ms around the probe.
    const int64_t at = F(c.ProbeItemTime - c.CueIn);
    // Probe times count from the file's start, output from the cue-in: item time 2 with cue-in 1
    // is output frame 48000, measured over frames 47760 to 48239. A probe at the cue-in itself
    // would begin before frame 0, hence the clamp.
    const double level = LevelDB(out, 2, 0, std::max<int64_t>(0, at - 240), 480);
    // An expected -120 marks a probe for silence. The fade-in is already rising within the 10 ms
    // window, so the level is merely required to be low.
    if (c.ExpectedDB <= -120)
      EXPECT_LT(level, -30);
    else
      EXPECT_NEAR(level, c.ExpectedDB, 0.3);
  }
}

TEST_F(MultiSource, FailsafeTurnsAnEntryThatCannotOpenIntoSilence) {
  const std::string text = (Files / "notes.txt").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before an
  // item opens it.
  std::ofstream(text) << "not audio at all";
  struct Case {
    const char* Name;
    // A function rather than an item, so that the failsafe and the strict round each begin with an
    // item of their own.
    std::function<TRef<IPlaylistItem>()> Make;
  };
  const Case cases[] = {
      {"missing file", [&] { return File((Files / "missing.wav").string(), "missing"); }},
      {"text file", [&] { return File(text, "missing"); }},
      {"stream item", [&] {
         TRef<IPlaylistItem> item(World.Item(0).Get());
         item->SetTitle("missing");
         return item;
       }},
  };
  const std::string next = Wav(1.0, 0.5f);
  for (const Case& c : cases) {
    for (const bool failsafe : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (failsafe ? " failsafe" : ""));
      TRef<IPlaylistItem> broken = c.Make();
      // Nothing can be decoded to give a length, so the silence takes the item's stated duration.
      // Two seconds lets it end exactly where the next entry starts.
      broken->SetDuration(2.0);
      TRef<TOutput48> output = Output();
      // The world and its log serve all rounds, so the test counts warnings from here and expects
      // exactly one more.
      const size_t warnings = World.Instance->LogTexts(lcWarning).size();
      if (!failsafe) {
        EXPECT_THAT([&] { Build(Device(output), Mix({{broken, 0.0}, {File(next), 2.0}})); },
                    ::testing::ThrowsMessage<EMessage>(HasSubstr("Cannot handle item \"" + broken->GetSummary() + "\": ")));
        continue;
      }
      TRef<TBassMultiAudioSource> source = Build(Device(output), Mix({{broken, 0.0}, {File(next), 2.0}}), true);
      const std::vector<std::string> logged = World.Instance->LogTexts(lcWarning);
      ASSERT_EQ(logged.size(), warnings + 1);
      EXPECT_THAT(logged.back(), ::testing::StartsWith("Error opening item \"" + broken->GetSummary() + "\": "));
      EXPECT_THAT(logged.back(), ::testing::EndsWith(". Playing silence instead."));
      EXPECT_DOUBLE_EQ(broken->GetDuration(), 2.0);
      source->Start();
      const std::vector<float> out = output->Render(F(3.0));
      EXPECT_EQ(out[2 * (F(2.0) - 1)], 0.0f);
      EXPECT_EQ(out[2 * F(2.0)], 0.5f);
    }
  }
}

TEST_F(MultiSource, EveryEntryIsLoggedWhenHeardAndAgainAfterAPause) {
  // Declared before the sources, so it is destroyed after them and can still receive what they
  // report while going away.
  TLogRecorder log(World);
  TRef<IPlaylistItem> a = File(Wav(2.0, 0.25f), "A"), b = File(Wav(2.0, 0.25f), "B");
  TRef<IPlaylistItem> container(World.Item(3.0).Get());
  container->SetTitle("Box");
  TRef<TOutput48> output = Output();
  // A sounds from 0 to 2 s and B from 1 to 3 s. At 1.5 s both are running, and the pause ends a
  // run of 1.5 s for A and 0.5 s for B.
  TRef<TBassMultiAudioSource> source = Build(Device(output), Mix({{a, 0.0}, {b, 1.0}}), false, container);
  source->SetOptions({asoLogging});
  source->Start();
  output->Render(F(1.5));
  World.Settle();
  // While both entries sound, the title is that of the one that started later.
  EXPECT_EQ(source->GetDynamicTitle(), "B");
  source->Pause();
  // The container's own report comes from the base source, timed by the clock.
  EXPECT_THAT(log.Take(), ElementsAre("START Box", "START A", "START B", "STOP A 1.500", "STOP B 0.500",
                                      ::testing::StartsWith("STOP Box")));
  source->Start();
  output->Render(F(2.0));
  const std::vector<std::string> lines = log.Take();
  // Playing resumes at 1.5 s, which leaves 0.5 s of A and 1.5 s of B. A superset is asked for
  // because the container's own lines come along, and it leaves the order open.
  EXPECT_THAT(lines, ::testing::IsSupersetOf({"START A", "START B", "STOP A 0.500", "STOP B 1.500"}));
  EXPECT_THAT(World.Take(), ElementsAre("EOF"));

  // A mark against logging on the entry or on the container keeps the entries out of the log.
  for (const bool onContainer : {false, true}) {
    SCOPED_TRACE(onContainer ? "container" : "entry");
    TRef<IPlaylistItem> marked = onContainer ? container : a;
    marked->SetOptions(TPlaylistItemOptions(marked->GetOptions()).Include(pioNoLogging));
    TRef<TBassMultiAudioSource> again = Build(Device(output), Mix({{a, 0.0}}), false, container);
    again->SetOptions({asoLogging});
    again->Start();
    output->Render(F(2.5));
    World.Settle();
    // The space before A matters: it matches "START A" and "STOP A 2.000" but not a line about
    // Box.
    for (const std::string& line : log.Take()) EXPECT_THAT(line, ::testing::Not(HasSubstr(" A")));
    // The mark comes off again, so that the second round tests the container's mark without the
    // entry's.
    marked->SetOptions(TPlaylistItemOptions(marked->GetOptions()).Exclude(pioNoLogging));
  }
}

TEST_F(MultiSource, RegionsPlayOnTheirChannelPairs) {
  TRef<TOutput48> output = Output(4);
  // Three different levels make each channel's sum show which entries reached it. Regions 0 and 7
  // both end up on the first pair, 0.5 + 0.125 = 0.625, and region 1 is alone on the second pair
  // with 0.25.
  TRef<IPlaylistItem> main = File(Wav(1.0, 0.5f)), other = File(Wav(1.0, 0.25f)), beyond = File(Wav(1.0, 0.125f));
  TRef<TBassMultiAudioSource> source =
      Build(Device(output, 2), Mix({{main, 0.0, 0}, {other, 0.0, 1}, {beyond, 0.0, 7}}), false, nullptr, true);
  source->Start();
  const std::vector<float> out = output->Render(F(0.5));
  // A region the device does not have sounds on the first channels.
  EXPECT_NEAR(SoundingLevelDB(out, 4, 0, 0, F(0.5)), 20 * std::log10(0.625), 0.01);
  EXPECT_NEAR(SoundingLevelDB(out, 4, 1, 0, F(0.5)), 20 * std::log10(0.625), 0.01);
  EXPECT_NEAR(SoundingLevelDB(out, 4, 2, 0, F(0.5)), 20 * std::log10(0.25), 0.01);
  EXPECT_NEAR(SoundingLevelDB(out, 4, 3, 0, F(0.5)), 20 * std::log10(0.25), 0.01);
}

TEST_F(MultiSource, ARegionContainerPlaysEachRegionOnItsChannels) {
  TRef<TOutput48> output = Output(4);
  TRef<TRegionContainerPlaylistItem> container = MakeRef<TRegionContainerPlaylistItem>(World.Data());
  container->SetAutoFillMethod(afmNone);
  // Just the second region gets a file; the first stays empty and must leave channels 0 and 1
  // silent.
  container->GetContent(1)->Add(TRef<IInterface>(File(Wav(1.0, 0.5f)).Get()));
  World.Settle();
  TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(Device(output, 2).Get()), nullptr);
  ASSERT_TRUE(Supports<IMultiAudioSource>(source));
  source->Start();
  const std::vector<float> out = output->Render(F(0.5));
  // Plain LevelDB, because SoundingLevelDB would fail a window that is silent by intent.
  EXPECT_LT(LevelDB(out, 4, 0, 0, F(0.5)), -200);
  EXPECT_LT(LevelDB(out, 4, 1, 0, F(0.5)), -200);
  EXPECT_NEAR(SoundingLevelDB(out, 4, 2, 0, F(0.5)), 20 * std::log10(0.5), 0.01);
  EXPECT_NEAR(SoundingLevelDB(out, 4, 3, 0, F(0.5)), 20 * std::log10(0.5), 0.01);
}

TEST_F(MultiSource, AChangedPlaylistKeepsThePosition) {
  TRef<IPlaylistItem> a = File(Wav(1.0, 0.25f)), b = File(Wav(1.0, 0.5f));
  TRef<TOutput48> output = Output();
  TRef<TBassMultiAudioSource> source = Build(Device(output), Mix({{a, 0.0}, {b, 10.0}}));
  source->Start();
  output->Render(F(2.0));
  // A new playlist object with the same two items, of which b moves from 10 s to 3 s. The
  // position, 2 s, lies in the gap, so b is now one second ahead.
  source->SyncPlaylist(Mix({{a, 0.0}, {b, 3.0}}));
  EXPECT_DOUBLE_EQ(source->GetPosition(), 2.0);
  EXPECT_DOUBLE_EQ(source->GetItemOffset(1), 3.0);
  const std::vector<float> out = output->Render(F(1.5));
  EXPECT_EQ(out[2 * (F(1.0) - 1)], 0.0f);
  // This render starts at 2 s, so b's first frame is its frame 48000. Under the former offset
  // there would be silence here.
  EXPECT_EQ(out[2 * F(1.0)], 0.5f);
}

TEST_F(MultiSource, BadInputAndSchedulingErrors) {
  TRef<TOutput48> output = Output();
  EXPECT_THAT([&] { Build(Device(output), Mix({})); },
              ::testing::ThrowsMessage<EMessage>(::testing::StrEq("Playlist must not be empty.")));

  TRef<IPlaylistItem> a = File(Wav(4.0, 0.25f)), b = File(Wav(4.0, 0.5f));
  TRef<TBassMultiAudioSource> source = Build(Device(output), Mix({{a, 0.0}, {b, 6.0}}));
  // An entry's channel that went away cannot join again: the caller learns why, the rest plays on.
  BASS_StreamFree(source->GetItemInfo(1).Channel);
  // Entry b starts at 6 s, well after the new position, yet moving to 1 s already has to schedule
  // it, so its freed channel is met here.
  EXPECT_THAT([&] { source->SetPosition(1.0); },
              ::testing::ThrowsMessage<EBassAudio>(HasSubstr("BASS_Mixer_StreamAddChannelEx: ")));
  // The move took effect in spite of the exception, so a caller that catches it finds the source
  // at the new position.
  EXPECT_DOUBLE_EQ(source->GetPosition(), 1.0);
  source->Start();
  const std::vector<float> out = output->Render(F(1.0));
  EXPECT_EQ(out[0], 0.25f);
}

TEST_F(MultiSource, TheReadAheadPathKeepsFramesExact) {
  TRef<IPlaylistItem> a = File(Wav(0.2, 0.25f)), b = File(Wav(2.0, 0.0f, true));
  TRef<TOutput48> output = Output();
  TRef<TBassMultiAudioSource> source = Build(Device(output, 1, 2000), Mix({{a, 0.0}, {b, 0.25}}));
  // With read-ahead the source plays through a channel other than its mixer's. Without this check
  // the test could pass on the direct path and prove nothing.
  ASSERT_NE(source->GetChannel(), source->GetMixerChannel());
  source->Start();
  std::vector<float> out = output->Render(F(0.4));
  EXPECT_EQ(out[2 * (F(0.2) - 1)], 0.25f);
  EXPECT_EQ(out[2 * F(0.2)], 0.0f);
  EXPECT_EQ(out[2 * F(0.25) + 2], 1e-6f);
  // Each round jumps back to the same place after audio beyond it has been played. Sound buffered
  // for the former position would show up as a wrong ramp value in the first frame.
  for (int round = 0; round < 3; ++round) {
    source->SetPosition(1.0);
    out = output->Render(F(0.2));
    // Entry b starts at 0.25 s, so position 1.0 is 0.75 s into it: file frame 36000, value 0.036.
    // The check 0.1 s later expects frame 40800, which shows that the frames also follow on
    // without a gap.
    EXPECT_EQ(out[0], float(F(0.75)) / 1e6f) << round;
    EXPECT_EQ(out[2 * F(0.1)], float(F(0.85)) / 1e6f) << round;
  }
}

}  // namespace
}  // namespace tarvok
