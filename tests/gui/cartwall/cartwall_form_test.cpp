// The cartwall window on the engine's cartwall with players on the silent output: opening, saving
// and closing pages, the tabs following the page list, the toolbar, the current cart, favourites,
// drops, the show/hide commands, and a screenshot.
#include "gui/cartwall/cartwall_form.h"
#include "gui/waveform/waveform_display.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QAction>
#include <QMenu>
#include <QMimeData>
#include <QTabWidget>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "classes/list_fixtures.h"
#include "engine/cartwall/cart_player.h"
#include "engine/cartwall/cartwall_control.h"
#include "engine/cartwall/cartwall_items.h"
#include "engine/cartwall/cartwall_page.h"
#include "gui/base/clipboard.h"
#include "gui/base/color_dialog.h"
#include "gui/base/drag_and_drop.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/cartwall/cartwall_page_view.h"
#include "platform/system_utils.h"
#include "playlist/item_creation.h"
#include "playlist/playlist.h"

namespace tarvok::cartform_test {
namespace {

namespace fs = std::filesystem;
using namespace gui;

// A page that is the engine's page in all but the cart it calls current and that cart's start tick.
class TTickPage : public TPersistentListItem, public virtual ICartwallPageControl {
 public:
  // The wrapper is a list item in its own right, so it can be added to the cartwall's page list in
  // place of the page it wraps.
  TTickPage(const TRef<IInstanceData>& iInstance, const TRef<ICartwallPageControl>& iInner)
      : TPersistentListItem(iInstance), Inner(iInner) {}
  TRef<ICartwallControl> GetCartwallControl() override { return Inner->GetCartwallControl(); }
  std::string GetCaption() override { return Inner->GetCaption(); }
  void SetCaption(const std::string& iValue) override { Inner->SetCaption(iValue); }
  std::string GetFilename() override { return Inner->GetFilename(); }
  void SetFilename(const std::string& iValue) override { Inner->SetFilename(iValue); }
  bool GetModified() override { return Inner->GetModified(); }
  void SetModified(bool iValue) override { Inner->SetModified(iValue); }
  TRef<ICartwallItemList> GetItems() override { return Inner->GetItems(); }
  TRef<IStrings> GetSequence() override { return Inner->GetSequence(); }
  void SetSequence(const TRef<IStrings>& iValue) override { Inner->SetSequence(iValue); }
  TRef<ICartPlayerControl> GetPlayerControl(int iIndex) override { return Inner->GetPlayerControl(iIndex); }
  TRef<ICartPlayerControl> GetPlayerControlOfItem(const TRef<ICartwallItem>& iItem) override {
    return Inner->GetPlayerControlOfItem(iItem);
  }
  TRef<ICartwallItem> GetCurrentItem() override { return Current; }
  // Gives the cart and tick set by the test and does not ask the inner page, so a test can decide
  // which cart started last without playing anything.
  void GetCurrentItemEx(TRef<ICartwallItem>& oItem, int64_t& oTick) override {
    oItem = Current;
    oTick = Tick;
  }
  bool PositionItem(const TRef<ICartwallItem>& iItem, const TRect& iRect) override {
    return Inner->PositionItem(iItem, iRect);
  }
  TRef<ICartwallItem> GetItemAtPos(const TPoint& iPoint) override { return Inner->GetItemAtPos(iPoint); }
  bool GetFirstFreeSpot(const TPoint& iFrom, TPoint& oResult) override { return Inner->GetFirstFreeSpot(iFrom, oResult); }
  bool AddPlaylistItems(const TRef<IPlaylist>& iItems, const TPoint& iPoint, bool iAllowReplace) override {
    return Inner->AddPlaylistItems(iItems, iPoint, iAllowReplace);
  }
  int32_t GetActiveItemCount() override { return Inner->GetActiveItemCount(); }
  TRef<ICartwallItem> GetCurrentInSequence() override { return Inner->GetCurrentInSequence(); }
  TRef<ICartwallItem> GetNextInSequence() override { return Inner->GetNextInSequence(); }
  void StartNext() override { Inner->StartNext(); }
  bool CanCloseItem(const TRef<ICartwallItem>& iItem) override { return Inner->CanCloseItem(iItem); }
  void LoadFromFile(const std::string& iFilename) override { Inner->LoadFromFile(iFilename); }
  void LoadFromV4XML(const TRef<ISXMLNode>& iXML) override { Inner->LoadFromV4XML(iXML); }

