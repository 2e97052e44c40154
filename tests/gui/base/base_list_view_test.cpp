// Tests of the list view's rows following a base list through its change notifications.
#include "gui/base/base_list_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QItemSelectionModel>

#include <functional>
#include <string>
#include <vector>

#include "classes/test_instance.h"
#include "gui_fixture.h"
#include "platform/exceptions.h"

namespace tarvok::gui {
namespace {

// Checks a list view by comparing the rows it shows with the names in the list it was given.
// TNameView shows a TNamed item's name in a single column, ShownNames reads those rows back
// through the view's model, and Names reads the same names straight from the list. A test fills a
// list with ListOf, hands it to SetList, changes it, and expects both readings to agree. Rows may
// follow a change only once events run, so two of the tests pump the event loop until they match.
class TNamed : public TInterfacedObject {
 public:
  explicit TNamed(std::string iName) : Name(std::move(iName)) {}
  std::string Name;
};

class TNameView : public TBaseListTreeView {
 public:
  explicit TNameView(const TRef<IInstanceData>& iInstance) : TBaseListTreeView(nullptr, iInstance) {
    AddColumn("Name", 100);
  }

 protected:
  // Answers only Qt::DisplayRole; other roles get an invalid QVariant. The column is ignored
  // because the view has just one.
  QVariant ItemData(const TRef<IInterface>& iItem, int, int iRole) const override {
    auto* named = dynamic_cast<TNamed*>(iItem.Get());
    if (iRole != Qt::DisplayRole || !named) return QVariant();
    return QString::fromStdString(named->Name);
  }
};

TRef<IInterface> Item(const std::string& iName) { return TRef<IInterface>(MakeRef<TNamed>(iName).Get()); }

// The cast result is used unchecked, so a list read through here must hold only TNamed items.
std::string NameOf(const TRef<IInterface>& iItem) { return dynamic_cast<TNamed*>(iItem.Get())->Name; }

// The names in the view's rows, top to bottom.
std::vector<std::string> ShownNames(const TNameView& iView) {
  std::vector<std::string> rows;
  // data() without an argument asks for Qt::DisplayRole, the one role ItemData answers.
  for (int row = 0; row < iView.model()->rowCount(); ++row)
    rows.push_back(iView.model()->index(row, 0).data().toString().toStdString());
  return rows;
}

std::vector<std::string> Names(const TRef<IBaseList>& iList) {
  std::vector<std::string> names;
  for (int i = 0; i < iList->GetCount(); ++i) names.push_back(NameOf(iList->GetListItem(i)));
  return names;
}

class BaseListView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // Views and lists are locals of the test bodies, so they are gone before the dispatcher stops.
  void TearDown() override { fInstance->StopDispatcher(); }

  TRef<IBaseList> ListOf(const std::vector<std::string>& iNames) {
    TRef<IBaseList> list(MakeRef<TBaseList>(TRef<IInstanceData>(fInstance.Get())).Get());
    for (const std::string& name : iNames) list->Add(Item(name));
    return list;
  }

  TRef<test::TTestInstance> fInstance = MakeRef<test::TTestInstance>();
};

// Row 3, "d", is selected because no case but "clear" removes it, while most shift it: inserting
// at 2 puts it in row 4, deleting row 1 puts it in row 2. The selection has to follow the item,
// not the row number.
TEST_F(BaseListView, RowsFollowEveryKindOfChangeAndKeptRowsStaySelected) {
  struct TCase {
    const char* name;
    std::function<void(const TRef<IBaseList>&)> change;
  };
  const std::vector<TCase> cases = {
      {"append", [](const TRef<IBaseList>& l) { l->Add(Item("f")); }},
      {"insert in the middle", [](const TRef<IBaseList>& l) { l->Insert(2, Item("x")); }},
      {"delete in the middle", [](const TRef<IBaseList>& l) { l->Delete(1); }},
      {"drop the first, append two",
       [](const TRef<IBaseList>& l) {
         // Starting from a to e, the bracketed changes leave b, c, d, e, f, g, with "d" now in row
         // 2.
         l->BeginUpdate();
         l->Delete(0);
         l->Add(Item("f"));
         l->Add(Item("g"));
         l->EndUpdate();
       }},
      {"the same item twice", [](const TRef<IBaseList>& l) { l->Add(l->GetListItem(0)); }},
      {"move", [](const TRef<IBaseList>& l) { l->Move(4, 0); }},
      {"clear", [](const TRef<IBaseList>& l) { l->Clear(); }},
  };
  for (const TCase& c : cases) {
    TRef<IBaseList> list = ListOf({"a", "b", "c", "d", "e"});
    TNameView view(TRef<IInstanceData>(fInstance.Get()));
    view.SetList(list);
    ASSERT_EQ(ShownNames(view), Names(list));
    view.selectionModel()->select(view.model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    c.change(list);
    // Read from the list after the change, so a case needs no hand-written result.
    const std::vector<std::string> expected = Names(list);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return ShownNames(view) == expected; })) << c.name;
    TRef<IBaseList> selection = view.GetSelection();
    // After "clear" there is no "d" left, and after "move" the selection is left unchecked. The
    // std::string makes this a comparison of text, not of pointers.
    const bool dStays = std::string(c.name) != "clear" && std::string(c.name) != "move";
    if (dStays) {
      ASSERT_EQ(selection->GetCount(), 1) << c.name;
      EXPECT_EQ(NameOf(selection->GetListItem(0)), "d") << c.name;
    }
  }
}

