// The region-container template item: its fields, the per-region sub-playlist numbers in the XML
// document (with the form of old versions) and in the value tree, and copying.
#include "scheduler/region_container_template_item.h"

#include <algorithm>
#include <string>

#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {
namespace {

// The mapping elements of both forms: a region outside 1..255 (or none readable) is moved into the
// range rather than dropped, so a hand-edited document still maps every element it holds.
int MappedRegion(const TRef<ISXMLNode>& iElement) {
  const int32_t region = iElement->HasAttribute("Region") ? StrToIntSafe(iElement->GetAttribute("Region"), 1) : 1;
  return std::clamp<int32_t>(region, 1, TRegionContainerDBTemplateItem::kRegionCount);
}

int32_t MappedNumber(const TRef<ISXMLNode>& iElement, const char* iAttribute) {
  return iElement->HasAttribute(iAttribute) ? StrToIntSafe(iElement->GetAttribute(iAttribute), 0) : 0;
}

}  // namespace

void TRegionContainerDBTemplateItem::DeclareFields(TFieldDeclarations<TRegionContainerDBTemplateItem>& f) {
  f.String("Title", &TRegionContainerDBTemplateItem::fTitle).XMLAttribute();
  f.String("Artist", &TRegionContainerDBTemplateItem::fArtist).XMLAttribute();
  f.Enum("ItemType", &TRegionContainerDBTemplateItem::fItemType, pitUnknown).XMLAttribute();
  f.Enum("AutoFill", &TRegionContainerDBTemplateItem::fAutoFillMethod, afmSilence);
}

void TRegionContainerDBTemplateItem::CheckRegion(int iRegion) {
  if (iRegion < 1 || iRegion > kRegionCount)
    throw ERangeError(Format(Tr("Region %d out of range (1 to 255)"), iRegion));
}

int32_t TRegionContainerDBTemplateItem::GetSubPlaylist(uint8_t iRegion) {
  CheckRegion(iRegion);
  TReadLock lock(*this);
  return fSubPlaylist[iRegion];
}

void TRegionContainerDBTemplateItem::SetSubPlaylist(uint8_t iRegion, int32_t iValue) {
  CheckRegion(iRegion);
  SetValue(fSubPlaylist[iRegion], iValue);
}

void TRegionContainerDBTemplateItem::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TBaseDBTemplateItem::DoSaveXMLData(iElement, iFilter);
  for (int r = 1; r <= kRegionCount; ++r) {
    if (fSubPlaylist[r] == 0) continue;
    TRef<ISXMLNode> mapping = iElement->AddChild("Mapping", "");
    mapping->SetAttribute("Region", std::to_string(r));
    mapping->SetAttribute("SubPlaylist", std::to_string(fSubPlaylist[r]));
  }
}

void TRegionContainerDBTemplateItem::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TBaseDBTemplateItem::DoLoadFromXML(iXML);
  fSubPlaylist.fill(0);
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  bool mapped = false;
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (child->GetNodeName() != "Mapping") continue;
    fSubPlaylist[MappedRegion(child)] = MappedNumber(child, "SubPlaylist");
    mapped = true;
  }
  if (mapped) return;
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (child->GetNodeName() == "CategoryMapping") fSubPlaylist[MappedRegion(child)] = MappedNumber(child, "Category");
  }
}

TRef<IPersistentObject> TRegionContainerDBTemplateItem::DoSave(uint32_t iFilter) {
  TRef<IPersistentObject> object = TBaseDBTemplateItem::DoSave(iFilter);
  TRef<IPersistentObject> mapping = object->CreateObject("Mapping");
  for (int r = 1; r <= kRegionCount; ++r)
    if (fSubPlaylist[r] != 0) mapping->SetNumber(std::to_string(r), fSubPlaylist[r]);
  return object;
}

void TRegionContainerDBTemplateItem::DoLoad(const TRef<IPersistentObject>& iSource) {
  TBaseDBTemplateItem::DoLoad(iSource);
  fSubPlaylist.fill(0);
  TRef<IPersistentObject> mapping;
  if (!iSource->FindObject("Mapping", mapping)) return;
  for (int r = 1; r <= kRegionCount; ++r)
    fSubPlaylist[r] = static_cast<int32_t>(mapping->FindInteger(std::to_string(r), 0));
}

void TRegionContainerDBTemplateItem::DoAssign(TSerializableObject& iSource, bool iCopy) {
  // Checked before anything is copied, so that a refused source leaves the item as it was.
  auto* source = dynamic_cast<IRegionContainerDBTemplateItem*>(&iSource);
  if (source == nullptr)
    throw EIntfCastError("Interface not supported: the source is not a region container template item");
  TBaseDBTemplateItem::DoAssign(iSource, iCopy);
  // The source's lock is held for the whole copy.
  if (auto* own = dynamic_cast<TRegionContainerDBTemplateItem*>(&iSource)) {
    fSubPlaylist = own->fSubPlaylist;
    return;
  }
  for (int r = 1; r <= kRegionCount; ++r) fSubPlaylist[r] = source->GetSubPlaylist(static_cast<uint8_t>(r));
}

}  // namespace tarvok
