// Tests of the logging-target dialogs: the regions page only with several regions, OK writing the
// bound fields, the types and the regions, Cancel leaving the object, the dialog chosen for a file
// target through the CoreLogging module, and a screenshot for a person to look at.
#include "gui/config/log_config_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <memory>

#include "classes/factory.h"
#include "gui/base/config_gui_fixtures.h"
#include "instance/modules.h"
#include "playlist/template_fixtures.h"

namespace tarvok {
namespace {

using gui::TFileLogInterfaceConfigForm;

// Fixture for the file target's dialog. Make builds a program instance with the given region names
// and a configured target, Open shows the dialog bound to that target, and each test then edits
// the widgets and reads the target back. Make has to run before Open, because Open uses both
// Fixture and Target.
struct LogDialog : ::testing::Test {
  std::unique_ptr<test::TTemplateInstance> Fixture;
  TRef<TFileLogInterface> Target;

  void Make(const std::vector<std::string>& iRegions) {
    test::EnsureQtApplication();
    Fixture = std::make_unique<test::TTemplateInstance>(iRegions);
    Target = MakeRef<TFileLogInterface>(Fixture->Data());
    TRef<IConfigValues> values = NewConfigValues();
    values->SetText(
        "Filename=/srv/logs/%Y-%M-%D.log\nOverwrite=off\nStartFormat=%h:%m:%s %a - %b\nStopFormat=\n"
        "IncludeItemTypes=Music,Jingle,News\nRegions=0, 2");
    Target->SetConfig(values);
  }
  // The target is passed as IInterface by way of its ILogInterface base, the same route the
  // adapter lookup below uses. Events are processed after show() so that the dialog has handled
  // its pending show and layout work before a test looks at it.
  std::unique_ptr<TFileLogInterfaceConfigForm> Open() {
    auto form = std::unique_ptr<TFileLogInterfaceConfigForm>(gui::MakeForm<TFileLogInterfaceConfigForm>(
        nullptr, nullptr, TRef<IInterface>(static_cast<ILogInterface*>(Target.Get())), Fixture->Data()));
    form->show();
    QApplication::processEvents();
    return form;
  }
  // Returns the checked line numbers in ascending order, so expected vectors must be written in
  // line order, whatever order the configuration text used.
  static std::vector<int> Checked(QListWidget* iList) {
    std::vector<int> lines;
    for (int i = 0; i < iList->count(); ++i)
      if (iList->item(i)->checkState() == Qt::Checked) lines.push_back(i);
    return lines;
  }
  // The target was made from the fixture's Data(), so it is released before the fixture goes.
  void TearDown() override {
    Target = nullptr;
    Fixture.reset();
  }
};

TEST_F(LogDialog, RegionsPageOnlyWithSeveralRegions) {
  Make({});
  auto form = Open();
  EXPECT_EQ(form->windowTitle(), "Configure Logging");
  EXPECT_EQ(form->pcMain->count(), 2);
  // The page object still exists as a member without regions; it is just not in the tab widget,
  // hence -1 and not a null pointer.
  EXPECT_EQ(form->pcMain->indexOf(form->tsRegions), -1);
  EXPECT_EQ(form->pcMain->tabText(0), "General");
  EXPECT_EQ(form->pcMain->tabText(1), "Item Types");
  // The dialog was built with the current fixture's Data(), so it is destroyed before the next
  // Make replaces that fixture.
  form.reset();

  Make({"North", "South"});
  form = Open();
  ASSERT_EQ(form->pcMain->count(), 3);
  EXPECT_EQ(form->pcMain->tabText(2), "Regions");
  ASSERT_EQ(form->clbRegions->count(), 3);
  EXPECT_EQ(form->clbRegions->item(1)->text(), "North");
  EXPECT_EQ(Checked(form->clbRegions), (std::vector<int>{0, 2}));
}

TEST_F(LogDialog, OkSavesTheBoundFieldsTypesAndRegions) {
  Make({"North", "South"});
  auto form = Open();
  EXPECT_EQ(form->edtFilename->text(), "/srv/logs/%Y-%M-%D.log");
  EXPECT_EQ(form->edtStartFormat->text(), "%h:%m:%s %a - %b");
  EXPECT_FALSE(form->cbOverwrite->isChecked());
  // Lines are indexed by item type value. The text said Music,Jingle,News, but the result follows
  // the numeric order of the constants.
  EXPECT_EQ(Checked(form->clbItemTypes), (std::vector<int>{pitMusic, pitNews, pitJingle}));

  form->edtFilename->setText("/srv/now.txt");
  form->cbOverwrite->setChecked(true);
  form->edtStopFormat->setText("%b %e");
  form->clbItemTypes->item(pitNews)->setCheckState(Qt::Unchecked);
  form->clbRegions->item(0)->setCheckState(Qt::Unchecked);
  form->clbRegions->item(1)->setCheckState(Qt::Checked);
  // click() runs the connected handlers before it returns, so the target can be read straight
  // away.
  form->findChild<QPushButton*>("btnOk")->click();

  TRef<IConfigValues> saved = Target->GetConfig();
  // The default "?" tells a missing key from one saved with an empty value.
  EXPECT_EQ(saved->ReadString("Filename", "?"), "/srv/now.txt");
  EXPECT_EQ(saved->ReadString("Overwrite", "?"), "on");
  EXPECT_EQ(saved->ReadString("StartFormat", "?"), "%h:%m:%s %a - %b");
  EXPECT_EQ(saved->ReadString("StopFormat", "?"), "%b %e");
  EXPECT_EQ(saved->ReadString("IncludeItemTypes", "?"), "Music,Jingle");
  EXPECT_EQ(saved->ReadString("Regions", "?"), "1-2");
}

TEST_F(LogDialog, CancelLeavesTheObject) {
  Make({"North", "South"});
  // Taken before the dialog opens, so a change made by merely loading the object would show up
  // too.
  const std::string before = Target->GetConfig()->GetText();
  auto form = Open();
  form->edtFilename->setText("/elsewhere.log");
  form->cbOverwrite->setChecked(true);
  form->clbItemTypes->item(pitMusic)->setCheckState(Qt::Unchecked);
  form->clbRegions->item(1)->setCheckState(Qt::Checked);
  form->findChild<QPushButton*>("btnCancel")->click();
  EXPECT_EQ(Target->GetConfig()->GetText(), before);
}

TEST_F(LogDialog, FileTargetsGetTheFileDialogThroughTheModule) {
  Make({});
  gui::InstallLogConfigForms();
  Fixture->Instance->AddModule(TRef<IModule>(MakeRef<TCoreLoggingModule>(Fixture->Data()).Get()));
  IFactory* factory = Fixture->Instance->GetFactory();
  // Adds the general dialog as a second candidate, so the class ID below proves a choice between
  // dialogs and not just that one was found.
  factory->RegisterClass(gui::IConfigFormAdapter::IID,
                         TRef<IFactoryClass>(gui::ConfigFormAdapterOf<gui::TBaseLogInterfaceConfigForm>().Get()), 0);
  TRef<gui::IConfigFormAdapter> adapter =
      gui::FindConfigFormAdapter(factory, TRef<IInterface>(static_cast<ILogInterface*>(Target.Get())));
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->GetClassID(), "FileLogInterfaceConfigForm");
}

TEST_F(LogDialog, Screenshot) {
  Make({"North", "South"});
  auto form = Open();
  form->resize(520, 420);
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(form->grab().save(QString::fromStdString((folder / "file_log_dialog.png").string()), "PNG"));
  // grab() paints only the current page, so the item types need a second picture after switching.
  form->pcMain->setCurrentWidget(form->tsItemTypes);
  QApplication::processEvents();
  EXPECT_TRUE(form->grab().save(QString::fromStdString((folder / "file_log_dialog_types.png").string()), "PNG"));
}

}  // namespace
}  // namespace tarvok
