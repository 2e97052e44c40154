// The AutoCue engine on sox-made files: cue in, fade out and cue out to the frame, the levels'
// edges, the module's settings and the peak measurement that normalisation sets items from.
#include "processing/autocue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "classes/configuration.h"
#include "peak_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
// The sample rate of the generated files. Times in seconds are multiplied by it to compare
// positions as whole frames.
constexpr int kRate = 44100;

// Cancels itself when a message arrives or its position first passes iCancelAt (per mille).
class TCancellingProgress : public TDummyProgressIndicator {
 public:
  // The two triggers are independent, and the default of -1 switches off the one by position.
  explicit TCancellingProgress(bool iOnMessage, int64_t iCancelAt = -1) : fOnMessage(iOnMessage), fCancelAt(iCancelAt) {}
  void AddMessage(const std::string& iMessage) override {
    // The message is kept before the cancel, so Messages also holds the one that caused it.
    Messages.push_back(iMessage);
    if (fOnMessage) Cancel();
  }
  void SetPosition(int64_t iPosition) override {
    if (fCancelAt >= 0 && iPosition >= fCancelAt) Cancel();
  }
  // Sub-indicators report here, and cancel with it.
  TRef<IProgressIndicator> CreateSubIndicator() override { return TRef<IProgressIndicator>(this); }
  std::vector<std::string> Messages;

 private:
  bool fOnMessage;
  int64_t fCancelAt;
};

// The fixture makes a fresh instance with its own folder for each test. The module is not loaded
// by the constructor, so a test can write settings first and then call LoadModule or Engine. The
// sound files are made on demand in Root, which is declared first and so is removed last, after
// the objects that use it.
class AutoCue : public ::testing::Test {
 protected:
  test::TempDir Root;
  TRef<test::TSoundTestInstance> Instance;
  TRef<TAutoCueModule> Module;

  AutoCue() {
    // The config folder is made before the instance that uses it.
    fs::create_directories(Root / "config");
    Instance = test::TSoundTestInstance::Create(Root.Path().string());
  }
  ~AutoCue() override { Instance->Finalize(); }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  TRef<IConfiguration> Config() { return Instance->GetConfig(); }
  // The module as the instance loads it, after the settings a test wrote.
  void LoadModule() {
    Module = MakeRef<TAutoCueModule>(Data());
    Instance->AddModule(TRef<IModule>(Module.Get()));
  }
  // The module is loaded on the first call and kept, while the engine is new each time. A test
  // that changes the buffer size between searches therefore asks for another engine.
  TRef<TBassAutoCueEngine> Engine() {
    if (!Module) LoadModule();
    return MakeRef<TBassAutoCueEngine>(Data());
  }

