// The tool windows in the playout windows: which entries of "screenobjects" are made and shown, in
// which order, where the standard window's right column puts them and how high, the control panel a
// window asks for, and the free layout's rectangle and stacking from "layout.ini".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/base/message_dialogs.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/config/control_panel.h"
#include "gui/playout/auto_main_form.h"
#include "gui/playout/config_form.h"
#include "gui/playout/gui_config_pages.h"
#include "gui/playout/layout_designer_form.h"
#include "gui/playout/layout_main_form.h"
#include "gui/toolwindows/tool_window_fixtures.h"
#include "instance/instance.h"
#include "platform/system_utils.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TBaseToolWindowForm;
using ::testing::ElementsAre;

// Entry 0 at the top, entry 1 disabled, entry 2 at the bottom; red borders of 4 pixels.
constexpr const char* kThreeEntries =
    "[ScreenObject0]\r\nType=TestToolWindow\r\nEnabled=on\r\nAlign=Top\r\nBorderWidth=4\r\nBorderColor=#FF0000\r\n"
    "[ScreenObject1]\r\nType=PlainToolWindow\r\nEnabled=off\r\n"
    "[ScreenObject2]\r\nType=TestToolWindow\r\nAlign=Bottom\r\nBorderWidth=4\r\nBorderColor=#FF0000\r\n";

// The destructor body deletes the windows first, while World still holds their instance. The
// members then go in reverse order, World before Root, so the instance ends before its directory
// does. Keep Root declared ahead of World.
class ToolWindowHosting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  ToolWindowHosting() {
    // The event list outlives a single test, so it is emptied here. Otherwise the exact comparison
    // of events would also see those of an earlier test.
    test::ToolWindowEvents().clear();
    gui::SetMessageDialogHook([](const gui::TMessageDialogRequest& iRequest) { return iRequest.DefaultButton; });
  }
  ~ToolWindowHosting() override {
    // A test starts at most one of the two windows, and deleting the null pointer of the other
    // does nothing.
    delete Auto;
    delete Layout;
    gui::SetMessageDialogHook(nullptr);
    gui::SetModalDialogHook(nullptr);
  }
  // The instance with the test windows registered, then the window; shown until its start ended.
  template <class TMake>
  void Start(QWidget*& oForm, TMake&& iMake) {
    // The instance is made on Root here, so a test writes its ini files before it calls Start.
    World.emplace(Root);
    test::RegisterTestToolWindows(World->Instance->GetFactory());
    gui::TMainForm* form = iMake();
    // The pointer is handed out before the assertion below. A failing ASSERT leaves only this
    // function, and the caller still stores the window so that the destructor can delete it.
    oForm = form;
    // The trace is set before show(), so that no step of the start is missed, above all "started",
    // which the wait below looks for.
    form->SetStepTrace([this](const std::string& iStep) { Steps.push_back(iStep); });
    form->show();
    ASSERT_TRUE(test::ProcessEventsUntil([this] { return std::count(Steps.begin(), Steps.end(), "started") > 0; }));
  }
  void StartStandard() {
    QWidget* form = nullptr;
    Start(form, [this] { return gui::TAutoMainForm::Create(World->Get()); });
    // The downcast holds because the lambda above made the form through TAutoMainForm::Create.
    Auto = static_cast<gui::TAutoMainForm*>(form);
  }
  void StartLayout(bool iDesigner = false) {
    QWidget* form = nullptr;
    Start(form, [this, iDesigner] { return gui::TLayoutMainForm::Create(World->Get(), iDesigner); });
    Layout = static_cast<gui::TLayoutMainForm*>(form);
  }

  test::TPlayoutRoot Root{1, 1};
  std::optional<test::TPlayoutInstance> World;
  gui::TAutoMainForm* Auto = nullptr;
  gui::TLayoutMainForm* Layout = nullptr;
  std::vector<std::string> Steps;
};

