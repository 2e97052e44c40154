// Tests of the mixer devices and their mix sources, rendered offline through a parent output that
// counts its acquisitions: routing and region matrices, pause and stop, the tempo stage, channel
// ranges, the sub-mixer's life and meter, moving a playing source, the errors, and the fade that a
// stop must cancel, and the mixing path that allocates nothing while these sources play.
#define TARVOK_ALLOC_GUARD_DEFINE
#include "support/alloc_guard.h"

#include "sound/mixing_outputs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "playlist/multi_playlist.h"
#include "sound/mix_source.h"
#include "source_fixtures.h"
#include "support/http_test_server.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test::Frames;
using test::Slice;
using test::TOfflineOutput;

struct MixDevices : ::testing::Test {
  test::TSourceWorld World;
  test::TempDir Files;

  TRef<TOfflineOutput> Output(int iChannels = 2) { return MakeRef<TOfflineOutput>(World.Data(), iChannels); }
  TRef<TBassMixerPlaybackDevice> Device(const TRef<TOfflineOutput>& iParent, int iOffset = 0, int iCount = 2,
                                        int iRegions = 1, DWORD iBufferMs = 0) {
    return MakeRef<TBassMixerPlaybackDevice>(
        World.Data(), TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(iParent.Get()),
                                            .ChannelOffset = iOffset,
                                            .ChannelCount = iCount,
                                            .RegionCount = iRegions,
                                            .DeviceClass = "TEST",
                                            .ID = "TEST:" + std::to_string(iOffset),
                                            .DisplayName = "Test output",
                                            .Summary = "",
                                            .SourceBufferMs = iBufferMs});
  }
  TRef<TBassMixCueableSource> Build(const TRef<TBassMixerPlaybackDevice>& iDevice, const std::string& iPath,
                                    const TRef<IPlaylistItem>& iItem = nullptr) {
    TRef<IAudioSource> source = iDevice->BuildFileSource(iItem ? iItem : TRef<IPlaylistItem>(World.Item(40.0).Get()), iPath);
    World.Observe(source.Get());
    return TRef<TBassMixCueableSource>(dynamic_cast<TBassMixCueableSource*>(source.Get()));
  }
  std::string Constant(double iSeconds, float iValue = 0.5f) {
    const std::string path = (Files / ("dc" + std::to_string(iSeconds) + ".wav")).string();
    test::WriteConstantWav(path, iSeconds, iValue);
    return path;
  }
};

// The frames after the last one of channel 0 louder than iFloor.
int64_t AudibleFrames(const std::vector<float>& iSamples, int iChans, float iFloor = 0.05f) {
  for (int64_t f = int64_t(iSamples.size()) / iChans - 1; f >= 0; --f)
    if (std::fabs(iSamples[size_t(f * iChans)]) > iFloor) return f + 1;
  return 0;
}

TEST_F(MixDevices, SourcesJoinByTheirChannelsAgainstTheRegions) {
  struct Case {
    const char* File;
    int DeviceChannels, Regions;
    DWORD Flags;
  };
  const Case cases[] = {
      {"short.wav", 2, 1, 0},
      {"six.wav", 2, 1, BASS_MIXER_DOWNMIX},
      {"mono.wav", 2, 1, BASS_MIXER_MATRIX},
      {"short.wav", 4, 2, 0},              // region 0 of two stereo regions
      {"short.wav", 6, 1, BASS_MIXER_MATRIX},  // stereo spread over 5.1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " on " + std::to_string(c.DeviceChannels));
    TRef<TOfflineOutput> parent = Output(c.DeviceChannels);
    TRef<TBassMixCueableSource> source = Build(Device(parent, 0, c.DeviceChannels, c.Regions), test::SoxPath(c.File));
    EXPECT_EQ(source->GetMatrixFlags(), c.Flags);
  }
  // A mono file is heard on both channels, sample for sample.
  const std::string mono = test::SoxPath("mono.wav");
  TRef<TOfflineOutput> parent = Output(2);
  TRef<TBassMixCueableSource> source = Build(Device(parent), mono);
  source->Start();
  const std::vector<float> out = parent->Render(1.0);
  const std::vector<float> file = test::DecodeFile(mono);
  for (int64_t f = 0; f < Frames(1.0); ++f) {
    ASSERT_EQ(out[size_t(2 * f)], file[size_t(f)]) << f;
    ASSERT_EQ(out[size_t(2 * f + 1)], file[size_t(f)]) << f;
  }
}

