// Tests of the audio layer's file type handler against files made by peer tools: Vorbis comments
// (oggenc, vorbiscomment, flac, metaflac), MP4 and ASF tags (ffmpeg), RIFF INFO, broadcast-wave and
// display chunks of WAV files, durations compared with ffprobe, and damaged or foreign files.
#include "playlist/audio_file_type_handler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "platform/exceptions.h"
#include "playlist/file_playlist_item.h"
#include "playlist/mpeg_file_type_handlers.h"
#include "playlist/playlist_test_instance.h"
#include "services/tarvok_instance.h"
#include "support/peer_tools.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;
using test::ProbeSeconds;
using test::Tool;

// The peer-made files, once per run: a 2.5 s tone in each container.
struct TFiles {
  std::string Wav, Bext, Ogg, Flac, OggFlac, M4A, WMA;
  // Empty when every tool ran. Otherwise it holds the message of the first failure, and the paths
  // assigned after that point stay empty.
  std::string Error;
};
// Both statics are built on the first call, the directory before the files that go into it.
// Failures are caught and kept as text, because an exception leaving a static's initializer would
// make the next caller run the whole set of tools again. The files are shared by all tests, so a
// test that changes tags works on a copy.
const TFiles& Files() {
  static test::TempDir dir;
  static const TFiles files = [] {
    TFiles f;
    auto p = [](const char* iName) { return (dir / iName).string(); };
    try {
      // The PCM tone comes first because the other tools take it as their input.
      f.Wav = p("tone.wav");
      Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", f.Wav, "synth", "2.5", "sine", "440", "vol", "0.5"});
      f.Bext = p("bext.wav");
      Tool({"ffmpeg", "-v", "error", "-y", "-fflags", "+bitexact", "-i", f.Wav, "-write_bext", "1", "-metadata",
            "description=Bext Title", "-metadata", "originator=Bext Artist", f.Bext});
      f.Ogg = p("tone.ogg");
      Tool({"oggenc", "-Q", "-q", "3", "-o", f.Ogg, f.Wav});
      f.Flac = p("tone.flac");
      Tool({"flac", "-s", "-f", "-T", "TITLE=Flac Tone", "-T", "ISRC=DEA120300001", "-T", "MOOD=calm", "-o", f.Flac,
            f.Wav});
      f.OggFlac = p("tone.oga");
      Tool({"flac", "-s", "-f", "--ogg", "-T", "TITLE=Flac Tone", "-T", "ISRC=DEA120300001", "-T", "MOOD=calm", "-o",
            f.OggFlac, f.Wav});
      f.M4A = p("tone.m4a");
      // The composer is set on purpose: the MP4 test checks that its value does not turn up among
      // the attributes. The track is given as "3/12" to show that the total is kept.
      Tool({"ffmpeg", "-v", "error", "-y", "-i", f.Wav, "-c:a", "aac", "-metadata", "title=Mp4 Title", "-metadata",
            "artist=Mp4 Artist", "-metadata", "album=Mp4 Album", "-metadata", "track=3/12", "-metadata",
            "date=2003-05-01", "-metadata", "genre=Jazz", "-metadata", "comment=Mp4 Notes", "-metadata",
            "copyright=Mp4 Label", "-metadata", "composer=Ignored", f.M4A});
      f.WMA = p("tone.wma");
      Tool({"ffmpeg", "-v", "error", "-y", "-i", f.Wav, "-c:a", "wmav2", "-metadata", "title=Wma Title", "-metadata",
            "artist=Wma Author", "-metadata", "album=Wma Album", "-metadata", "genre=Pop", "-metadata", "track=7",
            "-metadata", "WM/Year=1987", "-metadata", "composer=Wma Composer", "-metadata", "publisher=Wma Publisher",
            f.WMA});
    } catch (const std::exception& e) {
      f.Error = e.what();
    }
    return f;
  }();
  return files;
}

// Least significant byte first, as RIFF stores its sizes: 500 is 0x1F4 and gives F4 01 00 00.
std::string LE32(uint32_t iValue) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((iValue >> (8 * i)) & 0xFF);
  return bytes;
}

