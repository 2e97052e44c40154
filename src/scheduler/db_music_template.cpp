// The music template and its blocks: field tables, the numbered block elements of the XML form, the
// 16 block objects of the value tree, and copying.
#include "scheduler/db_music_template.h"

#include <algorithm>

#include "classes/mutex.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

// ---- the block entry -----------------------------------------------------------------------------

void TDBMusicBlockConfigItem::DeclareFields(TFieldDeclarations<TDBMusicBlockConfigItem>& f) {
  f.NodeName("BlockConfigItem");
  f.Enum("Mode", &TDBMusicBlockConfigItem::fMode, imFolder);
  f.String("Folder", &TDBMusicBlockConfigItem::fFolder).XMLAttribute();
  f.Boolean("Recursive", &TDBMusicBlockConfigItem::fRecursive).XMLAttribute();
  f.Enum("ItemType", &TDBMusicBlockConfigItem::fItemType, pitUnknown).XMLAttribute();
  f.StringsMap("Attributes", &TDBMusicBlockConfigItem::fAttributes, "Item", "Name", "Value", false);
  f.String("Item", &TDBMusicBlockConfigItem::fItem);
  f.String("Opener", &TDBMusicBlockConfigItem::fOpener);
  f.String("Closer", &TDBMusicBlockConfigItem::fCloser);
}

// ---- the block ---------------------------------------------------------------------------------------

void TDBMusicBlockConfig::DeclareFields(TFieldDeclarations<TDBMusicBlockConfig>& f) {
  f.NodeName("BlockConfig");
  f.Enum("Mode", &TDBMusicBlockConfig::fMode, mbmExact).XMLAttribute();
}

TRef<IDBMusicBlockConfigItem> TDBMusicBlockConfig::GetItem(int iIndex) {
  TListReadLock lock(this);
  return Supports<IDBMusicBlockConfigItem>(DoGetPersistentListItem(iIndex));
}

void TDBMusicBlockConfig::Empty() {
  InUpdate([&] {
    Clear();
    SetFieldDefaults();
  });
}

void TDBMusicBlockConfig::DoLoad(const TRef<IPersistentObject>& iSource) {
  TPersistentList::DoLoad(WithObjectItemsOnly(iSource));
}

// An entry is made on the block's lock, which it takes when it goes in: loading it then takes the
// lock the load holds already, and no lock of its own is made and dropped for each entry.
TRef<IPersistentListItem> TDBMusicBlockConfig::CreateItem(const std::vector<TRef<IFactoryClass>>&,
                                                          const std::string&) {
  TRef<TDBMusicBlockConfigItem> entry = MakeRef<TDBMusicBlockConfigItem>(fInstance, CurrentLock());
  return TRef<IPersistentListItem>(static_cast<IDBMusicBlockConfigItem*>(entry.Get()));
}

// ---- the template ------------------------------------------------------------------------------------

TDBMusicTemplate::TDBMusicTemplate(const TRef<IInstanceData>& iInstance) : TSerializableObject(iInstance) {
  // The parts are made before the template reaches any other thread, and take its lock at once.
  TLockOrderPrivateBuild building;
  for (TRef<TDBMusicBlockConfig>& block : fBlocks) {
    block = MakeRef<TDBMusicBlockConfig>(iInstance);
    block->SetSharedLock(fMutex);
  }
  fTransitionRules = MakeRef<TDBTransitionRuleList>(iInstance);
  fTransitionRules->SetSharedLock(fMutex);
}

void TDBMusicTemplate::AfterConstruction() {
  TSerializableObject::AfterConstruction();
  fFilenameFormat = "%Y-%M-%D-%h.m3u";
}

