// Tests of the file type handlers: the choice of a handler by rating and its caching by the item,
// the base's refusals, ReplayGain, the ".pfmd" cue-point side file and tag text cleaning.
#include "playlist/file_type_handlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "classes/factory.h"
#include "platform/exceptions.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TFileTestInstance;

bool HasExtension(const TRef<IFilePlaylistItem>& iItem, const std::string& iExtension) {
  const std::string name = iItem->GetFilename();
  return name.size() >= iExtension.size() &&
         name.compare(name.size() - iExtension.size(), std::string::npos, iExtension) == 0;
}

// Exposes the helpers the base offers its descendants.
class TTestHandler : public TBaseFileTypeHandler {
  TARVOK_CLASS_ATTRIBUTES(TTestHandler, ClassIDAttribute("Test"))
 public:
  using TBaseFileTypeHandler::TBaseFileTypeHandler;
  using TBaseFileTypeHandler::ApplyReplayGain;
  using TBaseFileTypeHandler::GetItem;
  using TBaseFileTypeHandler::ParseReplayGainValue;
  using TBaseFileTypeHandler::ReadPFMDFile;
  using TBaseFileTypeHandler::CleanTagText;
};

// The general handler: every item, rating 1; reads single tags.
class TGeneralHandler : public TTestHandler {
  TARVOK_CLASS_ATTRIBUTES(TGeneralHandler, ClassIDAttribute("General"))
 public:
  using TTestHandler::TTestHandler;
  static int32_t SupportsItem(const TRef<IFilePlaylistItem>&) { return 1; }
  TFileTypeHandlerCapabilities GetCapabilities() override { return {fthcGetTagData}; }
  std::string GetTagData(const std::string& iTag) override { return "general:" + iTag; }
};

// Two handlers that know ".mp3" equally well: the one registered first wins.
class TMP3Handler : public TTestHandler {
  TARVOK_CLASS_ATTRIBUTES(TMP3Handler, ClassIDAttribute("MP3"))
 public:
  using TTestHandler::TTestHandler;
  static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) { return HasExtension(iItem, ".mp3") ? 2 : 0; }
};

class TOtherMP3Handler : public TTestHandler {
  TARVOK_CLASS_ATTRIBUTES(TOtherMP3Handler, ClassIDAttribute("OtherMP3"))
 public:
  using TTestHandler::TTestHandler;
  static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) { return HasExtension(iItem, ".mp3") ? 2 : 0; }
};

// Rates ".wav" only.
class TWavHandler : public TTestHandler {
  TARVOK_CLASS_ATTRIBUTES(TWavHandler, ClassIDAttribute("WAV"))
 public:
  using TTestHandler::TTestHandler;
  static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) { return HasExtension(iItem, ".wav") ? 3 : 0; }
};

struct FileTypeHandlers : ::testing::Test {
  test::TempDir Root;
  TRef<TFileTestInstance> Instance = TFileTestInstance::Create(Root.Path().string());

  void TearDown() override { Instance->Finalize(); }

  TRef<TFilePlaylistItem> Item(const std::string& iFilename) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Instance);
    item->SetFilename(iFilename);
    return item;
  }
  // A handler bound to an item of iFilename; the item lives as long as the handler is used.
  TRef<TTestHandler> Bound(const TRef<TFilePlaylistItem>& iItem) {
    TRef<TTestHandler> handler = MakeRef<TTestHandler>(Instance);
    handler->SetItem(iItem.Get());
    return handler;
  }
  void Register(const TRef<IFactoryClass>& iClass) {
    Instance->GetFactory()->RegisterClass(IFileTypeHandler::IID, iClass, 0);
  }
};

std::string ClassOfHandler(const TRef<IFileTypeHandler>& iHandler) {
  return dynamic_cast<TInstanceObject*>(iHandler.Get())->GetObjectClassID();
}

// ---- choosing a handler ----------------------------------------------------------------------------

