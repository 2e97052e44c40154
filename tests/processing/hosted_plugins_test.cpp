// Tests of the hosted plug-ins: the stored VST and Winamp DSP kinds (loaded, bypassed with one
// warning, saved back unchanged), and LV2 plug-ins through lilv against lv2apply, with their values
// kept across disabling, saving and a new URI, refusals, and the mixing thread's allocation guard.
#define TARVOK_ALLOC_GUARD_DEFINE
#include "support/alloc_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <fstream>
#include <sstream>

#include "audio/channel.h"
#include "classes/configuration.h"
#include "classes/run_tool.h"
#include "dsp_fixtures.h"
#include "processing/hosted_plugins.h"
#include "processing/processing_modules.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// LV2 names a plug-in by URI. It is an identifier that lilv and lv2apply look up among the
// installed plug-ins; nothing is fetched.
constexpr const char* kAmp = "http://plugin.org.uk/swh-plugins/amp";

// The lines of one section of an INI text, without line ends.
std::vector<std::string> SectionLines(const std::string& iText, const std::string& iSection) {
  std::vector<std::string> lines;
  std::istringstream in(iText);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // getline cuts at the line feed only, so files with CRLF line ends leave a carriage return to
    // strip.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Every header line decides anew, so the next section ends the wanted one. The header itself
    // is collected too, while blank lines are not: two texts may differ in the spacing between
    // sections and still compare equal. An absent section gives an empty result.
    if (!line.empty() && line.front() == '[') inside = line == "[" + iSection + "]";
    if (inside && !line.empty()) lines.push_back(line);
  }
  return lines;
}

// Reads headerless 32-bit floats in the byte order of the machine. An incomplete value at the end
// is dropped, and a file that cannot be opened gives an empty vector, so callers check the size.
std::vector<float> ReadFloats(const std::filesystem::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  std::vector<float> samples;
  float f;
  while (in.read(reinterpret_cast<char*>(&f), sizeof f)) samples.push_back(f);
  return samples;
}

struct THostedPluginTest : test::TDSPFixture {
  // The kinds are registered before any test body runs, because the tests rebuild chains from
  // stored Type names.
  THostedPluginTest() {
    RegisterAudioProcessingClasses(*Instance->GetFactory());
    RegisterHostedPluginClasses(*Instance->GetFactory());
  }
  int Warnings(const std::string& iPart) {
    int n = 0;
    // Adds one for each log text that contains the part, however often the part occurs in it.
    for (const std::string& text : Instance->LogTexts(lcWarning)) n += text.find(iPart) != std::string::npos;
    return n;
  }
  TRef<TLV2Plugin> Amp(double iGain) {
    TRef<TLV2Plugin> amp = MakeRef<TLV2Plugin>(Data());
    // The filename comes before the gain: the parameters are those of the named plug-in, and
    // naming another one drops the values.
    amp->SetFilename(kAmp);
    if (amp->GetParameterList().empty()) ADD_FAILURE() << kAmp << " is missing: run scripts/install-deps";
    else amp->SetParameter(0, iGain);
    // Returned enabled and active but not attached; the test chooses channel and priority. A
    // missing plug-in is recorded as a failure and the object is still returned.
    amp->SetEnabled(true);
    amp->SetActive(true);
    return amp;
  }
  // A sox-made file of 32-bit floats.
  std::filesystem::path Sox(const std::string& iName, int iChannels, std::vector<std::string> iSynth) {
    const std::filesystem::path path = Root / iName;
    std::vector<std::string> args = {"sox", "-n", "-r", "48000", "-c", std::to_string(iChannels),
                                     "-e", "floating-point", "-b", "32", path.string()};
    // sox expects its effects after the output file, so the synth arguments go last.
    args.insert(args.end(), iSynth.begin(), iSynth.end());
    test::RunRequiredTool(args);
    return path;
  }
};

