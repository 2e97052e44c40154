// IPlaylistItem and TPlaylistItem: what every playlist entry has (title, artist, type, duration,
// timing and fixed time, options, attributes, icon, volume envelope, start and stop actions, database
// references), the enumerations and bit constants that describe items, and the operations of
// playable and cueable items, which the base answers with errors.
//
// How an item kind derives from the base (the stored element is "PlaylistItem" with "Class"):
//
//   class TJingleItem : public TPlaylistItem {
//     TARVOK_CLASS_ATTRIBUTES(TJingleItem, ClassIDAttribute("Jingle"), ClassDescriptionAttribute("Jingle"))
//     TARVOK_SERIALIZABLE(TJingleItem, TPlaylistItem)
//    public:
//     using TPlaylistItem::TPlaylistItem;
//     TPlaylistItemCapabilities GetCapabilities() override { return {picPlayable}; }
//    private:
//     static void DeclareFields(TFieldDeclarations<TJingleItem>& f) {
//       f.String("Cart", &TJingleItem::fCart).Change(cdPIItemData);   // saved before the base's fields
//     }
//     std::string fCart;
//   };
//
//   item->SetTitle("Top of the hour");          // one "PLAYLISTITEM_CHANGE" with cdPIItemData
//   item->GetFilteredXML(pidTiming | pidIcon);  // the element without timing and icon
//
// Keys, defaults and property bits are the playlist file format: stations keep years of files in
// it, so they do not change.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "classes/command_words.h"  // TCuePositionType
#include "classes/enums.h"
#include "classes/persistent_list.h"
#include "classes/set_of_byte.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "playlist/action_list.h"
#include "playlist/audio_source.h"
#include "playlist/cue_data.h"
#include "playlist/envelope.h"
#include "playlist/inline_data.h"
#include "services/services.h"

