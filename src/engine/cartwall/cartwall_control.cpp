// The cartwall: its settings, the end of its updates (on-air mode notices and the player-state
// refresh), its remote commands, its page list in desktop files, and its output slots.
#include "engine/cartwall/cartwall_control.h"

#include <charconv>
#include <climits>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "classes/remote_controller.h"
#include "classes/sxml.h"
#include "engine/cartwall/cart_player.h"
#include "engine/cartwall/cartwall_page.h"
#include "engine/cartwall/cartwall_page_list.h"
#include "services/services.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// Runs the cartwall as one locked update object. Page-list notices and remote commands arrive
// through its message queue; each either sets a mode, is passed to a page or player, or flags that
// player states may differ. As a changing update ends, the active page's players are read again,
// compared with the states last reported, and the differences sent out. Pages share this object's
// lock and its link, so the link is cleared and the pages let go before the object itself ends.
// Loading a page list builds the new pages first and swaps them in afterwards.
constexpr const char* kSection = "Cartwall";
constexpr int32_t kDefaultGridWidth = 3, kDefaultGridHeight = 1;
constexpr TCartwallOptions kDefaultOptions{coSaveWithTemplate, coLogging, coAlwaysShowGrid, coAlwaysShowGridNumbers,
                                          coShowIcons};

// A null pointer becomes an empty Variant, so a receiver can tell "no cart" or "no item" from a
// held interface.
Variant InterfaceOrNull(IInterface* iValue) { return iValue ? Variant(TRef<IInterface>(iValue)) : Variant(); }

}  // namespace

TCartwallControl::TCartwallControl(const TRef<IInstanceData>& iInstance)
    : TUpdateObject(iInstance),
      fLink(std::make_shared<TCartwallControlLink>(static_cast<ICartwallControl*>(this))),
      fOptions(kDefaultOptions) {
  fChangeMessage = "CARTWALLCONTROL_CHANGE";
  fDefaultChangedDetails = cdOther;
  // The grid must be known before the state array is sized. The array has one entry more than
  // there are carts, because it is indexed by cart number from 1: a 3 x 1 grid gives four entries,
  // and entry 0 stays psEmpty.
  ReadSettings();
  fPlayerStates.assign(static_cast<size_t>(GetPlayerCount()) + 1, psEmpty);
}

// Defined here rather than in the header, which only forward-declares the page list and the
// regular expression: releasing them needs their full types.
TCartwallControl::~TCartwallControl() = default;

void TCartwallControl::ReadSettings() {
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  const TRef<IConfiguration> config = tarvok ? tarvok->GetConfig() : nullptr;
  // Without a configuration the initial member values stand: a 3 x 1 grid and the default options.
  if (!config) return;
  int32_t width = config->ReadInteger(ccMain, kSection, "PlayerCountX", kDefaultGridWidth);
  int32_t height = config->ReadInteger(ccMain, kSection, "PlayerCountY", kDefaultGridHeight);
  // The grid sizes the state array and the output slots: a negative or huge one must not reach them.
  const auto checked = [](int32_t iValue, const char* iKey, int32_t iDefault) {
    // Zero is accepted and gives a cartwall without numbered carts; only negative sizes fall back,
    // each dimension on its own.
    if (iValue >= 0) return iValue;
    SystemLog(lcWarning, Format(Tr("Cartwall: %s=%d is below 0; %d is used"), iKey, iValue, iDefault));
    return iDefault;
  };
  width = checked(width, "PlayerCountX", kDefaultGridWidth);
  height = checked(height, "PlayerCountY", kDefaultGridHeight);
  // Each cart holds two players with their read-ahead buffers and two output slots: a mistyped
  // size must not take the machine's memory at start.
  constexpr int64_t kMaxCarts = 1024;
  // The product is taken in 64 bits, since 65536 x 65536 would not fit 32. A 32 x 32 grid makes
  // exactly 1024 carts and passes; 33 x 32 makes 1056, and then both dimensions are replaced, not
  // just the larger one.
  if (static_cast<int64_t>(width) * height > kMaxCarts) {
    SystemLog(lcWarning, Format(Tr("Cartwall: a grid of %d x %d carts is too large; %d x %d is used"), width, height,
                                kDefaultGridWidth, kDefaultGridHeight));
    width = kDefaultGridWidth;
    height = kDefaultGridHeight;
  }
  fGridWidth = width;
  fGridHeight = height;
  fOptions = TEnumSet<TCartwallOptions>::FromConfig(config, ccMain, kSection, "", "", kDefaultOptions);
  fNumbering = TEnum<TCartwallNumbering>::FromKey(config->ReadString(ccMain, kSection, "Numbering", ""), cnLeftToRight);
  fOnAirMode = TEnum<TCartwallOnAirMode>::FromKey(config->ReadString(ccMain, kSection, "DefaultOnAirMode", ""), oamOnAir);
  fOldOnAirMode = fOnAirMode;
}

