// Mixdown: the routine against an offline render of the same multiplexer, formats, rates, channels
// and regions, items left out, CUE sheets as the cuetools and shntool read them, the job's end, stop,
// DSP chain and settings, and failures that leave the target as it was.
#include "processing/mixdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "audio/bass.h"
#include "classes/message_dispatcher.h"
#include "dsp_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "playlist/region_container_item.h"
#include "playlist/simple_items.h"
#include "processing/effect_plugins.h"
#include "processing/processing_modules.h"
#include "sound/mixer_channel.h"
#include "sound/multi_item_source.h"
#include "sound/source_callbacks.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

constexpr int kRate = 44100;

// The samples of a 32-bit float WAV file, read from its chunks.
std::vector<float> ReadFloatWav(const fs::path& iPath) {
  const std::string bytes = test::ReadFile(iPath);
  // The first 12 bytes are the RIFF tag, the file size and the WAVE tag; chunks follow, each with
  // a 4-byte name and a 4-byte size.
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // The chunk's stated size is capped at the bytes really present, so a truncated file gives
      // fewer samples instead of a read past the end. The division drops an incomplete last float.
      std::vector<float> samples(std::min<size_t>(size, bytes.size() - at - 8) / 4);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 4);
      return samples;
    }
    // RIFF chunks are padded to an even length that the size leaves out: a chunk of 15 bytes moves
    // on by 8 + 15 + 1 = 24.
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in " << iPath;
  return {};
}

// Returns one key=value line per entry without section headers, so a caller wanting a bare number
// has to cut the key off first.
std::string Probe(const fs::path& iPath, const std::string& iEntries) {
  return test::RunRequiredTool({"ffprobe", "-v", "error", "-show_entries", iEntries, "-of", "default=nw=1",
                                iPath.string()});
}

// sox counts samples per channel here, so one second of 44.1 kHz stereo gives 44100, while
// ReadFloatWav returns 88200 floats for it.
int64_t SoxSamples(const fs::path& iPath) { return std::stoll(test::RunRequiredTool({"sox", "--i", "-s", iPath.string()})); }

// Files left in a folder, by name.
std::vector<std::string> FolderNames(const fs::path& iFolder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(iFolder)) names.push_back(e.path().filename().string());
  // The directory iterator has no defined order; sorting lets callers compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Puts a folder of stand-in programs before the PATH for the test's life.
class TProgramsFirst {
 public:
  explicit TProgramsFirst(const fs::path& iFolder) : fOld(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (iFolder.string() + ":" + fOld).c_str(), 1);
  }
  ~TProgramsFirst() { ::setenv("PATH", fOld.c_str(), 1); }

 private:
  std::string fOld;
};

// The script is found by name through the PATH, so it needs the execute permission that a freshly
// written file lacks.
void WriteScript(const fs::path& iPath, const std::string& iText) {
  test::WriteFile(iPath, "#!/bin/sh\n" + iText);
  fs::permissions(iPath, fs::perms::owner_all);
}

struct MixdownTest : test::TDSPFixture {
  fs::path Out = Root / "out";
  // Numbers the tone files so that several tones in one test do not overwrite each other.
  int FileCount = 0;

  MixdownTest() {
    RegisterAudioProcessingClasses(*Instance->GetFactory());
    fs::create_directories(Out);
  }

