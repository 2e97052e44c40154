// Tests of the logging-target base and the text-file target: the stored keys, the item-type and
// region filters, the start and stop lines, overwriting, daily files, names that try to leave their
// folder, and errors reported by the interface list while the next target still runs.
#include "instance/text_file_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "classes/config_values.h"
#include "classes/factory.h"
#include "instance/modules.h"
#include "playlist/template_fixtures.h"
#include "playlist/templates.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

// The later members are built from Fixture, so it has to stay the first one. Its Instance->Now is
// the clock that the tests set by hand, counted in days.
struct FileLog : ::testing::Test {
  test::TTemplateInstance Fixture{{"North", "South", "East"}};
  fs::path Logs = Fixture.Root / "logs";
  TRef<test::TSongItem> Song = Fixture.Song("Song");

  // The target does not create folders, so "logs" has to exist before the first line is written.
  FileLog() {
    fs::create_directories(Logs);
    Song->SetArtist("Band");
  }
  // Takes one key=value pair per line, with "\n" or "\r\n" between them; the text read back uses
  // "\r\n".
  static TRef<IConfigValues> Values(const std::string& iText) {
    TRef<IConfigValues> values = NewConfigValues();
    values->SetText(iText);
    return values;
  }
  // Tests with an interface list pass false for iActive, because the list activates its members
  // itself.
  TRef<TFileLogInterface> Target(const std::string& iConfig, bool iActive = true) {
    TRef<TFileLogInterface> target = MakeRef<TFileLogInterface>(Fixture.Data());
    target->SetConfig(Values(iConfig));
    target->SetActive(iActive);
    return target;
  }
  std::string Path(const std::string& iName) const { return (Logs / iName).string(); }
  // The fixed "uid-1" is what %g shows in a start line.
  void Start(const TRef<TFileLogInterface>& iTarget, const TRef<IPlaylistItem>& iItem, uint8_t iRegion = 0) {
    iTarget->StartLog(TRef<IInterface>(iItem.Get()), iRegion, "uid-1");
  }
  void Start(const TRef<TFileLogInterface>& iTarget) { Start(iTarget, TRef<IPlaylistItem>(Song.Get())); }
  // Walks the whole fixture folder and not just "logs", so a file written outside its folder shows
  // up. Files directly in "config" belong to the fixture and are left out.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(Fixture.Root.Path()))
      if (entry.is_regular_file() && entry.path().parent_path() != Fixture.Root / "config")
        names.push_back(fs::relative(entry.path(), Fixture.Root.Path()).string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FileLog, StoredKeysAndDefaults) {
  TRef<TFileLogInterface> target = Target("");
  // Empty values are written out too, but there is no Regions line while the target has its
  // default, region 0.
  EXPECT_EQ(target->GetConfig()->GetText(),
            "StartFormat=\r\nStopFormat=\r\nFilename=\r\nOverwrite=off\r\nIncludeItemTypes=All\r\nEnabled=on\r\n");
  EXPECT_EQ(target->GetIncludeItemTypes(), TPlaylistItemTypes::All());
  EXPECT_EQ(SetOfByteToString(target->GetRegions()), "0");
  EXPECT_EQ(target->GetCaption(), "Log file ()");

  // A missing key means region 0, while an empty one means no region at all. In "1,x,3" the
  // unreadable part also discards the 1 before it, leaving 3, and 300 is dropped as it does not
  // fit a byte.
  const std::pair<const char*, const char*> regions[] = {
      {"Regions=0, 2-3", "0, 2-3"}, {"Regions=1,x,3", "3"}, {"Regions=", ""}, {"Regions=300", ""}, {"", "0"}};
  for (const auto& [text, expected] : regions)
    EXPECT_EQ(SetOfByteToString(Target(text)->GetRegions()), expected) << text;

  target = Target("Filename=/srv/%Y.log\nIncludeItemTypes=Music,Jingle\nRegions=0, 2-3");
  // The caption shows the name as configured, with its placeholders unexpanded.
  EXPECT_EQ(target->GetCaption(), "Log file (/srv/%Y.log)");
  EXPECT_EQ(target->GetIncludeItemTypes(), (TPlaylistItemTypes{pitMusic, pitJingle}));
  TRef<IConfigValues> saved = target->GetConfig();
  EXPECT_EQ(saved->ReadString("Regions", "?"), "0, 2-3");
  EXPECT_EQ(saved->ReadString("IncludeItemTypes", "?"), "Music,Jingle");
  // Copies carry the regions too.
  auto copy = Supports<ILogInterface>(target->Clone());
  EXPECT_EQ(SetOfByteToString(copy->GetRegions()), "0, 2-3");
  // "-" stands for the empty set, in contrast to a missing key, which gives all types.
  EXPECT_EQ(Target("IncludeItemTypes=-")->GetIncludeItemTypes(), TPlaylistItemTypes{});
}

TEST_F(FileLog, StartAndStopLinesOverTheUpcomingItems) {
  TRef<test::TTestEngine> engine = Fixture.Engine();
  auto playlist = MakeRef<test::TTestPlaybackControl>(Fixture.Data());
  playlist->Add(TRef<IInterface>(Song.Get()));
  playlist->Add(TRef<IInterface>(Fixture.Song("Next").Get()));
  // Song is at index 0 and "Next" at index 1. So %+b gives "Next", while %++b looks beyond the end
  // and gives nothing, which leaves the blank before the final dot in the stop line.
  playlist->NextIndex = 1;
  engine->Playlists.push_back(playlist);

  // Case matters in the placeholders: %M is the month and %m the minute.
  TRef<TFileLogInterface> target = Target("Filename=" + Path("%Y%M%D.log") +
                                          "\nStartFormat=%h:%m:%s start %a - %b (next %+b) %g [%e]"
                                          "\nStopFormat=%h:%m:%s stop %b %e %++b.");
  Start(target);
  // The clock counts days, so seconds are divided by SecsPerDay. From 07:08:09, 200.5 seconds lead
  // to the 07:11:29 of the stop line.
  Fixture.Instance->Now = Fixture.Instance->Now + 200.5 / SecsPerDay;
  // The last argument is what %e shows; a start line has 0 there.
  target->StopLog(TRef<IInterface>(Song.Get()), 0, "uid-1", 200.5);
  EXPECT_EQ(ReadFile(Path("20240305.log")),
            "07:08:09 start Band - Song (next Next) uid-1 [0]\r\n"
            "07:11:29 stop Song 200.5 .\r\n");
}

TEST_F(FileLog, EmptyFormatsWriteNothingAndOverwriteKeepsTheLastLine) {
  TRef<TFileLogInterface> stopOnly = Target("Filename=" + Path("stops.log") + "\nStopFormat=%b stopped");
  Start(stopOnly);
  // An empty format does not even create the file.
  EXPECT_FALSE(fs::exists(Path("stops.log")));
  stopOnly->StopLog(TRef<IInterface>(Song.Get()), 0, "", 1);
  EXPECT_EQ(ReadFile(Path("stops.log")), "Song stopped\r\n");

  TRef<TFileLogInterface> nowPlaying =
      Target("Filename=" + Path("now.txt") + "\nStartFormat=%a - %b\nOverwrite=on");
  Start(nowPlaying);
  Start(nowPlaying, TRef<IPlaylistItem>(Fixture.Song("Second").Get()));
  // With Overwrite on, the second start replaces the first line. The second song has no artist, so
  // the line begins with the blank before the dash.
  EXPECT_EQ(ReadFile(Path("now.txt")), " - Second\r\n");
}

TEST_F(FileLog, DatePlaceholderStartsANewFileAtMidnight) {
  // Half a second before midnight: rounding the time up would already put the line into the next
  // day's file.
  Fixture.Instance->Now = EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 59, 500);
  TRef<TFileLogInterface> target = Target("Filename=" + Path("%Y-%M-%D.log") + "\nStartFormat=%h:%m %b");
  Start(target);
  Fixture.Instance->Now = EncodeDate(2025, 1, 1) + EncodeTime(0, 0, 1, 0);
  // The same target is used again, which shows that the file name is worked out for each line and
  // not once at configuration.
  Start(target);
  EXPECT_EQ(ReadFile(Path("2024-12-31.log")), "23:59 Song\r\n");
  EXPECT_EQ(ReadFile(Path("2025-01-01.log")), "00:00 Song\r\n");
}

