// The hour template's interfaces: the template (a persistent list of template items), the item base
// that every kind of template item implements, and the computed timeline entry kept beside each item.
//
//   TRef<IDBTemplate> hour = connection->LoadTemplate("12");
//   TRef<IDBTemplateItem> item = hour->GetItem(0);
//   item->SetDuration(180);                        // the template recomputes its timeline
//   hour->GetMetadata(0)->GetCalculatedDuration(tidtOffset);   // seconds from the top of the hour
//
// The classes live with the scheduler and register under IDBTemplate::IID and IDBTemplateItem::IID,
// so that the music database's routes and connection make them through the class factory.
#pragma once

#include <cstdint>
#include <string>

#include "classes/enums.h"
#include "classes/persistent_list.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "playlist/container_item.h"
#include "playlist/playlist_item.h"

namespace tarvok {

TARVOK_ENUM(TDBTemplateItemOption, "tio", (tioContainerIfMany, tioContainerAlways),
            "Create a container if more than one item", "Always create a container");
using TDBTemplateItemOptions = TSet<TDBTemplateItemOption>;

// Never saved: what the item dialogs may offer for an item.
TARVOK_ENUM(TDBTemplateItemCapability, "tic", (ticTiming, ticOpenerCloser));
using TDBTemplateItemCapabilities = TSet<TDBTemplateItemCapability>;

// The three computed values of a timeline entry, in seconds: the start from the top of the hour (-1
// when it cannot be known), the time the item occupies, and the unfilled gap directly before it.
TARVOK_ENUM(TDBTemplateItemDurationType, "tidt", (tidtOffset, tidtDuration, tidtUnderrun));

// tisfFixedStart: the item belongs to a fixed-time block (the fixed item and the backtimed run
// before it); tisfInfinite: kept for the editors, never set by the timeline; tisfOverflow: the item
// does not fit before the fixed time after it, or follows an item that fills the hour.
TARVOK_ENUM(TDBTemplateItemStatusFlag, "tisf", (tisfFixedStart, tisfInfinite, tisfOverflow));
using TDBTemplateItemStatusFlags = TSet<TDBTemplateItemStatusFlag>;

// Change bits of the template item and of the timeline entry.
inline constexpr uint32_t cdTemplateItemTiming = 0x20;
inline constexpr uint32_t cdTemplateItemTimeline = 0x40;

// One position of an hour. Getters read under the item's lock; setters store and mark change bits
// only when the value differs (SetTiming $20, the others all bits) and check nothing.
class IDBTemplateItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B5A493D-54D3-4D13-A8DB-E6734665DC85}");
  virtual TDBTemplateItemCapabilities GetCapabilities() = 0;
  virtual TTiming GetTiming() = 0;
  virtual void SetTiming(TTiming iValue) = 0;
  // For hard and soft timing: the start as the time from the top of the hour (a day fraction).
  virtual TDateTime GetFixTime() = 0;
  virtual void SetFixTime(TDateTime iValue) = 0;
  // For soft timing: whole seconds the start may wait for the item before; below 1 means no limit.
  virtual int32_t GetFixTimeFrame() = 0;
  virtual void SetFixTimeFrame(int32_t iValue) = 0;
  // The estimated duration in seconds.
  virtual TTimeValue GetDuration() = 0;
  virtual void SetDuration(TTimeValue iValue) = 0;
  // The position fills the time up to the next fixed-time position.
  virtual bool GetInfinite() = 0;
  virtual void SetInfinite(bool iValue) = 0;
  // Database item IDs played before and after the position's entries; empty or "0" means none.
  virtual std::string GetOpener() = 0;
  virtual void SetOpener(const std::string& iValue) = 0;
  virtual std::string GetCloser() = 0;
  virtual void SetCloser(const std::string& iValue) = 0;
  virtual TDBTemplateItemOptions GetOptions() = 0;
  virtual void SetOptions(TDBTemplateItemOptions iValue) = 0;
  // The week-hour mask: 168 characters, Monday hour 0 first; "1" allows the hour.
  virtual std::string GetHourRestrictions() = 0;
  virtual void SetHourRestrictions(const std::string& iValue) = 0;
};

// The kinds that pick from the library tell themselves by these interfaces; the generator and the
// editors test a kind by interface, never by class ID.

