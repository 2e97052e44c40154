// Tests of the string list with update events and of the older "UserData" form of item attributes.
#include "playlist/user_data.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "classes/mutex.h"
#include "classes/sxml.h"
#include "classes/test_instance.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

// Only the texts are compared: the number stored beside an item, such as the 7 in {"old=1", 7}, is
// left out, while order and duplicates are kept.
std::vector<std::string> ItemTexts(const TStringList& iList) {
  std::vector<std::string> lines;
  for (const auto& item : iList.items) lines.push_back(item.text);
  return lines;
}

TRef<ISXMLNode> ParseElement(const std::string& iXML) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  doc->SetXML(iXML);
  return doc->GetDocumentElement();
}

// Counts the events of a list.
struct TEventCounter {
  int Begins = 0;
  int Ends = 0;
  // The handlers keep the addresses of this counter and of the list, so both must stay in place
  // while updates can run. Attaching replaces the list's earlier handlers and does not reset the
  // counts.
  void Attach(TStringListEx& iList) {
    iList.OnBeginUpdate = [this, &iList](TStringListEx& s) {
      EXPECT_EQ(&s, &iList);
      ++Begins;
    };
    iList.OnEndUpdate = [this](TStringListEx&) { ++Ends; };
  }
};

TEST(UserDataStringList, LoadsTheOlderUserDataForm) {
  struct Case {
    const char* Name;
    const char* XML;
    // Expected texts in "name=value" form. A value may itself hold "=": name k and value v=w give
    // "k=v=w", even with Value standing before Name.
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"items without a name or without a value are dropped",
       "<UserData><Item><Name>a</Name><Value>1</Value></Item>"
       "<Item><Name></Name><Value>2</Value></Item>"
       "<Item><Name>b</Name></Item></UserData>",
       {"a=1"}},
      {"an item without a name does not stop the next one",
       "<UserData><Item><Value>x</Value></Item><Item><Name>c</Name><Value>3</Value></Item></UserData>",
       {"c=3"}},
      {"document order, duplicates and empty values are kept",
       "<UserData><Item><Name>b</Name><Value>2</Value></Item><Item><Name>a</Name><Value/></Item>"
       "<Item><Name>b</Name><Value>9</Value></Item></UserData>",
       {"b=2", "a=", "b=9"}},
      {"the last Name and the last Value of an item count",
       "<UserData><Item><Name>x</Name><Value>1</Value><Name>y</Name><Value>2</Value></Item></UserData>",
       {"y=2"}},
      {"children that are not Item are skipped, whatever they hold",
       "<UserData><Attribute><Name>n</Name><Value>v</Value></Attribute>text<!-- c -->"
       "<Item><Other>o</Other><Value>v=w</Value><Name>k</Name></Item></UserData>",
       {"k=v=w"}},
      {"an empty element empties the list", "<UserData/>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TUserDataStringList list;
    // This line has to be gone in each case, the empty element included, so a load that appended
    // would fail.
    list.items = {{"old=1", 7}};
    TEventCounter events;
    events.Attach(list);
    list.LoadFromXML(ParseElement(c.XML));
    EXPECT_EQ(ItemTexts(list), c.Lines);
    // One pair is expected whether the load yields three lines or none, so observers see it as a
    // single change.
    EXPECT_EQ(events.Begins, 1);
    EXPECT_EQ(events.Ends, 1);
  }
}

TEST(UserDataStringList, UnreadableElementLeavesTheLines) {
  TUserDataStringList list;
  list.items = {{"keep=1", 0}};
  TEventCounter events;
  events.Attach(list);
  // A name holding an element has no text: the element's reader raises.
  EXPECT_THROW(list.LoadFromXML(ParseElement("<UserData><Item><Name>a</Name><Value>1</Value></Item>"
                                             "<Item><Name><b/></Name><Value>2</Value></Item></UserData>")),
               Exception);
  // The first item, a=1, is readable, yet it must not appear: a failed load changes nothing.
  EXPECT_EQ(ItemTexts(list), std::vector<std::string>{"keep=1"});
  // The items must be read before the update opens, so a failed load raises no event and leaves no
  // update open.
  EXPECT_EQ(events.Begins, 0);
  EXPECT_EQ(list.UpdateCount(), 0);
}

