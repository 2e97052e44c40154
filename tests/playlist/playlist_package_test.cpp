// Tests of the exported playlist package: what the export copies and writes (checked by xmllint and
// sha256sum), the import from another folder, the skip, retry and abort of failed copies, and
// stored names that would lead out of the package.
#include "playlist/playlist_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/sxml.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/import_fixtures.h"
#include "playlist/region_container_item.h"
#include "playlist/stream_items.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

struct PlaylistPackage : test::TImportTest {
  std::string Package;  // the package folder, with its delimiter

  void SetUp() override {
    TImportTest::SetUp();
    Factory().RegisterClass(IPlaylistItem::IID, CreateAdapter<TRegionContainerPlaylistItem>(), 0);
    Factory().RegisterClass(IPlaylistItem::IID, CreateAdapter<TStreamPlaylistItem>(), 0);
    Package = (Root / "package").string() + "/";
    fs::create_directories(Package);
  }

  // A file item of iPath with a database reference; the file is written with its own path as content.
  TRef<IPlaylistItem> File(const std::string& iPath, bool iWrite = true) {
    if (iWrite) {
      fs::create_directories(fs::path(iPath).parent_path());
      test::WriteFile(iPath, "audio of " + iPath);
    }
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Data());
    item->SetTitle(fs::path(iPath).filename().string());
    item->SetFilename(iPath);
    item->SetDatabase("memory");
    item->SetDatabaseID("42");
    return TRef<IPlaylistItem>(item.Get());
  }
  std::string Source(const std::string& iName) { return (Root / "sources" / iName).string(); }
  TRef<IPlaylist> Playlist(const std::vector<TRef<IPlaylistItem>>& iItems) {
    TRef<IPlaylist> playlist = MakeRef<TPlaylist>(Data());
    for (const TRef<IPlaylistItem>& item : iItems) playlist->Add(TRef<IInterface>(item.Get()));
    return playlist;
  }
  void Export(const TRef<IPlaylist>& iPlaylist, const TRef<IProgressIndicator>& iProgress = nullptr) {
    MakeRef<TQZPEPlaylistExporter>(Data())->SavePlaylist(iPlaylist, Package + "show.qzpe", iProgress);
  }
  TRef<IPlaylist> Import(const std::string& iFilename, TRef<IStrings>* oWarnings = nullptr) {
    TRef<TQZPEPlaylistImporter> importer = MakeRef<TQZPEPlaylistImporter>(Data());
    TRef<IPlaylist> playlist = importer->LoadPlaylist(iFilename, nullptr, nullptr);
    if (oWarnings) *oWarnings = importer->GetWarnings();
    return playlist;
  }
  std::set<std::string> PackageFiles() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Package)) names.insert(entry.path().filename().string());
    return names;
  }
  // The lines xmllint prints for the expression.
  std::vector<std::string> XPath(const std::string& iFile, const std::string& iExpression) {
    test::TProgramResult lint = test::RunProgram({"xmllint", "--xpath", iExpression, iFile});
    EXPECT_TRUE(lint.started) << "xmllint is missing: scripts/install-deps installs libxml2-utils";
    return SplitTextLines(lint.out);
  }
  std::string Sha256(const std::string& iFile) {
    test::TProgramResult sum = test::RunProgram({"sha256sum", iFile});
    EXPECT_TRUE(sum.started) << "sha256sum is missing: scripts/install-deps installs coreutils";
    EXPECT_EQ(sum.exitCode, 0) << sum.err;
    return sum.out.substr(0, 64);
  }
};

// Every file name of a playlist, at any depth, in the order the items stand.
std::vector<std::string> Filenames(const TRef<IPlaylist>& iPlaylist) {
  std::vector<std::string> names;
  std::function<void(const TRef<IPlaylist>&)> walk = [&](const TRef<IPlaylist>& iList) {
    for (int i = 0; i < iList->GetCount(); ++i) {
      TRef<IPlaylistItem> item = iList->GetItem(i);
      if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(item)) names.push_back(file->GetFilename());
      if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(item))
        walk(container->GetPlaylist());
      if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(item)) {
        for (int region : {2, 5}) walk(regions->GetContent(static_cast<uint8_t>(region)));
        if (TRef<IFilePlaylistItem> filler = Supports<IFilePlaylistItem>(regions->GetFiller()))
          names.push_back(filler->GetFilename());
      }
    }
  };
  walk(iPlaylist);
  return names;
}

