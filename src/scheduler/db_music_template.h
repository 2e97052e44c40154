// TDBMusicTemplate: where the music of an hour comes from: 16 numbered blocks of entries (a folder
// to pick a random item from, or one specific item, each with an optional opener and closer) for the
// internal scheduler, the playlist files of an external scheduler, and the transition rules.
//
//   TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(instance);   // 16 empty blocks
//   TRef<IDBMusicBlockConfig> block = music->GetBlockConfig(3);            // the live block
//   block->SetField("Mode", Variant(int64_t(mbmRandom)));
//   TRef<TDBMusicBlockConfigItem> entry = MakeRef<TDBMusicBlockConfigItem>(instance);
//   entry->SetField("Folder", Variant("17"));
//   entry->GetAttributes()->SetValue("Genre", "Pop");
//   block->Add(TRef<IInterface>(static_cast<IDBMusicBlockConfigItem*>(entry.Get())));
//   music->GetXML(false);
//     // <TDBMusicTemplate><FilenameFormat>%Y-%M-%D-%h.m3u</FilenameFormat>
//     //   <BlockConfig Block="3" Mode="Random"><BlockConfigItem Folder="17"><Attributes>
//     //     <Item><Name>Genre</Name><Value>Pop</Value></Item></Attributes></BlockConfigItem></BlockConfig>
//     // </TDBMusicTemplate>
//
// Only blocks with entries are written as XML, so an empty block's Mode is not kept there; the value
// tree ("BlockConfig": 16 objects, each with "Items") keeps it. Nothing writes "Class", and every
// stored entry loads as a block entry. One lock guards the template, its blocks, their entries, the
// rule list and its rules: the blocks and the list share the template's, and hand it to their items.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "classes/enums.h"
#include "classes/persistent_list.h"
#include "playlist/db_templates.h"
#include "playlist/file_storage.h"
#include "playlist/playlist_item.h"
#include "scheduler/db_transition_template.h"

namespace tarvok {

// The highest block number; blocks count from 1.
inline constexpr int MAX_DB_PLAYLIST_BLOCK = 16;

TARVOK_ENUM(TDBMusicTemplateKind, "tk", (tkInternal, tkExternal), "Internal scheduler (use Folder Selection)",
            "External scheduler (import from file)");
TARVOK_ENUM(TDBMusicBlockMode, "mbm", (mbmRandom, mbmExact, mbmExactRepeat, mbmOrderRandom, mbmOrderRandomRepeat),
            "Randomly pick from the list of folders/items", "Use exact order",
            "Use exact order, repeat if necessary", "Maintain order, allow random selection",
            "Maintain order, allow random selection, repeat if necessary");
using TDBMusicTemplateModes = TSet<TDBMusicBlockMode>;
TARVOK_ENUM(TDBMusicBlockConfigItemMode, "im", (imFolder, imSpecificItem), "Random item from folder",
            "Specific item");

// Folder, Recursive, ItemType and Attributes serve the folder mode, Item the specific-item mode;
// Opener and Closer name items placed before and after the entry's item.
class TDBMusicBlockConfigItem : public TPersistentListItem, public virtual IDBMusicBlockConfigItem {
  TARVOK_CLASS_ATTRIBUTES(TDBMusicBlockConfigItem, ClassIDAttribute("TDBMusicBlockConfigItem"))
  TARVOK_SERIALIZABLE(TDBMusicBlockConfigItem, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;

  // IDBMusicBlockConfigItem
  TRef<IStrings> GetAttributes() override { return fAttributes; }

 protected:
  bool PersistencyUseClassName() override { return false; }

 private:
  static void DeclareFields(TFieldDeclarations<TDBMusicBlockConfigItem>& f);

  TDBMusicBlockConfigItemMode fMode = imFolder;
  std::string fFolder;
  bool fRecursive = false;
  TPlaylistItemType fItemType = pitUnknown;
  TRef<IStrings> fAttributes = NewStrings();  // made here, never replaced
  std::string fItem;
  std::string fOpener;
  std::string fCloser;
};

class TDBMusicBlockConfig : public TPersistentList, public virtual IDBMusicBlockConfig {
  TARVOK_CLASS_ATTRIBUTES(TDBMusicBlockConfig, ClassIDAttribute("TDBMusicBlockConfig"))
  TARVOK_SERIALIZABLE(TDBMusicBlockConfig, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IDBMusicBlockConfig::IID, IDBMusicBlockConfigItem::IID)
 public:
  explicit TDBMusicBlockConfig(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, true) {}

  // IDBMusicBlockConfig; an index outside the list raises the list's index error.
  TRef<IDBMusicBlockConfigItem> GetItem(int iIndex) override;

  // No entries and the mode "Exact", as a block the stored template does not name; one update.
  void Empty();

 protected:
  TRef<IPersistentListItem> CreateItem(const std::vector<TRef<IFactoryClass>>& iClasses,
                                       const std::string& iClassID) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;

 private:
  static void DeclareFields(TFieldDeclarations<TDBMusicBlockConfig>& f);

  TDBMusicBlockMode fMode = mbmExact;
};

// The split modes and parameters, the file format, the source folder and the file-name pattern serve
// the external kind, the blocks the internal one; both are kept whatever the kind.
class TDBMusicTemplate : public TSerializableObject, public virtual IDBMusicTemplate {
  TARVOK_CLASS_ATTRIBUTES(TDBMusicTemplate, ClassIDAttribute("TDBMusicTemplate"))
  TARVOK_SERIALIZABLE(TDBMusicTemplate, TSerializableObject)
 public:
  explicit TDBMusicTemplate(const TRef<IInstanceData>& iInstance);
  // A new template names its files "%Y-%M-%D-%h.m3u"; the stored default stays empty, so the pattern
  // is always written.
  void AfterConstruction() override;
  // The template, its blocks and its rules are one part of the model's tree.
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("playlist");
    return kClass;
  }

  // IDBMusicTemplate
  std::string GetID() override { return GetValue(fID); }
  void SetID(const std::string& iValue) override { SetValue(fID, iValue); }
  // iBlock in 1..MAX_DB_PLAYLIST_BLOCK; others raise ERangeError.
  TRef<IDBMusicBlockConfig> GetBlockConfig(int iBlock) override;

 protected:
  bool PersistencyUseClassName() override { return false; }
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;
  TRef<IPersistentObject> DoSave(uint32_t iFilter) override;
  // The fields and rules, then each block from the source's block of the same number; the ID stays.
  // Entries and rules are copied, never shared: each belongs to one list, whose lock it takes.
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;

 private:
  static void DeclareFields(TFieldDeclarations<TDBMusicTemplate>& f);

  using TBlocks = std::array<TRef<TDBMusicBlockConfig>, MAX_DB_PLAYLIST_BLOCK>;

  std::string fID;  // the row in the database; never stored
  std::string fName;
  std::string fDescription;
  TDBMusicTemplateKind fKind = tkInternal;
  TBlocks fBlocks;  // made by the constructor, never replaced
  TPlaylistImportStyle fImportStyle = isHour;
  TPlaylistSplitMode fHourSplitMode = smAutomatic;
  std::string fHourSplitParameter;
  TPlaylistSplitMode fBlockSplitMode = smAutomatic;
  std::string fBlockSplitParameter;
  std::string fFileFormat;
  std::string fSourceFolder;
  std::string fFilenameFormat;
  TRef<TDBTransitionRuleList> fTransitionRules;  // made by the constructor, never replaced
};

}  // namespace tarvok
