// Tests of the cartwall over real pages whose carts play fake sources: its settings, the remote
// commands with the notices they post, the player states of the active page, the page list notices
// and its desktop form, and the output slots.
#include "engine/cartwall/cartwall_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "classes/configuration.h"
#include "classes/remote_controller.h"
#include "classes/sxml.h"
#include "engine/cartwall/cartwall_fixtures.h"
#include "engine/cartwall/cartwall_page.h"
#include "engine/cartwall/cartwall_page_list.h"
#include "engine/source_control_fixtures.h"

namespace tarvok {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The notices of the cartwall as lines; a cart shows as its caption, an item as "item <title>",
// nothing as "nil".
class TNotices {
 public:
  explicit TNotices(IMessageDispatcher* iDispatcher) : fDispatcher(iDispatcher) {
    fHandle = fDispatcher->CreateQueue(
        [this](const TRef<IBaseMessage>& iMessage) {
          std::string line = iMessage->GetMessageType();
          for (int i = 0; i < iMessage->GetDataCount(); ++i) line += " " + Text(iMessage->GetData(i));
          std::lock_guard lock(fMutex);
          fLines.push_back(line);
        },
        true);
  }
  ~TNotices() { fDispatcher->DeleteQueue(fHandle); }
  TMessageHandle Handle() const { return fHandle; }
  std::vector<std::string> Take() {
    std::lock_guard lock(fMutex);
    return std::exchange(fLines, {});
  }

 private:
  static std::string Text(const Variant& iValue) {
    if (iValue.IsNull()) return "nil";
    if (iValue.Type() != TVarType::Interface) return iValue.AsString();
    if (const TRef<ICartwallItem> cart = Supports<ICartwallItem>(iValue.AsInterface())) return cart->GetCaption();
    if (const TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iValue.AsInterface()))
      return "item " + item->GetTitle();
    return "?";
  }
  IMessageDispatcher* fDispatcher;
  TMessageHandle fHandle = 0;
  std::mutex fMutex;
  std::vector<std::string> fLines;
};

struct CartwallControl : ::testing::Test, test::TControlWorld {
  std::unique_ptr<test::TCoreItemClasses> Classes = std::make_unique<test::TCoreItemClasses>(*Instance->GetFactory());
  TRef<TCartwallControl> Cartwall;
  std::unique_ptr<TNotices> Notices;

  CartwallControl() {
    IFactory& factory = *Instance->GetFactory();
    factory.RegisterClass(ICartwallItem::IID, CreateAdapter<TAudioCartwallItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<test::TFakeSoundItem>(), 0);
  }
  ~CartwallControl() override {
    Notices.reset();
    Cartwall = nullptr;
    SettleAll();
  }
  // The cartwall after the [Cartwall] lines of iSettings; its notices are collected from here on.
  void Make(std::map<std::string, std::string> iSettings = {}) {
    for (const auto& [key, value] : iSettings) Instance->GetConfig()->WriteString(ccMain, "Cartwall", key, value);
    Cartwall = MakeRef<TCartwallControl>(Data());
    SettleAll();
    Notices = std::make_unique<TNotices>(Instance->GetMessageDispatcher().Get());
    Cartwall->AddObserver(Notices->Handle());
  }
  TRef<ICartwallPageControl> Page(int iIndex = 0) { return Cartwall->GetPages()->GetItem(iIndex); }
  // A new page in the list with carts "<prefix>1" .. at the given cells (row 0 unless a pair says).
  TRef<ICartwallPageControl> NewPage(const std::string& iPrefix, std::vector<std::pair<int32_t, int32_t>> iCells) {
    TRef<ICartwallPageControl> page = Cartwall->CreatePage();
    Cartwall->GetPages()->Add(TRef<IInterface>(page.Get()));
    Fill(page, iPrefix, iCells);
    return page;
  }
  void Fill(const TRef<ICartwallPageControl>& iPage, const std::string& iPrefix,
            std::vector<std::pair<int32_t, int32_t>> iCells) {
    int n = 0;
    for (const auto& [left, top] : iCells) {
      auto item = MakeRef<test::TFakeSoundItem>(Data());
      item->SetTitle(iPrefix + std::to_string(++n));
      auto cart = MakeRef<TAudioCartwallItem>(Data(), TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(item.Get())));
      cart->SetRect({left, top, left + 1, top + 1});
      iPage->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
      TRef<ICartPlayerControl> player = iPage->GetPlayerControlOfItem(TRef<ICartwallItem>(cart.Get()));
      EXPECT_TRUE(test::WaitFor([&] { return player->GetState() != psLoading; }));
    }
    for (int i = 0; i < 3; ++i) SettleAll();
  }
  TRef<ICartPlayerControl> Player(const TRef<ICartwallPageControl>& iPage, int32_t iNumber) {
    return iPage->GetPlayerControlOfItem(iPage->GetItems()->FindByIndex(iNumber));
  }
  void Execute(const std::string& iCommand) {
    Instance->GetRemoteController()->ExecuteCommand(iCommand);
    for (int i = 0; i < 3; ++i) SettleAll();
  }
  std::vector<std::string> Take(const std::string& iPrefix = "") {
    for (int i = 0; i < 3; ++i) SettleAll();
    std::vector<std::string> lines;
    for (const std::string& line : Notices->Take())
      if (line.starts_with(iPrefix)) lines.push_back(line);
    return lines;
  }
};

