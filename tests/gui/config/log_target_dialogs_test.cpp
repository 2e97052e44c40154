// Tests of the dialogs of the database, HTTP and stream title targets: what they load, what OK
// writes and Cancel leaves, the parameter grid's order, hidden passwords, the delay edit, which
// dialog the modules' registrations choose for each target, and screenshots for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFormLayout>

#include <filesystem>
#include <memory>

#include "classes/factory.h"
#include "gui/config/database_log_dialog.h"
#include "gui/config/http_log_dialogs.h"
#include "gui/base/config_gui_fixtures.h"
#include "instance/database_log.h"
#include "playlist/template_fixtures.h"

namespace tarvok {
namespace {

using gui::TBaseStreamingLogInterfaceConfigForm;
using gui::TDatabaseLogInterfaceConfigForm;
using gui::THTTPLogInterfaceConfigForm;
using gui::TIcecast2LogInterfaceConfigForm;

// Fixture shared by the database, HTTP and stream dialogs. Target makes a log target from
// configuration text, Open shows the matching dialog on it, and Ok or Cancel presses the real
// button. The tests cancel first and then reopen on the same target, which works only because
// Cancel leaves the target as it was.
struct LogTargetDialogs : ::testing::Test {
  std::unique_ptr<test::TTemplateInstance> Fixture;

  void SetUp() override {
    test::EnsureQtApplication();
    Fixture = std::make_unique<test::TTemplateInstance>(std::vector<std::string>{"North", "South"});
  }
  void TearDown() override { Fixture.reset(); }