// A RIFF chunk with its pad byte.
std::string Chunk(const std::string& iID, const std::string& iBody) {
  // The size field counts the body without the pad byte. A body of "abc" gets size 3 but takes 8 +
  // 3 + 1 = 12 bytes, so the next chunk starts at an even offset.
  return iID + LE32(static_cast<uint32_t>(iBody.size())) + iBody + (iBody.size() % 2 ? std::string(1, '\0') : "");
}

// Values are stored with a terminating zero that counts in their size: "Readable" becomes 9 bytes
// plus one pad byte. With the entries padded to even lengths, the list's own body is even too and
// gets no pad byte.
std::string InfoList(const std::vector<std::pair<std::string, std::string>>& iFields) {
  std::string body = "INFO";
  for (const auto& [name, value] : iFields) body += Chunk(name, value + std::string(1, '\0'));
  return Chunk("LIST", body);
}

// A display chunk of text (type 1).
std::string DispText(const std::string& iText) { return Chunk("DISP", LE32(1) + iText + std::string(1, '\0')); }

// The WAV file with the chunks appended after its data and its RIFF size set to the new length.
std::string WithChunks(const std::string& iWav, const std::string& iChunks) {
  std::string file = iWav + iChunks;
  // Bytes 4 to 7 hold the RIFF size, which leaves out the 8 bytes of the identifier and of the
  // size itself. The input must therefore begin with a RIFF header.
  file.replace(4, 4, LE32(static_cast<uint32_t>(file.size() - 8)));
  return file;
}

// Gives each test its own directory and instance, while the peer-made files are shared. Tests
// mostly go through Read, which sets the options, makes an item with known texts and lets the
// handler fill it.
struct BassFileTypeHandler : ::testing::Test {
  test::TempDir Root;
  // Declared after Root because its initializer uses Root's path.
  TRef<test::TPlaylistTestInstance> Instance = test::TPlaylistTestInstance::Create(Root.Path().string());

  void SetUp() override {
    // A fatal failure here skips the test's body, so a missing tool shows up as its own message
    // and not as wrong tags. TearDown still runs.
    ASSERT_EQ(Files().Error, "");
    IFactory* factory = Instance->GetFactory();
    // In module order: the audio module's handler before the MPEG handlers.
    factory->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TBassFileTypeHandler>(), 0);
    factory->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TMP3FileTypeHandler>(), 0);
    factory->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TMP2FileTypeHandler>(), 0);
    Instance->SetFileImportOptions(0);
  }
  void TearDown() override { Instance->Finalize(); }

  // For tests that rewrite tags or compare the file afterwards. An existing copy of that name is
  // replaced.
  std::string Copy(const std::string& iFile, const std::string& iName) {
    const std::string target = (Root / iName).string();
    fs::copy_file(iFile, target, fs::copy_options::overwrite_existing);
    return target;
  }
  // Loops pass the same name again for each case, so an item has to be read before the next call
  // changes its file.
  std::string Write(const std::string& iName, const std::string& iBytes) {
    const std::string target = (Root / iName).string();
    test::WriteFile(target, iBytes);
    return target;
  }
  // The own title and artist are markers: when they are still there after reading, the file
  // supplied no such tag. The file need not exist, as the tests of handler choice and of missing
  // files use this too.
  TRef<TFilePlaylistItem> Item(const std::string& iFilename) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Instance);
    item->SetFilename(iFilename);
    item->SetTitle("Own title");
    item->SetArtist("Own artist");
    return item;
  }
  // The item of the file after reading its native tags with the options.
  TRef<TFilePlaylistItem> Read(const std::string& iFilename, TFileImportOptions iOptions, bool* oAmplified = nullptr,
                               TTimeValue iDuration = 0) {
    // The options belong to the instance, not to the item, so they stay in force for later items
    // until the next call sets others.
    Instance->SetFileImportOptions(iOptions);
    TRef<TFilePlaylistItem> item = Item(iFilename);
    // Must be set before the tags are read, because the end positions of WAV files are counted
    // back from the item's duration.
    item->SetDuration(iDuration);
    bool markers = false, amplified = false;
    item->GetFileTypeHandler()->ReadNativeTagsEx(markers, amplified);
    if (oAmplified) *oAmplified = amplified;
    return item;
  }
  // One "Name=value" line per attribute, each closed by CR LF. Comparing the whole text checks
  // names, values, order and the absence of further attributes at once.
  static std::string Attributes(const TRef<TFilePlaylistItem>& iItem) { return iItem->GetAttributes()->GetText(); }
};

