// Tests of the cueable source over a channel of the audio layer, rendered offline through a mixer:
// markers at their frames, loops, fades, the fade-in ramp, envelopes, cue mode, moving cue points
// and markers, destruction with messages under way, and the errors.
#include "sound/file_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "audio/bass_tools.h"
#include "playlist/envelope.h"
#include "source_fixtures.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test::Frames;
using test::Slice;
using test::TCueItem;

// A cueable source over a decoding channel of a file, in the test's mixer while it plays.
class TFileSource : public TBaseBassCueableSource {
 public:
  TFileSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, std::string iPath, DWORD iMixer)
      : TBaseBassCueableSource(iInstance, iItem), fPath(std::move(iPath)), fMixer(iMixer) {}
  // The channel goes behind the source's back: every sync it sets from now on is refused.
  void LoseChannel() { BASS_StreamFree(GetChannel()); }

 protected:
  // A decoding channel makes no sound by itself; it advances when the mixer pulls data from it. If
  // the file cannot be opened the handle is 0, which the base reports as an error.
  void CreateChannel() override {
    fChannel = BASS_StreamCreateFile(false, fPath.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    fMixed = true;
  }
  void DoStart() override {
    // The gain is set before the channel joins the mixer, so the very first rendered frame has the
    // right level. Tests compare that frame.
    BASS_ChannelSetAttribute(fChannel, BASS_ATTRIB_VOL, VolumeGain());
    BASS_Mixer_StreamAddChannel(fMixer, fChannel, BASS_MIXER_BUFFER);
  }
  // Outside the mixer nothing pulls from the channel, so it keeps its position and a later start
  // continues there.
  void DoPause() override { BASS_Mixer_ChannelRemove(fChannel); }
  void DoStop() override {
    // The channel leaves the mixer first, so no data is pulled while the fade is cancelled and the
    // position goes back to the start. Without CancelFade, a stopped fade could still report its
    // end after the next start.
    BASS_Mixer_ChannelRemove(fChannel);
    CancelFade();
    BASS_ChannelSetPosition(fChannel, 0, BASS_POS_BYTE);
  }

 private:
  std::string fPath;
  DWORD fMixer;
};

// A source that is not cueable.
class TPlainSource : public TBaseBassSource {
 public:
  // It has no playlist item and derives from the base without cue support, which is what makes
  // duration and position unavailable.
  TPlainSource(const TRef<IInstanceData>& iInstance, std::string iPath)
      : TBaseBassSource(iInstance, nullptr), fPath(std::move(iPath)) {}

 protected:
  void CreateChannel() override {
    fChannel = BASS_StreamCreateFile(false, fPath.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  }

 private:
  std::string fPath;
};

// A marker that carries a position only. When playback reaches it, the source posts
// CUEDATA_EOFWARNING.
class TWarningMarker : public TBaseCueDataItem, public virtual IEOFWarningCueDataItem {
  TARVOK_CLASS_ATTRIBUTES(TWarningMarker, ClassIDAttribute("EOFWarning"))
  TARVOK_SERIALIZABLE(TWarningMarker, TBaseCueDataItem)
 public:
  using TBaseCueDataItem::TBaseCueDataItem;
};

// Each test gets its own world, folder and stereo mixer at 44100 Hz. Time passes only as far as
// Render pulls frames, so the tests can check positions to the frame. The destructor frees the
// mixer before the world is destroyed.
struct BassSources : ::testing::Test {
  test::TSourceWorld World;
  test::TempDir Files;
  DWORD Mixer = BASS_Mixer_StreamCreate(44100, 2, 0);

  ~BassSources() override { BASS_StreamFree(Mixer); }

