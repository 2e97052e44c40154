// The playback engine: start and shut-down, the players on air, the modified flag and the desktop
// files.
#include "engine/playback_engine.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/message_dispatcher.h"
#include "classes/message_queue.h"
#include "classes/remote_controller.h"
#include "classes/sxml.h"
#include "engine/engine_cartwall.h"
#include "engine/playback_control.h"
#include "engine/player_control.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "services/logging.h"
#include "services/service_lists.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

constexpr const char* kDesktopNotChanged = "ENGINE_DESKTOPNOTCHANGED";
// Each playlist runs threads of its own and holds its players' outputs: a mistyped count must not
// take the machine at start.
constexpr int32_t kMaxPlaylists = 64;
// How long a desktop load waits for the carts of its pages to load before it calls the desktop
// unchanged.
constexpr int64_t kCartLoadWait = 30000;

bool IsTemplateName(const std::string& iFilename) {
  std::string extension = std::filesystem::path(iFilename).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return extension == ".QZT";
}

}  // namespace

TRef<TPlaybackEngine> TPlaybackEngine::Create(const TRef<IInstanceData>& iInstance) {
  return MakeRef<TPlaybackEngine>(iInstance);
}

TPlaybackEngine::TPlaybackEngine(const TRef<IInstanceData>& iInstance)
    : TUpdateObject(iInstance),
      fActivePlayers(MakeRef<TInterfaceList>()),
      fDesktopPlugins(MakeRef<TInterfaceList>()) {
  fChangeMessage = "ENGINE_CHANGE";
}

TPlaybackEngine::~TPlaybackEngine() = default;

void TPlaybackEngine::BeforeDestruction() {
  try {
    Finalize();
  } catch (const std::exception& e) {
    Log(lcError, e.what());
  }
  TUpdateObject::BeforeDestruction();
}

void TPlaybackEngine::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

void TPlaybackEngine::Log(TLogCategory iCategory, const std::string& iText) {
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  if (const TRef<ILogger> logger = tarvok ? tarvok->GetLogger() : nullptr)
    logger->SystemLog(iCategory, iText);
  else
    SystemLog(iCategory, iText);
}

// ---- IEngineInfo -----------------------------------------------------------------------------------

int32_t TPlaybackEngine::GetPlaybackControlCount() {
  TReadLock lock(*this);
  return static_cast<int32_t>(fPlaybackControls.size());
}

int32_t TPlaybackEngine::GetPlayerCount(int32_t iPlaybackControl) {
  TRef<TPlaybackControl> list;
  {
    TReadLock lock(*this);
    if (iPlaybackControl < 0 || static_cast<size_t>(iPlaybackControl) >= fPlaybackControls.size()) return 0;
    list = fPlaybackControls[static_cast<size_t>(iPlaybackControl)];
  }
  return list->GetPlayerCount();
}

int32_t TPlaybackEngine::GetCartPlayerCount() {
  TReadLock lock(*this);
  if (!fCartwall) return 0;
  const TRef<ICartwallControl> control = fCartwall->GetCartwallControl();
  return control->GetGridWidth() * control->GetGridHeight();
}

void TPlaybackEngine::SetCartPlayerCount(int32_t) {
  throw EMessage("CartPlayerCount cannot be set at runtime.");
}

// ---- IEngine -------------------------------------------------------------------------------------------

TRef<TPlaybackControl> TPlaybackEngine::GetPlaybackControlObject(int32_t iIndex) {
  TReadLock lock(*this);
  if (iIndex < 0 || static_cast<size_t>(iIndex) >= fPlaybackControls.size())
    throw ERangeError(Format("Playlist index out of bounds (%d)", iIndex));
  return fPlaybackControls[static_cast<size_t>(iIndex)];
}

TRef<IPlaybackControl> TPlaybackEngine::GetPlaybackControl(int32_t iIndex) {
  return TRef<IPlaybackControl>(GetPlaybackControlObject(iIndex).Get());
}

TRef<IEngineCartwall> TPlaybackEngine::GetCartwall() {
  TReadLock lock(*this);
  return fCartwall;
}

TRef<ICartwallControl> TPlaybackEngine::GetCartwallControl() {
  TReadLock lock(*this);
  return fCartwall ? fCartwall->GetCartwallControl() : nullptr;
}

void TPlaybackEngine::SetModified(bool iValue) { SetValueDetails(fModified, iValue, 1); }