namespace tarvok {

class IFactory;
// Declared by the file item, which builds on this header.
class IFilePlaylistItem;
class TPlaylistItem;
class TUserDataStringList;

TARVOK_ENUM(TPlaylistItemType, "pit",
            (pitUnknown, pitMusic, pitVoice, pitNews, pitWeather, pitTraffic, pitAdvertising, pitPackage, pitJingle,
             pitSound, pitEffect, pitTrailer, pitPromo, pitSponsorship, pitSweeper, pitDrop, pitStationID, pitBed,
             pitInstrumental, pitShow, pitStream, pitContainer, pitCommand, pitBreak, pitDummy, pitSilence, pitOther,
             pitCustom1, pitCustom2, pitCustom3, pitCustom4),
            "(not set)", "Music", "Voice Track", "News", "Weather", "Traffic", "Advertising", "Package", "Jingle",
            "Sound", "Sound Effect", "Trailer", "Promo", "Sponsorship", "Sweeper", "Drop", "Station ID", "Bed",
            "Instrumental", "Show", "Stream", "Container", "Command", "Break", "Dummy", "Silence", "Other", "Custom 1",
            "Custom 2", "Custom 3", "Custom 4");
using TPlaylistItemTypes = TSet<TPlaylistItemType>;

// The item itself acts only on pioDontUpdateDuration, pioErrorCheckIgnore and pioErrorCheckError;
// the playlist, the engine, the logging and the file item read the others.
TARVOK_ENUM(TPlaylistItemOption, "pio",
            (pioNoLogging, pioSkipInAutomation, pioFadeOutAll, pioNoFadeOut, pioNoFadeOutAfterStartNext, pioNoOverlap,
             pioAdjustTime, pioFadeOnStop, pioLinked, pioDontMoveToHistory, pioHourlyFixTime, pioNoPrebuffering,
             pioNoFileManager, pioVBR, pioExpandVariables, pioDontUpdateDuration, pioErrorCheckIgnore,
             pioErrorCheckError),
            "Exclude from logging", "Skip in automation mode", "Fade out all other players in automation mode",
            "Don't fade out in automation", "Don't fade out in automation when after Start Next",
            "Avoid overlap with previous item", "Set internal clock to fixed time when started",
            "Always fade out on STOP", "Linked to next item", "Don't move to history", "Hourly fixed time",
            "Do not prebuffer", "Do not use File Manager", "Extra handling for VBR files",
            "Expand variables in URL/filename", "Don't automatically update duration field",
            "Never consider as erroneous during error check", "Always consider as erroneous during error check");
using TPlaylistItemOptions = TSet<TPlaylistItemOption>;

TARVOK_ENUM(TTiming, "tim", (timNormal, timHard, timSoft, timBacktimed, timExcluded), "Normal", "Hard fixed time",
            "Soft fixed time", "Backtimed", "Excluded from backtiming");

// picEditDuration: editors let the user type a duration.
TARVOK_ENUM(TPlaylistItemCapability, "pic", (picPlayable, picCueable, picEditDuration, picAutoCue));
using TPlaylistItemCapabilities = TSet<TPlaylistItemCapability>;

// Property bits: a save whose filter shares a bit with a field's bits leaves that field out.
inline constexpr uint32_t pidArtist = 1;
inline constexpr uint32_t pidTitle = 2;
inline constexpr uint32_t pidDuration = 4;
inline constexpr uint32_t pidItemType = 8;
inline constexpr uint32_t pidFilename = 16;
inline constexpr uint32_t pidAttributes = 32;
inline constexpr uint32_t pidInlineData = 64;
inline constexpr uint32_t pidDatabaseLink = 128;
inline constexpr uint32_t pidComment = 256;
inline constexpr uint32_t pidCueData = 512;
inline constexpr uint32_t pidCueMarkers = 1024;
inline constexpr uint32_t pidFadeDuration = 2048;
inline constexpr uint32_t pidAmplification = 4096;
inline constexpr uint32_t pidEndType = 8192;
inline constexpr uint32_t pidColor = 0x4000;
inline constexpr uint32_t pidIcon = 0x8000;
inline constexpr uint32_t pidPitch = 0x10000;
inline constexpr uint32_t pidTempo = 0x20000;
inline constexpr uint32_t pidExternalID = 0x40000;
inline constexpr uint32_t pidTiming = 0x80000;
inline constexpr uint32_t pidCustomizationFlag = 0x100000;
inline constexpr uint32_t pidContainerContent = 0x200000;

// Change details that "PLAYLISTITEM_CHANGE" carries.
inline constexpr uint32_t cdPIDuration = 1;
inline constexpr uint32_t cdPIPositionValue = 2;
inline constexpr uint32_t cdPIPositionAlternatives = 4;
inline constexpr uint32_t cdPIItemData = 8;
inline constexpr uint32_t cdPIStartTimes = 16;
inline constexpr uint32_t cdPIUnknown = 32;
inline constexpr uint32_t cdPIBacktimingStatus = 64;
inline constexpr uint32_t cdPITempo = 128;
inline constexpr uint32_t cdPIPitch = 256;
inline constexpr uint32_t cdPILinked = 512;
inline constexpr uint32_t cdPIComment = 1024;
inline constexpr uint32_t cdPIHistoryFlag = 2048;
inline constexpr uint32_t cdPIColor = 4096;
inline constexpr uint32_t cdPIContent = 8192;
inline constexpr uint32_t cdPICueData = 0x4000;
inline constexpr uint32_t cdPIMetadata = 0x8000;
inline constexpr uint32_t cdPIIcon = 0x10000;
inline constexpr uint32_t cdPIVolumeEnvelope = 0x20000;
inline constexpr uint32_t cdPIOther = 0x40000;
inline constexpr uint32_t AllPlaylistItemChangedDetails = 0xFFFFFFFF;

class IPlaylistItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3F7CD9B8-D90C-46AC-9373-720A1423AB4C}");
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual std::string GetArtist() = 0;
  virtual void SetArtist(const std::string& iValue) = 0;
  virtual std::string GetComment() = 0;
  virtual void SetComment(const std::string& iValue) = 0;
  virtual TPlaylistItemType GetItemType() = 0;
  virtual void SetItemType(TPlaylistItemType iValue) = 0;
  // Seconds; a new value within 0.001 s of the stored one changes nothing.
  virtual TTimeValue GetDuration() = 0;
  virtual void SetDuration(TTimeValue iValue) = 0;
  // The duration here; cueable items compute them from their cue positions.
  virtual TTimeValue GetEffectivePlaybackDuration() = 0;
  virtual TTimeValue GetEffectivePlaybackEnd() = 0;
  virtual TTimeValue GetEffectiveDisplayDuration() = 0;
  virtual TTimeValue GetEffectiveDisplayEnd() = 0;
  virtual TTimeValue GetHearableDuration() = 0;
  virtual std::string GetEndType() = 0;
  virtual void SetEndType(const std::string& iValue) = 0;
  // clNone: no colour of its own.
  virtual TColor GetColor() = 0;
  virtual void SetColor(TColor iValue) = 0;
  // The unique identifier of the database the item came from, and its identifier there.
  virtual std::string GetDatabase() = 0;
  virtual void SetDatabase(const std::string& iValue) = 0;
  virtual std::string GetDatabaseID() = 0;
  virtual void SetDatabaseID(const std::string& iValue) = 0;
  // The identifier in an outside scheduling or traffic system.
  virtual std::string GetExternalID() = 0;
  virtual void SetExternalID(const std::string& iValue) = 0;
  // The name=value attributes, sharing the item's lock; a change is one cdPIItemData.
  virtual TRef<IStrings> GetAttributes() = 0;
  virtual TPlaylistItemCapabilities GetCapabilities() = 0;
  virtual TPlaylistItemOptions GetOptions() = 0;
  virtual void SetOptions(const TPlaylistItemOptions& iValue) = 0;
  // Changed away from the database record it came from.
  virtual bool GetCustomized() = 0;
  virtual void SetCustomized(bool iValue) = 0;
  virtual TTiming GetTiming() = 0;
  virtual void SetTiming(TTiming iValue) = 0;
  // The fixed start of a hard or soft fixed item; only the time of day is stored.
  virtual TDateTime GetFixTime() = 0;
  virtual void SetFixTime(TDateTime iValue) = 0;
  // The allowed window of a soft fixed item in seconds (0: none).
  virtual int32_t GetFixTimeFrame() = 0;
  virtual void SetFixTimeFrame(int32_t iValue) = 0;
  // The item's element as the root of a new document, compact, saved with iFilter.
  virtual std::string GetFilteredXML(uint32_t iFilter) = 0;
  // Empty: no error. Errors of building the source become the text; nothing is raised for them.
  virtual std::string ErrorCheck() = 0;
  // One problem per line.
  virtual TRef<IStrings> ConsistencyCheck() = 0;
  virtual TRef<IEnvelope> GetVolumeEnvelope() = 0;
  virtual std::string GetIconFilename() = 0;
  virtual void SetIconFilename(const std::string& iValue) = 0;
  // The icon picture held inline, sharing the item's lock.
  virtual TRef<IInlineData> GetIconData() = 0;
  // Attribute "$TIMEOUT" as an integer; 10 when missing or not an integer.
  virtual int32_t GetTimeout() = 0;
  // "<class description> (<title>)".
  virtual std::string GetSummary() = 0;
  virtual bool IsPlayable() = 0;
  virtual bool IsCueable() = 0;
  virtual bool IsFile() = 0;
  // Null when the item is no file item.
  virtual TRef<IFilePlaylistItem> AsFile() = 0;
  // The regions the item plays in; empty here.
  virtual TSetOfByte GetRegions(uint8_t iDefault) = 0;
  // The owned lists (never null; made on first use).
  virtual TRef<IActionList> GetStartActions() = 0;
  virtual TRef<IActionList> GetStopActions() = 0;

  // Playable items; the others raise EMessage "Item is not playable".
  virtual TTimeValue GetFadeDuration() = 0;
  virtual void SetFadeDuration(TTimeValue iValue) = 0;
  virtual float GetAmplification() = 0;
  virtual void SetAmplification(float iValue) = 0;
  virtual TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                         const TRef<IPlaybackDeviceList>& iRegionDevices) = 0;

  // Cueable items; the others raise EMessage "Item is not cueable".
  virtual TTimeValue GetCuePosition(TCuePositionType iType) = 0;
  virtual void SetCuePosition(TCuePositionType iType, TTimeValue iValue) = 0;
  virtual TRef<ICueData> GetCueData() = 0;
  virtual float GetPitch() = 0;
  virtual void SetPitch(float iValue) = 0;
  virtual float GetTempo() = 0;
  virtual void SetTempo(float iValue) = 0;
  virtual void SetVolumeEnvelope(const TRef<IEnvelope>& iValue) = 0;
  virtual TTimeValue GetFadeEnd() = 0;
  // Items without auto cue raise EMessage "Item does not support auto cue".
  virtual void AutoSearchPosition(TCuePositionType iType) = 0;
};

