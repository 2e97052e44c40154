// The logger: system-log entries, the log file, and the worker that passes item reports to the
// logging interfaces.
#include "instance/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "classes/configuration.h"
#include "classes/instance_data.h"
#include "classes/message_queue.h"
#include "platform/atomic_file.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

// Keeps log entries in memory and in a file, and carries item reports from the calling thread to
// the logging interfaces. StartLog and StopLog post a message whose values ProcessStartStopMessage
// unpacks by position on the worker. SystemLog stores an entry through AddEntry and then hands it
// to WriteToFile, with the update lock held for both. AfterConstruction starts the worker and
// installs the hook for the framework's log calls; BeforeDestruction takes both down in an order
// that lets late reports and late log calls end properly.
std::string TwoDigits(int iValue) { return Format("%.2d", iValue); }

// The placeholders of a template that need neither an item nor the instance: what a log file name
// uses until the template engine is plugged in through TLoggerServices.
std::string ExpandDatePlaceholders(const std::string& iTemplate, TDateTime iTime) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(iTime, year, month, day, hour, minute, second, msec);
  std::string out;
  size_t i = 0;
  while (i < iTemplate.size()) {
    const char c = iTemplate[i];
    // A percent sign at the end of the template or in front of white space is plain text: "50%
    // off" comes out unchanged. The cast is needed because isspace is undefined for negative char
    // values.
    const bool placeholder = c == '%' && i + 1 < iTemplate.size() &&
                             !std::isspace(static_cast<unsigned char>(iTemplate[i + 1]));
    if (!placeholder) {
      out += c;
      ++i;
      continue;
    }
    const char letter = iTemplate[i + 1];
    i += 2;
    std::string parameter;
    // Braces are consumed after whichever letter comes before them, though only %T uses the
    // content. Without a closing brace, i stays on the "{" and the rest is handled as ordinary
    // template text.
    if (i < iTemplate.size() && iTemplate[i] == '{') {
      const size_t close = iTemplate.find('}', i);
      if (close != std::string::npos) {
        parameter = iTemplate.substr(i + 1, close - i - 1);
        i = close + 1;
      }
    }
    int isoYear = 0, isoWeek = 0, isoDay = 0;
    switch (letter) {
      case 'Y': out += Format("%.4d", year); break;
      case 'y': out += TwoDigits(year % 100); break;
      case 'M': out += TwoDigits(month); break;
      case 'D': out += TwoDigits(day); break;
      case 'h': out += TwoDigits(hour); break;
      case 'm': out += TwoDigits(minute); break;
      case 's': out += TwoDigits(second); break;
      case 'w':
        DecodeISOWeek(iTime, isoYear, isoWeek, isoDay);
        out += std::to_string(isoWeek);
        break;
      // The ISO year can differ from the calendar year around New Year: a Monday that is 30
      // December belongs to week 1 of the next year. A name with %w therefore needs %W beside it,
      // not %Y.
      case 'W':
        DecodeISOWeek(iTime, isoYear, isoWeek, isoDay);
        out += std::to_string(isoYear);
        break;
      case 'T': out += FormatDateTime(parameter, iTime); break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: break;
    }
  }
  return out;
}

// Called while the error of an interface is being reported, so a caption that raises as well must
// not break off the loop over the others; the class ID stands in for it.
std::string CaptionOf(const TRef<IConfigObject>& iObject) {
  try {
    return iObject->GetCaption();
  } catch (...) {
    return iObject->GetObjectClassID();
  }
}

}  // namespace

std::string FormatLogFileLine(TDateTime iLocalTime, TLogCategory iCategory, const std::string& iMessage) {
  // In this pattern "mm" is the month and "nn" the minutes.
  std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss", iLocalTime);
  line += '\t';
  line += TEnum<TLogCategory>::ToCaption(iCategory);
  line += '\t';
  line.reserve(line.size() + iMessage.size());
  // Outside text must not be able to start a line of its own in the file.
  for (char c : iMessage) {
    switch (c) {
      case '\r': line += "\\r"; break;
      case '\n': line += "\\n"; break;
      case '\t': line += "\\t"; break;
      default: line += c;
    }
  }
  return line;
}

// ---- TLogInterfaceList ---------------------------------------------------------------------------

TRef<ILogInterface> TLogInterfaceList::InternalGetLogInterface(int iIndex) {
  CheckIndex(iIndex, Count());
  return Supports<ILogInterface>(Entry(iIndex).Item);
}

TRef<ILogInterface> TLogInterfaceList::GetItem(int iIndex) {
  TListReadLock lock(this);
  return InternalGetLogInterface(iIndex);
}