  TRef<ICartwallPageControl> Inner;
  // Set directly by the test, together with Tick. A null cart means that the page has no current
  // one. Setting them notifies nobody.
  TRef<ICartwallItem> Current;
  int64_t Tick = 0;
};

// A 4 x 3 cartwall (one empty page to begin with) on a running instance whose players use the
// silent output, and its window, standalone and shown. Questions and file dialogs are answered by
// the test; what they asked is kept.
class CartwallForm : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture. The application has to exist before the images are
  // loaded, since Qt needs it for pixmaps.
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    InitGuiImages(GetExeFolder());
  }
  // Prepares files and answers but starts nothing. The instance and the window come with Make(),
  // so a test can first write further files that are read at the start.
  void SetUp() override {
    Root.Write("Tarvok",
               "[General]\r\nPlaylistCount=1\r\n[Playlist0]\r\nPlayerCount=1\r\n[Options]\r\nSplashScreen=off\r\n"
               "OnlyOneInstance=off\r\n[Cartwall]\r\nEnabled=off\r\nPlayerCountX=4\r\nPlayerCountY=3\r\n");
    test::MakeToneFile(Tone, 440, 30);
    SetMessageDialogHook([this](const TMessageDialogRequest& iRequest) {
      Asked.push_back(iRequest);
      // Answers are used up from the front, one per question. When none is left the question is
      // cancelled, so an unexpected one does not block the test and can still be found in Asked.
      if (Answers.empty()) return iRequest.CancelButton;
      const int answer = Answers.front();
      Answers.erase(Answers.begin());
      return answer;
    });
    SetFileDialogProvider([this](const TFileDialogRequest& iRequest) {
      FileRequests.push_back(iRequest);
      TFileDialogAnswer answer;
      // With no file set, the answer stays unaccepted, which is a cancelled dialog. A FileAnswer
      // stays in force for later dialogs, unlike the entries in Answers.
      if (FileAnswer.empty()) return answer;
      answer.Accepted = true;
      answer.Files = {FileAnswer};
      return answer;
    });
  }
  // Takes things down from the outside in: the window, the playing carts, the cartwall, loads
  // still under way, and then the instance. The dialog hooks go last, since closing could still
  // ask something.
  void TearDown() override {
    delete Form;
    Form = nullptr;
    // The cartwall is null if the test ended before Make() had made it.
    if (Cartwall)
      for (int p = 0; p < Pages()->GetCount(); ++p) StopAll(Pages()->GetItem(p));
    Cartwall = nullptr;
    // Loads still running are waited for here, while the instance they were started on still
    // exists.
    TCartPlayerControl::WaitForLoads(30000);
    if (World) {
      // The queue's handler points to this fixture, so the queue is deleted while the dispatcher
      // is still there. A handle of 0 means that no spy was set up.
      if (Spy) World->Instance->GetMessageDispatcher()->DeleteQueue(Spy);
      World.reset();
    }
    // Both hooks captured this fixture. Left in place they would be called on a destroyed object
    // in the next test.
    SetMessageDialogHook(nullptr);
    SetFileDialogProvider(nullptr);
  }
  // Starts the instance and makes the cartwall and its window.
  void Make() {
    World.emplace(Root);
    Cartwall = MakeRef<TCartwallControl>(Data());
    // The window has no parent and is held by a plain pointer, so TearDown has to delete it.
    Form = MakeForm<TCartwallForm>(nullptr, true, TRef<ICartwallControl>(Cartwall.Get()), Data());
    Form->resize(690, 408);
    Form->show();
    Cartwall->SetOnAirMode(oamOnAir);
    Flush();
  }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(World->Instance.Get()); }
  TRef<ICartwallPageControlList> Pages() const { return Cartwall->GetPages(); }
  TRef<ICartwallPageControl> Page(int iIndex) const { return Pages()->GetItem(iIndex); }
  // Lets the window's events and the dispatcher's messages run in turn. Handling a message can
  // post events and the other way round, hence three rounds and a last pass for the events.
  void Flush() {
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      test::Quiesce(World->Instance->GetMessageDispatcher().Get());
    }
    QApplication::processEvents();
  }
  // Waits for something that takes real time, such as a load or the end of a tone. The dispatcher
  // is emptied before each check, so the condition sees the effect of messages already sent.
  bool Until(const std::function<bool()>& iDone, int iMs = 20000) {
    return test::ProcessEventsUntil(
        [&] {
          test::Quiesce(World->Instance->GetMessageDispatcher().Get());
          return iDone();
        },
        iMs);
  }
  // A cart of the tone in the next cell of the page's first row, its player loaded.
  TRef<ICartwallItem> AddCart(const TRef<ICartwallPageControl>& iPage, const std::string& iTitle,
                              const fs::path& iFile = {}) {
    TRef<IPlaylistItem> item =
        CreatePlaylistItemFromFile(Data(), (iFile.empty() ? Tone : iFile).string(), TFileImportTasks{});
    item->SetTitle(iTitle);
    item->SetFadeDuration(25);
    auto cart = MakeRef<TAudioCartwallItem>(Data(), item);
    // The number of carts already on the page gives the column: the first cart gets {0, 0, 1, 1},
    // the second {1, 0, 2, 1}. With four columns, this row has room for four carts.
    const int32_t column = iPage->GetItems()->GetCount();
    // The column is part of the ID, so carts with the same title on one page stay apart: "One" in
    // column 0 is "One0", "Two" in column 1 is "Two1".
    cart->SetField("ID", Variant(iTitle + std::to_string(column)));
    cart->SetRect({column, 0, column + 1, 1});
    iPage->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
    TRef<ICartwallItem> result(cart.Get());
    TRef<ICartPlayerControl> player = iPage->GetPlayerControlOfItem(result);
    // An EXPECT and not an ASSERT, because an ASSERT can only be used in a function that returns
    // nothing. Waiting for the load here lets the callers start the cart at once.
    EXPECT_TRUE(player && Until([&] { return player->GetState() != psLoading; }));
    return result;
  }
  TRef<ICartPlayerControl> PlayerOf(const TRef<ICartwallPageControl>& iPage, const TRef<ICartwallItem>& iCart) {
    return iPage->GetPlayerControlOfItem(iCart);
  }
  // Brings the cart into the wanted state and lets the window take it up. A cart that plays
  // already is not started again, so a call for psPlaying can be followed by one for psFading. A
  // failed ASSERT ends only this helper, not the calling test.
  void PlayUntil(const TRef<ICartwallPageControl>& iPage, const TRef<ICartwallItem>& iCart, TPlayerState iState) {
    TRef<ICartPlayerControl> player = PlayerOf(iPage, iCart);
    if (player->GetState() != psPlaying) player->Play();
    if (iState == psFading) player->FadeOut();
    ASSERT_TRUE(Until([&] { return player->GetState() == iState; })) << "state " << player->GetState();
    Flush();
  }
  static void StopAll(const TRef<ICartwallPageControl>& iPage) {
    // A cell whose cart has no player gives null and is passed over.
    for (int i = 0; i < iPage->GetItems()->GetCount(); ++i)
      if (TRef<ICartPlayerControl> player = iPage->GetPlayerControl(i)) player->Stop();
  }
  // A page saved to iFile with one cart, made apart from the cartwall's list.
  void WritePageFile(const fs::path& iFile, const std::string& iCaption) {
    TRef<ICartwallPageControl> page = Cartwall->CreatePage();
    page->SetCaption(iCaption);
    // Cast to a reference, so a page of another type would throw and not lead to a null pointer.
    // The page is not added to the list, so no tab comes from it.
    dynamic_cast<TCartwallPageControl&>(*page).SaveToFile(iFile.string());
  }
  std::string TabText(int iIndex) const { return Form->Pages()->tabText(iIndex).toStdString(); }
  std::vector<std::string> AskedTexts() const {
    std::vector<std::string> texts;
    for (const auto& r : Asked) texts.push_back(r.Text);
    return texts;
  }
  // Broadcasts of the instance whose type starts with "CARTWALL_".
  void SpyOnBroadcasts() {
    Spy = World->Instance->GetMessageDispatcher()->CreateQueue(
        [this](const TRef<IBaseMessage>& iMessage) {
          // rfind with position 0 can match only at the very start, so this is a test for the
          // prefix.
          if (iMessage->GetMessageType().rfind("CARTWALL_", 0) != 0) return;
          // The handler and the test may run on different threads, so both sides take the lock
          // before touching Broadcasts.
          std::lock_guard lock(SpyLock);
          Broadcasts.push_back(iMessage->GetMessageType());
        },
        true);
    World->Instance->GetMessageDispatcher()->SetCatchAll(Spy, true);
  }
  std::vector<std::string> TakeBroadcasts() {
    // Flushed before the lock is taken: the handler needs the same lock, so waiting for it while
    // holding the lock would not end. The exchange also empties the list for the next call.
    Flush();
    std::lock_guard lock(SpyLock);
    return std::exchange(Broadcasts, {});
  }

  test::TFixedFont Font;
  test::TPlayoutRoot Root{1, 1};
  // Uses Root in its initializer and so has to be declared after it.
  fs::path Tone = Root.Path("tone.wav");
  // Declared after Root, so it is also destroyed before the folder it runs on.
  std::optional<test::TPlayoutInstance> World;
  TRef<TCartwallControl> Cartwall;
  TCartwallForm* Form = nullptr;
  std::vector<TMessageDialogRequest> Asked;
  std::vector<int> Answers;
  std::vector<TFileDialogRequest> FileRequests;
  std::string FileAnswer;
  TMessageHandle Spy = 0;
  std::mutex SpyLock;
  std::vector<std::string> Broadcasts;
};

