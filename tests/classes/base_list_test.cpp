// Tests of the base and observable lists: entries and hooks, refused deletions, moves, list algebra,
// Sync against the table form of the common subsequence, Shuffle's draws, and item notifications.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "classes/common_subsequence.h"
#include "list_fixtures.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

using test::TCollector;
using test::TListInstance;
using test::TTestItem;
using test::TTestList;
using test::TTestMetadata;

// Fixture shared by the list tests. Lists and items are built on one instance, and the collector
// receives what observed lists send through that instance's dispatcher. Hook logs and collected
// messages are compared as strings, so the tests pin down the order of events as well as the
// result.
struct Lists : ::testing::Test {
  TRef<TListInstance> Instance = MakeRef<TListInstance>();
  // Its initializer uses Instance, so it has to stay declared after it: members are initialized in
  // declaration order.
  TCollector Collector{Instance->GetMessageDispatcher().Get()};
  // A list whose last reference a delivery held goes on the dispatch thread; the dispatcher stops
  // here, while the instance is still held, and never from its own thread.
  void TearDown() override {
    Collector.Stop();
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->StopDispatcher();
  }

  TRef<TTestItem> Item(const std::string& iTitle) {
    TRef<TTestItem> item = MakeRef<TTestItem>(Instance);
    item->Title = iTitle;
    return item;
  }
  // Makes one new item per character, so "abc" gives three entries. The hook log is cleared at the
  // end, which leaves a test with only the hooks of its own calls. Pass false for iOwns when the
  // list is to hold items that belong to another list.
  TRef<TTestList> List(const std::string& iTitles, bool iOwns = true) {
    TRef<TTestList> list = MakeRef<TTestList>(Instance);
    list->SetOwnsObjects(iOwns);
    for (char c : iTitles) list->Add(Item(std::string(1, c)));
    list->Hooks.clear();
    return list;
  }
  // Attaches the collector to a list that is already filled, so the additions that built it are
  // not among the collected messages.
  TRef<TTestList> Observed(const TRef<TTestList>& iList) {
    iList->AddObserver(Collector.Handle());
    return iList;
  }
  // Joins the titles in list order. With one-character titles the position in the string is the
  // index in the list.
  static std::string Titles(const TRef<TTestList>& iList) {
    std::string s;
    for (int i = 0; i < iList->GetCount(); ++i) s += test::TitleOf(iList->GetListItem(i));
    return s;
  }
};

TEST_F(Lists, SameItemTwiceIsTwoEntriesFoundAndRemovedByIdentity) {
  TRef<TTestList> list = List("ab");
  TRef<TTestItem> x = Item("x");
  list->Add(x);
  // The list is "abx" before this, so inserting at 1 gives "axbx" with x at 1 and 3. IndexOf
  // reports the first of the two, and Remove has to take out both.
  list->Insert(1, x);
  EXPECT_EQ(Titles(list), "axbx");
  // Another interface of the same object is the same item.
  EXPECT_EQ(list->IndexOf(TRef<IInterface>(TRef<ISerializable>(x.Get()).Get())), 1);
  list->Remove(x);
  EXPECT_EQ(Titles(list), "ab");
  EXPECT_EQ(list->IndexOf(x), -1);
  // The metadata is the entry's own: the caller's object is only copied.
  TRef<TTestMetadata> given = MakeRef<TTestMetadata>(Instance);
  given->Start = "10:00";
  // The new entry lands at index 2, behind a and b. Its metadata must be a different object from
  // the one given, yet carry the same Start.
  list->AddWithMetadata(x, given);
  auto metadata = Supports<TTestMetadata>(list->GetListItemMetadata(2));
  EXPECT_NE(metadata.Get(), given.Get());
  EXPECT_EQ(metadata->Start, "10:00");
}

TEST_F(Lists, MoveClampsTheNewIndex) {
  TRef<TTestList> list = Observed(List("abc"));
  // The target is cut to the last index, 2, and the hook logs both the requested and the used
  // value. The move back with -5 is cut to 0. Only the target is clamped; a source index out of
  // range raises, as a later test checks.
  list->Move(0, 100);
  EXPECT_EQ(Titles(list), "bca");
  EXPECT_EQ(list->Hooks, (std::vector<std::string>{"move a 100>2"}));
  list->Move(2, -5);
  EXPECT_EQ(Titles(list), "abc");
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"LIST_CHANGE 1", "LIST_CHANGE 1"}));
}

