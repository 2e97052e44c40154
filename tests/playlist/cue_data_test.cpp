// Tests of cue data: the stored form of track markers with the older "Marker" elements, failed
// loads, the parameters text and the import of CUE sheets.
#include "playlist/cue_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "classes/list_fixtures.h"
#include "classes/persistent_storage.h"
#include "classes/run_tool.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TCollector;
using test::TListInstance;

// Drives cue lists through their public calls and compares what they hold as plain text. The
// fixture gives a test an instance with its own dispatcher, a collector that records change
// messages and a temporary folder for sheets. Tests fill a list with Add, LoadFromXML, Load or
// LoadFromCueSheet, flatten it with Markers and match the strings. Messages arrive through the
// dispatcher, so a test calls Quiesce before it reads the collector. Instance must stay declared
// before Collector, whose initializer uses the instance's dispatcher.
struct CueData : ::testing::Test {
  TRef<TListInstance> Instance = MakeRef<TListInstance>();
  TCollector Collector{Instance->GetMessageDispatcher().Get()};
  test::TempDir Dir;

  CueData() {
    // The same class is registered under two interfaces: as a cue data item, and as an addable
    // one, which MarkersDescribeThemselves creates through the factory.
    Instance->Factory().RegisterClass(ICueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);
    Instance->Factory().RegisterClass(IAddableCueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);
  }
  void TearDown() override {
    // The order matters: the collector stops listening first, then messages still queued are
    // worked off, and only then does the dispatcher stop.
    Collector.Stop();
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->StopDispatcher();
  }

  TRef<TTrackCueDataItem> Track(double iPosition, const std::string& iArtist, const std::string& iTitle) {
    TRef<TTrackCueDataItem> track = MakeRef<TTrackCueDataItem>(Instance, iPosition);
    track->SetArtist(iArtist);
    track->SetTitle(iTitle);
    return track;
  }
  // "position|artist|title|filename|id" per marker.
  static std::vector<std::string> Markers(const TRef<ICueData>& iList) {
    // The position is printed with four decimals, enough to tell a time counted in 1/75 s from one
    // rounded to milliseconds: 205.4933 against 205.493.
    std::vector<std::string> markers;
    for (int i = 0; i < iList->GetCount(); ++i) {
      TRef<ITrackCueDataItem> t = Supports<ITrackCueDataItem>(iList->GetItem(i));
      // An item that is no track marker shows up as "?", so a wrong type fails the comparison
      // instead of ending the test on a null reference.
      if (!t) {
        markers.push_back("?");
        continue;
      }
      char position[32];
      std::snprintf(position, sizeof position, "%.4f", t->GetPosition());
      markers.push_back(std::string(position) + "|" + t->GetArtist() + "|" + t->GetTitle() + "|" + t->GetFilename() +
                        "|" + t->GetDatabaseID());
    }
    return markers;
  }
  std::string Sheet(const std::string& iName, const std::string& iBytes) {
    const std::string path = (Dir / iName).string();
    test::WriteFile(path, iBytes);
    return path;
  }
};

// Positions are stored with three decimals. A field at its default is left out, so the second
// marker, at 0 and with empty texts, shrinks to its Class attribute.
constexpr const char* kStoredXML =
    "<CueData>"
    "<CueDataItem Class=\"Track\" Position=\"205.493\">"
    "<Title>Intro</Title><Artist>X</Artist><Filename>C:\\Music\\x.mp3</Filename><DatabaseID>42</DatabaseID>"
    "</CueDataItem>"
    "<CueDataItem Class=\"Track\"/>"
    "</CueData>";

