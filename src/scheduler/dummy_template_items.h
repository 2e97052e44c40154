// The hour-template items that make one entry without audio: the plain dummy and the start-of-hour
// and end-of-hour markers, which frame every new template and give its timeline fixed points.
//
//   <DBTemplateItem Class="EndOfHour" ItemTitle="End of hour" Timing="Hard" FixTime="01:00:00"/>
//   <DBTemplateItem Class="Dummy" ItemTitle="Top of the news" ItemType="News" ItemColor="#56BAEC"/>
//
// The markers differ from a dummy only in their class data and starting values: every field may be
// changed, and a marker keeps its kind whatever its timing.
#pragma once

#include <string>

#include "scheduler/db_template_item.h"

namespace tarvok {

class TBaseDummyDBTemplateItem : public TBaseDBTemplateItem, public virtual IBaseDummyDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TBaseDummyDBTemplateItem, ClassIDAttribute("BaseDummyDBTemplateItem"))
  TARVOK_SERIALIZABLE(TBaseDummyDBTemplateItem, TBaseDBTemplateItem)
 public:
  using TBaseDBTemplateItem::TBaseDBTemplateItem;

 protected:
  // A colour that is not "#" and six hexadecimal digits is no colour.
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;

  std::string fItemTitle;
  std::string fItemArtist;
  TPlaylistItemType fItemType = pitUnknown;
  TColor fItemColor = clNone;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseDummyDBTemplateItem>& f);
};

class TDummyDBTemplateItem : public TBaseDummyDBTemplateItem, public virtual IDummyDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TDummyDBTemplateItem, ClassIDAttribute("Dummy"), ClassDescriptionAttribute("Dummy"))
  TARVOK_SERIALIZABLE(TDummyDBTemplateItem, TBaseDummyDBTemplateItem)
 public:
  using TBaseDummyDBTemplateItem::TBaseDummyDBTemplateItem;
};

class TStartOfHourDBTemplateItem : public TBaseDummyDBTemplateItem, public virtual IStartOfHourDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TStartOfHourDBTemplateItem, ClassIDAttribute("StartOfHour"),
                          ClassDescriptionAttribute("Start of hour marker"), ClassColorAttribute(0xECBA56))
  TARVOK_SERIALIZABLE(TStartOfHourDBTemplateItem, TBaseDummyDBTemplateItem)
 public:
  using TBaseDummyDBTemplateItem::TBaseDummyDBTemplateItem;
  // Hard at 00:00:00, titled "Start of hour" in the user's language.
  void AfterConstruction() override;
};

class TEndOfHourDBTemplateItem : public TBaseDummyDBTemplateItem, public virtual IEndOfHourDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TEndOfHourDBTemplateItem, ClassIDAttribute("EndOfHour"),
                          ClassDescriptionAttribute("End of hour marker"), ClassColorAttribute(0xECBA56))
  TARVOK_SERIALIZABLE(TEndOfHourDBTemplateItem, TBaseDummyDBTemplateItem)
 public:
  using TBaseDummyDBTemplateItem::TBaseDummyDBTemplateItem;
  // Hard at 01:00:00, titled "End of hour" in the user's language.
  void AfterConstruction() override;
};

}  // namespace tarvok
