// Encoder connections on a test master: region r of the master carries its own tone (440, 880, 1320
// Hz) and the silent output's offline render pulls it; what a connection's mixer makes is captured and
// measured by Goertzel bins. Also the connection's state machine, its configuration in the list's
// numbered sections, and the command lines of the encoder connections run by Debian's encoders.
#include "processing/encoder_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "classes/factory.h"
#include "classes/set_of_byte.h"
#include "dsp_fixtures.h"
#include "encoder_fixtures.h"
#include "platform/exceptions.h"
#include "playlist/playlist_item.h"
#include "processing/bassenc_connection.h"
#include "processing/dsp_plugin_list.h"
#include "sound/mixer_channel.h"
#include "sound/silent_devices.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TempDir;

using ::testing::ElementsAre;

using test::gConnectionLog;
using test::TTestConnection;
using test::TCapture;

// The encoder connection base under test, counting as the test kind does.
class TTestBassEncConnection : public TBaseBassEncEncoderConnection {
  // The class ID is also the word stored under "Type" in a connection's configuration section. The
  // list round trip at the end of this file expects "TestBassEnc" there, and the factory finds
  // this class by it when the section is read back.
  TARVOK_CLASS_ATTRIBUTES(TTestBassEncConnection, ClassIDAttribute("TestBassEnc"), ClassDescriptionAttribute("Test server"))
  TARVOK_SERIALIZABLE(TTestBassEncConnection, TBaseBassEncEncoderConnection)
 public:
  using TBaseBassEncEncoderConnection::TBaseBassEncEncoderConnection;
  // Running totals since construction. A restart shows as one more of each, so a test can tell it
  // from a plain start or stop.
  int Connects = 0, Disconnects = 0;

 protected:
  // Counts the call and starts neither an encoder nor a server connection, so an activated
  // connection stays in ecsConnecting and needs no encoder stream.
  void DoConnect() override { ++Connects; }
  void DoDisconnect() override { ++Disconnects; }
};

// ToneProc computes its phase and Goertzel() its bins from this rate, so tones can be measured
// only on a master made at it. The command line test uses other rates, but measures no tones.
constexpr DWORD kMasterRate = 44100;
// Indexed by region number in MakeMaster(), which limits a test master to four regions.
constexpr double kToneHz[] = {440, 880, 1320, 1760};

// A sine of the given frequency on every channel, endless.
struct TToneState {
  double Hz;
  // The next frame to compute, kept across calls so that the sine runs on without a jump at block
  // borders.
  int64_t At = 0;
  DWORD Chans;
};
// BASS gives the length in bytes and a sample is a 4-byte float: 3528 bytes of stereo are 3528 /
// (4 * 2) = 441 frames, 10 ms at 44100 Hz.
DWORD ToneProc(HSTREAM, void* buffer, DWORD length, void* user) {
  auto* s = static_cast<TToneState*>(user);
  float* out = static_cast<float*>(buffer);
  const DWORD frames = length / (4 * s->Chans);
  for (DWORD f = 0; f < frames; ++f, ++s->At)
    for (DWORD c = 0; c < s->Chans; ++c)
      out[f * s->Chans + c] = float(0.25 * std::sin(2 * M_PI * s->Hz * double(s->At) / kMasterRate));
  // A full block without the end flag tells BASS that the stream goes on.
  return length;
}

double Goertzel(const std::vector<float>& iSamples, int iChans, int iChannel, double iHz) {
  return test::Goertzel(iSamples, iChans, iChannel, iHz, kMasterRate);
}

// Drives the whole graph by a clock of its own: Now moves only in Render(), so a test gets the
// same amount of audio however fast the machine is. Master and MasterPull are raw BASS handles
// that the fixture must free itself; 0 means there is none.
struct EncoderConnectionTest : test::TDSPFixture {
  std::chrono::nanoseconds Now{0};
  TRef<TBassNoAudioMixer> Silent;
  DWORD SilentChannel = 0;
  TRef<IBassMixer> Playback;
  DWORD Master = 0, MasterPull = 0;
  TRef<IBassMixer> MasterMixer;
  std::vector<std::unique_ptr<TToneState>> Tones;

