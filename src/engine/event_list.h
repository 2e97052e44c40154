// Scheduled events: an event (a calendar pattern with an action list), the event list of a playlist
// with its scheduler thread and its ".qze" file, and the module whose presence gives playlists one.
//
//   TRef<IEventList> events = CreateEventList(instance);      // scheduler thread running
//   events->LoadFromFile(root + "standard.qze");              // raises and keeps the old events
//   TRef<IEventListItem> news = CreateEventListItem(instance);
//   news->SetMinute("0");  news->SetHour("6-22");              // every full hour from 6 to 22
//   events->Add(TRef<IInterface>(news.Get()));                 // shares the list's lock from here
//   queue->BeginObserve(events.Get());   // "EVENTLIST_EVENT" [event's object id, false] when due
//
// Times are naive local time: the instance's corrected clock (FakeNow) is "now", and an event's next
// execution is always strictly after the current second. A moment that passed unseen (a busy lock,
// a suspended machine, a clock correction that jumped forward) fires once, late, and the event goes
// on with its next regular moment; missed repetitions are not made up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "classes/persistent_list.h"
#include "classes/set_of_byte.h"
#include "classes/simple_thread.h"
#include "platform/datetime.h"
#include "playlist/action_list.h"
#include "services/module.h"

namespace tarvok {

// One scheduled event. The six pattern texts are number sets ("1-5, 7"); an invalid part empties
// what was read before it. Getters read under the read lock; setters mark a change only when the
// value differs, and every completed change recomputes the next execution.
class IEventListItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5402B57F-BB8C-403E-8B7D-454C854A0E88}");
  // The only year the event runs in; 0 or less: every year.
  virtual int32_t GetYear() = 0;
  virtual void SetYear(int32_t iValue) = 0;
  virtual std::string GetMonth() = 0;
  virtual void SetMonth(const std::string& iValue) = 0;
  virtual std::string GetDay() = 0;
  virtual void SetDay(const std::string& iValue) = 0;
  // 1 = Monday .. 7 = Sunday.
  virtual std::string GetWeekday() = 0;
  virtual void SetWeekday(const std::string& iValue) = 0;
  virtual std::string GetHour() = 0;
  virtual void SetHour(const std::string& iValue) = 0;
  virtual std::string GetMinute() = 0;
  virtual void SetMinute(const std::string& iValue) = 0;
  virtual std::string GetSecond() = 0;
  virtual void SetSecond(const std::string& iValue) = 0;
  // From this moment on the event no longer runs; 0: never expires.
  virtual TDateTime GetExpiration() = 0;
  virtual void SetExpiration(TDateTime iValue) = 0;
  virtual TDateTime GetLastExecution() = 0;
  virtual void SetLastExecution(TDateTime iValue) = 0;
  // The event's own list, not a copy.
  virtual TRef<IActionList> GetActions() = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& iValue) = 0;
  // -1: none (disabled, expired, an empty set, or no match within 36525 days).
  virtual TDateTime GetNextExecution() = 0;
  virtual bool GetRunInAutomation() = 0;
  virtual void SetRunInAutomation(bool iValue) = 0;
  virtual bool GetRunInAssist() = 0;
  virtual void SetRunInAssist(bool iValue) = 0;
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool iValue) = 0;
};

// The scheduled events of one playlist; element "EventList".
class IEventList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B34BB4C4-FDEB-4EEA-9AFD-ABEE4CEA6FE0}");
  virtual TRef<IEventListItem> GetItem(int iIndex) = 0;
  // The earliest next execution of all events, -1 when none.
  virtual TDateTime GetNextExecution() = 0;
  // The event with that time (the first in list order on a tie), or null.
  virtual TRef<IEventListItem> GetNextItem() = 0;
  // The earliest event allowed in assisted mode, and the earliest allowed in automation, or null.
  virtual TRef<IEventListItem> GetNextItemAssist() = 0;
  virtual TRef<IEventListItem> GetNextItemAutomation() = 0;
  // Kept for the list's users; the scheduler does not consult it.
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool iValue) = 0;
};

