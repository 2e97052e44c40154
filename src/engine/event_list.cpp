// Scheduled events: the next moment of a calendar pattern, the event's fields, the list's choice of
// the next events, its scheduler thread and file, and the events module.
#include "engine/event_list.h"

#include <utility>

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/log_hooks.h"
#include "classes/sxml.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// How far ahead the day search looks before it gives up on a pattern.
constexpr int kSearchDays = 36525;

const TSetOfByte kMonths = SetOfByteRange(1, 12);
const TSetOfByte kDays = SetOfByteRange(1, 31);
const TSetOfByte kWeekdays = SetOfByteRange(1, 7);
const TSetOfByte kHours = SetOfByteRange(0, 23);
const TSetOfByte kMinutes = SetOfByteRange(0, 59);

bool Has(const TSetOfByte& iSet, int iValue) { return iValue >= 0 && iValue < 256 && iSet.test(static_cast<size_t>(iValue)); }

// A calendar day walked forward without decoding: a day search over a century of an impossible
// pattern stays far below one scheduler pass.
struct TDay {
  int Year, Month, Day, Weekday;
  void Next() {
    Weekday = Weekday % 7 + 1;
    if (++Day > DaysInAMonth(Year, Month)) {
      Day = 1;
      if (++Month > 12) {
        Month = 1;
        ++Year;
      }
    }
  }
};

}  // namespace

TDateTime NextEventExecution(const TEventPattern& iPattern, TDateTime iNow, TDateTime iToday) {
  const TEventPattern& p = iPattern;
  if (p.Months.none() || p.Days.none() || p.Weekdays.none() || p.Hours.none() || p.Minutes.none() ||
      p.Seconds.none())
    return -1;
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(iNow, year, month, day, hour, minute, second, msec);
  TDay d{year, month, day, DayOfTheWeek(iNow)};
  auto matches = [&](const TDay& iDay) {
    return Has(p.Days, iDay.Day) && Has(p.Months, iDay.Month) && Has(p.Weekdays, iDay.Weekday) &&
           (p.Year <= 0 || iDay.Year == p.Year);
  };
  auto at = [](const TDay& iDay, int iHour, int iMinute, int iSecond) {
    return ComposeDateTime(EncodeDate(iDay.Year, iDay.Month, iDay.Day), EncodeTime(iHour, iMinute, iSecond, 0));
  };
  const int firstHour = SetOfByteFirst(p.Hours), firstMinute = SetOfByteFirst(p.Minutes);
  const int firstSecond = SetOfByteFirst(p.Seconds);
  if (matches(d)) {
    if (Has(p.Hours, hour) && Has(p.Minutes, minute) && second < SetOfByteLast(p.Seconds))
      return at(d, hour, minute, SetOfByteNext(p.Seconds, second + 1));
    if (Has(p.Hours, hour) && minute < SetOfByteLast(p.Minutes))
      return at(d, hour, SetOfByteNext(p.Minutes, minute + 1), firstSecond);
    if (hour < SetOfByteLast(p.Hours))
      return at(d, SetOfByteNext(p.Hours, hour + 1), firstMinute, firstSecond);
  }
  const TDateTime limit = DateOf(iToday) + kSearchDays;
  for (TDateTime date = DateOf(iNow) + 1; date <= limit; date += 1) {
    d.Next();
    // Past the only year it may run in nothing can match any more.
    if (p.Year > 0 && d.Year > p.Year) return -1;
    if (matches(d)) return at(d, firstHour, firstMinute, firstSecond);
  }
  return -1;
}

// ---- the event ------------------------------------------------------------------------------------

TEventListItem::TEventListItem(const TRef<IInstanceData>& iInstance)
    : TPersistentListItem(iInstance), fActions(CreateActionList(iInstance)) {}