TEST_F(CartwallControl, SettingsAreReadOnceWithTheirDefaultsAndBadGridsFallBack) {
  constexpr TCartwallOptions kDefaults{coSaveWithTemplate, coLogging, coAlwaysShowGrid, coAlwaysShowGridNumbers,
                                      coShowIcons};
  struct TCase {
    std::map<std::string, std::string> settings;
    int32_t width, height;
    TCartwallNumbering numbering;
    TCartwallOnAirMode mode;
    TCartwallOptions options;
    std::string warning;
  } cases[] = {
      {{}, 3, 1, cnLeftToRight, oamOnAir, kDefaults, ""},
      {{{"Numbering", ""}, {"DefaultOnAirMode", ""}}, 3, 1, cnLeftToRight, oamOnAir, kDefaults, ""},
      {{{"Numbering", "Diagonal"}, {"DefaultOnAirMode", "LOUD"}}, 3, 1, cnLeftToRight, oamOnAir, kDefaults, ""},
      {{{"PlayerCountX", "4"}, {"PlayerCountY", "2"}, {"Numbering", "TopToBottomOccupied"},
        {"DefaultOnAirMode", "PFL"}, {"Logging", "off"}, {"ShowArtist", "on"}},
       4, 2, cnTopToBottomOccupied, oamPFL,
       {coSaveWithTemplate, coAlwaysShowGrid, coAlwaysShowGridNumbers, coShowIcons, coShowArtist}, ""},
      {{{"PlayerCountX", "5"}, {"PlayerCountY", "0"}}, 5, 0, cnLeftToRight, oamOnAir, kDefaults, ""},
      {{{"PlayerCountX", "-2"}, {"PlayerCountY", "2"}}, 3, 2, cnLeftToRight, oamOnAir, kDefaults, "PlayerCountX=-2"},
      {{{"PlayerCountX", "2"}, {"PlayerCountY", "-1"}}, 2, 1, cnLeftToRight, oamOnAir, kDefaults, "PlayerCountY=-1"},
      {{{"PlayerCountX", "70000"}, {"PlayerCountY", "70000"}}, 3, 1, cnLeftToRight, oamOnAir, kDefaults,
       "70000 x 70000"},
  };
  for (const TCase& c : cases) {
    test::TempDir root;
    std::filesystem::create_directories(root / "config");
    std::string ini = "[Cartwall]\r\n";
    for (const auto& [key, value] : c.settings) ini += key + "=" + value + "\r\n";
    test::WriteFile(root / "config" / "Tarvok.ini", ini);
    TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string());
    {
      test::TLogCapture log;
      TRef<TCartwallControl> cartwall = MakeRef<TCartwallControl>(TRef<IInstanceData>(instance.Get()));
      const std::string name = ini;
      EXPECT_EQ(cartwall->GetGridWidth(), c.width) << name;
      EXPECT_EQ(cartwall->GetGridHeight(), c.height) << name;
      EXPECT_EQ(cartwall->GetPlayerCount(), c.width * c.height) << name;
      EXPECT_EQ(cartwall->GetNumbering(), c.numbering) << name;
      EXPECT_EQ(cartwall->GetOnAirMode(), c.mode) << name;
      EXPECT_EQ(cartwall->GetOptions(), c.options) << name;
      EXPECT_EQ(cartwall->GetPadding(), 4);
      EXPECT_EQ(cartwall->GetDefaultWidth(), 1);
      EXPECT_EQ(cartwall->GetDefaultHeight(), 1);
      EXPECT_EQ(cartwall->GetPages()->GetCount(), 1);
      EXPECT_FALSE(cartwall->GetActivePage());
      TPlayerStateArray states;
      cartwall->GetActivePagePlayerStates(states);
      EXPECT_EQ(states, TPlayerStateArray(static_cast<size_t>(c.width * c.height) + 1, psEmpty)) << name;
      std::vector<std::string> warnings;
      for (const auto& [category, line] : log.Entries())
        if (category == lcWarning) warnings.push_back(line);
      if (c.warning.empty())
        EXPECT_THAT(warnings, IsEmpty()) << name;
      else
        EXPECT_THAT(warnings, ElementsAre(HasSubstr(c.warning))) << name;
    }
    test::Quiesce(instance->GetMessageDispatcher().Get());
    instance->Finalize();
  }
}

