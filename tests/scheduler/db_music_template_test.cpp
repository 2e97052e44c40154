// Music and transition templates: what a new one stores, which block elements and block objects a
// load reads, block entries and transition rules in both stored forms, copies that own their parts,
// the one lock of a music template, and bad values and entries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "classes/sxml.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_transition_template.h"

namespace tarvok {
namespace {

using TTemplateInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// The value tree of 16 empty blocks, as a new template writes it.
std::string EmptyBlocksJSON() {
  std::string blocks;
  for (int i = 0; i < MAX_DB_PLAYLIST_BLOCK; ++i) blocks += std::string(i ? "," : "") + R"({"Items":[]})";
  // The member comes without the braces of an object, so that a test can put other members before
  // it and close the object itself.
  return R"("BlockConfig":[)" + blocks + "]";
}

// Both sides of a JSON comparison are written by the same call with the same settings, so the
// spacing in a test's literal plays no part.
std::string JSON(const TRef<ISerializable>& iObject) { return iObject->Save(0)->AsJSon(false, true); }
// A JSON text in the layout JSON() gives it.
std::string Canon(const std::string& iJSON) { return PersistentFromJSON(iJSON)->AsJSon(false, true); }

TRef<ISXMLNode> Root(const std::string& iXML) { return CreateXMLDocFromXML(iXML)->GetDocumentElement(); }

// The element's own text, without the document's declaration.
std::string ElementXML(const TRef<ISerializable>& iObject) {
  return iObject->GetXMLDoc()->GetDocumentElement()->GetXML(false);
}

class DBMusicTemplateTest : public ::testing::Test {
 protected:
  TRef<TDBMusicTemplate> New() { return MakeRef<TDBMusicTemplate>(env.Data()); }
  // Loads into a template that starts with a file pattern already set. A document without that
  // element leaves the pattern empty, so the result shows what the document says and not what a
  // new template begins with.
  TRef<TDBMusicTemplate> FromXML(const std::string& iXML) {
    TRef<TDBMusicTemplate> music = New();
    music->LoadFromXML(Root(iXML));
    return music;
  }
  TRef<TDBMusicTemplate> FromJSON(const std::string& iJSON) {
    TRef<TDBMusicTemplate> music = New();
    music->Load(PersistentFromJSON(iJSON));
    return music;
  }
  // Adds an entry with a folder and nothing else. Its other fields keep their defaults, so the
  // folder is enough to recognise it in the text that Blocks gives.
  void AddEntry(const TRef<IDBMusicBlockConfig>& iBlock, const std::string& iFolder) {
    TRef<TDBMusicBlockConfigItem> entry = MakeRef<TDBMusicBlockConfigItem>(env.Data());
    entry->SetField("Folder", Variant(iFolder));
    iBlock->Add(TRef<IInterface>(static_cast<IDBMusicBlockConfigItem*>(entry.Get())));
  }
  void AddRule(const TRef<IBaseList>& iRules, int iCount) {
    TRef<TDBTransitionRule> rule = MakeRef<TDBTransitionRule>(env.Data());
    rule->SetField("MusicItemCount", Variant(iCount));
    iRules->Add(TRef<IInterface>(static_cast<IDBTransitionRule*>(rule.Get())));
  }
  // The field holds the list itself and not a copy, so changes made through the result reach the
  // template.
  static TRef<IDBTransitionRuleList> Rules(const TRef<TDBMusicTemplate>& iMusic) {
    return Supports<IDBTransitionRuleList>(iMusic->GetField("TransitionRules").AsInterface());
  }
  // "block:Mode:folder,folder" for every block with entries or another mode than Exact.
  static std::string Blocks(const TRef<TDBMusicTemplate>& iMusic) {
    std::string text;
    // Block numbers run from 1 to 16, both included, while the entries inside a block count from
    // 0.
    for (int b = 1; b <= MAX_DB_PLAYLIST_BLOCK; ++b) {
      TRef<IDBMusicBlockConfig> block = iMusic->GetBlockConfig(b);
      const auto mode = static_cast<TDBMusicBlockMode>(block->GetField("Mode").AsInt64());
      // An empty block is left out just when its mode is Exact as well. An empty block 2 in random
      // mode is still shown, as "2:Random:", which is how the tests see a mode that has no
      // entries.
      if (block->GetCount() == 0 && mode == mbmExact) continue;
      text += (text.empty() ? "" : " ") + std::to_string(b) + ":" + TEnum<TDBMusicBlockMode>::ToKey(mode) + ":";
      for (int i = 0; i < block->GetCount(); ++i)
        text += (i ? "," : "") + block->GetItem(i)->GetField("Folder").AsString();
    }
    return text;
  }

