// "Database Configuration" over a schema-22 SQLite library, with sqlite3 as the peer that reads what
// the dialog wrote: separation settings, sub-playlists, stations, artist groups, attributes, the
// rights of a manager, storages and "Edit Storage", failures during OK, and screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <deque>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/logging.h"
#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/standard_attributes.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/database_gui_fixture.h"
#include "gui/database/db_admin_config_form.h"
#include "gui/database/db_admin_pages.h"

namespace tarvok {
namespace {

using gui::TAdminStoragesEditForm;
using gui::TDBAdminArtistGroupEditForm;
using gui::TDBAdminConfigForm;
using Lines = std::vector<std::string>;

// A connection whose level the test chooses and that notes the configuration values it writes.
class TAdminConnection : public test::TOpsConnection {
 public:
  using TOpsConnection::TOpsConnection;
  TDBUserLevel GetUserLevel() override { return Level.load(); }
  void SetConfigValue(const std::string& iName, const std::string& iValue) override {
    {
      // The lock covers only the note and is released before the write, so Written() isn't blocked
      // while the database works. The name is noted before the write, so a write that fails is
      // counted too.
      std::lock_guard lock(fMutex);
      fWritten.push_back(iName);
    }
    TOpsConnection::SetConfigValue(iName, iValue);
  }
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters,
                                          const TRef<IProgressIndicator>& iProgressIndicator) override {
    // The body is turned into text before the request is passed on. A later request of the same
    // method and URL replaces it, while one without a document leaves the earlier text in place.
    if (iUploadDocument) {
      std::lock_guard lock(fMutex);
      fBodies[iMethod + " " + iURL] = iUploadDocument->AsJSon(false, false);
    }
    return TOpsConnection::ProcessRequest(iMethod, iURL, iUploadDocument, iParameters, iProgressIndicator);
  }
  // The JSON of the last body sent with the request; empty when none was.
  std::string Body(const std::string& iRequest) {
    std::lock_guard lock(fMutex);
    auto it = fBodies.find(iRequest);
    return it == fBodies.end() ? std::string() : it->second;
  }
  Lines Written() {
    // Returns a copy, so a test can go through the names while further writes are being added.
    std::lock_guard lock(fMutex);
    return fWritten;
  }
  // Has to be set before the dialog is opened to show its rights from the start. Atomic, because
  // requests may ask for it from another thread than the test's.
  std::atomic<TDBUserLevel> Level{ulAdmin};