  TRef<TFileSource> Source(const std::string& iPath, const TRef<IPlaylistItem>& iItem) {
    TRef<TFileSource> source = MakeRef<TFileSource>(World.Data(), iItem, iPath, Mixer);
    // Observing starts before the test can touch the source, so World.Take misses none of the
    // messages from its playback.
    World.Observe(source.Get());
    return source;
  }
  std::string Constant(double iSeconds, float iValue = 0.5f) {
    // The name is made from the length alone: 1.0 gives dc1.000000.wav. Calls with equal lengths
    // share one file.
    const std::string path = (Files / ("dc" + std::to_string(iSeconds) + ".wav")).string();
    test::WriteConstantWav(path, iSeconds, iValue);
    return path;
  }
  std::vector<float> Render(int64_t iFrames) { return audio::RenderFrames(Mixer, iFrames, 441); }
  // The two overloads differ by argument type. A plain int would fit both equally well and not
  // compile, which is why callers write int64_t(1) for a single frame.
  std::vector<float> Render(double iSeconds) { return Render(Frames(iSeconds)); }
};

// Frames [iFrom, iFrom + iCount) of a decoded stereo file.
TEST_F(BassSources, WithoutCuePointsTheEndIsOneEOF) {
  TRef<TFileSource> source = Source(Constant(1.0), World.Item(1.0));
  source->Start();
  Render(0.9);
  EXPECT_THAT(World.Take(), IsEmpty());
  // This passes the end at 1.0 s and goes on to 1.4 s. The end must be reported once, stop the
  // source and rewind it.
  Render(0.5);
  EXPECT_THAT(World.Take(), ElementsAre("EOF"));
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(source->GetPosition(), 0);
  Render(1.0);
  EXPECT_THAT(World.Take(), IsEmpty());
}

TEST_F(BassSources, EachMarkerArrivesAtItsFrame) {
  // Positions that post no marker stand between those that do.
  TRef<TCueItem> item = World.Item(4.0, {{ptCueIn, 0.1}, {ptFadeIn, 0.2}, {ptHookIn, 0.3}, {ptHookFade, 0.5},
                                         {ptHookOut, 1.0}, {ptLoopIn, 1.2}, {ptLoopOut, 1.3}, {ptOutro, 1.4},
                                         {ptStartNext, 1.5}, {ptFadeOut, 2.0}, {ptCueOut, 2.5}, {ptAnchor, 2.7}});
  TRef<TFileSource> source = Source(Constant(4.0), item);
  source->Start();
  const std::pair<double, const char*> markers[] = {
      {0.5, "MARKER HookFade"}, {1.0, "MARKER HookOut"}, {1.5, "MARKER StartNext"},
      {2.0, "MARKER FadeOut"},  {2.5, "MARKER CueOut"},
  };
  int64_t rendered = 0;
  for (const auto& [at, marker] : markers) {
    SCOPED_TRACE(marker);
    // Rendering up to the marker's frame leaves that frame itself unplayed, so nothing may arrive
    // yet; one more frame brings the marker. For 0.5 s that is 22050 frames and then frame 22050
    // itself. The next step then renders 44100 - 22051 = 22049 frames.
    Render(Frames(at) - rendered);
    EXPECT_THAT(World.Take(), IsEmpty()) << "early";
    Render(int64_t(1));
    EXPECT_THAT(World.Take(), ElementsAre(marker));
    rendered = Frames(at) + 1;
  }
  // From just after 2.5 s this runs past the end at 4.0 s. The anchor at 2.7 s posts nothing on
  // the way.
  Render(2.0);
  EXPECT_THAT(World.Take(), ElementsAre("EOF"));
}

TEST_F(BassSources, ALoopOutJumpsSeamlesslyAndTheEndStillEnds) {
  const std::string path = test::SoxPath("sweep.wav");
  const std::vector<float> file = test::DecodeFile(path);
  TRef<TFileSource> source = Source(path, World.Item(40.0, {{ptLoopIn, 1.0}, {ptCueOut, 1.5}, {ptLoopOut, 2.0}}));
  source->SetOptions({asoLoop});
  source->SetPosition(1.4);
  source->Start();
  const std::vector<float> out = Render(0.8);  // 1.4 .. 2.0, then 1.0 .. 1.2
  EXPECT_EQ(Slice(out, 2, 0, Frames(0.6)), Slice(file, 2, Frames(1.4), Frames(0.6)));
  EXPECT_EQ(Slice(out, 2, Frames(0.6), Frames(0.2)), Slice(file, 2, Frames(1.0), Frames(0.2)));
  // The cue-out before the loop-out still marks; it does not loop.
  EXPECT_THAT(World.Take(), ElementsAre("MARKER CueOut"));
  // The second pass stands at 1.2 s and goes on to 1.6 s, so it crosses the cue-out at 1.5 s
  // again. A marker inside the loop is reported on each pass.
  Render(0.4);
  EXPECT_THAT(World.Take(), ElementsAre("MARKER CueOut"));

  source->SetPosition(39.5);  // behind the loop-out: the file's end ends the item
  Render(0.6);
  EXPECT_THAT(World.Take(), ElementsAre("EOF"));
}

TEST_F(BassSources, WithoutLoopOutTheLoopRunsFromCueOutOrTheEnd) {
  const std::string path = test::SoxPath("sweep.wav");
  const std::vector<float> file = test::DecodeFile(path);
  struct Case {
    const char* Name;
    TTimeValue CueOut, LoopIn, StartAt, JumpFrom, JumpTo;
  };
  // A time of 0 leaves the cue point unset. The loop then runs from the file's end, or back to its
  // start.
  const Case cases[] = {
      {"cue-out to loop-in", 2.0, 1.0, 1.7, 2.0, 1.0},
      {"end to loop-in", 0, 3.0, 39.7, 40.0, 3.0},
      {"cue-out to the start", 2.0, 0, 1.7, 2.0, 0},
      {"end to the start", 0, 0, 39.7, 40.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TFileSource> source =
        Source(path, World.Item(40.0, {{ptCueOut, c.CueOut}, {ptLoopIn, c.LoopIn}}));
    source->SetOptions({asoLoop});
    source->SetPosition(c.StartAt);
    source->Start();
    // In the first case this is 2.0 - 1.7 = 0.3 s. The output must equal the file from 1.7 s for
    // that long and then continue from 1.0 s, with no frame lost or repeated at the jump.
    const int64_t before = Frames(c.JumpFrom) - Frames(c.StartAt);
    const std::vector<float> out = Render(before + Frames(0.3));
    EXPECT_EQ(Slice(out, 2, 0, before), Slice(file, 2, Frames(c.StartAt), before));
    EXPECT_EQ(Slice(out, 2, before, Frames(0.3)), Slice(file, 2, Frames(c.JumpTo), Frames(0.3)));
    // Neither the cue-out marker nor an end: the item goes on looping.
    EXPECT_THAT(World.Take(), IsEmpty());
    // Stopping takes the channel out of the mixer, and the Take discards what is left, so the next
    // case starts with neither sound nor messages from this one.
    source->Stop();
    World.Take();
  }
  // A loop-in beyond the end cannot be jumped to: the item ends rather than hang in silence.
  TRef<TFileSource> source = Source(path, World.Item(40.0, {{ptLoopIn, 50.0}}));
  source->SetOptions({asoLoop});
  source->SetPosition(39.9);
  source->Start();
  Render(0.3);
  EXPECT_THAT(World.Take(), ElementsAre("EOF"));
}

TEST_F(BassSources, AFadeSlidesToSilenceAndStopsAtTheStart) {
  TRef<TFileSource> source = Source(Constant(6.0), World.Item(6.0));
  source->Start();
  Render(1.0);
  source->FadeOut(2.5);
  source->SetVolume(-6);  // the fade owns the volume until it ends
  const std::vector<float> out = Render(3.0);
  const int64_t length = Frames(2.5);
  // The fade is linear in amplitude. Halfway, at frame 55125 of 110250, the constant 0.5 has
  // fallen to 0.25. Index 2 * k picks the left sample of a stereo frame.
  for (int64_t k : {int64_t(0), length / 4, length / 2, length - 1})
    EXPECT_NEAR(out[size_t(2 * k)], 0.5 * (1.0 - double(k) / double(length)), 1e-5) << k;
  for (int64_t k = length; k < Frames(3.0); ++k) ASSERT_EQ(out[size_t(2 * k)], 0.0f) << k;
  EXPECT_THAT(World.Take(), ElementsAre("ENDOFFADE"));
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(source->GetPosition(), 0);
}

TEST_F(BassSources, AStopDuringTheFadeEndsItWithoutEndOfFade) {
  TRef<TFileSource> source = Source(Constant(6.0), World.Item(6.0));
  source->Start();
  Render(0.5);
  source->FadeOut(2.0);
  Render(1.0);
  source->Stop();
  source->Start();
  // One of the fade's two seconds was left at the stop. Rendering three seconds goes well past its
  // old end, so a leftover slide or end-of-fade message would show here.
  const std::vector<float> out = Render(3.0);
  EXPECT_THAT(World.Take(), IsEmpty());
  EXPECT_TRUE(source->GetIsPlaying());
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[size_t(2 * Frames(2.9))], 0.5f);
}

TEST_F(BassSources, TheFadeInRampRisesFromTheCueInToTheFadeIn) {
  const std::string path = test::SoxPath("tone.wav");
  const std::vector<float> file = test::DecodeFile(path);
  TRef<TFileSource> source = Source(path, World.Item(12.0, {{ptCueIn, 5.0}, {ptFadeIn, 8.0}}));
  source->Start();
  const std::vector<float> out = Render(10.0);
  for (int64_t f = 0; f < Frames(5.0); ++f) ASSERT_EQ(out[size_t(2 * f)], 0.0f) << f;
  // The level of the unfaded tone, taken after the ramp's end at 8.0 s. It sets the scale for the
  // tolerance of one percent below.
  const double full = test::Rms(file, 2, Frames(9.0), Frames(1.0));
  // Compares the loudness of windows of a tenth of a second. The limit of 9.95 lets the window at
  // 9.9 s be the last, despite the rounding that builds up in t, so none reaches beyond the ten
  // rendered seconds.
  for (double t = 5.0; t < 9.95; t += 0.1) {
    const int64_t from = Frames(t);
    const int64_t count = Frames(0.1);
    double expected = 0;
    for (int64_t f = from; f < from + count; ++f) {
      // The gain rises linearly from the cue-in at 5.0 s to the fade-in at 8.0 s: at 6.5 s it is
      // (6.5 - 5.0) / 3.0 = 0.5.
      const double gain = std::clamp((double(f) / 44100.0 - 5.0) / 3.0, 0.0, 1.0);
      expected += gain * gain * double(file[size_t(2 * f)]) * file[size_t(2 * f)];
    }
    expected = std::sqrt(expected / double(count));
    EXPECT_NEAR(test::Rms(out, 2, from, count), expected, 0.01 * full) << t;
  }
}

TEST_F(BassSources, VolumeAmplificationRampAndEnvelopeMultiply) {
  const std::string path = Constant(10.0);
  struct Case {
    const char* Name;
    float Volume, Amplification;
    TTimeValue FadeIn;
    std::vector<std::pair<TTimeValue, float>> Envelope;
    TTimeValue At;
    double Gain;
  };
  // The amplitude factor of -6 dB: 10^(-6/20).
  const double minus6 = 0.501187;
  // Envelopes run linearly in amplitude, not in decibels: halfway from 1 to 0.501 gives about
  // 0.751. After the last point the gain returns to 1 at the item's end, so at 7.0 s it is (7 - 4)
  // / (10 - 4) = 0.5. In the last case volume and amplification cancel out, the ramp gives 2.0 /
  // 4.0 and the envelope 0.501, about 0.251 together.
  const Case cases[] = {
      {"volume", -6, 0, 0, {}, 1.0, minus6},
      {"amplification", 0, 6, 0, {}, 1.0, 1.0 / minus6},
      {"volume and amplification", -6, -6, 0, {}, 1.0, minus6 * minus6},
      {"ramp", 0, 0, 4.0, {}, 1.0, 0.25},
      {"envelope point", 0, 0, 0, {{2.0, -6}}, 2.0, minus6},
      {"envelope between nodes", 0, 0, 0, {{2.0, -6}}, 1.0, (1 + minus6) / 2},
      {"envelope after its last point", 0, 0, 0, {{2.0, -6}, {4.0, -999}}, 7.0, 3.0 / 6.0},
      {"all four", -6, 6, 4.0, {{2.0, -6}}, 2.0, minus6 / minus6 * 0.5 * minus6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TFileSource> source = Source(path, World.Item(10.0, {{ptFadeIn, c.FadeIn}}));
    source->SetVolume(c.Volume);
    source->SetAmplification(c.Amplification);
    if (!c.Envelope.empty()) {
      TRef<TEnvelope> envelope = MakeRef<TEnvelope>(World.Data(), 0.0f, 0.0f);
      for (const auto& [position, db] : c.Envelope) envelope->AddPoint(position, db, "test");
      source->SetVolumeEnvelope(TRef<IEnvelope>(envelope.Get()));
    }
    source->SetPosition(c.At);
    source->Start();
    const std::vector<float> out = Render(int64_t(4));
    // Dividing by 0.5, the file's constant value, leaves the gain. Only the first frame is
    // compared, because ramps and envelopes change the gain from frame to frame.
    EXPECT_NEAR(out[0] / 0.5, c.Gain, 2e-5);
    source->Stop();
  }
}

TEST_F(BassSources, CueModeRepeatsATenthOfASecondUntilItEnds) {
  const std::string path = test::SoxPath("sweep.wav");
  const std::vector<float> file = test::DecodeFile(path);
  TRef<TFileSource> source = Source(path, World.Item(40.0));
  source->CueModeOn(30.0);
  // A quarter of a second holds two full repeats and part of a third, so both the first pass and
  // the jump back are covered.
  const std::vector<float> out = Render(0.25);
  const std::vector<float> tenth = Slice(file, 2, Frames(30.0), Frames(0.1));
  EXPECT_EQ(Slice(out, 2, 0, Frames(0.1)), tenth);
  EXPECT_EQ(Slice(out, 2, Frames(0.1), Frames(0.1)), tenth);
  // The preview repeats without counting as playing, and the reported position stays at the cue
  // position throughout.
  EXPECT_EQ(source->GetPosition(), 30.0);
  EXPECT_FALSE(source->GetIsPlaying());
  source->SetPosition(10.0);  // ignored in cue mode
  EXPECT_EQ(source->GetPosition(), 30.0);

  // Off without a start: the preview goes quiet instead of playing on unnoticed.
  source->CueModeOff();
  const std::vector<float> after = Render(0.2);
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; }));
  source->Start();
  EXPECT_NE(Render(0.1), std::vector<float>(size_t(2 * Frames(0.1)), 0.0f));
}

