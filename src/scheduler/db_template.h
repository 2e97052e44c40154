// TDBTemplate: the hour template, a persistent list of template items with a timeline entry beside
// each item (start within the hour, time taken, gap before a fixed-time block, status flags) that the
// template recomputes at the end of every outermost update that changed it.
//
//   TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(instance);   // does not own its items
//   hour->LoadFromXML(root);        // <DBTemplate Name=".."><DBTemplateItem Class="Random" ../>..</DBTemplate>
//   hour->GetMetadata(2)->GetCalculatedDuration(tidtOffset);    // 3600 for an end-of-hour marker
//   hour->GetXML(false);            // the text stored in the "xmldata" column
//
// Thread use: the timeline runs on the thread that completes the change (the caller, or the message
// dispatcher when an item's own change reaches the template); the timeline entries share the
// template's lock, and items the template does not own keep their own.
#pragma once

#include <array>
#include <string>

#include "classes/persistent_list.h"
#include "playlist/db_templates.h"

namespace tarvok {

class TDBTemplate;

class TDBTemplateItemMetadata : public TPersistentListItemMetadata, public virtual IDBTemplateItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TDBTemplateItemMetadata, ClassIDAttribute("DBTemplateItemMetadata"))
  TARVOK_SERIALIZABLE(TDBTemplateItemMetadata, TPersistentListItemMetadata)
 public:
  explicit TDBTemplateItemMetadata(const TRef<IInstanceData>& iInstance) : TPersistentListItemMetadata(iInstance) {}
  TDBTemplateItemMetadata(const TRef<IInstanceData>& iInstance, TPersistentList* iOwner)
      : TPersistentListItemMetadata(iInstance, iOwner) {}

  // IDBTemplateItemMetadata
  TTimeValue GetCalculatedDuration(TDBTemplateItemDurationType iType) override;
  void SetCalculatedDuration(TDBTemplateItemDurationType iType, TTimeValue iValue) override;
  TDBTemplateItemStatusFlags GetStatusFlags() override { return GetValue(fStatusFlags); }
  void SetStatusFlags(TDBTemplateItemStatusFlags iValue) override;

 protected:
  // The values at the start of the outermost update, and the comparison at its end.
  void DoBeginUpdate() override;
  void DoEndUpdate() override;

 private:
  friend class TDBTemplate;
  using TDurations = std::array<TTimeValue, 3>;
  TDurations fCalculatedDurations{};
  TDBTemplateItemStatusFlags fStatusFlags;
  TDurations fLastCalculatedDurations{};
  TDBTemplateItemStatusFlags fLastStatusFlags;
};

class TDBTemplate : public TPersistentList, public virtual IDBTemplate {
  TARVOK_CLASS_ATTRIBUTES(TDBTemplate, ClassIDAttribute("DBTemplate"))
  TARVOK_SERIALIZABLE(TDBTemplate, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IDBTemplate::IID, IDBTemplateItem::IID)
 public:
  explicit TDBTemplate(const TRef<IInstanceData>& iInstance) : TDBTemplate(iInstance, false) {}
  TDBTemplate(const TRef<IInstanceData>& iInstance, bool iOwnsObjects) : TPersistentList(iInstance, iOwnsObjects) {}

  // IDBTemplate
  std::string GetID() override { return GetValue(fID); }
  void SetID(const std::string& iValue) override { SetValue(fID, iValue); }
  std::string GetName() override { return GetValue(fName); }
  void SetName(const std::string& iValue) override { SetValue(fName, iValue); }
  std::string GetDescription() override { return GetValue(fDescription); }
  void SetDescription(const std::string& iValue) override { SetValue(fDescription, iValue); }
  TRef<IDBTemplateItem> GetItem(int iIndex) override;
  TRef<IDBTemplateItemMetadata> GetMetadata(int iIndex) override;

 protected:
  TRef<IInterface> CreateMetadata(const TRef<IInterface>& iItem) override;
  // A missing "Class" is a random item; the kinds of old versions have new names.
  std::string DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) override;
  // The inherited step, then the timeline.
  void IncUpdateState() override;

 private:
  static void DeclareFields(TFieldDeclarations<TDBTemplate>& f);
  void CalculateTimeline();

  std::string fID;  // the row in the database; never stored
  std::string fName;
  std::string fDescription;
};

}  // namespace tarvok
