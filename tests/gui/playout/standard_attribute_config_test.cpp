// Tests of the standard attribute dialog: the kind captions, what it loads, what OK stores (values
// one per line, empty lines kept, an empty name as it is) and Cancel leaves, which objects it
// edits and that the factory finds it for an attribute, and a screenshot.
#include "gui/config/standard_attribute_config.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "gui/base/gui_fixture.h"
#include "gui/playout/core_gui_registrations.h"
#include "services/test_tarvok_instance.h"

namespace tarvok {
namespace {

using gui::TStandardAttributeConfigForm;

// Copies the list into a vector so that one EXPECT_EQ checks count, order and empty strings
// together and prints both sides when they differ.
std::vector<std::string> ValuesOf(const TRef<IStandardAttribute>& iAttribute) {
  std::vector<std::string> result;
  TRef<IStrings> values = iAttribute->GetValues();
  for (int i = 0; i < values->GetCount(); ++i) result.push_back(values->GetItem(i));
  return result;
}

// Keeps one GUI application for the whole suite but gives each test its own root. The forms are
// locals of the test bodies, so they are destroyed before fRoot.
class StandardAttributeConfig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }

  // The attribute comes from a temporary list that nothing here keeps, so the returned reference
  // is all a test holds. The values are added through GetValues(), which therefore has to hand out
  // the attribute's own list: the first test finds them again in the dialog.
  TRef<IStandardAttribute> NewAttribute(const std::string& iName, TAttributeKind iKind,
                                        const std::vector<std::string>& iValues) {
    TRef<IStandardAttribute> attribute = MakeRef<TStandardAttributeList>(fRoot.Data())->NewAttribute();
    attribute->SetName(iName);
    attribute->SetKind(iKind);
    for (const std::string& value : iValues) attribute->GetValues()->Add(value);
    return attribute;
  }
  // Shows the form without running a modal loop, so control returns while the dialog is open and
  // the test can fill its fields and press its buttons. The caller owns the form.
  std::unique_ptr<TStandardAttributeConfigForm> Open(const TRef<IStandardAttribute>& iAttribute) {
    auto form = std::unique_ptr<TStandardAttributeConfigForm>(gui::MakeForm<TStandardAttributeConfigForm>(
        nullptr, nullptr, TRef<IInterface>(iAttribute.Get()), fRoot.Data()));
    form->show();
    QApplication::processEvents();
    return form;
  }
  // click() runs the connected handlers before it returns, so the result can be checked on the
  // next line. The buttons are found by object name, which ties both helpers to "btnOk" and
  // "btnCancel".
  static void Ok(QWidget* iForm) { iForm->findChild<QPushButton*>("btnOk")->click(); }
  static void Cancel(QWidget* iForm) { iForm->findChild<QPushButton*>("btnCancel")->click(); }

  test::TInstanceOnRoot<test::TServicesTestInstance> fRoot;
};

TEST_F(StandardAttributeConfig, LoadsTheAttributeWithTheKindCaptionsInOrder) {
  // The font belongs to the application, which the later tests share. It is fixed for the
  // screenshot and put back at the end.
  const QFont appFont = QApplication::font();
  QApplication::setFont(QFont("DejaVu Sans", 9));
  auto form = Open(NewAttribute("Mood", akDropDown, {"calm", "", "lively"}));
  EXPECT_EQ(form->windowTitle(), "Edit Standard Attribute");
  EXPECT_EQ(form->gbGeneral->title(), "General");
  EXPECT_EQ(form->gbValues->title(), "Values (one per line)");
  // The order matters, because the index in the combo box is also the TAttributeKind value:
  // akDropDown has to select index 1, the second caption.
  const QStringList captions = {"Single-line text field", "Text field with drop-down option list", "Option list",
                                "Multi-line text field",  "Checkbox",
                                "Date",                   "Time",
                                "Date and time"};
  // Fatal on a mismatch, since the loop below takes an item for each expected caption.
  ASSERT_EQ(form->cbKind->count(), captions.size());
  for (int i = 0; i < captions.size(); ++i) EXPECT_EQ(form->cbKind->itemText(i), captions[i]) << i;
  EXPECT_EQ(form->edName->text(), "Mood");
  EXPECT_EQ(form->cbKind->currentIndex(), 1);
  // Three values are joined by two breaks, so the empty one in the middle appears as a blank line.
  EXPECT_EQ(form->memValues->toPlainText(), "calm\n\nlively");

  // The new size needs a turn of the event loop for the layout before the window is grabbed.
  form->resize(420, 360);
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(form->grab().save(QString::fromStdString((folder / "standard_attribute_dialog.png").string()), "PNG"));
  QApplication::setFont(appFont);
}

