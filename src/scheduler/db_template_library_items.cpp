// The library-picking hour-template items: their field tables, starting values, the old documents'
// folder and type elements, and their registration.
#include "scheduler/db_template_library_items.h"

#include <string_view>

#include "classes/factory.h"
#include "classes/factory_class.h"
#include "classes/sxml.h"

namespace tarvok {

// ---- random kinds ---------------------------------------------------------------------------------------

void TBaseRandomDBTemplateItem::DeclareFields(TFieldDeclarations<TBaseRandomDBTemplateItem>& f) {
  f.String("Folder", &TBaseRandomDBTemplateItem::fFolder).XMLAttribute();
  f.Boolean("Recursive", &TBaseRandomDBTemplateItem::fRecursive).XMLAttribute();
  f.Enum("ItemType", &TBaseRandomDBTemplateItem::fItemType, pitUnknown).XMLAttribute();
  f.StringsMap("Attributes", &TBaseRandomDBTemplateItem::fAttributes, "Item", "Name", "Value", false);
}

// The starting folder is set here and not as the key's default, so it differs from that default
// and is written with the item.
void TBaseRandomDBTemplateItem::AfterConstruction() {
  TBaseDBTemplateItem::AfterConstruction();
  fFolder = "unsorted";
}

void TBaseRandomDBTemplateItem::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  // The inherited load comes first, so an old document's child element replaces what the attribute
  // of the same field gave. If an element occurs twice, the last readable one wins.
  TBaseDBTemplateItem::DoLoadFromXML(iXML);
  const TXMLChildren children(iXML);
  std::string buffer;
  std::string_view text;
  for (int i = 0; i < children.Count(); ++i) {
    const std::string_view name = children.Name(i);
    if (name != "Folder" && name != "Type") continue;
    // An element holding elements where text belongs carries nothing readable.
    if (!children.TextView(i, buffer, text)) continue;
    // The old "Type" element fills the field that is now stored as "ItemType"; a key the
    // enumeration does not know gives pitUnknown.
    if (name == "Folder")
      fFolder.assign(text);
    else
      fItemType = TEnum<TPlaylistItemType>::FromKey(std::string(text), pitUnknown);
  }
}

// Being infinite, the item is stretched by the timeline up to the next fixed-time block, and items
// between the two get no start of their own.
void TRandomFillDBTemplateItem::AfterConstruction() {
  TBaseRandomDBTemplateItem::AfterConstruction();
  fInfinite = true;
}

// ---- specific item --------------------------------------------------------------------------------------

void TSpecificDBTemplateItem::DeclareFields(TFieldDeclarations<TSpecificDBTemplateItem>& f) {
  f.String("Item", &TSpecificDBTemplateItem::fItem).XMLAttribute();
}

// ---- music kinds ----------------------------------------------------------------------------------------

void TBaseMusicDBTemplateItem::DeclareFields(TFieldDeclarations<TBaseMusicDBTemplateItem>& f) {
  // Block numbers count from 1, matching TDBMusicTemplate::GetBlockConfig, which raises
  // ERangeError outside 1 to 16.
  f.Integer("Block", &TBaseMusicDBTemplateItem::fBlock, 1).XMLAttribute();
}

// One song is estimated at 210 seconds, three and a half minutes: starting at 600, it puts the
// next ordinary item at 810.
void TMusicOneSongDBTemplateItem::AfterConstruction() {
  TBaseMusicDBTemplateItem::AfterConstruction();
  fDuration = 210;
}

// Starts as infinite for the same timeline effect as the random fill, but draws on a numbered
// music block.
void TMusicFillDBTemplateItem::AfterConstruction() {
  TBaseMusicDBTemplateItem::AfterConstruction();
  fInfinite = true;
}

// ---- registration ---------------------------------------------------------------------------------------

void RegisterLibraryDBTemplateItems(IFactory& ioFactory) {
  // All kinds go under the item interface's ID, with the class ID telling them apart. The two
  // shared bases, for random and music items, are not registered here.
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TRandomDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TRandomFillDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TSpecificDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TMusicOneSongDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TMusicBlockDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TMusicFillDBTemplateItem>(), 0);
}

}  // namespace tarvok