  // The log is global, so entries of an earlier test have to go first. Both test kinds are
  // registered with the factory because a list that reads its configuration creates its
  // connections by their stored type.
  EncoderConnectionTest() {
    gConnectionLog.clear();
    Instance->GetFactory()->RegisterClass(IEncoderConnection::IID, CreateAdapter<TTestConnection>(), 0);
    Instance->GetFactory()->RegisterClass(IEncoderConnection::IID, CreateAdapter<TTestBassEncConnection>(), 0);
    Silent = MakeRef<TBassNoAudioMixer>(Data(), 500, [this] { return Now; });
    SilentChannel = Silent->AcquireDevice(0);
    Playback = TRef<IBassMixer>(MakeRef<TBassMixer>(Data(), TBassMixerSetup{.Channel = SilentChannel, .OnRelease = {}}).Get());
  }
  // Takes the graph down from the user side: first the wrapper of the master, then the split that
  // pulls it, then the master, and the silent device last, since the playback mixer and the split
  // both sit on its channel. Zero handles are skipped, as some tests make no master and others
  // free theirs themselves.
  ~EncoderConnectionTest() override {
    MasterMixer = nullptr;
    if (MasterPull) BASS_StreamFree(MasterPull);
    if (Master) BASS_StreamFree(Master);
    Playback = nullptr;
    Silent->ReleaseDevice(0);
    Silent = nullptr;
  }

  // A master of iRegions regions of iChans channels, region r carrying kToneHz[r], pulled by the
  // silent output through a split of its own (as the encoder's graph pulls it).
  TRef<IBassMixer> MakeMaster(int iRegions, int iChans = 2, DWORD iRate = kMasterRate) {
    // The regions lie side by side in one stream: three stereo regions make six channels, with
    // region 2 on channels 4 and 5.
    const DWORD chans = DWORD(iRegions * iChans);
    Master = BASS_Mixer_StreamCreate(iRate, chans, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    for (int r = 0; r < iRegions; ++r) {
      // BASS keeps the pointer to the state, so each state is allocated on its own; stored by
      // value, it would move when the vector grows.
      Tones.push_back(std::make_unique<TToneState>(TToneState{kToneHz[r], 0, DWORD(iChans)}));
      HSTREAM tone = BASS_StreamCreate(iRate, DWORD(iChans), BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &ToneProc,
                                       Tones.back().get());
      // Without the matrix flag BASSmix would not accept the matrix set below.
      EXPECT_TRUE(BASS_Mixer_StreamAddChannel(Master, tone, BASS_MIXER_MATRIX));
      TFloatArray m(size_t(chans) * size_t(iChans), 0.0f);
      // Rows are master channels and columns tone channels, so an entry is at row * iChans +
      // column. For region 1 in stereo, c = 0 gives row 2 and index 4, and c = 1 gives row 3 and
      // index 7.
      for (int c = 0; c < iChans; ++c) m[size_t((r * iChans + c) * iChans + c)] = 1.0f;
      EXPECT_TRUE(BASS_Mixer_ChannelSetMatrix(tone, m));
    }
    // A decoding channel's data can be consumed only once. Pulling through a split leaves the same
    // data for the splits of the connections under test.
    MasterPull = BASS_Split_StreamCreate(Master, BASS_STREAM_DECODE, nullptr);
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(SilentChannel, MasterPull, 0));
    // At volume 0 the master adds nothing to the silent output's mix but is still pulled with
    // every block.
    BASS_ChannelSetAttribute(MasterPull, BASS_ATTRIB_VOL, 0);
    MasterMixer = TRef<IBassMixer>(MakeRef<TBassMixer>(Data(), TBassMixerSetup{.Channel = Master, .RegionCount = iRegions, .OnRelease = {}}).Get());
    return MasterMixer;
  }
  // The connection comes back without an encoder stream, so it has no split or mixer until the
  // test, or a list it is added to, sets one.
  template <class T = TTestConnection>
  TRef<T> Connection(const std::string& iCaption = "", TSetOfByte iRegions = TSetOfByte(1)) {
    TRef<T> c = MakeRef<T>(Data());
    c->SetPlaybackMixer(Playback);
    c->SetCustomCaption(iCaption);
    c->SetRegions(iRegions);
    return c;
  }
  // Renders iMs of the silent output.
  void Render(int iMs) {
    // Whole steps of 10 ms, so a remainder is dropped: 200 gives 20 passes, 205 as well. The clock
    // has to move before each pass, because the silent mixer reads the time from Now.
    for (int i = 0; i < iMs / 10; ++i) {
      Now += std::chrono::milliseconds(10);
      Silent->Pass();
    }
  }
  // Static, so that the matrix test below can use it without setting up a fixture.
  static TSetOfByte Regions(std::initializer_list<int> iMembers) {
    TSetOfByte s;
    for (int r : iMembers) s.set(size_t(r));
    return s;
  }
};