TEST_F(BassSources, MovedCuePointsAndMarkersTakeEffectAtOnce) {
  TRef<TCueItem> item = World.Item(6.0, {{ptFadeOut, 1.0}});
  TRef<TFileSource> source = Source(Constant(6.0), item);
  source->Start();
  Render(0.5);
  item->SetCuePosition(ptFadeOut, 0.8);  // moved while playing
  // Settling comes before the render, so the moved point is in place before its frame is pulled.
  World.Settle();
  Render(Frames(0.8) - Frames(0.5));
  EXPECT_THAT(World.Take(), IsEmpty());
  Render(int64_t(1));
  EXPECT_THAT(World.Take(), ElementsAre("MARKER FadeOut"));
  // This goes on to about 1.3 s, past the old fade-out at 1.0 s, which must no longer post
  // anything.
  Render(0.5);  // past the old position
  EXPECT_THAT(World.Take(), IsEmpty());

  // A marker added while the source is paused is reached after the start.
  source->Pause();
  TRef<TCueData> markers = MakeRef<TCueData>(World.Data());
  markers->Add(TRef<IInterface>(static_cast<ICueDataItem*>(MakeRef<TWarningMarker>(World.Data(), 1.5).Get())));
  source->SetCueData(TRef<ICueData>(markers.Get()));
  source->Start();
  // The bracket is what has been played so far: 35280 + 1 + 22050 = 57331 frames. The pause does
  // not move the position, so 66150 - 57331 = 8819 frames lead up to the marker.
  Render(Frames(1.5) - (Frames(0.8) + 1 + Frames(0.5)));
  EXPECT_THAT(World.Take(), IsEmpty());
  Render(int64_t(1));
  EXPECT_THAT(World.Take(), ElementsAre("CUEDATA_EOFWARNING"));

  // Markers follow the channel's start in item time.
  source->Pause();
  source->SetPosition(0);
  // The shift affects the marker alone: 1.5 - 0.5 = 1.0 s. The fade-out is a cue point of the item
  // and stays at 0.8 s.
  Supports<IBassCueData>(source->GetOwnCueData())->SetStartPos(0.5);  // the marker now lies at 1.0
  source->Start();
  Render(Frames(1.0));
  EXPECT_THAT(World.Take(), ElementsAre("MARKER FadeOut"));  // at 0.8 again
  Render(int64_t(1));
  EXPECT_THAT(World.Take(), ElementsAre("CUEDATA_EOFWARNING"));
}