void TCartwallControl::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

void TCartwallControl::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  // Built before the remote controller is observed, because handling an "EXECUTE" message uses it.
  // "CARTWALL 3 START/STOP" yields "3" and "START/STOP"; the second group must begin with a
  // non-blank.
  fNumberedCommand = std::make_unique<TTarvokRegExpr>(R"(^CARTWALL (\d+) (\S.*))");
  if (const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance))
    fRemoteController = Supports<IObservable>(tarvok->GetRemoteController());
  tarvok::InUpdate(*this, [&] {
    fPages = MakeRef<TCartwallPageControlList>(fInstance, CurrentLock(), static_cast<IObservable*>(this));
    fMessageQueue->BeginObserve(fPages.Get());
    fMessageQueue->BeginObserve(fRemoteController.Get());
    fPages->Add(TRef<IInterface>(CreatePage().Get()));
    // The first page belongs to the initial state, so what adding it marked as changed is dropped
    // before the update ends.
    fItemStatesMayHaveChanged = false;
    fChanged = 0;
  });
}

void TCartwallControl::BeforeDestruction() {
  // Marked as deleting and detached from both observed objects first, so the teardown below does
  // not compete with new page-list or remote messages.
  MarkDeleting();
  if (fMessageQueue) {
    fMessageQueue->EndObserve(fPages.Get());
    fMessageQueue->EndObserve(fRemoteController.Get());
  }
  // Released without the lock: a page takes it while its players go.
  TRef<TCartwallPageControlList> pages;
  TRef<ICartwallPageControl> active;
  BeginRead();
  // A message in flight may keep a page, or the whole list, beyond this cartwall.
  fLink->Clear();
  // Moving the references into locals empties the members under the lock, while the pages
  // themselves are let go only after EndRead. ListedActivePage copes with the null members left
  // behind.
  pages = std::move(fPages);
  active = std::move(fActivePage);
  EndRead();
  active = nullptr;
  pages = nullptr;
  TUpdateObject::BeforeDestruction();
}

TRef<ICartwallPageControlList> TCartwallControl::GetPages() {
  return TRef<ICartwallPageControlList>(fPages.Get());
}

void TCartwallControl::SetActivePage(const TRef<ICartwallPageControl>& iValue) {
  tarvok::InUpdate(*this, [&] {
    // Setting the same page again is no change. The page need not be in the list: ListedActivePage
    // checks that at each use.
    if (fActivePage.Get() == iValue.Get()) return;
    fActivePage = iValue;
    fChanged |= cdOther;
  });
}

// The new page is not listed; the caller adds it. It works under this cartwall's lock and reaches
// the cartwall through the shared link.
TRef<ICartwallPageControl> TCartwallControl::CreatePage() {
  return TRef<ICartwallPageControl>(
      TCartwallPageControl::CreateWithCartwallControl(fInstance, CurrentLock(), fLink)
          .Get());
}

