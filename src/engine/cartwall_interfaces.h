// The interfaces of the cartwall model and how they reach each other: the cartwall with its grid,
// modes and page list, its pages, and the cart players that sound the pages' carts.
//
//   TRef<ICartwallControl> cartwall = ...;
//   TRef<ICartwallPageControl> page = cartwall->GetActivePage();
//   TRef<ICartPlayerControl> player = page->GetPlayerControlOfItem(page->GetItems()->FindByIndex(3));
//   player->ExecuteCommand("START/STOP");   // the words of TCartwallItemCommand, case counts
//
// One recursive lock is shared by the cartwall, its page list, its pages, their item lists and the
// cart players; carts and their triggers keep locks of their own. The engine owns these interfaces:
// the cartwall library (engine/cartwall), a layer above the engine, implements them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes/command_words.h"
#include "classes/persistent_list.h"
#include "engine/player_state.h"
#include "engine/source_control.h"

namespace tarvok {

// The carts (engine/cartwall/cartwall_items.h), which these interfaces only name.
class ICartwallItem;
class IAudioCartwallItem;
class ICartwallItemList;
struct TRect;
struct TPoint;
class IPlaylist;
class ISXMLNode;
class ISXMLDocument;
class ICartwallControl;

TARVOK_ENUM(TCartwallOption, "co",
            (coSaveWithDesktop, coSaveWithTemplate, coLogging, coAlwaysShowGrid, coAlwaysShowGridNumbers,
             coShowArtist, coShowIcons, coPageCloseConfirmation),
            "Save current page list in desktop files (.qzd)", "Save current page list in desktop templates (.qzt)",
            "Include in logging", "Always show grid", "Always show cart numbers in grid", "Show artist",
            "Show icon instead of title when available", "Ask for confirmation when closing pages");
using TCartwallOptions = TSet<TCartwallOption>;

TARVOK_ENUM(TCartwallNumbering, "cn",
            (cnNone, cnLeftToRight, cnLeftToRightOccupied, cnTopToBottom, cnTopToBottomOccupied), "None",
            "Left to right", "Left to right (occupied positions only)", "Top to bottom",
            "Top to bottom (occupied positions only)");

// ON AIR: carts play on their on-air outputs; OFF AIR: no cart starts; PFL: carts play on their
// pre-fade-listening outputs.
TARVOK_ENUM(TCartwallOnAirMode, "oam", (oamOnAir, oamOffAir, oamPFL), "ON AIR", "OFF AIR", "PFL");

// Element n: the state of the player of the cart numbered n; element 0 stays psEmpty.
using TPlayerStateArray = std::vector<TPlayerState>;

// The player of one audio cart: loads the cart's item on its on-air and PFL outputs and plays it on
// the one the cartwall's on-air mode selects. Commands that do not apply in the current state are
// ignored.
class ICartPlayerControl : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FAE81DA0-2DEF-4A64-B9FF-7358ED4B8041}");
  // Change bits of "CARTPLAYER_CHANGE".
  static constexpr uint32_t cdState = 1, cdPlaylistItem = 2;
  virtual TRef<IAudioCartwallItem> GetItem() = 0;
  // psLoading, psStopped, psPlaying, psFading, psPaused or psError.
  virtual TPlayerState GetState() = 0;
  // The PFL control in PFL mode, else the on-air one; null until loaded and after a failed load.
  virtual TRef<ISourceControl> GetCurrentSourceControl() = 0;
  // Why the load failed; empty otherwise.
  virtual std::string GetErrorMessage() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  // Stops always, whatever the cart's fade option.
  virtual void Stop() = 0;
  virtual void FadeOut() = 0;
  // FadeOut for a cart with cioFadeOnStopCommand, else Stop.
  virtual void StopOrFadeOut() = 0;
  // What a press of the cart's button does.
  virtual void Click() = 0;
  // A command word ("CLICK" .. "CLOSE"), compared exactly; other text is ignored.
  virtual void ExecuteCommand(const std::string& iCommand) = 0;
  virtual void ExecuteItemCommand(TCartwallItemCommand iCommand) = 0;
};