void TEventListItem::DeclareFields(TFieldDeclarations<TEventListItem>& f) {
  f.NodeName("Event");
  f.Integer("Year", &TEventListItem::fYear);
  f.String("Month", &TEventListItem::fMonth, "1-12");
  f.String("Day", &TEventListItem::fDay, "1-31");
  f.String("Weekday", &TEventListItem::fWeekDay, "1-7");
  f.String("Hour", &TEventListItem::fHour, "0");
  f.String("Minute", &TEventListItem::fMinute, "0");
  f.String("Second", &TEventListItem::fSecond, "0");
  f.String("Description", &TEventListItem::fDescription);
  f.DateTime("LastExecution", &TEventListItem::fLastExecution);
  f.DateTime("Expiration", &TEventListItem::fExpiration);
  f.Boolean("RunInAutomation", &TEventListItem::fRunInAutomation);
  f.Boolean("RunInAssist", &TEventListItem::fRunInAssist);
  f.Object("ActionList", &TEventListItem::fActions).OmitIfEmpty();
  f.OnOff("Enabled", &TEventListItem::fEnabled, true).XMLAttribute();
}

void TEventListItem::AfterConstruction() {
  TPersistentListItem::AfterConstruction();
  // A stored event without the element does not run in automation; a new one does.
  fRunInAutomation = true;
  fActions->SetSharedLock(fMutex);
}

void TEventListItem::DoSetSharedLock(const TRef<IMutex>& iValue) {
  TPersistentListItem::DoSetSharedLock(iValue);
  if (fActions) fActions->SetSharedLock(iValue);
}

void TEventListItem::IncUpdateState() {
  TPersistentListItem::IncUpdateState();
  // Joining a list changes nothing of the schedule.
  if ((fChanged & ~cdOwner) != 0) Recalculate();
}

void TEventListItem::Recalculate() {
  fNextExecution = -1;
  try {
    const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
    if (!fEnabled || !tarvok) return;
    const TDateTime now = tarvok->FakeNow();
    if (fExpiration > 0 && now >= fExpiration) return;
    TEventPattern pattern;
    pattern.Year = fYear;
    pattern.Months = StringToSetOfByte(fMonth, kMonths);
    pattern.Days = StringToSetOfByte(fDay, kDays);
    pattern.Weekdays = StringToSetOfByte(fWeekDay, kWeekdays);
    pattern.Hours = StringToSetOfByte(fHour, kHours);
    pattern.Minutes = StringToSetOfByte(fMinute, kMinutes);
    pattern.Seconds = StringToSetOfByte(fSecond, kMinutes);
    // The search limit counts from the machine's own date, whatever the correction says.
    fNextExecution = NextEventExecution(pattern, now, now - tarvok->GetTimeCorrection());
  } catch (const std::exception& e) {
    fNextExecution = -1;
    SystemLog(lcError, Format(Tr("Event \"%s\" cannot be scheduled: %s"), fDescription.c_str(), e.what()));
  }
}

// ---- the list -------------------------------------------------------------------------------------

TEventList::TEventList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, true) {}

TEventList::~TEventList() = default;

void TEventList::AfterConstruction() {
  TPersistentList::AfterConstruction();
  // The thread reaches the list through this pointer only while it runs; BeforeDestruction joins it
  // before anything of the list goes.
  fExecuteThread = std::make_unique<TSimpleThread>(
      false,
      [this](TSimpleThread& iThread) {
        while (!iThread.Terminated()) {
          try {
            ExecuteDue();
          } catch (const std::exception& e) {
            SystemLog(lcError, Format(Tr("Event scheduler: %s"), e.what()));
          }
          iThread.WaitForEvent(100);
        }
      },
      "EventList ExecuteThread");
}

void TEventList::BeforeDestruction() {
  fExecuteThread.reset();
  InUpdate([&] {
    fNextItem = nullptr;
    fNextItemAssist = nullptr;
    fNextItemAutomation = nullptr;
  });
  TPersistentList::BeforeDestruction();
}

TRef<IEventListItem> TEventList::GetItem(int iIndex) { return Supports<IEventListItem>(GetPersistentListItem(iIndex)); }

