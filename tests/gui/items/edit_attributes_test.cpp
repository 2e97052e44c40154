// Tests of the attribute editor: what SetValues shows and GetValues returns for each kind, stored
// values a control cannot show kept until the user changes that control, the translated check word,
// the generated layout, and a screenshot.
#include "gui/items/edit_attributes.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>

#include <memory>
#include <string>
#include <vector>

#include "classes/german_catalogue.h"
#include "gui/base/action_gui_fixtures.h"
#include "platform/datetime.h"

namespace tarvok {
namespace {

using gui::TEditAttributesForm;
using AttrLines = std::vector<std::string>;

// One standard attribute as a test spells it out. Values holds the choices for the two drop-down
// kinds; the tests leave it empty for the other kinds.
struct TAttrDef {
  std::string Name;
  TAttributeKind Kind;
  AttrLines Values;
};

// Adds the attributes in the order given, and the tests rely on that order: it decides the index
// in Attributes(), the row in the layout and the place of the value in GetValues. Names are not
// checked, so a test can pass the same name twice.
TRef<IStandardAttributeList> AttributeList(const TRef<IInstanceData>& iInstance, const std::vector<TAttrDef>& iDefs) {
  TRef<TStandardAttributeList> list = MakeRef<TStandardAttributeList>(iInstance);
  for (const TAttrDef& def : iDefs) {
    TRef<IStandardAttribute> attribute = list->NewAttribute();
    attribute->SetName(def.Name);
    attribute->SetKind(def.Kind);
    for (const std::string& value : def.Values) attribute->GetValues()->Add(value);
    list->Add(attribute);
  }
  return TRef<IStandardAttributeList>(list.Get());
}

// Passes each "Name=value" line on as it stands, so a line with nothing after the equals sign,
// such as "Released=", reaches the editor too.
TRef<IStrings> StringsOf(const AttrLines& iLines) {
  TRef<IStrings> strings = NewStrings();
  for (const std::string& line : iLines) strings->Add(line);
  return strings;
}

// Copies the strings into a vector, so that one EXPECT_EQ compares number, order and text of the
// lines and prints both lists when they differ.
AttrLines LinesOf(const TRef<IStrings>& iStrings) {
  AttrLines lines;
  for (int i = 0; i < iStrings->GetCount(); ++i) lines.push_back(iStrings->GetItem(i));
  return lines;
}

// One attribute of each kind the tests cover. Tests that compare whole results expect the values
// back in this order, so a new entry or a move changes their expected lines.
const std::vector<TAttrDef> kEveryKind = {
    {"Artist Note", akSingleLine, {}},        {"Mood", akDropDown, {"calm", "lively"}},
    {"Rotation", akDropDownList, {"A", "B", "C"}}, {"Notes", akMultiLine, {}},
    {"Explicit", akCheck, {}},                {"Released", akDate, {}},
    {"Start", akTime, {}},                    {"Recorded", akDateTime, {}},
};

class AttributeEditor : public test::TActionGuiTest {
 protected:
  // The form has no parent, so fForm is its only owner; opening a second one deletes the first.
  // The returned pointer is valid until the next Open or TearDown.
  TEditAttributesForm* Open(const std::vector<TAttrDef>& iDefs) {
    fForm.reset(gui::MakeForm<TEditAttributesForm>(nullptr, AttributeList(Data(), iDefs), Data()));
    return fForm.get();
  }
  // The form was built on Data(), so it has to go before the base class takes its fixture down.
  // Left to the member's destructor, it would be deleted only after that.
  void TearDown() override {
    fForm.reset();
    TActionGuiTest::TearDown();
  }
  // Gives the first attribute of that name, with exact case. An unknown name throws, so a misspelt
  // name fails the test instead of handing back a reference to nothing.
  const gui::TAttributeInfo& Info(const std::string& iName) {
    for (const gui::TAttributeInfo& info : fForm->Attributes())
      if (info.Name == iName) return info;
    throw std::runtime_error("no attribute " + iName);
  }