TEST_F(THostedPluginTest, StoredKindsLoadPlayAsABypassAndSaveBackUnchanged) {
  // Opened as binary so that the stored text reaches the configuration folder byte for byte, line
  // ends included.
  std::ifstream in(std::filesystem::path(TARVOK_TEST_DATA) / "processing" / "hosted_chain.ini", std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  test::WriteFile(Root / "config" / "encoder.ini", original);
  TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(Data());
  chain->SetConfig(Instance->GetConfig()->ReadMultiSectionValues("encoder", "MasterDSPPlugin"));
  ASSERT_EQ(chain->GetCount(), 3);
  TRef<IBassVSTPlugin> vst = Supports<IBassVSTPlugin>(chain->GetItem(1));
  ASSERT_TRUE(vst);
  EXPECT_EQ(vst->GetFilename(), "C:\\Program Files\\VSTPlugins\\Reverb.dll");
  // A zero handle shows that the stored DLL was kept as a name and not loaded.
  EXPECT_EQ(vst->GetHandle(), 0u);
  ASSERT_TRUE(Supports<IBassWADSPPlugin>(chain->GetItem(2)));

  chain->Attach(Channel);
  EXPECT_THAT(Priorities(Channel), ElementsAre(0)) << "only the compressor is installed";
  chain->Detach();
  // The second Attach is there for the counts below: each warning must appear once for the plug-in
  // and not once per attach.
  chain->Attach(Channel);
  EXPECT_EQ(Warnings("VST plug-ins are not available on this platform: C:\\Program Files\\VSTPlugins\\Reverb.dll"), 1);
  EXPECT_EQ(Warnings("Winamp DSP plug-ins are not available on this platform: C:\\Program Files\\Winamp"), 1);
  EXPECT_TRUE(Instance->LogTexts(lcError).empty());

  Instance->GetConfig()->WriteMultiSectionValues("saved", "MasterDSPPlugin", chain->GetConfig());
  // The configuration is flushed because the next lines read the file from disk and not through
  // the configuration object.
  Instance->GetConfig()->Flush();
  std::ifstream savedFile(Root / "config" / "saved.ini", std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(savedFile)), std::istreambuf_iterator<char>());
  // Sections 1 and 2 belong to the VST and Winamp items, at the same indexes in the list. The
  // lines are compared with their order, so a reordered key would fail too.
  for (const char* section : {"MasterDSPPlugin1", "MasterDSPPlugin2"}) {
    EXPECT_EQ(SectionLines(saved, section), SectionLines(original, section)) << section;
    // Two absent sections would also compare equal, so the saved one must have content.
    EXPECT_FALSE(SectionLines(saved, section).empty()) << section;
  }
  chain->Detach();
}