TEST_F(MixDevices, PauseContinuesAtTheFrameAndStopStartsAgain) {
  const std::string path = test::SoxPath("sweep.wav");
  const std::vector<float> file = test::DecodeFile(path);
  TRef<TOfflineOutput> parent = Output();
  TRef<TBassMixCueableSource> source = Build(Device(parent), path);
  source->Start();
  std::vector<float> heard = parent->Render(0.5);
  EXPECT_DOUBLE_EQ(source->GetPosition(), 0.5);
  source->Pause();
  EXPECT_DOUBLE_EQ(source->GetPosition(), 0.5);
  const std::vector<float> paused = parent->Render(0.2);
  EXPECT_TRUE(std::all_of(paused.begin(), paused.end(), [](float v) { return v == 0.0f; }));
  source->Start();
  const std::vector<float> more = parent->Render(0.3);
  heard.insert(heard.end(), more.begin(), more.end());
  EXPECT_EQ(heard, Slice(file, 2, 0, Frames(0.8)));

  source->Stop();
  EXPECT_EQ(source->GetPosition(), 0);
  source->Start();
  EXPECT_EQ(parent->Render(0.1), Slice(file, 2, 0, Frames(0.1)));

  // A 48 kHz file on the 44.1 kHz output: the resampler's store is heard again, not skipped.
  TRef<TBassMixCueableSource> resampled = Build(Device(parent, 0, 2), test::SoxPath("tone48.wav"));
  resampled->Start();
  parent->Render(0.5);
  const TTimeValue reached = resampled->GetPosition();
  EXPECT_NEAR(reached, 0.5, 0.01);
  resampled->Pause();
  EXPECT_EQ(resampled->GetPosition(), reached);
  resampled->Start();
  EXPECT_EQ(resampled->GetPosition(), reached);
}

