// The logger: the system log (numbered, time-stamped entries kept in memory, announced and appended
// to the log file) and item logging (the starts and stops of items on air, passed on a worker thread
// to the configured logging interfaces).
//
// How to log (any thread; once a logger exists, the framework's SystemLog of log_hooks.h reaches it):
//
//   TLoggerServices services;
//   services.Config = config;                          // "SystemLogFile", "SystemLog", "logging"
//   services.FakeNow = correctedClock;                // std::function<TDateTime()>
//   services.GetOnAir = onAirState;                    // std::function<bool()>
//   TRef<TLogger> logger = MakeRef<TLogger>(instance, services);
//   logger->LoadConfig();                              // the "LogInterface" sections
//   logger->SystemLog(lcWarning, "Console disconnected");
//   logger->GetEntries()->GetEntryCount(lcWarning);    // 1
//
// How item reports flow: the playback side calls StartLog/StopLog, which only post "ITEM_START" /
// "ITEM_STOP" to the logger's observers (among them its own worker queue) with whether the report
// passes (on air, or logging off air allowed) and the items due after the item, both taken at that
// moment: the worker never reads the live playlist. The worker ("MessageThread
// TLogger") hands each passing report, in posting order, to every logging interface of the
// interface list (those log only while enabled and active). An interface that raises gives one
// "Logging error (%s): %s" entry and the next one still runs. Shutdown() waits (5 s at most) until
// the reports posted so far are handled; call it before the interfaces are switched off.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "classes/config_object.h"
#include "classes/log_hooks.h"
#include "classes/set_of_byte.h"
#include "platform/datetime.h"
#include "playlist/playlist_item.h"
#include "playlist/templates.h"
#include "services/logging.h"

namespace tarvok {

class IConfiguration;
class TThreadMessageQueue;

// One configured logging target. iItem is the playlist item that starts or stops.
class ILogInterface : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{423A6BDA-D7FD-44D7-9995-07F7277E5892}");
  virtual TPlaylistItemTypes GetIncludeItemTypes() = 0;
  virtual void SetIncludeItemTypes(const TPlaylistItemTypes& iValue) = 0;
  virtual TSetOfByte GetRegions() = 0;
  virtual void SetRegions(const TSetOfByte& iValue) = 0;
  // iUpcoming: the item and those due after it as they stood when the report was made (the logger
  // captures them where the item starts or stops); null: as they stand now.
  virtual void StartLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                        const TRef<IUpcomingItems>& iUpcoming = nullptr) = 0;
  virtual void StopLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                       TTimeValue iDuration, const TRef<IUpcomingItems>& iUpcoming = nullptr) = 0;
};

class ILogInterfaceList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3F0B6D82-C5E1-4A97-B28D-7E4F1A9C60B5}");
  virtual TRef<ILogInterface> GetItem(int iIndex) = 0;
  virtual void StartLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                        const TRef<IUpcomingItems>& iUpcoming = nullptr) = 0;
  virtual void StopLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                       TTimeValue iDuration, const TRef<IUpcomingItems>& iUpcoming = nullptr) = 0;
};

class TLogInterfaceList : public TConfigObjectList, public virtual ILogInterfaceList {
  TARVOK_CLASS_ATTRIBUTES(TLogInterfaceList, ClassIDAttribute("LogInterfaceList"))
  TARVOK_SERIALIZABLE(TLogInterfaceList, TConfigObjectList)
  TARVOK_PERSISTENT_LIST_GUIDS(ILogInterfaceList::IID, ILogInterface::IID)
 public:
  using TConfigObjectList::TConfigObjectList;
  TRef<ILogInterface> GetItem(int iIndex) override;
  // Every interface in list order under the list's read lock; an error of one is logged as
  // "Logging error (%s): %s" and the next one runs.
  void StartLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                const TRef<IUpcomingItems>& iUpcoming = nullptr) override;
  void StopLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID, TTimeValue iDuration,
               const TRef<IUpcomingItems>& iUpcoming = nullptr) override;

 protected:
  // Unlocked; null for an entry that is no logging interface.
  TRef<ILogInterface> InternalGetLogInterface(int iIndex);

 private:
  static void DeclareFields(TFieldDeclarations<TLogInterfaceList>& f) { f.NodeName("LogInterfaces"); }
  template <class F>
  void ForEachInterface(F&& iCall);
};