TEST(RegionMatrixTest, RowsAreOutputsAndColumnsRegionChannels) {
  EXPECT_THAT(BuildRegionMatrix(EncoderConnectionTest::Regions({0}), 1, 2, 2), ElementsAre(1, 0, 0, 1));
  // Two rows of six: the left output takes master channels 2 and 4, the right one 3 and 5. Chosen
  // regions are summed at full gain, not averaged.
  EXPECT_THAT(BuildRegionMatrix(EncoderConnectionTest::Regions({1, 2}), 3, 2, 2),
              ElementsAre(0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1));
  // Regions that the master doesn't have are ignored, whether just past its end (3 of 3) or far
  // beyond it.
  EXPECT_THAT(BuildRegionMatrix(EncoderConnectionTest::Regions({3, 200}), 3, 2, 2), ::testing::Each(0.0f));
  TFloatArray standard(2 * 6);
  BuildChannelMatrix(6, 2, 0, standard);
  EXPECT_EQ(BuildRegionMatrix(EncoderConnectionTest::Regions({0}), 1, 6, 2), standard) << "a 5.1 region downmixed";
}

TEST_F(EncoderConnectionTest, RegionsChooseTheTonesAConnectionCarries) {
  // The last case picks only regions that the master lacks: the connection must still run and
  // deliver silence instead of stopping.
  const struct {
    int masterRegions;
    TSetOfByte regions;
    std::vector<bool> tones;  // 440, 880, 1320 present
  } cases[] = {
      {1, Regions({0}), {true, false, false}},
      {3, Regions({1, 2}), {false, true, true}},
      {3, Regions({0}), {true, false, false}},
      {3, Regions({3, 7}), {false, false, false}},
  };
  for (const auto& c : cases) {
    TRef<IBassMixer> master = MakeMaster(c.masterRegions);
    TRef<TTestConnection> conn = Connection("c", c.regions);
    conn->SetEncoderStream(master);
    conn->SetActive(true);
    TCapture capture;
    // BASS runs DSPs from high to low priority, so at INT_MIN the capture sees the signal after
    // any other DSP on the channel.
    BASS_ChannelSetDSP(conn->GetDownmixChannel(), &TCapture::Proc, &capture, INT_MIN);
    Render(500);
    const std::vector<float> out = capture.Take();
    // 44100 / 5 = 8820 floats are 4410 stereo frames, or 100 ms of the 500 ms rendered. The bound
    // is loose on purpose: it only makes sure that there is enough to measure.
    ASSERT_GE(out.size(), size_t(kMasterRate / 5)) << "the connection's mixer runs in real time";
    for (int t = 0; t < 3; ++t)
      for (int ch = 0; ch < 2; ++ch) {
        // A sine of amplitude 0.25 measures 0.25 * 0.25 / 4, about 0.0156, so a tone at full gain
        // passes 0.01. The limit for an absent tone, 1e-6, is some 42 dB below that.
        const double power = Goertzel(out, 2, ch, kToneHz[t]);
        if (c.tones[size_t(t)])
          EXPECT_GT(power, 0.01) << kToneHz[t] << " Hz in " << SetOfByteToString(c.regions);
        else
          EXPECT_LT(power, 1e-6) << kToneHz[t] << " Hz in " << SetOfByteToString(c.regions);
      }
    if (!c.tones[0] && !c.tones[1] && !c.tones[2]) {
      EXPECT_THAT(out, ::testing::Each(0.0f)) << "digital silence";
    }
    EXPECT_EQ(conn->GetState(), ecsConnecting) << "the connection runs whatever it carries";
    conn->SetActive(false);
    // The next case's MakeMaster() overwrites the handles, so this master has to be freed here,
    // after the connection that reads from it. Setting the handles to 0 keeps the destructor from
    // freeing them a second time.
    conn = nullptr;
    MasterMixer = nullptr;
    BASS_StreamFree(MasterPull);
    BASS_StreamFree(Master);
    MasterPull = Master = 0;
  }
}