// ---- Messages and commands -------------------------------------------------------------------------

void TCartwallControl::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "CARTWALLPAGELIST_CHANGE") {
    Notify("CARTWALLCONTROL_PAGELISTCHANGE");
    // The flag stands in for a change of the cartwall's own: CheckChanged turns it into a changing
    // update, whose end refreshes the player states.
    fItemStatesMayHaveChanged = true;
  } else if (type == "CARTWALLPAGELIST_PAGECHANGE") {
    NotifyWithData("CARTWALLCONTROL_PAGECHANGE", {iMessage->GetDataCount() > 0 ? iMessage->GetData(0) : Variant()});
    fItemStatesMayHaveChanged = true;
  } else if (type == "EXECUTE") {
    if (iMessage->GetDataCount() > 0) ExecuteCommand(iMessage->GetData(0).AsString());
  }
}

void TCartwallControl::ExecuteCommand(const std::string& iCommand) {
  if (iCommand == "CARTWALL MODE ON AIR") {
    SetOnAirMode(oamOnAir);
  } else if (iCommand == "CARTWALL MODE OFF AIR") {
    SetOnAirMode(oamOffAir);
  } else if (iCommand == "CARTWALL MODE PFL") {
    SetOnAirMode(oamPFL);
  } else if (iCommand == "CARTWALL MODE PFL IF OFF AIR") {
    // The two conditional commands act from one mode only. This one leaves a cartwall that is on
    // air as it is, and the next leaves PFL only.
    if (fOnAirMode == oamOffAir) SetOnAirMode(oamPFL);
  } else if (iCommand == "CARTWALL MODE OFF AIR IF PFL") {
    if (fOnAirMode == oamPFL) SetOnAirMode(oamOffAir);
  } else if (iCommand == "CARTWALL NEXT") {
    if (const TRef<ICartwallPageControl> page = ListedActivePage()) page->StartNext();
  } else if (fNumberedCommand->Exec(iCommand)) {
    const TRef<ICartwallPageControl> page = ListedActivePage();
    if (!page) return;
    const std::string digits = fNumberedCommand->GetMatch(1);
    int32_t number = 0;
    // The pattern admits any run of digits, so "99999999999" gets this far and is reported as out
    // of range.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // A number too large for any cart names none.
    if (error != std::errc() || end != digits.data() + digits.size()) return;
    const TRef<ICartwallItemList> carts = page->GetItems();
    const TRef<ICartwallItem> cart = carts ? carts->FindByIndex(number) : nullptr;
    if (!cart) return;
    if (const TRef<ICartPlayerControl> player = page->GetPlayerControlOfItem(cart))
      player->ExecuteCommand(fNumberedCommand->GetMatch(2));
  }
}

TRef<ICartwallPageControl> TCartwallControl::ListedActivePage() {
  // fActivePage keeps its value when the page list is replaced, so a page no longer listed counts
  // as no active page: commands to it do nothing and its carts report psEmpty.
  if (!fActivePage || !fPages) return nullptr;
  return fPages->IndexOf(TRef<IInterface>(fActivePage.Get())) >= 0 ? fActivePage : nullptr;
}

// ---- The end of an update --------------------------------------------------------------------------

void TCartwallControl::DoBeginUpdate() { fOldOnAirMode = fOnAirMode; }

void TCartwallControl::CheckChanged(bool& ioChanged) {
  TUpdateObject::CheckChanged(ioChanged);
  if (fItemStatesMayHaveChanged) {
    ioChanged = true;
    // Reset once consumed, so that one page message causes one refresh and not one at every later
    // update.
    fItemStatesMayHaveChanged = false;
  }
}

void TCartwallControl::IncUpdateState() {
  TUpdateObject::IncUpdateState();
  RefreshPlayerStates();
}