void TDBMusicTemplate::DeclareFields(TFieldDeclarations<TDBMusicTemplate>& f) {
  f.NodeName("TDBMusicTemplate");
  f.String("Name", &TDBMusicTemplate::fName).XMLAttribute();
  f.String("Description", &TDBMusicTemplate::fDescription).XMLAttribute();
  f.Enum("Kind", &TDBMusicTemplate::fKind, tkInternal).XMLAttribute();
  f.Enum("ImportStyle", &TDBMusicTemplate::fImportStyle, isHour);
  f.Enum("HourSplitMode", &TDBMusicTemplate::fHourSplitMode, smAutomatic);
  f.String("HourSplitParameter", &TDBMusicTemplate::fHourSplitParameter);
  f.Enum("BlockSplitMode", &TDBMusicTemplate::fBlockSplitMode, smAutomatic);
  f.String("BlockSplitParameter", &TDBMusicTemplate::fBlockSplitParameter);
  f.String("FileFormat", &TDBMusicTemplate::fFileFormat, "M3U");
  f.String("SourceFolder", &TDBMusicTemplate::fSourceFolder);
  f.String("FilenameFormat", &TDBMusicTemplate::fFilenameFormat);
  f.Object("TransitionRules", &TDBMusicTemplate::fTransitionRules).OmitIfEmpty();
}

TRef<IDBMusicBlockConfig> TDBMusicTemplate::GetBlockConfig(int iBlock) {
  if (iBlock < 1 || iBlock > MAX_DB_PLAYLIST_BLOCK)
    throw ERangeError(Format("Block %d out of range (1 to %d)", iBlock, MAX_DB_PLAYLIST_BLOCK));
  return TRef<IDBMusicBlockConfig>(fBlocks[iBlock - 1].Get());
}

void TDBMusicTemplate::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TSerializableObject::DoSaveXMLData(iElement, iFilter);
  TRef<ISXMLDocument> document = iElement->GetOwnerDocument();
  for (int i = 0; i < MAX_DB_PLAYLIST_BLOCK; ++i) {
    if (fBlocks[i]->GetCount() == 0) continue;
    TRef<ISXMLNode> block = document->CreateElement("BlockConfig");
    block->SetAttribute("Block", std::to_string(i + 1));
    fBlocks[i]->SaveXMLData(block, iFilter);
    iElement->AppendChild(block);
  }
}

TRef<IPersistentObject> TDBMusicTemplate::DoSave(uint32_t iFilter) {
  TRef<IPersistentObject> object = TSerializableObject::DoSave(iFilter);
  TRef<IPersistentArray> blocks = object->CreateArray("BlockConfig");
  for (const TRef<TDBMusicBlockConfig>& block : fBlocks) blocks->Add(block->Save(iFilter));
  return object;
}

// Neither load raises for what it cannot read (the lists skip entries that are no objects), so
// loading in place leaves no template half-loaded.
void TDBMusicTemplate::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TSerializableObject::DoLoadFromXML(iXML);
  for (const TRef<TDBMusicBlockConfig>& block : fBlocks) block->Empty();
  const TXMLChildren children(iXML);
  for (int i = 0; i < children.Count(); ++i) {
    if (children.Name(i) != "BlockConfig") continue;
    TRef<ISXMLNode> element = children.Node(i);
    const int32_t number = StrToIntSafe(element->GetAttribute("Block"), 0);
    // Of two elements of one number the later wins, as its load replaces the block.
    if (number >= 1 && number <= MAX_DB_PLAYLIST_BLOCK) fBlocks[number - 1]->LoadFromXML(element);
  }
}

void TDBMusicTemplate::DoLoad(const TRef<IPersistentObject>& iSource) {
  TSerializableObject::DoLoad(iSource);
  for (const TRef<TDBMusicBlockConfig>& block : fBlocks) block->Empty();
  TRef<IPersistentArray> blocks;
  if (!iSource->FindArray("BlockConfig", blocks)) return;
  const int count = std::min(blocks->GetCount(), MAX_DB_PLAYLIST_BLOCK);
  for (int i = 0; i < count; ++i) {
    TRef<IPersistentStorage> block = blocks->GetItem(i);
    // What is no object holds no entries.
    if (block && block->GetType() == TPersistentType::ptObject) fBlocks[i]->Load(block);
  }
}

void TDBMusicTemplate::DoAssign(TSerializableObject& iSource, bool) {
  auto* source = dynamic_cast<TDBMusicTemplate*>(&iSource);
  if (source == nullptr) throw EIntfCastError("Invalid class typecast: the source is not a music template");
  TSerializableObject::DoAssign(iSource, true);
  for (int i = 0; i < MAX_DB_PLAYLIST_BLOCK; ++i)
    fBlocks[i]->AssignCopy(TRef<ISerializable>(source->fBlocks[i].Get()));
}

}  // namespace tarvok
