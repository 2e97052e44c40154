// Tests of the MP3 and MP2 file type handlers against peer tools: tags written by mutagen (mid3v2's
// library) reach the item, tags we write are read by mid3v2 and ffprobe, durations agree with
// ffprobe, and the broadcast header of MPEG layer 2 files gives cue markers.
#include "playlist/mpeg_file_type_handlers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "platform/exceptions.h"
#include "playlist/action_list.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "support/peer_tools.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;
using test::ProbeSeconds;
using test::Tool;
using test::TFileTestInstance;

// Debian's Python, which has python3-mutagen; a pyenv python3 earlier on PATH would not.
constexpr const char* kPython = "/usr/bin/python3";
// One frame is 1152 samples, at 44.1 kHz about 26 ms. The duration tests use it as their
// tolerance.
constexpr double kMP3Frame = 1152.0 / 44100;

// Runs iCode with "tags", a new ID3 tag, and saves it into the file as version 2.iVersion.
void Mutagen(const std::string& iFile, const std::string& iCode, int iVersion = 4) {
  // The file name goes in as sys.argv[1], so it needs no quoting inside the script, while iCode is
  // pasted in as it is and must be unindented Python. The tag starts empty and takes the place of
  // an ID3v2 tag already in the file, so frames of an earlier call on the same file do not
  // survive.
  Tool({kPython, "-c",
        "import sys\nfrom mutagen import id3\ntags = id3.ID3()\n" + iCode + "\ntags.save(sys.argv[1], v2_version=" +
            std::to_string(iVersion) + ")\n",
        iFile});
}

// The tones, made once per run: 2.5 s so that a duration cut to whole seconds shows.
struct TTones {
  std::string CBR, VBR, MP2;  // MP2: 48 kHz, 192 kbit/s, frames of 576 bytes
  // Stays empty when all the tools ran. Otherwise it holds the message of the first failure, which
  // SetUp shows in each test.
  std::string Error;
};
const TTones& Tones() {
  // Declared before the tones because their initialiser writes into it. Both are function statics,
  // so the folder lasts as long as the process and the paths stay valid between tests.
  static test::TempDir dir;
  static const TTones tones = [] {
    TTones t;
    // An exception leaving a static's initialiser would leave it uninitialised, and the next test
    // would run all the tools again. Keeping the message instead lets the tools run once.
    try {
      const std::string wav = (dir / "tone.wav").string(), wav48 = (dir / "tone48.wav").string();
      Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2.5", "sine", "440", "vol", "0.5"});
      // 48 kHz makes a layer 2 frame last exactly 1152 / 48000 = 24 ms. At 192 kbit/s that is
      // 192000 * 0.024 / 8 = 576 bytes with no padding, so the marker tests can expect round
      // numbers.
      Tool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav48, "synth", "2", "sine", "440", "vol", "0.5"});
      t.CBR = (dir / "cbr.mp3").string();
      Tool({"lame", "--quiet", "-b", "128", wav, t.CBR});
      t.VBR = (dir / "vbr.mp3").string();
      // With a variable bit rate the duration cannot be worked out from the file size and the bit
      // rate of one frame, which a constant rate would let pass.
      Tool({"lame", "--quiet", "-V", "4", wav, t.VBR});
      t.MP2 = (dir / "tone.mp2").string();
      Tool({"ffmpeg", "-v", "error", "-y", "-i", wav48, "-c:a", "mp2", "-b:a", "192k", t.MP2});
    } catch (const std::exception& e) {
      t.Error = e.what();
    }
    return t;
  }();
  return tones;
}

// An ID3v1.1 tag, byte by byte: fields padded with zeros, track 0, the genre number.
std::string ID3v1Tag(const std::string& iTitle, const std::string& iArtist, const std::string& iComment,
                     uint8_t iGenre) {
  auto field = [](std::string iText, size_t iWidth) {
    // resize cuts as well as pads, so a text over 30 bytes cannot shift the fields behind it.
    iText.resize(iWidth, '\0');
    return iText;
  };
  // 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes, the fixed size of such a tag. It has to be the last
  // thing in the file, since readers look for it 128 bytes before the end.
  return "TAG" + field(iTitle, 30) + field(iArtist, 30) + field("Album", 30) + "2001" + field(iComment, 30) +
         std::string(1, static_cast<char>(iGenre));
}

// The smallest PNG (one transparent pixel) and a GIF header: their bytes go through unchanged.
const std::string kPNG = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae\x42\x60\x82",
    67);

// The least action, so that action lists in tags have something to hold.
class TTagAction : public TPersistentListItem, public virtual IAction {
  // The ID is the text that the Class attribute of an Action element carries in the action list
  // test, so the two must stay equal.
  TARVOK_CLASS_ATTRIBUTES(TTagAction, ClassIDAttribute("TagAction"))
  TARVOK_SERIALIZABLE(TTagAction, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;
  std::string GetCaption() override { return "Tag action"; }
  // From here on only the title holds anything: the other setters drop their value and the getters
  // return constants.
  void Execute(int32_t, int32_t) override {}
  std::string GetTitle() override { return GetValue(fTitle); }
  void SetTitle(const std::string& iValue) override { SetValue(fTitle, iValue); }
  int32_t GetTimeOffset() override { return 0; }
  void SetTimeOffset(int32_t) override {}
  bool GetUseVariables() override { return false; }
  void SetUseVariables(bool) override {}
  int32_t GetPlaylist() override { return -1; }
  void SetPlaylist(int32_t) override {}
  TRef<IAction> CloneAsAction() override { return Supports<IAction>(Clone()); }

 private:
  // These names are the XML form of the action: <Action
  // Class="TagAction"><Title>Run</Title></Action> gives an action with fTitle "Run".
  static void DeclareFields(TFieldDeclarations<TTagAction>& f) {
    f.NodeName("Action");
    f.String("Title", &TTagAction::fTitle);
  }
  std::string fTitle;
};

// The search moves on by one character after a hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& iText, const std::string& iPart) {
  size_t count = 0;
  for (size_t at = iText.find(iPart); at != std::string::npos; at = iText.find(iPart, at + 1)) ++count;
  return count;
}

