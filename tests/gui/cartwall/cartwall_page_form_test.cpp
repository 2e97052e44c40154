// Tests of the page dialog's NEXT sequence: what the two lists show for stored sequences (gone and
// repeated carts), the drops between and within them, carts told apart by more than their caption,
// OK, Apply and Cancel, and a screenshot.
#include "gui/cartwall/cartwall_page_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "cartwall_gui_fixtures.h"

namespace tarvok {
namespace {

using gui::TEditCartwallPageForm;
using PageStrings = std::vector<std::string>;

// Drives the page dialog against a real engine page holding four carts, comparing what its two
// lists show with what the page stores. Each test writes a sequence to the page, opens the dialog,
// moves entries by calling its drop handler directly, and then presses buttons. The lists are
// compared by caption and the page by ID, so a mix-up between the two shows. The sequence has to
// be stored before the dialog is opened.
class CartwallPageForm : public test::TCartwallGuiTest {
 protected:
  void SetUp() override {
    TCartwallGuiTest::SetUp();
    // The caption is the ID in upper case: 'b' - 'a' + 'A' gives "B". Upper case in expectations
    // therefore means list text, lower case stored IDs.
    for (const char* id : {"a", "b", "c", "d"}) AddCart(std::string(1, static_cast<char>(id[0] - 'a' + 'A')), id);
  }
  void TearDown() override {
    // The dialog holds the page, so it goes before the base class releases the page and waits for
    // loads.
    fForm.reset();
    TCartwallGuiTest::TearDown();
  }

  TEditCartwallPageForm* Open() {
    // Replaces the previous dialog, so a pointer from an earlier call dangles afterwards.
    fForm.reset(gui::MakeForm<TEditCartwallPageForm>(nullptr, TRef<ICartwallPageControl>(Page.Get()), Data()));
    fForm->show();
    // DropPoint measures row rectangles and the viewport, which need the shown, laid-out form.
    QApplication::processEvents();
    return fForm.get();
  }
  void SetSequence(const PageStrings& iIDs) {
    TRef<IStrings> sequence = NewStrings();
    for (const std::string& id : iIDs) sequence->Add(id);
    Page->SetSequence(sequence);
  }
  // Reads the page and not the dialog, so drops that were not applied do not appear here.
  PageStrings Sequence() const {
    PageStrings ids;
    TRef<IStrings> sequence = Page->GetSequence();
    for (int i = 0; i < sequence->GetCount(); ++i) ids.push_back(sequence->GetItem(i));
    return ids;
  }
  static PageStrings Texts(QListWidget* iList) {
    PageStrings texts;
    for (int i = 0; i < iList->count(); ++i) texts.push_back(iList->item(i)->text().toStdString());
    return texts;
  }
  // Where a drop on row iRow of iList lands; -1: the empty space below the last row.
  static QPoint DropPoint(QListWidget* iList, int iRow) {
    if (iRow >= 0) return iList->visualItemRect(iList->item(iRow)).center();
    // Three pixels above the bottom edge; this is empty space only while the rows do not fill the
    // list.
    return {4, iList->viewport()->height() - 3};
  }
  // Drags the entry at iFromRow of iFrom onto iRow of iTo.
  void Drop(QListWidget* iFrom, int iFromRow, QListWidget* iTo, int iRow) {
    // DropOn receives no source row, so the current row of the source list tells it which entry
    // moves.
    iFrom->setCurrentRow(iFromRow);
    fForm->DropOn(iTo, iFrom, DropPoint(iTo, iRow));
  }

