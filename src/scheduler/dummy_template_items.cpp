// The dummy and hour-marker template items: their fields, the markers' starting values and the
// strict reading of the entry's colour.
#include "scheduler/dummy_template_items.h"

#include <cctype>
#include <string_view>

#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "platform/translate.h"

namespace tarvok {
namespace {

// Only "#RRGGBB" names a colour here; the generic reading would also take an integer or a longer
// text, and a dummy's entry would then be painted in a colour nobody chose.
TColor DummyEntryColor(std::string_view iText) {
  if (iText.size() != 7 || iText[0] != '#') return clNone;
  for (size_t i = 1; i < iText.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(iText[i]))) return clNone;
  return HTMLToColor(iText, clNone);
}

}  // namespace

void TBaseDummyDBTemplateItem::DeclareFields(TFieldDeclarations<TBaseDummyDBTemplateItem>& f) {
  f.String("ItemTitle", &TBaseDummyDBTemplateItem::fItemTitle).XMLAttribute();
  f.String("ItemArtist", &TBaseDummyDBTemplateItem::fItemArtist).XMLAttribute();
  f.Enum("ItemType", &TBaseDummyDBTemplateItem::fItemType, pitUnknown).XMLAttribute();
  f.Color("ItemColor", &TBaseDummyDBTemplateItem::fItemColor, clNone).XMLAttribute();
}

void TBaseDummyDBTemplateItem::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TBaseDBTemplateItem::DoLoadFromXML(iXML);
  if (iXML->HasAttribute("ItemColor")) fItemColor = DummyEntryColor(iXML->GetAttribute("ItemColor"));
}

void TBaseDummyDBTemplateItem::DoLoad(const TRef<IPersistentObject>& iSource) {
  TBaseDBTemplateItem::DoLoad(iSource);
  TRef<IPersistentString> color = Supports<IPersistentString>(iSource->FindValue("ItemColor"));
  if (color) fItemColor = DummyEntryColor(color->GetValue());
}

void TStartOfHourDBTemplateItem::AfterConstruction() {
  TBaseDummyDBTemplateItem::AfterConstruction();
  fItemTitle = Tr("Start of hour");
  fTiming = timHard;
  fFixTime = 0;
}

void TEndOfHourDBTemplateItem::AfterConstruction() {
  TBaseDummyDBTemplateItem::AfterConstruction();
  fItemTitle = Tr("End of hour");
  fTiming = timHard;
  fFixTime = 1.0 / HoursPerDay;
}

}  // namespace tarvok
