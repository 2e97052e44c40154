// The advertising template item's field table.
#include "scheduler/advertising_item.h"

namespace tarvok {

void TAdvertisingDBTemplateItem::DeclareFields(TFieldDeclarations<TAdvertisingDBTemplateItem>& f) {
  f.Integer("Block", &TAdvertisingDBTemplateItem::fBlock, 1).XMLAttribute();
}

}  // namespace tarvok
