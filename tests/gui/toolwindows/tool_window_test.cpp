// The tool-window framework on a running instance: the settings a window stores by its capabilities,
// the routing of remote commands, the list read from configparser's sections, the alignment texts,
// the factory class and the base dialog with its choice by score.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/remote_controller.h"
#include "services/logging.h"
#include "gui/base/color_dialog.h"
#include "gui/base/playout_fixtures.h"
#include "gui/toolwindows/tool_window_fixtures.h"
#include "platform/exceptions.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TBaseToolWindowForm;
using test::TPlainToolWindowForm;
using test::TTestToolWindowForm;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Checks the framework that all tool windows share: stored settings, remote commands, the list,
// the factory class and the settings dialog. The fixture starts an instance, registers two test
// windows, one with capabilities and one without, and empties the event log that both write to.
// Make creates wrappers through the factory and keeps them in Lists, and FormOf leads from a
// wrapper to its form. Commands are either handed directly to a form or sent through the remote
// controller, in which case the tests pump events until the log shows them. Routing of a single
// line and the alignment texts are plain functions and are tested without an instance.
std::vector<std::string> Lines(const TRef<IStrings>& iStrings) {
  std::vector<std::string> lines;
  for (int i = 0; i < iStrings->GetCount(); ++i) lines.push_back(iStrings->GetItem(i));
  return lines;
}

// The lines are "Key=Value" pairs; an empty vector gives a set in which every key is missing.
TRef<IConfigValues> Values(const std::vector<std::string>& iLines) {
  TRef<IConfigValues> values = NewConfigValues();
  for (const std::string& line : iLines) values->Add(line);
  return values;
}

// Holds the instance and the wrappers made in it for one test. Wrappers must be released first, as
// their forms work on the instance.
class ToolWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  ToolWindows() {
    World.emplace(Root);
    test::RegisterTestToolWindows(Factory());
    // The event log is one static list for the whole program, so entries from an earlier test
    // would otherwise be counted here.
    test::ToolWindowEvents().clear();
  }
  ~ToolWindows() override {
    Lists.clear();
    World.reset();
  }
  IFactory* Factory() { return World->Instance->GetFactory(); }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(World->Instance.Get()); }
  // A wrapper of the class, as the list makes it; the fixture keeps it for the test.
  TRef<IConfigObject> Make(const std::string& iClassID) {
    TRef<IConfigObject> object =
        Supports<IConfigObject>(Factory()->CreateObjectByClassID(gui::IToolWindow::IID, iClassID));
    // Keeps the window alive even when the test drops its own reference; a test that wants it gone
    // has to clear Lists as well.
    Lists.push_back(object);
    return object;
  }
  // Gives null when the form is of another class, which lets a test ask for the exact window it
  // expects.
  template <class T>
  T* FormOf(const TRef<IConfigObject>& iObject) {
    return dynamic_cast<T*>(gui::ToolWindowFormOf(TRef<IInterface>(iObject.Get())));
  }

  test::TPlayoutRoot Root{0, 0};
  std::optional<test::TPlayoutInstance> World;
  std::vector<TRef<IConfigObject>> Lists;
};

// ---- settings ---------------------------------------------------------------------------------------