 private:
  // Guards fWritten and fBodies, which requests fill and the test reads.
  std::mutex fMutex;
  Lines fWritten;
  std::map<std::string, std::string> fBodies;
};

// Puts a TAdminConnection in the place of the connection that DatabaseGuiTest set up, and opens
// the dialog on it. Tests usually store their starting data with Peer() or SetConfig(), call
// Open(), change widgets, and call Ok() or Settle() before they read the library with Rows().
// Answers holds the replies to the message dialogs in the order they appear.
class DBAdminConfig : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    // The base has already added its own connection. It is taken out, so that the instance knows
    // just the one the tests control.
    Host.Instance->GetDatabases()->Clear();
    Conn = MakeRef<TAdminConnection>(Host.Data(), Library.ConnectionString());
    // DB and Conn are the same object. The base's helpers, such as Connection(), Requests() and
    // AddItem(), work through DB, so they act on the new connection too.
    DB = TRef<test::TOpsConnection>(Conn.Get());
    Host.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(DB.Get())));
    DB->SetActiveSync();
    // What the attribute pages' Add offers.
    IFactory& factory = *Host.Instance->GetFactory();
    // Registered only when no class is there yet, so that it isn't offered twice.
    if (factory.GetClasses(IStandardAttribute::IID).empty())
      factory.RegisterClass(IStandardAttribute::IID, CreateAdapter<TStandardAttribute>(), 0);
    // Takes the place of the base's hook, which gives 0 every time. Here a test can queue its
    // answers, and once the queue is empty the answer is 0 again.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest);
      if (Answers.empty()) return 0;
      const int answer = Answers.front();
      Answers.pop_front();
      return answer;
    });
  }
  void TearDown() override {
    // The dialog goes while its connection is still in place. The two hooks below capture local
    // variables of the test body, which no longer exist at this point, so nothing may call them
    // again. The base then waits for the request worker.
    Form.reset();
    gui::SetModalDialogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
    DatabaseGuiTest::TearDown();
  }

  void Open() {
    // Replaces an earlier dialog, so tests may call this in a loop. The storage list loads on its
    // own, apart from the rest of the dialog, and both have to be finished.
    Form.reset(gui::MakeForm<TDBAdminConfigForm>(nullptr, Connection(), Host.Data()));
    ASSERT_TRUE(WaitUntil([this] { return Form->Loaded() && !Form->vstStorages->Loading(); }));
    // Throws away the requests made by loading, so a test sees only those it causes itself.
    Requests();
  }
  // Waits until the dialog's requests are done.
  void Settle() {
    // A failed ASSERT leaves only this helper and not the test that called it, so the test goes on
    // after a timeout.
    ASSERT_TRUE(WaitUntil([this] {
      return !Form->Busy() && gui::TDBRequestQueue::Of(Connection())->Idle() && !Form->vstStorages->Loading();
    }));
  }
  void Ok() {
    Form->btnOk->click();
    Settle();
  }
  bool Accepted() const { return Form->result() == QDialog::Accepted; }
  // Splits the output of sqlite3 into lines. No output gives an empty list, while a row with an
  // empty value gives one empty string, so the two can be told apart. Carriage returns are
  // dropped, and a last line without a line break is kept.
  Lines Rows(const std::string& iSQL) {
    Lines lines;
    std::string text = Peer(iSQL), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else if (c != '\r') {
        line += c;
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }
  std::string Config(const std::string& iName) {
    Lines rows = Rows("SELECT value FROM config WHERE name='" + iName + "'");
    // "<absent>" stands for a missing row, as opposed to a row whose value is empty. Of a value
    // with several lines only the first is returned.
    return rows.empty() ? "<absent>" : rows.front();
  }
  void SetConfig(const std::string& iName, const std::string& iValue) {
    // Single quotes are doubled for SQL, so it's comes out as it''s. The old row is deleted first,
    // so that one row per name remains.
    std::string quoted;
    for (char c : iValue) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    Peer("DELETE FROM config WHERE name='" + iName + "'; INSERT INTO config (name, value) VALUES ('" + iName + "', '" +
         quoted + "')");
  }
  bool DialogShown(const std::string& iText) const {
    // Looks through every dialog since the list was last cleared. Tests that loop therefore clear
    // Dialogs, or an earlier message would still be found.
    for (const auto& d : Dialogs)
      if (d.Text.find(iText) != std::string::npos) return true;
    return false;
  }
  static void Screenshot(QWidget* iForm, const std::string& iName) {
    iForm->show();
    QApplication::processEvents();
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }
  // A standard attribute list of the given attributes, each a name and a kind.
  TRef<TStandardAttributeList> AttributeList(
      std::initializer_list<std::pair<const char*, TAttributeKind>> iAttributes) {
    // NewAttribute() only makes the attribute. It becomes part of the list with Add(), once its
    // name and kind are set.
    TRef<TStandardAttributeList> list = MakeRef<TStandardAttributeList>(Host.Data());
    for (auto [name, kind] : iAttributes) {
      TRef<IStandardAttribute> attribute = list->NewAttribute();
      attribute->SetName(name);
      attribute->SetKind(kind);
      list->Add(TRef<IInterface>(attribute.Get()));
    }
    return list;
  }
  // The warnings in the instance's system log.
  int WarningCount() { return Host.Instance->GetLogger()->GetEntries()->GetEntryCount(lcWarning); }
  size_t Count(const std::string& iName) {
    // Counts over the whole life of the connection, so a test that opens the dialog more than once
    // has to compare the counts before and after.
    Lines written = Conn->Written();
    return static_cast<size_t>(std::count(written.begin(), written.end(), iName));
  }

  TRef<TAdminConnection> Conn;
  std::unique_ptr<TDBAdminConfigForm> Form;
  std::deque<int> Answers;
};

// ---- separation --------------------------------------------------------------------------------------

TEST_F(DBAdminConfig, SeparationDefaultsAndWhatOkWrites) {
  // The second case mixes bad and good values: "abc" and "4.5" are no whole numbers and give way
  // to the default 3, while "7" is taken over.
  struct TCase {
    std::vector<std::pair<const char*, const char*>> Stored;
    std::vector<int> Shown;
  } cases[] = {
      {{}, {3, 2, 2, 1, 3, 1}},
      {{{"TrackSeparation", "abc"}, {"ArtistSeparationPenalty", "7"}, {"TitleSeparation", "4.5"}}, {3, 2, 2, 7, 3, 1}},
  };
  for (const TCase& c : cases) {
    // "Dummy" is deleted as well, so the "off" found at the end must have been written by this OK.
    Peer("DELETE FROM config WHERE name LIKE '%Separation%' OR name='Dummy'");
    for (auto [name, value] : c.Stored) SetConfig(name, value);
    Open();
    // The boxes are in the same order as the names in keys[] below; both have to change together.
    std::vector<int> shown;
    for (QSpinBox* box : Form->udSeparation) shown.push_back(box->value());
    EXPECT_EQ(shown, c.Shown);
    // Text that is no number leaves the setting as it was.
    QLineEdit* typed = Form->udSeparation[0]->findChild<QLineEdit*>();
    ASSERT_TRUE(typed);
    typed->selectAll();
    QTest::keyClicks(typed, "abc");
    // Makes the box evaluate its text now, as it would on losing the focus.
    Form->udSeparation[0]->interpretText();
    EXPECT_EQ(Form->udSeparation[0]->value(), c.Shown[0]);
    Ok();
    EXPECT_TRUE(Accepted());
    const char* keys[] = {"TrackSeparation",   "TrackSeparationPenalty", "ArtistSeparation",
                          "ArtistSeparationPenalty", "TitleSeparation", "TitleSeparationPenalty"};
    // OK writes the six values whether or not they were changed, so the unusable "4.5" in the
    // library is replaced by the 3 that was shown.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Config(keys[i]), std::to_string(c.Shown[i])) << keys[i];
    EXPECT_EQ(Config("Dummy"), "off");
  }
}