// ---- opening and saving ---------------------------------------------------------------------------

TEST_F(CartwallForm, OpeningAFileTwiceActivatesItsTabAndACartSetComesInUntitledOnDisk) {
  Make();
  const fs::path jingles = Root.Path("Jingles.qcp");
  WritePageFile(jingles, "Jingles");
  Form->OpenPage(jingles.string());
  Flush();
  // The cartwall starts with one empty page, so the opened one is the second, at index 1.
  ASSERT_EQ(Pages()->GetCount(), 2);
  EXPECT_EQ(Form->Pages()->currentIndex(), 1);
  EXPECT_EQ(TabText(1), "Jingles");

  // Goes back to the first tab, so that the second opening has to bring the other one to the front
  // to pass.
  Form->Pages()->setCurrentIndex(0);
  Form->OpenPage(jingles.string());
  Flush();
  EXPECT_EQ(Pages()->GetCount(), 2) << "no second page for the same file";
  EXPECT_EQ(Form->Pages()->currentIndex(), 1);
  EXPECT_EQ(Form->ActivePageControl().Get(), Page(1).Get());
  EXPECT_EQ(Cartwall->GetActivePage().Get(), Page(1).Get());

  // An older cart set: its file name as caption and no file name, so saving asks where to.
  const fs::path old = Root.Path("Morning Set.qzc");
  test::WriteFile(old, "<CartSet><CartWall><CartSlot/></CartWall></CartSet>\n");
  Form->OpenPage(old.string());
  Flush();
  ASSERT_EQ(Pages()->GetCount(), 3);
  EXPECT_EQ(Page(2)->GetCaption(), "Morning Set");
  EXPECT_EQ(Page(2)->GetFilename(), "");
  // FileAnswer is still empty, so the save dialog counts as cancelled and the page is not saved.
  EXPECT_FALSE(Form->SavePage(2)) << "the dialog was cancelled";
  ASSERT_EQ(FileRequests.size(), 1u);
  EXPECT_TRUE(FileRequests[0].Save);
  EXPECT_EQ(FileRequests[0].Filename, "Morning Set");

  // Files that are no page: the error is shown and no page comes.
  const fs::path broken = Root.Path("broken.qcp");
  test::WriteFile(broken, "<CartwallPage><Caption>half");
  const fs::path other = Root.Path("other.qcp");
  test::WriteFile(other, "<Playlist/>");
  // Three ways to fail: XML that breaks off, well-formed XML with another root element, and a file
  // that does not exist. Each has to give exactly one error and leave the three pages alone.
  for (const fs::path& bad : {broken, other, Root.Path("missing.qcp")}) {
    Asked.clear();
    Form->OpenPage(bad.string());
    Flush();
    EXPECT_EQ(Pages()->GetCount(), 3) << bad;
    ASSERT_EQ(Asked.size(), 1u) << bad;
    EXPECT_EQ(Asked[0].Type, TMsgDlgType::Error) << bad;
  }
}