// The common ground of the tests here: each gets its own folder, instance and factory, so import
// options, configuration and log entries of one test cannot reach the next.
struct MPEGHandlers : ::testing::Test {
  // The order of these three members matters: the instance is created on the path of Root, and
  // Classes takes the factory of the instance. Destruction runs the other way round, so the folder
  // goes last.
  test::TempDir Root;
  TRef<TFileTestInstance> Instance = TFileTestInstance::Create(Root.Path().string());
  test::TCoreItemClasses Classes{*Instance->GetFactory()};

  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so a missing encoder shows as its
    // own message and not as a string of odd file errors. TearDown still runs.
    ASSERT_EQ(Tones().Error, "");
    IFactory* factory = Instance->GetFactory();
    // The tests mostly reach the handlers through the item's GetFileTypeHandler, so both classes
    // have to be registered before an item asks for one. The action class is needed for action
    // lists read from XML.
    factory->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TMP3FileTypeHandler>(), 0);
    factory->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TMP2FileTypeHandler>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TTagAction>(), 0);
  }
  void TearDown() override { Instance->Finalize(); }

  // A copy of a tone under a name of this test.
  std::string Copy(const std::string& iTone, const std::string& iName) {
    const std::string target = (Root / iName).string();
    // The tones are shared by the whole run, so tests change copies only. Overwriting allows one
    // name to be used twice in a test, as the duration test does for both MP3 tones.
    fs::copy_file(iTone, target, fs::copy_options::overwrite_existing);
    return target;
  }
  // Only the name is set and the file need not exist, which the tests of extensions and of a
  // missing file rely on.
  TRef<TFilePlaylistItem> Item(const std::string& iFilename) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Instance);
    item->SetFilename(iFilename);
    return item;
  }
  std::string ClassOf(const TRef<IFilePlaylistItem>& iItem) {
    // IFilePlaylistItem hands out the handler as an interface, and the class ID belongs to
    // TInstanceObject, hence the cast across. It expects an item that has a handler.
    return dynamic_cast<TInstanceObject*>(iItem->GetFileTypeHandler().Get())->GetObjectClassID();
  }
};

// None of these files exist, so the rating has to come from the name alone. Only the last
// extension counts: "/a/b.mp3.wav", "/a.mp3/b" and "/a/mp3" all rate 0. The numbered extensions of
// MP2 end at 03.
TEST_F(MPEGHandlers, EachHandlerRatesItsExtensionsInAnyCase) {
  struct Case {
    const char* Filename;
    int32_t MP3, MP2;
  };
  const Case cases[] = {
      {"/a/song.mp3", 2, 0}, {"/a/SONG.MP3", 2, 0}, {"/a/b.Mp3", 2, 0},  {"/a/b.mp2", 0, 2},  {"/a/b.MUS", 0, 2},
      {"/a/b.mpg", 0, 2},    {"/a/b.00", 0, 2},     {"/a/b.01", 0, 2},   {"/a/b.02", 0, 2},   {"/a/b.03", 0, 2},
      {"/a/b.04", 0, 0},     {"/a/b.wav", 0, 0},    {"/a/mp3", 0, 0},    {"/a.mp3/b", 0, 0},  {"/a/b.mp3.wav", 0, 0},
  };
  for (const Case& c : cases) {
    TRef<TFilePlaylistItem> item = Item(c.Filename);
    EXPECT_EQ(TMP3FileTypeHandler::SupportsItem(item), c.MP3) << c.Filename;
    EXPECT_EQ(TMP2FileTypeHandler::SupportsItem(item), c.MP2) << c.Filename;
  }
  EXPECT_EQ(ClassOf(Item("/a/SONG.MP3")), "MP3FileTypeHandler");
  EXPECT_EQ(ClassOf(Item("/a/news.mp2")), "MP2FileTypeHandler");
  // Compared as a whole set, so a capability added to the handler fails here just as a lost one
  // does.
  EXPECT_EQ(Item("/a/x.mp3")->GetFileTypeHandler()->GetCapabilities(),
            (TFileTypeHandlerCapabilities{fthcReadDuration, fthcReadTags, fthcWriteTags, fthcReadNativeTags,
                                          fthcGetTagData}));
}

