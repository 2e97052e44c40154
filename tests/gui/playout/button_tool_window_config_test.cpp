// The dialogs of the button tool windows: what they load from the window, the edits of a state's
// page, the style switch, and what OK writes back, with the stored actions that did not load kept.
#include "gui/playout/button_tool_window_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "classes/factory.h"
#include "engine/action_lists.h"
#include "engine/actions.h"
#include "engine/playout_actions.h"
#include "gui/base/color_dialog.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/skinned_button.h"
#include "gui/events/action_list_editor.h"
#include "gui/playout/core_gui_registrations.h"

namespace tarvok {
namespace button_tool_window_config_test {

namespace fs = std::filesystem;
using gui::TALButtonToolWindowForm;
using gui::TButtonToolWindowForm;

// Opens the dialogs of the two button tool windows on real window objects, drives their controls
// as a user would and checks the window afterwards. Settings pass from the window to the dialog
// when it is created, stay there while they are edited, and reach the window at the click on OK.
// The fixture registers the action classes and the GUI classes with the instance's factory, and
// the tests create their windows and actions from there. Objects holds the windows alive while the
// tests work on plain pointers, so it is emptied before the instance is dropped.
class ButtonToolWindowDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // The action list and the "ExecuteCommand" action have to be registered before a test calls
  // Recording, which creates the action by its class ID.
  ButtonToolWindowDialogs() {
    World.emplace(Root);
    IFactory* factory = World->Instance->GetFactory();
    factory->RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TExecuteCommandAction>(), 0);
    gui::RegisterCoreGUIClasses(*factory);
  }
  // The windows were made by the instance's factory, so their references are released before the
  // instance itself.
  ~ButtonToolWindowDialogs() override {
    Objects.clear();
    World.reset();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(World->Instance.Get()); }
  // Creates a tool window by class ID and returns its form, or null when the form is not a T. The
  // pointer is borrowed: it stays usable while Objects holds the reference, so the caller must not
  // delete it.
  template <class T>
  T* Make(const std::string& iClassID) {
    TRef<IConfigObject> object = Supports<IConfigObject>(
        World->Instance->GetFactory()->CreateObjectByClassID(gui::IToolWindow::IID, iClassID));
    Objects.push_back(object);
    return dynamic_cast<T*>(gui::ToolWindowFormOf(TRef<IInterface>(object.Get())));
  }
  // Builds an action list with a single command action. The tests assign it to a window and later
  // expect a count of 1, which shows that OK did not lose the actions.
  TRef<IActionList> Recording(const std::string& iLine) {
    TRef<IActionList> list = CreateActionList(Data());
    TRef<IBaseStringAction> action = Supports<IBaseStringAction>(
        World->Instance->GetFactory()->CreateObjectByClassID(IAction::IID, "ExecuteCommand"));
    action->SetData(iLine);
    list->Add(TRef<IInterface>(action.Get()));
    return list;
  }

  test::TPlayoutRoot Root{0, 0};
  std::optional<test::TPlayoutInstance> World;
  std::vector<TRef<IConfigObject>> Objects;
};

