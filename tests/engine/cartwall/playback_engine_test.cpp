// Tests of the playback engine: start and shut-down with the configured layout, the players on air,
// the modified flag, and desktop and template files read whole before anything is replaced.
#include "engine/playback_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "classes/base_list.h"
#include "classes/configuration.h"
#include "classes/message_dispatcher.h"
#include "classes/sxml.h"
#include "engine/action_lists.h"
#include "engine/cartwall/cart_player.h"
#include "engine/cartwall/cartwall_control.h"
#include "engine/cartwall/cartwall_page.h"
#include "engine/event_list.h"
#include "engine/playback_control.h"
#include "engine/player_control.h"
#include "engine/playout_actions.h"
#include "engine/source_control_fixtures.h"
#include "playlist/action_list.h"
#include "playlist/file_item_fixtures.h"
#include "services/logging.h"
#include "sound/source_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The handler within reach, so that notifications can be handed in as the dispatcher would.
class TTestEngine : public TPlaybackEngine {
 public:
  using TPlaybackEngine::DoProcessMessage;
  using TPlaybackEngine::TPlaybackEngine;
};

// Appends one element named after itself and remembers what it was asked.
class TNamedPlugin : public TInterfacedObject, public IEngineDesktopPlugin {
 public:
  // The name serves as the element name in the saved desktop, so two instances with different
  // names can be told apart in the file and in the order of their elements.
  explicit TNamedPlugin(std::string iName) : Name(std::move(iName)) {}
  void LoadDesktopContents(const TRef<ISXMLNode>& iXML) override {
    const TRef<ISXMLNode> own = iXML->SelectNode(Name);
    // A missing element is recorded as "load -", so a test can tell a call without an element from
    // no call at all.
    Calls.push_back("load " + (own ? own->GetAttribute("Value") : std::string("-")));
  }
  void SaveDesktopContents(const TRef<ISXMLDocument>&, const TRef<ISXMLNode>& iParentNode, bool iAsTemplate) override {
    // The flag is written out as text, which lets a test read back from the file whether the
    // engine treated the save as a template. Saves are not added to Calls.
    iParentNode->AddChild(Name, "")->SetAttribute("Value", iAsTemplate ? "template" : "desktop");
  }
  void ClearDesktopContents() override { Calls.push_back("clear"); }
  std::string Name;
  std::vector<std::string> Calls;
};

// World is declared first because Classes registers in its factory, and members are destroyed in
// reverse order, so the instance outlives both the item classes and the engine. Engine stays null
// until Start.
struct PlaybackEngine : ::testing::Test {
  test::TSourceWorld World;
  test::TCoreItemClasses Classes{*World.Instance->GetFactory()};
  TRef<TTestEngine> Engine;

