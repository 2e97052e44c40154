// Fixtures of the list tests: an instance with a class factory, stored item, metadata and list
// classes that record their hooks, and a collector of notifications.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/persistent_list.h"
#include "test_instance.h"

namespace tarvok::test {

// The factory is a member, so it is built after the TTestInstance base and destroyed before it.
// GetFactory hands out a plain pointer that must not outlive the instance.
class TListInstance : public TTestInstance {
 public:
  TListInstance() : fFactory(this) {}
  IFactory* GetFactory() override { return &fFactory; }
  TFactory& Factory() { return fFactory; }

 private:
  TFactory fFactory;
};

class ITestItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0E5C1B7A-3F2D-4A68-9C41-D87B2E6F5A13}");
};
class ISpecialItem : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7B4D2E19-A6C3-4F05-8E72-1D9C3B5A6F84}");
};

// Title and Length go through setters that name a change bit; Flag and Unstored are assigned
// directly and so report nothing by themselves.
class TTestItem : public TPersistentListItem, public virtual ITestItem {
  TARVOK_CLASS_ATTRIBUTES(TTestItem, ClassIDAttribute("TestItem"))
  TARVOK_SERIALIZABLE(TTestItem, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;
  // Separate bits, so that several changes can be told apart in one mask. Each setter must pass
  // the same bit that DeclareFields gives for its field.
  static constexpr uint32_t cdTitle = 0x01, cdLength = 0x02;
  void SetTitle(const std::string& iValue) { SetValueDetails(Title, iValue, cdTitle); }
  void SetLength(double iValue) { SetFloatValueDetails(Length, iValue, cdLength); }

  std::string Title;
  double Length = 0;
  bool Flag = false;
  // Left out of DeclareFields, unlike the three fields above it.
  int Unstored = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TTestItem>& f) {
    f.NodeName("PlaylistItem");
    f.String("Title", &TTestItem::Title).Change(cdTitle);
    f.Float("Length", &TTestItem::Length).Change(cdLength);
    f.Boolean("Flag", &TTestItem::Flag).XMLAttribute();
  }
};

// Adds only a class ID and the ISpecialItem interface; the fields are those of TTestItem, so
// TitleOf still finds its title.
class TSpecialItem : public TTestItem, public virtual ISpecialItem {
  TARVOK_CLASS_ATTRIBUTES(TSpecialItem, ClassIDAttribute("SpecialItem"))
  TARVOK_SERIALIZABLE(TSpecialItem, TTestItem)
 public:
  using TTestItem::TTestItem;
};

class TTestMetadata : public TPersistentListItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TTestMetadata, ClassIDAttribute("TestMetadata"))
  TARVOK_SERIALIZABLE(TTestMetadata, TPersistentListItemMetadata)
 public:
  using TPersistentListItemMetadata::TPersistentListItemMetadata;
  // Here the change bits are known to the setters alone: DeclareFields names none for Start or
  // Note.
  static constexpr uint32_t cdStart = 0x02, cdNote = 0x04;
  void SetStart(const std::string& iValue) { SetValueDetails(Start, iValue, cdStart); }
  void SetNote(const std::string& iValue) { SetValueDetails(Note, iValue, cdNote); }
  std::string Start, Note;

 private:
  static void DeclareFields(TFieldDeclarations<TTestMetadata>& f) {
    f.String("Start", &TTestMetadata::Start).XMLAttribute();
    f.String("Note", &TTestMetadata::Note);
  }
};

class ITestList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C2A84F6E-5D17-4B39-A0E8-6F3B9D1C7E25}");
};

// An entry that is not a TTestItem shows as "?", so a hook record can be written for whatever the
// list holds.
inline std::string TitleOf(const TRef<IInterface>& iItem) {
  auto* item = dynamic_cast<TTestItem*>(iItem.Get());
  return item ? item->Title : "?";
}

// An owning list with per-entry metadata that records its hooks ("+x@1", "-a@0", "?a@0" for a
// refused deletion, "move a 100>2"), can refuse every deletion and can script the draws of Shuffle.
class TTestList : public TPersistentList, public virtual ITestList {
  TARVOK_CLASS_ATTRIBUTES(TTestList, ClassIDAttribute("TestList"))
  TARVOK_SERIALIZABLE(TTestList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(ITestList::IID, ITestItem::IID)
 public:
  explicit TTestList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, true) {}

  // For lists that hold items another list owns; before any item is added.
  void SetOwnsObjects(bool iValue) { fOwnsObjects = iValue; }

  std::string Name;
  std::vector<std::string> Hooks;
  bool RefuseDeletes = false;
  // The answers are returned as they stand, with no check against the upper bound, so a script
  // must fit the draws it expects.
  std::vector<int> Answers;  // scripted draws, consumed from the front
  std::vector<int> Draws;    // the upper bounds asked for

