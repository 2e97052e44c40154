// Tests of HTTP and FTP file access: the HTTP client with its settings, credentials, TLS and
// refusals; progress; files read while they download, stalls and release; FTP downloads; and the
// file manager's network names with their errors. The servers run on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "platform/exceptions.h"
#include "playlist/cached_http_file_data.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/file_manager_fixtures.h"
#include "playlist/file_manager.h"
#include "playlist/http_client.h"
#include "support/background_program.h"
#include "support/ftp_test_server.h"
#include "support/http_test_server.h"
#include "support/nginx_test_server.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::ErrorOf;
using test::TFileTestInstance;
using test::THTTPTestResponse;

constexpr size_t kFiveMB = 5 << 20;

std::string Bytes(size_t iSize, unsigned iSeed = 1) {
  std::string bytes(iSize, '\0');
  uint32_t x = iSeed;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

struct Network : ::testing::Test {
  test::TempDir Root;
  TRef<TFileTestInstance> Instance = TFileTestInstance::Create(Root.Path().string());
  test::THTTPTestServer Server;

  void TearDown() override { Instance->Finalize(); }

  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  void SetOption(const std::string& iKey, const std::string& iValue) {
    Instance->GetConfig()->WriteString(ccMain, "Options", iKey, iValue);
  }
  test::TCacheFolder CacheFolder{Root};
  std::string Cache() { return CacheFolder.Path(); }
  std::vector<std::string> CacheFiles() { return CacheFolder.Files(); }
  TRef<TFileManager> Manager() {
    TFileManagerSettings settings;
    settings.CacheDirectory = Cache();
    return MakeRef<TFileManager>(Data(), settings);
  }
  static TCachedHTTPFileData& Download(const TRef<IFileData>& iData) {
    auto* wrapper = dynamic_cast<TFileManagerFileData*>(iData.Get());
    auto* download = wrapper ? dynamic_cast<TCachedHTTPFileData*>(wrapper->GetChild().Get()) : nullptr;
    if (!download) throw std::runtime_error("not a download");
    return *download;
  }
  static void AwaitEnd(IFileData& iData) {
    while (iData.IsIncomplete()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The error of opening a name and waiting for its download; empty when it worked.
  std::string OpenError(TFileManager& iManager, const std::string& iName) {
    try {
      TRef<IFileData> data = iManager.CreateStreamDataForFile(iName);
      AwaitEnd(*data);
      return Supports<IFileDataStatus>(data)->GetErrorText();
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

// ---- the HTTP client -------------------------------------------------------------------------------

TEST_F(Network, TheServerSeesTheClientNameAndTheCredentialsOfTheURL) {
  THTTPTestResponse secret;
  secret.Body = "for your ears only";
  secret.User = "u";
  secret.Password = "p w";
  Server.Serve("/secret", secret);
  const std::string url = Server.URL("/secret");
  const std::string withUser = "http://u:p%20w@" + url.substr(7);

  // The test server asks for Basic, which plain http sends only when the setting allows it.
  EXPECT_EQ(ErrorOf([&] { TIdHTTPEx(Data(), true, 5000).Get(withUser); }), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(Server.Requests().back().Header("Authorization"), "");
  SetOption("HTTPBasicAuthWithoutTLS", "on");
  TIdHTTPEx http(Data(), true, 5000);
  EXPECT_EQ(http.Get(withUser), "for your ears only");
  const test::THTTPTestRequest last = Server.Requests().back();
  EXPECT_TRUE(std::regex_match(last.Header("User-Agent"),
                               std::regex(R"(Mozilla/5\.0 \(compatible; J&T BRENLO/\d+\.\d+\.\d+\.\d+\))")))
      << last.Header("User-Agent");
  EXPECT_EQ(last.Header("Authorization"), "Basic dTpwIHc=");
  EXPECT_EQ(last.Path, "/secret") << "credentials travel in the header, not in the request line";

  TIdHTTPEx anonymous(Data(), false, 5000);
  EXPECT_EQ(ErrorOf([&] { anonymous.Get(url); }), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(Server.Requests().back().Header("User-Agent"), "");
}

TEST_F(Network, RedirectsAndErrorStatusesFailAndTheirBodiesAreNeverData) {
  // What is checked is the status, never a timeout: a loaded machine gets all the time it needs.
  SetOption("HTTPTimeout", "60000");
  THTTPTestResponse moved;
  moved.Status = 302;
  moved.Reason = "Found";
  moved.Headers = {{"Location", "/elsewhere"}};
  moved.Body = "see elsewhere";
  Server.Serve("/moved", moved);
  Server.Serve("/elsewhere", THTTPTestResponse::Of("you should not be here"));
  THTTPTestResponse broken;
  broken.Status = 500;
  broken.Reason = "Internal Server Error";
  broken.Body = std::string(100000, 'e');
  broken.Framing = THTTPTestResponse::fmChunked;
  Server.Serve("/broken", broken);
  struct Case {
    std::string Path, Error;
  };
  const Case cases[] = {{"/moved", "HTTP/1.1 302 Found: the redirect to /elsewhere was refused"},
                        {"/missing", "HTTP/1.1 404 Not Found"},
                        {"/broken", "HTTP/1.1 500 Internal Server Error"}};
  TRef<TFileManager> manager = Manager();
  for (const Case& c : cases) {
    std::string received;
    TIdHTTPEx http(Data(), true, 5000);
    EXPECT_EQ(ErrorOf([&] { http.Get(Server.URL(c.Path), [&](const char* d, size_t n) { received.append(d, n); }); }),
              c.Error);
    EXPECT_EQ(received, "") << c.Path;
    // Through the file manager: the data fails, and none of the body was kept.
    TRef<IFileData> data = manager->CreateStreamDataForFile(Server.URL(c.Path));
    AwaitEnd(*data);
    EXPECT_EQ(Supports<IFileDataStatus>(data)->GetErrorText(), c.Error);
    EXPECT_EQ(data->GetDownloadPosition(), 0);
    EXPECT_TRUE(CacheFiles().empty());
  }
  for (const auto& request : Server.Requests()) EXPECT_NE(request.Path, "/elsewhere") << "a redirect is not followed";
}

TEST_F(Network, HTTPSVerifiesTheServerUnlessTheSettingSaysOtherwise) {
  std::filesystem::create_directories(Root / "www");
  const std::string song = Bytes(300000);
  test::WriteFile(Root / "www" / "song.mp3", song);
  test::TNginxTestServer nginx(Root / "www");
  ASSERT_TRUE(nginx.Started()) << nginx.Error();

  // Trusting the test certificate; the scheme in any letter case still means TLS (nginx refuses
  // plain HTTP on its TLS port).
  for (const char* scheme : {"https", "HTTPS", "hTtPs"}) {
    TIdHTTPEx http(Data(), true, 5000);
    http.Options().CAFile = nginx.CAFile();
    EXPECT_EQ(http.Get(nginx.URL("/song.mp3", scheme)), song) << scheme;
  }
  TIdHTTPEx plain(Data(), true, 5000);
  EXPECT_NE(ErrorOf([&] { plain.Get("http://127.0.0.1:" + std::to_string(nginx.Port()) + "/song.mp3"); }),
            "(no error)");

  // The system's store does not know the test certificate.
  TIdHTTPEx strict(Data(), true, 5000);
  EXPECT_EQ(ErrorOf([&] { strict.Get(nginx.URL("/song.mp3")); }).rfind("TLS certificate verification failed: ", 0),
            0u);
  TRef<TFileManager> manager = Manager();
  EXPECT_EQ(OpenError(*manager, nginx.URL("/song.mp3")).rfind("TLS certificate verification failed: ", 0), 0u);

  // The installation setting lets a self-signed server through.
  Instance->GetConfig()->WriteOnOff(ccMain, "Options", "HTTPSVerify", false);
  TRef<IFileData> data = manager->CreateStreamDataForFile(nginx.URL("/song.mp3", "hTtPs"));
  AwaitEnd(*data);
  EXPECT_EQ(Supports<IFileDataStatus>(data)->GetErrorText(), "");
  EXPECT_EQ(test::ReadAll(*data), song);
}

// Remembers what the client told it; cancels after iCancelAfter positions (-1: never).
class TRecordingIndicator : public TDummyProgressIndicator {
 public:
  explicit TRecordingIndicator(int iCancelAfter = -1) : fCancelAfter(iCancelAfter) {}
  void StartProgress() override { Started = true; }
  void SetRateMode(TProgressRateMode iMode) override { Mode = iMode; }
  void SetMax(int64_t iMax) override { Max = iMax; }
  void SetPosition(int64_t iPosition) override {
    Position = iPosition;
    if (--fCancelAfter == 0) Cancel();
  }
  void SetTitle(const std::string& iTitle) override { Title = iTitle; }

  bool Started = false;
  TProgressRateMode Mode = rmNone;
  int64_t Max = -1, Position = 0;
  std::string Title;

 private:
  int fCancelAfter;
};

TEST_F(Network, ProgressReportsBytesAndACancelledIndicatorAbortsTheTransfer) {
  const std::string body = Bytes(1 << 20);
  Server.Serve("/long", THTTPTestResponse::Of(body));
  Server.Serve("/chunked", THTTPTestResponse::Of(body, THTTPTestResponse::fmChunked));
  Server.Serve("/echo", THTTPTestResponse::Of("thanks"));
  struct Case {
    std::string Path;
    int64_t Total;
  };
  for (const Case& c : {Case{"/long", int64_t(body.size())}, Case{"/chunked", -2}}) {
    auto read = MakeRef<TRecordingIndicator>(), write = MakeRef<TRecordingIndicator>();
    TIdHTTPExWithProgress http(Data(), TReadProgressIndicator(TRef<IProgressIndicator>(read.Get())),
                               TWriteProgressIndicator(TRef<IProgressIndicator>(write.Get())), true, 5000);
    EXPECT_EQ(read->Title, "Downloading...");
    EXPECT_EQ(write->Title, "Uploading...");
    EXPECT_EQ(read->Mode, rmBytes);
    EXPECT_EQ(http.Get(Server.URL(c.Path)), body);
    EXPECT_EQ(http.GetProgressInfo(tdRead).Total, c.Total) << c.Path;
    EXPECT_EQ(read->Started, c.Total > 0);
    EXPECT_EQ(read->Position, c.Total > 0 ? c.Total : 0);
  }

  const std::string upload = Bytes(200000, 2);
  auto write = MakeRef<TRecordingIndicator>();
  TIdHTTPExWithProgress poster(Data(), TReadProgressIndicator(), TWriteProgressIndicator(TRef<IProgressIndicator>(write.Get())),
                               true, 5000);
  EXPECT_EQ(poster.Post(Server.URL("/echo"), upload, "application/octet-stream"), "thanks");
  EXPECT_EQ(Server.Requests().back().Body, upload);
  EXPECT_EQ(write->Max, int64_t(upload.size()));
  EXPECT_EQ(write->Position, int64_t(upload.size()));

  // Cancelled after the first block: the transfer ends there, silently (EAbort).
  for (const char* path : {"/long", "/chunked"}) {
    auto cancelling = MakeRef<TRecordingIndicator>(1);
    if (std::string(path) == "/chunked") cancelling->Cancel();
    TIdHTTPExWithProgress http(Data(), TReadProgressIndicator(TRef<IProgressIndicator>(cancelling.Get())),
                               TWriteProgressIndicator(), true, 5000);
    size_t received = 0;
    EXPECT_THROW(http.Get(Server.URL(path), [&](const char*, size_t n) { received += n; }), EAbort) << path;
    EXPECT_LT(received, body.size()) << path;
  }
}

// ---- files read while they download ----------------------------------------------------------------

TEST_F(Network, DownloadsGoToATemporaryFileUnlessTheirLengthIsAnnouncedWithinTheLimit) {
  const std::string big = Bytes(kFiveMB);
  struct Case {
    std::string Name;
    THTTPTestResponse::TFraming Framing;
    std::string Body;
    int64_t MemoryLimit;
    bool TempFile;
  };
  const Case cases[] = {
      {"empty", THTTPTestResponse::fmLength, "", 0, false},
      {"length", THTTPTestResponse::fmLength, big, 0, true},
      {"chunked", THTTPTestResponse::fmChunked, big, 0, true},
      {"no length", THTTPTestResponse::fmClose, big, 0, true},
      {"length within the limit", THTTPTestResponse::fmLength, big, 8 << 20, false},
      {"chunked within the limit", THTTPTestResponse::fmChunked, big, 8 << 20, true},
      {"no length within the limit", THTTPTestResponse::fmClose, big, 8 << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THTTPTestResponse response;
    response.Body = c.Body;
    response.Framing = c.Framing;
    if (!c.Body.empty()) response.StallAfter = int64_t(c.Body.size() / 2);
    const std::string path = "/" + std::to_string(&c - cases);
    Server.Serve(path, response);
    auto data = MakeRef<TCachedHTTPFileData>(Data(), Server.URL(path), c.MemoryLimit, Cache());
    if (!c.Body.empty()) {
      ASSERT_TRUE(Server.AwaitStall());
      EXPECT_TRUE(data->IsIncomplete());
      EXPECT_EQ(data->GetSize(), -1) << "the size is told only at the end";
      // A reader past what has arrived waits for it and wakes when it comes.
      auto tail = std::async(std::launch::async, [&] {
        std::string buffer(100, '\0');
        buffer.resize(size_t(data->Read(int64_t(c.Body.size()) - 40, buffer.data(), 100)));
        return buffer;
      });
      EXPECT_EQ(tail.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
      Server.ReleaseStalls();
      EXPECT_EQ(tail.get(), c.Body.substr(c.Body.size() - 40)) << "reads past the end return the rest";
    }
    AwaitEnd(*data);
    EXPECT_EQ(data->GetState(), csReady);
    EXPECT_EQ(data->GetSize(), int64_t(c.Body.size()));
    EXPECT_EQ(test::ReadAll(*data, 65536), c.Body);
    EXPECT_EQ(data->GetTempFilename().empty(), !c.TempFile);
    EXPECT_EQ(CacheFiles().size(), c.TempFile ? 1u : 0u);
    data = nullptr;
    EXPECT_TRUE(CacheFiles().empty());
  }
}

TEST_F(Network, AStalledServerFailsTheDataAndReleasingEndsTheTransferAtOnce) {
  THTTPTestResponse stalling;
  stalling.Body = Bytes(kFiveMB);
  stalling.StallAfter = 100000;
  Server.Serve("/stalls", stalling);
  SetOption("HTTPTimeout", "1500");
  TRef<TFileManager> manager = Manager();
  {
    TRef<IFileData> data = manager->CreateStreamDataForFile(Server.URL("/stalls"));
    AwaitEnd(*data);
    EXPECT_EQ(Supports<IFileDataStatus>(data)->GetErrorText(), "Read timed out.");
    EXPECT_EQ(data->GetDownloadPosition(), 100000);
    char buffer[10];
    EXPECT_EQ(ErrorOf([&] { data->Read(0, buffer, 10); }), "Read timed out.");
    EXPECT_EQ(ErrorOf([&] { data->WaitForPosition(10); }), "Read timed out.");
    EXPECT_EQ(ErrorOf([&] { data->GetSize(); }), "Read timed out.");
  }
  EXPECT_TRUE(CacheFiles().empty());

  // With a long timeout, only an abort ends the wait: letting go of the data does not wait for it.
  SetOption("HTTPTimeout", "60000");
  TRef<IFileData> data = manager->CreateStreamDataForFile(Server.URL("/stalls"));
  data->WaitForPosition(100000);
  ASSERT_TRUE(Server.AwaitStall());
  ASSERT_EQ(CacheFiles().size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  data = nullptr;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  RecordProperty("release_ms", int(took.count()));
  EXPECT_LT(took.count(), 5000) << "far below the read timeout";
  EXPECT_TRUE(CacheFiles().empty());
  EXPECT_TRUE(Server.AwaitIdle()) << "the connection is closed";
}

// ---- FTP -------------------------------------------------------------------------------------------

TEST_F(Network, FTPDownloadsLogInAsTheURLSaysAndArriveWhole) {
  std::filesystem::create_directories(Root / "ftp" / "music");
  const std::string song = (Root / "ftp" / "music" / "a song.mp3").string();
  test::WriteFile(song, Bytes(700000, 3));
  test::TFTPTestServer ftp(Root / "ftp", "dj", "pa:ss");
  ASSERT_TRUE(ftp.Started()) << ftp.Error();
  const std::string where = "127.0.0.1:" + std::to_string(ftp.Port());

  const TFTPDownload parsed = FTPDownloadOf("ftp://dj:pa%3Ass@host/music/a%20song.mp3");
  EXPECT_EQ(parsed.Host, "host");
  EXPECT_EQ(parsed.Port, "21");
  EXPECT_EQ(parsed.RemotePath, "/music/a song.mp3");
  EXPECT_EQ(parsed.User, "dj");
  EXPECT_EQ(parsed.Password, "pa:ss");
  EXPECT_EQ(FTPDownloadOf("ftp://" + where + "/x").Port, std::to_string(ftp.Port()));

  const std::string local = (Root / "copy.mp3").string();
  DownloadFTPFile(Data(), "127.0.0.1", std::to_string(ftp.Port()), "/music/a song.mp3", local, "", "");
  test::TProgramResult cmp = test::RunProgram({"cmp", local, song});
  ASSERT_TRUE(cmp.started) << "cmp is missing (diffutils)";
  EXPECT_EQ(cmp.exitCode, 0) << cmp.out;

  TRef<TFileManager> manager = Manager();
  TRef<IFileData> data = manager->CreateStreamDataForFile("ftp://dj:pa%3Ass@" + where + "/music/a%20song.mp3");
  EXPECT_FALSE(data->IsIncomplete());
  EXPECT_EQ(test::ReadAll(*data, 65536), test::ReadFile(song));
  EXPECT_EQ(CacheFiles().size(), 1u);
  data = nullptr;
  EXPECT_TRUE(CacheFiles().empty());
  EXPECT_EQ(ftp.Logins(), (std::vector<std::string>{"anonymous\tguestuser@guestuser", "dj\tpa:ss"}));

  EXPECT_NE(OpenError(*manager, "ftp://" + where + "/music/missing.mp3"), "");
  EXPECT_TRUE(CacheFiles().empty());
}

// ---- errors ----------------------------------------------------------------------------------------

TEST_F(Network, UnreachableAddressesFailClearlyAndLeaveNoFile) {
  const int closed = test::FreeLocalPort();
  struct Case {
    std::string Name, Error;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed) + "/a.mp3", "Failed to connect to 127.0.0.1 port " +
                                                                    std::to_string(closed)},
      {"http://user:secret@nosuch.invalid/a.mp3", "Could not resolve host: nosuch.invalid"},
      {"ftp://127.0.0.1:" + std::to_string(closed) + "/a.mp3", "Failed to connect to 127.0.0.1 port " +
                                                                   std::to_string(closed)},
      {"gopher://x", "Invalid protocol: gopher"},
      {"GOPHER://x/y", "Invalid protocol: GOPHER"},
  };
  TRef<TFileManager> manager = Manager();
  for (const Case& c : cases) {
    const std::string error = OpenError(*manager, c.Name);
    EXPECT_EQ(error.rfind(c.Error, 0), 0u) << c.Name << ": " << error;
    EXPECT_EQ(error.find("secret"), std::string::npos);
    EXPECT_TRUE(CacheFiles().empty()) << c.Name;
    EXPECT_TRUE(manager->GetRegisteredNames().empty()) << c.Name;
  }
}

}  // namespace
}  // namespace tarvok
