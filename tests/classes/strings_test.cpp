// The thread-safe string list: name/value rules, sorting, text forms, files, value trees, XML,
// wrapped lists and concurrent use.
#include "classes/strings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "test_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Lines;

TEST(Strings, NameValueLines) {
  TRef<IStrings> list = NewStrings({"a=1", "plain", "B=x=y", "a=2"});
  EXPECT_EQ(list->GetValue("A"), "1");  // names ignore case; the first line wins
  EXPECT_EQ(list->GetValue("b"), "x=y");  // the value is everything after the first "="
  EXPECT_EQ(list->GetValue("plain"), "");
  EXPECT_EQ(list->IndexOfName("plain"), -1);
  EXPECT_EQ(list->IndexOf("PLAIN"), 1);
  EXPECT_EQ(list->GetName(1), "");
  EXPECT_EQ(list->GetValueFromIndex(1), "");
  EXPECT_EQ(list->GetName(2), "B");

  list->SetValue("A", "3");  // replaces in place, the name as given
  EXPECT_THAT(Lines(list), ElementsAre("A=3", "plain", "B=x=y", "a=2"));
  list->SetValue("new", "v");
  EXPECT_EQ(list->GetItem(4), "new=v");
  list->SetValue("a", "");  // an empty value deletes the first line of that name
  EXPECT_THAT(Lines(list), ElementsAre("plain", "B=x=y", "a=2", "new=v"));
  list->SetValue("missing", "");
  EXPECT_EQ(list->GetCount(), 4);

  // Add and AddValue return the list itself for chaining.
  TRef<IStrings> chained = NewStrings();
  chained->Add("x")->Add("y")->AddValue("k", "v")->Add("z");
  EXPECT_THAT(Lines(chained), ElementsAre("x", "y", "k=v", "z"));
}

TEST(Strings, SortedListsKeepOrderAndIgnoreDuplicates) {
  TRef<IStrings> list = NewStrings({"delta", "Alpha", "charlie", "alpha"});
  list->SetSorted(true);
  EXPECT_TRUE(list->GetSorted());
  // Sorting keeps duplicates already present; adding ignores a line equal without regard to case.
  EXPECT_THAT(Lines(list), ElementsAre("Alpha", "alpha", "charlie", "delta"));
  list->Add("Bravo")->Add("CHARLIE")->Add("echo");
  EXPECT_THAT(Lines(list), ElementsAre("Alpha", "alpha", "Bravo", "charlie", "delta", "echo"));
  list->AddObject("able", 7);
  EXPECT_EQ(list->GetItem(0), "able");
  EXPECT_EQ(list->GetData(0), 7u);

  // The order of a sorted list cannot be set by hand.
  EXPECT_THROW(list->Insert(0, "zulu"), EMessage);
  EXPECT_THROW(list->SetItem(0, "zulu"), EMessage);
  EXPECT_THROW(list->Shuffle(), EMessage);
  list->SetSorted(false);
  list->Insert(0, "zulu");
  EXPECT_EQ(list->GetItem(0), "zulu");
}

TEST(Strings, IndexErrors) {
  TRef<IStrings> list = NewStrings({"a", "b"});
  EXPECT_THROW(list->GetItem(2), ERangeError);
  EXPECT_THROW(list->GetItem(-1), ERangeError);
  EXPECT_THROW(list->Delete(2), ERangeError);
  EXPECT_THROW(list->GetData(5), ERangeError);
  EXPECT_THROW(list->Insert(3, "x"), ERangeError);
  list->Insert(2, "c");  // the count itself is a valid place to insert
  EXPECT_THAT(Lines(list), ElementsAre("a", "b", "c"));
}

