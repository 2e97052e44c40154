// Tests of the logger: the entry limit and serials, the log file's lines, categories, daily files
// and write failures, notifications, the framework hook, and item reports passed to the logging
// interfaces on the worker thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "classes/configuration.h"
#include "classes/list_fixtures.h"
#include "instance/logger.h"
#include "platform/datetime.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using test::TCollector;
using test::TListInstance;
using test::WaitFor;
using test::ReadFile;
using test::WriteFile;

// What the test interfaces saw, shared because the factory makes them.
struct TRecorder {
  std::mutex Mutex;
  std::condition_variable Released;
  std::vector<std::string> Calls;
  std::vector<std::thread::id> Threads;
  bool Hold = false;  // the first call waits until released
  int SlowMs = 0;

  void Record(const std::string& iCall) {
    std::unique_lock lock(Mutex);
    Released.wait(lock, [&] { return !Hold; });
    Calls.push_back(iCall);
    Threads.push_back(std::this_thread::get_id());
    if (SlowMs) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(SlowMs));
    }
  }
  std::vector<std::string> Taken() {
    std::lock_guard lock(Mutex);
    return Calls;
  }
  size_t Count() {
    std::lock_guard lock(Mutex);
    return Calls.size();
  }
  void Release() {
    {
      std::lock_guard lock(Mutex);
      Hold = false;
    }
    Released.notify_all();
  }
};
TRecorder* gRecorder = nullptr;

std::string Title(const TRef<IInterface>& iItem) {
  auto lines = Supports<IStrings>(iItem);
  return lines && lines->GetCount() > 0 ? lines->GetItem(0) : "?";
}

class TTestLogInterface : public TConfigObject, public virtual ILogInterface {
  TARVOK_CLASS_ATTRIBUTES(TTestLogInterface, ClassIDAttribute("TestLog"))
  TARVOK_SERIALIZABLE(TTestLogInterface, TConfigObject)
 public:
  using TConfigObject::TConfigObject;
  TPlaylistItemTypes GetIncludeItemTypes() override { return TPlaylistItemTypes::All(); }
  void SetIncludeItemTypes(const TPlaylistItemTypes&) override {}
  TSetOfByte GetRegions() override { return {}; }
  void SetRegions(const TSetOfByte&) override {}
  void StartLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                const TRef<IUpcomingItems>& = nullptr) override {
    if (!Running()) return;
    if (Fail) throw EMessage("disk full");
    gRecorder->Record(Name + " start " + Title(iItem) + " " + std::to_string(iRegion) + " " + iUniqueID);
  }
  void StopLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID, TTimeValue iDuration,
               const TRef<IUpcomingItems>& = nullptr) override {
    if (!Running()) return;
    if (Fail) throw EMessage("disk full");
    gRecorder->Record(Name + " stop " + Title(iItem) + " " + std::to_string(iRegion) + " " + iUniqueID + " " +
                      std::to_string(static_cast<int>(iDuration)));
  }
  std::string Name;
  bool Fail = false;

 protected:
  std::string DoGetCaption() override { return "Test log " + Name; }

 private:
  static void DeclareFields(TFieldDeclarations<TTestLogInterface>& f) {
    f.String("Name", &TTestLogInterface::Name);
    f.Boolean("Fail", &TTestLogInterface::Fail);
  }
};