TEST_F(BassFileTypeHandler, RatesEveryItemBelowTheFormatHandlers) {
  // Rating 1 is given even for an unknown extension and a file that does not exist, so this
  // handler is the fallback for whatever no other handler rates higher.
  EXPECT_EQ(TBassFileTypeHandler::SupportsItem(Item("/a/any.thing")), 1);
  auto classOf = [&](const std::string& iName) {
    return dynamic_cast<TInstanceObject*>(Item(iName)->GetFileTypeHandler().Get())->GetObjectClassID();
  };
  EXPECT_EQ(classOf(Files().Flac), "BassFileTypeHandler");
  // These paths do not exist, so the MPEG handlers win by the name alone, although the general
  // handler was registered before them.
  EXPECT_EQ(classOf("/a/song.mp3"), "MP3FileTypeHandler");
  EXPECT_EQ(classOf("/a/news.mp2"), "MP2FileTypeHandler");
  TRef<TFilePlaylistItem> flac = Item(Files().Flac);
  EXPECT_EQ(flac->GetFileTypeHandler()->GetCapabilities(),
            (TFileTypeHandlerCapabilities{fthcReadDuration, fthcReadNativeTags, fthcGetTagData}));
}

TEST_F(BassFileTypeHandler, DurationAgreesWithFFprobe) {
  struct Case {
    std::string File;
    double Tolerance;  // exact for PCM and lossless, one codec frame for lossy ones
  };
  // At 44100 Hz, 2048 samples are about 0.046 s and 1024 samples about 0.023 s. A lossy codec may
  // pad the tone to whole frames, so its duration cannot be held to the 1e-6 of the exact formats.
  const Case cases[] = {{Files().Wav, 1e-6},       {Files().Flac, 1e-6},         {Files().OggFlac, 1e-6},
                        {Files().Ogg, 2048 / 44100.0}, {Files().M4A, 1024 / 44100.0}, {Files().WMA, 2048 / 44100.0}};
  for (const Case& c : cases) {
    TRef<TFilePlaylistItem> item = Item(c.File);
    // The handler returns nothing here; it stores the duration in its item, where the next line
    // reads it.
    item->GetFileTypeHandler()->ReadDuration();
    EXPECT_NEAR(item->GetDuration(), ProbeSeconds(c.File), c.Tolerance) << c.File;
  }
}

// A handler stays bound to its item as long as the item lives (in a playlist, in the recycle bin):
// between its calls it holds neither the file open nor a decoder, and what it learned still answers.
TEST_F(BassFileTypeHandler, KeepsNoFileOpenBetweenItsCalls) {
  // Counts this process's descriptors whose link in /proc/self/fd names the file. The comparison
  // is by path text, so the file must be given by the absolute path the kernel reports. The
  // overloads with an error code keep a descriptor that vanishes meanwhile from throwing.
  auto openCount = [](const std::string& iFile) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
      if (fs::read_symlink(entry.path(), error) == fs::path(iFile)) ++count;
    return count;
  };
  for (const std::string& file : {Files().Wav, Files().Flac, Files().Ogg}) {
    SCOPED_TRACE(file);
    TRef<TFilePlaylistItem> item = Item(file);
    TRef<IFileTypeHandler> handler = item->GetFileTypeHandler();
    // A text file named like audio gets no capabilities, so this answer comes from the content.
    // The file has been opened by now, and the count of 0 below shows that it was closed again.
    EXPECT_EQ(handler->GetCapabilities(),
              (TFileTypeHandlerCapabilities{fthcReadDuration, fthcReadNativeTags, fthcGetTagData}));
    EXPECT_EQ(openCount(file), 0) << "after the capabilities";
    handler->ReadDuration();
    // The limit of 0.05 s leaves room for one Vorbis block of 2048 samples, about 0.046 s.
    EXPECT_NEAR(item->GetDuration(), 2.5, 0.05);
    bool markers = false, amplified = false;
    handler->ReadNativeTagsEx(markers, amplified);
    handler->GetTagData("TITLE");
    EXPECT_EQ(openCount(file), 0) << "after the duration and the tags";
  }
  // The tags read once answer later calls.
  TRef<TFilePlaylistItem> flac = Item(Files().Flac);
  // Tag names are looked up without regard to case: the file has MOOD.
  EXPECT_EQ(flac->GetFileTypeHandler()->GetTagData("mood"), "calm");
  EXPECT_EQ(openCount(Files().Flac), 0);
  EXPECT_EQ(flac->GetFileTypeHandler()->GetTagData("isrc"), "DEA120300001");
}

