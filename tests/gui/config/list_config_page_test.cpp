// Tests of the list configuration pages: the Add button and menu built from the factory's classes,
// adding through the configuration dialog with and without adding first, Remove, Configure, the
// toolbar's enabled states, and a screenshot of a page with its Add menu open.
#include "gui/config/list_config_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "gui/base/config_gui_fixtures.h"
#include "gui/base/list_page_fixtures.h"

namespace tarvok {
namespace {

using gui::TConfigObjectListConfigPageForm;
using test::Device;
using test::SelectRows;
using test::Titles;
using testing::ElementsAre;
using Strings = std::vector<std::string>;

// The page as the remote, logging and similar pages use it; the test sets its add mode.
class TDevicesPage : public TConfigObjectListConfigPageForm {
 public:
  TDevicesPage(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
      : TConfigObjectListConfigPageForm(iOwner, iRuntime, iInstance) {}
  static std::string GetPath() { return "Devices"; }
  // Opens the base class's add mode to the test, which switches it for each case after the page is
  // built.
  void SetAddImmediately(bool iValue) { fAddImmediately = iValue; }
};

// A page of the base kind that offers the classes registered for playlist items.
class TItemsPage : public gui::TBaseListConfigPageForm {
 public:
  TItemsPage(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
      : TBaseListConfigPageForm(iOwner, iRuntime, iInstance) {
    // Set after the base constructor has run, so the base class must look the classes up later
    // than that. The test of this page expects them right after MakeForm, before any list is set.
    fHasClasses = true;
    fAddClassesGUID = test::ITestItem::IID;
  }
};

// The menu as text: "caption=tag" per item, "caption{...}" per submenu, blanks between.
std::string DumpMenu(QMenu* iMenu) {
  std::string s;
  for (QAction* action : iMenu->actions()) {
    if (!s.empty()) s += " ";
    s += action->text().toStdString();
    // A submenu shows its own tag as well, in parentheses, as in "Music(-1){MIDI=1}". The tag of a
    // class is its index in the order of registration, and -1 marks a category.
    if (action->menu())
      s += "(" + std::to_string(action->data().toInt()) + "){" + DumpMenu(action->menu()) + "}";
    else
      s += "=" + std::to_string(action->data().toInt());
  }
  return s;
}

// Searches depth first and compares the action's raw text, so an ampersand must be given doubled,
// as in "Ports && Lines". Returns null when nothing matches; the callers use the result unchecked,
// so a wrong caption crashes the test.
QAction* FindAction(QMenu* iMenu, const QString& iText) {
  for (QAction* action : iMenu->actions()) {
    if (action->text() == iText) return action;
    if (action->menu())
      if (QAction* found = FindAction(action->menu(), iText)) return found;
  }
  return nullptr;
}

class ListConfigPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // Builds the list on the current instance, which the member initializer has made and not this
  // method. The list is active from the start, which is why objects added to it are started.
  void SetUp() override {
    devices = MakeRef<test::TTestDeviceList>(Instance());
    devices->SetActive(true);
  }
  void TearDown() override {
    // The page goes before the list it shows, and the dispatcher stops last. After this the
    // instance is used up: a test that goes on must make a new one before it calls SetUp again.
    page.reset();
    devices->SetActive(false);
    devices = nullptr;
    // The factory keeps the dialog; what it holds would keep the instance alive.
    if (dialog) {
      dialog->List = nullptr;
      dialog->Configured = nullptr;
    }
    dialog = nullptr;
    test::Quiesce(instance->GetMessageDispatcher().Get());
    instance->StopDispatcher();
  }

  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(instance.Get()); }
  TRef<IBaseList> List() { return TRef<IBaseList>(devices.Get()); }
  template <class T>
  void Register() {
    instance->Factory().RegisterClass(test::ITestDevice::IID, CreateAdapter<T>(), 0);
  }
  // The order fixes the tags in the menu: serial 0, MIDI 1, USB 2, net 3 and plain 4.
  void RegisterAllKinds() {
    Register<test::TSerialDevice>();
    Register<test::TMidiDevice>();
    Register<test::TUsbBoard>();
    Register<test::TNetDevice>();
    Register<test::TPlainDevice>();
  }
  void RegisterDialog() {
    dialog = MakeRef<test::TScriptedDeviceDialog>();
    // The dialog gets the list so that it can note whether the new object is already in it while
    // the dialog is open.
    dialog->List = List();
    instance->Factory().RegisterClass(gui::IConfigFormAdapter::IID, TRef<IFactoryClass>(dialog.Get()), 0);
  }
  // Puts the devices straight into the list, past the page and the dialog, so this leaves nothing
  // in the dialog's calls.
  void AddDevices(const Strings& iNames) {
    for (const std::string& name : iNames) {
      TRef<test::TTestDevice> device = MakeRef<test::TPlainDevice>(Instance());
      device->Name = name;
      devices->Add(TRef<IInterface>(device.Get()));
    }
  }
  // Classes should be registered before this, since the page picks them up when it gets its list.
  // Passing false leaves the page without a list.
  void Open(bool iWithList = true) {
    page.reset(gui::MakeForm<TDevicesPage>(nullptr, true, Instance()));
    if (iWithList) page->SetList(List());
    page->resize(420, 260);
    page->show();
  }
  QAbstractItemView& View() { return *page->TreeView(); }