TEST_F(BassSources, MessagesThatArriveAfterTheSourceWentAreDropped) {
  TRef<TFileSource> source = Source(Constant(2.0), World.Item(2.0, {{ptStartNext, 0.1}}));
  source->Start();
  // The dispatcher is held up while the marker is posted and the source goes.
  std::mutex lock;
  std::condition_variable wake;
  bool release = false, blocked = false;
  IMessageDispatcher* dispatcher = World.Instance->GetMessageDispatcher().Get();
  // The queue is not synchronous, so its handler runs on the dispatcher's side and holds it there
  // until released. Messages posted meanwhile stay undelivered.
  const TMessageHandle blocker = dispatcher->CreateQueue(
      [&](const TRef<IBaseMessage>&) {
        std::unique_lock guard(lock);
        blocked = true;
        wake.notify_all();
        wake.wait(guard, [&] { return release; });
      },
      false);
  dispatcher->PostMessage(blocker, NewMessage("HOLD", 0));
  {
    std::unique_lock guard(lock);
    // Without this wait the dispatcher might not be held up yet, and the marker could be delivered
    // before the source goes.
    wake.wait(guard, [&] { return blocked; });
  }
  Render(0.5);
  // Waits until the sync callbacks have run, so that the marker is already posted when the last
  // reference to the source is dropped. Otherwise the test could pass without any message under
  // way.
  audio::WaitForDeliveredSyncs();
  source = nullptr;
  {
    std::lock_guard guard(lock);
    release = true;
  }
  wake.notify_all();
  EXPECT_THAT(World.Take(), IsEmpty());
  dispatcher->DeleteQueue(blocker);

  // A sync under way while the source goes: the free waits for it or drops it.
  for (int i = 0; i < 20; ++i) {
    TRef<TFileSource> brief = Source(Constant(2.0), World.Item(2.0, {{ptStartNext, 0.01}}));
    brief->Start();
    // The render crosses the marker at 0.01 s and the source goes at the end of the same round,
    // with no wait between. Repeating this varies how far the sync has got at that moment.
    Render(0.02);
  }
  World.Settle();
}