// A random pick from a database folder ("unsorted": the items in no folder). The item type pitUnknown
// lets every type qualify. GetAttributes hands out the item's own name=value filter list: edits to it
// take the list's lock only, mark nothing changed in the item and move no timeline, so whoever edits
// it saves through the template. "Recursive" is reached by key only.
class IBaseRandomDBTemplateItem : public virtual IDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8F1F0FCF-FC4B-4323-87AF-1BC3025B0B3B}");
  virtual std::string GetFolder() = 0;
  virtual void SetFolder(const std::string& iValue) = 0;
  virtual TPlaylistItemType GetItemType() = 0;
  virtual void SetItemType(TPlaylistItemType iValue) = 0;
  virtual TRef<IStrings> GetAttributes() = 0;
};

// One random item.
class IRandomDBTemplateItem : public virtual IBaseRandomDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FC91126C-6B07-4513-BCE2-3E5CEC169877}");
};

// Random items until the next fixed time; the generator fills it in a later step.
class IRandomFillDBTemplateItem : public virtual IBaseRandomDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4A608180-32DE-46E0-847D-56A56AD97600}");
};

// One given database item, by its ID.
class ISpecificDBTemplateItem : public virtual IDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DE2DCA9F-D4D2-4B02-883B-F73E42CC14B7}");
  virtual std::string GetItem() = 0;
  virtual void SetItem(const std::string& iValue) = 0;
};

// Songs from a block of the hour's music template; the block number ("Block", counted from 1) is
// reached by key only.
class IMusicDBTemplateItem : public virtual IDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A713A876-4EF5-4B2E-ABEF-FE37AC91907C}");
};

class IMusicOneSongDBTemplateItem : public virtual IMusicDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{ABCF52CF-33F6-4F45-9D37-1F21EA9CDC6D}");
};

class IMusicBlockDBTemplateItem : public virtual IMusicDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6B4B73F9-BC0B-49EF-BCC8-AA8FD0F67A11}");
};

// Songs until the next fixed time; the generator fills it in a later step.
class IMusicFillDBTemplateItem : public virtual IMusicDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{628D9968-95F7-4EB0-B510-58D830D5D57A}");
};

// The timeline entry of one item, computed by its template and never stored. The setters write under
// the template's lock without change bits; the entry reports change bit $40 when an update of it
// ends with other values than it began with.
class IDBTemplateItemMetadata : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7C2E1B94-3F5A-4D86-9B0E-A41D6C8F2E53}");
  virtual TTimeValue GetCalculatedDuration(TDBTemplateItemDurationType iType) = 0;
  virtual void SetCalculatedDuration(TDBTemplateItemDurationType iType, TTimeValue iValue) = 0;
  virtual TDBTemplateItemStatusFlags GetStatusFlags() = 0;
  virtual void SetStatusFlags(TDBTemplateItemStatusFlags iValue) = 0;
};

// An hour template: its items in playing order with a timeline entry each, a name and a description.
// The ID is the template's row in the database, never stored in its XML or value tree. An index
// outside the list raises the list's index error.
class IDBTemplate : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B97B4DA1-FC7E-4408-B02E-88FACDBC4B23}");
  virtual std::string GetID() = 0;
  virtual void SetID(const std::string& iValue) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& iValue) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& iValue) = 0;
  virtual TRef<IDBTemplateItem> GetItem(int iIndex) = 0;
  virtual TRef<IDBTemplateItemMetadata> GetMetadata(int iIndex) = 0;
};

// ---- the dummy kinds and the hour markers ------------------------------------------------------------

// An item that makes one entry without audio: a title, an artist, an item type and a colour shown in
// the playlist. Its fields are reached by key ("ItemTitle", "ItemArtist", "ItemType" as the ordinal,
// "ItemColor" as the colour value, clNone for none); the descendants tell the kind.
class IBaseDummyDBTemplateItem : public virtual IDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7F16B222-CB2E-4185-BC89-78695D40C808}");
};
class IDummyDBTemplateItem : public virtual IBaseDummyDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FB757644-2019-4BFD-9F7C-A839FACDB401}");
};
// Made hard at 00:00:00: the top of the hour.
class IStartOfHourDBTemplateItem : public virtual IBaseDummyDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{EAEECE66-8191-41CE-8F46-B1A5FDEAE1E0}");
};
// Made hard at 01:00:00: the end of the hour.
class IEndOfHourDBTemplateItem : public virtual IBaseDummyDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7368682D-77EA-499A-AC13-6D158FE039BB}");
};

// ---- the sub-playlist kinds ---------------------------------------------------------------------------

// An item that brings in the entries of a numbered sub-playlist of the hour being generated.
class ISubPlaylistDBTemplateItem : public virtual IDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6233C0C8-EFFC-4245-A8C5-5946C4E6C796}");
  virtual int32_t GetSubPlaylist() = 0;
  virtual void SetSubPlaylist(int32_t iValue) = 0;
};

