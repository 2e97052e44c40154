// The cartwall: its grid and settings from section "Cartwall", its pages, the active page, the on-air
// mode, the "CARTWALL" remote commands, the player states of the active page's numbered carts, and
// the page list that desktop files carry.
//
//   TRef<TCartwallControl> cartwall = MakeRef<TCartwallControl>(instance);   // one empty page
//   cartwall->SetActivePage(cartwall->GetPages()->GetItem(0));
//   instance->GetRemoteController()->ExecuteCommand("CARTWALL MODE PFL;CARTWALL 3 START/STOP");
//   // "CARTWALLCONTROL_ONAIRMODECHANGE" [0, 2], then "CARTWALLCONTROL_CHANGE" [1]
//   // "CARTWALL_PLAYERSTATECHANGE" [3, old state, new state, cart, its item, on-air mode]
//
// One lock serves the cartwall, its page list, its pages, their item lists and the cart players; the
// grid is fixed for the cartwall's life. The settings are read once and never written here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cartwall/cartwall_control_link.h"
#include "engine/cartwall/cartwall_interfaces.h"
#include "engine/engine_cartwall.h"

namespace tarvok {

class IAudioDeviceConfig;
class TCartwallPageControlList;
class TTarvokRegExpr;

class TCartwallControl : public TUpdateObject, public virtual ICartwallControl, public virtual IEngineCartwall {
  TARVOK_CLASS_ATTRIBUTES(TCartwallControl, ClassIDAttribute("CartwallControl"))
 public:
  // Reads the settings; a grid dimension below 0, or one whose cart count does not fit an integer,
  // is logged and the default grid used.
  explicit TCartwallControl(const TRef<IInstanceData>& iInstance);
  ~TCartwallControl() override;
  // Makes the page list with one empty page and starts listening to it and to the remote controller.
  void AfterConstruction() override;
  // The pages go first: their cart players hold on to this cartwall.
  void BeforeDestruction() override;

  // ICartwallControl
  TRef<ICartwallPageControlList> GetPages() override;
  int32_t GetGridWidth() override { return fGridWidth; }
  int32_t GetGridHeight() override { return fGridHeight; }
  int32_t GetPlayerCount() override { return fGridWidth * fGridHeight; }
  int32_t GetPadding() override { return GetValue(fPadding); }
  void SetPadding(int32_t iValue) override { SetValueDetails(fPadding, iValue, cdOther); }
  int32_t GetDefaultWidth() override { return GetValue(fDefaultWidth); }
  void SetDefaultWidth(int32_t iValue) override { SetValueDetails(fDefaultWidth, iValue, cdOther); }
  int32_t GetDefaultHeight() override { return GetValue(fDefaultHeight); }
  void SetDefaultHeight(int32_t iValue) override { SetValueDetails(fDefaultHeight, iValue, cdOther); }
  TCartwallOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(const TCartwallOptions& iValue) override { SetValueDetails(fOptions, iValue, cdOptions); }
  TCartwallNumbering GetNumbering() override { return GetValue(fNumbering); }
  void SetNumbering(TCartwallNumbering iValue) override { SetValueDetails(fNumbering, iValue, cdNumbering); }
  TCartwallOnAirMode GetOnAirMode() override { return GetValue(fOnAirMode); }
  void SetOnAirMode(TCartwallOnAirMode iValue) override { SetValueDetails(fOnAirMode, iValue, cdOnAirMode); }
  TRef<ICartwallPageControl> GetActivePage() override { return GetValue(fActivePage); }
  void SetActivePage(const TRef<ICartwallPageControl>& iValue) override;
  void GetActivePagePlayerStates(TPlayerStateArray& oStates) override;
  TRef<ICartwallPageControl> CreatePage() override;
  // Pages whose file fails to load are left out, each with a warning naming the file and the error.
  // The active page is not touched. ReadPageList, then ReplacePages: the files are read and the old
  // pages let go with the list's lock free, so that the cart players' messages never wait for them.
  void LoadPageListFromXML(const TRef<ISXMLNode>& iXML) override;
  // New pages for each "CartwallPage" of iXML (null: none), loaded from their files, not yet listed.
  // Each page takes the shared lock only while it reads its own carts.
  std::vector<TRef<ICartwallPageControl>> ReadPageList(const TRef<ISXMLNode>& iXML) override;
  // In one update of the page list: the pages it holds are cleared (a sounding page stays until it
  // falls still) and iPages added. Returns the pages cleared, to be let go with no lock held: their
  // cart players wait for loads in hand as they go.
  [[nodiscard]] std::vector<TRef<ICartwallPageControl>> ReplacePages(const std::vector<TRef<ICartwallPageControl>>& iPages) override;
  // The engine's side (IEngineCartwall).
  TRef<ICartwallControl> GetCartwallControl() override { return TRef<ICartwallControl>(this); }
  IObservable* GetObservable() override { return static_cast<IObservable*>(this); }
  bool WaitForCartLoads(int64_t iTimeout) override;
  TRef<ISXMLNode> SavePageListAsXML(const TRef<ISXMLDocument>& iDocument) override;

 protected:
  void CreateMessageQueue() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void DoBeginUpdate() override;
  void CheckChanged(bool& ioChanged) override;
  // The player-state refresh at the end of every changing update.
  void IncUpdateState() override;
  void NotifyChange() override;

 private:
  void ReadSettings();
  void ExecuteCommand(const std::string& iCommand);
  // The active page while it is in the page list; null otherwise.
  TRef<ICartwallPageControl> ListedActivePage();
  void RefreshPlayerStates();

  // Shared with every page and player made here; cleared as this cartwall goes.
  const TCartwallControlLinkPtr fLink;
  TRef<TCartwallPageControlList> fPages;
  TRef<ICartwallPageControl> fActivePage;
  int32_t fGridWidth = 3;
  int32_t fGridHeight = 1;
  int32_t fPadding = 4;
  int32_t fDefaultWidth = 1;
  int32_t fDefaultHeight = 1;
  TCartwallOptions fOptions;
  TCartwallNumbering fNumbering = cnLeftToRight;
  TCartwallOnAirMode fOnAirMode = oamOnAir;
  TCartwallOnAirMode fOldOnAirMode = oamOnAir;
  TPlayerStateArray fPlayerStates;
  bool fItemStatesMayHaveChanged = false;
  TRef<IObservable> fRemoteController;
  // The numbered command's pattern; used under the cartwall's lock only.
  std::unique_ptr<TTarvokRegExpr> fNumberedCommand;
};

// Declares the cartwall's output slots in the device assignment, so that every cart plays on the
// slots of its number: "Cartwall_OnAir" and "Cartwall_PFL" on the default output, "Cartwall_n_OnAir"
// and "Cartwall_n_PFL" for n = 1 .. iPlayerCount (on-air slots first) and "Cartwall_0_…" for an
// unnumbered cart, each defaulting to the common slot of its kind.
void AddCartwallDeviceNodes(IAudioDeviceConfig& iDevices, int32_t iPlayerCount);

}  // namespace tarvok
