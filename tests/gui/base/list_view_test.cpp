// Tests of the persistent and configuration object list views: the clipboard, bad clipboard data,
// dragging within and between views, read-only views, and the check box bound to Enabled.
#include "gui/base/list_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config_gui_fixtures.h"
#include "list_page_fixtures.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

using gui::TDropMode;
using test::RowTexts;
using test::SelectRows;
using test::Titles;
using test::TTestItem;
using test::TTestList;
using test::TTestMetadata;
using test::TTitleView;
using testing::ElementsAre;
using testing::HasSubstr;
using Strings = std::vector<std::string>;

// List data is offered under this format and as plain text, but only this format is accepted for
// pasting.
const QString kPlaylistMime = "application/x-tarvok-playlist";

// Each test starts with a playlist of A to E shown in one view and an empty clipboard. Some tests
// call TearDown and SetUp themselves to start each case of a loop afresh, so both must work
// repeatedly within one test.
class ListView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  void SetUp() override {
    instance = MakeRef<test::TListInstance>();
    // Pasting creates items from the class name in the XML, so the class has to be registered with
    // the factory first.
    instance->Factory().RegisterClass(test::ITestItem::IID, CreateAdapter<TTestItem>(), 0);
    list = NewList({"A", "B", "C", "D", "E"});
    view = std::make_unique<TTitleView>(Instance());
    view->SetList(TRef<IBaseList>(list.Get()));
    // The clipboard is shared by the whole process; without this, the previous test's data would
    // enable Paste.
    QGuiApplication::clipboard()->clear();
  }
  void TearDown() override {
    // The hook may capture a test's local variables by reference, so it goes first. After it the
    // views are dropped before the list they show, and the dispatcher is stopped last, once
    // pending messages have been dealt with.
    gui::SetClipboardSetHook(nullptr);
    other.reset();
    view.reset();
    list = nullptr;
    test::Quiesce(instance->GetMessageDispatcher().Get());
    instance->StopDispatcher();
  }

  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(instance.Get()); }

  // A playlist of items with these titles; each entry's metadata notes "start of <title>".
  TRef<TTestList> NewList(const Strings& iTitles) {
    TRef<TTestList> result = MakeRef<TTestList>(Instance());
    for (const std::string& title : iTitles) {
      TRef<TTestItem> item = MakeRef<TTestItem>(Instance());
      item->Title = title;
      // The metadata belongs to the list entry, not to the item, so it can only be reached through
      // the index after the item was added.
      const int index = result->Add(TRef<IInterface>(item.Get()));
      Metadata(result, index)->SetStart("start of " + title);
    }
    return result;
  }
  // Gives null when the entry's metadata is missing or of another class; the callers follow the
  // pointer unchecked, so they must pass the index of an entry that has it.
  static TTestMetadata* Metadata(const TRef<TTestList>& iList, int iIndex) {
    return dynamic_cast<TTestMetadata*>(iList->GetListItemMetadata(iIndex).Get());
  }
  TRef<IBaseList> BaseList() { return TRef<IBaseList>(list.Get()); }
  static std::string ClipboardText(const QString& iFormat) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasFormat(iFormat) ? data->data(iFormat).toStdString() : std::string("<none>");
  }
  // Bypasses the view, so tests can offer XML that no copy would produce. The clipboard takes
  // ownership of the new data object.
  static void PutOnClipboard(const std::string& iXML) {
    QGuiApplication::clipboard()->setMimeData(gui::NewListMimeData(kPlaylistMime, iXML));
  }

  TRef<test::TListInstance> instance;
  TRef<TTestList> list;
  std::unique_ptr<TTitleView> view;
  std::unique_ptr<TTitleView> other;
  // Records the message boxes asked for and supplies their answers. SetUp does not touch it, so
  // loops reset it for each case.
  test::TDialogAnswers answers;
};