TEST_F(MPEGHandlers, DurationIsExactAndAgreesWithFFprobe) {
  for (const std::string& tone : {Tones().CBR, Tones().VBR}) {
    TRef<TFilePlaylistItem> item = Item(Copy(tone, "song.mp3"));
    item->GetFileTypeHandler()->ReadDuration();
    // The copy has the same bytes as the tone, so probing the tone is enough.
    EXPECT_NEAR(item->GetDuration(), ProbeSeconds(tone), kMP3Frame) << tone;
    // Not cut to whole seconds: 2.5 s of tone.
    EXPECT_NEAR(item->GetDuration(), 2.5, 2 * kMP3Frame) << tone;
  }
  TRef<TFilePlaylistItem> missing = Item((Root / "gone.mp3").string());
  // ErrorOf answers "(no error)" when nothing was thrown, so this asks for some error without
  // fixing its text. A missing file must not pass as a duration of 0.
  EXPECT_NE(ErrorOf([&] { missing->GetFileTypeHandler()->ReadDuration(); }), "(no error)");
}

// The frames of a tag written by a peer, with a hand-made ID3v1 tag behind them.
struct PeerTaggedFile : MPEGHandlers {
  std::string File;
  void SetUp() override {
    // The base goes first: it checks that the tones exist and registers the handlers that the
    // tests ask for.
    MPEGHandlers::SetUp();
    File = Copy(Tones().CBR, "peer.mp3");
    const std::string png = (Root / "cover.png").string();
    // Written to a file so that the script can read the bytes back, which avoids escaping binary
    // data inside Python source.
    test::WriteFile(png, kPNG);
    // The values are picked to show each conversion: spaces around names for the stripping, two
    // artists and two composers for the joining, a comment without a description holding cue
    // points next to one named Notes, and a genre given as a number. The cue values count
    // 10,000,000 to the second.
    Mutagen(File, "tags.add(id3.TPE1(encoding=3, text=[' A ', 'B']))\n"
                  "tags.add(id3.TIT2(encoding=3, text=['  Title  ']))\n"
                  "tags.add(id3.COMM(encoding=3, lang='eng', desc='', text=['Tarvok cue=20000000,ramp=150000000,"
                  "outro=0,fadeout=1800000000,endtype=F']))\n"
                  "tags.add(id3.COMM(encoding=3, lang='eng', desc='Notes', text=['Note text']))\n"
                  "tags.add(id3.TALB(encoding=3, text=['Album ']))\n"
                  "tags.add(id3.TBPM(encoding=3, text=['120']))\n"
                  "tags.add(id3.TCOM(encoding=3, text=['X', 'Y']))\n"
                  "tags.add(id3.TCOP(encoding=3, text=['2001 Label']))\n"
                  "tags.add(id3.TLAN(encoding=3, text=['eng', 'ger']))\n"
                  "tags.add(id3.TPUB(encoding=3, text=['Publisher']))\n"
                  "tags.add(id3.TDRC(encoding=3, text=['1999']))\n"
                  "tags.add(id3.TRCK(encoding=3, text=['3/12']))\n"
                  "tags.add(id3.TSRC(encoding=3, text=['GBAAA9900001']))\n"
                  "tags.add(id3.TCON(encoding=3, text=['Rock', '8']))\n"
                  "tags.add(id3.APIC(encoding=3, mime='image/png', type=3, desc='',"
                  " data=open('" + png + "', 'rb').read()))\n"
                  "tags.add(id3.TXXX(encoding=3, desc='REPLAYGAIN_TRACK_GAIN', text=['-6.50 dB']))\n");
    // The ID3v1 tag is added after mutagen has saved, because mutagen rewrites an ID3v1 tag it
    // finds in the file. Its title, artist and comment differ from the frames, so a test can tell
    // which tag a value came from.
    std::string bytes = test::ReadFile(File);
    test::WriteFile(File, bytes + ID3v1Tag("V1 Title", "V1 Artist", "v1 comment", 0));
  }
  // The item together with the two flags that ReadNativeTagsEx hands back, so that a check can
  // look at all of them.
  struct TResult {
    TRef<TFilePlaylistItem> Item;
    bool CueMarkersFound = false, AmplificationFound = false;
  };
  TResult Read(TFileImportOptions iOptions) {
    // The options belong to the instance and stay set until the next call. The item is new each
    // time, so nothing from an earlier read can hide a value that was not imported.
    Instance->SetFileImportOptions(iOptions);
    TResult result;
    result.Item = Item(File);
    // A mark set in advance: it must give way to the gain of the tag when that is imported, and
    // stay when it is not.
    result.Item->SetAmplification(1.5f);
    result.Item->GetFileTypeHandler()->ReadNativeTagsEx(result.CueMarkersFound, result.AmplificationFound);
    return result;
  }
};

constexpr TFileImportOptions kAll = Bit(fioImportComment) | Bit(fioImportTags) | Bit(fioImportArtwork) |
                                    Bit(fioImportReplayGain) | Bit(fioStripWhitespace);