TEST_F(MixDevices, TheTempoStageComesWithPitchingForUpToTwoChannels) {
  struct Case {
    const char* Name;
    bool Pitching;
    const char* File;
    bool Stage;
    double Seconds;  // heard length at tempo 10
  };
  const Case cases[] = {
      {"stereo with pitching", true, "short.wav", true, 3.0 / 1.1},
      {"six channels with pitching", true, "six.wav", false, 3.0},
      {"stereo without pitching", false, "short.wav", false, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    World.Manager->Options = c.Pitching ? OptionBit(boPitching) : 0;
    TRef<TOfflineOutput> parent = Output();
    TRef<TBassMixCueableSource> source = Build(Device(parent), test::SoxPath(c.File));
    auto* fx = dynamic_cast<TBassFxMixCueableSource*>(source.Get());
    EXPECT_EQ(fx != nullptr, c.Pitching);
    EXPECT_EQ(fx && fx->HasTempoStage(), c.Stage);
    source->SetTempo(10);
    source->Start();
    const std::vector<float> out = parent->Render(3.5);
    EXPECT_NEAR(double(AudibleFrames(out, 2)) / 44100.0, c.Seconds, 0.01 * c.Seconds);
    EXPECT_THAT(World.Take(), ElementsAre("EOF"));
  }
}

TEST_F(MixDevices, ADeviceFeedsOnlyItsRangeOfTheParent) {
  const std::string path = test::SoxPath("sweep.wav");
  const std::vector<float> file = test::DecodeFile(path);
  TRef<TOfflineOutput> parent = Output(4);
  TRef<TBassMixCueableSource> source = Build(Device(parent, 2, 2), path);
  source->Start();
  const std::vector<float> out = parent->Render(0.5);
  for (int64_t f = 0; f < Frames(0.5); ++f) {
    ASSERT_EQ(out[size_t(4 * f)], 0.0f) << f;
    ASSERT_EQ(out[size_t(4 * f + 1)], 0.0f) << f;
    ASSERT_EQ(out[size_t(4 * f + 2)], file[size_t(2 * f)]) << f;
    ASSERT_EQ(out[size_t(4 * f + 3)], file[size_t(2 * f + 1)]) << f;
  }
}

TEST_F(MixDevices, TheSubMixerLivesFromTheFirstHolderToTheLast) {
  TRef<TOfflineOutput> parent = Output();
  TRef<TBassMixerPlaybackDevice> device = Device(parent);
  const std::string path = Constant(1.0);
  EXPECT_FALSE(device->GetLevelInfo(0));

  // A build that fails on an idle device leaves it idle.
  EXPECT_THROW(Build(device, (Files / "missing.wav").string()), EBassAudio);
  EXPECT_EQ(device->GetUseCount(), 0);
  EXPECT_EQ(parent->Open(), 0);

  TRef<TBassMixCueableSource> first = Build(device, path);
  const DWORD subMixer = device->GetMixerChannel();
  TRef<TBassMixCueableSource> second = Build(device, path);
  EXPECT_EQ(device->GetMixerChannel(), subMixer);
  EXPECT_EQ(device->GetUseCount(), 2);
  EXPECT_EQ(parent->Open(), 1);

  // A build that fails on a busy device leaves the count as it was.
  EXPECT_THROW(Build(device, "dbserver:x"), Exception);
  EXPECT_EQ(device->GetUseCount(), 2);

  TRef<ILevelInfo> meter = device->GetLevelInfo(0);
  ASSERT_TRUE(meter);
  EXPECT_EQ(meter->GetLevelChannelCount(), 2);
  first->Start();
  parent->Render(0.1);
  TLevelArray levels;
  ASSERT_TRUE(meter->GetLevels(levels));
  EXPECT_THAT(levels, ElementsAre(0.5f, 0.5f));

  first = nullptr;
  EXPECT_TRUE(device->GetLevelInfo(0));
  second = nullptr;
  // A message about a source still on its way holds it until the dispatcher has handled it.
  EXPECT_TRUE(test::WaitFor([&] { return device->GetUseCount() == 0; }));
  EXPECT_EQ(device->GetMixerChannel(), 0u);
  EXPECT_FALSE(device->GetLevelInfo(0));
  EXPECT_EQ(parent->Acquired, 1 + 1);  // the failed build's turn and the two sources' one
  EXPECT_EQ(parent->Released, 2);

  // The locker is a holder like any other.
  TRef<IInterface> locker = device->GetLocker();
  EXPECT_EQ(device->GetUseCount(), 1);
  locker = nullptr;
  EXPECT_EQ(device->GetUseCount(), 0);
}

TEST_F(MixDevices, RegionsAndTheirErrors) {
  TRef<TOfflineOutput> parent = Output(4);
  EXPECT_TRUE(Device(parent, 0, 4, 2)->GetCapabilities().Contains(pdcMultiRegion));
  EXPECT_FALSE(Device(parent, 0, 2, 1)->GetCapabilities().Contains(pdcMultiRegion));
  TRef<IMultiPlaylist> items = CreateMultiPlaylist(World.Data());
  EXPECT_THAT([&] { Device(parent, 0, 2, 1)->BuildMultiRegionSource(nullptr, items, false); },
              ::testing::ThrowsMessage<EMessage>(HasSubstr("one region")));
  EXPECT_THAT([&] { Device(parent, 0, 4, 2)->BuildMultiRegionSource(nullptr, items, false); },
              ::testing::ThrowsMessage<EMessage>(::testing::StrEq("Playlist must not be empty.")));
  struct Bad {
    int Offset, Count, Regions;
  };
  for (const Bad& bad : {Bad{0, 3, 2}, Bad{0, 2, 0}, Bad{0, 0, 1}, Bad{-1, 2, 1}})
    EXPECT_THROW(Device(parent, bad.Offset, bad.Count, bad.Regions), EBassAudio)
        << bad.Offset << " " << bad.Count << " " << bad.Regions;
}

TEST_F(MixDevices, AMovedSourcePlaysOnAtItsFrameWithItsSyncs) {
  const std::string path = test::SoxPath("sweep.wav");
  const std::vector<float> file = test::DecodeFile(path);
  TRef<TOfflineOutput> first = Output(), second = Output();
  TRef<TBassMixerPlaybackDevice> from = Device(first), to = Device(second);
  TRef<TBassMixCueableSource> source = Build(from, path, World.Item(40.0, {{ptStartNext, 1.0}}));
  source->Start();
  first->Render(0.6);
  ASSERT_TRUE(source->CanChangeDevice(TRef<IPlaybackDevice>(to.Get()), nullptr));
  source->ChangeDevice(TRef<IPlaybackDevice>(to.Get()), nullptr);
  EXPECT_EQ(from->GetUseCount(), 0);
  EXPECT_EQ(to->GetUseCount(), 1);
  EXPECT_DOUBLE_EQ(source->GetPosition(), 0.6);
  EXPECT_TRUE(source->GetIsPlaying());
  const std::vector<float> out = second->Render(Frames(1.0) - Frames(0.6));
  EXPECT_EQ(out, Slice(file, 2, Frames(0.6), Frames(1.0) - Frames(0.6)));
  EXPECT_THAT(World.Take(), IsEmpty());
  second->Render(int64_t(1));
  EXPECT_THAT(World.Take(), ElementsAre("MARKER StartNext"));
  EXPECT_FALSE(source->CanChangeDevice(nullptr, nullptr));
}

TEST_F(MixDevices, AnArmedSourceStartsAndAPlayingOneEndsOnFramesOfTheOutput) {
  TRef<TOfflineOutput> output = Output();
  output->Clock = true;
  TRef<TBassMixerPlaybackDevice> device = Device(output);
  TRef<TBassMixCueableSource> playing = Build(device, Constant(4.0, 0.25f)), next = Build(device, Constant(4.0, 0.5f));
  playing->Start();
  output->Render(int64_t(1000));
  output->Sounding = 1000;
  TSoundingFrame now;
  ASSERT_TRUE(next->GetSoundingFrame(now)) << "the sub-mixer's device tells its parent's clock";
  EXPECT_EQ(now.Frame, 1000);
  ASSERT_TRUE(next->ArmStart());
  EXPECT_FALSE(next->SetOutputStart(now, 999)) << "a frame the output has mixed";
  EXPECT_EQ(next->GetOutputStart(), -1);
  EXPECT_FALSE(playing->SetOutputEnd(now, 2000, 0.05)) << "a fade that would have begun already";
  ASSERT_TRUE(next->SetOutputStart(now, 5000));
  ASSERT_TRUE(playing->SetOutputEnd(now, 5000, 0.05));  // 2205 frames of fade from frame 2795
  const std::vector<float> mixed = output->Render(int64_t(2000));
  const std::vector<float> rest = output->Render(int64_t(3000));
  auto at = [&](int64_t iFrame) { return iFrame < 3000 ? mixed[size_t((iFrame - 1000) * 2)] : rest[size_t((iFrame - 3000) * 2)]; };
  EXPECT_EQ(at(2794), 0.25f);
  EXPECT_LT(at(2796), 0.25f) << "the fade began on its frame";
  EXPECT_LT(at(4999), 0.001f) << "faded out, and the next one still waits";
  for (int64_t f = 5000; f < 6000; ++f) ASSERT_EQ(at(f), 0.5f) << "frame " << f << ": the next one alone from its frame";
  EXPECT_TRUE(next->GetIsPlaying());

  // Taken back before its frame, a start does not come.
  TRef<TBassMixCueableSource> third = Build(device, Constant(4.0, 0.125f));
  output->Sounding = 6000;
  ASSERT_TRUE(third->GetSoundingFrame(now));
  ASSERT_TRUE(third->ArmStart());
  ASSERT_TRUE(third->SetOutputStart(now, 6500));
  third->ClearOutputEvents();
  EXPECT_EQ(third->GetOutputStart(), -1);
  const std::vector<float> later = output->Render(int64_t(1000));
  EXPECT_EQ(*std::max_element(later.begin(), later.end()), 0.5f);
}

// The engine may take back the end it set (the fixed start it served was planned anew) once the fade
// has begun: the cut at its frame stays, as a fade begun stays where it is, and a level set after the
// fade does not bring the source back.
TEST_F(MixDevices, AnOutputEndWhoseFadeHasBegunStaysWhenTakenBack) {
  TRef<TOfflineOutput> output = Output();
  output->Clock = true;
  TRef<TBassMixerPlaybackDevice> device = Device(output);
  TRef<TBassMixCueableSource> playing = Build(device, Constant(4.0, 0.25f), World.Item(4.0));
  playing->Start();
  output->Render(int64_t(1000));
  output->Sounding = 1000;
  TSoundingFrame now;
  ASSERT_TRUE(playing->GetSoundingFrame(now));
  ASSERT_TRUE(playing->SetOutputEnd(now, 5000, 0.05));  // the fade from frame 2795
  const std::vector<float> fading = output->Render(int64_t(3000));
  EXPECT_LT(fading.back(), 0.25f) << "the fade has begun";
  playing->ClearOutputEvents();
  const std::vector<float> after = output->Render(int64_t(2000));  // to frame 6000
  playing->SetVolume(1.0f);
  const std::vector<float> later = output->Render(int64_t(2000));
  EXPECT_LT(after[size_t((4999 - 4000) * 2)], 0.001f);
  EXPECT_EQ(*std::max_element(after.begin() + (5000 - 4000) * 2, after.end()), 0.0f) << "cut on its frame";
  EXPECT_EQ(*std::max_element(later.begin(), later.end()), 0.0f) << "the level set after the fade brings nothing back";
}

TEST_F(MixDevices, LocationsAndFilesThatCannotBePlayed) {
  TRef<TOfflineOutput> parent = Output();
  TRef<TBassMixerPlaybackDevice> device = Device(parent);
  for (const char* location : {"dbserver:x", "ram:x", ""}) {
    EXPECT_THAT([&] { Build(device, location); },
                ::testing::ThrowsMessage<Exception>(::testing::StrEq("Invalid file location type")))
        << location;
  }
  test::WriteFile(Files / "broken.wav", "RIFF this is no audio at all");
  for (const std::string& file : {(Files / "missing.wav").string(), (Files / "broken.wav").string()})
    EXPECT_THROW(Build(device, file), EBassAudio) << file;

  // A network file whose length neither the server nor the file tells (an MP3 without its frame
  // count).
  const std::filesystem::path mp3 = Files / "song.mp3";
  const test::TProgramResult made = test::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", test::SoxPath("short.wav"),
                                                       "-write_xing", "0", "-c:a", "libmp3lame", mp3.string()},
                                                      {.env = {}, .mergeStderr = true});
  ASSERT_TRUE(made.started && made.exitCode == 0) << "ffmpeg (scripts/install-deps) could not make an MP3: " << made.out;
  test::THTTPTestServer server;
  test::THTTPTestResponse response = test::THTTPTestResponse::Of(test::ReadFile(mp3), test::THTTPTestResponse::fmClose);
  response.Ranges = false;  // a range's answer would tell the size
  server.Serve("/song.mp3", response);
  EXPECT_THAT([&] { Build(device, server.URL("/song.mp3")); },
              ::testing::ThrowsMessage<EBassAudio>(::testing::StartsWith("BASS_ChannelGetLength: error ")));
  EXPECT_EQ(device->GetUseCount(), 0);
  EXPECT_EQ(parent->Open(), 0);
}