  // The classes are registered and the events module is added before an engine exists; Start makes
  // the engine later, so its start and its desktop loads find them in the factory.
  PlaybackEngine() {
    IFactory& factory = *World.Instance->GetFactory();
    factory.RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    factory.RegisterClass(ICartwallItem::IID, CreateAdapter<TAudioCartwallItem>(), 0);
    factory.RegisterClass(ICartwallPageControl::IID, CreateAdapter<TCartwallPageControl>(), 0);
    factory.RegisterClass(IEngineCartwall::IID, CreateAdapter<TCartwallControl>(), 0);
    World.Instance->AddModule(TRef<IModule>(MakeRef<TEventsModule>(World.Data()).Get()));
  }
  // Finalize runs while the engine is still held, and the messages it leaves are handled before
  // the reference goes; the second Settle takes care of what the release itself posts. Tests that
  // finalize on their own still have Engine set, so Finalize must bear a second call.
  ~PlaybackEngine() override {
    if (Engine) Engine->Finalize();
    Settle();
    Engine = nullptr;
    Settle();
  }
  const fs::path& Root() { return World.Root.Path(); }
  std::string Path(const std::string& iName) { return (Root() / iName).string(); }
  // Settings for the engine's start must be written before Start, which makes and initializes the
  // engine in one go.
  void Configure(const std::string& iSection, const std::string& iKey, const std::string& iValue) {
    World.Instance->GetConfig()->WriteString(ccMain, iSection, iKey, iValue);
  }
  // The playlist count goes into the configuration before the engine is made. A second call
  // replaces the reference to the earlier engine without finalizing it, so a test that restarts
  // calls Finalize first.
  TTestEngine& Start(int iPlaylists = 1) {
    Configure("General", "PlaylistCount", std::to_string(iPlaylists));
    Engine = MakeRef<TTestEngine>(World.Data());
    Engine->Initialize();
    return *Engine;
  }
  // The cart loads are awaited first, so that what they post is in the queue before it is emptied.
  // Handling one message may post another, hence several rounds of the dispatcher and not one.
  void Settle() {
    TCartPlayerControl::WaitForLoads(10000);
    for (int i = 0; i < 6; ++i) test::Quiesce(World.Instance->GetMessageDispatcher().Get());
  }
  TRef<TPlaybackControl> List(int iIndex) { return Engine->GetPlaybackControlObject(iIndex); }
  // Replaces the playlist's contents: it is cleared first, so an empty iTitles leaves it empty.
  // The items are dummies that carry only a title, which is what Titles reads back.
  void Fill(int iIndex, std::vector<std::string> iTitles) {
    TRef<TPlaybackControl> list = List(iIndex);
    list->Clear();
    for (const std::string& title : iTitles) {
      TRef<TDummyPlaylistItem> item = MakeRef<TDummyPlaylistItem>(World.Data());
      item->SetTitle(title);
      list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get())));
    }
  }
  std::vector<std::string> Titles(int iIndex) {
    std::vector<std::string> titles;
    TRef<TPlaybackControl> list = List(iIndex);
    for (int i = 0; i < list->GetCount(); ++i) titles.push_back(list->GetItem(i)->GetTitle());
    return titles;
  }
  void AddEvent(int iIndex, const std::string& iDescription) {
    TRef<IEventListItem> event = CreateEventListItem(World.Data());
    event->SetDescription(iDescription);
    List(iIndex)->GetEventList()->Add(TRef<IInterface>(event.Get()));
  }
  std::vector<std::string> Events(int iIndex) {
    std::vector<std::string> names;
    TRef<IEventList> events = List(iIndex)->GetEventList();
    for (int i = 0; i < events->GetCount(); ++i) names.push_back(events->GetItem(i)->GetDescription());
    return names;
  }
  // Under the list's lock: a desktop load on another thread may empty the pages between a count
  // and a read.
  std::vector<std::string> PageCaptions() {
    std::vector<std::string> captions;
    TRef<ICartwallPageControlList> pages = Engine->GetCartwallControl()->GetPages();
    TListReadLock lock(pages.Get());
    for (int i = 0; i < pages->GetCount(); ++i) captions.push_back(pages->GetItem(i)->GetCaption());
    return captions;
  }
  // A page file with one cart per title, captioned iCaption.
  std::string PageFile(const std::string& iCaption, std::vector<std::string> iTitles) {
    // CreatePage does not put the page among the control's pages, and nothing here adds it. The
    // page exists only to be written, so the engine's own pages stay as they were and the file is
    // the result.
    TRef<ICartwallPageControl> page = Engine->GetCartwallControl()->CreatePage();
    page->SetCaption(iCaption);
    int32_t left = 0;
    for (const std::string& title : iTitles) {
      TRef<TDummyPlaylistItem> item = MakeRef<TDummyPlaylistItem>(World.Data());
      item->SetTitle(title);
      auto cart = MakeRef<TAudioCartwallItem>(World.Data(), TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(item.Get())));
      // Each cart gets a rectangle of its own: with two titles they are {0, 0, 0, 0} and {1, 0, 1,
      // 0}.
      cart->SetRect({left, 0, left, 0});
      ++left;
      page->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
    }
    const std::string filename = Path(iCaption + ".qzc");
    // Saving is reached through the concrete class registered in the constructor. The cast is to a
    // reference, so a page of another class throws here instead of giving a null pointer.
    dynamic_cast<TCartwallPageControl&>(*page).SaveToFile(filename);
    return filename;
  }
  // Keeps the logger's order, so tests can compare the result with ElementsAre and thereby also
  // prove that no further entry of that category was written.
  std::vector<std::string> Log(TLogCategory iCategory) {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = World.Instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }
  // Changes reach the engine as messages, so the flag is read only after the queue has been run
  // and the engine drained; read at once, it could miss a change still under way. Tests that call
  // DoProcessMessage themselves read GetModified directly, as the message is then handled within
  // the call.
  bool Modified() {
    Settle();
    Engine->Drain(5000);
    return Engine->GetModified();
  }
};

// The title goes into the XML as it is, without escaping, so callers must pass text without markup
// characters.
std::string PlaybackControlXML(const std::string& iTitle) {
  return R"(<PlaybackControl><Playlist><PlaylistItem Class="Dummy"><Title>)" + iTitle +
         "</Title></PlaylistItem></Playlist></PlaybackControl>";
}

TEST_F(PlaybackEngine, AFreshConfigurationGivesOnePlaylistACartwallAndJoinsTheClientsWhileItRuns) {
  Start();
  EXPECT_THAT(Log(lcStatus), ElementsAre("Starting Engine...", "Initializing Players...", "Initializing Cartwall..."));
  EXPECT_EQ(Engine->GetPlaybackControlCount(), 1);
  EXPECT_EQ(Engine->GetPlayerCount(0), 2);
  ASSERT_TRUE(Engine->GetCartwallControl());
  EXPECT_EQ(Engine->GetCartPlayerCount(), 3);
  EXPECT_FALSE(Engine->GetModified());
  EXPECT_EQ(World.Instance->GetEngine().Get(), static_cast<IEngine*>(Engine.Get()));
  EXPECT_EQ(World.Instance->GetEngineInfo().Get(), static_cast<IEngineInfo*>(Engine.Get()));
  // With one playlist the only valid index is 0, so 1 is the first index past the end and -1 the
  // one just below the range.
  EXPECT_THROW(Engine->GetPlaybackControl(1), ERangeError);
  EXPECT_THROW(Engine->GetPlaybackControl(-1), ERangeError);
  try {
    Engine->SetCartPlayerCount(4);
    ADD_FAILURE() << "the cart player count was set";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "CartPlayerCount cannot be set at runtime.");
  }
  Engine->Finalize();
  // After Finalize the instance no longer hands out the engine, though the test still holds the
  // object and can ask it for its counts.
  EXPECT_FALSE(World.Instance->GetEngine());
  EXPECT_EQ(Engine->GetPlaybackControlCount(), 0);

  // Without a cartwall: no cart players.
  Configure("Cartwall", "Enabled", "0");
  // The second engine starts on the same instance and configuration; this works because the first
  // one has been finalized and has left its place.
  Start(2);
  EXPECT_FALSE(Engine->GetCartwallControl());
  EXPECT_EQ(Engine->GetCartPlayerCount(), 0);
  EXPECT_EQ(Engine->GetPlaybackControlCount(), 2);
}