  std::unique_ptr<TEditCartwallPageForm> fForm;
};

TEST_F(CartwallPageForm, ShowsTheStoredSequenceInItsOrderAndApplyKeepsOnlyCartsThatExist) {
  struct TCase {
    PageStrings stored;
    PageStrings shown, available, applied;
  };
  const TCase cases[] = {
      {{"c", "a"}, {"C", "A"}, {"B", "D"}, {"c", "a"}},
      {{}, {}, {"A", "B", "C", "D"}, {}},
      // A cart removed from the page, an ID that never named one, a cart named twice.
      {{"c", "gone", "a", "c", ""}, {"C", "A"}, {"B", "D"}, {"c", "a"}},
      {{"d", "c", "b", "a"}, {"D", "C", "B", "A"}, {}, {"d", "c", "b", "a"}},
  };
  for (const TCase& c : cases) {
    SetSequence(c.stored);
    TEditCartwallPageForm* form = Open();
    EXPECT_EQ(Texts(form->SequenceList()), c.shown);
    EXPECT_EQ(Texts(form->AvailableList()), c.available);
    // Applied without any edit: {c, gone, a, c, ""} is stored back as {c, a}, the first of the
    // repeated carts keeping its place.
    form->ApplyButton()->click();
    EXPECT_EQ(Sequence(), c.applied);
  }
}

TEST_F(CartwallPageForm, DropsMoveEntriesWhereTheMouseIsOrToTheEnd) {
  enum TList { Seq, Avail };
  struct TCase {
    const char* what;
    TList from;
    int fromRow;
    TList to;
    int toRow;  // -1: below the last entry
    PageStrings applied, available;
  };
  // Before each drop: sequence C, A, D; available B.
  const TCase cases[] = {
      {"available onto an entry", Avail, 0, Seq, 1, {"c", "b", "a", "d"}, {}},
      {"available below the last", Avail, 0, Seq, -1, {"c", "a", "d", "b"}, {}},
      {"within the sequence down onto an entry", Seq, 0, Seq, 1, {"a", "c", "d"}, {"B"}},
      {"within the sequence up onto an entry", Seq, 2, Seq, 0, {"d", "c", "a"}, {"B"}},
      {"within the sequence below the last", Seq, 0, Seq, -1, {"a", "d", "c"}, {"B"}},
      {"onto itself", Seq, 1, Seq, 1, {"c", "a", "d"}, {"B"}},
      {"sequence to available", Seq, 0, Avail, 0, {"a", "d"}, {"B", "C"}},
      {"within the available list: refused", Avail, 0, Avail, -1, {"c", "a", "d"}, {"B"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetSequence({"c", "a", "d"});
    TEditCartwallPageForm* form = Open();
    // Indexed by TList, so the order must match the enum.
    QListWidget* lists[] = {form->SequenceList(), form->AvailableList()};
    Drop(lists[c.from], c.fromRow, lists[c.to], c.toRow);
    EXPECT_EQ(Texts(form->AvailableList()), c.available);
    form->ApplyButton()->click();
    EXPECT_EQ(Sequence(), c.applied);
  }
  EXPECT_TRUE(fForm->AcceptsDrop(fForm->AvailableList(), fForm->SequenceList()));
  EXPECT_FALSE(fForm->AcceptsDrop(fForm->AvailableList(), fForm->AvailableList()));
  EXPECT_FALSE(fForm->AcceptsDrop(fForm->SequenceList(), nullptr));
}

TEST_F(CartwallPageForm, CartsWithTheSameCaptionKeepTheirOwnIDs) {
  AddCart("Jingle", "j1");
  AddCart("Jingle", "j2");
  SetSequence({"j2"});
  TEditCartwallPageForm* form = Open();
  // Stops the test on a mismatch, as the next drop needs j1 at row 4; j2 is already in the
  // sequence.
  ASSERT_EQ(Texts(form->AvailableList()), (PageStrings{"A", "B", "C", "D", "Jingle"}));
  Drop(form->AvailableList(), 4, form->SequenceList(), -1);
  // The sequence was j2, j1 and becomes j1, j2. The captions look the same either way, so only the
  // applied IDs prove the move.
  Drop(form->SequenceList(), 1, form->SequenceList(), 0);
  EXPECT_EQ(Texts(form->SequenceList()), (PageStrings{"Jingle", "Jingle"}));
  form->ApplyButton()->click();
  EXPECT_EQ(Sequence(), (PageStrings{"j1", "j2"}));
}

TEST_F(CartwallPageForm, CancelStoresNothingFurtherAndOkApplies) {
  SetSequence({"c", "a"});
  TEditCartwallPageForm* form = Open();
  Drop(form->AvailableList(), 0, form->SequenceList(), 0);
  form->CancelButton()->click();
  // The closed dialog is still owned by fForm, so its result can be read.
  EXPECT_EQ(form->result(), QDialog::Rejected);
  EXPECT_EQ(Sequence(), (PageStrings{"c", "a"}));

  form = Open();
  Drop(form->AvailableList(), 0, form->SequenceList(), 0);
  form->ApplyButton()->click();
  // Takes B out again after Apply; Cancel drops this change but keeps the applied b, c, a.
  Drop(form->SequenceList(), 0, form->AvailableList(), -1);
  form->CancelButton()->click();
  EXPECT_EQ(Sequence(), (PageStrings{"b", "c", "a"}));

  form = Open();
  // Starts from the b, c, a stored above, so row 2 is A.
  Drop(form->SequenceList(), 2, form->AvailableList(), -1);
  form->OkButton()->click();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(Sequence(), (PageStrings{"b", "c"}));
}

TEST_F(CartwallPageForm, Screenshot) {
  SetSequence({"c", "a"});
  TEditCartwallPageForm* form = Open();
  form->SequenceList()->setCurrentRow(0);
  Screenshot(form, "cartwall_page_form.png");
}

}  // namespace
}  // namespace tarvok
