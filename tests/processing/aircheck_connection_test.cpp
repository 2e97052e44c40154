// The aircheck connection on the streaming encoder rendered offline, with the instance's clock
// standing at 2015-02-20 14:03:27: file names and folders, splits that lose no frame (checked against
// the rendered signal bit for bit), changes that apply from the next file, and encoders that fail.
#include "processing/aircheck_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/datetime.h"
#include "platform/strformat.h"
#include "streaming_fixtures.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TCapture;
using test::TStreamingWorld;

// Start gives this time to the instance as FixedNow, and rendering does not advance it. A later
// file such as 14-04-27 can therefore only get its name from the planned start, the first start
// plus the split length, and a restart names its file 14-03-27 again.
const TDateTime kAircheckNow = EncodeDate(2015, 2, 20) + EncodeTime(14, 3, 27, 0);

// Each entry holds the extra key lines of one connection, each ended by \r\n, and its index
// numbers the section: {"Format=mp3\r\n"} becomes
// "[Connection0]\r\nType=Aircheck\r\nFormat=mp3\r\n". An empty list gives an empty encoder.ini, so
// the encoder has no connection of its own.
std::string AircheckIni(const std::vector<std::string>& iConnections) {
  std::string ini;
  for (size_t i = 0; i < iConnections.size(); ++i)
    ini += Format("[Connection%d]\r\nType=Aircheck\r\n", int(i)) + iConnections[i];
  return ini;
}

// ffprobe's codec of a file, and the seconds ffmpeg decodes from it (encoder delay and padding
// taken off, as players do).
std::pair<std::string, double> AircheckProbe(const std::string& iFile) {
  std::string codec = test::RunRequiredTool(
      {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", iFile});
  while (!codec.empty() && (codec.back() == '\n' || codec.back() == ',')) codec.pop_back();
  const std::string pcm = test::RunRequiredTool({"ffmpeg", "-v", "error", "-i", iFile, "-ac", "2", "-f", "s16le", "-"});
  // A stereo frame of 16-bit samples takes 4 bytes, so 176400 bytes are 44100 frames or 1.0 s.
  // ffmpeg is not told to resample, so this holds only for files recorded at 44100 Hz.
  return {codec, double(pcm.size() / 4) / 44100};
}

// sox prints the samples of one channel, which is the frame count whatever the number of channels.
int64_t AircheckSoxFrames(const std::string& iFile) {
  return std::stoll(test::RunRequiredTool({"sox", "--i", "-s", iFile}));
}

// The samples of a float WAV file's data chunk.
std::vector<float> AircheckWavSamples(const std::string& iFile) {
  const std::string bytes = test::ReadFile(iFile);
  // The chunks start after the 12 bytes of "RIFF", size and "WAVE".
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // The size is cut to the bytes really there, so a header that claims more than the file
      // holds cannot make the copy read past the end.
      std::vector<float> samples(std::min<size_t>(size, bytes.size() - at - 8) / 4);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 4);
      return samples;
    }
    // A chunk is 8 bytes of header, its data and a pad byte after an odd size: a size of 18 moves
    // on by 26, a size of 5 by 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

// Names are relative to iFolder and sorted, because a directory is read in no fixed order. A
// folder that does not exist gives an empty list instead of an exception, which the tests of
// failed starts rely on.
std::vector<std::string> AircheckFiles(const fs::path& iFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(iFolder, ec))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), iFolder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets PATH while it lives (the encoders are found through it).
class TAircheckPath {
 public:
  // The new folder goes in front of the old PATH, so its lame wins while sh, sox and ffmpeg are
  // still found. Create the object before the encoder starts, since a child process gets the PATH
  // of that moment.
  explicit TAircheckPath(const std::string& iFirst) : fOld(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (iFirst + ":" + fOld).c_str(), 1);
  }
  ~TAircheckPath() { ::setenv("PATH", fOld.c_str(), 1); }

 private:
  std::string fOld;
};