TEST_F(MixDevices, AStopInAFadeLeavesTheNextPlaybackAlone) {
  TRef<TOfflineOutput> parent = Output();
  TRef<TBassMixCueableSource> source = Build(Device(parent), Constant(8.0), World.Item(8.0));
  source->Start();
  parent->Render(0.5);
  source->FadeOut(2.0);
  parent->Render(1.0);
  source->Stop();
  source->Start();
  const std::vector<float> out = parent->Render(3.0);
  EXPECT_EQ(out.front(), 0.5f);
  EXPECT_EQ(out.back(), 0.5f);
  EXPECT_THAT(World.Take(), IsEmpty());
  EXPECT_TRUE(source->GetIsPlaying());
}

// What the engine's mix sources add to a mixing thread's work: the seamless loop's mix-time jump
// into a read-ahead, the tempo stage, the region matrix and the downmix, a resampled file and a
// fade. None of it allocates or frees on that thread.
TEST_F(MixDevices, TheMixingPathAllocatesNothingWhileSourcesLoopFadeAndJoinByRegions) {
  World.Manager->Options = OptionBit(boPitching);
  TRef<TOfflineOutput> parent = Output();
  TRef<TBassMixerPlaybackDevice> device = Device(parent, 0, 2, 1, 1000);
  TRef<TBassMixCueableSource> looped =
      Build(device, test::SoxPath("sweep.wav"), World.Item(40.0, {{ptLoopIn, 0.2}, {ptLoopOut, 0.7}}));
  looped->SetOptions({asoLoop});
  looped->SetTempo(5);
  std::vector<TRef<TBassMixCueableSource>> sources = {looped};
  for (const char* file : {"mono.wav", "six.wav", "tone48.wav"}) sources.push_back(Build(device, test::SoxPath(file)));
  EXPECT_EQ(sources[1]->GetMatrixFlags(), DWORD(BASS_MIXER_MATRIX));
  EXPECT_EQ(sources[2]->GetMatrixFlags(), DWORD(BASS_MIXER_DOWNMIX));
  for (const auto& source : sources) source->Start();
  sources[3]->FadeOut(1.0);

  test::SetAllocationWatch(&audio::OnMixingThread);
  std::vector<float> block(size_t(441) * 2);
  {
    test::TAllocationGuard guard;
    for (int i = 0; i < 250; ++i) ASSERT_TRUE(parent->Pull(block)) << i;
    EXPECT_EQ(guard.Count(), 0) << guard.Report();
  }
  test::SetAllocationWatch(nullptr);
  // The loop ran: after 2.5 s of a 0.5 s loop the source, and so the tempo stage's position,
  // is still within it.
  EXPECT_TRUE(looped->GetIsPlaying());
  EXPECT_GT(looped->GetPosition(), 0.1);
  EXPECT_LT(looped->GetPosition(), 0.75);
}

}  // namespace
}  // namespace tarvok

#undef TARVOK_ALLOC_GUARD_DEFINE
