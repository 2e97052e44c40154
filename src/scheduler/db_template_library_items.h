// The hour-template items that take their entries from the music library: a random pick from a
// folder, random picks up to the next fixed time, one given item, and songs from a block of the
// hour's music template (one song, the whole block, or up to the next fixed time).
//
//   <DBTemplateItem Class="Random" Folder="12" ItemType="Jingle">
//     <Attributes><Item><Name>Mood</Name><Value>calm</Value></Item></Attributes>
//   </DBTemplateItem>
//   <DBTemplateItem Class="MusicOneSong" Duration="210.000" Block="3"/>
//
// Every kind declares its own class ID, description and colour; the generator tells kinds apart by
// their interfaces (playlist/db_templates.h).
#pragma once

#include <string>

#include "scheduler/db_template_item.h"

namespace tarvok {

class IFactory;

// The folder and the filters shared by both random kinds. A new item picks from "unsorted"; a load
// sets what the element lacks to the key's default (an empty folder), not to that starting value.
class TBaseRandomDBTemplateItem : public TBaseDBTemplateItem, public virtual IBaseRandomDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TBaseRandomDBTemplateItem, ClassIDAttribute("BaseRandomDBTemplateItem"))
  TARVOK_SERIALIZABLE(TBaseRandomDBTemplateItem, TBaseDBTemplateItem)
 public:
  using TBaseDBTemplateItem::TBaseDBTemplateItem;
  void AfterConstruction() override;

  // IBaseRandomDBTemplateItem
  std::string GetFolder() override { return GetValue(fFolder); }
  void SetFolder(const std::string& iValue) override { SetValue(fFolder, iValue); }
  TPlaylistItemType GetItemType() override { return GetValue(fItemType); }
  void SetItemType(TPlaylistItemType iValue) override { SetValue(fItemType, iValue); }
  TRef<IStrings> GetAttributes() override { return GetValue(fAttributes); }

 protected:
  // Old documents hold the folder and the type as child elements, which win over the attributes.
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseRandomDBTemplateItem>& f);

  std::string fFolder;
  bool fRecursive = false;
  TPlaylistItemType fItemType = pitUnknown;
  TRef<IStrings> fAttributes = NewStrings();  // the item's own list, never replaced
};

class TRandomDBTemplateItem : public TBaseRandomDBTemplateItem, public virtual IRandomDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TRandomDBTemplateItem, ClassIDAttribute("Random"),
                          ClassDescriptionAttribute("Random item from folder"), ClassColorAttribute(0x7CE5B0))
  TARVOK_SERIALIZABLE(TRandomDBTemplateItem, TBaseRandomDBTemplateItem)
 public:
  using TBaseRandomDBTemplateItem::TBaseRandomDBTemplateItem;
};

class TRandomFillDBTemplateItem : public TBaseRandomDBTemplateItem, public virtual IRandomFillDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TRandomFillDBTemplateItem, ClassIDAttribute("RandomFill"),
                          ClassDescriptionAttribute("Fill with random items"), ClassColorAttribute(0x7CE5B0))
  TARVOK_SERIALIZABLE(TRandomFillDBTemplateItem, TBaseRandomDBTemplateItem)
 public:
  using TBaseRandomDBTemplateItem::TBaseRandomDBTemplateItem;
  void AfterConstruction() override;
};

class TSpecificDBTemplateItem : public TBaseDBTemplateItem, public virtual ISpecificDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TSpecificDBTemplateItem, ClassIDAttribute("Specific"),
                          ClassDescriptionAttribute("Specific item"), ClassColorAttribute(0xAEAEFF))
  TARVOK_SERIALIZABLE(TSpecificDBTemplateItem, TBaseDBTemplateItem)
 public:
  using TBaseDBTemplateItem::TBaseDBTemplateItem;

  // ISpecificDBTemplateItem
  std::string GetItem() override { return GetValue(fItem); }
  void SetItem(const std::string& iValue) override { SetValue(fItem, iValue); }

 private:
  static void DeclareFields(TFieldDeclarations<TSpecificDBTemplateItem>& f);

  std::string fItem;  // the database item's ID
};

// The block number, counted from 1, shared by the music kinds; the generator checks its range.
class TBaseMusicDBTemplateItem : public TBaseDBTemplateItem, public virtual IMusicDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TBaseMusicDBTemplateItem, ClassIDAttribute("BaseMusicDBTemplateItem"))
  TARVOK_SERIALIZABLE(TBaseMusicDBTemplateItem, TBaseDBTemplateItem)
 public:
  using TBaseDBTemplateItem::TBaseDBTemplateItem;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseMusicDBTemplateItem>& f);

  int32_t fBlock = 1;
};

class TMusicOneSongDBTemplateItem : public TBaseMusicDBTemplateItem, public virtual IMusicOneSongDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TMusicOneSongDBTemplateItem, ClassIDAttribute("MusicOneSong"),
                          ClassDescriptionAttribute("Music (one song)"), ClassColorAttribute(0xAAF0FF))
  TARVOK_SERIALIZABLE(TMusicOneSongDBTemplateItem, TBaseMusicDBTemplateItem)
 public:
  using TBaseMusicDBTemplateItem::TBaseMusicDBTemplateItem;
  void AfterConstruction() override;
};

class TMusicBlockDBTemplateItem : public TBaseMusicDBTemplateItem, public virtual IMusicBlockDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TMusicBlockDBTemplateItem, ClassIDAttribute("MusicBlock"),
                          ClassDescriptionAttribute("Music block"), ClassColorAttribute(0xAAF0FF))
  TARVOK_SERIALIZABLE(TMusicBlockDBTemplateItem, TBaseMusicDBTemplateItem)
 public:
  using TBaseMusicDBTemplateItem::TBaseMusicDBTemplateItem;
};

class TMusicFillDBTemplateItem : public TBaseMusicDBTemplateItem, public virtual IMusicFillDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TMusicFillDBTemplateItem, ClassIDAttribute("MusicFill"),
                          ClassDescriptionAttribute("Fill with music"), ClassColorAttribute(0xAAF0FF))
  TARVOK_SERIALIZABLE(TMusicFillDBTemplateItem, TBaseMusicDBTemplateItem)
 public:
  using TBaseMusicDBTemplateItem::TBaseMusicDBTemplateItem;
  void AfterConstruction() override;
};

// Registers the six kinds under IDBTemplateItem with priority 0, in the order the editor offers
// them: random, random fill, specific, one song, music block, music fill.
void RegisterLibraryDBTemplateItems(IFactory& ioFactory);

}  // namespace tarvok