TEST(StringListEx, OutermostUpdateRaisesTheEvents) {
  TStringListEx list;
  TEventCounter events;
  events.Attach(list);
  list.BeginUpdate();
  list.BeginUpdate();
  // The second call only raises the depth; the events belong to the steps from 0 to 1 and from 1
  // back to 0.
  EXPECT_EQ(events.Begins, 1);
  list.EndUpdate();
  EXPECT_EQ(events.Ends, 0);
  list.EndUpdate();
  EXPECT_EQ(events.Ends, 1);

  // Through an adapter sharing its owner's lock, every write is one update.
  TRef<IMutex> ownerLock = MakeRef<TMutex>();
  TRef<IStrings> adapter = MakeRef<TStringsAdapter>(&list, ownerLock);
  adapter->SetValue("Mood", "calm");
  adapter->Add("x")->Add("y");
  // One from the nested update above, one from SetValue and one for each of the two chained Adds:
  // 1 + 1 + 2 = 4.
  EXPECT_EQ(events.Begins, 4);
  EXPECT_EQ(events.Ends, 4);
  EXPECT_EQ(adapter->GetValue("mood"), "calm");
  // The explicit write makes the update of Delete nest inside it, so the end events go from 4 to
  // 5, not to 6.
  adapter->BeginWrite();
  adapter->Delete(0);
  adapter->EndWrite();
  EXPECT_EQ(events.Ends, 5);

  // Lists without events work as plain lists.
  TStringListEx plain;
  plain.BeginUpdate();
  plain.EndUpdate();
  EXPECT_EQ(plain.UpdateCount(), 0);
}

TEST(StringListEx, FailingEventsLeaveTheCountBalanced) {
  test::TLogCapture log;
  TStringListEx list;
  TRef<IStrings> adapter = MakeRef<TStringsAdapter>(&list, nullptr);

  // A failing begin event stops the write before it happens.
  list.OnBeginUpdate = [](TStringListEx&) { throw EMessage("owner is busy"); };
  EXPECT_THROW(adapter->Add("a"), EMessage);
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(adapter->GetCount(), 0);

  // A failing end event cannot leave the adapter's destructor: the write stands and it is logged.
  list.OnBeginUpdate = nullptr;
  list.OnEndUpdate = [](TStringListEx&) { throw EMessage("observer failed"); };
  adapter->Add("b");
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(adapter->GetCount(), 1);
  const auto entries = log.Entries();
  // A single entry also shows that the begin failure above was thrown without being logged. The
  // assert protects the indexing below.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, lcError);
  EXPECT_NE(entries[0].second.find("observer failed"), std::string::npos);
}

TEST(StringListEx, WritersOnSeveralThreadsKeepTheEventsPaired) {
  TStringListEx list;
  std::atomic<int> begins{0}, ends{0};
  list.OnBeginUpdate = [&](TStringListEx&) { ++begins; };
  list.OnEndUpdate = [&](TStringListEx&) { ++ends; };
  TRef<IStrings> adapter = MakeRef<TStringsAdapter>(&list, nullptr);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&adapter, t] {
      // Each thread rewrites its own name, w0 to w3, so 500 writes per thread still leave one line
      // each, 4 in total.
      for (int i = 0; i < 500; ++i) adapter->SetValue("w" + std::to_string(t), std::to_string(i));
    });
  // Joining first makes the counts final and ends the threads' use of the adapter they hold by
  // reference.
  for (auto& w : writers) w.join();
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(begins.load(), ends.load());
  // The test asks for matching counts, not for 2000 pairs, so it does not depend on how the writes
  // interleave.
  EXPECT_GE(begins.load(), 1);
  EXPECT_EQ(adapter->GetCount(), 4);
}

}  // namespace
}  // namespace tarvok
