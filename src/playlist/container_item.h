// Items whose audio is made of other items: the aggregated item base, which builds its source from a
// multi-playlist of its content, and the container item, which plays a whole inner playlist as one
// playlist entry; also the interface of the region container, which holds one playlist per region.
//
//   TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(instance);
//   container->GetPlaylist()->Add(jingle);      // cueable items only
//   container->GetPlaylist()->Add(song);
//   // shortly after (on the dispatch thread): the container's duration is the inner playlist's,
//   // its start next the inner effective duration when the two differ
//   container->BuildSource(device, regionDevices);   // one source over the laid-out content
//   container->GetFilteredXML(0);
//   // <PlaylistItem Class="Container"><Playlist><PlaylistItem Class="File" ../>..</Playlist>
//   //   <Title>Container</Title><Type>Container</Type>..</PlaylistItem>
//
// The inner playlist shares the container's lock, so content and container are read and changed
// under one recursive lock; start times inside it count from the container's start.
//
// The walks (ForEachNestedItem, ForEachPlaylistItemNested) reach every item inside containers and
// region containers, at any depth.
#pragma once

#include <cstdint>
#include <functional>

#include "playlist/multi_playlist.h"
#include "playlist/playable_item.h"
#include "playlist/playlist.h"

namespace tarvok {

class TContainerPlaylistItem;

class IContainerPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{BC717A27-DBCF-4C14-A876-E477EBF0C807}");
  // The inner playlist; callers edit the content through it.
  virtual TRef<IPlaylist> GetPlaylist() = 0;
  // Seconds; stored for editors and scripts.
  virtual TTimeValue GetInnerFadeDuration() = 0;
  virtual void SetInnerFadeDuration(TTimeValue iValue) = 0;
};

// How a region container evens out regions of different length.
TARVOK_ENUM(TAutoFillMethod, "afm", (afmNone, afmSilence, afmFillerFadeOut, afmFillerFadeIn), "None", "Silence",
            "Use filler (fade out at end)", "Use filler (fade in and play until end)");

// A playlist item that holds one playlist per output region (1 to 255).
class IRegionContainerPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C1FB0CE2-DC04-4010-B633-123FBC30CAFB}");
  // True when the region's list exists and holds an item.
  virtual bool HasContent(uint8_t iRegion) = 0;
  // The region's list, made empty when there is none.
  virtual TRef<IPlaylist> GetContent(uint8_t iRegion) = 0;
  virtual TAutoFillMethod GetAutoFillMethod() = 0;
  virtual void SetAutoFillMethod(TAutoFillMethod iValue) = 0;
  // The filler of the filler methods, kept as given (played as clones); null for none.
  virtual TRef<IPlaylistItem> GetFiller() = 0;
  virtual void SetFiller(const TRef<IPlaylistItem>& iValue) = 0;
};

// The base of items whose audio is made of other items. It has no stored field of its own.
class TAggregatedPlaylistItem : public TCueablePlaylistItem {
  TARVOK_SERIALIZABLE(TAggregatedPlaylistItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;

  // A new multi-playlist of the item's content with each entry's offset and region.
  virtual TRef<IMultiPlaylist> CreateContentMultiPlaylist() = 0;

  // Under the read lock: every entry's source is built once to measure its duration into the entry
  // item, then the content is laid out again with those durations. A device with pdcMultiRegion
  // builds one source for all regions; otherwise each region of the content gets the device's multi
  // source (region 0 on iDevice, region r on the region device r - 1; regions beyond the region
  // devices stay silent), one such source being the result and several (or none) driven by one
  // slave source of the content's duration. EMessage "Container is empty." without content; errors
  // of the entries' sources reach the caller.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;
};

// The playlist inside a container: cueable items only, start times counted from the container's
// start. A container (or any item holding it) cannot be put into its own content: that would nest
// it in itself without end.
class TContainerPlaylist : public TOnlyCueablePlaylist {
  TARVOK_CLASS_ATTRIBUTES(TContainerPlaylist, ClassIDAttribute("ContainerPlaylist"),
                          ClassDescriptionAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TContainerPlaylist, TOnlyCueablePlaylist)
 public:
  using TOnlyCueablePlaylist::TOnlyCueablePlaylist;
  // The container whose content this is (not counted); null for none.
  void SetContainer(IPlaylistItem* iContainer) { fContainer = iContainer; }

