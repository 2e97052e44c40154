// Tests of the playlist open and save dialogs through a file-dialog provider that answers without a
// window: the entries and the importer each one picks, the remembered entry and folder, cancelling,
// loading into a target, errors, the save dialog's entries, and the playlist made of files.
#include "gui/base/playlist_file_dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/strings.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/progress.h"
#include "gui_fixture.h"
#include "platform/exceptions.h"
#include "playlist/playlist_storage.h"
#include "playlist_gui_fixtures.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// A playlist of one dummy per line of the file, titled with the importer's mark and the line.
TRef<IPlaylist> LoadMarkedLines(const TRef<IInstanceData>& iInstance, const std::string& iMark,
                                const std::string& iFilename) {
  // An unreadable file raises with its name in the message, which the error test looks for. The
  // mark in each title shows later which importer did the loading, whatever the file's extension.
  std::ifstream file(iFilename);
  if (!file) throw EMessage("Cannot open " + iFilename);
  TRef<IPlaylist> playlist(MakeRef<TPlaylist>(iInstance).Get());
  for (std::string line; std::getline(file, line);) {
    // Blank lines make no item, so "a\n" gives exactly one.
    if (line.empty()) continue;
    auto item = MakeRef<TDummyPlaylistItem>(iInstance);
    item->SetTitle(iMark + ":" + line);
    playlist->Add(TRef<IInterface>(item.Get()));
  }
  return playlist;
}

// Two importers of 1 and 2 filter lines.
class TDialogOneLineImporter : public TBasePlaylistImporter {
  // One extension gives one entry in the open dialog.
  TARVOK_CLASS_ATTRIBUTES(TDialogOneLineImporter, ClassIDAttribute("OneLine"), ClassDescriptionAttribute("One"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TDialogOneLineImporter, SupportsExtensionAttribute("one"))
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;

 protected:
  TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                 const TRef<IProgressIndicator>&) override {
    return LoadMarkedLines(fInstance, "one", iFilename);
  }
};

class TDialogTwoLineImporter : public TBasePlaylistImporter {
  // Two extensions give two entries, "twa" and "twb", and both must lead to this one importer.
  // That makes an entry's number differ from the importer's number.
  TARVOK_CLASS_ATTRIBUTES(TDialogTwoLineImporter, ClassIDAttribute("TwoLines"), ClassDescriptionAttribute("Two"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TDialogTwoLineImporter, SupportsExtensionAttribute("twa"),
                                 SupportsExtensionAttribute("twb"))
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;

 protected:
  TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                 const TRef<IProgressIndicator>&) override {
    return LoadMarkedLines(fInstance, "two", iFilename);
  }
};

class PlaylistFileDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // The provider is global and its lambda holds the fixture's address, so it must be taken away
  // before the fixture is destroyed.
  void TearDown() override { gui::SetFileDialogProvider(nullptr); }

  // Answers every dialog with the files and the entry; the request asked goes to fAsked.
  void Answer(std::vector<std::string> iFiles, int iEntry, bool iAccepted = true) {
    // The files and the entry are captured by value, because the dialog is asked after Answer has
    // returned.
    gui::SetFileDialogProvider([this, iFiles, iEntry, iAccepted](const gui::TFileDialogRequest& iRequest) {
      fAsked = iRequest;
      ++fDialogs;
      gui::TFileDialogAnswer answer;
      answer.Accepted = iAccepted;
      answer.Files = iFiles;
      answer.FilterIndex = iEntry;
      return answer;
    });
  }
  std::string Lines(test::TPlaylistGuiHost& iHost, const std::string& iName, const std::string& iContent) {
    test::WriteFile(iHost.Path(iName), iContent);
    return iHost.Path(iName);
  }
  static void RegisterFakeImporters(test::TPlaylistGuiHost& iHost) {
    // The order of registration is the order of the entries: "one" is entry 2, "twa" and "twb" are
    // 3 and 4, between all supported files (1) and all files (5). The tests that count on these
    // numbers create the host without the core filters.
    iHost.Instance->GetFactory()->RegisterClass(IPlaylistImporter::IID, CreateAdapter<TDialogOneLineImporter>(), 0);
    iHost.Instance->GetFactory()->RegisterClass(IPlaylistImporter::IID, CreateAdapter<TDialogTwoLineImporter>(), 0);
  }
  static int StoredIndex(test::TPlaylistGuiHost& iHost, const char* iSection) {
    // Entries count from 1, so -1 stands apart as nothing stored.
    return iHost.Config().ReadInteger("preferences", iSection, "FilterIndex", -1);
  }

  gui::TFileDialogRequest fAsked;
  int fDialogs = 0;
};

