// The advertising module with its template item, and the advertising configuration and campaigns
// stored through the music database's routes on SQLite.
#include <gtest/gtest.h>

#include <string>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "classes/sxml.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/sql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/advertising_campaign.h"
#include "scheduler/advertising_config.h"
#include "scheduler/advertising_item.h"
#include "scheduler/advertising_module.h"
#include "scheduler/db_template.h"
#include "support/music_db_fixture.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using TAdInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// The hook is a plain function without an object to keep state in, so it counts in a variable of
// the file.
int gPagesRegistered = 0;
void RegisterPage(IFactory&) { ++gPagesRegistered; }

TEST(AdvertisingModuleTest, TheModuleRegistersTheItemRunsItsHookAndOpensAdvertisingToNewConnections) {
  TAdInstance env;
  env.Factory().RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
  // This connection is made before the module is added and reports advertising as not available.
  // The one made after AddModule below shows the change.
  TRef<IDBConnection> before(MakeRef<TDBConnectionLite>(env.Data()).Get());
  EXPECT_FALSE(before->AdvertisingModuleAvailable());

  AddModuleRegistration("DBAdvertising", &RegisterPage);
  // The count is taken after the hook is registered and before the module is added, so the
  // difference of one is the call that AddModule causes.
  const int pages = gPagesRegistered;
  TRef<IModule> module(MakeRef<TDBAdvertisingModule>(env.Data()).Get());
  EXPECT_EQ(module->GetID(), "DBAdvertising");
  EXPECT_EQ(module->GetDescription(), "Advertising/Traffic Scheduling");
  env.instance->AddModule(module);
  EXPECT_EQ(gPagesRegistered, pages + 1);

  TRef<IDBConnection> after(MakeRef<TDBConnectionLite>(env.Data()).Get());
  EXPECT_TRUE(after->AdvertisingModuleAvailable());

  // The item comes from the factory by its class ID, with block 1 left out of its stored form.
  TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data(), true);
  // The first item has no Block attribute and must load as block 1. The second has block 7 and a
  // duration, so both the default and a stored value pass through the same factory class.
  hour->LoadFromXML(CreateXMLDocFromXML(R"(<DBTemplate><DBTemplateItem Class="Advertising"/>)"
                                        R"(<DBTemplateItem Class="Advertising" Block="7" Duration="120.000"/></DBTemplate>)")
                        ->GetDocumentElement());
  ASSERT_EQ(hour->GetCount(), 2);
  // The factory hands out interfaces. The item is first asked for the advertising interface and
  // then cast to its class, because GetBlock and SetBlock are called on the class here.
  TRef<IAdvertisingDBTemplateItem> first = Supports<IAdvertisingDBTemplateItem>(hour->GetItem(0));
  ASSERT_TRUE(first);
  auto* item = dynamic_cast<TAdvertisingDBTemplateItem*>(first.Get());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetBlock(), 1);
  EXPECT_EQ(dynamic_cast<TAdvertisingDBTemplateItem*>(hour->GetItem(1).Get())->GetBlock(), 7);
  // The saved text equals the loaded one: the first item has block 1 and still gets no Block
  // attribute.
  EXPECT_EQ(hour->GetXML(false), R"(<DBTemplate><DBTemplateItem Class="Advertising"/>)"
                                 R"(<DBTemplateItem Class="Advertising" Block="7" Duration="120.000"/></DBTemplate>)");
  // Back at the default, the attribute goes again.
  dynamic_cast<TAdvertisingDBTemplateItem*>(hour->GetItem(1).Get())->SetBlock(1);
  EXPECT_EQ(hour->GetXML(false), R"(<DBTemplate><DBTemplateItem Class="Advertising"/>)"
                                 R"(<DBTemplateItem Class="Advertising" Duration="120.000"/></DBTemplate>)");
  // The colour is packed with red in the lowest byte: 180 + 216 * 256 + 231 * 65536, which is
  // 0xE7D8B4.
  EXPECT_EQ(ClassAttributesOf<TAdvertisingDBTemplateItem>().Color, 180 | (216 << 8) | (231 << 16));
}