void TPlaybackEngine::AddDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) {
  InUpdate(*this, [&] { fDesktopPlugins->Add(TRef<IInterface>(iPlugin.Get())); });
}

void TPlaybackEngine::RemoveDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) {
  InUpdate(*this, [&] { fDesktopPlugins->Remove(TRef<IInterface>(iPlugin.Get())); });
}

bool TPlaybackEngine::Drain(uint32_t iTimeout) { return !fMessageQueue || fMessageQueue->Drain(iTimeout); }

// ---- Start and shut-down -------------------------------------------------------------------------

std::vector<IObservable*> TPlaybackEngine::ObservedOf(const std::vector<TRef<TPlaybackControl>>& iLists,
                                                      const TRef<IEngineCartwall>& iCartwall) {
  std::vector<IObservable*> observed;
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  if (tarvok)
    if (IObservable* remotes = dynamic_cast<IObservable*>(tarvok->GetRemoteController().Get()))
      observed.push_back(remotes);
  for (const TRef<TPlaybackControl>& list : iLists) {
    observed.push_back(static_cast<IObservable*>(list.Get()));
    for (int i = 0; i < list->GetPlayerCount(); ++i)
      if (IObservable* player = dynamic_cast<IObservable*>(list->GetPlayer(i).Get())) observed.push_back(player);
  }
  if (iCartwall) observed.push_back(iCartwall->GetObservable());
  return observed;
}

void TPlaybackEngine::Initialize() {
  if (fInitialized) return;
  Log(lcStatus, Tr("Starting Engine..."));
  SetModified(false);
  Log(lcStatus, Tr("Initializing Players..."));
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  const TRef<IConfiguration> config = tarvok ? tarvok->GetConfig() : nullptr;
  int32_t count = config ? config->ReadInteger(ccMain, "General", "PlaylistCount", 1) : 1;
  if (count < 0 || count > kMaxPlaylists) {
    const int32_t used = std::clamp(count, 0, kMaxPlaylists);
    Log(lcWarning, Format(Tr("PlaylistCount=%d is out of range; %d is used"), count, used));
    count = used;
  }
  std::vector<TRef<TPlaybackControl>> lists;
  for (int32_t i = 0; i < count; ++i) lists.push_back(MakeRef<TPlaybackControl>(fInstance, i));
  TRef<IEngineCartwall> cartwall;
  if (!config || config->ReadOnOff(ccMain, "Cartwall", "Enabled", true)) {
    Log(lcStatus, Tr("Initializing Cartwall..."));
    IFactory* factory = fInstance->GetFactory();
    if (const TRef<IInterface> made = factory ? factory->TryCreateObject(IEngineCartwall::IID, 0) : nullptr)
      cartwall = Supports<IEngineCartwall>(made);
    if (!cartwall) Log(lcWarning, Tr("No cartwall class is registered: the engine runs without a cartwall"));
  }
  TMessageQueue* queue = EnsureMessageQueue();
  // The new lists are still private: their players are gathered before the engine's lock is taken.
  const std::vector<IObservable*> observed = ObservedOf(lists, cartwall);
  InUpdate(*this, [&] {
    fPlaybackControls = std::move(lists);
    fCartwall = std::move(cartwall);
    fInitialized = true;
    for (IObservable* object : observed) {
      queue->BeginObserve(object);
      if (dynamic_cast<IPlayerControl*>(object)) fObservedPlayers.push_back(object->GetObjectID());
    }
  });
  if (tarvok)
    if (const TRef<IClientList> clients = tarvok->GetClients()) clients->Add(static_cast<IEngine*>(this));
}

std::string TPlaybackEngine::StandardEventListFilename(int32_t iIndex) {
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  const std::filesystem::path root(tarvok ? tarvok->GetRootFolder() : std::string());
  return (root / Format("standard%d.qze", iIndex)).string();
}