TEST_F(PlaylistFileDialogs, EachOpenEntryPicksItsImporter) {
  test::TPlaylistGuiHost host(false);
  RegisterFakeImporters(host);
  // The folder is set beforehand so that the request's directory has a known value to be compared
  // with.
  host.Config().WriteString("defaultdirectories", "DefaultDirectories", "OpenPlaylist", host.Root.Path().string());
  // The title tells which importer ran. In {3, "d.one", "two:d"} the chosen entry wins over the
  // extension, while entries 1, 5 and 9 leave the choice to the extension.
  struct TCase {
    int entry;
    const char* file;
    const char* title;
  } cases[] = {
      {1, "a.one", "one:a"},  // all supported files: by the extension
      {1, "b.twb", "two:b"},
      {2, "c.twa", "one:c"},  // the first class, whatever the extension
      {3, "d.one", "two:d"},
      {4, "e.one", "two:e"},  // the second class's second line
      {5, "f.twa", "two:f"},  // all files: by the extension
      {9, "g.one", "one:g"},  // beyond the entries: by the extension
  };
  // With nothing stored yet the first dialog must propose entry 1.
  int stored = 1;
  for (const TCase& c : cases) {
    // The file holds its own first letter: "a.one" contains "a", which the first importer titles
    // "one:a".
    const std::string file = Lines(host, c.file, std::string(c.file).substr(0, 1) + "\n");
    Answer({file}, c.entry);
    std::vector<TRef<IPlaylist>> playlists;
    TRef<IStrings> names = NewStrings();
    ASSERT_TRUE(gui::OpenPlaylistFiles(host.Data(), playlists, "Open Playlist", names, nullptr, nullptr, false))
        << c.file;
    EXPECT_EQ(fAsked.Filters.size(), 5u);
    EXPECT_EQ(fAsked.Filters.front(), "All supported files (*.one *.twa *.twb)");
    EXPECT_EQ(fAsked.Filters.back(), "All files (*)");
    EXPECT_EQ(fAsked.Title, "Open Playlist");
    EXPECT_FALSE(fAsked.Save);
    EXPECT_EQ(fAsked.Directory, host.Root.Path().string());
    // Each round must propose the entry of the round before: after {2, "c.twa"} the next dialog is
    // asked with 2.
    EXPECT_EQ(fAsked.FilterIndex, std::min(stored, 5)) << "the entry chosen last time, within the entries";
    ASSERT_EQ(playlists.size(), 1u);
    EXPECT_EQ(test::ItemTitles(playlists[0]), std::vector<std::string>{c.title}) << c.file;
    // The names list is filled beside the playlists, one name for each loaded file.
    ASSERT_EQ(names->GetCount(), 1);
    EXPECT_EQ(names->GetItem(0), file);
    stored = StoredIndex(host, "OpenPlaylist");
    // The answer is stored as given, even 9 with only five entries. Limiting it is left to the
    // next dialog that reads it.
    EXPECT_EQ(stored, c.entry);
  }
}

