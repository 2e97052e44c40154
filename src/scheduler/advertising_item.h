// TAdvertisingDBTemplateItem: the position of an hour template where a commercial break goes, naming
// the advertising block the playlist generator fills there.
//
//   <DBTemplateItem Class="Advertising" Block="7"/>     (block 1, the default, is not written)
#pragma once

#include <cstdint>

#include "scheduler/db_template_item.h"

namespace tarvok {

class IAdvertisingDBTemplateItem : public virtual IDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1B54AE51-66DF-4D74-9A5D-A1474350FE57}");
};

class TAdvertisingDBTemplateItem : public TBaseDBTemplateItem, public virtual IAdvertisingDBTemplateItem {
  // Light blue: red 180, green 216, blue 231.
  TARVOK_CLASS_ATTRIBUTES(TAdvertisingDBTemplateItem, ClassIDAttribute("Advertising"),
                          ClassDescriptionAttribute("Advertising"), ClassColorAttribute(0xE7D8B4))
  TARVOK_SERIALIZABLE(TAdvertisingDBTemplateItem, TBaseDBTemplateItem)
 public:
  using TBaseDBTemplateItem::TBaseDBTemplateItem;

  // The block number, 1.. (the advertising configuration's numbering).
  int32_t GetBlock() { return GetValue(fBlock); }
  void SetBlock(int32_t iValue) { SetValue(fBlock, iValue); }

 private:
  static void DeclareFields(TFieldDeclarations<TAdvertisingDBTemplateItem>& f);
  int32_t fBlock = 1;
};

}  // namespace tarvok