TEST_F(ToolWindows, SettingsFollowTheCapabilitiesAndKeepWhatIsMissingOrUnreadable) {
  // "before" sets up a starting state, "set" is the change under test, and "expected" lists all
  // stored lines in their order.
  struct Case {
    const char* name;
    const char* classID;
    std::vector<std::string> before;
    std::vector<std::string> set;
    std::vector<std::string> expected;
  };
  // Each value differs from its default, so a setting that is wrongly reset or ignored becomes
  // visible.
  const std::vector<std::string> kStart{"Align=Bottom", "BorderWidth=4", "BorderColor=#FF0000", "AutoHide=on",
                                        "RemoteID=clock"};
  const Case cases[] = {
      {"all keys with both capabilities", "TestToolWindow", {}, kStart,
       {"Enabled=on", "Align=Bottom", "BorderWidth=4", "BorderColor=#FF0000", "AutoHide=on", "RemoteID=clock"}},
      {"no capability: neither written nor read", "PlainToolWindow", {}, kStart,
       {"Enabled=on", "Align=Bottom", "BorderWidth=4", "BorderColor=#FF0000"}},
      {"defaults", "TestToolWindow", {}, {},
       {"Enabled=on", "Align=Top", "BorderWidth=0", "BorderColor=#000000", "AutoHide=off", "RemoteID="}},
      {"missing keys keep the current values", "TestToolWindow", kStart, {"Enabled=off"},
       {"Enabled=off", "Align=Bottom", "BorderWidth=4", "BorderColor=#FF0000", "AutoHide=on", "RemoteID=clock"}},
      {"\"bottom\" in lower case leaves Top", "TestToolWindow", {}, {"Align=bottom"},
       {"Enabled=on", "Align=Top", "BorderWidth=0", "BorderColor=#000000", "AutoHide=off", "RemoteID="}},
      {"\"Left\" leaves Bottom", "TestToolWindow", kStart, {"Align=Left"},
       {"Enabled=on", "Align=Bottom", "BorderWidth=4", "BorderColor=#FF0000", "AutoHide=on", "RemoteID=clock"}},
      {"Top replaces Bottom", "PlainToolWindow", kStart, {"Align=Top"},
       {"Enabled=on", "Align=Top", "BorderWidth=4", "BorderColor=#FF0000"}},
      {"unreadable width and colour keep theirs", "PlainToolWindow", kStart, {"BorderWidth=abc", "BorderColor=#12"},
       {"Enabled=on", "Align=Bottom", "BorderWidth=4", "BorderColor=#FF0000"}},
      {"a negative width counts as 0", "PlainToolWindow", kStart, {"BorderWidth=-3"},
       {"Enabled=on", "Align=Bottom", "BorderWidth=0", "BorderColor=#FF0000"}},
  };
  for (const Case& c : cases) {
    TRef<IConfigObject> object = Make(c.classID);
    ASSERT_TRUE(object) << c.name;
    // Empty means that the window keeps its fresh defaults.
    if (!c.before.empty()) object->SetConfig(Values(c.before));
    object->SetConfig(Values(c.set));
    EXPECT_THAT(Lines(object->GetConfig()), ElementsAreArray(c.expected)) << c.name;
    TBaseToolWindowForm* form = FormOf<TBaseToolWindowForm>(object);
    const int width = form->BorderWidth();
    // The form is not shown, so its layout has to be activated by hand before the panel's geometry
    // is valid.
    form->layout()->activate();
    // A width of 4 must move the panel's top left corner to (4, 4) and take 4 from the right and
    // bottom edges.
    EXPECT_EQ(form->MainPanel()->geometry(), QRect(QPoint(0, 0), form->size()).adjusted(width, width, -width, -width))
        << c.name << ": the border width is the panel's margin on every side";
  }
  // Without the capability the window keeps no remote ID and no auto-hide, whatever the values say.
  TPlainToolWindowForm* plain = FormOf<TPlainToolWindowForm>(Make("PlainToolWindow"));
  plain->SetConfig(Values(kStart));
  EXPECT_EQ(plain->RemoteID(), "");
  EXPECT_FALSE(plain->AutoHide());
}

TEST_F(ToolWindows, TheStoredTypeIsTheWindowClassAndCopiesGetAFormOfTheirOwn) {
  TRef<IConfigObject> object = Make("TestToolWindow");
  object->SetConfig(Values({"RemoteID=clock", "BorderWidth=2"}));
  EXPECT_EQ(object->GetObjectClassID(), "TestToolWindow");
  EXPECT_EQ(object->GetCaption(), "Test Screen Object");

  // The clone must carry the settings in a form of its own; if both wrappers shared one form,
  // changing or freeing one would affect the other.
  TRef<IConfigObject> copy = Supports<IConfigObject>(object->Clone());
  ASSERT_TRUE(copy);
  Lists.push_back(copy);
  TTestToolWindowForm* copied = FormOf<TTestToolWindowForm>(copy);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, FormOf<TTestToolWindowForm>(object));
  EXPECT_EQ(copied->RemoteID(), "clock");
  EXPECT_EQ(copied->BorderWidth(), 2);
  EXPECT_FALSE(copied->Active()) << "a copy's form is never shown";
}