// The read lock is held for the whole loop, calls included, so a slow interface keeps those
// waiting who want to change the list.
template <class F>
void TLogInterfaceList::ForEachInterface(F&& iCall) {
  TListReadLock lock(this);
  for (int i = 0; i < Count(); ++i) {
    TRef<ILogInterface> target = InternalGetLogInterface(i);
    if (!target) continue;
    std::string error;
    try {
      iCall(target);
      // Success goes on to the next interface here; only the two handlers below lead to the error
      // entry after the try block.
      continue;
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown error";
    }
    SystemLog(lcError, Format(Tr("Logging error (%s): %s"), CaptionOf(TRef<IConfigObject>(target.Get())).c_str(),
                              error.c_str()));
  }
}

void TLogInterfaceList::StartLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                                 const TRef<IUpcomingItems>& iUpcoming) {
  ForEachInterface(
      [&](const TRef<ILogInterface>& iTarget) { iTarget->StartLog(iItem, iRegion, iUniqueID, iUpcoming); });
}

void TLogInterfaceList::StopLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                                TTimeValue iDuration, const TRef<IUpcomingItems>& iUpcoming) {
  ForEachInterface([&](const TRef<ILogInterface>& iTarget) {
    iTarget->StopLog(iItem, iRegion, iUniqueID, iDuration, iUpcoming);
  });
}

// ---- TLogger -------------------------------------------------------------------------------------

// What the framework's system-log hook reaches: the logger while it lives. Calls in progress hold the
// shared side, so the logger waits for them before it goes.
struct TLogger::THook {
  std::shared_mutex Mutex;
  // Read under the shared side of Mutex and cleared under the exclusive side; null once the logger
  // is going away.
  TLogger* Logger = nullptr;
};

namespace {
std::mutex gHookOwnerMutex;
// The logger that installed the hook last, guarded by gHookOwnerMutex. A logger that goes removes
// the hook only while it is still the owner, so an older one does not cut off its successor.
TLogger* gHookOwner = nullptr;
}  // namespace

TLogger::TLogger(const TRef<IInstanceData>& iInstance, TLoggerServices iServices)
    : TUpdateObject(iInstance), fServices(std::move(iServices)) {
  fLogInterfaces = MakeRef<TLogInterfaceList>(fInstance);
  fLogEntries = MakeRef<TLogEntryList>(fInstance);
  // Without a configuration the member defaults stay: no log file, all categories and a limit of
  // 10000 entries.
  if (const TRef<IConfiguration>& config = fServices.Config) {
    fLogFile = config->ReadString(ccMain, "SystemLogFile", "Filename", "");
    fLogFileCategories =
        TEnumSet<TLogCategories>::FromConfig(config, ccMain, "SystemLogFile", "", "", TLogCategories::All());
    // A negative limit keeps nothing, like 0.
    fLogEntryLimit = std::max<int32_t>(0, config->ReadInteger(ccMain, "SystemLog", "Limit", 10000));
  }
}

// Defined here because the unique_ptr needs the complete TThreadMessageQueue, which the header
// only declares.
TLogger::~TLogger() = default;

void TLogger::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  fStartStopMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, TThreadPriority::tpLower, this);
  fStartStopMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessStartStopMessage(iMessage); });
  // Observing the logger is what brings its own notifications into the queue. The handler is set
  // before this, so no message can arrive without one.
  fStartStopMessageQueue->BeginObserve(this);

  fHook = std::make_shared<THook>();
  fHook->Logger = this;
  // The lambda owns a share of the hook, so the mutex and the pointer still exist for a call that
  // comes in after the logger is gone.
  std::shared_ptr<THook> hook = fHook;
  {
    std::lock_guard lock(gHookOwnerMutex);
    gHookOwner = this;
  }
  SetSystemLogHook([hook](TLogCategory iCategory, const std::string& iText) {
    std::shared_lock lock(hook->Mutex);
    if (hook->Logger) {
      hook->Logger->SystemLog(iCategory, iText);
    } else {
      std::fprintf(stderr, "%s: %s\n", TEnum<TLogCategory>::ToKey(iCategory).c_str(), iText.c_str());
    }
  });
}

void TLogger::BeforeDestruction() {
  // Drained while the hook is still in place, so errors of the last reports still become log
  // entries.
  if (fStartStopMessageQueue) Shutdown();
  if (fHook) {
    {
      std::lock_guard lock(gHookOwnerMutex);
      if (gHookOwner == this) {
        gHookOwner = nullptr;
        SetSystemLogHook(nullptr);
      }
    }
    // Waits until the hook calls in progress have left the logger. Later calls find null and write
    // to stderr instead.
    std::unique_lock lock(fHook->Mutex);
    fHook->Logger = nullptr;
  }
  if (fStartStopMessageQueue) {
    // Ends the observation first, so nothing more is posted to the queue while it is being
    // destroyed.
    fStartStopMessageQueue->EndObserve(this);
    fStartStopMessageQueue.reset();
  }
  TUpdateObject::BeforeDestruction();
}

