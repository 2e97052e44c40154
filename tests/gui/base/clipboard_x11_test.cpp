// The playlist clipboard on a real X display: a child run of this program copies playlists under a
// virtual X server; xclip, another X client, lists and reads what it offers; xmllint reads the copied
// XML; file lists go both ways between xclip and the program; and a second child process pastes the
// playlist format.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "classes/strings.h"
#include "classes/sxml.h"
#include "gui/base/clipboard.h"
#include "gui/base/list_view.h"
#include "playlist_gui_fixtures.h"
#include "support/run_program.h"
#include "test_util.h"
#include "x11_child_fixture.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCopyFolderVariable = "TARVOK_X11_PLAYLIST_CLIPBOARD_OUT";
constexpr const char* kPasteFolderVariable = "TARVOK_X11_PLAYLIST_PASTE_OUT";

// A file whose name is 600 characters long, in a folder with a non-ASCII name.
std::string LongName() { return "/srv/Müsik/Ünïcödé ☃/" + std::string(600 - 21 - 4, 'x') + ".mp3"; }

// What xclip reads from the clipboard as iTarget ("TARGETS" for the list of formats), while this
// program keeps answering.
std::string ReadWithXclip(const std::string& iTarget) {
  QProcess xclip;
  xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", QString::fromStdString(iTarget)});
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return xclip.state() == QProcess::NotRunning; }));
  EXPECT_EQ(xclip.exitCode(), 0) << iTarget << ": " << xclip.readAllStandardError().toStdString();
  return xclip.readAllStandardOutput().toStdString();
}