// ---- remote commands --------------------------------------------------------------------------------

TEST(ToolWindowRouting, TheLineMustBeginWithTheRemoteIDAndABlankInAnyCase) {
  struct Case {
    const char* id;
    const char* line;
    std::optional<std::string> rest;
  };
  // The argument comes back without blanks at either end. "CLOCK " is a match with an empty
  // argument, which is not the same as no match. The blank after the ID is required, so "CLOCKS x"
  // is not taken for CLOCK, and an empty ID matches nothing, not even a line that starts with a
  // blank.
  const Case cases[] = {
      {"CLOCK", "CLOCK TEXT x", "TEXT x"},
      {"CLOCK", "clock TEXT x", "TEXT x"},
      {"CLOCK", "CLOCK   x  ", "x"},
      {"CLOCK", "CLOCK ", ""},
      {"clock", "CLOCK x", "x"},
      {"Clock", "cLoCk x", "x"},
      {"CLOCK", "CLOCK", std::nullopt},
      {"CLOCK", "CLOCKS x", std::nullopt},
      {"CLOCK", "CLOC", std::nullopt},
      {"CLOCK", " CLOCK x", std::nullopt},
      {"", "CLOCK x", std::nullopt},
      {"", " x", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> rest = gui::RemoteCommandArgument(c.id, c.line);
    // The view is copied into a string so that the two optionals can be compared and an empty
    // result stays distinct from none.
    EXPECT_EQ(rest ? std::optional<std::string>(std::string(*rest)) : std::nullopt, c.rest)
        << "\"" << c.id << "\" / \"" << c.line << "\"";
  }
  // A long line is looked at through its first characters only.
  const std::string tail(100 * 1024, 'y');
  const std::optional<std::string_view> rest = gui::RemoteCommandArgument("CLOCK", "clock " + tail);
  ASSERT_TRUE(rest);
  // All 102,400 characters after the blank must come back, so the argument is not cut short.
  EXPECT_EQ(rest->size(), tail.size());
}

TEST_F(ToolWindows, OnlyExecuteLinesForTheWindowsIDReachItsCommands) {
  struct Case {
    const char* name;
    const char* classID;
    const char* remoteID;
    const char* type;
    const char* line;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"upper case", "TestToolWindow", "CLOCK", "EXECUTE", "CLOCK TEXT x", {"command TEXT x"}},
      {"lower-case line", "TestToolWindow", "CLOCK", "EXECUTE", "clock TEXT x", {"command TEXT x"}},
      {"lower-case ID", "TestToolWindow", "clock", "EXECUTE", "CLOCK x", {"command x"}},
      {"another message", "TestToolWindow", "CLOCK", "REMOTE_COMMAND", "CLOCK x", {}},
      {"empty ID", "TestToolWindow", "", "EXECUTE", " x", {}},
      {"no capability", "PlainToolWindow", "CLOCK", "EXECUTE", "CLOCK x", {}},
  };
  for (const Case& c : cases) {
    test::ToolWindowEvents().clear();
    TRef<IConfigObject> object = Make(c.classID);
    TBaseToolWindowForm* form = FormOf<TBaseToolWindowForm>(object);
    // Set directly and not through the values, so the window without capabilities does hold an ID
    // here. Its row therefore shows that routing checks the capability and not just the ID.
    form->SetRemoteID(c.remoteID);
    TRef<IBaseMessage> message = MakeRef<TBaseMessage>(c.type, TObjectID(0), TVariantArray{Variant(c.line)});
    // Each test class has its own Deliver, so the form is tried as both; exactly one cast
    // succeeds.
    if (auto* test = dynamic_cast<TTestToolWindowForm*>(form)) test->Deliver(message);
    if (auto* plain = dynamic_cast<TPlainToolWindowForm*>(form)) plain->Deliver(message);
    std::vector<std::string> commands;
    // Searches anywhere in the entry, so that "plain command ..." is also caught and a command
    // that wrongly reached the plain window would fail the row.
    for (const std::string& event : test::ToolWindowEvents())
      if (event.find("command ") != std::string::npos) commands.push_back(event);
    EXPECT_THAT(commands, ElementsAreArray(c.commands)) << c.name;
  }
  EXPECT_EQ(FormOf<TBaseToolWindowForm>(Make("TestToolWindow"))->RemoteID(), "") << "no ID after creation";
}

