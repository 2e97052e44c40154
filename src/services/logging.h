// The system log and item logging as the layers below the instance see them: ILogger (numbered,
// time-stamped entries and the start and stop reports of items on air), its entries and their list.
// The logger itself, with its file and its logging targets, is the instance's (instance/logger.h).
//
//   if (TRef<ILogger> logger = tarvok->GetLogger()) logger->SystemLog(lcWarning, "Console disconnected");
//   logger->GetEntries()->GetEntryCount(lcWarning);
#pragma once

#include <cstdint>
#include <string>

#include "classes/base_list.h"
#include "classes/log_hooks.h"
#include "classes/update_object.h"
#include "platform/datetime.h"

namespace tarvok {

// Seconds, as the text functions use them.
using TTimeValue = double;

// The configured logging targets (instance/logger.h).
class ILogInterfaceList;

class ILogEntry : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6C1E8A47-3B92-4F5D-A0C7-E1D4B9F26A83}");
  virtual uint32_t GetSerial() = 0;
  virtual TDateTime GetTime() = 0;
  virtual TLogCategory GetCategory() = 0;
  virtual std::string GetSender() = 0;
  virtual std::string GetMessage() = 0;
};

class ILogEntryList : public virtual IBaseList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B2D75F10-8E4A-4C39-9F61-5A0C3E7B2D94}");
  virtual TRef<ILogEntry> GetItem(int iIndex) = 0;
  virtual int GetEntryCount(TLogCategory iCategory) = 0;
};

class ILogger : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8D5C2E71-F0A3-4B68-9E14-C7B2A5D03F6E}");
  virtual TRef<ILogInterfaceList> GetLogInterfaces() = 0;
  virtual TRef<ILogEntryList> GetEntries() = 0;
  virtual void LoadConfig() = 0;
  virtual void StartLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID) = 0;
  virtual void StopLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                       TTimeValue iDuration) = 0;
  virtual void SystemLog(TLogCategory iCategory, const std::string& iMessage) = 0;
};

class TLogEntry : public TInterfacedObject, public ILogEntry {
 public:
  // Takes the next serial number of the process.
  TLogEntry(TDateTime iTime, TLogCategory iCategory, std::string iSender, std::string iMessage);
  uint32_t GetSerial() override { return fSerial; }
  TDateTime GetTime() override { return fTime; }
  TLogCategory GetCategory() override { return fCategory; }
  std::string GetSender() override { return fSender; }
  std::string GetMessage() override { return fMessage; }

 private:
  const uint32_t fSerial;
  const TDateTime fTime;
  const TLogCategory fCategory;
  const std::string fSender;
  const std::string fMessage;
};

class TLogEntryList : public TBaseList, public virtual ILogEntryList {
  TARVOK_CLASS_ATTRIBUTES(TLogEntryList, ClassIDAttribute("LogEntryList"))
  TARVOK_SERIALIZABLE(TLogEntryList, TBaseList)
 public:
  using TBaseList::TBaseList;
  TRef<ILogEntry> GetItem(int iIndex) override;
  int GetEntryCount(TLogCategory iCategory) override;

 protected:
  // The counts follow every entry stored and removed, so they always equal a recount of the list.
  void EntryStored(const TListEntry& iEntry) override;
  void EntryRemoved(const TListEntry& iEntry) override;

 private:
  int32_t fEntryCount[TEnum<TLogCategory>::kCount] = {};
};

}  // namespace tarvok
