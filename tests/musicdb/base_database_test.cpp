// The database base object: its state table driven round by round, the synchronous connect, the
// operations' connection check, the hour playlists on the corrected clock, and readers that never
// wait for a connect attempt.
#include "musicdb/base_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "classes/list_fixtures.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"

namespace tarvok {
namespace {

using TDatabaseInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// A database whose connects follow a script, one entry per attempt: "ok"; "fail:<text>" (raises,
// stays connecting); "checks:<text>" (post-connect checks fail: disconnected, raises); "block"
// (waits until Release, then connects).
class TScriptedDatabase : public TBaseDatabase {
 public:
  // Rounds an hour apart: the test starts each one.
  explicit TScriptedDatabase(const TRef<IInstanceData>& iInstance) : TBaseDatabase(iInstance, 3600 * 1000) {}

  std::string GetUniqueID() override { return "scripted:1"; }

  void Script(std::vector<std::string> iAttempts) {
    std::lock_guard lock(fMutex);
    fScript.assign(iAttempts.begin(), iAttempts.end());
  }
  // The next connection checks answer false, or raise iRaise when it is not empty.
  void LoseConnection(const std::string& iRaise = "") {
    std::lock_guard lock(fMutex);
    fLose = true;
    fLoseRaise = iRaise;
  }
  void Release() { fRelease.set_value(); }
  // Runs one round of the connect thread and waits for its end.
  void Round() {
    const uint64_t before = GetConnectRounds();
    WakeConnectThread();
    ASSERT_TRUE(test::WaitFor([&] { return GetConnectRounds() > before; }, 60000));
  }

  std::atomic<int> Connects{0}, Disconnects{0}, Idles{0};
  std::atomic<bool> Blocking{false};
  std::vector<TDateTime> Slots;  // asked of DoGetPlaylist
  bool ReverseLookupRaises = false;
  std::atomic<bool> IdleRaises{false};

 protected:
  std::string DoGetDefaultCaption() override { return "Library"; }
  void DoConnect() override {
    ++Connects;
    std::string attempt;
    {
      std::lock_guard lock(fMutex);
      if (!fScript.empty()) {
        attempt = fScript.front();
        fScript.pop_front();
      }
    }
    if (attempt == "block") {
      Blocking = true;
      fReleased.wait_for(std::chrono::seconds(20));
      Blocking = false;
    } else if (attempt.rfind("fail:", 0) == 0) {
      throw EMessage(attempt.substr(5));
    } else if (attempt.rfind("checks:", 0) == 0) {
      InUpdate(*this, [&] { SetState(dsDisconnected); });
      throw EMessage(attempt.substr(7));
    } else if (attempt != "ok") {
      throw EMessage("no attempt scripted");
    }
  }
  void DoDisconnect() override { ++Disconnects; }
  bool DoCheckConnection() override {
    std::lock_guard lock(fMutex);
    if (!fLose) return true;
    fLose = false;
    if (!fLoseRaise.empty()) throw EMessage(fLoseRaise);
    return false;
  }
  void DoConnectedIdle() override {
    ++Idles;
    if (IdleRaises) throw EMessage("idle failed");
  }
  TRef<IPlaylist> DoGetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override {
    Slots.push_back(iSlot);
    return TBaseDatabase::DoGetPlaylist(iSlot, iSubPlaylist);
  }
  TRef<IPlaylistItem> DoReverseLookup(const std::string& iFilename) override {
    if (ReverseLookupRaises) throw EMessage("lookup failed");
    return TBaseDatabase::DoReverseLookup(iFilename);
  }