TEST_F(ToolWindows, CommandsOfTheRemoteControllerArriveFromCreationOnAndStopWithTheWindow) {
  TRef<IConfigObject> object = Make("TestToolWindow");
  object->SetConfig(Values({"RemoteID=clock"}));
  TRef<IRemoteController> controller = World->Instance->GetRemoteController();
  ASSERT_TRUE(controller);
  // The line holds three commands separated by semicolons. Each arrives as an EXECUTE message of
  // its own, but "OTHER x" is for another ID and must be seen without being carried out.
  controller->ExecuteCommand("CLOCK SHOW 1;OTHER x;clock  HIDE ");
  ASSERT_TRUE(test::ProcessEventsUntil([] {
    const auto& events = test::ToolWindowEvents();
    // Counts the messages seen and not the commands, so the wait also covers the one that is to be
    // ignored.
    return std::count(events.begin(), events.end(), "seen EXECUTE") == 3;
  }));
  std::vector<std::string> commands;
  for (const std::string& event : test::ToolWindowEvents())
    if (event.rfind("command ", 0) == 0) commands.push_back(event);
  // The ID matched in lower case, and the blanks around HIDE are gone.
  EXPECT_THAT(commands, ElementsAre("command SHOW 1", "command HIDE"));

  // Freed with its wrapper, the window no longer observes the controller.
  Lists.clear();
  // The fixture's reference and this one both have to go before the window is freed.
  object = nullptr;
  test::ToolWindowEvents().clear();
  controller->ExecuteCommand("CLOCK SHOW 2");
  // Nothing is expected, so the loop just runs for the full 200 ms to give a stray message time to
  // arrive.
  test::ProcessEventsUntil([] { return false; }, 200);
  EXPECT_TRUE(test::ToolWindowEvents().empty());
}

// ---- list and factory -------------------------------------------------------------------------------

