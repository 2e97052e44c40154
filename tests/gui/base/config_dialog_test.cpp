// Tests of the configuration dialog base: controls bound to stored fields, the OK, Apply and Cancel
// buttons, embedded forms and the choice of the dialog for an object.
#include "gui/base/config_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <memory>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/serializable.h"
#include "classes/test_instance.h"
#include "gui/base/config_gui_fixtures.h"
#include "platform/exceptions.h"

namespace tarvok {

// Drives configuration dialogs over a small serializable object whose declared fields match the
// controls by key. Opening a dialog fills the controls from the object, and OK or Apply writes
// them back unless CanSave refuses or DoSave throws. The fixture supplies the object, its instance
// and a record of the messages shown, while switches in the test dialog force a refusal or an
// abort. Adapters made from the dialog classes are then used to embed a form, to run one modally
// and to choose the best dialog for an object.
TARVOK_ENUM(TTestMode, "tm", (tmOff, tmSlow, tmFast), "Off", "Slow", "Fast");

namespace {

using gui::TBaseConfigForm;
using testing::HasSubstr;

class ITestTarget : public virtual ISerializable {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0B1F6D2A-93C4-4E57-8A21-5D7E3C9B4F10}");
};
// Derives from ITestTarget, so an object with this interface is also accepted by the dialog for
// the plain target; the choice between dialogs depends on that overlap.
class ISpecialTarget : public virtual ITestTarget {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6E2A9C41-1D7B-4F38-B5E0-92C4A7D3E816}");
};

class TTestTarget : public TSerializableObject, public virtual ITestTarget {
  TARVOK_CLASS_ATTRIBUTES(TTestTarget, ClassIDAttribute("TestTarget"))
  TARVOK_SERIALIZABLE(TTestTarget, TSerializableObject)
 public:
  using TSerializableObject::TSerializableObject;
  std::string Name, Notes, Station;
  int32_t Count = 0, Volume = 0, Speed = 0;
  bool Enabled = false;
  TTestMode Mode = tmOff;

 private:
  // The strings are the keys that the dialog passes to LinkTo. The field kind need not match the
  // control: the integer Count is edited as text and the integer Speed as a choice of radio
  // buttons.
  static void DeclareFields(TFieldDeclarations<TTestTarget>& f) {
    f.String("Name", &TTestTarget::Name);
    f.String("Notes", &TTestTarget::Notes);
    f.String("Station", &TTestTarget::Station);
    f.Integer("Count", &TTestTarget::Count);
    f.Integer("Volume", &TTestTarget::Volume);
    f.Integer("Speed", &TTestTarget::Speed);
    f.OnOff("Enabled", &TTestTarget::Enabled);
    f.Enum("Mode", &TTestTarget::Mode, tmOff);
  }
};

// Adds only the interface; the fields and their keys come from TTestTarget, so either dialog can
// edit it.
class TSpecialTarget : public TTestTarget, public virtual ISpecialTarget {
 public:
  using TTestTarget::TTestTarget;
};

// An object no dialog edits.
class TOtherObject : public TInterfacedObject {};

// One control of every bindable kind.
class TTargetDialog : public TBaseConfigForm {
  TARVOK_CLASS_ATTRIBUTES(TTargetDialog, ClassIDAttribute("TargetDialog"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, ITestTarget)
 public:
  TTargetDialog(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject, const TRef<IInstanceData>& iInstance)
      : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
    name = Add(new QLineEdit(pnlMain), "Name");
    count = Add(new QLineEdit(pnlMain), "Count");
    notes = Add(new QPlainTextEdit(pnlMain), "Notes");
    enabled = Add(new QCheckBox("Enabled", pnlMain), "Enabled");
    mode = Add(new QComboBox(pnlMain), "Mode");
    // The items must stand in the order of TTestMode, because the index is what is stored: tmSlow
    // is 1 and selects "Slow".
    mode->addItems({"Off", "Slow", "Fast"});
    station = Add(new QComboBox(pnlMain), "Station");
    // The list has no items, so the box must be editable to show and return a text such as "Radio
    // One".
    station->setEditable(true);
    volume = Add(new QSpinBox(pnlMain), "Volume");
    volume->setRange(0, 100);
    speed = Add(new QGroupBox("Speed", pnlMain), "Speed");
    // The order of creation gives each button its value: Low is 0, Middle 1 and High 2.
    for (const char* caption : {"Low", "Middle", "High"}) new QRadioButton(caption, speed);
  }