TEST_F(EncoderConnectionTest, OneRegionIdentityIsBitExactAndRegionsChangeAtTheNextBlock) {
  TRef<IBassMixer> master = MakeMaster(3);
  TRef<TTestConnection> conn = Connection("c", Regions({0}));
  conn->SetEncoderStream(master);
  TCapture fromMaster, fromConnection;
  // One capture sits on the six-channel master and one on the connection's stereo mixer, so that
  // both record the same rendered stretch.
  BASS_ChannelSetDSP(Master, &TCapture::Proc, &fromMaster, INT_MIN);
  BASS_ChannelSetDSP(conn->GetDownmixChannel(), &TCapture::Proc, &fromConnection, INT_MIN);
  Render(200);
  const std::vector<float> master6 = fromMaster.Take();
  const std::vector<float> own = fromConnection.Take();
  // Equal frame counts, two floats against six per frame, show that the two captures line up from
  // their first frame; the comparison by index below depends on it.
  ASSERT_EQ(own.size() * 3, master6.size());
  size_t different = 0;
  // Mismatches are counted instead of checked one by one, so a shifted signal gives one failure
  // and not thousands.
  for (size_t f = 0; f < own.size() / 2; ++f)
    for (size_t c = 0; c < 2; ++c) different += own[f * 2 + c] != master6[f * 6 + c];
  EXPECT_EQ(different, 0u) << "region 0 of the master, sample for sample";

  conn->SetRegions(Regions({2}));
  Render(100);
  // Both captures were emptied by Take() before the change, so index 0 here is the first frame
  // rendered with region 2. In the comparison below, its left channel is at offset 2 * 2 = 4 of a
  // master frame.
  const std::vector<float> after = fromConnection.Take();
  const std::vector<float> masterAfter = fromMaster.Take();
  ASSERT_EQ(after.size() * 3, masterAfter.size());
  different = 0;
  // From the first block after the change on, region 2 alone, sample for sample.
  for (size_t f = 0; f < after.size() / 2; ++f)
    for (size_t c = 0; c < 2; ++c) different += after[f * 2 + c] != masterAfter[f * 6 + 4 + c];
  EXPECT_EQ(different, 0u);
}

TEST_F(EncoderConnectionTest, ForcedTwoChannelsDownmixASixChannelRegion) {
  TRef<IBassMixer> master = MakeMaster(1, 6);
  TRef<TTestConnection> conn = Connection("c", Regions({0}));
  // Set before the encoder stream, so that the mixer is built with two channels from the start.
  conn->ForceChannels(2);
  conn->SetEncoderStream(master);
  EXPECT_EQ(conn->GetEffectiveChannelCount(), 2);
  TCapture capture;
  BASS_ChannelSetDSP(conn->GetDownmixChannel(), &TCapture::Proc, &capture, INT_MIN);
  Render(200);
  const std::vector<float> out = capture.Take();
  ASSERT_FALSE(out.empty());
  TFloatArray standard(2 * 6);
  BuildChannelMatrix(6, 2, 0, standard);
  // Only the first six entries, the row of the left output. The six tones are in phase and add up
  // to an amplitude of 0.25 * leftGain, and the bin reads a quarter of the amplitude squared;
  // hence the expected value below.
  float leftGain = 0;
  for (int c = 0; c < 6; ++c) leftGain += standard[size_t(c)];
  // Every source channel carries the same tone: the left output is the tone times the row's sum.
  EXPECT_NEAR(Goertzel(out, 2, 0, 440), 0.25 * 0.25 * leftGain * leftGain / 4, 0.002);
}