TEST_F(CartwallControl, ModeCommandsAndTheNoticesTheyPost) {
  Make();
  const std::string change = "CARTWALLCONTROL_ONAIRMODECHANGE";
  struct TCase {
    TCartwallOnAirMode before;
    std::string command;
    TCartwallOnAirMode after;
  } cases[] = {
      {oamOnAir, "CARTWALL MODE OFF AIR", oamOffAir},
      {oamOffAir, "CARTWALL MODE ON AIR", oamOnAir},
      {oamOnAir, "CARTWALL MODE PFL", oamPFL},
      {oamOnAir, "CARTWALL MODE ON AIR", oamOnAir},
      {oamOnAir, "CARTWALL MODE PFL IF OFF AIR", oamOnAir},
      {oamOffAir, "CARTWALL MODE PFL IF OFF AIR", oamPFL},
      {oamPFL, "CARTWALL MODE PFL IF OFF AIR", oamPFL},
      {oamPFL, "CARTWALL MODE OFF AIR IF PFL", oamOffAir},
      {oamOnAir, "CARTWALL MODE OFF AIR IF PFL", oamOnAir},
      // Compared whole and with case.
      {oamOnAir, "cartwall mode pfl", oamOnAir},
      {oamOnAir, "CARTWALL MODE", oamOnAir},
  };
  for (const TCase& c : cases) {
    Cartwall->SetOnAirMode(c.before);
    Take();
    Execute(c.command);
    EXPECT_EQ(Cartwall->GetOnAirMode(), c.after) << c.command;
    std::vector<std::string> expected;
    if (c.after != c.before)
      expected = {Format("CARTWALLCONTROL_ONAIRMODECHANGE %d %d", int(c.before), int(c.after)),
                  "CARTWALLCONTROL_CHANGE 1"};
    EXPECT_EQ(Take("CARTWALLCONTROL_"), expected) << c.command;
  }
  // Several changes in one update: one notice from the mode at its start.
  Cartwall->SetOnAirMode(oamOnAir);
  Take();
  tarvok::InUpdate(*Cartwall, [&] {
    Cartwall->SetOnAirMode(oamPFL);
    Cartwall->SetNumbering(cnNone);
    Cartwall->SetOnAirMode(oamOffAir);
  });
  EXPECT_THAT(Take("CARTWALLCONTROL_"), ElementsAre("CARTWALLCONTROL_ONAIRMODECHANGE 0 1", "CARTWALLCONTROL_CHANGE 3"));
}

TEST_F(CartwallControl, CartCommandsReachOnlyTheListedActivePage) {
  Make();
  TRef<ICartwallPageControl> page = Page();
  Fill(page, "A", {{0, 0}, {2, 0}});
  TRef<IStrings> sequence = NewStrings({page->GetItems()->FindByIndex(1)->GetField("ID").AsString()});
  page->SetSequence(sequence);
  struct TCase {
    std::string active;  // "listed", "none" or "removed"
    std::string command;
    TPlayerState cart1, cart3;
  } cases[] = {
      {"listed", "CARTWALL 3 START/STOP", psStopped, psPlaying},
      {"listed", "CARTWALL NEXT", psPlaying, psStopped},
      {"listed", "CARTWALL 2 START", psStopped, psStopped},
      {"listed", "CARTWALL 3 start", psStopped, psStopped},
      {"listed", "CARTWALL 03 START", psStopped, psPlaying},
      {"listed", "CARTWALL 99999999999 START", psStopped, psStopped},
      {"listed", "CARTWALL 3  START", psStopped, psStopped},
      {"listed", "CARTWALL 3", psStopped, psStopped},
      {"none", "CARTWALL 3 START/STOP", psStopped, psStopped},
      {"none", "CARTWALL NEXT", psStopped, psStopped},
      {"removed", "CARTWALL 3 START/STOP", psStopped, psStopped},
      {"removed", "CARTWALL NEXT", psStopped, psStopped},
  };
  for (const TCase& c : cases) {
    if (c.active == "removed") Cartwall->GetPages()->Remove(TRef<IInterface>(page.Get()));
    Cartwall->SetActivePage(c.active == "none" ? nullptr : page);
    Execute(c.command);
    EXPECT_EQ(Player(page, 1)->GetState(), c.cart1) << c.active << " " << c.command;
    EXPECT_EQ(Player(page, 3)->GetState(), c.cart3) << c.active << " " << c.command;
    Player(page, 1)->Stop();
    Player(page, 3)->Stop();
    if (c.active == "removed") Cartwall->GetPages()->Add(TRef<IInterface>(page.Get()));
    SettleAll();
  }
}