// Call this before a TAircheckPath exists: the lookup goes through PATH, and with a wrapper folder
// in front the wrapper would end up calling itself. The result is empty when there is no lame.
std::string RealLame() {
  std::string path = test::RunProgram({"sh", "-c", "command -v lame"}).out;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

// Each test calls Start first, as the other helpers go through World. Audio moves only when a test
// renders it, and Settle then lets the dispatcher run what the connections have queued, so tests
// settle before they look at a state or a file name.
struct AircheckTest : ::testing::Test {
  std::unique_ptr<TStreamingWorld> World;

  void Start(const std::vector<std::string>& iConnections) {
    // The list type is spelled out because make_unique cannot deduce it from nested braces.
    World = std::make_unique<TStreamingWorld>(std::initializer_list<std::pair<std::string, std::string>>{
        {"encoder.ini", AircheckIni(iConnections)}});
    // The clock must stand still before the world starts, or a file could be named for the real
    // time.
    World->Instance->FixedNow = kAircheckNow;
    World->Start();
    World->Play("Encoder", World->Tone(440));
  }
  fs::path Root() { return World->Root.Path(); }
  TRef<TAircheckEncoderConnection> Connection(int iIndex) {
    return TRef<TAircheckEncoderConnection>(
        dynamic_cast<TAircheckEncoderConnection*>(World->Encoder().GetConnections()->GetItem(iIndex).Get()));
  }
  // Settles the dispatcher until iDone holds (30 s at most).
  bool WaitUntil(const std::function<bool()>& iDone) {
    for (int i = 0; i < 600; ++i) {
      World->Settle();
      if (iDone()) return true;
      // The pause is real time, since encoder processes run beside the test and do not follow the
      // rendered clock.
      std::this_thread::sleep_for(50ms);
    }
    return iDone();
  }
  // Renders iSeconds, a second at a time, letting the connections start their next files.
  void RenderSeconds(int iSeconds) {
    for (int i = 0; i < iSeconds; ++i) {
      World->Render(1000);
      World->Settle();
    }
  }
  bool Logged(TLogCategory iCategory, const std::string& iPart) { return World->Instance->Logged(iCategory, iPart); }
};

TEST_F(AircheckTest, FileNamesFollowTheTemplateInsideTheFolder) {
  // No connection is configured here. The one made below is never started, so BuildFilePath is
  // tried without an encoder or a file.
  Start({});
  TRef<TAircheckEncoderConnection> c = MakeRef<TAircheckEncoderConnection>(World->Data());
  const std::string folder = (Root() / "Aircheck").string();
  EXPECT_EQ(c->GetDirectory(), folder);
  // Exactly one of path and message is filled in each case. The accepted ones show that a
  // backslash separates folders and that ".mp3" is added only when the name has no extension yet:
  // "take.%Y" stays "take.2015".
  const struct {
    const char* format;
    const char* path;  // inside the folder; empty: refused with the message
    const char* message;
  } cases[] = {
      {"Aircheck-%Y-%M-%D-%h-%m-%s", "Aircheck-2015-02-20-14-03-27.mp3", ""},
      {"%Y-%M\\%D-%h", "2015-02/20-14.mp3", ""},
      {"take.%Y", "take.2015", ""},
      {"%a", "", "gives no file name"},
      {"%Y\\", "", "gives no file name"},
      {"..\\..\\%Y", "", "leaves the folder"},
  };
  for (const auto& k : cases) {
    c->SetFilenameFormat(k.format);
    // Both outcomes are checked against the table: a path where an error was expected fails on the
    // message, and an error where a path was expected fails on the path.
    try {
      EXPECT_EQ(c->BuildFilePath(kAircheckNow), folder + "/" + k.path) << k.format;
      EXPECT_STREQ(k.message, "") << k.format;
    } catch (const EMessage& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(k.message)) << k.format;
      EXPECT_STREQ(k.path, "") << k.format << ": " << e.what();
    }
  }
}

// The settings live in the connection's own section, after its keys, and never take its "Enabled".
TEST_F(AircheckTest, SettingsAreKeptInTheConnectionsSection) {
  Start({});
  TRef<TAircheckEncoderConnection> a = MakeRef<TAircheckEncoderConnection>(World->Data());
  // The connection is switched off while its encoder settings stay on, so the two flags differ and
  // a mix-up between them would show.
  a->SetEnabled(false);
  a->SetSplitDuration(30);
  a->SetFilenameFormat("%Y\\%h");
  TRef<IBassFileEncoderSettings> settings = Supports<IBassFileEncoderSettings>(a->GetEncoderSettings());
  settings->SetAudioFormat(effOpus);
  settings->SetBitrate(96);
  TRef<IConfigValues> values = a->GetConfig();
  int enabled = 0;
  // rfind with position 0 matches only at the start of a line, so each line beginning with
  // "Enabled=" adds 1.
  for (int i = 0; i < values->GetCount(); ++i) enabled += values->GetItem(i).rfind("Enabled=", 0) == 0;
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(values->ReadString("Enabled", ""), "off");
  EXPECT_EQ(values->ReadString("Format", ""), "opus");
  EXPECT_EQ(values->ReadInteger("SplitDuration", 0), 30);
  TRef<TAircheckEncoderConnection> b = MakeRef<TAircheckEncoderConnection>(World->Data());
  // A second connection reads the values back, which checks writing and reading together.
  b->SetConfig(values);
  EXPECT_FALSE(b->GetEnabled());
  EXPECT_EQ(b->GetSplitDuration(), 30);
  EXPECT_EQ(b->GetFilenameFormat(), "%Y\\%h");
  EXPECT_EQ(b->GetDirectory(), a->GetDirectory());
  EXPECT_EQ(b->GetEncoderSettings()->GetSummary(), "Opus, 96 kbps, stereo");
  EXPECT_TRUE(b->GetEncoderSettings()->GetEnabled()) << "the settings keep their own flag";
}