TEST_F(ToolWindowHosting, TheStandardWindowStacksTheEnabledOnesInItsRightColumn) {
  test::TFixedFont font;
  Root.Write("screenobjects", kThreeEntries);
  StartStandard();
  Auto->resize(900, 600);
  // The condition is never true, so this just runs the event loop for the whole period and lets
  // the new size reach the column before positions are compared.
  test::ProcessEventsUntil([] { return false; }, 200);

  // The numbers are entry numbers. Entry 1 is off and must leave no event, and ElementsAre also
  // rejects additional ones.
  EXPECT_THAT(test::ToolWindowEvents(), ElementsAre("active 2", "active 0")) << "placed from the last to the first";
  const std::vector<TBaseToolWindowForm*> forms = Auto->EnabledToolWindowForms();
  // Stops the test here if the count differs, because forms[1] is read next.
  ASSERT_EQ(forms.size(), 2u);
  TBaseToolWindowForm* top = forms[0];
  TBaseToolWindowForm* bottom = forms[1];
  EXPECT_EQ(top->Tag(), 0);
  EXPECT_EQ(bottom->Tag(), 2);
  const int margin = gui::TAutoMainForm::kToolWindowMargin;
  QWidget* column = Auto->RightPanel();
  for (TBaseToolWindowForm* form : forms) {
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Active());
    EXPECT_EQ(form->parentWidget(), column);
    // The margin counts twice over: the window's own height includes it above and below its
    // preferred height, and the window also stands one margin away from the column's edges.
    EXPECT_EQ(form->height(), test::TTestToolWindowForm::kPreferredHeight + 2 * margin);
    EXPECT_EQ(form->x(), margin);
    EXPECT_EQ(form->width(), column->width() - 2 * margin);
  }
  EXPECT_EQ(top->y(), margin);
  // The bottom window is measured from its lower edge, which ends one margin above the end of the
  // column however high the column is.
  EXPECT_EQ(bottom->y() + bottom->height(), column->height() - margin);
  // The disabled entry was made but never shown.
  TBaseToolWindowForm* disabled = gui::ToolWindowFormOf(Auto->ToolWindows()->GetListItem(1));
  // GetListItem counts all entries, while EnabledToolWindowForms leaves out the disabled ones:
  // index 1 is entry 1 here but entry 2 in forms.
  ASSERT_NE(disabled, nullptr);
  EXPECT_FALSE(disabled->isVisible());
  EXPECT_FALSE(disabled->Active());

  // Both casts are valid because entries 0 and 2 have Type=TestToolWindow. Entry 1 has another
  // type.
  static_cast<test::TTestToolWindowForm*>(top)->SetText("Top window");
  static_cast<test::TTestToolWindowForm*>(bottom)->SetText("Bottom window");
  const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "screenshots" / "tool_windows_right_column.png";
  fs::create_directories(shot.parent_path());
  EXPECT_TRUE(Auto->grab().save(QString::fromStdString(shot.string()), "PNG"));
}

TEST_F(ToolWindowHosting, ADoubleClickAsksForTheControlPanelAtTheWindowsPage) {
  Root.Write("screenobjects", kThreeEntries);
  StartStandard();
  std::vector<TGUID> pages;
  // The hook answers in place of a user, so the double click returns at once. Only control panels
  // are recorded, with the page they would open at.
  gui::SetModalDialogHook([&](QDialog* iDialog) {
    if (auto* panel = dynamic_cast<gui::TControlPanelForm*>(iDialog)) pages.push_back(panel->DefaultPage());
    return int(QDialog::Rejected);
  });
  QTest::mouseDClick(Auto->EnabledToolWindowForms().front(), Qt::LeftButton);
  // Exactly one element is expected, so a double click that asked for the panel twice would fail
  // too.
  EXPECT_THAT(pages, ElementsAre(test::kTestToolWindowPage));
}

TEST_F(ToolWindowHosting, WithoutToolWindowsAndWithASeparateBrowserTheRightColumnStaysHidden) {
  // Together the two settings leave nothing for the column: the sole entry is off, and the browser
  // has a window of its own.
  Root.Write("screenobjects", "[ScreenObject0]\r\nType=TestToolWindow\r\nEnabled=off\r\n");
  Root.Write("gui", "[Browser]\r\nSeparateWindow=on\r\n");
  StartStandard();
  EXPECT_TRUE(Auto->EnabledToolWindowForms().empty());
  EXPECT_FALSE(Auto->RightPanel()->isVisible());
}

