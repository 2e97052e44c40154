// Tests of playlist entry metadata: uncomputed start times, which changes raise which change bits,
// the stored form of an entry (history written, normal not) and copying entries between lists.
#include "playlist/item_metadata.h"

#include <gtest/gtest.h>

#include <functional>

#include "classes/list_fixtures.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

using test::TCollector;
using test::TListInstance;
using test::TTestItem;

// A separate interface with an IID of its own, so that TEntryList can name it next to the item
// interface in its list GUIDs.
class IEntryList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5E0B8C31-7A24-4F6D-9B13-C2E84D7A1F60}");
};

// An owning list whose entries carry playlist entry metadata, as a playlist's do.
class TEntryList : public TPersistentList, public virtual IEntryList {
  TARVOK_CLASS_ATTRIBUTES(TEntryList, ClassIDAttribute("EntryList"))
  TARVOK_SERIALIZABLE(TEntryList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IEntryList::IID, test::ITestItem::IID)
 public:
  explicit TEntryList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, true) {}

 protected:
  // Ties every entry's metadata to this list and its instance data; the argument is ignored.
  // EntryOf depends on this override, because it asks the entry's metadata for
  // IPlaylistItemMetadata.
  TRef<IInterface> CreateMetadata(const TRef<IInterface>&) override {
    return TRef<IInterface>(MakeRef<TPlaylistItemMetadata>(fInstance, this).Get());
  }

 private:
  // Names the root element, which is why kStoredPlaylistXML starts with "<Playlist>".
  static void DeclareFields(TFieldDeclarations<TEntryList>& f) { f.NodeName("Playlist"); }
};

struct ItemMetadata : ::testing::Test {
  // Must stay declared ahead of Collector: members are initialised in declaration order, and
  // Collector takes its dispatcher from this instance.
  TRef<TListInstance> Instance = MakeRef<TListInstance>();
  TCollector Collector{Instance->GetMessageDispatcher().Get()};

  // Registers the item class under the interface the list names for its items. The tests that load
  // XML hold elements with Class="TestItem", so they need the class known beforehand.
  ItemMetadata() { Instance->Factory().RegisterClass(test::ITestItem::IID, CreateAdapter<TTestItem>(), 0); }
  // Stops the collector first, then lets the dispatcher come to rest, and stops the dispatcher
  // last. This runs before the fixture's members are destroyed, so the instance still exists at
  // each step.
  void TearDown() override {
    Collector.Stop();
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->StopDispatcher();
  }

  // Makes metadata that belongs to no list, unlike CreateMetadata, which passes the list as owner.
  TRef<TPlaylistItemMetadata> NewMetadata() { return MakeRef<TPlaylistItemMetadata>(Instance); }
  // Adds plain items by title. The metadata is not made here: it comes from the list's
  // CreateMetadata and is filled in later through EntryOf.
  TRef<TEntryList> NewList(std::initializer_list<const char*> iTitles) {
    TRef<TEntryList> list = MakeRef<TEntryList>(Instance);
    for (const char* title : iTitles) {
      TRef<TTestItem> item = MakeRef<TTestItem>(Instance);
      item->Title = title;
      list->Add(item);
    }
    return list;
  }
  static TRef<IPlaylistItemMetadata> EntryOf(const TRef<TEntryList>& iList, int iIndex) {
    return Supports<IPlaylistItemMetadata>(iList->GetListItemMetadata(iIndex));
  }
};

TEST_F(ItemMetadata, NewMetadataHasNoComputedTimes) {
  TRef<TPlaylistItemMetadata> m = NewMetadata();
  // A start time without a value reads as -1, while durations and the offset start at 0. The key
  // streamed into the check names the enumerator that failed, since the loop shares one line.
  for (TStartTimeType type : {sttStarted, sttCalculated, sttReal, sttSinceLastBreak})
    EXPECT_EQ(m->GetStartTime(type), -1.0) << TEnum<TStartTimeType>::ToKey(type);
  for (TCalculatedDurationType type : {cdtTotal, cdtRemaining, cdtUnderrun})
    EXPECT_EQ(m->GetCalculatedDuration(type), 0.0) << TEnum<TCalculatedDurationType>::ToKey(type);
  EXPECT_EQ(m->GetOffset(), 0.0);
  EXPECT_TRUE(m->GetStatusFlags().Empty());
  EXPECT_EQ(m->GetState(), pisNormal);
  EXPECT_TRUE(m->GetFlags().Empty());
  EXPECT_EQ(m->GetUniqueID(), "");
}