  std::unique_ptr<TEditAttributesForm> fForm;
};

TEST_F(AttributeEditor, ValuesComeBackByKindStandardFirstThenGridOrder) {
  struct TCase {
    const char* Name;
    AttrLines In;
    AttrLines Out;
  };
  // A missing Rotation differs from an empty one. Without a line for it the list goes to its first
  // entry and "Rotation=A" comes back; with "Rotation=" nothing is selected and no line comes
  // back.
  const std::vector<TCase> cases = {
      {"every kind",
       {"Artist Note=live", "Mood=moody", "Rotation=B", "Notes=one", "Explicit=yes", "Released=2024-02-29",
        "Start=06:05:04", "Recorded=2024-02-29T23:59:59"},
       {"Artist Note=live", "Mood=moody", "Rotation=B", "Notes=one", "Explicit=yes", "Released=2024-02-29",
        "Start=06:05:04", "Recorded=2024-02-29T23:59:59"}},
      // A check stored as "1" comes back as the word; empty and unchecked dates are left out; the
      // option list shows its first entry after the clearing.
      {"check as 1, no dates", {"Explicit=1"}, {"Rotation=A", "Explicit=yes"}},
      // Names match with exact case; other pairs follow the standard ones in their own order.
      {"other pairs",
       {"zeta=1", "rotation=C", "Rotation=C", "alpha=2"},
       {"Rotation=C", "zeta=1", "rotation=C", "alpha=2"}},
      {"empty values", {"Released=", "Explicit=", "Rotation="}, {}},
  };
  // One form serves all cases, so each SetValues must also remove what the case before it left.
  // After "every kind", for example, the second case may return only Rotation and Explicit.
  Open(kEveryKind);
  for (const TCase& c : cases) {
    fForm->SetValues(StringsOf(c.In));
    EXPECT_EQ(LinesOf(fForm->GetValues()), c.Out) << c.Name;
  }
  fForm->SetValues(StringsOf({"Released=2024-02-29", "Explicit=1"}));
  EXPECT_TRUE(Info("Explicit").Check->isChecked());
  EXPECT_TRUE(Info("Released").Check->isChecked());
  // The check box of a date or time decides whether its edit is enabled. Released got a value, so
  // its edit is open; Start got none and stays locked.
  EXPECT_TRUE(Info("Released").DateEdit->isEnabled());
  EXPECT_FALSE(Info("Start").Check->isChecked());
  EXPECT_FALSE(Info("Start").TimeEdit->isEnabled());
  fForm->Clear();
  EXPECT_EQ(LinesOf(fForm->GetValues()), AttrLines({"Rotation=A"}));
  EXPECT_EQ(fForm->sgOther->rowCount(), 0);
}

TEST_F(AttributeEditor, ValuesTheControlsCannotShowAreKeptUntilChanged) {
  // Fixes the clock, because a date or time that cannot be read is shown as the current one: here
  // 2025-06-07 and 08:09:10.
  Instance->Now = EncodeDate(2025, 6, 7) + EncodeTime(8, 9, 10, 0);
  Open(kEveryKind);
  // Each text is beyond its control: Gold is not among A, B and C, oui is no known check word,
  // there is no month 13 and no hour 25, and yesterday is not a date at all.
  const AttrLines raw = {"Rotation=Gold", "Explicit=oui", "Released=2024-13-45", "Start=25:61:00", "Recorded=yesterday"};
  fForm->SetValues(StringsOf(raw));
  // Shown as the controls can: no entry, unchecked, the clock's date and time.
  EXPECT_EQ(static_cast<QComboBox*>(Info("Rotation").EditControl)->currentIndex(), -1);
  EXPECT_FALSE(Info("Explicit").Check->isChecked());
  EXPECT_EQ(Info("Released").DateEdit->date(), QDate(2025, 6, 7));
  EXPECT_EQ(Info("Recorded").TimeEdit->time(), QTime(8, 9, 10));
  EXPECT_EQ(LinesOf(fForm->GetValues()), raw);

  // What the user changes counts.
  static_cast<QComboBox*>(Info("Rotation").EditControl)->setCurrentIndex(2);
  Info("Explicit").Check->setChecked(true);
  Info("Released").DateEdit->setDate(QDate(2024, 1, 2));
  Info("Start").TimeEdit->setTime(QTime(1, 2, 3));
  // Unchecking is a change like any other: Recorded drops out of the result instead of going back
  // to "yesterday", so four lines remain of five.
  Info("Recorded").Check->setChecked(false);
  EXPECT_EQ(LinesOf(fForm->GetValues()),
            AttrLines({"Rotation=C", "Explicit=yes", "Released=2024-01-02", "Start=01:02:03"}));

  // A new SetValues starts over: the raw texts count again until touched.
  fForm->SetValues(StringsOf(raw));
  EXPECT_EQ(LinesOf(fForm->GetValues()), raw);
}

// The second Genre is a list that offers only Jazz. It neither takes the value nor adds a line of
// its own, so one pair in gives one pair out.
TEST_F(AttributeEditor, DuplicateNamesGiveTheValueToTheFirst) {
  Open({{"Genre", akSingleLine, {}}, {"Genre", akDropDownList, {"Jazz"}}});
  fForm->SetValues(StringsOf({"Genre=Soul"}));
  EXPECT_EQ(static_cast<QLineEdit*>(fForm->Attributes()[0].EditControl)->text(), "Soul");
  EXPECT_EQ(LinesOf(fForm->GetValues()), AttrLines({"Genre=Soul"}));
}

TEST_F(AttributeEditor, ControlsSitInTheLabelAndControlColumns) {
  // Sixty wide letters need more room than a label may have, so the widest label ends exactly at
  // kMaxLabelWidth. That makes the left edge of the control column a constant the test can
  // compute.
  const std::string longName(60, 'W');
  Open({{"ID", akSingleLine, {}},
        {longName, akDateTime, {}},
        {"Mood", akDropDown, {"calm"}},
        {"Notes", akMultiLine, {}},
        {"Day", akDate, {}}});
  int widest = 0;
  for (const gui::TAttributeInfo& info : fForm->Attributes()) {
    EXPECT_EQ(info.NameLabel->x(), 8);
    EXPECT_LE(info.NameLabel->width(), TEditAttributesForm::kMaxLabelWidth);
    widest = std::max(widest, info.NameLabel->width());
  }
  EXPECT_EQ(widest, TEditAttributesForm::kMaxLabelWidth);
  const int left = TEditAttributesForm::kMaxLabelWidth + TEditAttributesForm::kLabelGap;
  for (const gui::TAttributeInfo& info : fForm->Attributes()) {
    EXPECT_EQ(info.EditControl->x(), left) << info.Name;
    // Controls of fixed width are 100 wide; the others stretch to 8 pixels before the right edge
    // of the panel.
    if (info.FixedWidth)
      EXPECT_EQ(info.EditControl->width(), 100) << info.Name;
    else
      EXPECT_EQ(info.EditControl->width(), TEditAttributesForm::kPanelWidth - left - 8) << info.Name;
  }
  const gui::TAttributeInfo& dateTime = fForm->Attributes()[1];
  ASSERT_NE(dateTime.EditControl2, nullptr);
  // The time edit stands in the same row, after the 100 pixels of the date edit and a gap of 8.
  EXPECT_EQ(dateTime.EditControl2->x(), left + 108);
  EXPECT_EQ(dateTime.EditControl2->y(), dateTime.EditControl->y());
  // Rows go down by 21 + 8, the memo by 100 + 8.
  EXPECT_EQ(fForm->Attributes()[1].EditControl->y(), 8 + 29);
  // Above the fifth attribute lie the top margin of 8, three single rows of 29 and the memo of
  // 108, which gives 203. The fifth row itself adds 29, so the panel is 232 high.
  EXPECT_EQ(fForm->Attributes()[4].EditControl->y(), 8 + 3 * 29 + 108);
  EXPECT_EQ(fForm->pnlAttributes->height(), 8 + 4 * 29 + 108);
  EXPECT_EQ(fForm->lblNoAttributes, nullptr);
}

TEST_F(AttributeEditor, WithoutStandardAttributesOnlyTheGridEdits) {
  Open({});
  ASSERT_NE(fForm->lblNoAttributes, nullptr);
  EXPECT_EQ(fForm->lblNoAttributes->text(), "No standard attributes have been defined in the configuration.");
  EXPECT_TRUE(fForm->Attributes().empty());
  fForm->SetValues(StringsOf({"Genre=Soul", "Year=1971"}));
  EXPECT_EQ(fForm->sgOther->rowCount(), 2);
  fForm->sgOther->item(1, 1)->setText("1972");
  // The new row goes to the end, index 2, and must already have its cell items, since the next
  // lines write to them directly.
  fForm->btnAddRow->click();
  fForm->sgOther->item(2, 0)->setText("Label");
  fForm->sgOther->item(2, 1)->setText("Stax");
  // Current cell and selection both point to row 0, so the button removes Genre and the rows below
  // move up.
  fForm->sgOther->setCurrentCell(0, 0);
  fForm->sgOther->selectRow(0);
  fForm->btnDeleteRow->click();
  EXPECT_EQ(LinesOf(fForm->GetValues()), AttrLines({"Year=1972", "Label=Stax"}));
}

// Label and Producer are no standard attributes here, so the picture shows the grid filled as well
// as the controls.
TEST_F(AttributeEditor, Screenshot) {
  Open({{"Genre", akSingleLine, {}},
        {"Rotation", akDropDownList, {"A", "B", "C"}},
        {"Explicit", akCheck, {}},
        {"Recorded", akDateTime, {}}});
  fForm->SetValues(StringsOf({"Genre=Soul", "Rotation=B", "Explicit=yes", "Recorded=2024-02-29T23:59:59",
                              "Label=Stax", "Producer=Isaac Hayes"}));
  Screenshot(fForm.get(), "edit_attributes.png");
}

// The check word in the user's language, with a German catalogue.
class AttributeEditorGerman : public test::TGermanCatalogue {
 protected:
  // The catalogue is loaded first, so that it is in place when the form asks for its texts. This
  // fixture does not derive from TActionGuiTest and therefore creates the Qt application and the
  // instance itself.
  void SetUp() override {
    TGermanCatalogue::SetUp();
    test::EnsureQtApplication();
    Fixture = std::make_unique<test::TTemplateInstance>();
  }
  void TearDown() override {
    Fixture.reset();
    TGermanCatalogue::TearDown();
  }
  std::unique_ptr<test::TTemplateInstance> Fixture;
};

TEST_F(AttributeEditorGerman, ChecksAreReadInBothLanguagesAndWrittenTranslated) {
  // The form is local to the test, so it is gone before TearDown releases the instance it was
  // built on.
  std::unique_ptr<TEditAttributesForm> form(gui::MakeForm<TEditAttributesForm>(
      nullptr, AttributeList(Fixture->Data(), {{"Explicit", akCheck, {}}}), Fixture->Data()));
  EXPECT_EQ(form->Attributes()[0].Check->text(), "ja");
  // All three stored forms mean checked and come back as the word of the current language. The
  // unknown "oui" below is not turned into a word but returned as it was.
  for (const char* stored : {"1", "yes", "ja"}) {
    form->SetValues(StringsOf({std::string("Explicit=") + stored}));
    EXPECT_EQ(LinesOf(form->GetValues()), AttrLines({"Explicit=ja"})) << stored;
  }
  form->SetValues(StringsOf({"Explicit=oui"}));
  EXPECT_EQ(LinesOf(form->GetValues()), AttrLines({"Explicit=oui"}));
}

}  // namespace
}  // namespace tarvok