TEST_F(CartwallForm, ANewPageSavedAsJinglesIsAPageFileNamedJingles) {
  Make();
  Form->ToolbarButtonClick(ctbNewPage);
  Flush();
  ASSERT_EQ(Pages()->GetCount(), 2);
  EXPECT_EQ(Form->Pages()->currentIndex(), 1);
  EXPECT_EQ(TabText(1), "(Untitled)");

  // Given without an extension, to see that saving adds it.
  FileAnswer = Root.Path("Jingles").string();
  Form->ToolbarButtonClick(ctbSavePage);
  Flush();
  ASSERT_EQ(FileRequests.size(), 1u);
  EXPECT_EQ(FileRequests[0].Title, "Save Cartwall Page");
  const fs::path saved = Root.Path("Jingles.qcp");
  ASSERT_TRUE(fs::exists(saved)) << "the page extension is added";
  const test::TProgramResult root = test::RunProgram({"xmllint", "--xpath", "name(/*)", saved.string()}, {});
  ASSERT_TRUE(root.started) << "xmllint is missing (scripts/install-deps installs libxml2-utils)";
  // Cuts the line end off the output. For "CartwallPage\n" the last other character is at 11, so
  // 12 characters are kept. If nothing but line ends came, npos + 1 is 0 and the text is empty.
  EXPECT_EQ(root.out.substr(0, root.out.find_last_not_of("\r\n") + 1), "CartwallPage");
  // Saving also renames: the caption goes from "(Untitled)" to the file name without its
  // extension, and the tab follows.
  EXPECT_EQ(Page(1)->GetCaption(), "Jingles");
  EXPECT_EQ(Page(1)->GetFilename(), saved.string());
  EXPECT_FALSE(Page(1)->GetModified());
  EXPECT_EQ(TabText(1), "Jingles");

  // The open dialog offers pages, cart sets and all files.
  Form->ToolbarButtonClick(ctbOpenPage);
  ASSERT_EQ(FileRequests.size(), 2u);
  EXPECT_THAT(FileRequests[1].Filters,
              ::testing::ElementsAre("Cartwall Page (*.qcp)", "Cart Set (*.qzc)", "All Files (*)"));
  Flush();
  EXPECT_EQ(Pages()->GetCount(), 2) << "the page of that file is open already";
}

// ---- closing --------------------------------------------------------------------------------------

TEST_F(CartwallForm, TheCloseQuestionsDecideWhetherAPageGoes) {
  // The answers are button numbers as the cases use them: for the save question 0 is Yes, 1 No and
  // 2 Cancel, for the close question 0 is Yes and 1 No. The expected texts also fix how many
  // questions are asked.
  struct TCase {
    const char* name;
    bool modified, option;
    std::vector<int> answers;
    std::vector<std::string> asked;
    bool closed;
  } cases[] = {
      {"modified, Cancel", true, false, {2}, {"Cartwall page has been modified. Save it?"}, false},
      {"modified, No", true, false, {1}, {"Cartwall page has been modified. Save it?"}, true},
      {"modified, Yes, save cancelled", true, false, {0}, {"Cartwall page has been modified. Save it?"}, false},
      {"carts, no option", false, false, {}, {}, true},
      {"carts, option, No", false, true, {1}, {"Close page?"}, false},
      {"carts, option, Yes", false, true, {0}, {"Close page?"}, true},
  };
  Make();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cartwall->SetOptions(c.option ? TCartwallOptions{coPageCloseConfirmation} : TCartwallOptions{});
    TRef<ICartwallPageControl> page = Page(0);
    // A page that stayed open in the case before still has its cart. Only a new page gets one, so
    // each case has a page with exactly one cart.
    if (page->GetItems()->GetCount() == 0) AddCart(page, "Bed");
    // Set after the cart was added, so the case and not the adding decides whether the page counts
    // as modified.
    page->SetModified(c.modified);
    Flush();
    Asked.clear();
    Answers = c.answers;
    EXPECT_EQ(Form->ClosePage(0), c.closed);
    Flush();
    EXPECT_EQ(AskedTexts(), c.asked);
    EXPECT_EQ(Pages()->GetCount(), c.closed ? 0 : 1);
    EXPECT_EQ(Form->Pages()->count(), Pages()->GetCount());
    // A closed page leaves the cartwall empty. A new one is made so that the next case finds a
    // page at index 0 again.
    if (c.closed) {
      Form->NewPage();
      Flush();
    }
  }
  // The program's end asks only about changes, never about pages with carts.
  Cartwall->SetOptions({coPageCloseConfirmation});
  AddCart(Page(0), "Bed");
  Page(0)->SetModified(false);
  Asked.clear();
  EXPECT_TRUE(Form->SaveConfirmation());
  EXPECT_TRUE(Asked.empty());
  Page(0)->SetModified(true);
  // Cancelling the question about the changed page makes the whole confirmation fail, so the
  // program's end would be called off.
  Answers = {2};
  EXPECT_FALSE(Form->SaveConfirmation());
}