  // A stereo 44.1 kHz sine of iSeconds at half scale; iMp3 encodes it with lame.
  std::string Tone(double iFrequency, bool iMp3 = false, double iSeconds = 3.0) {
    const fs::path wav = Root / Format("tone%d.wav", FileCount++);
    test::RunRequiredTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth",
                           Format("%g", iSeconds), "sine", Format("%g", iFrequency), "vol", "0.5"});
    if (!iMp3) return wav.string();
    // replace_extension changes the path in place, so it works on a copy; wav is still needed as
    // the input of lame.
    const fs::path mp3 = fs::path(wav).replace_extension(".mp3");
    test::RunRequiredTool({"lame", "--quiet", "-b", "192", wav.string(), mp3.string()});
    return mp3.string();
  }
  // The declared duration is 3 s whatever file is given, even for the 60 s tone of the stop test.
  // An iStartNext of 0 sets no start-next cue at all.
  TRef<IPlaylistItem> Item(const std::string& iPath, const std::string& iTitle,
                           TPlaylistItemType iType = pitMusic, double iStartNext = 2.5) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(iPath);
    item->SetTitle(iTitle);
    item->SetArtist("Artist");
    item->SetItemType(iType);
    item->SetDuration(3.0);
    if (iStartNext > 0) item->SetCuePosition(ptStartNext, iStartNext);
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylist> Playlist(std::initializer_list<TRef<IPlaylistItem>> iItems) {
    TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Data());
    for (const auto& item : iItems) playlist->Add(TRef<IInterface>(item.Get()));
    return TRef<IPlaylist>(playlist.Get());
  }
  // The three items of most tests: a WAV tone, an MP3 tone, a WAV tone, each starting the next at 2.5 s.
  TRef<IPlaylist> ThreeItems() {
    return Playlist({Item(Tone(440), "A", pitMusic), Item(Tone(660, true), "B", pitJingle),
                     Item(Tone(880), "C", pitNews)});
  }
  // By default all 256 region numbers are included, so only a test about regions has to name them.
  void Mixdown(const TRef<IPlaylist>& iItems, const fs::path& iTarget, TEncoderFileFormat iFormat,
               TEncoderStereoMode iMode = esmStereo, int32_t iRate = kRate, TSetOfByte iRegions = SetOfByteRange(0, 255)) {
    MixdownPlaylist(Data(), iItems, iTarget.string(), iFormat, 128, iMode, iRate, "", iRegions);
  }
};

// ---- The routine --------------------------------------------------------------------------------

TEST_F(MixdownTest, ThreeItemsToWav32EqualAnOfflineRenderOfTheSameMultiplexer) {
  TRef<IPlaylist> items = ThreeItems();
  Mixdown(items, Out / "mix.wav", effWAV32);
  // 0 + 2.5 + 2.5 + the last item's 3 s.
  EXPECT_NEAR(double(SoxSamples(Out / "mix.wav")), 8.0 * kRate, 1.0);
  const std::vector<float> written = ReadFloatWav(Out / "mix.wav");

  // The reference render takes the same playlist through a multiplexer set up by hand, so the file
  // can be compared with it sample for sample.
  TRef<IMultiPlaylist> multi = CreateMultiPlaylist(Data());
  multi->AddPlaylist(items, 0, true, 0, 0, 0);
  // The decode flag makes the mixer render only when data is pulled from it, and BASS_MIXER_END
  // ends it once no sources are left; without that flag the loop below would not finish.
  const DWORD mixer = BASS_Mixer_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_END);
  ASSERT_NE(mixer, 0u);
  std::vector<float> rendered;
  // Outlives the mixer, whose syncs point at it.
  TBassCallbackInfo callbacks;
  {
    // The enclosing block destroys the multiplexer before the mixer channel it works on is freed.
    TBassStreamMultiplexer multiplexer(TMultiplexerSetup{
        .Instance = Data(),
        .Mixer = TRef<IBassMixer>(
            MakeRef<TBassMixer>(Data(), TBassMixerSetup{.Channel = mixer, .RegionCount = 1, .OnRelease = nullptr, .MixerID = 0})
                .Get()),
        .HeardChannel = 0,
        .Items = multi,
        .Regions = SetOfByteRange(0, 255),
        .Failsafe = false,
        .CallbackInfo = &callbacks,
        .OnItemStarted = nullptr,
        .OnItemStopped = nullptr});
    // Positions the channels at the earliest cue-in before the first block is pulled, so the
    // render begins where the items do.
    multiplexer.ResetAllChannels(multiplexer.MinCueIn());
    // The buffer size is in bytes and a float takes 4, hence the division.
    std::vector<float> block(kMixdownBufferSize / 4);
    while (true) {
      // BASS returns the number of bytes delivered, or 0xFFFFFFFF on an error, which includes
      // reading past the end.
      const DWORD got = BASS_ChannelGetData(mixer, block.data(), kMixdownBufferSize);
      if (got == 0xFFFFFFFF) break;
      rendered.insert(rendered.end(), block.begin(), block.begin() + got / 4);
      // Checked only after the block was appended, so a short last block is still part of the
      // render.
      if (BASS_ChannelIsActive(mixer) == BASS_ACTIVE_STOPPED) break;
    }
  }
  BASS_StreamFree(mixer);
  // Must stop the test on a mismatch, because the comparison below reads the written length from
  // both buffers.
  ASSERT_EQ(written.size(), rendered.size());
  EXPECT_EQ(std::memcmp(written.data(), rendered.data(), written.size() * 4), 0);
  // The overlap holds two items at once: the mix is more than either alone.
  EXPECT_GT(*std::max_element(written.begin(), written.end()), 0.6f);
}