TEST_F(CueData, StoredFormOfTrackMarkers) {
  TRef<TCueData> list = MakeRef<TCueData>(Instance);
  TRef<TTrackCueDataItem> first = Track(205.4933, "X", "Intro");
  first->SetFilename("C:\\Music\\x.mp3");
  first->SetDatabaseID("42");
  list->Add(first);
  list->Add(MakeRef<TTrackCueDataItem>(Instance));
  EXPECT_EQ(list->GetXML(false), kStoredXML);

  TRef<TCueData> back = MakeRef<TCueData>(Instance);
  back->LoadFromXML(CreateXMLDocFromXML(kStoredXML)->GetDocumentElement());
  // The text form costs precision: 205.4933 was written as 205.493 and comes back as 205.4930. A
  // second save then gives the same text again.
  EXPECT_EQ(Markers(back), (std::vector<std::string>{"205.4930|X|Intro|C:\\Music\\x.mp3|42", "0.0000||||"}));
  EXPECT_EQ(back->GetXML(false), kStoredXML);
  // Two markers make 0 and 1 the valid indexes, so 2 and -1 are the nearest ones outside at either
  // end.
  EXPECT_THROW(back->GetItem(2), ERangeError);
  EXPECT_THROW(back->GetItem(-1), ERangeError);

  TRef<TCueData> tree = MakeRef<TCueData>(Instance);
  tree->Load(list->Save(0));
  // The value tree is not rounded as the XML is. The list still holds 205.4933, and Markers would
  // show 205.4930 if the tree kept only three decimals.
  EXPECT_EQ(Markers(tree), Markers(list));
  EXPECT_EQ(tree->GetXML(false), list->GetXML(false));
}

TEST_F(CueData, OlderMarkerElementsAreSkippedAndUnknownClassesFailWithTheListUnchanged) {
  TRef<TCueData> list = MakeRef<TCueData>(Instance);
  list->LoadFromXML(CreateXMLDocFromXML("<CueData>"
                                        "<CueDataItem Class=\"Marker\" Position=\"1.000\" Type=\"ptCueIn\"/>"
                                        "<CueDataItem Class=\"Track\" Position=\"2.000\"><Title>T</Title></CueDataItem>"
                                        "</CueData>")
                        ->GetDocumentElement());
  // Only the Track element is left. The Marker element before it is passed over without an error
  // and leaves no empty place in the list.
  EXPECT_EQ(Markers(list), std::vector<std::string>{"2.0000||T||"});

  list->AddObserver(Collector.Handle());
  const std::string before = list->GetXML(false);
  // In the first text a valid Track comes before the unknown class, so a load that added markers
  // as it read them would leave the list changed. The other two show that class names are
  // case-sensitive and that a missing Class attribute counts as unknown.
  for (const char* xml : {"<CueData><CueDataItem Class=\"Track\"/><CueDataItem Class=\"EOFWarning\"/></CueData>",
                          "<CueData><CueDataItem Class=\"track\"/></CueData>", "<CueData><CueDataItem/></CueData>"}) {
    SCOPED_TRACE(xml);
    try {
      list->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement());
      ADD_FAILURE() << "loaded";
    } catch (const EMessage& e) {
      EXPECT_NE(std::string(e.what()).find("Unknown class: "), std::string::npos) << e.what();
    }
    EXPECT_EQ(list->GetXML(false), before);
  }
  // The value-tree form follows the same rules.
  TRef<TCueData> tree = MakeRef<TCueData>(Instance);
  tree->Load(list->Save(0));
  EXPECT_EQ(Markers(tree), Markers(list));
}

TEST_F(CueData, MarkersDescribeThemselves) {
  struct Case {
    const char* Artist;
    const char* Title;
    const char* Parameters;
  };
  // The separator appears only when both artist and title are present; one alone stands without a
  // dash.
  const Case cases[] = {{"A", "T", "A - T"}, {"", "T", "T"}, {"A", "", "A"}, {"", "", ""}};
  for (const Case& c : cases) EXPECT_EQ(Track(0, c.Artist, c.Title)->GetParameters(), c.Parameters) << c.Parameters;

  TRef<TTrackCueDataItem> track = MakeRef<TTrackCueDataItem>(Instance, 12.5);
  EXPECT_EQ(track->GetPosition(), 12.5);  // the position given survives the field defaults
  EXPECT_EQ(track->GetDescription(), "Track Marker");
  EXPECT_EQ(track->GetObjectClassID(), "Track");
  EXPECT_EQ(TTrackCueDataItem::GetClassTypeDescription("TTrackCueDataItem"), "Cue data item");
  // The base item has no artist or title to show, so its parameters text is empty.
  EXPECT_EQ(MakeRef<TBaseCueDataItem>(Instance)->GetParameters(), "");
  // Registered as a marker users may add.
  TRef<ICueDataItem> addable = Supports<ICueDataItem>(Instance->Factory().CreateObject(IAddableCueDataItem::IID, 0));
  ASSERT_TRUE(addable);
  EXPECT_EQ(addable->GetDescription(), "Track Marker");
}