TEST(Strings, TextAndCommaText) {
  struct Case {
    std::vector<std::string> lines;
    const char* comma;
  };
  const Case cases[] = {
      {{"a b", "c"}, "\"a b\",c"},
      {{"say \"hi\"", "x,y"}, "\"say \"\"hi\"\"\",\"x,y\""},
      {{"tab\there"}, "\"tab\there\""},
      {{""}, "\"\""},  // one empty line must not read back as no line
      {{"a", "", "b"}, "a,,b"},
      {{}, ""},
      {{"\xC3\xA9t\xC3\xA9"}, "\xC3\xA9t\xC3\xA9"},  // letters beyond ASCII need no quotes
  };
  for (const Case& c : cases) {
    TRef<IStrings> list = NewStrings(c.lines);
    EXPECT_EQ(list->GetCommaText(), c.comma) << c.comma;
    TRef<IStrings> back = NewStrings();
    back->SetCommaText(c.comma);
    EXPECT_EQ(Lines(back), c.lines) << c.comma;
  }
  // Unquoted items also end at blanks; a comma at the end adds an empty item.
  TRef<IStrings> list = NewStrings();
  list->SetCommaText(" one two, \"three four\"  ,five,");
  EXPECT_THAT(Lines(list), ElementsAre("one", "two", "three four", "five", ""));
  EXPECT_EQ(list->Join("|"), "one|two|three four|five|");

  list = NewStrings({"a", "b"});
  EXPECT_EQ(list->GetText(), "a\r\nb\r\n");
  list->SetText("x\r\ny\rz\n\nlast");
  EXPECT_THAT(Lines(list), ElementsAre("x", "y", "z", "", "last"));
  list->SetText("only\r\n");
  EXPECT_THAT(Lines(list), ElementsAre("only"));
  list->SetText("");
  EXPECT_THAT(Lines(list), IsEmpty());
}

TEST(Strings, FilesKeepTheirEncodingByteForByte) {
  test::TempDir dir;
  for (const char* name : {"strings_utf8bom.txt", "strings_utf16le.txt"}) {
    const std::string original = test::ReadFile(std::string(TARVOK_TEST_DATA) + "/classes/" + name);
    TRef<IStrings> list = NewStrings();
    list->LoadFromFile(std::string(TARVOK_TEST_DATA) + "/classes/" + name);
    EXPECT_THAT(Lines(list), ElementsAre("Erste Zeile \xC3\xA4\xC3\xB6\xC3\xBC", "zweite=\xE2\x82\xAC 5", "",
                                         "  blanks kept  "))
        << name;
    EXPECT_EQ(list->GetValue("Zweite"), "\xE2\x82\xAC 5");
    const std::string copy = (dir / name).string();
    list->SaveToFile(copy);
    EXPECT_EQ(test::ReadFile(copy), original) << name;
  }

  // Not valid UTF-8 and no mark: Windows-1252, written back as such.
  test::WriteFile(dir / "legacy.txt", "Caf\xE9\r\n");
  TRef<IStrings> list = NewStrings();
  list->LoadFromFile((dir / "legacy.txt").string());
  EXPECT_EQ(list->GetItem(0), "Caf\xC3\xA9");
  list->Add("more");
  list->SaveToFile((dir / "legacy.txt").string());
  EXPECT_EQ(test::ReadFile(dir / "legacy.txt"), "Caf\xE9\r\nmore\r\n");

  // A list never loaded is written as UTF-8 without a mark.
  NewStrings({"\xC3\xA9"})->SaveToFile((dir / "new.txt").string());
  EXPECT_EQ(test::ReadFile(dir / "new.txt"), "\xC3\xA9\r\n");

  EXPECT_THROW(list->LoadFromFile((dir / "missing.txt").string()), EOSError);
  EXPECT_EQ(list->GetCount(), 2);  // a failed load leaves the lines alone
  EXPECT_THROW(list->SaveToFile((dir / "no/such/folder.txt").string()), EOSError);
}