TEST_F(EncoderConnectionTest, EncoderStreamChangesBuildAndFreeTheGraph) {
  TRef<IBassMixer> master = MakeMaster(1);
  TRef<TTestConnection> conn = Connection();
  conn->SetEncoderStream(master);
  // Copies of the raw handles: once the stream is gone the getters return 0, and only these can
  // still be used to ask BASS whether the channels exist.
  const DWORD split = conn->GetSplitterChannel(), mixer = conn->GetDownmixChannel();
  ASSERT_NE(split, 0u);
  ASSERT_NE(mixer, 0u);
  conn->SetEncoderStream(master);
  EXPECT_EQ(conn->GetSplitterChannel(), split) << "the same stream changes nothing";
  EXPECT_EQ(conn->GetDownmixChannel(), mixer);
  conn->SetEncoderStream(nullptr);
  EXPECT_EQ(conn->GetSplitterChannel(), 0u);
  EXPECT_EQ(conn->GetDownmixChannel(), 0u);
  BASS_CHANNELINFO info;
  EXPECT_FALSE(BASS_ChannelGetInfo(split, &info)) << "freed";
  EXPECT_FALSE(BASS_ChannelGetInfo(mixer, &info)) << "freed";
}

TEST_F(EncoderConnectionTest, StateMachine) {
  TRef<TTestBassEncConnection> conn = Connection<TTestBassEncConnection>("s");
  conn->SetActive(false);
  EXPECT_EQ(conn->Disconnects, 0) << "deactivating a disconnected connection does nothing";
  conn->SetActive(true);
  EXPECT_EQ(conn->GetState(), ecsConnecting);
  EXPECT_EQ(conn->Connects, 1);
  // The counts are totals since the start, not per step, so the order of the rows matters. A
  // change that restarts adds one to both: the new bitrate goes from 1 and 0 to 2 and 1.
  // Deactivating adds a disconnect only.
  const struct {
    std::function<void()> change;
    int connects, disconnects;
  } steps[] = {
      {[&] { conn->SetBitrate(192); }, 2, 1},       // restarts once
      {[&] { conn->SetBitrate(192); }, 2, 1},       // the same value: nothing
      {[&] { conn->SetCountListeners(false); }, 2, 1},
      {[&] { conn->SetTitle("Morning"); }, 3, 2},   // stream information restarts too
      {[&] { conn->SetCustomCaption("x"); }, 3, 2},
      {[&] { conn->SetActive(false); }, 3, 3},
      {[&] { conn->SetActive(false); }, 3, 3},
  };
  for (const auto& s : steps) {
    s.change();
    EXPECT_EQ(conn->Connects, s.connects);
    EXPECT_EQ(conn->Disconnects, s.disconnects);
  }
  EXPECT_EQ(conn->GetState(), ecsDisconnected);
  EXPECT_EQ(conn->GetListeners(), 0);
}