TEST_F(ListView, CopyThenPasteInsertsCopiesAtTheFocus) {
  SelectRows(*view, {0, 2});
  EXPECT_TRUE(view->CopyItem()->isEnabled());
  EXPECT_FALSE(view->PasteItem()->isEnabled()) << "nothing on the clipboard yet";
  view->CopyItem()->trigger();

  const std::string xml = ClipboardText(kPlaylistMime);
  EXPECT_THAT(xml, HasSubstr("<Playlist"));
  EXPECT_THAT(xml, HasSubstr("<Title>A</Title>"));
  EXPECT_THAT(xml, HasSubstr("start of C"));
  EXPECT_THAT(xml, testing::Not(HasSubstr("<Title>B</Title>")));
  EXPECT_EQ(ClipboardText("text/plain"), xml);
  EXPECT_TRUE(view->PasteItem()->isEnabled());

  // The focus on D decides the place: the copies of A and C go in at index 3, before D, so D and E
  // move to 5 and 6.
  view->setCurrentIndex(view->model()->index(3, 0));
  view->PasteItem()->trigger();
  EXPECT_EQ(Titles(BaseList()), (Strings{"A", "B", "C", "A", "C", "D", "E"}));
  EXPECT_EQ(RowTexts(*view), Titles(BaseList()));
  // Pairs an original's index with its copy's: A is at 0 and 3, C at 2 and 4. Both originals lie
  // before the insertion point, so their indexes have not shifted.
  for (auto [original, pasted] : {std::pair{0, 3}, std::pair{2, 4}}) {
    TRef<ISerializable> a = Supports<ISerializable>(list->GetListItem(original));
    TRef<ISerializable> b = Supports<ISerializable>(list->GetListItem(pasted));
    EXPECT_NE(a.Get(), b.Get()) << "a copy, not the item itself";
    EXPECT_TRUE(a->Equals(b));
    EXPECT_EQ(Metadata(list, pasted)->Start, Metadata(list, original)->Start);
  }
  EXPECT_EQ(Titles(view->GetSelection()), (Strings{"A", "C"})) << "the pasted rows are selected";
  EXPECT_TRUE(answers.Asked.empty());

  // The core's own copy of a list reaches the same clipboard in the same form.
  gui::InstallListClipboardWriter();
  // Copies the whole list, not a selection, which is why the clipboard is compared with the full
  // XML.
  list->CopyToClipboard();
  // The writer is set for the whole process, so it is taken out again before other tests run.
  SetListClipboardWriter(nullptr);
  EXPECT_EQ(ClipboardText(kPlaylistMime), list->GetXML(true));
  EXPECT_EQ(ClipboardText("text/plain"), list->GetXML(true));
}

TEST_F(ListView, CutRemovesTheItemsOnlyOnceTheClipboardHoldsThem) {
  for (bool clipboardTakesIt : {false, true}) {
    // GoogleTest calls SetUp once per test, so each round rebuilds the fixture; the first round
    // replaces the one GoogleTest made.
    TearDown();
    SetUp();
    answers.Reset(0);
    int countWhileCopying = -1;
    // Takes the place of the real write to the clipboard. It owns iData and must either hand it on
    // to the clipboard or delete it, and its result tells the view whether the clipboard took the
    // data.
    gui::SetClipboardSetHook([&](QMimeData* iData) {
      // Seen from inside the copy, the list must still hold all five items; a count of 3 would
      // mean B and D were removed before their data was stored.
      countWhileCopying = list->GetCount();
      if (clipboardTakesIt) {
        QGuiApplication::clipboard()->setMimeData(iData);
      } else {
        delete iData;
      }
      return clipboardTakesIt;
    });
    SelectRows(*view, {1, 3});
    view->CutItem()->trigger();
    EXPECT_EQ(countWhileCopying, 5) << "the data goes to the clipboard first";
    if (clipboardTakesIt) {
      EXPECT_EQ(Titles(BaseList()), (Strings{"A", "C", "E"}));
      EXPECT_THAT(ClipboardText(kPlaylistMime), HasSubstr("<Title>D</Title>"));
      EXPECT_TRUE(answers.Asked.empty());
    } else {
      // When the clipboard refuses, nothing may be lost: the list keeps B and D, and the user is
      // told with one error box.
      EXPECT_EQ(Titles(BaseList()), (Strings{"A", "B", "C", "D", "E"}));
      ASSERT_EQ(answers.Asked.size(), 1u);
      EXPECT_EQ(answers.Asked[0].Text, "Cannot open clipboard: error 16");
      EXPECT_EQ(answers.Asked[0].Type, gui::TMsgDlgType::Error);
    }
  }
}

