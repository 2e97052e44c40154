// Music and transition templates in the music database, on SQLite and on PostgreSQL, with the
// scheduler's classes made through the class factory as the routes make them: stored, read back and
// changed with equal documents, and a stored text that an outside XML checker accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "classes/factory_class.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/sql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_transition_template.h"
#include "support/music_db_fixture.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using TRoutesInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
enum class TTemplateDialect { SQLite, PostgreSQL };

// Runs its tests once for each dialect. Just one of file and server is set, depending on the
// parameter, and the helpers look at file to tell which database they are talking to. The tests
// themselves go through backend and Peer and do not need to know.
class DBMusicTemplateRoutesTest : public ::testing::TestWithParam<TTemplateDialect> {
 protected:
  void SetUp() override {
    // The routes get a plain document and make the template object for it through the class
    // factory, so both classes must be registered before the first request.
    env.Factory().RegisterClass(IDBMusicTemplate::IID, CreateAdapter<TDBMusicTemplate>(), 0);
    env.Factory().RegisterClass(IDBTransitionTemplate::IID, CreateAdapter<TDBTransitionTemplate>(), 0);
    if (GetParam() == TTemplateDialect::SQLite) {
      file = std::make_unique<test::TMusicDBFile>();
      backend = TRef<TSQLDBBackend>(MakeRef<TSQLiteDBBackend>(env.Data(), file->Connect(), TDBBackendOptions{}).Get());
    } else {
      server = std::make_unique<test::TMusicDBOnServer>("musictemplates");
      // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
      // to use a backend that was not made.
      ASSERT_TRUE(server->Ready()) << server->Error();
      backend =
          TRef<TSQLDBBackend>(MakeRef<TPostgreSQLDBBackend>(env.Data(), server->Connect(), TDBBackendOptions{}).Get());
    }
  }

