// Tests of persistent lists: the XML and value-tree forms with entry metadata, loads that fail
// without touching the list, files, hashes, cloning, ownership and the clipboard form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "list_fixtures.h"
#include "platform/exceptions.h"
#include "run_tool.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using test::TCollector;
using test::TListInstance;
using test::TTestItem;
using test::TTestList;
using test::TTestMetadata;

// A list class for the failing case. With nothing but inherited constructors and the macro, its
// GetItemGUID and its LoadFromXML both raise EMessage, while TTestList answers them.
class TNoGUIDsList : public TPersistentList {
  TARVOK_SERIALIZABLE(TNoGUIDsList, TPersistentList)
 public:
  using TPersistentList::TPersistentList;
};

// Instance has to stay declared before Collector: members are initialised in declaration order,
// and Collector's initialiser already asks Instance for its dispatcher.
struct PersistentLists : ::testing::Test {
  TRef<TListInstance> Instance = MakeRef<TListInstance>();
  TCollector Collector{Instance->GetMessageDispatcher().Get()};

  // Both item classes are registered under the one interface ITestItem, so a load can create
  // either from the class name of an entry. A name left out here, such as "Bogus", makes the load
  // fail.
  PersistentLists() {
    Instance->Factory().RegisterClass(test::ITestItem::IID, CreateAdapter<TTestItem>(), 0);
    Instance->Factory().RegisterClass(test::ITestItem::IID, CreateAdapter<test::TSpecialItem>(), 0);
  }
  // The order matters: the collector and Quiesce work with the dispatcher, so it is stopped last.
  void TearDown() override {
    Collector.Stop();
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->StopDispatcher();
  }

  // Two entries: "one" (a plain item, start m1, note) and "two" (a special item, start m2).
  TRef<TTestList> Sample() {
    TRef<TTestList> list = MakeRef<TTestList>(Instance);
    list->Name = "Morning";
    TRef<TTestItem> one = MakeRef<TTestItem>(Instance);
    one->Title = "one";
    one->Flag = true;
    TRef<TTestItem> two = MakeRef<test::TSpecialItem>(Instance);
    two->Title = "two";
    two->Length = 2.5;
    list->Add(one);
    list->Add(two);
    // Metadata belongs to the entry in the list and not to the item, so it can be set only after
    // Add has made entries 0 and 1.
    Metadata(list, 0)->Start = "m1";
    Metadata(list, 0)->Note = "n1";
    Metadata(list, 1)->Start = "m2";
    return list;
  }
  // Callers dereference the result at once, so the index must name an existing entry whose
  // metadata is a TTestMetadata.
  static TRef<TTestMetadata> Metadata(const TRef<TTestList>& iList, int iIndex) {
    return Supports<TTestMetadata>(iList->GetListItemMetadata(iIndex));
  }
};

// What Sample() must write. Flag and Start become attributes, Title, Length and Note child
// elements, and in each group the item's own fields come before those of the metadata. Fields left
// unset are not written: "one" has no Length, "two" no Flag and no Note.
constexpr const char* kSampleXML =
    "<Playlist Name=\"Morning\">"
    "<PlaylistItem Class=\"TestItem\" Flag=\"true\" Start=\"m1\"><Title>one</Title><Note>n1</Note></PlaylistItem>"
    "<PlaylistItem Class=\"SpecialItem\" Start=\"m2\"><Title>two</Title><Length>2.5</Length></PlaylistItem>"
    "</Playlist>";