// Marker interfaces of the factory: the item kinds a user may insert into a playlist, and those the
// database application may add to the library. They add no operations.
class IAddablePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D74131BA-3E15-4E0E-98DA-53792C55F130}");
};

class IDBAddablePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4FAC831D-72F9-490A-9E6E-EF66CF734198}");
};

// The inline icon of an item: shares the item's lock and tells the item of its changes.
class TPlaylistItemIconData : public TInlineData {
 public:
  TPlaylistItemIconData(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock, TPlaylistItem* iOwner)
      : TInlineData(iInstance, iSharedLock), fOwner(iOwner) {}
  // The item is going: no further reports.
  void ReleaseOwner() { fOwner = nullptr; }

 protected:
  void NotifyChange() override;

 private:
  TPlaylistItem* fOwner;  // not counted; guarded by the shared lock
};

class TPlaylistItem : public TPersistentListItem, public virtual IPlaylistItem {
  TARVOK_SERIALIZABLE(TPlaylistItem, TPersistentListItem)
 public:
  // An item in a list that owns it shares the list's lock (class "playlist"); the lock of an item
  // standing alone (made, taken out, listed by the recycle bin, a cart's, being edited) is an "item",
  // ordered after every list.
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("item");
    return kClass;
  }
  explicit TPlaylistItem(const TRef<IInstanceData>& iInstance);
  ~TPlaylistItem() override;
  // Sets the title to the class description; subclasses that want another title set it after
  // calling this.
  void AfterConstruction() override;
  // Stops the reports of the owned objects before anything goes.
  void BeforeDestruction() override;

  // "Playlist item type".
  static std::string GetClassTypeDescription(const std::string& iClassName);

  // IPlaylistItem
  std::string GetTitle() override { return GetValue(fTitle); }
  void SetTitle(const std::string& iValue) override { SetValueDetails(fTitle, iValue, cdPIItemData); }
  std::string GetArtist() override { return GetValue(fArtist); }
  void SetArtist(const std::string& iValue) override { SetValueDetails(fArtist, iValue, cdPIItemData); }
  std::string GetComment() override { return GetValue(fComment); }
  void SetComment(const std::string& iValue) override { SetValueDetails(fComment, iValue, cdPIComment); }
  TPlaylistItemType GetItemType() override { return GetValue(fItemType); }
  void SetItemType(TPlaylistItemType iValue) override { SetValueDetails(fItemType, iValue, cdPIItemData); }
  TTimeValue GetDuration() override { return GetValue(fDuration); }
  void SetDuration(TTimeValue iValue) override;
  TTimeValue GetEffectivePlaybackDuration() override { return GetDuration(); }
  TTimeValue GetEffectivePlaybackEnd() override { return GetDuration(); }
  TTimeValue GetEffectiveDisplayDuration() override { return GetDuration(); }
  TTimeValue GetEffectiveDisplayEnd() override { return GetDuration(); }
  TTimeValue GetHearableDuration() override { return GetDuration(); }
  std::string GetEndType() override { return GetValue(fEndType); }
  void SetEndType(const std::string& iValue) override { SetValueDetails(fEndType, iValue, cdPIItemData); }
  TColor GetColor() override { return GetValue(fColor); }
  void SetColor(TColor iValue) override { SetValueDetails(fColor, iValue, cdPIColor); }
  std::string GetDatabase() override { return GetValue(fDatabase); }
  void SetDatabase(const std::string& iValue) override { SetValueDetails(fDatabase, iValue, cdPIItemData); }
  std::string GetDatabaseID() override { return GetValue(fDatabaseID); }
  void SetDatabaseID(const std::string& iValue) override { SetValueDetails(fDatabaseID, iValue, cdPIItemData); }
  std::string GetExternalID() override { return GetValue(fExternalID); }
  void SetExternalID(const std::string& iValue) override { SetValueDetails(fExternalID, iValue, cdPIItemData); }
  TRef<IStrings> GetAttributes() override;
  TPlaylistItemCapabilities GetCapabilities() override { return {}; }
  TPlaylistItemOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(const TPlaylistItemOptions& iValue) override { SetValueDetails(fOptions, iValue, cdPIItemData); }
  bool GetCustomized() override { return GetValue(fCustomized); }
  void SetCustomized(bool iValue) override { SetValueDetails(fCustomized, iValue, cdPIOther); }
  TTiming GetTiming() override { return GetValue(fTiming); }
  void SetTiming(TTiming iValue) override { SetValueDetails(fTiming, iValue, cdPIItemData); }
  TDateTime GetFixTime() override { return GetValue(fFixTime); }
  void SetFixTime(TDateTime iValue) override { SetValueDetails(fFixTime, iValue, AllPlaylistItemChangedDetails); }
  int32_t GetFixTimeFrame() override { return GetValue(fFixTimeFrame); }
  void SetFixTimeFrame(int32_t iValue) override {
    SetValueDetails(fFixTimeFrame, iValue, AllPlaylistItemChangedDetails);
  }
  std::string GetFilteredXML(uint32_t iFilter) override;
  std::string ErrorCheck() override;
  TRef<IStrings> ConsistencyCheck() override;
  TRef<IEnvelope> GetVolumeEnvelope() override;
  std::string GetIconFilename() override { return GetValue(fIconFilename); }
  void SetIconFilename(const std::string& iValue) override { SetValueDetails(fIconFilename, iValue, cdPIIcon); }
  TRef<IInlineData> GetIconData() override;
  int32_t GetTimeout() override;
  std::string GetSummary() override;
  bool IsPlayable() override { return GetCapabilities().Contains(picPlayable); }
  bool IsCueable() override { return GetCapabilities().Contains(picCueable); }
  bool IsFile() override;
  TRef<IFilePlaylistItem> AsFile() override;
  TSetOfByte GetRegions(uint8_t iDefault) override { return {}; }
  TRef<IActionList> GetStartActions() override;
  TRef<IActionList> GetStopActions() override;
  // Whether a start or stop action list was ever made: one that was not holds no actions, and asking
  // GetStartActions makes it.
  bool HasActionLists() const { return fStartActions.Peek() || fStopActions.Peek(); }

  TTimeValue GetFadeDuration() override;
  void SetFadeDuration(TTimeValue iValue) override;
  float GetAmplification() override;
  void SetAmplification(float iValue) override;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

  TTimeValue GetCuePosition(TCuePositionType iType) override;
  void SetCuePosition(TCuePositionType iType, TTimeValue iValue) override;
  TRef<ICueData> GetCueData() override;
  float GetPitch() override;
  void SetPitch(float iValue) override;
  float GetTempo() override;
  void SetTempo(float iValue) override;
  void SetVolumeEnvelope(const TRef<IEnvelope>& iValue) override;
  TTimeValue GetFadeEnd() override;
  void AutoSearchPosition(TCuePositionType iType) override;

  // Called by the icon data after a change: marks cdPIIcon, unless the item is going.
  void IconDataChange();

 protected:
  // Made with the envelope, which it observes.
  void CreateMessageQueue() override;
  // "ENVELOPE_CHANGE" of the envelope marks cdPIVolumeEnvelope.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;
  TRef<IPersistentObject> DoSave(uint32_t iFilter) override;
  // The source must be an IPlaylistItem (EIntfCastError otherwise).
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;
  // The icon data and the attributes follow the item's lock.
  void DoSetSharedLock(const TRef<IMutex>& iValue) override;

  // A new empty list here.
  virtual TRef<IStrings> DoConsistencyCheck();
  // Called inside the item's update: empty for an item that is not playable; else builds the source
  // on the "ErrorCheck" device, takes over its duration when it is cueable (unless
  // pioDontUpdateDuration) and answers the error text of a failed build.
  virtual std::string DoErrorCheck();

  // Storage of the fields; subclasses read them under the lock.
  std::string fTitle;
  std::string fArtist;
  TPlaylistItemType fItemType = pitUnknown;
  TTimeValue fDuration = 0;
  std::string fEndType;
  std::string fComment;
  std::string fDatabase;
  std::string fDatabaseID;
  std::string fExternalID;
  TTiming fTiming = timNormal;
  std::string fIconFilename;
  TPlaylistItemOptions fOptions;
  bool fCustomized = false;
  TColor fColor = clNone;
  TDateTime fFixTime = 0;
  int32_t fFixTimeFrame = 0;

 private:
  class TAttributesAdapter;
  static void DeclareFields(TFieldDeclarations<TPlaylistItem>& f);
  // Marks cdPIItemData after a change of the attribute list.
  void AttributesChanged();

  // The owned parts, made on first use: most items never have an envelope, actions or an icon.
  TEnvelope* VolumeEnvelope();
  IActionList* StartActions();
  IActionList* StopActions();
  TPlaylistItemIconData* IconData();

  // The attribute list lives in its adapter, so that a reference that outlives the item stays valid.
  TUserDataStringList* fAttributes = nullptr;
  TRef<IStrings> fAttributesAdapter;
  // A new action list of the item, sharing its lock; lock held.
  TRef<IActionList> SharingItemLock(TRef<IActionList> iList);
  TOnDemand<TEnvelope> fVolumeEnvelope;
  TOnDemand<IActionList> fStartActions;
  TOnDemand<IActionList> fStopActions;
  TOnDemand<TPlaylistItemIconData> fIconData;
};

// A time of day as "h:n[:s[.zzz]]", with ":", "." or the locale's time separator, and an optional
// am/pm designator (the locale's or the English one); false for any other text.
bool TryReadTimeOfDay(std::string_view iText, TDateTime& oTime);

}  // namespace tarvok