void TEventList::ExecuteDue() {
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  // A lock held long elsewhere costs this pass, not the thread's ability to end.
  if (!tarvok || !BeginUpdateWithTimeout(100)) return;
  try {
    const TDateTime now = tarvok->FakeNow();
    if (fNextItem && now >= fNextExecution) {
      // Every due event in this pass, in list order: events of the same second must not wait for
      // one another.
      for (int i = 0; i < Count(); ++i) {
        TRef<IEventListItem> event = Supports<IEventListItem>(Entry(i).Item);
        if (!event) continue;
        const TDateTime next = event->GetNextExecution();
        if (next < 0 || now < next) continue;
        NotifyWithData("EVENTLIST_EVENT", {Variant(static_cast<int64_t>(event->GetObjectID())), Variant(false)});
        // Invalidated as well, so that the event moves on even when it was marked at this very time.
        tarvok::InUpdate(*event, [&] {
          event->SetLastExecution(now);
          event->Invalidate();
        });
      }
      Invalidate();
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TEventList::ItemChanged(uint32_t iDetails, TObjectID iID) {
  InUpdate([&] {
    if ((iDetails & ~cdOwner) != 0) fItemsChanged = true;
    TPersistentList::ItemChanged(iDetails, iID);
  });
}

void TEventList::IncUpdateState() {
  TPersistentList::IncUpdateState();
  const bool itemsChanged = std::exchange(fItemsChanged, false);
  if (fChanged != 0 || itemsChanged) ChooseNext();
}

void TEventList::ChooseNext() {
  fNextExecution = -1;
  fNextItem = nullptr;
  fNextItemAssist = nullptr;
  fNextItemAutomation = nullptr;
  TDateTime assistTime = -1, automationTime = -1;
  for (int i = 0; i < Count(); ++i) {
    TRef<IEventListItem> event = Supports<IEventListItem>(Entry(i).Item);
    if (!event) continue;
    const TDateTime t = event->GetNextExecution();
    if (t <= -1) continue;
    if (!fNextItem || t < fNextExecution) {
      fNextItem = event;
      fNextExecution = t;
    }
    if (event->GetRunInAssist() && (!fNextItemAssist || t < assistTime)) {
      fNextItemAssist = event;
      assistTime = t;
    }
    if (event->GetRunInAutomation() && (!fNextItemAutomation || t < automationTime)) {
      fNextItemAutomation = event;
      automationTime = t;
    }
  }
}

TRef<IPersistentListItem> TEventList::CreateItem(const std::vector<TRef<IFactoryClass>>&, const std::string&) {
  return TRef<IPersistentListItem>(MakeRef<TEventListItem>(fInstance).Get());
}

void TEventList::AssignItems(TSerializableObject& iSource, bool) { TPersistentList::AssignItems(iSource, true); }

void TEventList::LoadFromFile(const std::string& iFilename) {
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> root = document->GetDocumentElement();
  if (!root) throw EXMLError(Format("%s holds no XML element", iFilename.c_str()));
  if (root->GetNodeName() == "EventList") {
    LoadFromXML(root);
    return;
  }
  // The last one counts, as if each replaced the one before: only it is loaded, so that a damaged
  // one can leave nothing half-replaced.
  TRef<ISXMLNodeList> children = root->GetChildNodes();
  TRef<ISXMLNode> last;
  for (int i = 0; i < children->GetCount(); ++i)
    if (TRef<ISXMLNode> child = children->GetItem(i); child->GetNodeName() == "EventList") last = child;
  if (last) LoadFromXML(last);
}

// ---- creation and the module ------------------------------------------------------------------------

TRef<IEventList> CreateEventList(const TRef<IInstanceData>& iInstance) {
  if (IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr)
    if (TRef<IEventList> list = Supports<IEventList>(factory->TryCreateObject(IEventList::IID, 0))) return list;
  return TRef<IEventList>(MakeRef<TEventList>(iInstance).Get());
}

TRef<IEventListItem> CreateEventListItem(const TRef<IInstanceData>& iInstance) {
  if (IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr)
    if (TRef<IEventListItem> item = Supports<IEventListItem>(factory->TryCreateObject(IEventListItem::IID, 0)))
      return item;
  return TRef<IEventListItem>(MakeRef<TEventListItem>(iInstance).Get());
}

std::string TEventsModule::GetDescription() { return Tr("Event Scheduler"); }

void TEventsModule::Initialize() {
  IFactory* factory = Factory();
  factory->RegisterClass(IEventList::IID, CreateAdapter<TEventList>(), 0);
  factory->RegisterClass(IEventListItem::IID, CreateAdapter<TEventListItem>(), 0);
}

}  // namespace tarvok