TEST_F(BassSources, Errors) {
  // A channel the layer refused: its error text alone.
  try {
    // The error already comes out of creating the source, so no half-made source is returned.
    Source((Files / "missing.wav").string(), World.Item(1.0));
    ADD_FAILURE() << "no error";
  } catch (const EBassAudio& e) {
    EXPECT_EQ(std::string(e.what()), BassErrorText(BASS_ERROR_FILEOPEN));
  }

  // An end of fade that cannot be set.
  TRef<TFileSource> source = Source(Constant(2.0), World.Item(2.0));
  source->Start();
  // Freeing the channel leaves the source with a dead handle, so setting the sync for the end of
  // the fade fails. The error names the refused call, unlike the one above.
  source->LoseChannel();
  try {
    source->FadeOut(1.0);
    ADD_FAILURE() << "no error";
  } catch (const EBassAudio& e) {
    EXPECT_EQ(std::string(e.what()), "BASS_ChannelSetSync: error invalid handle (BASS error 5)");
  }

  // A source that is not cueable has no duration or position.
  TRef<TPlainSource> plain = MakeRef<TPlainSource>(World.Data(), Constant(1.0));
  EXPECT_THROW(plain->GetDuration(), EMessage);
  try {
    plain->GetPosition();
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Source is not cueable");
  }
}

TEST_F(BassSources, ARefusedCueSyncIsLoggedWithItemAndCuePoint) {
  TRef<TCueItem> item = World.Item(2.0);
  item->SetTitle("Station ID");
  TRef<TFileSource> source = Source(Constant(2.0), item);
  test::TLogCapture log;
  // The channel goes before the cue point is set, so the sync for the new point is refused. No
  // exception reaches the code that edits the item; the failure shows up as a single warning.
  source->LoseChannel();
  item->SetCuePosition(ptStartNext, 1.0);
  World.Settle();
  std::vector<std::string> warnings;
  for (const auto& [category, text] : log.Entries())
    if (category == lcWarning) warnings.push_back(text);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("Start Next"));
  EXPECT_THAT(warnings[0], HasSubstr("Station ID"));
  EXPECT_THAT(warnings[0], HasSubstr("invalid handle"));
}

}  // namespace
}  // namespace tarvok
