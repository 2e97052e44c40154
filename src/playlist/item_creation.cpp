// Playlist items from stored XML elements and value trees, the repository items and the hook
// container.
#include "playlist/item_creation.h"

#include <algorithm>
#include <string>
#include <vector>

#include "classes/config_path.h"
#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/playlist_item.h"
#include "services/bug_report.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

// An item of the first class registered for playlist items with exactly this identifier; null
// when there is none.
TRef<IPlaylistItem> CreateItemOfClass(const TRef<IInstanceData>& iInstance, const std::string& iClassID) {
  IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr;
  if (!factory) return nullptr;
  for (const TRef<IFactoryClass>& c : factory->GetClasses(IPlaylistItem::IID)) {
    if (c->GetClassID() != iClassID) continue;
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(c->CreateInstance(iInstance));
    if (!item) throw EIntfCastError(Format("Class %s is no playlist item", iClassID.c_str()));
    return item;
  }
  return nullptr;
}

// Runs iCreate; when it raises, a debug-mode instance saves a bug report before the error goes on.
template <class F>
TRef<IPlaylistItem> WithBugReport(const TRef<IInstanceData>& iInstance, const F& iCreate) {
  try {
    return iCreate();
  } catch (...) {
    SaveBugReport(Supports<ITarvokInstance>(iInstance));
    throw;
  }
}

// A copy of iItem that plays only its hook.
TRef<IPlaylistItem> HookOf(const TRef<IPlaylistItem>& iItem) {
  TRef<IPlaylistItem> clone = Supports<IPlaylistItem>(iItem->Clone());
  if (!clone || !clone->IsCueable()) return nullptr;
  clone->BeginUpdate();
  try {
    clone->GetCueData()->Clear();
    const TTimeValue hookIn = clone->GetCuePosition(ptHookIn), hookFade = clone->GetCuePosition(ptHookFade),
                     hookOut = clone->GetCuePosition(ptHookOut);
    clone->SetCuePosition(ptCueIn, hookIn);
    clone->SetCuePosition(ptFadeOut, hookFade);
    clone->SetCuePosition(ptCueOut, hookOut);
    for (TCuePositionType type : {ptFadeIn, ptRamp1, ptRamp2, ptRamp3, ptHookIn, ptHookFade, ptHookOut, ptOutro,
                                  ptStartNext, ptAnchor})
      clone->SetCuePosition(type, 0);
    clone->SetDatabase("");
    clone->SetDatabaseID("");
  } catch (...) {
    clone->EndUpdate();
    throw;
  }
  clone->EndUpdate();
  return clone;
}

// The items of the list as they are now.
std::vector<TRef<IPlaylistItem>> ItemsOf(const TRef<IPlaylist>& iList) {
  std::vector<TRef<IPlaylistItem>> items;
  if (!iList) return items;
  iList->BeginRead();
  try {
    for (int i = 0; i < iList->GetCount(); ++i) items.push_back(iList->GetItem(i));
  } catch (...) {
    iList->EndRead();
    throw;
  }
  iList->EndRead();
  return items;
}

}  // namespace

TFileImportTasks AllFileImportTasks() { return TFileImportTasks::All(); }

TRef<IPlaylistItem> CreatePlaylistItemFromXML(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iNode) {
  std::string classID;
  TRef<IPlaylistItem> item = WithBugReport(iInstance, [&] {
    const std::string name = iNode->GetNodeName();
    classID = MapLegacyItemClassID(name == "PlaylistItem" ? iNode->GetAttribute("Class") : name);
    TRef<IPlaylistItem> created = CreateItemOfClass(iInstance, classID);
    if (created) created->LoadFromXML(iNode);
    return created;
  });
  if (!item) throw EMessage(Format(Tr("Invalid PlaylistItem Class: %s"), classID.c_str()));
  return item;
}

TRef<IPlaylistItem> CreatePlaylistItemFromXMLString(const TRef<IInstanceData>& iInstance, const std::string& iXML) {
  IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr;
  TRef<ISXMLDocument> document = factory ? factory->CreateXMLDocumentFromString(iXML) : CreateXMLDocFromXML(iXML);
  TRef<ISXMLNode> root = document->GetDocumentElement();
  if (!root) throw EMessage(Tr("The XML text holds no element"));
  return CreatePlaylistItemFromXML(iInstance, root);
}

TRef<IPlaylistItem> CreatePlaylistItemFromPersistentObject(const TRef<IInstanceData>& iInstance,
                                                           const TRef<IPersistentObject>& iValue) {
  if (!iValue) return nullptr;
  return WithBugReport(iInstance, [&] {
    TRef<IPlaylistItem> item = CreateItemOfClass(iInstance, MapLegacyItemClassID(iValue->FindString("Class", "")));
    if (item) item->Load(TRef<IPersistentStorage>(iValue.Get()));
    return item;
  });
}

TRef<IPlaylistItem> GetRepositoryItem(const TRef<IInstanceData>& iInstance, TRepositoryItem iItem) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  if (!config) return nullptr;
  const std::string filename =
      DecodeConfigPath(config->ReadString(ccMain, "Repository", TEnum<TRepositoryItem>::ToKey(iItem), ""));
  if (filename.empty()) return nullptr;
  return CreatePlaylistItemFromFile(iInstance, filename, AllFileImportTasks());
}

TRef<IContainerPlaylistItem> CreateHookContainer(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems) {
  std::vector<TRef<IPlaylistItem>> items = ItemsOf(iItems);
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (instance && (instance->GetOptions() & Bit(goReverseHookContainers)) != 0)
    std::reverse(items.begin(), items.end());

  // The hooks and the repository's items are made before the new container's lock is taken: making
  // a hook reads its entry under the entry's lock, a playlist's when it is in one, which is no lock
  // to take under an item.
  std::vector<TRef<IPlaylistItem>> entries;
  std::string titles;
  if (TRef<IPlaylistItem> opener = GetRepositoryItem(iInstance, riHookOpener)) entries.push_back(opener);
  TRef<IPlaylistItem> sweeper = GetRepositoryItem(iInstance, riHookSweeper);
  bool first = true;
  for (const TRef<IPlaylistItem>& item : items) {
    TRef<IPlaylistItem> hook = HookOf(item);
    if (!hook) continue;
    if (!first && sweeper) entries.push_back(Supports<IPlaylistItem>(sweeper->Clone()));
    entries.push_back(hook);
    if (!first) titles += ", ";
    titles += hook->GetTitle();
    first = false;
  }
  if (TRef<IPlaylistItem> closer = GetRepositoryItem(iInstance, riHookCloser)) entries.push_back(closer);

  TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(iInstance);
  TRef<IPlaylist> content = container->GetPlaylist();
  content->BeginUpdate();
  try {
    for (const TRef<IPlaylistItem>& entry : entries) content->Add(TRef<IInterface>(entry.Get()));
  } catch (...) {
    content->EndUpdate();
    throw;
  }
  content->EndUpdate();

  container->BeginUpdate();
  container->SetTitle(titles);
  container->SetArtist(Tr("Hook Container"));
  TPlaylistItemOptions options = container->GetOptions();
  options.Include(pioNoLogging);
  container->SetOptions(options);
  container->EndUpdate();
  return container;
}

}  // namespace tarvok