TEST_F(PersistentLists, XMLPutsEntryMetadataOnTheItemsElement) {
  TRef<TTestList> list = Sample();
  EXPECT_EQ(list->GetXML(false), kSampleXML);

  TRef<TTestList> back = MakeRef<TTestList>(Instance);
  back->Add(MakeRef<TTestItem>(Instance));  // replaced by the load
  back->LoadFromXML(CreateXMLDocFromXML(kSampleXML)->GetDocumentElement());
  EXPECT_EQ(back->Name, "Morning");
  ASSERT_EQ(back->GetCount(), 2);
  // The second entry must come back as its own class, not just as a plain item that happens to
  // have the same title.
  EXPECT_NE(Supports<test::ISpecialItem>(back->GetListItem(1)).Get(), nullptr);
  EXPECT_EQ(Metadata(back, 0)->Start, "m1");
  EXPECT_EQ(Metadata(back, 0)->Note, "n1");
  EXPECT_EQ(Metadata(back, 1)->Start, "m2");
  EXPECT_EQ(back->GetXML(false), kSampleXML);

  // An empty list is its element with its attributes; loading it empties the list.
  back->LoadFromXML(CreateXMLDocFromXML("<Playlist Name=\"x\"/>")->GetDocumentElement());
  EXPECT_EQ(back->GetCount(), 0);
  EXPECT_EQ(back->GetXML(false), "<Playlist Name=\"x\"/>");
}

TEST_F(PersistentLists, ValueTreeHasItemsWithMetadataMerged) {
  TRef<TTestList> list = Sample();
  // Here the members are in name order, so the metadata's Note and Start stand between the item's
  // Flag and Title, unlike in the XML.
  const std::string json =
      R"({"Items":[{"Class":"TestItem","Flag":true,"Note":"n1","Start":"m1","Title":"one"},)"
      R"({"Class":"SpecialItem","Length":2.5,"Start":"m2","Title":"two"}],"Name":"Morning"})";
  EXPECT_EQ(list->Save(0)->AsJSon(false, false), json);
  TRef<TTestList> back = MakeRef<TTestList>(Instance);
  back->Load(PersistentFromJSON(json));
  EXPECT_EQ(back->GetXML(false), kSampleXML);
  // An unnamed list leaves out Name but still writes Items when it has no entries. Loading accepts
  // a tree without Items and empties the list.
  EXPECT_EQ(MakeRef<TTestList>(Instance)->Save(0)->AsJSon(false, false), R"({"Items":[]})");
  back->Load(PersistentFromJSON("{}"));
  EXPECT_EQ(back->GetCount(), 0);
}

TEST_F(PersistentLists, UnknownClassRaisesAndLeavesTheListUnchanged) {
  TRef<TTestList> list = Sample();
  list->AddObserver(Collector.Handle());
  const std::string before = list->GetXML(false);
  // The unknown class stands between two good entries and the list has a new name, so a load that
  // applied its input step by step would leave "Evening" or the item "a" behind.
  const std::string bogus =
      "<Playlist Name=\"Evening\"><PlaylistItem Class=\"TestItem\"><Title>a</Title></PlaylistItem>"
      "<PlaylistItem Class=\"Bogus\"/><PlaylistItem Class=\"TestItem\"/></Playlist>";
  try {
    list->LoadFromXML(CreateXMLDocFromXML(bogus)->GetDocumentElement());
    FAIL() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Unknown class: Bogus");
  }
  EXPECT_EQ(list->GetXML(false), before);
  // Missing "Class" in the value tree is the empty class name.
  try {
    list->Load(PersistentFromJSON(R"({"Name":"Evening","Items":[{"Class":"TestItem"},{"Title":"x"}]})"));
    FAIL() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Unknown class: ");
  }
  EXPECT_EQ(list->GetXML(false), before);
  // Messages arrive through the dispatcher, so it is drained first; otherwise a late message could
  // be missed and the empty check would prove nothing.
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  EXPECT_TRUE(Collector.Take().empty());

  TRef<TNoGUIDsList> plain = MakeRef<TNoGUIDsList>(Instance);
  try {
    // The document has no entries, so the error comes from the list's missing GUIDs and not from
    // an item.
    plain->LoadFromXML(CreateXMLDocFromXML("<TNoGUIDsList/>")->GetDocumentElement());
    FAIL() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Cannot determine PersistentList GUIDs for TNoGUIDsList");
  }
}

