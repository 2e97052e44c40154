// Tests of the HTTP targets and request threads against the in-process HTTP server and nginx with
// TLS: the query and the form body as the server receives them, credentials answering a challenge
// and showing nowhere, failures that cost one entry per report without holding up the next, time
// limits, bad input, the end of the requests, the stored keys and the modules' registrations.
#include "instance/http_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "instance/database_log.h"
#include "instance/stream_title_log.h"
#include "logging_fixtures.h"
#include "platform/base64.h"
#include "support/background_program.h"
#include "support/http_test_server.h"
#include "support/nginx_test_server.h"

namespace tarvok {
namespace {

using test::THTTPTestRequest;
using test::THTTPTestResponse;

struct HTTPLog : ::testing::Test, test::TLoggingFixture {
  test::THTTPTestServer Server;

  HTTPLog() { Server.Serve("/now", THTTPTestResponse::Of("ok")); }

  // Waits for iCount requests and for the threads to end; the requests the server saw.
  std::vector<THTTPTestRequest> Requests(size_t iCount) {
    EXPECT_TRUE(test::Eventually([&] { return Server.Requests().size() >= iCount; })) << "requests: " << iCount;
    EXPECT_TRUE(AwaitRequests());
    return Server.Requests();
  }
  void SetHTTPTimeout(int32_t iMs) { Fixture.Instance->GetConfig()->WriteInteger(ccMain, "Options", "HTTPTimeout", iMs); }
  // No entry and no caption holds any of iSecrets, user information or a "pass=" value.
  void ExpectNothingShows(const std::vector<std::string>& iSecrets) {
    std::vector<std::string> texts = AllEntries();
    for (int i = 0; i < List->GetCount(); ++i) texts.push_back(List->GetItem(i)->GetCaption());
    for (const std::string& text : texts) {
      for (const std::string& secret : iSecrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
      EXPECT_EQ(text.find("pass="), std::string::npos) << text;
      EXPECT_EQ(text.find('@'), std::string::npos) << text;
    }
  }
};

TEST_F(HTTPLog, GetSendsTheEscapedParametersAtStartsOnlyByDefault) {
  Song->SetTitle("A & B");
  TRef<THTTPGetLogInterface> target = Target<THTTPGetLogInterface>(
      "BaseURL=" + Server.URL("/now?old=1#part") +
      "\nParam0=title\nValue0=%b\nParam1=eq\nValue1=a=b %a\nParam2=next\nValue2=%+b\nParam3=at\nValue3=%h:%m");
  Start();
  Stop(200.5);
  std::vector<THTTPTestRequest> requests = Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "GET");
  EXPECT_EQ(requests[0].Path, "/now?title=A%20%26%20B&eq=a=b%20Band&next=Next&at=07:08");
  EXPECT_EQ(requests[0].Header("User-Agent").rfind("Mozilla/5.0 (compatible; ", 0), 0u);
  EXPECT_EQ(requests[0].Header("Authorization"), "");

  target->SetOnStart(false);
  target->SetOnStop(true);
  target->GetParameters()->Clear();
  Start();
  Stop(200.5);
  requests = Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  // No parameters: no query at all.
  EXPECT_EQ(requests[1].Path, "/now");
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(HTTPLog, PostSendsAFormWhoseValuesStayEscapedAndRawPostsKeepTheirType) {
  Song->SetTitle("A & B");
  Server.Serve("/form", THTTPTestResponse::Of("ok"));
  Target<THTTPPostLogInterface>("BaseURL=" + Server.URL("/form?station=1") +
                                "\nOnStart=off\nOnStop=on\nParam0=v\nValue0=%b\nParam1=d\nValue1=%e");
  Start();
  Stop(200.5);
  std::vector<THTTPTestRequest> requests = Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].Path, "/form?station=1");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].Body, "v=A%2520%2526%2520B&d=200.5");

  THTTPRawPostThread::Create(Fixture.Data(), Server.URL("/form"), "{\"title\": \"A & B\"}", "application/json", {});
  requests = Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].Body, "{\"title\": \"A & B\"}");
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(HTTPLog, CredentialsAnswerTheChallengeAndShowNowhere) {
  THTTPTestResponse guarded = THTTPTestResponse::Of("ok");
  guarded.User = "station";
  guarded.Password = "p&ss w0rd";
  Server.Serve("/secure", guarded);
  // The user information of the base URL gives way to the configured user.
  const std::string url = "http://olduser:oldsecret@127.0.0.1:" + std::to_string(Server.Port()) + "/secure";
  TRef<THTTPGetLogInterface> target = Target<THTTPGetLogInterface>("BaseURL=" + url + "\nUser=station");
  target->SetPassword("p&ss w0rd");
  EXPECT_EQ(target->GetCaption(), "HTTP GET - " + Server.URL("/secure"));
  Start();
  std::vector<THTTPTestRequest> requests = Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "");
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic " + Base64Encode("station:p&ss w0rd"));
  EXPECT_EQ(requests[1].Path, "/secure");
  EXPECT_EQ(Errors(), std::vector<std::string>{});

  // A wrong password: the failure names the status, not the credentials.
  target->SetPassword("wrong one");
  Start();
  ASSERT_TRUE(AwaitErrors(1));
  EXPECT_EQ(Errors(), std::vector<std::string>{"HTTP call failed: HTTP/1.1 401 Unauthorized"});
  ExpectNothingShows({"p&ss w0rd", "wrong one", "oldsecret", "olduser"});
}