// The number of elements is varied around the two playlists. With three, d2 has no playlist and is
// dropped; with one, the second playlist keeps old1; with none, both keep what they had.
TEST_F(PlaybackEngine, PlaybackControlElementsFillThePlaylistsInOrderAndSurplusOnesAreIgnored) {
  struct Case {
    int Elements;
    std::vector<std::string> First, Second;
  } cases[] = {
      {3, {"d0"}, {"d1"}},
      {1, {"d0"}, {"old1"}},
      {0, {"old0"}, {"old1"}},
  };
  Start(2);
  for (const Case& c : cases) {
    // Both playlists are refilled for each case, or titles loaded in the round before would pass
    // for kept ones.
    Fill(0, {"old0"});
    Fill(1, {"old1"});
    std::string xml = "<Tarvok Version=\"5\">";
    for (int i = 0; i < c.Elements; ++i) xml += PlaybackControlXML("d" + std::to_string(i));
    // The unknown element shows that a name the engine does not know is passed over and does not
    // fail the load.
    xml += "<Unknown/></Tarvok>";
    test::WriteFile(Root() / "d.qzd", xml);
    Engine->LoadDesktop(Path("d.qzd"));
    EXPECT_EQ(Titles(0), c.First) << c.Elements;
    EXPECT_EQ(Titles(1), c.Second) << c.Elements;
    EXPECT_EQ(Engine->GetDesktopFilename(), Path("d.qzd"));
  }
}

// A desktop replaces the playlists whole, also while a player is still loading an entry (players
// load asynchronously right after a load, so a desktop opened twice in a row met them loading and
// kept their entries on top of the new ones): the load is dropped and the entry goes.
TEST_F(PlaybackEngine, ADesktopLoadsWholeWhileAPlayerIsLoading) {
  Start(1);
  Fill(0, {"a", "b", "c"});
  // Saved before the slow entry is inserted, so the file holds just a, b and c, and a "Slow" left
  // in the playlist after the load would show up as a surplus title.
  Engine->SaveDesktopAs(Path("studio.qzd"));

  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  // Atomic because the builder sets it on a build thread while the test polls it on its own.
  std::atomic<bool> finished{false};
  // The build is let go on every way out of the test, also when a check fails on the way.
  struct TLetGo {
    std::mutex& Lock;
    std::condition_variable& Changed;
    bool& Release;
    ~TLetGo() {
      {
        std::lock_guard guard(Lock);
        Release = true;
      }
      // Notified after the inner block has given up the mutex, so a woken builder can take it at
      // once.
      Changed.notify_all();
    }
  } letGo{lock, changed, release};
  TRef<test::TSourceItem> slow = MakeRef<test::TSourceItem>(World.Data());
  slow->SetTitle("Slow");
  // The playlist may also open the entry ahead of its turn; only the player's own build counts.
  std::atomic<int> playerBuilds{0};
  slow->Builder = [&](test::TSourceItem&, const TRef<IPlaybackDevice>&) -> TRef<IAudioSource> {
    // A thread name on Linux has at most 15 characters and a terminating zero, so 16 bytes hold
    // any name and "PlayerBuild" is not cut.
    char thread[16] = {};
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    if (std::string(thread) == "PlayerBuild") ++playerBuilds;
    std::unique_lock guard(lock);
    // The condition is checked before the first wait and after each wake-up, so a builder that
    // comes after the release does not block, and a spurious wake-up does not let one through
    // early.
    changed.wait(guard, [&] { return release; });
    finished = true;
    // The build ends in a failure, and only after the desktop has replaced the playlist. The
    // player must neither show an error state for it nor take up the entry again, which the last
    // checks prove by psEmpty.
    throw EMessage("built too late");
  };
  // The playlist is now Slow, a, b, c. The load has to take the first entry away although a player
  // is busy with it.
  List(0)->Insert(0, TRef<IInterface>(slow->AsItem().Get()));
  auto* player = dynamic_cast<TPlayerControl*>(List(0)->GetPlayer(0).Get());
  ASSERT_NE(player, nullptr);
  player->DoOpen(slow->AsItem(), true, nullptr);
  // DoOpen has returned while the builder is still blocked, which shows that the build runs on
  // another thread and that the player is caught in the middle of it.
  ASSERT_EQ(player->GetState(), psLoading);
  // The desktop comes while the build is under way, not before it started.
  ASSERT_TRUE(test::WaitFor([&] { return playerBuilds.load() == 1; }, 60000));

  // Only this thread sets release, and it does so further down. The call can therefore return only
  // if the load does not wait for the blocked build; if it did, the test would hang here.
  Engine->LoadDesktop(Path("studio.qzd"));
  EXPECT_THAT(Titles(0), ElementsAre("a", "b", "c"));
  EXPECT_EQ(player->GetState(), psEmpty);
  {
    std::lock_guard guard(lock);
    // The flag changes under the mutex, so the builder cannot check it, find it false and then
    // miss the notification before it sleeps.
    release = true;
  }
  changed.notify_all();
  EXPECT_TRUE(test::WaitFor([&] {
    Settle();
    return finished.load();
  }));
  // finished turns true just before the builder throws, so the messages are run through once more
  // before the player's state is judged.
  Settle();
  EXPECT_EQ(player->GetState(), psEmpty) << "the late build is dropped";
  EXPECT_THAT(Titles(0), ElementsAre("a", "b", "c"));
}