TEST_F(FileTypeHandlers, BestRatedClassWinsEarlierOfEqualsAndIsBoundAndCached) {
  Register(CreateAdapter<TGeneralHandler>());
  Register(CreateAdapter<TMP3Handler>());
  Register(CreateAdapter<TOtherMP3Handler>());
  Register(CreateAdapter<TWavHandler>());
  // The adapter asks the class without creating a handler.
  TRef<IFileTypeHandlerClass> adapter = Supports<IFileTypeHandlerClass>(CreateAdapter<TWavHandler>());
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->SupportsItem(Item("/a/b.wav")), 3);

  const std::map<std::string, std::string> expected = {
      {"/music/song.mp3", "MP3"}, {"/music/take.wav", "WAV"}, {"/music/tune.flac", "General"}};
  for (const auto& [filename, classID] : expected) {
    TRef<TFilePlaylistItem> item = Item(filename);
    TRef<IFileTypeHandler> handler = item->GetFileTypeHandler();
    EXPECT_EQ(ClassOfHandler(handler), classID) << filename;
    EXPECT_EQ(dynamic_cast<TTestHandler*>(handler.Get())->GetItem().Get(), static_cast<IFilePlaylistItem*>(item.Get()));
    EXPECT_EQ(item->GetFileTypeHandler(), handler) << "cached";
  }
}

TEST_F(FileTypeHandlers, AnotherFileNameGetsANewHandlerAndTheOldOneIsUnbound) {
  Register(CreateAdapter<TGeneralHandler>());
  Register(CreateAdapter<TWavHandler>());
  TRef<TFilePlaylistItem> item = Item("/a/one.wav");
  TRef<IFileTypeHandler> first = item->GetFileTypeHandler();
  item->SetFilename("/a/two.mp3");
  TRef<IFileTypeHandler> second = item->GetFileTypeHandler();
  EXPECT_EQ(ClassOfHandler(second), "General");
  EXPECT_FALSE(dynamic_cast<TTestHandler*>(first.Get())->GetItem());

  // A load changes the name without the setter: the cache still follows it.
  item->LoadFromXML(CreateXMLDocFromXML(
                        "<PlaylistItem Class=\"File\"><Filename>/a/three.wav</Filename></PlaylistItem>")
                        ->GetDocumentElement());
  EXPECT_EQ(ClassOfHandler(item->GetFileTypeHandler()), "WAV");
  EXPECT_FALSE(dynamic_cast<TTestHandler*>(second.Get())->GetItem());

  // The item going unbinds the handler someone else still holds.
  TRef<IFileTypeHandler> kept = item->GetFileTypeHandler();
  item = nullptr;
  EXPECT_FALSE(dynamic_cast<TTestHandler*>(kept.Get())->GetItem());
}

TEST_F(FileTypeHandlers, ThreadsAskingAtOnceShareOneHandler) {
  Register(CreateAdapter<TGeneralHandler>());
  TRef<TFilePlaylistItem> item = Item("/a/song.flac");
  std::vector<TRef<IFileTypeHandler>> got(8);
  std::vector<std::thread> threads;
  for (auto& handler : got) threads.emplace_back([&] { handler = item->GetFileTypeHandler(); });
  for (std::thread& t : threads) t.join();
  for (const auto& handler : got) EXPECT_EQ(handler, got.front());
}