  TTemplateInstance env;
};

// ---- a new template ---------------------------------------------------------------------------------

TEST_F(DBMusicTemplateTest, ANewTemplateStoresItsFilePatternAndSixteenEmptyBlocks) {
  TRef<TDBMusicTemplate> music = New();
  // The file pattern is written although nobody set it, because the stored default is an empty
  // text. The sixteen empty blocks do not appear in this form.
  EXPECT_EQ(ElementXML(music), "<TDBMusicTemplate><FilenameFormat>%Y-%M-%D-%h.m3u</FilenameFormat></TDBMusicTemplate>");
  // The value tree writes the empty blocks too. It gives a block no number, so the place in the
  // array is what tells which block an object belongs to, and leaving one out would move those
  // after it.
  EXPECT_EQ(JSON(music), Canon(R"({"FilenameFormat":"%Y-%M-%D-%h.m3u",)" + EmptyBlocksJSON() + "}"));

  // Both stored forms must lead back to an equal template, even though one of them says nothing
  // about the blocks.
  TRef<TDBMusicTemplate> fromXML = FromXML(music->GetXML(false));
  TRef<TDBMusicTemplate> fromValue = New();
  fromValue->Load(music->Save(0));
  EXPECT_TRUE(fromXML->Equals(music)) << JSON(fromXML);
  EXPECT_TRUE(fromValue->Equals(music)) << JSON(fromValue);
  EXPECT_EQ(fromXML->GetXML(false), music->GetXML(false));
}

TEST_F(DBMusicTemplateTest, StoredFieldsThatDoNotReadTakeTheirDefaults) {
  // No "FilenameFormat": the stored default is empty, whatever a new template starts with.
  TRef<TDBMusicTemplate> music = FromXML(
      R"(<TDBMusicTemplate Kind="Sometimes" Name="Rock"><ImportStyle>Week</ImportStyle>)"
      R"(<HourSplitMode>7</HourSplitMode><BlockSplitMode>Title</BlockSplitMode><FileFormat>CSV</FileFormat>)"
      R"(<TransitionRules><TransitionRule MusicItemCount="many"/></TransitionRules></TDBMusicTemplate>)");
  // Kind, ImportStyle and HourSplitMode are missing from the result, so they hold their defaults,
  // while the good values beside them were read. The rule with the count "many" survives as an
  // empty object: its count is the default, and without a stored folder its folder is empty, not
  // "Unsorted".
  EXPECT_EQ(JSON(music), Canon(R"({"Name":"Rock","BlockSplitMode":"Title","FileFormat":"CSV",)"
                         R"("TransitionRules":{"Items":[{}]},)" +
                             EmptyBlocksJSON() + "}"));
}

// ---- the blocks -----------------------------------------------------------------------------------

TEST_F(DBMusicTemplateTest, TheXMLFormReadsNumberedBlocksAndTheLastElementOfANumber) {
  struct TCase {
    const char* Name;
    const char* Blocks;
    // Written in the notation of Blocks(): block number, mode and folders. An empty text means
    // that no block got an entry or another mode.
    const char* Expected;
  };
  // A block element counts when it is called BlockConfig and has a number from 1 to 16. Inside it
  // the names and classes of the elements do not matter, and each is read as an entry. Of two
  // elements for block 3 the later one takes the whole block, so entry "a" is not merged with "b"
  // and "c".
  const TCase cases[] = {
      {"block 0", R"(<BlockConfig Block="0"><BlockConfigItem Folder="a"/></BlockConfig>)", ""},
      {"block 17", R"(<BlockConfig Block="17"><BlockConfigItem Folder="a"/></BlockConfig>)", ""},
      {"no number", R"(<BlockConfig Block="x"><BlockConfigItem Folder="a"/></BlockConfig>)", ""},
      {"no number at all", R"(<BlockConfig><BlockConfigItem Folder="a"/></BlockConfig>)", ""},
      {"the later of two for block 3",
       R"(<BlockConfig Block="3"><BlockConfigItem Folder="a"/></BlockConfig>)"
       R"(<BlockConfig Block="3" Mode="Random"><BlockConfigItem Folder="b"/><BlockConfigItem Folder="c"/></BlockConfig>)",
       "3:Random:b,c"},
      {"blocks 1 and 16 in any order",
       R"(<BlockConfig Block="16" Mode="OrderRandomRepeat"><BlockConfigItem Folder="z"/></BlockConfig>)"
       R"(<BlockConfig Block="1"><BlockConfigItem Folder="a"/></BlockConfig>)",
       "1:Exact:a 16:OrderRandomRepeat:z"},
      {"an unknown mode", R"(<BlockConfig Block="2" Mode="Sometimes"><BlockConfigItem Folder="a"/></BlockConfig>)",
       "2:Exact:a"},
      {"entries of any name and class",
       R"(<BlockConfig Block="4"><Rule Class="TDBTransitionRule" Folder="a"/><BlockConfigItem Class="Random" Folder="b"/></BlockConfig>)",
       "4:Exact:a,b"},
      {"other elements", R"(<Block Block="5"><BlockConfigItem Folder="a"/></Block>)", ""},
  };
  for (const TCase& c : cases) {
    // Blocks the document does not name end up empty.
    TRef<TDBMusicTemplate> music = New();
    // Block 5 gets an entry and a mode before the load. None of the cases names it in a valid way,
    // so "5:Random:old" in the result would mean that the load left old content behind.
    AddEntry(music->GetBlockConfig(5), "old");
    music->GetBlockConfig(5)->SetField("Mode", Variant(int64_t(mbmRandom)));
    music->LoadFromXML(Root(std::string("<TDBMusicTemplate>") + c.Blocks + "</TDBMusicTemplate>"));
    EXPECT_EQ(Blocks(music), c.Expected) << c.Name;
  }
}

TEST_F(DBMusicTemplateTest, TheValueTreeReadsTheFirstSixteenBlockObjects) {
  std::string twenty;
  // Builds twenty block objects with the folders "b1" to "b20", so that the folder tells from
  // which place in the array a block was read.
  for (int i = 1; i <= 20; ++i) twenty += std::string(i > 1 ? "," : "") + R"({"Items":[{"Folder":"b)" + std::to_string(i) + R"("}]})";
  struct TCase {
    const char* Name;
    std::string BlockConfig;
    const char* Expected;
  };
  // The place in the array decides the block. In the fourth case the 5 is no object but still
  // takes up place 1, so the entry goes to block 2. Objects 17 to 20 are dropped, and blocks after
  // the end of a short array are empty.
  const TCase cases[] = {
      {"20 blocks", "[" + twenty + "]", "1:Exact:b1 2:Exact:b2 3:Exact:b3 4:Exact:b4 5:Exact:b5 6:Exact:b6 7:Exact:b7 8:Exact:b8 "
                                        "9:Exact:b9 10:Exact:b10 11:Exact:b11 12:Exact:b12 13:Exact:b13 14:Exact:b14 "
                                        "15:Exact:b15 16:Exact:b16"},
      {"2 blocks", R"([{"Items":[{"Folder":"a"}]},{"Mode":"Random","Items":[]}])", "1:Exact:a 2:Random:"},
      {"no array", R"({"Items":[{"Folder":"a"}]})", ""},
      {"an element that is no object", R"([5,{"Items":[{"Folder":"a"}]}])", "2:Exact:a"},
      {"entries of any class", R"([{"Items":[{"Class":"TDBTemplate","Folder":"a"}]}])", "1:Exact:a"},
      {"an unknown mode", R"([{"Mode":"Sometimes","Items":[{"Folder":"a"}]}])", "1:Exact:a"},
  };
  for (const TCase& c : cases) {
    TRef<TDBMusicTemplate> music = New();
    // The old entry must go in all cases: with 20 objects block 5 gets "b5" in its place, and with
    // a shorter array, or with no array at all, it ends up empty.
    AddEntry(music->GetBlockConfig(5), "old");
    music->Load(PersistentFromJSON(R"({"BlockConfig":)" + c.BlockConfig + "}"));
    EXPECT_EQ(Blocks(music), c.Expected) << c.Name;
  }
}

TEST_F(DBMusicTemplateTest, AnEmptyBlocksModeIsKeptByTheValueTreeOnly) {
  TRef<TDBMusicTemplate> music = New();
  // Block 2 gets a mode but no entry, block 3 gets both. The two forms differ in what they make of
  // block 2.
  music->GetBlockConfig(2)->SetField("Mode", Variant(int64_t(mbmRandom)));
  music->GetBlockConfig(3)->SetField("Mode", Variant(int64_t(mbmExactRepeat)));
  AddEntry(music->GetBlockConfig(3), "a");
  EXPECT_EQ(Blocks(music), "2:Random: 3:ExactRepeat:a");

  // The XML form writes no element for a block without entries, so the mode of block 2 has nowhere
  // to go and is Exact again after loading. The value tree has an object for all sixteen blocks
  // and keeps it.
  EXPECT_EQ(Blocks(FromXML(music->GetXML(false))), "3:ExactRepeat:a");
  TRef<TDBMusicTemplate> fromValue = New();
  fromValue->Load(music->Save(0));
  EXPECT_EQ(Blocks(fromValue), "2:Random: 3:ExactRepeat:a");
}

// ---- block entries ----------------------------------------------------------------------------------

TEST_F(DBMusicTemplateTest, EntriesReadTheirFieldsAndOnlyAttributeLinesWithNameAndValue) {
  // The first entry mixes fields given as attributes with one given as an element, and carries the
  // class name of something else. It is read as a block entry all the same, and the class name is
  // not kept.
  TRef<TDBMusicTemplate> music = FromXML(
      R"(<TDBMusicTemplate><BlockConfig Block="1">)"
      R"(<BlockConfigItem Class="TDBTransitionRule" Folder="7" Recursive="true" ItemType="Jingle"><Mode>Folder</Mode>)"
      R"(<Attributes><Item><Name>Genre</Name><Value>Pop</Value></Item><Item><Name>Mood</Name><Value></Value></Item>)"
      R"(<Item><Name>Tempo</Name></Item><Line><Name>Era</Name><Value>80s</Value></Line>)"
      R"(<Item><Name></Name><Value>x</Value></Item></Attributes></BlockConfigItem>)"
      R"(<BlockConfigItem><Mode>SpecificItem</Mode><Item>42</Item><Opener>7</Opener><Closer>8</Closer></BlockConfigItem>)"
      R"(</BlockConfig></TDBMusicTemplate>)");
  TRef<IDBMusicBlockConfig> block = music->GetBlockConfig(1);
  ASSERT_EQ(block->GetCount(), 2);
  TRef<IStrings> attributes = block->GetItem(0)->GetAttributes();
  // One of five lines is left. Mood has an empty value, Tempo has no value, Era stands in an
  // element not called Item, and the last one has an empty name.
  ASSERT_EQ(attributes->GetCount(), 1);
  EXPECT_EQ(attributes->GetItem(0), "Genre=Pop");
  // The mode "Folder" was in the document but is the default, so it is not written again. The
  // second entry, with the mode "SpecificItem", does store its mode.
  EXPECT_EQ(JSON(block->GetItem(0)), Canon(R"({"Folder":"7","Recursive":true,"ItemType":"Jingle","Attributes":{"Genre":"Pop"}})"));
  EXPECT_EQ(JSON(block->GetItem(1)), Canon(R"({"Mode":"SpecificItem","Item":"42","Opener":"7","Closer":"8"})"));
  EXPECT_EQ(ElementXML(block->GetItem(1)),
            "<BlockConfigItem><Mode>SpecificItem</Mode><Item>42</Item><Opener>7</Opener><Closer>8</Closer></BlockConfigItem>");

  // What was dropped on the first load must not matter any more: writing the template and loading
  // it again, in either form, changes nothing.
  TRef<TDBMusicTemplate> fromXML = FromXML(music->GetXML(false));
  TRef<TDBMusicTemplate> fromValue = New();
  fromValue->Load(music->Save(0));
  EXPECT_EQ(fromXML->GetXML(false), music->GetXML(false));
  EXPECT_EQ(JSON(fromValue), JSON(music));
}

// ---- transition rules -------------------------------------------------------------------------------

TEST_F(DBMusicTemplateTest, RulesStoreTheirFolderAndReadBadCountsAsOne) {
  // A new rule starts with the folder "Unsorted", but the default for storing is an empty folder.
  // So the folder is written even when nobody has set it, and a rule stored without one reads back
  // with an empty folder.
  EXPECT_EQ(ElementXML(MakeRef<TDBTransitionRule>(env.Data())), R"(<TransitionRule Folder="Unsorted"/>)");
  EXPECT_EQ(JSON(MakeRef<TDBTransitionRule>(env.Data())), Canon(R"({"Folder":"Unsorted"})"));

  struct TCase {
    const char* Attributes;
    int32_t Count;
    const char* Folder;
  };
  // A count of 0 is a number and is kept. A text that is no number and a count that is missing
  // both give 1. Neither of the last two cases falls back to the "Unsorted" of a new rule.
  const TCase cases[] = {
      {R"(MusicItemCount="0" Folder="Jingles")", 0, "Jingles"},
      {R"(MusicItemCount="x" Folder="Jingles")", 1, "Jingles"},
      {R"(MusicItemCount="4")", 4, ""},
      {R"(Folder="" Recursive="true")", 1, ""},
  };
  for (const TCase& c : cases) {
    TRef<TDBTransitionRuleList> rules = MakeRef<TDBTransitionRuleList>(env.Data());
    // Every element of a list is a rule, whatever its name.
    rules->LoadFromXML(Root(std::string("<TransitionRules><Jingle ") + c.Attributes + "/></TransitionRules>"));
    ASSERT_EQ(rules->GetCount(), 1) << c.Attributes;
    EXPECT_EQ(rules->GetItem(0)->GetField("MusicItemCount").AsInt64(), c.Count) << c.Attributes;
    EXPECT_EQ(rules->GetItem(0)->GetField("Folder").AsString(), c.Folder) << c.Attributes;
  }
}

TEST_F(DBMusicTemplateTest, ATransitionTemplateWritesItsClassAndItsRulesOnlyWhenThereAreAny) {
  TRef<TDBTransitionTemplate> transitions = MakeRef<TDBTransitionTemplate>(env.Data());
  transitions->SetField("Name", Variant("Evening"));
  // A transition template writes its class name in both forms even when it is otherwise nearly
  // empty, and leaves out the Rules element while it has no rules.
  EXPECT_EQ(ElementXML(transitions), R"(<TDBTransitionTemplate Class="TDBTransitionTemplate" Name="Evening"/>)");
  EXPECT_EQ(JSON(transitions), Canon(R"({"Name":"Evening","Class":"TDBTransitionTemplate"})"));

  // A count of 1 is the default and is left out of the stored rule, while 3 is written. The two
  // rules expected below therefore differ in more than the Recursive set on the second.
  AddRule(transitions->GetRules(), 1);
  AddRule(transitions->GetRules(), 3);
  transitions->GetRules()->GetItem(1)->SetField("Recursive", Variant(true));
  EXPECT_EQ(ElementXML(transitions), R"(<TDBTransitionTemplate Class="TDBTransitionTemplate" Name="Evening"><Rules>)"
                                     R"(<TransitionRule Folder="Unsorted"/><TransitionRule MusicItemCount="3" )"
                                     R"(Folder="Unsorted" Recursive="true"/></Rules></TDBTransitionTemplate>)");
  EXPECT_EQ(JSON(transitions), Canon(R"({"Name":"Evening","Rules":{"Items":[{"Folder":"Unsorted"},)"
                               R"({"MusicItemCount":3,"Folder":"Unsorted","Recursive":true}]},"Class":"TDBTransitionTemplate"})"));

  // The two forms are loaded into separate objects, each compared in the form it came from. Both
  // then hold two rules, which the loads at the end of the test have to remove.
  TRef<TDBTransitionTemplate> fromXML = MakeRef<TDBTransitionTemplate>(env.Data());
  fromXML->LoadFromXML(Root(transitions->GetXML(false)));
  EXPECT_EQ(fromXML->GetXML(false), transitions->GetXML(false));
  TRef<TDBTransitionTemplate> fromValue = MakeRef<TDBTransitionTemplate>(env.Data());
  fromValue->Load(transitions->Save(0));
  EXPECT_EQ(JSON(fromValue), JSON(transitions));

  // A template stored without rules empties the list.
  fromXML->LoadFromXML(Root(R"(<TDBTransitionTemplate Class="TDBTransitionTemplate" Name="Night"/>)"));
  EXPECT_EQ(fromXML->GetRules()->GetCount(), 0);
  fromValue->Load(PersistentFromJSON(R"({"Name":"Night"})"));
  EXPECT_EQ(fromValue->GetRules()->GetCount(), 0);
}

// ---- copies ------------------------------------------------------------------------------------------

TEST_F(DBMusicTemplateTest, AssignAndCloneCopyBlocksAndRulesButNotTheID) {
  TRef<TDBMusicTemplate> source = New();
  source->SetID("7");
  source->SetField("Name", Variant("Rock"));
  source->SetField("Kind", Variant(int64_t(tkExternal)));
  source->SetField("SourceFolder", Variant("/srv/import"));
  AddEntry(source->GetBlockConfig(1), "a");
  AddEntry(source->GetBlockConfig(1), "b");
  AddEntry(source->GetBlockConfig(16), "z");
  source->GetBlockConfig(16)->SetField("Mode", Variant(int64_t(mbmRandom)));
  AddRule(Rules(source), 2);
  const std::string stored = source->GetXML(false);
  const std::string value = JSON(source);
  // Makes sure that the rule is really in the text. Otherwise the comparisons with the copies
  // below would hold even if Assign and Clone lost it.
  EXPECT_NE(stored.find("<TransitionRules><TransitionRule MusicItemCount=\"2\""), std::string::npos) << stored;

  TRef<TDBMusicTemplate> assigned = New();
  // The target has an ID and an entry in a block that is empty in the source. Assign has to remove
  // the entry and leave the ID alone.
  assigned->SetID("9");
  AddEntry(assigned->GetBlockConfig(2), "gone");
  assigned->Assign(TRef<ISerializable>(static_cast<IDBMusicTemplate*>(source.Get())));
  EXPECT_EQ(assigned->GetXML(false), stored);
  EXPECT_EQ(JSON(assigned), value);
  EXPECT_EQ(assigned->GetID(), "9");

  TRef<IDBMusicTemplate> clone = Supports<IDBMusicTemplate>(source->Clone());
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->GetXML(false), stored);
  // Assign leaves the target its own ID "9", while a clone starts with an empty one. In neither
  // case does the source's "7" pass over to the copy.
  EXPECT_EQ(clone->GetID(), "");

