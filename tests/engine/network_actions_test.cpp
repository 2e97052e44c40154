// Tests of the stream, network file and download actions: the items they build and where they put
// them on two playlists, the lock they hold meanwhile, downloads from test servers over HTTP, HTTPS
// and FTP with the credentials of the fields only, and what a failed download leaves behind.
#include "engine/network_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/sxml.h"
#include "platform/base64.h"
#include "playlist/file_playlist_item.h"
#include "playlist/stream_items.h"
#include "playlist_actions_fixture.h"
#include "support/ftp_test_server.h"
#include "support/http_test_server.h"
#include "support/nginx_test_server.h"

namespace tarvok {
namespace {

using test::AsAction;
using test::THTTPTestResponse;

// Whether another thread can take the playlist's lock while the caller waits (the playlist's own
// message thread may hold it for a moment).
bool LockIsFree(IUpdateObject& iList) {
  return std::async(std::launch::async, [&] {
           const bool free = iList.BeginUpdateWithTimeout(2000);
           if (free) iList.EndUpdate();
           return free;
         }).get();
}

// Actions that note whether the target playlist's lock was free while they built their item.
template <class T>
class TProbeAction : public T {
 public:
  using T::T;
  IUpdateObject* Target = nullptr;
  std::vector<bool> FreeWhileBuilding;

 protected:
  TRef<IPlaylistItem> DoGetItem(int32_t iTimeOffset) override {
    FreeWhileBuilding.push_back(LockIsFree(*Target));
    return T::DoGetItem(iTimeOffset);
  }
};

// The FTP download a URL asks for, without a server.
class TFTPArgumentsAction : public TDownloadFileAction {
 public:
  using TDownloadFileAction::TDownloadFileAction;
  std::vector<std::string> Calls;

 protected:
  void DoDownloadFTP(const std::string& iHost, const std::string& iPort, const std::string& iRemotePath,
                     const std::string& iLocalFile, const std::string& iUser, const std::string& iPassword) override {
    Calls.push_back(iHost + " " + iPort + " " + iRemotePath + " [" + iUser + "] [" + iPassword + "]");
    test::WriteFile(iLocalFile, "from ftp");
  }
};

struct NetworkActions : ::testing::Test {
  test::TPlaylistActionWorld World;

