// The file encoder: its command lines and argument vectors, its settings' configuration, every format
// written by Debian's encoders and checked by ffprobe and sox, and its failures: missing programs,
// an encoder that fails mid-file, a cancel, file names made to look like shell commands.
#include "processing/file_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/message_dispatcher.h"
#include "classes/remote_controller.h"
#include "dsp_fixtures.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "services/file_data.h"
#include "services/tarvok_instance.h"
#include "sound/sound_test_instance.h"
#include "support/run_program.h"
#include "support/execute_recorder.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TempDir;
using test::ReadFile;
using test::WriteFile;

using TArgs = std::vector<std::string>;

// ---- Command lines ------------------------------------------------------------------------------

TEST(FileEncoderCommandTest, ArgumentVectorsAndTexts) {
  // Each row pins two forms of one command. Text keeps a double space where the options are empty
  // and puts the file name in quotes; Args has no empty element and holds the bare name. Options
  // are split by their quotes, so --tt "A B" becomes the two elements --tt and A B. For lame the
  // rate is written in kHz (44100 gives 44.1, 22050 gives 22.05), for oggenc and opusenc in Hz.
  const struct {
    TEncoderFileFormat format;
    TEncoderStereoMode mode;
    int bitrate;
    const char* options;
    uint32_t rate, chans;
    const char* text;
    TArgs args;
  } cases[] = {
      {effMP3, esmStereo, 192, "", 48000, 2, "lame -m j -r --bitwidth 16 -s 48 -b 192  - \"x.mp3\"",
       {"lame", "-m", "j", "-r", "--bitwidth", "16", "-s", "48", "-b", "192", "-", "x.mp3"}},
      {effMP3, esmStereo, 128, "", 44100, 2, "lame -m j -r --bitwidth 16 -s 44.1 -b 128  - \"x.mp3\"",
       {"lame", "-m", "j", "-r", "--bitwidth", "16", "-s", "44.1", "-b", "128", "-", "x.mp3"}},
      {effMP3, esmMSStereo, 64, "", 22050, 2, "lame -m f -r --bitwidth 16 -s 22.05 -b 64  - \"x.mp3\"",
       {"lame", "-m", "f", "-r", "--bitwidth", "16", "-s", "22.05", "-b", "64", "-", "x.mp3"}},
      {effMP3, esmDualMono, 128, "", 44100, 1, "lame -m m -r --bitwidth 16 -s 44.1 -b 128  - \"x.mp3\"",
       {"lame", "-m", "m", "-r", "--bitwidth", "16", "-s", "44.1", "-b", "128", "-", "x.mp3"}},
      {effMP3, esmMono, 96, "--tt \"A B\"", 48000, 2, "lame -m s -a -r --bitwidth 16 -s 48 -b 96 --tt \"A B\" - \"x.mp3\"",
       {"lame", "-m", "s", "-a", "-r", "--bitwidth", "16", "-s", "48", "-b", "96", "--tt", "A B", "-", "x.mp3"}},
      {effOggVorbis, esmMono, 128, "", 44100, 2, "oggenc --downmix -r -C 2 -R 44100 -b 128  -o \"x.ogg\" -",
       {"oggenc", "--downmix", "-r", "-C", "2", "-R", "44100", "-b", "128", "-o", "x.ogg", "-"}},
      {effOggVorbis, esmLRStereo, 160, "-q 5", 48000, 2, "oggenc -r -C 2 -R 48000 -b 160 -q 5 -o \"x.ogg\" -",
       {"oggenc", "-r", "-C", "2", "-R", "48000", "-b", "160", "-q", "5", "-o", "x.ogg", "-"}},
      {effOpus, esmStereo, 96, "", 48000, 2, "opusenc --raw --raw-bits 16 --raw-rate 48000 --raw-chan 2 --bitrate 96   - \"x.opus\"",
       {"opusenc", "--raw", "--raw-bits", "16", "--raw-rate", "48000", "--raw-chan", "2", "--bitrate", "96", "-", "x.opus"}},
      {effOpus, esmMono, 32, "", 44100, 2,
       "opusenc --raw --raw-bits 16 --raw-rate 44100 --raw-chan 2 --bitrate 32 --downmix-mono  - \"x.opus\"",
       {"opusenc", "--raw", "--raw-bits", "16", "--raw-rate", "44100", "--raw-chan", "2", "--bitrate", "32",
        "--downmix-mono", "-", "x.opus"}},
  };
  for (const auto& c : cases) {
    // The name is built from the format, so the expected rows also pin the extensions mp3, ogg and
    // opus.
    const std::string file = std::string("x.") + EncoderFormatExtension(c.format);
    TEncoderCommand command = BuildFileEncoderCommand(c.format, c.mode, c.bitrate, c.options, c.rate, c.chans, file);
    EXPECT_EQ(command.Text, c.text);
    // The vector is compared apart from the text because a wrong split, such as a quoted title
    // torn in two, would not show in the text.
    EXPECT_EQ(command.Args, c.args) << c.text;
  }
}