TEST_F(BassFileTypeHandler, VorbisCommentsOfOgg) {
  const std::string ogg = Copy(Files().Ogg, "comments.ogg");
  // The -w option replaces the comments the file had, so the expected texts below hold nothing
  // left over from the encoder run.
  Tool({"vorbiscomment", "-w", "-t", "TITLE=Ogg Title", "-t", "ARTIST=Ogg Artist", "-t", "DATE=2003-05-01", "-t",
        "DESCRIPTION=Ogg Notes", "-t", "MOOD=calm", "-t", "ALBUM=", "-t", "GENRE=Jazz", "-t",
        "REPLAYGAIN_TRACK_GAIN=-4.00 dB", ogg});
  bool amplified = false;
  // With the date option "2003-05-01" gives both Year and Date, and with the comment option
  // DESCRIPTION goes to the item's comment instead of its attributes.
  TRef<TFilePlaylistItem> item = Read(ogg, Bit(fioVorbisDateAsYear) | Bit(fioImportComment), &amplified);
  EXPECT_EQ(item->GetTitle(), "Ogg Title");
  EXPECT_EQ(item->GetArtist(), "Ogg Artist");
  EXPECT_EQ(item->GetComment(), "Ogg Notes");
  // The empty ALBUM adds nothing; MOOD keeps its name; no ReplayGain without its option.
  EXPECT_EQ(Attributes(item), "Year=2003\r\nDate=2003-05-01\r\nGenre=Jazz\r\nMOOD=calm\r\n"
                              "REPLAYGAIN_TRACK_GAIN=-4.00 dB\r\n");
  EXPECT_FALSE(amplified);

  item = Read(ogg, Bit(fioImportReplayGain), &amplified);
  EXPECT_EQ(item->GetComment(), "") << "DESCRIPTION is an attribute without the comment option";
  // Without the date option the date stays under Date alone. Genre stands before MOOD although the
  // tool was given MOOD first, so the attributes do not follow the order of the comments in the
  // file.
  EXPECT_EQ(Attributes(item), "Date=2003-05-01\r\nDESCRIPTION=Ogg Notes\r\nGenre=Jazz\r\nMOOD=calm\r\n"
                              "REPLAYGAIN_TRACK_GAIN=-4.00 dB\r\n");
  EXPECT_TRUE(amplified);
  // The text "-4.00 dB" becomes an amplification of -4, and the flag tells the caller that the
  // item's level was set. The tag stays an attribute as well.
  EXPECT_FLOAT_EQ(item->GetAmplification(), -4.0f);
  EXPECT_EQ(item->GetFileTypeHandler()->GetTagData("mood"), "calm");
  // A tag the file does not have gives an empty string, not an error.
  EXPECT_EQ(item->GetFileTypeHandler()->GetTagData("LYRICS"), "");
}

TEST_F(BassFileTypeHandler, TheYearRule) {
  const std::string ogg = Copy(Files().Ogg, "dates.ogg");
  // A bare four-digit year becomes Year alone. A longer text containing such a year gives Year and
  // also keeps the full text as Date. A two-digit year as in "1.5.03" is not taken for one, so
  // that text stays a Date.
  const std::map<std::string, std::string> cases = {
      {"2003", "Year=2003\r\n"},
      {"May 2003", "Year=2003\r\nDate=May 2003\r\n"},
      {"1.5.03", "Date=1.5.03\r\n"},
      {"undated", "Date=undated\r\n"},
  };
  for (const auto& [date, attributes] : cases) {
    // Replacing the comments leaves one DATE in the file per round; adding to them would mix the
    // cases.
    Tool({"vorbiscomment", "-w", "-t", "DATE=" + date, ogg});
    EXPECT_EQ(Attributes(Read(ogg, Bit(fioVorbisDateAsYear))), attributes) << date;
  }
}