TEST_F(CartwallForm, APageWhoseCartPlaysOrFadesOutStaysAndLightsItsTab) {
  const fs::path shortTone = Root.Path("short.wav");
  test::MakeToneFile(shortTone, 660, 1);
  Make();
  Form->NewPage();
  Flush();
  // The first page stays in front for now, so the light and the bold text are first checked on a
  // tab that is not the current one.
  TRef<ICartwallPageControl> second = Page(1);
  TRef<ICartwallItem> cart = AddCart(second, "Long");
  TRef<ICartwallItem> brief = AddCart(second, "Short", shortTone);
  Flush();
  EXPECT_EQ(Form->TabImage(1), TCartwallForm::kImageIdle);

  // The second round fades out the cart that still plays from the first. Both states have to hold
  // the page in the same way.
  for (TPlayerState state : {psPlaying, psFading}) {
    SCOPED_TRACE(state);
    PlayUntil(second, cart, state);
    EXPECT_EQ(Form->TabImage(1), TCartwallForm::kImageActive);
    EXPECT_TRUE(Form->TabBar()->TabBold(1));
    EXPECT_FALSE(Form->TabCloseEnabled(1));
    EXPECT_TRUE(Form->TabCloseEnabled(0));
    // The toolbar follows the current tab, so the page has to be in front before its close button
    // can be checked.
    Form->Pages()->setCurrentIndex(1);
    Flush();
    EXPECT_FALSE(Form->Toolbar().GetEnabled(ctbClosePage));
    // Refused when called directly as well as by the button, so the rule does not rest on the
    // button being disabled.
    EXPECT_FALSE(Form->ClosePage(1));
    Form->ToolbarButtonClick(ctbClosePage);
    Flush();
    EXPECT_EQ(Pages()->GetCount(), 2) << "the cart would be cut off the air";
    EXPECT_TRUE(Asked.empty()) << "refused before any question";
  }
  PlayerOf(second, cart)->Stop();
  ASSERT_TRUE(Until([&] { return Form->TabImage(1) == TCartwallForm::kImageIdle; }));

  // A cart that ends by itself puts the light back to green.
  PlayUntil(second, brief, psPlaying);
  EXPECT_EQ(Form->TabImage(1), TCartwallForm::kImageActive);
  // Nothing stops the cart here. The wait ends when the short tone has run out and the window has
  // heard of it.
  ASSERT_TRUE(Until([&] { return Form->TabImage(1) == TCartwallForm::kImageIdle; }));
  EXPECT_FALSE(Form->TabBar()->TabBold(1));
  EXPECT_TRUE(Form->TabCloseEnabled(1));
  EXPECT_TRUE(Form->Toolbar().GetEnabled(ctbClosePage));
  // Answers No to the question whether to save, so that the page goes without a file dialog.
  Answers = {1};
  EXPECT_TRUE(Form->ClosePage(1)) << "closed unsaved";
}

// ---- following the page list ----------------------------------------------------------------------

TEST_F(CartwallForm, TabsFollowThePageListAndKeepTheirForms) {
  Make();
  Form->NewPage();
  Form->NewPage();
  Flush();
  for (int i = 0; i < 3; ++i) {
    Page(i)->SetCaption("Page " + std::to_string(i + 1));
    AddCart(Page(i), "Cart " + std::to_string(i + 1));
  }
  Flush();
  Form->SetDesignMode(true);
  // The form pointers are kept to show later that the remaining tabs still have the same forms and
  // were not given new ones.
  std::vector<TCartwallPageForm*> before = Form->PageForms();
  ASSERT_EQ(before.size(), 3u);
  before[0]->SelectItemInfo(before[0]->ItemInfos()[0].get());
  before[2]->SelectItemInfo(before[2]->ItemInfos()[0].get());

  // The middle page goes from the list: exactly its tab goes.
  ASSERT_TRUE(Pages()->Delete(1));
  Flush();
  ASSERT_EQ(Form->Pages()->count(), 2);
  EXPECT_THAT(Form->PageForms(), ::testing::ElementsAre(before[0], before[2]));
  // The star before the caption marks a page with unsaved changes.
  EXPECT_EQ(TabText(0), "*Page 1");
  EXPECT_EQ(TabText(1), "*Page 3");
  // Design mode and the selected cart belong to the form, so both must still be there when a
  // neighbouring tab has gone.
  for (TCartwallPageForm* form : Form->PageForms()) {
    EXPECT_TRUE(form->DesignMode());
    EXPECT_NE(form->SelectedItemInfo(), nullptr);
  }

  // A tab moved moves its page in the list; a tab dropped on itself changes nothing.
  Form->NewPage();
  Flush();
  TRef<ICartwallPageControl> third = Page(2);
  std::vector<TCartwallPageForm*> forms = Form->PageForms();
  // The last of three moves to the front and the others shift by one: forms 0, 1, 2 become 2, 0,
  // 1, in the list and in the tabs alike.
  Form->MoveTab(2, 0);
  Flush();
  EXPECT_EQ(Page(0).Get(), third.Get());
  EXPECT_THAT(Form->PageForms(), ::testing::ElementsAre(forms[2], forms[0], forms[1]));
  EXPECT_EQ(Form->Pages()->widget(0), forms[2]);
  Form->MoveTab(1, 1);
  // Index 7 is beyond the three tabs, and such a move has to leave the order alone too.
  Form->MoveTab(0, 7);
  Flush();
  EXPECT_EQ(Page(0).Get(), third.Get());
  EXPECT_THAT(Form->PageForms(), ::testing::ElementsAre(forms[2], forms[0], forms[1]));
}

// ---- toolbar --------------------------------------------------------------------------------------