TEST(FileEncoderCommandTest, RefusedCommands) {
  // The rows cover three reasons to refuse: a channel count lame cannot take, formats this builder
  // has no command for (WMA and WAV16), and options whose quote is never closed.
  const struct {
    TEncoderFileFormat format;
    uint32_t chans;
    const char* options;
    const char* message;
  } cases[] = {
      {effMP3, 6, "", "Invalid channel count 6 for LAME"},
      {effWMA, 2, "", "Unhandled format"},
      {effWAV16, 2, "", "Unhandled format"},
      {effMP3, 2, "--tt \"A B", "Unbalanced quote in command line: --tt \"A B"},
  };
  for (const auto& c : cases) {
    try {
      BuildFileEncoderCommand(c.format, esmStereo, 128, c.options, 44100, c.chans, "x");
      // Reached only when nothing was thrown. ADD_FAILURE records the failure without leaving the
      // loop, so the remaining rows still run.
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// ---- Settings -----------------------------------------------------------------------------------

struct FileEncoderSettingsTest : test::TDSPFixture {
  TRef<TBassFileEncoderSettings> NewSettings() { return MakeRef<TBassFileEncoderSettings>(Data()); }
  // Takes lines in the stored Name=Value form, so a test can hand over words that the setters
  // could not produce.
  TRef<IConfigValues> Values(const std::vector<std::string>& iLines) {
    TRef<IConfigValues> values = NewConfigValues();
    for (const auto& l : iLines) values->Add(l);
    return values;
  }
};

// Runs 30 pairs, six formats by five modes, through GetConfig and SetConfig. WMA is among them
// although no command can be built for it: the settings must still keep it.
TEST_F(FileEncoderSettingsTest, EveryModeAndFormatRoundTripsThroughItsWords) {
  for (TEncoderFileFormat format : {effMP3, effOggVorbis, effWAV16, effWAV32, effWMA, effOpus})
    for (TEncoderStereoMode mode : {esmMono, esmStereo, esmLRStereo, esmMSStereo, esmDualMono}) {
      TRef<TBassFileEncoderSettings> a = NewSettings();
      a->SetAudioFormat(format);
      a->SetMode(mode);
      a->SetBitrate(224);
      // The space and the quotes inside the value must come back from the configuration unchanged.
      a->SetEncoderOptions("--tt \"A B\"");
      TRef<TBassFileEncoderSettings> b = NewSettings();
      // The reader starts in a mode other than the one under test. An unknown word leaves the mode
      // as it was, so with equal modes a word that failed to parse would go unnoticed.
      b->SetMode(esmDualMono == mode ? esmMono : esmDualMono);
      b->SetConfig(a->GetConfig());
      EXPECT_EQ(b->GetAudioFormat(), format);
      EXPECT_EQ(b->GetMode(), mode) << EncoderModeWord(mode);
      EXPECT_EQ(b->GetBitrate(), 224);
      EXPECT_EQ(b->GetEncoderOptions(), "--tt \"A B\"");
    }
  TRef<TBassFileEncoderSettings> ms = NewSettings();
  ms->SetMode(esmMSStereo);
  // Pins the stored word itself. The round trip above would still pass if writer and reader
  // changed the word together, but configurations saved earlier would no longer be read.
  EXPECT_EQ(ms->GetConfig()->ReadString("Mode", ""), "msstereo");
  // IndexOfName gives -1 for a name that is absent: the embedded form leaves "Enabled" out, the
  // full form has it.
  EXPECT_EQ(ms->GetEmbeddedConfig()->IndexOfName("Enabled"), -1);
  EXPECT_NE(ms->GetConfig()->IndexOfName("Enabled"), -1);
}

TEST_F(FileEncoderSettingsTest, UnknownWordsAndSummaries) {
  // Format and mode fall back differently. An unknown or absent Format gives MP3 whatever was set
  // before, while an unknown or absent Mode keeps the current one. So "Format=Wav16" ends as MP3,
  // and "Mode=Stereo" stays LR stereo. Without a Bitrate line the summary shows 128 kbps; the WAV
  // summaries show no bitrate, and WMA has an empty one.
  const struct {
    std::vector<std::string> lines;
    TEncoderFileFormat format;
    TEncoderStereoMode mode;
    const char* summary;
  } cases[] = {
      {{"Format=Wav16", "Mode=mono"}, effMP3, esmMono, "MP3, 128 kbps, mono"},  // exact words only
      {{"Format=ogg", "Mode=Stereo", "Bitrate=96"}, effOggVorbis, esmLRStereo, "Ogg Vorbis, 96 kbps, LR stereo"},
      {{"Mode=stereo"}, effMP3, esmStereo, "MP3, 128 kbps, joint stereo"},
      {{"Format=opus", "Mode=stereo"}, effOpus, esmStereo, "Opus, 128 kbps, stereo"},
      {{"Format=wav32"}, effWAV32, esmLRStereo, "WAV (linear PCM, 32 bit)"},
      {{"Format=wav16", "Mode=dualmono"}, effWAV16, esmDualMono, "WAV (linear PCM, 16 bit)"},
      {{"Format=wma"}, effWMA, esmLRStereo, ""},
  };
  for (const auto& c : cases) {
    TRef<TBassFileEncoderSettings> s = NewSettings();
    // A start value other than MP3 shows that the fallback is a reset to MP3 and not the old
    // format being kept.
    s->SetAudioFormat(effWAV32);
    s->SetMode(esmLRStereo);  // what an unknown "Mode" keeps
    s->SetConfig(Values(c.lines));
    EXPECT_EQ(s->GetAudioFormat(), c.format) << c.lines[0];
    EXPECT_EQ(s->GetMode(), c.mode) << c.lines[0];
    EXPECT_EQ(s->GetSummary(), c.summary);
  }
  TRef<TBassFileEncoderSettings> linear = NewSettings();
  linear->PreferLinear();
  EXPECT_EQ(linear->GetExtension(), "wav");
}

// ---- Encoding files -----------------------------------------------------------------------------

bool HaveProgram(const std::string& iName) {
  // "command -v" is built into the shell and exits with 0 when the name is found through PATH. The
  // name goes into the shell text as it is, so pass a plain program name.
  return test::RunProgram({"sh", "-c", "command -v " + iName}, {}).exitCode == 0;
}

// Sets PATH for the test's life (the encoders are found through it).
class TPathOverride {
 public:
  // The old value is copied into fOld before setenv runs, since the pointer from getenv need not
  // stay valid after a change. An unset PATH is held as an empty string, because a std::string
  // must not be built from null.
  explicit TPathOverride(const std::string& iPath) : fOld(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", iPath.c_str(), 1);
  }
  // Restoring in the destructor also covers a test that leaves its scope through an exception or a
  // failed ASSERT.
  ~TPathOverride() { ::setenv("PATH", fOld.c_str(), 1); }

 private:
  std::string fOld;
};

// Cancels at its first progress step.
class TCancelAtFirstStep : public TDummyProgressIndicator {
 public:
  // The position is ignored: the first report of progress is enough, so the cancel comes while the
  // encoding is under way.
  void SetPosition(int64_t) override { Cancel(); }
};

struct FileEncoderTest : FileEncoderSettingsTest {
  TempDir Dir;
  TRef<TBassFileEncoder> Encoder = MakeRef<TBassFileEncoder>(Data());

  // A sox-made stereo tone of 16-bit samples.
  std::filesystem::path Source(uint32_t iRate, double iSeconds, int iChans = 2) {
    // The name holds rate and channels but not the length, so a second call with the same two
    // overwrites the first file. Leftovers relies on the "source-" prefix to leave these files
    // out.
    const auto path = Dir / Format("source-%u-%d.wav", iRate, iChans);
    test::RunRequiredTool({"sox", "-n", "-r", std::to_string(iRate), "-c", std::to_string(iChans), "-b", "16",
                           path.string(), "synth", Format("%g", iSeconds), "sine", "440", "vol", "0.5"});
    return path;
  }
  // The bitrate is not set here and keeps its default, which is why the messages expected from a
  // missing encoder contain "-b 128".
  TRef<IFileEncoderSettings> Settings(TEncoderFileFormat iFormat, TEncoderStereoMode iMode = esmStereo,
                                      const std::string& iOptions = "") {
    TRef<TBassFileEncoderSettings> s = NewSettings();
    s->SetAudioFormat(iFormat);
    s->SetMode(iMode);
    s->SetEncoderOptions(iOptions);
    return TRef<IFileEncoderSettings>(s.Get());
  }
  // iName is a copy that EncodeFileData may change, and the copy is returned so that the caller
  // learns the name really written: "out1" comes back as "out1.mp3". A null iProgress means
  // encoding without progress reports.
  std::string Encode(const std::filesystem::path& iSource, TEncoderFileFormat iFormat, std::string iName,
                     TEncoderStereoMode iMode = esmStereo, TRef<IProgressIndicator> iProgress = nullptr) {
    TRef<IFileData> data(MakeRef<TLocalFileData>(iSource.string()).Get());
    Encoder->EncodeFileData(Settings(iFormat, iMode), data, iName, iProgress);
    return iName;
  }
  // ffprobe's view of the first audio stream: codec_name, sample_rate, channels, duration.
  static std::map<std::string, std::string> Probe(const std::string& iFile) {
    const std::string out = test::RunRequiredTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                                   "stream=codec_name,sample_rate,channels:format=duration", "-of",
                                                   "default=noprint_wrappers=1", iFile});
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    // Splits each line at its first '=', so "codec_name=mp3" is stored as mp3 under codec_name.
    // Lines without '=' are dropped, and a key that ffprobe did not print later reads as an empty
    // string.
    for (std::string line; std::getline(lines, line);)
      if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
  }
  // Files left in the folder other than the sources.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    // rfind with position 0 can match only at the start of the name. The names are sorted
    // afterwards because a directory iterator gives them in no fixed order.
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
      if (e.path().filename().string().rfind("source-", 0) != 0) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FileEncoderTest, EveryFormatIsWrittenByItsEncoder) {
  // A null program marks the formats written without an outside encoder. The mono rows start from
  // a stereo source, so they also check the downmix.
  const struct {
    TEncoderFileFormat format;
    TEncoderStereoMode mode;
    uint32_t rate;
    const char* program;
    const char* codec;
    int channels;
  } cases[] = {
      {effMP3, esmStereo, 48000, "lame", "mp3", 2},
      {effMP3, esmMSStereo, 44100, "lame", "mp3", 2},
      {effMP3, esmMono, 44100, "lame", "mp3", 1},
      {effOggVorbis, esmStereo, 44100, "oggenc", "vorbis", 2},
      {effOggVorbis, esmMono, 48000, "oggenc", "vorbis", 1},
      {effOpus, esmStereo, 48000, "opusenc", "opus", 2},
      {effWAV16, esmStereo, 44100, nullptr, "pcm_s16le", 2},
      {effWAV32, esmStereo, 48000, nullptr, "pcm_f32le", 2},
  };
  const double seconds = 3.0;
  int n = 0;
  for (const auto& c : cases) {
    // A missing encoder is a failure and not a skip. The row writes no file, so the count of files
    // at the end fails as well.
    if (c.program && !HaveProgram(c.program)) {
      ADD_FAILURE() << c.program << " is missing: run scripts/install-deps";
      continue;
    }
    const auto source = Source(c.rate, seconds);
    // The name is passed without an extension and numbered by n, so two rows of the same format do
    // not overwrite each other.
    const std::string name = Encode(source, c.format, (Dir / Format("out%d", ++n)).string(), c.mode);
    EXPECT_EQ(name, (Dir / Format("out%d.%s", n, EncoderFormatExtension(c.format).c_str())).string());
    auto probe = Probe(name);
    EXPECT_EQ(probe["codec_name"], c.codec) << name;
    EXPECT_EQ(probe["channels"], std::to_string(c.channels)) << name;
    // Opus files always play at 48 kHz; the input rate is kept in the header.
    EXPECT_EQ(probe["sample_rate"], c.format == effOpus ? "48000" : std::to_string(c.rate)) << name;
    // The tolerance leaves room for lossy encoders, which work in whole blocks; an MP3 frame of
    // 1152 samples lasts 26 ms at 44.1 kHz.
    EXPECT_NEAR(std::stod(probe["duration"]), seconds, 0.05) << name;
    if (c.format == effWAV16 || c.format == effWAV32) {
      const std::string samples = test::RunRequiredTool({"sox", "--i", "-s", name});
      // Linear PCM has no padding, so the count must be exact: 3 s give 132300 frames at 44100 Hz
      // and 144000 at 48000 Hz.
      EXPECT_EQ(std::stoll(samples), int64_t(seconds * c.rate)) << name << ": exactly the frames pushed";
    }
  }
  EXPECT_EQ(Leftovers().size(), std::size(cases)) << "no temporary files stay behind";
}

TEST_F(FileEncoderTest, NamesKeepTheirExtensionAndShellTextStaysAFileName) {
  ASSERT_TRUE(HaveProgram("lame")) << "lame is missing: run scripts/install-deps";
  const auto source = Source(44100, 1.0);
  // An extension already in the name is kept even if it belongs to another format. The settings
  // decide the content, so ffprobe finds MP3 inside take.wav.
  EXPECT_EQ(Encode(source, effMP3, (Dir / "take.wav").string()), (Dir / "take.wav").string());
  EXPECT_EQ(Probe((Dir / "take.wav").string())["codec_name"], "mp3");

  // If the name passed through a shell, its quotes would end early and the substitutions would run
  // touch. As one element of an argument vector it stays a single file name.
  const std::string hostile = (Dir / "a \"b\" $(touch pwned); c 'd' `touch pwned2`.mp3").string();
  EXPECT_EQ(Encode(source, effMP3, hostile), hostile);
  EXPECT_EQ(Probe(hostile)["codec_name"], "mp3");
  // The relative names look in the working directory of the test, the last check in the target
  // folder: a shell could have been started in either.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "pwned"));
}

TEST_F(FileEncoderTest, MissingEncodersAreReportedByName) {
  // The source is made before PATH is replaced, since sox itself is found through PATH.
  const auto source = Source(44100, 0.5);
  TempDir emptyBin;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Data());
  test::TExecuteRecorder spy(*instance);
  // Declared after emptyBin, so it is destroyed first and PATH is restored before the folder goes
  // away.
  TPathOverride path(emptyBin.Path().string());
  // The first two prefixes stop at the opening quote, which leaves the file name after it
  // unchecked. Opus reports the target instead, with the extension already added, and its empty
  // suffix matches any ending.
  const struct {
    TEncoderFileFormat format;
    std::string prefix;
    const char* suffix;
    std::vector<std::string> commands;
  } cases[] = {
      {effMP3, "Error starting encoder process lame -m j -r --bitwidth 16 -s 44.1 -b 128  - \"", ": lame missing?",
       {"LAME_MISSING_NOTIFY"}},
      {effOggVorbis, "Error starting encoder process oggenc -r -C 2 -R 44100 -b 128  -o \"", ": oggenc missing?", {}},
      {effOpus, "Error starting encoder for " + (Dir / "missing.opus").string() + ": ", "", {}},
  };
  for (const auto& c : cases) {
    const std::string target = (Dir / "missing").string();
    try {
      Encode(source, c.format, target);
      ADD_FAILURE() << c.prefix;
    } catch (const EMessage& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith(c.prefix));
      EXPECT_THAT(e.what(), ::testing::EndsWith(c.suffix));
    }
    // Taken once per row, so the notification for lame must not turn up again in the rows that
    // expect none.
    EXPECT_EQ(spy.Take(), c.commands) << c.prefix;
  }
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(FileEncoderTest, FailingEncoderAndCancelLeaveTheTargetAsItWas) {
  // A stand-in for lame that takes some input, complains and fails.
  TempDir bin;
  // The source holds 5 s of 16-bit stereo, 882000 bytes, and the script reads 20000 and exits. The
  // failure therefore comes while data is still being written to it, not after the end of the
  // input.
  WriteFile(bin / "lame", "#!/bin/sh\nhead -c 20000 >/dev/null\necho 'lame: disk on fire' >&2\nexit 1\n");
  std::filesystem::permissions(bin / "lame", std::filesystem::perms::owner_all);
  const auto source = Source(44100, 5.0);
  const auto target = Dir / "keep.mp3";
  WriteFile(target, "old content");
  {
    // The folder of the script comes first so that its lame is the one found; the old PATH follows
    // because the script needs head.
    TPathOverride path(bin.Path().string() + ":" + std::getenv("PATH"));
    try {
      Encode(source, effMP3, target.string());
      ADD_FAILURE() << "a failing encoder raises";
    } catch (const EMessage& e) {
      // The message ends with what the program wrote to stderr, including the line end from echo.
      EXPECT_EQ(std::string(e.what()), "Error encoding " + target.string() + ": lame: disk on fire\n");
    }
  }
  EXPECT_EQ(ReadFile(target), "old content");
  // The block above has ended, so PATH is restored and the MP3 round uses the real lame. The WAV16
  // round covers a cancel without any outside program.
  for (TEncoderFileFormat format : {effWAV16, effMP3}) {
    EXPECT_THROW(Encode(source, format, target.string(), esmStereo, MakeRef<TCancelAtFirstStep>()), EAbort);
    // An existing target must survive a cancel untouched, so unfinished output may not be written
    // over it.
    EXPECT_EQ(ReadFile(target), "old content");
  }
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"keep.mp3"}) << "no temporary file stays";
}

}  // namespace
}  // namespace tarvok