 private:
  std::mutex fMutex;
  std::deque<std::string> fScript;
  bool fLose = false;
  std::string fLoseRaise;
  std::promise<void> fRelease;
  std::shared_future<void> fReleased = fRelease.get_future().share();
};

class BaseDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { db->AddObserver(collector.Handle()); }
  void TearDown() override {
    db->RemoveObserver(collector.Handle());
    collector.Stop();
  }
  // The connection notifications since the last call.
  std::vector<std::string> Notifications() {
    std::vector<std::string> lines;
    for (const std::string& line : collector.Take())
      if (line.rfind("DATABASE_CHANGE", 0) != 0) lines.push_back(line);
    return lines;
  }
  // The log entries since the last call, as "I text" and "E text".
  std::vector<std::string> NewLog() {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = env.instance->GetLogger()->GetEntries();
    for (int i = fLogSeen; i < entries->GetCount(); ++i) {
      TRef<ILogEntry> entry = entries->GetItem(i);
      if (entry->GetCategory() == lcInfo || entry->GetCategory() == lcError)
        lines.push_back(std::string(entry->GetCategory() == lcInfo ? "I " : "E ") + entry->GetMessage());
    }
    fLogSeen = entries->GetCount();
    return lines;
  }

  TDatabaseInstance env;
  TRef<TScriptedDatabase> db = MakeRef<TScriptedDatabase>(env.Data());
  test::TCollector collector{&env.instance->Dispatcher()};
  int fLogSeen = 0;
};

using TLines = std::vector<std::string>;

TEST_F(BaseDatabaseTest, StateTableRoundByRound) {
  db->Script({"fail:host down", "fail:host down", "ok", "ok", "checks:schema too old", "ok"});
  struct TStep {
    const char* Action;
    TDatabaseState State;
    TLines Log;
    TLines Notes;
  };
  const TStep steps[] = {
      // Activation wakes the thread at once: its round is the first attempt.
      {"activate", dsConnecting, {"I Connecting to Library", "E Error connecting to Library: host down"}, {}},
      {"round", dsConnecting, {"E Error connecting to Library: host down"}, {}},
      {"round", dsConnected, {"I Connected to Library"}, {"DATABASE_CONNECTED"}},
      {"round", dsConnected, {}, {}},
      // A failing check: lost, and connected again in the same round.
      {"lose", dsConnected,
       {"E Lost connection to Library: connection lost", "I Connected to Library"},
       {"DATABASE_DISCONNECTED", "DATABASE_CONNECTED"}},
      // A check that raises counts as lost; post-connect checks that fail leave it disconnected.
      {"lose raising", dsDisconnected,
       {"E Lost connection to Library: socket closed", "E Error connecting to Library: schema too old"},
       {"DATABASE_DISCONNECTED"}},
      {"round", dsDisconnected, {}, {}},
      {"deactivate", dsDisconnected, {}, {}},
      {"activate", dsConnected, {"I Connecting to Library", "I Connected to Library"}, {"DATABASE_CONNECTED"}},
      // An idle step that raises stays inside the thread, which goes on.
      {"idle raising", dsConnected, {"E idle failed"}, {}},
      {"round", dsConnected, {}, {}},
      {"deactivate", dsDisconnected, {}, {"DATABASE_DISCONNECTED"}},
  };
  NewLog();
  int connects = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Action);
    const std::string action = step.Action;
    const int connectsBefore = db->Connects;
    if (action == "activate") {
      const uint64_t before = db->GetConnectRounds();
      db->SetActive(true);
      ASSERT_TRUE(test::WaitFor([&] { return db->GetConnectRounds() > before; }, 60000));
    } else if (action == "deactivate") {
      db->SetActive(false);
    } else {
      if (action == "lose") db->LoseConnection();
      if (action == "lose raising") db->LoseConnection("socket closed");
      db->IdleRaises = action == "idle raising";
      db->Round();
    }
    EXPECT_EQ(db->GetState(), step.State);
    EXPECT_EQ(NewLog(), step.Log);
    EXPECT_EQ(Notifications(), step.Notes);
    connects += db->Connects - connectsBefore;
  }
  // No attempt after the failed checks until the next activation.
  EXPECT_EQ(connects, 6);
  EXPECT_GE(db->Idles.load(), 3);
  EXPECT_EQ(db->Disconnects.load(), 1);
}