  // The input is sox's null file (-n), so the effects alone make the sound: "synth" gives a tone
  // and "trim" on its own gives silence. The output is 32-bit float, which keeps the quiet parts
  // exact.
  fs::path Sox(const std::string& iName, const std::vector<std::string>& iEffects) {
    const fs::path path = Root / iName;
    std::vector<std::string> args = {"sox", "-r", std::to_string(kRate), "-c", "2", "-n", "-e", "floating-point",
                                     "-b", "32", path.string()};
    args.insert(args.end(), iEffects.begin(), iEffects.end());
    test::RunRequiredTool(args);
    return path;
  }
  // 1.5 s silence, 10 s at -6 dBFS, 3 s at -40 dBFS, 1 s silence; the tones start at their peak
  // (a quarter period of phase), so that their first and last frames lie above the levels.
  fs::path Program() {
    // Root belongs to one test, so the program is built once per test and reused by later calls.
    if (fs::exists(Root / "program.wav")) return Root / "program.wav";
    const fs::path head = Sox("head.wav", {"trim", "0", "1.5"});
    const fs::path loud = Sox("loud.wav", {"synth", "10", "sine", "1000", "0", "25", "vol", "-6dB"});
    const fs::path quiet = Sox("quiet.wav", {"synth", "3", "sine", "1000", "0", "25", "vol", "-40dB"});
    const fs::path tail = Sox("tail.wav", {"trim", "0", "1"});
    // sox joins several inputs end to end, which puts the level changes at 1.5 s, 11.5 s and 14.5
    // s of a 15.5 s file.
    test::RunRequiredTool({"sox", head.string(), loud.string(), quiet.string(), tail.string(),
                           (Root / "program.wav").string()});
    return Root / "program.wav";
  }
  fs::path Converted(const fs::path& iWav, const std::string& iName) {
    const fs::path path = Root / iName;
    if (path.extension() == ".mp3") {
      const fs::path pcm = Root / (iName + ".16.wav");
      // -D turns dithering off. Dither noise in the silent parts would lie above -200 dB and be
      // found as sound. lame gets a 16-bit file made this way instead of the float one.
      test::RunRequiredTool({"sox", "-D", iWav.string(), "-b", "16", "-e", "signed-integer", pcm.string()});
      test::RunRequiredTool({"lame", "--quiet", "-b", "192", pcm.string(), path.string()});
    } else {
      test::RunRequiredTool({"sox", "-D", iWav.string(), "-b", "24", "-e", "signed-integer", path.string()});
    }
    return path;
  }
  // A stereo float WAV of the given samples (interleaved).
  fs::path FloatWav(const std::string& iName, const std::vector<float>& iSamples) {
    const fs::path path = Root / iName;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(iSamples.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format
    // chunk and 8 for the data header make 36, plus the samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(2);
    u32(kRate);
    // Two channels of 4 bytes make 8 bytes a frame, used here for the bytes per second and below
    // for the frame size.
    u32(kRate * 8);
    u16(8);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(iSamples.data()), std::streamsize(bytes));
    return path;
  }
  // One second of a 440 Hz sine peaking at +2 dBFS, stored as floats (sox would clip it).
  fs::path Hot() {
    std::vector<float> samples;
    // 10^(2/20) is about 1.259, above the 1.0 of full scale.
    const double amplitude = std::pow(10.0, 2.0 / 20.0);
    for (int i = 0; i < kRate; ++i) {
      // The offset of 0.25 * kRate / 440 samples is a quarter period, so the sine starts at its
      // peak with i = 0.
      const float v = float(amplitude * std::sin(2 * M_PI * 440 * (i + 0.25 * kRate / 440.0) / kRate));
      samples.push_back(v);
      samples.push_back(v);
    }
    return FloatWav("hot.wav", samples);
  }
  TRef<TFilePlaylistItem> Item(const fs::path& iPath) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(iPath.string());
    // The duration is simply set, not read from the file. 60 s lies beyond every cue position the
    // tests use.
    item->SetDuration(60);
    return item;
  }

  // Positions in frames. CueIn is the first frame above its level; FadeOut and CueOut are the
  // frame after the last one above theirs.
  struct TFound {
    int64_t CueIn, FadeOut, CueOut;
  };
  // Both cue levels are fixed at -200 dB, so practically any sample other than zero counts as
  // sound. Only the fade level can be chosen.
  TFound Search(TBassAutoCueEngine& iEngine, const fs::path& iPath, double iFade = -30) {
    // The start value of -1 gives frame -44100 if the search leaves a position unwritten, which no
    // test expects.
    double in = -1, fade = -1, out = -1;
    iEngine.SearchAutoCue(iPath.string(), true, true, true, -200, iFade, -200, in, fade, out);
    // Seconds times the rate may miss a whole number by a tiny fraction, so the result is rounded,
    // not cut.
    return {std::llround(in * kRate), std::llround(fade * kRate), std::llround(out * kRate)};
  }
};