TEST_F(PersistentLists, FilesAreReplacedWholeOrNotAtAll) {
  test::TempDir dir;
  const std::string path = (dir.Path() / "list.xml").string();
  TRef<TTestList> list = Sample();
  list->SaveToFile(path);
  const std::string saved = test::ReadFile(path);
  // rfind with position 0 can match only at the very start, which makes this a "starts with" test.
  EXPECT_EQ(saved.rfind("<?xml", 0), 0u);
  EXPECT_NE(saved.find("\n  <PlaylistItem"), std::string::npos);  // indented
  TRef<TTestList> back = MakeRef<TTestList>(Instance);
  back->LoadFromFile(path);
  EXPECT_EQ(back->GetXML(false), kSampleXML);

  // A list that cannot be written leaves the old file as it was.
  list->Add(MakeRef<TUpdateObject>(Instance));  // observable, but it cannot store itself
  EXPECT_THROW(list->SaveToFile(path), EIntfCastError);
  EXPECT_EQ(test::ReadFile(path), saved);
  // Removes the entry that cannot be stored (index 2, after Sample's 0 and 1). With it still
  // there, the next save would fail with the cast error and never test the folder.
  list->Delete(2);
  // Root may write regardless of the permission bits, so this part runs only for other users.
  if (::geteuid() != 0) {
    // Only the folder is made read-only, the old file itself stays writable. A save that overwrote
    // the file in place would succeed here; EOSError shows that saving needs to change the folder.
    fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(list->SaveToFile(path), EOSError);
    fs::permissions(dir.Path(), fs::perms::owner_all);
    EXPECT_EQ(test::ReadFile(path), saved);
  }
  EXPECT_ANY_THROW(list->SaveToFile((dir.Path() / "no-folder" / "list.xml").string()));
  EXPECT_ANY_THROW(back->LoadFromFile((dir.Path() / "missing.xml").string()));
  EXPECT_EQ(back->GetCount(), 2);
}

TEST_F(PersistentLists, HashIsTheMD5OfTheCompactDocument) {
  TRef<TTestItem> item = MakeRef<TTestItem>(Instance);
  item->Title = "Jingle";
  test::TempDir dir;
  test::WriteFile(dir.Path() / "item.xml", item->GetXMLDoc()->GetXMLUTF8(false));
  const test::TToolResult md5 = test::RunTool({"md5sum", (dir.Path() / "item.xml").string()});
  ASSERT_TRUE(md5.started);
  // md5sum prints 32 hex digits followed by the file name. GetHash gives upper-case digits, hence
  // the conversion below, where the cast to unsigned char is needed because toupper is undefined
  // for negative values.
  std::string expected = md5.output.substr(0, 32);
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(item->GetHash(), expected);

  const std::string hash = item->GetHash();
  // Unstored is not part of the document, so the hash must not move; Length is written once it is
  // set, so it must.
  item->Unstored = 5;
  EXPECT_EQ(item->GetHash(), hash);
  item->Length = 1;
  EXPECT_NE(item->GetHash(), hash);
}

TEST_F(PersistentLists, CloneCopiesItemsAndMetadata) {
  TRef<TTestList> list = Sample();
  TRef<IPersistentList> clone = list->CloneList();
  auto copy = Supports<TTestList>(clone);
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->GetCount(), 2);
  for (int i = 0; i < 2; ++i) {
    // The items must be other objects with equal content; a clone that shared them would pass the
    // XML comparison at the end.
    EXPECT_NE(copy->GetListItem(i).Get(), list->GetListItem(i).Get());
    EXPECT_TRUE(copy->GetPersistentListItem(i)->Equals(TRef<ISerializable>(list->GetPersistentListItem(i).Get())));
    EXPECT_EQ(Metadata(copy, i)->Start, Metadata(list, i)->Start);
    // The copied entries report to the copy, not to the original.
    EXPECT_EQ(copy->FindByMetadataID(Metadata(copy, i)->GetObjectID()).Get(),
              Supports<IObservable>(copy->GetListItem(i)).Get());
  }
  EXPECT_EQ(copy->GetXML(false), kSampleXML);
}