// What the logger takes of the instance, until the instance hands it out itself.
struct TLoggerServices {
  // The store of "SystemLogFile", "SystemLog" and the "LogInterface" sections; null: defaults, no
  // interfaces.
  TRef<IConfiguration> Config;
  // The corrected clock (system time plus the clock correction); null: the local clock.
  std::function<TDateTime()> FakeNow;
  // The local clock of the file lines; null: the system's.
  std::function<TDateTime()> LocalNow;
  // The station is on air; null: always.
  std::function<bool()> GetOnAir;
  // The "Disable logging when OFF AIR" option; null: not set.
  std::function<bool()> NoLoggingOffAir;
  // The log file name for a template and the corrected time; null: the date placeholders %Y %y %M
  // %D %h %m %s %w %W and %T{pattern} (every other placeholder gives the empty text).
  std::function<std::string(const std::string& iTemplate, TDateTime iTime)> ExpandFileName;
};

class TLogger : public TUpdateObject, public virtual ILogger {
  TARVOK_CLASS_ATTRIBUTES(TLogger, ClassIDAttribute("Logger"))
 public:
  // Reads the file name, the file's categories and the limit (once); see the top of this file.
  TLogger(const TRef<IInstanceData>& iInstance, TLoggerServices iServices = {});
  ~TLogger() override;
  // Starts the worker and makes the framework's SystemLog come here.
  void AfterConstruction() override;
  // Shutdown(), then the worker stops and SystemLog goes back to stderr.
  void BeforeDestruction() override;

  TRef<ILogInterfaceList> GetLogInterfaces() override;
  TRef<ILogEntryList> GetEntries() override;
  void LoadConfig() override;
  void StartLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID) override;
  void StopLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
               TTimeValue iDuration) override;
  void SystemLog(TLogCategory iCategory, const std::string& iMessage) override;

  // Waits up to iTimeout ms until every item report posted so far has been handed to the
  // interfaces; whether it was (a warning entry says when not).
  bool Shutdown(uint32_t iTimeout = 5000);

  // The settings read at construction.
  const std::string& GetLogFileTemplate() const { return fLogFile; }
  TLogCategories GetLogFileCategories() const { return fLogFileCategories; }
  int32_t GetLogEntryLimit() const { return fLogEntryLimit; }

 protected:
  // The generic change notification, then "LOGGER_CHANGE".
  void NotifyChange() override;
  // Runs on the worker thread for every message of its queue.
  void ProcessStartStopMessage(const TRef<IBaseMessage>& iMessage);
  // The item and the items due after it at this moment (on the reporting thread); null for what is
  // no playlist item.
  TRef<IUpcomingItems> CaptureUpcoming(const TRef<IInterface>& iItem);
  // That list as a report carries it at iIndex; null when it carries none.
  static TRef<IUpcomingItems> CapturedUpcoming(const TRef<IBaseMessage>& iMessage, int iIndex);

 private:
  struct THook;
  TDateTime CorrectedNow();
  // Stores, trims and announces an entry; lock held.
  TRef<ILogEntry> AddEntry(TLogCategory iCategory, const std::string& iMessage);
  // Appends the entry's line; failures and the recovery are reported once each. Lock held.
  void WriteToFile(const TRef<ILogEntry>& iEntry);
  bool ReportPasses();

  TLoggerServices fServices;
  TRef<ILogInterfaceList> fLogInterfaces;
  TRef<ILogEntryList> fLogEntries;
  std::string fLogFile;
  TLogCategories fLogFileCategories = TLogCategories::All();
  int32_t fLogEntryLimit = 10000;
  std::unique_ptr<TThreadMessageQueue> fStartStopMessageQueue;
  std::shared_ptr<THook> fHook;
  // Lock held: the last file write failed; how many lines missed the file since.
  bool fFileFailing = false;
  int64_t fLinesLost = 0;
};

// The line the log file gets for an entry, without its line end: the time, a TAB, the category's
// caption, a TAB, the message with CR, LF and TAB written as \r, \n and \t.
std::string FormatLogFileLine(TDateTime iLocalTime, TLogCategory iCategory, const std::string& iMessage);

}  // namespace tarvok