TEST_F(HTTPLog, HTTPSWorksWithTheTrustedCertificateOnly) {
  std::filesystem::create_directories(Fixture.Root / "www");
  test::WriteFile(Fixture.Root / "www" / "now", "ok");
  test::TNginxTestServer nginx(Fixture.Root / "www");
  ASSERT_TRUE(nginx.Started()) << nginx.Error();
  Target<THTTPGetLogInterface>("BaseURL=" + nginx.URL("/now") + "\nParam0=title\nValue0=%b");

  Start();
  ASSERT_TRUE(AwaitErrors(1));
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].rfind("HTTP call failed: TLS certificate verification failed: ", 0), 0u) << Errors()[0];

  Fixture.Instance->GetConfig()->WriteString(ccMain, "Options", "HTTPSCAFile", nginx.CAFile());
  Start();
  EXPECT_TRUE(AwaitRequests());
  EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(HTTPLog, FailuresCostOneEntryPerReportAndNeverHoldUpTheNextReport) {
  // Nothing listens on this port.
  const int closed = test::FreeLocalPort();
  Target<THTTPGetLogInterface>("BaseURL=http://127.0.0.1:" + std::to_string(closed) + "/now");
  Start();
  const auto again = std::chrono::steady_clock::now();
  Start();
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(50));
  ASSERT_TRUE(AwaitErrors(2));
  ASSERT_TRUE(AwaitRequests());
  ASSERT_EQ(Errors().size(), 2u);
  for (const std::string& error : Errors()) EXPECT_EQ(error.rfind("HTTP call failed: ", 0), 0u) << error;
  List->Clear();

  // A server that answers the head and then nothing: the request waits out "HTTPTimeout", and
  // meanwhile further reports go through at once.
  SetHTTPTimeout(1000);
  THTTPTestResponse stalled = THTTPTestResponse::Of("never all of it");
  stalled.StallAfter = 3;
  Server.Serve("/slow", stalled);
  Target<THTTPGetLogInterface>("BaseURL=" + Server.URL("/slow"));
  const auto started = std::chrono::steady_clock::now();
  Start();
  ASSERT_TRUE(Server.AwaitStall());
  const auto next = std::chrono::steady_clock::now();
  Start();
  EXPECT_LT(std::chrono::steady_clock::now() - next, std::chrono::milliseconds(50));
  EXPECT_GE(RunningHTTPRequests(Fixture.Instance.Get()), 1);
  ASSERT_TRUE(AwaitErrors(4));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  EXPECT_EQ(Errors()[2], "HTTP call failed: Read timed out.");
  EXPECT_EQ(Errors()[3], "HTTP call failed: Read timed out.");
}

TEST_F(HTTPLog, ABadURLOrTemplateIsALoggingErrorAndSendsNothing) {
  TRef<THTTPGetLogInterface> target = Target<THTTPGetLogInterface>("BaseURL=not a url\nParam0=t\nValue0=%b");
  Start();
  target->SetBaseURL(Server.URL("/now"));
  Start(TRef<IPlaylistItem>(MakeRef<test::TBrokenSong>(Fixture.Data()).Get()));
  Target<THTTPPostLogInterface>("BaseURL=http://u:secret@:80/\nParam0=t\nValue0=%b");
  Start();
  EXPECT_TRUE(AwaitRequests());
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "Logging error (HTTP GET - not a url): Invalid URL: not a url",
                          "Logging error (HTTP GET - " + Server.URL("/now") + "): the tag cannot be read",
                          "Logging error (HTTP POST - http://:80/): Invalid URL: http://:80/",
                      }));
  // The GET target's second report went out; nothing else did.
  EXPECT_EQ(Server.Requests().size(), 1u);
  ExpectNothingShows({"secret"});
}