TEST_F(ButtonToolWindowDialogs, TheExtendedDialogLoadsEditsTheActiveTabAndSavesToTheWindow) {
  test::TFixedFont fixedFont;
  auto* form = Make<TALButtonToolWindowForm>("ExtendedButton");
  ASSERT_NE(form, nullptr);
  form->SetStyle(gui::bsToggle);
  form->SetDefaultCaption("Mic");
  form->SetStateCaption(gui::bsInactive, "Mic off");
  form->ActivateActions().Assign(Recording("REC on"));
  // Although the window is active now, the dialog opens on the "Inactive" tab: the caption field
  // shows "Mic off" below.
  form->SetIsActive(true);

  // The window's class scores the extended dialog above the framework's.
  TRef<IInterface> object(Objects.back().Get());
  EXPECT_EQ(gui::TALButtonToolWindowConfigForm::SupportsObject(object), 2);
  EXPECT_EQ(gui::TButtonToolWindowConfigForm::SupportsObject(object), 0);

  std::unique_ptr<gui::TALButtonToolWindowConfigForm> dialog(
      gui::MakeForm<gui::TALButtonToolWindowConfigForm>(nullptr, static_cast<gui::TBaseToolWindowForm*>(form), Data()));
  auto* tabs = dialog->StateTabs();
  auto* caption = dialog->findChild<QLineEdit*>("edCaption");
  auto* defaultCaption = dialog->findChild<QLineEdit*>("edDefaultCaption");
  auto* style = dialog->findChild<QComboBox*>("cbStyle");
  auto* defaultActive = dialog->findChild<QCheckBox*>("cbDefaultActive");
  auto* selectColor = dialog->findChild<QPushButton*>("btnSelectColor");
  auto* selectFont = dialog->findChild<QPushButton*>("btnSelectFont");
  auto* pages = dialog->findChild<QTabWidget*>("pcMain");
  ASSERT_TRUE(tabs && caption && defaultCaption && style && defaultActive && selectColor && selectFont && pages);
  ASSERT_EQ(tabs->count(), 5);
  EXPECT_EQ(tabs->tabText(0), "Inactive");
  EXPECT_EQ(tabs->tabText(3), "Active+Hover");
  EXPECT_EQ(pages->tabText(0), "Appearance");
  EXPECT_EQ(pages->tabText(1), "Actions");
  EXPECT_EQ(caption->text(), "Mic off");
  EXPECT_EQ(defaultCaption->text(), "Mic");
  EXPECT_EQ(style->currentIndex(), 1);
  EXPECT_EQ(dialog->findChildren<gui::TEditActionListForm*>().size(), 2u);

  // "Active at startup" only for a toggle.
  EXPECT_TRUE(defaultActive->isEnabled());
  // Index 0 switches "Active at startup" off and index 1, the toggle, switches it on again. Ending
  // on 1 matters, since the box is checked next and the window must still be a toggle after OK.
  style->setCurrentIndex(0);
  EXPECT_FALSE(defaultActive->isEnabled());
  style->setCurrentIndex(1);
  EXPECT_TRUE(defaultActive->isEnabled());
  defaultActive->setChecked(true);

  tabs->setCurrentIndex(2);  // "Active"
  // The active state has no caption of its own, and the field shows that as empty instead of
  // filling in the default caption "Mic".
  EXPECT_EQ(caption->text(), "");
  caption->setFocus();
  caption->selectAll();
  caption->insert("On air");
  // QLineEdit sends textEdited for a user's edit but not for setText, so the text is entered with
  // insert and the signal is also sent explicitly.
  emit caption->textEdited(caption->text());
  // The provider takes the place of the modal colour dialog, which would otherwise wait for a
  // user. It is global, so it is removed right after the click.
  gui::SetColorDialogProvider([](TColor) -> std::optional<TColor> { return TColor(0x0000FF); });
  selectColor->click();
  gui::SetColorDialogProvider(nullptr);
  // Only the size is changed. The rest comes from the font the dialog hands over, as when a user
  // picks another size and leaves the other settings.
  gui::SetButtonFontDialogProvider([](const TFont& iStart) -> std::optional<TFont> {
    TFont font = iStart;
    font.Size = 18;
    return font;
  });
  selectFont->click();
  gui::SetButtonFontDialogProvider(nullptr);
  // The preview is as high as the 18 point font in pixels plus 14. The window's preferred height
  // must follow the same rule after OK.
  EXPECT_EQ(dialog->Preview()->height(), gui::FontPixelHeight(18) + 14);
  EXPECT_EQ(form->GetStateCaption(gui::bsActive), "") << "nothing reaches the window before OK";

  dialog->show();
  // Forces an immediate paint, so the caption is read from a preview that has really been drawn.
  dialog->Preview()->repaint();
  EXPECT_EQ(dialog->Preview()->text(), "On air");
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  fs::create_directories(folder);
  EXPECT_TRUE(dialog->grab().save(QString::fromStdString((folder / "extended_button_dialog.png").string()), "PNG"));

  dialog->findChild<QPushButton*>("btnOk")->click();
  // The edits belong to the active state alone, so the inactive caption must come back unchanged.
  EXPECT_EQ(form->GetStateCaption(gui::bsActive), "On air");
  EXPECT_EQ(form->GetStateCaption(gui::bsInactive), "Mic off");
  EXPECT_EQ(form->Skin().GetColor(gui::bsActive), TColor(0x0000FF));
  EXPECT_EQ(form->Skin().GetFont(gui::bsActive).Size, 18);
  EXPECT_TRUE(form->DefaultActive());
  EXPECT_EQ(form->Style(), gui::bsToggle);
  EXPECT_EQ(form->ActivateActions().List()->GetCount(), 1);
  EXPECT_EQ(form->GetPreferredHeight(), gui::FontPixelHeight(18) + 14);
}

TEST_F(ButtonToolWindowDialogs, TheSimpleButtonsOwnDialogCopiesFontCaptionAndActionsBackAndKeepsUnreadableActions) {
  auto* form = Make<TButtonToolWindowForm>("Button");
  ASSERT_NE(form, nullptr);
  form->SetButtonCaption("Jingle");
  form->Actions().Assign(Recording("REC jingle"));
  // The window chooses its own dialog here. There is no parent, so the smart pointer owns it.
  std::unique_ptr<gui::TBaseConfigForm> dialog(form->GetConfigForm(nullptr));
  ASSERT_NE(dynamic_cast<gui::TButtonToolWindowConfigForm*>(dialog.get()), nullptr);
  auto* text = dialog->findChild<QLineEdit*>("edText");
  auto* preview = dialog->findChild<QPushButton*>("btnPreview");
  ASSERT_TRUE(text && preview);
  EXPECT_EQ(text->text(), "Jingle");
  // In this dialog the preview follows setText directly, without an explicit signal.
  text->setText("News");
  EXPECT_EQ(preview->text(), "News");
  gui::SetButtonFontDialogProvider([](const TFont& iStart) -> std::optional<TFont> {
    TFont font = iStart;
    font.Size = 16;
    return font;
  });
  dialog->findChild<QPushButton*>("btnChangeFont")->click();
  gui::SetButtonFontDialogProvider(nullptr);
  dialog->findChild<QPushButton*>("btnOk")->click();
  EXPECT_EQ(form->ButtonCaption(), "News");
  EXPECT_EQ(form->ButtonFont().Size, 16);
  EXPECT_EQ(form->Actions().List()->GetCount(), 1);

  // OK on a window whose stored actions did not load leaves that text alone.
  form->SetConfig([] {
    TRef<IConfigValues> values = NewConfigValues();
    // The value is not a readable action list, so the window has no actions to show, yet the
    // stored text must survive.
    values->Add("Actions=<broken");
    return values;
  }());
  // A new dialog is needed, as the first one was made before the window got this configuration.
  std::unique_ptr<gui::TBaseConfigForm> again(form->GetConfigForm(nullptr));
  again->findChild<QPushButton*>("btnOk")->click();
  // The default "?" would come back if the key had been dropped, so a lost key and a kept text
  // cannot be confused.
  EXPECT_EQ(form->GetConfig()->ReadString("Actions", "?"), "<broken");
}

}  // namespace button_tool_window_config_test
}  // namespace tarvok