TEST_F(Lists, RefusedDeletionsNotifyButClearDoesNot) {
  TRef<TTestList> list = Observed(List("abc"));
  list->RefuseDeletes = true;
  // A refused deletion returns false but still closes its update with a LIST_CHANGE, while a Clear
  // in which no entry went sends nothing.
  EXPECT_FALSE(list->Delete(1));
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"LIST_CHANGE 1"}));
  list->Clear();
  EXPECT_EQ(Titles(list), "abc");
  EXPECT_TRUE(Collector.Take().empty());
  // Remove goes on past a refused entry instead of asking it again for ever.
  TRef<IInterface> b = list->GetListItem(1);
  // b now sits at 1 and 3. Since the entry at 1 stays, the search must resume behind it, which is
  // why the log shows exactly one question for each position.
  list->Add(b);
  list->Hooks.clear();
  list->Remove(b);
  EXPECT_EQ(list->Hooks, (std::vector<std::string>{"?b@1", "?b@3"}));
  EXPECT_EQ(Titles(list), "abcb");

  list->RefuseDeletes = false;
  EXPECT_TRUE(list->Delete(0));
  list->Clear();
  EXPECT_EQ(list->GetCount(), 0);
}

TEST_F(Lists, IndexOutOfRangeRaisesAndLeavesTheListAlone) {
  TRef<TTestList> list = Observed(List("abc"));
  // With three entries, index 3 is already out of range for reading, deleting and moving. The
  // insertion case uses 4, because an insertion position may equal the count.
  const std::vector<std::function<void()>> calls = {
      [&] { list->Delete(3); },
      [&] { list->Delete(-1); },
      [&] { list->Move(3, 0); },
      [&] { list->GetListItem(3); },
      [&] { list->GetListItemMetadata(-1); },
      [&] { list->InsertWithMetadata(4, Item("x"), nullptr); },
      [&] { list->Insert(-1, Item("x")); },
      [&] { list->InsertList(-1, List("x"), false); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_THROW(calls[i](), ERangeError) << i;
    EXPECT_EQ(Titles(list), "abc") << i;
  }
  // The update of each call was closed: another thread can still change the list.
  std::thread([&] { list->Add(Item("d")); }).join();
  // The single message belongs to the addition from the other thread, so the refused calls above
  // sent none.
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"LIST_CHANGE 1"}));
}

TEST_F(Lists, AppendAndInsertList) {
  TRef<TTestList> list = List("ab");
  TRef<TTestList> other = List("xy");
  // Marks the metadata of x, so that the two insertions below can be told apart: with true the new
  // entry carries "s", with false it starts with an empty Start.
  Supports<TTestMetadata>(other->GetListItemMetadata(0))->Start = "s";
  list->InsertList(2, other, true);  // at the count: appends
  EXPECT_EQ(Titles(list), "abxy");
  EXPECT_EQ(Supports<TTestMetadata>(list->GetListItemMetadata(2))->Start, "s");
  list->InsertList(1, other, false);
  EXPECT_EQ(Titles(list), "axybxy");
  EXPECT_EQ(Supports<TTestMetadata>(list->GetListItemMetadata(1))->Start, "");
  // The source grows while it is being appended, so the entries have to be fixed beforehand. Six
  // entries become twelve.
  list->Append(list, false);  // itself: its entries as they were
  EXPECT_EQ(Titles(list), "axybxyaxybxy");
}

TEST_F(Lists, AddItemsAppendsInOrderInOneUpdateAndIndexesEveryEntry) {
  TRef<TTestList> list = Observed(List("a"));
  TRef<TTestItem> x = Item("x"), y = Item("y");
  // x is passed twice and must become two entries, at 1 and 3, with separate metadata. The whole
  // batch is announced by a single LIST_CHANGE.
  list->AddItems({x, y, x});
  EXPECT_EQ(Titles(list), "axyx");
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"LIST_CHANGE 1"}));
  // Each entry has metadata of its own and is found by identifier; x stays indexed past one entry.
  EXPECT_NE(list->GetListItemMetadata(1).Get(), nullptr);
  EXPECT_NE(list->GetListItemMetadata(3).Get(), list->GetListItemMetadata(1).Get());
  EXPECT_EQ(list->IndexOfID(y->GetObjectID()), 2);
  // Takes the first x away and leaves "ayx". The identifier lookup must move on to the remaining
  // entry at 2 instead of forgetting the item.
  list->Delete(1);
  EXPECT_EQ(list->IndexOfID(x->GetObjectID()), 2);
  Collector.Take();
  // An empty batch changes nothing and must not notify.
  list->AddItems({});
  EXPECT_EQ(Titles(list), "ayx");
  EXPECT_TRUE(Collector.Take().empty());
}

