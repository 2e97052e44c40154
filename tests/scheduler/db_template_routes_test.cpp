// Hour templates in the music database, on SQLite and on PostgreSQL, with the scheduler's template
// class: stored and read back through the routes, the row's name over the document's, and the
// assignments that go with a deleted template.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/sql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/template_test_kinds.h"
#include "support/music_db_fixture.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using TRoutesInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
// The parameter decides which backend SetUp builds, and with it which command-line client reads
// the rows back.
enum class TDialect { SQLite, PostgreSQL };

// Each test runs once per dialect. Writes go in through the backend's routes, and the rows are
// checked by a separate client program, so an error that the backend makes both when writing and
// when reading still shows.
class DBTemplateRoutesTest : public ::testing::TestWithParam<TDialect> {
 protected:
  void SetUp() override {
    // Loading a template looks up its item kinds by class name in the factory, so the kinds have
    // to be registered before a request brings in a document.
    test::RegisterTemplateTestKinds(env.Factory());
    // One of file and server is set and the other stays null; Peer relies on this to choose its
    // client.
    if (GetParam() == TDialect::SQLite) {
      file = std::make_unique<test::TMusicDBFile>();
      backend = TRef<TSQLDBBackend>(MakeRef<TSQLiteDBBackend>(env.Data(), file->Connect(), TDBBackendOptions{}).Get());
    } else {
      server = std::make_unique<test::TMusicDBOnServer>("hourtemplates");
      // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
      // backend when the server is not there.
      ASSERT_TRUE(server->Ready()) << server->Error();
      backend =
          TRef<TSQLDBBackend>(MakeRef<TPostgreSQLDBBackend>(env.Data(), server->Connect(), TDBBackendOptions{}).Get());
    }
  }

  // The rows as the other client prints them.
  std::string Peer(const std::string& iSQL) {
    // A non-zero exit code fails the test but the output is still returned, so the comparison that
    // follows shows what came back.
    test::TProgramResult r = file ? test::RunProgram({"sqlite3", file->File(), iSQL}) : server->Psql(iSQL);
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    // The client ends its output with a line break. It is stripped so that one value can be
    // compared exactly; the columns of a row stay joined by "|".
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  TRef<IPersistentStorage> Request(const std::string& iMethod, const std::string& iURL,
                                   const TRef<IPersistentStorage>& iDocument = nullptr) {
    return backend->ProcessRequest(iMethod, iURL, "1", ulManager, nullptr, iDocument, NewStrings({}), nullptr);
  }
  // A template of three positions with the given name.
  TRef<TDBTemplate> Hour(const std::string& iName) {
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    // The setters and the three Add calls form one update, so the timeline is worked out once, for
    // the finished list.
    InUpdate(*hour, [&] {
      hour->SetName(iName);
      hour->SetDescription("weekday mornings");
      hour->Add(TRef<IInterface>(test::NewTemplateItem<test::TTestStartOfHourItem>(env.Data()).Get()));
      TRef<IDBTemplateItem> news = test::NewTemplateItem<test::TTestRandomItem>(env.Data());
      news->SetDuration(180);
      // The option makes the stored document carry a nested element besides plain attributes.
      news->SetOptions({tioContainerIfMany});
      hour->Add(TRef<IInterface>(news.Get()));
      hour->Add(TRef<IInterface>(test::NewTemplateItem<test::TTestEndOfHourItem>(env.Data()).Get()));
    });
    return hour;
  }
  std::string Post(const std::string& iName) {
    // The value tree is what the route takes as its document. The answer holds the key of the new
    // row as "_id"; if it is missing, the result is an empty string.
    return Request("POST", "/hourtemplates/", Hour(iName)->Save(0))->AsObject()->FindString("_id", "");
  }

  // Members are destroyed in reverse order: the backend goes before the file or server it is
  // connected to, and env goes last because the backend was built on its data.
  TRoutesInstance env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  TRef<TSQLDBBackend> backend;
};

// The generator gives each run the dialect's name as its suffix, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Dialects, DBTemplateRoutesTest, ::testing::Values(TDialect::SQLite, TDialect::PostgreSQL),
                         [](const auto& iInfo) { return iInfo.param == TDialect::SQLite ? "SQLite" : "PostgreSQL"; });

TEST_P(DBTemplateRoutesTest, ATemplateRoundTripsThroughTheRoutes) {
  const std::string id = Post("Morning");
  // The id is pasted into the SQL below, so an empty one would leave broken statements; the test
  // stops here instead.
  ASSERT_NE(id, "");
  EXPECT_EQ(Peer("SELECT name, description FROM templates WHERE idx=" + id), "Morning|weekday mornings");
  // The column holds the compact document.
  EXPECT_EQ(Peer("SELECT xmldata FROM templates WHERE idx=" + id), Hour("Morning")->GetXML(false));

  TRef<TDBTemplate> read = MakeRef<TDBTemplate>(env.Data());
  read->Load(Request("GET", "/hourtemplates/" + id));
  // The template read back is compared through its own XML with a freshly built one, so every
  // written field counts.
  EXPECT_EQ(read->GetXML(false), Hour("Morning")->GetXML(false));
  // Position 2 is the end marker, fixed at 01:00:00, so an offset of 3600 seconds shows that
  // loading also works out the timeline.
  EXPECT_EQ(read->GetMetadata(2)->GetCalculatedDuration(tidtOffset), 3600);

  TRef<TDBTemplate> changed = Hour("Evening");
  // Without the random item in the middle, the start and end markers remain. A PUT that merged
  // with the old row would still give three positions.
  changed->Delete(1);
  Request("PUT", "/hourtemplates/" + id, changed->Save(0));
  // The same object is loaded a second time, so this also shows that a load replaces the items
  // already there: three become two.
  read->Load(Request("GET", "/hourtemplates/" + id));
  EXPECT_EQ(read->GetName(), "Evening");
  EXPECT_EQ(read->GetCount(), 2);

  // The assignments are put in by the other client, two weekdays for the same template, so that a
  // single DELETE has more than one dependent row to remove.
  Peer("INSERT INTO template_assignment (station, subplaylist, weekday, hour, template) VALUES (1, 0, 1, 6, " + id +
       "), (1, 0, 2, 6, " + id + ")");
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM template_assignment"), "2");
  Request("DELETE", "/hourtemplates/" + id);
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM template_assignment"), "0");
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM templates"), "0");
}

TEST_P(DBTemplateRoutesTest, TheRowsNameWinsOverTheDocumentsAndTheListIsByName) {
  const std::string id = Post("Morning");
  // Just the name column changes; the document in xmldata still says "Morning". The answer
  // "Breakfast" can therefore come from nowhere but the column.
  Peer("UPDATE templates SET name='Breakfast' WHERE idx=" + id);
  EXPECT_EQ(Request("GET", "/hourtemplates/" + id)->AsObject()->FindString("Name", ""), "Breakfast");

  Post("alpha");
  // The mixed case is deliberate test data: a plain byte order would give Breakfast, Zulu, alpha.
  Post("Zulu");
  std::vector<std::string> names;
  TRef<IPersistentArray> list = Request("GET", "/hourtemplates/")->AsArray();
  for (int i = 0; i < list->GetCount(); ++i) names.push_back(list->GetItem(i)->AsObject()->FindString("Name", ""));
  // On PostgreSQL the order of text depends on the collation of the database, so there the test
  // settles for the number of rows.
  if (GetParam() == TDialect::SQLite)
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Breakfast", "Zulu"}));
  else
    EXPECT_EQ(names.size(), 3u);
}

}  // namespace
}  // namespace tarvok