// A desktop load that replaces the cart pages while an old page's cart still opens its file: that
// page's player waits for the load as it goes, and the desktop's lock must be free meanwhile, or a
// save of the desktop (the studio's menu, a remote command) waits for the file.
TEST_F(PlaybackEngine, ADesktopLoadLetsTheOldCartPagesGoWithTheDesktopFree) {
  Start(1);
  Engine->SaveDesktopAs(Path("empty.qzd"));  // no cart pages
  std::promise<void> release;
  // A shared future can be copied into the builder and waited on by more than one call of it, also
  // after the release, when the wait returns at once.
  std::shared_future<void> released = release.get_future().share();
  struct TLetGo {
    std::promise<void>& Release;
    ~TLetGo() {
      try {
        // On the normal way the test has already set the value, so this second call throws
        // future_error. It is swallowed because an exception that leaves a destructor ends the
        // program.
        Release.set_value();
      } catch (const std::future_error&) {
      }
    }
  } letGo{release};
  std::atomic<bool> entered{false}, built{false};
  {
    // The inner block drops the test's own references to the item, the cart and the page.
    // Otherwise the test would keep the page alive, and the desktop load would not be the one to
    // let it go.
    TRef<test::TSourceItem> item = MakeRef<test::TSourceItem>(World.Data());
    item->SetTitle("Slow");
    item->Builder = [&, released](test::TSourceItem& iItem, const TRef<IPlaybackDevice>&) {
      entered = true;
      released.wait();
      built = true;
      return TRef<IAudioSource>(MakeRef<test::TFakeCueSource>(World.Data(), iItem.AsItem(), 10).Get());
    };
    TRef<ICartwallControl> cartwall = Engine->GetCartwallControl();
    TRef<ICartwallPageControl> page = cartwall->CreatePage();
    // The page joins the control before it gets its cart, so the cart's load starts on a page that
    // is in use, as the wait for entered then confirms.
    cartwall->GetPages()->Add(TRef<IInterface>(page.Get()));
    auto cart = MakeRef<TAudioCartwallItem>(World.Data(), item->AsItem());
    page->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
  }
  ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }));

  std::atomic<bool> loaded{false}, saved{false};
  std::thread loader([&] {
    Engine->LoadDesktop(Path("empty.qzd"));
    loaded = true;
  });
  // The pages are already gone from the list while the old cart's builder is still held, so the
  // save starts in the middle of the load. This is an EXPECT because an ASSERT would return with
  // loader not joined, and destroying a running std::thread ends the program.
  EXPECT_TRUE(test::WaitFor([&] { return PageCaptions().empty(); }));
  std::thread saver([&] {
    Engine->SaveDesktopAs(Path("saved.qzd"));
    saved = true;
  });
  // Taken before the release: the save counts only if it ended while the builder was still held.
  // The result is kept and checked after the joins, so that a failure also leaves both threads
  // finished.
  const bool savedWhileLoading = test::WaitFor([&] { return saved.load(); }, 10000) && !built;
  // Must come before the joins, since the loader may be waiting for this very cart to finish its
  // load.
  release.set_value();
  loader.join();
  saver.join();
  EXPECT_TRUE(savedWhileLoading) << "the save waited for the old page's cart load";
  EXPECT_TRUE(loaded);
}

