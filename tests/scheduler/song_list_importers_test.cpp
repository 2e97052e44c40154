// The song-list imports of both layouts against a SQLite library: what each switch takes over, the
// lines that are skipped, and the bad lines that must not end the import.
#include "scheduler/song_list_importers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/strings.h"
#include "library_file_fixture.h"

namespace tarvok {
namespace {

// Where the lines of a layout keep their values, as the other system writes them.
struct TLayoutFile {
  const char* Name;
  // Number of fields a line of this layout must have. The tests also tell the layouts apart by it:
  // 50 means the newer one.
  size_t Count;
  // Text in field 0 that marks a header line, as opposed to the song number "7" that Line writes
  // there.
  const char* HeaderWord;
  // What the progress indicator is expected to show for a header line: an empty caption in the
  // older layout, "(skipped)" in the newer.
  const char* HeaderCaption;
  // Zero-based positions by value name, each of which must stay below Count. A name missing here
  // is a value the layout does not carry, and Line then drops it.
  std::map<std::string, int> Fields;
  std::function<TRef<TBaseSAM4DBImporter>(const TRef<IInstanceData>&)> Create;
};

// The order matters: the song type test takes the newer layout as kLayouts[1].
const TLayoutFile kLayouts[] = {
    {"older",
     45,
     "ID",
     "",
     {{"file", 1}, {"artist", 14}, {"title", 15}, {"comment", 29}, {"cues", 36}, {"Album", 16}, {"ISRC", 21},
      {"Year", 25}, {"Genre", 26}},
     [](const TRef<IInstanceData>& i) { return TRef<TBaseSAM4DBImporter>(MakeRef<TSAM4DBImporter>(i).Get()); }},
    {"newer",
     50,
     "songID",
     "(skipped)",
     {{"file", 6}, {"artist", 1}, {"title", 2}, {"comment", 34}, {"cues", 41}, {"Album", 21}, {"ISRC", 26},
      {"Year", 30}, {"Genre", 31}, {"Picture", 36}, {"SAM4 Songtype", 9}},
     [](const TRef<IInstanceData>& i) { return TRef<TBaseSAM4DBImporter>(MakeRef<TSAM4NewDBImporter>(i).Get()); }},
};

// Keys of the "SAM4Import" section, which Switch writes one at a time. Tests loop over the list to
// bring all switches to one state.
constexpr const char* kSwitches[] = {"ImportArtist",    "ImportTitle",      "ImportComment", "ImportCueIn",
                                     "ImportRamp",      "ImportFadeOut",    "ImportAttributes", "ImportSongtype"};

class SongListImport : public test::LibraryFileTest {
 protected:
  void SetUp() override {
    LibraryFileTest::SetUp();
    // The library entry that the good lines refer to. Its old title later shows whether an import
    // replaced the title or left it.
    song = AddFile("song.wav", "Old title");
  }

  // A line of the layout: field 0 is "7", the named fields that the layout has hold their values,
  // the rest is empty.
  static std::string Line(const TLayoutFile& iLayout, const std::map<std::string, std::string>& iValues) {
    std::vector<std::string> fields(iLayout.Count);
    fields[0] = "7";
    // Names unknown to the layout are passed over, so the same FullLine serves both layouts
    // although the older has no "Picture" or "SAM4 Songtype".
    for (const auto& [name, value] : iValues)
      if (const auto it = iLayout.Fields.find(name); it != iLayout.Fields.end())
        fields[static_cast<size_t>(it->second)] = value;
    // The comma text puts quotes around a value with a blank, such as "New Title"; the test of the
    // skipped lines searches for those quotes.
    return NewStrings(fields)->GetCommaText();
  }
  // Cue values are in milliseconds, while the items report seconds: c=1500 becomes 1.5 and
  // x=228000 becomes 228.
  std::map<std::string, std::string> FullLine() {
    return {{"file", music + "song.wav"}, {"artist", "The Band"},          {"title", "New Title"},
            {"comment", "Live"},          {"cues", "c=1500 i=12000 f=230000 x=228000"},
            {"Album", "Debut"},           {"ISRC", "GBAYE0000001"},        {"Year", "1999"},
            {"Genre", "Pop"},             {"Picture", "cover.jpg"},        {"SAM4 Songtype", "S"}};
  }
  // Writes to the configuration shared by the whole test, so a switch keeps its value for later
  // imports until it is written again.
  void Switch(const char* iKey, bool iOn) { env.Instance()->GetConfig()->WriteOnOff(ccMain, "SAM4Import", iKey, iOn); }