TEST_F(ToolWindowHosting, TheFreeLayoutPlacesAToolWindowByItsSectionWithItsStackingValue) {
  Root.Write("screenobjects", "[ScreenObject0]\r\nType=TestToolWindow\r\nAlign=Bottom\r\n"
                               "[ScreenObject1]\r\nType=PlainToolWindow\r\n");
  // The section carries the entry's name, so this rectangle and the stacking value 7 belong to
  // entry 1. Entry 0 deliberately gets none.
  Root.Write("layout", "[ScreenObject1]\r\nLeft=10\r\nTop=20\r\nWidth=200\r\nHeight=60\r\nZOrder=7\r\n");
  Root.Write("gui", "[Browser]\r\nSeparateWindow=on\r\n");
  StartLayout();
  const std::vector<TBaseToolWindowForm*> forms = Layout->EnabledToolWindowForms();
  ASSERT_EQ(forms.size(), 2u);
  TBaseToolWindowForm* placed = forms[1];
  ASSERT_EQ(placed->Tag(), 1);
  EXPECT_EQ(placed->parentWidget(), Layout->ClientArea());
  EXPECT_EQ(placed->geometry(), QRect(10, 20, 200, 60));
  EXPECT_TRUE(placed->isVisible());
  EXPECT_EQ(placed->Align(), Qt::Alignment()) << "no column alignment in the free layout";
  // Starts as false, so a window that is absent from the stacking list fails just like one with a
  // wrong value.
  bool stacked = false;
  for (const auto& part : Layout->ZOrders())
    if (part.Control == placed) stacked = part.Value == 7;
  EXPECT_TRUE(stacked);
  // Window 0 has no section: it takes the cascade after the toolbar.
  EXPECT_EQ(forms[0]->geometry(), QRect(20, 20, 200, 100));
}

TEST_F(ToolWindowHosting, TheDesignerOffersToolWindowsAsParts) {
  Root.Write("screenobjects", "[ScreenObject0]\r\nType=PlainToolWindow\r\n");
  StartLayout(true);
  ASSERT_NE(Layout->Designer(), nullptr);
  const gui::TBaseToolWindowForm* form = Layout->EnabledToolWindowForms().at(0);
  bool offered = false;
  for (int i = 0; i < Layout->Designer()->Count(); ++i) {
    const auto& part = Layout->Designer()->Position(i);
    // The section name alone is not enough: the part must also point to the very window that the
    // layout shows.
    if (part.Section() == "ScreenObject0") offered = part.Control() == form;
  }
  EXPECT_TRUE(offered);
}

// A tool window added on the configuration utility's "Custom Screen Objects" page and saved shows
// in the standard window at its next start.
TEST_F(ToolWindowHosting, OneAddedInTheConfigurationUtilityShowsAtTheNextStart) {
  {
    // The block ends this instance completely before StartStandard makes another on the same root,
    // so the new entry can reach the window only through the saved file.
    TRef<TTarvokInstance> config = TTarvokInstance::Create(Root.Root(), "config");
    config->Initialize();
    test::RegisterTestToolWindows(config->GetFactory());
    // The page class is registered before the form is constructed, because the form is searched
    // for the page right afterwards.
    config->GetFactory()->RegisterClass(
        gui::IConfigPageAdapter::IID,
        TRef<IFactoryClass>(gui::ConfigPageAdapterOf<gui::TScreenObjectsConfigPageForm>().Get()), 0);
    auto utility = std::make_unique<gui::TConfigForm>(TRef<ITarvokInstance>(config.Get()));
    auto* page = utility->findChild<gui::TScreenObjectsConfigPageForm*>();
    ASSERT_NE(page, nullptr);
    int index = -1;
    // The position is looked up by class ID, so the test does not depend on the order of the
    // registered classes. If the class is missing, index stays -1 and the assertion stops the
    // test.
    for (size_t i = 0; i < page->AddClasses().size(); ++i)
      if (page->AddClasses()[i]->GetClassID() == "TestToolWindow") index = static_cast<int>(i);
    ASSERT_GE(index, 0);
    page->AddClass(index);
    utility->SaveAndClose();
    // The form is destroyed before Finalize(), while the instance it works on is still running.
    utility.reset();
    config->Finalize();
  }
  StartStandard();
  const std::vector<TBaseToolWindowForm*> forms = Auto->EnabledToolWindowForms();
  ASSERT_EQ(forms.size(), 1u);
  // The count alone would accept a window of any type. The cast shows that the saved type led back
  // to the class that was added.
  EXPECT_NE(dynamic_cast<test::TTestToolWindowForm*>(forms[0]), nullptr);
}

}  // namespace
}  // namespace tarvok