TEST_F(PlaybackEngine, DesktopsWriteVersionPlaylistsEventsOnRequestPagesAndPluginsInOrder) {
  Start(2);
  Fill(0, {"a", "b"});
  Fill(1, {"c"});
  AddEvent(0, "news");
  AddEvent(1, "jingle");
  // Only the second playlist saves its events, so one file shows both forms: an element with a
  // Playlist alone and one with a Playlist and an EventList.
  List(1)->SetOptions(List(1)->GetOptions().Include(plcoSaveEvents));
  const std::string page = PageFile("Beds", {"bed"});
  // The desktop refers to a page by its file name. The page present since the start is pointed at
  // the "Beds" file, and after the reload its caption comes from that file.
  Engine->GetCartwallControl()->GetPages()->GetItem(0)->SetFilename(page);
  TRef<TNamedPlugin> first = MakeRef<TNamedPlugin>("First"), second = MakeRef<TNamedPlugin>("Second");
  Engine->AddDesktopPlugin(TRef<IEngineDesktopPlugin>(first.Get()));
  Engine->AddDesktopPlugin(TRef<IEngineDesktopPlugin>(second.Get()));

  Engine->SaveDesktopAs(Path("studio.qzd"));
  EXPECT_EQ(Engine->GetDesktopFilename(), Path("studio.qzd"));
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(Path("studio.qzd"));
  TRef<ISXMLNode> root = document->GetDocumentElement();
  EXPECT_EQ(root->GetNodeName(), "Tarvok");
  EXPECT_EQ(root->GetAttribute("Version"), "5");
  EXPECT_THAT(root->GetAttribute("ProgramVersion"), HasSubstr(" Build "));
  std::vector<std::string> children;
  for (int i = 0; i < root->GetChildNodes()->GetCount(); ++i) {
    TRef<ISXMLNode> child = root->GetChildNodes()->GetItem(i);
    std::string line = child->GetNodeName();
    // The children of a PlaybackControl are appended to its line, so the second playlist gives
    // "PlaybackControl Playlist EventList" and a single comparison covers the order at both
    // levels.
    if (line == "PlaybackControl")
      for (int j = 0; j < child->GetChildNodes()->GetCount(); ++j)
        line += " " + child->GetChildNodes()->GetItem(j)->GetNodeName();
    children.push_back(line);
  }
  EXPECT_THAT(children, ElementsAre("PlaybackControl Playlist", "PlaybackControl Playlist EventList", "CartwallPages",
                                    "First", "Second"));

  // Read back into a changed engine: playlists, the event list the file holds, pages, plug-ins.
  Fill(0, {"x"});
  Fill(1, {});
  // The second event list is emptied so that "jingle" can only come from the file. The first keeps
  // "news", which shows that a playlist saved without events is loaded without touching them.
  List(1)->GetEventList()->Clear();
  Engine->GetCartwallControl()->GetPages()->Clear();
  Engine->LoadDesktop(Path("studio.qzd"));
  EXPECT_THAT(Titles(0), ElementsAre("a", "b"));
  EXPECT_THAT(Titles(1), ElementsAre("c"));
  EXPECT_THAT(Events(0), ElementsAre("news")) << "not in the file: unchanged";
  EXPECT_THAT(Events(1), ElementsAre("jingle"));
  EXPECT_THAT(PageCaptions(), ElementsAre("Beds"));
  // One load and no clear: a desktop load hands the plug-in its element without clearing it first.
  EXPECT_THAT(first->Calls, ElementsAre("load desktop"));
  EXPECT_THAT(second->Calls, ElementsAre("load desktop"));

  // The page of an older desktop joins the pages.
  test::WriteFile(Root() / "old.qzd",
                  R"(<Tarvok><CartWall><CartSlot><Stack><PlaylistItem Class="Dummy"><Title>Old</Title></PlaylistItem></Stack></CartSlot></CartWall></Tarvok>)");
  Engine->LoadDesktop(Path("old.qzd"));
  // This desktop has no CartwallPages element, so "Beds" stays and the old page comes second. The
  // check must stop the test on failure because index 1 is read next.
  ASSERT_EQ(PageCaptions().size(), 2u);
  TRef<ICartwallItemList> carts = Engine->GetCartwallControl()->GetPages()->GetItem(1)->GetItems();
  ASSERT_EQ(carts->GetCount(), 1);
  EXPECT_EQ(Supports<IAudioCartwallItem>(carts->GetListItem(0))->GetPlaylistItem()->GetTitle(), "Old");

  Engine->RemoveDesktopPlugin(TRef<IEngineDesktopPlugin>(second.Get()));
  // The .qzt ending alone makes this a template save, and that reaches the plug-ins as the flag.
  Engine->SaveDesktopAs(Path("studio.qzt"));
  EXPECT_EQ(CreateXMLDocFromFile(Path("studio.qzt"))->GetDocumentElement()->SelectNode("First")->GetAttribute("Value"),
            "template");
  EXPECT_FALSE(CreateXMLDocFromFile(Path("studio.qzt"))->GetDocumentElement()->SelectNode("Second"));
}

TEST_F(PlaybackEngine, TemplatesOpenUnnamedAndANewDesktopIsEmptyAndUnmodified) {
  Start();
  TRef<TNamedPlugin> plugin = MakeRef<TNamedPlugin>("Plugin");
  Engine->AddDesktopPlugin(TRef<IEngineDesktopPlugin>(plugin.Get()));
  // The ending is in capitals on purpose: the file must be recognized as a template whatever the
  // case of its extension.
  test::WriteFile(Root() / "x.QZT", "<Tarvok>" + PlaybackControlXML("t") + "</Tarvok>");
  Engine->LoadDesktop(Path("x.QZT"));
  EXPECT_THAT(Titles(0), ElementsAre("t"));
  EXPECT_EQ(Engine->GetDesktopFilename(), "");
  try {
    Engine->SaveDesktop();
    ADD_FAILURE() << "saved without a file name";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Desktop filename is not set.");
  }
  Engine->SaveDesktopAs(Path("y.qzt"));
  // Opening a template leaves the desktop unnamed, but saving as one does set the name, so the
  // plain SaveDesktop after it has a file to write to and does not throw.
  EXPECT_EQ(Engine->GetDesktopFilename(), Path("y.qzt"));
  EXPECT_TRUE(fs::exists(Root() / "y.qzt"));
  Engine->SaveDesktop();

  Fill(0, {"u"});
  EXPECT_TRUE(Modified());
  Engine->NewDesktop();
  EXPECT_THAT(Titles(0), IsEmpty());
  EXPECT_EQ(Engine->GetDesktopFilename(), "");
  EXPECT_FALSE(Modified());
  // The template has no element for the plug-in, which is still called and records "load -";
  // "clear" comes from NewDesktop.
  EXPECT_THAT(plugin->Calls, ElementsAre("load -", "clear"));
}