// Values written by a comma locale read back under a point locale, and are written with the point.
TEST_F(THostedPluginTest, StoredValuesTakeEitherSeparatorAndKeepWhatIsNoNumber) {
  // P0 has a comma value, a text that is no number and an exponent. P1 has a comma value and one
  // value more than the amplifier has ports. P2 is out of range and P3 is no number.
  test::WriteFile(Root / "config" / "encoder.ini",
                  "[P0]\r\nType=VST\r\nFilename=x.dll\r\nParam0=0,75\r\nParam1=abc\r\nParam2=1e-3\r\n\r\n"
                  "[P1]\r\nType=LV2\r\nFilename=http://plugin.org.uk/swh-plugins/amp\r\nParam0=-7,5\r\nParam1=3\r\n\r\n"
                  "[P2]\r\nType=LV2\r\nFilename=http://plugin.org.uk/swh-plugins/amp\r\nParam0=900\r\n\r\n"
                  "[P3]\r\nType=LV2\r\nFilename=http://plugin.org.uk/swh-plugins/amp\r\nParam0=loud\r\n");
  TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(Data());
  chain->SetConfig(Instance->GetConfig()->ReadMultiSectionValues("encoder", "P"));
  ASSERT_EQ(chain->GetCount(), 4);
  TRef<IConfigValues> vst = Supports<IConfigObject>(chain->GetItem(0))->GetConfig();
  // A comma is rewritten as a point, so 0,75 becomes 0.75, while 1e-3 below keeps its spelling and
  // does not turn into 0.001.
  EXPECT_EQ(vst->ReadString("Param0", ""), "0.75");
  EXPECT_EQ(vst->ReadString("Param1", ""), "abc") << "kept as stored";
  EXPECT_EQ(vst->ReadString("Param2", ""), "1e-3");
  struct TCase {
    int Item;
    double Gain;
  };
  // Item 1 keeps its stored gain. The 900 of item 2 is not clamped to the nearest limit: it gives
  // the default 0, as does the word in item 3.
  for (const TCase& c : {TCase{1, -7.5}, TCase{2, 0.0}, TCase{3, 0.0}}) {
    TRef<ILV2Plugin> amp = Supports<ILV2Plugin>(chain->GetItem(c.Item));
    ASSERT_TRUE(amp);
    ASSERT_EQ(amp->GetAllParameters().size(), 1u) << "values beyond the ports are ignored";
    EXPECT_EQ(amp->GetParameter(0).AsDouble(), c.Gain) << c.Item << ": out of range or no number takes the default";
  }
  // Copied into a string because the text setlocale returns may be overwritten by the next call.
  const std::string oldLocale = std::setlocale(LC_ALL, nullptr);
  ASSERT_TRUE(test::UseGermanNumbers()) << "no locale with a decimal comma";
  // The configuration is produced while the comma locale is active, which is the moment a
  // locale-dependent conversion would write -7,5. The locale is set back before the checks.
  TRef<IConfigValues> written = Supports<IConfigObject>(chain->GetItem(1))->GetConfig();
  std::setlocale(LC_ALL, oldLocale.c_str());
  EXPECT_EQ(written->ReadString("Param0", ""), "-7.5");
  // The fallback "none" comes back, so the value without a port is not written again.
  EXPECT_EQ(written->ReadString("Param1", "none"), "none");
}

// The SWH amplifier at -6 dB gives lv2apply's samples; one instance runs per channel.
TEST_F(THostedPluginTest, TheAmplifierMatchesLv2apply) {
  const std::filesystem::path input = Sox("sine.wav", 1, {"synth", "0.5", "sine", "997", "vol", "0.8"});
  const std::filesystem::path reference = Root / "reference.wav";
  test::RunRequiredTool({"lv2apply", "-i", input.string(), "-o", reference.string(), "-c", "gain", "-6", kAmp});
  // Turned into raw floats because ReadFloats knows no WAV header.
  test::RunRequiredTool({"sox", reference.string(), "-t", "raw", "-e", "floating-point", "-b", "32",
                         (Root / "reference.raw").string()});
  const std::vector<float> expected = ReadFloats(Root / "reference.raw");
  // Half a second of mono at 48000 Hz; a short reference would otherwise weaken the comparison.
  ASSERT_EQ(expected.size(), 24000u);

  // As a decoding channel the stream is pulled by the test itself, and its DSPs run during the
  // pull. The float flag makes the data comparable without conversion.
  const HSTREAM stream = BASS_StreamCreateFile(false, input.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  ASSERT_NE(stream, 0u);
  TRef<TLV2Plugin> amp = Amp(-6);
  amp->Attach(stream, 0);
  ASSERT_TRUE(amp->GetLoaded()) << amp->GetLoadError();
  // The spare 100 samples let a stream that runs too long show up in the count, where an exact
  // buffer would cut it off.
  std::vector<float> got(expected.size() + 100);
  size_t done = 0;
  while (done < got.size()) {
    // BASS counts in bytes, so at most 1000 samples are asked for as 4000 bytes and the result is
    // divided by 4. 0xFFFFFFFF is its error value, also given at the end of the stream.
    const DWORD n = BASS_ChannelGetData(stream, got.data() + done, DWORD(std::min<size_t>(got.size() - done, 1000) * 4));
    if (n == 0xFFFFFFFF || n == 0) break;
    done += n / 4;
  }
  ASSERT_EQ(done, expected.size());
  double worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, double(std::fabs(got[i] - expected[i])));
  EXPECT_LE(worst, 1e-6);
  // Checks the gain without relying on lv2apply: 0.8 at -6 dB is 0.8 * 0.501, about 0.401. Only
  // the samples delivered are searched, not the spare room.
  EXPECT_NEAR(*std::max_element(got.begin(), got.begin() + long(done)), 0.8 * std::pow(10.0, -6.0 / 20), 1e-3);
  // Detached while the stream still exists, since the DSP belongs to that channel.
  amp->Detach();
  BASS_StreamFree(stream);
}