TEST_F(CartwallControl, PlayerStatesFollowTheActivePageAndItsPlayers) {
  Make();
  // Page A: carts 1 and 3, and one below the 3 x 1 grid that is numbered 4.
  TRef<ICartwallPageControl> a = Page();
  Fill(a, "A", {{0, 0}, {2, 0}, {0, 1}});
  ASSERT_EQ(a->GetItems()->FindByIndex(4)->GetCaption(), "A3");
  TRef<ICartwallPageControl> b = NewPage("B", {{0, 0}});
  Player(b, 1)->Play();
  Take();

  const std::string p = "CARTWALL_PLAYERSTATECHANGE";
  const auto state = [](TPlayerState s) { return std::to_string(int(s)); };
  Cartwall->SetActivePage(a);
  EXPECT_THAT(Take(p), ElementsAre(p + " 1 0 " + state(psStopped) + " A1 item A1 0",
                                   p + " 3 0 " + state(psStopped) + " A2 item A2 0"));
  TPlayerStateArray states;
  Cartwall->GetActivePagePlayerStates(states);
  EXPECT_EQ(states, (TPlayerStateArray{psEmpty, psStopped, psEmpty, psStopped}));

  Player(a, 4)->Play();
  EXPECT_THAT(Take(p), IsEmpty()) << "cart 4 is off the grid";
  Player(a, 4)->Stop();

  // Only the positions that differ, and one that loses its cart goes empty.
  Cartwall->SetActivePage(b);
  EXPECT_THAT(Take(p), ElementsAre(p + " 1 " + state(psStopped) + " " + state(psPlaying) + " B1 item B1 0",
                                   p + " 3 " + state(psStopped) + " 0 nil nil 0"));
  // Another mode stops every cart.
  Cartwall->SetOnAirMode(oamPFL);
  std::vector<std::string> lines = Take();
  std::erase_if(lines, [](const std::string& iLine) { return iLine.starts_with("CARTWALLCONTROL_PAGE"); });
  EXPECT_THAT(lines, ElementsAre("CARTWALLCONTROL_ONAIRMODECHANGE 0 2", "CARTWALLCONTROL_CHANGE 1",
                                  p + " 1 " + state(psPlaying) + " " + state(psStopped) + " B1 item B1 2"));
  // A page that leaves the list no longer counts as active.
  Cartwall->GetPages()->Remove(TRef<IInterface>(b.Get()));
  EXPECT_THAT(Take(p), ElementsAre(p + " 1 " + state(psStopped) + " 0 nil nil 2"));
  EXPECT_EQ(Cartwall->GetActivePage().Get(), b.Get());
}

TEST_F(CartwallControl, PageListNoticesAndNewPagesOnTheSameLock) {
  Make();
  TRef<ICartwallPageControl> page = Cartwall->CreatePage();
  EXPECT_EQ(Cartwall->GetPages()->GetCount(), 1);
  EXPECT_EQ(page->GetCartwallControl().Get(), static_cast<ICartwallControl*>(Cartwall.Get()));
  // Held by another thread, the cartwall's lock holds the new page too.
  std::promise<void> held, release;
  std::thread holder([&] {
    Cartwall->BeginUpdate();
    held.set_value();
    release.get_future().wait();
    Cartwall->EndUpdate();
  });
  held.get_future().wait();
  const bool got = page->BeginUpdateWithTimeout(50);
  if (got) page->EndUpdate();
  release.set_value();
  holder.join();
  EXPECT_FALSE(got);

  Take();
  Cartwall->GetPages()->Add(TRef<IInterface>(page.Get()));
  // The page takes its new owner as a change of its own as well.
  EXPECT_THAT(Take("CARTWALLCONTROL_PAGE"), Contains("CARTWALLCONTROL_PAGELISTCHANGE"));
  page->SetCaption("Jingles");
  const auto id = std::to_string(page->GetObjectID());
  EXPECT_THAT(Take("CARTWALLCONTROL_PAGE"), ElementsAre("CARTWALLCONTROL_PAGECHANGE " + id));
}