TEST_F(AircheckTest, FilesGetMissingFoldersAndNeverReplaceAnExistingFile) {
  Start({"Format=wav16\r\nFilenameFormat=%Y-%M\\%D-%h\r\n"});
  // The template has no minutes or seconds and the clock stands still, so both runs ask for the
  // same name, 20-14.wav, and the second has to take 20-14-1.wav.
  for (int run = 0; run < 2; ++run) {
    World->Command("ENCODER CONNECT");
    ASSERT_EQ(Connection(0)->GetState(), ecsConnected);
    RenderSeconds(1);
    World->Command("ENCODER DISCONNECT");
  }
  // "-" sorts before ".", so the later file comes first in the list.
  EXPECT_THAT(AircheckFiles(Root() / "Aircheck"), ::testing::ElementsAre("2015-02/20-14-1.wav", "2015-02/20-14.wav"));
  EXPECT_EQ(AircheckSoxFrames((Root() / "Aircheck/2015-02/20-14.wav").string()), 44100);
  EXPECT_EQ(AircheckSoxFrames((Root() / "Aircheck/2015-02/20-14-1.wav").string()), 44100);
}

// WAV and MP3 recordings of one signal, split every minute over 150 s of rendered audio.
TEST_F(AircheckTest, SplitsLoseNoFrameAndAreNamedForTheirPlannedStarts) {
  Start({"Format=wav32\r\nSplitDuration=1\r\n", "Format=mp3\r\nSplitDuration=1\r\n"});
  // The MP3 files get their own folder, so the listing of Aircheck below holds just the WAV files.
  // This is done before connecting because a new folder restarts a running connection.
  Connection(1)->SetDirectory((Root() / "mp3").string());
  TCapture rendered;
  // BASS runs DSPs from high to low priority, so INT_MIN makes the capture the last one and it
  // sees the signal after all other processing. It is installed before the connect so that the
  // first frames are not missed.
  BASS_ChannelSetDSP(Connection(0)->GetDownmixChannel(), &TCapture::Proc, &rendered, INT_MIN);
  World->Command("ENCODER CONNECT");
  RenderSeconds(150);
  // Both connections must have reached their third file before the disconnect. Starting an encoder
  // takes real time, which the offline rendering does not wait for.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(WaitUntil([&] { return Connection(i)->GetCurrentFile().find("14-05-27") != std::string::npos; }));
  World->Command("ENCODER DISCONNECT");

  const std::vector<std::string> names = {"Aircheck-2015-02-20-14-03-27", "Aircheck-2015-02-20-14-04-27",
                                          "Aircheck-2015-02-20-14-05-27"};
  ASSERT_EQ(AircheckFiles(Root() / "Aircheck"),
            (std::vector<std::string>{names[0] + ".wav", names[1] + ".wav", names[2] + ".wav"}));
  const std::vector<float> signal = rendered.Take();
  // 150 s of 44100 stereo frames are 13,230,000 samples. The check makes sure the reference is
  // complete before the files are held against it.
  ASSERT_EQ(signal.size(), size_t(150 * 44100 * 2));
  const int64_t expected[] = {60 * 44100, 60 * 44100, 30 * 44100};
  // The three files are joined in the order of their names. A frame lost, doubled or swapped at a
  // split changes the length or the bytes of the result.
  std::vector<float> joined;
  for (int i = 0; i < 3; ++i) {
    const std::string wav = (Root() / "Aircheck" / (names[i] + ".wav")).string();
    EXPECT_EQ(AircheckSoxFrames(wav), expected[i]) << wav;
    const std::vector<float> samples = AircheckWavSamples(wav);
    joined.insert(joined.end(), samples.begin(), samples.end());
  }
  // The sizes must match before memcmp, which reads signal.size() samples from both sides.
  ASSERT_EQ(joined.size(), signal.size()) << "the files hold every rendered frame";
  EXPECT_EQ(std::memcmp(joined.data(), signal.data(), signal.size() * 4), 0) << "and exactly those, in order";

  // An MP3 frame holds 1152 samples, about 0.026 s, and the decoded length may be off by that
  // much.
  const double mp3Frame = 1152.0 / 44100;
  const double seconds[] = {60, 60, 30};
  for (int i = 0; i < 3; ++i) {
    const auto [codec, duration] = AircheckProbe((Root() / "mp3" / (names[i] + ".mp3")).string());
    EXPECT_EQ(codec, "mp3");
    EXPECT_NEAR(duration, seconds[i], mp3Frame) << names[i];
  }
  EXPECT_FALSE(Logged(lcError, "Aircheck"));
}