  // Declared first and so destroyed last, after the members that were built on it.
  TRef<test::TListInstance> instance = MakeRef<test::TListInstance>();
  TRef<test::TTestDeviceList> devices;
  TRef<test::TScriptedDeviceDialog> dialog;
  std::unique_ptr<TDevicesPage> page;
  test::TDialogAnswers answers;
};

TEST_F(ListConfigPage, TheAddMenuGroupsTheClassesByCategory) {
  RegisterAllKinds();
  Open();
  EXPECT_EQ(page->AddButton()->menu(), page->AddMenu());
  EXPECT_EQ(page->AddButton()->popupMode(), QToolButton::InstantPopup);
  // The menu groups by category but keeps the index of registration, so "Ports && Lines" holds 0
  // and 2. The ampersands are doubled because Qt takes a single one in an action's text as the
  // mark of a shortcut key; the rows of the view show the plain "Network & Web".
  EXPECT_EQ(DumpMenu(page->AddMenu()),
            "Ports && Lines(-1){Serial && USB=0 USB board=2} Music(-1){MIDI=1} Network && Web=3 Plain=4");

  // No dialog is registered in this test, so each new object goes into the list without a
  // question.
  FindAction(page->AddMenu(), "USB board")->trigger();
  FindAction(page->AddMenu(), "Network && Web")->trigger();
  ASSERT_EQ(devices->GetCount(), 2);
  EXPECT_EQ(Device(devices->GetListItem(0))->GetObjectClassID(), "UsbBoard");
  EXPECT_EQ(Device(devices->GetListItem(1))->GetObjectClassID(), "NetDevice");
  EXPECT_EQ(Device(devices->GetListItem(1))->Activations, 1) << "a new object in a running list starts";
  EXPECT_EQ(test::RowTexts(View()), (Strings{"USB board", "Network & Web"}));
}

TEST_F(ListConfigPage, OneClassGivesAPlainButtonThatAddsAtOnceAndNoneGivesNoAdd) {
  Open();
  EXPECT_FALSE(page->AddAction()->isEnabled()) << "no class to add";

  Register<test::TMidiDevice>();
  // Sets the same list again, because the page reads the factory's classes at this point; the
  // class registered after Open would otherwise go unnoticed.
  page->SetList(List());
  EXPECT_EQ(page->AddButton()->menu(), nullptr);
  ASSERT_TRUE(page->AddAction()->isEnabled());
  page->AddAction()->trigger();
  ASSERT_EQ(devices->GetCount(), 1);
  EXPECT_EQ(Device(devices->GetListItem(0))->GetObjectClassID(), "MidiDevice");

  page->SetList(nullptr);
  // The class is still registered, but without a list this page has nothing that tells it which
  // classes to offer.
  EXPECT_TRUE(page->AddClasses().empty());
  EXPECT_FALSE(page->AddAction()->isEnabled());
}

TEST_F(ListConfigPage, APageOfTheBaseKindOffersTheClassesOfItsGUID) {
  instance->Factory().RegisterClass(test::ITestItem::IID, CreateAdapter<test::TTestItem>(), 0);
  std::unique_ptr<TItemsPage> items(gui::MakeForm<TItemsPage>(nullptr, false, Instance()));
  ASSERT_NE(items->TreeView(), nullptr);
  ASSERT_EQ(items->AddClasses().size(), 1u);
  // The classes are known from the page's own GUID, yet there is nowhere to put a new object, so
  // the action stays off.
  EXPECT_FALSE(items->AddAction()->isEnabled()) << "no list yet";
  TRef<test::TTestList> playlist = MakeRef<test::TTestList>(Instance());
  items->SetList(TRef<IBaseList>(playlist.Get()));
  items->AddAction()->trigger();
  ASSERT_EQ(playlist->GetCount(), 1);
  EXPECT_NE(dynamic_cast<test::TTestItem*>(playlist->GetListItem(0).Get()), nullptr);
}

TEST_F(ListConfigPage, AddingGoesThroughTheDialog) {
  struct TCase {
    bool addImmediately, acceptNew, confirm;
    Strings calls;
    bool inListDuringDialog, added;
  };
  // The dialog is asked twice: "pre" may refuse the new object, "configure" may be cancelled. With
  // adding first, the object is in the list during "configure" and a cancel takes it out again;
  // otherwise it goes in after the confirmation. In the last two cases "pre" refuses, so
  // "configure" is not reached and confirm has no effect.
  const TCase cases[] = {
      {true, true, true, {"pre", "configure"}, true, true},
      {true, true, false, {"pre", "configure"}, true, false},
      {false, true, true, {"pre", "configure"}, false, true},
      {false, true, false, {"pre", "configure"}, false, false},
      {true, false, true, {"pre"}, false, false},
      {false, false, true, {"pre"}, false, false},
  };
  // Just its address matters: the page must hand this same pointer to the dialog at every call.
  int configData = 0;
  for (const TCase& c : cases) {
    TearDown();
    // Has to stand between the two calls: TearDown has stopped the old instance's dispatcher, and
    // SetUp builds the new list on whatever instance is set.
    instance = MakeRef<test::TListInstance>();
    SetUp();
    Register<test::TPlainDevice>();
    RegisterDialog();
    AddDevices({"Existing"});
    Open();
    page->SetAddImmediately(c.addImmediately);
    page->SetConfigData(&configData);
    dialog->AcceptNew = c.acceptNew;
    dialog->Confirm = c.confirm;

    page->AddAction()->trigger();
    // Names the case by its three flags, so "110" is adding first, accepted and then cancelled.
    const std::string name = std::to_string(c.addImmediately) + std::to_string(c.acceptNew) + std::to_string(c.confirm);
    EXPECT_EQ(dialog->Calls, c.calls) << name;
    EXPECT_EQ(dialog->InListDuringDialog, c.inListDuringDialog) << name;
    EXPECT_EQ(devices->GetCount(), c.added ? 2 : 1) << name;
    EXPECT_EQ(Titles(List())[0], "Existing") << name;
    for (void* data : dialog->Data) EXPECT_EQ(data, &configData) << name;
    // Only here was the object in the running list and removed again. Its starts and stops must
    // balance, or a cancelled device would go on running.
    if (c.addImmediately && c.acceptNew && !c.confirm) {
      TRef<test::TTestDevice> dropped = Device(dialog->Configured);
      EXPECT_EQ(dropped->Activations, dropped->Deactivations) << "taken out again, it stops again";
    }
  }
}

TEST_F(ListConfigPage, RemoveAsksAndRemovesTheSelectedItems) {
  AddDevices({"Alpha", "Beta", "Gamma"});
  Open();
  // This reference keeps the device alive after its removal, so that its stop can still be
  // counted.
  TRef<test::TTestDevice> beta = Device(devices->GetListItem(1));
  SelectRows(View(), {1});

  answers.Reset(1);  // No
  page->RemoveAction()->trigger();
  ASSERT_EQ(answers.Asked.size(), 1u);
  EXPECT_EQ(answers.Asked[0].Text, "Remove selected items?");
  EXPECT_THAT(answers.Asked[0].Buttons, ElementsAre("Yes", "No"));
  EXPECT_EQ(answers.Asked[0].DefaultButton, 1) << "No is the default";
  EXPECT_EQ(devices->GetCount(), 3);

  answers.Reset(0);  // Yes
  page->RemoveAction()->trigger();
  EXPECT_EQ(Titles(List()), (Strings{"Alpha", "Gamma"}));
  // Beta was started when it joined the active list; removing it must stop it exactly once.
  EXPECT_EQ(beta->Deactivations, 1);

  // The view's own Delete asks the same.
  SelectRows(View(), {0});
  answers.Reset(1);
  page->TreeView()->DeleteItem()->trigger();
  // One question, not a running total: Reset begins a new record, so this one came from the view's
  // Delete.
  EXPECT_EQ(answers.Asked.size(), 1u);
  EXPECT_EQ(devices->GetCount(), 2);
}

TEST_F(ListConfigPage, ConfigureOpensTheDialogOfTheFocusedSelectedItem) {
  RegisterDialog();
  AddDevices({"Alpha", "Beta"});
  Open();
  SelectRows(View(), {1});
  page->ConfigureAction()->trigger();
  // An object that is already in the list gets no "pre", which belongs to adding.
  EXPECT_EQ(dialog->Calls, Strings{"configure"});
  EXPECT_EQ(dialog->Configured.Get(), devices->GetListItem(1).Get());

  // A focused row that is not selected is not configured.
  dialog->Calls.clear();
  View().selectionModel()->clearSelection();
  // NoUpdate moves the focus to Alpha without selecting it, which gives the state this check
  // needs.
  View().selectionModel()->setCurrentIndex(View().model()->index(0, 0), QItemSelectionModel::NoUpdate);
  page->ConfigureFocusedItem();
  EXPECT_TRUE(dialog->Calls.empty());

  // The signal is sent directly, so no mouse press selects the row first as a real double click
  // would.
  emit View().doubleClicked(View().model()->index(0, 0));
  EXPECT_TRUE(dialog->Calls.empty());
  SelectRows(View(), {0});
  emit View().doubleClicked(View().model()->index(0, 0));
  // The dialog still held Beta from the first part, so finding Alpha here proves that it opened
  // again.
  EXPECT_EQ(dialog->Configured.Get(), devices->GetListItem(0).Get());
}

TEST_F(ListConfigPage, TheToolbarFollowsTheListTheSelectionAndReadOnly) {
  Register<test::TPlainDevice>();
  AddDevices({"Alpha", "Beta"});
  Open(false);
  // One letter per action: A for Add, C for Configure, R for Remove, and a dash for one that is
  // disabled.
  auto state = [&] {
    return std::string(page->AddAction()->isEnabled() ? "A" : "-") + (page->ConfigureAction()->isEnabled() ? "C" : "-") +
           (page->RemoveAction()->isEnabled() ? "R" : "-");
  };
  EXPECT_EQ(state(), "---") << "no list";
  page->SetList(List());
  EXPECT_EQ(state(), "A--");
  SelectRows(View(), {1});
  EXPECT_EQ(state(), "ACR");
  page->SetReadOnly(true);
  // Row 1 is still selected and a class is registered, so it is read-only alone that turns all
  // three off.
  EXPECT_EQ(state(), "---");
  EXPECT_TRUE(page->TreeView()->ReadOnly());
  page->SetReadOnly(false);
  devices->Clear();
  // The page may hear of the emptied list only once events are processed, so the test waits for
  // it. Add stays on, while Configure and Remove lose their selection.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return state() == "A--"; })) << state();
}

TEST_F(ListConfigPage, ScreenshotWithTheAddMenuOpen) {
  RegisterAllKinds();
  AddDevices({"Studio console", "Playout keyboard", "Cart machine & GPIO", "Jingle pad", "Phone hybrid",
              "Satellite receiver", "Newsroom feed"});
  // Disables the second and fifth device, so that the picture shows both kinds of row.
  Device(devices->GetListItem(1))->SetEnabled(false);
  Device(devices->GetListItem(4))->SetEnabled(false);
  Open();
  page->resize(460, 300);
  SelectRows(View(), {0});
  QApplication::processEvents();

  // A popup menu is a window of its own; it is drawn into the page's picture where it opens.
  QMenu* menu = page->AddMenu();
  // popup returns at once, whereas exec would wait for a choice and block the test. The menu opens
  // at the button's lower left corner.
  menu->popup(page->AddButton()->mapToGlobal(QPoint(0, page->AddButton()->height())));
  QMenu* submenu = FindAction(menu, "Ports && Lines")->menu();
  menu->setActiveAction(submenu->menuAction());
  submenu->popup(menu->mapToGlobal(menu->actionGeometry(submenu->menuAction()).topRight()));
  QApplication::processEvents();
  const QPoint origin = page->mapToGlobal(QPoint(0, 0));
  // Window positions are global, so the page's origin is subtracted to place both menus in the
  // page's coordinates.
  const QRect menuRect(menu->pos() - origin, menu->size());
  const QRect submenuRect(submenu->pos() - origin, submenu->size());
  // The picture grows to hold whatever sticks out of the page. With a page of 460 by 300 and a
  // menu of 200 by 320 at (10, 30), it becomes 460 by 350.
  QPixmap picture((page->rect() | menuRect | submenuRect).size());
  picture.fill(Qt::white);
  QPainter painter(&picture);
  // Drawn from back to front, so the submenu covers the menu and the menu covers the page.
  painter.drawPixmap(0, 0, page->grab());
  painter.drawPixmap(menuRect.topLeft(), menu->grab());
  painter.drawPixmap(submenuRect.topLeft(), submenu->grab());
  // Painting must end before the pixmap is saved, since the painter is still active on it until
  // then.
  painter.end();
  submenu->hide();
  menu->hide();

  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "list_page_add_menu.png";
  ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG"));
  // A plain lower bound for the file size; what the picture shows is left to the person who looks
  // at it.
  EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

}  // namespace
}  // namespace tarvok
