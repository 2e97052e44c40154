// Tests of the combo-box cell editors on a tree view over a small model: what the box shows for a
// cell whose text is or is not offered, what Enter writes through the model's setData and what
// Escape leaves, free typing without offered values, and the drop-down's rows and width.
#include "gui/base/combo_box_edit_link.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "gui_fixture.h"

namespace tarvok {
namespace {

using gui::TComboBoxEditLink;
using gui::TComboListBoxEditLink;
using gui::TEditLinkComboBox;

// A model that counts the texts written to it.
class TCountingModel : public QStandardItemModel {
 public:
  using QStandardItemModel::QStandardItemModel;
  bool setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) override {
    if (iRole == Qt::EditRole) Written << iValue.toString();
    return QStandardItemModel::setData(iIndex, iValue, iRole);
  }
  QStringList Written;
};

class ComboBoxEditLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }

  // A view of one column, rows "Rock" and "Blues", with iDelegate as its editor.
  void MakeView(QStyledItemDelegate* iDelegate) {
    fModel = std::make_unique<TCountingModel>(0, 1);
    for (const char* text : {"Rock", "Blues"}) fModel->appendRow(new QStandardItem(QString::fromLatin1(text)));
    fView = std::make_unique<QTreeView>();
    fView->setModel(fModel.get());
    fView->setItemDelegate(iDelegate);
    iDelegate->setParent(fView.get());
    fView->resize(300, 200);
    fView->show();
    QApplication::processEvents();
  }
  // Starts editing row iRow; the box placed over the cell.
  TEditLinkComboBox* Edit(int iRow) {
    const QModelIndex index = fModel->index(iRow, 0);
    fView->setCurrentIndex(index);
    fView->edit(index);
    QApplication::processEvents();
    return qobject_cast<TEditLinkComboBox*>(fView->indexWidget(index));
  }
  // The widget that has the keys: the line edit of an editable box, else the box.
  static QWidget* KeyTarget(TEditLinkComboBox* iBox) {
    return iBox->lineEdit() ? static_cast<QWidget*>(iBox->lineEdit()) : static_cast<QWidget*>(iBox);
  }
  void Press(TEditLinkComboBox* iBox, Qt::Key iKey) {
    QTest::keyClick(KeyTarget(iBox), iKey);
    QApplication::processEvents();
  }
  QString Cell(int iRow) const { return fModel->index(iRow, 0).data().toString(); }
  // Whether an editor is still open over the current cell.
  bool Editing() const { return fView->indexWidget(fView->currentIndex()) != nullptr; }

  static TRef<IStrings> Genres() {
    TRef<IStrings> values = NewStrings();
    for (const char* genre : {"Jazz", "Rock", "Pop"}) values->Add(genre);
    return values;
  }

  std::unique_ptr<TCountingModel> fModel;
  std::unique_ptr<QTreeView> fView;
};

TEST_F(ComboBoxEditLink, TheBoxStartsWithTheCellText) {
  struct Case {
    bool list;
    int row;
    const char* text;  // what the box shows
    int index;         // the selected offer
  };
  const Case cases[] = {
      {false, 0, "Rock", 1},
      {false, 1, "Blues", -1},  // not offered: shown all the same
      {true, 0, "Rock", 1},
      {true, 1, "", -1},  // not offered: nothing selected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.list ? "list" : "plain") << " row " << c.row);
    MakeView(c.list ? new TComboListBoxEditLink(Genres()) : new TComboBoxEditLink(Genres()));
    TEditLinkComboBox* box = Edit(c.row);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->isEditable(), !c.list);
    EXPECT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentText(), c.text);
    EXPECT_EQ(box->currentIndex(), c.index);
    EXPECT_EQ(box->maxVisibleItems(), 24);
  }
}

TEST_F(ComboBoxEditLink, EnterWritesTheBoxTextAndEscapeLeavesTheCell) {
  MakeView(new TComboBoxEditLink(Genres()));
  TEditLinkComboBox* box = Edit(1);
  box->setCurrentIndex(0);
  Press(box, Qt::Key_Escape);
  EXPECT_FALSE(Editing());
  EXPECT_EQ(Cell(1), "Blues");
  EXPECT_TRUE(fModel->Written.isEmpty());

  box = Edit(1);
  box->setCurrentIndex(2);
  Press(box, Qt::Key_Return);
  EXPECT_FALSE(Editing());
  EXPECT_EQ(Cell(1), "Pop");
  EXPECT_EQ(fModel->Written, QStringList{"Pop"});

  // A typed text that is not offered is written as typed.
  box = Edit(0);
  QTest::keyClicks(box->lineEdit(), "Drum & Bass");
  Press(box, Qt::Key_Enter);
  EXPECT_EQ(Cell(0), "Drum & Bass");
}

TEST_F(ComboBoxEditLink, ListVariantWritesAnEmptyTextWhenNothingIsChosen) {
  MakeView(new TComboListBoxEditLink(Genres()));
  TEditLinkComboBox* box = Edit(1);
  Press(box, Qt::Key_Return);
  EXPECT_FALSE(Editing());
  EXPECT_EQ(Cell(1), "");
  EXPECT_EQ(fModel->Written, QStringList{""});

  box = Edit(0);
  box->setCurrentIndex(0);
  Press(box, Qt::Key_Escape);
  EXPECT_EQ(Cell(0), "Rock");
  box = Edit(0);
  box->setCurrentIndex(0);
  Press(box, Qt::Key_Return);
  EXPECT_EQ(Cell(0), "Jazz");
}

TEST_F(ComboBoxEditLink, WithoutOfferedValuesTheDropDownIsEmptyAndTypingWorks) {
  MakeView(new TComboBoxEditLink(nullptr));
  TEditLinkComboBox* box = Edit(0);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->count(), 0);
  EXPECT_EQ(box->currentText(), "Rock");
  QTest::keyClicks(box->lineEdit(), "Free text");
  Press(box, Qt::Key_Return);
  EXPECT_EQ(Cell(0), "Free text");
}

TEST_F(ComboBoxEditLink, TheDropDownOpensThreeHundredPixelsWide) {
  MakeView(new TComboBoxEditLink(Genres()));
  TEditLinkComboBox* box = Edit(0);
  ASSERT_NE(box, nullptr);
  box->showPopup();
  QApplication::processEvents();
  EXPECT_EQ(box->view()->width(), 300);
  box->hidePopup();
}

}  // namespace
}  // namespace tarvok