// The first and last frames above each level, from a whole decode of the file.
TEST_F(AutoCue, SearchFindsTheFramesOfEachLevelInEveryFormat) {
  const fs::path wav = Program();
  struct TCase {
    const char* Name;
    fs::path File;
    int32_t BufferSize;
  };
  // All cases hold the same audio, so the same frames must be found. A stereo frame has two
  // samples, so a buffer of 1001 samples would end in the middle of a frame.
  const std::vector<TCase> cases = {
      {"float WAV", wav, 0},
      {"FLAC", Converted(wav, "program.flac"), 0},
      {"WAV, a search buffer of an odd sample count", wav, 1001},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Config()->WriteInteger("autocue", "Options", "AutoCueBufferSize", c.BufferSize);
    TRef<TBassAutoCueEngine> engine = Engine();
    const TFound found = Search(*engine, c.File);
    // 1.5 s of silence are 66150 frames, numbered from 0, so the tone starts at frame 66150.
    EXPECT_EQ(found.CueIn, 66150);
    // The loud tone ends at 11.5 s, frame 507150, and the quiet one at 14.5 s, frame 639450.
    EXPECT_EQ(found.FadeOut, int64_t(11.5 * kRate));
    EXPECT_EQ(found.CueOut, int64_t(14.5 * kRate));
  }

  // The MP3's frames are those of its own decode (the encoder adds a delay and changes levels).
  const fs::path mp3 = Converted(wav, "program.mp3");
  int chans = 0;
  const std::vector<float> decoded = test::DecodeWhole(mp3, chans);
  // The loop below takes two samples as one frame, which is right only for stereo.
  ASSERT_EQ(chans, 2);
  int64_t first = -1, lastLoud = 0, lastSound = 0;
  // The same levels that Search passes to the engine, as linear factors.
  const float loud = float(ThresholdFactor(-30)), sound = float(ThresholdFactor(-200));
  for (size_t i = 0; i < decoded.size(); ++i) {
    const float m = std::fabs(decoded[i]);
    // Either channel can decide: sample 2001 is the right one of frame 1000, and if it is above
    // the level the end becomes 1001.
    const int64_t frame = int64_t(i / 2);
    if (m > sound && first < 0) first = frame;
    if (m > loud) lastLoud = frame + 1;
    if (m > sound) lastSound = frame + 1;
  }
  // Puts back the value of the first cases, since the last one left 1001 in the settings.
  Config()->WriteInteger("autocue", "Options", "AutoCueBufferSize", 0);
  const TFound found = Search(*Engine(), mp3);
  EXPECT_EQ(found.CueIn, first);
  EXPECT_EQ(found.FadeOut, lastLoud);
  EXPECT_EQ(found.CueOut, lastSound);
}

// A sample exactly at the level is no sound; the next float above it is.
TEST_F(AutoCue, ASampleExactlyAtTheLevelDoesNotCount) {
  // -30 dB is a factor of about 0.0316. nextafter gives the closest float above it, so the two
  // cases differ by the smallest step there is.
  const float at = float(std::pow(10.0, -30.0 / 20.0));
  for (const auto& [value, expected] : {std::pair{at, int64_t(0)}, {std::nextafter(at, 1.0f), int64_t(1001)}}) {
    std::vector<float> samples(2 * 2000, 0.0f);
    samples[2 * 1000 + 1] = value;  // frame 1000, right channel
    TRef<TBassAutoCueEngine> engine = Engine();
    const TFound found = Search(*engine, FloatWav("edge.wav", samples));
    // At the level nothing counts as loud and the fade out is 0. One step above, frame 1000 counts
    // and the fade out is the frame after it.
    EXPECT_EQ(found.FadeOut, expected) << value;
    // The cue levels lie far lower, so the same sample is sound for them in both cases.
    EXPECT_EQ(found.CueIn, 1000);
    EXPECT_EQ(found.CueOut, 1001);
  }
}