TEST_F(Lists, SyncKeepsCommonEntriesWithTheirMetadata) {
  TRef<TTestList> list = Observed(List("abcd"));
  TRef<IInterface> b = list->GetListItem(1), d = list->GetListItem(3);
  TRef<IInterface> bMeta = list->GetListItemMetadata(1), dMeta = list->GetListItemMetadata(3);
  // The target does not own its objects, because b and d still belong to the list being
  // synchronized.
  TRef<TTestList> target = List("", false);
  target->Add(b);
  target->Add(Item("x"));
  target->Add(d);
  // The common subsequence is b, d. Deleting a shifts c from 2 to 1, hence "-c@1", and x then goes
  // in at 1 between the two kept entries. Those must keep the very same metadata objects, not
  // equal copies.
  list->Sync(target, false);
  EXPECT_EQ(Titles(list), "bxd");
  EXPECT_EQ(list->Hooks, (std::vector<std::string>{"-a@0", "-c@1", "+x@1"}));
  EXPECT_EQ(list->GetListItemMetadata(0).Get(), bMeta.Get());
  EXPECT_EQ(list->GetListItemMetadata(2).Get(), dMeta.Get());
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"LIST_CHANGE 1"}));
}

TEST_F(Lists, SyncPlacesNewEntriesAroundOnesThatRefuse) {
  TRef<TTestList> list = List("abc");
  TRef<TTestList> target = List("", false);
  target->Add(list->GetListItem(2));
  target->Add(Item("x"));
  list->RefuseDeletes = true;
  // Only c is common, and a and b refuse to go. Using the target's index 1 for x would give
  // "axbc"; the position has to count the entries that stayed, which puts x behind c at 3.
  list->Sync(target, false);
  EXPECT_EQ(Titles(list), "abcx");
}

// The Part's table walk, kept whole, as the reference.
std::vector<int> TableLCS(const std::vector<int>& a, const std::vector<int>& b) {
  // Equal elements at the front are skipped, as they belong to the result anyway.
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  // The limits subtract head so that the tail cannot overlap it. For {1, 1} and {1}, head is 1 and
  // no element is left in the second sequence for the tail.
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  std::vector<int> ra(a.begin() + head, a.end() - tail), rb(b.begin() + head, b.end() - tail);
  const size_t n = ra.size(), m = rb.size();
  // c[i][j] is the length of the longest common subsequence of the first i elements of ra and the
  // first j of rb. Row and column 0 stay zero for the empty prefix.
  std::vector<std::vector<int>> c(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j)
      c[i][j] = ra[i - 1] == rb[j - 1] ? c[i - 1][j - 1] + 1 : std::max(c[i - 1][j], c[i][j - 1]);
  std::vector<int> middle;
  // Walks back from the full lengths, so matches are found last to first and inserted at the
  // front. On a tie the step goes to j: for {1, 2} and {2, 1} both neighbours of the corner hold
  // 1, j drops to 1, and the result is {2}. Changing the comparison to <= would pick {1} instead.
  for (size_t i = n, j = m; i >= 1 && j >= 1;) {
    if (ra[i - 1] == rb[j - 1]) {
      middle.insert(middle.begin(), ra[i - 1]);
      --i, --j;
    } else if (c[i][j - 1] < c[i - 1][j]) {
      --i;
    } else {
      --j;
    }
  }
  // Head and tail are the same in both inputs, so they can be taken from a.
  std::vector<int> result(a.begin(), a.begin() + head);
  result.insert(result.end(), middle.begin(), middle.end());
  result.insert(result.end(), a.end() - tail, a.end());
  return result;
}