TEST_F(MixdownTest, FormatsRatesAndChannelsAsAsked) {
  TRef<IPlaylist> items = Playlist({Item(Tone(440), "A"), Item(Tone(660), "B")});
  const struct {
    const char* name;
    TEncoderFileFormat format;
    TEncoderStereoMode mode;
    int32_t rate;
    const char* probe;
  } cases[] = {
      {"mono.wav", effWAV16, esmMono, kRate, "codec_name=pcm_s16le\nsample_rate=44100\nchannels=1\n"},
      {"rate48.wav", effWAV16, esmStereo, 48000, "codec_name=pcm_s16le\nsample_rate=48000\nchannels=2\n"},
      {"stereo.mp3", effMP3, esmStereo, kRate, "codec_name=mp3\nsample_rate=44100\nchannels=2\n"},
      {"mono.mp3", effMP3, esmMono, kRate, "codec_name=mp3\nsample_rate=44100\nchannels=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mixdown(items, Out / c.name, c.format, c.mode, c.rate);
    EXPECT_EQ(Probe(Out / c.name, "stream=codec_name,sample_rate,channels"), c.probe);
    // Skips the 9 characters of "duration=" to reach the number.
    const double seconds = std::stod(Probe(Out / c.name, "format=duration").substr(9));
    // The first item hands over at 2.5 s and the second plays its full 3 s. The tolerance leaves
    // room for the whole frames and padding of MP3.
    EXPECT_NEAR(seconds, 5.5, 0.1);
  }
}

TEST_F(MixdownTest, OnlyTheItemsOfIncludedRegionsAreHeard) {
  // Region 0 plays a tone from 0 to 3 s; a region container puts another on region 2 from 3 s.
  TRef<TRegionContainerPlaylistItem> container = MakeRef<TRegionContainerPlaylistItem>(Data());
  container->SetAutoFillMethod(afmNone);
  container->GetContent(2)->Add(TRef<IInterface>(Item(Tone(660), "R2", pitMusic, 0).Get()));
  // Starting the next at 3.0 s, the full length of the first tone, keeps the two from overlapping,
  // so each time window below belongs to one region.
  TRef<IPlaylist> items = Playlist({Item(Tone(440), "R0", pitMusic, 3.0), TRef<IPlaylistItem>(container.Get())});
  TSetOfByte onlyTwo;
  onlyTwo.set(2);
  Mixdown(items, Out / "two.wav", effWAV32, esmStereo, kRate, onlyTwo);
  Mixdown(items, Out / "all.wav", effWAV32);
  const std::vector<float> two = ReadFloatWav(Out / "two.wav"), all = ReadFloatWav(Out / "all.wav");
  // Two channels of 6 s are 529200 floats, less one stereo frame for rounding. The left-out first
  // item therefore still takes up its 3 s in the file, as silence.
  ASSERT_GE(two.size(), size_t(2 * 6 * kRate) - 2);
  // Finds the loudest sample between two times. The time is cut to a whole frame before doubling,
  // so the index always starts on the first channel: 2.9 s is frame 127890, index 255780.
  auto peak = [](const std::vector<float>& iSamples, double iFrom, double iTo) {
    float p = 0;
    for (size_t i = size_t(iFrom * kRate) * 2; i < std::min(iSamples.size(), size_t(iTo * kRate) * 2); ++i)
      p = std::max(p, std::abs(iSamples[i]));
    return p;
  };
  // The windows stay 0.1 s away from the change at 3 s. Left-out audio must be exactly zero, while
  // a tone at half scale has to pass 0.4.
  EXPECT_EQ(peak(two, 0.0, 2.9), 0.0f);
  EXPECT_GT(peak(two, 3.1, 5.9), 0.4f);
  EXPECT_GT(peak(all, 0.0, 2.9), 0.4f);
  EXPECT_GT(peak(all, 3.1, 5.9), 0.4f);
}

TEST_F(MixdownTest, ItemsThatCannotBeMixedDownAreNamedAndLeftOut) {
  TRef<ICommandPlaylistItem> command = CreateCommandPlaylistItem(Data());
  command->SetTitle("Switch over");
  TRef<IPlaylistItem> commandItem(command.Get());
  TRef<IPlaylist> items = Playlist({Item(Tone(440), "A"), commandItem, Item(Tone(660), "B")});
  Mixdown(items, Out / "mix.wav", effWAV16);
  // Matching the whole list also shows that nothing else was logged as a warning: one heading,
  // then the item's summary.
  EXPECT_THAT(Instance->LogTexts(lcWarning),
              ElementsAre("The following items cannot be mixed down and will be ignored:", commandItem->GetSummary()));
  // The command takes no time in the mix: A hands over to B at 2.5 s and B adds 3 s.
  EXPECT_NEAR(double(SoxSamples(Out / "mix.wav")), 5.5 * kRate, 1.0);
  // The items stay with their playlist.
  EXPECT_EQ(items->GetItem(0)->GetOwner().Get(), static_cast<IInterface*>(items.Get()));
}

TEST_F(MixdownTest, FailuresRaiseAndLeaveTheTargetAsItWas) {
  const fs::path programs = Root / "programs";
  fs::create_directories(programs);
  // It writes a file, as a real encoder would before failing: only its exit status tells.
  WriteScript(programs / "lame",
              "for last; do :; done\ncat > \"$last\"\necho 'lame: broken on purpose' >&2\nexit 1\n");
  const struct {
    const char* name;
    std::function<void(const fs::path&)> run;
    const char* message;
  } cases[] = {
      {"missing.wav",
       [&](const fs::path& iTarget) {
         // The first item is playable and only the second points to a file that does not exist, so
         // one bad file is enough to fail the whole mixdown.
         Mixdown(Playlist({Item(Tone(440), "A"), Item((Root / "nowhere.wav").string(), "Gone")}), iTarget, effWAV16);
       },
       "Cannot handle item"},
      {"failing.mp3",
       [&](const fs::path& iTarget) {
         // Covers this case only; the PATH is restored when the lambda is left, also by the
         // exception.
         TProgramsFirst first(programs);
         Mixdown(Playlist({Item(Tone(440), "A")}), iTarget, effMP3);
       },
       "lame: broken on purpose"},
      {"norate.wav",
       [&](const fs::path& iTarget) { Mixdown(Playlist({Item(Tone(440), "A")}), iTarget, effWAV16, esmStereo, 0); },
       "Error creating BASS mixer channel: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Out / c.name;
    fs::create_directories(folder);
    // An existing target with known content shows whether a failed run touched it.
    test::WriteFile(folder / c.name, "old");
    EXPECT_THAT(test::ErrorOf([&] { c.run(folder / c.name); }), HasSubstr(c.message));
    EXPECT_TRUE(test::ReadFile(folder / c.name) == "old") << "the target changed";
    // The target must be the folder's only file, so a failed run may not leave a temporary file
    // beside it either.
    EXPECT_THAT(FolderNames(folder), ElementsAre(c.name));
  }
}

// ---- CUE sheets ---------------------------------------------------------------------------------

TEST_F(MixdownTest, TheCueSheetNamesTheAudioFileAndListsTheChosenTypes) {
  TRef<IPlaylist> items = ThreeItems();
  const struct {
    const char* entered;
    const char* audio;
    const char* sheet;
  } cases[] = {{"x.mp3", "x.mp3", "x.mp3.cue"}, {"x", "x.mp3", "x.cue"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entered);
    // Each case gets its own folder, since both write an x.mp3 and would otherwise mix up the
    // folder listing.
    const fs::path folder = Out / (std::string(c.entered) + "-dir");
    fs::create_directories(folder);
    TMixdownJob job(Data(), items);
    job.CueSheet = true;
    // B is a jingle, so it is heard in the audio but gets no track; C then becomes track 2.
    job.CueSheetItemTypes = {pitMusic, pitNews};
    EXPECT_EQ(job.Run((folder / c.entered).string()), mdCompleted);
    // A name entered without an extension gets the one of the format for the audio, while the
    // sheet adds .cue to the name as entered: x gives x.mp3 and x.cue.
    EXPECT_EQ(job.GetAudioFilename(), (folder / c.audio).string());
    EXPECT_THAT(FolderNames(folder), UnorderedElementsAre(c.audio, c.sheet));
    const fs::path sheet = folder / c.sheet;
    // The first line has 18 characters including its CR and LF, so the line ending is checked as
    // well.
    EXPECT_EQ(test::ReadFile(sheet).substr(0, 18), "FILE \"x.mp3\" MP3\r\n");
    EXPECT_EQ(test::RunRequiredTool({"cueprint", "-i", "cue", "-t", "%n|%t|%f\n", sheet.string()}),
              "1|A|x.mp3\n2|C|x.mp3\n");
    // C starts at 5 s; the first track's start is no break point.
    EXPECT_EQ(test::RunRequiredTool({"cuebreakpoints", sheet.string()}), "0:05.00\n");
  }
}

TEST_F(MixdownTest, ShntoolCutsTheWavAtTheCueSheetsTracks) {
  TMixdownJob job(Data(), ThreeItems());
  job.GetEncoderSettings()->SetAudioFormat(effWAV16);
  job.CueSheet = true;
  const fs::path wav = Out / "x.wav";
  ASSERT_EQ(job.Run(wav.string()), mdCompleted);
  // The item types are left at their default here and all three items become tracks. CUE times
  // count 75 frames a second: 2.5 s is 2 s and 37.5 frames, written as 37.
  EXPECT_EQ(test::RunRequiredTool({"cuebreakpoints", (Out / "x.wav.cue").string()}), "0:02.37\n0:05.00\n");
  const fs::path tracks = Out / "tracks";
  fs::create_directories(tracks);
  test::RunRequiredTool({"shnsplit", "-q", "-f", (Out / "x.wav.cue").string(), "-d", tracks.string(), "-o", "wav",
                         "-a", "t", wav.string()});
  // Split at whole CD frames (588 samples): 2.5 s lands on 2 s + 37 frames.
  EXPECT_EQ(SoxSamples(tracks / "t01.wav"), 2 * kRate + 37 * 588);
  // The second track runs from that rounded cut to 5 s: 220500 - 109956 = 110544 samples, slightly
  // over 2.5 s.
  EXPECT_EQ(SoxSamples(tracks / "t02.wav"), 5 * kRate - (2 * kRate + 37 * 588));
  EXPECT_EQ(SoxSamples(tracks / "t03.wav"), 3 * kRate);
}

// ---- The job ------------------------------------------------------------------------------------

struct TEndedCounter {
  explicit TEndedCounter(test::TSoundTestInstance& iInstance) : Dispatcher(iInstance.GetMessageDispatcher()) {
    // The queue's handle is what a job takes as its observer. The callback captures this object,
    // so the queue has to be deleted before the object goes.
    Handle = Dispatcher->CreateQueue(
        [this](const TRef<IBaseMessage>& iMessage) {
          // The count is read by the test's thread while messages may be delivered on another.
          std::lock_guard lock(Mutex);
          if (iMessage->GetMessageType() == "MIXDOWN_ENDED") ++Count;
        },
        true);
  }
  ~TEndedCounter() { Dispatcher->DeleteQueue(Handle); }
  int Get() {
    std::lock_guard lock(Mutex);
    return Count;
  }
  bool WaitFor(int iCount) {
    // Polls for at least 60 s (6000 waits of 10 ms) before giving up, and returns as soon as the
    // count is reached.
    for (int i = 0; i < 6000 && Get() < iCount; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Get() >= iCount;
  }
  TRef<IMessageDispatcher> Dispatcher;
  TMessageHandle Handle = 0;
  std::mutex Mutex;
  int Count = 0;
};

TEST_F(MixdownTest, TheJobEndsOnceThroughItsObserverAndRunsItsChain) {
  TMixdownJob job(Data(), Playlist({Item(Tone(440), "A")}));
  job.GetEncoderSettings()->SetAudioFormat(effWAV16);
  TRef<TAmplificationDSPPlugin> amplification = MakeRef<TAmplificationDSPPlugin>(Data());
  // A gain of -6.0206 dB is a factor of 10^(-6.0206 / 20) = 0.5.
  amplification->SetParameter(0, -6.0206);
  job.GetDSPPlugins()->Add(TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(amplification.Get())));
  TEndedCounter ended(*Instance);
  // Set before Start, so that even a very quick job cannot end unnoticed.
  job.SetObserver(ended.Handle);
  job.Start((Out / "job.wav").string());
  EXPECT_TRUE(job.Running());
  ASSERT_TRUE(ended.WaitFor(1));
  EXPECT_EQ(job.End(), mdCompleted);
  EXPECT_FALSE(job.Running());
  // The only item plays out its full 3 s; its start-next cue at 2.5 s has nothing to start and
  // does not shorten the mix.
  EXPECT_NEAR(job.GetPosition(), 3.0, 0.001);
  EXPECT_EQ(job.GetCurrentItem()->GetTitle(), "A");
  // Leaves time for a second message to arrive, which would show as a count of 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ended.Get(), 1);
  // The tone is at half scale; -6 dB halves it again.
  EXPECT_NEAR(test::MaximumAmplitude(Out / "job.wav"), 0.25, 0.01);
}

TEST_F(MixdownTest, StopKeepsThePartWrittenSoFar) {
  // An encoder that takes its input at about ten times real time, so that the stop comes half way.
  const fs::path programs = Root / "programs";
  fs::create_directories(programs);
  const std::string lame = test::RunRequiredTool({"sh", "-c", "command -v lame"});
  // A block of 17640 bytes is 0.1 s of 16-bit stereo at 44.1 kHz and costs a 10 ms pause. The
  // throttled data is piped into the real lame with the original arguments.
  WriteScript(programs / "lame",
              "python3 -c 'import sys, time\n"
              "while True:\n"
              "    b = sys.stdin.buffer.read(17640)\n"
              "    if not b: break\n"
              "    sys.stdout.buffer.write(b); sys.stdout.buffer.flush(); time.sleep(0.01)' | " +
                  lame.substr(0, lame.find('\n')) + " \"$@\"\n");
  TProgramsFirst first(programs);
  TMixdownJob job(Data(), Playlist({Item(Tone(440, false, 60.0), "Long", pitMusic, 0)}));
  TEndedCounter ended(*Instance);
  job.SetObserver(ended.Handle);
  const fs::path target = Out / "stopped.mp3";
  test::WriteFile(target, "old");
  job.Start(target.string());
  // Waits until half of the 60 s tone is mixed, with a limit so that a stuck job cannot hang the
  // test.
  for (int i = 0; i < 6000 && job.GetPosition() < 30.0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // No message yet means the job is still at work, so the stop below really interrupts it.
  EXPECT_EQ(ended.Get(), 0);
  EXPECT_EQ(job.Stop(), mdCanceled);
  EXPECT_FALSE(job.Running());
  const double seconds = std::stod(Probe(target, "format=duration").substr(9));
  // The bounds are wide because data buffered in the pipes and the encoder makes the file's length
  // differ from the position at the stop. Below 55 s shows that the tone was cut.
  EXPECT_GT(seconds, 5.0);
  EXPECT_LT(seconds, 55.0);
  EXPECT_THAT(FolderNames(Out), ElementsAre("stopped.mp3"));
}

TEST_F(MixdownTest, SettingsRoundTripThroughThePreferences) {
  TRef<IPlaylist> items = Playlist({Item(Tone(440), "A")});
  {
    // With nothing saved yet, loading gives the defaults: region 0 only, no CUE sheet, all item
    // types and MP3.
    TMixdownJob fresh(Data(), items);
    fresh.LoadSettings();
    EXPECT_EQ(SetOfByteToString(fresh.Regions), "0");
    EXPECT_FALSE(fresh.CueSheet);
    EXPECT_EQ(fresh.CueSheetItemTypes, TPlaylistItemTypes::All());
    EXPECT_EQ(fresh.GetEncoderSettings()->GetAudioFormat(), effMP3);
  }
  TMixdownJob job(Data(), items);
  job.GetEncoderSettings()->SetAudioFormat(effOggVorbis);
  job.GetEncoderSettings()->SetBitrate(96);
  job.Regions = StringToSetOfByte("1-3, 7", SetOfByteRange(0, 255));
  job.CueSheet = true;
  job.CueSheetItemTypes = {pitMusic, pitNews};
  TRef<TAmplificationDSPPlugin> amplification = MakeRef<TAmplificationDSPPlugin>(Data());
  amplification->SetParameter(0, -6.0);
  job.GetDSPPlugins()->Add(TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(amplification.Get())));
  job.SaveSettings();
  TRef<IConfiguration> config = Instance->GetConfig();
  // Reading the stored values directly pins down their text form, which a round trip alone would
  // not notice changing.
  EXPECT_EQ(config->ReadString("preferences", "Mixdown", "Regions", ""), "1-3, 7");
  EXPECT_EQ(config->ReadString("preferences", "Mixdown", "Format", ""), "ogg");
  EXPECT_EQ(config->ReadString("preferences", "MixdownDSPPlugin0", "Type", ""), "Amplification");

  // A new job holds none of the values set above, so what it shows after loading comes from the
  // preferences.
  TMixdownJob again(Data(), items);
  again.LoadSettings();
  EXPECT_EQ(again.GetEncoderSettings()->GetAudioFormat(), effOggVorbis);
  EXPECT_EQ(again.GetEncoderSettings()->GetBitrate(), 96);
  EXPECT_EQ(again.Regions, job.Regions);
  EXPECT_TRUE(again.CueSheet);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(again.CueSheetItemTypes, (TPlaylistItemTypes{pitMusic, pitNews}));
  // Stops the test on an empty list, before its first plugin is fetched.
  ASSERT_EQ(again.GetDSPPlugins()->GetCount(), 1);
  TRef<IParameterizedDSPPlugin> loaded = Supports<IParameterizedDSPPlugin>(again.GetDSPPlugins()->GetItem(0));
  ASSERT_TRUE(loaded);
  EXPECT_NEAR(loaded->GetParameter(0).AsDouble(), -6.0, 1e-6);
}

TEST_F(MixdownTest, TheModuleIsMixdown) {
  TRef<TMixdownModule> module = MakeRef<TMixdownModule>(Data());
  EXPECT_EQ(module->GetID(), "Mixdown");
  EXPECT_EQ(module->GetDescription(), "Mixdown");
  // The module is handed over as a plain IInterface, so the mixdown interface has to be found by
  // asking the object for it.
  EXPECT_TRUE(Supports<IMixdownModule>(TRef<IInterface>(static_cast<IModule*>(module.Get()))));
}

}  // namespace
}  // namespace tarvok