TEST_F(FileLog, ItemTypeRegionAndStateFilters) {
  const std::string config = "Filename=" + Path("f.log") + "\nStartFormat=%b\nIncludeItemTypes=Music\nRegions=0, 2-3";
  struct TCase {
    const char* Title;
    TPlaylistItemType Type;
    uint8_t Region;
    bool Enabled;
    bool Active;
    bool Written;
  };
  // Each row that writes nothing differs from the first row in a single condition, so a failure
  // points to one filter.
  const TCase cases[] = {
      {"music in 0", pitMusic, 0, true, true, true},       {"music in 3", pitMusic, 3, true, true, true},
      {"music in 1", pitMusic, 1, true, true, false},      {"jingle in 0", pitJingle, 0, true, true, false},
      {"disabled", pitMusic, 0, false, true, false},       {"inactive", pitMusic, 0, true, false, false},
  };
  for (const TCase& c : cases) {
    // The file's existence is the result, so the one from the previous case has to go first.
    fs::remove(Path("f.log"));
    TRef<TFileLogInterface> target = Target(config, c.Active);
    target->SetEnabled(c.Enabled);
    Start(target, TRef<IPlaylistItem>(Fixture.Song(c.Title, c.Type).Get()), c.Region);
    EXPECT_EQ(fs::exists(Path("f.log")), c.Written) << c.Title;
  }
  // "-" silences the target; a report of something that is no playlist item is passed over.
  TRef<TFileLogInterface> none = Target("Filename=" + Path("f.log") + "\nStartFormat=%b\nIncludeItemTypes=-");
  fs::remove(Path("f.log"));
  Start(none);
  // A string list stands in for an object that is no playlist item.
  none->StartLog(TRef<IInterface>(NewStrings({"x"}).Get()), 0, "");
  EXPECT_FALSE(fs::exists(Path("f.log")));
}