TEST(CommonSubsequence, SameResultAsTheFullTable) {
  // {1} and {2} are equally long here, so this fixes which of them the tie rule selects.
  EXPECT_EQ(LongestCommonSubsequence(std::vector<int>{1, 2}, std::vector<int>{2, 1}), std::vector<int>{2});
  EXPECT_EQ(LongestCommonSubsequence(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), (std::vector<int>{1, 3}));
  EXPECT_TRUE(LongestCommonSubsequence(std::vector<int>{1}, std::vector<int>{}).empty());
  // The fixed seed repeats the same sequences in each run, so the round number in a failure
  // message is enough to reproduce it.
  std::mt19937 random(7);
  // Small alphabets give many ties and duplicates; lengths cross the 64-bit words and checkpoints.
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 199, so empty inputs can occur. Each third round draws from at most 3
    // symbols, the others from at most 40.
    const int n = random() % 200, m = random() % 200, symbols = 1 + random() % (round % 3 == 0 ? 3 : 40);
    std::vector<int> a(n), b(m);
    for (int& v : a) v = random() % symbols;
    for (int& v : b) v = random() % symbols;
    ASSERT_EQ(LongestCommonSubsequence(a, b), TableLCS(a, b)) << "round " << round;
  }
}

TEST_F(Lists, SyncOfRandomListsGivesTheTarget) {
  std::mt19937 random(11);
  std::vector<TRef<TTestItem>> pool;
  // The 30 titles are distinct characters, so comparing title strings is as good as comparing the
  // items themselves.
  for (int i = 0; i < 30; ++i) pool.push_back(Item(std::string(1, char('A' + i))));
  for (int round = 0; round < 50; ++round) {
    TRef<TTestList> list = List("", false), target = List("", false);
    // Items are drawn with repetition, so a list may hold the same item several times and Sync has
    // to treat the entries separately.
    for (int i = random() % 25; i > 0; --i) list->Add(pool[random() % pool.size()]);
    for (int i = random() % 25; i > 0; --i) target->Add(pool[random() % pool.size()]);
    const std::string before = Titles(list);
    // Drops the hooks logged while the list was filled; the count below must cover Sync alone.
    list->Hooks.clear();
    list->Sync(target, false);
    ASSERT_EQ(Titles(list), Titles(target));
    // Only entries outside the common subsequence were touched.
    std::vector<int> a, b;
    for (char c : before) a.push_back(c);
    for (char c : Titles(target)) b.push_back(c);
    const size_t common = TableLCS(a, b).size();
    // One hook per deletion and one per insertion. With 10 entries before, 8 in the target and 5
    // in common, that is 5 + 3 = 8; a higher number would mean that a common entry was taken out
    // and put back.
    ASSERT_EQ(list->Hooks.size(), (a.size() - common) + (b.size() - common));
  }
}

TEST_F(Lists, ShuffleDrawsTargetThenOffset) {
  TRef<TTestList> list = List("abcd");
  // Scripted results for the random draws, two per step: the target position p, then the offset s.
  // The entry at i + s moves to p, so the order runs "abcd", "dabc", "dabc", "cdab", "cdab".
  list->Answers = {0, 3, 1, 0, 0, 1, 3, 0};
  list->Shuffle();
  // i=0: p 0 of 0..0, s 3 of 0..3 moves d to 0; i=1: p 1, s 0 keeps a; i=2: p 0, s 1 moves c to 0;
  // i=3: p 3, s 0.
  EXPECT_EQ(list->Draws, (std::vector<int>{0, 3, 1, 2, 2, 1, 3, 0}));
  EXPECT_EQ(Titles(list), "cdab");

  // An empty list must come through Shuffle without a notification, and a single entry stays where
  // it is.
  TRef<TTestList> empty = Observed(List(""));
  empty->Shuffle();
  TRef<TTestList> one = List("a");
  one->Shuffle();
  EXPECT_EQ(Titles(one), "a");
  EXPECT_TRUE(Collector.Take().empty());
}

TEST_F(Lists, FindItemByGUIDSkipsOtherItems) {
  TRef<TTestList> list = List("ab");
  list->Insert(1, MakeRef<test::TSpecialItem>(Instance));
  list->Add(MakeRef<test::TSpecialItem>(Instance));
  // The list is a, special, b, special. The argument counts only items with the requested
  // interface, from zero, so 1 means the entry at list index 3, and 2 is past the last match and
  // raises.
  EXPECT_EQ(list->FindItemByGUID<test::ISpecialItem>(1).Get(),
            Supports<test::ISpecialItem>(list->GetListItem(3)).Get());
  EXPECT_THROW(list->FindItemByGUID<test::ISpecialItem>(2), EMessage);
}