TEST_F(ItemMetadata, EachStartTimeAndDurationHasItsOwnSlot) {
  TRef<TPlaylistItemMetadata> m = NewMetadata();
  // Sets two of the four start times and one of the three durations, so a setter writing to a
  // wrong slot shows up in the values checked below.
  m->SetStartTime(sttCalculated, 46000.25);
  m->SetStartTime(sttSinceLastBreak, 0.001);
  m->SetCalculatedDuration(cdtUnderrun, 4.5);
  EXPECT_EQ(m->GetStartTime(sttStarted), -1.0);
  EXPECT_EQ(m->GetStartTime(sttCalculated), 46000.25);
  EXPECT_EQ(m->GetStartTime(sttReal), -1.0);
  EXPECT_EQ(m->GetStartTime(sttSinceLastBreak), 0.001);
  EXPECT_EQ(m->GetCalculatedDuration(cdtRemaining), 0.0);
  EXPECT_EQ(m->GetCalculatedDuration(cdtUnderrun), 4.5);

  // The six values are, in order, offset, calculated start, time since the last break, remaining
  // duration, underrun and status flags. The checks show that the actual start and the total
  // duration are left as they were, -1 and 0.
  m->SetCalculatedTimes({7.5, 46000.5, 0.002, 12, 1.5, {pisfOverflow}});
  EXPECT_EQ(m->GetOffset(), 7.5);
  EXPECT_EQ(m->GetStartTime(sttStarted), -1.0);
  EXPECT_EQ(m->GetStartTime(sttCalculated), 46000.5);
  EXPECT_EQ(m->GetStartTime(sttSinceLastBreak), 0.002);
  EXPECT_EQ(m->GetCalculatedDuration(cdtTotal), 0.0);
  EXPECT_EQ(m->GetCalculatedDuration(cdtRemaining), 12.0);
  EXPECT_EQ(m->GetCalculatedDuration(cdtUnderrun), 1.5);
  EXPECT_EQ(m->GetStatusFlags(), TPlaylistItemStatusFlags({pisfOverflow}));

  // A value from outside the enumeration (a script, a cast) is refused, not read past the array.
  EXPECT_THROW(m->GetStartTime(static_cast<TStartTimeType>(4)), ERangeError);
  // The setter has to refuse as the getter does. Between them the two calls try one value above
  // the range and one below it.
  EXPECT_THROW(m->SetCalculatedDuration(static_cast<TCalculatedDurationType>(-1), 1), ERangeError);
}

// Each case acts on a metadata whose ID is "{A}", in the normal state, with offset 1000000 and a
// remaining duration of 30 s; the notifications it posts are listed.
struct TChangeCase {
  const char* Name;
  std::function<void(IPlaylistItemMetadata&)> Act;
  // Texts in the collector's form: the message name, then the change bits added up as one decimal
  // number.
  std::vector<std::string> Expected;
};

