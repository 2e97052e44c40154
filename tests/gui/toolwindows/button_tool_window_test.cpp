// The button tool windows on a running instance: clicks and remote commands against action lists of
// one command action, the captions per state, the stored keys read back by configparser, and stored
// action texts that do not load.
#include "gui/toolwindows/button_tool_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "engine/action_lists.h"
#include "engine/actions.h"
#include "engine/playout_actions.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/skinned_button.h"
#include "gui/toolwindows/tool_window_list.h"
#include "services/logging.h"
#include "support/execute_recorder.h"
#include "support/run_program.h"

namespace tarvok {
namespace button_tool_window_test {

namespace fs = std::filesystem;
using gui::TALButtonToolWindowForm;
using gui::TButtonToolWindowForm;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Opens the protected routing of the framework, so that a test hands a line to a window at once.
struct TButtonRouting : gui::TBaseToolWindowForm {
  using gui::TBaseToolWindowForm::DoProcessMessage;
};

// Wraps the line as the single argument of an EXECUTE message and gives it straight to this
// window's handler. Nothing is queued, so its effect can be checked on the next line, and no other
// window sees it. The member pointer formed through TButtonRouting still has the base class's
// type, which is why it can be applied to any tool window.
void Send(gui::TBaseToolWindowForm* iForm, const std::string& iLine) {
  TRef<IBaseMessage> message = MakeRef<TBaseMessage>("EXECUTE", TObjectID(0), TVariantArray{Variant(iLine)});
  (iForm->*(&TButtonRouting::DoProcessMessage))(message);
}

// Each line is a raw Key=value pair. An empty vector gives values without any keys, which the
// tests use to see what a load does when everything is missing.
TRef<IConfigValues> ButtonValues(const std::vector<std::string>& iLines) {
  TRef<IConfigValues> values = NewConfigValues();
  for (const std::string& line : iLines) values->Add(line);
  return values;
}

// The fixture closes a loop through the instance: a click or a command makes a window run its
// action list, the list's action sends a line to the remote controller, and the recorder catches
// that line for Ran. A test therefore sees which list ran by the text it put into the list.
class ButtonToolWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  ButtonToolWindows() {
    World.emplace(Root);
    IFactory* factory = World->Instance->GetFactory();
    // Make and Recording create their objects by class ID, and loading stored windows and lists
    // needs the same classes, so they must be registered before any test body runs.
    factory->RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TExecuteCommandAction>(), 0);
    factory->RegisterClass(gui::IToolWindow::IID, CreateAdapter<TButtonToolWindowForm>(), 0);
    factory->RegisterClass(gui::IToolWindow::IID, CreateAdapter<TALButtonToolWindowForm>(), 0);
    Executed.emplace(*World->Instance);
  }
  // The windows are released first, then the recorder, and the instance both depend on goes last.
  // The folder in Root outlives them all as a member.
  ~ButtonToolWindows() override {
    Objects.clear();
    Executed.reset();
    World.reset();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(World->Instance.Get()); }
  template <class T>
  T* Make(const std::string& iClassID) {
    // The window is made through the factory by its stored class name and not by its constructor,
    // so the registration is exercised as well.
    TRef<IConfigObject> object = Supports<IConfigObject>(
        World->Instance->GetFactory()->CreateObjectByClassID(gui::IToolWindow::IID, iClassID));
    // This reference keeps the window alive, so the plain pointer returned stays valid until the
    // fixture is destroyed.
    Objects.push_back(object);
    // The cast gives null when the class ID does not belong to T, and the next line uses the
    // result, so the two must match.
    T* form = dynamic_cast<T*>(gui::ToolWindowFormOf(TRef<IInterface>(object.Get())));
    form->SetRemoteID("BTN");
    return form;
  }
  // A list of one action that sends iLine to the remote controller.
  TRef<IActionList> Recording(const std::string& iLine) {
    // Each call makes a new list, so two windows or two states never share one and their lines can
    // be told apart.
    TRef<IActionList> list = CreateActionList(Data());
    TRef<IBaseStringAction> action =
        Supports<IBaseStringAction>(World->Instance->GetFactory()->CreateObjectByClassID(IAction::IID, "ExecuteCommand"));
    action->SetData(iLine);
    list->Add(TRef<IInterface>(action.Get()));
    return list;
  }
  // The lines the actions sent, once iCount arrived or a short wait showed no more.
  std::vector<std::string> Ran(size_t iCount) {
    // Lines taken from the recorder are gone from it, so each call returns what arrived since the
    // last one. With iCount 0 the condition can never hold and the full 300 ms pass; otherwise the
    // wait ends at the expected count or after 10 s.
    std::vector<std::string> lines;
    test::ProcessEventsUntil(
        [&] {
          for (std::string& line : Executed->Take()) lines.push_back(line);
          return lines.size() >= iCount && iCount > 0;
        },
        iCount == 0 ? 300 : 10000);
    // Anything more that arrives is a fault too.
    test::ProcessEventsUntil([] { return false; }, 100);
    for (std::string& line : Executed->Take()) lines.push_back(line);
    return lines;
  }
  // This is the total since the instance started, so a test has to compare it with a count taken
  // earlier.
  int Warnings() { return World->Instance->GetLogger()->GetEntries()->GetEntryCount(lcWarning); }