// Every kind of place a file can stand: twice the same file, two files of one name in different
// folders, a file of the package folder, a container, regions 2 and 5 with a filler, and a network
// file and stream.
TEST_F(PlaylistPackage, ExportCopiesEachFileOnceAndNamesItsCopy) {
  TRef<IPlaylistItem> container = TRef<IPlaylistItem>(MakeRef<TContainerPlaylistItem>(Data()).Get());
  container->SetDatabaseID("7");
  Supports<IContainerPlaylistItem>(container)->GetPlaylist()->Add(TRef<IInterface>(File(Source("c/inner.mp3")).Get()));
  TRef<TRegionContainerPlaylistItem> regions = MakeRef<TRegionContainerPlaylistItem>(Data());
  regions->GetContent(2)->Add(TRef<IInterface>(File(Source("d/r2.mp3")).Get()));
  regions->GetContent(5)->Add(TRef<IInterface>(File(Source("d/r5.mp3")).Get()));
  regions->SetFiller(File(Source("e/bed.mp3")));
  TRef<TStreamPlaylistItem> stream = MakeRef<TStreamPlaylistItem>(Data());
  stream->SetURL("http://radio.example/live");
  stream->SetDatabaseID("9");
  TRef<IPlaylist> playlist = Playlist({File(Source("a/x.mp3")), File(Source("a/x.mp3")), File(Source("b/x.mp3")),
                                       File(Package + "in.mp3"), container,
                                       TRef<IPlaylistItem>(regions.Get()),
                                       File("http://radio.example/x.mp3", false),
                                       TRef<IPlaylistItem>(stream.Get())});
  const std::vector<std::string> before = Filenames(playlist);
  auto progress = MakeRef<test::TRecordingProgress>();
  Export(playlist, TRef<IProgressIndicator>(progress.Get()));

  // The second x.mp3 gets a name of its own, and each item names the copy of its own file.
  const std::string file = Package + "show.qzpe";
  EXPECT_EQ(XPath(file, "//Filename/text()"),
            (std::vector<std::string>{"x.mp3", "x.mp3", "x (2).mp3", "in.mp3", "inner.mp3", "r2.mp3", "r5.mp3",
                                      "bed.mp3", "http://radio.example/x.mp3"}));
  EXPECT_EQ(XPath(file, "//URL/text()"), (std::vector<std::string>{"http://radio.example/live"}));
  EXPECT_EQ(XPath(file, "count(//Database|//DatabaseID)"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(PackageFiles(), (std::set<std::string>{"show.qzpe", "x.mp3", "x (2).mp3", "in.mp3", "inner.mp3",
                                                   "r2.mp3", "r5.mp3", "bed.mp3"}));
  const std::pair<std::string, std::string> copies[] = {{"a/x.mp3", "x.mp3"},      {"b/x.mp3", "x (2).mp3"},
                                                        {"c/inner.mp3", "inner.mp3"}, {"d/r2.mp3", "r2.mp3"},
                                                        {"d/r5.mp3", "r5.mp3"},    {"e/bed.mp3", "bed.mp3"}};
  for (const auto& [source, copy] : copies) EXPECT_EQ(Sha256(Package + copy), Sha256(Source(source))) << copy;
  EXPECT_EQ(progress->Calls, (std::vector<std::string>{"max 6", "start", "stop"}));

  // The playlist itself keeps its names and database references.
  EXPECT_EQ(Filenames(playlist), before);
  EXPECT_EQ(playlist->GetItem(0)->GetDatabaseID(), "42");
  EXPECT_EQ(Supports<IFilePlaylistItem>(regions->GetFiller())->GetFilename(), Source("e/bed.mp3"));

  // Moved elsewhere, the package's items name the files beside it; network names stay.
  const std::string moved = (Root / "elsewhere").string() + "/";
  fs::rename(Package, moved);
  EXPECT_EQ(Filenames(Import(moved + "show.qzpe")),
            (std::vector<std::string>{moved + "x.mp3", moved + "x.mp3", moved + "x (2).mp3", moved + "in.mp3",
                                      moved + "inner.mp3", moved + "r2.mp3", moved + "r5.mp3", moved + "bed.mp3",
                                      "http://radio.example/x.mp3"}));
}

// Stored names that lead out of the package keep only their last part; one without a last part
// names nothing, with a warning. Database references are dropped on reading too.
TEST_F(PlaylistPackage, ImportKeepsEveryFileInsideThePackage) {
  const std::string names[] = {"../../etc/passwd", "/srv/music/y.mp3", "C:\\Music\\z.mp3", "sub/..", "", "w.mp3"};
  std::string xml = "<Playlist>";
  for (const std::string& name : names)
    xml += "<PlaylistItem Class=\"File\"><Filename>" + name +
           "</Filename><Database>memory</Database><DatabaseID>3</DatabaseID></PlaylistItem>";
  xml += "</Playlist>";
  TRef<IStrings> warnings;
  TRef<IPlaylist> playlist = Import(Write("hand.qzpe", xml), &warnings);
  const std::string folder = Root.Path().string() + "/";
  EXPECT_EQ(Filenames(playlist), (std::vector<std::string>{folder + "passwd", folder + "y.mp3", folder + "z.mp3", "",
                                                           "", folder + "w.mp3"}));
  for (int i = 0; i < playlist->GetCount(); ++i) EXPECT_EQ(playlist->GetItem(i)->GetDatabaseID(), "") << i;
  ASSERT_EQ(warnings->GetCount(), 1);
  EXPECT_NE(warnings->GetItem(0).find("\"sub/..\" names no file of the package"), std::string::npos);

  // A broken package raises the XML error as it stands.
  const std::string broken = Write("broken.qzpe", "<Playlist><PlaylistItem");
  const std::string parseError = test::ErrorOf([&] { CreateXMLDocFromFile(broken); });
  EXPECT_EQ(test::ErrorOf([&] { Import(broken); }), parseError);
  EXPECT_NE(parseError, "(no error)");
}

// Answers SkipRetryAbort from a script and runs a repair before answering.
class TScriptedProgress : public test::TRecordingProgress {
 public:
  TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) override {
    Calls.push_back("ask " + iMessage);
    if (Repair) Repair();
    TSkipRetryAbort answer = Answers.empty() ? srtAbort : Answers.front();
    if (!Answers.empty()) Answers.erase(Answers.begin());
    return answer;
  }
  std::vector<TSkipRetryAbort> Answers;
  std::function<void()> Repair;
};

TEST_F(PlaylistPackage, FailedCopiesAreSkippedRetriedOrAbortTheExport) {
  // a.mp3 is missing at first; b.mp3 meets a folder of its name in the package, which no copy replaces.
  const std::string missing = Source("a.mp3");
  TRef<IPlaylist> playlist = Playlist({File(missing, false), File(Source("b.mp3"))});
  const std::string blocked = Package + "b.mp3";
  struct Case {
    std::string Name;
    std::vector<TSkipRetryAbort> Answers;
    bool RepairFirst;  // the first question comes after the missing file was written
    std::set<std::string> Files;
    bool Aborted;
  };
  const Case cases[] = {
      {"skip both", {srtSkip, srtSkip}, false, {"show.qzpe", "b.mp3"}, false},
      {"retry after repair, then skip", {srtRetry, srtSkip}, true, {"show.qzpe", "a.mp3", "b.mp3"}, false},
      {"abort at the first", {srtAbort}, false, {"b.mp3"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Package);
    fs::create_directories(blocked + "/keep");
    fs::remove(missing);
    auto progress = MakeRef<TScriptedProgress>();
    progress->Answers = c.Answers;
    if (c.RepairFirst) progress->Repair = [&] { test::WriteFile(missing, "late audio"); };
    const std::string error = test::ErrorOf([&] { Export(playlist, TRef<IProgressIndicator>(progress.Get())); });
    EXPECT_EQ(error, c.Aborted ? "Process aborted." : "(no error)");
    EXPECT_EQ(PackageFiles(), c.Files);
    ASSERT_GE(progress->Calls.size(), 3u);
    EXPECT_EQ(progress->Calls[2],
              "ask Error copying " + missing + " to " + Package + "a.mp3: No such file or directory");
    EXPECT_EQ(progress->Calls.back(), "stop");
    if (c.Aborted) continue;
    EXPECT_EQ(progress->Calls[3], "ask Error copying " + Source("b.mp3") + " to " + blocked + ": Is a directory");
    // Skipped files are simply missing beside the package; their items still name them.
    EXPECT_EQ(XPath(Package + "show.qzpe", "//Filename/text()"), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_TRUE(fs::is_directory(blocked));
  }
}

}  // namespace
}  // namespace tarvok