  // Reads the database with its own command line client and not through the backend under test.
  // Newlines at the end are cut off, so a single value can be compared with the text that was
  // stored.
  std::string Peer(const std::string& iSQL) {
    test::TProgramResult r = file ? test::RunProgram({"sqlite3", file->File(), iSQL}) : server->Psql(iSQL);
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Passes the same caller to the backend for all requests, so that they differ in method, URL and
  // document alone. A GET is sent without a document.
  TRef<IPersistentStorage> Request(const std::string& iMethod, const std::string& iURL,
                                   const TRef<IPersistentStorage>& iDocument = nullptr) {
    return backend->ProcessRequest(iMethod, iURL, "1", ulManager, nullptr, iDocument, NewStrings({}), nullptr);
  }
  void ExpectWellFormed(const std::string& iXML) {
    test::TempDir folder;
    const std::filesystem::path path = folder / "template.xml";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // xmllint opens the file.
    std::ofstream(path) << iXML;
    test::TProgramResult lint = test::RunProgram({"xmllint", "--noout", path.string()});
    // 127 is the usual exit status for a command that was not found. It is checked first, so that
    // a missing tool is not taken for bad XML.
    ASSERT_NE(lint.exitCode, 127) << "xmllint is missing (package libxml2-utils)";
    EXPECT_EQ(lint.exitCode, 0) << lint.err << iXML;
  }

  // Fills a template with values that are easy to lose on the way: characters that XML must
  // escape, blocks with gaps between them, the last block 16, both kinds of entries and a
  // transition rule.
  TRef<TDBMusicTemplate> Music(const std::string& iName) {
    TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(env.Data());
    music->SetField("Name", Variant(iName));
    music->SetField("Description", Variant("<weekday> & \"mornings\""));
    music->SetField("FileFormat", Variant("CSV"));
    for (int b : {1, 2, 16}) {
      TRef<IDBMusicBlockConfig> block = music->GetBlockConfig(b);
      block->SetField("Mode", Variant(int64_t(b == 2 ? mbmOrderRandom : mbmExact)));
      // The number of entries differs by block: 1 % 4 + 1 = 2 for block 1, 3 for block 2 and 1 for
      // block 16. Their folders are 10 and 11, then 20 to 22, then 160, so an entry that lands in
      // the wrong block changes the text.
      for (int i = 0; i < b % 4 + 1; ++i) {
        TRef<TDBMusicBlockConfigItem> entry = MakeRef<TDBMusicBlockConfigItem>(env.Data());
        entry->SetField("Folder", Variant(std::to_string(10 * b + i)));
        entry->SetField("Recursive", Variant(i % 2 == 0));
        entry->GetAttributes()->SetValue("Genre", "Rock & Roll");
        // The second entry of a block names a specific item. Block 16 has a single entry, so this
        // applies to blocks 1 and 2.
        if (i == 1) {
          entry->SetField("Mode", Variant(int64_t(imSpecificItem)));
          entry->SetField("Item", Variant("4711"));
          entry->SetField("Opener", Variant("12"));
        }
        block->Add(TRef<IInterface>(static_cast<IDBMusicBlockConfigItem*>(entry.Get())));
      }
    }
    // The field hands out the template's own rule list, so a rule added to it becomes part of the
    // template.
    AddRule(Supports<IBaseList>(music->GetField("TransitionRules").AsInterface()), 3);
    return music;
  }
  TRef<TDBTransitionTemplate> Transitions(const std::string& iName) {
    TRef<TDBTransitionTemplate> transitions = MakeRef<TDBTransitionTemplate>(env.Data());
    transitions->SetField("Name", Variant(iName));
    AddRule(transitions->GetRules(), 2);
    AddRule(transitions->GetRules(), 5);
    return transitions;
  }
  // Takes the general list interface because it serves two owners: the rules inside a music
  // template and those of a transition template.
  void AddRule(const TRef<IBaseList>& iRules, int iCount) {
    TRef<TDBTransitionRule> rule = MakeRef<TDBTransitionRule>(env.Data());
    rule->SetField("MusicItemCount", Variant(iCount));
    rule->SetField("Item1AttributeName", Variant("Mood"));
    iRules->Add(TRef<IInterface>(static_cast<IDBTransitionRule*>(rule.Get())));
  }

  TRoutesInstance env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  TRef<TSQLDBBackend> backend;
};

INSTANTIATE_TEST_SUITE_P(Dialects, DBMusicTemplateRoutesTest, ::testing::Values(TTemplateDialect::SQLite, TTemplateDialect::PostgreSQL),
                         [](const auto& iInfo) { return iInfo.param == TTemplateDialect::SQLite ? "SQLite" : "PostgreSQL"; });

// Takes both kinds of templates through POST, GET and PUT. What the database holds is compared
// with the XML of the object that was sent, and what comes back is loaded into another object and
// compared again.
TEST_P(DBMusicTemplateRoutesTest, TemplatesRoundTripThroughTheRoutes) {
  struct TKind {
    const char* Path;
    const char* Table;
    std::function<TRef<ISerializable>(const std::string&)> Make;
    // Makes the object to load into. It starts without the values of the one that was sent, so a
    // field lost on the way shows up as a difference.
    std::function<TRef<ISerializable>()> MakeEmpty;
  };
  const TKind kinds[] = {
      {"/musictemplates/", "musictemplates", [&](const std::string& n) { return TRef<ISerializable>(Music(n)); },
       [&] { return TRef<ISerializable>(MakeRef<TDBMusicTemplate>(env.Data())); }},
      {"/transitiontemplates/", "transitiontemplates",
       [&](const std::string& n) { return TRef<ISerializable>(Transitions(n)); },
       [&] { return TRef<ISerializable>(MakeRef<TDBTransitionTemplate>(env.Data())); }},
  };
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Path);
    TRef<ISerializable> made = kind.Make("Morning");
    const std::string id = Request("POST", kind.Path, made->Save(0))->AsObject()->FindString("_id", "");
    ASSERT_NE(id, "");
    const std::string stored = Peer(std::string("SELECT xmldata FROM ") + kind.Table + " WHERE idx=" + id);
    // The stored text has to be the object's XML to the letter, not just an equal document.
    EXPECT_EQ(stored, made->GetXML(false));
    ExpectWellFormed(stored);

    TRef<ISerializable> read = kind.MakeEmpty();
    read->Load(Request("GET", kind.Path + id));
    EXPECT_EQ(read->GetXML(false), made->GetXML(false));

    TRef<ISerializable> changed = kind.Make("Evening");
    changed->SetField("Description", Variant("changed"));
    Request("PUT", kind.Path + id, changed->Save(0));
    // The object still holds the first version with its blocks and rules. Equal XML after this
    // load means that Load replaces them; entries added to the old ones would appear twice.
    read->Load(Request("GET", kind.Path + id));
    EXPECT_EQ(read->GetXML(false), changed->GetXML(false));
    // The name and the description are kept in columns of their own beside the XML. A PUT that
    // renewed the XML alone would leave the old values here.
    EXPECT_EQ(Peer(std::string("SELECT name, description FROM ") + kind.Table + " WHERE idx=" + id),
              "Evening|changed");
  }
}

}  // namespace
}  // namespace tarvok