// A message in flight can keep the page list, a page or a player after the cartwall is gone: they
// must then see no cartwall (unnumbered, default sizes, on air), not a dead one.
TEST_F(CartwallControl, PagesAndPlayersThatOutliveTheCartwallSeeNone) {
  Make();
  TRef<ICartwallPageControl> page = NewPage("A", {{0, 0}, {1, 0}});
  TRef<ICartwallPageControlList> pages = Cartwall->GetPages();
  TRef<ICartPlayerControl> player = Player(page, 2);
  ASSERT_TRUE(player);
  Notices.reset();
  Cartwall = nullptr;
  SettleAll();

  EXPECT_FALSE(page->GetCartwallControl());
  EXPECT_FALSE(dynamic_cast<TCartPlayerControl&>(*player).GetCartwallControl());
  // Every change renumbers and every command asks for the on-air mode.
  page->SetCaption("After");
  Fill(page, "B", {{2, 0}});
  EXPECT_EQ(page->GetItems()->GetItem(2)->GetIndex(), 0);
  player->Play();
  EXPECT_EQ(player->GetState(), psPlaying);
  player->Stop();
  // Their ends no longer reach the cartwall either.
  player = nullptr;
  page = nullptr;
  pages = nullptr;
  SettleAll();
}

TEST_F(CartwallControl, PageListInDesktopFiles) {
  Make();
  TRef<ISXMLDocument> document = CreateXMLDoc();
  EXPECT_EQ(Cartwall->SavePageListAsXML(document)->GetXML(false), "<CartwallPages/>");

  // Three pages with files and one without; the second file goes before the list is read back.
  TRef<ICartwallPageControl> active = Page();
  Cartwall->SetActivePage(active);
  std::vector<std::string> files;
  for (const std::string name : {"News", "Beds", "Stings"}) {
    TRef<ICartwallPageControl> page = NewPage(name, {{0, 0}});
    page->SetCaption(name);
    files.push_back((Root / (name + ".qzc")).string());
    dynamic_cast<TCartwallPageControl&>(*page).SaveToFile(files.back());
  }
  const std::string xml = Cartwall->SavePageListAsXML(document)->GetXML(false);
  EXPECT_EQ(xml, "<CartwallPages><CartwallPage Filename=\"" + files[0] + "\"/><CartwallPage Filename=\"" + files[1] +
                     "\"/><CartwallPage Filename=\"" + files[2] + "\"/></CartwallPages>");
  std::filesystem::remove(files[1]);

  test::TLogCapture log;
  TRef<ISXMLDocument> read = CreateXMLDocFromXML("<D><CartwallPages><Other Filename=\"x\"/>" +
                                                 xml.substr(15, xml.size() - 15 - 16) + "</CartwallPages></D>");
  Cartwall->LoadPageListFromXML(read->GetDocumentElement()->SelectNode("CartwallPages"));
  SettleAll();
  std::vector<std::string> captions;
  for (int i = 0; i < Cartwall->GetPages()->GetCount(); ++i) captions.push_back(Page(i)->GetCaption());
  EXPECT_THAT(captions, ElementsAre("News", "Stings"));
  EXPECT_EQ(Cartwall->GetActivePage().Get(), active.Get());
  std::vector<std::string> warnings;
  for (const auto& [category, line] : log.Entries())
    if (category == lcWarning) warnings.push_back(line);
  EXPECT_THAT(warnings, ElementsAre(HasSubstr(files[1])));

  Cartwall->LoadPageListFromXML(CreateXMLDocFromXML("<CartwallPages/>")->GetDocumentElement());
  EXPECT_EQ(Cartwall->GetPages()->GetCount(), 0);
  EXPECT_EQ(Cartwall->GetActivePage().Get(), active.Get());
}