// ---- sub-playlists -------------------------------------------------------------------------------------

TEST_F(DBAdminConfig, SubPlaylistNamesAndDurations) {
  // The typed durations show the rules: 1:30:00 is 3600 + 1800 = 5400 s, text that is no number
  // becomes 0, and 90.6 is cut to 90 and not rounded up. Without typing, a newly named
  // sub-playlist gets 3600 s.
  struct TCase {
    const char* Name;
    std::vector<std::pair<int, const char*>> Names;
    const char* Duration;  // typed for sub-playlist 1
    bool Sent;
    Lines Stored;  // "idx|target_duration" of the table, which holds sub-playlists from 1 on
    std::vector<int> IDs;
  } cases[] = {
      {"gap before 3", {{0, "Main"}, {1, "One"}, {3, "Three"}}, nullptr, false, {}, {}},
      {"0 to 2", {{0, "Main"}, {1, "One"}, {2, "Two"}}, nullptr, true, {"1|3600", "2|3600"}, {0, 1, 2}},
      {"h:m:s", {{0, "Main"}, {1, "One"}}, "1:30:00", true, {"1|5400"}, {0, 1}},
      {"no number", {{0, "Main"}, {1, "One"}}, "abc", true, {"1|0"}, {0, 1}},
      {"fraction", {{0, "Main"}, {1, "One"}}, "90.6", true, {"1|90"}, {0, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Row 0 is left alone. It is sent along with the others, as IDs shows, but the table query
    // expects only those from 1 on.
    Peer("DELETE FROM subplaylists WHERE idx > 0");
    Dialogs.clear();
    Open();
    // Column 1 holds the name and column 3 the duration.
    for (auto [row, name] : c.Names) Form->vstSubPlaylists->item(row, 1)->setText(name);
    if (c.Duration) Form->vstSubPlaylists->item(1, 3)->setText(c.Duration);
    Ok();
    const Lines requests = Requests();
    const bool sent = std::find(requests.begin(), requests.end(), "PUT /subplaylists/") != requests.end();
    EXPECT_EQ(sent, c.Sent);
    EXPECT_EQ(Accepted(), c.Sent);
    if (!c.Sent) {
      EXPECT_TRUE(DialogShown("You must specify a name for sub-playlist 3"));
      EXPECT_EQ(Form->pcMain->currentWidget(), Form->tsSubPlaylists);
      // The names are checked before the first request, so not even the configuration values go
      // out. Written() is never emptied, so this holds only while the refused case stands first in
      // the table.
      EXPECT_TRUE(Conn->Written().empty()) << "nothing of OK is sent";
      continue;
    }
    EXPECT_EQ(Rows("SELECT idx || '|' || target_duration FROM subplaylists ORDER BY idx"), c.Stored);
    // The table can't show whether sub-playlist 0 was sent, so the IDs are read from the body of
    // the request.
    TRef<IPersistentArray> body = PersistentFromJSON(Conn->Body("PUT /subplaylists/"))->AsArray();
    std::vector<int> ids;
    for (int i = 0; i < body->GetCount(); ++i)
      ids.push_back(static_cast<int>(body->GetItem(i)->AsObject()->FindInteger("_id", -1)));
    EXPECT_EQ(ids, c.IDs);
    EXPECT_TRUE(DialogShown("You must restart all running J&T BRENLO instances for the changes to take effect."));
  }
}

TEST_F(DBAdminConfig, SubPlaylistReplyIsReadUpTo65Elements) {
  // Sends 70 elements, of which the first 65, numbers 0 to 64, may become rows. The durations are
  // 60 + i seconds: element 64 has 124 s, shown as 00:02:04, and element 1 has 61 s, shown as
  // 00:01:01.
  std::string json = "[";
  for (int i = 0; i < 70; ++i)
    json += (i ? "," : "") + std::string("{\"_id\":") + std::to_string(i) + ",\"Name\":\"S" + std::to_string(i) +
            "\",\"Group\":\"\",\"TargetDuration\":" + std::to_string(60 + i) + "}";
  json += "]";
  // Has to be set before Open(), which makes the request.
  DB->Recorder()->AnswerWith("GET /subplaylists/", json);
  Open();
  EXPECT_EQ(Form->vstSubPlaylists->rowCount(), 65);
  EXPECT_EQ(Form->vstSubPlaylists->item(64, 1)->text(), "S64");
  EXPECT_EQ(Form->vstSubPlaylists->item(64, 3)->text(), "00:02:04");
  EXPECT_EQ(Form->vstSubPlaylists->item(1, 3)->text(), "00:01:01");
}

// ---- stations ----------------------------------------------------------------------------------------

TEST_F(DBAdminConfig, StationsAddRenameAndRemove) {
  Open();
  Form->show();
  Form->pcMain->setCurrentWidget(Form->tsStations);
  ASSERT_EQ(Form->vstStations->rowCount(), 1);
  Form->vstStations->selectRow(0);
  EXPECT_FALSE(Form->btnRemoveStation->isEnabled()) << "the only station stays";

  Form->btnAddStation->click();
  Settle();
  EXPECT_EQ(Rows("SELECT name FROM stations ORDER BY idx"), (Lines{"Default", "New station"}));
  ASSERT_EQ(Form->vstStations->rowCount(), 2);
  EXPECT_TRUE(Form->vstStations->Editing()) << "the new station's name is being edited";
  // Ends the editing in place, so that the rename below is the only change to the name.
  Form->vstStations->EndEdit();

  // A rename is sent at once.
  Form->vstStations->item(1, 1)->setText("Jazz");
  Settle();
  EXPECT_EQ(Rows("SELECT name FROM stations ORDER BY idx"), (Lines{"Default", "Jazz"}));

  Form->vstStations->selectRow(1);
  EXPECT_TRUE(Form->btnRemoveStation->isEnabled());
  // No to either question removes nothing; "No" is the default and cancel button.
  for (std::deque<int> answers : {std::deque<int>{1}, std::deque<int>{0, 1}}) {
    // The first pass says No at once and sees one question. The second says Yes and then No and
    // sees two. The number of dialogs therefore equals the number of answers, and a No ends the
    // matter.
    Dialogs.clear();
    Answers = answers;
    Form->btnRemoveStation->click();
    Settle();
    EXPECT_EQ(Dialogs.size(), answers.size());
    EXPECT_EQ(Rows("SELECT name FROM stations ORDER BY idx"), (Lines{"Default", "Jazz"}));
  }
  ASSERT_FALSE(Dialogs.empty());
  EXPECT_EQ(Dialogs.front().DefaultButton, 1);
  EXPECT_EQ(Dialogs.front().CancelButton, 1);

  Dialogs.clear();
  // Two times Yes. The third dialog only reports the success and finds the queue empty, so it gets
  // 0.
  Answers = {0, 0};
  Form->btnRemoveStation->click();
  Settle();
  EXPECT_EQ(Rows("SELECT name FROM stations ORDER BY idx"), (Lines{"Default"}));
  EXPECT_EQ(Form->vstStations->rowCount(), 1);
  ASSERT_EQ(Dialogs.size(), 3u);
  EXPECT_EQ(Dialogs[0].Text, "Do you really want to remove the station \"Jazz\"? This cannot be undone.");
  EXPECT_EQ(Dialogs[2].Text,
            "The station \"Jazz\" was removed successfully. You should restart the software immediately for the "
            "changes to take effect.");
}

// ---- artist groups -----------------------------------------------------------------------------------

TEST_F(DBAdminConfig, ArtistGroupsEditedAndSentAsOneArray) {
  Peer("INSERT INTO artistgroups (idx, artist) VALUES (0, 'Old')");
  Open();
  ASSERT_EQ(Form->vstArtistGroups->rowCount(), 1);
  std::deque<QString> memos;
  // Plays the user in the group editor: it types the next text from memos and presses OK. With
  // memos empty it returns Rejected, which is how the test cancels.
  gui::SetModalDialogHook([&memos](QDialog* iDialog) {
    auto* form = dynamic_cast<TDBAdminArtistGroupEditForm*>(iDialog);
    if (!form || memos.empty()) return static_cast<int>(QDialog::Rejected);
    form->memArtists->setPlainText(memos.front());
    memos.pop_front();
    form->btnOk->click();
    return form->result();
  });
  // Empty lines and lines of blanks are dropped, so these five lines leave two artists.
  memos = {"Alpha\n\n  \nBeta\n"};
  Form->btnAddGroup->click();
  ASSERT_EQ(Form->vstArtistGroups->rowCount(), 2);
  EXPECT_EQ(Form->vstArtistGroups->item(1, 0)->text(), "Alpha, Beta");

  Form->vstArtistGroups->selectRow(0);
  memos = {"Gamma\nDelta"};
  Form->btnEditGroup->click();
  EXPECT_EQ(Form->vstArtistGroups->item(0, 0)->text(), "Gamma, Delta");

  // Cancel changes nothing.
  Form->vstArtistGroups->selectRow(1);
  Form->btnEditGroup->click();
  EXPECT_EQ(Form->vstArtistGroups->item(1, 0)->text(), "Alpha, Beta");

  Form->vstArtistGroups->selectRow(0);
  // The first answer is No and the second, further down, is Yes. Row 0 stays selected in between,
  // so it is the group "Gamma, Delta" that goes.
  Answers = {1};
  Form->btnDeleteGroup->click();
  EXPECT_EQ(Form->vstArtistGroups->rowCount(), 2) << "No keeps the group";
  ASSERT_TRUE(DialogShown("Delete selected artist group?"));
  EXPECT_EQ(Dialogs.back().DefaultButton, 1);
  Answers = {0};
  Form->btnDeleteGroup->click();
  ASSERT_EQ(Form->vstArtistGroups->rowCount(), 1);

  Ok();
  EXPECT_TRUE(Accepted());
  const Lines requests = Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "PUT /artistgroups/"), 1);
  // The request replaces the whole table: "Old" is gone, and the remaining group has moved up from
  // row 1 and is stored under idx 0.
  EXPECT_EQ(Rows("SELECT idx || ':' || artist FROM artistgroups ORDER BY idx, artist"), (Lines{"0:Alpha", "0:Beta"}));
}