TEST_F(CueData, CueSheetLinesBecomeTrackMarkers) {
  struct Case {
    const char* Name;
    const char* Text;
    std::vector<std::string> Markers;
  };
  // An index time is minutes:seconds:frames with 75 frames to the second: 03:25:37 gives 3*60 + 25
  // + 37/75 = 205.4933, and 120:00:74 gives 7200 + 74/75 = 7200.9867. Minutes may therefore run
  // past 59 and take three digits.
  const Case cases[] = {
      {"two tracks, the second untitled",
       "  TRACK 01 AUDIO\n    TITLE \"Intro\"\n    PERFORMER \"X\"\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 01 03:25:37\n",
       {"0.0000|X|Intro||", "205.4933||||"}},
      {"a TRACK line without leading white space starts no marker",
       "TRACK 01 AUDIO\n  TITLE \"Lost\"\n  INDEX 01 01:00:00\n",
       {}},
      {"a missing INDEX 01 leaves the marker at 0; pregaps and other indexes are ignored",
       "  TRACK 01 AUDIO\n    INDEX 00 00:10:00\n    INDEX 02 00:20:00\n    TITLE \"A\"\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:30:00\n    INDEX 01 00:31:15\n",
       {"0.0000||A||", "31.2000||||"}},
      {"disc lines before the first track set nothing, even indented ones",
       "TITLE \"Disc\"\nPERFORMER \"Band\"\n  TITLE \"Indented disc\"\n  REM ID \"x\"\n"
       "  TRACK 01 AUDIO\n    REM FILENAME \"C:\\a b\\c.mp3\"\n    REM ID \"id-7\"\n",
       {"0.0000|||C:\\a b\\c.mp3|id-7"}},
      {"a title with quotes ends at the last quote; CR LF and CR line ends",
       "  TRACK 01 AUDIO\r\n    TITLE \"Say \"Hi\" now\" \r\n    PERFORMER \"\"\r  TRACK 02 AUDIO\r    INDEX 01 120:00:74",
       {"0.0000||Say \"Hi\" now||", "7200.9867||||"}},
      {"no TRACK lines: an empty list", "REM just a comment\nFILE \"a.wav\" WAVE\n", {}},
      {"data tracks start no marker", "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TCueData> list = MakeRef<TCueData>(Instance);
    // The old marker proves that an import replaces the contents. This also holds for sheets
    // without audio tracks, which must leave the list empty.
    list->Add(Track(1, "old", "old"));
    list->LoadFromCueSheet(Sheet("sheet.cue", c.Text));
    EXPECT_EQ(Markers(list), c.Markers);
  }
}

// NUL and control characters of a sheet are kept visible: a saved list holds what the sheet held.
TEST_F(CueData, ControlCharactersOfASheetSurviveASave) {
  TRef<TCueData> list = MakeRef<TCueData>(Instance);
  // The length of 53 is given because the text contains a NUL; built from the bare literal, the
  // string would end after "ab". It has to be counted again whenever the text changes.
  list->LoadFromCueSheet(
      Sheet("controls.cue", std::string("  TRACK 01 AUDIO\n    TITLE \"{A\x02}\"\n    REM ID \"ab\0cd\"\n", 53)));
  // Byte 0x02 becomes U+2402 and NUL becomes U+2400, the visible symbols for these controls, here
  // in UTF-8. The literal is split before "cd" because c and d are hex digits and would be read as
  // part of the \x80 escape.
  const std::vector<std::string> expected{"0.0000||{A\xE2\x90\x82}||ab\xE2\x90\x80" "cd"};
  EXPECT_EQ(Markers(list), expected);
  TRef<TCueData> back = MakeRef<TCueData>(Instance);
  back->LoadFromXML(CreateXMLDocFromXML(list->GetXML(true))->GetDocumentElement());
  EXPECT_EQ(Markers(back), expected);
}

TEST_F(CueData, ASheetFromARipperGivesTheTrackStartsCuebreakpointsPrints) {
  const std::string path = std::string(TARVOK_TEST_DATA) + "/playlist/ripper.cue";  // Windows-1252, CR LF
  TRef<TCueData> list = MakeRef<TCueData>(Instance);
  list->AddObserver(Collector.Handle());
  list->LoadFromCueSheet(path);
  // The expected names are UTF-8, so the import has to convert the sheet's Windows-1252 bytes.
  EXPECT_EQ(Markers(list), (std::vector<std::string>{
                               "0.0000|Björk|Opening|C:\\Music\\Björk\\Opening.mp3|",
                               "254.1333|Sébastien Tellier|Señorita (Live)||",
                               "543.0000|Motörhead|Crème brûlée||db-4711",
                               "3779.9867||Outro||",
                           }));
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  // Four markers were read but one message is expected, so the whole import has to count as a
  // single update.
  EXPECT_EQ(Collector.Take(), std::vector<std::string>{"LIST_CHANGE " + std::to_string(cdListStructure)});

  // cuebreakpoints prints where each track after the first starts, as m:ss.ff (75 frames a second).
  test::TToolResult r = test::RunTool({"cuebreakpoints", path});
  // A missing tool fails the test rather than skipping it, so cuetools is needed wherever these
  // tests run.
  ASSERT_TRUE(r.started) << "cuebreakpoints (cuetools) is not installed";
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::vector<double> breakpoints;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    int minutes = 0, seconds = 0, frames = 0;
    // A line that does not give all three numbers stops the test, so other output of the tool
    // cannot pass as a breakpoint. 4:14.10 becomes 4*60 + 14 + 10/75 = 254.1333, the second
    // marker.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d.%d", &minutes, &seconds, &frames), 3) << line;
    breakpoints.push_back(minutes * 60 + seconds + frames / 75.0);
  }
  // The first track has no breakpoint, so n lines stand for n + 1 markers. Checking this first
  // keeps the index i + 1 below within the list.
  ASSERT_EQ(breakpoints.size() + 1, static_cast<size_t>(list->GetCount()));
  for (size_t i = 0; i < breakpoints.size(); ++i)
    EXPECT_NEAR(list->GetItem(static_cast<int>(i) + 1)->GetPosition(), breakpoints[i], 1e-9) << i;
}