  // The copies' entries and rules are their own.
  for (const TRef<IDBMusicTemplate>& copy : {TRef<IDBMusicTemplate>(static_cast<IDBMusicTemplate*>(assigned.Get())), clone}) {
    copy->GetBlockConfig(1)->GetItem(0)->SetField("Folder", Variant("changed"));
    // Deletes the one entry of block 16. Together with the changed folder, the added entry and the
    // changed rule count, this touches existing entries, the lists that hold them and the rules.
    copy->GetBlockConfig(16)->Delete(0);
    AddEntry(copy->GetBlockConfig(3), "new");
    Supports<IDBTransitionRuleList>(copy->GetField("TransitionRules").AsInterface())
        ->GetItem(0)
        ->SetField("MusicItemCount", Variant(5));
  }
  // Had a copy shared a block, an entry or a rule with its source, one of the changes above would
  // show here. Both forms are compared, as the XML leaves out empty blocks.
  EXPECT_EQ(source->GetXML(false), stored);
  EXPECT_EQ(JSON(source), value);

  TRef<TDBTransitionTemplate> transitions = MakeRef<TDBTransitionTemplate>(env.Data());
  transitions->SetID("3");
  AddRule(transitions->GetRules(), 4);
  TRef<IDBTransitionTemplate> copy = Supports<IDBTransitionTemplate>(transitions->Clone());
  EXPECT_EQ(copy->GetXML(false), transitions->GetXML(false));
  EXPECT_EQ(copy->GetID(), "");
  copy->GetRules()->GetItem(0)->SetField("Folder", Variant("Sweepers"));
  // AddRule set no folder, so the source's rule still has the one a new rule starts with. The
  // clone's "Sweepers" must not have reached it.
  EXPECT_EQ(transitions->GetRules()->GetItem(0)->GetField("Folder").AsString(), "Unsorted");
}

// ---- the lock -----------------------------------------------------------------------------------------

// Whether another thread gets the object's read lock at once.
bool FreeElsewhere(const TRef<IUpdateObject>& iObject) {
  // The caller may itself hold the lock, so the question is asked from a thread of its own. The
  // async policy makes sure of that thread; a deferred call would run on the caller's thread
  // inside get(). The read lock is given back at once, so asking leaves nothing locked.
  return std::async(std::launch::async, [&] {
           if (!iObject->TryBeginRead()) return false;
           iObject->EndRead();
           return true;
         })
      .get();
}

TEST_F(DBMusicTemplateTest, OneLockGuardsTheTemplateItsBlocksEntriesAndRules) {
  // Loaded, so that the entries and rules are those a load moved in.
  TRef<TDBMusicTemplate> music = FromJSON(
      R"({"TransitionRules":{"Items":[{"Folder":"Jingles"}]},"BlockConfig":[{"Items":[]},{"Items":[]},)"
      R"({"Items":[{"Folder":"a"}]}]})");
  TRef<IDBMusicBlockConfig> block = music->GetBlockConfig(3);
  TRef<IDBTransitionRuleList> rules = Rules(music);
  ASSERT_EQ(block->GetCount(), 1);
  ASSERT_EQ(rules->GetCount(), 1);
  // One object of each sort: the template, a block, its entry, the rule list and a rule. Block 16
  // is added because the document does not mention it, and it has to share the lock too.
  const std::vector<TRef<IUpdateObject>> parts = {
      TRef<IUpdateObject>(static_cast<IDBMusicTemplate*>(music.Get())), TRef<IUpdateObject>(block.Get()),
      TRef<IUpdateObject>(block->GetItem(0).Get()), TRef<IUpdateObject>(rules.Get()),
      TRef<IUpdateObject>(rules->GetItem(0).Get()), TRef<IUpdateObject>(music->GetBlockConfig(16).Get())};

  // The write lock is taken on a single block. It must shut other threads out of all six parts,
  // also those that do not lie inside this block.
  block->BeginUpdate();
  for (size_t i = 0; i < parts.size(); ++i) EXPECT_FALSE(FreeElsewhere(parts[i])) << "part " << i;
  // A reader of the template waits for the writer of the block.
  std::atomic<bool> read{false};
  std::thread reader([&] {
    music->GetID();
    read = true;
  });
  // Gives the reader time to start and to get past GetID, should nothing hold it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(read.load());
  // The update has to end before the join. The reader waits for this lock, so joining first would
  // block both threads for good.
  block->EndUpdate();
  reader.join();
  EXPECT_TRUE(read.load());
  for (size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(FreeElsewhere(parts[i])) << "part " << i;

  // The rule list of a transition template keeps a lock of its own, which its rules share.
  TRef<TDBTransitionTemplate> transitions = MakeRef<TDBTransitionTemplate>(env.Data());
  transitions->Load(PersistentFromJSON(R"({"Rules":{"Items":[{"Folder":"Jingles"}]}})"));
  TRef<IDBTransitionRuleList> own = transitions->GetRules();
  own->BeginUpdate();
  // Here the template stays readable while its list is being changed. In a music template the same
  // update would keep readers out of the whole template.
  EXPECT_TRUE(FreeElsewhere(TRef<IUpdateObject>(static_cast<IDBTransitionTemplate*>(transitions.Get()))));
  EXPECT_FALSE(FreeElsewhere(TRef<IUpdateObject>(own->GetItem(0).Get())));
  own->EndUpdate();
}

// ---- bad entries ---------------------------------------------------------------------------------------

TEST_F(DBMusicTemplateTest, ValueTreeEntriesThatAreNoObjectsAreSkipped) {
  // Block 4 holds an entry that the document does not mention, so the test also shows that a load
  // with bad parts in it still clears old content.
  TRef<TDBMusicTemplate> music = New();
  AddEntry(music->GetBlockConfig(4), "old");
  EXPECT_NO_THROW(music->Load(PersistentFromJSON(
      R"({"Name":"New","TransitionRules":{"Items":["y",{"Folder":"x"}]},)"
      R"("BlockConfig":[{"Items":[{"Folder":"b"}]},{"Items":[7,{"Folder":"c"},null]},{"Items":"none"}]})")));
  // The 7 and the null in block 2 are passed over and "c" is kept. The third block has a text
  // where its entries should be and ends up empty. One bad element thus costs neither its
  // neighbours nor the rest of the document.
  EXPECT_EQ(Blocks(music), "1:Exact:b 2:Exact:c");
  ASSERT_EQ(Rules(music)->GetCount(), 1);
  EXPECT_EQ(Rules(music)->GetItem(0)->GetField("Folder").AsString(), "x");

  TRef<TDBTransitionTemplate> transitions = MakeRef<TDBTransitionTemplate>(env.Data());
  // The second element is an array, which is no object either, so one rule is left.
  EXPECT_NO_THROW(transitions->Load(PersistentFromJSON(R"({"Name":"New","Rules":{"Items":[{"Folder":"x"},[1]]}})")));
  EXPECT_EQ(transitions->GetRules()->GetCount(), 1);
}

}  // namespace
}  // namespace tarvok