TEST_F(PlaylistFileDialogs, CancellingLoadsAndChangesNothing) {
  test::TPlaylistGuiHost host(false);
  RegisterFakeImporters(host);
  const std::vector<std::string> files = {Lines(host, "1.one", "a\n"), Lines(host, "2.one", "b\n"),
                                          Lines(host, "3.one", "c\n")};
  // The item "old" stands for what the target held before; it must survive each way of cancelling
  // below.
  TRef<IPlaylist> target = host.PlaylistOf({host.Dummy("old")});

  // The progress, cancelled after the second of three files.
  Answer(files, 1);
  std::vector<TRef<IPlaylist>> playlists;
  // The indicator cancels itself at its second step, so of three files the third must not be
  // started.
  TRef<test::TRecordingIndicator> progress = MakeRef<test::TRecordingIndicator>(2);
  EXPECT_FALSE(gui::OpenPlaylistFiles(host.Data(), playlists, "Open", nullptr, nullptr,
                                      TRef<IProgressIndicator>(progress.Get()), true));
  // Two files had been read by then, but a cancelled call hands out none of them.
  EXPECT_TRUE(playlists.empty());
  // Exactly two steps prove that the loop looked at the cancellation before going on to the third
  // file.
  EXPECT_EQ(std::count(progress->Calls().begin(), progress->Calls().end(), "step"), 2);
  EXPECT_EQ(progress->Calls().back(), "stop");
  // A fresh indicator is needed, as the used one stays cancelled and its log already ends with
  // "stop".
  progress = MakeRef<test::TRecordingIndicator>(2);
  EXPECT_FALSE(gui::OpenPlaylistInto(host.Data(), target, "Open", nullptr, nullptr,
                                     TRef<IProgressIndicator>(progress.Get()), true));
  EXPECT_EQ(test::ItemTitles(target), std::vector<std::string>{"old"});

  // The dialog cancelled: no question of progress, and the entry is not stored.
  Answer(files, 3, false);
  // Without a limit this one never cancels itself: the position is raised before the comparison,
  // so it never equals 0. An empty log therefore means the progress was not touched.
  progress = MakeRef<test::TRecordingIndicator>();
  EXPECT_FALSE(gui::OpenPlaylistInto(host.Data(), target, "Open", nullptr, nullptr,
                                     TRef<IProgressIndicator>(progress.Get()), true));
  EXPECT_TRUE(progress->Calls().empty());
  // The 1 comes from the accepted dialogs above, whose entry was stored although their loading was
  // cancelled. The 3 of the refused dialog leaves no trace.
  EXPECT_EQ(StoredIndex(host, "OpenPlaylist"), 1);
  EXPECT_EQ(test::ItemTitles(target), std::vector<std::string>{"old"});
}

TEST_F(PlaylistFileDialogs, ThreeFilesReplaceThenAppendToTheTarget) {
  test::TPlaylistGuiHost host(false);
  RegisterFakeImporters(host);
  TRef<IPlaylist> target = host.PlaylistOf({host.Dummy("old"), host.Dummy("older")});
  // The third file has another extension, so entry 1 must choose the importer anew for each file.
  Answer({Lines(host, "p1.one", "a\nb\n"), Lines(host, "p2.one", "c\n"), Lines(host, "p3.twa", "d\n")}, 1);
  TRef<test::TRecordingIndicator> progress = MakeRef<test::TRecordingIndicator>();
  ASSERT_TRUE(gui::OpenPlaylistInto(host.Data(), target, "Open", nullptr, nullptr,
                                    TRef<IProgressIndicator>(progress.Get()), true));
  EXPECT_TRUE(fAsked.MultiSelect);
  // Both old items are gone and all four new ones are there in file order, so the target is
  // cleared once and not before each file.
  EXPECT_EQ(test::ItemTitles(target), (std::vector<std::string>{"one:a", "one:b", "one:c", "two:d"}));
  // Metadata must be there for the appended items too, not only for those of the first file.
  for (int i = 0; i < target->GetCount(); ++i) EXPECT_TRUE(target->GetMetadata(i)) << i;
  // Sub-indicators write into the same log with the mark "sub ". Leaving those calls out keeps the
  // check independent of what an importer reports about its own work.
  const std::vector<std::string> mainCalls = [&] {
    std::vector<std::string> calls;
    for (const std::string& call : progress->Calls())
      if (!call.starts_with("sub ")) calls.push_back(call);
    return calls;
  }();
  // The maximum is the number of files, and each file reports its name before its step.
  EXPECT_EQ(mainCalls, (std::vector<std::string>{"max 3", "start", "item " + host.Path("p1.one"), "step",
                                                 "item " + host.Path("p2.one"), "step", "item " + host.Path("p3.twa"),
                                                 "step", "stop"}));
}