TEST_F(PlaybackEngine, LoadingLeavesTheDesktopUnmodifiedAlsoAfterCartsLoadedAndAChangeModifiesIt) {
  Start();
  Engine->GetCartwallControl()->GetPages()->Clear();
  const std::string news = PageFile("News", {"n1", "n2"}), beds = PageFile("Beds", {"b1"});
  test::WriteFile(Root() / "d.qzd", "<Tarvok>" + PlaybackControlXML("a") + "<CartwallPages><CartwallPage Filename=\"" +
                                        news + "\"/><CartwallPage Filename=\"" + beds +
                                        "\"/></CartwallPages></Tarvok>");
  Fill(0, {"before"});
  // The flag is shown to be set before the load, so that an unmodified desktop afterwards is the
  // load's doing and not the state it started from.
  EXPECT_TRUE(Modified());
  Engine->LoadDesktop(Path("d.qzd"));
  EXPECT_THAT(PageCaptions(), ElementsAre("News", "Beds"));
  Engine->GetCartwallControl()->SetActivePage(Engine->GetCartwallControl()->GetPages()->GetItem(0));
  EXPECT_TRUE(Modified()) << "choosing a page is a change";
  Engine->LoadDesktop(Path("d.qzd"));
  for (int p = 0; p < 2; ++p) {
    TRef<ICartwallPageControl> page = Engine->GetCartwallControl()->GetPages()->GetItem(p);
    // The states are read with no Settle after the load, so the load itself must return only when
    // no cart is loading any more.
    for (int i = 0; i < page->GetItems()->GetCount(); ++i)
      EXPECT_NE(page->GetPlayerControl(i)->GetState(), psLoading) << "the carts' loads have ended";
  }
  // Modified first runs the messages still queued, so notices from the carts' loads that arrive
  // late must not set the flag either.
  EXPECT_FALSE(Modified());
  Fill(0, {"after"});
  EXPECT_TRUE(Modified());
}

TEST_F(PlaybackEngine, StartedPlayersStandInFrontUntilTheyStopAndOnlyOrdinaryPlayersAreSenders) {
  Start(2);
  const auto player = [&](int iList, int iPlayer) {
    // The players are compared as plain IInterface pointers, and an object with several interfaces
    // can have more than one such address. Going through IPlayerControl yields the one the
    // engine's list is compared with.
    return TRef<IInterface>(Supports<IPlayerControl>(List(iList)->GetPlayer(iPlayer)).Get());
  };
  // As the player at iList, iPlayer sends it.
  const auto message = [&](const std::string& iType, int32_t iKind, int32_t iList, int32_t iPlayer) {
    // The message names its player twice, by the sender's object ID and by the playlist and player
    // index in the arguments.
    const TObjectID sender = dynamic_cast<IObservable&>(*player(iList, iPlayer)).GetObjectID();
    return NewMessage(iType, sender, {Variant(iKind), Variant(iList), Variant(iPlayer)});
  };
  const auto active = [&] {
    std::vector<IInterface*> players;
    for (int i = 0; i < Engine->GetActivePlayers()->GetCount(); ++i)
      players.push_back(Engine->GetActivePlayers()->Get(i).Get());
    return players;
  };
  Engine->DoProcessMessage(message("PLAYERCONTROL_START", ptOrdinaryPlayer, 0, 1));
  Engine->DoProcessMessage(message("PLAYERCONTROL_START", ptOrdinaryPlayer, 1, 0));
  // The player started last stands first: 0/1 started, then 1/0, so the order is 1/0, 0/1.
  EXPECT_THAT(active(), ElementsAre(player(1, 0).Get(), player(0, 1).Get()));
  Engine->DoProcessMessage(message("PLAYERCONTROL_STOP", ptOrdinaryPlayer, 1, 0));
  EXPECT_THAT(active(), ElementsAre(player(0, 1).Get()));
  // Both values are converted to int32_t because a braced list in a range for needs elements of
  // one type.
  for (int32_t kind : {int32_t(ptPFLPlayer), int32_t(ptErrorCheck)}) {
    try {
      Engine->DoProcessMessage(message("PLAYERCONTROL_START", kind, 0, 0));
      ADD_FAILURE() << kind;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Invalid sender");
    }
  }
  // The refused starts have left the list as it was: the sender is checked before anything is
  // added.
  EXPECT_THAT(active(), ElementsAre(player(0, 1).Get()));

  // An error check's change does not modify the desktop; any other player's does.
  Engine->SetModified(false);
  Engine->DoProcessMessage(message("PLAYERCONTROL_CHANGE", ptErrorCheck, 0, 0));
  EXPECT_FALSE(Engine->GetModified());
  Engine->DoProcessMessage(message("PLAYERCONTROL_CHANGE", ptOrdinaryPlayer, 0, 0));
  EXPECT_TRUE(Engine->GetModified());
}