TEST(Strings, ValueTrees) {
  TRef<IStrings> list = NewStrings({"a=1", "plain", "b=2", "a=3"});
  EXPECT_EQ(list->Save()->AsJSon(false, false), R"(["a=1","plain","b=2","a=3"])");
  // A line without "=" becomes a member with an empty name; a later name replaces an earlier one.
  EXPECT_EQ(list->SaveMap()->AsJSon(false, false), R"({"":"","a":"3","b":"2"})");

  TRef<IStrings> back = NewStrings({"stale"});
  back->Load(PersistentFromJSON(R"(["x","y=1"])"));
  EXPECT_THAT(Lines(back), ElementsAre("x", "y=1"));
  back->Load(PersistentFromJSON(R"({"n":"v","num":5,"e":""})"));  // string members only, empty ones drop
  EXPECT_THAT(Lines(back), ElementsAre("n=v"));
  back->Load(PersistentFromJSON("42"));
  EXPECT_THAT(Lines(back), IsEmpty());
  back->LoadMap(PersistentFromJSON(R"({"k":"v","l":"w"})"));
  EXPECT_THAT(Lines(back), ElementsAre("k=v", "l=w"));

  EXPECT_THROW(back->Load(PersistentFromJSON(R"(["x",1])")), EIntfCastError);
  EXPECT_THROW(back->LoadMap(PersistentFromJSON(R"({"k":1})")), EIntfCastError);
  EXPECT_THROW(back->LoadMap(PersistentFromJSON(R"(["k"])")), EIntfCastError);
}

TEST(Strings, XmlLinesAndPairs) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  TRef<IStrings> list = NewStrings({"one", "", "t<w>o"});
  TRef<ISXMLNode> element = list->SaveToXML(doc, "Lines", "Line");
  EXPECT_EQ(element->GetXML(false), "<Lines><Line>one</Line><Line/><Line>t&lt;w&gt;o</Line></Lines>");

  TRef<IStrings> back = NewStrings();
  back->LoadFromXML(CreateXMLDocFromXML("<L><Line>a</Line><Other>b</Other><Line>c</Line></L>")->GetDocumentElement(),
                    "Line");
  EXPECT_THAT(Lines(back), ElementsAre("a", "c"));
  back->LoadFromXML(CreateXMLDocFromXML("<L><Line>a</Line><Other>b</Other></L>")->GetDocumentElement(), "");
  EXPECT_THAT(Lines(back), ElementsAre("a", "b"));  // no item tag: every child

  TRef<IStrings> pairs = NewStrings({"Artist=Me", "no pair", "Year=1999"});
  EXPECT_EQ(pairs->SaveMapAsXML(doc, "Attributes", "Item", "Name", "Value", false)->GetXML(false),
            "<Attributes><Item><Name>Artist</Name><Value>Me</Value></Item>"
            "<Item><Name>Year</Name><Value>1999</Value></Item></Attributes>");
  EXPECT_EQ(pairs->SaveMapAsXML(doc, "A", "I", "n", "v", true)->GetXML(false),
            "<A><I n=\"Artist\" v=\"Me\"/><I n=\"Year\" v=\"1999\"/></A>");
  // Written into a parent: the same element as its last child; equal tags keep the second value.
  TRef<ISXMLNode> parent = doc->CreateElement("P");
  parent->AddChild("First", "1");
  pairs->SaveMapIntoXML(parent, "A", "I", "n", "n", true);
  EXPECT_EQ(parent->GetXML(false), "<P><First>1</First><A><I n=\"Me\"/><I n=\"1999\"/></A></P>");

  back->LoadMapFromXML(CreateXMLDocFromXML("<A><Item><Value>orphan</Value></Item>"
                                           "<Item><Name>k</Name><Value>v</Value></Item>"
                                           "<Item><Name></Name><Value>x</Value></Item>"
                                           "<Other><Name>o</Name><Value>p</Value></Other></A>")
                           ->GetDocumentElement(),
                       "Item", "Name", "Value", false);
  EXPECT_THAT(Lines(back), ElementsAre("k=v"));
  back->LoadMapFromXML(
      CreateXMLDocFromXML(R"(<A><I n="a" v="1"/><I v="2"/><I n="b"/></A>)")->GetDocumentElement(), "I", "n", "v",
      true);
  EXPECT_THAT(Lines(back), ElementsAre("a=1"));  // an empty value adds nothing
}