void TCartwallControl::NotifyChange() {
  // The old mode is the one DoBeginUpdate copied as the update began. This notice goes out before
  // the general change notice of the base class.
  if (fChanged & cdOnAirMode)
    NotifyWithData("CARTWALLCONTROL_ONAIRMODECHANGE",
                   {Variant(static_cast<int32_t>(fOldOnAirMode)), Variant(static_cast<int32_t>(fOnAirMode))});
  TUpdateObject::NotifyChange();
}

void TCartwallControl::GetActivePagePlayerStates(TPlayerStateArray& oStates) {
  TReadLock lock(*this);
  // Reads the players afresh instead of trusting the last refresh. Differences found here are also
  // announced and stored, so the next update does not announce them again.
  RefreshPlayerStates();
  oStates = fPlayerStates;
}

void TCartwallControl::RefreshPlayerStates() {
  // The constructor gives the array at least one entry, so this cannot wrap below zero. The size
  // is fixed from then on, as the grid is.
  const size_t n = fPlayerStates.size() - 1;
  TPlayerStateArray states(n + 1, psEmpty);
  std::vector<TRef<IAudioCartwallItem>> carts(n + 1);
  if (const TRef<ICartwallPageControl> page = ListedActivePage())
    if (const TRef<ICartwallItemList> items = page->GetItems()) {
      // Holds the item list still, so that the count and the positions stay valid through the
      // loop.
      TListReadLock held(items.Get());
      for (int i = 0; i < items->GetCount(); ++i) {
        const TRef<IAudioCartwallItem> cart = Supports<IAudioCartwallItem>(items->GetListItem(i));
        if (!cart) continue;
        const int32_t number = cart->GetIndex();
        // Unnumbered carts and numbers beyond the grid have no entry. If two carts carry the same
        // number, the later one in the list decides both state and cart.
        if (number < 1 || static_cast<size_t>(number) > n) continue;
        carts[number] = cart;
        const TRef<ICartPlayerControl> player = page->GetPlayerControlOfItem(TRef<ICartwallItem>(cart.Get()));
        states[number] = player ? player->GetState() : psEmpty;
      }
    }
  for (size_t j = 1; j <= n; ++j) {
    // With no listed page every new state is psEmpty, so each entry that held another state is
    // announced once, with an empty cart and item.
    if (states[j] == fPlayerStates[j]) continue;
    const TRef<IAudioCartwallItem>& cart = carts[j];
    const TRef<IPlaylistItem> item = cart ? cart->GetPlaylistItem() : nullptr;
    NotifyWithData("CARTWALL_PLAYERSTATECHANGE",
                   {Variant(static_cast<int32_t>(j)), Variant(static_cast<int32_t>(fPlayerStates[j])),
                    Variant(static_cast<int32_t>(states[j])), InterfaceOrNull(cart.Get()),
                    InterfaceOrNull(item.Get()), Variant(static_cast<int32_t>(fOnAirMode))});
    // Stored only after the notice, which still needs the previous state.
    fPlayerStates[j] = states[j];
  }
}

// ---- The page list in desktop files ----------------------------------------------------------------

TRef<ISXMLNode> TCartwallControl::SavePageListAsXML(const TRef<ISXMLDocument>& iDocument) {
  const TRef<ISXMLNode> element = iDocument->CreateElement("CartwallPages");
  TListReadLock lock(fPages.Get());
  for (int i = 0; i < fPages->GetCount(); ++i) {
    const TRef<ICartwallPageControl> page = fPages->GetItem(i);
    const std::string filename = page ? page->GetFilename() : std::string();
    // A page without a file name cannot be loaded again, so it is left out; the others keep their
    // list order.
    if (filename.empty()) continue;
    element->AddChild("CartwallPage", "")->SetAttribute("Filename", filename);
  }
  return element;
}