// ---- the observable list ---------------------------------------------------------------------------

TEST_F(Lists, ChangesWithinOneUpdateAreMergedPerItemInOrderOfLastChange) {
  TRef<TTestList> list = Observed(List("ab"));
  const TObjectID a = list->FindByID(Supports<IObservable>(list->GetListItem(0))->GetObjectID())->GetObjectID();
  const TObjectID b = Supports<IObservable>(list->GetListItem(1))->GetObjectID();
  // Holds the notifications back until EndUpdate. The flags for a combine to 1 | 4 = 5, and since
  // a changed again after b, its message comes after b's. The LIST_CHANGE for the added c precedes
  // both, and the unknown identifier is dropped.
  list->BeginUpdate();
  list->Add(Item("c"));
  list->ItemChanged(1, a);
  list->ItemChanged(2, b);
  list->ItemChanged(4, a);
  list->ItemChanged(8, 12345);  // no item of the list
  EXPECT_EQ(Collector.Count(), 0u);
  list->EndUpdate();
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"LIST_CHANGE 1", "LIST_ITEMCHANGE " + std::to_string(b) + " 2",
                                                        "LIST_ITEMCHANGE " + std::to_string(a) + " 5"}));
}

TEST_F(Lists, ItemNotificationsArriveThroughTheDispatcher) {
  TRef<TTestList> list = Observed(List("ab"));
  auto a = Supports<TTestItem>(list->GetListItem(0));
  TRef<TTestItem> gone = Supports<TTestItem>(list->GetListItem(1));
  list->Delete(1);
  Collector.Take();
  // The item is no longer in the list, so this change must leave no trace in the collected
  // messages.
  gone->SetTitle("changed after removal");
  a->SetTitle("new");
  ASSERT_TRUE(test::WaitFor([&] { return Collector.Count() >= 1; }));
  // Waits until the list's own queue is empty, so that a stray message from the removed item would
  // have reached the collector before the comparison.
  EXPECT_TRUE(Instance->Dispatcher().DrainQueue(list->GetMessageHandle(), 5000));
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"LIST_ITEMCHANGE " + std::to_string(a->GetObjectID()) + " 1"}));
}

// A list hears nothing more of an entry's item once the entry is on its way out, but the item's own
// observers still learn of its new owner; a deletion hook that raises keeps the entry, and the list
// goes on hearing its item.
TEST_F(Lists, DeletedItemsTellTheirOwnObserversAndARaisingHookKeepsTheEntryObserved) {
  // Its deletion hook can be made to throw, which tests a deletion that fails halfway through
  // rather than one that is politely refused.
  class TRaisingList : public TTestList {
   public:
    using TTestList::TTestList;
    bool Raise = false;

   protected:
    void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                      int iIndex) override {
      if (Raise) throw EMessage("refused");
      TTestList::BeforeDelete(iItem, iMetadata, iClearing, iIndex);
    }
  };
  TRef<TRaisingList> list = MakeRef<TRaisingList>(Instance);
  list->Add(Item("a"));
  list->Add(Item("b"));
  list->AddObserver(Collector.Handle());
  auto a = Supports<TTestItem>(list->GetListItem(0));
  auto b = Supports<TTestItem>(list->GetListItem(1));
  // Atomic because the queue's callback may run on another thread than the test.
  std::atomic<int> ownerNotices{0};
  const TMessageHandle watcher = Instance->Dispatcher().CreateQueue(
      [&](const TRef<IBaseMessage>& iMessage) {
        // The count is checked first, since a message may come without data. Only owner changes
        // are counted.
        if (iMessage->GetDataCount() > 0 && iMessage->GetData(0).AsUInt32() == cdOwner) ++ownerNotices;
      },
      true);
  b->AddObserver(watcher);
  list->Delete(1);
  EXPECT_EQ(b->GetOwner().Get(), nullptr);
  // Read straight after Delete without waiting, so the notice must have been delivered by the time
  // Delete returns.
  EXPECT_EQ(ownerNotices.load(), 1);

  list->Raise = true;
  // The exception must reach the caller with the entry still in place. The title change below then
  // proves that the list is still observing the item.
  EXPECT_THROW(list->Delete(0), EMessage);
  ASSERT_EQ(list->GetCount(), 1);
  Collector.Take();
  a->SetTitle("still heard");
  ASSERT_TRUE(test::WaitFor([&] { return Collector.Count() >= 1; }));
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"LIST_ITEMCHANGE " + std::to_string(a->GetObjectID()) + " 1"}));
  // The observer is detached before its queue is deleted, and both happen while ownerNotices,
  // captured by reference, still exists.
  b->RemoveObserver(watcher);
  Instance->Dispatcher().DeleteQueue(watcher);
  list->Raise = false;
}