TEST_F(PlaybackEngine, TheActivePlayersFollowAChangingPlayerCountAndKeepNoRetiredPlayer) {
  Start(1);
  TRef<TPlaybackControl> list = List(0);
  list->SetPlayerCount(4);
  Settle();
  const auto player = [&](int iIndex) {
    return TRef<IInterface>(Supports<IPlayerControl>(list->GetPlayer(iIndex)).Get());
  };
  const auto idOf = [](const TRef<IInterface>& iPlayer) { return dynamic_cast<IObservable&>(*iPlayer).GetObjectID(); };
  // The sender and the index are separate here, so that a removed player can send a message with
  // an index that now belongs to another player or to none.
  const auto message = [&](const std::string& iType, const TRef<IInterface>& iSender, int32_t iIndex) {
    return NewMessage(iType, idOf(iSender),
                      {Variant(int32_t(ptOrdinaryPlayer)), Variant(int32_t(0)), Variant(iIndex)});
  };
  const auto active = [&] {
    std::vector<IInterface*> players;
    for (int i = 0; i < Engine->GetActivePlayers()->GetCount(); ++i)
      players.push_back(Engine->GetActivePlayers()->Get(i).Get());
    return players;
  };

  // A player that came after the start is heard like the first ones.
  Engine->SetModified(false);
  // This change goes through the real dispatcher and not through DoProcessMessage, so it proves
  // that the engine listens to a player added after Initialize.
  Supports<IPlayerControl>(player(3))->SetCaption("Later");
  Settle();
  EXPECT_TRUE(Engine->GetModified());

  // Player 3 goes while on air; the engine lets go of it, and a command's hold keeps it usable.
  TRef<IInterface> retired = player(3);
  Engine->DoProcessMessage(message("PLAYERCONTROL_START", retired, 3));
  EXPECT_THAT(active(), ElementsAre(retired.Get()));
  list->SetPlayerCount(3);
  Settle();
  EXPECT_THAT(active(), IsEmpty());
  EXPECT_FALSE(Supports<IPlayerControl>(retired)->ExecutePlayerCommand(pcStart)) << "no playlist acts on it";

  // Its late notices: a start names an index that is gone, or held by a new player, and adds
  // nothing; its stop finds nothing to remove and leaves the others.
  Engine->DoProcessMessage(message("PLAYERCONTROL_START", retired, 3));
  list->SetPlayerCount(4);
  Settle();
  // Index 3 exists again but belongs to a new player, so the index alone would put the wrong one
  // on air; the sender's ID does not match and the start adds nothing.
  Engine->DoProcessMessage(message("PLAYERCONTROL_START", retired, 3));
  Engine->DoProcessMessage(message("PLAYERCONTROL_START", player(3), 3));
  Engine->DoProcessMessage(message("PLAYERCONTROL_STOP", retired, 3));
  // One check covers the three messages from the retired player: had either late start added an
  // entry, or its stop removed the new player's, the list would differ.
  EXPECT_THAT(active(), ElementsAre(player(3).Get()));
  Engine->DoProcessMessage(message("PLAYERCONTROL_STOP", player(3), 3));
  EXPECT_THAT(active(), IsEmpty());
}

// In the second and third case the first playlist's element is valid and the fault comes later in
// the file. A load that applied elements while reading would already have replaced "old0" when it
// met the fault.
TEST_F(PlaybackEngine, BadDesktopsChangeNoPlaylistEventListOrPage) {
  Start(2);
  const std::string page = PageFile("Beds", {"bed"});
  const std::string good = "<EventList><Event><Description>new</Description></Event></EventList>";
  struct Case {
    const char* Name;
    std::string Text;
    const char* Error;
  } cases[] = {
      {"broken XML", "<Tarvok>" + PlaybackControlXML("d0") + "<PlaybackControl>", ""},
      {"an unknown class in the second playlist",
       "<Tarvok><PlaybackControl><Playlist><PlaylistItem Class=\"Dummy\"><Title>d0</Title></PlaylistItem></Playlist>" +
           good + "</PlaybackControl>" +
           R"(<PlaybackControl><Playlist><PlaylistItem Class="Nope"/></Playlist></PlaybackControl>)" +
           "<CartwallPages><CartwallPage Filename=\"" + page + "\"/></CartwallPages></Tarvok>",
       "Unknown class: Nope"},
      {"a bad event list in the second playlist",
       "<Tarvok>" + PlaybackControlXML("d0") +
           R"(<PlaybackControl><Playlist/><EventList><Event><ActionList><Action Class="Nope"/></ActionList></Event></EventList></PlaybackControl></Tarvok>)",
       "Nope"},
  };
  for (const Case& c : cases) {
    Fill(0, {"old0"});
    Fill(1, {"old1"});
    List(0)->GetEventList()->Clear();
    AddEvent(0, "old");
    // The caption is changed only in memory, so "Kept" would be lost if the page were replaced by
    // one from a file.
    Engine->GetCartwallControl()->GetPages()->GetItem(0)->SetCaption("Kept");
    test::WriteFile(Root() / "bad.qzd", c.Text);
    try {
      Engine->LoadDesktop(Path("bad.qzd"));
      ADD_FAILURE() << c.Name << ": loaded";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr("Error opening " + Path("bad.qzd") + ": ")) << c.Name;
      EXPECT_THAT(e.what(), HasSubstr(c.Error)) << c.Name;
    }
    EXPECT_THAT(Titles(0), ElementsAre("old0")) << c.Name;
    EXPECT_THAT(Titles(1), ElementsAre("old1")) << c.Name;
    EXPECT_THAT(Events(0), ElementsAre("old")) << c.Name;
    EXPECT_THAT(PageCaptions(), ElementsAre("Kept")) << c.Name;
  }
}