TEST_F(ItemMetadata, WhichChangesRaiseWhichBits) {
  using M = IPlaylistItemMetadata;
  // Wraps the work in BeginUpdate and EndUpdate, so that its changes are reported together at the
  // end. The inner lambda copies iWork because it runs long after this call has returned.
  auto inUpdate = [](std::function<void(M&)> iWork) {
    return [iWork](M& m) {
      m.BeginUpdate();
      iWork(m);
      m.EndUpdate();
    };
  };
  const std::vector<std::string> none;
  // Bit 64 stands for the run-time values: offset, calculated durations and status flags share it,
  // so a case cannot tell which of them changed.
  const std::vector<std::string> status = {"METADATA_CHANGE 64"};
  // Setters report real changes, not calls. IDs are compared with regard to case, so "{a}"
  // replaces "{A}", while an offset that differs by about 1e-7 in 1000000 counts as unchanged.
  const TChangeCase cases[] = {
      {"new ID", [](M& m) { m.SetUniqueID("{B}"); }, {"METADATA_CHANGE 1"}},
      {"ID differing in case only", [](M& m) { m.SetUniqueID("{a}"); }, {"METADATA_CHANGE 1"}},
      {"same ID", [](M& m) { m.SetUniqueID("{A}"); }, none},
      {"new state", [](M& m) { m.SetState(pisHistory); }, {"METADATA_CHANGE 4"}},
      {"same state", [](M& m) { m.SetState(pisNormal); }, none},
      {"new flags", [](M& m) { m.SetFlags({pifDummy}); }, {"METADATA_CHANGE 16"}},
      {"same flags", [](M& m) { m.SetFlags({}); }, none},
      {"new offset", [](M& m) { m.SetOffset(12.5); }, status},
      {"new calculated duration", [](M& m) { m.SetCalculatedDuration(cdtUnderrun, 2); }, status},
      {"new status flags", [](M& m) { m.SetStatusFlags({pisfError}); }, status},
      {"same status flags", [](M& m) { m.SetStatusFlags({}); }, none},
      {"start time outside an update", [](M& m) { m.SetStartTime(sttCalculated, 46000.5); }, none},
      {"start times inside an update",
       inUpdate([](M& m) {
         // Start times raise no bit even when set inside an update, so EndUpdate has nothing to
         // report.
         m.SetStartTime(sttCalculated, 46000.5);
         m.SetStartTime(sttSinceLastBreak, 0.01);
       }),
       none},
      {"offset moved by rounding noise", [](M& m) { m.SetOffset(1000000.0 * (1 + 1e-13)); }, none},
      {"offset changed and changed back in one update",
       inUpdate([](M& m) {
         // The comparison is with the value from before the update: 1000000 goes to 5 and back, so
         // the net change is none.
         m.SetOffset(5);
         m.SetOffset(1000000);
       }),
       none},
      {"a whole pass of the time calculation in one update",
       inUpdate([](M& m) {
         // Five setters, four of which touch bit 64, still end in a single notification.
         m.SetOffset(20);
         m.SetStartTime(sttCalculated, 46000.5);
         m.SetCalculatedDuration(cdtRemaining, 31);
         m.SetCalculatedDuration(cdtUnderrun, 3);
         m.SetStatusFlags({pisfFixedStart, pisfRealtime});
       }),
       status},
      {"a whole pass set in one call", [](M& m) { m.SetCalculatedTimes({20, 46000.5, 0.01, 31, 3, {pisfRealtime}}); },
       status},
      {"a pass that finds the same values, set in one call",
       [](M& m) { m.SetCalculatedTimes({1000000, 46000.5, 0.01, 30, 0, {}}); }, none},
      {"stored and run-time changes in one update",
       inUpdate([](M& m) {
         // The bits add up in one message: 4 for the state, 16 for the flags and 64 for the
         // duration make 84.
         m.SetState(pisPlaying);
         m.SetFlags({pifDummy});
         m.SetCalculatedDuration(cdtRemaining, 12);
       }),
       {"METADATA_CHANGE 84"}},
  };
  for (const TChangeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TPlaylistItemMetadata> m = NewMetadata();
    m->SetUniqueID("{A}");
    // The table relies on these start values. The case with the same values passes offset 1000000,
    // remaining 30, underrun 0 and no flags, so that nothing but the start times differs.
    m->SetOffset(1000000);
    m->SetCalculatedDuration(cdtRemaining, 30);
    // The observer is added after the three setters above, so that what they post does not reach
    // the collector and mix with the case's own notifications.
    m->AddObserver(Collector.Handle());
    c.Act(*m);
    EXPECT_EQ(Collector.Take(), c.Expected);
    m->RemoveObserver(Collector.Handle());
  }
}

// Entries stored as the list saves them: the metadata's fields on the item's element.
constexpr const char* kStoredPlaylistXML =
    "<Playlist>"
    "<PlaylistItem Class=\"TestItem\" ID=\"{N}\"><Title>normal</Title></PlaylistItem>"
    "<PlaylistItem Class=\"TestItem\" ID=\"{H}\" State=\"History\"><Title>played</Title></PlaylistItem>"
    "<PlaylistItem Class=\"TestItem\" ID=\"{P}\" State=\"Playing\"><Title>on air</Title>"
    "<Flags><Flag Name=\"Dummy\" Value=\"on\"/></Flags></PlaylistItem>"
    "</Playlist>";

TEST_F(ItemMetadata, HistoryIsStoredAndNormalStateIsNot) {
  TRef<TEntryList> list = NewList({"normal", "played", "on air"});
  const char* ids[] = {"{N}", "{H}", "{P}"};
  const TPlaylistItemState states[] = {pisNormal, pisHistory, pisPlaying};
  for (int i = 0; i < 3; ++i) {
    TRef<IPlaylistItemMetadata> m = EntryOf(list, i);
    m->SetUniqueID(ids[i]);
    m->SetState(states[i]);
    // Run-time values never reach the stored form.
    m->SetOffset(10.0 * i);
    // Given to every entry so that the exact comparison below would fail if a run-time value were
    // written.
    m->SetStartTime(sttCalculated, 46000.5);
    m->SetStatusFlags({pisfError});
  }
  EntryOf(list, 2)->SetFlags({pifDummy});
  // Compares the whole text, so the order of attributes and elements counts too, and the first
  // entry must have no State attribute.
  EXPECT_EQ(list->GetXML(false), kStoredPlaylistXML);

  const std::string json = list->Save(0)->AsJSon(false, true);
  EXPECT_NE(json.find(R"("ID":"{H}","State":"History")"), std::string::npos) << json;
  // The search is case-sensitive, so the title "normal" does not match; a written state "Normal"
  // would.
  EXPECT_EQ(json.find("Normal"), std::string::npos) << json;

  // Read back as stored: the metadata keeps "Playing"; turning it back to normal is the playlist's.
  TRef<TEntryList> back = MakeRef<TEntryList>(Instance);
  back->LoadFromXML(CreateXMLDocFromXML(kStoredPlaylistXML)->GetDocumentElement());
  ASSERT_EQ(back->GetCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(EntryOf(back, i)->GetUniqueID(), ids[i]);
    EXPECT_EQ(EntryOf(back, i)->GetState(), states[i]);
    // The start time set on the first list is absent from the XML, so the entry read back has the
    // -1 of new metadata.
    EXPECT_EQ(EntryOf(back, i)->GetStartTime(sttCalculated), -1.0);
  }
  EXPECT_EQ(EntryOf(back, 2)->GetFlags(), TPlaylistItemFlags{pifDummy});
  EXPECT_TRUE(EntryOf(back, 0)->GetFlags().Empty());
}