TEST_F(ToolWindows, TheListMakesTheKnownTypesAndLogsTheOthersByName) {
  const fs::path file = Root.Dir.Path() / "config" / "screenobjects.ini";
  // Lets Python's configparser write the file, so the list is tested on a file from a foreign
  // writer. Setting optionxform to str keeps the case of the keys, which configparser would
  // otherwise lower.
  const test::TProgramResult written = test::RunProgram(
      {"python3", "-c",
       "import configparser,sys\n"
       "c=configparser.ConfigParser(interpolation=None); c.optionxform=str\n"
       "c.read_dict({'ScreenObject0': {'Type': 'TestToolWindow', 'RemoteID': 'clock', 'Align': 'Bottom'},\n"
       "             'ScreenObject1': {'Type': 'NoSuchWindow', 'Align': 'Top'},\n"
       "             'ScreenObject2': {'Type': 'PlainToolWindow', 'BorderWidth': '3'},\n"
       "             'ScreenObject3': {'Type': 'Playlist'}})\n"
       "with open(sys.argv[1],'w') as f: c.write(f)\n",
       file.string()});
  ASSERT_TRUE(written.started) << "python3 is missing (scripts/install-deps installs it)";
  ASSERT_EQ(written.exitCode, 0) << written.err;

  TRef<ILogEntryList> entries = World->Instance->GetLogger()->GetEntries();
  // Starting the instance may already have logged errors, so the checks below count from here.
  const int errorsBefore = entries->GetEntryCount(lcError);
  TRef<gui::TToolWindowList> list = MakeRef<gui::TToolWindowList>(Data());
  list->SetConfig(World->Instance->GetConfig()->ReadMultiSectionValues(ccScreenObjects, "ScreenObject"));
  // Two of the four sections name usable tool windows. The list closes up over the gaps, so item 1
  // is the window from section 2.
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_NE(dynamic_cast<TTestToolWindowForm*>(gui::ToolWindowFormOf(list->GetListItem(0))), nullptr);
  EXPECT_EQ(gui::ToolWindowFormOf(list->GetListItem(0))->RemoteID(), "clock");
  EXPECT_EQ(gui::ToolWindowFormOf(list->GetListItem(0))->Align(), Qt::AlignBottom);
  EXPECT_NE(dynamic_cast<TPlainToolWindowForm*>(gui::ToolWindowFormOf(list->GetListItem(1))), nullptr);
  EXPECT_EQ(gui::ToolWindowFormOf(list->GetListItem(1))->BorderWidth(), 3);

  // The log entries are awaited with "at least", so that a surplus does not end in a timeout; the
  // exact number is checked afterwards.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return entries->GetEntryCount(lcError) >= errorsBefore + 2; }));
  std::vector<std::string> errors;
  for (int i = 0; i < entries->GetCount(); ++i)
    if (entries->GetItem(i)->GetCategory() == lcError) errors.push_back(entries->GetItem(i)->GetMessage());
  ASSERT_EQ(errors.size(), size_t(errorsBefore + 2));
  // Drops the errors from before, which leaves the two from this list in the order of their
  // sections.
  errors.erase(errors.begin(), errors.begin() + errorsBefore);
  EXPECT_THAT(errors[0], HasSubstr("NoSuchWindow"));
  EXPECT_THAT(errors[1], HasSubstr("Playlist"));

  // Written back, the sections the build could not load stay where they were.
  TRef<IConfigValuesList> saved = list->GetConfig();
  // All four sections must be written back in their old places. Saving only the two loaded windows
  // would delete the user's settings for the others.
  ASSERT_EQ(saved->GetCount(), 4);
  EXPECT_EQ(saved->GetItem(0)->ReadString("Type", ""), "TestToolWindow");
  EXPECT_EQ(saved->GetItem(1)->ReadString("Type", ""), "NoSuchWindow");
  EXPECT_EQ(saved->GetItem(2)->ReadString("Type", ""), "PlainToolWindow");
}

TEST_F(ToolWindows, TheFactoryClassMakesWrappersOnlyWithoutParameters) {
  std::vector<TRef<IFactoryClass>> classes = Factory()->GetClasses(gui::IToolWindow::IID);
  ASSERT_FALSE(classes.empty());
  // The classes come in the order of registration at equal priority, so the first is the test
  // window.
  TRef<IFactoryClass> adapter = classes.front();
  EXPECT_EQ(adapter->GetClassID(), "TestToolWindow");
  EXPECT_TRUE(Supports<gui::IToolWindow>(adapter->CreateInstance(Data())));
  // Caught by hand because the test compares the text of the error, and reaching the line after
  // the call counts as a failure.
  try {
    adapter->CreateInstanceWithParameters(Data(), {});
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Not implemented.");
  }
}