TEST_F(PersistentLists, OwnedItemsKnowTheirListAndShareItsLock) {
  TRef<TTestList> list = Sample();
  auto item = Supports<TTestItem>(list->GetListItem(0));
  // Pointers to different bases of one object can differ, so the cast goes through IPersistentList
  // to reach the IInterface that the owner is compared by.
  EXPECT_EQ(item->GetOwner().Get(), static_cast<IInterface*>(static_cast<IPersistentList*>(list.Get())));
  // Shared lock: while the list is held here, another thread cannot read the item.
  list->BeginUpdate();
  std::atomic<bool> read{false};
  std::thread reader([&] {
    item->GetField("Title");
    read = true;
  });
  // Gives the reader time to reach the lock. A reader that starts late leaves the flag false too,
  // so a slow machine cannot make the check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(read.load());
  // Must come before the join: the reader waits for this lock, and joining first would block both
  // threads for good.
  list->EndUpdate();
  reader.join();
  list->Delete(0);
  EXPECT_EQ(item->GetOwner().Get(), nullptr);
  // An item that outlives its list is told so: its owner is cleared when the list goes (which may be
  // on the dispatch thread, when a delivery holds the list last).
  TRef<TTestItem> kept = Supports<TTestItem>(list->GetListItem(0));
  list = nullptr;
  EXPECT_TRUE(test::WaitFor([&] { return kept->GetOwner().Get() == nullptr; }));
}

TEST_F(PersistentLists, MetadataChangesReachTheListsObservers) {
  TRef<TTestList> list = Sample();
  list->AddObserver(Collector.Handle());
  TRef<TTestMetadata> metadata = Metadata(list, 1);
  metadata->SetStart("m3");
  metadata->SetTag(7);
  EXPECT_EQ(metadata->GetTag(), 7);
  const std::string id = std::to_string(Supports<IObservable>(list->GetListItem(1))->GetObjectID());
  // Each change gives one message with the object ID of the entry's item and a number that depends
  // on the field: 2 for Start, 4294967295 (all 32 bits set) for Tag. Take also empties the
  // collector, so the next check sees only newer messages.
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"LIST_METADATACHANGE " + id + " 2",
                                                        "LIST_METADATACHANGE " + id + " 4294967295"}));
  list->Delete(1);
  // The reference keeps the metadata alive after its entry is gone, but a change to it no longer
  // reaches the list's observers: only the deletion is reported.
  metadata->SetStart("gone");
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"LIST_CHANGE 1"}));
}

TEST_F(PersistentLists, ClipboardFormAndGUIDs) {
  TRef<TTestList> list = Sample();
  EXPECT_EQ(list->GetClipboardFormatName(), "Tarvok Playlist");
  EXPECT_EQ(list->GetGUID(), test::ITestList::IID);
  EXPECT_EQ(list->GetItemGUID(), test::ITestItem::IID);
  // Without a writer there is nowhere to copy to, and the call raises instead of doing nothing.
  EXPECT_THROW(list->CopyToClipboard(), EMessage);
  std::string format, text;
  SetListClipboardWriter([&](const std::string& iFormat, const std::string& iText) {
    format = iFormat;
    text = iText;
  });
  list->CopyToClipboard();
  // The writer is set for the whole process and captures two local variables by reference, so it
  // must be taken out before this test returns.
  SetListClipboardWriter(nullptr);
  EXPECT_EQ(format, "Tarvok Playlist");
  EXPECT_EQ(text, list->GetXML(true));
  EXPECT_THROW(MakeRef<TNoGUIDsList>(Instance)->GetItemGUID(), EMessage);
}

}  // namespace
}  // namespace tarvok