  struct TResult {
    TRef<IPlaylist> Modified, New;
    std::vector<std::string> Captions;
  };
  // Each call overwrites the same file and starts with new playlists, a new progress object and a
  // new importer, so results of earlier calls do not mix in.
  TResult Import(const TLayoutFile& iLayout, const std::string& iText) {
    const std::string file = Out("songs.csv");
    test::WriteFile(file, iText);
    TResult result{Playlist(), Playlist(), {}};
    // Kept in a local reference because the captions are read from it after the import has ended.
    TRef<test::TCountingProgress> progress = MakeRef<test::TCountingProgress>();
    iLayout.Create(env.Data())->ImportFile(Connection(), file, result.Modified, result.New,
                                           TRef<IProgressIndicator>(progress.Get()));
    result.Captions = progress->Captions;
    // No line of either layout ever makes an item.
    EXPECT_EQ(result.New->GetCount(), 0);
    return result;
  }

  TRef<IPlaylistItem> song;
};

TEST_F(SongListImport, EverySwitchOnTakesOverTheWholeLine) {
  for (const TLayoutFile& layout : kLayouts) {
    SCOPED_TRACE(layout.Name);
    // This test writes no switch and so relies on all of them starting as on. The line ends in a
    // line break here, while other tests leave the last line without one.
    const TResult r = Import(layout, Line(layout, FullLine()) + "\r\n");
    ASSERT_EQ(r.Modified->GetCount(), 1);
    TRef<IPlaylistItem> item = r.Modified->GetItem(0);
    // The same database ID proves that the line was matched to the existing library entry by its
    // file name.
    EXPECT_EQ(item->GetDatabaseID(), song->GetDatabaseID());
    EXPECT_EQ(item->GetArtist(), "The Band");
    EXPECT_EQ(item->GetTitle(), "New Title");
    EXPECT_EQ(item->GetComment(), "Live");
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 1.5);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 12);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 230);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptStartNext), 228);
    TRef<IStrings> attributes = item->GetAttributes();
    EXPECT_EQ(attributes->GetValue("Album"), "Debut");
    EXPECT_EQ(attributes->GetValue("ISRC"), "GBAYE0000001");
    EXPECT_EQ(attributes->GetValue("Year"), "1999");
    EXPECT_EQ(attributes->GetValue("Genre"), "Pop");
    const bool newer = layout.Count == 50;
    EXPECT_EQ(attributes->GetValue("Picture"), newer ? "cover.jpg" : "");
    EXPECT_EQ(attributes->GetValue("SAM4 Songtype"), newer ? "S" : "");
    // The caption is field 1 whatever it holds: the file name in the older layout, the artist in the newer.
    EXPECT_EQ(r.Captions, std::vector<std::string>{newer ? "The Band" : music + "song.wav"});
  }
}

TEST_F(SongListImport, EachSwitchKeepsItsPartOut) {
  const struct {
    std::vector<const char*> Off;
    std::string Cues;
    // Expected positions in seconds, where 0 stands for a cue that was not set. With "xf=100 f=200
    // c=7 c=9" the first "f=" sits inside "xf=", giving 100 ms or 0.1, and the first "c=" gives
    // 0.007. ImportFadeOut governs both "f" and "x", so switching it off leaves FadeOut and
    // StartNext at 0.
    double CueIn, Ramp1, FadeOut, StartNext;
  } cases[] = {
      {{}, "c=1500 f=230000", 1.5, 0, 230, 0},
      {{"ImportFadeOut"}, "c=1500 f=230000 x=228000", 1.5, 0, 0, 0},
      {{"ImportCueIn", "ImportRamp"}, "c=1500 i=12000 f=230000", 0, 0, 230, 0},
      // The first match of a key counts, wherever it stands in the text.
      {{}, "xf=100 f=200 c=7 c=9", 0.007, 0, 0.1, 0},
      // A number past 32 bits is no position; the other keys still count.
      {{}, "c=99999999999 f=230000", 0, 0, 230, 0},
  };
  for (const TLayoutFile& layout : kLayouts)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(layout.Name) + " " + c.Cues);
      // All switches go on first, because the previous case may have left some off.
      for (const char* key : kSwitches) Switch(key, true);
      for (const char* key : c.Off) Switch(key, false);
      std::map<std::string, std::string> values = FullLine();
      values["cues"] = c.Cues;
      const TResult r = Import(layout, Line(layout, values));
      ASSERT_EQ(r.Modified->GetCount(), 1);
      TRef<IPlaylistItem> item = r.Modified->GetItem(0);
      EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), c.CueIn);
      EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), c.Ramp1);
      EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), c.FadeOut);
      EXPECT_DOUBLE_EQ(item->GetCuePosition(ptStartNext), c.StartNext);
    }
}