  // Declared before World so that the folder exists when the instance is built on it and is
  // removed after the instance.
  test::TPlayoutRoot Root{0, 0};
  // Held as an optional so that the constructor and destructor bodies can decide when the instance
  // comes and goes.
  std::optional<test::TPlayoutInstance> World;
  std::optional<test::TExecuteRecorder> Executed;
  // Kept in order of creation, which the round-trip test uses to know the section number of each
  // window.
  std::vector<TRef<IConfigObject>> Objects;
};

// ---- the simple button ------------------------------------------------------------------------------

TEST_F(ButtonToolWindows, SimpleButtonRunsItsListOnAClickAndOnPressEvenWhenDisabled) {
  // The simple button has no executing option and no states: DISABLE blocks the user's click, but
  // PRESS still runs the list. The extended button ignores PRESS while disabled.
  auto* form = Make<TButtonToolWindowForm>("Button");
  form->Actions().Assign(Recording("REC simple"));
  form->Button()->click();
  EXPECT_THAT(Ran(1), ElementsAre("REC simple")) << "a click runs the list once";

  Send(form, "BTN DISABLE");
  EXPECT_FALSE(form->Button()->isEnabled());
  Send(form, "BTN PRESS");
  EXPECT_THAT(Ran(1), ElementsAre("REC simple")) << "PRESS also while disabled";
  // This word flips the current state, so from disabled the first call enables and the second
  // disables again.
  Send(form, "BTN ENABLE/DISABLE");
  EXPECT_TRUE(form->Button()->isEnabled());
  Send(form, "BTN ENABLE/DISABLE");
  EXPECT_FALSE(form->Button()->isEnabled());
  Send(form, "BTN ENABLE");
  EXPECT_TRUE(form->Button()->isEnabled());
}