TEST_F(CartwallControl, APageThatAReloadKeptForItsSoundGoesWithItsSourcesOnceTheCartStops) {
  Make();
  TRef<ICartwallPageControl> page = NewPage("A", {{0, 0}, {1, 0}});
  const int sources = test::TFakeCueSource::Live;
  EXPECT_GE(sources, 4) << "two carts, an on-air and a PFL source each";
  TRef<ICartPlayerControl> player = Player(page, 1);
  player->Play();
  Cartwall->LoadPageListFromXML(CreateXMLDocFromXML("<CartwallPages/>")->GetDocumentElement());
  SettleAll();
  ASSERT_EQ(Cartwall->GetPages()->GetCount(), 1) << "only the sounding page stays";
  EXPECT_EQ(Page(0).Get(), page.Get());
  EXPECT_EQ(player->GetState(), psPlaying);

  page = nullptr;
  player->Stop();
  player = nullptr;
  for (int i = 0; i < 3; ++i) SettleAll();
  EXPECT_EQ(Cartwall->GetPages()->GetCount(), 0);
  EXPECT_EQ(test::TFakeCueSource::Live, sources - 4) << "the page's players let their sources go";
}

// A page list replaced while an old page's cart still opens its file: the old page's player waits for
// that load as it goes (unless a message's end on the dispatch thread lets it go last: then it goes
// at once), and the cartwall's lock must be free meanwhile, or every message of the cartwall and its
// carts queues up behind the load on the one dispatch thread.
TEST_F(CartwallControl, APageListLoadLetsOldPagesGoWithTheCartwallFreeWhileTheirLoadsEnd) {
  Make();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false}, built{false};
  const int sources = test::TFakeCueSource::Live;
  {
    TRef<test::TSourceItem> item = SourceItem("Slow");
    item->Builder = [&, released](test::TSourceItem& iItem, const TRef<IPlaybackDevice>&) {
      entered = true;
      released.wait();
      built = true;
      return TRef<IAudioSource>(MakeRef<test::TFakeCueSource>(Data(), iItem.AsItem(), 10).Get());
    };
    TRef<ICartwallPageControl> page = Cartwall->CreatePage();
    Cartwall->GetPages()->Add(TRef<IInterface>(page.Get()));
    auto cart = MakeRef<TAudioCartwallItem>(Data(), item->AsItem());
    page->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
  }
  ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }));
  SettleAll();
  Take();

  std::thread loader(
      [&] { Cartwall->LoadPageListFromXML(CreateXMLDocFromXML("<CartwallPages/>")->GetDocumentElement()); });
  std::vector<std::string> seen;
  const auto notice = [&](const std::string& iLine) {
    return test::WaitFor([&] {
      for (std::string& line : Notices->Take()) seen.push_back(std::move(line));
      return std::find(seen.begin(), seen.end(), iLine) != seen.end();
    });
  };
  // The list's update ends, and a remote command handled on the dispatch thread changes the
  // cartwall, both while the old page's load is still held up.
  const bool listChanged = notice("CARTWALLCONTROL_PAGELISTCHANGE");
  Instance->GetRemoteController()->ExecuteCommand("CARTWALL MODE PFL");
  const bool modeChanged = notice("CARTWALLCONTROL_ONAIRMODECHANGE 0 2");
  const bool stillLoading = !built;
  release.set_value();
  loader.join();
  EXPECT_TRUE(listChanged);
  EXPECT_TRUE(modeChanged);
  EXPECT_TRUE(stillLoading) << "the notices came while the old page's load was held";
  EXPECT_EQ(Cartwall->GetPages()->GetCount(), 0);
  SettleAll();
  EXPECT_TRUE(TCartPlayerControl::WaitForLoads(10000));
  EXPECT_EQ(test::TFakeCueSource::Live, sources) << "what the withdrawn load built goes with it";
}