TEST_F(AutoCue, TheLongestFadeLimitsTheCueOut) {
  const fs::path wav = Program();
  TRef<TBassAutoCueEngine> engine = Engine();
  // A limit of 2 s puts the cue out at 11.5 + 2 = 13.5 s. A limit of 0 means none, so the true end
  // of the sound at 14.5 s stays.
  for (const auto& [limit, cueOut] : {std::pair{2, 13.5}, {0, 14.5}}) {
    // Set after the engine was made: the engine has to follow the module's present value.
    Module->SetMaxFadeLength(limit);
    const TFound found = Search(*engine, wav);
    EXPECT_EQ(found.FadeOut, int64_t(11.5 * kRate));
    EXPECT_EQ(found.CueOut, int64_t(cueOut * kRate)) << limit;
  }
}

// Only the asked types are written; a disabled type keeps the user's value; sound at the start is
// cue in 0; a file the decoder cannot open raises and changes nothing.
TEST_F(AutoCue, PerformWritesOnlyWhatWasAskedAndEnabled) {
  const fs::path wav = Program();
  TRef<TBassAutoCueEngine> engine = Engine();
  TRef<TFilePlaylistItem> item = Item(wav);
  // These values differ from the 1.5 and 14.5 s a search would find, so an unwanted write would
  // show.
  item->SetCuePosition(ptCueIn, 0.5);
  item->SetCuePosition(ptCueOut, 15.0);
  engine->PerformAutoCueSelective(TRef<IFilePlaylistItem>(item.Get()), TCuePositionTypes{ptFadeOut});
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 11.5);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 0.5);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueOut), 15.0);

  Module->SetEnabled(ptCueIn, false);
  engine->PerformAutoCue(TRef<IFilePlaylistItem>(item.Get()));
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 0.5) << "a disabled search must not erase the cue in";
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueOut), 14.5);
  Module->SetEnabled(ptCueIn, true);

  // A square wave is at its full level from the first frame. The cue in of 1.0 set beforehand
  // shows that a result of 0 is written and not taken for "nothing found".
  TRef<TFilePlaylistItem> early = Item(Sox("early.wav", {"synth", "2", "square", "100", "vol", "0.5"}));
  early->SetCuePosition(ptCueIn, 1.0);
  engine->PerformAutoCue(TRef<IFilePlaylistItem>(early.Get()));
  EXPECT_DOUBLE_EQ(early->GetCuePosition(ptCueIn), 0.0);

  const fs::path broken = Root / "broken.wav";
  std::ofstream(broken) << "RIFF but not audio";
  TRef<TFilePlaylistItem> bad = Item(broken);
  bad->SetCuePosition(ptFadeOut, 3.0);
  // Caught by hand because the text matters too: it has to name the BASS call that failed.
  try {
    engine->PerformAutoCue(TRef<IFilePlaylistItem>(bad.Get()));
    ADD_FAILURE() << "no error for a file that is no audio";
  } catch (const EBassAudio& e) {
    EXPECT_NE(std::string(e.what()).find("BASS_StreamCreateFile"), std::string::npos) << e.what();
  }
  EXPECT_DOUBLE_EQ(bad->GetCuePosition(ptFadeOut), 3.0);

  // An empty file: every position 0.
  std::ofstream(Root / "empty.mp3").flush();
  TRef<TFilePlaylistItem> empty = Item(Root / "empty.mp3");
  empty->SetCuePosition(ptCueOut, 4.0);
  engine->PerformAutoCue(TRef<IFilePlaylistItem>(empty.Get()));
  for (TCuePositionType type : {ptCueIn, ptFadeOut, ptCueOut}) EXPECT_EQ(empty->GetCuePosition(type), 0.0) << type;
}