TEST_F(PlaybackEngine, ShutDownSavesEventListsToTheStandardFilesAndGoesOnPastAFailure) {
  test::WriteFile(Root() / "mine.qze", "<EventList><Event><Description>mine</Description></Event></EventList>");
  // The number in the section name is the playlist's index counted from 0: "Playlist2" is the
  // third playlist, whose saved events are checked below.
  Configure("Playlist2", "DefaultEventList", Path("mine.qze"));
  // Three playlists, one for each outcome at shut-down: index 0 does not save, index 1 fails, and
  // index 2 must still be saved after that failure.
  Start(3);
  AddEvent(1, "one");
  AddEvent(2, "two");
  List(0)->SetOptions(List(0)->GetOptions().Exclude(plcoAutoSaveEvents));
  fs::create_directories(Root() / "standard1.qze");  // a folder in the way
  Engine->Finalize();
  EXPECT_FALSE(fs::exists(Root() / "standard0.qze")) << "AutoSaveEvents off";
  EXPECT_THAT(Log(lcError), ElementsAre(HasSubstr("Error saving event list to " + Path("standard1.qze") + ": ")));
  ASSERT_TRUE(fs::exists(Root() / "standard2.qze"));
  // The standard file holds both the event read from mine.qze at the start and the one added
  // since, so the whole list is written and not just the additions.
  EXPECT_THAT(test::ReadFile(Root() / "standard2.qze"), HasSubstr("two"));
  EXPECT_THAT(test::ReadFile(Root() / "standard2.qze"), HasSubstr("mine"));
  // The file of the setting is read again at the next start, not the one just written.
  EXPECT_THAT(Log(lcWarning), ElementsAre(AllOf(HasSubstr(Path("standard2.qze")), HasSubstr(Path("mine.qze")))));
  EXPECT_EQ(test::ReadFile(Root() / "mine.qze").find("two"), std::string::npos);
}

// A desktop load and an action that runs under its playlist's lock and asks the engine for the
// playlist, from two threads at once: the load takes the playlists' locks with the engine's free, so
// the two never wait for each other in a circle (the lock-order checker fails a test on a cycle).
TEST_F(PlaybackEngine, ADesktopLoadAndAnActionUnderItsPlaylistsLockTakeTheLocksInOneOrder) {
  Start(1);
  Fill(0, {"a", "b"});
  Engine->SaveDesktopAs(Path("studio.qzd"));
  TRef<TAutomationOffAction> action = MakeRef<TAutomationOffAction>(World.Data());
  constexpr int kRounds = 40;
  std::atomic<int> actions{0};
  std::thread actor([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The playlist is fetched before its lock is taken; within the lock it is the action that
      // asks the engine for it, which is the order the load has to get along with.
      TRef<TPlaybackControl> list = List(0);
      InUpdate(*list, [&] { action->Execute(0, 0); });
      ++actions;
    }
  });
  // The loads run on the test's own thread while the actor is at work, and repeating both makes it
  // likely that they overlap.
  for (int i = 0; i < kRounds; ++i) Engine->LoadDesktop(Path("studio.qzd"));
  actor.join();
  EXPECT_EQ(actions.load(), kRounds);
  EXPECT_THAT(Titles(0), ElementsAre("a", "b"));
  EXPECT_FALSE(List(0)->GetAutomation());
}

// A playlist that another thread still holds when the engine stops (a message being handled, a
// player's build) is destroyed there; the program waits for that before it exits.
TEST_F(PlaybackEngine, TheExitWaitsForAPlaylistAnotherThreadStillHolds) {
  Start();
  std::promise<void> holding;
  std::atomic<bool> released{false};
  // The playlist is fetched on the test's thread as the lambda is made, so the reference exists
  // before Finalize can run. The lambda is mutable so that it can let go of its copy.
  std::thread holder([list = List(0), &holding, &released]() mutable {
    holding.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Set before the reference is dropped. If the wait below ends because the playlist was
    // destroyed, the flag must already be true; if it came back too early, it would still be
    // false.
    released = true;
    list = nullptr;
  });
  holding.get_future().wait();
  Engine->Finalize();
  EXPECT_TRUE(WaitUntilPlaybackControlsDestroyed(std::chrono::seconds(30)));
  EXPECT_TRUE(released);
  holder.join();
}

// The engine's shutdown ends the prebuffer thread of every playlist, also of one that someone still
// holds: nothing of the engine works on while the program ends.
TEST_F(PlaybackEngine, ShutDownEndsThePrebufferThreadOfAPlaylistStillHeld) {
  Start(2);
  TRef<TPlaybackControl> held = List(1);
  // Threads are counted by name over the whole process, so only the difference matters: two
  // playlists account for at least two of them.
  const int before = test::ThreadsNamed("Prebuffer");
  ASSERT_GE(before, 2);
  Engine->Finalize();
  // At most: another test's playlist going on a message thread may end its own meanwhile.
  EXPECT_LE(test::ThreadsNamed("Prebuffer"), before - 2);
  held = nullptr;
  EXPECT_TRUE(WaitUntilPlaybackControlsDestroyed(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace tarvok