TEST_F(CartwallForm, ToolbarButtonsFollowPagesModesAndSelection) {
  Make();
  // Without options, closing the page at the end asks nothing, even though it has carts.
  Cartwall->SetOptions({});
  TRef<ICartwallItem> cart = AddCart(Page(0), "One");
  AddCart(Page(0), "Two");
  Flush();
  auto& bar = Form->Toolbar();

  // An idle page: saving and closing; NEXT needs a sequence and a mode that plays.
  Cartwall->SetOnAirMode(oamOnAir);
  Flush();
  EXPECT_TRUE(bar.GetEnabled(ctbSavePage));
  EXPECT_TRUE(bar.GetEnabled(ctbClosePage));
  EXPECT_TRUE(bar.GetActive(ctbOnAir));
  EXPECT_FALSE(bar.GetActive(ctbPFL));
  // The last case has the right mode but no sequence, the one before it a sequence but the wrong
  // mode. Either is enough to disable NEXT.
  struct TNextCase {
    TCartwallOnAirMode mode;
    bool sequence, enabled;
  } nextCases[] = {
      {oamOnAir, true, true}, {oamPFL, true, true}, {oamOffAir, true, false}, {oamOnAir, false, false},
  };
  for (const TNextCase& c : nextCases) {
    TRef<IStrings> sequence = NewStrings();
    if (c.sequence)
      for (int i = 0; i < Page(0)->GetItems()->GetCount(); ++i)
        sequence->Add(Page(0)->GetItems()->GetItem(i)->GetField("ID").AsString());
    // Set in each case, also when it is empty, so that no sequence is left from the case before.
    Page(0)->SetSequence(sequence);
    Cartwall->SetOnAirMode(c.mode);
    Flush();
    EXPECT_EQ(bar.GetEnabled(ctbNext), c.enabled) << c.mode << " sequence " << c.sequence;
    EXPECT_EQ(bar.GetActive(ctbPFL), c.mode == oamPFL);
  }

  // The on-air buttons switch the mode and back to off air.
  Cartwall->SetOnAirMode(oamOffAir);
  Form->ToolbarButtonClick(ctbOnAir);
  EXPECT_EQ(Cartwall->GetOnAirMode(), oamOnAir);
  // A second click on the lit button goes back to off air and does not stay in the mode.
  Form->ToolbarButtonClick(ctbOnAir);
  EXPECT_EQ(Cartwall->GetOnAirMode(), oamOffAir);
  Form->ToolbarButtonClick(ctbPFL);
  EXPECT_EQ(Cartwall->GetOnAirMode(), oamPFL);
  Cartwall->SetOnAirMode(oamOnAir);
  Flush();

  // The colour button: seen in design mode only, usable with a selected cart, whose colour it takes.
  TCartwallPageForm* form = Form->PageForms()[0];
  EXPECT_FALSE(bar.GetButtonPanel(ctbColor)->isVisibleTo(Form));
  Form->ToolbarButtonClick(ctbDesignMode);
  EXPECT_TRUE(Form->DesignMode());
  EXPECT_TRUE(form->DesignMode());
  EXPECT_TRUE(bar.GetActive(ctbDesignMode));
  EXPECT_TRUE(bar.GetButtonPanel(ctbColor)->isVisibleTo(Form));
  EXPECT_FALSE(bar.GetEnabled(ctbColor));
  // Selecting the cart enables the colour button at once; the check follows without a flush.
  form->SelectItemInfo(form->ItemInfos()[0].get());
  EXPECT_TRUE(bar.GetEnabled(ctbColor));
  EXPECT_EQ(bar.GetSkin(ctbColor).GetColor(bsInactive), Form->Skin().OnAirModeColors[oamOnAir][ccPlayer])
      << "a cart without a colour of its own shows the on-air player colour";
  // Stands in for the colour dialog and is taken away again right after the click.
  SetColorDialogProvider([](TColor) -> std::optional<TColor> { return TColor(0x00336699); });
  Form->ToolbarButtonClick(ctbColor);
  SetColorDialogProvider(nullptr);
  // The colour is kept in the playlist item inside the cart, and the button takes it over as its
  // own.
  EXPECT_EQ(Supports<IAudioCartwallItem>(cart)->GetPlaylistItem()->GetColor(), TColor(0x00336699));
  EXPECT_EQ(bar.GetSkin(ctbColor).GetColor(bsActiveHover), TColor(0x00336699));

  // A playing cart keeps the page: no closing, saving still.
  PlayUntil(Page(0), cart, psPlaying);
  EXPECT_TRUE(bar.GetEnabled(ctbSavePage));
  EXPECT_FALSE(bar.GetEnabled(ctbClosePage));
  PlayerOf(Page(0), cart)->Stop();
  ASSERT_TRUE(Until([&] { return PlayerOf(Page(0), cart)->GetState() == psStopped; }));

  // No tab: nothing to save, close or start.
  Flush();
  // Marked as unmodified, so that the page closes without a question about saving.
  Page(0)->SetModified(false);
  ASSERT_TRUE(Form->ClosePage(0));
  Flush();
  EXPECT_EQ(Form->ActivePageControl().Get(), nullptr);
  EXPECT_TRUE(bar.GetEnabled(ctbNewPage));
  EXPECT_TRUE(bar.GetEnabled(ctbOpenPage));
  EXPECT_FALSE(bar.GetEnabled(ctbSavePage));
  EXPECT_FALSE(bar.GetEnabled(ctbClosePage));
  EXPECT_FALSE(bar.GetEnabled(ctbNext));
  EXPECT_FALSE(bar.GetEnabled(ctbColor));
}

// ---- the current cart -----------------------------------------------------------------------------