TEST_F(AutoCue, SettingsAreReadAsTheFileHoldsThem) {
  // Thresholds are whole decibels and both decimal signs are understood: "-30,7" gives -30 and
  // "-60.2" gives -60, so the fraction is dropped.
  Config()->WriteString("autocue", "Threshold", "CueIn", "-30,7");
  Config()->WriteString("autocue", "Threshold", "FadeOut", "loud");
  Config()->WriteString("autocue", "Threshold", "CueOut", "-60.2");
  Config()->WriteOnOff("autocue", "Enabled", "FadeOut", false);
  Config()->WriteInteger("autocue", "Options", "MaxFadeLength", 5);
  // A negative size is no usable buffer, so the engine is expected to take its default.
  Config()->WriteInteger("autocue", "Options", "AutoCueBufferSize", -4);
  // Loaded only now, so that the module starts with the settings written above.
  LoadModule();
  EXPECT_EQ(Module->GetThreshold(ptCueIn), -30);
  EXPECT_EQ(Module->GetThreshold(ptFadeOut), -30) << "text that is no number gives the default";
  EXPECT_EQ(Module->GetThreshold(ptCueOut), -60);
  EXPECT_FALSE(Module->GetEnabled(ptFadeOut));
  EXPECT_TRUE(Module->GetEnabled(ptCueIn));
  EXPECT_EQ(Module->GetMaxFadeLength(), 5.0);
  EXPECT_TRUE(Instance->Logged(lcWarning, "\"FadeOut\""));
  EXPECT_EQ(Engine()->BufferSize(), TBassAutoCueEngine::kDefaultBufferSize);
  // The module registers the engine for everyone who asks the factory.
  EXPECT_TRUE(CreateFactoryObject<IAutoCueEngine>(Instance->GetFactory()));
}

// ---- normalisation ---------------------------------------------------------------------------------

TEST_F(AutoCue, PeakLevelIsTheFloatPeakOverTheWholeFile) {
  const fs::path wav = Program();
  TRef<TBassAutoCueEngine> engine = Engine();
  const double measured = engine->GetPeakLevel(MakeRef<TLocalFileData>(wav.string()), nullptr);
  EXPECT_NEAR(measured, -6.0, 0.01);
  // sox and ffmpeg agree.
  const test::TProgramResult stat = test::RunProgram({"sox", wav.string(), "-n", "stat"});
  const size_t at = stat.err.find("Maximum amplitude:");
  ASSERT_NE(at, std::string::npos) << stat.err;
  // The label is 18 characters long and the number follows it. sox gives a linear amplitude, so
  // about 0.501 becomes -6.0 dB.
  EXPECT_NEAR(20 * std::log10(std::stod(stat.err.substr(at + 18))), measured, 0.01);
  const test::TProgramResult detect =
      test::RunProgram({"ffmpeg", "-hide_banner", "-i", wav.string(), "-af", "volumedetect", "-f", "null", "-"});
  const size_t max = detect.err.find("max_volume:");
  ASSERT_NE(max, std::string::npos) << detect.err;
  // ffmpeg already gives decibels, but with one decimal, so the tolerance is wider than for sox.
  EXPECT_NEAR(std::stod(detect.err.substr(max + 11)), measured, 0.1);

  // Hot float files are measured above full scale, not capped.
  const fs::path hot = Hot();
  EXPECT_NEAR(engine->GetPeakLevel(MakeRef<TLocalFileData>(hot.string()), nullptr), 2.0, 0.01);
  const fs::path silent = Sox("silent.wav", {"trim", "0", "1"});
  // Silence has no level in decibels, as the logarithm of 0 is minus infinity; -999 stands for it.
  EXPECT_EQ(engine->GetPeakLevel(MakeRef<TLocalFileData>(silent.string()), nullptr), -999.0);
}