TEST_F(CueData, AnUnreadableSheetRaisesBeforeTheListIsTouched) {
  TRef<TCueData> list = MakeRef<TCueData>(Instance);
  list->Add(Track(1, "kept", "kept"));
  // The observer is added after the "kept" marker, because the test expects no message at all and
  // that Add is not part of what it checks.
  list->AddObserver(Collector.Handle());
  EXPECT_THROW(list->LoadFromCueSheet((Dir / "missing.cue").string()), EOSError);
  EXPECT_THROW(list->LoadFromCueSheet(Dir.Path().string()), EOSError);  // a folder
  EXPECT_EQ(Markers(list), std::vector<std::string>{"1.0000|kept|kept||"});
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  // Silence proves something only after Quiesce, since a message might otherwise still be on its
  // way.
  EXPECT_TRUE(Collector.Take().empty());
}

TEST_F(CueData, AnOwningListMakesTheImportedMarkersItsOwn) {
  // The second argument makes the list an owning one.
  TRef<TCueData> list = MakeRef<TCueData>(Instance, true);
  list->LoadFromCueSheet(Sheet("one.cue", "  TRACK 01 AUDIO\n    INDEX 01 00:01:00\n"));
  ASSERT_EQ(list->GetCount(), 1);
  // Raw pointers are compared, so the cast names the way to the IInterface base, through
  // IPersistentList.
  EXPECT_EQ(list->GetItem(0)->GetOwner().Get(), static_cast<IInterface*>(static_cast<IPersistentList*>(list.Get())));
}

}  // namespace
}  // namespace tarvok