TEST_F(BaseDatabaseTest, SetActiveSync) {
  // Disabled: refused, nothing changes.
  db->SetEnabled(false);
  EXPECT_THROW(
      try { db->SetActiveSync(); } catch (const EMessage& e) {
        EXPECT_STREQ(e.what(), "Cannot connect to database because connection is disabled.");
        throw;
      },
      EMessage);
  EXPECT_EQ(db->GetState(), dsDisconnected);
  EXPECT_EQ(db->Connects.load(), 0);
  db->SetEnabled(true);

  // Failure: the text is kept and the exception passes on.
  db->Script({"fail:login refused", "ok"});
  EXPECT_THROW(db->SetActiveSync(), EMessage);
  EXPECT_EQ(db->GetErrorMessage(), "login refused");
  EXPECT_EQ(db->GetState(), dsDisconnected);
  EXPECT_FALSE(db->GetActive());

  // Success: connected and active, without the "Connecting" entry of an activation.
  NewLog();
  db->SetActiveSync();
  EXPECT_EQ(db->GetState(), dsConnected);
  EXPECT_TRUE(db->GetActive());
  EXPECT_EQ(Notifications(), TLines{"DATABASE_CONNECTED"});
  EXPECT_EQ(NewLog(), TLines{});

  // Already active: nothing, whatever the state.
  db->Script({"fail:should not run"});
  db->SetActiveSync();
  EXPECT_EQ(db->Connects.load(), 2);
  EXPECT_EQ(Notifications(), TLines{});
}

TEST_F(BaseDatabaseTest, OperationsNeedAConnection) {
  TRef<IPlaylist> result = env.instance->GetFactory()->GetModelCreators()->CreatePlaylist(env.Data());
  struct TOperation {
    const char* Name;
    std::function<void()> Call;
    const char* Connected;  // its error once connected; "" when it answers
  };
  const TOperation operations[] = {
      {"CreatePlaylistItem", [&] { db->CreatePlaylistItem("1"); }, "not implemented"},
      {"SavePlaylistItem", [&] { db->SavePlaylistItem(nullptr); }, "not implemented"},
      {"ExecuteSQL", [&] { db->ExecuteSQL("SELECT 1"); }, "not implemented"},
      {"GetPlaylist", [&] { EXPECT_EQ(db->GetPlaylist(0, 0)->GetCount(), 0); }, ""},
      {"GetPlaylistByID", [&] { EXPECT_EQ(db->GetPlaylistByID("7")->GetCount(), 0); }, ""},
      {"SearchItems", [&] { EXPECT_FALSE(db->SearchItems("x", {dbsfTitle}, result)->IsActive()); }, ""},
      {"FillDatabaseTree", [&] { db->FillDatabaseTree(nullptr, 0, TDatabaseNodeData{}); }, ""},
  };
  for (const TOperation& op : operations) {
    SCOPED_TRACE(op.Name);
    try {
      op.Call();
      ADD_FAILURE() << "answered while disconnected";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Not connected.");
    }
  }
  db->Script({"ok"});
  db->SetActiveSync();
  for (const TOperation& op : operations) {
    SCOPED_TRACE(op.Name);
    try {
      op.Call();
      EXPECT_STREQ(op.Connected, "");
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), op.Connected);
    }
  }
  TRef<IStrings> subPlaylists = db->GetSubPlaylists();
  ASSERT_EQ(subPlaylists->GetCount(), 1);
  EXPECT_EQ(subPlaylists->GetItem(0), "Master Playlist");
  EXPECT_EQ(subPlaylists->GetData(0), 3600u);
}

TEST_F(BaseDatabaseTest, ReverseLookupNeverRaises) {
  db->ReverseLookupRaises = true;
  EXPECT_FALSE(db->ReverseLookup("/srv/a.mp3"));
  db->Script({"ok"});
  db->SetActiveSync();
  EXPECT_FALSE(db->ReverseLookup("/srv/a.mp3"));
}