TEST_F(ButtonToolWindows, SimpleButtonTextAndFontCommandsTakeOnlyWellFormedValues) {
  auto* form = Make<TButtonToolWindowForm>("Button");
  Send(form, "BTN TEXT Jingle now");
  EXPECT_EQ(form->ButtonCaption(), "Jingle now");
  EXPECT_EQ(form->GetCaption(), "Simple Button (Jingle now)");
  // A pair of quotes stands for the empty text, which gives a remote command a way to clear the
  // caption.
  Send(form, "BTN TEXT \"\"");
  EXPECT_EQ(form->ButtonCaption(), "");

  Send(form, "BTN FONTSIZE 14");
  Send(form, "BTN FONTCOLOR #102030");
  Send(form, "BTN FONTNAME DejaVu Sans");
  const TFont good = form->ButtonFont();
  EXPECT_EQ(good.Size, 14);
  // TColor holds blue in the highest of its three bytes, so red 10, green 20 and blue 30 from
  // #102030 become 0x302010.
  EXPECT_EQ(good.Color, TColor(0x302010));
  EXPECT_EQ(good.Name, "DejaVu Sans");
  // The height is the font's pixel height plus 14, and a border adds its width at the top and the
  // bottom: a width of 3 gives 6 more.
  EXPECT_EQ(form->GetPreferredHeight(), gui::FontPixelHeight(14) + 14);
  form->SetBorderWidth(3);
  EXPECT_EQ(form->GetPreferredHeight(), gui::FontPixelHeight(14) + 14 + 6);

  // The values fail in different ways: five colour digits, a size too large for a 32-bit integer,
  // a size of zero, a command in lower case and an unknown word. The whole font is compared each
  // time, so a partly applied command would show too.
  for (const char* bad : {"BTN FONTCOLOR #12345", "BTN FONTSIZE 99999999999", "BTN FONTSIZE 0", "BTN fontsize 9",
                          "BTN NOTHING"}) {
    Send(form, bad);
    EXPECT_EQ(form->ButtonFont(), good) << bad;
  }
}

// ---- the extended button ----------------------------------------------------------------------------

TEST_F(ButtonToolWindows, ExtendedButtonCommandsFollowStyleEnabledAndExecuteActions) {
  // Here active is the state before the commands and activeAfter the one expected after them; ran
  // holds the lines the lists must have sent, in order.
  struct Case {
    const char* name;
    gui::TButtonStyle style;
    bool enabled, executeActions, active;
    std::vector<std::string> commands;
    bool activeAfter;
    std::vector<std::string> ran;
  };
  // ON, OFF and their other spellings act on an enabled toggle alone, and executeActions decides
  // whether the list of the new state runs with them. PRESS belongs to the click style and runs
  // the activating list even with executeActions off. For example, ACTIVATE/DEACTIVATE on an
  // active toggle ends inactive and sends REC deactivate.
  const std::vector<Case> cases = {
      {"ON in click style", gui::bsButton, true, true, false, {"ON"}, false, {}},
      {"ON/OFF twice without actions", gui::bsToggle, true, false, false, {"ON/OFF"}, true, {}},
      {"ON/OFF twice without actions, second", gui::bsToggle, true, false, false, {"ON/OFF", "ON/OFF"}, false, {}},
      {"ON with actions", gui::bsToggle, true, true, false, {"ON"}, true, {"REC activate"}},
      {"OFF with actions", gui::bsToggle, true, true, true, {"OFF"}, false, {"REC deactivate"}},
      {"ACTIVATE when active does nothing", gui::bsToggle, true, true, true, {"ACTIVATE"}, true, {}},
      {"ON/OFF with actions runs the new state's", gui::bsToggle, true, true, true, {"ACTIVATE/DEACTIVATE"}, false,
       {"REC deactivate"}},
      {"disabled ignores ON", gui::bsToggle, false, true, false, {"ON"}, false, {}},
      {"disabled ignores ACTIVATE", gui::bsToggle, false, true, false, {"ACTIVATE"}, false, {}},
      {"disabled ignores PRESS", gui::bsButton, false, true, false, {"PRESS"}, false, {}},
      {"PRESS in click style", gui::bsButton, true, false, false, {"PRESS"}, false, {"REC activate"}},
      {"PRESS on a toggle", gui::bsToggle, true, true, false, {"PRESS"}, false, {}},
      {"words compare case-sensitively", gui::bsToggle, true, true, false, {"on"}, false, {}},
  };
  for (const Case& c : cases) {
    // Each case gets a new window. The earlier ones stay alive under the same remote ID but are
    // not disturbed, as Send addresses one window directly.
    auto* form = Make<TALButtonToolWindowForm>("ExtendedButton");
    form->ActivateActions().Assign(Recording("REC activate"));
    form->DeactivateActions().Assign(Recording("REC deactivate"));
    form->SetStyle(c.style);
    form->SetExecuteActions(c.executeActions);
    // Setting the starting state must not run a list. The case of ACTIVATE on an active button
    // would otherwise report REC activate.
    form->SetIsActive(c.active);
    form->Button()->setEnabled(c.enabled);
    for (const std::string& command : c.commands) Send(form, "BTN " + command);
    EXPECT_EQ(form->IsActive(), c.activeAfter) << c.name;
    // Cases that expect nothing pass 0 and so wait out the short time, which catches a list that
    // runs late.
    EXPECT_EQ(Ran(c.ran.size()), c.ran) << c.name;
  }
}

