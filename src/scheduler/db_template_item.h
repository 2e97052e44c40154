// TBaseDBTemplateItem: the base of every kind of hour-template item, with the fields every position
// of an hour has (timing and fixed time, estimated duration, fill, opener and closer, container
// options, week-hour restrictions) and their stored forms.
//
// How a kind is declared (its own class ID, description and colour; none of them is inherited):
//
//   class TJingleDBTemplateItem : public TBaseDBTemplateItem, public virtual IJingleDBTemplateItem {
//     TARVOK_CLASS_ATTRIBUTES(TJingleDBTemplateItem, ClassIDAttribute("Jingle"),
//                             ClassDescriptionAttribute("Station jingle"), ClassColorAttribute(0xECBA56))
//     TARVOK_SERIALIZABLE(TJingleDBTemplateItem, TBaseDBTemplateItem)
//    public:
//     using TBaseDBTemplateItem::TBaseDBTemplateItem;
//     void AfterConstruction() override {       // the fields hold their keys' defaults by now
//       TBaseDBTemplateItem::AfterConstruction();
//       fDuration = 8;   // a starting value; written, as it differs from the key's default
//     }
//    private:
//     static void DeclareFields(TFieldDeclarations<TJingleDBTemplateItem>& f) {
//       f.String("Package", &TJingleDBTemplateItem::fPackage).XMLAttribute();
//     }
//     std::string fPackage;
//   };
//
// and registered under IDBTemplateItem::IID. Every item is a "DBTemplateItem" element whose "Class"
// names the kind:
//
//   <DBTemplateItem Class="Jingle" Timing="Hard" Duration="8.000" FixTime="00:30:00"/>
//
// Fixed times are written "hh:nn:ss" whatever the locale and read in that form, the user's locale
// form and the 12-hour form "h:nn:ss AM"; a text none of them reads gives 00:00:00 and a warning.
#pragma once

#include <cstdint>
#include <string>

#include "classes/persistent_list.h"
#include "playlist/db_templates.h"

namespace tarvok {

class TBaseDBTemplateItem : public TPersistentListItem, public virtual IDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TBaseDBTemplateItem, ClassIDAttribute("BaseDBTemplateItem"))
  TARVOK_SERIALIZABLE(TBaseDBTemplateItem, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;

  // "Hour template item", translated.
  static std::string GetClassTypeDescription(const std::string& iClassName);

  // IDBTemplateItem
  TDBTemplateItemCapabilities GetCapabilities() override { return {ticTiming, ticOpenerCloser}; }
  TTiming GetTiming() override { return GetValue(fTiming); }
  void SetTiming(TTiming iValue) override { SetValueDetails(fTiming, iValue, cdTemplateItemTiming); }
  TDateTime GetFixTime() override { return GetValue(fFixTime); }
  void SetFixTime(TDateTime iValue) override { SetValue(fFixTime, iValue); }
  int32_t GetFixTimeFrame() override { return GetValue(fFixTimeFrame); }
  void SetFixTimeFrame(int32_t iValue) override { SetValue(fFixTimeFrame, iValue); }
  TTimeValue GetDuration() override { return GetValue(fDuration); }
  void SetDuration(TTimeValue iValue) override { SetValue(fDuration, iValue); }
  bool GetInfinite() override { return GetValue(fInfinite); }
  void SetInfinite(bool iValue) override { SetValue(fInfinite, iValue); }
  std::string GetOpener() override { return GetValue(fOpener); }
  void SetOpener(const std::string& iValue) override { SetValue(fOpener, iValue); }
  std::string GetCloser() override { return GetValue(fCloser); }
  void SetCloser(const std::string& iValue) override { SetValue(fCloser, iValue); }
  TDBTemplateItemOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(TDBTemplateItemOptions iValue) override { SetValue(fOptions, iValue); }
  std::string GetHourRestrictions() override { return GetValue(fHourRestrictions); }
  void SetHourRestrictions(const std::string& iValue) override { SetValue(fHourRestrictions, iValue); }

  // What the timeline reads of an item, in one read of its lock.
  struct TTimelineFields {
    TTiming Timing = timNormal;
    TDateTime FixTime = 0;
    int32_t FixTimeFrame = 0;
    TTimeValue Duration = 0;
    bool Infinite = false;
  };
  TTimelineFields GetTimelineFields();

 protected:
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;

  TTiming fTiming = timNormal;
  TTimeValue fDuration = 0;
  bool fInfinite = false;
  std::string fOpener;
  std::string fCloser;
  TDBTemplateItemOptions fOptions;
  TDateTime fFixTime = 0;
  int32_t fFixTimeFrame = 0;
  std::string fHourRestrictions;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseDBTemplateItem>& f);
};

// The fixed time of day a stored text gives: "hh:nn:ss" first, then the user's locale form, then
// "h:nn:ss AM/PM". Text none of them reads gives 00:00:00 and a system-log warning naming it.
TDateTime ReadTemplateFixTime(const std::string& iText);

}  // namespace tarvok
