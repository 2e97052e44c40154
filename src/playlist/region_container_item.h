// The region container item: one content list per region (1 to 255), played at the same moment on
// each region's output as one item of the main playlist, the shorter regions evened out by silence
// between their items or by a filler faded out or in at their end.
//
//   TRef<IRegionContainerPlaylistItem> regions = CreateRegionContainerPlaylistItem(instance);
//   regions->GetContent(1)->Add(northNews);          // cueable items only
//   regions->GetContent(2)->Add(southNews);
//   regions->SetAutoFillMethod(afmFillerFadeOut);
//   regions->SetFiller(bed);                          // kept as it is; played as clones
//   // shortly after (on the dispatch thread): the duration is the longest region's
//   regions->BuildSource(device, regionDevices);      // region r on the r-th region device
//   // <PlaylistItem Class="RegionContainer">..<AutoFill>FillerFadeOut</AutoFill>
//   //   <RegionContent Region="1"><PlaylistItem ../></RegionContent>..<Filler><PlaylistItem ../></Filler>
//
// The content lists share the container's lock and are observed by it; building a source lays the
// content out in temporary lists that share the items, so playing never changes a content list.
#pragma once

#include <array>
#include <cstdint>

#include "playlist/container_item.h"

namespace tarvok {

// The content list of one region: cueable items only, start times counted from the container's
// start, stored as "RegionContent".
class TRegionContentPlaylist : public TContainerPlaylist {
  TARVOK_CLASS_ATTRIBUTES(TRegionContentPlaylist, ClassIDAttribute("RegionContentPlaylist"),
                          ClassDescriptionAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TRegionContentPlaylist, TContainerPlaylist)
 public:
  using TContainerPlaylist::TContainerPlaylist;

 private:
  static void DeclareFields(TFieldDeclarations<TRegionContentPlaylist>& f) { f.NodeName("RegionContent"); }
};

class TRegionContainerPlaylistItem : public TAggregatedPlaylistItem,
                                     public virtual IRegionContainerPlaylistItem,
                                     public virtual IAddablePlaylistItem,
                                     public virtual IDBAddablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TRegionContainerPlaylistItem, ClassIDAttribute("RegionContainer"),
                          ClassDescriptionAttribute("Region Container"))
  TARVOK_SERIALIZABLE(TRegionContainerPlaylistItem, TAggregatedPlaylistItem)
 public:
  // Change details: a content list changed; the auto-fill method or the filler changed.
  static constexpr uint32_t cdRegionContent = cdPIContent;
  static constexpr uint32_t cdAutoFill = 0x40000;
  // Fillers appended to one region at most: a tiny filler against a long region would otherwise
  // clone without end.
  static constexpr int kMaxFillers = 10000;

  using TAggregatedPlaylistItem::TAggregatedPlaylistItem;
  // Title "Region Container", no content, no filler, auto fill afmSilence.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // IRegionContainerPlaylistItem; region 0 raises ERangeError.
  bool HasContent(uint8_t iRegion) override;
  TRef<IPlaylist> GetContent(uint8_t iRegion) override;
  TAutoFillMethod GetAutoFillMethod() override { return GetValue(fAutoFillMethod); }
  void SetAutoFillMethod(TAutoFillMethod iValue) override;
  TRef<IPlaylistItem> GetFiller() override { return GetValue(fFiller); }
  std::string FillerEntryID() { return GetValue(fFillerEntryID); }
  void SetFiller(const TRef<IPlaylistItem>& iValue) override;

  // The union of the regions of the lists with content, each with its own region as default.
  TSetOfByte GetRegions(uint8_t iDefault) override;
  // Every configured region (and every region with a list) laid out from offset 0, the shorter ones
  // evened out by the auto-fill method. EMessage "Filler item is not set." or "Invalid filler item
  // (not a file)." for a filler method without a cueable filler; ERangeError for more than 255
  // configured regions; EMessage when a region would need more than kMaxFillers fillers.
  TRef<IMultiPlaylist> CreateContentMultiPlaylist() override;

 protected:
  // "PLAYLIST_CHANGE" and "PLAYLIST_ITEMCHANGE" of a content list mark cdRegionContent.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // With cdRegionContent pending: the duration becomes the longest list's, start next the longest
  // effective duration.
  void IncUpdateState() override;
  // "<summary>: <error>" per failing item of the lists, regions ascending, joined with ", ".
  std::string DoErrorCheck() override;
  void DoSetSharedLock(const TRef<IMutex>& iValue) override;
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  TRef<IPersistentObject> DoSave(uint32_t iFilter) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;
  // EIntfCastError for a source that is no region container.
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;

 private:
  static void DeclareFields(TFieldDeclarations<TRegionContainerPlaylistItem>& f);
  static void CheckRegion(int iRegion);
  // The list of a region, made (sharing the lock, observed) when there is none; lock held.
  TRef<TRegionContentPlaylist> ContentOf(int iRegion);
  // Drops a region's list; all change bits. Lock held.
  void ClearRegion(int iRegion);
  void ClearAll();
  bool Filled(int iRegion) const { return fContent[size_t(iRegion)] && fContent[size_t(iRegion)]->GetCount() > 0; }

  // Index 1 to 255; null until asked for.
  std::array<TRef<TRegionContentPlaylist>, 256> fContent{};
  TAutoFillMethod fAutoFillMethod = afmSilence;
  TRef<IPlaylistItem> fFiller;
  // The filler's entry identifier in the file, kept so that a loaded container saves as it was read.
  std::string fFillerEntryID;
};

// A new region container with its default fields.
TRef<IRegionContainerPlaylistItem> CreateRegionContainerPlaylistItem(const TRef<IInstanceData>& iInstance);

}  // namespace tarvok