TRef<IInterface> Item(const std::string& iTitle) { return TRef<IInterface>(NewStrings({iTitle}).Get()); }

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() {
    gRecorder = &recorder;
    instance->Factory().RegisterClass(ILogInterface::IID, CreateAdapter<TTestLogInterface>(), 0);
    config = MakeRef<TIniFileConfiguration>(dir.Path().string());
    services.Config = config;
    services.FakeNow = [this] { return fakeNow.load(); };
    services.LocalNow = [] { return EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 0); };
    services.GetOnAir = [this] { return onAir.load(); };
    services.NoLoggingOffAir = [this] { return noLoggingOffAir.load(); };
  }
  ~LoggerTest() override {
    logger = nullptr;
    test::Quiesce(instance->GetMessageDispatcher().Get());
    instance->StopDispatcher();
    gRecorder = nullptr;
  }

  TRef<TLogger> MakeLogger() {
    logger = MakeRef<TLogger>(TRef<IInstanceData>(instance.Get()), services);
    return logger;
  }
  std::vector<std::string> Messages(TLogCategory iCategory) {
    std::vector<std::string> texts;
    TRef<ILogEntryList> entries = logger->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) texts.push_back(entries->GetItem(i)->GetMessage());
    return texts;
  }
  void WriteLoggingSections(const std::string& iText) { WriteFile(dir.Path() / "logging.ini", iText); }

  test::TempDir dir;
  TRecorder recorder;
  TRef<TListInstance> instance = MakeRef<TListInstance>();
  TRef<IConfiguration> config;
  TLoggerServices services;
  std::atomic<TDateTime> fakeNow{EncodeDate(2024, 3, 5) + EncodeTime(23, 59, 59, 0)};
  std::atomic<bool> onAir{true};
  std::atomic<bool> noLoggingOffAir{false};
  TRef<TLogger> logger;
};

TEST_F(LoggerTest, DefaultLimitKeepsTheNewest10000Entries) {
  MakeLogger();
  EXPECT_EQ(logger->GetLogEntryLimit(), 10000);
  for (int i = 0; i < 10001; ++i) logger->SystemLog(i % 2 ? lcWarning : lcInfo, "entry " + std::to_string(i));
  TRef<ILogEntryList> entries = logger->GetEntries();
  ASSERT_EQ(entries->GetCount(), 10000);
  EXPECT_EQ(entries->GetItem(0)->GetMessage(), "entry 1");
  const uint32_t first = entries->GetItem(0)->GetSerial();
  for (int i = 1; i < entries->GetCount(); ++i) ASSERT_EQ(entries->GetItem(i)->GetSerial(), first + i);
  EXPECT_EQ(entries->GetEntryCount(lcInfo), 5000);
  EXPECT_EQ(entries->GetEntryCount(lcWarning), 5000);
  EXPECT_EQ(entries->GetItem(0)->GetTime(), fakeNow.load());
}

TEST_F(LoggerTest, LimitZeroOrNegativeKeepsNothingButStillWritesAndAnnounces) {
  for (const char* limit : {"0", "-5"}) {
    SCOPED_TRACE(limit);
    const fs::path file = dir.Path() / (std::string("limit") + limit + ".log");
    WriteFile(dir.Path() / "Tarvok.ini",
              "[SystemLog]\nLimit=" + std::string(limit) + "\n[SystemLogFile]\nFilename=" + file.string() + "\n");
    config->ReleaseAllFiles();
    MakeLogger();
    TCollector collector(instance->GetMessageDispatcher().Get());
    logger->AddObserver(collector.Handle());
    logger->SystemLog(lcError, "Off air");
    EXPECT_EQ(logger->GetLogEntryLimit(), 0);
    EXPECT_EQ(logger->GetEntries()->GetCount(), 0);
    EXPECT_EQ(logger->GetEntries()->GetEntryCount(lcError), 0);
    EXPECT_EQ(ReadFile(file), "2024-03-05 07:08:09\tError\tOff air\r\n");
    test::Quiesce(instance->GetMessageDispatcher().Get());
    EXPECT_EQ(collector.Take(), (std::vector<std::string>{"LOGGER_SYSTEMLOG 1 Off air", "CHANGE 4294967295",
                                                           "LOGGER_CHANGE"}));
    logger->RemoveObserver(collector.Handle());
    logger = nullptr;
  }
}

TEST_F(LoggerTest, FileLinesHaveTimeCaptionAndEscapedTextAndSkipSwitchedOffCategories) {
  const fs::path file = dir.Path() / "system.log";
  WriteFile(dir.Path() / "Tarvok.ini", "[SystemLogFile]\nFilename=" + file.string() + "\nDebug=off\n");
  MakeLogger();
  logger->SystemLog(lcWarning, "Disk low");
  logger->SystemLog(lcDebug, "not in the file");
  logger->SystemLog(lcPlaylist, "forged\r\n2024-01-01 00:00:00\tError\tfake\tend");
  EXPECT_EQ(ReadFile(file),
            "2024-03-05 07:08:09\tWarning\tDisk low\r\n"
            "2024-03-05 07:08:09\tPlaylist\tforged\\r\\n2024-01-01 00:00:00\\tError\\tfake\\tend\r\n");
  // Memory keeps the text as it came.
  EXPECT_EQ(Messages(lcPlaylist), std::vector<std::string>{"forged\r\n2024-01-01 00:00:00\tError\tfake\tend"});
  EXPECT_EQ(Messages(lcDebug), std::vector<std::string>{"not in the file"});
}

