// Tests of the ready-made plug-ins: their classes and parameter blocks, what amplification, the
// compressors, echo/delay, the downmix kinds and normalisation do to sox-made signals in file
// chains, the lists the factory offers, and hand-edited values the layer refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

#include "classes/text_functions.h"
#include "dsp_fixtures.h"
#include "processing/downmix_plugins.h"
#include "processing/effect_plugins.h"
#include "processing/processing_modules.h"

namespace tarvok {
namespace {

using test::TDSPFixture;
using ::testing::ElementsAre;

// Shows the block a plug-in would send.
template <class T>
class TBlockOf : public T {
 public:
  using T::T;
  // Each word is copied bit by bit into a float, which is how the effect would read it. The
  // channel word comes out as NaN, so callers have to remove or skip it.
  std::vector<float> Floats() {
    std::vector<float> floats;
    for (uint32_t word : this->BuildParameterBlock().Words) {
      float f;
      std::memcpy(&f, &word, 4);
      floats.push_back(f);
    }
    return floats;
  }
  // Where the channel word (-1 as an integer) stands.
  int ChannelWordAt() {
    const std::vector<uint32_t> words = this->BuildParameterBlock().Words;
    // The comparison is on the integer bits, so a float parameter of -1.0, whose bits are
    // 0xBF800000, is not taken for the channel word.
    for (size_t i = 0; i < words.size(); ++i)
      if (int32_t(words[i]) == -1) return int(i);
    // Without a channel word the result is -1, which is no valid position.
    return -1;
  }
};

struct TEffectTest : TDSPFixture {
  // Registration comes before each test body, because chains read from a configuration create
  // plug-ins by their type name, and the factory's lists are tested too.
  TEffectTest() { RegisterAudioProcessingClasses(*Instance->GetFactory()); }

  // The file chain that Add fills and Process runs. Tests that need a chain on a live channel make
  // a stream chain of their own.
  TRef<TBassFileDSPPluginList> Chain = MakeRef<TBassFileDSPPluginList>(Data());