TEST_F(ListView, BadListDataMakesPasteReportAnErrorAndLeavesTheList) {
  struct TCase {
    const char* xml;
    const char* error;
  };
  // Covers XML that breaks off, text that is no XML, an unregistered class and an item without a
  // class. In the last case a valid item comes before the bad one, and it must not be left in the
  // list either: a paste takes all the items or none.
  const TCase cases[] = {
      {"<Playlist><PlaylistItem Class=\"TestItem\" Title=\"X\">", ""},
      {"not XML at all", ""},
      {"<Playlist><PlaylistItem Class=\"Nope\"/></Playlist>", "Unknown class: Nope"},
      {"<Playlist><PlaylistItem Class=\"TestItem\" Title=\"X\"/><PlaylistItem/></Playlist>", "Unknown class: "},
  };
  for (const TCase& c : cases) {
    answers.Reset(0);
    PutOnClipboard(c.xml);
    // Whether Paste is enabled depends on the format on the clipboard, not on its content, so bad
    // data is only noticed when it is pasted.
    ASSERT_TRUE(view->PasteItem()->isEnabled()) << c.xml;
    view->setCurrentIndex(view->model()->index(1, 0));
    view->PasteItem()->trigger();
    ASSERT_EQ(answers.Asked.size(), 1u) << c.xml;
    EXPECT_EQ(answers.Asked[0].Type, gui::TMsgDlgType::Error) << c.xml;
    EXPECT_THAT(answers.Asked[0].Text, HasSubstr(c.error)) << c.xml;
    EXPECT_EQ(Titles(BaseList()), (Strings{"A", "B", "C", "D", "E"})) << c.xml;
  }

  // Text alone is never taken for list items.
  answers.Reset(0);
  QGuiApplication::clipboard()->setText("<Playlist><PlaylistItem Class=\"TestItem\" Title=\"X\"/></Playlist>");
  EXPECT_FALSE(view->PasteItem()->isEnabled());
  // The disabled menu item would swallow a trigger, so Paste is called directly to show that it
  // refuses by itself, and without an error box.
  view->Paste();
  EXPECT_EQ(list->GetCount(), 5);
  EXPECT_TRUE(answers.Asked.empty());
}

TEST_F(ListView, DraggingRowsWithinTheViewMovesThemInTheirOrder) {
  struct TCase {
    std::vector<int> selected;
    int target;  // -1: below the last row
    TDropMode mode;
    Strings expected;
  };
  // A drop on a row counts as above it: moving A and B onto D gives C, A, B, D, E, while dropping
  // them below D gives C, D, A, B, E. The last case selects E before B, yet they land as B, E,
  // because the list order decides. Some cases drop rows where they already are and must change
  // nothing.
  const std::vector<TCase> cases = {
      {{0, 1}, 3, TDropMode::OnNode, {"C", "A", "B", "D", "E"}},
      {{0, 1}, 3, TDropMode::Above, {"C", "A", "B", "D", "E"}},
      {{0, 1}, 3, TDropMode::Below, {"C", "D", "A", "B", "E"}},
      {{1, 3}, 0, TDropMode::Above, {"B", "D", "A", "C", "E"}},
      {{0, 2}, 4, TDropMode::Below, {"B", "D", "E", "A", "C"}},
      {{0, 2}, -1, TDropMode::Nowhere, {"B", "D", "E", "A", "C"}},
      {{3, 4}, -1, TDropMode::Nowhere, {"A", "B", "C", "D", "E"}},
      {{1}, 0, TDropMode::Below, {"A", "B", "C", "D", "E"}},
      {{2}, 1, TDropMode::Below, {"A", "B", "C", "D", "E"}},
      {{4, 1}, 2, TDropMode::OnNode, {"A", "B", "E", "C", "D"}},
  };
  for (const TCase& c : cases) {
    TearDown();
    SetUp();
    SelectRows(*view, c.selected);
    const QModelIndex target = c.target < 0 ? QModelIndex() : view->model()->index(c.target, 0);
    ASSERT_TRUE(view->DragOver(view.get(), target));
    view->DragDrop(view.get(), target, c.mode);
    EXPECT_EQ(Titles(BaseList()), c.expected) << c.target;
    EXPECT_EQ(RowTexts(*view), c.expected);
    // Compares each entry's metadata with the title now at that index, so an item that moved
    // without its metadata would be caught.
    for (int i = 0; i < list->GetCount(); ++i)
      EXPECT_EQ(Metadata(list, i)->Start, "start of " + test::TitleOf(list->GetListItem(i))) << "metadata moves along";
    EXPECT_EQ(view->GetSelection()->GetCount(), static_cast<int>(c.selected.size())) << "moved rows stay selected";
  }

  SelectRows(*view, {1, 2});
  // Rows cannot be dropped onto one of themselves, since the target is part of what moves.
  EXPECT_FALSE(view->DragOver(view.get(), view->model()->index(2, 0))) << "onto a selected row";
  EXPECT_TRUE(view->DragOver(view.get(), view->model()->index(3, 0)));
}