TEST_F(LoggerTest, DatePlaceholderStartsANewFilePerDayOfTheCorrectedClock) {
  WriteFile(dir.Path() / "Tarvok.ini",
            "[SystemLogFile]\nFilename=" + (dir.Path() / "sys-%Y-%M-%D.log").string() + "\n");
  MakeLogger();
  logger->SystemLog(lcInfo, "before midnight");
  // A clock correction of one hour moves the corrected time past midnight.
  fakeNow = fakeNow.load() + 1.0 / 24;
  logger->SystemLog(lcInfo, "after midnight");
  EXPECT_EQ(ReadFile(dir.Path() / "sys-2024-03-05.log"), "2024-03-05 07:08:09\tInformation\tbefore midnight\r\n");
  EXPECT_EQ(ReadFile(dir.Path() / "sys-2024-03-06.log"), "2024-03-05 07:08:09\tInformation\tafter midnight\r\n");
}

TEST_F(LoggerTest, WriteFailureIsReportedOnceAndTheRecoveryOnce) {
  const fs::path folder = dir.Path() / "later";
  const fs::path file = folder / "system.log";
  WriteFile(dir.Path() / "Tarvok.ini", "[SystemLogFile]\nFilename=" + file.string() + "\n");
  MakeLogger();
  logger->SystemLog(lcInfo, "one");
  logger->SystemLog(lcInfo, "two");
  logger->SystemLog(lcInfo, "three");
  const std::vector<std::string> errors = Messages(lcError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Cannot write the system log file \"" + file.string() + "\""), std::string::npos);
  EXPECT_EQ(logger->GetEntries()->GetCount(), 4);

  fs::create_directory(folder);
  logger->SystemLog(lcInfo, "four");
  logger->SystemLog(lcInfo, "five");
  EXPECT_EQ(ReadFile(file),
            "2024-03-05 07:08:09\tInformation\tfour\r\n"
            "2024-03-05 07:08:09\tWarning\tThe system log file \"" + file.string() +
                "\" is written again; 3 entries are missing from it\r\n"
                "2024-03-05 07:08:09\tInformation\tfive\r\n");
  EXPECT_EQ(Messages(lcError).size(), 1u);
}

TEST_F(LoggerTest, SerialsAreConsecutiveAcrossThreads) {
  MakeLogger();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) logger->SystemLog(lcStatus, "thread " + std::to_string(t));
    });
  for (auto& thread : threads) thread.join();
  TRef<ILogEntryList> entries = logger->GetEntries();
  ASSERT_EQ(entries->GetCount(), 1200);
  for (int i = 1; i < entries->GetCount(); ++i)
    ASSERT_EQ(entries->GetItem(i)->GetSerial(), entries->GetItem(i - 1)->GetSerial() + 1);
  EXPECT_EQ(entries->GetEntryCount(lcStatus), 1200);
}

TEST_F(LoggerTest, FrameworkSystemLogReachesTheLoggerWhileItLives) {
  MakeLogger();
  tarvok::SystemLog(lcWarning, "Console disconnected");
  EXPECT_EQ(Messages(lcWarning), std::vector<std::string>{"Console disconnected"});
  logger = nullptr;
  tarvok::SystemLog(lcInfo, "after the logger");  // stderr again, no crash
}