TEST_F(EncoderConnectionTest, ListPassesItemsAndTitlesOnAndCaptionsFallBack) {
  TRef<TEncoderConnectionList> list = MakeRef<TEncoderConnectionList>(Data());
  TRef<IBassMixer> master = MakeMaster(3);
  // The list gets its stream before it has any connections, so the check on the second one's mixer
  // shows that Add() hands the stream on to newcomers.
  list->SetEncoderStream(master);
  list->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(Connection("A", Regions({0})).Get())));
  list->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(Connection("B", Regions({1, 2})).Get())));
  list->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(Connection("   ", Regions({2})).Get())));
  EXPECT_NE(Supports<TBaseEncoderConnection>(list->GetItem(1))->GetDownmixChannel(), 0u) << "the list's stream";
  // The number is a region, and only connections that carry it are told: region 2 reaches B and
  // the one with the blank caption, region 0 only A. The stream title has no region and goes to
  // all three, in list order.
  list->ItemStarted(nullptr, 2);
  list->ItemStarted(nullptr, 0);
  list->SetStreamTitle("News", true);
  EXPECT_THAT(gConnectionLog, ElementsAre("item B 2", "item     2", "item A 0", "title A News", "title B News",
                                          "title     News"));
  list->GetItem(2)->SetCustomCaption("");
  EXPECT_EQ(list->GetItem(2)->GetCaption(), "Test connection");
  list->Clear();
}

TEST_F(EncoderConnectionTest, RegionsConfiguration) {
  const struct {
    const char* stored;  // null: no key
    TSetOfByte regions;
    const char* written;  // null: no key written
  } cases[] = {
      {"1-3, 5", Regions({1, 2, 3, 5}), "1-3, 5"},
      {nullptr, Regions({0}), nullptr},
      {"300, 2", Regions({2}), "2"},
      {"1, x", TSetOfByte(), ""},
  };
  for (const auto& c : cases) {
    // Starts with region 4, which no case expects, so none can pass just because SetConfig() left
    // the old set alone.
    TRef<TTestConnection> conn = Connection("c", Regions({4}));
    TRef<IConfigValues> values = NewConfigValues();
    // A missing key means region 0, and a set of just region 0 is written back as no key at all.
    // In "300, 2" the number out of range is dropped and 2 stays, but a word that is no number
    // makes the whole set empty, 1 included.
    if (c.stored) values->WriteString("Regions", c.stored);
    conn->SetConfig(values);
    EXPECT_EQ(conn->GetRegions(), c.regions) << (c.stored ? c.stored : "(none)");
    TRef<IConfigValues> back = conn->GetConfig();
    if (c.written)
      EXPECT_EQ(back->ReadString("Regions", "?"), c.written);
    else
      EXPECT_EQ(back->IndexOfName("Regions"), -1);
  }
}

TEST_F(EncoderConnectionTest, BassEncConfigurationKeepsCurrentValuesForUnknownWords) {
  TRef<TTestBassEncConnection> conn = Connection<TTestBassEncConnection>("s");
  conn->SetAudioFormat(sfOpus);
  conn->SetMode(amJointStereo);
  TRef<IConfigValues> values = NewConfigValues();
  // Neither word is accepted, and each leaves its setting as it was. The bitrate beside them is
  // still applied, so one bad value doesn't discard the rest of the section.
  values->WriteString("Format", "mp4");
  values->WriteString("Mode", "Stereo");
  values->WriteString("Bitrate", "64");
  conn->SetConfig(values);
  EXPECT_EQ(conn->GetAudioFormat(), sfOpus);
  EXPECT_EQ(conn->GetMode(), amJointStereo);
  EXPECT_EQ(conn->GetBitrate(), 64);
  values->WriteString("Format", "OggVorbis");
  values->WriteString("Mode", "mono");
  conn->SetConfig(values);
  EXPECT_EQ(conn->GetAudioFormat(), sfOggVorbis);
  EXPECT_EQ(conn->GetMode(), amMono);
  EXPECT_EQ(conn->GetAllowedAudioFormats(), (TBassStreamingFormats{sfMP3, sfOggVorbis, sfOpus, sfCustom}));
  // The command line needs the sample rate of the encoder stream. Without a stream the call
  // throws, and the message names the connection by its caption, here "s".
  try {
    conn->GetEncoderCommandLine();
    ADD_FAILURE() << "no encoder stream, no sample rate";
  } catch (const EMessage& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Error determining stream samplerate for encoder s: "));
  }
}