TEST_F(Lists, LookupsByIdentifier) {
  TRef<TTestList> list = List("");
  EXPECT_EQ(list->IndexOfID(1), -1);
  list = List("abc");
  // b now has entries at 1 and 3, the second with metadata of its own.
  list->Add(list->GetListItem(1));
  auto b = Supports<IObservable>(list->GetListItem(1));
  auto bMeta = Supports<IObservable>(list->GetListItemMetadata(3));
  EXPECT_EQ(list->IndexOfID(b->GetObjectID()), 1);
  EXPECT_EQ(list->FindByID(b->GetObjectID()).Get(), b.Get());
  // A lookup by metadata identifier returns the item of that entry, not the metadata. An item's
  // identifier is no metadata identifier, so the next lookup finds nothing.
  EXPECT_EQ(list->FindByMetadataID(bMeta->GetObjectID()).Get(), b.Get());
  EXPECT_EQ(list->FindByMetadataID(b->GetObjectID()).Get(), nullptr);
  // The item stays indexed until its last entry goes.
  list->Delete(1);
  EXPECT_EQ(list->IndexOfID(b->GetObjectID()), 2);
  list->Delete(2);
  EXPECT_EQ(list->IndexOfID(b->GetObjectID()), -1);
  EXPECT_EQ(list->FindByMetadataID(bMeta->GetObjectID()).Get(), nullptr);
}

TEST_F(Lists, MetadataChangesOfManyEntriesAreSentTogether) {
  TRef<TTestList> list = Observed(List("abc"));
  list->BeginUpdate();
  // Changes run from the last entry to the first, then the last one changes again. Messages follow
  // the last change of each, giving 1, 0, 2, and entry 2 combines its flags to 2 | 4 = 6. The
  // messages name the item, not the metadata.
  for (int i = 2; i >= 0; --i) Supports<TTestMetadata>(list->GetListItemMetadata(i))->SetStart("t");
  Supports<TTestMetadata>(list->GetListItemMetadata(2))->SetNote("n");
  EXPECT_EQ(Collector.Count(), 0u);
  list->EndUpdate();
  auto id = [&](int i) { return std::to_string(Supports<IObservable>(list->GetListItem(i))->GetObjectID()); };
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"LIST_METADATACHANGE " + id(1) + " 2",
                                                        "LIST_METADATACHANGE " + id(0) + " 2",
                                                        "LIST_METADATACHANGE " + id(2) + " 6"}));
}

// Editing threads, item changes and the dispatcher's deliveries at once (for the thread checker).
TEST_F(Lists, EditedWhileItemsChange) {
  TRef<TTestList> list = Observed(List("abcdefgh"));
  std::vector<TRef<TTestItem>> items;
  // Collected before the threads start, so the changing thread works on its own references and
  // never reads the list.
  for (int i = 0; i < list->GetCount(); ++i) items.push_back(Supports<TTestItem>(list->GetListItem(i)));
  std::thread editor([&] {
    for (int i = 0; i < 300; ++i) {
      // Both indexes stay within 0 to 7. Only this thread edits the list, and each deletion is
      // followed by an addition, so there are eight entries again whenever a move starts.
      list->Move(i % 8, (i * 3) % 8);
      if (i % 10 == 0) {
        // This reference keeps the item alive between its deletion and its return to the list.
        TRef<IInterface> item = list->GetListItem(0);
        list->Delete(0);
        list->Add(item);
      }
    }
  });
  std::thread changer([&] {
    for (int i = 0; i < 300; ++i) items[i % items.size()]->SetLength(i);
  });
  editor.join();
  changer.join();
  EXPECT_TRUE(Instance->Dispatcher().DrainQueue(list->GetMessageHandle(), 5000));
  EXPECT_EQ(list->GetCount(), 8);
  // How many messages arrive depends on how the threads interleave, so they are discarded without
  // a comparison.
  Collector.Take();
}

}  // namespace
}  // namespace tarvok