TEST_F(ButtonToolWindows, AClickOnAToggleRunsItsActionsWhateverExecuteActionsSays) {
  auto* form = Make<TALButtonToolWindowForm>("ExtendedButton");
  form->ActivateActions().Assign(Recording("REC activate"));
  form->DeactivateActions().Assign(Recording("REC deactivate"));
  form->SetStyle(gui::bsToggle);
  // The option limits remote commands and not the user, so both clicks below must still run a
  // list.
  form->SetExecuteActions(false);
  form->Button()->click();
  EXPECT_TRUE(form->IsActive());
  EXPECT_THAT(Ran(1), ElementsAre("REC activate"));
  form->Button()->click();
  EXPECT_FALSE(form->IsActive());
  EXPECT_THAT(Ran(1), ElementsAre("REC deactivate"));

  // In the click style the activating list serves every click, and the state never turns active.
  form->SetStyle(gui::bsButton);
  form->Button()->click();
  EXPECT_FALSE(form->IsActive()) << "a click button stays inactive";
  EXPECT_THAT(Ran(1), ElementsAre("REC activate"));
}

TEST_F(ButtonToolWindows, TheShownCaptionIsTheStatesOwnElseTheDefault) {
  // The commands set captions, then active and enabled pick the state whose caption should be
  // shown. Button is the default caption of a new window.
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    bool active, enabled;
    std::string shown;
  };
  // A state without a caption of its own falls back to the default: an active button that was
  // given only an inactive text shows Button. An empty caption counts as none, so quotes after
  // ACTIVETEXT bring back Main. The disabled caption wins over the active one.
  const std::vector<Case> cases = {
      {"active text on an active button", {"ACTIVETEXT On air"}, true, true, "On air"},
      {"active text leaves the inactive caption", {"ACTIVETEXT On air"}, false, true, "Button"},
      {"inactive text", {"INACTIVETEXT Off", "ACTIVETEXT On"}, false, true, "Off"},
      {"inactive text is not the active one", {"INACTIVETEXT Off"}, true, true, "Button"},
      {"empty state caption shows the default", {"TEXT Main", "ACTIVETEXT \"\""}, true, true, "Main"},
      {"disabled caption even while active", {"DISABLEDTEXT Locked", "ACTIVETEXT On"}, true, false, "Locked"},
      {"a matched state text is the only one set", {"ACTIVEHOVERTEXT x"}, true, true, "Button"},
  };
  for (const Case& c : cases) {
    auto* form = Make<TALButtonToolWindowForm>("ExtendedButton");
    form->SetStyle(gui::bsToggle);
    for (const std::string& command : c.commands) Send(form, "BTN " + command);
    form->SetIsActive(c.active);
    form->Button()->setEnabled(c.enabled);
    EXPECT_EQ(form->ShownCaption(), c.shown) << c.name;
  }
  auto* form = Make<TALButtonToolWindowForm>("ExtendedButton");
  Send(form, "BTN ACTIVETEXT On air");
  EXPECT_EQ(form->GetStateCaption(gui::bsActive), "On air");
  EXPECT_EQ(form->GetStateCaption(gui::bsActiveHover), "") << "ACTIVETEXT is matched before ACTIVEHOVERTEXT";
  // INACTIVETEXT ends in ACTIVETEXT, so a match anywhere in the word would overwrite the active
  // caption. The last check shows that it kept its text.
  Send(form, "BTN INACTIVETEXT Off");
  EXPECT_EQ(form->GetStateCaption(gui::bsInactive), "Off");
  EXPECT_EQ(form->GetStateCaption(gui::bsActive), "On air");
}