TEST_F(LoggerTest, SetConfigOverLogInterfaceSectionsKeepsTheUnknownSectionByteForByte) {
  const std::string unknown =
      "[LogInterface1]\r\nType=Icecast9\r\nServer=http://radio.example:8000/live?x=1\r\n"
      "Password=base64:c2VjcmV0\r\nTemplate=\" %a - %b \"\r\nEnabled=on\r\n";
  WriteLoggingSections("[LogInterface0]\r\nType=TestLog\r\nName=A\r\n\r\n" + unknown +
                       "\r\n[LogInterface2]\r\nType=TestLog\r\nName=B\r\n");
  MakeLogger();
  logger->LoadConfig();
  TRef<ILogInterfaceList> list = logger->GetLogInterfaces();
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(0)->GetCaption(), "Test log A");
  EXPECT_EQ(list->GetItem(1)->GetCaption(), "Test log B");
  EXPECT_EQ(Messages(lcError), std::vector<std::string>{"Error creating object Icecast9: Unknown class: Icecast9"});

  config->WriteMultiSectionValues(ccLogging, "LogInterface", list->GetConfig());
  config->Flush();
  const std::string written = ReadFile(dir.Path() / "logging.ini");
  EXPECT_NE(written.find(unknown), std::string::npos) << written;
  EXPECT_NE(written.find("[LogInterface2]\r\nType=TestLog\r\nName=B\r\n"), std::string::npos) << written;
}

class LoggerReportTest : public LoggerTest {
 protected:
  void SetUp() override {
    WriteLoggingSections(
        "[LogInterface0]\nType=TestLog\nName=A\n[LogInterface1]\nType=TestLog\nName=Broken\nFail=true\n"
        "[LogInterface2]\nType=TestLog\nName=C\n");
    MakeLogger();
    logger->LoadConfig();
    logger->GetLogInterfaces()->SetActive(true);
  }
};

TEST_F(LoggerReportTest, ReportsReachEveryInterfaceOnTheWorkerAndAFailingOneIsLogged) {
  logger->StartLog(Item("News"), 2, "u1");
  logger->StopLog(Item("News"), 2, "u1", 183.5);
  ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 4; }));
  EXPECT_EQ(recorder.Taken(), (std::vector<std::string>{"A start News 2 u1", "C start News 2 u1",
                                                         "A stop News 2 u1 183", "C stop News 2 u1 183"}));
  for (std::thread::id thread : recorder.Threads) EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_TRUE(WaitFor([&] { return Messages(lcError).size() == 2; }));
  EXPECT_EQ(Messages(lcError)[0], "Logging error (Test log Broken): disk full");
}

TEST_F(LoggerReportTest, OnAirStateIsTakenWhenTheItemStartsNotWhenTheWorkerGetsToIt) {
  noLoggingOffAir = true;
  std::atomic<int> reports{0};
  IMessageDispatcher* dispatcher = instance->GetMessageDispatcher().Get();
  const TMessageHandle observer = dispatcher->CreateQueue(
      [&](const TRef<IBaseMessage>& iMessage) {
        if (iMessage->GetMessageType().starts_with("ITEM_")) ++reports;
      },
      true);
  logger->AddObserver(observer);
  {
    std::lock_guard lock(recorder.Mutex);
    recorder.Hold = true;
  }
  logger->StartLog(Item("Held"), 0, "h");      // on air: passes
  onAir = false;
  logger->StartLog(Item("OffAir"), 0, "o");    // off air: passes nowhere
  onAir = true;
  onAir = false;
  logger->StopLog(Item("Held"), 0, "h", 10);   // off air
  noLoggingOffAir = false;
  logger->StopLog(Item("Late"), 0, "l", 20);   // off air, but logging off air allowed
  onAir = true;
  recorder.Release();
  ASSERT_TRUE(logger->Shutdown(10000));
  EXPECT_EQ(recorder.Taken(), (std::vector<std::string>{"A start Held 0 h", "C start Held 0 h", "A stop Late 0 l 20",
                                                         "C stop Late 0 l 20"}));
  // Other observers still see every report.
  EXPECT_EQ(reports.load(), 4);
  logger->RemoveObserver(observer);
  dispatcher->DeleteQueue(observer);
}

TEST_F(LoggerReportTest, ReportsPostedBeforeShutDownAreAllPassedOn) {
  recorder.SlowMs = 2;
  for (int i = 0; i < 40; ++i) logger->StopLog(Item("Item" + std::to_string(i)), 1, "u", 1);
  logger = nullptr;  // the interfaces go with the logger, after the queue was drained
  EXPECT_EQ(recorder.Count(), 80u);
}

}  // namespace
}  // namespace tarvok