void TCartwallControl::LoadPageListFromXML(const TRef<ISXMLNode>& iXML) {
  // The argument is evaluated first, so all files are read before the list changes. A null node
  // gives no pages and thus empties the list.
  std::vector<TRef<ICartwallPageControl>> old = ReplacePages(ReadPageList(iXML));
  old.clear();  // after the list's update
}

std::vector<TRef<ICartwallPageControl>> TCartwallControl::ReadPageList(const TRef<ISXMLNode>& iXML) {
  std::vector<TRef<ICartwallPageControl>> pages;
  if (!iXML) return pages;
  const TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    const TRef<ISXMLNode> child = children->GetItem(i);
    if (child->GetNodeName() != "CartwallPage") continue;
    const std::string filename = child->GetAttribute("Filename");
    try {
      const TRef<ICartwallPageControl> page = CreatePage();
      page->LoadFromFile(filename);
      // Reached only if loading did not throw; a page that failed is released as the try block is
      // left, and the loop goes on with the next.
      pages.push_back(page);
    } catch (const std::exception& e) {
      // Said aloud: the next desktop save no longer names this page.
      SystemLog(lcWarning, Format(Tr("Cartwall page \"%s\" could not be loaded: %s"), filename.c_str(), e.what()));
    }
  }
  return pages;
}

// The wait covers the pool that new players load on, not just the carts of this cartwall.
bool TCartwallControl::WaitForCartLoads(int64_t iTimeout) { return TCartPlayerControl::WaitForLoads(iTimeout); }

std::vector<TRef<ICartwallPageControl>> TCartwallControl::ReplacePages(
    const std::vector<TRef<ICartwallPageControl>>& iPages) {
  // Held until the update has ended, so that the pages the Clear removes are freed unlocked.
  std::vector<TRef<ICartwallPageControl>> old;
  tarvok::InUpdate(*fPages, [&] {
    // The copy has to be made before Clear, which takes the pages out of the list.
    old.reserve(static_cast<size_t>(fPages->GetCount()));
    for (int i = 0; i < fPages->GetCount(); ++i) old.push_back(fPages->GetItem(i));
    fPages->Clear();
    for (const TRef<ICartwallPageControl>& page : iPages) fPages->Add(TRef<IInterface>(page.Get()));
  });
  return old;
}

// ---- Output slots ----------------------------------------------------------------------------------

void AddCartwallDeviceNodes(IAudioDeviceConfig& iDevices, int32_t iPlayerCount) {
  const std::string root = Tr("Cartwall");
  const std::string onAir = Tr("ON AIR device"), pfl = Tr("PFL device");
  const auto add = [&](const std::string& iID, const std::string& iDefault, const std::string& iPath) {
    iDevices.AddNode(TAudioDeviceType::adtPlayback, iID, iDefault, iPath, IPlaybackDevice::IID, true);
  };
  tarvok::InUpdate(iDevices, [&] {
    // The common slots come first, as the others name them as defaults: "Cartwall_2_PFL" falls
    // back to "Cartwall_PFL", and that to "Default". The IDs stay untranslated; only the display
    // paths go through Tr. A count of 3 makes ten nodes: two common, six numbered and two for
    // unnumbered carts.
    add("Cartwall_OnAir", "Default", root + "\\" + onAir);
    add("Cartwall_PFL", "Default", root + "\\" + pfl);
    for (int32_t n = 1; n <= iPlayerCount; ++n) {
      const std::string player = root + "\\" + Format(Tr("Player %d"), n) + "\\";
      add(Format("Cartwall_%d_OnAir", n), "Cartwall_OnAir", player + onAir);
      add(Format("Cartwall_%d_PFL", n), "Cartwall_PFL", player + pfl);
    }
    const std::string unnumbered = root + "\\" + Tr("Player without number") + "\\";
    add("Cartwall_0_OnAir", "Cartwall_OnAir", unnumbered + onAir);
    add("Cartwall_0_PFL", "Cartwall_PFL", unnumbered + pfl);
  });
}

}  // namespace tarvok