// The dispatch thread delivers every queued message of the program: a cart player whose last
// reference goes there while its load is held up goes without waiting for the load, and the next
// message is delivered at once. What the load builds goes with it when it ends.
TEST_F(CartwallControl, APlayerLetGoOnTheDispatchThreadDoesNotHoldItUpForItsLoad) {
  Make();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false}, built{false};
  const int sources = test::TFakeCueSource::Live;
  TRef<ICartPlayerControl> player;
  {
    TRef<test::TSourceItem> item = SourceItem("Slow");
    item->Builder = [&, released](test::TSourceItem& iItem, const TRef<IPlaybackDevice>&) {
      entered = true;
      released.wait();
      built = true;
      return TRef<IAudioSource>(MakeRef<test::TFakeCueSource>(Data(), iItem.AsItem(), 10).Get());
    };
    TRef<ICartwallPageControl> page = Cartwall->CreatePage();
    Cartwall->GetPages()->Add(TRef<IInterface>(page.Get()));
    auto cart = MakeRef<TAudioCartwallItem>(Data(), item->AsItem());
    page->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
    player = page->GetPlayerControlOfItem(TRef<ICartwallItem>(cart.Get()));
  }
  ASSERT_TRUE(player);
  ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }));
  // The page goes; the player stays, held by the test alone.
  Cartwall->LoadPageListFromXML(CreateXMLDocFromXML("<CartwallPages/>")->GetDocumentElement());
  SettleAll();
  ASSERT_EQ(Cartwall->GetPages()->GetCount(), 0);

  IMessageDispatcher& dispatcher = *Instance->GetMessageDispatcher();
  std::atomic<bool> dropped{false}, next{false};
  const TMessageHandle handle = dispatcher.CreateQueue(
      [&](const TRef<IBaseMessage>& iMessage) {
        if (iMessage->GetMessageType() == "DROP") {
          player = nullptr;
          dropped = true;
        } else {
          next = true;
        }
      },
      false);
  dispatcher.PostMessage(handle, NewMessage("DROP", 0));
  dispatcher.PostMessage(handle, NewMessage("NEXT", 0));
  const bool delivered = test::WaitFor([&] { return next.load(); });
  const bool stillLoading = !built;
  release.set_value();
  EXPECT_TRUE(delivered) << "the dispatch thread waited for the load (dropped: " << dropped << ")";
  EXPECT_TRUE(stillLoading) << "the next message came while the load was held";
  EXPECT_TRUE(test::WaitFor([&] { return next.load(); }));
  dispatcher.DeleteQueue(handle);
  EXPECT_TRUE(TCartPlayerControl::WaitForLoads(10000));
  SettleAll();
  EXPECT_EQ(test::TFakeCueSource::Live, sources) << "the player and what its load built have gone";
}

// A fake whose moves the test can hold, as a file source's rewind waits for its read-ahead: while
// Hold is set, a move waits until Release is set (for at most 5 s, so a failing test ends).
class THeldMoveSource : public test::TFakeCueSource {
 public:
  struct TGate {
    std::atomic<bool> Hold{false};
    std::atomic<int> Moves{0};  // moves while held
    std::promise<void> Released;
    std::shared_future<void> Release = Released.get_future().share();
  };
  THeldMoveSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                  std::shared_ptr<TGate> iGate)
      : TFakeCueSource(iInstance, iItem, 10), fGate(std::move(iGate)) {}

 protected:
  void DoSetPosition(TTimeValue iValue) override {
    if (fGate->Hold) {
      ++fGate->Moves;
      fGate->Release.wait_for(std::chrono::seconds(5));
    }
    TFakeCueSource::DoSetPosition(iValue);
  }

 private:
  std::shared_ptr<TGate> fGate;
};

struct CartwallHeldMoves : CartwallControl {
  std::shared_ptr<THeldMoveSource::TGate> Gate = std::make_shared<THeldMoveSource::TGate>();
  TRef<ICartwallPageControl> OnPage;
  // A cart on a page of the cartwall, its sources held by Gate, loaded and playing.
  TRef<ICartPlayerControl> PlayingCart() {
    Make();
    TRef<test::TSourceItem> item = SourceItem("Held");
    item->Builder = [this, gate = Gate](test::TSourceItem& iItem, const TRef<IPlaybackDevice>&) {
      return TRef<IAudioSource>(MakeRef<THeldMoveSource>(Data(), iItem.AsItem(), gate).Get());
    };
    OnPage = Cartwall->CreatePage();
    Cartwall->GetPages()->Add(TRef<IInterface>(OnPage.Get()));
    auto cart = MakeRef<TAudioCartwallItem>(Data(), item->AsItem());
    OnPage->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
    TRef<ICartPlayerControl> player = OnPage->GetPlayerControlOfItem(TRef<ICartwallItem>(cart.Get()));
    EXPECT_TRUE(test::WaitFor([&] { return player->GetState() == psStopped; }));
    player->Play();
    SettleAll();
    Take();
    EXPECT_EQ(player->GetState(), psPlaying);
    return player;
  }
};