// Marks the events module; playlists make their event lists only when it is loaded.
class IEventsModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{EFE60756-17D9-48FD-AC28-1E712D8102E7}");
};

// The parsed pattern of an event.
struct TEventPattern {
  int32_t Year = 0;
  TSetOfByte Months, Days, Weekdays, Hours, Minutes, Seconds;
};

// The first moment of the pattern strictly after the second of iNow (milliseconds dropped), with
// milliseconds 0; -1 when a set is empty or no day up to 36525 days after iToday matches.
TDateTime NextEventExecution(const TEventPattern& iPattern, TDateTime iNow, TDateTime iToday);

// Element "Event", written without "Class"; "Enabled" is an attribute written only as "off". A new
// event runs every day at 00:00:00 in automation; a stored one without "RunInAutomation" does not.
class TEventListItem : public TPersistentListItem, public virtual IEventListItem {
  TARVOK_CLASS_ATTRIBUTES(TEventListItem, ClassIDAttribute("Event"), ClassDescriptionAttribute("Event"))
  TARVOK_SERIALIZABLE(TEventListItem, TPersistentListItem)
 public:
  explicit TEventListItem(const TRef<IInstanceData>& iInstance);
  // The values of a new event, then its empty action list on the event's lock.
  void AfterConstruction() override;

  int32_t GetYear() override { return GetValue(fYear); }
  void SetYear(int32_t iValue) override { SetValue(fYear, iValue); }
  std::string GetMonth() override { return GetValue(fMonth); }
  void SetMonth(const std::string& iValue) override { SetValue(fMonth, iValue); }
  std::string GetDay() override { return GetValue(fDay); }
  void SetDay(const std::string& iValue) override { SetValue(fDay, iValue); }
  std::string GetWeekday() override { return GetValue(fWeekDay); }
  void SetWeekday(const std::string& iValue) override { SetValue(fWeekDay, iValue); }
  std::string GetHour() override { return GetValue(fHour); }
  void SetHour(const std::string& iValue) override { SetValue(fHour, iValue); }
  std::string GetMinute() override { return GetValue(fMinute); }
  void SetMinute(const std::string& iValue) override { SetValue(fMinute, iValue); }
  std::string GetSecond() override { return GetValue(fSecond); }
  void SetSecond(const std::string& iValue) override { SetValue(fSecond, iValue); }
  TDateTime GetExpiration() override { return GetValue(fExpiration); }
  void SetExpiration(TDateTime iValue) override { SetValue(fExpiration, iValue); }
  TDateTime GetLastExecution() override { return GetValue(fLastExecution); }
  void SetLastExecution(TDateTime iValue) override { SetValue(fLastExecution, iValue); }
  TRef<IActionList> GetActions() override { return GetValue(fActions); }
  std::string GetDescription() override { return GetValue(fDescription); }
  void SetDescription(const std::string& iValue) override { SetValue(fDescription, iValue); }
  TDateTime GetNextExecution() override { return GetValue(fNextExecution); }
  bool GetRunInAutomation() override { return GetValue(fRunInAutomation); }
  void SetRunInAutomation(bool iValue) override { SetValue(fRunInAutomation, iValue); }
  bool GetRunInAssist() override { return GetValue(fRunInAssist); }
  void SetRunInAssist(bool iValue) override { SetValue(fRunInAssist, iValue); }
  bool GetEnabled() override { return GetValue(fEnabled); }
  void SetEnabled(bool iValue) override { SetValue(fEnabled, iValue); }

 protected:
  bool PersistencyUseClassName() override { return false; }
  // The end of every completed change: the next execution from the fields and the clock. Never
  // raises: a pattern that cannot be read simply has no next execution.
  void IncUpdateState() override;
  // The action list and its actions follow the event's lock.
  void DoSetSharedLock(const TRef<IMutex>& iValue) override;

 private:
  static void DeclareFields(TFieldDeclarations<TEventListItem>& f);
  void Recalculate();