TEST_F(FileTypeHandlers, WithoutARatingAbove0APlainUncachedHandlerRefusesEverything) {
  Register(CreateAdapter<TWavHandler>());
  TRef<TFilePlaylistItem> item = Item("/a/song.ogg");
  TRef<IFileTypeHandler> handler = item->GetFileTypeHandler();
  EXPECT_TRUE(handler->GetCapabilities().Empty());
  EXPECT_NE(item->GetFileTypeHandler(), handler) << "not cached";
  EXPECT_EQ(item->GetFileTagData("ARTIST"), "");

  const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
      {[&] { handler->ReadDuration(); }, "ReadDuration: Not supported"},
      {[&] { handler->ReadTags(); }, "ReadTags: Not supported"},
      {[&] { handler->WriteTags(); }, "WriteTags: Not supported"},
      {[&] { handler->ReadNativeTags(); }, "ReadNativeTags: Not supported"},
      {[&] { handler->GetTagData("TITLE"); }, "GetTagData: Not supported"},
  };
  for (const auto& [call, message] : refusals) {
    try {
      call();
      ADD_FAILURE() << message << " not raised";
    } catch (const EMessage& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST_F(FileTypeHandlers, SingleTagsComeThroughAHandlerThatReadsThem) {
  Register(CreateAdapter<TGeneralHandler>());
  EXPECT_EQ(Item("/a/b.flac")->GetFileTagData("ISRC"), "general:ISRC");
}

// ---- ReplayGain ------------------------------------------------------------------------------------

TEST_F(FileTypeHandlers, ParseReplayGainValueReadsEitherSeparator) {
  struct Case {
    const char* Text;
    bool Ok;
    float Value;
  };
  const Case cases[] = {
      {"+3,5 dB", true, 3.5f}, {"-6.20 dB", true, -6.2f}, {"1.5dB", true, 1.5f}, {"7", true, 7.0f},
      {"0.988553", true, 0.988553f}, {"loud", false, 0}, {"", false, 0}, {"gain -3 dB", false, 0},
  };
  for (const Case& c : cases) {
    float value = -100;
    EXPECT_EQ(TTestHandler::ParseReplayGainValue(c.Text, value), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_FLOAT_EQ(value, c.Value) << c.Text;
    }
  }
}

TEST_F(FileTypeHandlers, ApplyReplayGainFollowsTheImportOptions) {
  const TFileImportOptions clip = Bit(fioReplayGainPreventClipping), album = Bit(fioReplayGainAlbum);
  const float kUnchanged = 1.25f;  // the amplification before
  const float kFullScaleAtHalfPeak = 20 * std::log10(2.0f);
  struct Case {
    const char* Name;
    std::vector<std::string> Tags;
    TFileImportOptions Options;
    bool Applied;
    float Amplification;
  };
  const Case cases[] = {
      {"lower-case names, peak above the gain", {"replaygain_track_gain=-6.20 dB", "replaygain_track_peak=0.5"},
       clip, true, -6.2f},
      {"gain limited by the peak", {"REPLAYGAIN_TRACK_GAIN=+8 dB", "REPLAYGAIN_TRACK_PEAK=0.5"}, clip, true,
       kFullScaleAtHalfPeak},
      {"no limit without the option", {"REPLAYGAIN_TRACK_GAIN=+8 dB", "REPLAYGAIN_TRACK_PEAK=0.5"}, 0, true, 8.0f},
      {"comma decimal", {"REPLAYGAIN_TRACK_GAIN=+3,5 dB"}, clip, true, 3.5f},
      {"later line replaces earlier", {"REPLAYGAIN_TRACK_GAIN=-1 dB", "ReplayGain_Track_Gain=-2 dB"}, 0, true, -2.0f},
      {"album gain asked for, only track gain", {"REPLAYGAIN_TRACK_GAIN=-3 dB"}, album, false, kUnchanged},
      {"album gain, limited by the track peak",
       {"REPLAYGAIN_ALBUM_GAIN=+9 dB", "REPLAYGAIN_TRACK_GAIN=-3 dB", "REPLAYGAIN_TRACK_PEAK=0.5"}, album | clip, true,
       kFullScaleAtHalfPeak},
      {"no gain at all", {"REPLAYGAIN_TRACK_PEAK=0.5", "TITLE=x"}, clip, false, kUnchanged},
      {"unreadable gain", {"REPLAYGAIN_TRACK_GAIN=loud"}, 0, false, kUnchanged},
      {"a peak of 0 limits nothing", {"REPLAYGAIN_TRACK_GAIN=+4 dB", "REPLAYGAIN_TRACK_PEAK=0"}, clip, true, 4.0f},
  };
  for (const Case& c : cases) {
    Instance->SetFileImportOptions(c.Options);
    TRef<TFilePlaylistItem> item = Item("/a/song.mp3");
    item->SetAmplification(kUnchanged);
    TRef<IStrings> tags = NewStrings();
    for (const std::string& line : c.Tags) tags->Add(line);
    EXPECT_EQ(Bound(item)->ApplyReplayGain(tags), c.Applied) << c.Name;
    EXPECT_NEAR(item->GetAmplification(), c.Amplification, 1e-4) << c.Name;
  }
}

TEST_F(FileTypeHandlers, CleanTagTextStripsSurroundingWhitespaceOnlyWithTheOption) {
  TRef<TFilePlaylistItem> item = Item("/a/song.mp3");
  Instance->SetFileImportOptions(Bit(fioStripWhitespace));
  EXPECT_EQ(Bound(item)->CleanTagText("  word  "), "word");
  EXPECT_EQ(Bound(item)->CleanTagText("\tTwo  words\r\n"), "Two  words");
  EXPECT_EQ(Bound(item)->CleanTagText(" \t "), "");
  Instance->SetFileImportOptions(0);
  EXPECT_EQ(Bound(item)->CleanTagText("  word  "), "  word  ");
}

// ---- the ".pfmd" side file -------------------------------------------------------------------------

using TPositions = std::map<TCuePositionType, TTimeValue>;

TPositions PositionsOf(IPlaylistItem& iItem) {
  TPositions set;
  for (int t = ptCueIn; t <= ptAnchor; ++t)
    if (TTimeValue p = iItem.GetCuePosition(static_cast<TCuePositionType>(t)); p != 0)
      set[static_cast<TCuePositionType>(t)] = p;
  return set;
}

TEST_F(FileTypeHandlers, PFMDFileSetsCueAndHookPositions) {
  const std::string audio = (Root / "song.mp3").string();
  test::WriteFile(audio + ".pfmd", R"(<?xml version="1.0"?>
<MediaEntry>
  <title>ignored</title>
  <cuePoints>
    <cueIn>1.5</cueIn><fullLevel>2,25</fullLevel><ramp>12</ramp><outro>170</outro>
    <fadeOut>175</fadeOut><next>176.5</next><cueOut>180</cueOut><unknown>9</unknown>
  </cuePoints>
  <otherCuePoints>
    <cueIn>1</cueIn>
    <name>INTRO</name><cueIn>2</cueIn>
    <name>HOOK</name><cueIn>60</cueIn><fadeOut>70</fadeOut><cueOut>72.5</cueOut>
  </otherCuePoints>
</MediaEntry>)");
  TRef<TFilePlaylistItem> item = Item(audio);
  item->SetDuration(200);
  EXPECT_TRUE(Bound(item)->ReadPFMDFile());
  const TPositions expected = {{ptCueIn, 1.5},    {ptFadeIn, 2.25},    {ptRamp1, 12},      {ptOutro, 170},
                               {ptFadeOut, 175},  {ptStartNext, 176.5}, {ptCueOut, 180},    {ptHookIn, 60},
                               {ptHookFade, 70},  {ptHookOut, 72.5}};
  EXPECT_EQ(PositionsOf(*item), expected);
}

TEST_F(FileTypeHandlers, PFMDFileThatCannotBeReadReturnsFalseAndChangesNothing) {
  const std::string audio = (Root / "song.mp3").string();
  const std::map<std::string, std::string> files = {
      {"malformed", "<MediaEntry><cuePoints><cueIn>5</cueIn>"},
      {"other root", "<Media><cuePoints><cueIn>5</cueIn></cuePoints></Media>"},
      {"element where a number belongs", "<MediaEntry><cuePoints><cueIn>5</cueIn><cueOut><x/></cueOut>"
                                         "</cuePoints></MediaEntry>"},
      {"hook under another name only", "<MediaEntry><otherCuePoints><name>END</name><cueIn>5</cueIn>"
                                       "</otherCuePoints></MediaEntry>"},
  };
  for (const auto& [name, text] : files) {
    test::WriteFile(audio + ".pfmd", text);
    TRef<TFilePlaylistItem> item = Item(audio);
    item->SetCuePosition(ptCueIn, 3);
    const bool read = Bound(item)->ReadPFMDFile();
    EXPECT_EQ(read, name == "hook under another name only") << name;
    EXPECT_EQ(PositionsOf(*item), (TPositions{{ptCueIn, 3}})) << name;
  }
  std::filesystem::remove(audio + ".pfmd");
  EXPECT_FALSE(Bound(Item(audio))->ReadPFMDFile()) << "no side file";
}

}  // namespace
}  // namespace tarvok