TEST_F(ButtonToolWindows, TheMouseOverAnActiveButtonShowsTheActiveHoverCaption) {
  test::TFixedFont font;
  auto* form = Make<TALButtonToolWindowForm>("ExtendedButton");
  form->SetStyle(gui::bsToggle);
  form->SetStateCaption(gui::bsActive, "On air");
  form->SetStateCaption(gui::bsActiveHover, "Stop?");
  form->SetIsActive(true);
  form->resize(200, 50);
  form->show();
  // The window has to be on screen before the pointer is moved, or the button would not notice the
  // mouse.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  QTest::mouseMove(form->Button(), form->Button()->rect().center());
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return form->Button()->Hovered(); }, 5000));
  // repaint draws at once and does not wait for the event loop, so the text is read after a paint
  // with the mouse over the button.
  form->Button()->repaint();
  EXPECT_EQ(form->Button()->text(), "Stop?");

  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  fs::create_directories(folder);
  EXPECT_TRUE(form->grab().save(QString::fromStdString((folder / "extended_button_active.png").string()), "PNG"));
}

TEST_F(ButtonToolWindows, SkinCommandsReachTheSkinAndDefaultActiveHoldsAfterEverySetConfig) {
  auto* form = Make<TALButtonToolWindowForm>("ExtendedButton");
  Send(form, "BTN ACTIVEFONTSIZE 20");
  EXPECT_EQ(form->Skin().GetFont(gui::bsActive).Size, 20);
  EXPECT_NE(form->Skin().GetFont(gui::bsInactive).Size, 20);
  // The height follows the largest font of all states, so the window does not change its size when
  // the button changes state.
  EXPECT_EQ(form->GetPreferredHeight(), form->Skin().GetMaxFontHeight() + 14);

  // Loading applies DefaultActive to the current state, so the button is active with no command
  // having been sent.
  form->SetConfig(ButtonValues({"Style=Toggle", "DefaultActive=on"}));
  EXPECT_TRUE(form->IsActive());
  Send(form, "BTN OFF");
  EXPECT_FALSE(form->IsActive());
  // With no keys at all the earlier style and default remain. The OFF sent before had changed the
  // current state alone, so the load turns the button active again.
  form->SetConfig(ButtonValues({}));
  EXPECT_TRUE(form->IsActive()) << "every load restores the default";
  form->SetConfig(ButtonValues({"Style=toggle-ish", "DefaultActive=off"}));
  EXPECT_EQ(form->Style(), gui::bsToggle) << "an unknown style keeps the style";
  EXPECT_FALSE(form->IsActive());
  form->SetConfig(ButtonValues({"Style=Button", "DefaultActive=on"}));
  EXPECT_EQ(form->Style(), gui::bsButton);
}

// ---- stored keys ------------------------------------------------------------------------------------