TEST_F(BaseDatabaseTest, HourPlaylistsFollowTheCorrectedClock) {
  db->Script({"ok"});
  db->SetActiveSync();
  const TDateTime evening = EncodeDate(2024, 3, 5) + EncodeTime(23, 30, 0, 0);
  env.instance->SetTimeCorrection(evening - LocalClockNow());
  db->GetCurrentPlaylist(0);
  db->GetNextPlaylist(0);
  // An hour more of correction moves both hours on.
  env.instance->SetTimeCorrection(env.instance->GetTimeCorrection() + 1.0 / 24);
  db->GetCurrentPlaylist(0);
  ASSERT_EQ(db->Slots.size(), 3u);
  const std::string format = "yyyy-mm-dd hh:nn:ss";
  EXPECT_EQ(FormatDateTime(format, db->Slots[0]), "2024-03-05 23:00:00");
  EXPECT_EQ(FormatDateTime(format, db->Slots[1]), "2024-03-06 00:00:00");
  EXPECT_EQ(FormatDateTime(format, db->Slots[2]), "2024-03-06 00:00:00");
}

TEST_F(BaseDatabaseTest, ReadersDoNotWaitForABlockedConnect) {
  db->SetCustomCaption("Main library");
  db->Script({"block"});
  db->SetActive(true);
  ASSERT_TRUE(test::WaitFor([&] { return db->Blocking.load(); }, 60000));
  // From another thread, while the connect attempt waits for its "network".
  std::future<std::string> reader = std::async(std::launch::async, [&] {
    std::string seen = db->GetCaption() + "|" + db->GetErrorMessage() + "|" + TEnum<TDatabaseState>::ToKey(db->GetState());
    try {
      db->CreatePlaylistItem("1");
    } catch (const Exception& e) {
      seen += std::string("|") + e.what();
    }
    return seen;
  });
  const bool answered = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  db->Release();
  ASSERT_TRUE(answered);
  EXPECT_EQ(reader.get(), "Main library||Connecting|Not connected.");
  ASSERT_TRUE(test::WaitFor([&] { return db->GetState() == dsConnected; }, 60000));
  EXPECT_EQ(db->GetCustomCaption(), "Main library");
}

TEST_F(BaseDatabaseTest, DeactivatedWhileConnectingLetsTheNewConnectionGo) {
  db->Script({"block"});
  db->SetActive(true);
  ASSERT_TRUE(test::WaitFor([&] { return db->Blocking.load(); }, 60000));
  const uint64_t rounds = db->GetConnectRounds();
  db->SetActive(false);
  EXPECT_EQ(db->GetState(), dsDisconnected);
  db->Release();
  ASSERT_TRUE(test::WaitFor([&] { return db->GetConnectRounds() > rounds; }, 60000));
  EXPECT_EQ(db->GetState(), dsDisconnected);
  // Once by the deactivation, once for the connection that came too late.
  EXPECT_EQ(db->Disconnects.load(), 2);
  EXPECT_EQ(Notifications(), TLines{"DATABASE_DISCONNECTED"});
}

TEST_F(BaseDatabaseTest, CaptionIsStoredAsCustomCaption) {
  EXPECT_EQ(db->GetCaption(), "Library");
  db->SetCustomCaption("Studio B");
  EXPECT_EQ(db->GetCaption(), "Studio B");
  TRef<IConfigValues> config = db->GetConfig();
  EXPECT_EQ(config->ReadString("CustomCaption", "?"), "Studio B");
  config->WriteString("CustomCaption", "");
  db->SetConfig(config);
  EXPECT_EQ(db->GetCaption(), "Library");
  EXPECT_EQ(db->GetID(), db->GetObjectClassID());
}

}  // namespace
}  // namespace tarvok