TEST_F(CartwallForm, TheCurrentCartIsTheOneStartedLastATieGoingToTheLaterPage) {
  Make();
  std::vector<TRef<TTickPage>> pages;
  std::vector<TRef<ICartwallItem>> carts;
  // Both pages are added within one update of the list. The cartwall then has three pages: the
  // empty one from the start and these two after it.
  InUpdate(*Pages(), [&] {
    for (int i = 0; i < 2; ++i) {
      TRef<ICartwallPageControl> inner = Cartwall->CreatePage();
      pages.push_back(MakeRef<TTickPage>(Data(), inner));
      Pages()->Add(TRef<IInterface>(static_cast<ICartwallPageControl*>(pages.back().Get())));
    }
  });
  Flush();
  for (auto& page : pages) carts.push_back(AddCart(TRef<ICartwallPageControl>(page.Get()), "Cart"));
  // A tick of -1 stands for a page without a current cart. The expected number counts the two
  // wrapped pages only, so 1 is the third page of the cartwall.
  struct TCase {
    int64_t first, second;
    int expected;  // the page, -1 for none
  } cases[] = {{500, 300, 0}, {300, 500, 1}, {400, 400, 1}, {-1, 200, 1}, {-1, -1, -1}};
  // The program's instance loads the graphical cueing module: the waveform shows the current cart.
  gui::TWaveformDisplay* display = Form->WaveformDisplay();
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(display->isVisibleTo(Form)) << "visible with woVisible";
  EXPECT_EQ(display->Options(), Form->WaveformOptions());
  for (const TCase& c : cases) {
    for (int p = 0; p < 2; ++p) {
      const int64_t tick = p == 0 ? c.first : c.second;
      pages[size_t(p)]->Current = tick < 0 ? nullptr : carts[size_t(p)];
      pages[size_t(p)]->Tick = tick;
    }
    // Called directly, because setting the fields of the wrapped pages sends no message that would
    // make the window look again.
    Form->UpdateCurrentItem();
    // With no current cart the player, the position and the waveform have to be cleared too, and
    // not keep what the case before had shown.
    if (c.expected < 0) {
      EXPECT_EQ(Form->CurrentItem().Get(), nullptr);
      EXPECT_EQ(Form->CurrentPlayerControl().Get(), nullptr);
      EXPECT_EQ(Form->GetWaveformPosition(), 0);
      EXPECT_FALSE(display->Item());
      continue;
    }
    // Both sides are brought to the same interface before they are compared, since one object can
    // have different addresses for different interfaces.
    EXPECT_EQ(static_cast<ICartwallItem*>(Form->CurrentItem().Get()), carts[size_t(c.expected)].Get())
        << c.first << " / " << c.second;
    EXPECT_EQ(Form->CurrentPlayerControl().Get(),
              pages[size_t(c.expected)]->GetPlayerControlOfItem(carts[size_t(c.expected)]).Get());
    EXPECT_EQ(display->Item().Get(), Supports<IAudioCartwallItem>(carts[size_t(c.expected)])->GetPlaylistItem().Get());
  }
}

// ---- favourites, drops, commands ------------------------------------------------------------------

TEST_F(CartwallForm, FavouritesListAFoldersPagesThenItsCartSetsAndSkipMissingPaths) {
  const fs::path folder = Root.Path("favourites");
  fs::create_directories(folder / "sub");
  // Only files right in the folder with one of the two extensions count, in upper or lower case:
  // "D.QCP" is listed, "notes.txt" and "sub/e.qcp" are not.
  for (const char* name : {"b.qcp", "a.qcp", "c.qzc", "D.QCP", "notes.txt", "sub/e.qcp"})
    test::WriteFile(folder / name, "<CartwallPage/>");
  const fs::path single = Root.Path("Single.qzc");
  test::WriteFile(single, "<CartSet/>");
  Root.Write("gui", "[Cartwall Favorites]\r\nItem0=" + folder.string() + "\r\nItem1=" + Root.Path("gone").string() +
                        "\r\nItem2=" + single.string() + "\r\nItem4=" + Root.Path("after-gap.qcp").string() + "\r\n");
  Make();
  // Pages come before cart sets, and within each kind capital letters sort before small ones, so
  // "D.QCP" stands before "a.qcp". The single file follows because its entry comes after the
  // folder's.
  const std::vector<std::string> expected = {(folder / "D.QCP").string(), (folder / "a.qcp").string(),
                                             (folder / "b.qcp").string(), (folder / "c.qzc").string(),
                                             single.string()};
  EXPECT_EQ(Form->Favorites(), expected);
  std::vector<std::string> captions;
  for (QAction* entry : Form->FavoritesMenu()->actions()) captions.push_back(entry->text().toStdString());
  EXPECT_THAT(captions, ::testing::ElementsAre("D", "a", "b", "c", "Single"));
  EXPECT_TRUE(Form->Toolbar().GetButtonPanel(ctbFavorites)->isVisibleTo(Form));

  TRef<ILogEntryList> entries = World->Instance->GetLogger()->GetEntries();
  bool logged = false;
  for (int i = 0; i < entries->GetCount(); ++i)
    logged |= entries->GetItem(i)->GetMessage().find(Root.Path("gone").string()) != std::string::npos;
  EXPECT_TRUE(logged) << "the missing path is in the system log";

  // Choosing an entry opens the file.
  const fs::path page = folder / "a.qcp";
  // The file gets its real content only now, after the menu was made. The entry therefore has to
  // read the file when it is chosen.
  WritePageFile(page, "Alpha");
  Form->FavoritesMenu()->actions()[1]->trigger();
  Flush();
  ASSERT_EQ(Pages()->GetCount(), 2);
  EXPECT_EQ(Page(1)->GetCaption(), "Alpha");
}