TEST(ToolWindowAlignment, TextsCompareCaseSensitivelyElseTheDefault) {
  struct Case {
    const char* text;
    Qt::Alignment expected;
  };
  // Differs from what "center" or "Left " would mean if case or blanks were ignored, so a lenient
  // comparison would be noticed.
  const Qt::Alignment fallback = Qt::AlignRight;
  for (const Case& c : {Case{"Left", Qt::AlignLeft}, Case{"Right", Qt::AlignRight}, Case{"Center", Qt::AlignHCenter},
                        Case{"center", fallback}, Case{"", fallback}, Case{"Left ", fallback}})
    EXPECT_EQ(gui::StringToAlignment(c.text, fallback), c.expected) << "\"" << c.text << "\"";
  // The default here is AlignJustify, which is none of the three values, so a text that fails to
  // read back cannot pass by luck.
  for (Qt::Alignment a : {Qt::Alignment(Qt::AlignLeft), Qt::Alignment(Qt::AlignRight), Qt::Alignment(Qt::AlignHCenter)})
    EXPECT_EQ(gui::StringToAlignment(gui::AlignmentToString(a), Qt::AlignJustify), a);
}

// ---- dialog -----------------------------------------------------------------------------------------

TEST_F(ToolWindows, TheDialogLoadsAndSavesTheWindowsSettings) {
  TRef<IConfigObject> object = Make("TestToolWindow");
  object->SetConfig(
      Values({"Align=Bottom", "BorderWidth=4", "BorderColor=#0000FF", "AutoHide=on", "RemoteID=clock"}));
  TTestToolWindowForm* form = FormOf<TTestToolWindowForm>(object);
  std::unique_ptr<gui::TBaseConfigForm> dialog(form->GetConfigForm(nullptr));
  auto* position = dialog->findChild<QComboBox*>("cbPosition");
  auto* autoHide = dialog->findChild<QCheckBox*>("cbAutoHide");
  auto* remoteID = dialog->findChild<QLineEdit*>("edRemoteID");
  auto* remoteGroup = dialog->findChild<QGroupBox*>("gbRemoteControl");
  auto* width = dialog->findChild<QSpinBox*>("udBorderWidth");
  auto* select = dialog->findChild<QPushButton*>("btnSelectBorderColor");
  auto* swatch = dialog->findChild<QFrame*>("shpBorderColor");
  // Stops here if a control was renamed, before the null pointer is used.
  ASSERT_TRUE(position && autoHide && remoteID && remoteGroup && width && select && swatch);
  EXPECT_EQ(dialog->windowTitle(), "Test Screen Object");
  // Index 0 of the box is top and 1 is bottom.
  EXPECT_EQ(position->currentIndex(), 1);
  EXPECT_TRUE(autoHide->isEnabled());
  EXPECT_TRUE(autoHide->isChecked());
  EXPECT_FALSE(remoteGroup->isHidden());
  EXPECT_EQ(remoteID->text(), "clock");
  EXPECT_EQ(width->value(), 4);
  // Read from #0000FF, so the swatch must be blue.
  EXPECT_EQ(swatch->palette().color(QPalette::Window), QColor(0, 0, 255));

  dialog->show();
  // Enter takes a typed number and leaves the dialog open; letters leave the width as it was.
  width->setFocus();
  // Selects the old number so that the typed characters replace it; otherwise 12 would be added to
  // the 4.
  width->selectAll();
  QTest::keyClicks(width, "12");
  // In a dialog, Return can also press the default button, which would save and close it in the
  // middle of the typing.
  QTest::keyClick(width, Qt::Key_Return);
  EXPECT_EQ(width->value(), 12);
  EXPECT_TRUE(dialog->isVisible());
  width->selectAll();
  QTest::keyClicks(width, "ab");
  QTest::keyClick(width, Qt::Key_Return);
  EXPECT_EQ(width->value(), 12);

  // A TColor has red in its lowest byte, so the blue border is 0xFF0000 here, and the 0x0000FF
  // given back is red, as the swatch shows afterwards.
  gui::SetColorDialogProvider([](TColor iStart) -> std::optional<TColor> {
    EXPECT_EQ(iStart, 0xFF0000) << "the dialog starts at the swatch colour";
    return TColor(0x0000FF);
  });
  select->click();
  // Withdrawn at once, since the provider is global and this fixture does not reset it.
  gui::SetColorDialogProvider(nullptr);
  EXPECT_EQ(swatch->palette().color(QPalette::Window), QColor(255, 0, 0));

  position->setCurrentIndex(0);
  autoHide->setChecked(false);
  remoteID->setText("news");
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  fs::create_directories(folder);
  EXPECT_TRUE(dialog->grab().save(QString::fromStdString((folder / "tool_window_dialog.png").string()), "PNG"));
  // The window gets its new values through this click; the checks below read them from the form
  // and not from the dialog.
  dialog->findChild<QPushButton*>("btnOk")->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(form->Align(), Qt::AlignTop);
  EXPECT_FALSE(form->AutoHide());
  EXPECT_EQ(form->RemoteID(), "news");
  EXPECT_EQ(form->BorderWidth(), 12);
  EXPECT_EQ(form->Color(), 0x0000FF);
}