// The whole sub-playlist as one container entry. An empty title takes the sub-playlist's name;
// pitUnknown leaves the container's own type.
class ISubPlaylistContainerDBTemplateItem : public virtual ISubPlaylistDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D443711A-2968-4B3C-9CDD-F5AA2B17A499}");
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual std::string GetArtist() = 0;
  virtual void SetArtist(const std::string& iValue) = 0;
  virtual TPlaylistItemType GetItemType() = 0;
  virtual void SetItemType(TPlaylistItemType iValue) = 0;
};

// The sub-playlist's next entry, one per item of the hour.
class INextFromSubPlaylistDBTemplateItem : public virtual ISubPlaylistDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{952BA118-BCF2-48B1-BE0F-912153DB2143}");
};

// Every entry of the sub-playlist.
class IAllFromSubPlaylistDBTemplateItem : public virtual ISubPlaylistDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{50D3EA36-59ED-4820-95A7-43DF1813DC7C}");
};

// ---- the region container -----------------------------------------------------------------------------

// An item that makes a region container: per region 1 to 255 the index of the sub-playlist (in the
// database's list of sub-playlists, 0 its first) whose entries fill that region's content. Region 0
// raises ERangeError. An empty title keeps the container's own; pitUnknown keeps its own type.
class IRegionContainerDBTemplateItem : public virtual IDBTemplateItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A53CD70A-5381-45AB-96FF-F9BEA074E328}");
  virtual int32_t GetSubPlaylist(uint8_t iRegion) = 0;
  virtual void SetSubPlaylist(uint8_t iRegion, int32_t iValue) = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual std::string GetArtist() = 0;
  virtual void SetArtist(const std::string& iValue) = 0;
  virtual TPlaylistItemType GetItemType() = 0;
  virtual void SetItemType(TPlaylistItemType iValue) = 0;
  virtual TAutoFillMethod GetAutoFillMethod() = 0;
  virtual void SetAutoFillMethod(TAutoFillMethod iValue) = 0;
};

// ---- music and transition templates ------------------------------------------------------------------
//
// A music template names where an hour's music comes from: 16 numbered blocks of entries (a folder to
// pick from, or one item) for the internal scheduler, the playlist files of another scheduler for the
// external one, and the transition rules. A transition template is a named list of rules of its own.
// Everything but the methods below goes through the inherited interfaces: fields by key ("Kind",
// "Mode", "Folder", "MusicItemCount"...), list editing through IBaseList, storage through ISerializable.
//
//   TRef<IDBMusicTemplate> music = connection->LoadMusicTemplate("3");
//   TRef<IDBMusicBlockConfig> block = music->GetBlockConfig(1);    // the live block, not a copy
//   block->GetItem(0)->GetField("Folder").AsString();

// One entry of a block; its attribute filter is the live name=value list, edited in place.
class IDBMusicBlockConfigItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1E7B59BE-AA7B-4DE5-842B-F305C462C62D}");
  virtual TRef<IStrings> GetAttributes() = 0;
};

// One music block: its entries in order and the way the generator walks them ("Mode").
class IDBMusicBlockConfig : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5A697F65-7573-4CF4-AE7E-0ABE11F603A0}");
  virtual TRef<IDBMusicBlockConfigItem> GetItem(int iIndex) = 0;
};

// The ID is the template's row in the database, never stored. GetBlockConfig takes a block number in
// 1..16 (the caller keeps to it) and gives the live block, which shares the template's lock.
class IDBMusicTemplate : public virtual ISerializable {
 public:
  static constexpr TGUID IID = TGUID::Parse("{AFF178C3-250C-48E3-A9A7-ABCDB8E907B1}");
  virtual std::string GetID() = 0;
  virtual void SetID(const std::string& iValue) = 0;
  virtual TRef<IDBMusicBlockConfig> GetBlockConfig(int iBlock) = 0;
};

// A rule that puts an element from a folder between two music items; its fields go by key.
class IDBTransitionRule : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7A176F4A-20DB-41E6-8E3D-E96D0A6801CA}");
};

class IDBTransitionRuleList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4D227BD6-5BFE-4489-99FE-0046623029DF}");
  virtual TRef<IDBTransitionRule> GetItem(int iIndex) = 0;
};

// A named rule list kept by the database; GetRules gives the live list.
class IDBTransitionTemplate : public virtual ISerializable {
 public:
  static constexpr TGUID IID = TGUID::Parse("{21E1D56C-3D96-4A92-B3CB-C5C8D5400750}");
  virtual std::string GetID() = 0;
  virtual void SetID(const std::string& iValue) = 0;
  virtual TRef<IDBTransitionRuleList> GetRules() = 0;
};

}  // namespace tarvok