  TRef<IAction> Stream(bool iPlay, double iDuration, const std::string& iURL, const std::string& iTitle,
                       bool iVariables = false, int32_t iOffset = 0, int32_t iPlaylist = -1) {
    TRef<TBaseStreamAction> action;
    if (iPlay)
      action = TRef<TBaseStreamAction>(World.Make<TPlayStreamAction>().Get());
    else
      action = TRef<TBaseStreamAction>(World.Make<TInsertStreamAction>().Get());
    action->SetDuration(iDuration);
    action->SetURL(iURL);
    action->SetItemTitle(iTitle);
    action->SetUseVariables(iVariables);
    action->SetTimeOffset(iOffset);
    action->SetPlaylist(iPlaylist);
    return AsAction(action.Get());
  }
  TRef<TDownloadFileAction> Download(const std::string& iURL, const std::string& iLocal, const std::string& iUser = "",
                                     const std::string& iPassword = "") {
    TRef<TDownloadFileAction> action = World.Make<TDownloadFileAction>();
    action->SetURL(iURL);
    action->SetLocalFilename(iLocal);
    action->SetUser(iUser);
    action->SetPassword(iPassword);
    return action;
  }
  std::vector<std::string> Infos() { return World.Instance->LogTexts(lcInfo); }
  // Every file of the folder (a temporary one left behind would show here).
  static std::vector<std::string> FilesIn(const std::filesystem::path& iFolder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(iFolder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// ---- stream and network file items -----------------------------------------------------------------

TEST_F(NetworkActions, StreamActionsInsertAtTheNextIndexAndStartOrFadeAsThePlaylistStands) {
  struct Case {
    const char* Name;
    bool Play, Playing;
    double Duration;
    bool Variables;
    int32_t Offset;
    int Index;            // where the stream went: after what the players hold
    const char* URL;      // the item's URL
    std::vector<std::string> Starts;
  };
  // The clock stands at 2024-03-05 13:20:00.
  const Case cases[] = {
      // Stopped in automation, the players hold A and B ready.
      {"play, stopped, endless", true, false, 0, false, 0, 2, "http://radio.example/%h.mp3", {"play locked"}},
      {"play, playing, 5 minutes", true, true, 300, false, 0, 1, "http://radio.example/%h.mp3", {"next locked"}},
      {"insert, playing", false, true, 300, false, 0, 1, "http://radio.example/%h.mp3", {}},
      {"insert, stopped, variables an hour ahead", false, false, 0, true, 3600, 2, "http://radio.example/14.mp3", {}},
      {"play, variables at the clock", true, false, 300, true, 0, 2, "http://radio.example/13.mp3", {"play locked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TPlaylistActionWorld world;
    world.Fill(1, {"A", "B"});
    if (c.Playing) world.Play(1);
    ASSERT_TRUE(world.List(0).GetCount() == 0);
    TRef<TBaseStreamAction> action;
    if (c.Play)
      action = TRef<TBaseStreamAction>(world.Make<TPlayStreamAction>().Get());
    else
      action = TRef<TBaseStreamAction>(world.Make<TInsertStreamAction>().Get());
    action->SetDuration(c.Duration);
    action->SetURL("http://radio.example/%h.mp3");
    action->SetItemTitle("News at %h");
    action->SetUseVariables(c.Variables);
    action->SetTimeOffset(c.Offset);
    const int next = std::max(world.List(1).GetNextIndex(), 0);
    // The caller's playlist 1; its offset of 0 leaves the action's own as the only shift.
    EXPECT_TRUE(world.Run({AsAction(action.Get())}, 1, 0).empty());

    test::TRecordingPlaybackControl& list = world.List(1);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(next, c.Index);
    TRef<IPlaylistItem> item = list.GetItem(next);
    EXPECT_EQ(item->GetTitle(), "News at %h") << "the title is taken literally";
    TRef<IURLPlaylistItem> stream = Supports<IURLPlaylistItem>(item);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->GetURL(), c.URL);
    if (c.Duration == 0) {
      EXPECT_TRUE(dynamic_cast<TInfiniteStreamPlaylistItem*>(item.Get()));
    } else {
      EXPECT_TRUE(dynamic_cast<TStreamPlaylistItem*>(item.Get()));
      EXPECT_DOUBLE_EQ(item->GetDuration(), 300);
    }
    EXPECT_EQ(list.TakeStarts(), c.Starts);
    EXPECT_EQ(world.List(0).GetCount(), 0) << "the other playlist is untouched";
  }
}

TEST_F(NetworkActions, ItemsAreBuiltBeforeThePlaylistsLockIsTaken) {
  // In assist mode, so that no player tries the two names, which lead nowhere.
  World.List(0).SetAutomation(false);
  auto file = MakeRef<TProbeAction<TPlayNetworkFileAction>>(World.Data());
  file->Target = &World.List(0);
  file->SetURL("ftp://files.example/news-%h.mp3");
  file->SetItemTitle("News");
  file->SetUseVariables(true);
  auto stream = MakeRef<TProbeAction<TInsertStreamAction>>(World.Data());
  stream->Target = &World.List(0);
  stream->SetURL("http://radio.example/live");
  EXPECT_TRUE(World.Run({AsAction(file.Get()), AsAction(stream.Get())}).empty());

  EXPECT_EQ(file->FreeWhileBuilding, std::vector<bool>{true});
  EXPECT_EQ(stream->FreeWhileBuilding, std::vector<bool>{true});
  ASSERT_EQ(World.List(0).GetCount(), 2);
  TFilePlaylistItem* item = nullptr;
  for (int i = 0; i < 2 && !item; ++i) item = dynamic_cast<TFilePlaylistItem*>(World.List(0).GetItem(i).Get());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetFilename(), "ftp://files.example/news-13.mp3");
  EXPECT_EQ(item->GetTitle(), "News");
  EXPECT_EQ(World.List(0).TakeStarts(), std::vector<std::string>{"play locked"});
}

TEST_F(NetworkActions, ABadPlaylistIndexIsLoggedAndTheEmergencyActionsRun) {
  World.Instance->GetFactory()->RegisterClass(IAction::IID, CreateAdapter<test::TEmergencyRecordAction>(), 0);
  test::TEmergencyRecordAction::Runs = 0;
  const std::vector<std::string> errors =
      World.Run({Stream(true, 0, "http://radio.example/live", "", false, 0, 5),
                 AsAction(World.Make<test::TEmergencyRecordAction>().Get())});
  EXPECT_EQ(errors, std::vector<std::string>{
                        "Error executing action Play stream (http://radio.example/live): Invalid playlist 5"});
  EXPECT_EQ(test::TEmergencyRecordAction::Runs, 1);
  EXPECT_EQ(World.List(0).GetCount() + World.List(1).GetCount(), 0);
}

TEST_F(NetworkActions, FieldsTravelInTheirElementsAndThePasswordIsNeverClearText) {
  TRef<TDownloadFileAction> download = Download("ftp://u:p@files.example/a.mp3", "/srv/a.mp3", "dj", "s3cret");
  const std::string xml = download->GetXMLDoc()->GetXML(false);
  EXPECT_NE(xml.find("<Password>base64:" + Base64Encode("s3cret") + "</Password>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("s3cret"), std::string::npos) << xml;
  EXPECT_EQ(download->GetCaption(), "Download file: ftp://files.example/a.mp3");
  TRef<TDownloadFileAction> loaded = World.Make<TDownloadFileAction>();
  loaded->LoadFromXML(download->GetXMLDoc()->GetDocumentElement());
  EXPECT_EQ(loaded->GetPassword(), "s3cret");
  EXPECT_EQ(loaded->GetUser(), "dj");
  EXPECT_EQ(loaded->GetLocalFilename(), "/srv/a.mp3");

  TRef<IAction> stream = Stream(false, 300, "http://radio.example/live", "");
  EXPECT_EQ(stream->GetCaption(), "Insert stream (http://radio.example/live)");
  Supports<IURLAction>(stream)->SetItemTitle("Live");
  EXPECT_EQ(stream->GetCaption(), "Insert stream (Live)");
  const std::string streamXML = Supports<ISerializable>(stream)->GetXMLDoc()->GetXML(false);
  EXPECT_NE(streamXML.find("<Duration>300.000</Duration>"), std::string::npos) << streamXML;
  EXPECT_EQ(World.Make<TPlayNetworkFileAction>()->GetCaption(), "Play network file");
}

// Every form of credentials the URL parser takes and a query password stay out of the captions and
// the log; a URL with a NUL (the library would reach the host before it) is refused with its reason.
TEST_F(NetworkActions, CaptionsAndLogsShowNoSecretOfAnyURLForm) {
  const std::string local = (World.Root / "a.mp3").string();
  for (const std::string url : {"http://u:s3cret@127.0.0.1:1/a", "http:/u:s3cret@127.0.0.1:1/a",
                                "http:///u:s3cret@127.0.0.1:1/a", "http://127.0.0.1:1/a?pass=s3cret",
                                "ftp://u:p@w:s3cret@127.0.0.1:1/x"}) {
    EXPECT_EQ(Download(url, local)->GetCaption().find("s3cret"), std::string::npos) << url;
    EXPECT_EQ(Stream(false, 0, url, "")->GetCaption().find("s3cret"), std::string::npos) << url;
    World.Run({AsAction(Download(url, local, "dj", "s3cret").Get())});
  }
  const std::vector<std::string> refused =
      World.Run({AsAction(Download(std::string("http://127.0.0.1:1/\0@files.example/a.mp3", 40), local).Get())});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("control character"), std::string::npos) << refused[0];
  for (TLogCategory category : {lcInfo, lcWarning, lcError})
    for (const std::string& line : World.Instance->LogTexts(category))
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// A stored password is only encoded: a file holding one is the program's account's alone (0600, also
// where the file was readable before); a file without one keeps its mode.
TEST_F(NetworkActions, AFileHoldingAStoredPasswordIsTheProgramsAlone) {
  struct Case {
    const char* Name;
    std::string Password;
    mode_t Mode;
  };
  for (const Case& c : {Case{"with.qza", "s3cret", 0600}, Case{"without.qza", "", 0644}}) {
    const std::filesystem::path file = World.Root / c.Name;
    test::WriteFile(file, "");
    ::chmod(file.c_str(), 0644);
    TRef<IActionList> list = CreateActionList(World.Data());
    list->Add(TRef<IInterface>(AsAction(Download("http://files.example/a.mp3", "/srv/a.mp3", "dj", c.Password).Get()).Get()));
    list->SaveToFile(file.string());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.Mode) << c.Name;
    EXPECT_EQ(test::ReadFile(file).find("s3cret"), std::string::npos);
  }
}

// ---- downloads -------------------------------------------------------------------------------------

TEST_F(NetworkActions, DownloadsLogInWithTheFieldsOnlyAndNeverShowTheURLsCredentials) {
  test::THTTPTestServer server;
  THTTPTestResponse guarded = THTTPTestResponse::Of("the news", THTTPTestResponse::fmChunked);
  guarded.User = "dj";
  guarded.Password = "pa:ss";
  server.Serve("/guarded.mp3", guarded);
  server.Serve("/open.mp3", THTTPTestResponse::Of("open news"));
  const std::string where = "127.0.0.1:" + std::to_string(server.Port());
  const std::string local = (World.Root / "news.mp3").string();

  // The test server asks for Basic, which plain http sends only when the setting allows it.
  const std::vector<std::string> refused =
      World.Run({AsAction(Download("http://" + where + "/guarded.mp3", local, "dj", "pa:ss").Get())});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("401 Unauthorized"), std::string::npos) << refused[0];
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "");
  World.Instance->GetConfig()->WriteOnOff(ccMain, "Options", "HTTPBasicAuthWithoutTLS", true);

  // The fields log in; the URL's own "old:secret" goes nowhere.
  EXPECT_TRUE(World.Run({AsAction(Download("http://old:secret@" + where + "/guarded.mp3", local, "dj", "pa:ss").Get())})
                  .empty());
  EXPECT_EQ(test::ReadFile(local), "the news");
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic " + Base64Encode("dj:pa:ss"));
  const std::string plain = "http://" + where + "/guarded.mp3";
  std::vector<std::string> infos = Infos();
  ASSERT_GE(infos.size(), 2u);
  EXPECT_EQ(infos[infos.size() - 2], "Downloading " + plain + " to " + local);
  EXPECT_EQ(infos.back(), "Download of " + plain + " finished");

  // An empty User sends no credentials at all, also when the URL has some.
  EXPECT_TRUE(World.Run({AsAction(Download("HTTP://old:secret@" + where + "/open.mp3", local).Get())}).empty());
  EXPECT_EQ(test::ReadFile(local), "open news");
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "");
  const std::vector<std::string> errors =
      World.Run({AsAction(Download("http://dj:pa%3Ass@" + where + "/guarded.mp3", local).Get())});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Error executing action Download file: " + plain + ": HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(test::ReadFile(local), "open news");

  for (const std::string& line : World.Instance->LogTexts(lcInfo))
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  for (const std::string& line : World.Instance->LogTexts(lcError))
    EXPECT_EQ(line.find("pa%3Ass"), std::string::npos) << line;
  for (const std::string& name : FilesIn(World.Root.Path())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST_F(NetworkActions, HTTPSDownloadsAreAcceptedAndVerified) {
  const std::string body(200000, 'n');
  std::filesystem::create_directories(World.Root / "www");
  test::WriteFile(World.Root / "www" / "news.mp3", body);
  test::TNginxTestServer nginx(World.Root / "www");
  ASSERT_TRUE(nginx.Started()) << nginx.Error();
  const std::string local = (World.Root / "copy.mp3").string();

  // Without trust in the test certificate the download fails and writes nothing.
  std::vector<std::string> errors = World.Run({AsAction(Download(nginx.URL("/news.mp3"), local).Get())});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("TLS certificate verification failed"), std::string::npos) << errors[0];
  EXPECT_FALSE(std::filesystem::exists(local));

  World.Instance->GetConfig()->WriteString(ccMain, "Options", "HTTPSCAFile", nginx.CAFile());
  for (const char* scheme : {"https", "HTTPS"}) {
    std::filesystem::remove(local);
    EXPECT_TRUE(World.Run({AsAction(Download(nginx.URL("/news.mp3", scheme), local).Get())}).empty()) << scheme;
    EXPECT_EQ(test::ReadFile(local), body) << scheme;
  }
}

TEST_F(NetworkActions, FTPDownloadsUseTheURLsPortOr21AndLogInAnonymouslyWithoutAUser) {
  std::filesystem::create_directories(World.Root / "ftp" / "music");
  test::WriteFile(World.Root / "ftp" / "music" / "a song.mp3", std::string(300000, 's'));
  test::TFTPTestServer ftp(World.Root / "ftp", "dj", "pa:ss");
  ASSERT_TRUE(ftp.Started()) << ftp.Error();
  const std::string url = "ftp://old:secret@127.0.0.1:" + std::to_string(ftp.Port()) + "/music/a%20song.mp3";
  const std::string local = (World.Root / "song.mp3").string();

  EXPECT_TRUE(World.Run({AsAction(Download(url, local).Get())}).empty());
  EXPECT_EQ(test::ReadFile(local), std::string(300000, 's'));
  std::filesystem::remove(local);
  EXPECT_TRUE(World.Run({AsAction(Download(url, local, "dj", "pa:ss").Get())}).empty());
  EXPECT_EQ(test::ReadFile(local), std::string(300000, 's'));
  EXPECT_EQ(ftp.Logins(), (std::vector<std::string>{"anonymous\tguestuser@guestuser", "dj\tpa:ss"}));
  EXPECT_EQ(Infos().back(), "Download of ftp://127.0.0.1:" + std::to_string(ftp.Port()) +
                                "/music/a%20song.mp3 finished");

  // A file the server does not have changes nothing here.
  const std::vector<std::string> errors =
      World.Run({AsAction(Download("ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/music/missing.mp3", local).Get())});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(test::ReadFile(local), std::string(300000, 's'));
  for (const std::string& name : FilesIn(World.Root.Path())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;

  // Without a port the server's standard one.
  auto noPort = MakeRef<TFTPArgumentsAction>(World.Data());
  noPort->SetURL("ftp://old:secret@files.example/music/a%20song.mp3");
  noPort->SetLocalFilename(local);
  EXPECT_TRUE(World.Run({AsAction(noPort.Get())}).empty());
  EXPECT_EQ(noPort->Calls, std::vector<std::string>{"files.example 21 /music/a song.mp3 [] []"});
  EXPECT_EQ(test::ReadFile(local), "from ftp");
}

TEST_F(NetworkActions, AFailedDownloadLeavesTheTargetAsItWasAndNoTemporaryFile) {
  test::THTTPTestServer server;
  server.Serve("/news.mp3", THTTPTestResponse::Of("new news"));
  THTTPTestResponse cut = THTTPTestResponse::Of(std::string(100000, 'c'));
  cut.StallAfter = 50000;  // then the read timeout of the settings ends it
  server.Serve("/cut.mp3", cut);
  World.Instance->GetConfig()->WriteInteger(ccMain, "Options", "HTTPTimeout", 300);
  const std::filesystem::path folder = World.Root / "target";
  std::filesystem::create_directories(folder);
  const std::string local = (folder / "news.mp3").string();
  test::WriteFile(local, "old news");
  const std::string where = "http://127.0.0.1:" + std::to_string(server.Port());

  struct Case {
    std::string URL, Local, Error;  // the error after "Error executing action <caption>: "
  };
  const Case cases[] = {
      {where + "/news.mp3", "", "No local filename was specified."},
      {"gopher://host/news.mp3", local, "Protocol not supported: gopher"},
      {"Gopher:", local, "Protocol not supported: Gopher"},
      {where + "/missing.mp3", local, "HTTP/1.1 404 Not Found"},
      {where + "/cut.mp3", local, "Read timed out."},
      {where + "/news.mp3", (World.Root / "no such folder" / "news.mp3").string(),
       "Cannot create a temporary file for " + (World.Root / "no such folder" / "news.mp3").string() +
           ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.URL + " to " + c.Local);
    TRef<TDownloadFileAction> action = Download(c.URL, c.Local);
    const std::vector<std::string> errors = World.Run({AsAction(action.Get())});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error executing action " + action->GetCaption() + ": " + c.Error);
    EXPECT_EQ(test::ReadFile(local), "old news");
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"news.mp3"});
  }

  // A folder the program may not write to; the superuser may write anywhere.
  if (::geteuid() != 0) {
    ::chmod(folder.c_str(), 0555);
    const std::vector<std::string> errors = World.Run({AsAction(Download(where + "/news.mp3", local).Get())});
    ::chmod(folder.c_str(), 0755);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Permission denied"), std::string::npos) << errors[0];
    EXPECT_EQ(test::ReadFile(local), "old news");
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"news.mp3"});
  }

  // And a whole download replaces the file.
  EXPECT_TRUE(World.Run({AsAction(Download(where + "/news.mp3", local).Get())}).empty());
  EXPECT_EQ(test::ReadFile(local), "new news");
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"news.mp3"});
}

}  // namespace
}  // namespace tarvok