void TPlaybackEngine::Finalize() {
  if (!fInitialized) return;
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  if (tarvok)
    if (const TRef<IClientList> clients = tarvok->GetClients()) clients->Remove(static_cast<IEngine*>(this));
  if (fMessageQueue)
    for (IObservable* object : Observed()) fMessageQueue->EndObserve(object);
  fActivePlayers->Clear();

  std::vector<TRef<TPlaybackControl>> lists;
  TRef<IEngineCartwall> cartwall;
  InUpdate(*this, [&] {
    fObservedPlayers.clear();
    lists = std::move(fPlaybackControls);
    fPlaybackControls.clear();
    cartwall = std::move(fCartwall);
    fInitialized = false;
  });
  for (TRef<TPlaybackControl>& list : lists) {
    const TRef<IEventList> events = list->GetEventList();
    if (events && list->GetOptions().Contains(plcoAutoSaveEvents)) {
      const std::string filename = StandardEventListFilename(list->GetIndex());
      // The next start reads the file of the setting again, not this one: said aloud, so that no
      // one looks for the edits in the wrong file.
      const std::string loaded = list->GetDefaultEventListFilename();
      if (!loaded.empty() && std::filesystem::path(loaded).lexically_normal() !=
                                 std::filesystem::path(filename).lexically_normal())
        Log(lcWarning, Format(Tr("The event list of playlist %d is saved to %s, but the next start loads %s "
                                 "(DefaultEventList)"),
                              list->GetIndex() + 1, filename.c_str(), loaded.c_str()));
      try {
        events->SaveToFile(filename);
      } catch (const std::exception& e) {
        Log(lcError, Format(Tr("Error saving event list to %s: %s"), filename.c_str(), e.what()));
      }
    }
    // Whoever still holds the list after this, nothing is opened ahead once the engine is gone.
    list->StopPrebuffering();
    list = nullptr;
  }
  lists.clear();
  cartwall = nullptr;
  fActivePlayers->Clear();
}

// ---- Notifications ------------------------------------------------------------------------------------

namespace {

TObjectID ObjectIDOf(IInterface* iObject) {
  auto* observable = dynamic_cast<IObservable*>(iObject);
  return observable ? observable->GetObjectID() : -1;
}

}  // namespace

TRef<IPlayerControl> TPlaybackEngine::SenderPlayer(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetDataCount() < 3 || iMessage->GetData(0).AsInt32() != static_cast<int32_t>(ptOrdinaryPlayer))
    throw EMessage("Invalid sender");
  const int32_t index = iMessage->GetData(1).AsInt32(), player = iMessage->GetData(2).AsInt32();
  TRef<TPlaybackControl> list;
  {
    TReadLock lock(*this);
    if (index < 0 || static_cast<size_t>(index) >= fPlaybackControls.size()) return nullptr;
    list = fPlaybackControls[static_cast<size_t>(index)];
  }
  TReadLock lock(*list);
  if (player < 0 || player >= list->GetPlayerCount()) return nullptr;
  TRef<IPlayerControl> found = Supports<IPlayerControl>(list->GetPlayer(player));
  return found && ObjectIDOf(found.Get()) == iMessage->GetSender() ? found : nullptr;
}

void TPlaybackEngine::FollowPlayers() {
  std::vector<TRef<TPlaybackControl>> lists;
  {
    TReadLock lock(*this);
    lists = fPlaybackControls;
  }
  std::vector<TRef<IPlayerControl>> players;
  for (const TRef<TPlaybackControl>& list : lists) {
    TReadLock lock(*list);
    for (int i = 0; i < list->GetPlayerCount(); ++i)
      if (TRef<IPlayerControl> player = Supports<IPlayerControl>(list->GetPlayer(i))) players.push_back(player);
  }
  std::vector<TObjectID> ids;
  InUpdate(*this, [&] {
    for (const TRef<IPlayerControl>& player : players) {
      const TObjectID id = ObjectIDOf(player.Get());
      ids.push_back(id);
      if (std::find(fObservedPlayers.begin(), fObservedPlayers.end(), id) == fObservedPlayers.end())
        fMessageQueue->BeginObserve(dynamic_cast<IObservable*>(player.Get()));
    }
    fObservedPlayers = ids;
  });
  for (int i = fActivePlayers->GetCount() - 1; i >= 0; --i)
    if (std::find(ids.begin(), ids.end(), ObjectIDOf(fActivePlayers->Get(i).Get())) == ids.end())
      fActivePlayers->Delete(i);
}