// ---- attributes -------------------------------------------------------------------------------------

TEST_F(DBAdminConfig, AttributesAreWrittenOnlyWhenChanged) {
  // Written by the same GetXML() that the dialog's result is compared with, so the first case is
  // equal character for character. The table keeps only a pointer into this string, which
  // therefore has to outlive it.
  const std::string genre = AttributeList({{"Genre", akDropDownList}})->GetXML(false);
  struct TCase {
    const char* Name;
    const char* Stored;  // nullptr: absent
    bool AddAttribute;
    bool Written;
    bool Warned;
  } cases[] = {
      {"equal to what the list writes", genre.c_str(), false, false, false},
      {"empty", nullptr, false, true, false},
      {"unreadable", "<StandardAttributes><broken", false, false, true},
      {"unreadable, then changed", "<StandardAttributes><broken", true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Peer("DELETE FROM config WHERE name IN ('StandardAttributes', 'PlaylistAttributes')");
    if (c.Stored) {
      SetConfig("StandardAttributes", c.Stored);
      SetConfig("PlaylistAttributes", c.Stored);
    }
    // Both counters run on from case to case, so only the difference belongs to this one.
    const size_t before = Count("StandardAttributes");
    const int warnings = WarningCount();
    Open();
    // The same text is stored for the standard and the playlist attributes, so a value that can't
    // be read is reported twice.
    EXPECT_EQ(WarningCount() - warnings, c.Warned ? 2 : 0);
    if (c.AddAttribute) {
      // Adds to the list the dialog holds, without going through the page's menu, so that OK finds
      // it changed.
      TRef<TStandardAttributeList> list = Supports<TStandardAttributeList>(Form->StandardAttributes());
      TRef<IStandardAttribute> attribute = list->NewAttribute();
      attribute->SetName("Mood");
      list->Add(TRef<IInterface>(attribute.Get()));
    }
    Ok();
    EXPECT_TRUE(Accepted());
    EXPECT_EQ(Count("StandardAttributes") - before, c.Written ? 1u : 0u);
    const std::string expected = c.Written ? Form->StandardAttributes()->GetXML(false)
                                           : std::string(c.Stored ? c.Stored : "<absent>");
    EXPECT_EQ(Config("StandardAttributes"), expected);
    EXPECT_EQ(DialogShown("You must restart"), c.Written || !c.Stored);
    Dialogs.clear();
  }
}

TEST_F(DBAdminConfig, AutoSetupAddsTheMissingCommonAttributes) {
  TRef<TStandardAttributeList> stored = AttributeList({{"Mood", akSingleLine}, {"Genre", akDropDownList}});
  // Gives the existing Genre a value of its own, which shows later that the setup leaves the
  // attribute alone and doesn't put a new one in its place.
  stored->GetItem(1)->GetValues()->Add("Rock");
  SetConfig("StandardAttributes", stored->GetXML(false));
  Open();
  EXPECT_FALSE(Form->fPlaylistAttributesPage->AutoSetupAction()->isVisible());
  EXPECT_TRUE(Form->fStandardAttributesPage->AddAction()->isEnabled());
  EXPECT_TRUE(Form->fPlaylistAttributesPage->AddAction()->isEnabled());
  Answers = {0};
  Form->fStandardAttributesPage->AutoSetupAction()->trigger();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text,
            "The following commonly used fields will be added to the attribute list:\r\rYear, Album, Track, Genre, "
            "Composer, Label, Labelcode, ISRC, Language, Speed\r\rYou can delete or rearrange the fields at any time.");
  EXPECT_EQ(Dialogs[0].DefaultButton, 0);
  TRef<IStandardAttributeList> list = Form->StandardAttributes();
  // Two attributes were there and the question names ten, but Genre is among both: 2 + 10 - 1 =
  // 11. The new ones follow the existing ones, which keep their places.
  ASSERT_EQ(list->GetCount(), 11);
  Lines names;
  for (int i = 0; i < list->GetCount(); ++i) names.push_back(list->GetItem(i)->GetName());
  EXPECT_EQ(names, (Lines{"Mood", "Genre", "Year", "Album", "Track", "Composer", "Label", "Labelcode", "ISRC",
                          "Language", "Speed"}));
  EXPECT_EQ(list->GetItem(1)->GetKind(), akDropDownList);
  EXPECT_EQ(list->GetItem(1)->GetValues()->GetCount(), 1);
  EXPECT_EQ(list->GetItem(10)->GetKind(), akDropDown);
  EXPECT_EQ(list->GetItem(10)->GetValues()->GetCount(), 3);

  // No adds nothing.
  Answers = {1};
  Form->fStandardAttributesPage->AutoSetupAction()->trigger();
  EXPECT_EQ(list->GetCount(), 11);
}