TEST_F(ToolWindows, WithoutCapabilitiesAutoHideIsOffAndTheHiddenRemoteIDIsStillWritten) {
  TRef<IConfigObject> object = Make("PlainToolWindow");
  TPlainToolWindowForm* form = FormOf<TPlainToolWindowForm>(object);
  std::unique_ptr<gui::TBaseConfigForm> dialog(form->GetConfigForm(nullptr));
  EXPECT_EQ(dialog->windowTitle(), "Plain Screen Object");
  EXPECT_FALSE(dialog->findChild<QCheckBox*>("cbAutoHide")->isEnabled());
  EXPECT_TRUE(dialog->findChild<QGroupBox*>("gbRemoteControl")->isHidden());
  // A disabled box can still be checked from code. The window must stay without auto-hide all the
  // same, as it lacks the capability.
  dialog->findChild<QCheckBox*>("cbAutoHide")->setChecked(true);
  dialog->findChild<QLineEdit*>("edRemoteID")->setText("typed");
  dialog->findChild<QPushButton*>("btnOk")->click();
  EXPECT_FALSE(form->AutoHide());
  // Hiding the group does not stop its text from being saved, so the ID is stored, although the
  // window takes no commands.
  EXPECT_EQ(form->RemoteID(), "typed");
}

TEST_F(ToolWindows, AWindowsOwnDialogWinsByScoreOverTheBase) {
  // The base dialog is registered first, so the test window's own dialog cannot win merely by its
  // place in the list.
  Factory()->RegisterClass(gui::IConfigFormAdapter::IID, gui::ConfigFormAdapterOf<gui::TBaseToolWindowConfigForm>(), 0);
  Factory()->RegisterClass(gui::IConfigFormAdapter::IID, gui::ConfigFormAdapterOf<test::TTestToolWindowConfigForm>(),
                           0);
  const TRef<IConfigObject> test = Make("TestToolWindow");
  const TRef<IConfigObject> plain = Make("PlainToolWindow");
  TRef<gui::IConfigFormAdapter> chosen = gui::FindConfigFormAdapter(Factory(), TRef<IInterface>(test.Get()));
  ASSERT_TRUE(chosen);
  // Both dialogs fit this window, and its own, with a score of 2, must beat the base dialog.
  EXPECT_EQ(chosen->GetClassID(), "TestToolWindowConfigForm");
  chosen = gui::FindConfigFormAdapter(Factory(), TRef<IInterface>(plain.Get()));
  ASSERT_TRUE(chosen);
  // The other dialog supports only the test window's class, which leaves the base dialog for the
  // plain one.
  EXPECT_EQ(chosen->GetClassID(), "BaseToolWindowConfigForm");
  // The remote controller is a real object of the instance but no tool window, so the search must
  // end with null and not with some dialog of low score.
  EXPECT_EQ(gui::FindConfigFormAdapter(Factory(), TRef<IInterface>(World->Instance->GetRemoteController().Get())),
            nullptr)
      << "no tool window, no score";
}

}  // namespace
}  // namespace tarvok