TEST_F(AircheckTest, WithoutSplittingOneFileRunsUntilTheConnectionIsDisabled) {
  Start({"Format=mp3\r\n"});
  World->Command("ENCODER CONNECT");
  // 75 s is longer than the one-minute split of the other tests, so a split made by default would
  // show as a second file.
  RenderSeconds(75);
  EXPECT_EQ(AircheckFiles(Root() / "Aircheck").size(), 1u);
  Connection(0)->SetEnabled(false);
  World->Settle();
  EXPECT_EQ(Connection(0)->GetState(), ecsDisconnected);
  const auto [codec, duration] = AircheckProbe((Root() / "Aircheck/Aircheck-2015-02-20-14-03-27.mp3").string());
  EXPECT_EQ(codec, "mp3");
  EXPECT_NEAR(duration, 75, 1152.0 / 44100);
  EXPECT_TRUE(Logged(lcInfo, "Encoding into " + (Root() / "Aircheck/Aircheck-2015-02-20-14-03-27.mp3").string()));
}

TEST_F(AircheckTest, ANewSplitDurationAppliesFromTheNextFileAndANewFolderRestarts) {
  Start({"Format=wav16\r\nSplitDuration=1\r\nFilenameFormat=%h-%m-%s\r\n"});
  World->Command("ENCODER CONNECT");
  RenderSeconds(30);
  // The change comes 30 s into the first file, which still has to end at its planned 60 s.
  Connection(0)->SetSplitDuration(2);
  World->Settle();
  EXPECT_EQ(Connection(0)->GetState(), ecsConnected) << "no restart";
  // The first 30 s complete the first file, the next 120 s fill one of the new length and the last
  // 10 s go into a third. Their starts are 14-03-27, 14-04-27 and 14-06-27.
  RenderSeconds(30 + 120 + 10);
  ASSERT_TRUE(WaitUntil([&] { return fs::path(Connection(0)->GetCurrentFile()).filename() == "14-06-27.wav"; }));
  Connection(0)->SetDirectory((Root() / "elsewhere").string());
  World->Settle();
  // The restart plans anew from the fixed clock, so the name is that of the first file again, now
  // in the other folder.
  EXPECT_EQ(Connection(0)->GetCurrentFile(), (Root() / "elsewhere/14-03-27.wav").string());
  EXPECT_EQ(Connection(0)->GetState(), ecsConnected);
  RenderSeconds(1);
  World->Command("ENCODER DISCONNECT");
  EXPECT_THAT(AircheckFiles(Root() / "Aircheck"), ::testing::ElementsAre("14-03-27.wav", "14-04-27.wav", "14-06-27.wav"));
  EXPECT_EQ(AircheckSoxFrames((Root() / "Aircheck/14-03-27.wav").string()), 60 * 44100);
  EXPECT_EQ(AircheckSoxFrames((Root() / "Aircheck/14-04-27.wav").string()), 120 * 44100);
  EXPECT_EQ(AircheckSoxFrames((Root() / "Aircheck/14-06-27.wav").string()), 10 * 44100);
  EXPECT_EQ(AircheckSoxFrames((Root() / "elsewhere/14-03-27.wav").string()), 44100);
}