TEST_F(HTTPLog, FinishingWaitsForRunningRequestsThenAbortsThemSilently) {
  THTTPTestResponse stalled = THTTPTestResponse::Of("never all of it");
  stalled.StallAfter = 3;
  Server.Serve("/slow", stalled);
  Server.Serve("/paced", [] {
    THTTPTestResponse paced = THTTPTestResponse::Of(std::string(2000, 'x'));
    paced.PieceSize = 100;
    paced.Pace = 10000;  // 0.2 s
    return paced;
  }());
  THTTPGetThread::Create(Fixture.Data(), Server.URL("/paced"), {});
  THTTPGetThread::Create(Fixture.Data(), Server.URL("/slow"), {});
  ASSERT_TRUE(Server.AwaitStall());
  FinishHTTPRequests(Fixture.Instance.Get(), 1000);
  EXPECT_EQ(RunningHTTPRequests(Fixture.Instance.Get()), 0);
  // The paced one finished in time; the stalled one was aborted without an entry.
  EXPECT_TRUE(Server.AwaitIdle());
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(HTTPLog, StoredKeysAndTheModulesThatRegisterTheTargets) {
  struct TCase {
    TRef<IConfigObject> Object;
    const char* Keys;
    const char* Caption;
  };
  const TCase cases[] = {
      {TRef<IConfigObject>(MakeRef<THTTPGetLogInterface>(Fixture.Data()).Get()),
       "BaseURL=\r\nUser=\r\nPassword=base64:\r\nOnStart=on\r\nOnStop=off\r\nIncludeItemTypes=All\r\nEnabled=on\r\n",
       "HTTP GET - "},
      {TRef<IConfigObject>(MakeRef<TIcecast2LogInterface>(Fixture.Data()).Get()),
       "Mount=\r\nUser=\r\nURL=\r\nPassword=base64:\r\nLogFormat=\r\nTitleUpdateDelay=0\r\nIncludeItemTypes=All\r\n"
       "Enabled=on\r\n",
       "Icecast2 - "},
      {TRef<IConfigObject>(MakeRef<TDatabaseLogInterface>(Fixture.Data()).Get()),
       "URL=\r\nStartStatement=\r\nStopStatement=\r\nIncludeItemTypes=All\r\nEnabled=on\r\n", "SQL Database"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Object->GetConfig()->GetText(), c.Keys);
    EXPECT_EQ(c.Object->GetCaption(), c.Caption);
  }

  // Parameters keep their order through the stored keys; the password is stored in its "base64:" form.
  TRef<THTTPPostLogInterface> post = Target<THTTPPostLogInterface>(
      "BaseURL=http://a.example/x\nPassword=base64:" + Base64Encode("pw") +
      "\nParam0=z\nValue0=%b\nParam1=a\nValue1=%a\nParam2=m\nValue2=1=2");
  EXPECT_EQ(post->GetPassword(), "pw");
  EXPECT_EQ(post->GetParameters()->GetText(), "z=%b\r\na=%a\r\nm=1=2\r\n");
  TRef<IConfigValues> saved = post->GetConfig();
  EXPECT_EQ(saved->ReadString("Password", ""), "base64:" + Base64Encode("pw"));
  EXPECT_EQ(saved->ReadString("Param2", ""), "m");
  EXPECT_EQ(saved->ReadString("Value2", ""), "1=2");
  auto copy = Supports<IBaseHTTPLogInterface>(post->Clone());
  EXPECT_EQ(copy->GetParameters()->GetText(), post->GetParameters()->GetText());

  Fixture.Instance->AddModule(TRef<IModule>(MakeRef<TSQLDatabasesModule>(Fixture.Data()).Get()));
  Fixture.Instance->AddModule(TRef<IModule>(MakeRef<THTTPModule>(Fixture.Data()).Get()));
  std::vector<std::string> classes;
  for (const auto& adapter : Fixture.Instance->GetFactory()->GetClasses(ILogInterface::IID))
    classes.push_back(adapter->GetClassID());
  EXPECT_EQ(classes, (std::vector<std::string>{"Database", "HTTPGET", "HTTPPOST", "Shoutcast", "Icecast2"}));

  TRef<TLogInterfaceList> list = MakeRef<TLogInterfaceList>(Fixture.Data());
  TRef<IConfigValuesList> sections = NewConfigValuesList();
  for (const char* type : {"Database", "HTTPGET", "HTTPPOST", "Shoutcast", "Icecast2"}) {
    TRef<IConfigValues> values = NewConfigValues();
    values->SetText(std::string("Type=") + type);
    sections->Add(TRef<IInterface>(values.Get()));
  }
  list->SetConfig(sections);
  ASSERT_EQ(list->GetCount(), 5);
  EXPECT_TRUE(Supports<IDatabaseLogInterface>(list->GetItem(0)));
  EXPECT_TRUE(Supports<IBaseHTTPLogInterface>(list->GetItem(2)));
  EXPECT_TRUE(Supports<IShoutcastLogInterface>(list->GetItem(3)));
  EXPECT_TRUE(Supports<IIcecast2LogInterface>(list->GetItem(4)));
}

}  // namespace
}  // namespace tarvok