// The three edge cases and a custom command, each run as its argument vector on raw stereo from sox.
TEST_F(EncoderConnectionTest, CommandLinesRunWithDebiansEncoders) {
  const struct {
    TBassStreamingFormat format;
    TAudioMode mode;
    DWORD rate;
    int bitrate;
    const char* options;
    const char* text;
    const char* codec;
    // Channels expected in the encoded file. The raw input is stereo in every case; for mono it is
    // the encoder that mixes down, told so by "-m m -a" for lame and "--downmix-mono" for opusenc.
    int channels;
  } cases[] = {
      {sfMP3, amMono, 44100, 128, "", "lame -m m -a -r -s 44100 -b 128  -", "mp3", 1},
      {sfOggVorbis, amStereo, 48000, 96, "", "oggenc -r -R 48000 -m 96 -M 96   -", "vorbis", 2},
      {sfOpus, amMono, 48000, 64, "", "opusenc --raw --raw-bits 16 --raw-rate 48000 --raw-chan 2 --bitrate 64 --downmix-mono  - -",
       "opus", 1},
      {sfCustom, amStereo, 44100, 128, "lame -r -s 44.1 --quiet - -", "lame -r -s 44.1 --quiet - -", "mp3", 2},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    // The master is here only for its sample rate, which goes into the command line. Nothing is
    // rendered; the audio comes from sox.
    TRef<IBassMixer> master = MakeMaster(1, 2, c.rate);
    TRef<TTestBassEncConnection> conn = Connection<TTestBassEncConnection>("s");
    conn->SetAudioFormat(c.format);
    conn->SetMode(c.mode);
    conn->SetBitrate(c.bitrate);
    conn->SetEncoderOptions(c.options);
    conn->SetEncoderStream(master);
    EXPECT_EQ(conn->GetEncoderCommandLine(), c.text);
    const std::vector<std::string> args = conn->GetEncoderArgs();
    EXPECT_EQ(std::count(args.begin(), args.end(), std::string()), 0) << "no empty argument";
    const std::string out = (dir / Format("out%d", ++n)).string();
    // sox makes the raw input; the encoder's own words are passed as separate arguments.
    std::vector<std::string> pipeline = {"sh", "-c", "sox -n -r \"$0\" -c 2 -b 16 -e signed -t raw - synth 2 sine 440 | \"$@\" > \"$OUT\"",
                                         std::to_string(c.rate)};
    // After "sh -c script" the first word becomes $0, here the rate, and the encoder's words
    // follow from $1 on. "$@" passes each of them on unsplit, so the test runs the argument vector
    // itself and not a text parsed again by the shell.
    pipeline.insert(pipeline.end(), args.begin(), args.end());
    ::setenv("OUT", out.c_str(), 1);
    test::TProgramResult r = test::RunProgram(pipeline, {.env = {}, .mergeStderr = true});
    ASSERT_TRUE(r.started);
    // The exit code of a shell pipeline is that of its last command, so this is the encoder's and
    // not sox's.
    EXPECT_EQ(r.exitCode, 0) << c.text << "\n" << r.out;
    const std::string probe = test::RunRequiredTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                                     "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", out});
    // Opus always decodes at 48000 Hz, and ffprobe reports that rate whatever the input had.
    const std::string rate = c.format == sfOpus ? "48000" : std::to_string(c.rate);
    EXPECT_EQ(probe, Format("%s,%s,%d\n", c.codec, rate.c_str(), c.channels)) << c.text;
    conn = nullptr;
    MasterMixer = nullptr;
    BASS_StreamFree(MasterPull);
    BASS_StreamFree(Master);
    MasterPull = Master = 0;
  }
  ::unsetenv("OUT");
}