TEST_F(BassFileTypeHandler, FlacNativeAndInOggTakeTheSamePath) {
  for (const std::string& file : {Files().Flac, Files().OggFlac}) {
    TRef<TFilePlaylistItem> item = Read(file, 0);
    EXPECT_EQ(item->GetTitle(), "Flac Tone") << file;
    // The files carry no ARTIST, so the item's own one has to survive the reading.
    EXPECT_EQ(item->GetArtist(), "Own artist") << file;
    EXPECT_EQ(Attributes(item), "ISRC=DEA120300001\r\nMOOD=calm\r\n") << file;
  }
  // Tags written later by metaflac.
  const std::string flac = Copy(Files().Flac, "retagged.flac");
  // The old MOOD is removed first because setting a tag in metaflac adds an entry and leaves
  // existing ones of that name in place.
  Tool({"metaflac", "--remove-tag=MOOD", "--set-tag=MOOD=lively", "--set-tag=ORGANIZATION=Label", flac});
  // ORGANIZATION is a known name and gets the spelling Organization, while MOOD is passed on as
  // written.
  EXPECT_EQ(Attributes(Read(flac, 0)), "ISRC=DEA120300001\r\nMOOD=lively\r\nOrganization=Label\r\n");
}

TEST_F(BassFileTypeHandler, MP4TagsByTheirTable) {
  for (TFileImportOptions options : {TFileImportOptions(0), TFileImportOptions(Bit(fioImportComment))}) {
    TRef<TFilePlaylistItem> item = Read(Files().M4A, options);
    EXPECT_EQ(item->GetTitle(), "Mp4 Title");
    EXPECT_EQ(item->GetArtist(), "Mp4 Artist");
    // Without the comment option the text is dropped: the count of 6 below holds in both rounds,
    // so it does not turn into an attribute as DESCRIPTION does for Vorbis comments.
    EXPECT_EQ(item->GetComment(), options ? "Mp4 Notes" : "");
    // The year rule whatever the options; the composer is none of the table's names.
    const std::string attributes = Attributes(item);
    // The lines are searched one by one, which leaves their order open. Only Year and Date are
    // expected next to each other.
    for (const char* line : {"Album=Mp4 Album\r\n", "Track=3/12\r\n", "Genre=Jazz\r\n", "Copyright=Mp4 Label\r\n",
                             "Year=2003\r\nDate=2003-05-01\r\n"})
      EXPECT_NE(attributes.find(line), std::string::npos) << line << " in " << attributes;
    EXPECT_EQ(attributes.find("Ignored"), std::string::npos) << attributes;
    EXPECT_EQ(item->GetAttributes()->GetCount(), 6) << attributes;
  }
}

TEST_F(BassFileTypeHandler, WMAAttributes) {
  TRef<TFilePlaylistItem> item = Read(Files().WMA, 0);
  EXPECT_EQ(item->GetTitle(), "Wma Title");
  EXPECT_EQ(item->GetArtist(), "Wma Author");
  // The year was written under the name WM/Year and arrives as plain Year. Unlike MP4, the
  // composer and the publisher are taken over here.
  EXPECT_EQ(Attributes(item), "Genre=Pop\r\nAlbum=Wma Album\r\nTrack=7\r\nYear=1987\r\nComposer=Wma Composer\r\n"
                              "Publisher=Wma Publisher\r\n");
  // Without title and author the item keeps its own.
  const std::string bare = (Root / "bare.wma").string();
  // Mapping the metadata from -1 makes ffmpeg copy none, so the file has neither title nor author.
  Tool({"ffmpeg", "-v", "error", "-y", "-i", Files().Wav, "-c:a", "wmav2", "-map_metadata", "-1", bare});
  item = Read(bare, 0);
  EXPECT_EQ(item->GetTitle(), "Own title");
  EXPECT_EQ(item->GetArtist(), "Own artist");
}

// The first seven entries go to properties of the item: title, artist, comment, end type and three
// cue positions. The others become attributes and stand here in the order of the expected text.
// IALB and IPRD both map to Album, which is why that name appears twice.
const std::vector<std::pair<std::string, std::string>> kAllInfo = {
    {"INAM", "Info Title"}, {"IART", "Info Artist"}, {"ICMT", "Info Notes"}, {"BEND", "F"},
    {"ISRF", "12500"},      {"HKST", "60000"},       {"HKEN", "70500"},      {"IALB", "Album"},
    {"IBPM", "120"},        {"ICOM", "Composer"},    {"IENG", "Engineer"},   {"IGRE", "Genre"},
    {"IPUB", "Publisher"},  {"ISRC", "Source"},      {"ITCH", "Technician"}, {"ITRK", "4"},
    {"IYER", "1999"},       {"ICRD", "1999-02-03"},  {"BCPR", "Copyright"},  {"BERG", "High"},
    {"BKEY", "C"},          {"BTPO", "Fast"},        {"BTXR", "Smooth"},     {"ICOP", "Copy"},
    {"ISFT", "Account"},    {"IURL", "http://x/"},   {"IPRD", "Product"},
};

