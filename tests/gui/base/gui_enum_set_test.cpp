// Tests of the check-list binding of enumeration sets.
#include "gui/base/gui_enum_set.h"

#include <gtest/gtest.h>

#include <QListWidget>

#include <string>

#include "gui/base/config_gui_fixtures.h"

namespace tarvok {

// Cyan has no caption: its line shows its key.
TARVOK_ENUM(TTestColour, "tc", (tcRed, tcGreen, tcBlue, tcCyan), "Red", "Green", "Blue");
using TTestColours = TSet<TTestColour>;

namespace {

using TColourList = gui::TGUIEnumSet<TTestColours>;

// The lines as "caption+" (checked) or "caption-".
std::string Lines(QListWidget& iList) {
  std::string s;
  for (int i = 0; i < iList.count(); ++i)
    s +=
        (i ? " " : "") + iList.item(i)->text().toStdString() + (iList.item(i)->checkState() == Qt::Checked ? "+" : "-");
  return s;
}

class GuiEnumSet : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureQtApplication(); }
};

TEST_F(GuiEnumSet, ShowsEveryMemberAndReadsTheTicksBack) {
  QListWidget list;
  TColourList::ToCheckListBox(&list, {tcGreen, tcCyan});
  EXPECT_EQ(Lines(list), "Red- Green+ Blue- Cyan+");
  list.item(0)->setCheckState(Qt::Checked);
  list.item(3)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(TColourList::FromCheckListBox(&list), (TTestColours{tcRed, tcGreen}));
}

// Line k belongs to the k-th member of the filter; members outside it are never read as set.
TEST_F(GuiEnumSet, FilteredListPairsLinesWithTheFilterMembers) {
  QListWidget list;
  const TTestColours filter{tcGreen, tcCyan};
  TColourList::ToCheckListBoxFiltered(&list, TTestColours::All(), filter);
  EXPECT_EQ(Lines(list), "Green+ Cyan+");
  list.item(0)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(TColourList::FromCheckListBoxFiltered(&list, filter), TTestColours{tcCyan});
}

// A filled list is only re-checked, never rebuilt; a list shorter than the members reads the
// missing ones as unchecked.
TEST_F(GuiEnumSet, FilledListIsOnlyRechecked) {
  QListWidget list;
  TColourList::ToCheckListBox(&list, TTestColours::All());
  list.item(1)->setText("Verde");
  TColourList::ToCheckListBox(&list, {tcBlue});
  EXPECT_EQ(Lines(list), "Red- Verde- Blue+ Cyan-");

  delete list.takeItem(3);
  TColourList::ToCheckListBox(&list, TTestColours::All());
  EXPECT_EQ(TColourList::FromCheckListBox(&list), (TTestColours{tcRed, tcGreen, tcBlue}));
}

}  // namespace
}  // namespace tarvok