TEST_F(ListView, DraggingToAnotherViewInsertsCopies) {
  TRef<TTestList> second = NewList({"X", "Y"});
  other = std::make_unique<TTitleView>(Instance());
  other->SetList(TRef<IBaseList>(second.Get()));
  SelectRows(*view, {1, 3});

  ASSERT_TRUE(other->DragOver(view.get(), other->model()->index(1, 0)));
  // Dropping above Y puts the copies of B and D at indexes 1 and 2 of the second list. The checks
  // below use these indexes; index 1 is B in both lists, so different pointers there prove a copy
  // was made.
  other->DragDrop(view.get(), other->model()->index(1, 0), TDropMode::Above);
  EXPECT_EQ(Titles(TRef<IBaseList>(second.Get())), (Strings{"X", "B", "D", "Y"}));
  EXPECT_EQ(Titles(BaseList()), (Strings{"A", "B", "C", "D", "E"})) << "the source keeps its items";
  EXPECT_NE(second->GetListItem(1).Get(), list->GetListItem(1).Get());
  EXPECT_EQ(Metadata(second, 2)->Start, "start of D");

  // The drag source side.
  EXPECT_TRUE(view->HasDragData(test::ITestList::IID));
  EXPECT_FALSE(view->HasDragData(test::ITestDeviceList::IID));
  // EXPECT_THROW checks only the type. The inner catch checks the text and throws again, so the
  // outer check still sees the exception.
  EXPECT_THROW(
      {
        try {
          view->GetDragData(test::ITestDeviceList::IID);
        } catch (const EMessage& e) {
          EXPECT_STREQ(e.what(), "Invalid drag data requested");
          throw;
        }
      },
      EMessage);
  // The answer is 0 only while the view has rows selected and is asked about its own list; another
  // list, or an empty selection, gives -1.
  EXPECT_EQ(view->GetDragDataLevel(BaseList()), 0);
  EXPECT_EQ(view->GetDragDataLevel(TRef<IBaseList>(second.Get())), -1);
  view->selectionModel()->clearSelection();
  EXPECT_EQ(view->GetDragDataLevel(BaseList()), -1);

  // A view of another list kind offers nothing this one takes.
  TRef<test::TTestDeviceList> devices = MakeRef<test::TTestDeviceList>(Instance());
  gui::TConfigObjectListTreeView deviceView(nullptr, Instance(), false);
  deviceView.SetList(TRef<IBaseList>(devices.Get()));
  // The two views hold lists with different interface IDs, so the items of one cannot go into the
  // other. A drag without a source view is refused as well.
  EXPECT_FALSE(other->DragOver(&deviceView, QModelIndex()));
  EXPECT_FALSE(other->DragOver(nullptr, QModelIndex()));
}