TEST_F(BassFileTypeHandler, WavInfoBroadcastAndDisplayChunks) {
  // Upper-case extension: the chunks are read because of the name as well.
  const std::string file = Write("info.WAV", WithChunks(test::ReadFile(Files().Wav), InfoList(kAllInfo)));
  for (bool dateAsYear : {false, true}) {
    // The date option acts differently here than for Vorbis comments: ICRD is stored whole under
    // the name Year instead of Date, next to the Year from IYER, and nothing is split.
    TRef<TFilePlaylistItem> item = Read(file, Bit(fioImportTags) | (dateAsYear ? Bit(fioVorbisDateAsYear) : 0));
    EXPECT_EQ(item->GetTitle(), "Info Title");
    EXPECT_EQ(item->GetArtist(), "Info Artist");
    EXPECT_EQ(item->GetComment(), "Info Notes");
    EXPECT_EQ(item->GetEndType(), "F");
    // The positions are stored in milliseconds and read in seconds: "12500" gives 12.5.
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 12.5);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptHookIn), 60);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptHookFade), 70.5);
    EXPECT_EQ(Attributes(item), std::string("Album=Album\r\nBPM=120\r\nComposer=Composer\r\nEngineer=Engineer\r\n"
                                            "Genre=Genre\r\nPublisher=Publisher\r\nISRC=Source\r\n"
                                            "Technician=Technician\r\nTrack=4\r\nYear=1999\r\n") +
                                    (dateAsYear ? "Year" : "Date") +
                                    "=1999-02-03\r\nCopyright=Copyright\r\nEnergy=High\r\nKey=C\r\nTempo=Fast\r\n"
                                    "Texture=Smooth\r\nCopy=Copy\r\nAccount=Account\r\nURL=http://x/\r\n"
                                    "Album=Product\r\n");
  }
  EXPECT_EQ(Attributes(Read(file, 0)), "") << "attributes only with the tags option";
  // The raw entry can be asked for by name in any case, even though the options left by the last
  // Read are 0.
  EXPECT_EQ(Item(file)->GetFileTypeHandler()->GetTagData("isrf"), "12500");

  // The broadcast-wave chunk alone gives title and artist; a display chunk replaces the title.
  TRef<TFilePlaylistItem> item = Read(Files().Bext, 0);
  EXPECT_EQ(item->GetTitle(), "Bext Title");
  EXPECT_EQ(item->GetArtist(), "Bext Artist");
  // The display chunk is appended to the broadcast-wave file, so both offer a title and the test
  // shows which one wins. The artist still comes from the broadcast-wave chunk.
  item = Read(Write("disp.wav", WithChunks(test::ReadFile(Files().Bext), DispText("Display Title"))), 0);
  EXPECT_EQ(item->GetTitle(), "Display Title");
  EXPECT_EQ(item->GetArtist(), "Bext Artist");
}