TEST_F(PeerTaggedFile, FramesReachTheItem) {
  TResult read = Read(kAll);
  TRef<TFilePlaylistItem> item = read.Item;
  // The artists are stripped one by one and then joined with ", ", while several composers or
  // languages are joined with "/" below. Artist and title come from the ID3v2 frames although the
  // ID3v1 tag has its own.
  EXPECT_EQ(item->GetArtist(), "A, B");
  EXPECT_EQ(item->GetTitle(), "Title");
  // The ID3v2 comment without a description holds cue points and is used up by them, so the text
  // comes from the ID3v1 tag.
  EXPECT_EQ(item->GetComment(), "v1 comment");
  // 20000000 / 10000000 = 2 s. In the same way the ramp of 150000000 becomes 15 s and the fade out
  // of 1800000000 becomes 180 s.
  EXPECT_EQ(item->GetCuePosition(ptCueIn), 2);
  EXPECT_EQ(item->GetCuePosition(ptRamp1), 15);
  EXPECT_EQ(item->GetCuePosition(ptOutro), 0);
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), 180);
  EXPECT_EQ(item->GetEndType(), "F");
  // TCON names the genres (a number the ID3v1 genre of that number) and replaces the ID3v1 genre.
  EXPECT_EQ(item->GetAttributes()->GetText(),
            "Album=Album\r\nBPM=120\r\nComposer=X/Y\r\nCopyright=2001 Label\r\nLanguage=eng/ger\r\n"
            "Publisher=Publisher\r\nYear=1999\r\nTrack=3/12\r\nISRC=GBAAA9900001\r\nGenre=Rock\r\nGenre=Jazz\r\n");
  // The name is made from the picture type, 3 being the front cover, and an extension that follows
  // the MIME type.
  EXPECT_EQ(item->GetIconFilename(), "coverfront.png");
  EXPECT_EQ(item->GetIconData()->AsString(), kPNG);
  // The number of "-6.50 dB" is taken as it stands and replaces the 1.5 set before reading.
  EXPECT_FLOAT_EQ(item->GetAmplification(), -6.5f);
  EXPECT_TRUE(read.AmplificationFound);
  EXPECT_FALSE(read.CueMarkersFound) << "cue points of the tag are no markers";
  // The part behind the comma picks the frame by its description, which tells this comment from
  // the one with the cue points.
  EXPECT_EQ(item->GetFileTypeHandler()->GetTagData("COMM,Notes"), "Note text");

  // The markers flag comes from a ".pfmd" side file only.
  test::WriteFile(File + ".pfmd", "<MediaEntry><cuePoints><cueIn>1</cueIn></cuePoints></MediaEntry>");
  EXPECT_TRUE(Read(kAll).CueMarkersFound);
}

TEST_F(PeerTaggedFile, EachOptionOffLeavesItsPartOut) {
  // One option to switch off and what must then be missing from the result.
  struct Case {
    TFileImportOption Off;
    std::function<void(const TResult&)> Check;
  };
  const Case cases[] = {
      {fioImportComment,
       [](const TResult& r) {
         // This option governs the cue points and end type in the ID3v2 comment as well as the
         // ID3v1 comment text.
         EXPECT_EQ(r.Item->GetCuePosition(ptFadeOut), 0);
         EXPECT_NE(r.Item->GetEndType(), "F");
         EXPECT_EQ(r.Item->GetComment(), "");
       }},
      {fioImportTags,
       [](const TResult& r) {
         // The ID3v1 genre survives: TCON replaces it only among the tags.
         EXPECT_EQ(r.Item->GetAttributes()->GetText(), "Genre=Blues\r\n");
       }},
      {fioImportArtwork,
       [](const TResult& r) {
         EXPECT_EQ(r.Item->GetIconFilename(), "");
         EXPECT_FALSE(r.Item->GetIconData()->HasData());
       }},
      {fioImportReplayGain,
       [](const TResult& r) {
         EXPECT_FLOAT_EQ(r.Item->GetAmplification(), 1.5f);
         EXPECT_FALSE(r.AmplificationFound);
       }},
      {fioStripWhitespace, [](const TResult& r) { EXPECT_EQ(r.Item->GetTitle(), "  Title  "); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TEnum<TFileImportOption>::ToKey(c.Off));
    // One bit is cleared and the others stay set, so a failure points at the option named in the
    // trace.
    c.Check(Read(kAll & ~Bit(c.Off)));
  }
}

// A comment of the form "a/b" is read as numbers: the second one is the first ramp in seconds, so
// "12/34" gives 34, and "-" stands for no value. Such a comment never reaches the item as text,
// even when it sets no ramp, as "12/-" shows.
TEST_F(MPEGHandlers, ID3v1CommentSetsTheFirstRampOrTheComment) {
  struct Case {
    const char* Comment;
    TTimeValue Ramp;
    const char* ItemComment;
  };
  const Case cases[] = {{"12/34", 34, ""}, {"-/34", 34, ""}, {"12/-", 0, ""}, {"Just text", 0, "Just text"}};
  const std::string file = Copy(Tones().CBR, "v1.mp3");
  // Taken before the loop so that each case gets the bare audio with a single tag behind it, not a
  // growing row of tags.
  const std::string audio = test::ReadFile(file);
  Instance->SetFileImportOptions(Bit(fioImportComment));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Comment);
    test::WriteFile(file, audio + ID3v1Tag("Song", "Singer", c.Comment, 255));
    TRef<TFilePlaylistItem> item = Item(file);
    item->GetFileTypeHandler()->ReadNativeTags();
    EXPECT_EQ(item->GetCuePosition(ptRamp1), c.Ramp);
    EXPECT_EQ(item->GetComment(), c.ItemComment);
    EXPECT_EQ(item->GetTitle(), "Song");
    EXPECT_EQ(item->GetArtist(), "Singer");
    EXPECT_EQ(item->GetAttributes()->GetCount(), 0) << "genre 255 is none";
  }
}