TEST_F(ListView, ReadOnlyViewOffersNoCutPasteOrDrop) {
  // With valid data on the clipboard, Paste is enabled at first, so its later absence can only
  // come from the view being read-only.
  PutOnClipboard("<Playlist><PlaylistItem Class=\"TestItem\" Title=\"X\"/></Playlist>");
  EXPECT_FALSE(view->CopyItem()->isEnabled()) << "nothing selected";
  EXPECT_TRUE(view->PasteItem()->isEnabled());

  SelectRows(*view, {1});
  view->SetReadOnly(true);
  // Emitting the signal lets the menu be prepared as it is before opening, without a popup that
  // would wait for the user.
  emit view->PopupMenu()->aboutToShow();
  EXPECT_TRUE(view->CopyItem()->isVisible());
  EXPECT_TRUE(view->CopyItem()->isEnabled());
  EXPECT_FALSE(view->CutItem()->isVisible());
  EXPECT_FALSE(view->PasteItem()->isVisible());
  EXPECT_FALSE(view->PasteItem()->isEnabled());
  EXPECT_FALSE(view->DeleteItem()->isVisible());
  EXPECT_EQ(view->PopupMenu()->actions().first(), view->CopyItem()) << "the clipboard items head the menu";

  // These calls go around the menu, so the methods themselves must refuse. Row 1 is selected and
  // the clipboard holds an item, so each call would otherwise have something to do.
  view->Paste();
  view->Cut();
  EXPECT_FALSE(view->DragOver(view.get(), view->model()->index(3, 0)));
  view->DragDrop(view.get(), view->model()->index(3, 0), TDropMode::Below);
  EXPECT_EQ(Titles(BaseList()), (Strings{"A", "B", "C", "D", "E"}));
}

TEST_F(ListView, DeletedItemsChangeOwnerOnlyOnceTheyLeftTheList) {
  auto ownerOf = [](const TRef<IInterface>& iItem) { return Supports<IUpdateObject>(iItem)->GetOwner().Get(); };
  // This reference keeps B alive and lets the test ask for its owner after it has left the list.
  TRef<IInterface> b = list->GetListItem(1);
  SelectRows(*view, {1});
  list->RefuseDeletes = true;
  TRef<IBaseList> removed = view->DeleteSelected();
  EXPECT_EQ(removed->GetCount(), 0);
  // The casts bring both sides to the same interface pointer type, so the comparison is about
  // identity.
  EXPECT_EQ(ownerOf(b), static_cast<IInterface*>(list.Get())) << "a refused item stays the list's own";

  list->RefuseDeletes = false;
  removed = view->DeleteSelected();
  ASSERT_EQ(Titles(removed), Strings{"B"});
  EXPECT_EQ(ownerOf(b), static_cast<IInterface*>(removed.Get()));
  // The removed items come back in a list of the same class as the source, so B's entry still
  // carries its metadata there.
  EXPECT_EQ(Metadata(TRef<TTestList>(dynamic_cast<TTestList*>(removed.Get())), 0)->Start, "start of B");
}

// ---- configuration object list view -----------------------------------------------------------------

class ConfigObjectListView : public ListView {
 protected:
  // The base part goes first because the devices need its instance.
  void SetUp() override {
    ListView::SetUp();
    devices = MakeRef<test::TTestDeviceList>(Instance());
    for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) {
      TRef<test::TTestDevice> device = MakeRef<test::TTestDevice>(Instance());
      // Sets the field directly, without a change notification; nothing shows the device yet.
      // SetName is used later, when the view has to hear of a change.
      device->Name = name;
      devices->Add(TRef<IInterface>(device.Get()));
    }
    // Starts the devices, so each test finds them with one activation already counted.
    devices->SetActive(true);
    deviceView = std::make_unique<gui::TConfigObjectListTreeView>(nullptr, Instance(), true);
    deviceView->SetList(TRef<IBaseList>(devices.Get()));
    deviceView->show();
  }
  void TearDown() override {
    // The view goes first and the devices are stopped and released next, all before the base part
    // stops the dispatcher.
    deviceView.reset();
    if (devices) devices->SetActive(false);
    devices = nullptr;
    ListView::TearDown();
  }
  // Looks up by position, so after a move the same index can give a different device.
  TRef<test::TTestDevice> At(int iIndex) { return test::Device(devices->GetListItem(iIndex)); }
  Qt::CheckState CheckState(int iRow) {
    // A row without a check state would read as 0, the same value as Qt::Unchecked.
    return static_cast<Qt::CheckState>(deviceView->model()->index(iRow, 0).data(Qt::CheckStateRole).toInt());
  }
  // The key events are delivered directly and handled before the call returns, so the view needs
  // no keyboard focus and the tests can check the result at once.
  void PressSpace() {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(deviceView.get(), &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(deviceView.get(), &release);
  }

  TRef<test::TTestDeviceList> devices;
  std::unique_ptr<gui::TConfigObjectListTreeView> deviceView;
};

