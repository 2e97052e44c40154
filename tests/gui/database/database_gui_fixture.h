// The fixture of the database windows' tests: the GUI application with its images, an instance with
// the item classes, and a schema-22 SQLite library behind a real local connection whose back end
// records every request (and the thread that made it) and can hold one back.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/database/db_request_queue.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "playlist/file_playlist_item.h"
#include "support/sanitized_build.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/run_program.h"

namespace tarvok::test {

class DatabaseGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureGuiApplication();
    try {
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  void SetUp() override {
    RegisterMusicDBItemClasses(*Host.Instance->GetFactory());
    Music = Host.Path("music/");
    std::filesystem::create_directories(Music);
    Peer("INSERT INTO storages (name, defaultLocation, importfolder) VALUES ('Music', '" + Music + "', '')");
    DB = MakeRef<TOpsConnection>(Host.Data(), Library.ConnectionString());
    Host.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(DB.Get())));
    DB->SetActiveSync();
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest);
      return 0;
    });
    Watch("GET /search");
  }
  void TearDown() override {
    Release = true;
    // The worker may still read; the library must not go from under it.
    EXPECT_TRUE(WaitUntil([this] { return !gui::TDBRequestQueue::WorkerRunning(Connection()); }));
    QCoreApplication::processEvents();
    gui::SetMessageDialogHook(nullptr);
    Host.Instance->GetDatabases()->Clear();
  }

  TRef<IDBConnection> Connection() const { return TRef<IDBConnection>(static_cast<IDBConnection*>(DB.Get())); }
  // Registers an item; its "_id".
  std::string AddItem(const std::string& iTitle) {
    TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(Host.Data()).Get());
    item->SetFilename(Music + iTitle + ".mp3");
    item->SetTitle(iTitle);
    return DB->SavePlaylistItemEx(TRef<IPlaylistItem>(item.Get()), {soAddItem}, "")->GetDatabaseID();
  }
  std::string Peer(const std::string& iSQL) {
    TProgramResult r = RunProgram({"sqlite3", Library.File(), iSQL});
    EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  // Each of these requests notes its thread, and may be held until the test lets it go.
  void Watch(const std::string& iRequest) { DB->Recorder()->Before(iRequest, [this] { Arrive(); }); }
  // A sanitizer's build is several times slower: a listing of 200,000 items takes it longer.
  static bool WaitUntil(const std::function<bool()>& iDone) {
    return ProcessEventsUntil(iDone, kSanitizedBuild ? 60000 : 20000);
  }
  // The requests that reached the database since the last call, as "METHOD path name=value...".
  std::vector<std::string> Requests() {
    std::vector<std::string> calls = DB->Recorder()->Calls();
    DB->Recorder()->Clear();
    return calls;
  }
  std::vector<std::thread::id> RequestThreads() {
    std::lock_guard lock(fMutex);
    return fThreads;
  }

  // While set, the next search or item request waits until Release.
  std::atomic<bool> HoldNext{false}, Holding{false}, Release{false};

  TPlaylistGuiHost Host;
  TMusicDBFile Library;
  std::string Music;
  TRef<TOpsConnection> DB;
  std::vector<gui::TMessageDialogRequest> Dialogs;

 private:
  void Arrive() {
    {
      std::lock_guard lock(fMutex);
      fThreads.push_back(std::this_thread::get_id());
    }
    if (HoldNext.exchange(false)) {
      Holding = true;
      while (!Release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Holding = false;
    }
  }
  std::mutex fMutex;
  std::vector<std::thread::id> fThreads;
};

}  // namespace tarvok::test