void TPlaybackEngine::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYERCONTROL_START") {
    // A retired player's start is stale: it never enters the list.
    if (const TRef<IInterface> player = TRef<IInterface>(SenderPlayer(iMessage).Get())) {
      // A player started again without a stop in between stands once, in front.
      fActivePlayers->Remove(player);
      fActivePlayers->Insert(0, player);
    }
  } else if (type == "PLAYERCONTROL_STOP") {
    SenderPlayer(iMessage);  // refuses what no ordinary player sends
    // Found by its identity: a retired player leaves the list as well.
    for (int i = fActivePlayers->GetCount() - 1; i >= 0; --i)
      if (ObjectIDOf(fActivePlayers->Get(i).Get()) == iMessage->GetSender()) fActivePlayers->Delete(i);
  } else if (type == kDesktopNotChanged) {
    SetModified(false);
  } else if (type == "PLAYLIST_CHANGE" || type == "CARTWALLCONTROL_CHANGE") {
    if (type == "PLAYLIST_CHANGE" && iMessage->GetDataCount() > 0 && (iMessage->GetData(0).AsUInt32() & cdPBPlayers))
      FollowPlayers();
    SetModified(true);
  } else if (type == "PLAYERCONTROL_CHANGE") {
    if (iMessage->GetDataCount() == 0 || iMessage->GetData(0).AsInt32() != static_cast<int32_t>(ptErrorCheck))
      SetModified(true);
  }
}

void TPlaybackEngine::PostDesktopNotChanged() {
  TMessageQueue* queue = EnsureMessageQueue();
  const TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher();
  if (queue && dispatcher) dispatcher->PostMessage(queue->GetHandle(), NewMessage(kDesktopNotChanged, fObjectID));
}

// ---- The desktop ---------------------------------------------------------------------------------------

TRef<ISXMLNode> TPlaybackEngine::SaveAsXML(const TRef<ISXMLDocument>& iDocument, bool iAsTemplate) {
  std::lock_guard desktop(fDesktopLock);
  std::vector<TRef<TPlaybackControl>> lists;
  TRef<IEngineCartwall> cartwall;
  std::vector<TRef<IEngineDesktopPlugin>> plugins;
  {
    TReadLock lock(*this);
    lists = fPlaybackControls;
    cartwall = fCartwall;
    for (int i = 0; i < fDesktopPlugins->GetCount(); ++i)
      plugins.push_back(Supports<IEngineDesktopPlugin>(fDesktopPlugins->Get(i)));
  }
  const TRef<ISXMLNode> root = iDocument->CreateElement("Tarvok");
  root->SetAttribute("Version", "5");
  root->SetAttribute("ProgramVersion", GetVersionString(true, true));
  for (const TRef<TPlaybackControl>& list : lists) root->AppendChild(list->SaveAsXMLEx(iDocument));
  if (cartwall) root->AppendChild(cartwall->GetCartwallControl()->SavePageListAsXML(iDocument));
  for (const TRef<IEngineDesktopPlugin>& plugin : plugins)
    if (plugin) plugin->SaveDesktopContents(iDocument, root, iAsTemplate);
  return root;
}

void TPlaybackEngine::LoadFromXML(const TRef<ISXMLNode>& iXML) {
  std::vector<TRef<IInterface>> retired;
  {
    std::lock_guard desktop(fDesktopLock);
    LoadDesktopXML(iXML, retired);
  }
  retired.clear();
}

void TPlaybackEngine::LoadDesktopXML(const TRef<ISXMLNode>& iXML, std::vector<TRef<IInterface>>& ioRetired) {
  if (!iXML) throw EMessage("No desktop element");
  std::vector<TRef<TPlaybackControl>> lists;
  TRef<IEngineCartwall> cartwall;
  {
    TReadLock lock(*this);
    lists = fPlaybackControls;
    cartwall = fCartwall;
  }
  // Everything is read into new objects first; a fault anywhere leaves the desktop untouched.
  std::vector<TPlaybackControl::TDesktopContents> contents;
  // The cartwall's children in document order: a page list, or a page of the older format.
  struct TCartwallStep {
    bool IsPageList = false;
    std::vector<TRef<ICartwallPageControl>> Pages;  // a page list's pages, or the one older page
  };
  std::vector<TCartwallStep> cartwallSteps;
  const TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    const TRef<ISXMLNode> child = children->GetItem(i);
    const std::string name = child->GetNodeName();
    if (name == "PlaybackControl") {
      if (contents.size() < lists.size()) contents.push_back(lists[contents.size()]->PrepareDesktopContents(child));
    } else if (name == "CartwallPages" && cartwall) {
      cartwallSteps.push_back({true, cartwall->ReadPageList(child)});
    } else if (name == "CartWall" && cartwall) {
      try {
        const TRef<ICartwallPageControl> page = cartwall->GetCartwallControl()->CreatePage();
        page->LoadFromV4XML(child);
        cartwallSteps.push_back({false, {page}});
      } catch (const std::exception&) {
        // An older page that does not read is passed over, as it always was.
      }
    }
  }
  // The playlists take the new contents with no engine lock held: their locks come before the
  // engine's (an action running under its list's lock asks the engine for a playlist).
  for (size_t i = 0; i < contents.size(); ++i) lists[i]->CommitDesktopContents(contents[i]);
  std::vector<TRef<IEngineDesktopPlugin>> plugins;
  {
    TReadLock lock(*this);
    for (int i = 0; i < fDesktopPlugins->GetCount(); ++i)
      plugins.push_back(Supports<IEngineDesktopPlugin>(fDesktopPlugins->Get(i)));
  }
  // The cartwall's pages change with the engine's lock free: the old pages' cart players wait for
  // their loads in hand as they go, and the dispatcher's handlers of the engine must not wait for them.
  for (TCartwallStep& step : cartwallSteps) {
    if (step.IsPageList)
      for (TRef<ICartwallPageControl>& page : cartwall->ReplacePages(step.Pages))
        ioRetired.push_back(TRef<IInterface>(page.Get()));
    else
      cartwall->GetCartwallControl()->GetPages()->Add(TRef<IInterface>(step.Pages.front().Get()));
    // Let go at once: a page that another thread replaces in the meantime is freed there, not here
    // under the desktop's lock.
    step.Pages.clear();
  }
  for (const TRef<IEngineDesktopPlugin>& plugin : plugins)
    if (plugin) plugin->LoadDesktopContents(iXML);
}