TEST_F(PlaylistFileDialogs, AnUnreadableFileRaisesAfterTheProgressStopped) {
  test::TPlaylistGuiHost host(false);
  RegisterFakeImporters(host);
  TRef<IPlaylist> target = host.PlaylistOf({host.Dummy("old")});
  const std::string missing = host.Path("missing.one");
  // Entry 2 sends both files to the first importer. The good file comes first, so something has
  // already been loaded when the second one raises.
  Answer({Lines(host, "fine.one", "a\n"), missing}, 2);
  TRef<test::TRecordingIndicator> progress = MakeRef<test::TRecordingIndicator>();
  try {
    gui::OpenPlaylistInto(host.Data(), target, "Open", nullptr, nullptr, TRef<IProgressIndicator>(progress.Get()),
                          true);
    // Reached only if the call returns normally, which would otherwise let the test pass without
    // checking anything.
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    // The stop must already be in the log when the exception arrives here, or a progress window
    // would stay open behind the error.
    EXPECT_EQ(progress->Calls().back(), "stop");
  }
  // The good first file was not put into the target either: the old content is replaced only after
  // all files are loaded.
  EXPECT_EQ(test::ItemTitles(target), std::vector<std::string>{"old"});
}

TEST_F(PlaylistFileDialogs, TheOwnFormatAndM3UOpenThroughAllSupportedFiles) {
  test::TPlaylistGuiHost host;
  const std::string own = host.Path("morning.qzp");
  // The list is saved first, so the dialog opens a file written by the program's own format. The
  // items only name their file and address; the test creates neither.
  host.PlaylistOf({host.FileItem("/srv/music/a.mp3"), host.StreamItem("http://radio.example/live")})->SaveToFile(own);
  // The two lines starting with '#' describe the entry and are not items, so one item is expected.
  const std::string m3u = Lines(host, "evening.m3u", "#EXTM3U\n#EXTINF:181,Artist - Title\n/srv/music/b.mp3\n");
  // One answer mixes two formats under entry 1, so each file must find its importer by its
  // extension.
  Answer({own, m3u}, 1);
  std::vector<TRef<IPlaylist>> playlists;
  // No indicator is passed in: this call brings its own progress, which is why the end of the test
  // checks that no task is left running.
  ASSERT_TRUE(gui::OpenPlaylistFilesWithProgress(host.Data(), playlists, "Open Playlist", nullptr, nullptr, true));
  ASSERT_EQ(playlists.size(), 2u);
  ASSERT_EQ(playlists[0]->GetCount(), 2);
  EXPECT_EQ(test::ClassIDOf(playlists[0]->GetItem(0)), "File");
  EXPECT_EQ(test::ClassIDOf(playlists[0]->GetItem(1)), "Stream");
  ASSERT_EQ(playlists[1]->GetCount(), 1);
  EXPECT_EQ(Supports<IFilePlaylistItem>(playlists[1]->GetItem(0))->GetFilename(), "/srv/music/b.mp3");
  const std::string all = fAsked.Filters.front();
  EXPECT_NE(all.find("*.qzp"), std::string::npos) << all;
  EXPECT_NE(all.find("*.m3u"), std::string::npos) << all;
  EXPECT_FALSE(gui::ProgressTaskRunning());
}