 protected:
  TDateTime DoGetBaseTime() override { return 0; }
  // Also refuses the container itself and every item that holds it, with EMessage "The item '%s'
  // holds this container and cannot be added to its content."; nothing is inserted.
  void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override;

 private:
  IPlaylistItem* fContainer = nullptr;
};

class TContainerPlaylistItem : public TAggregatedPlaylistItem,
                               public virtual IContainerPlaylistItem,
                               public virtual IAddablePlaylistItem,
                               public virtual IDBAddablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TContainerPlaylistItem, ClassIDAttribute("Container"), ClassDescriptionAttribute("Container"))
  TARVOK_SERIALIZABLE(TContainerPlaylistItem, TAggregatedPlaylistItem)
 public:
  explicit TContainerPlaylistItem(const TRef<IInstanceData>& iInstance);
  // Title "Container", type pitContainer; starts observing the inner playlist.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  TRef<IPlaylist> GetPlaylist() override;
  TTimeValue GetInnerFadeDuration() override { return GetValue(fInnerFadeDuration); }
  void SetInnerFadeDuration(TTimeValue iValue) override { SetValue(fInnerFadeDuration, iValue); }
  // The inner playlist's regions.
  TSetOfByte GetRegions(uint8_t iDefault) override;

  // The inner playlist added at offset 0, expanded, in region 0, at level 0.
  TRef<IMultiPlaylist> CreateContentMultiPlaylist() override;

 protected:
  // For tests that stand in for the playlist's time calculation: the container takes iPlaylist as
  // its inner playlist.
  TContainerPlaylistItem(const TRef<IInstanceData>& iInstance, TRef<TContainerPlaylist> iPlaylist);

  // "PLAYLIST_CHANGE" and "PLAYLIST_ITEMCHANGE" of the inner playlist mark cdPIContent.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // With cdPIContent pending: the duration becomes the inner playlist's, and start next its
  // effective duration when that differs from the duration, else 0; both join the notification.
  void IncUpdateState() override;
  // Every entry's own check, "<summary>: <error>" per failing entry joined with ", "; the container
  // builds no source of its own for it.
  std::string DoErrorCheck() override;
  // The inner playlist follows the container's lock.
  void DoSetSharedLock(const TRef<IMutex>& iValue) override;
  // Containers inside containers load one within the other; beyond kMaxLoadNesting levels the
  // stored form raises EMessage "Containers nested too deeply (more than %d levels)".
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;

 private:
  static void DeclareFields(TFieldDeclarations<TContainerPlaylistItem>& f);

  static constexpr int kMaxLoadNesting = 100;

  // Made with the container, never replaced.
  TRef<TContainerPlaylist> fPlaylist;
  TTimeValue fInnerFadeDuration = 2.0;
};

// A new container with its default fields, as the factory hands it out.
TRef<IContainerPlaylistItem> CreateContainerPlaylistItem(const TRef<IInstanceData>& iInstance);

// A new container titled "Container" (translated) whose playlist gets the entries of iPlaylist: clones
// with iCopy, else the same items (which the container's playlist then owns). An item that is not
// cueable raises the container playlist's EMessage.
TRef<IContainerPlaylistItem> CreateContainerFromPlaylist(const TRef<IInstanceData>& iInstance,
                                                         const TRef<IPlaylist>& iPlaylist, bool iCopy);

using TPlaylistItemVisitor = std::function<void(const TRef<IPlaylistItem>& iItem)>;

// The visitor gets the item, then, for a container, every item of its playlist, nested; for a region
// container, every item of each region (1 to 255) that has content, nested.
void ForEachNestedItem(const TRef<IPlaylistItem>& iItem, const TPlaylistItemVisitor& iVisitor);

// ForEachNestedItem for each item of the playlist in order, under the playlist's read lock.
void ForEachPlaylistItemNested(const TRef<IPlaylist>& iPlaylist, const TPlaylistItemVisitor& iVisitor);

}  // namespace tarvok