TEST_F(AircheckTest, AnEncoderThatDiesAtOnceIsNotRestarted) {
  const std::string lame = RealLame();
  ASSERT_FALSE(lame.empty()) << "lame is missing: run scripts/install-deps";
  test::TempDir bin;
  const fs::path starts = bin / "starts";
  // The wrapper notes each start in a file and then becomes the real lame through exec, so the
  // lines in "starts" count the encoder processes.
  test::WriteFile(bin / "lame", "#!/bin/sh\necho start >> '" + starts.string() + "'\nexec " + lame + " \"$@\"\n");
  fs::permissions(bin / "lame", fs::perms::owner_all);
  TAircheckPath path(bin.Path().string());
  // lame refuses the unknown option and ends at once.
  Start({"Format=mp3\r\nEncoderOptions=--no-such-lame-option\r\n"});
  World->Command("ENCODER CONNECT");
  ASSERT_TRUE(WaitUntil([&] { return Connection(0)->GetState() == ecsError; }));
  EXPECT_TRUE(Logged(lcError, "Aircheck: Encoder process died"));
  // A restart could be driven by real time or by rendered audio, so both are given a chance before
  // the starts are counted.
  std::this_thread::sleep_for(1500ms);
  RenderSeconds(2);
  EXPECT_EQ(test::ReadFile(starts), "start\n") << "one process, no restarts";
  EXPECT_EQ(Connection(0)->GetState(), ecsError);
}

TEST_F(AircheckTest, AFileWhoseEncoderFailsIsReportedAndTheNextFileStarts) {
  const std::string lame = RealLame();
  ASSERT_FALSE(lame.empty()) << "lame is missing: run scripts/install-deps";
  // lame that does its work, then fails as it ends.
  test::TempDir bin;
  // There is no exec here: the shell has to outlive lame to write its message and end with status
  // 1. The MP3 itself is complete, so only the exit status and the error text tell of the failure.
  test::WriteFile(bin / "lame", "#!/bin/sh\n" + lame + " \"$@\"\necho 'lame: disk on fire' >&2\nexit 1\n");
  fs::permissions(bin / "lame", fs::perms::owner_all);
  TAircheckPath path(bin.Path().string());
  Start({"Format=mp3\r\nSplitDuration=1\r\n"});
  World->Command("ENCODER CONNECT");
  // 60 s complete the first file and the other 5 s lie in the second, so the failed encoder is one
  // that ended at a split.
  RenderSeconds(65);
  ASSERT_TRUE(WaitUntil([&] { return Connection(0)->GetCurrentFile().find("14-04-27") != std::string::npos; }));
  const std::string first = (Root() / "Aircheck/Aircheck-2015-02-20-14-03-27.mp3").string();
  EXPECT_TRUE(Logged(lcError, "Aircheck: the encoder of " + first + " failed (exit status 1): "));
  EXPECT_TRUE(Logged(lcError, "lame: disk on fire"));
  EXPECT_EQ(Connection(0)->GetState(), ecsConnected);
  World->Command("ENCODER DISCONNECT");
  // The failed file keeps its whole minute of audio.
  EXPECT_NEAR(AircheckProbe(first).second, 60, 1152.0 / 44100);
}

TEST_F(AircheckTest, SettingsThatCannotRecordGiveAnError) {
  // @ROOT@ stands for the test's folder, which is known only once Start has made the world.
  const struct {
    const char* key;
    const char* value;
    const char* message;
  } cases[] = {
      {"Format", "wma", "Unhandled format"},
      {"FilenameFormat", "%a", "Aircheck: the file name template \"%a\" gives no file name"},
      {"Directory", "@ROOT@/blocker/sub", "Cannot create folder @ROOT@/blocker: Not a directory"},
  };
  for (const auto& k : cases) {
    // The old world goes first. Start alone would build the new one while the old one still lived.
    World.reset();
    Start({"Format=wav16\r\n"});
    std::string value = k.value, message = k.message;
    for (std::string* s : {&value, &message})
      for (size_t at; (at = s->find("@ROOT@")) != std::string::npos;) s->replace(at, 6, Root().string());
    // A plain file takes the place of a parent folder, so creating "blocker/sub" cannot succeed.
    test::WriteFile(Root() / "blocker", "a file where the folder should be");
    // Each case changes one key of a connection that could record, so the error comes from that
    // key alone.
    TRef<IConfigValues> values = Connection(0)->GetConfig();
    values->WriteString(k.key, value);
    Connection(0)->SetConfig(values);
    World->Command("ENCODER CONNECT");
    EXPECT_EQ(Connection(0)->GetState(), ecsError) << k.message;
    EXPECT_TRUE(Logged(lcError, message)) << message;
    EXPECT_TRUE(AircheckFiles(Root() / "Aircheck").empty()) << "no empty file stays behind";
  }
}

}  // namespace
}  // namespace tarvok