TEST_F(CartwallForm, OwnPlaylistDragsMakeAPageOnlyOnAnEmptyCartwallFilesAlways) {
  Make();
  QWidget* toolbar = Form->findChild<QWidget*>("pnlToolbar");
  ASSERT_NE(toolbar, nullptr);
  // The drop is sent to the window, so the point on the toolbar is turned into the window's
  // coordinates. The toolbar is chosen because it belongs to no page.
  const QPoint onToolbar = toolbar->mapTo(Form, QPoint(toolbar->width() / 2, 5));
  TRef<IPlaylist> dragged = MakeRef<TPlaylist>(Data());
  TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(Data(), Tone.string(), TFileImportTasks{});
  item->SetTitle("Dragged");
  dragged->Add(TRef<IInterface>(item.Get()));
  // Two kinds of data for the same tone: items dragged from a playlist of the program, and a file
  // as another program would offer it.
  std::unique_ptr<QMimeData> own(NewPlaylistMimeData(dragged));
  auto files = std::make_unique<QMimeData>();
  files->setUrls({QUrl::fromLocalFile(QString::fromStdString(Tone.string()))});
  // Progress is reported to a recording indicator and not to the window's own display.
  Form->DropTarget()->DropProgress = TRef<IProgressIndicator>(MakeRef<test::TRecordingIndicator>().Get());

  EXPECT_FALSE(test::DragAndDrop(Form, onToolbar, own.get())) << "there is a page to drop on";
  EXPECT_EQ(Pages()->GetCount(), 1);
  EXPECT_TRUE(test::DragAndDrop(Form, onToolbar, files.get()));
  Flush();
  ASSERT_EQ(Pages()->GetCount(), 2);
  EXPECT_EQ(Form->Pages()->currentIndex(), 1);
  // The page made for the drop takes the file at once, in its first cell.
  ASSERT_EQ(Page(1)->GetItems()->GetCount(), 1);
  EXPECT_EQ(Page(1)->GetItems()->GetItem(0)->GetRect(), (TRect{0, 0, 1, 1}));

  // Deleted from the last to the first, so the indices still to come stay valid.
  for (int i = Pages()->GetCount() - 1; i >= 0; --i) ASSERT_TRUE(Pages()->Delete(i));
  Flush();
  // The same data and the same point as before: only the missing pages make the difference.
  EXPECT_TRUE(test::DragAndDrop(Form, onToolbar, own.get()));
  Flush();
  ASSERT_EQ(Pages()->GetCount(), 1);
  ASSERT_EQ(Page(0)->GetItems()->GetCount(), 1);
  EXPECT_EQ(Page(0)->GetItems()->GetItem(0)->GetCaption(), "Dragged");
}

TEST_F(CartwallForm, ShowAndHideCommandsMatchExactlyAndAreAnnounced) {
  Make();
  SpyOnBroadcasts();
  TRef<IRemoteController> remotes = World->Get()->GetRemoteController();
  // The cases build on each other, since each starts with the visibility the one before left. A
  // command in small letters or with two spaces does nothing, and showing a window that is already
  // shown announces nothing.
  struct TCase {
    const char* command;
    bool visible;
    std::vector<std::string> announced;
  } cases[] = {
      {"CARTWALL HIDE", false, {"CARTWALL_HIDE"}},
      {"cartwall show", false, {}},
      {"CARTWALL  SHOW", false, {}},
      {"CARTWALL SHOW", true, {"CARTWALL_SHOW"}},
      {"CARTWALL SHOW", true, {}},
      {"CARTWALL SHOW/HIDE", false, {"CARTWALL_HIDE"}},
      {"CARTWALL SHOW/HIDE", true, {"CARTWALL_SHOW"}},
  };
  // Throws away what was announced before the first command, so that each case sees only its own
  // broadcasts.
  TakeBroadcasts();
  for (const TCase& c : cases) {
    remotes->ExecuteCommand(c.command);
    Flush();
    EXPECT_EQ(Form->isVisible(), c.visible) << c.command;
    EXPECT_EQ(TakeBroadcasts(), c.announced) << c.command;
  }

  Form->ResizeVertically();
  // 3 * 96 + 73 is 361, so the window has to give up the height of 408 that Make() set. The 3
  // matches the three rows of the cartwall.
  EXPECT_EQ(Form->height(), 3 * 96 + 73);
}

TEST_F(CartwallForm, ScreenshotWithTwoTabsOneLitRed) {
  Make();
  Page(0)->SetCaption("Jingles");
  AddCart(Page(0), "Station ID");
  Form->NewPage();
  Flush();
  Page(1)->SetCaption("Morning Show");
  TRef<ICartwallItem> playing = AddCart(Page(1), "Applause");
  AddCart(Page(1), "Drum Roll");
  Cartwall->SetOnAirMode(oamOnAir);
  PlayUntil(Page(1), playing, psPlaying);
  // The first tab is brought to the front, so the picture shows the red light on the tab behind
  // it.
  Form->Pages()->setCurrentIndex(0);
  Flush();
  EXPECT_EQ(Form->TabImage(1), TCartwallForm::kImageActive);
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  // Does nothing if the folder is already there, so the test can be run again in the same build
  // folder.
  fs::create_directories(folder);
  EXPECT_TRUE(Form->grab().save(QString::fromStdString((folder / "cartwall_window.png").string()), "PNG"));
}

}  // namespace
}  // namespace tarvok::cartform_test
