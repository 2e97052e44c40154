// The hour-template items that bring in a numbered sub-playlist of the hour being generated: as one
// container entry, one entry per item, or all its entries.
//
//   <DBTemplateItem Class="SubPlaylistContainer" SubPlaylist="2" Title="Local news" ItemType="News"/>
//   <DBTemplateItem Class="NextFromSubPlaylist" SubPlaylist="1"/>
//
// Documents of old versions name them "CategoryContainer", "NextFromCategory" and "AllFromCategory";
// the template maps those names when it reads XML.
#pragma once

#include <cstdint>
#include <string>

#include "scheduler/db_template_item.h"

namespace tarvok {

// Holds the settings of template items that refer to a sub-playlist by number; nothing is
// generated here. The base class stores the number and declares it as an XML attribute, and three
// concrete classes build on it. One of them adds the caption data of a container entry, while the
// other two differ only in their class identifier and interface. Accessors go through GetValue and
// SetValue, and each class with data of its own lists it in DeclareFields under the name used in
// the document.
class TBaseSubPlaylistDBTemplateItem : public TBaseDBTemplateItem, public virtual ISubPlaylistDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TBaseSubPlaylistDBTemplateItem, ClassIDAttribute("BaseSubPlaylistDBTemplateItem"))
  TARVOK_SERIALIZABLE(TBaseSubPlaylistDBTemplateItem, TBaseDBTemplateItem)
 public:
  using TBaseDBTemplateItem::TBaseDBTemplateItem;

  // ISubPlaylistDBTemplateItem
  int32_t GetSubPlaylist() override { return GetValue(fSubPlaylist); }
  // The number is stored as given, zero and negative values included; no range is checked here.
  void SetSubPlaylist(int32_t iValue) override { SetValue(fSubPlaylist, iValue); }

 protected:
  // Stays 0 until a setter or a document supplies a number. Derived classes can reach it directly,
  // but the accessors are the common path.
  int32_t fSubPlaylist = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseSubPlaylistDBTemplateItem>& f) {
    // The name is part of the document format: SubPlaylist="2" ends up as 2 in fSubPlaylist.
    // Renaming it would cut existing documents off from the field.
    f.Integer("SubPlaylist", &TBaseSubPlaylistDBTemplateItem::fSubPlaylist).XMLAttribute();
  }
};

// The only one of the three concrete items with data beyond the number, since a single entry
// standing for a whole sub-playlist needs its own title, artist and type.
class TSubPlaylistContainerDBTemplateItem : public TBaseSubPlaylistDBTemplateItem,
                                            public virtual ISubPlaylistContainerDBTemplateItem {
  // The identifier is what a document writes in its Class attribute, so it must stay stable; the
  // description can change without touching documents.
  TARVOK_CLASS_ATTRIBUTES(TSubPlaylistContainerDBTemplateItem, ClassIDAttribute("SubPlaylistContainer"),
                          ClassDescriptionAttribute("Sub-playlist as container"))
  TARVOK_SERIALIZABLE(TSubPlaylistContainerDBTemplateItem, TBaseSubPlaylistDBTemplateItem)
 public:
  using TBaseSubPlaylistDBTemplateItem::TBaseSubPlaylistDBTemplateItem;

  // ISubPlaylistContainerDBTemplateItem
  std::string GetTitle() override { return GetValue(fTitle); }
  void SetTitle(const std::string& iValue) override { SetValue(fTitle, iValue); }
  std::string GetArtist() override { return GetValue(fArtist); }
  void SetArtist(const std::string& iValue) override { SetValue(fArtist, iValue); }
  TPlaylistItemType GetItemType() override { return GetValue(fItemType); }
  void SetItemType(TPlaylistItemType iValue) override { SetValue(fItemType, iValue); }

 private:
  // Declares only the fields this class adds; the sub-playlist number is declared by the base
  // class named in TARVOK_SERIALIZABLE.
  static void DeclareFields(TFieldDeclarations<TSubPlaylistContainerDBTemplateItem>& f) {
    f.String("Title", &TSubPlaylistContainerDBTemplateItem::fTitle).XMLAttribute();
    f.String("Artist", &TSubPlaylistContainerDBTemplateItem::fArtist).XMLAttribute();
    // The default given here repeats the initializer of fItemType. Keep the two equal, so that a
    // new object and the declaration agree on the unset value.
    f.Enum("ItemType", &TSubPlaylistContainerDBTemplateItem::fItemType, pitUnknown).XMLAttribute();
  }
  std::string fTitle;
  std::string fArtist;
  TPlaylistItemType fItemType = pitUnknown;
};

// Adds no data: an element such as Class="NextFromSubPlaylist" SubPlaylist="1" is complete. What
// sets it apart is the interface it implements.
class TNextFromSubPlaylistDBTemplateItem : public TBaseSubPlaylistDBTemplateItem,
                                           public virtual INextFromSubPlaylistDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TNextFromSubPlaylistDBTemplateItem, ClassIDAttribute("NextFromSubPlaylist"),
                          ClassDescriptionAttribute("Next from sub-playlist"))
  TARVOK_SERIALIZABLE(TNextFromSubPlaylistDBTemplateItem, TBaseSubPlaylistDBTemplateItem)
 public:
  using TBaseSubPlaylistDBTemplateItem::TBaseSubPlaylistDBTemplateItem;
};

// Carries the same data as TNextFromSubPlaylistDBTemplateItem, so code that handles both must tell
// them apart by interface or class identifier, not by their fields.
class TAllFromSubPlaylistDBTemplateItem : public TBaseSubPlaylistDBTemplateItem,
                                          public virtual IAllFromSubPlaylistDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TAllFromSubPlaylistDBTemplateItem, ClassIDAttribute("AllFromSubPlaylist"),
                          ClassDescriptionAttribute("All from sub-playlist"))
  TARVOK_SERIALIZABLE(TAllFromSubPlaylistDBTemplateItem, TBaseSubPlaylistDBTemplateItem)
 public:
  using TBaseSubPlaylistDBTemplateItem::TBaseSubPlaylistDBTemplateItem;
};

}  // namespace tarvok
