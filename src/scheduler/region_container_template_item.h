// The hour-template item that makes a region container: for every region the number of the
// sub-playlist whose entries fill that region's content, and the container's title, artist, item
// type and auto-fill method.
//
//   <DBTemplateItem Class="RegionContainer" Title="Local block">
//     <AutoFill>FillerFadeOut</AutoFill>
//     <Mapping Region="2" SubPlaylist="5"/><Mapping Region="7" SubPlaylist="1"/>
//   </DBTemplateItem>
//
// Regions whose number is 0 are not written. Documents of old versions hold "CategoryMapping"
// elements with "Region" and "Category"; they are read when no "Mapping" element is present. In
// the value tree the numbers are the object "Mapping", keyed by region: {"Mapping": {"2": 5, "7": 1}}.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "scheduler/db_template_item.h"

namespace tarvok {

class TRegionContainerDBTemplateItem : public TBaseDBTemplateItem, public virtual IRegionContainerDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TRegionContainerDBTemplateItem, ClassIDAttribute("RegionContainer"),
                          ClassDescriptionAttribute("Region Container"))
  TARVOK_SERIALIZABLE(TRegionContainerDBTemplateItem, TBaseDBTemplateItem)
 public:
  static constexpr int kRegionCount = 255;

  using TBaseDBTemplateItem::TBaseDBTemplateItem;

  // IRegionContainerDBTemplateItem; region 0 raises ERangeError.
  int32_t GetSubPlaylist(uint8_t iRegion) override;
  void SetSubPlaylist(uint8_t iRegion, int32_t iValue) override;
  std::string GetTitle() override { return GetValue(fTitle); }
  void SetTitle(const std::string& iValue) override { SetValue(fTitle, iValue); }
  std::string GetArtist() override { return GetValue(fArtist); }
  void SetArtist(const std::string& iValue) override { SetValue(fArtist, iValue); }
  TPlaylistItemType GetItemType() override { return GetValue(fItemType); }
  void SetItemType(TPlaylistItemType iValue) override { SetValue(fItemType, iValue); }
  TAutoFillMethod GetAutoFillMethod() override { return GetValue(fAutoFillMethod); }
  void SetAutoFillMethod(TAutoFillMethod iValue) override { SetValue(fAutoFillMethod, iValue); }

 protected:
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  TRef<IPersistentObject> DoSave(uint32_t iFilter) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;
  // The fields, then all numbers. EIntfCastError for a source that is no region container item.
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;

 private:
  static void DeclareFields(TFieldDeclarations<TRegionContainerDBTemplateItem>& f);
  static void CheckRegion(int iRegion);

  std::string fTitle;
  std::string fArtist;
  TPlaylistItemType fItemType = pitUnknown;
  TAutoFillMethod fAutoFillMethod = afmSilence;
  // Index r is region r; index 0 stays unused.
  std::array<int32_t, kRegionCount + 1> fSubPlaylist{};
};

}  // namespace tarvok