// A cart's stop rewinds its source, which waits for the read-ahead from the start: meanwhile the
// cartwall's lock, which every cart, page and command of the cartwall shares, must be free.
TEST_F(CartwallHeldMoves, AStopRewindsWithTheCartwallFree) {
  TRef<ICartPlayerControl> player = PlayingCart();
  Gate->Hold = true;
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    player->Stop();
    stopped = true;
  });
  const bool rewinding = test::WaitFor([&] { return Gate->Moves.load() > 0; });
  Instance->GetRemoteController()->ExecuteCommand("CARTWALL MODE PFL");
  const bool modeChanged = test::WaitFor([&] {
    for (const std::string& line : Notices->Take())
      if (line == "CARTWALLCONTROL_ONAIRMODECHANGE 0 2") return true;
    return false;
  }, 3000);
  const bool stillRewinding = !stopped;
  const TPlayerState state = player->GetState();
  Gate->Released.set_value();
  stopper.join();
  EXPECT_TRUE(rewinding);
  EXPECT_TRUE(modeChanged) << "the dispatcher took the cartwall's lock while the stop waited";
  EXPECT_TRUE(stillRewinding);
  EXPECT_EQ(state, psStopped) << "the player's state is decided under the lock, before the rewind";
  EXPECT_EQ(player->GetCurrentSourceControl()->GetState(), scsStopped);
  EXPECT_EQ(player->GetCurrentSourceControl()->GetPosition(), 0);
  // A command after the stop acts on the stopped cart, once the mode changes have reached it (each
  // one stops the carts through the dispatcher, which would otherwise stop the new play too).
  Cartwall->SetOnAirMode(oamOnAir);
  for (int i = 0; i < 3; ++i) SettleAll();
  player->Play();
  EXPECT_EQ(player->GetState(), psPlaying);
}

// A cart that leaves the page while it plays stops where it is: nobody plays it again, so no rewind
// waits for its read-ahead (on the thread that lets it go, often the dispatcher's).
TEST_F(CartwallHeldMoves, ACartThatGoesStopsWithoutARewind) {
  TRef<ICartPlayerControl> player = PlayingCart();
  TRef<ISourceControl> control = player->GetCurrentSourceControl();
  TRef<test::TFakeCueSource> source = TRef<test::TFakeCueSource>(dynamic_cast<test::TFakeCueSource*>(control->GetSource().Get()));
  ASSERT_TRUE(source);
  Gate->Hold = true;
  Gate->Released.set_value();  // a move that comes anyway does not hang the test
  player = nullptr;
  OnPage->GetItems()->Clear();
  SettleAll();
  EXPECT_EQ(Gate->Moves.load(), 0) << "no rewind";
  EXPECT_EQ(control->GetState(), scsStopped);
  InUpdate(*source, [&] { EXPECT_EQ(source->Stops, 1) << "the sound ended with the cart"; });
}

TEST_F(CartwallControl, OutputSlotsForEveryCartNumber) {
  TRef<IAudioDeviceConfig> devices = Instance->GetDeviceConfig();
  AddCartwallDeviceNodes(*devices, 8);
  std::vector<TAudioDeviceNodeInfo> nodes;
  for (int i = 0; i < devices->GetNodeCount(); ++i)
    if (TAudioDeviceNodeInfo node = devices->GetNode(i); node.ID.starts_with("Cartwall")) nodes.push_back(node);
  ASSERT_EQ(nodes.size(), 20u);
  const auto row = [](const TAudioDeviceNodeInfo& iNode) {
    return iNode.ID + " " + iNode.DefaultID + " " + iNode.ReadablePath;
  };
  EXPECT_EQ(row(nodes[0]), "Cartwall_OnAir Default Cartwall\\ON AIR device");
  EXPECT_EQ(row(nodes[1]), "Cartwall_PFL Default Cartwall\\PFL device");
  EXPECT_EQ(row(nodes[2]), "Cartwall_1_OnAir Cartwall_OnAir Cartwall\\Player 1\\ON AIR device");
  EXPECT_EQ(row(nodes[3]), "Cartwall_1_PFL Cartwall_PFL Cartwall\\Player 1\\PFL device");
  EXPECT_EQ(row(nodes[17]), "Cartwall_8_PFL Cartwall_PFL Cartwall\\Player 8\\PFL device");
  EXPECT_EQ(row(nodes[18]), "Cartwall_0_OnAir Cartwall_OnAir Cartwall\\Player without number\\ON AIR device");
  EXPECT_EQ(row(nodes[19]), "Cartwall_0_PFL Cartwall_PFL Cartwall\\Player without number\\PFL device");
  for (const TAudioDeviceNodeInfo& node : nodes) {
    EXPECT_EQ(node.DeviceType, TAudioDeviceType::adtPlayback);
    EXPECT_EQ(node.FilterGUID, IPlaybackDevice::IID);
  }
}

}  // namespace
}  // namespace tarvok