TEST_F(EncoderConnectionTest, ListConfigurationRoundTripsThroughNumberedSections) {
  TRef<TEncoderConnectionList> list = MakeRef<TEncoderConnectionList>(Data());
  TRef<TTestConnection> a = Connection("Studio feed", Regions({1, 2, 3, 5}));
  // Each plugin gets a numbered key prefix within its connection's section, so this gain is
  // expected as DSPPlugin0_Gain, and the two of the second connection as DSPPlugin0_Gain and
  // DSPPlugin1_Gain.
  a->GetDSPPlugins()->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(Plugin<test::TTestGainPlugin>(-6).Get())));
  TRef<TTestBassEncConnection> b = Connection<TTestBassEncConnection>("Web");
  b->SetHostname("stream.example.org");
  b->SetAudioFormat(sfOggVorbis);
  b->SetMode(amJointStereo);
  b->GetDSPPlugins()->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(Plugin<test::TTestGainPlugin>(-3).Get())));
  b->GetDSPPlugins()->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(Plugin<test::TTestGainPlugin>(2).Get())));
  list->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(a.Get())));
  list->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(b.Get())));
  TRef<IConfigValuesList> sets = list->GetConfig();
  // A section of a type that no registered class has, put last so that it becomes Connection2. It
  // must be written like the others, and skipped when the list is read.
  TRef<IConfigValues> unknown = NewConfigValues();
  unknown->WriteString("Type", "NoSuchKind");
  unknown->WriteString("CustomCaption", "kept");
  sets->Add(TRef<IInterface>(unknown.Get()));
  Instance->GetConfig()->WriteMultiSectionValues("encoder", "Connection", sets);
  // The script below reads the file from disk, so the values have to be written out first.
  Instance->GetConfig()->Flush();

  // Python's parser checks the file independently of the program's own reader. Turning
  // interpolation off keeps percent signs literal, optionxform = str keeps the case of the keys,
  // and a key that is absent prints as None.
  const std::string script =
      "import configparser, sys\n"
      "c = configparser.ConfigParser(interpolation=None); c.optionxform = str\n"
      "c.read(sys.argv[1], encoding='utf-8-sig')\n"
      "for s in ['Connection0', 'Connection1', 'Connection2']:\n"
      "    k = c[s]\n"
      "    print(s, k['Type'], k.get('CustomCaption'), k.get('Regions'), k.get('Format'), k.get('Mode'),\n"
      "          k.get('Hostname'), k.get('DSPPlugin0_Type'), k.get('DSPPlugin0_Gain'), k.get('DSPPlugin1_Gain'))\n";
  const std::string out = test::RunRequiredTool({"python3", "-c", script, (Root / "config" / "encoder.ini").string()});
  // "Web" was made with the default regions, which are not stored, so its Regions column reads
  // None. The first connection is of a kind without format, mode and host name, so these are None
  // too.
  EXPECT_EQ(out,
            "Connection0 TestConnection Studio feed 1-3, 5 None None None TestGain -6 None\n"
            "Connection1 TestBassEnc Web None OggVorbis jointstereo stream.example.org TestGain -3 2\n"
            "Connection2 NoSuchKind kept None None None None None None None\n");

  TRef<TEncoderConnectionList> read = MakeRef<TEncoderConnectionList>(Data());
  // A second, empty list reads the sections back, so what is checked below can come only from the
  // stored configuration.
  read->SetConfig(Instance->GetConfig()->ReadMultiSectionValues("encoder", "Connection"));
  ASSERT_EQ(read->GetCount(), 2) << "the unknown kind is skipped, the rest load";
  EXPECT_EQ(read->GetItem(0)->GetRegions(), Regions({1, 2, 3, 5}));
  EXPECT_EQ(read->GetItem(0)->GetDSPPlugins()->GetCount(), 1);
  TRef<IBassEncEncoderConnection> web = Supports<IBassEncEncoderConnection>(read->GetItem(1));
  ASSERT_TRUE(web);
  EXPECT_EQ(web->GetHostname(), "stream.example.org");
  EXPECT_EQ(web->GetAudioFormat(), sfOggVorbis);
  EXPECT_EQ(web->GetMode(), amJointStereo);
  EXPECT_EQ(web->GetDSPPlugins()->GetCount(), 2);
  // Skipping must leave a trace that names the unknown type; the test accepts it as an error or as
  // a warning.
  EXPECT_TRUE(Instance->Logged(lcError, "NoSuchKind") || Instance->Logged(lcWarning, "NoSuchKind"));
  list->Clear();
  read->Clear();
}

}  // namespace
}  // namespace tarvok