TEST_F(THostedPluginTest, ValuesSurviveDisablingAndSavingAndANewURIDropsThem) {
  TRef<TLV2Plugin> amp = Amp(-6);
  amp->Attach(Channel, -3);
  ASSERT_TRUE(amp->GetLoaded()) << amp->GetLoadError();
  EXPECT_EQ(amp->GetCaption(), "Simple amplifier");
  // Disabling unloads the plug-in and removes its DSP from the channel. Enabling it again must
  // load it without another Attach and with the old gain.
  amp->SetEnabled(false);
  EXPECT_FALSE(amp->GetLoaded());
  EXPECT_THAT(Priorities(Channel), ::testing::IsEmpty());
  amp->SetEnabled(true);
  EXPECT_TRUE(amp->GetLoaded());
  EXPECT_EQ(amp->GetParameter(0).AsDouble(), -6.0);
  // -12.25 has an exact binary form, so the equality check after saving cannot fail through
  // rounding.
  amp->SetParameter(0, -12.25);  // as the dialog sets it while running
  TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(Data());
  chain->Add(TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(amp.Get())));
  TRef<IConfigValuesList> saved = chain->GetConfig();
  TRef<TBassStreamDSPPluginList> read = MakeRef<TBassStreamDSPPluginList>(Data());
  read->SetConfig(saved);
  ASSERT_EQ(read->GetCount(), 1);
  EXPECT_EQ(Supports<ILV2Plugin>(read->GetItem(0))->GetParameter(0).AsDouble(), -12.25);
  chain->Clear();

  // The URI has to change and come back: the amplifier then shows its default 0 instead of the
  // earlier -12.25.
  amp->SetFilename("http://plugin.org.uk/swh-plugins/delayorama");
  amp->SetFilename(kAmp);
  EXPECT_EQ(amp->GetParameter(0).AsDouble(), 0.0) << "another URI drops the values";
  amp->Detach();
}

TEST_F(THostedPluginTest, AURIThatIsNotInstalledStaysBypassedAndSaysWhy) {
  test::WriteFile(Root / "config" / "encoder.ini",
                  "[P0]\r\nType=LV2\r\nFilename=urn:nowhere:plugin\r\nParam0=0.5\r\n"
                  "[P1]\r\nType=Amplification\r\nVolume=-3\r\n");
  TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(Data());
  chain->SetConfig(Instance->GetConfig()->ReadMultiSectionValues("encoder", "P"));
  ASSERT_EQ(chain->GetCount(), 2);
  // Attaching a chain does not throw for a plug-in that cannot be used. The reason goes to the log
  // and to GetLoadError, and the amplification after it is installed.
  chain->Attach(Channel);
  TRef<ILV2Plugin> missing = Supports<ILV2Plugin>(chain->GetItem(0));
  EXPECT_FALSE(missing->GetLoaded());
  EXPECT_EQ(missing->GetLoadError(), "urn:nowhere:plugin cannot be used: it is not installed");
  EXPECT_TRUE(Instance->Logged(lcError, "urn:nowhere:plugin cannot be used: it is not installed"));
  EXPECT_THAT(Priorities(Channel), ElementsAre(-3)) << "the rest of the chain runs";
  // Without the plug-in its ports are unknown, so the stored value must be written back without
  // being checked against them.
  EXPECT_EQ(Supports<IConfigObject>(missing)->GetConfig()->ReadString("Param0", ""), "0.5") << "nothing stored is lost";
  chain->Detach();
}