TEST_F(MPEGHandlers, TagDataOfSingleFrames) {
  // A version 2.3 tag, which still has the year frame TagLib reads as a recording time.
  const std::string file = Copy(Tones().CBR, "frames.mp3");
  Mutagen(file, "tags.add(id3.TIT2(encoding=3, text=['First']))\n"
                "tags.add(id3.TBPM(encoding=3, text=['98']))\n"
                "tags.add(id3.COMM(encoding=3, lang='eng', desc='', text=['Plain']))\n"
                "tags.add(id3.COMM(encoding=3, lang='eng', desc='Notes', text=['Noted']))\n"
                "tags.add(id3.TXXX(encoding=3, desc='MOOD', text=['calm']))\n"
                "tags.add(id3.WOAR(url='http://artist.example/'))\n"
                "tags.add(id3.WXXX(encoding=3, desc='shop', url='http://shop.example/'))\n"
                "tags.add(id3.PCNT(count=300))\n"
                "tags.add(id3.APIC(encoding=3, mime='image/gif', type=3, desc='', data=b'GIF89a'))\n"
                "tags.add(id3.TYER(encoding=1, text=['1987']))\n",
          3);
  TRef<TFilePlaylistItem> item = Item(file);
  // Nothing is read in beforehand: GetTagData has to fetch the frames from the file by itself.
  TRef<IFileTypeHandler> handler = item->GetFileTypeHandler();
  // The rules in this table: frame names ignore case, a description follows after a comma, a plain
  // COMM finds the comment without a description, and an absent or unknown frame gives an empty
  // text. A frame that has no text form gives a message as its value, not an error.
  const std::map<std::string, std::string> expected = {
      {"TIT2", "First"},
      {"tit2", "First"},
      {"TBPM", "98"},
      {"COMM", "Plain"},
      {"COMM,Notes", "Noted"},
      {"COMM,Other", ""},
      {"TXXX,MOOD", "calm"},
      {"WOAR", "http://artist.example/"},
      {"WXXX,shop", "http://shop.example/"},
      {"PCNT", "300"},
      {"APIC", "Unsupported ID3v2 frame type: APIC, AttachedPictureFrame"},
      {"TYER", "1987"},
      {"TALB", ""},
      {"NOPE", ""},
      {"", ""},
  };
  for (const auto& [tag, text] : expected) EXPECT_EQ(handler->GetTagData(tag), text) << tag;
}

TEST_F(MPEGHandlers, GIFArtworkAndJPEGNames) {
  const std::string file = Copy(Tones().CBR, "art.mp3");
  Instance->SetFileImportOptions(Bit(fioImportArtwork));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"image/jpeg", "coverfront.jpg"}, {"jpeg", "coverfront.jpg"}, {"image/gif", ""}};
  for (const auto& [mime, name] : cases) {
    // The picture bytes are the same in each round, so only the MIME type can decide between a
    // name and no picture. The doubled backslashes leave the escapes for Python to resolve.
    Mutagen(file, "tags.add(id3.APIC(encoding=3, mime='" + mime + "', type=3, desc='', data=b'\\xff\\xd8bytes'))");
    TRef<TFilePlaylistItem> item = Item(file);
    item->GetFileTypeHandler()->ReadNativeTags();
    EXPECT_EQ(item->GetIconFilename(), name) << mime;
    // The literal is split because a hex escape takes in every hex digit after it, and the "b" of
    // "bytes" is one.
    EXPECT_EQ(item->GetIconData()->AsString(), name.empty() ? "" : "\xff\xd8" "bytes") << mime;
  }
}

// ---- writing -------------------------------------------------------------------------------------------

struct WrittenTags : MPEGHandlers {
  // An item with three kinds of values: those that go into frames of their own, those that only
  // the XML carries, and the backup file and database link, which must stay out of the tag. The
  // umlaut shows whether the encoding survives.
  TRef<TFilePlaylistItem> Tagged(const std::string& iFile) {
    TRef<TFilePlaylistItem> item = Item(iFile);
    item->SetTitle("Morning Song");
    item->SetArtist("Sänger");
    item->SetComment("Fades early");
    item->SetBackupFilename("/srv/standby.mp3");
    item->SetDatabase("{DB}");
    item->SetDatabaseID("42");
    item->SetCuePosition(ptCueIn, 1.25);
    item->SetCuePosition(ptFadeOut, 2.0);
    item->GetAttributes()->Add("Mood=calm");
    return item;
  }
};