TEST_F(StandardAttributeConfig, OkStoresNameKindAndTheLinesAsTheyAre) {
  struct Case {
    const char* name;
    // Held as int because it serves both as the combo box index and, after a cast, as the expected
    // kind.
    int kind;
    const char* memo;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"Colour", akDropDownList, "Red\nGreen\nBlue", {"Red", "Green", "Blue"}},
      {"Colour", akDropDownList, "Red\n\nBlue\n", {"Red", "", "Blue"}},  // the final break starts no value
      {"Notes", akMultiLine, "", {}},
      {"", akCheck, "\n\n", {"", ""}},  // an empty name is stored; the attribute editor decides
      {" Spaced ", akDateTime, "  padded  ", {"  padded  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memo);
    // Each case starts from a name, kind and value that differ from its own, so a field that OK
    // failed to store would show. For the "Notes" case this means that "old value" has to be gone
    // and the list empty.
    TRef<IStandardAttribute> attribute = NewAttribute("Old", akSingleLine, {"old value"});
    auto form = Open(attribute);
    form->edName->setText(c.name);
    form->cbKind->setCurrentIndex(c.kind);
    form->memValues->setPlainText(c.memo);
    Ok(form.get());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(attribute->GetName(), c.name);
    EXPECT_EQ(attribute->GetKind(), TAttributeKind(c.kind));
    EXPECT_EQ(ValuesOf(attribute), c.values);
  }
}

TEST_F(StandardAttributeConfig, CancelLeavesTheAttribute) {
  TRef<IStandardAttribute> attribute = NewAttribute("Genre", akDropDownList, {"Jazz", "Rock"});
  auto form = Open(attribute);
  // All three fields are changed before Cancel, so storing even one of them would be noticed.
  form->edName->setText("Other");
  form->cbKind->setCurrentIndex(akDate);
  form->memValues->setPlainText("Pop");
  Cancel(form.get());
  EXPECT_EQ(attribute->GetName(), "Genre");
  EXPECT_EQ(attribute->GetKind(), akDropDownList);
  EXPECT_EQ(ValuesOf(attribute), (std::vector<std::string>{"Jazz", "Rock"}));
}

TEST_F(StandardAttributeConfig, EditsStandardAttributesOnlyAndIsFoundForThem) {
  TRef<IStandardAttribute> attribute = NewAttribute("Genre", akSingleLine, {});
  // The result is a number, not a bool: 1 for a standard attribute, 0 for another kind of object
  // such as a string list, and 0 for null.
  EXPECT_EQ(TStandardAttributeConfigForm::SupportsObject(TRef<IInterface>(attribute.Get())), 1);
  TRef<IStrings> strings = NewStrings();
  EXPECT_EQ(TStandardAttributeConfigForm::SupportsObject(TRef<IInterface>(strings.Get())), 0);
  EXPECT_EQ(TStandardAttributeConfigForm::SupportsObject(nullptr), 0);

  // Has to come before the search, which can only find adapters that the factory already knows.
  gui::RegisterCoreGUIClasses(fRoot.Factory());
  TRef<gui::IConfigFormAdapter> adapter = gui::FindConfigFormAdapter(&fRoot.Factory(), TRef<IInterface>(attribute.Get()));
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->GetClassID(), "StandardAttributeConfigForm");
}

}  // namespace
}  // namespace tarvok