TEST_F(PlaylistFileDialogs, SaveDialogClampsItsStoredEntryAndWritesWithTheChosenExporter) {
  test::TPlaylistGuiHost host;
  TRef<IPlaylist> playlist = host.PlaylistOf({host.FileItem("/srv/music/a.mp3"), host.Dummy("Top of the hour")});
  // The dialog is refused on purpose: this round only collects the entries offered and shows that
  // the proposed name comes back unchanged.
  Answer({}, 1, false);
  std::string filename = "proposed.qzp";
  EXPECT_FALSE(gui::SavePlaylistDialog(host.Data(), playlist, "Save playlist", nullptr, filename));
  // The number of exporters is taken from the request and not fixed here, so a further format does
  // not break the test.
  const int count = static_cast<int>(fAsked.Filters.size());
  ASSERT_GE(count, 2) << "the own format and M3U";
  EXPECT_EQ(filename, "proposed.qzp");
  EXPECT_TRUE(fAsked.Save);
  EXPECT_EQ(fAsked.Filename, "proposed.qzp");
  // Extensions and filters run side by side; the cases below rely on this when they look up the
  // extension of an entry.
  EXPECT_EQ(fAsked.Extensions.size(), fAsked.Filters.size());
  EXPECT_EQ(fAsked.Extensions.front(), ".qzp");

  // The stored entry is brought into the range from 1 to count: 0 becomes 1, 99 becomes the last
  // entry, and 2 stays.
  struct TCase {
    int stored, asked;
  } cases[] = {{0, 1}, {99, count}, {2, 2}};
  for (const TCase& c : cases) {
    host.Config().WriteInteger("preferences", "SavePlaylist", "FilterIndex", c.stored);
    // Entries count from 1 and the vector from 0, hence the minus one. Stored 0 asks for entry 1
    // and gives "saved0.qzp", the name read back at the end.
    const std::string file = host.Path("saved" + std::to_string(c.stored) + fAsked.Extensions[c.asked - 1]);
    // The answer returns the entry that was proposed, so the exporter used is the one the dialog
    // chose after limiting. The lambda refers to this round's file name, so every round sets its
    // own provider.
    gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
      fAsked = iRequest;
      return gui::TFileDialogAnswer{true, {file}, iRequest.FilterIndex};
    });
    // Emptied so that the name found afterwards can only come from the dialog's answer.
    filename.clear();
    ASSERT_TRUE(gui::SavePlaylistDialog(host.Data(), playlist, "Save playlist", nullptr, filename)) << c.stored;
    EXPECT_EQ(fAsked.FilterIndex, c.asked) << c.stored;
    EXPECT_EQ(filename, file);
    // The limited entry replaces the bad one in the configuration: 99 is stored as count
    // afterwards.
    EXPECT_EQ(StoredIndex(host, "SavePlaylist"), c.asked);
    ASSERT_TRUE(fs::exists(file)) << file;
    // The file item's path must appear as plain text in the output of each exporter tried.
    EXPECT_NE(test::ReadFile(file).find("/srv/music/a.mp3"), std::string::npos) << file;
  }
  // The own format reads back as it was saved.
  TRef<IPlaylist> loaded = host.NewPlaylist();
  loaded->LoadFromFile(host.Path("saved0.qzp"));
  // Only titles are compared, including that of the dummy, which has no file name to take one
  // from.
  EXPECT_EQ(test::ItemTitles(loaded), test::ItemTitles(playlist));
}

TEST_F(PlaylistFileDialogs, APlaylistIsMadeOfFiles) {
  test::TPlaylistGuiHost host;
  // Starts as a null reference; the call has to create the playlist itself.
  TRef<IPlaylist> playlist;
  gui::CreatePlaylistFromFiles(host.Data(), NewStrings({"/srv/music/a.mp3", "/srv/music/b.mp3"}), {}, playlist);
  ASSERT_TRUE(playlist);
  ASSERT_EQ(playlist->GetCount(), 2);
  // The second item has the second name, so the order of the files is kept.
  EXPECT_EQ(Supports<IFilePlaylistItem>(playlist->GetItem(1))->GetFilename(), "/srv/music/b.mp3");
  // The call must have ended its progress task by the time it returns, not leave it working on the
  // playlist.
  EXPECT_FALSE(gui::ProgressTaskRunning());
}

}  // namespace
}  // namespace tarvok
