// The base of every logging target (it decides whether a start or stop report concerns the target
// and hands it the item with the items due after it) and the base of the targets that write files.
//
// How a target derives from it (registered under ILogInterface by its module):
//
//   class TNowPlayingLog : public TBaseLogInterface {
//     TARVOK_CLASS_ATTRIBUTES(TNowPlayingLog, ClassIDAttribute("NowPlaying"), ClassDescriptionAttribute("Now playing"))
//     TARVOK_SERIALIZABLE(TNowPlayingLog, TBaseLogInterface)
//    public:
//     using TBaseLogInterface::TBaseLogInterface;
//    protected:
//     void DoStartLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID) override {
//       Show(ExpandPlaylistTemplate("%b, then %+b", Tarvok(), iItems, iUniqueID, Tarvok()->FakeNow(), 0));
//     }
//   };
//
// Stored keys: "IncludeItemTypes" ("All", "-" or the type keys) and "Regions" ("0, 2-3"; written only
// when the set is not {0}), besides "Enabled" and the target's own keys.
#pragma once

#include <cstdint>
#include <string>

#include "classes/configuration.h"
#include "instance/instance.h"
#include "instance/logger.h"
#include "playlist/playlist.h"

namespace tarvok {

class IBaseFileLogInterface : public virtual ILogInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7884B14F-1DAD-4D4B-908D-A7E0B0AF21CE}");
};

class TBaseLogInterface : public TConfigObject, public virtual ILogInterface {
  TARVOK_CLASS_ATTRIBUTES(TBaseLogInterface, ClassIDAttribute("BaseLogInterface"))
  TARVOK_SERIALIZABLE(TBaseLogInterface, TConfigObject)
 public:
  explicit TBaseLogInterface(const TRef<IInstanceData>& iInstance);

  // "Logging interface".
  static std::string GetClassTypeDescription(const std::string& iClassName);

  TPlaylistItemTypes GetIncludeItemTypes() override { return GetValue(fIncludeItemTypes); }
  void SetIncludeItemTypes(const TPlaylistItemTypes& iValue) override {
    SetValueDetails(fIncludeItemTypes, iValue, cdCOGeneral);
  }
  TSetOfByte GetRegions() override { return GetValue(fRegions); }
  void SetRegions(const TSetOfByte& iValue) override { SetValueDetails(fRegions, iValue, cdCOGeneral); }
  // Under the update lock: nothing unless running, the item is an IPlaylistItem of an included type
  // and the region is included; then DoStartLog with the upcoming-item list of the item (iUpcoming
  // narrowed to the included types; without it, the list as it stands now).
  void StartLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                const TRef<IUpcomingItems>& iUpcoming = nullptr) override;
  void StopLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID, TTimeValue iDuration,
               const TRef<IUpcomingItems>& iUpcoming = nullptr) override;

 protected:
  // iItems: the item first, then those due after it. Errors reach the interface list, which logs them.
  virtual void DoStartLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID) {}
  virtual void DoStopLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID,
                         TTimeValue iDuration) {}

  TRef<IConfigValues> DoGetConfig() override;
  // "Regions" is read with "0" as its default (copies and clones go through these two as well).
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

  // The running instance; null for an instance of the object framework alone.
  TRef<ITarvokInstance> Tarvok();
  // The instance's corrected clock (FakeNow); the computer's clock without a running instance.
  TDateTime Now();

  TPlaylistItemTypes fIncludeItemTypes = TPlaylistItemTypes::All();
  TSetOfByte fRegions;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseLogInterface>& f) {
    f.NodeName("LogInterface");
    f.EnumSetList("IncludeItemTypes", &TBaseLogInterface::fIncludeItemTypes, TPlaylistItemTypes::All())
        .Change(cdCOGeneral);
  }
  // The list for a report that concerns this target; null when it does not. Lock held.
  TRef<IPlaylist> ItemsFor(const TRef<IInterface>& iItem, uint8_t iRegion, const TRef<IUpcomingItems>& iUpcoming);
};

class TBaseFileLogInterface : public TBaseLogInterface, public virtual IBaseFileLogInterface {
  TARVOK_CLASS_ATTRIBUTES(TBaseFileLogInterface, ClassIDAttribute("BaseFileLogInterface"))
  TARVOK_SERIALIZABLE(TBaseFileLogInterface, TBaseLogInterface)
 public:
  using TBaseLogInterface::TBaseLogInterface;

 protected:
  // The file name template; values substituted into it stay inside the folders it names.
  std::string fFilename;
  bool fOverwrite = false;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseFileLogInterface>& f) {
    f.String("Filename", &TBaseFileLogInterface::fFilename).Change(cdCOGeneral);
    f.OnOff("Overwrite", &TBaseFileLogInterface::fOverwrite, false).Change(cdCOGeneral);
  }
};

}  // namespace tarvok