TEST_F(ItemMetadata, UnreadableStateLoadsAsNormal) {
  TRef<TEntryList> list = MakeRef<TEntryList>(Instance);
  list->LoadFromXML(CreateXMLDocFromXML("<Playlist>"
                                        "<PlaylistItem Class=\"TestItem\" State=\"history\"/>"
                                        "<PlaylistItem Class=\"TestItem\" State=\"Paused\"/>"
                                        "<PlaylistItem Class=\"TestItem\" State=\"\"/>"
                                        "</Playlist>")
                        ->GetDocumentElement());
  ASSERT_EQ(list->GetCount(), 3);
  // State names are read without regard to case. An unknown name and an empty one both fall back
  // to normal, and their entries are still kept in the list.
  EXPECT_EQ(EntryOf(list, 0)->GetState(), pisHistory);
  EXPECT_EQ(EntryOf(list, 1)->GetState(), pisNormal);
  EXPECT_EQ(EntryOf(list, 2)->GetState(), pisNormal);
}

TEST_F(ItemMetadata, CopiedEntryKeepsStoredFieldsAndActualStartOnly) {
  TRef<TPlaylistItemMetadata> source = NewMetadata();
  source->SetUniqueID("{S}");
  source->SetState(pisHistory);
  source->SetFlags({pifDummy});
  // The actual start is the one run-time value that a copy takes along. The calculated start,
  // offset, duration and status flags set below get values unlike their defaults, so a copy of
  // them would be noticed.
  source->SetStartTime(sttStarted, 46000.75);
  source->SetStartTime(sttCalculated, 46000.5);
  source->SetOffset(90);
  source->SetCalculatedDuration(cdtRemaining, 180);
  source->SetStatusFlags({pisfWasStarted});

  // One set of checks for both ways of copying, so that insertion into a list and cloning cannot
  // drift apart.
  auto expectCopied = [](const TRef<IPlaylistItemMetadata>& m) {
    EXPECT_EQ(m->GetUniqueID(), "{S}");
    EXPECT_EQ(m->GetState(), pisHistory);
    EXPECT_EQ(m->GetFlags(), TPlaylistItemFlags{pifDummy});
    EXPECT_EQ(m->GetStartTime(sttStarted), 46000.75);
    EXPECT_EQ(m->GetStartTime(sttCalculated), -1.0);
    EXPECT_EQ(m->GetOffset(), 0.0);
    EXPECT_EQ(m->GetCalculatedDuration(cdtRemaining), 0.0);
    EXPECT_TRUE(m->GetStatusFlags().Empty());
  };
  {
    SCOPED_TRACE("inserted into a list with the metadata");
    TRef<TEntryList> list = NewList({});
    list->AddWithMetadata(MakeRef<TTestItem>(Instance), source);
    expectCopied(EntryOf(list, 0));
  }
  {
    SCOPED_TRACE("cloned");
    expectCopied(Supports<IPlaylistItemMetadata>(source->Clone()));
  }
}

TEST_F(ItemMetadata, CopyFromStoredOnlyMetadataIsRefusedAndChangesNothing) {
  // This class has an ID and a state to offer but not the run-time interface that Assign needs
  // from its source.
  TRef<TPersistentPlaylistItemMetadata> stored = MakeRef<TPersistentPlaylistItemMetadata>(Instance);
  stored->SetUniqueID("{S}");
  stored->SetState(pisHistory);
  TRef<TPlaylistItemMetadata> target = NewMetadata();
  target->SetUniqueID("{T}");

  EXPECT_THROW(target->Assign(stored), EIntfCastError);
  // The cast has to fail before a field is taken over. Had the ID been copied first, the target
  // would now hold "{S}" with its other fields still its own.
  EXPECT_EQ(target->GetUniqueID(), "{T}");
  EXPECT_EQ(target->GetState(), pisNormal);
}

}  // namespace
}  // namespace tarvok