TEST_F(BaseListView, ALongListShowsAtOnceAndEndsAsTheListIsWhateverHappensMeanwhile) {
  // A list of many thousand entries reaches an empty view in parts; a change, another list or a
  // sync asked for while it fills leaves exactly the list's rows, and no part comes after.
  struct TCase {
    const char* name;
    std::function<void(TNameView&, TRef<IBaseList>&)> meanwhile;
  };
  const std::vector<TCase> cases = {
      {"nothing", [](TNameView&, TRef<IBaseList>&) {}},
      {"entries removed at the front and one appended",
       [](TNameView&, TRef<IBaseList>& l) {
         l->BeginUpdate();
         // Both calls take index 0, so n0 and n1 go; with "new" appended, 39999 entries remain.
         l->Delete(0);
         l->Delete(0);
         l->Add(Item("new"));
         l->EndUpdate();
       }},
      {"another list shown",
       [this](TNameView& v, TRef<IBaseList>& l) {
         // l refers to the test's own variable, so the expected names below come from the new
         // list.
         l = ListOf({"x", "y"});
         v.SetList(l);
       }},
      {"a sync asked for", [](TNameView& v, TRef<IBaseList>&) { v.Resync(); }},
  };
  std::vector<std::string> names;
  for (int i = 0; i < 40000; ++i) names.push_back("n" + std::to_string(i));
  for (const TCase& c : cases) {
    TRef<IBaseList> list = ListOf(names);
    TNameView view(TRef<IInstanceData>(fInstance.Get()));
    view.SetList(list);
    // No events have been pumped yet, so these rows come from SetList itself.
    EXPECT_GT(view.model()->rowCount(), 0) << c.name;
    c.meanwhile(view, list);
    const std::vector<std::string> expected = Names(list);
    const auto shown = [&] {
      // The cheap count check comes first and spares reading up to 40000 rows while the view is
      // still filling.
      return view.model()->rowCount() == static_cast<int>(expected.size()) && ShownNames(view) == expected;
    };
    ASSERT_TRUE(test::ProcessEventsUntil(shown)) << c.name;
    // Gives a late part the chance to arrive; extra rows would make the second check fail.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(shown()) << c.name;
  }
}

TEST_F(BaseListView, SelectionAndDeletionWithoutAndWithAList) {
  TNameView view(TRef<IInstanceData>(fInstance.Get()));
  EXPECT_THROW(view.GetSelection(), EMessage);
  EXPECT_FALSE(view.DeleteItem()->isEnabled());

  TRef<IBaseList> list = ListOf({"a", "b", "c", "d"});
  view.SetList(list);
  // Selected bottom row first, so that "b", "d" below proves list order rather than selection
  // order.
  for (int row : {3, 1})
    view.selectionModel()->select(view.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_TRUE(view.DeleteItem()->isEnabled());
  TRef<IBaseList> removed = view.DeleteSelected();
  EXPECT_EQ(Names(removed), (std::vector<std::string>{"b", "d"})) << "in list order";
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "c"}));
  // Compared at once, without pumping events in between as the tests above do.
  EXPECT_EQ(ShownNames(view), Names(list));

  view.SetReadOnly(true);
  EXPECT_FALSE(view.DeleteItem()->isVisible());
}

}  // namespace
}  // namespace tarvok::gui