  // Qt returns the children in the order they were created, so i equals the stored value of Speed.
  // It must be 0 to 2, as nothing checks it.
  QRadioButton* Radio(int i) { return speed->findChildren<QRadioButton*>()[i]; }

  QLineEdit* name;
  QLineEdit* count;
  QPlainTextEdit* notes;
  QCheckBox* enabled;
  QComboBox* mode;
  QComboBox* station;
  QSpinBox* volume;
  QGroupBox* speed;
  // Switches the tests set after opening the form; cancels counts the calls of DoCancel.
  bool refuse = false;
  bool abortSave = false;
  int cancels = 0;

 protected:
  // Only ever withdraws the permission; without refuse the caller's value stays as it came.
  void CanSave(bool& ioAllowed) override {
    if (refuse) ioAllowed = false;
  }
  void DoCancel() override { ++cancels; }
  // The abort comes before the base class saves, so no control is read and no field is written.
  void DoSave() override {
    if (abortSave) throw EAbort();
    TBaseConfigForm::DoSave();
  }

 private:
  // Binds the control to the field named iKey and returns it with its own type, so the constructor
  // can bind and keep it in one step.
  template <class W>
  W* Add(W* iControl, const char* iKey) {
    gui::LinkTo(iControl, iKey);
    lytMain->addWidget(iControl);
    return iControl;
  }
};

// Supports the special target on top of what TTargetDialog supports, which gives a score of 2 for
// a special object and 1 for a plain one.
class TSpecialDialog : public TTargetDialog {
  TARVOK_CLASS_ATTRIBUTES(TSpecialDialog, ClassIDAttribute("SpecialDialog"))
  TARVOK_SUPPORTS_OBJECTS(TTargetDialog, ISpecialTarget)
 public:
  using TTargetDialog::TTargetDialog;
};

// A dialog that binds a control kind that cannot be bound.
class TLabelDialog : public TBaseConfigForm {
 public:
  // The binding is refused inside the constructor, so the exception leaves MakeForm and no form
  // comes into being.
  TLabelDialog(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject, const TRef<IInstanceData>& iInstance)
      : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
    gui::LinkTo(new QLabel(pnlMain), "Name");
  }
};

class ConfigDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureQtApplication();
    target = MakeRef<TTestTarget>(TRef<IInstanceData>(instance.Get()));
    // Every value differs from the default of its field, so a control that was not filled shows up
    // in the tests.
    target->Name = "Studio A";
    target->Count = 7;
    target->Notes = "line 1\nline 2";
    target->Enabled = true;
    target->Mode = tmSlow;
    target->Station = "Radio One";
    target->Volume = 40;
    target->Speed = 2;
  }
  // The form has no owner, so the caller's pointer frees it. It is shown without a modal loop, and
  // it outlives its closing so that tests can still read result() and the controls.
  std::unique_ptr<TTargetDialog> Open() {
    auto form = std::unique_ptr<TTargetDialog>(gui::MakeForm<TTargetDialog>(
        nullptr, nullptr, TRef<IInterface>(target.Get()), TRef<IInstanceData>(instance.Get())));
    form->show();
    return form;
  }
  // Finds the button by object name, at any depth below iForm; null when there is none.
  static QPushButton* Button(QWidget* iForm, const char* iName) { return iForm->findChild<QPushButton*>(iName); }

  // Declared before target, which is created with it, so it is also destroyed after it.
  TRef<test::TTestInstance> instance = MakeRef<test::TTestInstance>();
  TRef<TTestTarget> target;
  test::TDialogAnswers answers;
};

TEST_F(ConfigDialog, ControlsShowTheFieldsAndOkWritesThemBack) {
  auto form = Open();
  EXPECT_EQ(form->name->text(), "Studio A");
  EXPECT_EQ(form->count->text(), "7");
  EXPECT_EQ(form->notes->toPlainText(), "line 1\nline 2");
  EXPECT_TRUE(form->enabled->isChecked());
  // The stored tmSlow is index 1, and the stored Speed of 2 checks the third radio button below.
  EXPECT_EQ(form->mode->currentIndex(), 1);
  EXPECT_EQ(form->station->currentText(), "Radio One");
  EXPECT_EQ(form->volume->value(), 40);
  EXPECT_TRUE(form->Radio(2)->isChecked());

  // Each control gets a value other than the stored one, so a field that is not written back keeps
  // its old value and fails below.
  form->name->setText("Studio B");
  form->count->setText("12");
  form->notes->setPlainText("other");
  form->enabled->setChecked(false);
  form->mode->setCurrentIndex(2);
  form->station->setCurrentText("Radio Two");
  form->volume->setValue(55);
  form->Radio(0)->setChecked(true);
  Button(form.get(), "btnOk")->click();

  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(target->Name, "Studio B");
  EXPECT_EQ(target->Count, 12);
  EXPECT_EQ(target->Notes, "other");
  EXPECT_FALSE(target->Enabled);
  EXPECT_EQ(target->Mode, tmFast);
  EXPECT_EQ(target->Station, "Radio Two");
  EXPECT_EQ(target->Volume, 55);
  EXPECT_EQ(target->Speed, 0);
  // A successful save shows no message.
  EXPECT_TRUE(answers.Asked.empty());
}