TEST_F(FileLog, TitlesCannotLeadTheFileOutOfItsFolder) {
  TRef<TFileLogInterface> target = Target("Filename=" + Path("%b/%a.log") + "\nStartFormat=%b");
  const std::pair<const char*, const char*> cases[] = {{"../../x", "../../x"}, {"..", ".."}, {"/etc/y", "/etc/y"}};
  for (const auto& [title, artist] : cases) {
    TRef<test::TSongItem> item = Fixture.Song(title);
    item->SetArtist(artist);
    // The title names a folder here, and it is created under its cleaned name because the target
    // would not create it.
    fs::create_directories(Path(SanitizeFileNameValue(title)));
    Start(target, TRef<IPlaylistItem>(item.Get()));
  }
  // Slashes become underscores and a leading dot is replaced: "../../x" turns into "_._.._x" and
  // ".." into "_.". Each value thus stays a single path component.
  EXPECT_EQ(Files(), (std::vector<std::string>{"logs/_./_..log", "logs/_._.._x/_._.._x.log", "logs/_etc_y/_etc_y.log"}));
  // Only the file name is cleaned; the line in the file keeps the title as it is.
  EXPECT_EQ(ReadFile(Path("_._.._x/_._.._x.log")), "../../x\r\n");
}

TEST_F(FileLog, MissingFolderIsALoggingErrorAndTheNextTargetStillRuns) {
  TRef<TLogInterfaceList> list = MakeRef<TLogInterfaceList>(Fixture.Data());
  TRef<TFileLogInterface> broken = Target("Filename=" + Path("missing/x.log") + "\nStartFormat=%b", false);
  TRef<TFileLogInterface> good = Target("Filename=" + Path("good.log") + "\nStartFormat=%b", false);
  // The broken target goes first, so the line in "good.log" proves that its error did not end the
  // round.
  list->Add(TRef<IInterface>(static_cast<ILogInterface*>(broken.Get())));
  list->Add(TRef<IInterface>(static_cast<ILogInterface*>(good.Get())));
  // Both targets were made inactive; activating the list activates them.
  list->SetActive(true);
  list->StartLog(TRef<IInterface>(Song.Get()), 0, "uid");

  EXPECT_EQ(ReadFile(Path("good.log")), "Song\r\n");
  TRef<ILogEntryList> entries = Fixture.Instance->GetLogger()->GetEntries();
  std::vector<std::string> errors;
  // The logger may hold other entries, so only those of the error category are counted.
  for (int i = 0; i < entries->GetCount(); ++i)
    if (entries->GetItem(i)->GetCategory() == lcError) errors.push_back(entries->GetItem(i)->GetMessage());
  ASSERT_EQ(errors.size(), 1u);
  // Finding the text at position 0 means that the message begins with it; the cause from the
  // system follows.
  EXPECT_EQ(errors[0].rfind("Logging error (Log file (" + Path("missing/x.log") + ")): ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("No such file or directory"), std::string::npos) << errors[0];
}

// Registered under a GUID of its own: the registration stays for the rest of the test program.
constexpr TGUID kMarkerGUID = TGUID::Parse("{3C9A51E7-0B2D-4F86-A7E4-6D15C8B2F093}");
void RegisterMarker(IFactory& iFactory) { iFactory.RegisterClass(kMarkerGUID, CreateAdapter<TFileLogInterface>(), 0); }

TEST_F(FileLog, CoreLoggingModuleRegistersTheTargetAndWhatOthersAdd) {
  // The same registration is added twice and has to take effect once, which the count of 1 below
  // checks. Both come before AddModule, which is when they reach the factory.
  AddModuleRegistration("CoreLogging", &RegisterMarker);
  AddModuleRegistration("CoreLogging", &RegisterMarker);
  Fixture.Instance->AddModule(TRef<IModule>(MakeRef<TCoreLoggingModule>(Fixture.Data()).Get()));
  IFactory& factory = *Fixture.Instance->GetFactory();
  ASSERT_EQ(factory.GetClasses(ILogInterface::IID).size(), 1u);
  EXPECT_EQ(factory.GetClasses(ILogInterface::IID)[0]->GetClassID(), "File");
  EXPECT_EQ(factory.GetClasses(kMarkerGUID).size(), 1u);

  // A "Type=File" section of the logging configuration makes the text-file target.
  TRef<TLogInterfaceList> list = MakeRef<TLogInterfaceList>(Fixture.Data());
  TRef<IConfigValuesList> sections = NewConfigValuesList();
  // The Type value is matched with the class ID under which the module registered the target,
  // "File".
  sections->Add(TRef<IInterface>(Values("Type=File\nFilename=" + Path("a.log") + "\nStartFormat=%b").Get()));
  list->SetConfig(sections);
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_TRUE(Supports<IFileLogInterface>(list->GetItem(0)));
}

}  // namespace
}  // namespace tarvok