// ---- rights -----------------------------------------------------------------------------------------

TEST_F(DBAdminConfig, ManagerSeesEverythingAndChangesNothing) {
  // Set before Open(), so the dialog is built for a manager from the start.
  Conn->Level = ulManager;
  Open();
  for (QWidget* page : {Form->tsStorages, Form->tsStations, Form->tsSubPlaylists, Form->tsMiniScheduler,
                        Form->tsStandardAttributes, Form->tsPlaylistAttributes})
    EXPECT_TRUE(page->isEnabled()) << page->objectName().toStdString();
  EXPECT_FALSE(Form->vstStations->item(0, 1)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(Form->vstSubPlaylists->item(1, 1)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(Form->vstSubPlaylists->item(1, 3)->flags() & Qt::ItemIsEditable);
  // With a row selected, a disabled Rename button can't be put down to a missing selection.
  Form->vstStations->selectRow(0);
  for (QWidget* w : std::initializer_list<QWidget*>{
           Form->btnAddStorage, Form->btnRemoveStorage, Form->btnAddStation, Form->btnRemoveStation,
           Form->btnRenameStation, Form->btnAddGroup, Form->btnEditGroup, Form->btnDeleteGroup, Form->gbSeparation,
           Form->cbArchivedFilenamesAttribute})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_TRUE(Form->btnEditStorage->isEnabled()) << "a viewer may look at a storage";
  EXPECT_FALSE(Form->fStandardAttributesPage->AddAction()->isEnabled());
  EXPECT_FALSE(Form->fStandardAttributesPage->AutoSetupAction()->isEnabled());
  EXPECT_FALSE(Form->fPlaylistAttributesPage->AddAction()->isEnabled());
  Ok();
  EXPECT_TRUE(Accepted());
  // OK closes the dialog as usual, but for a manager it must not send any configuration values.
  EXPECT_TRUE(Conn->Written().empty());
}

// ---- storages ----------------------------------------------------------------------------------------

TEST_F(DBAdminConfig, StorageListSortsItemsAsNumbers) {
  Peer("INSERT INTO storages (name, defaultLocation, importfolder) VALUES ('Nine', '/srv/nine', '')");
  // Ten items go into "Music" and nine into "Nine". As text "10" would sort before "9", so only a
  // comparison by number puts "Nine" first.
  std::string inserts;
  for (int i = 0; i < 10; ++i)
    inserts += "INSERT INTO items (title, type, duration, storage, filename, xmltype) VALUES ('m" + std::to_string(i) +
               "', 'Music', 60, (SELECT idx FROM storages WHERE name='Music'), 'm" + std::to_string(i) +
               ".mp3', 'File');";
  for (int i = 0; i < 9; ++i)
    inserts += "INSERT INTO items (title, type, duration, storage, filename, xmltype) VALUES ('n" + std::to_string(i) +
               "', 'Music', 60, (SELECT idx FROM storages WHERE name='Nine'), 'n" + std::to_string(i) +
               ".mp3', 'File');";
  // One run of sqlite3 for the 19 inserts. The database assigns the storage numbers, so each
  // insert looks its storage up by name.
  Peer(inserts);
  Open();
  auto* view = Form->vstStorages;
  ASSERT_EQ(view->RowCount(), 2);
  view->sortByColumn(gui::TDBStorageTreeView::colItems, Qt::AscendingOrder);
  EXPECT_EQ(view->RowIndex(0, gui::TDBStorageTreeView::colItems).data().toString(), "9");
  EXPECT_EQ(view->RowIndex(1, gui::TDBStorageTreeView::colItems).data().toString(), "10");
  EXPECT_EQ(view->RowIndex(0, gui::TDBStorageTreeView::colName).data().toString(), "Nine");
}

TEST_F(DBAdminConfig, StorageAddEditRemoveAndInUse) {
  AddItem("kept");  // the fixture's storage "Music" holds an item
  Open();
  auto* view = Form->vstStorages;
  ASSERT_EQ(view->RowCount(), 1);
  // What the hook below does to the storage editor. Each step assigns a new function before it
  // presses a button, and the hook sees it because it holds a reference. Without one the editor is
  // cancelled.
  std::function<void(TAdminStoragesEditForm*)> fill;
  gui::SetModalDialogHook([&fill](QDialog* iDialog) {
    auto* form = dynamic_cast<TAdminStoragesEditForm*>(iDialog);
    if (!form || !fill) return static_cast<int>(QDialog::Rejected);
    fill(form);
    form->btnOk->click();
    return form->result();
  });

  fill = [](TAdminStoragesEditForm* f) {
    f->edName->setText("Jingles");
    f->edDefaultLocation->setText("/srv/jingles");
  };
  Form->btnAddStorage->click();
  Settle();
  // Each change is followed by a new reading of the list, so the view shows what the database
  // holds. Requests() also empties the record, so each check covers one step.
  EXPECT_EQ(Requests(), (Lines{"POST /storages/", "GET /storages/"}));
  ASSERT_EQ(view->RowCount(), 2);
  EXPECT_EQ(Rows("SELECT name || '|' || defaultLocation FROM storages WHERE name='Jingles'"),
            (Lines{"Jingles|/srv/jingles"}));

  const std::string jingles = Rows("SELECT idx FROM storages WHERE name='Jingles'").front();
  // The row is found by the storage's number, so the test doesn't depend on how the view is
  // sorted.
  for (int r = 0; r < view->RowCount(); ++r)
    if (view->GetDatabaseID(view->RowIndex(r)) == jingles) view->setCurrentIndex(view->RowIndex(r));
  // Only the description changes; the query below still finds the storage under its old name.
  fill = [](TAdminStoragesEditForm* f) { f->edDescription->setText("Station IDs"); };
  Form->btnEditStorage->click();
  Settle();
  EXPECT_EQ(Requests(), (Lines{"PUT /storages/" + jingles, "GET /storages/"}));
  EXPECT_EQ(Rows("SELECT description FROM storages WHERE name='Jingles'"), (Lines{"Station IDs"}));

  Form->btnRemoveStorage->click();
  Settle();
  EXPECT_EQ(Requests(), (Lines{"DELETE /storages/" + jingles, "GET /storages/"}));
  EXPECT_EQ(view->RowCount(), 1);

  // The storage in use stays, with the database's word for it.
  view->setCurrentIndex(view->RowIndex(0));
  // Clears what the earlier steps asked, so that the message found below belongs to this removal.
  Dialogs.clear();
  Form->btnRemoveStorage->click();
  Settle();
  EXPECT_TRUE(DialogShown("The storage cannot be removed because it is in use."));
  EXPECT_EQ(view->RowCount(), 1);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM storages"), (Lines{"1"}));
}

// ---- failures during OK ------------------------------------------------------------------------------

TEST_F(DBAdminConfig, FailingRequestDuringOkKeepsTheDialogOpenWithEarlierStepsSent) {
  Peer("INSERT INTO artistgroups (idx, artist) VALUES (0, 'Old')");
  Open();
  Form->vstSubPlaylists->item(1, 1)->setText("Evening");
  // For the question that deleting the group asks. The group disappears only from the dialog here;
  // the library learns of it with OK.
  Answers = {0};
  Form->vstArtistGroups->selectRow(0);
  Form->btnDeleteGroup->click();
  DB->Recorder()->FailOn("PUT /artistgroups/", "disk full");
  // Drops the question about the group, so the search below looks only at what OK shows.
  Dialogs.clear();
  Ok();
  EXPECT_FALSE(Accepted());
  EXPECT_TRUE(DialogShown("disk full"));
  // The steps of OK are not undone together: the sub-playlists and configuration values sent
  // before the failing request stay in the library, while the artist groups keep their old
  // content.
  EXPECT_EQ(Rows("SELECT name FROM subplaylists WHERE idx=1"), (Lines{"Evening"}));
  EXPECT_EQ(Config("TrackSeparation"), "3") << "the configuration values came before the failure";
  EXPECT_EQ(Rows("SELECT artist FROM artistgroups"), (Lines{"Old"}));
  EXPECT_TRUE(Form->btnOk->isEnabled());

  // A second OK sends it all once the database takes it.
  DB->Recorder()->FailOn("PUT /artistgroups/", "");
  // The dialog still holds the deletion that failed, so pressing OK again is enough and the group
  // need not be deleted anew.
  Ok();
  EXPECT_TRUE(Accepted());
  EXPECT_TRUE(Rows("SELECT artist FROM artistgroups").empty());
}

// ---- Edit Storage ------------------------------------------------------------------------------------

TEST(DBAdminImportFolder, RelativeToTheStorageByWholeComponents) {
  // Folders are compared component by component: /srv/audiox begins with the text /srv/audio but
  // is another folder. A slash at the end makes no difference, the base itself counts as inside
  // with an empty path, and the result is joined with backslashes, as in In\Deep.
  struct TCase {
    const char* Base;
    const char* Chosen;
    bool Inside;
    const char* Relative;
  } cases[] = {
      {"/srv/audio", "/srv/audio/Incoming", true, "Incoming"},
      {"/srv/audio/", "/srv/audio/In/Deep/", true, "In\\Deep"},
      {"/srv/audio", "/srv/audio", true, ""},
      {"/srv/audio", "/srv/audiox/Incoming", false, ""},
      {"/srv/audio", "/srv", false, ""},
      {"D:\\Audio", "D:\\Audio\\Incoming", true, "Incoming"},
      {"/srv/audio", "srv/audio/x", false, ""},
  };
  for (const TCase& c : cases) {
    // A value that can't come from the function shows that the output stays untouched when the
    // folder is outside.
    std::string relative = "unchanged";
    EXPECT_EQ(gui::ImportFolderBelow(c.Base, c.Chosen, relative), c.Inside) << c.Chosen;
    EXPECT_EQ(relative, c.Inside ? std::string(c.Relative) : std::string("unchanged")) << c.Chosen;
  }
}

TEST_F(DBAdminConfig, EditStorageFieldsAndFolderBrowsers) {
  // Keeps each request for a folder and answers it with the current value of chosen, which a step
  // sets before it opens a browser.
  std::vector<gui::TFileDialogRequest> asked;
  std::string chosen;
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    asked.push_back(iRequest);
    gui::TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {chosen};
    return answer;
  });
  // An empty object, as for a new storage: the fields start blank, and OK stays disabled.
  TRef<IPersistentObject> storage = MakeRef<TPersistentObject>();
  std::unique_ptr<TAdminStoragesEditForm> form(
      gui::MakeForm<TAdminStoragesEditForm>(nullptr, storage, Connection(), Host.Data()));
  EXPECT_FALSE(form->btnOk->isEnabled());
  EXPECT_FALSE(form->edOverrideLocation->isEnabled());
  EXPECT_FALSE(form->edBackupLocation->isEnabled());

  // No location at all.
  form->BrowseImportFolder();
  // Without a location there is nothing the import folder could be relative to, so the browser
  // isn't even opened.
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(DialogShown("Please select a default location first."));

  // An empty name takes the default location too.
  chosen = "/srv/audio";
  form->BrowseDefaultLocation();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Title, "Default location");
  EXPECT_TRUE(asked[0].Folder);
  EXPECT_EQ(form->edDefaultLocation->text(), "/srv/audio");
  EXPECT_EQ(form->edName->text(), "/srv/audio");
  EXPECT_TRUE(form->btnOk->isEnabled());
  // A name that is already there is kept when another location is chosen; only an empty one is
  // filled in.
  form->edName->setText("Archive");
  chosen = "/srv/other";
  form->BrowseDefaultLocation();
  EXPECT_EQ(form->edName->text(), "Archive");
  // Goes back to the first location, against which the import folders below are measured.
  form->edDefaultLocation->setText("/srv/audio");

  chosen = "/srv/audio/Incoming";
  form->BrowseImportFolder();
  EXPECT_EQ(asked.back().Title, "Import folder");
  EXPECT_EQ(asked.back().Directory, "/srv/audio/");
  // The field holds the path below the storage, so /srv/audio/Incoming becomes "Incoming".
  EXPECT_EQ(form->edImportFolder->text(), "Incoming");

  // Outside the storage: refused, the field keeps its value.
  Dialogs.clear();
  chosen = "/srv/elsewhere";
  form->BrowseImportFolder();
  // The browser opened in the import folder already set, which is the location and the field's
  // text joined.
  EXPECT_EQ(asked.back().Directory, "/srv/audio/Incoming");
  EXPECT_TRUE(DialogShown("Please select a folder inside /srv/audio."));
  EXPECT_EQ(form->edImportFolder->text(), "Incoming");

  // With a redirect, the browser starts there.
  form->SetOverrideLocation("/mnt/mirror");
  chosen = "/mnt/mirror/New/Sub";
  form->BrowseImportFolder();
  // The redirect takes the place of the default location both for where the browser starts and for
  // what the choice is relative to, so /mnt/mirror/New/Sub becomes New\Sub.
  EXPECT_EQ(asked.back().Directory, "/mnt/mirror/Incoming");
  EXPECT_EQ(form->edImportFolder->text(), "New\\Sub");
  form->SetBackupLocation("/backup/audio");
  form->edDescription->setText("The library");
  Screenshot(form.get(), "db_admin_edit_storage.png");

  form->edDefaultLocation->clear();
  EXPECT_FALSE(form->btnOk->isEnabled()) << "the redirect does not stand in for the default location";
  form->edDefaultLocation->setText("/srv/audio");
  form->btnOk->click();
  EXPECT_TRUE(form->Saved());
  EXPECT_EQ(storage->FindString("Name", ""), "Archive");
  EXPECT_EQ(storage->FindString("ImportFolder", ""), "New\\Sub");
  EXPECT_EQ(storage->FindString("DefaultLocation", ""), "/srv/audio");
  // The redirect was set in the form but must not end up in the storage object that is handed
  // back.
  EXPECT_FALSE(storage->FindValue("OverrideLocation"));
}