  // Configures the target through the same SetConfig path as stored settings, one Key=Value per
  // line. Only the first "=" separates: "URL=DriverID=SQLite;Database=/srv/plays.db" gives the key
  // URL and keeps the rest, with its own equals signs, as the value.
  template <class T>
  TRef<T> Target(const std::string& iConfig) {
    TRef<T> target = MakeRef<T>(Fixture->Data());
    TRef<IConfigValues> values = NewConfigValues();
    values->SetText(iConfig);
    target->SetConfig(values);
    return target;
  }
  // Form and target type are independent, so one dialog class can be opened on several target
  // classes, as the Shoutcast case does with the base stream dialog. The caller owns the form;
  // assigning a new one to the same variable destroys the old one.
  template <class Form, class T>
  std::unique_ptr<Form> Open(const TRef<T>& iTarget) {
    auto form = std::unique_ptr<Form>(gui::MakeForm<Form>(
        nullptr, nullptr, TRef<IInterface>(static_cast<ILogInterface*>(iTarget.Get())), Fixture->Data()));
    form->show();
    QApplication::processEvents();
    return form;
  }
  // Finds the button by object name, so renaming btnOk or btnCancel in the dialog breaks these
  // helpers. The click is handled before the call returns, and the tests read the target directly
  // afterwards.
  static void Ok(QWidget* iForm) { iForm->findChild<QPushButton*>("btnOk")->click(); }
  static void Cancel(QWidget* iForm) { iForm->findChild<QPushButton*>("btnCancel")->click(); }
  static void Screenshot(QWidget* iForm, const std::string& iName) {
    iForm->resize(560, 520);
    // Lets the layout react to the new size before the picture is taken.
    QApplication::processEvents();
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    // Checks only that the file could be written, not what the picture shows; the name is added to
    // the message to tell which one failed.
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }
  // The label of a control in a form layout.
  static QString LabelOf(QWidget* iControl) {
    // Works only for a control whose direct parent is laid out by a QFormLayout. With another
    // layout, or with no label for the control, the result is an empty string, so the comparison
    // in the test fails with a readable message.
    auto* form = qobject_cast<QFormLayout*>(iControl->parentWidget()->layout());
    QWidget* label = form ? form->labelForField(iControl) : nullptr;
    return label ? qobject_cast<QLabel*>(label)->text() : QString();
  }
};

TEST_F(LogTargetDialogs, DatabaseDialogShowsExamplesAndEditsTheThreeTexts) {
  TRef<TDatabaseLogInterface> target = Target<TDatabaseLogInterface>(
      "URL=DriverID=SQLite;Database=/srv/plays.db\nStartStatement=INSERT INTO plays VALUES (%b)\nStopStatement=");
  // The whole configuration text is compared after Cancel, which also catches changes to settings
  // that the dialog does not show.
  const std::string before = target->GetConfig()->GetText();
  auto form = Open<TDatabaseLogInterfaceConfigForm>(target);
  EXPECT_EQ(form->pcMain->tabText(0), "General");
  EXPECT_EQ(form->gbURL->title(), "Database Connection String");
  EXPECT_EQ(form->lblExamples->text(), "Examples:");
  EXPECT_EQ(form->lblExampleSQLite->text(), "DriverID=SQLite;Database=/var/lib/tarvok/logging.db");
  EXPECT_TRUE(form->lblExamplePG->text().startsWith("DriverID=PG;Server="));
  EXPECT_EQ(form->edtURL->text(), "DriverID=SQLite;Database=/srv/plays.db");
  EXPECT_EQ(form->edtStartStatement->text(), "INSERT INTO plays VALUES (%b)");
  EXPECT_EQ(form->edtStopStatement->text(), "");
  Screenshot(form.get(), "database_log_dialog.png");

  form->edtURL->setText("DriverID=PG;Server=db;Database=radio");
  form->edtStopStatement->setText("UPDATE plays SET s = %e");
  Cancel(form.get());
  EXPECT_EQ(target->GetConfig()->GetText(), before);

  form = Open<TDatabaseLogInterfaceConfigForm>(target);
  form->edtURL->setText("DriverID=PG;Server=db;Database=radio");
  // Clearing a statement has to reach the target as an empty text; the old INSERT must not survive
  // because the field is blank.
  form->edtStartStatement->setText("");
  form->edtStopStatement->setText("UPDATE plays SET s = %e");
  Ok(form.get());
  EXPECT_EQ(target->GetURL(), "DriverID=PG;Server=db;Database=radio");
  EXPECT_EQ(target->GetStartStatement(), "");
  EXPECT_EQ(target->GetStopStatement(), "UPDATE plays SET s = %e");
}

TEST_F(LogTargetDialogs, HTTPDialogKeepsTheParameterOrderAndTheScope) {
  // The parameter names z, a, m are deliberately out of alphabetical order, so a grid or a save
  // that sorted them would fail. The value "1=2" checks that an equals sign inside a value is
  // kept.
  TRef<THTTPPostLogInterface> target = Target<THTTPPostLogInterface>(
      "BaseURL=https://api.example.net/now\nUser=station\nPassword=base64:c2VjcmV0\nOnStart=on\nOnStop=off\n"
      "Param0=z\nValue0=%b\nParam1=a\nValue1=%a\nParam2=m\nValue2=1=2");
  const std::string before = target->GetConfig()->GetText();
  auto form = Open<THTTPLogInterfaceConfigForm>(target);
  EXPECT_EQ(form->edtBaseURL->text(), "https://api.example.net/now");
  EXPECT_EQ(form->edtUser->text(), "station");
  // The configuration stores the password with a base64: prefix, while the edit holds the decoded
  // text. Only the echo mode hides it on screen, so both are checked.
  EXPECT_EQ(form->edtPassword->text(), "secret");
  EXPECT_EQ(form->edtPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(LabelOf(form->edtUser), "User:");
  EXPECT_EQ(LabelOf(form->edtPassword), "Password:");
  // Three parameters plus the empty last row that is kept for adding another.
  ASSERT_EQ(form->grdParameters->rowCount(), 4);
  const char* rows[][2] = {{"z", "%b"}, {"a", "%a"}, {"m", "1=2"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(form->grdParameters->item(i, 0)->text(), rows[i][0]);
    EXPECT_EQ(form->grdParameters->item(i, 1)->text(), rows[i][1]);
  }
  EXPECT_EQ(form->clbScope->item(0)->text(), "Execute when starting an item");
  EXPECT_EQ(form->clbScope->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(form->clbScope->item(1)->checkState(), Qt::Unchecked);
  Screenshot(form.get(), "http_log_dialog.png");

  // Edits an existing cell, so Cancel is tested against a change within the grid and not only in a
  // plain edit field.
  form->grdParameters->item(0, 1)->setText("changed");
  Cancel(form.get());
  EXPECT_EQ(target->GetConfig()->GetText(), before);

  form = Open<THTTPLogInterfaceConfigForm>(target);
  // A name in the empty last row adds a parameter (and a new empty row); a row without a name goes.
  form->grdParameters->setItem(3, 0, new QTableWidgetItem("new"));
  // setItem hands the new cell to the table, which owns it from then on. The name set just before
  // has already made row 3 a real parameter and appended row 4, so the value still belongs in row
  // 3.
  form->grdParameters->setItem(3, 1, new QTableWidgetItem("%h"));
  EXPECT_EQ(form->grdParameters->rowCount(), 5);
  // The row stays in the grid while the dialog is open; it is dropped when OK collects the
  // parameters.
  form->grdParameters->item(1, 0)->setText("");
  form->clbScope->item(0)->setCheckState(Qt::Unchecked);
  form->clbScope->item(1)->setCheckState(Qt::Checked);
  form->edtPassword->setText("other");
  Ok(form.get());
  // The rows were z, a nameless one, m and new. The nameless row is left out and the others keep
  // their order, each ending in CR LF.
  EXPECT_EQ(target->GetParameters()->GetText(), "z=%b\r\nm=1=2\r\nnew=%h\r\n");
  EXPECT_FALSE(target->GetOnStart());
  EXPECT_TRUE(target->GetOnStop());
  EXPECT_EQ(target->GetPassword(), "other");
  TRef<IConfigValues> saved = target->GetConfig();
  // Numbers are given afresh on saving: "new" sat in grid row 3, but with the nameless row gone it
  // becomes Param2 and Value2, without a gap in the numbering.
  EXPECT_EQ(saved->ReadString("Param2", ""), "new");
  EXPECT_EQ(saved->ReadString("Value2", ""), "%h");
}

TEST_F(LogTargetDialogs, StreamDialogsHidePasswordsAndTakeOnlyNumbersAsDelay) {
  TRef<TIcecast2LogInterface> icecast = Target<TIcecast2LogInterface>(
      "URL=http://stream.example.net:8000\nPassword=base64:aGFja21l\nLogFormat=%a - %b\nTitleUpdateDelay=3\n"
      "Mount=live\nUser=admin");
  const std::string before = icecast->GetConfig()->GetText();
  auto form = Open<TIcecast2LogInterfaceConfigForm>(icecast);
  EXPECT_EQ(form->gbStreamParameters->title(), "Stream Parameters");
  EXPECT_EQ(LabelOf(form->edtURL), "Server URL:");
  EXPECT_EQ(LabelOf(form->edtMount), "Mount point:");
  EXPECT_EQ(LabelOf(form->edtUser), "User name:");
  EXPECT_EQ(LabelOf(form->udDelay), "Delay (seconds):");
  EXPECT_EQ(form->edtURL->text(), "http://stream.example.net:8000");
  EXPECT_EQ(form->edtPassword->text(), "hackme");
  EXPECT_EQ(form->edtPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form->edtLogFormat->text(), "%a - %b");
  EXPECT_EQ(form->edtMount->text(), "live");
  EXPECT_EQ(form->edtUser->text(), "admin");
  EXPECT_EQ(form->udDelay->value(), 3);
  Screenshot(form.get(), "icecast_log_dialog.png");

  // Asserted, not just expected, because the next lines dereference it.
  ASSERT_NE(form->edtDelay, nullptr);
  // Typing goes through the spin box's inner edit, so the text passes the same checks as a user's
  // input. "7" sets the value to 7; "x" is not a number and leaves that 7 in place.
  form->edtDelay->setText("7");
  EXPECT_EQ(form->udDelay->value(), 7);
  form->edtDelay->setText("x");
  EXPECT_EQ(form->udDelay->value(), 7);
  form->edtMount->setText("/night");
  Cancel(form.get());
  // The delay and the mount had both been edited by now, so neither may be written before OK.
  EXPECT_EQ(icecast->GetConfig()->GetText(), before);

  form = Open<TIcecast2LogInterfaceConfigForm>(icecast);
  // Reopening loads the delay of 3 again, so the 7 has to be entered once more; nothing carries
  // over from the cancelled dialog.
  form->edtDelay->setText("7");
  form->edtMount->setText("/night");
  form->edtUser->setText("source");
  form->edtPassword->setText("new one");
  Ok(form.get());
  EXPECT_EQ(icecast->GetTitleUpdateDelay(), 7);
  EXPECT_EQ(icecast->GetMount(), "/night");
  EXPECT_EQ(icecast->GetUser(), "source");
  EXPECT_EQ(icecast->GetPassword(), "new one");

  // Shoutcast has the base dialog: no mount, no user; a fresh target's delay is 0.
  TRef<TShoutcastLogInterface> shoutcast = Target<TShoutcastLogInterface>("URL=http://10.0.0.5:8000");
  // Opened with the base class on purpose: the mount edit is then looked up by name in the widget
  // tree, and a null result shows that the base dialog does not create one.
  auto plain = Open<TBaseStreamingLogInterfaceConfigForm>(shoutcast);
  EXPECT_EQ(plain->findChild<QLineEdit*>("edtMount"), nullptr);
  EXPECT_EQ(plain->edtDelay->text(), "0");
  EXPECT_EQ(plain->lblURLHint->text(), "e.g. http://192.168.0.10:8000");
  Screenshot(plain.get(), "shoutcast_log_dialog.png");
}

// Chooses dialogs the way the program does, through the factory that the modules fill. For every
// target class the adapter found must carry the expected class ID; the GET and POST targets share
// one HTTP dialog.
TEST_F(LogTargetDialogs, TheModulesRegisterTheDialogThatFitsEachTarget) {
  gui::InstallLogConfigForms();
  Fixture->Instance->AddModule(TRef<IModule>(MakeRef<TSQLDatabasesModule>(Fixture->Data()).Get()));
  Fixture->Instance->AddModule(TRef<IModule>(MakeRef<THTTPModule>(Fixture->Data()).Get()));
  IFactory* factory = Fixture->Instance->GetFactory();
  // The general dialog is there too, and loses to each special one.
  factory->RegisterClass(gui::IConfigFormAdapter::IID,
                         TRef<IFactoryClass>(gui::ConfigFormAdapterOf<gui::TBaseLogInterfaceConfigForm>().Get()), 0);
  // The pairs hold references, so the targets created here stay alive for the whole loop.
  const std::pair<TRef<ILogInterface>, const char*> cases[] = {
      {TRef<ILogInterface>(MakeRef<TDatabaseLogInterface>(Fixture->Data()).Get()), "DatabaseLogInterfaceConfigForm"},
      {TRef<ILogInterface>(MakeRef<THTTPGetLogInterface>(Fixture->Data()).Get()), "HTTPLogInterfaceConfigForm"},
      {TRef<ILogInterface>(MakeRef<THTTPPostLogInterface>(Fixture->Data()).Get()), "HTTPLogInterfaceConfigForm"},
      {TRef<ILogInterface>(MakeRef<TShoutcastLogInterface>(Fixture->Data()).Get()),
       "BaseStreamingLogInterfaceConfigForm"},
      {TRef<ILogInterface>(MakeRef<TIcecast2LogInterface>(Fixture->Data()).Get()), "Icecast2LogInterfaceConfigForm"},
  };
  for (const auto& [target, dialog] : cases) {
    TRef<gui::IConfigFormAdapter> adapter = gui::FindConfigFormAdapter(factory, TRef<IInterface>(target.Get()));
    // A null adapter ends the test here, before GetClassID is called on it; the dialog name says
    // which case it was.
    ASSERT_TRUE(adapter) << dialog;
    EXPECT_EQ(adapter->GetClassID(), dialog);
  }
  // Icecast's dialog wins over the stream dialog, which serves it too.
  TRef<IInterface> icecast(static_cast<ILogInterface*>(MakeRef<TIcecast2LogInterface>(Fixture->Data()).Get()));
  // SupportsObject returns a score and the higher one wins, so the special dialog has to score
  // strictly above the one it extends.
  EXPECT_GT(TIcecast2LogInterfaceConfigForm::SupportsObject(icecast),
            TBaseStreamingLogInterfaceConfigForm::SupportsObject(icecast));
  // Without this check, the comparison above would also hold if the stream dialog refused Icecast
  // targets altogether.
  EXPECT_GT(TBaseStreamingLogInterfaceConfigForm::SupportsObject(icecast), 0);
}

}  // namespace
}  // namespace tarvok