TEST_F(BassFileTypeHandler, WavEndPositionsFromIMED) {
  const std::string wav = test::ReadFile(Files().Wav);
  struct Case {
    std::vector<std::pair<std::string, std::string>> Info;
    TTimeValue StartNext, FadeOut;
  };
  // IMED is a distance from the end in milliseconds: with a duration of 180, "2000" gives 180 - 2
  // = 178. BFAD decides where it goes: "-1" makes it the start of the next item, while another
  // value or no BFAD makes it the fade-out. Without IMED neither position is set.
  const Case cases[] = {
      {{{"IMED", "2000"}, {"BFAD", "-1"}}, 178, 0},
      {{{"IMED", "2000"}, {"BFAD", "500"}}, 0, 178},
      {{{"IMED", "2000"}}, 0, 178},
      {{{"IMED", "soon"}, {"BFAD", "-1"}}, 180, 0},  // a value that is no number counts 0
      {{{"IMED", "181000"}, {"BFAD", "-1"}}, 0, 0},  // before the start: no position
      {{{"BFAD", "-1"}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Info.front().second);
    // The duration of 180 is the item's, not that of the 2.5 s tone; the positions follow the
    // item.
    TRef<TFilePlaylistItem> item = Read(Write("end.wav", WithChunks(wav, InfoList(c.Info))), 0, nullptr, 180);
    EXPECT_EQ(item->GetCuePosition(ptStartNext), c.StartNext);
    EXPECT_EQ(item->GetCuePosition(ptFadeOut), c.FadeOut);
  }
}

TEST_F(BassFileTypeHandler, DamagedChunksGiveWhatIsReadable) {
  const std::string wav = test::ReadFile(Files().Wav);
  const std::string info = InfoList({{"INAM", "Readable"}, {"IART", "Also readable"}});
  // INFO whose second entry claims more than the list holds.
  std::string truncated = info;
  // The sum finds the size of the second entry: 12 bytes for LIST, its size and INFO, 8 for the
  // first entry's header, 10 for "Readable" with its zero and pad byte, and 4 for the name IART.
  // That is offset 34.
  truncated.replace(4 + 4 + 4 + 8 + 10 + 4, 4, LE32(500));
  // A list whose size runs past the end of the file.
  std::string cutShort = info;
  // Offset 4 is the list's own size. Both entries are still complete in the file, so both are
  // expected to be read.
  cutShort.replace(4, 4, LE32(5000));
  // An odd-sized chunk with its pad byte before the list.
  const std::string odd = Chunk("JUNK", "abc") + info;
  struct Case {
    const char* Name;
    std::string Chunks;
    const char* Title;
    const char* Artist;
  };
  // When an entry cannot be read, the ones before it still count and the item keeps its own text
  // for the rest. In the last case 0x80 is the euro sign in Windows-1252 but a control character
  // in Latin-1, so it tells the two code pages apart.
  const Case cases[] = {
      {"odd chunk with pad", odd, "Readable", "Also readable"},
      {"entry past the list", truncated, "Readable", "Own artist"},
      {"list past the end of the file", cutShort, "Readable", "Also readable"},
      {"Windows-1252 text", InfoList({{"INAM", "Caf\xe9"}, {"IART", "Se\xf1or \x80"}}), "Caf\xc3\xa9",
       "Se\xc3\xb1or \xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = wav + c.Chunks;
    // The RIFF size as far as the file goes.
    bytes.replace(4, 4, LE32(static_cast<uint32_t>(bytes.size() - 8)));
    TRef<TFilePlaylistItem> item = Read(Write("damaged.wav", bytes), 0);
    EXPECT_EQ(item->GetTitle(), c.Title);
    EXPECT_EQ(item->GetArtist(), c.Artist);
  }
}

TEST_F(BassFileTypeHandler, ForeignFilesHaveNoCapabilitiesAndNothingIsWritten) {
  for (const std::string& name : {std::string("notes.wav"), std::string("notes.flac")}) {
    // The extension promises audio but the content is text, and the content decides.
    TRef<TFilePlaylistItem> item = Item(Write(name, "This is no audio file, just text.\n"));
    EXPECT_TRUE(item->GetFileTypeHandler()->GetCapabilities().Empty()) << name;
  }
  TRef<TFilePlaylistItem> missing = Item((Root / "gone.ogg").string());
  EXPECT_TRUE(missing->GetFileTypeHandler()->GetCapabilities().Empty());

  const std::string flac = Copy(Files().Flac, "kept.flac");
  TRef<TFilePlaylistItem> item = Item(flac);
  // Gives the item something that differs from the file, so that a write would have to change the
  // file's bytes.
  item->SetTitle("Changed");
  EXPECT_EQ(ErrorOf([&] { item->GetFileTypeHandler()->WriteTags(); }), "WriteTags: Not supported");
  const test::TProgramResult cmp = test::RunProgram({"cmp", flac, Files().Flac});
  // Checked apart from the exit code, so that a comparison that never ran is not taken for equal
  // files.
  EXPECT_TRUE(cmp.started);
  EXPECT_EQ(cmp.exitCode, 0) << cmp.out;
}

}  // namespace
}  // namespace tarvok