TEST_F(ConfigDialog, ApplyWritesInOneUpdateAndStaysOpen) {
  auto form = Open();
  // The count is compared with its value before Apply, so updates made while opening do not
  // matter. Writing the two fields in separate updates would raise it by 2.
  const int32_t updates = target->GetUpdateState();
  form->name->setText("Applied");
  form->count->setText("8");
  Button(form.get(), "btnApply")->click();
  EXPECT_EQ(target->Name, "Applied");
  EXPECT_EQ(target->Count, 8);
  EXPECT_EQ(target->GetUpdateState(), updates + 1);  // both fields in one completed update
  EXPECT_TRUE(form->isVisible());
}

TEST_F(ConfigDialog, RefusedOrCancelledDialogLeavesTheObject) {
  {
    auto form = Open();
    form->refuse = true;
    form->name->setText("Refused");
    // Both buttons must ask CanSave: OK may not close the form and Apply may not write the name.
    Button(form.get(), "btnOk")->click();
    Button(form.get(), "btnApply")->click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(target->Name, "Studio A");
  }
  auto form = Open();
  form->name->setText("Cancelled");
  Button(form.get(), "btnCancel")->click();
  // Cancel calls DoCancel exactly once and then closes the form as rejected.
  EXPECT_EQ(form->cancels, 1);
  EXPECT_EQ(form->result(), QDialog::Rejected);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(target->Name, "Studio A");
}

TEST_F(ConfigDialog, FailedOkKeepsTheDialogOpen) {
  auto form = Open();
  // The text is no integer, so saving fails: the error quotes it, the dialog stays open and Count
  // keeps its 7.
  form->count->setText("twelve");
  Button(form.get(), "btnOk")->click();
  EXPECT_TRUE(form->isVisible());
  EXPECT_NE(form->result(), QDialog::Accepted);
  ASSERT_EQ(answers.Asked.size(), 1u);
  EXPECT_EQ(answers.Asked[0].Type, gui::TMsgDlgType::Error);
  EXPECT_THAT(answers.Asked[0].Text, HasSubstr("twelve"));
  EXPECT_EQ(target->Count, 7);

  // An abort keeps the dialog open without a message.
  answers.Reset(0);
  // The box still holds "twelve", but DoSave now throws EAbort before the conversion is reached.
  // The empty list below thus shows that the abort itself is silent.
  form->abortSave = true;
  Button(form.get(), "btnOk")->click();
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(answers.Asked.empty());
}

TEST_F(ConfigDialog, UnbindableControlIsRefused) {
  try {
    std::unique_ptr<TLabelDialog> form(gui::MakeForm<TLabelDialog>(nullptr, nullptr, TRef<IInterface>(target.Get()),
                                                                   TRef<IInstanceData>(instance.Get())));
    FAIL() << "a label was bound";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Cannot use LinkTo with QLabel");
  }
}

// A form embedded in another edits its own object: the outer form neither fills nor saves its controls.
TEST_F(ConfigDialog, EmbeddedFormKeepsItsOwnObject) {
  // Both objects have a field of the same key, so a mix-up of the two forms would show in Name.
  TRef<TTestTarget> inner = MakeRef<TTestTarget>(TRef<IInstanceData>(instance.Get()));
  inner->Name = "Inner";
  auto outer = Open();
  TRef<gui::IConfigFormAdapter> adapter = gui::ConfigFormAdapterOf<TTargetDialog>();
  auto* embedded = static_cast<TTargetDialog*>(adapter->CreateEmbeddedConfigForm(
      outer.get(), TRef<IInstanceData>(instance.Get()), nullptr, TRef<IInterface>(inner.Get())));
  embedded->show();
  EXPECT_TRUE(embedded->GetEmbedded());
  // The embedded form hides its own buttons, and as a child widget it is no window of its own.
  EXPECT_FALSE(embedded->findChild<QWidget*>("pnlButtons")->isVisible());
  EXPECT_FALSE(embedded->isWindow());

  outer->name->setText("Outer");
  Button(outer.get(), "btnOk")->click();
  EXPECT_EQ(target->Name, "Outer");
  EXPECT_EQ(inner->Name, "Inner");
  // Had the outer form filled or saved the embedded controls, this box or the inner object would
  // hold another name.
  EXPECT_EQ(embedded->name->text(), "Inner");
}