void TPlaybackEngine::LoadDesktop(const std::string& iFilename) {
  try {
    std::vector<TRef<IInterface>> retired;
    {
      std::lock_guard desktop(fDesktopLock);
      const TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
      const TRef<ISXMLNode> root = document->GetDocumentElement();
      if (!root) throw EMessage("The file holds no desktop");
      LoadDesktopXML(root, retired);
      InUpdate(*this, [&] {
        const std::string name = IsTemplateName(iFilename) ? std::string() : iFilename;
        if (fDesktopFilename != name) {
          fDesktopFilename = name;
          fChanged |= 1;
        }
      });
      SetModified(false);
    }
    retired.clear();
    // The carts of the loaded pages open their files on worker threads; what they report must reach
    // the engine before the desktop is called unchanged. Waited for with the desktop free: loads can
    // take long, and a save or another load need not wait for them.
    const TRef<IEngineCartwall> cartwall = GetCartwall();
    if (cartwall && !cartwall->WaitForCartLoads(kCartLoadWait))
      Log(lcWarning, Format(Tr("Desktop %s: the carts are still loading"), iFilename.c_str()));
    PostDesktopNotChanged();
  } catch (const std::exception& e) {
    throw Exception(Format(Tr("Error opening %s: %s"), iFilename.c_str(), e.what()));
  }
}

void TPlaybackEngine::SaveDesktop() {
  const std::string filename = GetDesktopFilename();
  if (filename.empty()) throw EMessage("Desktop filename is not set.");
  SaveDesktopAs(filename);
}

void TPlaybackEngine::SaveDesktopAs(const std::string& iFilename) {
  std::lock_guard desktop(fDesktopLock);
  IFactory* factory = fInstance->GetFactory();
  const TRef<ISXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDoc();
  document->SetDocumentElement(SaveAsXML(document, IsTemplateName(iFilename)));
  document->SaveToFile(iFilename, true);
  InUpdate(*this, [&] {
    fDesktopFilename = iFilename;
    fModified = false;
    fChanged = 0xFFFFFFFF;
  });
}

void TPlaybackEngine::NewDesktop() {
  std::lock_guard desktop(fDesktopLock);
  // The playlists and plug-ins are cleared with no engine lock held: their locks come before the
  // engine's (an action running under its list's lock asks the engine for a playlist).
  std::vector<TRef<TPlaybackControl>> lists;
  std::vector<TRef<IEngineDesktopPlugin>> plugins;
  {
    TReadLock lock(*this);
    lists = fPlaybackControls;
    for (int i = 0; i < fDesktopPlugins->GetCount(); ++i)
      plugins.push_back(Supports<IEngineDesktopPlugin>(fDesktopPlugins->Get(i)));
  }
  for (const TRef<TPlaybackControl>& list : lists) list->Clear();
  for (const TRef<IEngineDesktopPlugin>& plugin : plugins)
    if (plugin) plugin->ClearDesktopContents();
  InUpdate(*this, [&] {
    fDesktopFilename.clear();
    fModified = false;
    fChanged = 0xFFFFFFFF;
  });
  PostDesktopNotChanged();
}

}  // namespace tarvok