TEST_F(ConfigObjectListView, TheCheckBoxTogglesEnabledAndStartsOrStopsTheObject) {
  EXPECT_EQ(RowTexts(*deviceView), (Strings{"Alpha", "Beta", "Gamma", "Delta"}));
  EXPECT_TRUE(deviceView->isHeaderHidden());
  ASSERT_EQ(CheckState(1), Qt::Checked);
  ASSERT_EQ(At(1)->Activations, 1);

  // Also makes row 1 the current row, the one that the space key acts on.
  SelectRows(*deviceView, {1});
  PressSpace();
  EXPECT_FALSE(At(1)->GetEnabled());
  EXPECT_EQ(At(1)->Deactivations, 1);
  EXPECT_EQ(CheckState(1), Qt::Unchecked);
  PressSpace();
  EXPECT_TRUE(At(1)->GetEnabled());
  EXPECT_EQ(At(1)->Activations, 2);

  // The box follows changes made elsewhere: the row is redrawn.
  std::vector<int> changedRows;
  // Records the first row of each changed range, which is enough to see that a single row was
  // redrawn.
  QObject::connect(deviceView->model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& iFirst, const QModelIndex&) { changedRows.push_back(iFirst.row()); });
  At(2)->SetEnabled(false);
  auto rowChanged = [&](int iRow) { return std::find(changedRows.begin(), changedRows.end(), iRow) != changedRows.end(); };
  // The change reaches the view through messages, so the test processes events until the row is
  // reported.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return rowChanged(2); }));
  EXPECT_EQ(CheckState(2), Qt::Unchecked);
  At(3)->SetName("Omega");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return rowChanged(3); }));
  EXPECT_EQ(RowTexts(*deviceView)[3], "Omega");

  deviceView->SetReadOnly(true);
  PressSpace();
  EXPECT_TRUE(At(1)->GetEnabled()) << "a read-only view changes nothing";
}

TEST_F(ConfigObjectListView, DraggingOneRowMovesTheObjectWithoutRestartingIt) {
  SelectRows(*deviceView, {0});
  ASSERT_TRUE(deviceView->DragOver(deviceView.get(), deviceView->model()->index(2, 0)));
  // A drop on Gamma counts as above it, so Alpha lands between Beta and Gamma.
  deviceView->DragDrop(deviceView.get(), deviceView->model()->index(2, 0), TDropMode::OnNode);
  EXPECT_EQ(Titles(TRef<IBaseList>(devices.Get())), (Strings{"Beta", "Alpha", "Gamma", "Delta"}));
  EXPECT_EQ(RowTexts(*deviceView), Titles(TRef<IBaseList>(devices.Get())));
  // Index 1 is now Alpha. Its counters still read one start and no stop, so it was moved within
  // the list; removing and adding it again would have restarted it.
  EXPECT_EQ(At(1)->Activations, 1);
  EXPECT_EQ(At(1)->Deactivations, 0);

  SelectRows(*deviceView, {0});
  // Beta is now the first row, and below row 3 is the end of the list, so Beta becomes the last.
  deviceView->DragDrop(deviceView.get(), deviceView->model()->index(3, 0), TDropMode::Below);
  EXPECT_EQ(Titles(TRef<IBaseList>(devices.Get())), (Strings{"Alpha", "Gamma", "Delta", "Beta"}));

  // Only this view's own drags are taken.
  TRef<test::TTestDeviceList> others = MakeRef<test::TTestDeviceList>(Instance());
  gui::TConfigObjectListTreeView otherView(nullptr, Instance(), true);
  otherView.SetList(TRef<IBaseList>(others.Get()));
  // Even a view of the same list kind is refused, unlike in the playlist view, which accepts
  // copies from another view of its kind.
  EXPECT_FALSE(deviceView->DragOver(&otherView, QModelIndex()));
  EXPECT_FALSE(deviceView->DragOver(view.get(), QModelIndex()));
}

}  // namespace
}  // namespace tarvok