TEST_F(SongListImport, EverySwitchOffLeavesTheItemAlone) {
  for (const char* key : kSwitches) Switch(key, false);
  for (const TLayoutFile& layout : kLayouts) {
    SCOPED_TRACE(layout.Name);
    const TResult r = Import(layout, Line(layout, FullLine()));
    // A matched item enters the modified list only when something was taken over from its line.
    EXPECT_EQ(r.Modified->GetCount(), 0);
    const std::string field1 = layout.Count == 50 ? "The Band" : music + "song.wav";
    // The caption is still reported, which shows that the line was read and not dropped early.
    EXPECT_EQ(r.Captions, std::vector<std::string>{field1});
  }
  // Switched off one by one, each part stays out alone: the attributes without the song type.
  Switch("ImportSongtype", true);
  // Only the newer layout has a song type field, so the older one could not show this switch
  // working alone.
  const TResult r = Import(kLayouts[1], Line(kLayouts[1], FullLine()));
  ASSERT_EQ(r.Modified->GetCount(), 1);
  EXPECT_EQ(r.Modified->GetItem(0)->GetAttributes()->GetValue("SAM4 Songtype"), "S");
  EXPECT_EQ(r.Modified->GetItem(0)->GetAttributes()->GetValue("Album"), "");
  EXPECT_EQ(r.Modified->GetItem(0)->GetTitle(), "Old title");
}

TEST_F(SongListImport, LinesThatAreNoSongOfTheLibraryAreSkipped) {
  for (const TLayoutFile& layout : kLayouts) {
    SCOPED_TRACE(layout.Name);
    std::map<std::string, std::string> unknown = FullLine();
    unknown["file"] = music + "elsewhere.wav";
    // The title's quotes left out, or only the closing one.
    std::string spacedLine = Line(layout, FullLine());
    // The 11 characters are the nine of the title and its two quotes. Without quotes the blank
    // separates fields, so the line has one too many: 46 instead of 45, or 51 instead of 50.
    spacedLine.replace(spacedLine.find("\"New Title\""), 11, "New Title");
    std::string openLine = Line(layout, FullLine());
    // The open quote takes in the commas after it, so the rest of the line becomes one field and
    // the count falls short.
    openLine.replace(openLine.find("\"New Title\""), 11, "\"New Title");
    // The header has the full number of fields, so it is recognised by its first word and not
    // rejected for its column count.
    std::vector<std::string> header(layout.Count, "Name");
    header[0] = layout.HeaderWord;
    std::vector<std::string> shortLine(layout.Count - 1);
    // The file name is one the library knows, which leaves the missing field as the reason for
    // skipping the line.
    shortLine[static_cast<size_t>(layout.Fields.at("file"))] = music + "song.wav";
    const struct {
      const char* What;
      std::string Line;
      std::string Caption;
    } cases[] = {
        {"header", NewStrings(header)->GetCommaText(), layout.HeaderCaption},
        {"unknown file", Line(layout, unknown), ""},
        {"one field short", NewStrings(shortLine)->GetCommaText(), "[wrong column count]"},
        {"unquoted blank", spacedLine, "[wrong column count]"},
        {"quote never closed", openLine, "[wrong column count]"},
        {"empty", "", "[wrong column count]"},
    };
    // All lines go into one file, so a bad line that ended the import or swallowed the next one
    // would change the captions that follow.
    std::string text;
    std::vector<std::string> captions;
    for (const auto& c : cases) {
      text += c.Line + "\r\n";
      captions.push_back(c.Caption);
    }
    // A good line after them all is still read.
    text += Line(layout, FullLine());
    captions.push_back(layout.Count == 50 ? "The Band" : music + "song.wav");
    const TResult r = Import(layout, text);
    // One caption per line, in file order, including the empty ones.
    EXPECT_EQ(r.Captions, captions);
    EXPECT_EQ(Titles(r.Modified), std::vector<std::string>{"New Title"});
  }
}

}  // namespace
}  // namespace tarvok