 protected:
  // Each call makes a new metadata object, whatever the item is, and passes it this list.
  TRef<IInterface> CreateMetadata(const TRef<IInterface>&) override {
    return TRef<IInterface>(MakeRef<TTestMetadata>(fInstance, this).Get());
  }
  // The base class does its work first; the record is added only when that has returned.
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override {
    TPersistentList::AfterInsert(iItem, iMetadata, iIndex);
    Hooks.push_back("+" + TitleOf(iItem) + "@" + std::to_string(iIndex));
  }
  // When deletions are not refused, ioAllow keeps the value the caller gave it and nothing is
  // recorded; a deletion that goes through is seen by AfterDelete instead.
  void CanDelete(const TRef<IInterface>& iItem, const TRef<IInterface>&, bool& ioAllow, bool, int iIndex) override {
    if (RefuseDeletes) {
      ioAllow = false;
      Hooks.push_back("?" + TitleOf(iItem) + "@" + std::to_string(iIndex));
    }
  }
  // iClearing is passed on but not recorded, so an entry removed by a clear and one deleted singly
  // leave the same kind of line.
  void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                   int iIndex) override {
    TPersistentList::AfterDelete(iItem, iMetadata, iClearing, iIndex);
    Hooks.push_back("-" + TitleOf(iItem) + "@" + std::to_string(iIndex));
  }
  // Writes the first half of the record, with the index as it was asked for; AfterMove adds the
  // index the entry ended up at. In "move a 100>2" the two differ.
  void BeforeMove(const TRef<IInterface>& iItem, const TRef<IInterface>&, int iNewIndex, int) override {
    Hooks.push_back("move " + TitleOf(iItem) + " " + std::to_string(iNewIndex));
  }
  void AfterMove(const TRef<IInterface>&, const TRef<IInterface>&, int iNewIndex, int) override {
    // Extends the last record, so BeforeMove must have run and no other hook may have added a line
    // since.
    Hooks.back() += ">" + std::to_string(iNewIndex);
  }
  // With Answers {2, 0}, draws bounded by 3 and then 2 return 2 and 0 and leave Draws as {3, 2}. A
  // third draw finds the script empty, goes to the base class and is not recorded.
  int RandomInt(int iMax) override {
    if (Answers.empty()) return TPersistentList::RandomInt(iMax);
    Draws.push_back(iMax);
    const int answer = Answers.front();
    Answers.erase(Answers.begin());
    return answer;
  }

 private:
  // Name is the one field declared here; the hook records and the scripted draws are state of the
  // running test.
  static void DeclareFields(TFieldDeclarations<TTestList>& f) {
    f.NodeName("Playlist");
    f.String("Name", &TTestList::Name).XMLAttribute();
  }
};

// Waits until the dispatch thread has delivered everything posted before the call.
inline void Quiesce(IMessageDispatcher* iDispatcher) {
  // A handler that runs before the first marker may post further messages behind it. The second
  // marker is posted only after the first arrived, so it queues behind those too.
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> done{false};
    // The handler refers to a local of this round, so the queue is deleted before the round ends.
    const TMessageHandle handle = iDispatcher->CreateQueue([&](const TRef<IBaseMessage>&) { done = true; }, false);
    iDispatcher->PostMessage(handle, NewMessage("QUIESCE", 0));
    WaitFor([&] { return done.load(); });
    iDispatcher->DeleteQueue(handle);
  }
}

// Collects the notifications of the objects it observes, delivered directly in the posting thread.
class TCollector {
 public:
  // The handler captures this, so the queue must be deleted before the members go; the destructor
  // sees to that through Stop. The dispatcher must still exist at that point.
  explicit TCollector(IMessageDispatcher* iDispatcher) : fDispatcher(iDispatcher) {
    fHandle = fDispatcher->CreateQueue(
        [this](const TRef<IBaseMessage>& iMessage) {
          // Delivery happens in whichever thread posts, so several threads may add lines at once.
          std::lock_guard lock(fMutex);
          // A line is the message type followed by each data value after a space. The owner filter
          // compares the end of this text, space included: were cdOwner 8, a line ending in " 8"
          // would be dropped and one ending in " 18" kept.
          std::string line = iMessage->GetMessageType();
          for (int i = 0; i < iMessage->GetDataCount(); ++i) line += " " + iMessage->GetData(i).AsString();
          // Items report their new owner on their own time; the tests look at everything else.
          if (line.ends_with(" " + std::to_string(cdOwner))) return;
          fLines.push_back(line);
        },
        true);
  }
  ~TCollector() { Stop(); }
  // The null pointer marks the collector as stopped, so a second call, such as the destructor's,
  // does nothing. Lines already collected can still be taken.
  void Stop() {
    if (fDispatcher) fDispatcher->DeleteQueue(fHandle);
    fDispatcher = nullptr;
  }
  TMessageHandle Handle() const { return fHandle; }
  // Returns the lines and empties the store under one lock, so no line is lost or seen twice
  // between two calls.
  std::vector<std::string> Take() {
    std::lock_guard lock(fMutex);
    return std::exchange(fLines, {});
  }
  size_t Count() {
    std::lock_guard lock(fMutex);
    return fLines.size();
  }

 private:
  IMessageDispatcher* fDispatcher;
  TMessageHandle fHandle = 0;
  std::mutex fMutex;
  std::vector<std::string> fLines;
};

}  // namespace tarvok::test