// A missing queue counts as drained. A timeout only adds the warning: the queue stays and the
// worker goes on, so the call can be repeated.
bool TLogger::Shutdown(uint32_t iTimeout) {
  if (!fStartStopMessageQueue) return true;
  if (fStartStopMessageQueue->Drain(iTimeout)) return true;
  SystemLog(lcWarning, Format(Tr("Item reports were still waiting for the logging interfaces after %u ms"), iTimeout));
  return false;
}

TDateTime TLogger::CorrectedNow() { return fServices.FakeNow ? fServices.FakeNow() : LocalClockNow(); }

TRef<ILogInterfaceList> TLogger::GetLogInterfaces() { return GetValue(fLogInterfaces); }

TRef<ILogEntryList> TLogger::GetEntries() { return GetValue(fLogEntries); }

void TLogger::LoadConfig() {
  if (!fServices.Config) return;
  fLogInterfaces->SetConfig(fServices.Config->ReadMultiSectionValues(ccLogging, "LogInterface"));
}

// One combination alone holds a report back: off air with the option set. Without GetOnAir the
// station counts as on air, and the option is then not asked at all.
bool TLogger::ReportPasses() {
  const bool onAir = fServices.GetOnAir ? fServices.GetOnAir() : true;
  return onAir || !(fServices.NoLoggingOffAir && fServices.NoLoggingOffAir());
}

TRef<IUpcomingItems> TLogger::CaptureUpcoming(const TRef<IInterface>& iItem) {
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iItem);
  if (!item) return nullptr;
  return CaptureUpcomingItems(Supports<ITarvokInstance>(fInstance), item);
}