TEST(Strings, CopiesShuffleAndDataValues) {
  TRef<IStrings> list = NewStrings();
  for (uint32_t i = 0; i < 50; ++i) list->AddObject("line" + std::to_string(i), i);
  TRef<IStrings> clone = list->Clone();
  list->Shuffle();
  EXPECT_EQ(clone->GetItem(0), "line0");  // the clone is independent
  std::vector<std::string> shuffled = Lines(list);
  for (int i = 0; i < list->GetCount(); ++i)
    EXPECT_EQ(list->GetItem(i), "line" + std::to_string(list->GetData(i)));  // data travels with its line
  std::sort(shuffled.begin(), shuffled.end());
  std::vector<std::string> original = Lines(clone);
  std::sort(original.begin(), original.end());
  EXPECT_EQ(shuffled, original);

  TRef<IStrings> one = NewStrings({"only"});
  one->Shuffle();
  EXPECT_THAT(Lines(one), ElementsAre("only"));

  one->AddStrings(clone);
  EXPECT_EQ(one->GetCount(), 51);
  EXPECT_EQ(one->GetData(50), 49u);
  one->AddStrings(one);  // reading itself while writing itself
  EXPECT_EQ(one->GetCount(), 102);
  one->Assign(one);
  EXPECT_EQ(one->GetCount(), 102);
  one->Assign(NewStrings({"z"}));
  EXPECT_THAT(Lines(one), ElementsAre("z"));
}

TEST(Strings, AssignTakesLinesAndDataAndKeepsTheTargetsOrder) {
  struct Case {
    const char* Name;
    bool SourceSorted, TargetSorted;
    std::vector<std::string> Expected;
  };
  const Case cases[] = {
      {"unsorted into unsorted: as they stand", false, false, {"b=2", "a=1", "b=2"}},
      {"unsorted into sorted: ordered, duplicates dropped", false, true, {"a=1", "b=2"}},
      {"sorted into unsorted: in the source's order", true, false, {"a=1", "b=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<IStrings> source = NewStrings();
    source->SetSorted(c.SourceSorted);
    source->AddObject("b=2", 7);
    source->AddObject("a=1", 8);
    source->AddObject("b=2", 9);
    TRef<IStrings> target = NewStrings({"old"});
    target->SetSorted(c.TargetSorted);
    target->Assign(source);
    EXPECT_EQ(Lines(target), c.Expected);
    EXPECT_EQ(target->GetData(target->IndexOf("a=1")), 8u);
    EXPECT_EQ(target->GetData(target->IndexOf("b=2")), 7u);
    source->SetValue("a", "changed");
    EXPECT_EQ(target->GetValue("a"), "1") << "a copy, not a view";
  }
}

// A list bound to a display: counts its update brackets.
class TCountingList : public TStringList {
 public:
  void BeginUpdate() override { ++begins; }
  void EndUpdate() override { ++ends; }
  int begins = 0, ends = 0;
};

TEST(Strings, WrappedListSharesItsOwnersLock) {
  TCountingList target;
  target.items.push_back({"b", 0});
  TRef<IMutex> shared = MakeRef<TMutex>();
  {
    TRef<IStrings> adapter = MakeRef<TStringsAdapter>(&target, shared);
    adapter->Add("a");
    adapter->SetValue("k", "v");
    EXPECT_EQ(target.begins, 2);  // one refresh per write operation
    EXPECT_EQ(target.ends, 2);
    adapter->GetText();
    EXPECT_EQ(target.begins, 2);
    adapter->SetSorted(true);  // ignored for a list it does not own
    EXPECT_FALSE(adapter->GetSorted());

    // The owner holding the shared mutex keeps another thread's write out.
    shared->Lock();
    std::thread writer([&] { adapter->Add("late"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(target.items.size(), 3u);
    shared->Unlock();
    writer.join();
  }
  // The adapter never frees a list it does not own.
  ASSERT_EQ(target.items.size(), 4u);
  EXPECT_EQ(target.items[3].text, "late");
}

TEST(Strings, ConcurrentWritersAndBracketedReaders) {
  TRef<IStrings> list = NewStrings();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each pair is added inside one write bracket, so readers never see half of it.
        list->BeginWrite();
        list->Add("t" + std::to_string(t));
        list->Add("t" + std::to_string(t));
        list->EndWrite();
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      list->BeginRead();
      const int count = list->GetCount();
      EXPECT_EQ(count % 2, 0);
      for (int k = 0; k + 1 < count; k += 2) ASSERT_EQ(list->GetItem(k), list->GetItem(k + 1));
      list->EndRead();
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(list->GetCount(), 16000);
}

}  // namespace
}  // namespace tarvok