TEST_F(WrittenTags, PeersReadThemAndTheyComeBack) {
  const std::string file = Copy(Tones().CBR, "written.mp3");
  // A tag to start from: an old XML frame and an old artist that must be replaced, and an album
  // that the item does not set and that must stay.
  Mutagen(file, "tags.add(id3.TXXX(encoding=3, desc='Tarvok', text=['<PlaylistItem/>']))\n"
                "tags.add(id3.TPE1(encoding=3, text=['Old artist']))\n"
                "tags.add(id3.TALB(encoding=3, text=['Kept album']))\n");
  const std::string v1 = ID3v1Tag("V1", "V1 Artist", "", 17);
  test::WriteFile(file, test::ReadFile(file) + v1);

  TRef<TFilePlaylistItem> item = Tagged(file);
  item->GetFileTypeHandler()->WriteTags();
  // The second write meets the frame of the first and has to replace it. The count of one below
  // would be two if frames were merely added.
  item->GetFileTypeHandler()->WriteTags();

  const std::string listed = Tool({"mid3v2", "-l", file});
  EXPECT_NE(listed.find("TIT2=Morning Song\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("TPE1=Sänger\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("TALB=Kept album\n"), std::string::npos) << listed;
  EXPECT_EQ(Count(listed, "TXXX=Tarvok="), 1u) << listed;
  EXPECT_EQ(Count(listed, "Old artist"), 0u) << listed;
  const size_t own = listed.find("TXXX=Tarvok=");
  // mid3v2 starts a new line for each frame, so the text up to the next line break is taken as the
  // XML.
  const std::string xml = listed.substr(own, listed.find('\n', own) - own);
  // These values describe where one item lives and not the audio, so they would be wrong for a
  // copy of the file elsewhere.
  for (const char* left : {"<Filename>", "<BackupFilename>", "<Database>", "<DatabaseID>"})
    EXPECT_EQ(xml.find(left), std::string::npos) << left << " in " << xml;
  EXPECT_NE(xml.find("Fades early"), std::string::npos) << xml;

  const std::string format = Tool({"ffprobe", "-v", "error", "-show_format", file});
  EXPECT_NE(format.find("TAG:title=Morning Song"), std::string::npos) << format;
  EXPECT_NE(format.find("TAG:artist=Sänger"), std::string::npos) << format;
  EXPECT_NE(format.find("TAG:Tarvok=<PlaylistItem"), std::string::npos) << format;
  // The ID3v1 tag stays byte for byte, and the audio is still 2.5 s.
  const std::string bytes = test::ReadFile(file);
  // The last 128 bytes are the whole ID3v1 tag, so this also shows that nothing was added behind
  // it.
  EXPECT_EQ(bytes.substr(bytes.size() - 128), v1);
  // Far tighter than a frame, since writing tags must leave the audio frames alone.
  EXPECT_NEAR(ProbeSeconds(file), ProbeSeconds(Tones().CBR), 1e-6);

  // Reading back restores what the item said, but not its file names or database link.
  TRef<TFilePlaylistItem> read = Item(file);
  // Values unlike those of the writing item, so that both overwriting and clearing them would
  // show.
  read->SetBackupFilename("/srv/own.mp3");
  read->SetDatabase("{OTHER}");
  read->SetDatabaseID("7");
  // Held during the read and compared at the end: the handler loads the XML into the very item
  // that owns it, and that must not give the item another handler.
  TRef<IFileTypeHandler> handler = read->GetFileTypeHandler();
  EXPECT_TRUE(handler->ReadTags());
  EXPECT_EQ(read->GetTitle(), "Morning Song");
  EXPECT_EQ(read->GetArtist(), "Sänger");
  EXPECT_EQ(read->GetComment(), "Fades early");
  EXPECT_EQ(read->GetCuePosition(ptCueIn), 1.25);
  EXPECT_EQ(read->GetCuePosition(ptFadeOut), 2.0);
  EXPECT_EQ(read->GetAttributes()->GetValue("Mood"), "calm");
  EXPECT_EQ(read->GetFilename(), file);
  EXPECT_EQ(read->GetBackupFilename(), "/srv/own.mp3");
  EXPECT_EQ(read->GetDatabase(), "{OTHER}");
  EXPECT_EQ(read->GetDatabaseID(), "7");
  EXPECT_EQ(read->GetFileTypeHandler(), handler) << "the item kept its handler";
}

TEST_F(WrittenTags, ActionListsFromTagsAreDroppedUnlessAllowed) {
  const std::string file = Copy(Tones().CBR, "actions.mp3");
  // The description is in capitals here, so the frame must be found whatever its case.
  Mutagen(file, "tags.add(id3.TXXX(encoding=3, desc='TARVOK', text=['<?xml version=\"1.0\"?><PlaylistItem "
                "Class=\"File\"><Title>With actions</Title><StartActions><Action Class=\"TagAction\">"
                "<Title>Run</Title></Action></StartActions></PlaylistItem>']))\n");
  // Each call starts with a fresh item that has one stop action of its own. This way a read that
  // drops the lists of the tag can be told from one that empties the lists of the item.
  auto read = [&] {
    TRef<TFilePlaylistItem> item = Item(file);
    TRef<TTagAction> own = MakeRef<TTagAction>(Instance);
    own->SetTitle("Own");
    item->GetStopActions()->Add(TRef<IPersistentListItem>(own.Get()));
    EXPECT_TRUE(item->GetFileTypeHandler()->ReadTags());
    EXPECT_EQ(item->GetTitle(), "With actions");
    return item;
  };
  TRef<TFilePlaylistItem> item = read();
  // The title was loaded, so only the action lists are held back and the rest of the XML still
  // counts.
  EXPECT_EQ(item->GetStartActions()->GetCount(), 0);
  ASSERT_EQ(item->GetStopActions()->GetCount(), 1) << "the item keeps its own";
  EXPECT_EQ(item->GetStopActions()->GetItem(0)->GetTitle(), "Own");
  EXPECT_EQ(Instance->LogTexts(lcWarning),
            std::vector<std::string>{"Start and stop actions in the tag of " + file + " were not loaded"});

  Instance->GetConfig()->WriteOnOff(ccMain, "FileImport", "AllowActionsFromTags", true);
  item = read();
  ASSERT_EQ(item->GetStartActions()->GetCount(), 1);
  EXPECT_EQ(item->GetStartActions()->GetItem(0)->GetTitle(), "Run");
  // The log keeps the entry of the first read, so a size of 1 means that the allowed read added no
  // warning.
  EXPECT_EQ(Instance->LogTexts(lcWarning).size(), 1u);
}

TEST_F(WrittenTags, BadOwnDataAndUnwritableFilesChangeNothing) {
  // XML that does not parse raises; the item stays as it was.
  const std::string file = Copy(Tones().CBR, "broken.mp3");
  // The title element comes before the point where the XML breaks off. An item filled while
  // parsing would end up with "Half" and not with "Kept".
  Mutagen(file, "tags.add(id3.TXXX(encoding=3, desc='Tarvok', text=['<PlaylistItem><Title>Half']))\n");
  TRef<TFilePlaylistItem> item = Item(file);
  item->SetTitle("Kept");
  EXPECT_NE(ErrorOf([&] { item->GetFileTypeHandler()->ReadTags(); }), "(no error)");
  EXPECT_EQ(item->GetTitle(), "Kept");
  EXPECT_EQ(item->GetFilename(), file);

  // No tag at all: nothing loaded.
  EXPECT_FALSE(Item(Copy(Tones().CBR, "plain.mp3"))->GetFileTypeHandler()->ReadTags());

  // A file whose temporary neighbour cannot be made (its name too long), and a read-only folder where
  // permissions count: an error, and the file is unchanged.
  std::vector<std::string> targets = {Copy(Tones().CBR, std::string(250, 'n') + ".mp3")};
  // Permission bits do not stop root, so the folder case would write without an error there and is
  // left out.
  if (::geteuid() != 0) {
    fs::create_directory(Root / "ro");
    // The file has to be copied in before the folder loses its write permission. Read and execute
    // remain, so it can still be opened but nothing can be created beside it.
    targets.push_back(Copy(Tones().CBR, "ro/locked.mp3"));
    fs::permissions(Root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  }
  for (const std::string& target : targets) {
    const std::string before = test::ReadFile(target);
    EXPECT_NE(ErrorOf([&] { Tagged(target)->GetFileTypeHandler()->WriteTags(); }), "(no error)");
    EXPECT_EQ(test::ReadFile(target), before);
  }
}

// ---- the broadcast header of MPEG layer 2 files --------------------------------------------------------

void PutLE(std::string& ioBytes, size_t iOffset, uint32_t iValue, int iWidth) {
  // Lowest byte first: 0x1234 with a width of 2 becomes 34 12. Bytes are overwritten in place, so
  // the string must already reach past iOffset + iWidth - 1.
  for (int i = 0; i < iWidth; ++i) ioBytes[iOffset + i] = static_cast<char>((iValue >> (8 * i)) & 0xFF);
}

// The defaults describe an intact file, so a test names just the field it wants to damage.
struct TBroadcastLayout {
  // Stored with two bytes per character in 32 bytes, so 16 characters are the limit. These 15
  // leave a zero at the end, and a longer text would run into the content field.
  std::string Ident = "Digas Ver  1.00";
  uint16_t Content = 1;
  uint16_t Separator = 0;
  std::optional<uint32_t> Trailer = std::nullopt;     // default: where it is written
  std::optional<uint32_t> MusiOffset = std::nullopt;  // default: where it is written
  std::optional<uint16_t> MarkerCount = std::nullopt; // default: the markers given
  std::optional<size_t> CutAt = std::nullopt;         // the file ends here
};

// The header, the audio, the trailer and the marker data behind it.
std::string BroadcastFile(const std::string& iAudio, const std::vector<std::pair<int32_t, uint16_t>>& iMarkers,
                          const TBroadcastLayout& iLayout = {}) {
  // Two headers in a row: 36 bytes that begin with "MusiFile", then 90 bytes that begin with the
  // ident.
  std::string header(126, '\0');
  header.replace(0, 8, "MusiFile");
  // The cast to uint8_t keeps a character above 0x7F from being sign-extended.
  for (size_t i = 0; i < iLayout.Ident.size(); ++i) PutLE(header, 36 + 2 * i, uint8_t(iLayout.Ident[i]), 2);
  PutLE(header, 36 + 32, iLayout.Content, 2);
  // Offsets count from the start of the file, not from the start of the audio. The trailer of 98
  // bytes follows the audio directly and the marker data follows the trailer.
  const uint32_t trailerAt = static_cast<uint32_t>(header.size() + iAudio.size());
  PutLE(header, 36 + 34, iLayout.Trailer.value_or(trailerAt), 4);

  std::string trailer(98, '\0');
  PutLE(trailer, 0, iLayout.Separator, 2);
  PutLE(trailer, 90, iLayout.MusiOffset.value_or(trailerAt + 98), 4);

  // Filled with 0x55 and not with zeros, so a reader that takes a field from the wrong place gets
  // a wrong number and not a harmless 0. The leading 3 fits the three two-byte entries counted in
  // the size.
  std::string data(2 + 2 * 3 + 2 * 520 + 2 + 4 + 2, '\x55');
  PutLE(data, 0, 3, 2);
  data += std::string(2, '\0');
  // The marker count is the last two bytes before the records, at offset 1056 of the marker data.
  PutLE(data, data.size() - 2, iLayout.MarkerCount.value_or(static_cast<uint16_t>(iMarkers.size())), 2);
  for (const auto& [frames, kind] : iMarkers) {
    // A record has 76 bytes, with the position in frames at 0 and the kind at 6. A negative
    // position is stored as two's complement.
    std::string record(76, '\0');
    PutLE(record, 0, static_cast<uint32_t>(frames), 4);
    PutLE(record, 6, kind, 2);
    data += record;
  }
  std::string file = header + iAudio + trailer + data;
  // Cutting comes last, so the offsets and counts in the headers still speak of the full file.
  if (iLayout.CutAt) file.resize(*iLayout.CutAt);
  return file;
}

TEST_F(MPEGHandlers, BroadcastMarkersBecomeRampsAndOutro) {
  const std::string file = (Root / "news.mp2").string();
  // Kinds 1 to 3 are the ramps and 4 the outro. Kind 9 is unknown and -5 frames is no position, so
  // both must be passed over. The negative one has kind 1 and comes last, so it would replace the
  // 24 s of the first ramp if it were used.
  test::WriteFile(file, BroadcastFile(test::ReadFile(Tones().MP2),
                                      {{1000, 1}, {1250, 2}, {1500, 3}, {2000, 4}, {500, 9}, {-5, 1}}));
  for (bool fadeOut : {false, true}) {
    SCOPED_TRACE(fadeOut);
    Instance->SetFileImportOptions(fadeOut ? Bit(fioMP2OutroAsFadeOut) : 0);
    TRef<TFilePlaylistItem> item = Item(file);
    // Both start as true, so the call has to set them to false and cannot just leave them alone.
    bool markers = true, amplification = true;
    item->GetFileTypeHandler()->ReadNativeTagsEx(markers, amplification);
    // 24 ms per frame of 1152 samples at 48 kHz.
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 24.0);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp2), 30.0);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp3), 36.0);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(fadeOut ? ptFadeOut : ptOutro), 48.0);
    EXPECT_EQ(item->GetCuePosition(fadeOut ? ptOutro : ptFadeOut), 0);
    EXPECT_FALSE(markers) << "only a side file counts as markers";
    EXPECT_FALSE(amplification);
  }
}