void TLogger::StartLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID) {
  // Taken now: the worker may handle the report after the station went off air, and after the
  // playlist moved on.
  const bool passes = ReportPasses();
  // Captured before BeginUpdate, so the playlist is not read inside the logger's own update and an
  // error here leaves no update open.
  TRef<IUpcomingItems> upcoming = CaptureUpcoming(iItem);
  BeginUpdate();
  try {
    // ProcessStartStopMessage reads these values by position: 0 item, 1 region, 2 unique ID, 3
    // passes, 4 upcoming items. A change of the order has to be made in both places.
    NotifyWithData("ITEM_START", {Variant(iItem), Variant(static_cast<int32_t>(iRegion)), Variant(iUniqueID),
                                  Variant(passes), Variant(TRef<IInterface>(upcoming.Get()))});
  } catch (...) {
    // Without this the update would stay open after an error and keep its lock.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TLogger::StopLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                      TTimeValue iDuration) {
  const bool passes = ReportPasses();
  TRef<IUpcomingItems> upcoming = CaptureUpcoming(iItem);
  BeginUpdate();
  try {
    // The duration sits at position 3 here, which moves passes to 4 and the upcoming items to 5.
    NotifyWithData("ITEM_STOP", {Variant(iItem), Variant(static_cast<int32_t>(iRegion)), Variant(iUniqueID),
                                 Variant(iDuration), Variant(passes), Variant(TRef<IInterface>(upcoming.Get()))});
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TRef<IUpcomingItems> TLogger::CapturedUpcoming(const TRef<IBaseMessage>& iMessage, int iIndex) {
  // The list is an optional last value: a start report with four values has no index 4 and gives
  // null, and the interfaces then build the list themselves.
  if (iMessage->GetDataCount() <= iIndex) return nullptr;
  return Supports<IUpcomingItems>(iMessage->GetData(iIndex).AsInterface());
}

void TLogger::ProcessStartStopMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetSender() != fObjectID) return;
  const std::string& type = iMessage->GetMessageType();
  if (type == "ITEM_START" && iMessage->GetDataCount() >= 4) {
    // Held back here and not when posting, so the other observers of the logger see the report in
    // either case.
    if (!iMessage->GetData(3).AsBoolean()) return;
    fLogInterfaces->StartLog(iMessage->GetData(0).AsInterface(), static_cast<uint8_t>(iMessage->GetData(1).AsInt32()),
                             iMessage->GetData(2).AsString(), CapturedUpcoming(iMessage, 4));
  } else if (type == "ITEM_STOP" && iMessage->GetDataCount() >= 5) {
    if (!iMessage->GetData(4).AsBoolean()) return;
    fLogInterfaces->StopLog(iMessage->GetData(0).AsInterface(), static_cast<uint8_t>(iMessage->GetData(1).AsInt32()),
                            iMessage->GetData(2).AsString(), iMessage->GetData(3).AsDouble(),
                            CapturedUpcoming(iMessage, 5));
  }
}

void TLogger::SystemLog(TLogCategory iCategory, const std::string& iMessage) {
  // A value outside the enumeration becomes lcUnknown before it is used for the caption and the
  // category set.
  const TLogCategory category =
      iCategory >= 0 && iCategory < TEnum<TLogCategory>::kCount ? iCategory : lcUnknown;
  // One update spans the entry and its file line, so lines logged from several threads reach the
  // file in the order of their entries.
  BeginUpdate();
  try {
    TRef<ILogEntry> entry = AddEntry(category, iMessage);
    // The entry is stored first, so it remains in memory when the file cannot be written, and its
    // time also picks the file name.
    if (!fLogFile.empty() && fLogFileCategories.Contains(category)) WriteToFile(entry);
    if (category != lcDebug && SystemLogToStandardError()) {
      const TDateTime local = fServices.LocalNow ? fServices.LocalNow() : LocalClockNow();
      std::fprintf(stderr, "%s\n", FormatLogFileLine(local, category, iMessage).c_str());
      std::fflush(stderr);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TRef<ILogEntry> TLogger::AddEntry(TLogCategory iCategory, const std::string& iMessage) {
  TRef<ILogEntry> entry = MakeRef<TLogEntry>(CorrectedNow(), iCategory, std::string(), iMessage);
  fLogEntries->BeginUpdate();
  try {
    // Adding comes before trimming, and trimming takes the oldest: with a limit of 3, the entries
    // A, B, C and a new D leave B, C, D. With a limit of 0 the list ends up empty, yet the entry
    // is still returned and announced.
    fLogEntries->Add(TRef<IInterface>(entry.Get()));
    while (fLogEntries->GetCount() > fLogEntryLimit) fLogEntries->Delete(0);
  } catch (...) {
    fLogEntries->EndUpdate();
    throw;
  }
  fLogEntries->EndUpdate();
  NotifyWithData("LOGGER_SYSTEMLOG", {Variant(static_cast<int32_t>(iCategory)), Variant(iMessage)});
  // Sets every change bit, which makes NotifyChange send "LOGGER_CHANGE".
  fChanged = 0xFFFFFFFF;
  return entry;
}

void TLogger::WriteToFile(const TRef<ILogEntry>& iEntry) {
  std::string filename;
  std::string error;
  try {
    filename = fServices.ExpandFileName ? fServices.ExpandFileName(fLogFile, iEntry->GetTime())
                                        : ExpandDatePlaceholders(fLogFile, iEntry->GetTime());
    // The line shows the local clock, whereas the entry and the file name use the corrected clock,
    // so the two times may differ.
    const TDateTime local = fServices.LocalNow ? fServices.LocalNow() : LocalClockNow();
    AppendToFile(filename, FormatLogFileLine(local, iEntry->GetCategory(), iEntry->GetMessage()) + "\r\n");
  } catch (const EOSError& e) {
    // The message below names the file already.
    error = SystemErrorText(e.ErrorCode());
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  // Errors were collected as text so that one path handles them all. Three failed writes in a row
  // give one error entry and raise fLinesLost to 3; the next success reports those 3 as missing.
  if (!error.empty()) {
    ++fLinesLost;
    if (fFileFailing) return;
    // Once per failure, and not into the file that fails.
    fFileFailing = true;
    const std::string text =
        Format(Tr("Cannot write the system log file \"%s\": %s"), filename.c_str(), error.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
    // AddEntry and not SystemLog, which would try the failing file again and end up back here.
    AddEntry(lcError, text);
    return;
  }
  // From here on the line has been written; the rest runs only for the first success after a
  // failure.
  if (!fFileFailing) return;
  fFileFailing = false;
  const std::string text =
      Format(Tr("The system log file \"%s\" is written again; %lld entries are missing from it"), filename.c_str(),
             static_cast<long long>(fLinesLost));
  // Cleared only now because the text above needs the number.
  fLinesLost = 0;
  std::fprintf(stderr, "%s\n", text.c_str());
  TRef<ILogEntry> note = AddEntry(lcWarning, text);
  // The note follows the category filter like other entries: without lcWarning in the set it stays
  // in memory and on stderr.
  if (!fLogFileCategories.Contains(lcWarning)) return;
  try {
    const TDateTime local = fServices.LocalNow ? fServices.LocalNow() : LocalClockNow();
    // Appended directly, as SystemLog would store the note a second time. fFileFailing is already
    // cleared, so if this fails, the next entry that cannot be written is reported as a new
    // failure.
    AppendToFile(filename, FormatLogFileLine(local, lcWarning, text) + "\r\n");
  } catch (...) {
    // The next entry finds out again.
  }
}

void TLogger::NotifyChange() {
  TUpdateObject::NotifyChange();
  if (fChanged != 0) Notify("LOGGER_CHANGE");
}

}  // namespace tarvok