  // Makes a plug-in, sets its parameters in index order from iValues and appends it to the file
  // chain. Parameters beyond the given values keep their defaults. The chain and the caller share
  // the returned plug-in, so it can still be changed before Process.
  template <class T>
  TRef<T> Add(std::initializer_list<Variant> iValues = {}, bool iEnabled = true) {
    TRef<T> plugin = MakeRef<T>(Data());
    int i = 0;
    // The loop is compiled just for classes derived from TBaseParameterizedDSPPlugin; for others
    // iValues has no effect.
    if constexpr (std::is_base_of_v<TBaseParameterizedDSPPlugin, T>)
      for (const Variant& v : iValues) plugin->SetParameter(i++, v);
    plugin->SetEnabled(iEnabled);
    Chain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(plugin.Get())));
    return plugin;
  }
  // A sox-made file (arguments after the output name).
  std::filesystem::path Sox(const std::string& iName, std::vector<std::string> iSynth, int iChannels = 2,
                            bool iFloat = true) {
    const std::filesystem::path path = Root / iName;
    // sox applies format options to the file named after them, so they must stand before the
    // output path, and the effects must follow it. Without a rate of its own the null input runs
    // at 48 kHz, so the signal is not resampled here.
    std::vector<std::string> args = {"sox", "-n", "-r", "48000", "-c", std::to_string(iChannels)};
    // 32-bit float is the default because FloatPeak, SquareAt and the impulse test read or patch
    // the samples as 4-byte floats.
    if (iFloat) args.insert(args.end(), {"-e", "floating-point", "-b", "32"});
    else args.insert(args.end(), {"-b", "16"});
    args.push_back(path.string());
    args.insert(args.end(), iSynth.begin(), iSynth.end());
    test::RunRequiredTool(args);
    return path;
  }
  // Runs the file through the plug-ins that are in Chain at this moment, so the Add calls have to
  // come first.
  TRef<IFileData> Process(const std::filesystem::path& iInput, const TRef<IProgressIndicator>& iProgress = nullptr) {
    TRef<IFileData> input(MakeRef<TLocalFileData>(iInput.string()).Get());
    return Chain->ProcessFile(input, iProgress);
  }
  // The largest absolute float sample of processed file data, read directly (sox clips above 1.0).
  static double FloatPeak(const TRef<IFileData>& iResult) {
    std::string bytes(size_t(iResult->GetSize()), '\0');
    iResult->Read(0, bytes.data(), int32_t(bytes.size()));
    double peak = 0;
    // The samples start 8 bytes after the "data" mark, behind the chunk's name and its 4-byte
    // size. The scan goes on to the end of the bytes, so the input must be a float WAV with the
    // sample data as its last chunk.
    for (size_t at = bytes.find("data") + 8; at + 4 <= bytes.size(); at += 4) {
      float v;
      std::memcpy(&v, bytes.data() + at, 4);
      peak = std::max(peak, double(std::fabs(v)));
    }
    return peak;
  }
  // A float file of a square wave at iPeak (which may lie above full scale).
  std::filesystem::path SquareAt(double iPeak) {
    // sox can't write the wanted peak itself when it lies above 1.0, so it makes a square at 0.5
    // and the samples are scaled in the file afterwards.
    const std::filesystem::path path = Sox("square.wav", {"synth", "1", "square", "440", "vol", "0.5"});
    std::string bytes = test::ReadFile(path);
    for (size_t at = bytes.find("data") + 8; at + 4 <= bytes.size(); at += 4) {
      float v;
      std::memcpy(&v, bytes.data() + at, 4);
      // The factor 2 brings the 0.5 square to 1.0 first: for a peak of 1.5, 0.5 * 2 * 1.5 = 1.5.
      v = float(v * 2 * iPeak);
      std::memcpy(bytes.data() + at, &v, 4);
    }
    test::WriteFile(path, bytes);
    return path;
  }
  // The peak of the processed file, of one channel (1-based) or of all (0).
  double Peak(const TRef<IFileData>& iResult, int iChannel = 0, std::vector<std::string> iEffects = {}) {
    // The result is saved as a WAV and measured by sox. iEffects run before "stat", so a "trim"
    // among them limits the part that is measured. This suits peaks up to full scale; louder
    // results need FloatPeak.
    const std::filesystem::path wav = test::SaveAsWav(iResult, Root / "result.wav");
    std::vector<std::string> args = {"sox", wav.string(), "-n"};
    if (iChannel > 0) args.insert(args.end(), {"remix", std::to_string(iChannel)});
    args.insert(args.end(), iEffects.begin(), iEffects.end());
    args.push_back("stat");
    const std::string out = test::RunRequiredTool(args);
    // The number starts 18 characters on, the length of the searched label. It is the largest
    // positive sample, which equals the absolute peak for the symmetric waves used here. Without
    // the label the result is -1, which no expected peak matches.
    const size_t at = out.find("Maximum amplitude:");
    return at == std::string::npos ? -1 : std::stod(out.substr(at + 18));
  }
};

// A new plug-in of class T with what its block would be.
struct TProbe {
  TRef<TBaseParameterizedDSPPlugin> Plugin;  // a plain one, for its class
  TRef<TBaseParameterizedDSPPlugin> Block;
  // The two functions hide the class T, so that probes of different plug-ins fit into one table.
  std::function<int()> ChannelWordAt;
  std::function<std::vector<float>()> Floats;
};
template <class T>
TProbe Probe(const TRef<IInstanceData>& iInstance) {
  // The block comes from the TBlockOf wrapper, while the class ID and caption are asked of a plain
  // T. Both functions hold a reference to the wrapper, which keeps it alive as long as the probe
  // or a copy of it exists.
  TRef<TBlockOf<T>> plugin = MakeRef<TBlockOf<T>>(iInstance);
  return {TRef<TBaseParameterizedDSPPlugin>(MakeRef<T>(iInstance).Get()), TRef<TBaseParameterizedDSPPlugin>(plugin.Get()),
          [plugin] { return plugin->ChannelWordAt(); },
          [plugin] { return plugin->Floats(); }};
}