TEST_F(MPEGHandlers, DamagedBroadcastHeadersGiveNoMarkers) {
  const std::string audio = test::ReadFile(Tones().MP2);
  // The size of the intact file with one marker. The record is its last 76 bytes, so a cut at end
  // - 10 falls inside it.
  const uint32_t end = static_cast<uint32_t>(BroadcastFile(audio, {{1000, 1}}).size());
  // Each case breaks one thing. A trailer at end - 50 starts inside the file but its 98 bytes do
  // not fit. At 0xFFFFFFF0 a 32-bit sum with 98 would wrap to 82 and look valid. A count of 0xFFFF
  // must reject the markers altogether, even though the first record is there.
  const std::map<std::string, TBroadcastLayout> cases = {
      {"cut in the first header", {.CutAt = 20}},
      {"cut in the second header", {.CutAt = 100}},
      {"cut in the markers", {.CutAt = end - 10}},
      {"other ident", {.Ident = "Digas Ver  2.00"}},
      {"no marker data", {.Content = 2}},
      {"separator not 0", {.Separator = 1}},
      {"trailer past the end", {.Trailer = end - 50}},
      {"trailer far past the end", {.Trailer = 0xFFFFFFF0u}},
      {"marker data past the end", {.MusiOffset = end}},
      {"more markers than the file holds", {.MarkerCount = 0xFFFF}},
  };
  const std::string file = (Root / "damaged.mp2").string();
  for (const auto& [name, layout] : cases) {
    SCOPED_TRACE(name);
    test::WriteFile(file, BroadcastFile(audio, {{1000, 1}}, layout));
    TRef<TFilePlaylistItem> item = Item(file);
    item->GetFileTypeHandler()->ReadNativeTags();
    // The damage must not raise an error either, since an exception from the read would fail the
    // test.
    EXPECT_EQ(item->GetCuePosition(ptRamp1), 0);
  }
  // The same file intact does give the marker.
  test::WriteFile(file, BroadcastFile(audio, {{1000, 1}}));
  TRef<TFilePlaylistItem> item = Item(file);
  item->GetFileTypeHandler()->ReadNativeTags();
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 24.0);
}

TEST_F(MPEGHandlers, FramesToSecondsInDoubles) {
  double seconds = -1;
  // The arguments are the frame count, the bytes per frame and the bit rate in kbit/s: 1000 * 576
  // * 8 / 192000 = 24 s.
  EXPECT_TRUE(TMP2FileTypeHandler::FramesToSeconds(1000, 576, 192, seconds));
  EXPECT_DOUBLE_EQ(seconds, 24.0);
  // 2^31 - 1 frames of 1441 bytes: a 32-bit product would overflow.
  EXPECT_TRUE(TMP2FileTypeHandler::FramesToSeconds(0x7FFFFFFF, 1441, 320, seconds));
  // 320 kbit/s are 40 bytes per millisecond, hence the division by 40 and then by 1000.
  EXPECT_NEAR(seconds, 2147483647.0 * 1441 / 40 / 1000, 1e-3);
  // The bit rate is the divisor, so 0 must be turned down with false.
  EXPECT_FALSE(TMP2FileTypeHandler::FramesToSeconds(1000, 576, 0, seconds)) << "free format: no bit rate";
}

}  // namespace
}  // namespace tarvok