// One sheet of carts. Grid cells count from 0; a cart covers Left .. Left + Width - 1 and Top ..
// Top + Height - 1.
class ICartwallPageControl : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{96953B3E-E4A8-418C-A0AB-B5692DB36F77}");
  // The owning cartwall (not counted by the page); null for a page without one.
  virtual TRef<ICartwallControl> GetCartwallControl() = 0;
  virtual std::string GetCaption() = 0;
  virtual void SetCaption(const std::string& iValue) = 0;
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  // Changed since the last load, save or SetModified(false).
  virtual bool GetModified() = 0;
  virtual void SetModified(bool iValue) = 0;
  // The live list of the page's carts.
  virtual TRef<ICartwallItemList> GetItems() = 0;
  // A copy of the cart IDs in play-sequence order.
  virtual TRef<IStrings> GetSequence() = 0;
  virtual void SetSequence(const TRef<IStrings>& iValue) = 0;
  // The player of the cart at list position iIndex (not its number); null for a cart without one.
  virtual TRef<ICartPlayerControl> GetPlayerControl(int iIndex) = 0;
  // Null when the cart is not on this page or has no player.
  virtual TRef<ICartPlayerControl> GetPlayerControlOfItem(const TRef<ICartwallItem>& iItem) = 0;
  // The cart started last among those playing or fading, with its sound's start tick count.
  virtual TRef<ICartwallItem> GetCurrentItem() = 0;
  virtual void GetCurrentItemEx(TRef<ICartwallItem>& oItem, int64_t& oStartTickCount) = 0;
  // iNewRect with inclusive right and bottom; false when the cart is not on the page or the
  // rectangle shares a cell with another cart.
  virtual bool PositionItem(const TRef<ICartwallItem>& iItem, const TRect& iNewRect) = 0;
  virtual TRef<ICartwallItem> GetItemAtPos(const TPoint& iPosition) = 0;
  virtual bool GetFirstFreeSpot(const TPoint& iFrom, TPoint& oResult) = 0;
  // Carts for the items from iPoint on; false when not all found a place (or there were none).
  virtual bool AddPlaylistItems(const TRef<IPlaylist>& iItems, const TPoint& iPoint, bool iAllowReplaceForFirst) = 0;
  // The carts whose player plays (not those fading out).
  virtual int32_t GetActiveItemCount() = 0;
  virtual TRef<ICartwallItem> GetCurrentInSequence() = 0;
  virtual TRef<ICartwallItem> GetNextInSequence() = 0;
  virtual void StartNext() = 0;
  // False while the cart's player plays or fades out; true for a cart without a player.
  virtual bool CanCloseItem(const TRef<ICartwallItem>& iItem) = 0;
  virtual void LoadFromFile(const std::string& iFilename) = 0;
  virtual void LoadFromV4XML(const TRef<ISXMLNode>& iXML) = 0;
};

class ICartwallPageControlList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6463F61E-379F-4C2D-8D62-7FE479250290}");
  virtual TRef<ICartwallPageControl> GetItem(int iIndex) = 0;
};

// The whole cartwall: grid, pages, modes and display options. Setters store a differing value only
// and announce it with "CARTWALLCONTROL_CHANGE" [bits]: 1 on-air mode, 2 numbering, 4 options, 8 the
// rest.
class ICartwallControl : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B02704A-1989-4B46-9357-FEB92160B975}");
  static constexpr uint32_t cdOnAirMode = 1, cdNumbering = 2, cdOptions = 4, cdOther = 8;
  virtual TRef<ICartwallPageControlList> GetPages() = 0;
  // Fixed for the cartwall's life.
  virtual int32_t GetGridWidth() = 0;
  virtual int32_t GetGridHeight() = 0;
  virtual int32_t GetPlayerCount() = 0;
  virtual int32_t GetPadding() = 0;
  virtual void SetPadding(int32_t iValue) = 0;
  virtual int32_t GetDefaultWidth() = 0;
  virtual void SetDefaultWidth(int32_t iValue) = 0;
  virtual int32_t GetDefaultHeight() = 0;
  virtual void SetDefaultHeight(int32_t iValue) = 0;
  virtual TCartwallOptions GetOptions() = 0;
  virtual void SetOptions(const TCartwallOptions& iValue) = 0;
  virtual TCartwallNumbering GetNumbering() = 0;
  virtual void SetNumbering(TCartwallNumbering iValue) = 0;
  virtual TCartwallOnAirMode GetOnAirMode() = 0;
  virtual void SetOnAirMode(TCartwallOnAirMode iValue) = 0;
  // May be null, or a page no longer in the list.
  virtual TRef<ICartwallPageControl> GetActivePage() = 0;
  virtual void SetActivePage(const TRef<ICartwallPageControl>& iValue) = 0;
  // Refreshes the states of the active page's numbered carts (posting what changed) and returns them.
  virtual void GetActivePagePlayerStates(TPlayerStateArray& oStates) = 0;
  // A new empty page on this cartwall's lock, not yet in the list.
  virtual TRef<ICartwallPageControl> CreatePage() = 0;
  virtual void LoadPageListFromXML(const TRef<ISXMLNode>& iXML) = 0;
  // A new "CartwallPages" element for the caller to append.
  virtual TRef<ISXMLNode> SavePageListAsXML(const TRef<ISXMLDocument>& iDocument) = 0;
};

}  // namespace tarvok