TEST_F(ButtonToolWindows, KeysRoundTripThroughConfigparserWithUnindentedActions) {
  auto* form = Make<TALButtonToolWindowForm>("ExtendedButton");
  form->SetStyle(gui::bsToggle);
  form->SetDefaultCaption("Mic");
  form->SetStateCaption(gui::bsActiveHover, "Mic off?");
  form->SetExecuteActions(true);
  form->ActivateActions().Assign(Recording("REC activate"));
  // The colour differs between states, so it is stored under a key with the state's name,
  // ActiveColor.
  form->Skin().SetColor(gui::bsActive, 0x0000FF);
  auto* simple = Make<TButtonToolWindowForm>("Button");
  simple->SetButtonCaption("Jingle");
  simple->Actions().Assign(Recording("REC simple"));

  TRef<gui::TToolWindowList> saved = MakeRef<gui::TToolWindowList>(Data());
  // The extended button was created first and becomes ScreenObject0, the simple one ScreenObject1.
  for (const TRef<IConfigObject>& object : Objects) saved->Add(TRef<IInterface>(object.Get()));
  TRef<IConfiguration> config = World->Instance->GetConfig();
  config->WriteMultiSectionValues(ccScreenObjects, "ScreenObject", saved->GetConfig());
  // Python reads the file from disk, so the values have to be written out before it starts.
  config->Flush();

  const fs::path file = Root.Dir.Path() / "config" / "screenobjects.ini";
  // Turning interpolation off leaves percent signs as they are, and setting optionxform to str
  // keeps the case of the keys, which configparser would otherwise lower. Keys that are absent are
  // skipped in the output, so a missing one fails in the substring checks below.
  const test::TProgramResult read = test::RunProgram(
      {"python3", "-c",
       "import configparser,sys\n"
       "c=configparser.ConfigParser(interpolation=None); c.optionxform=str\n"
       "c.read(sys.argv[1])\n"
       "for s in ('ScreenObject0','ScreenObject1'):\n"
       "  for k in ('Type','Style','ActivateHover','ActiveHoverCaption','ActivateActions','DeactivateActions',"
       "'ActiveColor','Caption','Actions'):\n"
       "    if c.has_option(s,k): print(s+'.'+k+'='+c.get(s,k))\n",
       file.string()});
  // A program that did not start is told apart from a script that failed, since the exit code
  // means something in the second case only.
  ASSERT_TRUE(read.started) << "python3 is missing (scripts/install-deps installs it)";
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_THAT(read.out, HasSubstr("ScreenObject0.Type=ExtendedButton\n"));
  EXPECT_THAT(read.out, HasSubstr("ScreenObject0.Style=Toggle\n"));
  EXPECT_THAT(read.out, HasSubstr("ScreenObject0.ActiveHoverCaption=Mic off?\n"));
  EXPECT_THAT(read.out, HasSubstr("ScreenObject0.DeactivateActions=\n")) << "an empty list is an empty value";
  // The action list is XML inside a single INI value. The checks look at its beginning and at the
  // command in it, not at the exact layout.
  EXPECT_THAT(read.out, HasSubstr("ScreenObject0.ActivateActions=<ActionList"));
  EXPECT_THAT(read.out, HasSubstr("REC activate</Command>"));
  EXPECT_THAT(read.out, HasSubstr("ScreenObject1.Caption=Jingle\n"));
  EXPECT_THAT(read.out, HasSubstr("ScreenObject1.Actions=<ActionList"));

  // A second list is filled from the stored values, so the windows below are new objects that
  // share nothing with the saved ones.
  TRef<gui::TToolWindowList> list = MakeRef<gui::TToolWindowList>(Data());
  list->SetConfig(config->ReadMultiSectionValues(ccScreenObjects, "ScreenObject"));
  ASSERT_EQ(list->GetCount(), 2);
  auto* back = dynamic_cast<TALButtonToolWindowForm*>(gui::ToolWindowFormOf(list->GetListItem(0)));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Style(), gui::bsToggle);
  EXPECT_TRUE(back->ExecuteActions());
  EXPECT_EQ(back->DefaultCaption(), "Mic");
  EXPECT_EQ(back->GetStateCaption(gui::bsActiveHover), "Mic off?");
  EXPECT_EQ(back->Skin().GetColor(gui::bsActive), TColor(0x0000FF));
  EXPECT_EQ(back->ActivateActions().List()->GetCount(), 1);
  EXPECT_EQ(back->DeactivateActions().List()->GetCount(), 0);
  back->SetRemoteID("BTN");
  // This runs the loaded list only if the toggle style, the executing option and the list itself
  // all came back.
  Send(back, "BTN ON");
  EXPECT_THAT(Ran(1), ElementsAre("REC activate"));
  auto* simpleBack = dynamic_cast<TButtonToolWindowForm*>(gui::ToolWindowFormOf(list->GetListItem(1)));
  ASSERT_NE(simpleBack, nullptr);
  EXPECT_EQ(simpleBack->ButtonCaption(), "Jingle");
  simpleBack->Button()->click();
  EXPECT_THAT(Ran(1), ElementsAre("REC simple"));
}