TEST_F(THostedPluginTest, APluginThatIsNotRealTimeCapableIsRefused) {
  // SWH's delayorama says nothing of real-time use.
  TRef<TLV2Plugin> plugin = MakeRef<TLV2Plugin>(Data());
  plugin->SetFilename("http://plugin.org.uk/swh-plugins/delayorama");
  // A non-empty list shows that the plug-in is installed, so the refusal below cannot come from
  // its absence.
  ASSERT_FALSE(plugin->GetParameterList().empty()) << "swh-lv2 is missing: run scripts/install-deps";
  plugin->SetEnabled(true);
  plugin->SetActive(true);
  EXPECT_THROW(
      {
        try {
          // Attached directly, the plug-in throws, unlike in a chain. The inner handler checks the
          // text and throws again so that EXPECT_THROW still sees the exception.
          plugin->Attach(Channel, 0);
        } catch (const EMessage& e) {
          EXPECT_THAT(e.what(), HasSubstr("delayorama cannot be used: it is not hard-real-time capable"));
          throw;
        }
      },
      EMessage);
  EXPECT_FALSE(plugin->GetLoaded());
  EXPECT_THAT(Priorities(Channel), ::testing::IsEmpty()) << "nothing reaches the mixing thread";
  plugin->Detach();
}

// A running LV2 plug-in allocates and frees nothing on the mixing thread.
TEST_F(THostedPluginTest, TheMixingThreadAllocatesNothingWhileAnLV2PluginRuns) {
  // The mixer reads this clock instead of real time, so the test decides how much time passes and
  // does not have to sleep.
  std::atomic<int64_t> nowNs{0};
  TRef<TBassNoAudioMixer> output =
      MakeRef<TBassNoAudioMixer>(Data(), 500, [&nowNs] { return std::chrono::nanoseconds(nowNs.load()); });
  const DWORD mixer = output->AcquireDevice(0);
  TRef<TLV2Plugin> amp = Amp(-6);
  amp->Attach(mixer, 0);
  ASSERT_TRUE(amp->GetLoaded()) << amp->GetLoadError();
  // Static because a lambda that captures nothing is needed as the BASS callback and cannot reach
  // a local variable. It is reset below, since its value would outlive a repeated run of the test.
  static std::atomic<int> ranOnMixingThread{0};
  ranOnMixingThread = 0;
  // BASS calls DSPs from high to low priority, so this one at -10 runs after the amplifier at 0
  // and counts the passes made on a mixing thread.
  ASSERT_NE(BASS_ChannelSetDSP(
                mixer, [](HDSP, DWORD, void*, DWORD, void*) { ranOnMixingThread += audio::OnMixingThread() ? 1 : 0; },
                nullptr, -10),
            0u);
  // A tone made in the pull itself: file decoding belongs to workers, not to this check.
  const HSTREAM source = BASS_StreamCreate(
      48000, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT,
      [](HSTREAM, void* iBuffer, DWORD iLength, void*) -> DWORD {
        auto* samples = static_cast<float*>(iBuffer);
        // A square wave: i / 2 is the frame of a stereo sample, and 24 frames high and 24 low make
        // 48 frames, 1 kHz at 48000 Hz.
        for (DWORD i = 0; i < iLength / 4; ++i) samples[i] = (i / 2) % 48 < 24 ? 0.5f : -0.5f;
        return iLength;
      },
      nullptr);
  ASSERT_NE(source, 0u);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));
  // Set once mixer, plug-in and source are in place. With OnMixingThread as the condition,
  // allocations of the test's own thread are left out.
  test::SetAllocationWatch(&audio::OnMixingThread);
  {
    test::TAllocationGuard guard;
    for (int i = 0; i < 100; ++i) {
      // The clock moves by 10 ms before each pass, so the 100 passes cover one second of output.
      nowNs += 10'000'000;
      output->Pass();
    }
    EXPECT_EQ(guard.Count(), 0) << guard.Report();
  }
  test::SetAllocationWatch(nullptr);
  // Without this check the count of zero would also hold if nothing had been pulled at all.
  EXPECT_GT(ranOnMixingThread.load(), 0) << "the pulls ran on a mixing thread";
  // The plug-in leaves the mixer before the device that owns it is released.
  amp->Detach();
  output->ReleaseDevice(0);
}

}  // namespace
}  // namespace tarvok

#undef TARVOK_ALLOC_GUARD_DEFINE
