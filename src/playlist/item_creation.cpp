// Playlist items from stored XML elements and value trees, the repository items and the hook
// container.
#include "playlist/item_creation.h"

#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/exceptions.h"
#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "instance/instance.h"
#include "instance/instance_functions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"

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
  const std::string filename = config->ReadString(ccMain, "Repository", TEnum<TRepositoryItem>::ToKey(iItem), "");
  if (filename.empty()) return nullptr;
  return CreatePlaylistItemFromFile(iInstance, filename, AllFileImportTasks());
}

}  // namespace tarvok