TEST_F(AutoCue, NormalizeSetsTheTargetMinusThePeak) {
  const fs::path wav = Program();
  TRef<TBassAutoCueEngine> engine = Engine();
  const fs::path hot = Hot();
  struct TCase {
    fs::path File;
    float Target;
    double Amplification;
  };
  // The amplification is target minus peak: 0 - (-6) = 6, -3 - (-6) = 3 and 0 - 2 = -2, so a file
  // above full scale is turned down.
  for (const TCase& c : {TCase{wav, 0, 6.0}, TCase{wav, -3, 3.0}, TCase{hot, 0, -2.0}}) {
    Config()->WriteFloat(ccMain, "Normalization", "PeakTargetLevel", c.Target);
    TRef<TFilePlaylistItem> item = Item(c.File);
    engine->NormalizeFile(TRef<IPlaylistItem>(item.Get()), nullptr);
    EXPECT_NEAR(item->GetAmplification(), c.Amplification, 0.01) << c.File << " to " << c.Target;
  }

  // A cancelled measurement raises and leaves the item as it was.
  TRef<TFilePlaylistItem> item = Item(wav);
  item->SetAmplification(1.5);
  // The first progress report of 1 per mille or more cancels, early in the file.
  TRef<TCancellingProgress> cancel = MakeRef<TCancellingProgress>(false, 1);
  // A small buffer splits the file into many reads, so the cancel arrives while most of it is
  // still unread. The engine is made again to take up the new size.
  Config()->WriteInteger("autocue", "Options", "AutoCueBufferSize", 4096);
  engine = Engine();
  EXPECT_THROW(engine->NormalizeFile(TRef<IPlaylistItem>(item.Get()), TRef<IProgressIndicator>(cancel.Get())), EAbort);
  // 1.5 is exact as a float, so the untouched value can be compared without a tolerance.
  EXPECT_EQ(item->GetAmplification(), 1.5f);
}

TEST_F(AutoCue, NormalizeFilesReportsEachItem) {
  Config()->WriteFloat(ccMain, "Normalization", "PeakTargetLevel", 0);
  const fs::path wav = Program();
  const fs::path hot = Hot();
  const fs::path silent = Sox("silent.wav", {"trim", "0", "1"});
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Data());
  TRef<TFilePlaylistItem> a = Item(wav), b = Item(hot), quiet = Item(silent);
  // A value of its own, so that the check below can tell "left alone" from "set to 0".
  quiet->SetAmplification(2.0f);
  TRef<TDummyPlaylistItem> dummy = MakeRef<TDummyPlaylistItem>(Data());
  // The dummy stands between two files to show that an item without a file is reported and passed
  // over and the run goes on.
  for (const TRef<IInterface>& item : {TRef<IInterface>(a.Get()), TRef<IInterface>(dummy.Get()),
                                       TRef<IInterface>(b.Get()), TRef<IInterface>(quiet.Get())})
    playlist->Add(item);
  TRef<TCancellingProgress> progress = MakeRef<TCancellingProgress>(false);
  Engine()->NormalizeFiles(TRef<IPlaylist>(playlist.Get()), TRef<IProgressIndicator>(progress.Get()));
  // One line for each item in playlist order. The number is the amplification that was set, not
  // the peak: the hot file at +2 dBFS is listed with -2.0.
  const std::vector<std::string> expected = {
      a->GetSummary() + ": 6.0 dBFS", dummy->GetSummary() + ": not a file", b->GetSummary() + ": -2.0 dBFS",
      quiet->GetSummary() + ": silent"};
  EXPECT_EQ(progress->Messages, expected);
  EXPECT_EQ(quiet->GetAmplification(), 2.0f) << "silence is not raised by 999 dB";

  // A cancel stops after the current item.
  a->SetAmplification(0);
  b->SetAmplification(0);
  TRef<TCancellingProgress> cancel = MakeRef<TCancellingProgress>(true);
  // The first item's message cancels the run. That item has its new value by then, while the dummy
  // gives no message and the hot file stays at 0.
  EXPECT_THROW(Engine()->NormalizeFiles(TRef<IPlaylist>(playlist.Get()), TRef<IProgressIndicator>(cancel.Get())),
               EAbort);
  EXPECT_EQ(cancel->Messages.size(), 1u);
  EXPECT_NEAR(a->GetAmplification(), 6.0, 0.01);
  EXPECT_EQ(b->GetAmplification(), 0.0f);
}

}  // namespace
}  // namespace tarvok