  int32_t fYear = 0;
  std::string fMonth, fDay, fWeekDay, fHour, fMinute, fSecond, fDescription;
  TDateTime fLastExecution = 0;
  TDateTime fExpiration = 0;
  bool fRunInAutomation = false;
  bool fRunInAssist = false;
  TRef<IActionList> fActions;
  bool fEnabled = true;
  TDateTime fNextExecution = -1;
};

// Owns its events, which share its lock; every child of an "EventList" element is read as an event
// whatever its name. Its scheduler thread "EventList ExecuteThread" looks every 100 ms and posts
// "EVENTLIST_EVENT" for every event that is due, in list order, in one pass; each fired event gets
// its LastExecution and moves on to its next moment. The list's own Enabled is inert: setting it to
// false does not stop events from firing (the playlist decides what runs).
class TEventList : public TPersistentList, public virtual IEventList {
  TARVOK_CLASS_ATTRIBUTES(TEventList, ClassIDAttribute("EventList"), ClassDescriptionAttribute("Event list"))
  TARVOK_SERIALIZABLE(TEventList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IEventList::IID, IEventListItem::IID)
 public:
  explicit TEventList(const TRef<IInstanceData>& iInstance);
  ~TEventList() override;
  // Starts the scheduler thread.
  void AfterConstruction() override;
  // Ends and joins the scheduler thread before the list goes.
  void BeforeDestruction() override;

  // IEventList
  TRef<IEventListItem> GetItem(int iIndex) override;
  TDateTime GetNextExecution() override { return GetValue(fNextExecution); }
  TRef<IEventListItem> GetNextItem() override { return GetValue(fNextItem); }
  TRef<IEventListItem> GetNextItemAssist() override { return GetValue(fNextItemAssist); }
  TRef<IEventListItem> GetNextItemAutomation() override { return GetValue(fNextItemAutomation); }
  bool GetEnabled() override { return GetValue(fEnabled); }
  void SetEnabled(bool iValue) override { SetValue(fEnabled, iValue); }

  // A root "EventList" is loaded; under another root each direct child "EventList" in turn (the last
  // wins), and a file without one leaves the list unchanged. A file that cannot be read, or holds an
  // action of an unknown class, raises and leaves the list unchanged.
  void LoadFromFile(const std::string& iFilename) override;

  // One pass of the scheduler at the corrected clock: posts every due event in list order and marks
  // it executed. The thread runs it every 100 ms; tests call it directly.
  void ExecuteDue();

 protected:
  // The next events chosen again at the end of every completed change.
  void IncUpdateState() override;
  // Every element is an event, made without the factory.
  TRef<IPersistentListItem> CreateItem(const std::vector<TRef<IFactoryClass>>& iClasses,
                                       const std::string& iClassID) override;
  // Always copies: an owning list that took over another list's events would take their lock too.
  void AssignItems(TSerializableObject& iSource, bool iCopy) override;
  // An event's report of its new owner moves no time: loading a thousand events must not choose
  // the next ones a thousand times over.
  void ItemChanged(uint32_t iDetails, TObjectID iID) override;

 private:
  static void DeclareFields(TFieldDeclarations<TEventList>& f) { f.NodeName("EventList"); }
  void ChooseNext();

  // Guarded by the lock.
  bool fItemsChanged = false;
  bool fEnabled = true;
  TDateTime fNextExecution = -1;
  TRef<IEventListItem> fNextItem, fNextItemAssist, fNextItemAutomation;
  std::unique_ptr<TSimpleThread> fExecuteThread;
};

// A new empty list of the factory's preferred class under IEventList::IID, else a TEventList.
TRef<IEventList> CreateEventList(const TRef<IInstanceData>& iInstance);
// A new event of the factory's preferred class under IEventListItem::IID, else a TEventListItem.
TRef<IEventListItem> CreateEventListItem(const TRef<IInstanceData>& iInstance);

// Registers the event list and the event; initialization and finalization do nothing else.
class TEventsModule : public TBaseModule, public virtual IEventsModule {
 public:
  using TBaseModule::TBaseModule;
  // "Event Scheduler", translated.
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tarvok