TEST_F(TEffectTest, EveryClassWithItsParametersAndBlock) {
  struct Case {
    TProbe Probe;
    int ChannelWordAt;
    const char* ID;
    const char* Description;
    TBassDSPPluginCapabilities Capabilities;
    std::vector<std::string> Rows;  // name type min max default
    std::vector<float> Block;       // the defaults' block, the channel word left out
  };
  const TBassDSPPluginCapabilities both = {pcHandleFile, pcHandleStream};
  // In the rows the second field is the parameter type as a number, and it shows in the blocks:
  // the compressor's threshold of type 2 goes out as a gain, 10^(-15/20) = 0.17783, while the
  // advanced compressor's threshold of type 1 stays at -15. Type 0 is sent as it is.
  const std::vector<Case> cases = {
      {Probe<TAmplificationDSPPlugin>(Data()), 0, "Amplification", "Amplification", both, {"Volume 2 -200 60 0"},
       {1.0f}},
      {Probe<TDynamicAmplificationDSPPlugin>(Data()), 5, "DynamicAmplification", "Dynamic amplification (AGC)",
       {pcHandleStream},
       {"Target 2 -200 0 -0.5", "Quiet 2 -200 0 -30", "Rate 0 0 1 0.01", "Gain 2 -200 60 0", "Delay 0 0 10 0.35"},
       {0.944061f, 0.0316228f, 0.01f, 1.0f, 0.35f}},
      {Probe<TCompressorDSPPlugin>(Data()), 3, "Compressor", "Compressor", both,
       {"Threshold 2 -200 0 -15", "Attack 0 0 1000 10", "Release 0 0 5000 50"}, {0.17783f, 10.0f, 50.0f}},
      {Probe<TAdvancedCompressorDSPPlugin>(Data()), 5, "AdvancedCompressor", "Advanced Compressor", both,
       {"Gain 1 -60 60 0", "Threshold 1 -200 0 -15", "Ratio 0 1 100 3", "Attack 0 0.1 1000 10",
        "Release 0 0.1 5000 50"},
       {0.0f, -15.0f, 3.0f, 10.0f, 50.0f}},
      {Probe<TEchoDelayDSPPlugin>(Data()), 3, "EchoDelay", "Echo/Delay", both,
       {"DryMix 0 -2 2 0", "WetMix 0 -2 2 1", "Delay 0 0 60 2"}, {0.0f, 1.0f, 2.0f}},
      {Probe<TNormalizeDSPPlugin>(Data()), 0, "Normalize", "Normalize", {pcHandleFile, pcNeedsPreprocessing},
       {"TargetLevel 1 -200 0 0"}, {1.0f / 1.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ID);
    TBaseParameterizedDSPPlugin& plugin = *c.Probe.Plugin;
    EXPECT_EQ(plugin.GetObjectClassID(), c.ID);
    EXPECT_EQ(plugin.GetCaption(), c.Description);
    EXPECT_EQ(plugin.GetCapabilities(), c.Capabilities);
    std::vector<std::string> rows;
    // %g drops trailing zeros, so a row reads "Rate 0 0 1 0.01" and can be compared as text.
    for (const TDSPParameter& p : plugin.GetParameterList())
      rows.push_back(Format("%s %d %g %g %g", p.Name.c_str(), int(p.ParamType), p.MinValue.AsDouble(),
                            p.MaxValue.AsDouble(), p.DefaultValue.AsDouble()));
    EXPECT_EQ(rows, c.Rows);
    const int at = c.Probe.ChannelWordAt();
    EXPECT_EQ(at, c.ChannelWordAt);
    std::vector<float> floats = c.Probe.Floats();
    // The block has one word more than the parameters. The channel word is taken out before the
    // comparison, because as a float it is NaN and would fail any EXPECT_NEAR.
    ASSERT_EQ(floats.size(), c.Block.size() + 1);
    floats.erase(floats.begin() + at);
    for (size_t i = 0; i < c.Block.size(); ++i) EXPECT_NEAR(floats[i], c.Block[i], 1e-5) << "word " << i;
  }
}

TEST_F(TEffectTest, ASectionWithoutAKeyKeepsThatParameter) {
  TRef<TCompressorDSPPlugin> plugin = MakeRef<TCompressorDSPPlugin>(Data());
  TRef<IConfigValues> values = NewConfigValues();
  // Just the second of three parameters is given, and with a decimal comma. It becomes 20.5, while
  // the threshold of -15 and the release of 50 stay.
  values->Add("Attack=20,5");
  plugin->SetConfig(values);
  EXPECT_EQ(plugin->GetAllParameters(), (TDSPParameterValues{-15.0, 20.5, 50.0}));
}

TEST_F(TEffectTest, AmplificationGains) {
  TRef<TBlockOf<TAmplificationDSPPlugin>> plugin = MakeRef<TBlockOf<TAmplificationDSPPlugin>>(Data());
  // 10^(-200/20) = 1e-10, so the lowest declared value still lets a trace through. True silence
  // needs -999, which is accepted although it lies below the declared minimum. Word 1 is the gain,
  // behind the channel word.
  plugin->SetParameter(0, -200.0);
  EXPECT_FLOAT_EQ(plugin->Floats()[1], 1e-10f) << "-200 dB is a gain, not silence";
  plugin->SetParameter(0, -999.0);
  EXPECT_EQ(plugin->Floats()[1], 0.0f);

  Add<TAmplificationDSPPlugin>({-6.0});
  EXPECT_NEAR(Peak(Process(test::MakeTone(Root, 1))), 0.501, 0.001) << "-6 dB halves the peak";
}

TEST_F(TEffectTest, TheAdvancedCompressorFollowsItsStaticCurve) {
  Add<TAdvancedCompressorDSPPlugin>({0.0, -15.0, 3.0, 10.0, 50.0});
  // A 0 dBFS 1 kHz tone: above the threshold the level rises by a third, to -10 dBFS, whatever the
  // wave; the layer's detector sees the tone at its peak.
  for (const char* wave : {"sine", "square"}) {
    SCOPED_TRACE(wave);
    // The first two seconds are trimmed away, so the peak is taken after the compressor has
    // settled. The expected level is the threshold plus the excess divided by the ratio: -15 + 15
    // / 3 = -10 dBFS.
    const double peak = Peak(Process(Sox("tone.wav", {"synth", "3", wave, "1000"})), 0, {"trim", "2"});
    EXPECT_NEAR(20 * std::log10(peak), -10.0, 0.5);
  }
}

// Records what a channel delivers after its DSPs into room made beforehand (nothing allocated while
// the mixer is pulled).
struct TTap {
  // The vector must be given its full size before the tap is installed, since Proc copies into it
  // and doesn't enlarge it. The tap has to outlive its time on the channel, because BASS holds a
  // plain pointer to it.
  std::vector<float> Samples;
  size_t Used = 0;
  static void Proc(HDSP, DWORD, void* iBuffer, DWORD iLength, void* iUser) {
    auto* tap = static_cast<TTap*>(iUser);
    // iLength counts bytes and the buffer holds 4-byte floats. Once the room is used up, n becomes
    // 0 and further data is dropped instead of running past the end.
    const size_t n = std::min(size_t(iLength / 4), tap->Samples.size() - tap->Used);
    std::memcpy(tap->Samples.data() + tap->Used, iBuffer, n * 4);
    tap->Used += n;
  }
  // The level in dBFS of the peak between two times of a stereo 44.1 kHz recording.
  double PeakDB(double iFrom, double iTo) const {
    float peak = 0;
    // A time becomes a frame number and, times 2, an index into the interleaved samples: 2.5 s is
    // frame 110250, index 220500. The end is limited to what was recorded. If that part is all
    // zero or empty, the result is minus infinity.
    for (size_t i = size_t(iFrom * 44100) * 2; i < std::min(Used, size_t(iTo * 44100) * 2); ++i)
      peak = std::max(peak, std::fabs(Samples[i]));
    return 20 * std::log10(double(peak));
  }
};

TEST_F(TEffectTest, RealTimeDynamicsSettleAfterAStepFromMinus30To0dBFS) {
  // 3 s of a 1 kHz tone at -30 dBFS, then 3 s at 0 dBFS, played on the silent output offline (made at
  // the output's 44.1 kHz: given for the output file alone, sox would resample from 48 kHz).
  const std::filesystem::path step = Root / "step.wav";
  // Here the rate and channels stand before "-n", so they apply to the null input as well, and the
  // tone is made at 44.1 kHz from the start.
  for (const char* part : {"quiet", "loud"})
    test::RunRequiredTool({"sox", "-r", "44100", "-c", "2", "-n", "-e", "floating-point", "-b", "32",
                           (Root / (std::string(part) + ".wav")).string(), "synth", "3", "sine", "1000", "vol",
                           part == std::string("quiet") ? "-30dB" : "0dB"});
  test::RunRequiredTool({"sox", (Root / "quiet.wav").string(), (Root / "loud.wav").string(), step.string()});
  struct Case {
    const char* What;
    std::function<void(TBassStreamDSPPluginList&)> Make;
    double QuietDB, LoudDB;  // where the output settles at the end of each half
    // Checked over the whole recording, so it also covers the moment of the step, where a
    // compressor that needs time to react lets the first peaks through.
    double MaxDB;            // the loudest the output may ever be
  };
  auto add = [this](TBassStreamDSPPluginList& iChain, const TRef<TBaseParameterizedDSPPlugin>& iPlugin,
                    std::initializer_list<Variant> iValues) {
    int i = 0;
    for (const Variant& v : iValues) iPlugin->SetParameter(i++, v);
    iPlugin->SetEnabled(true);
    // Just the parameterized base class is known here, so the interface is looked up in the actual
    // object at run time.
    iChain.Add(TRef<IInterface>(dynamic_cast<IBassDSPPlugin*>(iPlugin.Get())));
  };
  // The -30 dBFS half lies below both compressors' default threshold of -15, so it passes
  // unchanged. The loud half comes out at -15 or, with the ratio of 3, at -10.
  const std::vector<Case> cases = {
      {"no plug-in", [](TBassStreamDSPPluginList&) {}, -30, 0, 0},
      // Peaks above the threshold come down to it.
      {"compressor", [&](TBassStreamDSPPluginList& c) { add(c, MakeRef<TCompressorDSPPlugin>(Data()), {}); },
       -30, -15, 0.5},
      // Above the threshold the level rises by a third.
      {"advanced compressor",
       [&](TBassStreamDSPPluginList& c) { add(c, MakeRef<TAdvancedCompressorDSPPlugin>(Data()), {}); }, -30, -10,
       0.5},
      // The quiet tone is raised towards the target; the loud one is cut to it at once, never above.
      {"dynamic amplification",
       [&](TBassStreamDSPPluginList& c) {
         // The values are Target, Quiet, Rate, Gain and Delay. Quiet is set to -40 instead of the
         // default -30, so that it lies clearly below the tone's own -30 dBFS, and Rate is twice
         // its default.
         add(c, MakeRef<TDynamicAmplificationDSPPlugin>(Data()), {-0.5, -40.0, 0.02, 0.0, 0.35});
       },
       -0.5, -0.5, -0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The output takes its time from this counter, so the test decides how much audio is due and
    // doesn't depend on the speed of the machine. It is declared before the output and therefore
    // outlives it.
    std::atomic<int64_t> nowNs{0};
    TRef<TBassNoAudioMixer> output =
        MakeRef<TBassNoAudioMixer>(Data(), 500, [&nowNs] { return std::chrono::nanoseconds(nowNs.load()); });
    const DWORD mixer = output->AcquireDevice(0);
    TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(Data());
    c.Make(*chain);
    chain->Attach(mixer);
    TTap tap;
    // Room for 6.5 s of stereo, a little more than the 6 s that are played.
    tap.Samples.resize(size_t(44100 * 6.5) * 2);
    // BASS runs lower priorities later, so -100000 puts the tap behind every plug-in of the chain
    // and it records the processed signal.
    ASSERT_NE(BASS_ChannelSetDSP(mixer, &TTap::Proc, &tap, -100000), 0u);
    // The mixer accepts decoding channels as sources, hence BASS_STREAM_DECODE. The source is
    // added after the chain and the tap, so neither misses the start.
    const HSTREAM source = BASS_StreamCreateFile(false, step.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(source, 0u);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));
    // 600 steps of 10 ms each; every Pass delivers what has become due since the last one.
    while (nowNs.load() < 6'000'000'000) {
      nowNs += 10'000'000;
      output->Pass();
    }
    // Both windows lie in the last half second of their half, after the levels have settled, and
    // stop 50 ms before its end to keep clear of the step.
    EXPECT_NEAR(tap.PeakDB(2.5, 2.95), c.QuietDB, 0.5);
    EXPECT_NEAR(tap.PeakDB(5.5, 5.95), c.LoudDB, 0.5);
    EXPECT_LE(tap.PeakDB(0, 6), c.MaxDB + 0.01);
    // The chain leaves the mixer while the mixer still exists; releasing the device comes last.
    chain->Detach();
    BASS_StreamFree(source);
    output->ReleaseDevice(0);
  }
}

TEST_F(TEffectTest, EchoDelayDefaultsDelayByTwoSeconds) {
  // An impulse at 0 s in 3 s of silence.
  Add<TEchoDelayDSPPlugin>();
  // A sine of 0 Hz gives samples of zero, which makes a silent file of the right format and
  // length.
  const std::filesystem::path impulse = Sox("impulse.wav", {"synth", "3", "sine", "0"});
  {
    std::string bytes = test::ReadFile(impulse);
    const size_t data = bytes.find("data");
    const float one = 1.0f;
    // The first frame starts 8 bytes after the "data" mark: the left sample there, the right one 4
    // bytes later.
    std::memcpy(bytes.data() + data + 8, &one, 4);
    std::memcpy(bytes.data() + data + 12, &one, 4);
    test::WriteFile(impulse, bytes);
  }
  TRef<IFileData> result = Process(impulse);
  std::string bytes(size_t(result->GetSize()), '\0');
  ASSERT_EQ(result->Read(0, bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  const size_t data = bytes.find("data") + 8;
  int64_t loudest = -1;
  float best = 0;
  // A step of 8 bytes is one stereo frame, so just the left channel is read and the position
  // counts frames.
  for (size_t at = data; at + 4 <= bytes.size(); at += 8) {
    float v;
    std::memcpy(&v, bytes.data() + at, 4);
    // The strict comparison keeps the first of equally loud samples. An undelayed impulse coming
    // through at full level would therefore win with frame 0, so the 96000 below also shows that
    // the defaults, DryMix 0 and WetMix 1, pass the delayed signal alone.
    if (std::fabs(v) > best) best = std::fabs(v), loudest = int64_t((at - data) / 8);
  }
  EXPECT_EQ(loudest, 96000) << "2.0 s at 48 kHz";
  EXPECT_NEAR(best, 1.0f, 1e-6);
}

TEST_F(TEffectTest, DownmixRoutes) {
  // Left a 0.5 square, right a 0.25 square.
  const std::filesystem::path stereo =
      Sox("stereo.wav", {"synth", "1", "square", "440", "square", "440", "remix", "1v0.5", "2v0.25"});
  struct Case {
    const char* What;
    std::function<void()> Make;
    double Left, Right;
  };
  // The custom kind is set by one number per output, with a bit for each source: 1 is source 1 and
  // 2 is source 2. "Channel1=2" with "Channel2=1" thus swaps the sides, and the peaks change
  // places to 0.25 and 0.5.
  const std::vector<Case> cases = {
      {"a custom swap", [&] {
         TRef<TCustomDownmixDSPPlugin> swap = Add<TCustomDownmixDSPPlugin>();
         TRef<IConfigValues> values = NewConfigValues();
         values->Add("Channel1=2");
         values->Add("Channel2=1");
         swap->SetConfig(values);
       }, 0.25, 0.5},
      {"left only", [&] { Add<TLeftChannelOnlyDSPPlugin>(); }, 0.5, 0.5},
      {"right only", [&] { Add<TRightChannelOnlyDSPPlugin>(); }, 0.25, 0.25},
      {"a new custom downmix passes through", [&] { Add<TCustomDownmixDSPPlugin>(); }, 0.5, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // All cases share the fixture's chain, so the plug-ins of the case before have to go first.
    Chain->Clear();
    c.Make();
    TRef<IFileData> result = Process(stereo);
    EXPECT_NEAR(Peak(result, 1), c.Left, 1e-4);
    EXPECT_NEAR(Peak(result, 2), c.Right, 1e-4);
  }
}

TEST_F(TEffectTest, LeftChannelOnlyTakesTheLeftOfEachPairOfASixChannelSource) {
  // Channel n a square at n/10.
  const std::filesystem::path six =
      Sox("six.wav", {"synth", "1", "square", "440", "square", "440", "square", "440", "square", "440", "square",
                      "440", "square", "440", "remix", "1v0.1", "2v0.2", "3v0.3", "4v0.4", "5v0.5", "6v0.6"},
          6);
  Add<TLeftChannelOnlyDSPPlugin>();
  TRef<IFileData> result = Process(six);
  // Each source has a level of its own, so the measured level tells which source an output got: 1,
  // 3 and 5, each of them twice.
  const double expected[] = {0.1, 0.1, 0.3, 0.3, 0.5, 0.5};
  for (int channel = 1; channel <= 6; ++channel)
    EXPECT_NEAR(Peak(result, channel), expected[channel - 1], 1e-4) << "output " << channel;
}

TEST_F(TEffectTest, DownmixMatrices) {
  TRef<TLeftChannelOnlyDSPPlugin> left = MakeRef<TLeftChannelOnlyDSPPlugin>(Data());
  // The internal form has one bit mask per output, bit 0 for source 1. Sources 1, 3 and 5 are
  // therefore 1, 4 and 16.
  const TInternalDownmixMatrix matrix = left->GetInternalMatrix();
  // Sources 1, 3, 5 to outputs 1-2, 3-4, 5-6.
  EXPECT_THAT(std::vector<uint32_t>(matrix.begin(), matrix.begin() + 6), ElementsAre(1, 1, 4, 4, 16, 16));
  EXPECT_EQ(left->GetConfig()->GetCount(), 1) << "a fixed kind stores only Enabled";

  TRef<TCustomDownmixDSPPlugin> custom = MakeRef<TCustomDownmixDSPPlugin>(Data());
  TDownmixMatrix cells{};
  // Output o takes source o * 7, wrapped at the number of channels and counted from 0, so the
  // routes differ from the pass-through a new custom downmix starts with. An entry that is lost on
  // the way would show.
  for (int o = 0; o < kDownmixChannels; ++o) cells[size_t(o)][size_t((o * 7) % kDownmixChannels)] = true;
  // Output 4 gets a second source beside its own, 3 * 7 = 21, so its stored number has bits 21 and
  // 0 set. The next line leaves output 30 without a source.
  cells[3][0] = true;
  cells[29] = {};
  custom->SetMatrix(cells);
  TRef<TCustomDownmixDSPPlugin> copy = MakeRef<TCustomDownmixDSPPlugin>(Data());
  TRef<IConfigValues> values = custom->GetConfig();
  EXPECT_EQ(values->ReadString("Channel30", ""), "0") << "an output without sources";
  EXPECT_EQ(values->ReadString("Channel4", ""), Format("%u", (1u << 21) | 1u));
  values->WriteString("Channel7", "seven");
  copy->SetConfig(values);
  TDownmixMatrix back = copy->GetMatrix();
  EXPECT_FALSE(back == cells) << "Channel7 was no number";
  // A new custom downmix passes each channel through, so output 7 starts with source 7, which is 1
  // << 6 = 64. The unreadable text leaves that as it was.
  EXPECT_EQ(copy->GetInternalMatrix()[6], 64u) << "it keeps its entry";
  // With the one damaged row put right, the matrices must be equal, which shows that a bad entry
  // doesn't disturb the others.
  back[6] = cells[6];
  EXPECT_TRUE(back == cells);
}

TEST_F(TEffectTest, TheSameMatrixIsAppliedAgain) {
  // The effect's channel goes, so that applying is seen as the logged refusal.
  TRef<TBassNoAudioMixer> doomed = MakeRef<TBassNoAudioMixer>(Data(), 500, [] { return std::chrono::nanoseconds(0); });
  TRef<TCustomDownmixDSPPlugin> custom = MakeRef<TCustomDownmixDSPPlugin>(Data());
  custom->SetActive(true);
  custom->Attach(doomed->AcquireDevice(0), 0);
  ASSERT_NE(custom->GetFX(), 0u);
  doomed->ReleaseDevice(0);
  doomed = nullptr;
  // Nothing changes in the matrix, yet it is sent. This differs from SetParameter, which skips a
  // value the plug-in already has.
  custom->SetMatrix(custom->GetMatrix());
  EXPECT_TRUE(Instance->Logged(lcError, "BASS_FXSetParameters: "));
  EXPECT_TRUE(Instance->Logged(lcError, "(Custom downmix/remap)"));
}

TEST_F(TEffectTest, NormalizeBringsThePeakToTheTarget) {
  struct Case {
    const char* What;
    double InputPeak;
    double Target;
    double AmplifyDB;  // an amplification after it, 0 for none
    double Peak;
    double Tolerance;
  };
  // The expected peak is the target as a gain: -1 dB is 10^(-1/20) = 0.891. The last case ends at
  // 10^(3/20) = 1.413, above full scale, which shows that the amplification works on the
  // normalized signal and that float samples are not clipped between the stages.
  const std::vector<Case> cases = {
      {"a peak of 0.5 to 0 dB", 0.5, 0, 0, 1.0, 1e-4},
      {"full scale to -1 dB", 1.0, -1, 0, 0.891, 1e-3},
      {"a float peak of 1.5 comes down unclipped", 1.5, 0, 0, 1.0, 1e-4},
      {"normalized first, then raised by 3 dB", 0.5, 0, 3, 1.413, 1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Chain->Clear();
    Add<TNormalizeDSPPlugin>({c.Target});
    if (c.AmplifyDB != 0) Add<TAmplificationDSPPlugin>({c.AmplifyDB});
    // FloatPeak reads the samples itself because sox would clip the 1.413. SquareAt writes the
    // input anew for each case.
    EXPECT_NEAR(FloatPeak(Process(SquareAt(c.InputPeak))), c.Peak, c.Tolerance);
  }
}

// Counts the progress runs it is shown; cancels at once when told to.
class TCountingProgress : public TDummyProgressIndicator {
 public:
  // Cancelling in the constructor means that the processing finds the indicator already cancelled
  // when it starts.
  explicit TCountingProgress(bool iCancel = false) {
    if (iCancel) Cancel();
  }
  void StartProgress() override { ++Starts; }
  void StopProgress() override { ++Stops; }
  int Starts = 0;
  int Stops = 0;
};

TEST_F(TEffectTest, NormalizeMeasuresOnlyWhenEnabledAndStopsOnCancel) {
  const std::filesystem::path tone = test::MakeTone(Root, 1);
  Add<TNormalizeDSPPlugin>({0.0}, false);
  // The enabled compressor gives the chain something to do, so that one progress run is expected
  // even though the normalizer is off.
  Add<TCompressorDSPPlugin>();
  TRef<TCountingProgress> progress = MakeRef<TCountingProgress>();
  Process(tone, TRef<IProgressIndicator>(progress.Get()));
  EXPECT_EQ(progress->Starts, 1) << "the stage's progress only, no measuring pass";

  Chain->Clear();
  Add<TNormalizeDSPPlugin>({0.0});
  progress = MakeRef<TCountingProgress>(true);
  // The measuring pass starts its progress, notices the cancellation and leaves with EAbort.
  // Starts and Stops both being 1 shows that the progress is also closed on the way out through an
  // exception, and that no processing stage began afterwards.
  EXPECT_THROW(Process(tone, TRef<IProgressIndicator>(progress.Get())), EAbort);
  EXPECT_EQ(progress->Starts, 1) << "the measuring pass was started";
  EXPECT_EQ(progress->Stops, 1) << "and its progress stopped";
}

TEST_F(TEffectTest, ASilentFileStaysAsItIs) {
  Add<TNormalizeDSPPlugin>({0.0});
  // Silence has a peak of 0, and no gain can bring that to a target. The file must come through as
  // zeros, with an information entry in the log instead of an error.
  EXPECT_EQ(Peak(Process(Sox("silence.wav", {"synth", "1", "sine", "0"}))), 0.0);
  EXPECT_TRUE(Instance->Logged(lcInfo, "Normalize: Normalize is silent"));
}

TEST_F(TEffectTest, EachChainKindIsOfferedItsClasses) {
  auto ids = [&](const TGUID& iKind) {
    std::vector<std::string> result;
    // The fixture's own classes are in the same factory. rfind with position 0 tests for the
    // prefix "Test" and leaves them out.
    for (const TRef<IFactoryClass>& c : Instance->GetFactory()->GetClasses(iKind))
      if (c->GetClassID().rfind("Test", 0) != 0) result.push_back(c->GetClassID());
    return result;
  };
  // The order counts as well as the content. The two lists differ as the capabilities do:
  // DynamicAmplification works on streams alone, and Normalize on files alone, since it needs a
  // pass over the file beforehand.
  EXPECT_THAT(ids(IBassStreamDSPPlugin::IID),
              ElementsAre("Amplification", "DynamicAmplification", "Compressor", "AdvancedCompressor", "EchoDelay",
                          "LeftChannelOnly", "RightChannelOnly", "StereoToMono", "CustomDownmix"));
  EXPECT_THAT(ids(IBassFileDSPPlugin::IID),
              ElementsAre("Amplification", "Compressor", "AdvancedCompressor", "EchoDelay", "LeftChannelOnly",
                          "RightChannelOnly", "StereoToMono", "CustomDownmix", "Normalize"));
}

TEST_F(TEffectTest, AValueTheLayerRefusesIsLogged) {
  TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(Data());
  // 61 lies above the declared maximum of 60 for Delay. Reading the section doesn't check the
  // range, so the plug-in is created with 61 and the refusal comes when Attach sends the block.
  // The section has no Enabled line, and the plug-in is installed all the same.
  test::WriteFile(Root / "config" / "encoder.ini", "[MasterDSPPlugin0]\r\nType=EchoDelay\r\nDelay=61\r\n");
  chain->SetConfig(Instance->GetConfig()->ReadMultiSectionValues("encoder", "MasterDSPPlugin"));
  ASSERT_EQ(chain->GetCount(), 1);
  chain->Attach(Channel);
  EXPECT_TRUE(Instance->Logged(lcError, "BASS_FXSetParameters: "));
  // The numbers are DryMix, WetMix and Delay, followed by the channel word, which this class puts
  // last.
  EXPECT_TRUE(Instance->Logged(lcError, "(Echo/Delay). Parameters: 0 1 61 -1"));
  chain->Detach();
}

}  // namespace
}  // namespace tarvok