// Requests go through the backend's routes, while Peer looks at the same database file with the
// sqlite3 program, so that stored rows can be checked without the code under test. The backend is
// declared last and is therefore destroyed before the file and the environment it was made from.
class AdvertisingRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = TRef<TSQLDBBackend>(MakeRef<TSQLiteDBBackend>(env.Data(), file.Connect(), TDBBackendOptions{}).Get());
  }
  // Returns the program's output without its trailing line ends, so that a single value compares
  // directly. Failures are reported with EXPECT because gtest's fatal ASSERT macros need a
  // function that returns void.
  std::string Peer(const std::string& iSQL) {
    test::TProgramResult r = test::RunProgram({"sqlite3", file.File(), iSQL});
    EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  TRef<IPersistentStorage> Request(const std::string& iMethod, const std::string& iURL,
                                   const TRef<IPersistentStorage>& iDocument = nullptr) {
    return backend->ProcessRequest(iMethod, iURL, "1", ulAdmin, nullptr, iDocument, NewStrings({}), nullptr);
  }

  TAdInstance env;
  test::TMusicDBFile file;
  TRef<TSQLDBBackend> backend;
};

TEST_F(AdvertisingRoutesTest, TheConfigurationRoundTripsAsTheStationsConfigValue) {
  TDBAdvertisingConfig config;
  config.SetBlockCount(6);
  config.Block(3).Name = "Morning";
  config.Block(3).ContainerColor = 0x336699;
  config.Block(5).Source = 1;
  config.ImportSource(1).SourceFolder = "C:\\Traffic";
  config.ImportSource(1).FilenameFormat = "%Y%M%D.txt";
  const std::string text = config.Save()->AsJSon(true, false);
  // The configuration travels as one string value that contains JSON, not as a nested object. The
  // reply can therefore be compared with the sent text character by character before it is parsed
  // again.
  Request("PUT", "/stations/1/config/AdvertisingConfig", MakeRef<TPersistentString>(text));

  const std::string stored = Request("GET", "/stations/1/config/AdvertisingConfig")->AsString()->GetValue();
  EXPECT_EQ(stored, text);
  TDBAdvertisingConfig read(stored, "Default");
  EXPECT_FALSE(read.LoadFailed());
  EXPECT_EQ(read.Blocks, config.Blocks);
  EXPECT_EQ(read.ImportSources, config.ImportSources);
  // A station without the value has the default blocks.
  EXPECT_EQ(TDBAdvertisingConfig(Request("GET", "/stations/1/config/Other")->AsString()->GetValue(), "Default")
                .GetBlockCount(),
            DefaultAdBlockCount);
}

TEST_F(AdvertisingRoutesTest, AnItemsCampaignsRoundTripThroughTheRoutes) {
  // The campaigns are put on item 41, and the spring campaign names item 42 as its reminder, so
  // both rows are inserted first.
  Peer("INSERT INTO items (idx, title) VALUES (41, 'Spot'), (42, 'Reminder')");
  TDBCampaign spring;
  spring.Description = "Spring";
  spring.Position = cpBeginning;
  spring.Priority = 5;
  spring.Reminder = "42";
  spring.NotBefore = EncodeDate(2026, 3, 1) + EncodeTime(6, 0, 0, 0);
  spring.NotAfter = EncodeDate(2026, 6, 1);
  spring.Stations->Add("1");
  spring.Regions.set(2);
  // Three calls with different first and second arguments make three entries. The plain campaign
  // sets none, so the row count for item 41 below must be exactly 3.
  spring.SetEntry(1, 7, 2, true);
  spring.SetEntry(5, 18, 128, true);
  spring.SetEntry(1, 6, 1, true);
  TDBCampaign plain;
  plain.Enabled = false;

  // The order of the array matters: the reply is compared by position, the spring campaign at 0
  // and the plain one at 1.
  TRef<IPersistentArray> upload = MakeRef<TPersistentArray>();
  upload->Add(TRef<IPersistentStorage>(spring.Save(false).Get()));
  upload->Add(TRef<IPersistentStorage>(plain.Save(false).Get()));
  Request("PUT", "/items/41/campaigns", TRef<IPersistentStorage>(upload.Get()));
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM item_campaign_entries WHERE item=41"), "3");

  TRef<IPersistentArray> reply = Request("GET", "/items/41/campaigns")->AsArray();
  ASSERT_EQ(reply->GetCount(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TDBCampaign read;
    read.Load(reply->GetItem(i)->AsObject());
    const TDBCampaign& sent = i == 0 ? spring : plain;
    // Both sides are saved with the same flags and compared as JSON, which covers every member
    // that Save writes without naming each of them here.
    EXPECT_EQ(read.Save(false)->AsJSon(false, false), sent.Save(false)->AsJSon(false, false));
  }
}

}  // namespace
}  // namespace tarvok