// The adapter shows the dialog modally and reports whether it closed with OK.
TEST_F(ConfigDialog, ConfigureObjectRunsTheDialogModally) {
  TRef<gui::IConfigFormAdapter> adapter = gui::ConfigFormAdapterOf<TTargetDialog>();
  // Cancel comes first because both rounds share the target: after OK its name would no longer be
  // "Studio A".
  for (const char* button : {"btnCancel", "btnOk"}) {
    // Queued before the call, since ConfigureObject returns only when the dialog has closed. The
    // timer fires inside the modal loop, edits the name and clicks the button that ends the loop.
    QTimer::singleShot(0, [button] {
      auto* form = dynamic_cast<TTargetDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(form, nullptr);
      form->name->setText(button);
      Button(form, button)->click();
    });
    const bool confirmed =
        adapter->ConfigureObject(TRef<IInstanceData>(instance.Get()), TRef<IInterface>(target.Get()), nullptr);
    EXPECT_EQ(confirmed, std::string(button) == "btnOk");
    EXPECT_EQ(target->Name, confirmed ? "btnOk" : "Studio A");
  }
}

TEST_F(ConfigDialog, CreatingAFormClassThroughCreateInstanceIsRefused) {
  TRef<gui::IConfigFormAdapter> adapter = gui::ConfigFormAdapterOf<TTargetDialog>();
  EXPECT_EQ(adapter->GetClassID(), "TargetDialog");
  EXPECT_THROW(
      {
        try {
          adapter->CreateInstance(TRef<IInstanceData>(instance.Get()));
        } catch (const EMessage& e) {
          EXPECT_STREQ(e.what(), "Use CreateForm.");
          // Rethrown after the text is checked, so that EXPECT_THROW still sees the exception and
          // its type.
          throw;
        }
      },
      EMessage);
}

// The dialog with the highest score wins, the first registered on a tie.
TEST_F(ConfigDialog, TheBestScoringDialogIsChosen) {
  TRef<TTestTarget> plain = target;
  TRef<TSpecialTarget> special = MakeRef<TSpecialTarget>(TRef<IInstanceData>(instance.Get()));
  // Supports neither target interface, so no registered dialog may be found for it.
  TRef<IInterface> other(MakeRef<TOtherObject>().Get());
  struct TCase {
    bool specialFirst;
    TRef<IInterface> object;
    const char* expected;  // null: no dialog
  };
  // The special object gets its dialog in either order because 2 beats 1. For the plain object the
  // scores tie, so the order alone decides, and the special dialog wins when it is registered
  // first.
  const TCase cases[] = {
      {false, TRef<IInterface>(special.Get()), "SpecialDialog"},
      {true, TRef<IInterface>(special.Get()), "SpecialDialog"},
      {false, TRef<IInterface>(plain.Get()), "TargetDialog"},
      {true, TRef<IInterface>(plain.Get()), "SpecialDialog"},
      {false, other, nullptr},
  };
  EXPECT_EQ(TSpecialDialog::SupportsObject(TRef<IInterface>(special.Get())), 2);
  EXPECT_EQ(TSpecialDialog::SupportsObject(TRef<IInterface>(plain.Get())), 1);
  for (const TCase& c : cases) {
    // A new factory for each case keeps earlier registrations from affecting the order.
    TFactory factory(instance.Get());
    TRef<IFactoryClass> base(gui::ConfigFormAdapterOf<TTargetDialog>().Get());
    TRef<IFactoryClass> derived(gui::ConfigFormAdapterOf<TSpecialDialog>().Get());
    // Both registrations pass the same last argument, so only their order differs between the
    // cases.
    factory.RegisterClass(gui::IConfigFormAdapter::IID, c.specialFirst ? derived : base, 0);
    factory.RegisterClass(gui::IConfigFormAdapter::IID, c.specialFirst ? base : derived, 0);
    TRef<gui::IConfigFormAdapter> found = gui::FindConfigFormAdapter(&factory, c.object);
    if (c.expected == nullptr) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->GetClassID(), c.expected) << "special first: " << c.specialFirst;
    }
  }
}

}  // namespace
}  // namespace tarvok