TEST_F(ButtonToolWindows, AStoredActionTextThatDoesNotLoadIsKeptWrittenBackAndWarnedOnce) {
  // This text is well-formed XML with 20 MiB of spaces inside, and it is expected not to load all
  // the same.
  const std::string huge = "<ActionList>" + std::string(20 * 1024 * 1024, ' ') + "</ActionList>";
  // This one is well-formed as well but declares an entity of its own and uses it in the command,
  // which must also keep the list from loading.
  const std::string entity =
      "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">]><ActionList><Action Class=\"ExecuteCommand\">"
      "<Command>&a;</Command></Action></ActionList>";
  for (const std::string& stored : {std::string("not xml <at all"), std::string("<ActionList><Action"), entity, huge}) {
    auto* form = Make<TButtonToolWindowForm>("Button");
    const int before = Warnings();
    form->SetConfig(ButtonValues({"Actions=" + stored}));
    // The count must become exactly one higher. The failure message is cut to 40 characters
    // because one of the texts is 20 MiB long.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Warnings() == before + 1; }, 5000)) << stored.substr(0, 40);
    EXPECT_EQ(form->Actions().List()->GetCount(), 0);
    // The window hands back the stored text itself and not its empty list, so saving the
    // configuration does not wipe out what the user had there.
    EXPECT_EQ(form->GetConfig()->ReadString("Actions", "?"), stored) << "written back unchanged";
    form->Button()->click();
    Send(form, "BTN PRESS");
    // Neither the click nor PRESS may run anything, and the count below shows that they do not try
    // the text again either.
    EXPECT_THAT(Ran(0), IsEmpty());
    EXPECT_EQ(Warnings(), before + 1) << "one warning, at the load";
  }
  auto* form = Make<TALButtonToolWindowForm>("ExtendedButton");
  // Each list keeps its own text: the broken one is written back as it was, while the other stays
  // an ordinary empty list and gives an empty value.
  form->SetConfig(ButtonValues({"ActivateActions=<broken"}));
  EXPECT_EQ(form->GetConfig()->ReadString("ActivateActions", "?"), "<broken");
  EXPECT_EQ(form->GetConfig()->ReadString("DeactivateActions", "?"), "");
}

TEST_F(ButtonToolWindows, ALongCommandLineIsMatchedAsAnyOther) {
  auto* form = Make<TALButtonToolWindowForm>("ExtendedButton");
  // 65,536 characters, which must arrive as the caption in full and without being cut.
  const std::string text(64 * 1024, 'a');
  Send(form, "BTN TEXT " + text);
  EXPECT_EQ(form->DefaultCaption(), text);
  // A number of 65,536 digits fits no integer type, so it has to be turned away by the command and
  // not cause an error here.
  Send(form, "BTN FONTSIZE " + std::string(64 * 1024, '9'));
  // A long run of spaces before an unknown word matches no command, and the caption checked next
  // must still be the long text.
  Send(form, "BTN " + std::string(64 * 1024, ' ') + "x");
  EXPECT_EQ(form->DefaultCaption(), text);
}

}  // namespace button_tool_window_test
}  // namespace tarvok