// ---- screenshots -------------------------------------------------------------------------------------

TEST_F(DBAdminConfig, ScreenshotsOfSubPlaylistsAndMiniScheduler) {
  // Rows with the same idx form one artist group, so this makes two groups. "Band, The" contains a
  // comma itself, which shows in the picture how such a name looks in the joined list.
  Peer("INSERT INTO subplaylists (idx, name, groupname, target_duration) VALUES (1, 'Evening', 'Talk', 5400);"
       "INSERT INTO artistgroups (idx, artist) VALUES (0, 'The Band'), (0, 'Band, The'), (1, 'Singer');");
  Open();
  Form->resize(720, 560);
  Form->pcMain->setCurrentWidget(Form->tsSubPlaylists);
  // 5400 s are shown as hours, minutes and seconds, the reverse of what the duration test types
  // in.
  EXPECT_EQ(Form->vstSubPlaylists->item(1, 3)->text(), "01:30:00");
  EXPECT_EQ(Form->vstSubPlaylists->item(2, 3)->text(), "");
  Screenshot(Form.get(), "db_admin_config_subplaylists.png");
  Form->pcMain->setCurrentWidget(Form->tsMiniScheduler);
  Screenshot(Form.get(), "db_admin_config_mini_scheduler.png");
  Form->hide();
}

}  // namespace
}  // namespace tarvok