std::vector<std::string> Lines(const std::string& iText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < iText.size()) {
    size_t end = iText.find('\n', start);
    if (end == std::string::npos) end = iText.size();
    std::string line = iText.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string Xpath(const fs::path& iFile, const std::string& iExpression) {
  const test::TProgramResult result = test::RunProgram({"xmllint", "--xpath", iExpression, iFile.string()});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  std::string value = result.out;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

TEST(PlaylistClipboardUnderX, OtherClientsReadWhatACopyOffers) {
  ASSERT_TRUE(test::OnPath("xmllint")) << "xmllint is missing (scripts/install-deps installs libxml2-utils)";
  test::TempDir folder;
  test::RunChildUnderXvfb("PlaylistClipboardUnderX.ChildCopies", kCopyFolderVariable, folder.Path());
  if (HasFatalFailure()) return;
  const fs::path out = folder.Path();

  const std::vector<std::string> targets = Lines(test::ReadFile(out / "targets_mixed.txt"));
  for (const char* type : {"application/x-tarvok-playlist", "text/plain", "text/uri-list"})
    EXPECT_NE(std::find(targets.begin(), targets.end(), type), targets.end()) << type;
  EXPECT_EQ(Lines(test::ReadFile(out / "uris_mixed.txt")),
            (std::vector<std::string>{"file:///srv/music/first.mp3", "file:///srv/music/second%20song.mp3"}));
  const std::vector<std::string> streamTargets = Lines(test::ReadFile(out / "targets_streams.txt"));
  EXPECT_NE(std::find(streamTargets.begin(), streamTargets.end(), "text/plain"), streamTargets.end());
  EXPECT_EQ(std::find(streamTargets.begin(), streamTargets.end(), "text/uri-list"), streamTargets.end());

  // The copied XML as another program reads it, under both formats.
  const fs::path xml = out / "playlist.xml";
  EXPECT_EQ(test::ReadFile(out / "text.xml"), test::ReadFile(xml));
  EXPECT_EQ(Xpath(xml, "count(/Playlist/PlaylistItem)"), "3");
  EXPECT_EQ(Xpath(xml, "string(/Playlist/PlaylistItem[1]/@Class)"), "Stream");
  EXPECT_EQ(Xpath(xml, "string(/Playlist/PlaylistItem[3]/@Class)"), "File");

  // The second process pasted the items with their classes.
  EXPECT_EQ(Lines(test::ReadFile(out / "pasted.txt")),
            (std::vector<std::string>{"Stream http://radio.example/live", "File /srv/music/first.mp3",
                                      "File /srv/music/second song.mp3"}));

  // File lists both ways, names unchanged.
  EXPECT_EQ(Lines(test::ReadFile(out / "files_from_xclip.txt")),
            (std::vector<std::string>{LongName(), "/srv/jingles/top.mp3"}));
  std::vector<std::string> decoded;
  for (const std::string& uri : Lines(test::ReadFile(out / "uris_long.txt")))
    decoded.push_back(QUrl::fromEncoded(QByteArray::fromStdString(uri)).toLocalFile().toStdString());
  EXPECT_EQ(decoded, (std::vector<std::string>{LongName(), "/srv/Müsik/Ärger.mp3"}));
}

// Runs only as the child of the test above, on the X display it starts.
TEST(PlaylistClipboardUnderX, ChildCopies) {
  const char* output = std::getenv(kCopyFolderVariable);
  if (output == nullptr) GTEST_SKIP() << "runs as the child of OtherClientsReadWhatACopyOffers";
  const fs::path out(output);
  test::EnsureGuiApplication();
  test::TPlaylistGuiHost host;

  TRef<IPlaylist> mixed = host.PlaylistOf({host.StreamItem("http://radio.example/live"),
                                           host.FileItem("/srv/music/first.mp3"),
                                           host.FileItem("/srv/music/second song.mp3")});
  ASSERT_TRUE(gui::CopyPlaylistToClipboard(mixed));
  test::WriteFile(out / "targets_mixed.txt", ReadWithXclip("TARGETS"));
  test::WriteFile(out / "uris_mixed.txt", ReadWithXclip("text/uri-list"));
  test::WriteFile(out / "playlist.xml", ReadWithXclip("application/x-tarvok-playlist"));
  test::WriteFile(out / "text.xml", ReadWithXclip("UTF8_STRING"));

  // Another copy of this program pastes while this one holds the clipboard.
  {
    QProcess paste;
    QStringList environment = QProcess::systemEnvironment();
    environment << QString(kPasteFolderVariable) + "=" + QString::fromStdString(out.string());
    paste.setEnvironment(environment);
    paste.setProcessChannelMode(QProcess::MergedChannels);
    paste.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                {"--gtest_filter=PlaylistClipboardUnderX.SecondProcessPastes"});
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return paste.state() == QProcess::NotRunning; }, 60000));
    const std::string log = paste.readAll().toStdString();
    ASSERT_EQ(paste.exitCode(), 0) << log;
    ASSERT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
  }

  ASSERT_TRUE(gui::CopyPlaylistToClipboard(host.PlaylistOf({host.StreamItem("http://radio.example/live")})));
  test::WriteFile(out / "targets_streams.txt", ReadWithXclip("TARGETS"));

  // A file list of long and non-ASCII names, as xclip reads it...
  auto* files = new QMimeData();
  gui::SetClipboardFiles(*files, NewStrings({LongName(), "/srv/Müsik/Ärger.mp3"}));
  ASSERT_TRUE(gui::SetClipboardMimeData(files));
  test::WriteFile(out / "uris_long.txt", ReadWithXclip("text/uri-list"));

  // ...and as this program reads a list another client offers (its web address left out).
  const std::string list = QUrl::fromLocalFile(QString::fromStdString(LongName())).toEncoded().toStdString() +
                           "\r\nhttp://radio.example/live\r\nfile:///srv/jingles/top.mp3\r\n";
  test::WriteFile(out / "offered.txt", list);
  // Text only first, so that the wait below sees xclip's list and not this program's own.
  auto* text = new QMimeData();
  text->setText("nothing");
  ASSERT_TRUE(gui::SetClipboardMimeData(text));
  const test::TProgramResult offered = test::RunProgram(
      {"xclip", "-i", "-selection", "clipboard", "-t", "text/uri-list", (out / "offered.txt").string()});
  ASSERT_EQ(offered.exitCode, 0) << offered.out;
  ASSERT_TRUE(test::ProcessEventsUntil([] { return gui::ClipboardHasFiles(); }));
  std::string pasted;
  TRef<IStrings> names = gui::GetClipboardFiles();
  for (int i = 0; i < names->GetCount(); ++i) pasted += names->GetItem(i) + "\n";
  test::WriteFile(out / "files_from_xclip.txt", pasted);
}

// Runs only as the second process of ChildCopies: pastes the playlist format into a playlist and
// writes each item's class and file or address.
TEST(PlaylistClipboardUnderX, SecondProcessPastes) {
  const char* output = std::getenv(kPasteFolderVariable);
  if (output == nullptr) GTEST_SKIP() << "runs as the second process of ChildCopies";
  test::EnsureGuiApplication();
  test::TPlaylistGuiHost host;
  const QString type = gui::RegisterClipboardFormatName("Tarvok Playlist");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return gui::IsClipboardFormatPresent(type); }));
  TRef<ISXMLDocument> document = gui::GetClipboardXML(type);
  TRef<IPlaylist> pasted = host.NewPlaylist();
  pasted->LoadFromXML(document->GetDocumentElement());
  std::string lines;
  for (int i = 0; i < pasted->GetCount(); ++i) {
    TRef<IPlaylistItem> item = pasted->GetItem(i);
    std::string where;
    if (auto file = Supports<IFilePlaylistItem>(item)) where = file->GetFilename();
    if (auto stream = Supports<IURLPlaylistItem>(item)) where = stream->GetURL();
    lines += test::ClassIDOf(item) + " " + where + "\n";
  }
  test::WriteFile(fs::path(output) / "pasted.txt", lines);
}

}  // namespace
}  // namespace tarvok
